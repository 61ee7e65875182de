// Which tracks of the open media play and how each is presented: the choice by language, the user's track commands
// (toggle, exclusive or additional selection, next and previous), the records of each track's presentation in the
// current playlist item and their restoration, and the reveal of the media's files.
#include <algorithm>
#include <cmath>

#include "application/foundation/AppKitExtensions.h"
#include "application/document/Document.h"
#include "application/engine/playback/AudioDevice.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/foundation/TextScanning.h"
#include "platform/foundation/UserDefaults.h"
#include "application/media/MediaImpl.h"
#include "application/media/PlayerImpl.h"
#include "application/media/Track.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "platform/appkit/ActionObject.h"
#include "platform/foundation/IndexSet.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/StringEncoding.h"
#include "platform/system/Workspace.h"

namespace tavren {

using namespace platform;
using defaults::Key;
using TrackKey = MediaItem::TrackInfo::CodingKey;

namespace {

std::shared_ptr<UserDefaults> trackStore() { return UserDefaults::standard(); }
bool trackFlag(Key key) { return trackStore()->boolValue(defaults::storedName(key)); }
// A missing value or one that is not a string reads as empty text, so callers test the content and
// never handle an absent setting.
std::string trackText(Key key) {
    PlistValue v = trackStore()->object(defaults::storedName(key)).value_or(PlistValue());
    const std::string* s = v.asString();
    return s ? *s : std::string();
}

MediaType typeOf(const Track& track) { return track.impl()->mediaType(); }


// A null item and an item without records both give an empty list, so callers can loop without
// checks. Code that must tell absent records from an empty list reads the option itself, as
// restoreTrackStates does.
std::vector<MediaItem::TrackInfo> selectedTracksOf(const MediaItemPtr& item) {
    if (!item) return {};
    return item->option<std::vector<MediaItem::TrackInfo>>(MediaItem::CodingKey::selectedTracks).value_or(
        std::vector<MediaItem::TrackInfo>{});
}

}  // namespace

// The first resource is the main one. Later resources follow in their own order, leaving out those
// that repeat the main URL: resources m, a, m, b give a, b. The order matters beyond this method,
// because showInFinder: uses its tag as an index into this list.
std::vector<URL> Document::externalURLs() const {
    std::vector<URL> urls;
    auto media = player_->media();
    auto resources = media ? media->resources() : nullptr;
    if (!resources || resources->empty()) return urls;
    const URL& main = resources->front().url;
    for (size_t i = 1; i < resources->size(); ++i)
        if (!((*resources)[i].url == main)) urls.push_back((*resources)[i].url);
    return urls;
}

// Tracks without an id never match, and an unknown id gives null, which callers must check.
std::shared_ptr<Track> Document::trackWithId(int64_t id) const {
    for (const auto& track : mediaTracks())
        if (track->id() && *track->id() == id) return track;
    return nullptr;
}

// False only for the next item of a playlist while the setting to keep movie settings is on. An
// empty open type is not equal to nextItem, so a track chosen by hand counts as a reset.
bool Document::resetsMovieSettings(std::optional<MediaOpenType> openType) {
    return !(openType == MediaOpenType::nextItem && trackFlag(Key::keepsMovieSettingsInPlaylist));
}

// --- Choice by language ---------------------------------------------------------------------------------------------

std::vector<std::shared_ptr<Track>> Document::selectTracksByLanguage(MediaType type, const std::vector<URL>& urls,
                                                                     bool disablesOthers,
                                                                     std::optional<MediaOpenType> openType) {
    // Returns at most one track. The order of the given URLs is the priority: a language match in
    // an earlier URL wins over one in a later URL.
    auto media = player_->media();
    auto resources = media ? media->resources() : nullptr;
    if (!resources) return {};
    const std::string preferred = trackText(type == MediaType::subtitle ? Key::subtitleLanguage : Key::audiovisualLanguage);

    // Three candidates are gathered in one pass: the first track of the type, the first one
    // already enabled, and the first whose language matches. The last wins over the second, and
    // the second over the first.
    std::shared_ptr<Track> first, firstEnabled, chosen;
    // Only a preference of exactly three characters starts a search. Otherwise chosen stays null
    // and no track is returned.
    if (preferred.size() == 3 && !urls.empty()) {
        for (const auto& url : urls) {
            for (const auto& resource : *resources) {
                if (!(resource.url == url)) continue;
                for (const auto& track : resource.tracks) {
                    if (typeOf(*track) != type) continue;
                    if (!first) first = track;
                    if (!firstEnabled && track->isEnabled()) firstEnabled = track;
                    // An external subtitle file that loaded nothing is never chosen for its language.
                    if (type == MediaType::subtitle && !track->impl()->isEmbedded()) {
                        auto subtitles = track->impl()->subtitles();
                        if (!subtitles || subtitles->empty()) continue;
                    }
                    auto code = track->impl()->languageCode();
                    if (!chosen && code && *code == preferred) chosen = track;
                }
                break;  // the first resource of that URL
            }
        }
        // With "fre" preferred and the tracks eng (off) and ger (on), no language matches and the
        // fallback is ger, since an enabled track goes before the first one. Subtitles take the
        // fallback only if their setting allows it, so a missing language can leave them off.
        if (!chosen) {
            auto fallback = firstEnabled ? firstEnabled : first;
            if (type != MediaType::subtitle || trackFlag(Key::selectsFirstSubtitleIfSpecifiedLanguageNotFound)) chosen = fallback;
        }
    }
    if (disablesOthers) {
        // This runs before the chosen track is applied. A picture still on show would make
        // presentVideoTrack look for another window, or create one, for the chosen track. A null
        // choice equals no track, so then every enabled track of the type is closed.
        for (const auto& track : mediaTracks())
            if (typeOf(*track) == type && track != chosen) closeTrackWindows(track);
    }
    if (!chosen) return {};
    // The saved record is not consulted, so the user's default outputs decide how the track
    // appears.
    applyTrackState(chosen, openType, false);
    return {chosen};
}

// Builds the URL order that selectTracksByLanguage reads as priority. With main file m and
// external files a and b, the order is m, a, b when embedded tracks are preferred and a, b, m
// otherwise.
void Document::selectPreferredTracks(MediaType type, std::optional<MediaOpenType> openType) {
    auto media = player_->media();
    auto resources = media ? media->resources() : nullptr;
    if (!resources || resources->empty()) return;
    const URL main = resources->front().url;
    std::vector<URL> urls;
    auto others = externalURLs();
    if (trackFlag(Key::prefersEmbeddedTracks)) {
        urls.push_back(main);
        urls.insert(urls.end(), others.begin(), others.end());
    } else {
        urls = others;
        urls.push_back(main);
    }
    selectTracksByLanguage(type, urls, true, openType);
}

// --- Selection commands ---------------------------------------------------------------------------------------------

namespace {

// Whether an enabled track may be switched off by itself (a movie keeps a picture or a sound).
bool mayGoOff(const Track& track, const std::vector<std::shared_ptr<Track>>& all) {
    if (!track.isEnabled()) return false;
    const MediaType type = typeOf(track);
    if (type == MediaType::subtitle) return true;
    // Looks for another enabled track of a kind, leaving out the track in question. Passing false
    // for picturesCount ignores attached pictures, which do not count as a moving picture that
    // keeps the movie going.
    auto otherEnabled = [&](MediaType kind, bool picturesCount) {
        return std::any_of(all.begin(), all.end(), [&](const std::shared_ptr<Track>& t) {
            return t.get() != &track && t->isEnabled() && typeOf(*t) == kind &&
                   (picturesCount || !t->impl()->isAttachedPicture());
        });
    };
    // An attached picture may always go. A real video track needs another real video track
    // enabled; a playing sound is not enough.
    if (type == MediaType::video) return track.impl()->isAttachedPicture() || otherEnabled(MediaType::video, false);
    // With one real video and one audio track on, the audio may go but the video may not. With
    // only an attached picture and one audio track on, the picture may go but the audio may not.
    if (type == MediaType::audio) return otherEnabled(MediaType::video, false) || otherEnabled(MediaType::audio, true);
    return false;
}

}  // namespace

// Does nothing for a track that is already enabled, so the messages and the session restart below
// happen only on a real change. With exclusive false, the other tracks are left alone.
void Document::selectTrack(const std::shared_ptr<Track>& track, bool exclusive) {
    if (!hasMedia() || !track || track->isEnabled()) return;
    if (exclusive) {
        const auto all = mediaTracks();
        for (const auto& other : all) {
            if (other == track || typeOf(*other) != typeOf(*track) || !mayGoOff(*other, all)) continue;
            if (typeOf(*other) == MediaType::video && windowControllers().size() == 1) {
                player_->removeOutlets(other);
                other->setEnabled(false);
            } else {
                closeTrackWindows(other);
            }
            // The other track is off by now, so this call erases its record from the playlist item
            // instead of refreshing it.
            updateTrackState(other, false);
        }
    }
    for (const auto& w : playerWindows()) w->showSubtitleLayer();
    // Apply first, record second. updateTrackState reads the enabled flag and the windows that
    // show the track; called earlier, it would find the track disabled and remove its record.
    applyTrackState(track, std::nullopt, false);
    updateTrackState(track, false);
    showStatusMessage(localized("State > Select track") + (exclusive ? "" : " (+)"));
    showTrackSummary(track);
    // The receiver plays what the local player now plays: the session starts again with the track.
    if (const auto& restart = documentHooks().airPlayRestart; restart && isAirPlayActive()) {
        // An additional video track does not restart the session; an exclusive one does, as does
        // any audio or subtitle track.
        const auto type = typeOf(*track);
        if (type == MediaType::audio) restart(*this, "select audio track");
        else if (type == MediaType::subtitle) restart(*this, "select subtitle track");
        else if (type == MediaType::video && exclusive) restart(*this, "select video track");
    }
    updateUI(UISource::tracks);
}

// Steps from the first enabled track of the type to the nearest disabled one, wrapping at the
// ends. With fewer than two tracks there is nowhere to go.
void Document::selectAdjacentTrack(MediaType type, bool backward) {
    std::vector<std::shared_ptr<Track>> tracks;
    for (const auto& t : mediaTracks())
        if (typeOf(*t) == type) tracks.push_back(t);
    const long n = static_cast<long>(tracks.size());
    if (n < 2) return;
    long i = -1;
    for (long k = 0; k < n; ++k)
        if (tracks[k]->isEnabled()) {
            i = k;
            break;
        }
    // The loop below stops only at a disabled track, so it would never end if all were enabled.
    // That case, and the case with none enabled to start from, take an end of the list instead.
    const bool allEnabled = std::all_of(tracks.begin(), tracks.end(), [](auto& t) { return t->isEnabled(); });
    if (i < 0 || allEnabled) {
        i = backward ? n - 1 : 0;
    } else {
        // With four tracks and numbers 1 and 2 enabled, the search starts at 1. Forward it passes
        // 2 and stops at 3; backward it stops at 0. With only 3 enabled, forward wraps to 0.
        do {
            i = backward ? (i == 0 ? n - 1 : i - 1) : (i == n - 1 ? 0 : i + 1);
        } while (tracks[i]->isEnabled());
    }
    selectTrack(tracks[i], true);
}

// Switches a track off together with its outputs but leaves its record alone. Callers that want
// the record removed call updateTrackState afterwards.
void Document::closeTrackWindows(const std::shared_ptr<Track>& track) {
    if (!track || !track->isEnabled()) return;
    // Only a document with more than one window gives one up, so the last window stays open. The
    // local shared pointers keep the window alive after its controller has been removed, and the
    // break ends the loop as soon as the list of controllers has changed.
    if (typeOf(*track) == MediaType::video && windowControllers().size() > 1) {
        for (const auto& controller : windowControllers()) {
            auto pwc = std::dynamic_pointer_cast<PlayerWindowController>(controller);
            auto window = pwc ? pwc->playerWindow() : nullptr;
            auto outlet = window ? window->playerOutlet() : nullptr;
            if (!outlet || !player_->isDisplaying(track, outlet.get())) continue;
            removeWindowController(controller);
            if (auto platformWindow = window->window()) platformWindow->close();
            break;
        }
    }
    // The speakers are looked up in the player by track, so this comes before the track's outlets
    // are removed. restoreTrackStates keeps the same order.
    forgetSubtitleSpeakers(track);
    player_->removeOutlets(track);
    track->setEnabled(false);
}

void Document::forgetSubtitleSpeakers(const std::shared_ptr<Track>& track) {
    // A track switched off speaks no more: its speakers leave the document's list with it.
    auto speakers = player_->subtitleSpeakers(track);
    if (speakers.empty()) return;
    // The change must stay between the two notifications so that observers of the key see it. The
    // early return above means they are not told when nothing changes.
    willChangeValueForKey("subtitleSpeakers");
    for (const auto& speaker : speakers) std::erase(subtitleSpeakers_, speaker);
    didChangeValueForKey("subtitleSpeakers");
}

// Despite its name, this switches an enabled track off; for a disabled one it does nothing. It
// does not ask mayGoOff itself: that rule is applied when the menu item is validated.
void Document::setTrackEnabled(const std::shared_ptr<Track>& track) {
    if (!track || !track->isEnabled()) return;
    closeTrackWindows(track);
    // The track is disabled now, so its record is taken out of the current item.
    updateTrackState(track, false);
    showStatusMessage(localized("State > Deselect track"));
    showTrackSummary(track);
    // The receiver plays what the local player now plays: the session starts again without the track.
    auto hooks = documentHooks();
    // The hooks are optional and each is tested before it is called. Only audio and subtitle
    // tracks restart the session here, not video.
    if (hooks.isAirPlayActive && hooks.airPlayRestart && hooks.isAirPlayActive(*this)) {
        const auto type = typeOf(*track);
        if (type == MediaType::audio) hooks.airPlayRestart(*this, "deselect audio track");
        else if (type == MediaType::subtitle) hooks.airPlayRestart(*this, "deselect subtitle track");
    }
    updateUI(UISource::tracks);
}

// Puts the summary under the status message in each player window. With status messages turned off
// it clears the display instead, so an older summary does not stay behind.
void Document::showTrackSummary(const std::shared_ptr<Track>& track) {
    if (!hasMedia()) return;
    auto hooks = documentHooks();
    const std::string text = hooks.trackSummaryText ? hooks.trackSummaryText(*this, track) : std::string();
    const bool shows = UserDefaults::standard()->boolValue(defaults::storedName(defaults::Key::showsStatusMessage));
    for (const auto& w : playerWindows()) {
        auto osd = w->messageOSD();
        if (!osd) continue;
        if (shows) {
            // An empty summary gives an empty list, not a list holding one blank line.
            osd->submessages = text.empty() ? std::vector<std::string>{} : std::vector<std::string>{text};
            osd->updateContents();
        } else {
            osd->submessages.clear();
            osd->clear();
        }
    }
}

// --- Presentation ---------------------------------------------------------------------------------------------------

void Document::applyTrackState(const std::shared_ptr<Track>& track, std::optional<MediaOpenType> openType,
                               bool restoresSavedState) {
    if (!track) return;
    track->setEnabled(true);
    // Filled only when restoring and when the current item has a record with this track's id.
    // While it is empty, the branches below fall back to the defaults or leave the player's
    // settings as they are.
    std::optional<MediaItem::TrackInfo> saved;
    if (restoresSavedState && track->id()) {
        for (const auto& info : selectedTracksOf(playlist_->currentItem()))
            if (info.id == *track->id()) {
                saved = info;
                break;
            }
    }
    const auto windows = playerWindows();
    switch (typeOf(*track)) {
    case MediaType::subtitle: {
        std::optional<LanguageCode> language;
        // A code that is not three characters long counts as no language, and the outputs are then
        // looked up without one.
        if (auto code = track->impl()->languageCode(); code && code->size() == 3) language = LanguageCode::decoded(*code);
        const auto outputs = defaults::subtitleOutputs(*trackStore(), language);
        // Shown in a window: routed to its player layer, its overlay styled and placed as the track's outputs say.
        auto attachTo = [&](const std::shared_ptr<PlayerWindow>& w) {
            auto outlet = w ? w->playerOutlet() : nullptr;
            if (!outlet) return;
            // The check keeps a track from being routed twice to the same layer. The overlays are
            // searched after the routing, and only the one belonging to this track is styled.
            if (!player_->isDisplaying(track, outlet.get())) player_->addOutlet(outlet, track);
            for (const auto& [shown, overlay] : w->subtitleOverlays()) {
                if (shown != track || !overlay) continue;
                overlay->setSubtitleStyle(outputs.display.style);
                overlay->setLocation(outputs.display.location);
            }
        };
        // Without a record the user's outputs decide on display and speech separately, and display
        // uses the current window only. The return keeps this case apart from the restoring steps
        // below.
        if (!saved) {
            if (outputs.display.isEnabled) attachTo(currentWindow());
            // Bitmap subtitles are never spoken.
            const std::string codec = track->impl()->codec().id;
            if (outputs.speech.isEnabled && codec != "vobsub" && codec != "pgs")
                attachSubtitleSpeaker(track, outputs.speech);
            return;
        }
        // The indexes are positions in the list of player windows, as fillTrackInfo wrote them.
        // Positions with no window now are passed over: a record of 0 and 2 with two windows open
        // attaches only to window 0.
        if (auto indexes = saved->option<IndexSet>(TrackKey::windowIndexes)) {
            for (long index = 0; index < static_cast<long>(windows.size()); ++index)
                if (indexes->contains(index)) attachTo(windows[static_cast<size_t>(index)]);
        } else {
            attachTo(currentWindow());
        }
        // A track that already has a speaker does not get a second one.
        if (saved->option<bool>(TrackKey::subtitleSpeech).value_or(false) && player_->subtitleSpeakers(track).empty())
            attachSubtitleSpeaker(track, std::nullopt);
        // A stored delay may be infinite or not a number; such a value is ignored and the present
        // delay stays.
        if (auto delay = saved->option<double>(TrackKey::subtitleDelay); delay && std::isfinite(*delay))
            player_->setSubtitleDelay(track, *delay);
        return;
    }
    case MediaType::audio: {
        // The sound plays whatever the windows; the current window's layer meters it.
        if (auto w = currentWindow())
            if (auto outlet = w->playerOutlet()) player_->addOutlet(outlet, track);
        // Delay, equalizer and device belong to the player and not to one track. Without a record
        // they stay as they are, and when several audio tracks are restored the last one applied
        // decides.
        if (!saved) return;
        if (auto delay = saved->option<double>(TrackKey::audioDelay); delay && std::isfinite(*delay))
            player_->setAudioDelay(*delay);
        if (auto eq = saved->option<AudioEQ>(TrackKey::audioEQ)) applyAudioEQ(*eq, false, 10);
        if (auto name = saved->option<std::string>(TrackKey::audioDeviceName)) {
            // The device is found by name. If no present device bears the name, the current one
            // stays in use.
            for (const auto& device : AudioDeviceManager::sharedManager()->devices())
                if (device && device->name() == *name) {
                    player_->setAudioDevice(device);
                    break;
                }
        }
        return;
    }
    case MediaType::video:
        // The pointer refers to a local value, so presentVideoTrack may use it only during the
        // call.
        presentVideoTrack(track, openType, saved ? &*saved : nullptr);
        return;
    default:
        return;
    }
}

void Document::presentVideoTrack(const std::shared_ptr<Track>& track, std::optional<MediaOpenType> openType,
                                 const MediaItem::TrackInfo* saved) {
    auto windows = playerWindows();
    // The window is the first one in the saved record if that position still exists, otherwise the
    // current one. Without either, nothing is presented.
    std::shared_ptr<PlayerWindow> target;
    if (saved)
        if (auto indexes = saved->option<IndexSet>(TrackKey::windowIndexes))
            if (auto first = indexes->first(); first && *first >= 0 && *first < static_cast<long>(windows.size()))
                target = windows[static_cast<size_t>(*first)];
    if (!target) target = currentWindow();
    if (!target) return;

    // With a null second argument this asks whether the window shows any video track at all,
    // otherwise whether it shows that one.
    auto showsVideo = [&](const std::shared_ptr<PlayerWindow>& w, const std::shared_ptr<Track>& only) {
        auto outlet = w->playerOutlet();
        if (!outlet) return false;
        for (const auto& t : mediaTracks())
            if (typeOf(*t) == MediaType::video && (!only || t == only) && player_->isDisplaying(t, outlet.get()))
                return true;
        return false;
    };
    // The track is already where it belongs, so neither the window's size nor its video state is
    // touched again.
    if (showsVideo(target, track)) return;

    // Set only when a new window is created. Further down it selects the cascaded placement
    // instead of the usual sizing.
    std::shared_ptr<PlayerWindow> previous;
    if (showsVideo(target, nullptr)) {
        // The target is busy with another picture, so the first window without one is taken, and a
        // new window is made only if there is none.
        std::shared_ptr<PlayerWindow> free;
        for (const auto& w : windows)
            if (!showsVideo(w, nullptr)) {
                free = w;
                break;
            }
        if (!free) {
            // A second picture gets a window of its own, cascaded from the last one.
            auto controller = makePlayerWindowController();
            auto window = controller ? controller->playerWindow() : nullptr;
            if (!window) return;
            // The list was copied before the new window joined the document, so its last entry is
            // the window to cascade from and not the new one.
            previous = windows.empty() ? nullptr : windows.back();
            addWindowController(controller);
            attachWindow(window);
            free = window;
        }
        target = free;
        // The extra window stands for the document's file, and lays its overlays out as the file's name says.
        if (auto platformWindow = target->window()) platformWindow->setRepresentedURL(fileURL());
        target->setDrawsBackground(false);
        target->refreshTitleBarButtons();
        // Two-dimensional unless the file name yields a stereo layout. A layout stored with the
        // playlist item is applied later and replaces this one.
        OSDType osdType = OSDType::_2D;
        if (auto url = URL::make(fileURL()); url && !fileURL().empty())
            if (auto layout = stereoLayoutFromName(toUtf16(url->lastPathComponent())))
                osdType = static_cast<OSDType>(static_cast<int64_t>(*layout));
        if (auto layer = std::dynamic_pointer_cast<PlayerLayer>(target->playerOutlet())) layer->setOsdType(osdType);
    }
    if (auto outlet = target->playerOutlet()) player_->addOutlet(outlet, track);

    const bool restores = saved != nullptr;
    if (previous) {
        auto newWindow = target->window();
        auto lastWindow = previous->window();
        if (newWindow && lastWindow) {
            // The vertical origin is the bottom edge, so the new top must be worked out from the
            // old one. If the last window is at 100, 200 and 400 high, and the new one is 300
            // high, x is 122 and y is 200 + 400 - 22 - 300 = 278. The new top is then 578, 22
            // below the old top of 600.
            Rect frame = newWindow->frame();
            const Rect last = lastWindow->frame();
            frame.origin.x = last.origin.x + 22;
            frame.origin.y = last.origin.y + last.size.height - 22 - frame.size.height;
            newWindow->setFrame(frame, false, false);
        }
        // Sized with its top-left corner kept beside the last window, then made key in front.
        target->adjustForLoadedMediaFromTopLeft();
        if (newWindow) newWindow->makeKeyAndOrderFront(this);
    } else if (!target->isInFullScreen()) {
        // A restored track leaves the window's size alone. In full screen the size is adjusted
        // only if, in addition, the movie settings are being reset.
        if (!restores) target->adjustForLoadedMedia();
    } else if (!restores && resetsMovieSettings(openType)) {
        target->adjustForLoadedMedia();
    }
    // The stereo layout of the overlays chosen for this item last time.
    if (auto item = playlist_->currentItem())
        if (auto type = item->option<OSDType>(MediaItem::CodingKey::osdType))
            if (auto layer = std::dynamic_pointer_cast<PlayerLayer>(target->playerOutlet())) layer->setOsdType(*type);
    target->applyVideoState(*track, saved, resetsMovieSettings(openType));
    // The next item of a playlist that keeps its movie settings is shown in the ratio the last item was shown in.
    if (!resetsMovieSettings(openType))
        for (const auto& info : selectedTracksOf(playlist_->lastPlayedItem()))
            if (auto ratio = info.option<double>(TrackKey::aspectRatio); ratio && std::isfinite(*ratio) && *ratio > 0) {
                // The first record with a finite, positive ratio is used and the search ends. This
                // follows applyVideoState, so the kept ratio is set last.
                target->keepAspectRatio(track, *ratio);
                break;
            }
}

// Stores the layer's stereo layout in the current item, where presentVideoTrack reads it back.
// Without a player layer the stored value is cleared.
void Document::updateCurrentItemOSDType() {
    auto item = playlist_->currentItem();
    if (!item) return;
    auto window = currentWindow();
    auto layer = window ? std::dynamic_pointer_cast<PlayerLayer>(window->playerOutlet()) : nullptr;
    if (layer) item->setOption(MediaItem::CodingKey::osdType, layer->osdType());
    else item->setOption(MediaItem::CodingKey::osdType, std::any());
    setNeedsSavePlaylist(true);
}

bool Document::restoreTrackStates(const std::vector<MediaType>& types) {
    auto item = playlist_->currentItem();
    if (!hasMedia() || !item) return false;
    // Read directly to tell absent records from present ones. If there are none, the method
    // returns false with all tracks untouched, so the caller can choose tracks another way.
    auto records = item->option<std::vector<MediaItem::TrackInfo>>(MediaItem::CodingKey::selectedTracks);
    if (!records) return false;
    auto wanted = [&](MediaType type) { return std::find(types.begin(), types.end(), type) != types.end(); };
    // All enabled tracks of the wanted types go off first, so a picture still showing does not
    // push a restored one into another window. Windows are not closed here, unlike in
    // closeTrackWindows, which keeps the saved window positions meaningful.
    for (const auto& track : mediaTracks())
        if (wanted(typeOf(*track)) && track->isEnabled()) {
            forgetSubtitleSpeakers(track);
            player_->removeOutlets(track);
            track->setEnabled(false);
        }
    // Records are applied in their stored order. Those whose track is not in this media, or is of
    // another type, are skipped.
    for (const auto& record : *records) {
        auto track = trackWithId(record.id);
        if (track && wanted(typeOf(*track))) applyTrackState(track, std::nullopt, true);
    }
    return true;
}

// --- Records --------------------------------------------------------------------------------------------------------

void Document::fillTrackInfo(MediaItem::TrackInfo& info, const std::shared_ptr<Track>& track) {
    // Writes what applyTrackState later reads. A value at its default is stored as an empty one: a
    // delay of 0 clears the option, while 0.5 is kept.
    const auto windows = playerWindows();
    switch (typeOf(*track)) {
    case MediaType::subtitle: {
        IndexSet indexes;
        for (long i = 0; i < static_cast<long>(windows.size()); ++i) {
            auto outlet = windows[static_cast<size_t>(i)]->playerOutlet();
            if (outlet && player_->isDisplaying(track, outlet.get())) indexes.insert(i);
        }
        info.setOption(TrackKey::windowIndexes, indexes.empty() ? std::any() : std::any(indexes));
        info.setOption(TrackKey::subtitleSpeech, player_->isSpeaking(track) ? std::any(true) : std::any());
        const double delay = player_->subtitleDelay(track);
        info.setOption(TrackKey::subtitleDelay, delay != 0 && std::isfinite(delay) ? std::any(delay) : std::any());
        return;
    }
    case MediaType::video: {
        // Only the first window showing the track is recorded, as a single position, together with
        // that window's video state.
        for (long i = 0; i < static_cast<long>(windows.size()); ++i) {
            auto outlet = windows[static_cast<size_t>(i)]->playerOutlet();
            if (!outlet || !player_->isDisplaying(track, outlet.get())) continue;
            info.setOption(TrackKey::windowIndexes, IndexSet::single(i));
            windows[static_cast<size_t>(i)]->recordVideoState(info, *track);
            return;
        }
        return;  // shown nowhere: the record stays as it was
    }
    case MediaType::audio: {
        // These values are the player's own, so the records of several enabled audio tracks all
        // receive the same ones.
        const double delay = player_->audioDelay();
        info.setOption(TrackKey::audioDelay, delay != 0 && std::isfinite(delay) ? std::any(delay) : std::any());
        auto impl = player_->impl();
        auto eq = impl ? impl->audioEQ() : std::nullopt;
        info.setOption(TrackKey::audioEQ, eq ? std::any(*eq) : std::any());
        auto device = player_->audioDevice();
        info.setOption(TrackKey::audioDeviceName,
                       device && !device->name().empty() ? std::any(device->name()) : std::any());
        return;
    }
    default:
        return;
    }
}

// Brings the item's record in line with the track: an enabled track has its record added or
// refreshed, a disabled one has it removed. A track without an id cannot be recorded.
void Document::updateTrackState(const std::shared_ptr<Track>& track, bool delayed) {
    auto item = playlist_->currentItem();
    if (!item || !track || !track->id()) return;
    if (delayed) {
        std::weak_ptr<Document> weak = weakSelf();
        std::weak_ptr<Track> weakTrack = track;
        // Weak references keep the pending call from holding the document or the track alive. The
        // current item and the enabled flag are read when the call runs, a quarter of a second
        // later, not when it was requested.
        updateCurrentItemStatesPerformer_.perform(DispatchQueue::main(), 0.25, [weak, weakTrack] {
            auto self = weak.lock();
            auto t = weakTrack.lock();
            if (self && t) self->updateTrackState(t, false);
        });
        return;
    }
    const int64_t id = *track->id();
    // This is a copy of the item's list, so a change takes effect only once it is written back
    // with setOption.
    auto records = item->option<std::vector<MediaItem::TrackInfo>>(MediaItem::CodingKey::selectedTracks);
    auto found = [&](std::vector<MediaItem::TrackInfo>& list) {
        return std::find_if(list.begin(), list.end(), [&](const MediaItem::TrackInfo& r) { return r.id == id; });
    };
    if (track->isEnabled()) {
        auto list = records.value_or(std::vector<MediaItem::TrackInfo>{});
        auto it = found(list);
        if (it != list.end()) {
            // Refreshing in place keeps the record's position in the list and any option that
            // fillTrackInfo does not write.
            fillTrackInfo(*it, track);
        } else {
            MediaItem::TrackInfo info(id);
            fillTrackInfo(info, track);
            list.push_back(std::move(info));
        }
        item->setOption(MediaItem::CodingKey::selectedTracks, list);
    } else {
        if (!records) return;
        auto it = found(*records);
        // Nothing was recorded for the track, so the playlist is not marked for saving.
        if (it == records->end()) return;
        records->erase(it);
        // Removing the last record clears the option instead of storing an empty list, which
        // restoreTrackStates would take as records to restore.
        item->setOption(MediaItem::CodingKey::selectedTracks, records->empty() ? std::any() : std::any(*records));
    }
    setNeedsSavePlaylist(true);
}

// Records each enabled track of one type. When delayed, the tracks are gathered only when the call
// runs, through the same performer as updateTrackState.
void Document::updateTrackStates(MediaType type, bool delayed) {
    if (!hasMedia()) return;
    if (delayed) {
        std::weak_ptr<Document> weak = weakSelf();
        updateCurrentItemStatesPerformer_.perform(DispatchQueue::main(), 0.25, [weak, type] {
            if (auto self = weak.lock()) self->updateTrackStates(type, false);
        });
        return;
    }
    for (const auto& track : mediaTracks())
        if (track->isEnabled() && typeOf(*track) == type) updateTrackState(track, false);
}

// An empty result means the action is not one of those handled here, which is different from
// false, meaning disabled.
std::optional<bool> Document::validateMediaMenuItem(const UserInterfaceItem& item) const {
    const std::string& a = item.action();
    const bool ready = mediaState_ == MediaState::readyToPlay;
    // An action this build does not take stays disabled, whatever the state.
    if (a == "reopenMedia:" || a == "showInFinder:" || a == "closeMedia:" || a == "addExternalURLs:")
        return ready && respondsTo(a);
    if (a == "toggleTrack:" || a == "toggleTrackExclusive:" || a == "toggleTrackAdditional:") {
        if (!ready) return false;
        auto track = trackWithId(item.tag());
        if (!track) return false;
        // A disabled track may always be switched on; only switching off depends on what else is
        // playing.
        if (!track->isEnabled()) return true;
        return mayGoOff(*track, mediaTracks());
    }
    if (a == "selectNextTrack:" || a == "selectPreviousTrack:") {
        // For these two actions the tag is the number of a media type and not a track id, so it
        // must lie between 0 and 2.
        if (!ready || item.tag() < 0 || item.tag() > 2) return false;
        std::vector<std::shared_ptr<Track>> tracks;
        for (const auto& t : mediaTracks())
            if (static_cast<long>(typeOf(*t)) == item.tag()) tracks.push_back(t);
        if (tracks.empty()) return false;
        if (tracks.size() == 1) return !tracks[0]->isEnabled();
        return true;
    }
    return std::nullopt;
}

// --- Actions --------------------------------------------------------------------------------------------------------

void Document::installTrackActions() {
    // The tag is a track id. With no explicit choice the setting decides: if tracks are selected
    // separately, the new one is added to the others, otherwise the selection is exclusive. The
    // handlers hold a plain pointer to the document and must not outlive it.
    auto toggle = [this](Object* sender, std::optional<bool> exclusive) {
        auto tag = senderTag(sender);
        if (!tag || !hasMedia()) return;
        auto track = trackWithId(*tag);
        if (!track) return;
        if (track->isEnabled()) setTrackEnabled(track);
        else selectTrack(track, exclusive.value_or(!trackFlag(Key::selectsTrackSeparately)));
    };
    // Each handler takes its own copy of the helper, because the local one is gone once this
    // method returns.
    addAction("toggleTrack:", [toggle](Object* sender) { toggle(sender, std::nullopt); });
    addAction("toggleTrackExclusive:", [toggle](Object* sender) { toggle(sender, true); });
    addAction("toggleTrackAdditional:", [toggle](Object* sender) { toggle(sender, false); });
    // The range is checked before the cast, so only the numbers 0 to 2 become a media type.
    auto adjacent = [this](Object* sender, bool backward) {
        auto tag = senderTag(sender);
        if (!tag || !hasMedia() || *tag < 0 || *tag > 2) return;
        selectAdjacentTrack(static_cast<MediaType>(*tag), backward);
    };
    addAction("selectNextTrack:", [adjacent](Object* sender) { adjacent(sender, false); });
    addAction("selectPreviousTrack:", [adjacent](Object* sender) { adjacent(sender, true); });
    addAction("showInFinder:", [this](Object* sender) {
        auto tag = senderTag(sender);
        auto media = player_->media();
        auto resources = media ? media->resources() : nullptr;
        if (!tag || !resources || resources->empty()) return;
        std::optional<URL> url;
        // A negative tag stands for the main file; from 0 on it is a position in externalURLs, so
        // 1 is the second external file. A position past the end leaves the URL empty and nothing
        // is shown.
        if (*tag < 0) {
            url = resources->front().url;
        } else {
            auto others = externalURLs();
            if (static_cast<size_t>(*tag) < others.size()) url = others[static_cast<size_t>(*tag)];
        }
        // Only files are shown; an address has no folder to show.
        if (url && url->isFileURL()) Workspace::selectFile(url->path());
    });
}

}  // namespace tavren
