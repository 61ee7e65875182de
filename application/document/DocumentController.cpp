/*
 * Keeps the list of open documents, decides which one takes newly opened media, and carries that
 * media in from menu actions, panels and the recent list. Files, typed addresses and recent
 * entries all meet in openMediaURLs(), which asks documentForOpening() for a target and hands it
 * the playlist file or the media. The recent list lives in a property list on disk that is read
 * afresh on each request; a web address is stored there as a small file in the inetURLs folder. At
 * quit, applicationWillTerminate() stores play times, playlists and window states, and
 * restoreDocuments() turns the saved states back into documents. The controller must be owned by a
 * shared_ptr, because delayed and panel callbacks take weak references through shared_from_this().
 */
#include "application/document/DocumentController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "application/document/Addresses.h"
#include "application/document/DocumentInternal.h"
#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/foundation/SupportFolders.h"
#include "application/player/Player.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Window.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/system/RecentlyUsed.h"

namespace tavren {

using namespace platform;
using defaults::Key;

namespace {
// Whether a modal dialog of the application runs.
bool dialogRunning() {
    auto app = Application::shared();
    return app && app->isModalSessionRunning();
}
std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}
// Callers hold sharedMutex() while they touch the returned reference, since it is the storage
// itself and not a copy.
std::shared_ptr<DocumentController>& sharedStorage() {
    static std::shared_ptr<DocumentController> c;
    return c;
}
std::filesystem::path recentsPath() { return applicationSupportURL("RecentDocuments").filePath(); }

// The extension is compared in lower case, so "List.TAVREN" counts as well. The lambda takes
// unsigned char because std::tolower is undefined for negative values, which bytes of non-ASCII
// names can have where char is signed.
bool isPlaylistFile(const URL& url) {
    std::string ext = url.pathExtension();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == "tavren";
}
}  // namespace

DocumentController::DocumentController() {
    // A new, empty player: an untitled document with its window, shown at once.
    addAction("newDocument:", [this](Object*) {
        if (auto document = openUntitledDocument()) {
            document->makeWindowControllers();
            document->showWindows();
        }
    });
    addAction("openDocument:", [this](Object* sender) { openDocument(sender); });
    addAction("openURL:", [this](Object* sender) { openURL(sender); });
    // The sender's tag is the position in the recent list; a sender without a tag opens nothing.
    addAction("openRecentDocument:", [this](Object* sender) {
        if (auto tag = senderTag(sender)) openRecentDocument(*tag);
    });
    addAction("clearRecentDocuments:", [this](Object*) { clearRecentDocuments(); });
    addAction("openRemoteServer:", [this](Object*) {
        if (remoteServerPresenter_) remoteServerPresenter_();
    });
}

DocumentController::~DocumentController() = default;

// Creates the controller on first use, under the lock, so two threads can't make two. The mutex is
// not recursive: the constructor must not call shared(), or the first call would deadlock.
std::shared_ptr<DocumentController> DocumentController::shared() {
    std::lock_guard lock(sharedMutex());
    auto& c = sharedStorage();
    if (!c) c = std::make_shared<DocumentController>();
    return c;
}

// Replaces the shared controller. Passing null makes the next shared() build a new one. If the old
// controller loses its last reference here, its destructor runs with the lock held and so must not
// call shared().
void DocumentController::setShared(std::shared_ptr<DocumentController> controller) {
    std::lock_guard lock(sharedMutex());
    sharedStorage() = std::move(controller);
}

// Null and already listed documents are ignored, so a document is listed once even if it is added
// again after openUntitledDocument().
void DocumentController::addDocument(const DocumentPtr& document) {
    if (document && std::find(documents_.begin(), documents_.end(), document) == documents_.end()) {
        documents_.push_back(document);
    }
}

// Matches by address only, and an unknown pointer changes nothing. Erasing shifts the vector, so
// this must not run inside a loop over documents_.
void DocumentController::removeDocument(const Document* document) {
    std::erase_if(documents_, [&](const DocumentPtr& d) { return d.get() == document; });
}

// Finds the document that owns the key window or, failing that, the main window. The key window
// may belong to no document, for instance a tool window, and then the main window decides.
DocumentPtr DocumentController::currentDocument() const {
    auto app = Application::shared();
    for (const auto& window : {app->keyWindow(), app->mainWindow()}) {
        // Without this check a null window would equal the null of a controller that has no window
        // yet, and the wrong document would be returned.
        if (!window) continue;
        for (const auto& d : documents_) {
            for (const auto& c : d->windowControllers()) {
                if (c->windowIfLoaded() == window) return d;
            }
        }
    }
    return nullptr;
}

// Makes and lists a document but gives it no window: callers must call makeWindowControllers() and
// show it themselves. A std::exception from the maker becomes an alert and a null result; other
// exception types pass through to the caller.
DocumentPtr DocumentController::openUntitledDocument() {
    DocumentPtr document;
    try {
        document = maker_ ? maker_() : Document::make();
    } catch (const std::exception& e) {
        if (auto alert = documentHooks().showAlert) alert(e.what(), "", nullptr);
        return nullptr;
    }
    if (!document) return nullptr;
    addDocument(document);
    return document;
}

// Picks the target for new media in four steps: an empty untitled document in the key window, any
// empty untitled one, the current or first document if the setting doesn't ask for new ones, and
// finally a new document. The third step empties the document it returns, so call this only when
// something will really be opened. Null means that a new document could not be made.
DocumentPtr DocumentController::documentForOpening() {
    auto isEmptyUntitled = [](const DocumentPtr& d) { return d->hasUntitledPlaylist() && d->playlist()->items().empty(); };
    // An empty untitled document in the key window, then any empty untitled one.
    if (auto key = Application::shared()->keyWindow()) {
        for (const auto& d : documents_) {
            for (const auto& c : d->windowControllers()) {
                if (c->windowIfLoaded() == key && std::dynamic_pointer_cast<PlayerWindowController>(c) &&
                    isEmptyUntitled(d)) {
                    return d;
                }
            }
        }
    }
    for (const auto& d : documents_) {
        if (isEmptyUntitled(d)) return d;
    }
    if (!UserDefaults::standard()->boolValue(defaults::storedName(Key::opensInNewDocument))) {
        DocumentPtr current = currentDocument();
        // The key and main windows may both belong to no document; the oldest listed one is then
        // reused rather than a further window opened.
        if (!current && !documents_.empty()) current = documents_.front();
        if (current) {
            current->closeMedia();
            current->playlist()->removeAllItems();
            if (!current->hasUntitledPlaylist()) {
                // The saved playlist file keeps its items: the document now writes to a new untitled file.
                current->useNewUntitledPlaylistURL();
                current->invalidateRestorableState();
            }
            return current;
        }
    }
    auto document = openUntitledDocument();
    if (!document) return nullptr;
    // The window controllers are made now because openMediaURLs() asks for currentWindow() as soon
    // as this returns; only the showing waits.
    document->makeWindowControllers();
    std::weak_ptr<DocumentController> weak =
        std::static_pointer_cast<DocumentController>(std::const_pointer_cast<Object>(shared_from_this()));
    // The delayed showing holds the document weakly: a document closed within the second is not shown, and its
    // last reference is never dropped inside the dispatcher.
    std::weak_ptr<Document> weakDocument = document;
    DispatchQueue::main()->asyncAfter(1.0, [weak, weakDocument] {
        auto d = weakDocument.lock();
        if (weak.lock() && d && !d->isClosed()) d->showWindows();
    });
    return document;
}

// Opens playlist files one by one and gathers the other URLs into a single playlist. For {a.mkv,
// list.tavren, b.mkv}, list.tavren is opened first, in a document of its own choosing, and then
// a.mkv and b.mkv go together into one document.
void DocumentController::openMediaURLs(const std::vector<URL>& urls) {
    std::vector<URL> media;
    for (const auto& url : urls) {
        if (!isPlaylistFile(url)) {
            media.push_back(url);
            continue;
        }
        auto document = documentForOpening();
        if (!document) continue;
        if (auto w = document->currentWindow()) {
            if (auto pw = w->window()) pw->makeKeyAndOrderFront(nullptr);
        }
        document->initializePlaylist(url);
    }
    if (media.empty()) return;
    // Files that are all missing take no film's place: the film that plays goes on, and the alert names the first.
    // (With no film open the request goes its way, to a window that shows the alert.)
    const bool filmOpen = std::any_of(documents_.begin(), documents_.end(), [](const DocumentPtr& d) { return d->hasMedia(); });
    if (filmOpen && tellWhenNoFileIsThere(media)) return;
    // If a document already holds just these URLs in this order, it is shown instead of being
    // built again. The playlist {a, b} matches a request for {a, b}, but not {b, a} or {a}. Media
    // is not empty here, so an empty playlist can't match.
    for (const auto& d : documents_) {
        const auto& items = d->playlist()->items();
        if (items.size() != media.size()) continue;
        bool same = true;
        for (size_t i = 0; i < items.size() && same; ++i) same = items[i]->url() == media[i];
        if (!same) continue;
        d->showWindows();
        // A document whose film is already open keeps playing where it is; one with only its
        // playlist loaded starts it.
        if (!d->hasMedia()) d->openMedia(nullptr);
        return;
    }
    auto document = documentForOpening();
    if (!document) return;
    if (auto w = document->currentWindow()) {
        if (auto pw = w->window()) pw->makeKeyAndOrderFront(nullptr);
    }
    document->showStatusMessage(localized("State > Initializing playlist…"), "", false, {}, false);
    document->playlist()->removeAllItems();
    document->buildPlaylist(media);
}

void DocumentController::openDocument(Object*) {
    if (!openPanelPresenter_) return;
    std::weak_ptr<DocumentController> weak =
        std::static_pointer_cast<DocumentController>(std::const_pointer_cast<Object>(shared_from_this()));
    // The panel may answer after the controller is gone, so the callback holds it weakly. No value
    // or an empty list opens nothing.
    openPanelPresenter_([weak](std::optional<std::vector<URL>> urls) {
        auto self = weak.lock();
        if (self && urls && !urls->empty()) self->openMediaURLs(*urls);
    });
}

void DocumentController::openURL(Object*) {
    if (!openURLRunner_ || dialogRunning()) return;
    auto runner = openURLRunner_;  // the dialog's modal loop may replace it
    if (auto url = runner()) openMediaURLs({*url});
}

// An action is enabled only if what it needs is installed: the presenter or runner set on the
// controller and, for two of them, a tool window known to the hooks. Other actions go to the base
// class.
bool DocumentController::validateUserInterfaceItem(const UserInterfaceItem& item) {
    auto hooks = documentHooks();
    // An unset hook counts as "no such window", which disables the item.
    auto has = [&](const char* name) { return hooks.hasToolWindow && hooks.hasToolWindow(name); };
    // The Open URL dialog runs modally: while a dialog runs (this one among them), a second would stack over it.
    if (item.action() == "openURL:") return openURLRunner_ && has("openURL") && !dialogRunning();
    if (item.action() == "openRemoteServer:") return remoteServerPresenter_ && has("serverBrowser");
    if (item.action() == "openDocument:") return openPanelPresenter_ != nullptr;
    if (item.action() == "clearRecentDocuments:") return !recentDocumentURLs().empty();
    return ActionObject::validateUserInterfaceItem(item);
}

// --- Recent documents -----------------------------------------------------------------------------------------------

std::vector<URL> DocumentController::recentDocumentURLs() const {
    std::lock_guard lock(recentsMutex_);
    std::vector<URL> result;
    try {
        PlistValue value = PropertyListSerialization::readFile(recentsPath());
        if (const PlistArray* array = value.asArray()) {
            for (const auto& v : *array) {
                if (const std::string* s = v.asString()) {
                    if (auto url = URL::make(*s)) result.push_back(*url);
                }
            }
        }
    } catch (...) {
        return {};
    }
    return result;
}

// Walks the recent files from the newest and takes the first that still exists: a folder gives
// itself, a file gives its parent, so /films/a.mkv leads to /films. With no usable entry it falls
// back to the movies folder, then to the home folder.
std::filesystem::path DocumentController::openPanelStartFolder() const {
    const auto& files = FileManager::defaultManager();
    const auto webAddresses = supportFolderURLs().inetURLs.filePath();
    for (const auto& url : recentDocumentURLs()) {
        if (!url.isFileURL()) continue;
        const auto path = url.filePath();
        if (path.parent_path() == webAddresses) continue;  // an address kept as a file of ours
        bool isDirectory = false;
        if (!files.fileExists(path, &isDirectory)) continue;
        if (isDirectory) return path;
        if (files.fileExists(path.parent_path(), &isDirectory) && isDirectory) return path.parent_path();
    }
    bool isDirectory = false;
    const auto films = files.directory(SearchPathDirectory::movies);
    if (files.fileExists(films, &isDirectory) && isDirectory) return films;
    return files.homeDirectory();
}

// Replaces the whole stored list. Each URL goes through urlWithoutPassword() first, so that login
// passwords don't end up in the file.
void DocumentController::writeRecents(const std::vector<URL>& urls) const {
    PlistArray array;
    for (const auto& u : urls) array.emplace_back(urlWithoutPassword(u).absoluteString());
    try {
        auto path = recentsPath();
        FileManager::defaultManager().createDirectory(path.parent_path());
        PropertyListSerialization::writeFile(path, PlistValue(std::move(array)));
    } catch (...) {
        // The list stays as it was.
    }
}

// Puts the URL at the head of the recent list. A web address is first written to its own file in
// the inetURLs folder, and the list then holds that file's URL; openRecentDocument() reads the
// address back. If the file can't be written, both recent lists stay unchanged.
void DocumentController::noteNewRecentDocumentURL(const URL& url) {
    URL entry = url;
    if (!url.isFileURL()) {
        auto folder = supportFolderURLs().inetURLs.filePath();
        if (!FileManager::defaultManager().createDirectory(folder)) return;
        auto file = inetURLFilePath(folder, url);
        if (!file) return;
        try {
            PlistDictionary content{{"url", PlistValue(urlWithoutPassword(url).absoluteString())}};
            PropertyListSerialization::writeFile(*file, PlistValue(std::move(content)));
        } catch (...) {
            return;
        }
        entry = URL::fileURL(*file);
    }
    auto list = recentDocumentURLs();
    // Erasing before inserting moves a known entry to the front instead of listing it twice:
    // opening b with {a, b, c} gives {b, a, c}. The cut below then drops the oldest entries from
    // the end.
    std::erase(list, entry);
    list.insert(list.begin(), entry);
    if (list.size() > kMaximumRecentDocuments) list.resize(kMaximumRecentDocuments);
    writeRecents(list);
    // The desktop's list of recent files gets the entry too (an address as its file, which the player opens again).
    platform::RecentlyUsed::add(entry.absoluteString(), {kRecentlyUsedApplication, "tavren %u"});
}

// The address files in the inetURLs folder stay on disk here; removeUnusedInetURLFiles() deletes
// them once no entry names them.
void DocumentController::clearRecentDocuments() {
    writeRecents({});
    platform::RecentlyUsed::removeApplication(kRecentlyUsedApplication);
}

// The index counts from 0 in the list as it is on disk now, so with three entries 0 to 2 are valid
// and others are ignored.
void DocumentController::openRecentDocument(long index) {
    const auto recents = recentDocumentURLs();
    if (index < 0 || static_cast<size_t>(index) >= recents.size()) return;
    URL url = recents[static_cast<size_t>(index)];
    // An entry that stands for a web address is swapped for the address inside it; otherwise the
    // small file itself would be opened as media. If it holds no readable address, nothing opens.
    if (url.isFileURL() && isInetURLFile(url.filePath())) {
        auto address = inetURLFileContents(url.filePath());
        if (!address) return;
        url = *address;
    }
    openMediaURLs({url});
}

std::optional<URL> DocumentController::inetURLFileContents(const std::filesystem::path& file) {
    return inetURLFileAddress(file);
}

// Deletes the address files that no recent entry names. Hidden names are left alone, and if the
// folder can't be listed nothing is removed.
void DocumentController::removeUnusedInetURLFiles() {
    auto folder = supportFolderURLs().inetURLs.filePath();
    std::error_code ec;
    auto names = FileManager::defaultManager().contentsOfDirectory(folder, &ec);
    if (ec) return;
    auto recents = recentDocumentURLs();
    for (const auto& name : names) {
        if (name.empty() || name[0] == '.') continue;
        URL file = URL::fileURL(folder / name);
        if (std::find(recents.begin(), recents.end(), file) != recents.end()) continue;
        FileManager::defaultManager().removeItem(folder / name);
    }
}

void DocumentController::removeInetURLsDirectory() {
    FileManager::defaultManager().removeItem(supportFolderURLs().inetURLs.filePath());
}

bool DocumentController::restoresWindows() {
    return UserDefaults::standard()->boolValue(defaults::kQuitAlwaysKeepsWindows);
}

}  // namespace tavren

namespace tavren {

// The flag is set before the setting is checked, so it holds even when no window states are
// written.
void DocumentController::saveRestorableStates() {
    terminating_ = true;
    if (!restoresWindows()) return;
    for (const auto& d : documents_) d->writeRestorableState();
}

// Runs through the documents in a fixed order: play time, then playlist, then window state.
// Waiting for each playlist save matters because the process is about to end and would cut off a
// write still under way.
void DocumentController::applicationWillTerminate() {
    for (const auto& d : documents_) {
        if (d->hasMedia()) {
            // The time and the pause go through the playback router: a live AirPlay session's, not the local player's.
            double t = d->routedCurrentTime();
            d->pauseThroughRouter();
            d->saveLastPlayTime(std::isfinite(t) ? std::optional<Time>(Time(t)) : std::nullopt);
        }
        d->savePlaylist();
        d->waitForPlaylistSave();
    }
    saveRestorableStates();
}

// Builds one document for each saved state file and returns those that were restored. If the user
// doesn't keep windows, the files are deleted and the result is empty. Files already set aside as
// damaged are passed over, so they are neither retried nor deleted here.
std::vector<DocumentPtr> DocumentController::restoreDocuments(bool modifiersHeld) {
    std::vector<DocumentPtr> restored;
    auto folder = Document::savedStateFolder();
    removeStaleTemporaryFiles(folder);  // what a save killed half-way left behind
    std::error_code ec;
    auto names = FileManager::defaultManager().contentsOfDirectory(folder, &ec);
    if (ec) return restored;
    bool keeps = restoresWindows();
    for (const auto& name : names) {
        if (name.empty() || name[0] == '.' || name.find(".damaged-") != std::string::npos) continue;
        auto path = folder / name;
        if (!keeps) {
            FileManager::defaultManager().removeItem(path);
            continue;
        }
        // A failed read leaves this value as constructed, so an unreadable file and one without a
        // "document" dictionary both end in the branch that moves the file aside.
        PlistValue file;
        try {
            file = PropertyListSerialization::readFile(path);
        } catch (...) {
        }
        const PlistValue* state = file.find("document");
        if (!state || !state->asDictionary()) {
            auto aside = path;
            aside += ".damaged-" + std::to_string(static_cast<long long>(Date::now().timeIntervalSince1970()));
            FileManager::defaultManager().moveItem(path, aside);
            std::fprintf(stderr, "saved state %s does not decode; moved aside to %s\n", path.c_str(), aside.c_str());
            continue;
        }
        // The state file goes before the document is built, so one state is used for one launch at
        // most. `state` points into `file` in memory and stays valid.
        FileManager::defaultManager().removeItem(path);
        auto document = openUntitledDocument();
        if (!document) continue;
        document->makeWindowControllers();
        // A frame is used only if it is an array of four; an element that is not a number counts
        // as 0. It is set before showWindows(), so the window appears in its old place instead of
        // jumping there.
        if (const PlistValue* frame = file.find("frame"); frame && frame->asArray() && frame->asArray()->size() == 4) {
            const auto& a = *frame->asArray();
            if (auto w = document->currentWindow()) {
                if (auto pw = w->window()) {
                    pw->setFrame(Rect(a[0].numberAsDouble().value_or(0), a[1].numberAsDouble().value_or(0),
                                      a[2].numberAsDouble().value_or(0), a[3].numberAsDouble().value_or(0)),
                                 false);
                }
            }
        }
        document->restoreState(*state->asDictionary(), modifiersHeld);
        document->showWindows();
        restored.push_back(document);
    }
    return restored;
}

}  // namespace tavren
