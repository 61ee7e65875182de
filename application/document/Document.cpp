#include "application/document/Document.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>

#include "application/document/DocumentController.h"
#include "application/document/MediaStates.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/foundation/SupportFolders.h"
#include "application/media/MediaImpl.h"
#include "application/media/PlayerImpl.h"
#include "application/media/Track.h"
#include "application/media/player/Media.h"
#include "application/media/player/Player.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Screen.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/FileManager.h"

namespace tavren {

using namespace platform;
using defaults::Key;

// --- Seams ----------------------------------------------------------------------------------------------------------

namespace {
std::mutex& seamMutex() {
    static std::mutex m;
    return m;
}
PlayerWindowControllerFactory& factoryStorage() {
    static PlayerWindowControllerFactory f;
    return f;
}
DocumentHooks& hooksStorage() {
    static DocumentHooks h;
    return h;
}

std::shared_ptr<UserDefaults> settings() { return UserDefaults::standard(); }
bool documentBoolSetting(Key key) { return settings()->boolValue(defaults::storedName(key)); }
double doubleSetting(Key key) { return settings()->doubleValue(defaults::storedName(key)); }
int64_t integerSetting(Key key) { return settings()->integer(defaults::storedName(key)); }

// Rounded half away from zero, as the time texts count whole seconds.
double wholeSeconds(double t) { return std::round(t); }

std::string uniqueFileName() {
    static std::atomic<uint64_t> counter{0};
    std::random_device device;
    char text[80];
    std::snprintf(text, sizeof text, "%08X-%04X-%016llX-%llu", device(), static_cast<unsigned>(getpid() & 0xFFFF),
                  (static_cast<unsigned long long>(device()) << 32) | device(),
                  static_cast<unsigned long long>(++counter));
    return text;
}

bool pathBegins(const std::string& path, const std::string& prefix) {
    return path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}
}  // namespace

void setPlayerWindowControllerFactory(PlayerWindowControllerFactory factory) {
    std::lock_guard lock(seamMutex());
    factoryStorage() = std::move(factory);
}

std::shared_ptr<PlayerWindowController> makePlayerWindowController() {
    PlayerWindowControllerFactory factory;
    {
        std::lock_guard lock(seamMutex());
        factory = factoryStorage();
    }
    return factory ? factory() : nullptr;
}

void setDocumentHooks(DocumentHooks hooks) {
    std::lock_guard lock(seamMutex());
    hooksStorage() = std::move(hooks);
}

DocumentHooks documentHooks() {
    std::lock_guard lock(seamMutex());
    return hooksStorage();
}

// --- Sources and objects --------------------------------------------------------------------------------------------

std::optional<UISource> makeUISource(int raw) {
    if (raw < 0 || raw >= kUISourceCount) return std::nullopt;
    return static_cast<UISource>(raw);
}

const char* uiSourceName(UISource s) {
    static const char* names[] = {
        "forceUpdate", "playlistName", "arrangedItems", "currentItem", "itemContents", "isShuffled", "repeatMode",
        "mediaState", "tracks", "chapters", "externalURLs", "loadedRanges", "seekableRanges", "thumbnails",
        "isPlaying", "playSpeed", "playTime", "frameRate", "playTimeString", "durationString", "repeatRange",
        "bookmarks", "isMuted", "volume", "volumeRange", "audioDelay", "audioEQ", "audioEQPresets", "audioDevice",
        "audioDevices", "defaultAudioDevice", "subtitleSpeechVolume", "subtitleSpeechSpeed", "windowState", "isPIP",
        "hdr", "dv", "aspectRatio", "transform", "layoutType", "videoEQ", "usesVideoEQ", "changedFilterName"};
    int raw = static_cast<int>(s);
    return raw >= 0 && raw < kUISourceCount ? names[raw] : "";
}

const std::vector<UISource>& UIObject::sources(UIObjectKind kind) {
    using S = UISource;
    static const std::vector<std::vector<UISource>> table = {
        {S::playlistName, S::arrangedItems},                             // playlistNameButton
        {S::arrangedItems},                                              // playlistInfoLabel
        {S::arrangedItems, S::currentItem, S::itemContents},             // playlistTableView
        {S::arrangedItems},                                              // previousButton
        {S::arrangedItems},                                              // nextButton
        {S::isShuffled},                                                 // shuffleButton
        {S::repeatMode},                                                 // repeatModeButton
        {S::isPlaying},                                                  // playButton
        {S::mediaState, S::playSpeed},                                   // playSpeedButton
        {S::mediaState, S::frameRate},                                   // frameRateLabel
        {S::mediaState},                                                 // seekBackwardButton
        {S::mediaState},                                                 // seekForwardButton
        {S::mediaState},                                                 // stepBackwardButton
        {S::mediaState},                                                 // stepForwardButton
        {S::mediaState},                                                 // gotoButton
        {S::mediaState, S::repeatRange},                                 // rangeRepeatButton
        {S::mediaState, S::chapters, S::loadedRanges, S::seekableRanges, S::thumbnails, S::playTime, S::repeatRange,
         S::bookmarks, S::aspectRatio, S::transform},                    // seekSlider
        {S::mediaState, S::playTimeString},                              // playTimeLabel
        {S::mediaState, S::durationString},                              // durationLabel
        {S::mediaState},                                                 // mediaTitleLabel
        {S::mediaState, S::tracks, S::externalURLs},                     // mediaTableView
        {S::mediaState, S::tracks},                                      // tracksTableView
        {S::mediaState},                                                 // remoteFormatButton
        {S::mediaState, S::windowState, S::aspectRatio, S::transform, S::layoutType},  // fillScreenButton
        {S::mediaState, S::videoEQ, S::usesVideoEQ, S::changedFilterName},            // videoEQTableView
        {S::isPIP},                                                      // pipButton
        {S::hdr, S::dv, S::tracks},                                      // hdrButton
        {S::hdr, S::dv, S::tracks},                                      // dvButton
        {S::isMuted},                                                    // muteButton
        {S::volume, S::volumeRange},                                     // volumeSlider
        {S::mediaState, S::audioDelay},                                  // audioDelaySlider
        {S::mediaState, S::audioDelay},                                  // audioDelayTextField
        {S::mediaState, S::audioDelay},                                  // audioDelayStepper
        {S::mediaState, S::audioEQ, S::audioEQPresets},                  // audioEQPopUpButton
        {S::mediaState, S::audioEQ},                                     // audioEQEditView
        {S::mediaState, S::audioDevice, S::audioDevices, S::defaultAudioDevice},  // audioDevicePopUpButton
        {S::mediaState, S::subtitleSpeechVolume},                        // subtitleSpeechVolumeSlider
        {S::mediaState, S::subtitleSpeechVolume},                        // subtitleSpeechVolumeStepper
        {S::mediaState, S::subtitleSpeechVolume},                        // subtitleSpeechVolumeTextField
        {S::mediaState, S::subtitleSpeechSpeed},                         // subtitleSpeechSpeedSlider
        {S::mediaState, S::subtitleSpeechSpeed},                         // subtitleSpeechSpeedStepper
        {S::mediaState, S::subtitleSpeechSpeed},                         // subtitleSpeechSpeedTextField
        {S::mediaState, S::tracks},                                      // chooseSubtitleButton
        {S::mediaState, S::windowState, S::tracks, S::aspectRatio, S::transform, S::layoutType},  // avsToolBar
    };
    return table.at(static_cast<size_t>(kind));
}

ButtonImage defaultButtonImage(UIObjectKind kind, const std::any& value) {
    auto flag = [&] {
        const bool* b = std::any_cast<bool>(&value);
        return b && *b;
    };
    switch (kind) {
        case UIObjectKind::shuffleButton: return {"shuffle_Template", flag()};
        case UIObjectKind::repeatModeButton: {
            auto mode = Playlist::RepeatMode::off;
            if (const auto* m = std::any_cast<Playlist::RepeatMode>(&value)) mode = *m;
            if (mode == Playlist::RepeatMode::one) return {"repeatModeOne_Template", true};
            return {"repeatModeAll_Template", mode == Playlist::RepeatMode::all};
        }
        case UIObjectKind::playButton: return {flag() ? "pause_Template" : "play_Template", false};
        case UIObjectKind::fillScreenButton: {
            const auto* pair = std::any_cast<std::pair<bool, bool>>(&value);
            if (!pair) return {"fillScreenWideOff_Template", false};
            std::string name = std::string("fillScreen") + (pair->second ? "Wide" : "Narrow") +
                               (pair->first ? "On" : "Off") + "_Template";
            return {name, pair->first};
        }
        case UIObjectKind::pipButton: return {"pip_Template", flag()};
        case UIObjectKind::hdrButton: return {"hdr_Template", flag()};
        case UIObjectKind::dvButton: return {"dolbyVision_Template", flag()};
        case UIObjectKind::muteButton: return {flag() ? "muteOn_Template" : "muteOff_Template", false};
        case UIObjectKind::chooseSubtitleButton: return {"subtitle_Template", flag()};
        default: return {"empty", false};
    }
}

// --- Life cycle -----------------------------------------------------------------------------------------------------

struct Document::Observation {
    std::vector<std::pair<std::shared_ptr<Observable>, std::string>> keyPaths;
    std::vector<NotificationToken> notifications;
};

Document::Document() = default;

std::shared_ptr<Document> Document::make() {
    auto document = std::make_shared<Document>();
    document->initialize();
    return document;
}

std::weak_ptr<Document> Document::weakSelf() const {
    return std::static_pointer_cast<Document>(std::const_pointer_cast<Object>(weak_from_this().lock()));
}

void Document::initialize() {
    showsFrameRate_ = documentBoolSetting(Key::showsFrameRate);
    showsRemainedTime_ = documentBoolSetting(Key::showsRemainedTime);
    mediaEndedAction_ = defaults::enumValue<MediaEndedAction>(*settings(), Key::mediaEndedAction);
    playlistEndedAction_ = defaults::enumValue<PlaylistEndedAction>(*settings(), Key::playlistEndedAction);
    showsExternalURLs_ = documentBoolSetting(Key::showsExternalURLs);
    // The stored volume is on a 0...1 scale; anything else (the registered default among them) is brought into it.
    {
        double volume = doubleSetting(Key::subtitleSpeechVolume);
        subtitleSpeechVolume_ = std::isfinite(volume) ? static_cast<float>(std::clamp(volume, 0.0, 1.0)) : 1.0f;
    }
    subtitleSpeechSpeed_ = static_cast<float>(doubleSetting(Key::subtitleSpeechSpeed));
    restorationIdentifier_ = uniqueFileName();
    playlist_ = Playlist::make();
    playlistURL_ = supportFolderURLs().untitled.appendingPathComponent(uniqueFileName(), false);
    player_ = Player::make();
    playlist_->setName(displayName());
    playlist_->setShuffled(documentBoolSetting(Key::shuffle));
    playlist_->setRepeatMode(defaults::enumValue<Playlist::RepeatMode>(*settings(), Key::repeatMode));
    player_->setMuted(documentBoolSetting(Key::muted));
    player_->setVolume(static_cast<float>(doubleSetting(Key::volume)));
    subscribe();
    addAction("toggleShowsRemainedTime:", [this](Object* sender) { toggleShowsRemainedTime(sender); });
    addAction("openMedia:", [this](Object* sender) { openMedia(sender); });
    installAudioAndSpeedActions();
    addAction("togglePlay:", [this](Object* sender) { togglePlay(sender); });
    installSeekActions();
    installNavigationActions();
    installTrackActions();
    installExternalFileActions();
    installAudioCommandActions();
    installRepeatRangeActions();
    installReopenActions();
    addAction("closeMedia:", [this](Object*) {
        closeMedia(exitFullScreen | restoreIdleLook | clearMessages | resetEqualizers);
    });
    // The remote control's buttons act as the same commands of the menus.
    static const std::pair<const char*, const char*> remote[] = {
        {"appleRemotePlayAction:", "togglePlay:"},     {"appleRemotePlusAction:", "increaseVolume:"},
        {"appleRemoteMinusAction:", "decreaseVolume:"}, {"appleRemoteLeftAction:", "seekBackward:"},
        {"appleRemoteRightAction:", "seekForward:"}};
    for (const auto& [button, command] : remote) {
        std::string action = command;
        addAction(button, [this, action](Object* sender) { perform(action, sender); });
    }
    addAction("appleRemotePlayHoldAction:", [](Object*) {});
    addAction("appleRemoteMenuHoldAction:", [](Object*) {});
    addAction("appleRemoteMenuAction:", [this](Object* sender) {
        if (auto w = currentWindow()) {
            if (auto pw = w->window()) pw->perform("toggleFullScreen:", sender);
        }
    });
    // The playlist and subtitle commands (their own files).
    installPlaylistActions();
    installSubtitleActions();
    subscribeSubtitleOutputs();
}

Document::~Document() {
    unsubscribe();
    for (auto& [key, observation] : observations_) {
        for (auto& [object, path] : observation->keyPaths) ObservationCenter::shared().removeObserver(this, object.get(), path);
        for (auto& token : observation->notifications) NotificationCenter::defaultCenter().removeObserver(token);
    }
    if (periodicTimeObserver_ && player_) {
        player_->removePeriodicTimeObserver(std::static_pointer_cast<Player::TimeObserver>(periodicTimeObserver_));
    }
    if (boundaryTimeObserver_ && player_) {
        player_->removeBoundaryTimeObserver(std::static_pointer_cast<Player::TimeObserver>(boundaryTimeObserver_));
    }
}

void Document::onMain(std::function<void(Document&)> block) {
    if (DispatchQueue::isMainThread()) {
        block(*this);
        return;
    }
    std::weak_ptr<Document> weak = weakSelf();
    DispatchQueue::main()->async([weak, block = std::move(block)] {
        if (auto self = weak.lock()) block(*self);
    });
}

void Document::subscribe() {
    auto& center = ObservationCenter::shared();
    auto defaults = std::static_pointer_cast<Observable>(settings());
    std::weak_ptr<Document> weak = weakSelf();
    auto follow = [&](Key key, void (Document::*handler)(const KVNotification&)) {
        std::string path = defaults::storedName(key);
        center.addObserver(
            ObserverRef(static_cast<const Object*>(this)),
            [weak, handler](const KVNotification& n) {
                // A setting may change on any thread (the migration changes one on a worker): the reaction runs on
                // the main thread.
                if (auto self = weak.lock()) {
                    self->onMain([handler, n](Document& d) { (d.*handler)(n); });
                }
            },
            defaults, path);
        settingObservations_.emplace_back(defaults, path);
    };
    follow(Key::showsRemainedTime, &Document::ud_showsRemainedTimeDidChange);
    follow(Key::showsFrameRate, &Document::ud_showsFrameRateDidChange);
    follow(Key::usesExtendedVolume, &Document::ud_usesExtendedVolumeDidChange);
    follow(Key::mediaEndedAction, &Document::ud_mediaEndedActionDidChange);
    follow(Key::playlistEndedAction, &Document::ud_playlistEndedActionDidChange);
    follow(Key::showsExternalURLs, &Document::ud_showsExternalURLsDidChange);
    follow(Key::defaultAudioDeviceIdentifier, &Document::ud_defaultAudioDeviceDidChange);

    center.addObserver(
        ObserverRef(static_cast<const Object*>(this)),
        [weak](const KVNotification&) {
            if (auto self = weak.lock()) {
                self->onMain([](Document& d) { d.setIsPlaying(d.player_->isPlaying()); });
            }
        },
        std::static_pointer_cast<Observable>(player_), "isPlaying");
    settingObservations_.emplace_back(player_, "isPlaying");
    // The application reports its main player window; when it is one of ours it becomes the current window.
    notificationTokens_.push_back(NotificationCenter::defaultCenter().addObserver(
        "Application.didChangeMainPlayerWindowNotification", nullptr, [weak](const Notification&) {
            if (auto self = weak.lock()) self->onMain([](Document& d) { d.updateCurrentWindow(); });
        }));
    // The end of a media may be announced on the player's threads.
    notificationTokens_.push_back(NotificationCenter::defaultCenter().addObserver(
        Player::didPlayToEndTimeNotification, player_, [weak](const Notification&) {
            if (auto self = weak.lock()) self->playerDidPlayToEndTime();
        }));
}

void Document::unsubscribe() {
    removeAudioCommandObservers();
    for (auto& [object, path] : settingObservations_) {
        ObservationCenter::shared().removeObserver(static_cast<const Object*>(this), object.get(), path);
    }
    settingObservations_.clear();
    for (auto& token : notificationTokens_) NotificationCenter::defaultCenter().removeObserver(token);
    notificationTokens_.clear();
}

// --- What it holds --------------------------------------------------------------------------------------------------

bool Document::hasUntitledPlaylist() const {
    return pathBegins(playlistURL_.path(), supportFolderURLs().untitled.path());
}

void Document::useNewUntitledPlaylistURL() {
    playlistURL_ = supportFolderURLs().untitled.appendingPathComponent(uniqueFileName(), false);
}

bool Document::hasMedia() const { return player_ && player_->media() != nullptr; }

double Document::mediaDuration() const {
    auto impl = player_ ? player_->mediaImpl() : nullptr;
    return impl ? impl->duration() : std::nan("");
}

bool Document::isLiveRemoteMedia() const {
    auto media = player_->media();
    return media && media->remoteInfo() && mediaDuration() == 0;
}

std::vector<std::shared_ptr<Track>> Document::mediaTracks() const {
    std::vector<std::shared_ptr<Track>> tracks;
    auto media = player_->media();
    if (!media) return tracks;
    auto resources = media->resources();
    if (!resources) return tracks;
    for (const auto& r : *resources) tracks.insert(tracks.end(), r.tracks.begin(), r.tracks.end());
    return tracks;
}

std::vector<std::shared_ptr<PlayerWindow>> Document::playerWindows() const {
    std::vector<std::shared_ptr<PlayerWindow>> result;
    for (const auto& controller : windowControllers()) {
        if (auto pwc = std::dynamic_pointer_cast<PlayerWindowController>(controller)) {
            if (auto window = pwc->playerWindow()) result.push_back(window);
        }
    }
    return result;
}

void Document::setMediaState(MediaState state) {
    mediaState_ = state;
    updatePlayTimeStrings();
}

// --- Windows --------------------------------------------------------------------------------------------------------

void Document::makeWindowControllers() {
    auto controller = makePlayerWindowController();
    if (!controller) return;
    addWindowController(controller);
    auto window = controller->playerWindow();
    if (!window) return;
    attachWindow(window);
    currentWindow_ = window;
    // The window is titled from the start, as its controller names it for this document (the application's name
    // for the only document, else the playlist's name, until an item opens in it).
    if (auto platformWindow = window->window())
        platformWindow->setTitle(controller->windowTitleForDocumentDisplayName(""));
    const auto& documents = DocumentController::shared()->documents();
    if (documents.size() >= 2) {
        // A further document's window cascades from the window of the document opened before it: 22 points right
        // and down from its top left, kept inside the visible frame of that window's screen.
        std::shared_ptr<platform::Window> last;
        for (auto it = documents.rbegin(); it != documents.rend() && !last; ++it)
            if (it->get() != this)
                if (auto w = (*it)->currentWindow()) last = w->window();
        auto platformWindow = window->window();
        if (last && platformWindow) {
            Rect frame = platformWindow->frame();
            const Rect previous = last->frame();
            frame.origin.x = previous.minX() + 22;
            frame.origin.y = previous.maxY() - 22 - frame.height();
            if (auto screen = last->screen()) {
                const Rect visible = screen->visibleFrame;
                frame.origin.x = std::max(visible.minX(), std::min(frame.minX(), visible.maxX() - frame.width()));
                frame.origin.y = std::max(visible.minY(), std::min(frame.minY(), visible.maxY() - frame.height()));
            }
            platformWindow->setFrame(frame, false, false);
        }
    }
    if (documents.size() == 2) {
        retitleEmptyDocumentWindows();
    } else if (documents.size() <= 1) {
        // The only document's window starts centred in its screen's visible frame, keeping its size.
        auto platformWindow = window->window();
        auto screen = platformWindow ? platformWindow->screen() : nullptr;
        if (screen) {
            Rect visible = screen->visibleFrame;
            Rect frame = platformWindow->frame();
            frame.origin.x = visible.origin.x + (visible.size.width - frame.size.width) / 2;
            frame.origin.y = visible.origin.y + (visible.size.height - frame.size.height) / 2;
            platformWindow->setFrame(frame, false, false);
        }
    }
}

void Document::retitleEmptyDocumentWindows() {
    const auto& documents = DocumentController::shared()->documents();
    if (documents.empty()) return;
    const auto& first = documents.front();
    if (first->hasMedia()) return;
    for (const auto& controller : first->windowControllers()) {
        if (auto w = controller->windowIfLoaded()) w->setTitle(controller->windowTitleForDocumentDisplayName(""));
    }
}

void Document::attachWindow(const std::shared_ptr<PlayerWindow>& window) {
    if (!window) return;
    window->stopObservingPlayer();
    window->setDocument(std::static_pointer_cast<Document>(shared_from_this()));
    window->startObservingPlayer();
    auto platformWindow = window->window();
    if (!platformWindow) return;
    std::weak_ptr<Document> weak = weakSelf();
    std::weak_ptr<PlayerWindow> weakWindow = window;
    auto token = NotificationCenter::defaultCenter().addObserver(
        Window::willCloseNotification, platformWindow, [weak, weakWindow](const Notification&) {
            auto self = weak.lock();
            auto w = weakWindow.lock();
            if (self && w) self->playerWindowWillClose(w);
        });
    windowTokens_[platformWindow.get()].push_back(token);
}

void Document::playerWindowWillClose(const std::shared_ptr<PlayerWindow>& window) {
    auto platformWindow = window->window();
    if (platformWindow) {
        auto it = windowTokens_.find(platformWindow.get());
        if (it != windowTokens_.end()) {
            for (auto& token : it->second) NotificationCenter::defaultCenter().removeObserver(token);
            windowTokens_.erase(it);
        }
    }
    window->exitPIP();
    window->stopObservingPlayer();
    window->setDocument(nullptr);
    window->startObservingPlayer();
    if (currentWindow() == window) {
        currentWindow_.reset();
        for (const auto& other : playerWindows()) {
            if (other != window) {
                currentWindow_ = other;
                break;
            }
        }
    }
}

void Document::showWindows() {
    auto current = currentWindow();
    for (const auto& w : playerWindows()) {
        if (w == current) continue;
        if (auto pw = w->window()) pw->orderFront(this);
    }
    if (current) {
        if (auto pw = current->window()) pw->makeKeyAndOrderFront(this);
    }
}

void Document::updateCurrentWindow() {
    auto hooks = documentHooks();
    if (!hooks.mainPlayerWindow) return;
    auto main = hooks.mainPlayerWindow();
    if (!main) return;
    for (const auto& w : playerWindows()) {
        if (w == main) {
            currentWindow_ = w;
            return;
        }
    }
}

void Document::close() {
    if (closed_) return;
    closed_ = true;
    cancelPlaylistEndedCountdown();
    // An open still waiting on a peer is abandoned: its job ends at once and runs nothing more of this document.
    if (cancelOpen_) {
        cancelOpen_();
        cancelOpen_ = nullptr;
    }
    closeMedia();
    if (auto update = documentHooks().updateSleepAssertions) update();
    platform::Document::close();
    auto controller = DocumentController::shared();
    controller->removeDocument(this);
    if (controller->documents().size() == 1 && !controller->documents().front()->hasMedia()) {
        retitleEmptyDocumentWindows();
    }
    if (!controller->isTerminating()) {
        // A document the user closed does not come back at the next launch.
        std::error_code ec;
        std::filesystem::remove(savedStateFolder() / restorationIdentifier_, ec);
    }
    waitForPlaylistSave();
}

void Document::setSubtitleSpeechVolume(float v) {
    subtitleSpeechVolume_ = v;
    updateUI(UISource::subtitleSpeechVolume);
}

void Document::setSubtitleSpeechSpeed(float v) {
    subtitleSpeechSpeed_ = v;
    updateUI(UISource::subtitleSpeechSpeed);
}

void Document::toggleShowsRemainedTime(Object*) {
    settings()->set(defaults::storedName(Key::showsRemainedTime), PlistValue(!documentBoolSetting(Key::showsRemainedTime)));
}

// --- Settings reactions ---------------------------------------------------------------------------------------------

void Document::ud_showsRemainedTimeDidChange(const KVNotification&) {
    showsRemainedTime_ = documentBoolSetting(Key::showsRemainedTime);
    if (!hasMedia() || isLiveRemoteMedia()) return;
    durationString_ = Time(showsRemainedTime_ ? remainingTime() : mediaDuration()).string(playTimeStringOptions_);
    updateUI(UISource::durationString);
}

void Document::ud_showsFrameRateDidChange(const KVNotification&) {
    showsFrameRate_ = documentBoolSetting(Key::showsFrameRate);
    updateFrameRates();
}

void Document::ud_usesExtendedVolumeDidChange(const KVNotification&) {
    updateUI(UISource::volumeRange);
    float largest = documentBoolSetting(Key::usesExtendedVolume) ? 4.0f : 1.0f;
    if (player_->volume() > largest) {
        settings()->set(defaults::storedName(Key::volume), PlistValue(static_cast<double>(largest)));
        player_->setVolume(largest);
        updateUI(UISource::volume);
    }
}

void Document::ud_mediaEndedActionDidChange(const KVNotification&) {
    mediaEndedAction_ = defaults::enumValue<MediaEndedAction>(*settings(), Key::mediaEndedAction);
}

void Document::ud_playlistEndedActionDidChange(const KVNotification&) {
    playlistEndedAction_ = defaults::enumValue<PlaylistEndedAction>(*settings(), Key::playlistEndedAction);
}

void Document::ud_showsExternalURLsDidChange(const KVNotification&) {
    showsExternalURLs_ = documentBoolSetting(Key::showsExternalURLs);
    if (auto menu = documentHooks().menuNeedsUpdate) menu("playlist", ~uint64_t(0));
    updateUI(UISource::itemContents);
}

// --- Registry -------------------------------------------------------------------------------------------------------

void Document::addAutoUIs(const std::shared_ptr<DocumentUI>& ui, const std::vector<UIObject>& objects) {
    for (const auto& o : objects) addAutoUI(ui, o);
}

void Document::removeAutoUIs(const std::shared_ptr<DocumentUI>& ui, const std::vector<UIObject>& objects) {
    for (const auto& o : objects) removeAutoUI(ui, o);
}

void Document::addAutoUI(const std::shared_ptr<DocumentUI>& ui, const UIObject& object) {
    if (!ui) return;
    for (UISource source : UIObject::sources(object.kind)) {
        auto it = autoUIs_.find(source);
        if (it == autoUIs_.end()) {
            autoUIs_[source].push_back(Entry{ui, ui.get(), {object}});
            observeUISource(source, ui, true);
            continue;
        }
        auto& entries = it->second;
        auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const Entry& e) { return e.identity == ui.get() && !e.ui.expired(); });
        if (entry == entries.end()) {
            entries.push_back(Entry{ui, ui.get(), {object}});
            if (isWindowSource(source)) observeUISource(source, ui, true);
            continue;
        }
        if (std::find(entry->objects.begin(), entry->objects.end(), object) == entry->objects.end()) {
            entry->objects.push_back(object);
        }
    }
    updateUIObject(ui, object, UISource::forceUpdate);
}

void Document::removeAutoUI(const std::shared_ptr<DocumentUI>& ui, const UIObject& object) {
    if (ui) removeAutoUI(ui.get(), object);
}

void Document::removeAutoUIs(const DocumentUI* identity, const std::vector<UIObject>& objects) {
    for (const auto& o : objects) removeAutoUI(identity, o);
}

void Document::removeAutoUI(const DocumentUI* identity, const UIObject& object) {
    if (!identity) return;
    for (UISource source : UIObject::sources(object.kind)) {
        auto it = autoUIs_.find(source);
        if (it == autoUIs_.end()) return;
        auto& entries = it->second;
        auto entry = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.identity == identity; });
        if (entry == entries.end()) return;
        auto found = std::find(entry->objects.begin(), entry->objects.end(), object);
        if (found == entry->objects.end()) return;
        entry->objects.erase(found);
        if (!entry->objects.empty()) continue;
        if (isWindowSource(source)) stopObservingUISource(source, identity);
        entries.erase(entry);
        if (entries.empty()) {
            if (isDocumentSource(source)) stopObservingUISource(source, nullptr);
            autoUIs_.erase(it);
        }
    }
}

AutoUIRegistrationPtr Document::attachAutoUIs(const std::shared_ptr<DocumentUI>& ui, const std::vector<UIObject>& objects) {
    if (!ui) return nullptr;
    addAutoUIs(ui, objects);
    return std::make_unique<AutoUIRegistration>(weakSelf(), ui.get(), objects);
}

AutoUIRegistration::~AutoUIRegistration() {
    if (auto document = document_.lock()) document->removeAutoUIs(identity_, objects_);
}

size_t Document::registeredObjectCount() const {
    size_t count = 0;
    for (const auto& [source, entries] : autoUIs_)
        for (const auto& entry : entries) count += entry.objects.size();
    return count;
}

void Document::pruneSubtitleListTracks() {
    if (subtitleListTracks_.empty()) return;
    platform::IndexSet kept;
    for (const auto& track : mediaTracks()) {
        auto id = track->id();
        if (id && track->isEnabled() && subtitleListTracks_.contains(static_cast<long>(*id))) kept.insert(static_cast<long>(*id));
    }
    subtitleListTracks_ = kept;
}

void Document::updateUI(UISource source) {
    if (source == UISource::tracks) pruneSubtitleListTracks();
    switch (source) {
        case UISource::arrangedItems:
        case UISource::currentItem:
        case UISource::mediaState:
        case UISource::tracks:
        case UISource::seekableRanges:
        case UISource::isPlaying:
        case UISource::playSpeed:
            if (auto nowPlaying = documentHooks().updateNowPlayingInfo) nowPlaying();
            break;
        default: break;
    }
    auto it = autoUIs_.find(source);
    if (it == autoUIs_.end()) return;
    // A snapshot: registrations made or removed by a hook during the walk count from the next update.
    std::vector<std::pair<std::shared_ptr<DocumentUI>, std::vector<UIObject>>> snapshot;
    bool pruned = false;
    for (const auto& e : it->second) {
        auto ui = e.ui.lock();
        if (!ui) {
            pruned = true;
            continue;
        }
        snapshot.emplace_back(std::move(ui), e.objects);
    }
    for (const auto& [ui, objects] : snapshot) {
        for (const auto& o : objects) {
            if (o.isGone()) continue;
            updateUIObject(ui, o, source);
        }
    }
    if (pruned) {
        // Conformers that went away without detaching are dropped (their windows are not kept alive).
        auto again = autoUIs_.find(source);
        if (again != autoUIs_.end()) {
            std::erase_if(again->second, [](const Entry& e) { return e.ui.expired(); });
            if (again->second.empty()) autoUIs_.erase(again);
        }
    }
}

size_t Document::entryCount(UISource source) const {
    auto it = autoUIs_.find(source);
    return it == autoUIs_.end() ? 0 : it->second.size();
}

std::vector<UIObject> Document::registeredObjects(UISource source, const DocumentUI* ui) const {
    auto it = autoUIs_.find(source);
    if (it == autoUIs_.end()) return {};
    for (const auto& e : it->second) {
        if (e.identity == ui) return e.objects;
    }
    return {};
}

bool Document::isObservingSource(UISource source, const DocumentUI* ui) const {
    return observations_.count({source, isWindowSource(source) ? ui : nullptr}) != 0;
}

void Document::pushOnMain(UISource source) {
    onMain([source](Document& d) { d.updateUI(source); });
}

void Document::stopObservingUISource(UISource source, const DocumentUI* identity) {
    std::pair<UISource, const DocumentUI*> key{source, isWindowSource(source) ? identity : nullptr};
    auto it = observations_.find(key);
    if (it != observations_.end()) {
        for (auto& [object, path] : it->second->keyPaths) {
            ObservationCenter::shared().removeObserver(static_cast<const Object*>(this), object.get(), path);
        }
        for (auto& token : it->second->notifications) NotificationCenter::defaultCenter().removeObserver(token);
        observations_.erase(it);
    }
    if (source == UISource::playTime && periodicTimeObserver_) {
        player_->removePeriodicTimeObserver(std::static_pointer_cast<Player::TimeObserver>(periodicTimeObserver_));
        periodicTimeObserver_.reset();
    }
}

void Document::observeUISource(UISource source, const std::shared_ptr<DocumentUI>& ui, bool start) {
    if (!start) {
        stopObservingUISource(source, ui.get());
        return;
    }
    std::pair<UISource, const DocumentUI*> key{source, isWindowSource(source) ? ui.get() : nullptr};
    auto observation = std::make_shared<Observation>();
    observations_[key] = observation;
    std::weak_ptr<Document> weak = weakSelf();
    auto kv = [&](const std::shared_ptr<Observable>& object, const std::string& path, UISource push, bool main) {
        ObservationCenter::shared().addObserver(
            ObserverRef(static_cast<const Object*>(this)),
            [weak, push, main](const KVNotification&) {
                auto self = weak.lock();
                if (!self) return;
                if (main) {
                    self->pushOnMain(push);
                } else {
                    self->updateUI(push);
                }
            },
            object, path);
        observation->keyPaths.emplace_back(object, path);
    };
    auto note = [&](const std::string& name, const ObjectPtr& object, std::function<void(Document&, const Notification&)> handler) {
        observation->notifications.push_back(NotificationCenter::defaultCenter().addObserver(
            name, object, [weak, handler](const Notification& n) {
                if (auto self = weak.lock()) {
                    Notification copy = n;
                    self->onMain([handler, copy](Document& d) { handler(d, copy); });
                }
            }));
    };
    auto playlist = std::static_pointer_cast<Observable>(playlist_);
    auto player = std::static_pointer_cast<Observable>(player_);
    auto defaults = std::static_pointer_cast<Observable>(settings());
    auto trackHandler = [](Document& d, const Notification& n) {
        auto track = std::dynamic_pointer_cast<Track>(n.object);
        auto media = d.player_->media();
        if (track && media && track->media() == media) d.updateUI(UISource::tracks);
    };
    switch (source) {
        case UISource::playlistName: kv(playlist, "name", source, false); break;
        case UISource::arrangedItems: kv(playlist, "arrangedItems", source, false); break;
        case UISource::currentItem: kv(playlist, "currentItem", source, false); break;
        case UISource::isShuffled: kv(playlist, "isShuffled", source, false); break;
        case UISource::repeatMode: kv(playlist, "repeatMode", source, false); break;
        case UISource::tracks:
            kv(player, "media.tracks", source, true);
            note(Track::didEnableNotification, nullptr, trackHandler);
            note(Track::didDisableNotification, nullptr, trackHandler);
            note(Track::didChangeVideoDecodeStatusNotification, nullptr, trackHandler);
            break;
        case UISource::chapters:
            kv(defaults, defaults::storedName(Key::showsChapterInTimeToolTip), source, true);
            kv(defaults, defaults::storedName(Key::showsChaptersInSeekSlider), source, true);
            break;
        case UISource::externalURLs: kv(player, "media.externalURLs", source, true); break;
        case UISource::loadedRanges: kv(player, "loadedRanges", source, true); break;
        case UISource::seekableRanges: kv(player, "seekableRanges", source, true); break;
        case UISource::thumbnails:
            note(Player::didLoadThumbnailsNotification, player_,
                 [](Document& d, const Notification&) { d.updateUI(UISource::thumbnails); });
            break;
        case UISource::playSpeed: kv(player, "playSpeed", source, true); break;
        case UISource::playTime:
            if (!periodicTimeObserver_) {
                periodicTimeObserver_ = player_->addPeriodicTimeObserver(
                    0.25, DispatchQueue::main(), [weak](Time t) { applySeekSliderTime(weak, t); });
            }
            break;
        case UISource::bookmarks: kv(defaults, defaults::storedName(Key::showsBookmarksInSeekSlider), source, true); break;
        case UISource::isMuted:
            kv(player, "isMuted", source, true);
            kv(defaults, defaults::storedName(Key::muted), source, true);
            break;
        case UISource::volume:
            kv(player, "volume", source, true);
            kv(defaults, defaults::storedName(Key::volume), source, true);
            break;
        case UISource::audioDelay: kv(player, "audioDelay", source, true); break;
        case UISource::audioEQ: kv(player, "audioEQ", source, true); break;
        case UISource::audioDevice: kv(player, "audioDevice", source, true); break;
        default:
            // Sources pushed by the code that changes their state; window sources follow the player window's own
            // announcements once the window issue provides them.
            break;
    }
}

void Document::applySeekSliderTime(const std::weak_ptr<Document>& document, Time time) {
    if (auto self = document.lock()) self->setPlayTime(time);
}

// --- Play time --------------------------------------------------------------------------------------------------------

double Document::remainingTime() const {
    if (!hasMedia()) return 0;
    return std::min(playTime_.seconds - mediaDuration(), -0.001);
}

void Document::setPlayTime(Time time) {
    playTime_ = time;
    updateUI(UISource::playTime);
    double whole = wholeSeconds(time.seconds);
    if (whole != playTimeSeconds_) {
        playTimeSeconds_ = whole;
        playTimeString_ = time.string(playTimeStringOptions_);
        updateUI(UISource::playTimeString);
        if (auto nowPlaying = documentHooks().updateNowPlayingInfo) nowPlaying();
        if (showsFrameRate_) updateFrameRates();
        if (didPlayToEndTime_) didPlayToEndTime_ = false;
    }
    if (showsRemainedTime_) {
        double remaining = 0;
        if (hasMedia()) {
            if (isLiveRemoteMedia()) return;
            remaining = remainingTime();
        }
        double wholeRemaining = wholeSeconds(remaining);
        if (wholeRemaining != remainedTimeSeconds_) {
            remainedTimeSeconds_ = wholeRemaining;
            durationString_ = Time(remaining).string(playTimeStringOptions_);
            updateUI(UISource::durationString);
        }
    }
}

void Document::setIsPlaying(bool playing) {
    if (needsResumePlayAfterContinuousSeeking_) return;
    isPlaying_ = playing;
    updateSleepAssertionPerformer_.perform(DispatchQueue::main(), 5.0, [] {
        if (auto update = documentHooks().updateSleepAssertions) update();
    });
    updateUI(UISource::isPlaying);
    if (auto nowPlaying = documentHooks().updateNowPlayingInfo) nowPlaying();
    if (integerSetting(Key::topmostMode) == 2) {
        for (const auto& w : playerWindows()) {
            if (auto pw = w->window()) pw->setLevel(playing ? WindowLevel::floating : WindowLevel::normal);
        }
    }
    playTimeSeconds_ = 0;
}

void Document::updatePlayTimeStrings() {
    switch (mediaState_) {
        case MediaState::opening:
        case MediaState::readyToPlay:
        case MediaState::closing: updateUI(UISource::mediaState); return;
        case MediaState::none:
            updateUI(UISource::mediaState);
            playTimeString_.clear();
            updateUI(UISource::playTimeString);
            durationString_.clear();
            updateUI(UISource::durationString);
            frameRates_.clear();
            updateUI(UISource::frameRate);
            break;
        case MediaState::loaded: {
            if (!hasMedia()) return;
            bool live = isLiveRemoteMedia();
            double duration = mediaDuration();
            playTimeStringOptions_ = (live || std::fabs(duration) >= 3600) ? Time::StringOptions{Time::StringOptions::hours}
                                                                           : Time::StringOptions{};
            updateUI(UISource::mediaState);
            playTime_ = Time(0);
            updateUI(UISource::playTime);
            if (live) {
                playTimeString_ = Time(0).string(playTimeStringOptions_);
                durationString_ = localized("Media > Streaming");
            } else {
                playTimeString_ = playTime_.string(playTimeStringOptions_);
                durationString_ = Time(showsRemainedTime_ ? remainingTime() : duration).string(playTimeStringOptions_);
            }
            updateUI(UISource::playTimeString);
            updateUI(UISource::durationString);
            frameRates_.clear();
            updateUI(UISource::frameRate);
            break;
        }
    }
    for (UISource s : {UISource::chapters, UISource::loadedRanges, UISource::seekableRanges, UISource::thumbnails,
                       UISource::bookmarks, UISource::repeatRange}) {
        updateUI(s);
    }
    playTimeSeconds_ = 0;
    // Not a number: the next play time formats the remaining time again, also when it rounds to zero at once.
    remainedTimeSeconds_ = std::nan("");
}

void Document::updateFrameRates() {
    frameRates_.clear();
    if (hasMedia()) {
        for (const auto& w : playerWindows()) {
            auto track = w->videoTrack();
            if (!track) continue;
            float fps = player_->fps(track);
            char text[32];
            std::snprintf(text, sizeof text, "%.1f fps", fps);
            frameRates_[track.get()] = {fps, text};
        }
    }
    updateUI(UISource::frameRate);
}

void Document::setBookmarks(std::vector<Chapter> bookmarks) {
    bookmarks_ = std::move(bookmarks);
    bookmarksDidChange();
}

void Document::bookmarksDidChange() {
    onMain([](Document& d) {
        d.updateUI(UISource::bookmarks);
        if (auto menu = documentHooks().menuNeedsUpdate) menu("playback", 0x80);
    });
}

// --- Repeat range ---------------------------------------------------------------------------------------------------

void Document::setIsSubtitleRepeatRange(bool on) {
    if (isSubtitleRepeatRange_ == on) return;
    isSubtitleRepeatRange_ = on;
    NotificationCenter::defaultCenter().post(repeatRangeDidChangeNotification, shared_from_this());
}

void Document::setRepeatRange(std::optional<TimeRange> range, bool isSubtitle) {
    repeatRange_.set(range);
    // The flag first, so that the one notification of the change carries both.
    if (!range) isSubtitleRepeatRange_ = false;
    else if (isSubtitle) isSubtitleRepeatRange_ = true;
    repeatRangeDidChange();
}

void Document::applyRepeatRangeEnds(bool keepsStart) {
    repeatRange_.applyEnds(keepsStart, mediaDuration());
    repeatRangeDidChange();
}

void Document::moveRepeatRangeBegin(double delta) {
    if (!hasMedia() || !repeatRange_.moveBegin(delta, mediaDuration())) return;
    repeatRangeDidChange();
}

void Document::moveRepeatRangeEnd(double delta) {
    if (!hasMedia() || !repeatRange_.moveEnd(delta, mediaDuration())) return;
    repeatRangeDidChange();
}

void Document::moveRepeatRange(double delta) {
    if (!hasMedia() || !repeatRange_.move(delta, mediaDuration())) return;
    repeatRangeDidChange();
}

void Document::repeatRangeDidChange() {
    NotificationCenter::defaultCenter().post(repeatRangeDidChangeNotification, shared_from_this());
    if (boundaryTimeObserver_) {
        player_->removeBoundaryTimeObserver(std::static_pointer_cast<Player::TimeObserver>(boundaryTimeObserver_));
        boundaryTimeObserver_.reset();
    }
    if (repeatRange_.range && hasMedia()) {
        double s = repeatRange_.range->start.seconds;
        double b = std::min(mediaDuration() - 0.25, s + repeatRange_.range->duration.seconds + 0.01);
        std::weak_ptr<Document> weak = weakSelf();
        std::weak_ptr<Player> weakPlayer = player_;
        boundaryTimeObserver_ = player_->addBoundaryTimeObserver({Time(b)}, DispatchQueue::main(),
                                                                 [weak, weakPlayer, s](int64_t, Time) {
            auto self = weak.lock();
            auto player = weakPlayer.lock();
            if (!self || !player || !player->impl()) return;
            player->willSeek();
            std::weak_ptr<Player> again = player;
            player->impl()->seek(s, SeekPrecision::msec, SeekDirection::none, [again](bool) {
                if (auto p = again.lock()) p->didSeek();
            });
        });
    }
    updateUI(UISource::repeatRange);
}

// --- Status messages ------------------------------------------------------------------------------------------------

void Document::showStatusMessage(const std::string& message, const std::string& info, bool isDigitInfo,
                                 const std::vector<std::string>& submessages, bool autoHides) {
    if (windowControllers().empty()) return;
    bool shows = documentBoolSetting(Key::showsStatusMessage) && !message.empty();
    for (const auto& w : playerWindows()) {
        auto osd = w->messageOSD();
        if (!osd) continue;
        osd->hidePerformer.setStartingDate(std::nullopt);
        if (!shows) {
            osd->clear();
            continue;
        }
        osd->message = message;
        osd->info = info;
        osd->isDigitInfo = isDigitInfo;
        osd->submessages = submessages;
        osd->urls.clear();
        osd->updateContents();
        if (autoHides) {
            double interval = doubleSetting(Key::autohideMessageInterval);
            std::weak_ptr<MessageOSD> weakOSD = osd;
            osd->hidePerformer.perform(DispatchQueue::main(), interval, [weakOSD] {
                if (auto o = weakOSD.lock()) o->clear();
            });
        }
    }
}

void Document::clearPlayerWindowOSDs() {
    for (const auto& w : playerWindows()) {
        if (auto osd = w->messageOSD()) osd->clear();
    }
}

// --- Saving ---------------------------------------------------------------------------------------------------------

void Document::saveLastPlayTime(std::optional<Time> time) {
    auto item = playlist_->currentItem();
    if (!item || !hasMedia()) return;
    double duration = mediaDuration();
    if (!documentBoolSetting(Key::restoresLastPlayTime)) return;
    bool resumable = false;
    double value = 0;
    if (!didPlayToEndTime_) {
        double t = time ? time->seconds : (player_->impl() ? player_->impl()->currentTime() : std::nan(""));
        resumable = !std::isnan(t) && !std::isnan(duration) && t < duration - 2;
        value = resumable ? t : 0;
    }
    auto stored = item->option<Time>(MediaItem::CodingKey::playTime);
    if (stored) {
        if (resumable && stored->seconds == value) return;
        item->setOption(MediaItem::CodingKey::playTime, resumable ? std::any(Time(value)) : std::any());
    } else {
        if (!resumable) return;
        item->setOption(MediaItem::CodingKey::playTime, Time(value));
    }
    setNeedsSavePlaylist(true);
    MediaStates::saveMediaStates({item});
}

void Document::setNeedsSavePlaylist(bool on) {
    bool was = needsSavePlaylist_;
    needsSavePlaylist_ = on;
    if (was || !on) return;
    if (settings()->boolValue(defaults::kQuitAlwaysKeepsWindows)) {
        invalidateRestorableState();
        return;
    }
    scheduleDeferredSave();
}

void Document::scheduleDeferredSave() {
    std::weak_ptr<Document> weak = weakSelf();
    // The playlist lives on the main thread: the snapshot is encoded there a second later, and only the write of
    // the encoded bytes goes to a global queue.
    DispatchQueue::main()->asyncAfter(1.0, [weak] {
        auto self = weak.lock();
        if (!self || !self->needsSavePlaylist_) return;
        if (!settings()->boolValue(defaults::kQuitAlwaysKeepsWindows) && self->hasUntitledPlaylist()) {
            self->needsSavePlaylist_ = false;
            return;
        }
        Data data;
        try {
            data = self->playlist_->encoded();
        } catch (...) {
            self->needsSavePlaylist_ = false;
            return;
        }
        self->needsSavePlaylist_ = false;
        URL url = self->playlistURL_;
        if (!self->playlistWrites_) self->playlistWrites_ = std::make_shared<DispatchGroup>();
        self->playlistWriteQueue()->async(*self->playlistWrites_, [weak, data = std::move(data), url] {
            if (auto document = weak.lock()) document->writePlaylistSnapshot(data, url);
        });
    });
}

const DispatchQueuePtr& Document::playlistWriteQueue() {
    // One serial queue per document (made on the main thread, where every save starts).
    if (!playlistWriteQueue_) playlistWriteQueue_ = DispatchQueue::makeSerial("com.tavren.playlistSave");
    return playlistWriteQueue_;
}

void Document::writePlaylistSnapshot(const Data& data, const URL& url) {
    std::lock_guard lock(playlistSaveLock_);
    auto path = url.filePath();
    std::error_code ec;
    if (!FileManager::defaultManager().createDirectory(path.parent_path(), &ec)) return;
    try {
        writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    } catch (...) {
        // The next change writes it again.
    }
}

void Document::savePlaylist() {
    if (!needsSavePlaylist_) return;
    if (!settings()->boolValue(defaults::kQuitAlwaysKeepsWindows) && hasUntitledPlaylist()) {
        needsSavePlaylist_ = false;
        return;
    }
    Data data;
    try {
        data = playlist_->encoded();
    } catch (...) {
        needsSavePlaylist_ = false;
        return;
    }
    // Through the same serial queue as the deferred snapshots, waiting for it: an older snapshot still queued
    // lands first and never over this one.
    const URL url = playlistURL_;
    playlistWriteQueue()->sync([this, &data, &url] { writePlaylistSnapshot(data, url); });
    needsSavePlaylist_ = false;
}

void Document::waitForPlaylistSave() {
    if (playlistWrites_) playlistWrites_->wait();
}

std::filesystem::path Document::savedStateFolder() { return applicationSupportURL("SavedState").filePath(); }

void Document::invalidateRestorableState() {
    if (!settings()->boolValue(defaults::kQuitAlwaysKeepsWindows)) {
        scheduleDeferredSave();
        return;
    }
    if (restorableStateWritePending_) return;
    restorableStateWritePending_ = true;
    std::weak_ptr<Document> weak = weakSelf();
    DispatchQueue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->restorableStateWritePending_ = false;
        if (!self->closed_) self->writeRestorableState();
    });
}

void Document::writeRestorableState() {
    PlistDictionary file;
    if (auto current = currentWindow()) {
        if (auto w = current->window()) {
            Rect f = w->frame();
            file.emplace("frame", PlistValue(PlistArray{PlistValue(f.origin.x), PlistValue(f.origin.y),
                                                        PlistValue(f.size.width), PlistValue(f.size.height)}));
        }
    }
    file.emplace("document", PlistValue(encodeRestorableState()));
    try {
        FileManager::defaultManager().createDirectory(savedStateFolder());
        PropertyListSerialization::writeFile(savedStateFolder() / restorationIdentifier_, PlistValue(std::move(file)));
    } catch (...) {
        std::fprintf(stderr, "Failed to write %s\n", (savedStateFolder() / restorationIdentifier_).c_str());
    }
}

PlistDictionary Document::encodeRestorableState() {
    PlistDictionary state;
    const auto& controllers = windowControllers();
    if (controllers.size() > 1) {
        PlistArray frames;
        for (size_t i = 1; i < controllers.size(); ++i) {
            auto window = controllers[i]->windowIfLoaded();
            if (!window) continue;
            Rect f = window->frame();
            frames.emplace_back(PlistArray{PlistValue(f.origin.x), PlistValue(f.origin.y), PlistValue(f.size.width),
                                           PlistValue(f.size.height)});
        }
        state.emplace("additionalWindows", PlistValue(std::move(frames)));
    }
    state.emplace("playlistURL", PlistValue(playlistURL_.path()));
    saveLastPlayTime();
    savePlaylist();
    state.emplace("opensMedia", PlistValue(hasMedia()));
    return state;
}

void Document::restoreState(const PlistDictionary& state, bool modifiersHeld) {
    bool opensMedia = false;
    if (!modifiersHeld) {
        auto it = state.find("opensMedia");
        if (it != state.end() && it->second.asBool()) opensMedia = *it->second.asBool();
    }
    if (auto current = currentWindow()) {
        current->setDrawsBackground(!opensMedia);
        current->refreshTitleBarButtons();
    }
    auto frames = state.find("additionalWindows");
    if (frames != state.end() && frames->second.asArray()) {
        for (const PlistValue& f : *frames->second.asArray()) {
            const PlistArray* a = f.asArray();
            if (!a || a->size() != 4) continue;
            auto controller = makePlayerWindowController();
            if (!controller) break;
            addWindowController(controller);
            auto window = controller->playerWindow();
            if (!window) continue;
            attachWindow(window);
            if (auto pw = window->window()) {
                pw->setFrame(Rect((*a)[0].numberAsDouble().value_or(0), (*a)[1].numberAsDouble().value_or(0),
                                  (*a)[2].numberAsDouble().value_or(0), (*a)[3].numberAsDouble().value_or(0)),
                             false);
            }
            window->setDrawsBackground(!opensMedia);
            window->refreshTitleBarButtons();
            controller->showWindow(nullptr);
        }
    }
    auto url = state.find("playlistURL");
    if (url == state.end() || !url->second.asString()) return;
    playlistURL_ = URL::fileURL(*url->second.asString());
    try {
        playlist_->replaceContents(playlistURL_);
    } catch (...) {
        // A playlist that cannot be read leaves the document's playlist as it was.
    }
    if (opensMedia) {
        std::weak_ptr<Document> weak = weakSelf();
        DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) self->openCurrentItem(MediaOpenType::restore);
        });
    }
}

// --- Opening --------------------------------------------------------------------------------------------------------

void Document::closeMedia() { closeMediaResetting(std::nullopt); }

void Document::closeMediaResetting(std::optional<unsigned> resetOptions) {
    if (!hasMedia()) return;
    // A live AirPlay session ends first: its route lets go of the media.
    if (auto airPlay = documentHooks().airPlayMediaWillClose) airPlay(*this, closed_);
    setMediaState(MediaState::closing);
    // Paused before the time is saved: the time kept is the one the picture stands at.
    if (player_->impl()) player_->pause();
    saveLastPlayTime();
    setRepeatRange(std::nullopt, false);
    player_->close();
    bookmarks_.clear();
    bookmarksDidChange();
    subtitleSpeakers_.clear();
    subtitleListTracks_ = platform::IndexSet();
    savePlaylist();
    // Whoever sees the state become none sees the windows as they stay.
    if (resetOptions) resetPlayerWindows(*resetOptions);
    setMediaState(MediaState::none);
    // The display may sleep again at once when no other document plays.
    if (auto update = documentHooks().updateSleepAssertions) update();
}

// --- Menu validation ------------------------------------------------------------------------------------------------

std::optional<bool> Document::validatePlaybackMenuItem(const UserInterfaceItem& item) const {
    const std::string& a = item.action();
    bool ready = mediaState_ == MediaState::readyToPlay;
    auto hooks = documentHooks();
    bool airPlayFree = !(hooks.isAirPlayActive && hooks.isAirPlayActive(*this));
    auto is = [&](std::initializer_list<const char*> names) {
        for (const char* n : names) {
            if (a == n) return true;
        }
        return false;
    };
    if (a == "togglePlay:") return mediaState_ == MediaState::none || ready;
    if (is({"seekToBeginning:", "seekToEnd:", "seekBackward:", "seekForward:", "seekToTime:", "addBookmark:",
            "editBookmarks:"})) {
        return ready;
    }
    if (is({"stepBackward:", "stepForward:", "revertPlaySpeed:", "setRepeatRangeBegin:", "setRepeatRangeEnd:",
            "setRepeatRangeWithSubtitle:"})) {
        return ready && airPlayFree;
    }
    if (a == "seekToBackwardSubtitle:" || a == "seekToForwardSubtitle:")
        return ready && airPlayFree && !enabledSubtitleTracks().empty();
    if (is({"resetRepeatRangeBegin:", "moveRepeatRangeBeginBackward:", "moveRepeatRangeBeginForward:",
            "resetRepeatRangeEnd:", "moveRepeatRangeEndBackward:", "moveRepeatRangeEndForward:", "resetRepeatRange:",
            "moveRepeatRangeBackward:", "moveRepeatRangeForward:"})) {
        return ready && repeatRange().has_value() && airPlayFree;
    }
    if (a == "seekToBackwardChapter:" || a == "seekToForwardChapter:" || a == "seekToBackwardBookmark:" ||
        a == "seekToForwardBookmark:") {
        bool chapter = a.find("Chapter") != std::string::npos;
        auto marks = chapter ? chapters() : bookmarks_;
        auto i = indexAtCurrentTime(marks);
        bool forward = a.find("Forward") != std::string::npos;
        return ready && (!chapter || hasMedia()) && i && (forward ? *i + 1 < marks.size() : *i > 0);
    }
    if (a == "increasePlaySpeed:") return ready && airPlayFree && player_->playSpeed() < 8.0f;
    if (a == "decreasePlaySpeed:") return ready && airPlayFree && player_->playSpeed() > 0.1f;
    if (is({"resetRepeatRangeBegin:", "moveRepeatRangeBeginBackward:", "moveRepeatRangeBeginForward:",
            "resetRepeatRangeEnd:", "moveRepeatRangeEndBackward:", "moveRepeatRangeEndForward:", "resetRepeatRange:",
            "moveRepeatRangeBackward:", "moveRepeatRangeForward:"})) {
        return ready && airPlayFree && repeatRange_.range.has_value();
    }
    return std::nullopt;
}

bool Document::validateUserInterfaceItem(const UserInterfaceItem& item) {
    auto app = Application::shared();
    auto key = app->keyWindow();
    bool ours = false;
    auto hooks = documentHooks();
    if (hooks.isMenuOfOursOpen && hooks.isMenuOfOursOpen()) ours = true;
    if (key) {
        for (const auto& controller : windowControllers()) {
            if (controller->windowIfLoaded() == key) ours = true;
        }
        if (key->className() == "InspectorWindow") ours = true;
    }
    if (!ours) return false;
    // The subtitle and playlist commands: no other validator decides their items.
    if (auto subtitle = validateSubtitleMenuItem(item)) return *subtitle;
    if (auto playlist = validatePlaylistMenuItem(item)) return *playlist;
    if (auto playback = validatePlaybackMenuItem(item)) {
        if (!*playback) return false;
    }
    if (auto media = validateMediaMenuItem(item)) return *media;
    if (auto format = validateRemoteFormatItem(item)) return *format;
    if (auto audio = validateAudioMenuItem(item)) return *audio;
    // Commands whose tool window does not exist in this build are disabled, never faked.
    static const std::map<std::string, std::string, std::less<>> toolWindows = {
        {"addBookmark:", "bookmarks"}, {"editBookmarks:", "bookmarks"}, {"seekToTime:", "seekTo"},
        {"addAudioEQPreset:", "addName"}, {"savePlaylistAs:", "addName"}, {"openURL:", "openURL"},
        {"openRemoteServer:", "serverBrowser"}};
    if (auto it = toolWindows.find(item.action()); it != toolWindows.end()) {
        return hooks.hasToolWindow && hooks.hasToolWindow(it->second);
    }
    return platform::Document::validateUserInterfaceItem(item);
}

}  // namespace tavren
