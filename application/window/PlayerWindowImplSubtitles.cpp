// The player window's subtitle display: which subtitle tracks it shows, with which style and place, and hiding them.
#include "application/window/PlayerWindowImpl.h"

#include "application/window/PlayerWindowImplInternal.h"
#include "application/document/Document.h"
#include "application/foundation/Localization.h"
#include "application/media/Track.h"
#include "application/media/TrackImpl.h"
#include "application/player/Media.h"
#include "application/player/Player.h"

using namespace platform;

namespace tavren {
using namespace playerwindowimpl;

// ---- Subtitle display ----------------------------------------------------------------------------------------------

std::vector<std::shared_ptr<Track>> PlayerWindowImpl::enabledSubtitleTracks() const {
    // Any missing link in the chain from document to resources yields an empty list, so callers
    // need no checks of their own. Otherwise tracks keep resource order, then their order within
    // each resource.
    std::vector<std::shared_ptr<Track>> tracks;
    auto d = document();
    auto media = d ? d->player()->media() : nullptr;
    auto resources = media ? media->resources() : nullptr;
    if (!resources) return tracks;
    for (const auto& resource : *resources)
        for (const auto& track : resource.tracks)
            if (track && track->impl()->mediaType() == MediaType::subtitle && track->impl()->isEnabled())
                tracks.push_back(track);
    return tracks;
}

bool PlayerWindowImpl::isDisplayedHere(const std::shared_ptr<Track>& track) const {
    // The test concerns this window's own layer only. A track drawn by another player layer still
    // counts as not displayed here.
    auto d = document();
    auto layer = playerLayer();
    return d && layer && d->player()->isDisplaying(track, layer.get());
}

void PlayerWindowImpl::subtitleDisplayDidChange() {
    // Both applySubtitleOutput and updateSubtitleOutlets end here, after their outlet work, so the
    // menus and track controls are refreshed from the new state. The hook may be unset, hence the
    // test before calling it.
    auto hooks = documentHooks();
    if (hooks.menuNeedsUpdate) {
        hooks.menuNeedsUpdate("media", 1);
        hooks.menuNeedsUpdate("subtitle", 1);
    }
    if (auto d = document()) d->updateUI(UISource::tracks);
}

void PlayerWindowImpl::applySubtitleOutput(const std::shared_ptr<Track>& track,
                                           const std::optional<SubtitleDisplayOptions>& options) {
    auto d = document();
    auto layer = playerLayer();
    if (!track || !layer) return;
    // Only an enabled track of the open media is shown, once.
    if (d && track->impl()->isEnabled() && !isDisplayedHere(track)) {
        // Membership is judged by pointer equality: the track must be the very object held by the
        // open media. One left over from a replaced media gets no outlet, though the styling and
        // refresh below still run.
        bool ofMedia = false;
        if (auto media = d->player()->media(); media && media->resources())
            for (const auto& resource : *media->resources())
                for (const auto& t : resource.tracks) ofMedia = ofMedia || t == track;
        if (ofMedia) d->player()->addOutlet(layer, track);
    }
    for (const auto& [t, osd] : layer->subtitle()->trackOSDs()) {
        if (t != track) continue;
        auto overlay = std::dynamic_pointer_cast<SubtitleOutputOverlay>(osd);
        if (!overlay) break;
        SubtitleDisplayOptions chosen;
        // Options passed in are taken whole, style and location alike. Without them both come from
        // the stored defaults for the track's language; a track with no code, or with one that
        // LanguageCode::init rejects, asks for them with an empty language.
        if (options) {
            chosen = *options;
        } else {
            std::optional<LanguageCode> language;
            if (auto code = track->impl()->languageCode()) language = LanguageCode::init(*code);
            chosen = defaults::subtitleOutputs(*windowStore(), language).display;
        }
        overlay->setSubtitleStyle(chosen.style);
        overlay->setLocation(chosen.location);
        break;
    }
    subtitleDisplayDidChange();
}

void PlayerWindowImpl::updateSubtitleOutlets(const std::shared_ptr<Track>& track) {
    auto d = document();
    auto layer = playerLayer();
    if (!d || !layer || !track) return;
    // Removal has to precede the search below, or this window's own layer would be found among the
    // outlets and the track would count as still shown.
    d->player()->removeOutlet(layer, track);
    // Speech or another PlayerLayer is enough to leave the track's enabled state alone. Outlets of
    // other kinds do not count.
    bool stillShown = d->player()->isSpeaking(track);
    for (const auto& outlet : d->player()->outlets(track))
        if (std::dynamic_pointer_cast<PlayerLayer>(outlet)) stillShown = true;
    if (!stillShown && track->impl()->isEnabled()) d->setTrackEnabled(track);
    subtitleDisplayDidChange();
}

void PlayerWindowImpl::toggleSubtitleDisplay(long tag) {
    auto d = document();
    if (!d || !d->player()->media()) return;
    const std::string title = localized("Phx-TE-K7b.title", "MainMenu");
    // A negative tag acts on all enabled tracks together. With three enabled and one displayed
    // here, only that one is removed; with none displayed, all three are applied.
    if (tag < 0) {
        const auto all = enabledSubtitleTracks();
        // The displayed tracks are collected before anything changes, because the loop below
        // alters what isDisplayedHere returns and the choice between on and off must hold for the
        // whole pass.
        std::vector<std::shared_ptr<Track>> shown;
        for (const auto& t : all)
            if (isDisplayedHere(t)) shown.push_back(t);
        showMessage(title, localized(shown.empty() ? "State > On" : "State > Off"));
        for (const auto& t : shown.empty() ? all : shown) {
            if (shown.empty()) applySubtitleOutput(t);
            else updateSubtitleOutlets(t);
            if (auto doc = document()) doc->updateTrackState(t, false);
        }
        return;
    }
    // The first track whose id equals the tag wins, since later matches fail the !track test.
    // Tracks without an id are passed over, and no match ends the call without a message.
    std::shared_ptr<Track> track;
    if (auto resources = d->player()->media()->resources())
        for (const auto& resource : *resources)
            for (const auto& t : resource.tracks)
                if (!track && t && t->id() && *t->id() == tag) track = t;
    if (!track) return;
    // The native name is preferred, then the English one; the name stays empty if the language
    // cannot be resolved.
    std::string name;
    if (auto code = track->impl()->languageCode())
        if (auto language = LanguageCode::init(*code))
            if (auto info = language->info()) name = info->nativeName.value_or(info->englishName);
    if (isDisplayedHere(track)) {
        showMessage(title, name + " " + localized("State > Off"));
        updateSubtitleOutlets(track);
    } else {
        showMessage(title, name + " " + localized("State > On"));
        applySubtitleOutput(track);
    }
    if (auto doc = document()) doc->updateTrackState(track, false);
}

void PlayerWindowImpl::toggleSubtitleHidden() {
    auto layer = playerLayer();
    if (!layer) return;
    // Read before the flip, so the message names the action being taken: hidden subtitles give
    // "Show Subtitles" and are then shown.
    const bool hidden = layer->subtitle()->isHidden();
    showMessage(localized(hidden ? "Subtitle > Show Subtitles" : "Subtitle > Hide Subtitles", "MainMenu"));
    layer->subtitle()->setIsHidden(!hidden);
}

void PlayerWindowImpl::setOSDType(PlayerLayer::OSDType type) {
    auto layer = playerLayer();
    if (!layer) return;
    // The new type is set before the OSDs are marked for rendering and the layer for layout, so
    // that both passes work with it.
    layer->setOsdType(type);
    // A paused film's subtitles are drawn again in the new layout at once, not at the next resize.
    for (auto& [track, osd] : layer->subtitle()->trackOSDs()) osd->setNeedsRender(true);
    layer->layer()->setNeedsLayout();
    if (auto d = document()) {
        d->updateUI(UISource::tracks);
        d->updateCurrentItemOSDType();
    }
}

int PlayerWindowImpl::subtitleDisplayState() const {
    // The result follows AppKit's control states: 0 when none is displayed here, 1 when all are,
    // -1 for a mixture. Two enabled tracks with one displayed give -1; no enabled tracks give 0.
    const auto all = enabledSubtitleTracks();
    size_t shown = 0;
    for (const auto& t : all)
        if (isDisplayedHere(t)) ++shown;
    if (all.empty() || shown == 0) return 0;
    return shown == all.size() ? 1 : -1;
}

}  // namespace tavren
