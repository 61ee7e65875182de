// The document's state and its UI propagation: seams, life cycle, settings mirrors, and the registry behind updateUI.
#include "application/document/Document.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>

#include "application/document/DocumentController.h"
#include "application/document/DocumentInternal.h"
#include "application/document/MediaStates.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/media/EQPresets.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/foundation/SupportFolders.h"
#include "application/media/MediaImpl.h"
#include "application/media/PlayerImpl.h"
#include "application/media/Track.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Screen.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/FileManager.h"

namespace tavren {

using namespace platform;
using defaults::Key;

// --- Seams ----------------------------------------------------------------------------------------------------------

namespace {
// One lock guards both the factory and the hooks. As a local static it is built on first use, so a
// seam can be set from another file's static initialiser without depending on the order in which
// files are initialised.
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

// The counter keeps two names made in one process apart even if the random parts repeat, while the
// process ID and the random numbers separate different processes. The longest result is 51
// characters (8+1+4+1+16+1+20), so 80 bytes hold it with its terminator.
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

// Replaces the previous factory. Windows that exist already are not touched, since the factory is
// read at each call of makePlayerWindowController.
void setPlayerWindowControllerFactory(PlayerWindowControllerFactory factory) {
    std::lock_guard lock(seamMutex());
    factoryStorage() = std::move(factory);
}

// Returns null when no factory has been set, so callers need to test the result.
std::shared_ptr<PlayerWindowController> makePlayerWindowController() {
    PlayerWindowControllerFactory factory;
    {
        // The factory is copied out and the lock released before it is called. The mutex is not
        // recursive, so a factory that used one of these seams while the lock was held would
        // deadlock.
        std::lock_guard lock(seamMutex());
        factory = factoryStorage();
    }
    return factory ? factory() : nullptr;
}

void setDocumentHooks(DocumentHooks hooks) {
    std::lock_guard lock(seamMutex());
    hooksStorage() = std::move(hooks);
}

// Returns a copy, so a caller can test a hook and call it without holding the lock, and a hook may
// itself call setDocumentHooks. Each call sees the hooks as they were at that moment.
DocumentHooks documentHooks() {
    std::lock_guard lock(seamMutex());
    return hooksStorage();
}

// --- Life cycle -----------------------------------------------------------------------------------------------------

struct Document::Observation {
    // Each observed object is held strongly, so it still exists when its observer is removed, even
    // if the document has moved on to another one by then.
    std::vector<std::pair<std::shared_ptr<Observable>, std::string>> keyPaths;
    // Tokens are needed to remove notification observers. Dropping this structure without handing
    // them back would leave the handlers registered.
    std::vector<NotificationToken> notifications;
};

// Sets up nothing that needs a weak pointer to the document: weak_from_this is still empty while
// the constructor runs. That work waits for initialize.
Document::Document() = default;

// Documents are to be created here and not with make_shared alone: initialize needs the owning
// shared pointer to exist, because the observers it registers capture weakSelf().
std::shared_ptr<Document> Document::make() {
    auto document = std::make_shared<Document>();
    document->initialize();
    return document;
}

// In a const method weak_from_this yields a pointer to a const Object, hence the two casts. Before
// a shared pointer owns the document, or once its destruction has begun, the result is empty and
// locking it gives null.
std::weak_ptr<Document> Document::weakSelf() const {
    return std::static_pointer_cast<Document>(std::const_pointer_cast<Object>(weak_from_this().lock()));
}

// The order matters: the mirrors of the settings are read first, then the playlist and player are
// made and given their stored values, and only then are observers and actions installed, since
// subscribe observes player_.
void Document::initialize() {
    showsFrameRate_ = documentBoolSetting(Key::showsFrameRate);
    showsRemainedTime_ = documentBoolSetting(Key::showsRemainedTime);
    mediaEndedAction_ = defaults::enumValue<MediaEndedAction>(*settings(), Key::mediaEndedAction);
    playlistEndedAction_ = defaults::enumValue<PlaylistEndedAction>(*settings(), Key::playlistEndedAction);
    showsExternalURLs_ = documentBoolSetting(Key::showsExternalURLs);
    // The stored volume is on a 0...1 scale; anything else (the registered default among them) is brought into it.
    {
        // Clamping turns 3.0 into 1.0 and -0.5 into 0.0, but would let NaN through, because every
        // comparison with NaN is false. The finite test catches that, and infinities too, and
        // falls back to full volume.
        double volume = doubleSetting(Key::subtitleSpeechVolume);
        subtitleSpeechVolume_ = std::isfinite(volume) ? static_cast<float>(std::clamp(volume, 0.0, 1.0)) : 1.0f;
    }
    subtitleSpeechSpeed_ = static_cast<float>(doubleSetting(Key::subtitleSpeechSpeed));
    restorationIdentifier_ = uniqueFileName();
    playlist_ = Playlist::make();
    // Only a URL is chosen here. Its place in the untitled folder is what makes
    // hasUntitledPlaylist answer true.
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
    // Each button looks its command up by name when it is pressed, so it runs the same action as
    // the menu and the two cannot drift apart. The name is copied into a string that the action
    // owns.
    for (const auto& [button, command] : remote) {
        std::string action = command;
        addAction(button, [this, action](Object* sender) { perform(action, sender); });
    }
    // The two hold actions are registered with empty bodies, so holding those buttons is accepted
    // and does nothing.
    addAction("appleRemotePlayHoldAction:", [](Object*) {});
    addAction("appleRemoteMenuHoldAction:", [](Object*) {});
    // Full screen belongs to the window, so the command is passed on to it. Without a current
    // window the press is ignored.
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

// No shared pointer owns the document any more, so callbacks holding a weak one already do
// nothing. What is left is to take the registrations back from the centers and the player, which
// may live longer than the document.
Document::~Document() {
    unsubscribe();
    for (auto& [key, observation] : observations_) {
        for (auto& [object, path] : observation->keyPaths) ObservationCenter::shared().removeObserver(this, object.get(), path);
        for (auto& token : observation->notifications) NotificationCenter::defaultCenter().removeObserver(token);
    }
    // The time observers are kept without their type, so that the cast back must name the type the
    // player handed out. The player is tested because initialize may not have run.
    if (periodicTimeObserver_ && player_) {
        player_->removePeriodicTimeObserver(std::static_pointer_cast<Player::TimeObserver>(periodicTimeObserver_));
    }
    if (boundaryTimeObserver_ && player_) {
        player_->removeBoundaryTimeObserver(std::static_pointer_cast<Player::TimeObserver>(boundaryTimeObserver_));
    }
}

// On the main thread the block runs before this returns. From another thread it is queued, so the
// caller can't count on its effect yet, and it is dropped if the document goes away first. The
// queued block does not keep the document alive.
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

// Registers what the document follows for its whole life. Each observer is recorded in
// settingObservations_ or notificationTokens_, from which unsubscribe removes it; an observer
// added here without a record would stay behind.
void Document::subscribe() {
    auto& center = ObservationCenter::shared();
    auto defaults = std::static_pointer_cast<Observable>(settings());
    std::weak_ptr<Document> weak = weakSelf();
    auto follow = [&](Key key, void (Document::*handler)(const KVNotification&)) {
        // The local variable does not hide the namespace here: a name before :: is looked up among
        // namespaces and types only, so defaults:: still means the namespace.
        std::string path = defaults::storedName(key);
        center.addObserver(
            ObserverRef(static_cast<const Object*>(this)),
            [weak, handler](const KVNotification& n) {
                // A setting may change on any thread (the migration changes one on a worker): the reaction runs on
                // the main thread.
                if (auto self = weak.lock()) {
                    // The handler and the notification are captured by value, because the block
                    // may run after this callback has returned.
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
    follow(Key::fillingType, &Document::ud_fillingTypeDidChange);
    follow(Key::showsMediaTitleInTitleBar, &Document::ud_showsMediaTitleInTitleBarDidChange);
    follow(Key::supportsLibassHiDPI, &Document::ud_supportsLibassHiDPIDidChange);
    follow(Key::subtitleSpeechMode, &Document::ud_subtitleSpeechModeDidChange);

    center.addObserver(
        ObserverRef(static_cast<const Object*>(this)),
        [weak](const KVNotification&) {
            if (auto self = weak.lock()) {
                // While AirPlay plays, the session reports the playing state, not the waiting local player.
                self->onMain([](Document& d) {
                    // Reads the player's state when the block runs, not when the change was
                    // announced, so a queued block reports the latest state.
                    if (!d.isAirPlayActive()) d.setIsPlaying(d.player_->isPlaying());
                });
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

// The lists are cleared after removal, so a second call finds nothing left in them. Observers
// started for registered controls are not handled here: they live in observations_, and the
// destructor or stopObservingUISource removes them.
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
    // A playlist counts as untitled by where its URL lies, not by its name. Saving it elsewhere
    // and changing playlistURL_ is enough to make this false.
    return pathBegins(playlistURL_.path(), supportFolderURLs().untitled.path());
}

// Gives a fresh name on each call, so the new untitled playlist does not share a file with the one
// before it.
void Document::useNewUntitledPlaylistURL() {
    playlistURL_ = supportFolderURLs().untitled.appendingPathComponent(uniqueFileName(), false);
}

bool Document::hasMedia() const { return player_ && player_->media() != nullptr; }

// NaN stands for an unknown duration. Comparisons with it are false, so callers that test for a
// particular length, as isLiveRemoteMedia does, don't mistake missing media for a real value.
double Document::mediaDuration() const {
    auto impl = player_ ? player_->mediaImpl() : nullptr;
    return impl ? impl->duration() : std::nan("");
}

bool Document::isLiveRemoteMedia() const {
    auto media = player_->media();
    // A live stream is recognised as remote media with a duration of exactly 0. While the duration
    // is still NaN the test fails, so such media is not taken for live.
    return media && media->remoteInfo() && mediaDuration() == 0;
}

// Joins the tracks of all resources into one list, in resource order. No media, or media whose
// resources are not there yet, gives an empty list.
std::vector<std::shared_ptr<Track>> Document::mediaTracks() const {
    std::vector<std::shared_ptr<Track>> tracks;
    auto media = player_->media();
    if (!media) return tracks;
    auto resources = media->resources();
    if (!resources) return tracks;
    for (const auto& r : *resources) tracks.insert(tracks.end(), r.tracks.begin(), r.tracks.end());
    return tracks;
}

// Controllers of other kinds, and player controllers without a window, are skipped, so the result
// can be shorter than windowControllers() but holds no null.
std::vector<std::shared_ptr<PlayerWindow>> Document::playerWindows() const {
    std::vector<std::shared_ptr<PlayerWindow>> result;
    for (const auto& controller : windowControllers()) {
        if (auto pwc = std::dynamic_pointer_cast<PlayerWindowController>(controller)) {
            if (auto window = pwc->playerWindow()) result.push_back(window);
        }
    }
    return result;
}

std::shared_ptr<platform::Window> Document::visibleAlertWindow() const {
    auto current = currentWindow();
    auto window = current ? current->window() : nullptr;
    // A hidden window is treated like a missing one, so an alert is not attached to something the
    // user can't see. The callers pass the null on to the alert hook.
    return window && window->isVisible() ? window : nullptr;
}

void Document::setMediaState(MediaState state) {
    mediaState_ = state;
    updatePlayTimeStrings();
}

// Takes the value as given, without the clamping that initialize applies to the stored setting,
// and does not write it to the settings.
void Document::setSubtitleSpeechVolume(float v) {
    subtitleSpeechVolume_ = v;
    updateUI(UISource::subtitleSpeechVolume);
}

void Document::setSubtitleSpeechSpeed(float v) {
    subtitleSpeechSpeed_ = v;
    updateUI(UISource::subtitleSpeechSpeed);
}

// Only the setting is written. The mirror, the duration string and the controls follow through
// ud_showsRemainedTimeDidChange, so a change made elsewhere in the settings takes the same path.
void Document::toggleShowsRemainedTime(Object*) {
    settings()->set(defaults::storedName(Key::showsRemainedTime), PlistValue(!documentBoolSetting(Key::showsRemainedTime)));
}

// --- Settings reactions ---------------------------------------------------------------------------------------------

void Document::ud_showsRemainedTimeDidChange(const KVNotification&) {
    // The mirror is refreshed before the early return, so the choice is already right when media
    // is opened later.
    showsRemainedTime_ = documentBoolSetting(Key::showsRemainedTime);
    if (!hasMedia() || isLiveRemoteMedia()) return;
    durationString_ = Time(showsRemainedTime_ ? remainingTime() : mediaDuration()).string(playTimeStringOptions_);
    updateUI(UISource::durationString);
    // The full-screen time shows the same choice.
    if (documentBoolSetting(Key::showsPlayerTimeOSD))
        for (const auto& w : playerWindows()) w->refreshFullScreenTimeOSD();
}

void Document::ud_showsFrameRateDidChange(const KVNotification&) {
    showsFrameRate_ = documentBoolSetting(Key::showsFrameRate);
    updateFrameRates();
}

void Document::ud_usesExtendedVolumeDidChange(const KVNotification&) {
    // The range is pushed before the volume, so that a control has its new limits when the lowered
    // value arrives.
    updateUI(UISource::volumeRange);
    float largest = documentBoolSetting(Key::usesExtendedVolume) ? 4.0f : 1.0f;
    // With the volume at 2.5, switching the extended range off makes the limit 1.0, and both the
    // setting and the player drop to 1.0. Switching it on raises the limit to 4.0, and 2.5 or less
    // stays as it is.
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
    // All bits of the mask are set, unlike the single bit that the Dolby Vision handler passes for
    // the video menu.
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

// Files the object under every source its kind depends on. There are three cases for each source:
// nobody uses it yet, others do but not this UI, or this UI already has an entry that takes one
// more object.
void Document::addAutoUI(const std::shared_ptr<DocumentUI>& ui, const UIObject& object) {
    if (!ui) return;
    for (UISource source : UIObject::sources(object.kind)) {
        auto it = autoUIs_.find(source);
        if (it == autoUIs_.end()) {
            autoUIs_[source].push_back(Entry{ui, ui.get(), {object}});
            // Observation starts with the first registration for a source, so a source that no
            // control shows is not observed.
            observeUISource(source, ui, true);
            continue;
        }
        auto& entries = it->second;
        // An address alone does not identify a UI, since a new one may be allocated where a dead
        // one was. An expired entry is therefore not reused.
        auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const Entry& e) { return e.identity == ui.get() && !e.ui.expired(); });
        if (entry == entries.end()) {
            entries.push_back(Entry{ui, ui.get(), {object}});
            // A document-wide source is already observed thanks to its first entry. A window
            // source depends on the window's own objects, so each UI needs its own observation.
            if (isWindowSource(source)) observeUISource(source, ui, true);
            continue;
        }
        // Registering the same object twice leaves one copy, so it is updated once per change.
        if (std::find(entry->objects.begin(), entry->objects.end(), object) == entry->objects.end()) {
            entry->objects.push_back(object);
        }
    }
    // A new control shows the present state at once and need not wait for the next change. This
    // also runs for an object that was registered already.
    updateUIObject(ui, object, UISource::forceUpdate);
}

void Document::removeAutoUI(const std::shared_ptr<DocumentUI>& ui, const UIObject& object) {
    if (ui) removeAutoUI(ui.get(), object);
}

void Document::removeAutoUIs(const DocumentUI* identity, const std::vector<UIObject>& objects) {
    for (const auto& o : objects) removeAutoUI(identity, o);
}

// Works from the bare address, which is compared but never dereferenced. That lets a registration
// be undone while its UI is being destroyed, when no shared pointer to it can be had any more.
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
        // A window source stops as soon as its UI has no objects left. A document-wide one goes on
        // for the other UIs: with two windows registered, the first to leave changes nothing and
        // the second ends the observation.
        if (isWindowSource(source)) stopObservingUISource(source, identity);
        entries.erase(entry);
        if (entries.empty()) {
            if (isDocumentSource(source)) stopObservingUISource(source, nullptr);
            // This ends the life of the list that entries refers to, so nothing may use it after
            // this point. The next source looks up its own.
            autoUIs_.erase(it);
        }
    }
}

// The registration returned undoes this call when it is destroyed, so the caller must keep it as
// long as the controls are to be updated. Ignoring the result detaches them at once.
AutoUIRegistrationPtr Document::attachAutoUIs(const std::shared_ptr<DocumentUI>& ui, const std::vector<UIObject>& objects) {
    if (!ui) return nullptr;
    addAutoUIs(ui, objects);
    return std::make_unique<AutoUIRegistration>(weakSelf(), ui.get(), objects);
}

AutoUIRegistration::~AutoUIRegistration() {
    // The registration holds the document weakly, so it may outlive it. With the document gone
    // there is nothing left to detach.
    if (auto document = document_.lock()) document->removeAutoUIs(identity_, objects_);
}

// An object counts once for each source it is filed under: one control that depends on three
// sources adds 3. Entries whose UI is gone count until updateUI prunes them.
size_t Document::registeredObjectCount() const {
    size_t count = 0;
    for (const auto& [source, entries] : autoUIs_)
        for (const auto& entry : entries) count += entry.objects.size();
    return count;
}

// Keeps only the chosen IDs whose track is still in the media and enabled. Tracks without an ID
// are skipped. The set is rebuilt rather than edited, so IDs left over from earlier media
// disappear as well.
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
    // Pruning comes before the hook and the controls, so they see a selection without tracks that
    // are gone.
    if (source == UISource::tracks) pruneSubtitleListTracks();
    switch (source) {
        case UISource::arrangedItems:
        case UISource::currentItem:
        case UISource::mediaState:
        case UISource::tracks:
        case UISource::seekableRanges:
        case UISource::isPlaying:
        case UISource::playSpeed:
        // The desktop's media controls also show the playlist's repeat mode and shuffle.
        case UISource::isShuffled:
        case UISource::repeatMode:
            // This comes before the registry lookup, so the desktop's controls are told even when
            // no control of the document is registered for the source.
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
        // The locked pointer keeps the UI alive until the walk ends, even if a hook closes its
        // window, and the copied objects stay valid if the registry changes meanwhile.
        snapshot.emplace_back(std::move(ui), e.objects);
    }
    for (const auto& [ui, objects] : snapshot) {
        for (const auto& o : objects) {
            // An object in the snapshot may have lost its control since, for instance through an
            // update made earlier in this same walk.
            if (o.isGone()) continue;
            updateUIObject(ui, o, source);
        }
    }
    if (pruned) {
        // Conformers that went away without detaching are dropped (their windows are not kept alive).
        auto again = autoUIs_.find(source);
        // The source is looked up again because an update may have added or removed registrations,
        // which can invalidate the earlier iterator or remove the source altogether.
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

// Returns a copy, so the caller can add or remove registrations while going through it. A UI that
// is not registered gives an empty list.
std::vector<UIObject> Document::registeredObjects(UISource source, const DocumentUI* ui) const {
    auto it = autoUIs_.find(source);
    if (it == autoUIs_.end()) return {};
    for (const auto& e : it->second) {
        if (e.identity == ui) return e.objects;
    }
    return {};
}

bool Document::isObservingSource(UISource source, const DocumentUI* ui) const {
    // Uses the same key as observeUISource and stopObservingUISource: the UI counts for window
    // sources only, and for the others any UI gives the same answer.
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
    // The play time comes from a timer of the player, not from a key path, so it is ended
    // separately. Resetting the pointer is what lets observeUISource start it again.
    if (source == UISource::playTime && periodicTimeObserver_) {
        player_->removePeriodicTimeObserver(std::static_pointer_cast<Player::TimeObserver>(periodicTimeObserver_));
        periodicTimeObserver_.reset();
    }
}

// Connects one source to whatever announces its changes, and files the observers under the source,
// plus the UI for window sources. Each handler ends in updateUI, which reads the registry afresh,
// so controls registered later are served by the same observation.
void Document::observeUISource(UISource source, const std::shared_ptr<DocumentUI>& ui, bool start) {
    if (!start) {
        stopObservingUISource(source, ui.get());
        return;
    }
    std::pair<UISource, const DocumentUI*> key{source, isWindowSource(source) ? ui.get() : nullptr};
    auto observation = std::make_shared<Observation>();
    observations_[key] = observation;
    std::weak_ptr<Document> weak = weakSelf();
    // The source to push is separate from the path observed, as one property can refresh several
    // sources. With main false, the update runs at once on the thread that made the change; with
    // main true it goes through onMain.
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
    // A null object means the notification is accepted from any sender. It is copied for the
    // block, which may run after the callback has returned.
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
    // The track notifications arrive from every track in the application, so those of another
    // document's media have to be filtered out here. The media is compared when the block runs, so
    // a late message from media already replaced is dropped too.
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
            // (A subtitle speaker attached or detached pushes tracks where it changes, in the subtitle commands.)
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
            // The document has a single play time observer, shared by all its controls, so a
            // second one is not added while it runs.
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
            // The player's volume and the stored one can change separately, so both are followed.
            // Code that sets both, such as ud_usesExtendedVolumeDidChange, causes more than one
            // push, which only repeats the update.
            kv(player, "volume", source, true);
            kv(defaults, defaults::storedName(Key::volume), source, true);
            break;
        case UISource::audioDelay: kv(player, "audioDelay", source, true); break;
        case UISource::audioEQ:
            kv(player, "audioEQ", source, true);
            // The equaliser pop-up's menu marks the equaliser in use.
            kv(player, "audioEQ", UISource::audioEQPresets, true);
            break;
        // audioEQPresets and the video filter presets are followed for the document's life (its audio commands).
        case UISource::dv:
            // The decoder tells when it starts or stops showing Dolby Vision; the video menu marks it.
            note(DolbyVisionModeDidUpdateNotification, nullptr, [](Document& d, const Notification&) {
                d.updateUI(UISource::dv);
                // Binding the reference to a member of the returned copy keeps the whole copy
                // alive until the end of the if statement, so the hook can be called through it.
                if (const auto& menus = documentHooks().menuNeedsUpdate) menus("video", 0x800);
            });
            break;
        case UISource::isPIP:
            // The player view announces picture in picture by name (the document does not know the view).
            for (const char* name : {"didStartPIPNotification", "didStopPIPNotification"})
                note(name, nullptr, [](Document& d, const Notification&) { d.updateUI(UISource::isPIP); });
            break;
        case UISource::aspectRatio:
        case UISource::transform:
        case UISource::layoutType: {
            // The picture of the control's own window: its ratio, rotation and layout.
            auto window = ui ? ui->playerWindow() : nullptr;
            auto layer = window ? std::dynamic_pointer_cast<PlayerLayer>(window->playerOutlet()) : nullptr;
            // A control without a window, or whose window has no video, gets an empty observation
            // with nothing to listen to.
            if (!layer || !layer->video()) break;
            const char* path = source == UISource::aspectRatio ? "aspectRatio"
                               : source == UISource::transform ? "transform"
                                                               : "layoutType";
            // The video itself is recorded with the observation, so stopping later removes the
            // observer from this same object even if the layer shows another one by then.
            kv(std::static_pointer_cast<Observable>(layer->video()), path, source, true);
            break;
        }
        case UISource::audioDevice: kv(player, "audioDevice", source, true); break;
        default:
            // Sources pushed by the code that changes their state (videoEQ, usesVideoEQ and changedFilterName by
            // the player window).
            break;
    }
}

namespace {
// Whether two filter chains hold the same filters with the same values.
bool sameFilters(const VideoEQ& a, const VideoEQ& b) {
    // Filters are compared position by position, so the same filters in a different order count as
    // different.
    if (a.filters.size() != b.filters.size()) return false;
    for (size_t i = 0; i < a.filters.size(); ++i) {
        const auto& x = a.filters[i];
        const auto& y = b.filters[i];
        // Covers the same filter object in both chains, and two empty places. After this, one
        // missing filter means a difference.
        if (x == y) continue;
        if (!x || !y || x->name() != y->name() || x->isEnabled() != y->isEnabled()) return false;
        for (const auto& key : x->inputKeys())
            if (x->numberValue(key) != y->numberValue(key) || x->vectorValue(key) != y->vectorValue(key)) return false;
    }
    return true;
}
}  // namespace

void Document::videoEQPresetsDidChange() {
    // A window whose filters came from a preset the user edited shows the edit; one whose preset is gone goes back
    // to no filter.
    const auto presets = VideoEQPresetStore::shared().presets();
    for (const auto& window : playerWindows()) {
        // Only a window that shows a preset as stored (an edited one shows the user's own values).
        auto current = window->currentVideoEQ();
        // No current filter is treated as ID 0, which the next test skips together with every
        // other ID that is not positive.
        const int64_t id = current ? current->id : 0;
        if (id <= 0) continue;
        auto preset = std::find_if(presets.begin(), presets.end(), [&](const VideoEQ& p) { return p.id == id; });
        if (preset == presets.end()) {
            window->applyVideoEQ(VideoEQ::defaultValue(), localized("State > Filter Preset"), localized("State > Off"));
        } else if (preset->name != current->name || !sameFilters(*preset, *current)) {
            // Reached only if the name or a filter differs. A window whose preset was not touched
            // is left alone, and its filters are not applied again.
            window->applyVideoEQ(*preset, localized("State > Filter Preset"), preset->name);
        }
    }
    // Pushed even when no window changed.
    updateUI(UISource::videoEQ);
}

// Static and given a weak pointer, because the player keeps the block that calls this. A strong
// pointer there would make document and player keep each other alive.
void Document::applySeekSliderTime(const std::weak_ptr<Document>& document, Time time) {
    // While AirPlay plays, the session sets the play time.
    if (auto self = document.lock(); self && !self->isAirPlayActive()) self->setPlayTime(time);
}

}  // namespace tavren
