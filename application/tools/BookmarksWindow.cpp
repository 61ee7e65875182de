#include "application/tools/BookmarksWindow.h"

#include <algorithm>

#include "application/foundation/Localization.h"
#include "application/tools/NameWindows.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/InterfaceBuilder.h"
#include "platform/appkit/ScrollView.h"
#include "platform/graphics/Font.h"

using namespace platform;

namespace tavren {

namespace {

constexpr uint16_t bookmarksDeleteKeyCode = 51;

// A row's time: a label that leaves clicks to the table, so that a click selects the row and a double click seeks.
class BookmarkTimeField : public TextField {
public:
    using TextField::TextField;
    void mouseDown(const Event& event) override { Responder::mouseDown(event); }
    void mouseUp(const Event& event) override { Responder::mouseUp(event); }
};

std::shared_ptr<View> bookmarkCell(double width, bool time) {
    auto cell = std::make_shared<TableCellView>(Rect{0, 0, width, 22});
    std::shared_ptr<TextField> field = time ? std::make_shared<BookmarkTimeField>(Rect{2, 2, width - 4, 18})
                                            : std::make_shared<TextField>(Rect{2, 2, width - 4, 18});
    field->setEditable(false);
    field->setBezeled(false);
    field->setDrawsBackground(false);
    cell->addSubview(field);
    return cell;
}

std::shared_ptr<TextField> cellField(const std::shared_ptr<View>& cell) {
    for (const auto& sub : cell->subviews())
        if (auto field = std::dynamic_pointer_cast<TextField>(sub)) return field;
    return nullptr;
}

}  // namespace

std::shared_ptr<BookmarksWindowController> BookmarksWindowController::make(Store store) {
    auto controller = std::shared_ptr<BookmarksWindowController>(new BookmarksWindowController(std::move(store)));
    std::weak_ptr<BookmarksWindowController> weak = controller;
    auto bind = [&](const char* selector, void (BookmarksWindowController::*method)(Object*)) {
        controller->addAction(selector, [weak, method](Object* sender) {
            if (auto self = weak.lock()) (self.get()->*method)(sender);
        });
    };
    bind("nameDidChange:", &BookmarksWindowController::nameDidChange);
    bind("removeSelected:", &BookmarksWindowController::removeSelected);
    bind("doubleClicked:", &BookmarksWindowController::doubleClicked);
    bind("save:", &BookmarksWindowController::save);
    bind("cancel:", &BookmarksWindowController::cancel);
    return controller;
}

void BookmarksWindowController::registerInterfaceBuilder() {
    InterfaceBuilder::registerBuilder(
        "BookmarksWindowController", {"window", "label", "tableView", "removeButton", "cancelButton", "saveButton"},
        [](InterfaceLoader& loader) {
            auto owner = loader.ownerAs<BookmarksWindowController>();
            auto window = Window::make({0, 0, 400, 320}, WindowStyleMask::titled);
            loader.adopt(window);
            auto content = window->contentView();
            auto label = std::make_shared<TextField>(Rect{20, 286, 360, 17});
            label->setEditable(false);
            label->setSelectable(false);
            label->setBezeled(false);
            label->setDrawsBackground(false);
            auto scroll = std::make_shared<ScrollView>(Rect{20, 48, 360, 230});
            auto table = std::make_shared<TableView>(Rect{0, 0, 360, 230});
            table->allowsMultipleSelection = true;
            table->setRowHeight(22);
            table->addTableColumn(std::make_shared<TableColumn>("time", 100));
            table->addTableColumn(std::make_shared<TableColumn>("name", 256));
            table->registerPrototype("time", [](const std::shared_ptr<ActionObject>&) { return bookmarkCell(100, true); });
            table->registerPrototype("name", [](const std::shared_ptr<ActionObject>&) { return bookmarkCell(256, false); });
            scroll->setDocumentView(table);
            auto remove = Button::make("−", "removeSelected:", {20, 12, 32, 24});
            auto cancel = Button::make("Cancel", "cancel:", {212, 12, 80, 24});
            cancel->setKeyEquivalent("\x1b");
            auto save = Button::make("Save", "save:", {300, 12, 80, 24});
            for (const auto& view : std::vector<std::shared_ptr<View>>{label, scroll, remove, cancel, save}) {
                loader.adopt(view);
                content->addSubview(view);
            }
            loader.adopt(table);
            if (!owner) return;
            table->setDataSource(owner);
            table->setDelegate(owner);
            table->setTarget(owner);
            table->doubleAction = "doubleClicked:";
            for (const auto& button : {remove, cancel, save}) button->setTarget(owner);
            loader.connect("window", [&] { owner->setWindow(window); });
            loader.connect("label", owner->label, label);
            loader.connect("tableView", owner->tableView, table);
            loader.connect("removeButton", owner->removeButton, remove);
            loader.connect("cancelButton", owner->cancelButton, cancel);
            loader.connect("saveButton", owner->saveButton, save);
        });
}

void BookmarksWindowController::loadWindow() {
    if (!InterfaceBuilder::isRegistered("BookmarksWindowController")) registerInterfaceBuilder();
    InterfaceBuilder::load("BookmarksWindowController", sharedAs<BookmarksWindowController>());
}

void BookmarksWindowController::windowDidLoad() {
    if (auto l = label.lock()) l->setStringValue(localized("Q4U-9c-1OQ.title", "MainMenu"));
    if (auto button = cancelButton.lock()) button->setTitle(localized("Button > Cancel"));
    if (auto button = saveButton.lock()) button->setKeyEquivalent("\r");  // the default button
}

void BookmarksWindowController::configure(const URL& url, double time, bool listOnly) {
    mediaURL = url;
    bookmarks = store_.load ? store_.load(url).value_or(std::vector<Chapter>{}) : std::vector<Chapter>{};
    if (listOnly) {
        newBookmark.reset();
        if (auto button = saveButton.lock()) button->setTitle(localized("Button > Close"));
        if (auto button = cancelButton.lock()) button->setHidden(true);
    } else {
        Chapter added{Time(time), ""};
        bookmarks.push_back(added);
        std::stable_sort(bookmarks.begin(), bookmarks.end(),
                         [](const Chapter& a, const Chapter& b) { return a.time.seconds < b.time.seconds; });
        auto first = std::find(bookmarks.begin(), bookmarks.end(), added);
        newBookmark = NewBookmark{static_cast<long>(first - bookmarks.begin()), added};
        if (auto button = saveButton.lock()) button->setTitle(localized("Button > Save"));
        if (auto button = cancelButton.lock()) button->setHidden(false);
    }
    auto table = tableView.lock();
    if (table) {
        table->reloadData();
        table->deselectAll();
        if (newBookmark) table->selectRowIndexes(IndexSet::single(newBookmark->index), false);
    }
    if (auto button = removeButton.lock()) button->setEnabled(isListMode() && table && table->numberOfSelectedRows() > 0);
}

void BookmarksWindowController::beginSheet(const std::shared_ptr<Window>& parent, const URL& url, double time,
                                           bool listOnly, std::function<void(long)> completion) {
    auto sheet = window();
    if (!sheet || !parent) return;
    configure(url, time, listOnly);
    auto self = sharedAs<BookmarksWindowController>();  // lives until its sheet ends
    parent->beginSheet(sheet, [self, completion = std::move(completion)](long code) {
        if (completion) completion(code);
    });
    // Adding: the new entry's name is edited at once.
    if (auto table = tableView.lock(); table && newBookmark)
        if (auto cell = table->viewAt(1, newBookmark->index, true))
            if (auto field = cellField(cell)) field->selectText();
}

long BookmarksWindowController::numberOfRows(TableView&) { return static_cast<long>(bookmarks.size()); }

std::shared_ptr<View> BookmarksWindowController::viewFor(TableView& table, TableColumn* column, long row) {
    if (!column || row < 0 || row >= static_cast<long>(bookmarks.size())) return nullptr;
    auto self = sharedAs<BookmarksWindowController>();
    auto cell = table.makeView(column->identifier(), self);
    auto field = cell ? cellField(cell) : nullptr;
    if (!field) return cell;
    const Chapter& bookmark = bookmarks[static_cast<size_t>(row)];
    if (column->identifier() == "time") {
        field->setFont(Font::monospacedDigitSystemFont(Font::systemFontSize()));
        field->setAlignment(TextAlignment::right);
        field->setStringValue(bookmark.time.string({TimeStringOptions::tenths}));
    } else {
        field->setStringValue(bookmark.name);
        field->setEditable(shouldSelectRow(table, row));
        field->setTarget(self);
        field->setAction("nameDidChange:");
        field->setTag(row);
    }
    return cell;
}

bool BookmarksWindowController::shouldSelectRow(TableView&, long row) {
    return isListMode() || row == newBookmark->index;
}

void BookmarksWindowController::tableViewSelectionDidChange(TableView& table) {
    if (auto button = removeButton.lock()) button->setEnabled(isListMode() && table.numberOfSelectedRows() > 0);
}

void BookmarksWindowController::storeList() {
    if (mediaURL && store_.save) store_.save(bookmarks, *mediaURL);
}

void BookmarksWindowController::nameDidChange(Object* sender) {
    auto field = dynamic_cast<TextField*>(sender);
    if (!field) return;
    const long row = field->tag();
    if (row < 0 || row >= static_cast<long>(bookmarks.size())) return;
    Chapter& bookmark = bookmarks[static_cast<size_t>(row)];
    const std::string text = trimmedName(field->stringValue());
    if (text.empty()) {
        field->setStringValue(bookmark.name);
        return;
    }
    if (text == bookmark.name) return;
    bookmark.name = text;
    if (newBookmark && row == newBookmark->index) newBookmark->bookmark = bookmark;
    if (auto table = tableView.lock()) {
        const IndexSet selection = table->selectedRowIndexes();
        table->reloadData();
        table->selectRowIndexes(selection, false);
    }
    if (isListMode()) storeList();
}

void BookmarksWindowController::removeSelected(Object*) {
    if (!isListMode()) return;
    auto table = tableView.lock();
    if (!table || table->numberOfSelectedRows() == 0) return;
    std::vector<Chapter> selected;
    for (long row : table->selectedRowIndexes().toVector())
        if (row >= 0 && row < static_cast<long>(bookmarks.size())) selected.push_back(bookmarks[static_cast<size_t>(row)]);
    std::erase_if(bookmarks, [&](const Chapter& b) { return std::find(selected.begin(), selected.end(), b) != selected.end(); });
    table->deselectAll();
    table->reloadData();
    if (auto button = removeButton.lock()) button->setEnabled(false);
    storeList();
}

void BookmarksWindowController::doubleClicked(Object*) {
    auto table = tableView.lock();
    const long row = table ? table->selectedRow() : -1;
    if (row < 0 || row >= static_cast<long>(bookmarks.size())) return;
    table->setTag(row);
    auto sheet = windowIfLoaded();
    if (!sheet || !sheet->sheetParent() || !seekToBookmark) return;
    // The row's own bookmark: the document's list is refreshed only when the sheet ends, so in add mode or after a
    // removal its indexes name other bookmarks.
    seekToBookmark(bookmarks[static_cast<size_t>(row)]);
}

void BookmarksWindowController::save(Object*) {
    if (newBookmark) storeList();
    end(1);
}

void BookmarksWindowController::cancel(Object*) { end(0); }

void BookmarksWindowController::end(long code) {
    auto sheet = windowIfLoaded();
    if (!sheet) return;
    if (auto parent = sheet->sheetParent()) parent->endSheet(sheet, code);
    sheet->close();
}

void BookmarksWindowController::keyDown(const Event& event) {
    if (event.keyCode == bookmarksDeleteKeyCode) {
        if (!event.isARepeat) removeSelected(nullptr);  // a held Delete removes once
        return;
    }
    WindowController::keyDown(event);
}

}  // namespace tavren
