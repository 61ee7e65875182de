// Play speed, volume and mute commands of a document.
#include <cmath>
#include <cstdio>

#include "application/document/Document.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/foundation/ValueExtensions.h"
#include "application/media/MediaImpl.h"
#include "application/media/SubtitleSpeaker.h"
#include "application/media/Track.h"
#include "application/media/TrackImpl.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Slider.h"
#include "platform/foundation/NumberText.h"

namespace tavren {

using namespace platform;
using defaults::Key;

namespace {
// Carries out the speed, volume and mute commands on a document's player. The speed commands all
// end in applyPlaySpeed, which rounds, limits, announces and sets the rate. The volume commands
// end in setVolume, which stores the value in the user defaults before it touches the player and
// the subtitle speakers. restoreVolume reads those defaults back for a media, and
// installAudioAndSpeedActions ties the methods to action names.
std::shared_ptr<UserDefaults> speedStore() { return UserDefaults::standard(); }
bool speedFlag(Key key) { return speedStore()->boolValue(defaults::storedName(key)); }
double speedNumber(Key key) { return speedStore()->doubleValue(defaults::storedName(key)); }
// Reads the event being handled at this moment, so the answer only fits a call made from within a
// command. Without a current event it is false.
bool speedOptionHeld() {
    const Event* event = Application::shared()->currentEvent();
    return event && (event->modifierFlags & 0x80000) != 0;
}
}  // namespace

// Whole speeds lose their decimals: 2.0f gives "2×" and 1.25f gives "1.25×". The cast to int needs
// a finite value in int's range.
std::string playSpeedTitle(float speed) {
    double v = speed;
    char text[32];
    if (v == std::floor(v)) {
        platform::cSnprintf(text, sizeof text, "%d\u00d7", static_cast<int>(v));
        return text;
    }
    // The shortest decimal that gives the float back: 0.7 for 0.7f, 1.15 for 1.15f.
    return platform::shortestText(speed) + "\u00d7";
}

void Document::applyPlaySpeed(float speed) {
    if (!hasMedia() || !std::isfinite(speed)) return;
    auto hooks = documentHooks();
    if (hooks.isAirPlayActive && hooks.isAirPlayActive(*this)) return;
    // Rounding comes before the limits and removes the drift of repeated float steps. An input of
    // 0.04 stays 0.04 and is then raised to 0.1.
    float v = static_cast<float>(roundedToHundredths(speed));
    v = std::min(std::max(v, 0.1f), 8.0f);
    auto impl = player_->mediaImpl();
    auto preferred = impl ? impl->preferredRate() : std::nullopt;
    // The comparison is exact and uses the rounded speed: a preferred rate of 1.333 is applied as
    // 1.33, so its number is shown instead of "Default".
    std::string info = preferred && *preferred == v ? localized("Default") : playSpeedTitle(v);
    showStatusMessage(localized("PAy-Nu-Gb7.title", "MainMenu"), info, true);
    player_->setPlaySpeed(v);
}

void Document::changePlaySpeed(Object* sender) {
    if (auto item = dynamic_cast<MenuItem*>(sender)) {
        // The tag holds the speed in percent, so 150 means 1.5.
        applyPlaySpeed(static_cast<float>(item->tag()) / 100.0f);
    } else if (auto slider = dynamic_cast<Slider*>(sender)) {
        applyPlaySpeed(static_cast<float>(slider->doubleValue()));
    }
}

// No limit is checked here: a step up from 8 is brought back to 8 by applyPlaySpeed.
void Document::increasePlaySpeed(Object*) {
    if (hasMedia()) applyPlaySpeed(player_->playSpeed() + static_cast<float>(speedNumber(Key::playSpeedUnit)));
}

void Document::decreasePlaySpeed(Object*) {
    if (hasMedia()) applyPlaySpeed(player_->playSpeed() - static_cast<float>(speedNumber(Key::playSpeedUnit)));
}

void Document::revertPlaySpeed(Object*) {
    if (!hasMedia()) return;
    auto impl = player_->mediaImpl();
    applyPlaySpeed(impl && impl->preferredRate() ? *impl->preferredRate() : 1.0f);
}

// With keepsVolume set, the stored volume is used; otherwise the first enabled audio track's
// preferred volume replaces it. A preferred 1.5 becomes 1.0 unless extended volume is on. The
// player is set directly, so the stored volume stays as it was.
void Document::restoreVolume() {
    if (!hasMedia()) return;
    double largest = speedFlag(Key::usesExtendedVolume) ? 4.0 : 1.0;
    double v = speedNumber(Key::volume);
    if (!speedFlag(Key::keepsVolume)) {
        for (const auto& track : mediaTracks()) {
            if (track->impl()->mediaType() == MediaType::audio && track->isEnabled()) {
                v = track->impl()->preferredVolume();
                break;
            }
        }
    }
    // A media without an audio track, or a saved value out of range, starts from the setting within the slider's
    // range.
    if (!std::isfinite(v)) v = speedNumber(Key::volume);
    // The stored number may itself be NaN, which std::clamp would pass through.
    if (!std::isfinite(v)) v = 1;
    player_->setVolume(static_cast<float>(std::clamp(v, 0.0, largest)));
    player_->setMuted(speedFlag(Key::muted));
}

// A null document changes only the stored volume. Negative and non-finite input counts as 0.
void Document::setVolume(float volume, Document* document) {
    double bound = speedFlag(Key::usesExtendedVolume) ? 4.0 : 1.0;
    // The volume is a Float: it stands for the shortest decimal that gives it back (0.9f is 0.9, not 0.8999999762),
    // which is the number stored, shown and compared.
    double x = std::isfinite(volume) && volume >= 0 ? platform::decimalValue(volume) : 0;
    double v = std::min(x, bound);
    speedStore()->set(defaults::storedName(Key::volume), PlistValue(v));
    if (!document) return;
    document->showStatusMessage(localized("xcX-AJ-BmL.title", "MainMenu"), volumeInfoText(static_cast<float>(v)), true);
    speedStore()->set(defaults::storedName(Key::muted), PlistValue(false));
    document->player_->setVolume(static_cast<float>(v));
    document->player_->setMuted(false);
    // Taken from x and capped at full: a volume of 1.5 gives 1.0 here, even where the player gets
    // 1.5.
    document->subtitleSpeechVolume_ = static_cast<float>(std::min(1.0, x));
    // The speech follows the volume up to full, and a volume change unmutes it with the player.
    for (const auto& speaker : document->subtitleSpeakers_) {
        speaker->setVolume(document->subtitleSpeechVolume_);
        speaker->setMuted(false);
    }
    document->updateUI(UISource::subtitleSpeechVolume);
}

void Document::changeVolumeBy(bool up, Object* sender, Document* document) {
    bool fine = speedFlag(Key::finetunesVolume);
    if (!fine) {
        // A menu item's tag decides between coarse and fine; the modifier key counts only for
        // other senders.
        if (auto item = dynamic_cast<MenuItem*>(sender)) {
            fine = item->tag() != 0;
        } else {
            fine = speedOptionHeld();
        }
    }
    const float current = document ? document->player_->volume() : static_cast<float>(speedNumber(Key::volume));
    // Stepped in decimal: 0.25 up a tenth is 0.35, which rounds to 0.4.
    setVolume(decimalStep(current, up ? 1 : -1, fine ? 2 : 1, true), document);
}

// Takes the wanted state and does not flip it. Without a document only the setting changes.
void Document::toggleMute(bool muted, Document* document) {
    if (document) {
        document->showStatusMessage(localized(muted ? "Audio > Mute" : "Audio > Unmute", "MainMenu"));
    }
    speedStore()->set(defaults::storedName(Key::muted), PlistValue(muted));
    if (!document) return;
    document->player_->setMuted(muted);
    for (const auto& speaker : document->subtitleSpeakers_) speaker->setMuted(muted);
}

void Document::changeVolume(Object* sender) {
    auto slider = dynamic_cast<Slider*>(sender);
    if (!slider) return;
    double v = slider->doubleValue();
    // setVolume would turn a non-finite value into 0 and silence the film, so it is dropped here.
    if (!std::isfinite(v)) return;
    setVolume(static_cast<float>(speedOptionHeld() ? roundedToHundredths(v) : roundedToTenths(v)), this);
}

// The lambdas hold a plain this, so the actions must not run after the document is gone.
void Document::installAudioAndSpeedActions() {
    addAction("changePlaySpeed:", [this](Object* s) { changePlaySpeed(s); });
    addAction("increasePlaySpeed:", [this](Object* s) { increasePlaySpeed(s); });
    addAction("decreasePlaySpeed:", [this](Object* s) { decreasePlaySpeed(s); });
    addAction("revertPlaySpeed:", [this](Object* s) { revertPlaySpeed(s); });
    addAction("increaseVolume:", [this](Object* s) { changeVolumeBy(true, s, this); });
    addAction("decreaseVolume:", [this](Object* s) { changeVolumeBy(false, s, this); });
    // The flip starts from the stored setting, read at the time of the command.
    addAction("toggleMute:", [this](Object*) { toggleMute(!speedFlag(Key::muted), this); });
    addAction("changeVolume:", [this](Object* s) { changeVolume(s); });
}

}  // namespace tavren
