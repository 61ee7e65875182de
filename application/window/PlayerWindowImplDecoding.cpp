// The player window's decoding choices: the decode mode, the deinterlacer, HDR tone mapping and its menu.
#include "application/window/PlayerWindowImpl.h"

#include "application/window/PlayerWindowImplInternal.h"
#include "application/document/Document.h"
#include "application/foundation/Localization.h"
#include "application/menus/SharedMenuItems.h"
#include "application/media/Track.h"
#include "application/media/TrackImpl.h"
#include "application/media/MediaImpl.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/engine/input/FFMedia.h"
#include "application/engine/input/FFMovieAsset.h"
#include "application/engine/input/FFTrack.h"
#include "application/engine/playback/FFMoviePlayer.h"
#include "application/engine/video/FFPlayer.h"
#include "platform/appkit/Menu.h"

using namespace platform;

namespace tavren {
using namespace playerwindowimpl;

// ---- Decoding ------------------------------------------------------------------------------------------------------

void PlayerWindowImpl::changeVideoDecodeMode(long tag) {
    // The tag is both an index into the three titles below and the value cast to VideoDecodeMode,
    // so anything outside 0 to 2 must be turned away here.
    if (tag < 0 || tag > 2) return;
    auto track = videoTrack();
    // An attached picture, such as cover art, counts as a track but has no running video to
    // decode, so the mode stays as it is.
    if (!track || !track->impl() || track->impl()->isAttachedPicture()) return;
    static const char* const titles[] = {"VideoDecodeMode.software", "VideoDecodeMode.hardware",
                                         "VideoDecodeMode.hardwareRetry"};
    showMessage(localized("Menu > Video Decode"), localized(titles[tag]));
    auto d = document();
    if (d && d->player()) d->player()->setVideoDecodeMode(static_cast<VideoDecodeMode>(tag), track);
    auto hooks = documentHooks();
    // The hooks are optional, so each must be tested before it is called.
    if (hooks.menuNeedsUpdate) {
        hooks.menuNeedsUpdate("media", 1);
        hooks.menuNeedsUpdate("video", 1);
    }
    if (d) d->updateUI(UISource::tracks);
}

// One tag carries two kinds of choice. 0 and 1 are tone mapping modes; the brightness rows use
// negated levels, so -200 asks for 200 and -500 for 500. The menu and the document's interface are
// refreshed even if no FFmpeg engine was found.
void PlayerWindowImpl::changeHDRToneMapping(long tag) {
    auto d = document();
    auto ff = d && d->player() ? std::dynamic_pointer_cast<FFPlayer>(d->player()->impl()) : nullptr;
    auto engine = ff ? ff->player() : nullptr;
    if (engine && engine->video) {
        auto video = engine->video;
        if (tag == 0 || tag == 1) {
            video->setHdrToneMapping(static_cast<HDRToneMapping>(tag));
        } else {
            video->setHdrBrightnessRequested(static_cast<double>(-tag));
            // The lambda holds its own shared pointer to the video, so the object stays alive
            // until the work has run.
            engine->performWhilePaused([video] { video->applyColorSettings(false); });
        }
    }
    auto hooks = documentHooks();
    if (hooks.menuNeedsUpdate) hooks.menuNeedsUpdate("video", 2048);
    if (d) {
        d->updateUI(UISource::hdr);
        d->updateUI(UISource::dv);
    }
}

// Reads the stored deinterlacer and hands it to the running player, but only for an interlaced
// track; for others the setting has nothing to act on.
void PlayerWindowImpl::deinterlacerDidChange() {
    auto deinterlacer = defaults::enumValue<Deinterlacer>(*windowStore(), Key::deinterlacer);
    auto track = videoTrack();
    if (!track || !track->impl() || !track->impl()->isInterlaced()) return;
    auto d = document();
    if (d && d->player() && d->player()->impl()) d->player()->impl()->setVideoOutOption(deinterlacer, *track->impl());
}

namespace {
// The main video track of the document's FFmpeg media (none for the other back end or without a picture).
std::shared_ptr<FFTrack> mainFFVideoTrack(const Document* d) {
    // Each cast or look-up may come back empty, and the emptiness is passed on, so callers have a
    // single null test to make.
    auto media = d && d->player() ? d->player()->media() : nullptr;
    auto ff = media ? std::dynamic_pointer_cast<FFMedia>(media->impl()) : nullptr;
    return ff && ff->asset() ? ff->asset()->mainVideoTrack() : nullptr;
}
}  // namespace

// Plain HDR can be mapped; Dolby Vision only if it is also HDR compatible. hdrButtonClicked tests
// the same condition for its menu, so the two must change together.
bool PlayerWindowImpl::canToneMapHDR() const {
    auto main = mainFFVideoTrack(document().get());
    if (!main || !main->isHDR()) return false;
    return !main->isDolbyVision() || main->isHDRCompatableDolbyVision();
}

// The first value tells HDR, the second Dolby Vision; both are false without an FFmpeg video
// track.
std::pair<bool, bool> PlayerWindowImpl::dynamicRange() const {
    auto main = mainFFVideoTrack(document().get());
    if (!main) return {false, false};
    return {main->isHDR(), main->isDolbyVision()};
}

std::shared_ptr<View> PlayerWindowImpl::hdrMenuAnchor(Object* sender) const {
    // The menu pops up from the view that sent the action; a menu item or a key has no place on screen, so the
    // window's own HDR button stands in for it.
    if (auto view = dynamic_cast<View*>(sender)) {
        if (auto shared = view->sharedAs<View>()) return shared;
    }
    if (auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_))
        if (auto button = bridge->playerView()->hdrButton.lock()) return button;
    // The last resort, when neither the sender nor the HDR button can serve, is the player's whole
    // view.
    return playerView_->view();
}

// Builds the tone mapping menu for an HDR picture and pops it up at the anchor. For any other
// picture the click does nothing.
void PlayerWindowImpl::hdrButtonClicked(Object* sender) {
    auto from = hdrMenuAnchor(sender);
    if (!from) return;
    auto d = document();
    auto media = d && d->player() ? d->player()->media() : nullptr;
    auto ff = media ? std::dynamic_pointer_cast<FFMedia>(media->impl()) : nullptr;
    auto main = ff && ff->asset() ? ff->asset()->mainVideoTrack() : nullptr;
    // A main track can only have been reached through the document and its player, so past this
    // test both are known to exist and are used below without further checks.
    if (!main || !main->isHDR()) return;
    const bool allowed = !main->isDolbyVision() || main->isHDRCompatableDolbyVision();
    auto menu = Menu::make();
    menu->setAutoenablesItems(false);
    auto header = menu->addItem(localized("Video > HDR Tone Mapping"), "", "");
    header->setTag(-1);
    header->setEnabled(false);
    auto engine = [&]() -> std::shared_ptr<FFMoviePlayer> {
        auto ffp = std::dynamic_pointer_cast<FFPlayer>(d->player()->impl());
        return ffp ? ffp->player() : nullptr;
    }();
    // Without an FFmpeg engine the mode counts as bypass, which also keeps the brightness rows out
    // of the menu.
    const HDRToneMapping current = engine && engine->video ? engine->video->hdrToneMapping() : HDRToneMapping::bypass;
    struct Choice {
        const char* key;
        long tag;
    };
    // The Video menu's items: BT.709 only where the picture can be mapped; the current mode is checked then.
    bool marked = false;
    for (auto& item : makeHDRToneMappingMenuItems("hdrToneMappingAction:", allowed)) {
        // Only the first item whose tag equals the current mode gets the check mark, and none does
        // when the picture cannot be mapped.
        if (allowed && !marked && item->tag() == static_cast<long>(current)) {
            item->setState(1);
            marked = true;
        }
        menu->addItem(item);
    }
    // While tone mapping runs, its two brightness levels (the player's, 200 nits when it has none).
    if (allowed && current != HDRToneMapping::bypass) {
        menu->addItem(MenuItem::separator());
        const double level = d->player()->hdrBrightnessLevel().value_or(200);
        // The tags are negative to keep them apart from the modes 0 and 1, and are turned round
        // again for the comparison: a level of 500 checks the second row, no level counts as 200
        // and checks the first, and 300 checks neither.
        for (Choice c : {Choice{"Brightness Lv.1", -200}, Choice{"Brightness Lv.2", -500}}) {
            auto item = menu->addItem(localized(c.key), "hdrToneMappingAction:", "");
            item->setTag(c.tag);
            item->setState(double(-c.tag) == level ? 1 : 0);
        }
    }
    // Confined above the window's bottom only when it comes from the window's own HDR button.
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_);
    const bool own = bridge && bridge->playerView()->hdrButton.lock() == from;
    popUpButtonMenu(menu, from, own, 23);
}

}  // namespace tavren
