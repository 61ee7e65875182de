/*
 * Presents a remote server's files in a column browser and shows a server's connection details in
 * a read-only panel. The browser pulls its data: it asks numberOfChildren, and a folder without
 * contents starts a client request whose answer returns on the main queue, reloads the column and
 * so makes the browser ask again. While a request is open the node sits in listings_, and the
 * other methods leave its contents alone. The sorting and hidden-file flags are restored in make,
 * changed from the context menu, saved in the user defaults and applied to a listing when it is
 * next counted. Both controllers register a builder function before loadView runs it to create and
 * connect their views.
 */
#include "application/remote/FarshoreFileBrowser.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/foundation/SettingsKey.h"
#include "application/values/MediaValues.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/ImageRegistry.h"
#include "platform/appkit/InterfaceBuilder.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/StringEncoding.h"
#include "platform/foundation/Unicode.h"
#include "platform/foundation/UserDefaults.h"
#include "server-framework/NetworkFileManager.h"

using namespace platform;
using farshore::FarshoreDirectory;
using farshore::FarshorePathComponent;
using farshore::PathComponentPtr;

namespace tavren {

// Makes control characters visible in a name, for display only. A line feed, 0x0A, becomes 0x2400
// + 0x0A = U+240A, so it shows as a symbol instead of breaking the row. The result can differ from
// the server's name, so don't use it in requests or paths.
std::string visibleFileName(const std::string& name) {
    const std::u16string units = platform::toUtf16(name);  // what is no UTF-8 becomes U+FFFD
    std::string shown;
    for (size_t at = 0; at < units.size();) {
        // This call moves the index past the one or two units it reads; the loop has no increment
        // of its own.
        char32_t c = platform::nextUtf16(units, at);
        if (c < 0x20) c = 0x2400 + c;  // the control pictures: U+2400 NUL ... U+241F
        else if (c == 0x7F) c = 0x2421;
        platform::appendUtf8(shown, c);
    }
    return shown;
}

// FTP commands are lines ended by CR LF, so a name holding such bytes cannot travel as one
// argument. The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative
// there and would count as below 0x20. An empty name passes.
bool fitsAnFTPCommand(const std::string& name) {
    return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

namespace {

using BrowserFlag = FarshorePathComponent::Flag;

// The pointer form of any_cast gives null instead of throwing when the value is empty or of
// another type. The type must match exactly, so values handed to the browser have to be stored as
// PathComponentPtr, not as a pointer to a derived class.
PathComponentPtr browserItemOf(const std::any& item) {
    if (auto p = std::any_cast<PathComponentPtr>(&item)) return *p;
    return nullptr;
}

// Our own artwork for the two entry icons, registered once when the application has none of its own.
void registerFileIconArtwork() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!ImageRegistry::exists("FileIcon_MOV"))
            ImageRegistry::registerDrawn("FileIcon_MOV", Size{16, 16}, [](GraphicsContext& c, const Rect& r) {
                c.setFillColor(Color::rgb(0.25, 0.45, 0.85, 1));
                // In a 16 × 16 rect this is a 14 × 10 body from (1, 3), and the white mark below
                // is 5 × 4 at (6, 6).
                c.fillRect(Rect(r.minX() + 1, r.minY() + 3, r.width() - 2, r.height() - 6));
                c.setFillColor(Color::whiteColor());
                c.fillRect(Rect(r.minX() + 6, r.minY() + 6, 5, 4));
            });
        if (!ImageRegistry::exists("FileIcon_SUB"))
            ImageRegistry::registerDrawn("FileIcon_SUB", Size{16, 16}, [](GraphicsContext& c, const Rect& r) {
                c.setFillColor(Color::rgb(0.35, 0.35, 0.35, 1));
                c.fillRect(Rect(r.minX() + 1, r.minY() + 3, r.width() - 2, r.height() - 6));
                c.setFillColor(Color::whiteColor());
                c.fillRect(Rect(r.minX() + 3, r.minY() + 5, r.width() - 6, 2));
            });
    });
}

// Leaves a margin of 2 points at the sides and 1 at top and bottom, so a 12 × 14 block. The colour
// is captured by value, so drawing does not depend on the caller's variable still existing.
Image plainIcon(const Color& color) {
    return Image::drawn(Size{16, 16}, false, [color](GraphicsContext& c, const Rect& r) {
        c.setFillColor(color);
        c.fillRect(Rect(r.minX() + 2, r.minY() + 1, r.width() - 4, r.height() - 2));
    });
}

// A 28 × 16 image: the source drawn 16 points wide with an 8-point left margin.
Image marginedIcon(const Image& source, const std::string& name) {
    // The source ends at 8 + 16 = 24, which leaves 4 points free on the right of the 28.
    return Image::drawn(Size{28, 16}, false, [source](GraphicsContext& c, const Rect& r) {
                     c.drawImage(source, Rect(r.minX() + 8, r.minY(), 16, r.height()));
                 })
        .withName(name);
}

// Keys of the icon cache below. A new value also needs a case in browserIcon, or an empty image
// would be cached for it.
enum class BrowserIcon { folder, movie, subtitle, data };

// Draws an icon on first request and serves it from the map afterwards. The returned reference
// stays valid when further icons are added, because std::map does not move its elements.
const Image& browserIcon(BrowserIcon which) {
    // Made once per process, on the main thread.
    static std::map<BrowserIcon, Image> icons;
    auto it = icons.find(which);
    if (it != icons.end()) return it->second;
    // Has to come before the switch: the movie and subtitle cases dereference their lookup by name
    // directly.
    registerFileIconArtwork();
    Image image;
    switch (which) {
        case BrowserIcon::folder: {
            // /usr stands in for a folder in general, to get the system's folder icon; a plain
            // blue block is used if there is none.
            auto source = ImageRegistry::iconForFile("/usr", Size{16, 16});
            image = marginedIcon(source ? *source : plainIcon(Color::rgb(0.45, 0.65, 0.9, 1)), "folder");
            break;
        }
        case BrowserIcon::movie: image = marginedIcon(*ImageRegistry::named("FileIcon_MOV"), "FileIcon_MOV"); break;
        case BrowserIcon::subtitle: image = marginedIcon(*ImageRegistry::named("FileIcon_SUB"), "FileIcon_SUB"); break;
        case BrowserIcon::data: image = marginedIcon(plainIcon(Color::rgb(0.8, 0.8, 0.8, 1)), "public.data"); break;
    }
    return icons.emplace(which, image).first->second;
}

// Cuts the directory part off first, so a dot in a folder name does not count: "/a.b/readme" gives
// "". "/films/Movie.MKV" gives "mkv", while ".profile" gives "" because its only dot is the first
// character. A name ending in a dot gives "" too.
std::string lowerCasedExtension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return "";
    std::string ext = name.substr(dot + 1);
    // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned
    // char.
    for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return ext;
}

// Runs when loadView loads the interface. Without an owner of the expected type the views are made
// but attached to nothing.
void buildFileBrowser(InterfaceLoader& loader) {
    auto owner = loader.ownerAs<FarshoreFileBrowser>();
    auto root = loader.make<View>(Rect(0, 0, 600, 400));
    auto browser = loader.make<Browser>(Rect(0, 0, 600, 400));
    browser->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::heightSizable);
    root->addSubview(browser);
    if (!owner) return;
    owner->setView(root);
    // Goes through the setter rather than a plain field, since setBrowserView also sets the
    // delegate, the action, the cells and the menu.
    loader.connect("browserView", [&] { owner->setBrowserView(browser); });
}

// Lays out six label and value pairs downwards from y = 340 in steps of 30, so Type is at 340 and
// Directory at 190. The fields are filled later, by reloadFields.
void buildServerDetails(InterfaceLoader& loader) {
    auto owner = loader.ownerAs<FarshoreDetailViewController>();
    auto root = loader.make<View>(Rect(0, 0, 600, 400));
    std::vector<std::shared_ptr<TextField>> values;
    double y = 340;
    // Adds one row and returns its value field, which can be selected for copying but not edited.
    // The label field is handed out only on request; the directory row needs it because
    // reloadFields changes that label for SMB servers.
    auto row = [&](const std::string& label, std::shared_ptr<TextField>* labelField = nullptr) {
        auto name = loader.make<TextField>(Rect(20, y, 150, 22));
        name->setStringValue(label);
        name->setEditable(false);
        name->setBordered(false);
        auto value = loader.make<TextField>(Rect(180, y, 400, 22));
        value->setEditable(false);
        value->setSelectable(true);
        value->setBordered(false);
        root->addSubview(name);
        root->addSubview(value);
        if (labelField) *labelField = name;
        y -= 30;
        return value;
    };
    auto type = row(localized("Type"));
    auto title = row(localized("Title"));
    auto host = row(localized("Host"));
    auto user = row(localized("Username"));
    auto port = row(localized("Port"));
    std::shared_ptr<TextField> dirLabel;
    auto dir = row(localized("Directory"), &dirLabel);
    if (!owner) return;
    owner->setView(root);
    loader.connect("typeView", owner->typeView, type);
    loader.connect("titleView", owner->titleView, title);
    loader.connect("hostView", owner->hostView, host);
    loader.connect("usernameView", owner->usernameView, user);
    loader.connect("portView", owner->portView, port);
    loader.connect("directoryView", owner->directoryView, dir);
    loader.connect("baseDirLabel", owner->baseDirLabel, dirLabel);
}

}  // namespace

// --- The file browser -------------------------------------------------------------------------------------------

void FarshoreFileBrowser::registerInterfaceBuilder() {
    // make comes through here for each controller, so the builder is registered only if the name
    // is still free.
    if (!InterfaceBuilder::isRegistered(interfaceName))
        InterfaceBuilder::registerBuilder(interfaceName, {"browserView"}, buildFileBrowser);
}

// Use this to create the controller: loadView needs the registered builder, and shared_from_this
// needs an object held by a shared_ptr.
std::shared_ptr<FarshoreFileBrowser> FarshoreFileBrowser::make() {
    registerInterfaceBuilder();
    auto controller = std::make_shared<FarshoreFileBrowser>();
    // Reads the raw value that storeFlags writes under the same key.
    controller->flags = BrowserFlag(UserDefaults::standard()->integer(defaults::storedName(defaults::Key::farshoreBrowserFlags)));
    // The actions hold a raw pointer, since a shared one kept by the controller itself would keep
    // it alive for good. The action names must match those used in contextMenu and setBrowserView.
    controller->addAction("foldersOnTop:", [c = controller.get()](Object* sender) { c->foldersOnTop(sender); });
    controller->addAction("showHiddenFiles:", [c = controller.get()](Object* sender) { c->showHiddenFiles(sender); });
    controller->addAction("reloadAction:", [c = controller.get()](Object* sender) { c->reloadAction(sender); });
    controller->addAction("browserSelected:", [c = controller.get()](Object* sender) { c->browserSelected(sender); });
    return controller;
}

void FarshoreFileBrowser::loadView() { InterfaceBuilder::load(interfaceName, std::static_pointer_cast<ActionObject>(shared_from_this())); }

// Also accepts null, which just clears the reference. Otherwise this makes the controller the
// browser's data source and the receiver of its actions.
void FarshoreFileBrowser::setBrowserView(const std::shared_ptr<Browser>& browser) {
    browserView_ = browser;
    if (!browser) return;
    auto self = std::static_pointer_cast<FarshoreFileBrowser>(shared_from_this());
    browser->setDelegate(std::static_pointer_cast<BrowserDelegate>(self));
    browser->setTarget(self);
    browser->setAction("browserSelected:");
    // Without this, moving the selection by keyboard would not reach browserSelected.
    browser->setSendsActionOnArrowKeys(true);
    // willDisplayCell leaves cells of another class untouched, so titles and icons depend on this
    // factory.
    browser->setCellFactory([] { return std::make_shared<FileCell>(); });
    browser->setMenu(contextMenu());
}

// Built on first use, with check marks taken from the current flags. The order of the items
// matters: storeFlags addresses folders-on-top as item 0 and hidden files as item 2.
const std::shared_ptr<Menu>& FarshoreFileBrowser::contextMenu() {
    if (!contextMenu_) {
        contextMenu_ = Menu::make();
        auto self = std::static_pointer_cast<ActionObject>(shared_from_this());
        auto top = contextMenu_->addItem(localized("Keep Folders on Top"), "foldersOnTop:", "");
        auto reload = contextMenu_->addItem(localized("Reload"), "reloadAction:", "");
        auto hidden = contextMenu_->addItem(localized("Show Hidden Files"), "showHiddenFiles:", "");
        // The browser's own actions: they reach this controller wherever the key window is.
        top->setTarget(self);
        reload->setTarget(self);
        hidden->setTarget(self);
        top->setState(flags.contains(BrowserFlag::foldersOnTop) ? 1 : 0);
        hidden->setState(flags.contains(BrowserFlag::showHidden) ? 1 : 0);
    }
    return contextMenu_;
}

// Null as long as there is no client. The client is asked only while no root is held, so later
// calls give the same node and its loaded listings.
std::shared_ptr<FarshoreDirectory> FarshoreFileBrowser::rootItem() {
    if (!rootItem_ && client) rootItem_ = client->baseDirItem();
    return rootItem_;
}

// A single placeholder row, shared by all calls of child that have no real entry to return.
const PathComponentPtr& FarshoreFileBrowser::nullItem() {
    if (!nullItem_) nullItem_ = farshore::FarshoreFile::make("(null)", nullptr, 0);
    return nullItem_;
}

// Call after each change of flags: it saves them, updates the check marks and reloads from the
// first column. The nodes themselves get the new flags in numberOfChildren, as the browser counts
// them again.
void FarshoreFileBrowser::storeFlags() {
    UserDefaults::standard()->set(defaults::storedName(defaults::Key::farshoreBrowserFlags), PlistValue(flags.rawValue));
    if (contextMenu()->numberOfItems() > 0)
        contextMenu()->itemAt(0)->setState(flags.contains(BrowserFlag::foldersOnTop) ? 1 : 0);
    if (contextMenu()->numberOfItems() > 2)
        contextMenu()->itemAt(2)->setState(flags.contains(BrowserFlag::showHidden) ? 1 : 0);
    if (auto browser = browserView()) browser->loadColumnZero();
}

void FarshoreFileBrowser::foldersOnTop(Object* sender) {
    const auto* item = dynamic_cast<MenuItem*>(sender);
    // The item still carries its state from before the click, so 1 means the setting is on and is
    // now to be turned off. For another sender the flag itself is toggled.
    const int state = item ? item->state() : (flags.contains(BrowserFlag::foldersOnTop) ? 1 : 0);
    if (state == 1) flags.remove(BrowserFlag::foldersOnTop);
    else flags.insert(BrowserFlag::foldersOnTop);
    storeFlags();
}

void FarshoreFileBrowser::showHiddenFiles(Object* sender) {
    // The menu item turns the setting off again when it is on; any other sender turns it on.
    const auto* item = dynamic_cast<MenuItem*>(sender);
    if (item && item->state() == 1) flags.remove(BrowserFlag::showHidden);
    else flags.insert(BrowserFlag::showHidden);
    storeFlags();
}

// Walks down from the root, one index per column: {2, 0} is the first child of the root's third
// entry, and an empty path is the root. Gives null if a step meets a node that is unlisted or
// being listed, or an index out of range. The node returned may itself be in the middle of a
// listing, so check before reading its contents.
PathComponentPtr FarshoreFileBrowser::itemAtIndexPath(const std::vector<long>& path) {
    PathComponentPtr item = rootItem();
    for (long index : path) {
        if (!item || isListing(*item)) return nullptr;
        const auto& contents = item->contents();
        if (!contents || index < 0 || size_t(index) >= contents->size()) return nullptr;
        item = (*contents)[size_t(index)];
    }
    return item;
}

// Reloads the folder shown in the clicked column. Falls back to the root when the path no longer
// leads anywhere, and does nothing while that folder is being listed.
void FarshoreFileBrowser::reloadAction(Object*) {
    auto browser = browserView();
    if (!browser || !rootItem()) return;
    PathComponentPtr found = rootItem();
    auto path = browser->selectionIndexPath();
    if (!path.empty()) {
        const long clicked = browser->clickedColumn();
        // Column n shows the contents of the node reached by the first n indexes. With the
        // selection {3, 1, 4} and a click in column 1, the path is cut to {3}, the root's fourth
        // entry. No clicked column gives 0, the root.
        const size_t keep = clicked < 0 ? 0 : std::min(path.size(), size_t(clicked));
        path.resize(keep);
        found = itemAtIndexPath(path);
        if (!found) found = rootItem();
        else if (!found->isDirectory()) found = found->parent() ? PathComponentPtr(found->parent()) : rootItem();
    }
    auto directory = std::dynamic_pointer_cast<FarshoreDirectory>(found);
    if (!directory || isListing(*directory)) return;
    // Forget this listing and every one below it; the subfolders and their children hold each other, so
    // they are released, not merely dropped (rows a caller still holds stay valid).
    directory->releaseTree();
    // The current flags come back through numberOfChildren once the new listing is there.
    directory->setFlags(BrowserFlag());
    browser->reloadColumn(browser->clickedColumn());
}

void FarshoreFileBrowser::browserSelected(Object*) {
    if (auto d = delegate.lock()) d->fileBrowserSelectionDidChange();
}

// Gives the names as the server has them, not the display form. Selected rows that no longer
// resolve are left out, so the result can be shorter than the selection.
std::vector<std::string> FarshoreFileBrowser::selectedNames() {
    std::vector<std::string> names;
    auto browser = browserView();
    if (!browser || !client) return names;
    for (const auto& path : browser->selectionIndexPaths())
        if (auto item = itemAtIndexPath(path)) names.push_back(item->name());
    return names;
}

std::vector<URL> FarshoreFileBrowser::selectedURLs() {
    std::vector<URL> urls;
    auto browser = browserView();
    if (!browser || !client) return urls;
    for (const auto& path : browser->selectionIndexPaths())
        if (auto item = itemAtIndexPath(path))
            urls.push_back(farshore::NetworkFileManager::shared().url(*item, *client));
    return urls;
}

// The conversion is needed: std::any keeps the exact type, and browserItemOf would not find a
// pointer to FarshoreDirectory.
std::any FarshoreFileBrowser::rootItem(Browser&) { return PathComponentPtr(rootItem()); }

// True from the request in numberOfChildren until its answer is taken up on the main queue. The
// keys are weak, so the map does not keep nodes alive.
bool FarshoreFileBrowser::isListing(const FarshorePathComponent& node) const {
    return listings_.count(node.weak_from_this()) > 0;
}

// Returns the count for a listed node. For an unlisted one it starts a request and returns 0 at
// once, so the column is empty until the answer triggers a reload. An empty folder has contents of
// size 0 and is not asked for again.
long FarshoreFileBrowser::numberOfChildren(Browser& browser, const std::any& value) {
    auto item = browserItemOf(value);
    if (!item || !client) return 0;
    // A listing already asked for is waited for: a second request would let its answer and the first one's each end
    // the wait, and the node would be read (or released by Reload) while the client still fills it.
    if (isListing(*item)) return 0;
    if (item->contents()) {
        item->setFlags(flags);  // a change re-sorts the listing
        return static_cast<long>(item->contents()->size());
    }
    // Not listed yet: ask the server, and count again once the answer is back on the main queue. Only the answer to
    // the node's latest request counts; any other is dropped.
    const uint64_t request = ++lastListing_;
    listings_[item] = request;
    // The controller and the browser are held weakly, so a slow server does not keep a closed
    // window alive. The node is held strongly, so it still exists when the answer comes.
    std::weak_ptr<FarshoreFileBrowser> owner = std::static_pointer_cast<FarshoreFileBrowser>(weak_from_this().lock());
    std::weak_ptr<Browser> asking = std::static_pointer_cast<Browser>(browser.shared_from_this());
    client->contents(item, [item, owner, asking, request](std::optional<farshore::PathComponentList>,
                                                         std::optional<farshore::FarshoreError> error) {
        // listings_ and the views belong to the main queue, so nothing is touched before this hop.
        DispatchQueue::main()->async([item, owner, asking, request, error] {
            auto self = owner.lock();
            if (!self) return;
            auto it = self->listings_.find(std::weak_ptr<const FarshorePathComponent>(item));
            if (it == self->listings_.end() || it->second != request) return;  // not the node's latest request
            // Must be erased before the reload below, or numberOfChildren would still see an open
            // request and return 0. After an error it also lets the next count send a new request.
            self->listings_.erase(it);
            auto browser = asking.lock();
            if (error) {
                // The column stays empty until something asks again, and the user reads why.
                if (auto delegate = self->delegate.lock()) {
                    const std::string path = item->path();
                    delegate->fileBrowserListingDidFail(path.empty() ? "/" : path, error->description());
                }
                return;
            }
            if (!browser) return;
            // The root has no parent and fills the first column. For other folders the depth is
            // the index of the column with their contents.
            if (!item->parent()) browser->loadColumnZero();
            else browser->reloadColumn(static_cast<long>(item->depth()));
        });
    });
    return 0;
}

// Always returns an item: an index that no longer fits, or a node being listed, gives the
// placeholder instead of null.
std::any FarshoreFileBrowser::child(Browser&, long index, const std::any& value) {
    auto item = browserItemOf(value);
    if (item && !isListing(*item))
        if (const auto& contents = item->contents(); contents && index >= 0 && size_t(index) < contents->size())
            return (*contents)[size_t(index)];
    return nullItem();
}

// Anything that is not a known directory counts as a leaf, including a value without an item.
bool FarshoreFileBrowser::isLeafItem(Browser&, const std::any& value) {
    auto item = browserItemOf(value);
    return !(item && item->isDirectory());
}

// The trailing slash marks a directory, because willDisplayCell sees only this text and not the
// node.
std::any FarshoreFileBrowser::objectValue(Browser&, const std::any& value) {
    auto item = browserItemOf(value);
    if (!item) return {};
    std::string text = item->path();
    if (std::dynamic_pointer_cast<FarshoreDirectory>(item)) text += "/";
    return text;
}

// Derives title and icon from the cell's path text. "/films/" ends in a slash, so it gets the
// folder icon and the title "films"; "/films/a.srt" gets the title "a.srt" and an icon chosen by
// its extension.
void FarshoreFileBrowser::willDisplayCell(Browser&, BrowserCell& cell, long, long) {
    if (!dynamic_cast<FileCell*>(&cell)) return;
    const auto* text = std::any_cast<std::string>(&cell.objectValue());
    if (!text) return;
    std::string trimmed = *text;
    const bool folder = trimmed.ends_with("/");
    if (folder) trimmed.pop_back();
    const auto slash = trimmed.find_last_of('/');
    cell.setTitle(visibleFileName(slash == std::string::npos ? trimmed : trimmed.substr(slash + 1)));
    // Cutting in the middle keeps both the start of a long name and its extension readable.
    cell.setLineBreakMode(LineBreakMode::byTruncatingMiddle);
    if (folder) {
        cell.setImage(browserIcon(BrowserIcon::folder));
        return;
    }
    const auto type = mediaTypeForExtension(lowerCasedExtension(*text));
    // Audio files share the movie icon.
    if (type == MediaType::video || type == MediaType::audio) cell.setImage(browserIcon(BrowserIcon::movie));
    else if (type == MediaType::subtitle) cell.setImage(browserIcon(BrowserIcon::subtitle));
    else cell.setImage(browserIcon(BrowserIcon::data));
}

// --- Server details ---------------------------------------------------------------------------------------------

void FarshoreDetailViewController::registerInterfaceBuilder() {
    if (!InterfaceBuilder::isRegistered(interfaceName))
        InterfaceBuilder::registerBuilder(interfaceName,
                                          {"typeView", "titleView", "hostView", "usernameView", "portView",
                                           "directoryView", "baseDirLabel"},
                                          buildServerDetails);
}

std::shared_ptr<FarshoreDetailViewController> FarshoreDetailViewController::make() {
    registerInterfaceBuilder();
    return std::make_shared<FarshoreDetailViewController>();
}

void FarshoreDetailViewController::loadView() { InterfaceBuilder::load(interfaceName, std::static_pointer_cast<ActionObject>(shared_from_this())); }

// Copies info into the fields; without info they keep their text. The fields are held weakly and
// skipped when absent, so a call before the view is loaded has no effect and must be repeated
// afterwards.
void FarshoreDetailViewController::reloadFields() {
    if (!info) return;
    auto put = [](const std::weak_ptr<TextField>& weak, const std::string& text) {
        if (auto field = weak.lock()) field->setStringValue(text);
    };
    put(typeView, farshore::rawValue(info->type));
    put(titleView, info->title.value_or(""));
    put(hostView, info->host);
    put(usernameView, info->username);
    // A server without a port of its own shows "(default)" rather than a number.
    put(portView, info->port ? std::to_string(*info->port) : localized("(default)"));
    put(directoryView, info->baseDir.value_or("/"));
    // For SMB the same value is labelled as the share name, so the label is set again on each
    // call.
    put(baseDirLabel, info->type == farshore::FarshoreType::smb ? localized("Share Name") : localized("Directory"));
}

}  // namespace tavren
