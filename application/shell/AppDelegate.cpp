/*
 * Receives the application's events and turns them into calls on its documents, its Now Playing
 * object and its remote adapter. Open requests pass through openURLs(), which holds them until
 * launch has finished and then sorts paths from URLs; openFiles(), openURL() and openRemoteURL()
 * reduce them to addresses, which mostly end in open(). The mutex guards the launched flag and the
 * waiting requests, while the file batch and the remote adapter are handled on the main queue.
 * Launch, the sweep of untitled playlists and quitting each depend on the order of their steps.
 */
#include "application/shell/AppDelegate.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "application/foundation/DefaultApplicationChecks.h"
#include "application/foundation/Localization.h"
#include "application/foundation/LocalizedTitles.h"
#include "application/foundation/ObservationCenter.h"
#include "application/foundation/SettingsKey.h"
#include "application/foundation/SupportFolders.h"
#include "application/remote/RemoteURL.h"
#include "application/shell/AppleRemoteController.h"
#include "application/shell/Application.h"
#include "application/shell/NowPlaying.h"
#include "application/shell/SaveFailureAlerts.h"
#include "application/shell/ShellDocuments.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Window.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/PowerAssertions.h"

namespace tavren {

namespace {
// Adding the observer, removing it and reading the value go through this one name, so the three
// cannot drift apart.
std::string remoteSettingName() { return defaults::storedName(defaults::Key::supportsAppleRemote); }
}  // namespace

AppDelegate::AppDelegate(std::weak_ptr<Application> application)
    : application_(application),
      nowPlaying_(std::make_shared<NowPlaying>(application)) {}

AppDelegate::~AppDelegate() {
    // The observer is registered under this object's raw address, so it has to be removed before
    // that address can be reused. The flag skips this when observation never began.
    if (observingRemoteSetting_)
        ObservationCenter::shared().removeObserver(ObserverRef(static_cast<const void*>(this)),
                                                   platform::UserDefaults::standard().get(), remoteSettingName());
}

void AppDelegate::observeRemoteSetting() {
    // A second call must not register again, as the destructor removes the observer once.
    if (observingRemoteSetting_) return;
    observingRemoteSetting_ = true;
    // The hub calls on the thread that changed the setting: the adapter is the main thread's.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    const auto follow = [weak] {
        if (auto self = weak.lock()) self->ud_supportsAppleRemoteDidChange();
    };
    ObservationCenter::shared().addObserver(
        ObserverRef(static_cast<const void*>(this)),
        [follow](const KVNotification&) {
            if (platform::DispatchQueue::isMainThread()) follow();
            else platform::DispatchQueue::main()->async(follow);
        },
        std::static_pointer_cast<Observable>(platform::UserDefaults::standard()), remoteSettingName());
    // The observer only reports changes, so the value already stored is applied here by hand.
    ud_supportsAppleRemoteDidChange();
}

void AppDelegate::ud_supportsAppleRemoteDidChange() {
    // Compares the setting with whether an adapter exists, so a repeated notification with the
    // same value does nothing. The adapter is stopped before it is dropped.
    const bool on = platform::UserDefaults::standard()->boolValue(remoteSettingName());
    if (on && !remote_) {
        remote_ = std::make_shared<AppleRemoteController>();
        if (!remote_->isListening()) remote_->startListening();
    } else if (!on && remote_) {
        if (remote_->isListening()) remote_->stopListening();
        remote_.reset();
    }
    // Only the remote adapter follows the setting: the desktop's media controls (Now Playing) always act.
}

std::string AppDelegate::openRequestOf(const std::string& argument, const std::string& workingFolder) {
    // A scheme ("file:", "http:", "tavrenpro:" …): letters first, then letters, digits, '+', '-', '.' up to ':'.
    const auto colon = argument.find(':');
    // The first character must be a letter, so "12:30.mkv" is taken as a file name although it has
    // a colon. A colon in first place is no scheme either.
    if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(argument[0]))) {
        bool scheme = true;
        for (size_t i = 1; i < colon; ++i) {
            const char c = argument[i];
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') scheme = false;
        }
        if (scheme) return argument;
    }
    std::filesystem::path path(argument);
    // A relative path is resolved against the folder the request came from: "../a.mkv" with
    // "/home/u/v" becomes "/home/u/a.mkv". The work is on the text alone, so the file need not
    // exist and symbolic links are not followed.
    if (path.is_relative()) path = std::filesystem::path(workingFolder) / path;
    return path.lexically_normal().string();
}

void AppDelegate::applicationDidFinishLaunching(platform::Application&) {
    observeRemoteSetting();
    std::vector<std::string> waiting;
    {
        // Setting the flag and taking the waiting requests under one lock means that a request
        // arriving now is either in this list or sees the flag and opens directly; none falls
        // between. The lock ends before openURLs() is called, because that function takes it
        // again.
        std::lock_guard lock(mutex_);
        launched_ = true;
        waiting.swap(pending_);
    }
    updateDefaultApplicationsInBackgroundIfNeeded();
    nowPlaying_->start();
    // The audio devices' own settings follow the setting from a moment after launch on.
    std::weak_ptr<Application> weakApp = application_;
    platform::DispatchQueue::main()->asyncAfter(0.1, [weakApp] {
        if (auto app = weakApp.lock()) app->AudioDeviceManager_initObservingUserDefaults();
    });
    // The saved playlists are read off the main thread; the list arrives on the main queue.
    if (auto app = application_.lock()) {
        std::weak_ptr<Application> weak = app;
        platform::DispatchQueue::global()->async([weak] {
            if (auto a = weak.lock()) a->loadPlaylists();
        });
    }
    // Without restored windows no document can use an untitled playlist yet: sweep now.
    if (!platform::UserDefaults::standard()->boolValue("NSQuitAlwaysKeepsWindows")) sweepUntitledPlaylists();
    if (!waiting.empty()) {
        if (auto app = application_.lock()) openURLs(*app, waiting);
    } else if (opensUntitledDocumentAtLaunch_) {
        // Nothing to open and nothing restored: an empty player window, so the player can be seen and its menu
        // reached (there is no menu bar of the application's own without a window).
        openUntitledDocumentIfNone();
    }
}

void AppDelegate::openUntitledDocumentIfNone() {
    auto app = application_.lock();
    auto documents = app ? app->documents() : nullptr;
    // Counting documents first means a window that is already there is kept and no second empty
    // one is added.
    if (documents && documents->documentCount() == 0) documents->openUntitledDocument();
}

std::shared_ptr<platform::Menu> AppDelegate::applicationDockMenu(platform::Application&) {
    auto menu = platform::Menu::make("");
    auto mainMenu = [](const std::string& key) { return localized(key, "MainMenu"); };
    menu->addItem(mainMenu("Was-JA-tGl.title"), "newDocument:", "");
    auto app = application_.lock();
    auto documents = app ? app->documents() : nullptr;
    const auto state = documents ? documents->dockState() : std::nullopt;
    // With no state to show, the menu ends after its New item; the playback entries below all read
    // from the state.
    if (!state) return menu;
    menu->addItem(platform::MenuItem::separator());
    menu->addItem(localized(state->playing ? "Playback > Pause" : "Playback > Play"), "togglePlay:", "");
    menu->addItem(mainMenu("48I-5o-5qt.title"), "openNext:", "");
    menu->addItem(mainMenu("r4r-bu-wve.title"), "openPrevious:", "");
    menu->addItem(platform::MenuItem::separator());
    menu->addItem(localized(state->fullScreen ? "Video > Exit Full Screen" : "Video > Enter Full Screen"),
                  "toggleFullScreen:", "");
    menu->addItem(localized(state->muted ? "Audio > Unmute" : "Audio > Mute"), "toggleMute:", "");
    menu->addItem(platform::MenuItem::separator());
    menu->addItem(mainMenu("gsD-jf-w7s.title"), "toggleShuffle:", "")->setState(state->shuffled ? 1 : 0);
    auto repeat = menu->addItem(mainMenu("7zM-H9-rkB.title") + ":  " + repeatModeTitle(state->repeatMode), "", "");
    auto repeatMenu = platform::Menu::make("");
    // The order matters: the index is the repeat mode itself, used for the title, the action and
    // the check mark alike.
    const char* modes[] = {"setRepeatOff:", "setRepeatAll:", "setRepeatOne:"};
    for (int mode = 0; mode < 3; ++mode)
        repeatMenu->addItem(repeatModeTitle(mode), modes[mode], "")->setState(state->repeatMode == mode ? 1 : 0);
    repeat->setSubmenu(repeatMenu);
    auto playlist = menu->addItem(mainMenu("0NE-cK-yVd.title"), "", "");
    auto items = platform::Menu::make("");
    if (state->itemTitles.empty()) {
        // An empty playlist still gets one line, the count text, with no action behind it.
        items->addItem(itemCountText(0, false), "", "");
    } else {
        for (size_t i = 0; i < state->itemTitles.size(); ++i) {
            auto item = items->addItem(state->itemTitles[i], "openPlaylistItem:", "");
            // All the items share one action, so the tag carries the playlist index that tells
            // them apart.
            item->setTag(static_cast<long>(i));
            item->setState(state->currentItem == i ? 1 : 0);
        }
    }
    playlist->setSubmenu(items);
    // Validation comes last, when the items and both submenus are in place.
    documents->validateDockMenu(*menu);
    return menu;
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed(platform::Application&) {
    return platform::UserDefaults::standard()->boolValue("Tavren_quitsWhenLastWindowClosed");
}

void AppDelegate::sweepUntitledPlaylists(std::function<void()> completion) {
    auto app = application_.lock();
    std::vector<std::string> used;
    // The playlists in use are collected here, before the background work starts, so the worker
    // never touches the documents.
    if (app && app->documents()) used = app->documents()->documentPlaylistURLs();
    const std::filesystem::path folder = supportFolderURLs().untitled.path();
    platform::DispatchQueue::global(platform::QoS::background)->async([folder, used, completion] {
        std::error_code error;
        std::filesystem::directory_iterator it(folder, error);
        // A missing or unreadable folder sets the error and the loop does not run, yet the
        // completion is still called. Advancing with increment(error) reports a failure in the
        // same way instead of throwing.
        for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
            const auto path = it->path();
            if (path.filename().string().starts_with(".")) continue;
            // Files are compared as URL strings because the documents report theirs in that form;
            // both sides must be written alike for a playlist in use to be recognised.
            const std::string url = platform::URL::fileURL(path).absoluteString();
            if (std::find(used.begin(), used.end(), url) != used.end()) continue;
            // A separate error variable, so that one file that cannot be deleted does not end the
            // walk. remove() also leaves a folder that is not empty.
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
        if (completion) platform::DispatchQueue::main()->async(completion);
    });
}

void AppDelegate::applicationDidBecomeActive(platform::Application&) {
    // The adapter may already be listening, since it starts as soon as the setting is turned on;
    // the check avoids a second start. Losing the active state stops it, and handleMediaKey() then
    // declines keys.
    if (remote_ && !remote_->isListening()) remote_->startListening();
}

void AppDelegate::applicationDidResignActive(platform::Application&) {
    if (remote_ && remote_->isListening()) remote_->stopListening();
}

bool AppDelegate::handleMediaKey(MediaKey key, bool pressed) {
    auto button = remoteButtonOf(key);
    // False tells the caller that the key was not used: it has no matching remote button, or the
    // adapter is absent or not listening. Otherwise press and release are both passed on.
    if (!button || !remote_ || !remote_->isListening()) return false;
    remote_->buttonEvent(*button, pressed);
    return true;
}

void AppDelegate::openURLs(platform::Application&, const std::vector<std::string>& requests) {
    {
        std::lock_guard lock(mutex_);
        // Before launch the requests are stored as they came, and applicationDidFinishLaunching()
        // sends them through here again.
        if (!launched_) {
            pending_.insert(pending_.end(), requests.begin(), requests.end());
            return;
        }
    }
    // Absolute paths are files (one request of them all); anything else is a URL.
    std::vector<std::string> files;
    // URLs open as they are met while paths are gathered, so a URL standing between two paths
    // opens before both, and the paths then go on together.
    for (const auto& request : requests) {
        if (request.starts_with("/")) {
            files.push_back(request);
        } else {
            openURL(request);
        }
    }
    openFiles(files);
}

// The qualifier is needed: without it the member's own name would be found first and the function
// would call itself.
bool AppDelegate::isInetURLFile(const std::string& path) { return tavren::isInetURLFile(path); }

// A file of the recent addresses opens its address; any other file, or one that holds no address, opens as itself
// (and a file that plays nothing is told about when it opens).
std::string AppDelegate::urlOfOpenedFile(const std::string& path) {
    if (isInetURLFile(path))
        if (auto stored = inetURLFileAddress(path)) return stored->absoluteString();
    return platform::URL::fileURL(path).absoluteString();
}

void AppDelegate::openFiles(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    // A single file opens at once, even while a batch is still waiting.
    if (paths.size() == 1) {
        open({urlOfOpenedFile(paths[0])});
        return;
    }
    // Batches that arrive close together are opened as one. Two files and then three within 0.2
    // seconds make five gathered and a count of 3: the first check sees 3 against 5, sets the
    // count to 5 and leaves; the second finds them equal and opens all five.
    openingFiles_.insert(openingFiles_.end(), paths.begin(), paths.end());
    openingCount_ = paths.size();
    std::weak_ptr<AppDelegate> weak = weak_from_this().lock();
    platform::DispatchQueue::main()->asyncAfter(0.2, [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->openingCount_ != self->openingFiles_.size()) {
            self->openingCount_ = self->openingFiles_.size();  // a later request has its own check
            return;
        }
        std::vector<std::string> urls;
        for (const auto& p : self->openingFiles_) urls.push_back(urlOfOpenedFile(p));
        self->openingFiles_.clear();
        self->open(urls);
    });
}

void AppDelegate::openURL(const std::string& url) {
    const auto parsedURL = platform::URL::make(url);
    // Text that does not parse as a URL is dropped without a message.
    if (!parsedURL || parsedURL->isEmpty()) return;
    const platform::URL& parsed = *parsedURL;
    const std::string scheme = parsed.scheme();
    // The program's own schemes are tried first, as they carry commands rather than something to
    // play.
    for (const auto& ours : RemoteURL::schemes())
        if (scheme == ours) return openRemoteURL(RemoteURL(parsed));
    if (scheme == "file") {
        // Goes through openFiles() and not straight to open(), so that a file holding a saved
        // address is still replaced by that address.
        openFiles({parsed.path()});
        return;
    }
    open({url});
}

void AppDelegate::openRemoteURL(const RemoteURL& remote) {
    // A link on a web page hands over web addresses only: never a local file or a saved server's internal address.
    std::vector<std::string> urls;
    if (remote.resource && remote.resource->mediaURLs)
        for (const auto& url : *remote.resource->mediaURLs) {
            // Each address is judged by itself: one refused leaves the others in the list, and the
            // message names only its scheme.
            if (url.scheme() == "http" || url.scheme() == "https") urls.push_back(url.absoluteString());
            else std::fprintf(stderr, "tavren: a link may only open web addresses, not \"%s\"\n", url.scheme().c_str());
        }
    auto app = application_.lock();
    auto send = [&app](const char* action) {
        if (app) app->sendAction(action, nullptr, nullptr);
    };
    switch (remote.command) {
        case RemoteURLCommand::open:
            if (!urls.empty()) open(urls);
            return;
        case RemoteURLCommand::addtoplaylist: {
            if (urls.empty()) return;
            auto documents = app ? app->documents() : nullptr;
            // Without documents there is no playlist to add to, so the addresses go to open(),
            // which keeps them as waiting requests.
            if (documents) documents->addToPlaylist(urls);
            else open(urls);
            return;
        }
        case RemoteURLCommand::subtitle: return;
        case RemoteURLCommand::play: return send("togglePlay:");
        case RemoteURLCommand::forward: return send("seekForward:");
        case RemoteURLCommand::backward: return send("seekBackward:");
    }
}

void AppDelegate::receiveOpenRequests(std::vector<std::string> arguments) {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // All the work is moved to the main queue and takes the arguments with it, so nothing refers
    // to the caller's data afterwards.
    platform::DispatchQueue::main()->async([weak, arguments = std::move(arguments)] {
        auto self = weak.lock();
        auto app = self ? self->application_.lock() : nullptr;
        if (!app) return;
        self->openURLs(*app, arguments);
        // A second launch with nothing to open shows the player: its window, or a new one when none is left.
        if (arguments.empty()) self->openUntitledDocumentIfNone();
        // Activation and bringing the window forward come after opening, so a window made by this
        // request can be the one shown.
        app->activate();
        if (auto w = app->mainPlayerWindow()) w->makeKeyAndOrderFront();
    });
}

std::vector<std::string> AppDelegate::pendingOpenRequests() const {
    // Returns a copy made under the lock, so the caller can read it while new requests arrive.
    std::lock_guard lock(mutex_);
    return pending_;
}

std::string AppDelegate::addressForLog(const std::string& text) {
    auto url = platform::URL::make(text);
    // Text that is no URL is not repeated in the log, since nothing can be told about what it
    // contains.
    if (!url || url->scheme().empty()) return "an address that is no URL";
    if (url->isFileURL()) return url->path();
    // What may carry a secret (a user name and password, a query, a fragment) stays out of the log.
    std::string out = url->scheme() + "://" + url->host().value_or("");
    if (auto port = url->port()) out += ":" + std::to_string(*port);
    return out + url->path();
}

void AppDelegate::open(const std::vector<std::string>& urls) {
    auto app = application_.lock();
    auto documents = app ? app->documents() : nullptr;
    if (!documents) {
        // Nothing can open a document yet: keep the requests, and say so.
        for (const auto& url : urls)
            std::fprintf(stderr, "tavren: no player window to open \"%s\" in yet\n", addressForLog(url).c_str());
        std::lock_guard lock(mutex_);
        // These are finished addresses, while openURLs() stores raw requests in the same list.
        // Both forms can wait together because openURLs() accepts either one on replay.
        pending_.insert(pending_.end(), urls.begin(), urls.end());
        return;
    }
    documents->openURLs(urls);
}

void AppDelegate::applicationWillTerminate(platform::Application&) {
    auto app = application_.lock();
    // Play states are saved first, before any folder is removed or list cleared below.
    if (app && app->documents()) app->documents()->savePlayStatesForQuit();
    nowPlaying_->end();
    if (app) {
        platform::PowerAssertions::releaseDisplayAssertion(app->displaySleepAssertionID);
        // The stored IDs are set to zero after release so that the same assertion is not released
        // again through them.
        app->displaySleepAssertionID = 0;
        platform::PowerAssertions::releaseSystemAssertion(app->systemSleepAssertionID);
        app->systemSleepAssertionID = 0;
    }
    std::error_code ignored;
    std::filesystem::remove_all(applicationSupportURL("Temp").path(), ignored);
    auto defaults = platform::UserDefaults::standard();
    if (defaults->boolValue("Tavren_clearsRecentDocumentsWhenQuit")) {
        if (app && app->documents()) app->documents()->clearRecentDocuments();
        // The files of recent addresses go with the list; otherwise the addresses would stay on
        // disk after the user asked for them to be cleared.
        std::filesystem::remove_all(supportFolderURLs().inetURLs.path(), ignored);
    }
    // Comes after the clearing, so that any setting changed by the steps above is written out too.
    defaults->synchronize();
    // What could not be written during the run was tried once more with the play states; what still fails is told
    // now, in words.
    tellSaveFailuresAtQuit();
    // The AirPlay presentations of this run go last: no session of a quitting player serves them any more.
    if (app && app->documents()) app->documents()->removeAirPlaySessionsFolder();
}

}  // namespace tavren
