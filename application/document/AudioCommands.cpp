// The audio commands of a document: audio sync, the ten-band equaliser and its presets, the output device and
// digital pass-through; each tells the user and is recorded with the audio tracks of the current item.
#include <algorithm>
#include <cmath>

#include "application/foundation/AppKitExtensions.h"
#include "application/document/Document.h"
#include "application/engine/playback/AudioDevice.h"
#include "application/foundation/Localization.h"
#include "application/foundation/LocalizedTitles.h"
#include "application/foundation/Settings.h"
#include "application/media/EQPresets.h"
#include "application/media/PlayerImpl.h"
#include "application/media/Track.h"
#include "application/player/Player.h"
#include "platform/appkit/Menu.h"
#include "platform/foundation/NotificationCenter.h"

namespace tavren {

using namespace platform;
using defaults::Key;

namespace {

std::shared_ptr<UserDefaults> audioStore() { return UserDefaults::standard(); }
double audioNumber(Key key) { return audioStore()->doubleValue(defaults::storedName(key)); }
std::string audioText(Key key) {
    PlistValue v = audioStore()->object(defaults::storedName(key)).value_or(PlistValue());
    const std::string* s = v.asString();
    return s ? *s : std::string();
}

std::optional<AudioEQ> presetWithId(int64_t id) {
    for (const auto& p : AudioEQ::builtInPresets())
        if (p.id == id) return p;
    for (const auto& p : AudioEQPresetStore::shared().presets())
        if (p.id == id) return p;
    return std::nullopt;
}

}  // namespace

std::optional<AudioEQ> Document::currentAudioEQ() const {
    auto impl = player_->impl();
    return impl ? impl->audioEQ() : std::nullopt;
}

void Document::applyAudioEQ(std::optional<AudioEQ> eq, bool showsMessage, int editedBand) {
    if (!eq) {
        lastAppliedAudioEQId_.reset();
    } else if (eq->id >= AudioEQ::firstUserPresetId) {
        lastAppliedAudioEQId_ = eq->id;
    } else if (eq->id >= AudioEQ::firstBuiltInPresetId && eq->id <= AudioEQ::lastBuiltInPresetId) {
        lastAppliedAudioEQId_.reset();
    }
    if (showsMessage) {
        std::string info = !eq ? localized("State > Off")
                               : (eq->name.empty() ? localized("mkT-Jq-BKk.title", "MainMenu") : eq->name);
        showStatusMessage(localized("3HM-iA-90J.title", "MainMenu"), info);
    }
    player_->willChangeValueForKey("audioEQ");
    if (auto impl = player_->impl()) impl->setAudioEQ(eq);
    player_->didChangeValueForKey("audioEQ");
    updateTrackStates(MediaType::audio, editedBand != 10);
}

void Document::changeAudioSync(double delay) {
    if (!std::isfinite(delay)) return;
    const double d = std::clamp(delay, -10.0, 10.0);
    showStatusMessage(localized("State > Audio Sync"), d != 0 ? delayText(d) : localized("Default"), d != 0);
    player_->setAudioDelay(d);
    if (hasMedia()) updateTrackStates(MediaType::audio, true);
}

void Document::setAudioDevice(const std::shared_ptr<AudioDevice>& device) {
    const std::string name = device ? device->name() : std::string();
    showStatusMessage(localized("E4x-2t-BJQ.title", "MainMenu"), name.empty() ? localized("State > Auto") : name);
    player_->setAudioDevice(device);
    updateTrackStates(MediaType::audio, false);
}

void Document::audioEQPresetsDidChange() {
    auto current = currentAudioEQ();
    // The equaliser in use follows the stored user presets: a changed one is applied as stored, and one that is not
    // among them (a removed preset, or a built-in or hand-edited equaliser) is switched off.
    if (!current) return;
    for (const auto& stored : AudioEQPresetStore::shared().presets()) {
        if (stored.id != current->id) continue;
        if (stored.name == current->name && stored.values == current->values) return;
        applyAudioEQ(stored, true, 10);
        return;
    }
    applyAudioEQ(std::nullopt, true, 10);
}

void Document::audioDevicesDidChange() {
    updateUI(UISource::audioDevices);
    auto device = player_->audioDevice();
    if (!hasMedia() || !device) return;
    auto devices = AudioDeviceManager::sharedManager()->devices();
    if (std::find(devices.begin(), devices.end(), device) == devices.end()) setAudioDevice(nullptr);
}

void Document::defaultAudioDeviceDidChange() {
    updateUI(UISource::defaultAudioDevice);
    if (!hasMedia()) return;
    auto manager = AudioDeviceManager::sharedManager();
    auto devices = manager->devices();
    if (auto device = player_->audioDevice(); device && std::find(devices.begin(), devices.end(), device) != devices.end())
        return;
    if (auto chosen = manager->audioDeviceForIdentifier(audioText(Key::defaultAudioDeviceIdentifier))) setAudioDevice(chosen);
}

std::optional<bool> Document::validateAudioMenuItem(const UserInterfaceItem& item) const {
    const std::string& a = item.action();
    if (a == "pullAudioSync:" || a == "pushAudioSync:" || a == "revertAudioSync:" || a == "changeAudioEQ:" ||
        a == "changeAudioDevice:")
        return mediaState_ == MediaState::readyToPlay;
    if (a == "updateAudioEQPreset:") {
        auto current = currentAudioEQ();
        return current && lastAppliedAudioEQId_ && *lastAppliedAudioEQId_ != current->id;
    }
    if (a == "addAudioEQPreset:") return currentAudioEQ().has_value() && respondsTo(a);
    if (a == "toggleMute:" || a == "increaseVolume:" || a == "decreaseVolume:") return true;
    return std::nullopt;
}

void Document::installAudioCommandActions() {
    addAction("pullAudioSync:", [this](Object*) { changeAudioSync(player_->audioDelay() - audioNumber(Key::audioDelayUnit)); });
    addAction("pushAudioSync:", [this](Object*) { changeAudioSync(player_->audioDelay() + audioNumber(Key::audioDelayUnit)); });
    addAction("revertAudioSync:", [this](Object*) { changeAudioSync(0); });
    addAction("changeAudioEQ:", [this](Object* sender) {
        auto item = dynamic_cast<MenuItem*>(sender);
        if (!hasMedia() || !item) return;
        const long t = item->tag();
        auto current = currentAudioEQ();
        if (t == 0) {
            if (current && current->name.empty()) return;
            lastAppliedAudioEQId_.reset();
            AudioEQ custom;
            custom.id = 0;
            custom.values = current ? current->values : std::vector<float>(AudioEQ::bandCount, 0.0f);
            applyAudioEQ(custom, true, 10);
        } else if (t == -1) {
            if (current) applyAudioEQ(std::nullopt, true, 10);
        } else {
            if (current && current->id == t) return;
            applyAudioEQ(presetWithId(t), true, 10);
        }
    });
    // The current equaliser saved under a new name (the add-name sheet over the current window), then applied.
    addAction("addAudioEQPreset:", [this](Object*) {
        auto hooks = documentHooks();
        auto window = currentWindow();
        if (!currentAudioEQ() || !window || !hooks.showAddNameSheet) return;
        std::vector<std::string> names;
        for (const auto& preset : AudioEQPresetStore::shared().presets()) names.push_back(preset.name);
        std::weak_ptr<Document> weak = weakSelf();
        hooks.showAddNameSheet(ControlPanelTab::audio, window, names, [weak](std::optional<std::string> name) {
            auto self = weak.lock();
            if (!self) return;
            auto current = self->currentAudioEQ();
            if (!name || name->empty() || !current) {
                self->updateUI(UISource::audioEQ);  // a cancelled sheet leaves the controls as the equaliser is
                return;
            }
            self->applyAudioEQ(AudioEQPresetStore::shared().addPreset(*name, current->values), true, 10);
        });
    });
    addAction("manageAudioEQPresets:", [this](Object*) {
        // The controls show the equaliser as it is before the window over them lets the user change its presets.
        updateUI(UISource::audioEQ);
        if (auto show = documentHooks().showAudioEQPresetsManageWindow) show();
    });
    addAction("updateAudioEQPreset:", [this](Object* sender) {
        const auto tag = senderTag(sender);
        auto current = currentAudioEQ();
        if (!tag || !current) return;
        for (const auto& stored : AudioEQPresetStore::shared().presets()) {
            if (stored.id != *tag) continue;
            AudioEQ updated{stored.id, stored.name, current->values};
            AudioEQPresetStore::shared().updatePreset(updated);
            applyAudioEQ(updated, true, 10);
            return;
        }
    });
    addAction("changeAudioDevice:", [this](Object* sender) {
        const auto tag = senderTag(sender);
        if (!tag) return;
        auto devices = AudioDeviceManager::sharedManager()->devices();
        // A menu item names its device; one that has gone since the menu was built is not replaced by another.
        if (auto* menuItem = dynamic_cast<platform::MenuItem*>(sender))
            if (auto device = std::dynamic_pointer_cast<AudioDevice>(menuItem->representedObject())) {
                if (std::find(devices.begin(), devices.end(), device) != devices.end()) setAudioDevice(device);
                return;
            }
        const long t = *tag;
        setAudioDevice(t >= 0 && static_cast<size_t>(t) < devices.size() ? devices[static_cast<size_t>(t)] : nullptr);
    });
    addAction("toggleDigitalAudioOut:", [this](Object* sender) {
        const auto tag = senderTag(sender);
        if (!tag || !hasMedia()) return;
        auto track = trackWithId(*tag);
        if (!track || track->impl()->mediaType() != MediaType::audio || !track->isEnabled()) return;
        const bool on = player_->isDigitalAudioOut(track);
        showStatusMessage(localized("Menu > Digital Audio Out"), localized(on ? "State > Off" : "State > On"));
        player_->setDigitalAudioOut(!on, track);
        if (auto update = documentHooks().menuNeedsUpdate) {
            update("media", 1);
            update("audio", 1);
        }
        updateUI(UISource::tracks);
    });

    // The stored presets are followed while the document lives.
    std::weak_ptr<Document> weak = weakSelf();
    notificationTokens_.push_back(NotificationCenter::defaultCenter().addObserver(
        AudioEQPresetsDidChangeNotification, nullptr, [weak](const Notification&) {
            DispatchQueue::main()->async([weak] {
                if (auto self = weak.lock(); self && !self->isClosed()) {
                    self->audioEQPresetsDidChange();
                    self->updateUI(UISource::audioEQPresets);
                }
            });
        }));
    // The video filter presets too: a window showing an edited preset shows the edit.
    notificationTokens_.push_back(NotificationCenter::defaultCenter().addObserver(
        VideoEQPresetsDidChangeNotification, nullptr, [weak](const Notification&) {
            DispatchQueue::main()->async([weak] {
                if (auto self = weak.lock(); self && !self->isClosed()) self->videoEQPresetsDidChange();
            });
        }));
}

void Document::observeAudioDevices() {
    if (deviceObserverToken_) return;
    // Made with the first media: a document that never plays never asks the sound server for its devices.
    std::weak_ptr<Document> weak = weakSelf();
    deviceObserverToken_ = AudioDeviceManager::sharedManager()->addDefaultDeviceObserver([weak] {
        DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock(); self && !self->isClosed()) self->audioDevicesDidChange();
        });
    });
}

void Document::applyOpenAudioDefaults(MediaOpenType type) {
    observeAudioDevices();
    const bool keeps = type == MediaOpenType::nextItem && audioStore()->boolValue(defaults::storedName(Key::keepsMovieSettingsInPlaylist));
    if (auto device = AudioDeviceManager::sharedManager()->audioDeviceForIdentifier(audioText(Key::defaultAudioDeviceIdentifier))) {
        if (!(keeps && playlistPlayerOptions_ && playlistPlayerOptions_->audioDevice)) player_->setAudioDevice(device);
    }
}

void Document::applyDefaultAudioEQ(MediaOpenType type) {
    if (type == MediaOpenType::nextItem && audioStore()->boolValue(defaults::storedName(Key::keepsMovieSettingsInPlaylist)))
        return;
    const auto id = static_cast<int64_t>(audioNumber(Key::defaultAudioEQPresetId));
    if (auto preset = presetWithId(id)) applyAudioEQ(preset, false, 10);
}

void Document::ud_defaultAudioDeviceDidChange(const KVNotification&) { defaultAudioDeviceDidChange(); }

void Document::removeAudioCommandObservers() {
    if (deviceObserverToken_) AudioDeviceManager::sharedManager()->removeDefaultDeviceObserver(deviceObserverToken_);
    deviceObserverToken_ = 0;
}

}  // namespace tavren
