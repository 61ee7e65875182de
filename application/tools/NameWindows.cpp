/*
 * Two window controllers for names: a sheet that asks for one new name, and a window that lists
 * existing names for renaming, removal and opening. Both build their views in code through a
 * registered interface builder and compare names with the same trimming and Unicode rules. The
 * sheet keeps the typed name and the taken ones, and hands its result to a completion. The list
 * window changes nothing itself: it passes edits to its owner's functions and reads the list anew
 * through initFunc when the owner's notification arrives. observeOwner() must run for that
 * notification to be heard.
 */
#include "application/tools/NameWindows.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "application/foundation/Localization.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/InterfaceBuilder.h"
#include "platform/appkit/ScrollView.h"

using namespace platform;

namespace tavren {

namespace {

constexpr uint16_t nameWindowDeleteKeyCode = 51;

// Brings text to Unicode composed form (NFC), so that an accented letter typed as one code point
// and the same letter built from a base letter and a combining mark compare equal. If ICU fails,
// the text comes back unchanged and the comparison falls back to plain bytes.
std::string composedName(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !nfc) return text;
    icu::UnicodeString normal = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return text;
    std::string out;
    normal.toUTF8String(out);
    return out;
}

// A text field stripped of editing, selection, bezel and background, so that it serves as a static
// caption or message line.
std::shared_ptr<TextField> nameWindowLabel(Rect frame) {
    auto field = std::make_shared<TextField>(frame);
    field->setEditable(false);
    field->setSelectable(false);
    field->setBezeled(false);
    field->setDrawsBackground(false);
    return field;
}

}  // namespace

// Strips spaces and tabs at both ends only; inner ones and line breaks stay. For " a b" followed
// by a tab, first is 1 and last is 3, so substr(1, 3) gives "a b". Text made of blanks alone gives
// an empty name, which the callers treat as no name.
std::string trimmedName(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The byte comparison comes first and spares equal strings the normalization. Case still counts:
// "Work" and "work" are different names.
bool sameName(const std::string& a, const std::string& b) { return a == b || composedName(a) == composedName(b); }

// --- The add-name sheet -----------------------------------------------------------------------------------------------

std::shared_ptr<AddNameWindowController> AddNameWindowController::make() {
    auto controller = std::shared_ptr<AddNameWindowController>(new AddNameWindowController);
    // The controller stores these action closures, so a strong capture would make it own itself
    // and never be freed.
    std::weak_ptr<AddNameWindowController> weak = controller;
    controller->addAction("save:", [weak](Object* sender) {
        if (auto self = weak.lock()) self->save(sender);
    });
    controller->addAction("cancel:", [weak](Object* sender) {
        if (auto self = weak.lock()) self->cancel(sender);
    });
    return controller;
}

void AddNameWindowController::registerInterfaceBuilder() {
    InterfaceBuilder::registerBuilder(
        "AddNameWindowController", {"window", "label", "textField", "infoLabel", "saveButton", "cancelButton"},
        [](InterfaceLoader& loader) {
            auto owner = loader.ownerAs<AddNameWindowController>();
            auto window = Window::make({0, 0, 360, 128}, WindowStyleMask::titled);
            loader.adopt(window);
            auto content = window->contentView();
            auto label = nameWindowLabel({20, 92, 320, 17});
            auto field = loader.make<TextField>(Rect{20, 62, 320, 22});
            field->setEditable(true);
            field->setBezeled(true);
            auto info = nameWindowLabel({20, 40, 320, 17});
            info->setTextColor(Color{0.8, 0.1, 0.1, 1});
            auto save = Button::make("Save", "save:", {260, 10, 80, 24});
            auto cancel = Button::make("Cancel", "cancel:", {172, 10, 80, 24});
            cancel->setKeyEquivalent("\x1b");
            for (const auto& view : std::vector<std::shared_ptr<View>>{label, field, info, save, cancel}) {
                // The text field was created through the loader, so only the views made directly
                // are adopted here. All of them go into the content view.
                if (view != field) loader.adopt(view);
                content->addSubview(view);
            }
            save->setTarget(owner);
            cancel->setTarget(owner);
            window->setInitialFirstResponder(field);
            // Without an owner the views are still built, but there are no outlets to connect.
            if (!owner) return;
            loader.connect("window", [&] { owner->setWindow(window); });
            loader.connect("label", owner->label, label);
            loader.connect("textField", owner->textField, field);
            loader.connect("infoLabel", owner->infoLabel, info);
            loader.connect("saveButton", owner->saveButton, save);
            loader.connect("cancelButton", owner->cancelButton, cancel);
        });
}

void AddNameWindowController::loadWindow() {
    // The builder is registered on first use, so a caller need not do it beforehand, and an
    // earlier registration is kept.
    if (!InterfaceBuilder::isRegistered("AddNameWindowController")) registerInterfaceBuilder();
    InterfaceBuilder::load("AddNameWindowController", sharedAs<AddNameWindowController>());
}

void AddNameWindowController::windowDidLoad() {
    // As the field's delegate, the controller gets each change of the text and the end of editing.
    // Without this the Save button would not follow the typing.
    if (auto field = textField.lock()) field->setDelegate(sharedAs<AddNameWindowController>());
    if (auto button = saveButton.lock()) {
        button->setTitle(localized("Button > Save"));
        button->setKeyEquivalent("\r");  // the default button
    }
    if (auto button = cancelButton.lock()) button->setTitle(localized("Button > Cancel"));
}

void AddNameWindowController::controlTextDidChange(TextField& field) {
    // While an edit is running, the typed text is in editedText(); stringValue() is used only when
    // no edit is under way.
    name = trimmedName(field.isEditing() ? field.editedText() : field.stringValue());
    validateName();
}

void AddNameWindowController::controlTextDidEndEditing(TextField& field) {
    name = trimmedName(field.stringValue());
    // Return (typed here or in the host's line edit over the field); Tab and a click elsewhere only end the edit.
    if (field.textMovement() != TextMovement::returnKey) return;
    // A disabled Save button means the name is empty or taken, so Return then leaves the sheet
    // open.
    if (auto button = saveButton.lock(); button && button->isEnabled()) save(button.get());
}

// Sets the message and the Save button from name and names. An empty name disables Save without a
// message, since nothing wrong has been typed yet; a taken one disables it and shows the message.
// Call it after either value changes.
void AddNameWindowController::validateName() {
    auto info = infoLabel.lock();
    auto button = saveButton.lock();
    const bool taken = std::any_of(names.begin(), names.end(), [this](const std::string& n) { return sameName(n, name); });
    if (info) info->setStringValue(!name.empty() && taken ? localized("State > Already Exist") : "");
    if (button) button->setEnabled(!name.empty() && !taken);
}

void AddNameWindowController::save(Object*) {
    // The typed text counts even while the field is still being edited (Return in the field).
    if (auto field = textField.lock(); field && field->isEditing()) name = trimmedName(field->editedText());
    // Checked again here, because the line above may have just replaced the name and the button's
    // state may belong to an older text. On a refusal validateName() shows the reason and the
    // sheet stays open.
    const bool taken = std::any_of(names.begin(), names.end(), [this](const std::string& n) { return sameName(n, name); });
    if (name.empty() || taken) {
        validateName();
        return;
    }
    end(1);
}

void AddNameWindowController::cancel(Object*) { end(0); }

// Ends the sheet with 1 for Save or 0 for Cancel, the code that the handler in beginSheet() turns
// into a name or nothing. windowIfLoaded() avoids building a window just to close it.
void AddNameWindowController::end(long code) {
    auto window = windowIfLoaded();
    if (!window) return;
    if (auto parent = window->sheetParent()) parent->endSheet(window, code);
    window->close();
}

void AddNameWindowController::beginSheet(const std::shared_ptr<Window>& parent, const std::string& prompt,
                                         std::vector<std::string> takenNames,
                                         const std::shared_ptr<View>& position,
                                         std::function<void(std::optional<std::string>)> completion) {
    // Asking for the window comes first because it loads the views; the outlets used below are
    // empty until then. Without a window or a parent no sheet begins and the completion is not
    // called.
    auto sheet = window();
    if (!sheet || !parent) return;
    // Clears what an earlier use of the controller left behind, so that an old name cannot be
    // returned.
    name.clear();
    if (auto l = label.lock()) l->setStringValue(prompt);
    if (auto field = textField.lock()) {
        field->setStringValue("");
        field->selectText();
    }
    names = std::move(takenNames);
    positionView = position;
    // Runs after the name and the taken names are set. As the name is empty, the sheet opens with
    // Save disabled and no message.
    validateName();
    // The controller lives until its sheet ends.
    auto self = sharedAs<AddNameWindowController>();
    // Capturing self keeps the controller alive, and also gives the handler the name as it stood
    // when the sheet ended. Any code other than 1 is reported as no name.
    parent->beginSheet(sheet, [self, completion = std::move(completion)](long code) {
        if (!completion) return;
        if (code == 1) completion(self->name);
        else completion(std::nullopt);
    });
}

// --- The manage-names window --------------------------------------------------------------------------------------------

std::shared_ptr<ManageNamesWindowController> ManageNamesWindowController::make() {
    auto controller = std::shared_ptr<ManageNamesWindowController>(new ManageNamesWindowController);
    // Weak for the same reason as in the add-name sheet: the controller holds these closures
    // itself.
    std::weak_ptr<ManageNamesWindowController> weak = controller;
    controller->addAction("nameDidChange:", [weak](Object* sender) {
        if (auto self = weak.lock()) self->nameDidChange(sender);
    });
    controller->addAction("doubleClicked:", [weak](Object* sender) {
        if (auto self = weak.lock()) self->doubleClicked(sender);
    });
    controller->addAction("removeSelected:", [weak](Object* sender) {
        if (auto self = weak.lock()) self->removeSelected(sender);
    });
    controller->addAction("close:", [weak](Object*) {
        if (auto self = weak.lock())
            if (auto window = self->windowIfLoaded()) window->close();
    });
    return controller;
}

// Takes the observer out of the notification center, which would otherwise keep the closure for a
// controller that no longer exists.
ManageNamesWindowController::~ManageNamesWindowController() {
    if (observation_) NotificationCenter::defaultCenter().removeObserver(*observation_);
}

void ManageNamesWindowController::registerInterfaceBuilder() {
    InterfaceBuilder::registerBuilder(
        "ManageNamesWindowController", {"window", "tableView", "removeButton", "infoLabel", "closeButton"},
        [](InterfaceLoader& loader) {
            auto owner = loader.ownerAs<ManageNamesWindowController>();
            auto window = Window::make({0, 0, 360, 320},
                                       WindowStyleMask::titled | WindowStyleMask::closable | WindowStyleMask::resizable);
            loader.adopt(window);
            auto content = window->contentView();
            auto scroll = std::make_shared<ScrollView>(Rect{20, 72, 320, 228});
            auto table = std::make_shared<TableView>(Rect{0, 0, 320, 228});
            // Several rows can be selected so that one press of the remove button or the Delete
            // key takes them all.
            table->allowsMultipleSelection = true;
            table->setRowHeight(22);
            // The column's identifier must match the name of the prototype registered below, since
            // viewFor() asks for a cell by that identifier.
            table->addTableColumn(std::make_shared<TableColumn>("name", 316));
            // Each row's name is a field edited in place; the controller is its delegate and target.
            table->registerPrototype("name", [](const std::shared_ptr<ActionObject>&) -> std::shared_ptr<View> {
                auto cell = std::make_shared<TableCellView>(Rect{0, 0, 316, 22});
                auto field = std::make_shared<TextField>(Rect{2, 2, 312, 18});
                field->setEditable(true);
                field->setBezeled(false);
                field->setDrawsBackground(false);
                cell->addSubview(field);
                return cell;
            });
            scroll->setDocumentView(table);
            auto info = nameWindowLabel({20, 46, 320, 17});
            info->setTextColor(Color{0.8, 0.1, 0.1, 1});
            auto remove = Button::make("−", "removeSelected:", {20, 12, 32, 24});
            auto close = Button::make("Close", "close:", {260, 12, 80, 24});
            for (const auto& view : std::vector<std::shared_ptr<View>>{scroll, info, remove, close}) {
                loader.adopt(view);
                content->addSubview(view);
            }
            loader.adopt(table);
            if (!owner) return;
            // The table needs the controller in three roles: data source for the rows, delegate
            // for the cells and selection, and target for the double click.
            table->setDataSource(owner);
            table->setDelegate(owner);
            table->setTarget(owner);
            table->doubleAction = "doubleClicked:";
            remove->setTarget(owner);
            close->setTarget(owner);
            loader.connect("window", [&] { owner->setWindow(window); });
            loader.connect("tableView", owner->tableView, table);
            loader.connect("removeButton", owner->removeButton, remove);
            loader.connect("infoLabel", owner->infoLabel, info);
            loader.connect("closeButton", owner->closeButton, close);
        });
}

void ManageNamesWindowController::loadWindow() {
    if (!InterfaceBuilder::isRegistered("ManageNamesWindowController")) registerInterfaceBuilder();
    InterfaceBuilder::load("ManageNamesWindowController", sharedAs<ManageNamesWindowController>());
}

void ManageNamesWindowController::windowDidLoad() {
    // The window never turns into a full-screen space of its own.
    if (auto window = windowIfLoaded()) window->setCollectionBehavior(Window::fullScreenNoneBehavior);
    if (auto info = infoLabel.lock()) info->setStringValue("");
    if (auto button = closeButton.lock()) button->setTitle(localized("Button > Close"));
    // Nothing is selected in a freshly loaded table; tableViewSelectionDidChange() and reload()
    // enable the button later.
    if (auto button = removeButton.lock()) button->setEnabled(false);
}

// Fills the list and starts listening to the owner. A second call refreshes the list but does not
// add a second observer, and with an empty notificationName there is no listening at all. The
// closure holds the controller weakly so that listening does not keep it alive.
void ManageNamesWindowController::observeOwner() {
    if (initFunc) dataSource = initFunc();
    reload();
    if (observation_ || notificationName.empty()) return;
    std::weak_ptr<ManageNamesWindowController> weak = sharedAs<ManageNamesWindowController>();
    observation_ = NotificationCenter::defaultCenter().addObserver(notificationName, nullptr,
                                                                   [weak](const Notification&) {
                                                                       if (auto self = weak.lock()) self->objectsDidChange();
                                                                   });
}

void ManageNamesWindowController::showWindow(Object* sender) {
    WindowController::showWindow(sender);
    auto table = tableView.lock();
    // The index is checked against the rows the table has now, so a stale or negative one is
    // ignored and the window opens without a preselection.
    if (table && initialSelectedIndex && *initialSelectedIndex >= 0 && *initialSelectedIndex < table->numberOfRows()) {
        table->selectRowIndexes(IndexSet::single(*initialSelectedIndex), false);
        table->scrollRowToVisible(*initialSelectedIndex);
    }
}

void ManageNamesWindowController::objectsDidChange() {
    // Fetches the list before the reload, because numberOfRows() and viewFor() read dataSource
    // directly. Without initFunc the list already held is shown again.
    if (initFunc) dataSource = initFunc();
    reload();
}

void ManageNamesWindowController::reload() {
    auto table = tableView.lock();
    if (!table) return;
    // The selection is remembered by row number, not by entry. If rows 1 and 4 were selected and
    // the list shrinks to three rows, row 1 is selected again and row 4 is dropped. After the
    // removal of a row in the middle, the entry that moved up into its place is selected.
    const IndexSet remembered = table->selectedRowIndexes();
    table->reloadData();
    if (!remembered.empty()) {
        IndexSet still;
        for (long row : remembered.toVector())
            if (row < table->numberOfRows()) still.insert(row);
        table->selectRowIndexes(still, false);
        // Scrolls only if the first remembered row still exists, so a list that became shorter
        // does not ask for a row past its end.
        if (auto first = remembered.first(); first && *first < table->numberOfRows()) table->scrollRowToVisible(*first);
    }
    if (auto button = removeButton.lock()) button->setEnabled(table->numberOfSelectedRows() > 0);
}

long ManageNamesWindowController::numberOfRows(TableView&) { return static_cast<long>(dataSource.size()); }

std::shared_ptr<View> ManageNamesWindowController::viewFor(TableView& table, TableColumn* column, long row) {
    if (!column || row < 0 || row >= static_cast<long>(dataSource.size())) return nullptr;
    auto self = sharedAs<ManageNamesWindowController>();
    // makeView() may hand back a cell that served another row, so the text, the tag and the wiring
    // are set on each call.
    auto cell = table.makeView(column->identifier(), self);
    if (!cell) return nullptr;
    for (const auto& sub : cell->subviews()) {
        if (auto field = std::dynamic_pointer_cast<TextField>(sub)) {
            field->setStringValue(dataSource[row].name);
            field->setDelegate(self);
            field->setTarget(self);
            field->setAction("nameDidChange:");
            // The tag carries the row number to nameDidChange(), which learns only the sender and
            // has no other way to find the entry.
            field->setTag(row);
        }
    }
    return cell;
}

void ManageNamesWindowController::tableViewSelectionDidChange(TableView& table) {
    if (auto button = removeButton.lock()) button->setEnabled(table.numberOfSelectedRows() > 0);
    // A message about a refused name belongs to the row that was being edited, so it goes when the
    // selection moves.
    if (auto info = infoLabel.lock()) info->setStringValue("");
}

// Looks for the name in the list but passes over the table's selected row, so that an entry being
// edited does not clash with its own name. With no selection the index is -1, which matches no
// row, and each entry is compared.
bool ManageNamesWindowController::isTakenByAnotherRow(const std::string& text) const {
    auto table = tableView.lock();
    const long selected = table ? table->selectedRow() : -1;
    for (size_t i = 0; i < dataSource.size(); ++i) {
        if (static_cast<long>(i) == selected) continue;
        if (sameName(dataSource[i].name, text)) return true;
    }
    return false;
}

void ManageNamesWindowController::controlTextDidChange(TextField& field) {
    const std::string text = trimmedName(field.isEditing() ? field.editedText() : field.stringValue());
    // Only a warning while typing; the decision to accept or refuse falls in nameDidChange() when
    // the field sends its action.
    if (auto info = infoLabel.lock()) info->setStringValue(isTakenByAnotherRow(text) ? localized("State > Already Exist") : "");
}

void ManageNamesWindowController::nameDidChange(Object* sender) {
    auto field = dynamic_cast<TextField*>(sender);
    if (!field) return;
    const long row = field->tag();
    // The list may have become shorter since the cell was given its tag, so the row is checked
    // before it is used.
    if (row < 0 || row >= static_cast<long>(dataSource.size())) return;
    const Entry& entry = dataSource[row];
    const std::string text = trimmedName(field->stringValue());
    // An entry cannot be left without a name: blank text puts the old one back and the owner is
    // not asked.
    if (text.empty()) {
        field->setStringValue(entry.name);
        return;
    }
    if (isTakenByAnotherRow(text)) {
        // The message repeats the refused text because the field itself goes back to the old name
        // in the next step.
        if (auto info = infoLabel.lock()) info->setStringValue(localized("State > Already Exist") + ":  " + text);
        field->setStringValue(entry.name);
        return;
    }
    if (auto info = infoLabel.lock()) info->setStringValue("");
    // The list itself changes only when the owner announces it.
    if (text != entry.name && renameFunc) renameFunc(entry.object, text);
}

void ManageNamesWindowController::doubleClicked(Object*) {
    auto table = tableView.lock();
    const long row = table ? table->selectedRow() : -1;
    // A selected row of -1, meaning none, is refused here together with a missing actionFunc.
    if (row < 0 || row >= static_cast<long>(dataSource.size()) || !actionFunc) return;
    actionFunc(dataSource[row].object);
}

void ManageNamesWindowController::removeSelected(Object*) {
    // The objects are collected before the owner is called, so that a list that changes during the
    // removal cannot shift the row numbers still to be read. With nothing selected removeFunc gets
    // an empty vector, which can happen through the Delete key.
    std::vector<std::any> objects;
    if (auto table = tableView.lock()) {
        for (long row : table->selectedRowIndexes().toVector())
            if (row >= 0 && row < static_cast<long>(dataSource.size())) objects.push_back(dataSource[row].object);
    }
    if (removeFunc) removeFunc(objects);
}

void ManageNamesWindowController::keyDown(const Event& event) {
    if (event.keyCode == nameWindowDeleteKeyCode) {
        if (!event.isARepeat) removeSelected(nullptr);  // a held Delete removes once
        // Repeats are swallowed here as well and do not reach the base class; other keys go on to
        // it.
        return;
    }
    WindowController::keyDown(event);
}

}  // namespace tavren
