/*
 * Sets up the process-wide player application and then reacts to windows, keys, disk volumes and
 * audio devices. make() installs the object as the shared one and runs setUp, whose observers feed
 * the window methods that decide the main player window. Key-downs pass through sendEvent, which
 * tries the shortcut recorder, the playlist panel, an edited field and the main menu before the
 * standard dispatch. Stored audio settings are applied once
 * AudioDeviceManager_initObservingUserDefaults has run.
 */
#include "application/shell/Application.h"

#include "application/foundation/KeyEquivalents.h"
#include "application/foundation/ModalWindow.h"
#include "application/engine/playback/AudioDevice.h"
#include "application/foundation/ObservationCenter.h"
#include "application/foundation/Settings.h"
#include "application/shell/ShellDocuments.h"
#include "application/shell/ShortcutTables.h"
#include "platform/appkit/Control.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/FieldEditor.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/TableView.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/PowerAssertions.h"
#include "platform/system/VolumeMonitor.h"
#include "platform/dispatch/Dispatch.h"

#include <climits>
#include <filesystem>
#include "server-framework/NetworkFileManager.h"

namespace tavren {

std::shared_ptr<Application> Application::make(std::shared_ptr<ShellDocuments> documents) {
    auto application = std::make_shared<Application>();
    application->documents_ = std::move(documents);
    platform::Application::setShared(application);
    // The set-up runs only after make_shared owns the object: setUp takes weak_from_this, which is
    // still empty inside a constructor.
    application->setUp();
    return application;
}

std::shared_ptr<Application> Application::shared() {
    if (!platform::Application::hasShared()) return nullptr;
    return std::dynamic_pointer_cast<Application>(platform::Application::shared());
}

Application::Application() = default;

// The observers hold the application weakly, but their registrations would outlive it unless
// removed here. The device manager is held weakly too and may already be gone.
Application::~Application() {
    auto& center = platform::NotificationCenter::defaultCenter();
    for (auto& token : observers_) center.removeObserver(token);
    if (auto manager = audioDevicesManager_.lock()) manager->removeDevicesObserver(audioDevicesToken_);
}

// Only replaces the list; it posts no playlistsDidChangeNotification, so this call does not
// rebuild the submenu.
void Application::setPlaylists(std::vector<SavedPlaylist> playlists) { playlists_ = std::move(playlists); }

void Application::setUp() {
    if (setUp_) return;
    // Set before the work, so a nested or second call returns instead of registering the observers
    // twice.
    setUp_ = true;
    // The built-in shortcut presets are made from the keyboard layout when first asked for.
    installBuiltInShortcutPresets();
    platform::ValueTransformer::setValueTransformer(std::make_shared<NumberIsZeroTransformer>(),
                                                    NumberIsZeroTransformer::name);
    auto store = platform::UserDefaults::standard();
    defaults::registerAppDefaults(*store);
    if (documents_) documents_->migrateMediaStatesIfNeeded();
    // Disk volumes: the monitor's thread hands each event to the main queue.
    volumes_ = std::make_unique<platform::VolumeMonitor>([](const platform::VolumeEvent& event) {
        platform::DispatchQueue::main()->async([event] { announceVolumeEvent(event); });
    });
    // The saved network servers (an empty list when nothing is stored or it does not decode).
    farshore::NetworkFileManager::shared().setServerInfos(defaults::farshoreInfo(*store));

    installActions();

    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<Application> weak = std::static_pointer_cast<Application>(weak_from_this().lock());
    auto windowOf = [](const platform::Notification& n) { return n.objectAs<platform::Window>(); };
    observers_.push_back(center.addObserver(platform::Window::didBecomeKeyNotification, nullptr,
                                            [weak, windowOf](const platform::Notification& n) {
                                                if (auto self = weak.lock()) self->windowDidBecomeKey(windowOf(n));
                                            }));
    observers_.push_back(center.addObserver(platform::Window::didResignKeyNotification, nullptr,
                                            [weak, windowOf](const platform::Notification& n) {
                                                if (auto self = weak.lock()) self->windowDidResignKey(windowOf(n));
                                            }));
    observers_.push_back(center.addObserver(platform::Window::willCloseNotification, nullptr,
                                            [weak, windowOf](const platform::Notification& n) {
                                                if (auto self = weak.lock()) self->windowWillClose(windowOf(n));
                                            }));
    observers_.push_back(center.addObserver(playlistsDidChangeNotification, nullptr,
                                            [weak](const platform::Notification&) {
                                                if (auto self = weak.lock()) self->playlistsDidChange();
                                            }));
}

void Application::AudioDeviceManager_initObservingUserDefaults() {
    std::weak_ptr<Application> weak = std::static_pointer_cast<Application>(weak_from_this().lock());
    // The initial option asks for a first call at registration, so devices already present take
    // their settings without waiting for a change.
    ObservationCenter::shared().addObserver(
        static_cast<const platform::Object*>(this),
        [weak](const KVNotification&) {
            if (auto self = weak.lock()) self->ud_audioDeviceInfoDidChange();
        },
        platform::UserDefaults::standard(), "Tavren_audioDeviceInfo", platform::KVOptions::initial);
    // A device that appears later (headphones plugged in, a receiver switched on) takes its stored settings too.
    auto manager = AudioDeviceManager::sharedManager();
    // The same manager is not followed twice. When the shared manager is another one, the observer
    // moves to it, and the old token is used up first because it belongs to the manager that
    // issued it.
    if (!manager || audioDevicesManager_.lock() == manager) return;
    if (auto previous = audioDevicesManager_.lock()) previous->removeDevicesObserver(audioDevicesToken_);
    audioDevicesManager_ = manager;
    audioDevicesToken_ = manager->addDevicesObserver([weak] {
        if (auto self = weak.lock()) self->ud_audioDeviceInfoDidChange();
    });
}

void Application::ud_audioDeviceInfoDidChange() {
    auto manager = AudioDeviceManager::sharedManager();
    for (const auto& entry : defaults::audioDeviceInfo(*platform::UserDefaults::standard())) {
        auto device = manager->audioDeviceForIdentifier(entry.identifier);
        if (!device) continue;
        // A channel count that does not fit the device's integer skips the whole entry.
        if (entry.channelCount < INT32_MIN || entry.channelCount > INT32_MAX) continue;
        std::vector<DigitalAudioCodec> codecs;
        for (int64_t value : defaults::digitalAudioCodecs(entry.passthroughCodecs))
            codecs.push_back(static_cast<DigitalAudioCodec>(value));
        // Compared before the setters overwrite the old values. The setters run either way, but
        // the notification is posted only on a difference, so a repeated run with the same
        // settings leaves the players alone. Codecs compare in order, so the same ones in another
        // sequence count as a change.
        const bool changes = device->channelCount() != static_cast<int32_t>(entry.channelCount) ||
                             device->audioDelay() != double(entry.delay) || device->supportedDAOCodecs() != codecs;
        device->setChannelCount(static_cast<int32_t>(entry.channelCount));
        device->setAudioDelay(entry.delay);
        device->setSupportedDAOCodecs(std::move(codecs));
        // Players on this device look at it again: its delay reaches their clocks, its pass-through codecs the
        // arbiter's decision.
        if (changes) platform::NotificationCenter::defaultCenter().post(AudioDeviceDidChangeNotification, device);
    }
}

// Only mounts are delayed and filtered: "/media/disk/EFI" ends in the component "EFI" and is
// dropped, while its unmount is still posted. The path is copied into the delayed closure because
// the event reference need not last the second.
void Application::announceVolumeEvent(const platform::VolumeEvent& event) {
    auto post = [](const std::string& kind, const std::string& path) {
        platform::NotificationCenter::defaultCenter().post(diskStatusChangedNotification, nullptr,
                                                           {{"event", kind}, {"path", path}});
    };
    switch (event.kind) {
    case platform::VolumeEvent::Kind::mount:
        if (std::filesystem::path(event.path).filename() == "EFI") return;
        platform::DispatchQueue::main()->asyncAfter(1.0, [post, path = event.path] { post("mount", path); });
        break;
    case platform::VolumeEvent::Kind::unmount: post("unmount", event.path); break;
    case platform::VolumeEvent::Kind::description: post("description", event.path); break;
    }
}

// An identifier of 0 means that no assertion is held, so each branch acts only on a transition:
// two calls while playing create one assertion, and the first call after playback ends releases
// it. Without documents both conditions are false, and whatever is held is released.
void Application::updateSleepAssertions() {
    const bool playing = documents_ && documents_->isAnyDocumentPlaying();
    if (playing && displaySleepAssertionID == 0) {
        displaySleepAssertionID = platform::PowerAssertions::createDisplayAssertion("Tavren Playing");
    } else if (!playing && displaySleepAssertionID != 0) {
        platform::PowerAssertions::releaseDisplayAssertion(displaySleepAssertionID);
        displaySleepAssertionID = 0;
    }
    const bool streaming = documents_ && documents_->isAnyAirPlaySessionLive();
    if (streaming && systemSleepAssertionID == 0) {
        systemSleepAssertionID = platform::PowerAssertions::createSystemAssertion("Tavren AirPlay Session");
    } else if (!streaming && systemSleepAssertionID != 0) {
        platform::PowerAssertions::releaseSystemAssertion(systemSleepAssertionID);
        systemSleepAssertionID = 0;
    }
}

// Observers of the first notification still read the old window from mainPlayerWindow(), those of
// the second the new one, so the assignment has to stay between the two.
void Application::changeMainPlayerWindow(const std::shared_ptr<platform::Window>& window) {
    postNotification(willChangeMainPlayerWindowNotification);
    mainPlayerWindow_ = window;
    postNotification(didChangeMainPlayerWindowNotification);
}

// A tool window becoming key fails the player test and leaves the main player window as it was. A
// player window that is already the main one posts no change but still goes on to the auto-hide.
void Application::windowDidBecomeKey(const std::shared_ptr<platform::Window>& window) {
    if (!window || !documents_ || !documents_->isPlayerWindow(*window)) return;
    auto old = mainPlayerWindow_.lock();
    if (old != window) changeMainPlayerWindow(window);
    // Becoming key again re-arms the auto-hide of the controls when a media is open.
    if (documents_->hasMedia(*window))
        documents_->hideControlsAfter(*window, platform::UserDefaults::standard()->doubleValue("Tavren_autohideUIInterval"));
}

// Clears the main player window only when the application is active and no document remains; in
// other cases losing key status keeps it. A window already destroyed reads as null through the
// weak pointer, so no change is posted for it.
void Application::windowDidResignKey(const std::shared_ptr<platform::Window>&) {
    if (!isActive()) return;
    if (documents_ && documents_->documentCount() > 0) return;
    if (mainPlayerWindow_.lock()) changeMainPlayerWindow(nullptr);
}

void Application::windowWillClose(const std::shared_ptr<platform::Window>& window) {
    // The null test matters: without it a null window would equal an empty main player window and
    // post a needless pair of notifications.
    if (!window || window != mainPlayerWindow_.lock()) return;
    changeMainPlayerWindow(nullptr);
}

void Application::hideKeyPlayerWindowControls(double delay) {
    auto key = keyWindow();
    if (documents_ && key && documents_->isPlayerWindow(*key) && documents_->hasMedia(*key))
        documents_->hideControlsAfter(*key, delay);
}

// ---- The shortcut recorder's keys

bool Application::routeKeyToShortcutRecorder(const platform::Event& event) {
    if (event.type != platform::EventType::keyDown) return false;
    auto key = keyWindow();
    if (!key || (documents_ && documents_->isPlayerWindow(*key)) || key->className() == "InspectorWindow") return false;
    auto editor = platform::FieldEditor::activeEditor(*key);
    if (!editor || !editor->recordsKeys()) return false;
    editor->recordKey(event.modifierFlags, event.keyCode);
    return true;
}

// The order matters. The recorder comes first so that a bound key is recorded, not run; the
// playlist keys come before the menu, which could otherwise claim Return or an arrow. The menu's
// equivalents are tried here only for a player or inspector window and outside a modal session.
// handlePlaylistKey may dispatch the event itself and then returns true, so it is not sent twice.
void Application::sendEvent(const platform::Event& event) {
    if (routeKeyToShortcutRecorder(event)) return;
    if (event.type == platform::EventType::keyDown) {
        // The key is the current event for what it triggers here (a panel opened by a key takes the keys at once).
        CurrentEventScope current(*this, event);
        auto key = keyWindow();
        const bool routed = key && ((documents_ && documents_->isPlayerWindow(*key)) ||
                                    key->className() == "InspectorWindow");
        if (routed && handlePlaylistKey(event)) return;
        // Typing into a field (the playlist's search field) goes to the field, never to single-key shortcuts.
        auto field = key ? std::dynamic_pointer_cast<platform::TextField>(key->firstResponder()) : nullptr;
        if (field && field->isEditing()) return platform::Application::sendEvent(event);
        if (routed && !isModalSessionRunning() && performMainMenuKeyEquivalent(event)) return;
    }
    platform::Application::sendEvent(event);
}

void Application::modifierFlagsChanged() {
    if (documents_) documents_->modifierFlagsChanged();
    if (modifierFlagsFollower_) modifierFlagsFollower_();
}

// ---- The playlist panel's keys --------------------------------------------------------------------------------------

bool Application::handlePlaylistKey(const platform::Event& event) {
    namespace KeyCode = platform::KeyCode;
    auto key = keyWindow();
    auto table = key && documents_ ? documents_->playlistTableView(*key) : nullptr;
    if (!table) return false;
    auto responder = key->firstResponder();
    auto defaults = platform::UserDefaults::standard();
    const bool isPlayer = documents_->isPlayerWindow(*key);
    auto field = std::dynamic_pointer_cast<platform::TextField>(responder);
    if (field && field->isEditing()) {
        // The search field (or any field being edited in the window): Escape and Down lead to the table.
        const bool escape = event.keyCode == KeyCode::escape;
        if (escape || event.keyCode == KeyCode::downArrow) {
            // Down with an empty table is swallowed and editing goes on. Escape leaves the field
            // even then, but there is no row to select.
            if (!escape && table->numberOfRows() == 0) return true;
            field->endEditing();
            key->makeFirstResponder(table);
            if (table->numberOfRows() > 0) table->selectRowIndexes(platform::IndexSet::single(0), true);
            if (escape && isPlayer)
                documents_->hideControlsAfter(*key, defaults->doubleValue("Tavren_autohideUIInterval"));
            return true;
        }
        // Goes to the base dispatch directly: this class's sendEvent would call this method again
        // for the same event, without end. Returning true keeps typed characters away from the
        // menu's shortcuts.
        platform::Application::sendEvent(event);
        return true;
    }
    if (responder != std::static_pointer_cast<platform::Responder>(table)) return false;
    if (event.keyCode == KeyCode::returnKey || event.keyCode == KeyCode::keypadEnter) {
        // With no row selected or the setting off, the key is not taken and can still serve as a
        // shortcut. Otherwise the table's double-click action is sent, so Return opens a row the
        // same way as the mouse.
        if (table->selectedRow() < 0 || !defaults->boolValue("Tavren_usesReturnEnterKeysInPlaylistPanel")) return false;
        sendAction(table->doubleAction, table->target(), table.get());
        return true;
    }
    if (event.keyCode == KeyCode::upArrow || event.keyCode == KeyCode::downArrow) {
        // With the setting off, the arrows stay free for the menu's shortcuts. With it on, the
        // table gets the key directly, and a player window is asked to keep its controls shown
        // while the rows are walked.
        if (!defaults->boolValue("Tavren_usesUpDownArrowKeysInPlaylistPanel")) return false;
        table->keyDown(event);
        if (isPlayer) documents_->keepControlsShown(*key);
        return true;
    }
    return false;
}

}  // namespace tavren
