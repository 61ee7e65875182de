// The player window's sizing and zoom: size rules and default sizes, zoom, magnify, aspect ratio, rotation, flips.
#include "application/window/PlayerWindowImpl.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include "application/window/PlayerWindowImplInternal.h"
#include "application/document/Document.h"
#include "application/foundation/Localization.h"
#include "application/foundation/LocalizedTitles.h"
#include "application/media/Track.h"
#include "application/media/TrackImpl.h"
#include "application/player/Player.h"
#include "application/window/PlayerWindowControllerImpl.h"
#include "platform/appkit/Screen.h"
#include "platform/dispatch/Dispatch.h"

using namespace platform;

namespace tavren {
using namespace playerwindowimpl;

// ---- Sizing --------------------------------------------------------------------------------------------------------

Rect PlayerWindowImpl::visibleFrame() const {
    auto screen = window_->screen();
    if (!screen) screen = Screen::main();
    // With no screen at all the area is practically unlimited, so nothing is shrunk to fit. A
    // quarter of the largest double leaves room to add to it without reaching infinity.
    if (!screen) return {0, 0, std::numeric_limits<double>::max() / 4, std::numeric_limits<double>::max() / 4};
    return screen->visibleFrame;
}

Rect PlayerWindowImpl::frameForContentSize(Size content, Rect current) const {
    // Callers name only the content size they want; the visible area, the window's minimum size
    // and the point that stays fixed are applied here.
    return wg::frameForContentSize(content, current, visibleFrame(), window_->minSize(), resizeCenter_);
}

Size PlayerWindowImpl::displaySize() const {
    auto layer = playerLayer();
    return layer ? layer->video()->displaySize() : Size{0, 0};
}

// The size the picture has now, as the video layer is laid out. displaySize() is the size that a
// ratio of 1 refers to.
Size PlayerWindowImpl::shownSize() const {
    auto layer = playerLayer();
    if (!layer) return {0, 0};
    auto v = layer->video()->videoLayer();
    return v ? v->frame().size : Size{0, 0};
}

double PlayerWindowImpl::relativeSize() const {
    Size d = displaySize();
    // A picture 1920 wide and shown 960 wide gives 0.5. Without a picture the result is 0, which
    // callers such as updateLayoutType() treat as no ratio to keep.
    return d.width > 0 ? shownSize().width / d.width : 0;
}

// The limits are a snapshot of the media, the picture size, the frame and the visible area, so
// they have to be computed again when one of these changes.
void PlayerWindowImpl::updateSizeLimits() {
    auto d = document();
    bool hasMedia = d && d->player() && d->player()->media();
    bool hasVideo = videoTrack() != nullptr;
    // The minimum is computed against the window's own minimum of 360 × 100.
    window_->setMinSize({wg::kMinContentWidth, wg::kMinContentHeight});
    auto limits = wg::sizeLimits(hasMedia, hasVideo, displaySize(), window_->frame(), visibleFrame(), resizeCenter_);
    window_->setMinSize(limits.minSize);
    window_->setMaxSize(limits.maxSize);
}

void PlayerWindowImpl::updateContentAspectRatio() {
    if (videoTrack() && windowFlag(Key::keepsWindowAspectRatio)) {
        Size d = displaySize();
        // A side that is not yet known becomes 1, since 0 × 0 is the value used below for a window
        // with no fixed ratio.
        window_->setContentAspectRatio({d.width > 0 ? d.width : 1, d.height > 0 ? d.height : 1});
    } else {
        window_->setContentAspectRatio({0, 0});
    }
}

void PlayerWindowImpl::setFrameAnimated(Rect frame, bool display, bool animate) {
    playerView_->hideSeekToolTip();
    auto layer = playerLayer();
    // The layer hears the final size before the window starts to move; an unanimated change has no
    // sizes in between to prepare for.
    if (animate && layer) layer->prepareForResize(frame.size);
    window_->setFrame(frame, display, animate);
    if (layer) layer->layout();
    if (animate && layer) {
        layer->setDrawsOSDsInLiveResize(true);
        layer->updateOSDs();
        // The resize is over: the letter box measures the new size again instead of interpolating.
        layer->letterBox()->setLiveResize(std::nullopt);
        layer->layer()->setNeedsLayout();
    }
}

double PlayerWindowImpl::pixelMatchedRatio(double ratio) const {
    return wg::pixelMatchedRatio(ratio, window_->backingScaleFactor(), windowFlag(Key::usesPixelMatching));
}

void PlayerWindowImpl::setLayout(VideoLayoutType type) {
    auto layer = playerLayer();
    if (!layer) return;
    // Lays out at once after the change, so a caller can read the new geometry directly.
    layer->video()->setLayoutType(type);
    layer->layout();
}

void PlayerWindowImpl::sizeToRatio(double ratio) {
    // Written as a negation so that NaN is refused along with zero and negative ratios.
    if (!(ratio > 0)) return;
    double r = pixelMatchedRatio(ratio);
    auto layer = playerLayer();
    // Outside a window the frame is not free to change, so the same ratio is reached by zooming
    // the picture inside it.
    if (!isWindowed()) {
        zoomInWindow(r);
    } else if (layer) {
        Size d = displaySize();
        // For a 1920 × 800 picture a ratio of 0.5 asks for 960 × 400.
        Size target = r > 0 ? Size{d.width * r, d.height * r} : Size{0, 0};
        Rect frame = frameForContentSize(target, window_->frame());
        // Zoom ends before the frame moves, so the picture follows the frame through the
        // animation; crop and stretch are reset only after it.
        if (layer->video()->layoutType() == VideoLayoutType::zoom) setLayout(VideoLayoutType::aspectFit);
        setFrameAnimated(frame, true, windowFlag(Key::animatesWindowResize));
        setLayout(VideoLayoutType::aspectFit);
        scheduleSizeSubmessage();
    }
    if (videoTrack()) saveTrackState(false);
}

void PlayerWindowImpl::sizeToUserVideoSize() {
    Size d = displaySize();
    double longer = std::max(d.width, d.height);
    if (longer <= 0) return;
    // The setting gives the length of the longer side, so upright pictures are treated alike. With
    // 1280 stored, 1920 × 1080 gets the ratio 0.667 and asks for 1280 × 720, and 1080 × 1920 asks
    // for 720 × 1280, both before pixel matching.
    sizeToRatio(windowNumber(Key::userVideoSize) / longer);
}

void PlayerWindowImpl::sizeToFitScreen() {
    // Only a windowed player changes its frame; elsewhere the fitted layout alone makes the
    // picture as large as its shape allows.
    if (isWindowed()) {
        Size target = wg::fitSize(displaySize(), visibleFrame().size);
        setFrameAnimated(frameForContentSize(target, window_->frame()), true, windowFlag(Key::animatesWindowResize));
    }
    setLayout(VideoLayoutType::aspectFit);
    scheduleSizeSubmessage();
    if (videoTrack()) saveTrackState(false);
}

void PlayerWindowImpl::zoomInWindow(double ratio) {
    auto layer = playerLayer();
    if (!layer || !videoTrack()) return;
    // setLayout() lays out with the ratio from before, so the layout() after setZoomRatio() is
    // what brings the new ratio to the picture. Saving the track state is left to the callers.
    if (layer->video()->layoutType() != VideoLayoutType::zoom) setLayout(VideoLayoutType::zoom);
    layer->video()->setZoomRatio(ratio);
    layer->layout();
    scheduleSizeSubmessage();
}

double PlayerWindowImpl::steppedRatio(double step) const { return wg::steppedRatio(relativeSize(), step); }

void PlayerWindowImpl::resizeOrZoom(double ratio) {
    if (!videoTrack()) return;
    if (!isWindowed()) {
        zoomInWindow(ratio);
    } else {
        Size d = displaySize();
        Size target = ratio > 0 ? Size{d.width * ratio, d.height * ratio} : Size{0, 0};
        Size fit = wg::fitSize(d, visibleFrame().size);
        // The window grows as long as the target stays within the fitted size, equality included;
        // beyond that the picture zooms inside the frame. If a 1920 × 1080 picture fits at 1600 ×
        // 900, a ratio of 0.8 (1536 × 864) resizes the window and 0.9 (1728 × 972) zooms.
        if (!(fit.width < target.width) && !(fit.height < target.height)) {
            Rect frame = frameForContentSize(target, window_->frame());
            playerView_->hideSeekToolTip();
            // Not animated, because magnify() comes through here for each event of a pinch and an
            // animation would trail behind the fingers.
            window_->setFrame(frame, true, false);
            setLayout(VideoLayoutType::aspectFit);
            scheduleSizeSubmessage();
        } else {
            zoomInWindow(ratio);
        }
    }
    saveTrackState(true);
}

void PlayerWindowImpl::scheduleSizeSubmessage() {
    auto layer = playerLayer();
    // While zoomed the size text waits a quarter of a second; for the other layouts it is asked
    // for without delay. The text is made inside the block, so it tells the size at the time the
    // block runs, not at the time of the request.
    double delay = layer && layer->video()->layoutType() == VideoLayoutType::zoom ? 0.25 : 0;
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(weak_from_this().lock());
    additionalSubmessagePerformer_.perform(DispatchQueue::main(), delay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        auto osd = self->messageOSD();
        if (!osd) return;
        // The view is offered the text first; only when it declines is the text added to the
        // message on screen. With no message showing there is nothing to add it to, and the text
        // is dropped.
        if (self->playerView_->addSubmessage(self->videoSizeInfo().text)) return;
        osd->submessages.push_back(self->videoSizeInfo().text);
        osd->updateContents();
    });
}

wg::VideoSizeInfo PlayerWindowImpl::videoSizeInfo() const {
    auto d = document();
    bool hasMedia = d && d->player() && d->player()->media();
    auto screen = window_->screen();
    // In a window the picture is measured against the screen's visible area, otherwise against the
    // whole screen.
    Rect area = screen ? (isWindowed() ? screen->visibleFrame : screen->frame) : visibleFrame();
    return wg::videoSizeInfo(displaySize(), shownSize(), area, window_->backingScaleFactor(),
                             windowFlag(Key::usesPixelMatching), windowNumber(Key::userVideoSize), hasMedia,
                             localized("State > N/A"));
}

// Only computes: adjustForLoadedMedia() acts on the same windowed setting, while this returns the
// frame and leaves the window untouched. The setting's current value has no case of its own here
// and takes the ratio 1.
Rect PlayerWindowImpl::defaultWindowedFrame(Rect current) const {
    if (!videoTrack()) return frameForContentSize({640, 360}, current);
    Size d = displaySize();
    auto size = defaults::enumValue<DefaultWindowSize>(*windowStore(), Key::defaultSizeWindowed);
    if (size == DefaultWindowSize::fitScreen)
        return frameForContentSize(wg::fitSize(d, visibleFrame().size), current);
    double ratio = 1;
    switch (size) {
    case DefaultWindowSize::half: ratio = 0.5; break;
    case DefaultWindowSize::twice: ratio = 2; break;
    case DefaultWindowSize::userSize: {
        double longer = std::max(d.width, d.height);
        // Guards the division: an empty picture gives the ratio 0 and so a content size of 0 × 0.
        ratio = longer > 0 ? windowNumber(Key::userVideoSize) / longer : 0;
        break;
    }
    default: ratio = 1; break;
    }
    ratio = pixelMatchedRatio(ratio);
    Size content = ratio > 0 ? Size{d.width * ratio, d.height * ratio} : Size{0, 0};
    return frameForContentSize(content, current);
}

void PlayerWindowImpl::adjustForLoadedMedia() {
    updateThumbnailGeometry();
    if (!videoTrack()) {
        if (isWindowed()) {
            // Without a picture the content asked for is a square on the minimum width: a minimum
            // of 360 × 100 asks for 360 × 360. Outside a window nothing is changed.
            double w = window_->minSize().width;
            setFrameAnimated(frameForContentSize({w, w}, window_->frame()), true, windowFlag(Key::animatesWindowResize));
        }
        return;
    }
    // Takes the window as a parameter instead of capturing this, so the copy kept by the delayed
    // block below holds no pointer to a window that may be gone by then.
    auto applyDefault = [](PlayerWindowImpl& w, Key key) {
        switch (defaults::enumValue<DefaultWindowSize>(*windowStore(), key)) {
        case DefaultWindowSize::current: break;
        case DefaultWindowSize::half: w.sizeToRatio(0.5); break;
        case DefaultWindowSize::normal: w.sizeToRatio(1); break;
        case DefaultWindowSize::twice: w.sizeToRatio(2); break;
        case DefaultWindowSize::userSize: w.sizeToUserVideoSize(); break;
        case DefaultWindowSize::fitScreen: w.sizeToFitScreen(); break;
        }
    };
    if (isWindowed()) {
        applyDefault(*this, Key::defaultSizeWindowed);
        if (windowFlag(Key::autoFullScreen)) {
            window_->toggleFullScreenDirectly(window_.get());
            std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(weak_from_this().lock());
            // The full screen default waits a second because the sizing methods ask isWindowed():
            // run before the window counts as full screen, they would resize the frame instead of
            // zooming the picture.
            DispatchQueue::main()->asyncAfter(1.0, [weak, applyDefault] {
                if (auto self = weak.lock()) applyDefault(*self, Key::defaultSizeFullSized);
            });
        }
    } else {
        applyDefault(*this, Key::defaultSizeFullSized);
    }
}

// ---- Zoom, aspect, rotation ----------------------------------------------------------------------------------------

void PlayerWindowImpl::zoomStep(double step) {
    if (!videoTrack()) return;
    double r = steppedRatio(step);
    char info[32];
    std::snprintf(info, sizeof info, "%.d%%", static_cast<int>(std::trunc(100 * r)));
    showMessage(localized("State > Video Size"), info, true);
    // Zooms inside the frame even in a window, unlike resizeOrZoom(), so the window keeps its
    // size. The message is shown first, so the size text scheduled here has a message to join.
    zoomInWindow(r);
    saveTrackState(true);
}

void PlayerWindowImpl::quitZoom() {
    if (!videoTrack()) return;
    showMessage(localized("2W7-2w-6SZ.title", "MainMenu"));
    setLayout(VideoLayoutType::aspectFit);
    saveTrackState(false);
}

void PlayerWindowImpl::moveZoom(double dx, double dy) {
    auto layer = playerLayer();
    if (!layer) return;
    Size d = displaySize();
    Point c = layer->video()->zoomCenter();
    // One step is a twentieth of the picture's own size, not of the shown size: dx = 1 on a 1920
    // wide picture moves the centre by 96, however far it is zoomed.
    layer->video()->setZoomCenter({c.x + dx * d.width / 20, c.y + dy * d.height / 20});
    layer->layout();
    // The picture moved with no new picture and no message to bring it to the screen (paused, nothing else changes):
    // the view that holds it is drawn again.
    if (auto view = playerView() ? playerView()->view() : nullptr) view->setNeedsDisplay(true);
    saveTrackState(true);
}

void PlayerWindowImpl::magnify(double magnification) {
    if (!windowFlag(Key::supportsMagnifyGesture)) return;
    auto layer = playerLayer();
    // Drawing of the on-screen messages is switched off for the pinch; the block queued below
    // switches it on again and refreshes them.
    if (layer && layer->drawsOSDsInLiveResize()) layer->setDrawsOSDsInLiveResize(false);
    resizeOrZoom(steppedRatio(magnification));
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(weak_from_this().lock());
    magnifyPerformer_.perform(DispatchQueue::main(), 0.25, [weak] {
        auto self = weak.lock();
        auto l = self ? self->playerLayer() : nullptr;
        if (!l) return;
        l->setDrawsOSDsInLiveResize(true);
        l->updateOSDs();
    });
}

void PlayerWindowImpl::smartMagnify() {
    if (!windowFlag(Key::supportsSmartMagnifyGesture)) return;
    double m = windowNumber(Key::smartMagnifyRatio);
    auto layer = playerLayer();
    if (!layer) return;
    // Switches between 1 and the stored ratio. A fitted window is judged by the shown size, any
    // other state by the zoom ratio. With 2 stored, a picture at exactly 1 goes to 2, and from
    // every other ratio, 0.99 included, it goes to 1 first.
    if (isWindowed() && layer->video()->layoutType() == VideoLayoutType::aspectFit)
        sizeToRatio(relativeSize() == 1 ? m : 1);
    else
        sizeToRatio(layer->video()->zoomRatio() == 1 ? m : 1);
}

void PlayerWindowImpl::adjustForLoadedMediaFromTopLeft() {
    setResizeCenter(ResizeCenter::topLeft);
    adjustForLoadedMedia();
    // The anchor is read from the settings again, not from a copy made before the change; a stored
    // number that matches no value gives automatic.
    setResizeCenter(makeEnum<ResizeCenter>(windowInteger(Key::resizeCenter)).value_or(ResizeCenter::automatic));
}

void PlayerWindowImpl::keepAspectRatio(const std::shared_ptr<Track>& track, double ratio) {
    // NaN, infinite, zero and negative ratios stop here, as updateLayoutType() hands a custom
    // ratio to the layer unchecked.
    if (track && std::isfinite(ratio) && ratio > 0) updateLayoutType(track, std::nullopt, ratio);
}

void PlayerWindowImpl::changeAspectRatio(long tag) {
    // A tag that matches no known ratio is ignored, without a message.
    auto ratio = makeEnum<AspectRatio>(tag);
    if (!ratio || !videoTrack()) return;
    showMessage(localized("hpf-er-IjJ.title", "MainMenu"), localized(titleKey(*ratio)));
    updateLayoutType(videoTrack(), ratio, std::nullopt);
}

void PlayerWindowImpl::updateLayoutType(const std::shared_ptr<Track>& track, std::optional<AspectRatio> ratio,
                                        std::optional<double> customRatio) {
    auto layer = playerLayer();
    if (!layer) return;
    // Read before the new ratio is set, because displaySize() is asked again afterwards: a picture
    // shown at half size stays at half size in its new shape.
    const double R = relativeSize();
    double value = 1;
    if (ratio && (*ratio == AspectRatio::dar || *ratio == AspectRatio::sar)) {
        Size s = track && track->impl() ? (*ratio == AspectRatio::dar ? track->impl()->naturalSize()
                                                                       : track->impl()->encodedSize())
                                         : Size{0, 0};
        // A track without details has the size 0 × 0 here, and a height of 0 gives the ratio 1
        // instead of a division by zero.
        value = s.height != 0 ? s.width / s.height : 1;
    } else if (ratio) {
        // The remaining values are the ratio in hundredths: a value of 185 gives 1.85.
        value = static_cast<double>(static_cast<int64_t>(*ratio)) / 100;
    } else if (customRatio) {
        value = *customRatio;
    }
    layer->video()->setAspectRatio(value);
    if (isWindowed()) {
        auto previous = layer->video()->layoutType();
        // During the resize the picture is stretched to the frame, so it fills the window while
        // the shape changes; the layout type from before is put back afterwards.
        setLayout(VideoLayoutType::resizeFill);
        Size d = displaySize();
        Size target = R > 0 ? Size{d.width * R, d.height * R} : Size{0, 0};
        setFrameAnimated(frameForContentSize(target, window_->frame()), true, windowFlag(Key::animatesWindowResize));
        setLayout(previous);
    } else if (auto c = controller()) {
        // The windowed frame kept by the controller was made for the old shape.
        c->invalidateWindowedFrame(VideoLayoutType::aspectFit);
    }
    saveTrackState(false);
}

namespace {
// Turns or flips the picture by `change`, saying so with the menu item's title; false without a player layer.
bool changePictureTransform(PlayerWindowImpl& window, const char* titleKey,
                            const std::function<AffineTransform(const AffineTransform&)>& change) {
    auto layer = window.playerLayer();
    if (!layer || !window.videoTrack()) return false;  // nothing to turn without a picture
    window.showMessage(localized(titleKey, "MainMenu"));
    // The change builds on the transform now in use, so turns add up: two quarter turns to the
    // left leave the picture upside down.
    layer->video()->setTransform(change(layer->video()->transform()));
    layer->layout();
    return true;
}
}  // namespace

void PlayerWindowImpl::rotateGesture(double degrees, unsigned phase) {
    // A new gesture starts from zero, whatever the one before it left behind.
    if (phase & EventPhase::began) rotationAngle_ = 0;
    if (!windowFlag(Key::supportsRotateGesture) || !videoTrack()) {
        rotationAngle_ = 0;
        return;
    }
    // An infinite angle would keep the loop below from ever ending, and NaN would stay in the sum
    // and block further turns in this gesture.
    if (std::isfinite(degrees)) rotationAngle_ += static_cast<float>(degrees);
    // Past 45 degrees either way the picture takes the quarter turn; what is left of the turn counts on (within
    // ±45 degrees after each turn, so the next comes 90 degrees further).
    constexpr float kQuarterTurnAt = 45;
    // A loop, since one event may carry more than one turn: 200 degrees go to 110 and then to 20,
    // which makes two left turns. A sum of 50 gives one turn and leaves -40.
    while (std::fabs(rotationAngle_) > kQuarterTurnAt) {
        const bool left = rotationAngle_ > 0;
        rotate(left);
        rotationAngle_ += left ? -90 : 90;
    }
    // Only the remainder is dropped; quarter turns already taken stay, after a cancelled gesture
    // too.
    if (phase & (EventPhase::ended | EventPhase::cancelled)) rotationAngle_ = 0;
}

void PlayerWindowImpl::rotate(bool left) {
    if (!changePictureTransform(*this, left ? "Uve-QB-IKO.title" : "qIy-fr-bAv.title",
                                [left](const AffineTransform& t) { return wg::rotatedQuarter(t, left); }))
        return;
    // A quarter turn swaps the picture's sides, so the window's frame has to follow. Outside a
    // window the frame kept by the controller is invalidated instead.
    if (isWindowed()) rotateFrame();
    else if (auto c = controller()) c->invalidateWindowedFrame(VideoLayoutType::aspectFit);
    saveTrackState(true);
}

void PlayerWindowImpl::flip(bool horizontal) {
    if (!changePictureTransform(*this, horizontal ? "dmk-i5-h2v.title" : "Fvm-Nb-4Tg.title",
                                [horizontal](const AffineTransform& t) { return wg::flipped(t, horizontal); }))
        return;
    // Mirroring keeps width and height, so unlike rotate() there is no frame to adjust.
    saveTrackState(true);
}

void PlayerWindowImpl::revertTransform() {
    auto layer = playerLayer();
    if (!layer || !videoTrack()) return;
    showMessage(localized("3Hb-Tz-dJ5.title", "MainMenu"));
    // Has to be read before the new transform replaces the old one, as the test for the frame
    // below compares the two.
    bool wasQuarter = wg::isQuarterTurned(layer->video()->transform());
    auto track = videoTrack();
    // The track's own preferred transform is what the picture returns to, so a film recorded
    // sideways keeps its turn; the identity serves when the track has no details.
    AffineTransform t = track && track->impl() ? track->impl()->preferredTransform() : AffineTransform::identity();
    layer->video()->setTransform(t);
    layer->layout();
    // The frame turns only if the sides really swap: undoing a single quarter turn does it,
    // undoing a half turn does not.
    if (isWindowed() && wasQuarter != wg::isQuarterTurned(t)) rotateFrame();
    saveTrackState(false);
}

void PlayerWindowImpl::rotateFrame() {
    // The content turns a quarter: width and height swap about the frame's centre.
    Rect f = window_->frame();
    // Works from the frame as it is now, so the picture keeps its scale where the limits allow:
    // 1280 × 720 asks for 720 × 1280.
    Size swapped{f.height(), f.width()};
    setFrameAnimated(frameForContentSize(swapped, f), true, windowFlag(Key::animatesWindowResize));
}

}  // namespace tavren
