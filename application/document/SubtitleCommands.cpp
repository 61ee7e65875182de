// A document's subtitle commands: which tracks they act on and when they are enabled, reading subtitles aloud
// through speakers routed to the tracks, the speech volume and speed, shifting subtitles in time, the live output
// changes of the preferences, and detaching outlets from tracks.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "application/foundation/AppKitExtensions.h"
#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/foundation/LocalizedTitles.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/foundation/ValueExtensions.h"
#include "application/media/SubtitleSpeaker.h"
#include "application/media/Track.h"
#include "application/values/LanguageCode.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/View.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/NumberText.h"

namespace tavren {

using namespace platform;
using defaults::Key;

namespace {

std::shared_ptr<UserDefaults> subtitleCommandStore() { return UserDefaults::standard(); }

// Tests for null before using the track, so callers can pass entries straight from mediaTracks().
// A track that is switched off does not count, whatever its type.
bool isEnabledSubtitle(const std::shared_ptr<Track>& track) {
    return track && track->impl()->mediaType() == MediaType::subtitle && track->isEnabled();
}

// Speech needs text. VobSub and PGS subtitles are pictures, so an enabled track of either kind
// counts as a subtitle for sync but has nothing a speaker could read.
bool isSpeakable(const std::shared_ptr<Track>& track) {
    if (!isEnabledSubtitle(track)) return false;
    const std::string id = track->impl()->codec().id;
    return id != "vobsub" && id != "pgs";
}

// The name of a track's language for messages: native when the table has one, else English; empty without.
std::string languageName(const std::shared_ptr<Track>& track) {
    auto code = track->impl()->languageCode();
    // Only three-letter codes are looked up; a missing code or one of another length yields an
    // empty name, which the callers have to allow for.
    if (!code || code->size() != 3) return "";
    auto info = LanguageCode::decoded(*code).info();
    if (!info) return "";
    return info->nativeName ? *info->nativeName : info->englishName;
}

// The track's plain summary for the sync messages, as the track menus word it; without the menus' words, its title
// and language.
std::string trackSummary(const std::shared_ptr<Track>& track) {
    if (auto summary = documentHooks().plainTrackSummary) return summary(*track);
    std::string text;
    // A title "Commentary" with the language "English" gives "Commentary (English)"; with only one
    // of the two, that one stands alone. With neither, the localized word for a subtitle is used,
    // followed by the track's id if it has one.
    if (auto title = track->impl()->title(); title && !title->empty()) text = *title;
    std::string language = languageName(track);
    if (!language.empty()) text = text.empty() ? language : text + " (" + language + ")";
    if (text.empty()) text = localized("Subtitle") + (track->id() ? " " + std::to_string(*track->id()) : "");
    return text;
}

// Speech changes call this after the routing has changed, so that the menus are refreshed from the
// new state. Without the hook it does nothing.
void refreshTrackMenus() {
    if (auto menu = documentHooks().menuNeedsUpdate) {
        menu("media", 1);
        menu("subtitle", 1);
    }
}

}  // namespace

// --- Tracks and validation -------------------------------------------------------------------------------------------

std::vector<std::shared_ptr<Track>> Document::enabledSubtitleTracks() const {
    std::vector<std::shared_ptr<Track>> result;
    for (const auto& track : mediaTracks()) {
        if (isEnabledSubtitle(track)) result.push_back(track);
    }
    return result;
}

std::vector<std::shared_ptr<Track>> Document::speakableSubtitleTracks() const {
    std::vector<std::shared_ptr<Track>> result;
    for (const auto& track : mediaTracks()) {
        if (isSpeakable(track)) result.push_back(track);
    }
    return result;
}

// Returns nullopt for an action that is not handled here, which differs from false: false says
// that the item belongs to these commands and is disabled now.
std::optional<bool> Document::validateSubtitleMenuItem(const UserInterfaceItem& item) const {
    const std::string& a = item.action();
    auto hooks = documentHooks();
    const bool airPlayActive = hooks.isAirPlayActive && hooks.isAirPlayActive(*this);
    if (a == "toggleSubtitleSpeech:" || a == "pullSubtitleSync:" || a == "pushSubtitleSync:" ||
        a == "revertSubtitleSync:") {
        // Speech and sync commands need media that is ready to play, and they are disabled while
        // AirPlay is active. toggleSubtitleSpeech refuses to run under AirPlay as well.
        if (mediaState_ != MediaState::readyToPlay || airPlayActive) return false;
        // Without a speaker maker there is no speech to switch on.
        if (a == "toggleSubtitleSpeech:" && !SubtitleSpeaker::hasFactory()) return false;
        return !enabledSubtitleTracks().empty();
    }
    if (a == "increaseSubtitleSpeechVolume:" || a == "decreaseSubtitleSpeechVolume:" ||
        a == "increaseSubtitleVolume:" || a == "decreaseSubtitleVolume:" ||
        a == "changeSubtitleSpeechSpeed:" || a == "increaseSubtitleSpeechSpeed:" ||
        a == "decreaseSubtitleSpeechSpeed:") {
        // Volume and speed items depend on kept speakers, not on enabled tracks. That is why
        // attachSubtitleSpeaker keeps a speaker in subtitleSpeakers_ only if it really was routed.
        return !airPlayActive && !subtitleSpeakers_.empty();
    }
    return std::nullopt;
}

// Gives a three-way state: 0 when no speakable track is spoken, 1 when all of them are, -1 for a
// mixture. With three speakable tracks of which two are spoken, the result is -1. Picture
// subtitles are left out of the count, so they cannot hold the state at mixed.
int Document::subtitleSpeechState() const {
    if (!hasMedia()) return 0;
    int tracks = 0;
    int speaking = 0;
    for (const auto& track : speakableSubtitleTracks()) {
        ++tracks;
        if (player_->isSpeaking(track)) ++speaking;
    }
    if (tracks == 0 || speaking == 0) return 0;
    return tracks == speaking ? 1 : -1;
}

// --- Outlets ---------------------------------------------------------------------------------------------------------

void Document::attachOutlet(const std::shared_ptr<PlayerOutlet>& outlet, const std::shared_ptr<Track>& track) {
    // Every unmet precondition ends the call silently: the track must be enabled and belong to the
    // media now in the player. A caller that has to know whether the outlet was attached must look
    // in player_->outlets(track) afterwards, as attachSubtitleSpeaker does.
    if (!outlet || !track || !track->isEnabled() || !hasMedia() || track->media() != player_->media()) return;
    auto routed = player_->outlets(track);
    // Attaching the same outlet to the same track twice has no further effect, and the current
    // subtitles are not handed to it again.
    if (std::find(routed.begin(), routed.end(), outlet) != routed.end()) return;
    player_->addOutlet(outlet, track);
    // A speaker attached while playing starts with the subtitles shown now.
    if (outlet->asSubtitleSpeaker() && player_->isPlaying()) {
        // The outlet gets the time on the subtitles' own scale, without the track's delay. At 62 s
        // of playback with a delay of 2 s it is told 60 s, since a subtitle written for 60 s is
        // the one due at 62 s.
        double t = player_->currentTime();
        outlet->playerSubtitlesDidChange(*player_, player_->currentSubtitleIndexes(track), true, track,
                                         t - player_->subtitleDelay(track));
    }
}

void Document::detachOutlet(const std::shared_ptr<PlayerOutlet>& outlet, const std::shared_ptr<Track>& track) {
    if (!hasMedia() || !track || track->media() != player_->media()) return;
    player_->removeOutlet(outlet, track);
}

// One outlet can be routed to several tracks, so every routed track is visited. Each removal goes
// through detachOutlet and keeps its check that the track belongs to the current media.
void Document::detachOutletFromAllTracks(const std::shared_ptr<PlayerOutlet>& outlet) {
    if (!hasMedia()) return;
    for (const auto& track : player_->routedTracks()) detachOutlet(outlet, track);
}

void Document::deselectTrack(const std::shared_ptr<Track>& track) {
    // A track that is already off causes no message, no new record and no interface update.
    if (!track || !track->isEnabled()) return;
    track->setEnabled(false);
    // A track that went off keeps no record: the next restore leaves it off.
    updateTrackState(track, false);
    showStatusMessage(localized("State > Deselect track"));
    updateUI(UISource::tracks);
}

// --- Track states ----------------------------------------------------------------------------------------------------

void Document::recordSubtitleTrackState(const std::shared_ptr<Track>& track) {
    // The one recording of a track: its windows, its speech (only when spoken) and its delay (only when not 0).
    updateTrackState(track, false);
}

void Document::recordSubtitleTrackStates() {
    for (const auto& track : enabledSubtitleTracks()) recordSubtitleTrackState(track);
}

void Document::scheduleSubtitleStateSave() {
    // The pending save holds the document weakly, so it does not keep a closed document alive. The
    // tracks and their states are read when the block runs, not when it is scheduled, so the
    // record contains the delays in force at that moment.
    std::weak_ptr<Document> weak = weakSelf();
    subtitleStatesPerformer_.perform(DispatchQueue::main(), 0.25, [weak] {
        if (auto self = weak.lock()) self->recordSubtitleTrackStates();
    });
}

// --- Speech ----------------------------------------------------------------------------------------------------------

void Document::attachSubtitleSpeaker(const std::shared_ptr<Track>& track, std::optional<SubtitleSpeechOptions> options) {
    if (!track) return;
    // Without given options, the speech settings come from the stored subtitle outputs for the
    // track's language. A track whose code is missing or not three letters long is looked up with
    // no language.
    if (!options) {
        std::optional<LanguageCode> language;
        if (auto code = track->impl()->languageCode(); code && code->size() == 3) {
            language = LanguageCode::decoded(*code);
        }
        options = defaults::subtitleOutputs(*subtitleCommandStore(), language).speech;
    }
    int64_t rawMode = subtitleCommandStore()->integer(defaults::storedName(Key::subtitleSpeechMode));
    // The stored number is checked before the cast, because a value outside 0 to 2 would make a
    // mode that the enumeration does not have. A stored 7, for example, becomes queued. The same
    // check is made when the setting changes live.
    auto mode = rawMode >= 0 && rawMode <= 2 ? static_cast<SubtitleSpeaker::Mode>(rawMode) : SubtitleSpeaker::Mode::queued;
    auto speaker = SubtitleSpeaker::make(mode);
    if (!speaker) return;  // no speech on this system
    // A speed that is infinite or not a number is replaced by 180 before it reaches the speaker
    // and the document's own speed.
    float speed = std::isfinite(options->speed) ? options->speed : 180.0f;
    speaker->setVoice(options->voice);
    speaker->setRate(speed);
    speaker->setVolume(subtitleSpeechVolume_);
    // A new speaker takes over the player's mute state, so that turning on speech in a muted
    // document does not start talking.
    speaker->setMuted(player_->isMuted());
    setSubtitleSpeechSpeed(speed);
    // The speaker must have its voice, rate, volume and mute state before this call: during
    // playback attachOutlet hands it the current subtitles at once, and they would otherwise be
    // given to a speaker that is not yet set up.
    attachOutlet(speaker, track);
    // Only a speaker that is routed to the track is kept: one that attached to nothing would enable the speech
    // items while nothing speaks.
    auto routed = player_->outlets(track);
    if (std::find(routed.begin(), routed.end(), speaker) != routed.end()) {
        // The change of the list is enclosed by the will and did calls, so that observers of
        // "subtitleSpeakers" are told about it. Any other code that changes the list has to do the
        // same.
        willChangeValueForKey("subtitleSpeakers");
        subtitleSpeakers_.push_back(speaker);
        didChangeValueForKey("subtitleSpeakers");
        // The track controls show which tracks are spoken.
        updateUI(UISource::tracks);
    }
    refreshTrackMenus();
}

void Document::detachSubtitleSpeaker(const std::shared_ptr<Track>& track) {
    // Works on the first speaker of the track and does nothing when there is none. That speaker is
    // taken off all tracks it is routed to, not just this one, because it is dropped from the
    // document's list afterwards.
    auto speakers = player_->subtitleSpeakers(track);
    if (speakers.empty()) return;
    auto speaker = speakers.front();
    detachOutletFromAllTracks(speaker);
    willChangeValueForKey("subtitleSpeakers");
    std::erase(subtitleSpeakers_, speaker);
    didChangeValueForKey("subtitleSpeakers");
    updateUI(UISource::tracks);
    bool stillShown = false;
    // This check has to follow the detaching, or the removed speaker itself would count as an
    // output. A track that a player layer still shows, or that another speaker still reads, stays
    // enabled.
    for (const auto& outlet : player_->outlets(track)) {
        if (outlet->asSubtitleSpeaker() || std::dynamic_pointer_cast<PlayerLayer>(outlet)) stillShown = true;
    }
    // Neither shown nor spoken any more: the track goes off, and its record with it.
    if (!stillShown) setTrackEnabled(track);
    refreshTrackMenus();
}

// A negative tag means all speakable tracks, any other tag is the id of one track, and a missing
// tag does nothing.
void Document::toggleSubtitleSpeech(std::optional<long> tag) {
    auto hooks = documentHooks();
    if (hooks.isAirPlayActive && hooks.isAirPlayActive(*this)) return;
    if (!hasMedia() || !tag) return;
    const std::string title = localized("zUf-XF-OPq.title", "MainMenu");
    if (*tag < 0) {
        auto speakable = speakableSubtitleTracks();
        std::vector<std::shared_ptr<Track>> speaking;
        for (const auto& track : speakable) {
            // The inner loop stops at the first speaker found, so a track appears once in the list
            // even when several speakers are routed to it.
            for (const auto& outlet : player_->outlets(track)) {
                if (outlet->asSubtitleSpeaker()) {
                    speaking.push_back(track);
                    break;
                }
            }
        }
        // One spoken track is enough to make this a switch-off. With three speakable tracks of
        // which one is spoken, the call detaches that one and starts none; only a call that finds
        // no track spoken attaches speakers to all speakable tracks.
        if (!speaking.empty()) {
            showStatusMessage(title, localized("State > Off"));
            for (const auto& track : speaking) {
                detachSubtitleSpeaker(track);
                // Recorded after the detaching, so that the record reflects the track as it is
                // now, including the case where detachSubtitleSpeaker switched it off.
                updateTrackState(track, false);
            }
        } else {
            showStatusMessage(title, localized("State > On"));
            for (const auto& track : speakable) {
                attachSubtitleSpeaker(track);
                updateTrackState(track, false);
            }
        }
        return;
    }
    std::shared_ptr<Track> track;
    for (const auto& t : mediaTracks()) {
        if (t->id() && *t->id() == *tag) {
            track = t;
            break;
        }
    }
    // An id that matches no track of the media ends the command before any message is shown.
    if (!track) return;
    const std::string name = languageName(track);
    // A single track is toggled by its own state, whatever the other tracks do. The message is
    // shown first, and the record is updated after the routing has changed in either direction.
    if (player_->isSpeaking(track)) {
        showStatusMessage(title, name + " " + localized("State > Off"));
        detachSubtitleSpeaker(track);
    } else {
        showStatusMessage(title, name + " " + localized("State > On"));
        attachSubtitleSpeaker(track);
    }
    updateTrackState(track, false);
}

void Document::changeSubtitleSpeechVolume(float volume) {
    auto hooks = documentHooks();
    if (hooks.isAirPlayActive && hooks.isAirPlayActive(*this)) return;
    // Brings the volume into 0 to 1. Values that are not finite become 0, including positive
    // infinity, so a faulty number gives silence and not full volume; 1.3 becomes 1.
    if (!std::isfinite(volume) || volume < 0) volume = 0;
    if (volume > 1) volume = 1;
    showStatusMessage(localized("Cmm-9P-fQY.title", "MainMenu"), volumeInfoText(volume), true);
    // The same clamped volume goes to the speakers in use, to the document for speakers made
    // later, and to the stored settings. With no speaker the loop does nothing, but the volume is
    // still kept for the next one.
    for (const auto& speaker : subtitleSpeakers_) speaker->setVolume(volume);
    setSubtitleSpeechVolume(volume);
    subtitleCommandStore()->set(defaults::storedName(Key::subtitleSpeechVolume), PlistValue(platform::decimalValue(volume)));
    if (auto menu = hooks.menuNeedsUpdate) menu("subtitle", 32);
}

void Document::changeSubtitleSpeechSpeed(float speed) {
    auto hooks = documentHooks();
    if (hooks.isAirPlayActive && hooks.isAirPlayActive(*this)) return;
    if (!hasMedia()) return;
    // The non-finite case is handled before the clamp, since comparisons with a NaN are false and
    // std::clamp would let it through. A speed of 183.6 becomes 184, 60 becomes 90 and 1000
    // becomes 400.
    float value = std::isfinite(speed) ? std::round(speed) : 90.0f;
    value = std::clamp(value, 90.0f, 400.0f);
    showStatusMessage(localized("2h4-Co-jje.title", "MainMenu"), speechSpeedText(value), false, {}, false);
    for (const auto& speaker : subtitleSpeakers_) speaker->setRate(value);
    setSubtitleSpeechSpeed(value);
    subtitleCommandStore()->set(defaults::storedName(Key::subtitleSpeechSpeed), PlistValue(static_cast<double>(value)));
    if (auto menu = hooks.menuNeedsUpdate) menu("subtitle", 64);
}

// --- Sync ------------------------------------------------------------------------------------------------------------

double Document::subtitleDelay(const std::shared_ptr<Track>& track) const { return player_->subtitleDelay(track); }

// A negative selector shifts all enabled subtitle tracks; any other value is a track id. The delta
// is added to the present delay, except that exactly 0 means a return to no delay.
void Document::shiftSubtitleSync(long selector, double delta) {
    if (!hasMedia() || !std::isfinite(delta)) return;
    auto newDelay = [&](const std::shared_ptr<Track>& track) { return delta == 0 ? 0.0 : subtitleDelay(track) + delta; };
    if (selector < 0) {
        auto tracks = enabledSubtitleTracks();
        if (tracks.empty()) return;
        std::vector<std::string> lines;
        // Each track is shifted from its own delay, so differences between tracks survive: delays
        // of 0 and 2 s with a delta of 0.5 become 0.5 and 2.5. Only a delta of 0 makes them equal.
        // The lines are collected so that one message shows all tracks.
        for (const auto& track : tracks) {
            double delay = newDelay(track);
            player_->setSubtitleDelay(track, delay);
            lines.push_back(trackSummary(track) + ": " + delayText(delay));
        }
        showStatusMessage(localized("State > Subtitle Sync"), "", false, lines);
        if (hasMedia()) scheduleSubtitleStateSave();
        // The receiver's subtitles are timed when its playback is planned: it plays them again with the new sync.
        if (const auto& restart = documentHooks().airPlayRestart; restart && isAirPlayActive())
            restart(*this, "adjust subtitle sync");
        return;
    }
    // A single track is found by id among all media tracks. changeSubtitleSync then does the rest,
    // including the message, the save and the AirPlay restart, so none of that is repeated here.
    for (const auto& track : mediaTracks()) {
        if (track->id() && *track->id() == selector) {
            changeSubtitleSync(track, newDelay(track));
            return;
        }
    }
}

// Takes the new delay itself, not a change to it; shiftSubtitleSync works out the sum before
// calling. A null track or a delay that is not finite leaves everything as it was.
void Document::changeSubtitleSync(const std::shared_ptr<Track>& track, double delay) {
    if (!track || !std::isfinite(delay)) return;
    player_->setSubtitleDelay(track, delay);
    showStatusMessage(localized("State > Subtitle Sync"), "", false, {trackSummary(track) + ": " + delayText(delay)});
    if (hasMedia()) scheduleSubtitleStateSave();
    if (const auto& restart = documentHooks().airPlayRestart; restart && isAirPlayActive())
        restart(*this, "set subtitle delay");
}

// --- Live output changes ---------------------------------------------------------------------------------------------

void Document::applyToSubtitleOutputs(const std::optional<std::string>& language,
                                      const std::shared_ptr<PlayerWindow>& window,
                                      const std::function<void(SubtitleOutputOverlay&)>& overlayChange,
                                      const std::function<void(SubtitleSpeaker&)>& speakerChange) {
    // A window of another document stops the whole call, speakers included. A null window means
    // all windows of this document.
    if (window && window->document().get() != this) return;
    if (!hasMedia()) return;
    auto tracks = enabledSubtitleTracks();
    const auto perLanguage = defaults::languageSubtitleOutputs(*subtitleCommandStore());
    // With a language, only tracks with exactly that code match. Without one, the change is to the
    // defaults and must spare languages that have settings of their own: if only "fra" has an
    // entry, an "eng" track matches and a "fra" track does not. Tracks with no code or one of
    // another length follow the defaults.
    auto matches = [&](const std::shared_ptr<Track>& track) {
        auto code = track->impl()->languageCode();
        if (language) return code && *code == *language;
        if (!code || perLanguage.empty()) return true;
        if (code->size() != 3) return true;
        return perLanguage.find(LanguageCode::decoded(*code)) == perLanguage.end();
    };
    if (overlayChange) {
        for (const auto& w : playerWindows()) {
            if (window && w != window) continue;
            for (const auto& [track, overlay] : w->subtitleOverlays()) {
                if (track && overlay && matches(track)) overlayChange(*overlay);
            }
        }
    }
    if (speakerChange) {
        // The window does not narrow this part, because speakers are routed by track in the player
        // and not by window. It only selects whose overlays change.
        for (const auto& track : tracks) {
            if (!matches(track)) continue;
            for (const auto& speaker : player_->subtitleSpeakers(track)) speakerChange(*speaker);
        }
    }
}

void Document::subscribeSubtitleOutputs() {
    std::weak_ptr<Document> weak = weakSelf();
    // The target of a notice: its "name" (a language code of three letters, else the defaults) and its window (a
    // player window of this document; another document's window makes the notice that document's alone).
    struct Target {
        std::optional<std::string> language;
        std::shared_ptr<PlayerWindow> window;
        std::string name;
    };
    auto targetOf = [](Document& d, const Notification& n) -> std::optional<Target> {
        auto name = n.info<std::string>("name");
        if (!name) return std::nullopt;
        Target target;
        target.name = *name;
        // The default style's title is compared first, because a translation of it that happens to
        // be three bytes long would otherwise be taken for a language code. Any other name that is
        // not three bytes long also targets the defaults.
        if (*name != localized("Preview > Default Style") && name->size() == 3) target.language = *name;
        if (auto object = std::dynamic_pointer_cast<Window>(n.object)) {
            for (const auto& w : d.playerWindows()) {
                if (w->window() == object) target.window = w;
            }
            // The window is not one of this document's. If another document owns it, the notice is
            // not for this one; if no document does, the target keeps a null window and the change
            // applies to all windows here.
            if (!target.window) {
                for (const auto& other : DocumentController::shared()->documents()) {
                    if (other.get() == &d) continue;
                    for (const auto& w : other->playerWindows()) {
                        if (w->window() == object) return std::nullopt;
                    }
                }
            }
        }
        return target;
    };
    // Registers one handler and keeps its token with the document. The observer holds the document
    // weakly, and the block given to onMain owns copies of the handler and the notice, so it does
    // not rely on the poster's notice still existing when it runs.
    auto observe = [this, weak](const char* name, std::function<void(Document&, const Notification&)> handler) {
        notificationTokens_.push_back(NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [weak, handler](const Notification& n) {
                auto self = weak.lock();
                if (!self) return;
                Notification copy = n;
                self->onMain([handler, copy](Document& d) { handler(d, copy); });
            }));
    };
    observe(SubtitleStyleDidChangeNotification, [targetOf](Document& d, const Notification& n) {
        auto style = n.info<SubtitleStyle>("style");
        if (!style) return;
        auto name = n.info<std::string>("name");
        if (!name) return;
        // These two names stand for texts drawn by the player windows themselves, not for a
        // subtitle language. They are handled before targetOf, which would treat them as the
        // default style and restyle the subtitles.
        if (*name == localized("Preview > Status Message") || *name == localized("Preview > Full Screen Time")) {
            const bool message = *name == localized("Preview > Status Message");
            for (const auto& w : d.playerWindows()) {
                if (message) {
                    w->setMessageStyle(*style);
                } else {
                    w->setFullScreenTimeStyle(*style);
                }
            }
            return;
        }
        auto target = targetOf(d, n);
        if (!target) return;
        // The change captures the style by reference, which works because applyToSubtitleOutputs
        // calls it before returning. It must not be stored for later use.
        d.applyToSubtitleOutputs(target->language, target->window,
                                 [&](SubtitleOutputOverlay& o) { o.setSubtitleStyle(*style); }, nullptr);
    });
    observe(SubtitleDisplayLocationDidChangeNotification, [targetOf](Document& d, const Notification& n) {
        // A notice without a location, or one meant for another document, leaves no target and
        // ends here. The margin, voice and speed handlers follow the same pattern.
        auto location = n.info<SubtitleOSDLocation>("location");
        auto target = location ? targetOf(d, n) : std::nullopt;
        if (!target) return;
        d.applyToSubtitleOutputs(target->language, target->window,
                                 [&](SubtitleOutputOverlay& o) {
                                     o.setLocation(*location);
                                     o.setNeedsRender(true);
                                 },
                                 nullptr);
    });
    observe(subtitleMarginDidChangeNotification, [targetOf](Document& d, const Notification& n) {
        auto margin = n.info<Size>("margin");
        auto target = margin ? targetOf(d, n) : std::nullopt;
        if (!target) return;
        d.applyToSubtitleOutputs(target->language, target->window,
                                 [&](SubtitleOutputOverlay& o) {
                                     o.setMargin(*margin);
                                     o.setNeedsRender(true);
                                 },
                                 nullptr);
    });
    observe(SubtitleSpeechVoiceDidChangeNotification, [targetOf](Document& d, const Notification& n) {
        auto voice = n.info<std::string>("voice");
        auto target = voice ? targetOf(d, n) : std::nullopt;
        if (!target) return;
        d.applyToSubtitleOutputs(target->language, target->window, nullptr,
                                 [&](SubtitleSpeaker& s) { s.setVoice(*voice); });
    });
    observe(SubtitleSpeechSpeedDidChangeNotification, [targetOf](Document& d, const Notification& n) {
        // A number of words per minute (a float, or a double from a caller that wrote a literal).
        auto speed = n.info<float>("speed");
        if (!speed) {
            if (auto wide = n.info<double>("speed")) speed = static_cast<float>(*wide);
        }
        auto target = speed && std::isfinite(*speed) ? targetOf(d, n) : std::nullopt;
        if (!target) return;
        // The document's own speed is set from inside the change, so it follows the notice only if
        // at least one matching speaker took the new rate.
        d.applyToSubtitleOutputs(target->language, target->window, nullptr, [&](SubtitleSpeaker& s) {
            s.setRate(*speed);
            d.setSubtitleSpeechSpeed(*speed);
        });
    });
}

// --- Actions ---------------------------------------------------------------------------------------------------------

void Document::installSubtitleActions() {
    addAction("toggleSubtitleSpeech:", [this](Object* sender) { toggleSubtitleSpeech(senderTag(sender)); });
    // A tenth up or down, summed in decimal so that every step lands on the tenth it names (0.7, not 0.70000005).
    auto stepSpeechVolume = [this](long steps) {
        // The step may lead past either end; changeSubtitleSpeechVolume brings the result back
        // into 0 to 1.
        changeSubtitleSpeechVolume(decimalStep(subtitleSpeechVolume_, steps, 1, false));
    };
    addAction("increaseSubtitleSpeechVolume:", [stepSpeechVolume](Object*) { stepSpeechVolume(1); });
    addAction("decreaseSubtitleSpeechVolume:", [stepSpeechVolume](Object*) { stepSpeechVolume(-1); });
    // The subtitle volume keys: the volume subtitles are spoken at, in the same steps.
    addAction("increaseSubtitleVolume:", [stepSpeechVolume](Object*) { stepSpeechVolume(1); });
    addAction("decreaseSubtitleVolume:", [stepSpeechVolume](Object*) { stepSpeechVolume(-1); });
    addAction("changeSubtitleSpeechSpeed:", [this](Object* sender) {
        auto tag = senderTag(sender);
        // The sender's tag is the speed itself: a tag of 200 asks for 200 words per minute.
        // Without a speaker or a tag nothing changes.
        if (!subtitleSpeakers_.empty() && tag) changeSubtitleSpeechSpeed(static_cast<float>(*tag));
    });
    // Steps from the rate of the first speaker and then sets all speakers to the result. With
    // rates of 180 and 220 and a unit of 10, one step up puts both at 190.
    auto stepSpeed = [this](float sign) {
        if (subtitleSpeakers_.empty()) return;
        double unit = subtitleCommandStore()->doubleValue(defaults::storedName(Key::subtitleSpeechSpeedUnit));
        if (!std::isfinite(unit)) return;
        changeSubtitleSpeechSpeed(subtitleSpeakers_.front()->rate() + sign * static_cast<float>(unit));
    };
    addAction("increaseSubtitleSpeechSpeed:", [stepSpeed](Object*) { stepSpeed(1); });
    addAction("decreaseSubtitleSpeechSpeed:", [stepSpeed](Object*) { stepSpeed(-1); });
    addAction("setSubtitleSpeechVoice:", [](Object*) {});

    auto sync = [this](Object* sender, double delta) {
        // A menu item acts on all enabled subtitle tracks and its tag is ignored; any other sender
        // names one track by its tag, and without a tag nothing happens.
        if (dynamic_cast<MenuItem*>(sender)) {
            shiftSubtitleSync(-1, delta);
        } else if (auto tag = senderTag(sender)) {
            shiftSubtitleSync(*tag, delta);
        }
    };
    // The unit is read each time a command runs, so a changed setting applies without installing
    // the actions again. Pulling uses the negative unit because a smaller delay makes subtitles
    // appear earlier.
    auto step = [] { return subtitleCommandStore()->doubleValue(defaults::storedName(Key::subtitleDelayUnit)); };
    addAction("pullSubtitleSync:", [sync, step](Object* sender) { sync(sender, -step()); });
    addAction("pushSubtitleSync:", [sync, step](Object* sender) { sync(sender, step()); });
    addAction("revertSubtitleSync:", [sync](Object* sender) { sync(sender, 0); });
}

// --- Subtitle settings followed live -------------------------------------------------------------------------------

void Document::ud_supportsLibassHiDPIDidChange(const KVNotification&) {
    const std::string name = defaults::storedName(Key::supportsLibassHiDPI);
    auto store = subtitleCommandStore();
    // A setting that was never stored counts as on, so the presence of the value is tested before
    // its content is read.
    const bool on = !store->object(name) || store->boolValue(name);
    for (const auto& window : playerWindows()) {
        auto layer = std::dynamic_pointer_cast<PlayerLayer>(window->playerOutlet());
        if (layer) layer->subtitle()->setSupportsLibassHiDPI(on);
    }
}

void Document::ud_subtitleSpeechModeDidChange(const KVNotification&) {
    const int64_t raw = subtitleCommandStore()->integer(defaults::storedName(Key::subtitleSpeechMode));
    const auto mode = raw >= 0 && raw <= 2 ? static_cast<SubtitleSpeaker::Mode>(raw) : SubtitleSpeaker::Mode::queued;
    for (const auto& speaker : subtitleSpeakers_) speaker->setMode(mode);
}

}  // namespace tavren
