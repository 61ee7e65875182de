/*
 * Runs the open-server window from the click to the files handed over. Selecting a row fills the
 * right pane through updateServerPane, which picks a browser for a connected server and a details
 * view otherwise. A double click logs in on a background queue and comes back to the main queue to
 * show the browser. Adding, editing and removing change the cached list, which storeServerList
 * then writes to the settings and passes to the NetworkFileManager. The table, pane and Open
 * button are weak references kept alive by the root view, so methods lock them first and do
 * nothing if they are gone.
 */
#include "application/remote/OpenServerViewController.h"

#include <algorithm>
#include <cmath>

#include "application/foundation/FileNameSimilarity.h"
#include "application/foundation/Localization.h"
#include "application/foundation/ModalWindow.h"
#include "application/foundation/Settings.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/InterfaceBuilder.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Panels.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/TextLayout.h"
#include "platform/security/Keychain.h"
#include "server-framework/NetworkFileManager.h"

using namespace platform;
using farshore::FarshoreInfo;
using farshore::NetworkFileManager;

namespace tavren {

namespace {

// Marks the eject button inside a table cell. makeServerListCell sets it and viewFor finds the
// button by it, so both must use this constant.
constexpr long kDisconnectControlTag = 3;

// The controller of the kept open-server window; it owns the window, and the window shows its view.
class OpenServerWindowController : public WindowController {
public:
    std::string className() const override { return "OpenServerWindowController"; }
    std::shared_ptr<OpenServerViewController> content;
};

// Returned by reference because showWindow assigns to it. The static holds the window controller
// until the process ends; it is null until the first successful showWindow.
std::shared_ptr<OpenServerWindowController>& keptOpenServerWindow() {
    static std::shared_ptr<OpenServerWindowController> kept;
    return kept;
}

// The server pane: the text background under the details and the browser alike, drawn in the window's appearance
// of the moment (it follows a change between light and dark).
class ServerPaneView : public View {
public:
    using View::View;
    std::string className() const override { return "ServerPaneView"; }
    void draw(GraphicsContext& context, Rect) override {
        context.setFillColor(SystemColor::textBackgroundColor());
        context.fillRect(bounds());
    }
};

// Builds one row: a plain text label and an eject button at its right. The button starts hidden,
// and viewFor decides for the row's server whether it shows. The owner becomes the button's
// target, so the click reaches disconnectAction on the controller, which works out the row from
// the button itself.
std::shared_ptr<TableCellView> makeServerListCell(const std::shared_ptr<ActionObject>& owner) {
    auto cell = std::make_shared<TableCellView>(Rect(0, 0, 230, 24));
    cell->textField = std::make_shared<TextField>(Rect(4, 2, 180, 20));
    cell->textField->setEditable(false);
    cell->textField->setBordered(false);
    cell->addSubview(cell->textField);
    auto disconnect = std::make_shared<Button>(Rect(196, 2, 28, 20));
    disconnect->setTitle("\u23CF");  // eject
    disconnect->setTag(kDisconnectControlTag);
    disconnect->setAction("disconnectAction:");
    disconnect->setTarget(owner);
    disconnect->setHidden(true);
    cell->addSubview(disconnect);
    return cell;
}

// Builds the whole view tree in code. The action strings must match the names make() registers on
// the controller, or the controls have nothing to call. The table is not in the list of controls
// given a target here; viewDidLoad wires it together with its data source and delegate.
void buildOpenServerView(InterfaceLoader& loader) {
    auto owner = loader.ownerAs<OpenServerViewController>();
    auto root = loader.make<View>(Rect(0, 0, 860, 480));
    auto table = loader.make<TableView>(Rect(10, 84, 240, 386));
    auto column = std::make_shared<TableColumn>();
    column->setIdentifier("server");
    column->setTitle(localized("Servers"));
    column->setWidth(240);
    table->addTableColumn(column);
    table->setRowHeight(24);
    table->allowsMultipleSelection = true;  // several servers can be removed at once
    table->registerPrototype("ServerListCell", [](const std::shared_ptr<ActionObject>& o) { return makeServerListCell(o); });
    auto manage = loader.make<SegmentedControl>(Rect(10, 52, 80, 24));
    manage->setSegmentCount(2);
    manage->setLabel("+", 0);
    manage->setLabel("\u2212", 1);
    manage->setAction("manageServerAction:");
    auto edit = loader.make<Button>(Rect(100, 50, 80, 28));
    edit->setTitle(localized("Edit"));
    edit->setAction("editServerAction:");
    auto pane = loader.make<ServerPaneView>(Rect(260, 50, 590, 420));
    auto cancel = loader.make<Button>(Rect(650, 10, 96, 28));
    cancel->setTitle(localized("Button > Cancel"));
    cancel->setAction("cancelAction:");
    cancel->setKeyEquivalent("\x1b");
    auto open = loader.make<Button>(Rect(754, 10, 96, 28));
    open->setTitle(localized("Open"));
    open->setAction("openAction:");
    open->setKeyEquivalent("\r");
    for (const auto& view : std::vector<std::shared_ptr<View>>{table, manage, edit, pane, cancel, open}) root->addSubview(view);
    if (!owner) return;
    for (const auto& control : std::vector<std::shared_ptr<Control>>{manage, edit, cancel, open}) control->setTarget(owner);
    // The outlets connected below are weak, so they last only as long as this root, which holds
    // the views as subviews and is itself held by the controller.
    owner->setView(root);
    loader.connect("serverListView", owner->serverListView, table);
    loader.connect("browserBaseView", owner->browserBaseView, pane);
    loader.connect("openButton", owner->openButton, open);
}

}  // namespace

// Runs on every make(), so the check keeps this builder from being registered twice. The outlet
// names repeat those connected in buildOpenServerView and have to change together with them. The
// form, browser and details builders are registered here too, before any of those controllers is
// made.
void OpenServerViewController::registerInterfaceBuilders() {
    if (!InterfaceBuilder::isRegistered(interfaceName))
        InterfaceBuilder::registerBuilder(interfaceName, {"serverListView", "browserBaseView", "openButton"},
                                          buildOpenServerView);
    FarshoreInfoViewController::registerInterfaceBuilder();
    FarshoreFileBrowser::registerInterfaceBuilder();
    FarshoreDetailViewController::registerInterfaceBuilder();
}

// The lambdas hold a plain pointer on purpose: they are stored in the controller itself, so a
// shared pointer would make it own itself and never be freed. An action added to the interface
// needs a line here under the same string, colon included.
std::shared_ptr<OpenServerViewController> OpenServerViewController::make() {
    registerInterfaceBuilders();
    auto c = std::make_shared<OpenServerViewController>();
    auto* self = c.get();
    c->addAction("manageServerAction:", [self](Object* sender) { self->manageServerAction(sender); });
    c->addAction("addServerAction:", [self](Object* sender) { self->addServerAction(sender); });
    c->addAction("addServerMenuAction:", [self](Object* sender) { self->addServerMenuAction(sender); });
    c->addAction("editServerAction:", [self](Object* sender) { self->editServerAction(sender); });
    c->addAction("removeServerAction:", [self](Object* sender) { self->removeServerAction(sender); });
    c->addAction("selectAction:", [self](Object* sender) { self->selectAction(sender); });
    c->addAction("connectAction:", [self](Object* sender) { self->connectAction(sender); });
    c->addAction("disconnectAction:", [self](Object* sender) { self->disconnectAction(sender); });
    c->addAction("cancelAction:", [self](Object* sender) { self->cancelAction(sender); });
    c->addAction("openAction:", [self](Object* sender) { self->openAction(sender); });
    return c;
}

// Passes itself as the loader's owner, which is how buildOpenServerView finds the controller whose
// view and outlets it sets.
void OpenServerViewController::loadView() { InterfaceBuilder::load(interfaceName, std::static_pointer_cast<ActionObject>(shared_from_this())); }

// Data source and delegate are set before reloadData, since the reload asks them for the rows. A
// single click shows the server in the pane and a double click connects to it. The title set here
// is what showWindow later copies to the window.
void OpenServerViewController::viewDidLoad() {
    setTitle(localized("Network Server"));
    if (auto table = serverListView.lock()) {
        auto self = std::static_pointer_cast<OpenServerViewController>(shared_from_this());
        table->setDataSource(std::static_pointer_cast<TableViewDataSource>(self));
        table->setDelegate(std::static_pointer_cast<TableViewDelegate>(self));
        table->setTarget(self);
        table->setAction("selectAction:");
        table->doubleAction = "connectAction:";
        table->reloadData();
    }
    if (auto button = openButton.lock()) button->setEnabled(false);
}

// Later calls return the cached copy, so a change made elsewhere to the setting is not seen.
// Callers edit the vector through the reference and must call storeServerList afterwards, or the
// change is lost at quit and the NetworkFileManager keeps working with the old records.
std::vector<FarshoreInfo>& OpenServerViewController::serverList() {
    if (!serverList_) serverList_ = defaults::farshoreInfo(*UserDefaults::standard());
    return *serverList_;
}

void OpenServerViewController::storeServerList() {
    defaults::setFarshoreInfo(*UserDefaults::standard(), serverList());
    NetworkFileManager::shared().setServerInfos(serverList());
}

// Uses viewIfLoaded so that asking for the window never loads the view. Null before loading or
// while the view is in no window; callers then give up, having nothing to attach a sheet to.
std::shared_ptr<Window> OpenServerViewController::ownWindow() const {
    auto root = viewIfLoaded();
    return root ? root->window() : nullptr;
}

// Returns a copy, so the result stays valid when the list changes while a sheet is open. It gives
// none when no row is selected (a negative row) or when the row lies past the end of the list.
std::optional<FarshoreInfo> OpenServerViewController::selectedRecord() const {
    auto table = serverListView.lock();
    if (!table) return std::nullopt;
    const long row = table->selectedRow();
    // The cast is needed because serverList() is not const: its first call reads the setting and
    // fills the cache.
    auto& list = const_cast<OpenServerViewController*>(this)->serverList();
    if (row < 0 || size_t(row) >= list.size()) return std::nullopt;
    return list[size_t(row)];
}

// A server with no client counts as not connected, the same test updateServerPane uses, so the
// eject button and the pane agree.
bool OpenServerViewController::isConnected(const FarshoreInfo& info) const {
    auto client = NetworkFileManager::shared().serverClient(info, false);
    return client && client->isConnected();
}

// --- The pane -----------------------------------------------------------------------------------------------------

void OpenServerViewController::clearPane() {
    // Takes subviews from the back until none is left, since each removal shortens the list being
    // looked at. Dropping both controllers here keeps the rule that browser and detail are never
    // both set: showBrowser and showDetail clear first and then set their own.
    if (auto pane = browserBaseView.lock())
        while (!pane->subviews().empty()) pane->subviews().back()->removeFromSuperview();
    browser.reset();
    detail.reset();
}

// Can be called at any time to bring the pane in line with the selection. Calling it again with
// nothing changed costs little, because showBrowser and showDetail return early when the right
// content is already there.
void OpenServerViewController::updateServerPane() {
    auto record = selectedRecord();
    if (!record) return clearPane();
    auto client = NetworkFileManager::shared().serverClient(*record, false);
    if (client && client->isConnected()) showBrowser(client, serverListView.lock()->selectedRow());
    else showDetail(*record);
}

// Puts a browser for the client in the pane; row is the server's place in the table, needed only
// to refresh its cell.
void OpenServerViewController::showBrowser(const farshore::FarshoreClientPtr& client, long row) {
    // Compares identifiers, not whole records, so that editing the title of a connected server
    // doesn't throw away the browser and the folder the user has reached.
    if (browser && browser->client && browser->client->info().identifier == client->info().identifier) return;
    clearPane();
    auto pane = browserBaseView.lock();
    if (!pane) return;
    auto made = FarshoreFileBrowser::make();
    made->delegate = std::static_pointer_cast<OpenServerViewController>(shared_from_this());
    // Delegate and client are set before the view is first asked for, so that they are in place
    // when it loads and when column zero is read from the server below.
    made->client = client;
    auto view = made->view();
    if (!view) return;
    view->setFrame(pane->bounds());
    if (auto b = made->browserView()) {
        b->setFrame(view->bounds());
        b->loadColumnZero();
    }
    pane->addSubview(view);
    browser = made;
    // Rebuilds just this cell, so viewFor runs again and shows the eject button for the new
    // connection.
    if (auto table = serverListView.lock()) table->reloadData(IndexSet{row}, IndexSet{0});
    // Comes after browser is set, because it reads that member to decide whether Open is enabled.
    // A fresh browser with nothing selected turns the button off.
    fileBrowserSelectionDidChange();
}

// Compares the whole record, unlike showBrowser: a changed host or port must give new fields. The
// record is set before the view is asked for, so the fields can be filled on loading. With no
// browser left, the last call turns Open off.
void OpenServerViewController::showDetail(const FarshoreInfo& info) {
    if (detail && detail->info && *detail->info == info) return;
    clearPane();
    auto pane = browserBaseView.lock();
    if (!pane) return;
    auto made = FarshoreDetailViewController::make();
    made->info = info;
    auto view = made->view();
    if (!view) return;
    view->setFrame(pane->bounds());
    pane->addSubview(view);
    detail = made;
    fileBrowserSelectionDidChange();
}

// --- The table ----------------------------------------------------------------------------------------------------

long OpenServerViewController::numberOfRows(TableView&) { return static_cast<long>(serverList().size()); }

// An untitled server gives an empty value here, while the visible cell made by viewFor falls back
// to the host.
std::any OpenServerViewController::objectValue(TableView&, TableColumn*, long row) {
    if (row < 0 || size_t(row) >= serverList().size() || !serverList()[size_t(row)].title) return {};
    return *serverList()[size_t(row)].title;
}

std::shared_ptr<View> OpenServerViewController::viewFor(TableView& table, TableColumn*, long row) {
    if (row < 0 || size_t(row) >= serverList().size()) return nullptr;
    auto cell = std::dynamic_pointer_cast<TableCellView>(table.makeView("ServerListCell", std::static_pointer_cast<ActionObject>(shared_from_this())));
    if (!cell) return nullptr;
    const auto& info = serverList()[size_t(row)];
    if (cell->textField) cell->textField->setStringValue(info.title.value_or(info.host));
    // Set in both directions, not just shown, because a cell the table hands out again may still
    // carry the state of another row.
    if (auto disconnect = cell->viewWithTag(kDisconnectControlTag)) disconnect->setHidden(!isConnected(info));
    return cell;
}

// --- Actions ------------------------------------------------------------------------------------------------------

void OpenServerViewController::selectAction(Object*) { updateServerPane(); }

// The segments follow the order given in buildOpenServerView: 0 is plus and opens the type menu,
// anything else is taken as minus and asks about removal.
void OpenServerViewController::manageServerAction(Object* sender) {
    auto control = dynamic_cast<SegmentedControl*>(sender);
    if (!control) return;
    if (control->selectedSegment() == 0) addServerAction(sender);
    else removeServerAction(sender);
}

// The sender has to be a view because the menu pops up attached to it; any other sender is
// ignored.
void OpenServerViewController::addServerAction(Object* sender) {
    auto* view = dynamic_cast<View*>(sender);
    if (!view) return;
    auto menu = Menu::make("New Server");
    auto self = std::static_pointer_cast<ActionObject>(shared_from_this());
    // These titles are also data: addServerMenuAction turns the chosen title back into a server
    // type. They are therefore not localized, and a title that farshoreTypeFromRawValue doesn't
    // know would make the item do nothing.
    for (const char* title : {"FTP", "SFTP", "SMB", "WebDAV"}) menu->addItem(title, "addServerMenuAction:", "")->setTarget(self);
    menu->popUpMenuPositioningItem(nullptr, Point{0, 20}, std::static_pointer_cast<View>(view->shared_from_this()));
}

// Shared by adding and editing. The form works on the record passed in, and done receives the
// sheet's code with the form, whose serverInfo then holds the edited values. Nothing is stored
// here; that is left to done, which must check for code 1.
void OpenServerViewController::beginServerForm(
    FarshoreInfo record, std::function<void(long, const std::shared_ptr<FarshoreInfoViewController>&)> done) {
    auto parent = ownWindow();
    if (!parent) return;
    auto form = FarshoreInfoViewController::make();
    // Must come before view(), since the form lays itself out for the record's type when its view
    // loads.
    form->serverInfo = std::move(record);
    auto content = form->view();
    if (!content) return;
    auto sheet = Window::create<ModalWindow>(Rect(0, 0, content->frame().width(), content->frame().height()),
                                             WindowStyleMask::titled | WindowStyleMask::closable);
    sheet->setTitle(form->title());
    sheet->setContentView(content);
    form_ = form;
    std::weak_ptr<OpenServerViewController> weak = std::static_pointer_cast<OpenServerViewController>(weak_from_this().lock());
    // The lambda owns the form, so the form outlives the sheet's content until done has read it.
    // The controller is held weakly, and done is skipped once it is gone; this is why callers may
    // capture a plain this in done.
    parent->beginSheet(sheet, [weak, form, done](long code) {
        auto self = weak.lock();
        if (!self) return;
        // Cleared only if it is still this form, so that a late ending can't drop a newer one.
        if (self->form_ == form) self->form_.reset();
        done(code, form);
    });
}

// Starts from an empty record of the chosen type. The record joins the list only when the sheet
// ends with 1, so a cancelled form leaves list and setting as they were.
void OpenServerViewController::addServerMenuAction(Object* sender) {
    auto* item = dynamic_cast<MenuItem*>(sender);
    if (!item) return;
    auto type = farshore::farshoreTypeFromRawValue(item->title());
    if (!type) return;
    FarshoreInfo record(*type);
    beginServerForm(record, [this](long code, const std::shared_ptr<FarshoreInfoViewController>& form) {
        if (code != 1 || !form->serverInfo) return;
        serverList().push_back(*form->serverInfo);
        storeServerList();
        if (auto table = serverListView.lock()) table->reloadData();
        updateServerPane();
    });
}

// The row is remembered when the sheet opens and checked again when it ends, since the edited
// record is written back by position and must not land past the end of the list.
void OpenServerViewController::editServerAction(Object*) {
    auto record = selectedRecord();
    if (!record) return;
    const long row = serverListView.lock()->selectedRow();
    beginServerForm(*record, [this, row](long code, const std::shared_ptr<FarshoreInfoViewController>& form) {
        if (code != 1 || !form->serverInfo || row < 0 || size_t(row) >= serverList().size()) return;
        serverList()[size_t(row)] = *form->serverInfo;
        storeServerList();
        if (auto table = serverListView.lock()) table->reloadData(IndexSet{row}, IndexSet{0});
        // Present only when the details are showing. Giving it the new record refreshes the fields
        // in place, and a later showDetail with the same record finds nothing to do.
        if (detail) {
            detail->info = serverList()[size_t(row)];
            detail->reloadFields();
        }
    });
}

// Asks first, then removes all selected servers. The buttons' tags are the response, so only OK,
// with 1, goes on.
void OpenServerViewController::removeServerAction(Object*) {
    auto window = ownWindow();
    if (!window) return;
    auto alert = std::make_shared<Alert>();
    alert->messageText = localized("Do you want to remove the server from the list?");
    alert->addButton(localized("Button > OK")).tag = 1;
    alert->addButton(localized("Button > Cancel")).tag = 0;
    std::weak_ptr<OpenServerViewController> weak = std::static_pointer_cast<OpenServerViewController>(weak_from_this().lock());
    alert->beginSheetModal(window, [weak](long response) {
        auto self = weak.lock();
        if (!self || response != 1) return;
        auto table = self->serverListView.lock();
        // The selection is read when the user answers, not when the question is put, and is empty
        // if the table is gone.
        auto rows = table ? table->selectedRowIndexes().toVector() : std::vector<long>{};
        auto& list = self->serverList();
        const platform::Keychain keychain(farshore::kKeychainService);
        // Goes from the highest row down, because erasing shifts the rows after it. With rows 1
        // and 3 selected, 3 goes first and 1 still names the right server; the other way round,
        // old row 3 would have become 2 and the wrong record would go. The password is removed
        // before the erase, while the identifier can still be read.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            if (*it < 0 || size_t(*it) >= list.size()) continue;
            keychain.removePassword(list[size_t(*it)].identifier);  // failures ignored: the record goes all the same
            list.erase(list.begin() + *it);
        }
        self->storeServerList();
        if (table) {
            // The old row numbers now belong to other servers, so the selection is emptied;
            // updateServerPane then finds no record and clears the pane.
            table->selectRowIndexes(IndexSet{}, false);
            table->reloadData();
        }
        self->updateServerPane();
    });
}

namespace {
// A failed login's reason, however long (a changed host key says what to do about it), is shown whole: its field
// wraps it and grows, and the sheet with it, the title staying above it.
void showWholeReason(OpenServerViewController::ConnectingSheet& sheet, const std::string& reason) {
    auto& field = *sheet.informative;
    field.setStringValue(reason);
    field.textFieldCell()->setUsesSingleLineMode(false);
    field.setLineBreakMode(LineBreakMode::byWordWrapping);
    const Rect frame = field.frame();
    // Space on each side between the field's frame and its text, so the measuring below wraps at
    // the width the field has for drawing.
    const double inset = field.isBezeled() || field.isBordered() ? 3 : 2;
    constexpr double tall = 100000;
    const auto laid = TextFrame::make(AttributedString::fromUtf8(reason, field.textFieldCell()->textAttributes()),
                                      Rect(0, 0, frame.width() - 2 * inset, tall));
    double height = frame.height();
    if (!laid.lines().empty()) {
        const auto& last = laid.lines().back();
        // Lines are laid from the top of a very tall box with y growing upwards, so the text's
        // height is the distance from the top to below the last line. With a last baseline at
        // 99950, descent 4 and no leading, that is 50 + 4 = 54, plus 2 of slack: 56. The old
        // height of 22 is the minimum.
        height = std::max(height, std::ceil(tall - last.origin.y + last.descent + last.leading) + 2);
    }
    const double extra = height - frame.height();
    if (extra <= 0) return;
    field.setFrame(Rect(frame.minX(), frame.minY(), frame.width(), height));
    const Rect title = sheet.message->frame();
    // The field grows upwards from its fixed lower edge, so title and sheet move by the same
    // amount and the button stays put. For a height of 56, extra is 34: the title goes from 80 to
    // 114 and the sheet from 120 to 154 high, keeping the gap of 6 between field and title.
    sheet.message->setFrameOrigin(Point{title.minX(), title.minY() + extra});
    const Rect content = sheet.window->contentView()->frame();
    sheet.window->setContentSize(Size{content.width(), content.height() + extra});
}
}  // namespace

// Logs in to the selected server behind a sheet. Three parts share the work: the button ends the
// sheet, the login's callback reports back on the main queue, and the sheet's ending handler
// cleans up. The shared flag ended tells the callback whether its result still matters.
void OpenServerViewController::connectAction(Object*) {
    auto record = selectedRecord();
    if (!record) return;
    auto client = NetworkFileManager::shared().serverClient(*record, true);
    auto window = ownWindow();
    if (!client || !window) return;
    const long row = serverListView.lock()->selectedRow();

    auto sheet = std::make_shared<ConnectingSheet>();
    sheet->window = Window::make(Rect(0, 0, 360, 120), WindowStyleMask::titled);
    sheet->message = std::make_shared<TextField>(Rect(20, 80, 320, 22));
    sheet->message->setStringValue(record->title.value_or(record->host));
    sheet->informative = std::make_shared<TextField>(Rect(20, 52, 320, 22));
    sheet->informative->setStringValue(localized("Connecting..."));
    sheet->button = std::make_shared<Button>(Rect(244, 12, 96, 28));
    sheet->button->setTitle(localized("Button > Cancel"));
    sheet->button->setTag(0);
    for (const auto& view : std::vector<std::shared_ptr<View>>{sheet->message, sheet->informative, sheet->button})
        sheet->window->contentView()->addSubview(view);
    // The button ends the sheet with 0 whether the login still runs or failed.
    auto ender = std::make_shared<ActionObject>();
    // Held weakly because the ending handler keeps both this target and the sheet; a strong
    // pointer here would tie the window to its own button's target.
    std::weak_ptr<Window> weakSheetWindow = sheet->window;
    ender->addAction("endConnecting:", [weakSheetWindow](Object*) {
        auto s = weakSheetWindow.lock();
        if (auto parent = s ? s->sheetParent() : nullptr) parent->endSheet(s, 0);
    });
    sheet->button->setTarget(ender);
    sheet->button->setAction("endConnecting:");
    connecting_ = sheet;

    // Whether the sheet ended before the login did: a login that finishes after Cancel is ignored, so no browser
    // ever shows over a client the framework dropped.
    auto ended = std::make_shared<bool>(false);
    std::weak_ptr<OpenServerViewController> weak = std::static_pointer_cast<OpenServerViewController>(weak_from_this().lock());
    std::weak_ptr<ConnectingSheet> weakSheet = sheet;
    const FarshoreInfo info = *record;
    // The sheet shows before the login starts, and the login runs off the main thread (the FTP client logs in on
    // its caller's thread, for as long as a silent server keeps it waiting): the window never freezes, and Cancel
    // ends the sheet at once. A login still running then ends on its own; its result is ignored.
    auto finished = [weak, weakSheet, window, client, row, ended](std::optional<farshore::FarshoreError> error) {
        // The login may report from a background thread, while views may be touched only on the
        // main one, so the whole result is handled there.
        DispatchQueue::main()->async([weak, weakSheet, window, client, row, ended, error] {
            if (*ended) return;
            auto s = weakSheet.lock();
            if (!error) {
                *ended = true;
                // The flag is set before this, and the sheet ends with ok instead of 0, so the
                // ending handler below leaves the new connection open. The browser comes after,
                // once the sheet is out of the way.
                if (s && s->window->isSheet()) window->endSheet(s->window, ModalResponse::ok);
                if (auto self = weak.lock()) self->showBrowser(client, row);
                return;
            }
            if (s) {
                // A failure keeps the sheet up so the reason can be read. The flag stays false,
                // and the button, now named Close, still ends with 0, which closes the client.
                showWholeReason(*s, error->description());
                s->button->setTitle(localized("Button > Close"));
            }
        });
    };
    window->beginSheet(sheet->window, [weak, sheet, ender, info, ended](long code) {
        (void)ender;  // the button's target lives as long as the sheet
        // Code 0 covers both Cancel during the login and Close after a failure. Setting the flag
        // makes a result that arrives later return at once.
        if (code == 0) {
            *ended = true;
            NetworkFileManager::shared().close(info);
        }
        if (auto self = weak.lock(); self && self->connecting_ == sheet) self->connecting_.reset();
    });
    // The client is captured by value, so it lives until login returns even if the sheet has been
    // cancelled by then.
    DispatchQueue::global(QoS::userInitiated)->async([client, finished] { client->login(finished); });
}

// The button clicked may sit in a row that isn't selected, so the row comes from the button's
// place in the table. The pane changes only when that row is the selected one; otherwise it goes
// on showing another server.
void OpenServerViewController::disconnectAction(Object* sender) {
    auto table = serverListView.lock();
    auto* view = dynamic_cast<View*>(sender);
    if (!table || !view) return;
    const long row = table->rowForView(*view);
    if (row < 0 || size_t(row) >= serverList().size()) return;
    // A copy, since it is still needed after the close and for the details view.
    const FarshoreInfo info = serverList()[size_t(row)];
    NetworkFileManager::shared().close(info);
    table->reloadData(IndexSet{row}, IndexSet{0});
    if (row == table->selectedRow()) {
        if (browser) clearPane();
        showDetail(info);
    }
}

void OpenServerViewController::fileBrowserListingDidFail(const std::string& folder, const std::string& reason) {
    auto window = ownWindow();
    if (!window) return;
    // Shown once per failed listing; a folder that cannot be read never looks like an empty one.
    auto alert = std::make_shared<Alert>();
    alert->messageText = localizedFormat("Server > The folder “%@” couldn't be listed.", {folder});
    alert->informativeText = reason;
    alert->addButton(localized("Button > OK")).tag = 1;
    alert->beginSheetModal(window, nullptr);
}

// Sets Open by the browser's selection; without a browser it is off.
void OpenServerViewController::fileBrowserSelectionDidChange() {
    auto button = openButton.lock();
    if (!button) return;
    bool playable = false;
    if (browser)
        for (const auto& url : browser->selectedURLs()) {
            const auto type = mediaType(url);
            // One video or audio file is enough: a film selected together with a text file enables
            // Open, the text file alone doesn't.
            playable = playable || type == MediaType::video || type == MediaType::audio;
        }
    button->setEnabled(playable);
}

void OpenServerViewController::cancelAction(Object*) {
    auto window = ownWindow();
    if (!window) return;
    if (auto modal = std::dynamic_pointer_cast<ModalWindow>(window)) {
        // Ends the modal session only if this very window runs it. The code is 0 here and 1 in
        // openAction, which lets whoever started the session tell the two apart.
        if (auto app = Application::shared(); app && app->modalWindow() == window) app->stopModal(0);
    }
    window->close();
}

// Run as a modal window, it only reports 1 and closes, without calling openHandler. In the
// ordinary window it checks the names first, then calls the handler and closes last.
void OpenServerViewController::openAction(Object*) {
    auto window = ownWindow();
    if (!window) return;
    if (std::dynamic_pointer_cast<ModalWindow>(window)) {
        if (auto app = Application::shared(); app && app->modalWindow() == window) app->stopModal(1);
        window->close();
        return;
    }
    // A name that cannot go into an FTP command safely is not asked for: the user reads why, and the window stays.
    if (browser && browser->client && browser->client->info().type == farshore::FarshoreType::ftp)
        for (const auto& name : browser->selectedNames())
            if (!fitsAnFTPCommand(name)) {
                auto alert = std::make_shared<Alert>();
                alert->messageText =
                    localizedFormat("Server > “%@” can't be opened from this FTP server.", {visibleFileName(name)});
                alert->informativeText = localized(
                    "Server > Its name holds a line break or another control character, which can't be sent to an FTP server safely.");
                alert->addButton(localized("Button > OK")).tag = 1;
                alert->beginSheetModal(window, nullptr);
                return;
            }
    if (openHandler) {
        // None means no browser was showing, which the handler can tell from an empty selection.
        std::optional<std::vector<URL>> urls;
        if (browser) urls = browser->selectedURLs();
        openHandler(urls);
    }
    window->close();
}

// --- The kept window ----------------------------------------------------------------------------------------------

std::shared_ptr<OpenServerViewController> OpenServerViewController::showWindow(
    std::function<void(std::optional<std::vector<URL>>)> handler) {
    auto& kept = keptOpenServerWindow();
    if (!kept) {
        auto controller = make();
        controller->openHandler = std::move(handler);
        // Asked for before the size and title are read, because loading the view sets both. If it
        // fails, nothing has been kept yet, so the next call starts over.
        auto content = controller->view();
        if (!content) return nullptr;
        auto window = Window::make(Rect(0, 0, content->frame().width(), content->frame().height()),
                                   WindowStyleMask::titled | WindowStyleMask::closable | WindowStyleMask::resizable);
        window->setTitle(controller->title());
        window->setContentView(content);
        auto windowController = std::make_shared<OpenServerWindowController>();
        windowController->content = controller;
        windowController->setWindow(window);
        kept = windowController;
    }
    auto window = kept->window();
    window->makeKeyAndOrderFront(nullptr);
    // Called directly on each visit so the pane is matched again to the connection's present
    // state, which may have changed while the window was closed.
    kept->content->viewDidAppear();
    return kept->content;
}

// Never makes the window, so it can be used to look without side effects.
std::shared_ptr<OpenServerViewController> OpenServerViewController::shownController() {
    auto& kept = keptOpenServerWindow();
    return kept ? kept->content : nullptr;
}

}  // namespace tavren
