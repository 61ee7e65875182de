// The player window's full screen, fill screen, picture in picture and topmost level.
#include "application/window/PlayerWindowImpl.h"

#include <cmath>

#include "application/window/PlayerWindowImplInternal.h"
#include "application/document/Document.h"
#include "application/foundation/Localization.h"
#include "application/window/PlayerWindowControllerImpl.h"
#include "application/panels/themed/ImageButton.h"
#include "application/window/view/PlayerViewTitleBar.h"
#include "platform/appkit/Screen.h"

using namespace platform;

namespace tavren {
using namespace playerwindowimpl;

// Guards and carries out the window's changes of display mode. The platform window asks its owner
// before it toggles full screen, and after a level change it has the owner repaint the title bar's
// pin; both go through the weak owner_, and the base class call still happens once the owner is
// gone. isWindowed() is the test that the fill screen code leans on: it is false in full screen
// and at the desktop level. Picture in picture is requested through the view, while isPIP_ follows
// only when pipModeDidChange() reads the view's state back.
void PlayerPlatformWindow::toggleFullScreen(Object* sender) {
    auto owner = owner_.lock();
    if (owner && !owner->canToggleFullScreen()) return;
    if (owner && owner->playerView()) owner->playerView()->hideSeekToolTip();
    Window::toggleFullScreen(sender);
}

namespace {
// Yields null both for an adaptor that is not a PlayerViewBridge and for a bridge without a view,
// so the callers need a single null test.
std::shared_ptr<PlayerView> concreteView(const std::shared_ptr<PlayerViewAdaptor>& adaptor) {
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(adaptor);
    return bridge ? bridge->playerView() : nullptr;
}
}  // namespace

bool PlayerWindowImpl::isPIPAvailable() const { return PlayerView::isPIPAvailable(); }

bool PlayerWindowImpl::canEnterPIP() const {
    if (!PlayerView::isPIPAvailable()) return false;
    if (window_->attachedSheet()) return false;
    auto d = document();
    if (!d || d->mediaState() != Document::MediaState::readyToPlay) return false;
    // While the film plays on an AirPlay device the picture is there, not here.
    if (auto airPlay = documentHooks().isAirPlayActive; airPlay && airPlay(*d)) return false;
    if (window_->isMiniaturized() || window_->level() == kDesktopLevel) return false;
    // Without a picture there is nothing to float.
    return videoTrack() != nullptr;
}

void PlayerWindowImpl::togglePIP() {
    auto view = concreteView(playerView_);
    if (!view || !canEnterPIP()) return;
    // The direction comes from the view itself, not from isPIP_, which lags behind until
    // pipModeDidChange() has run.
    if (view->pip()) view->exitPIP();
    else view->enterPIP();
}

void PlayerWindowImpl::exitPIP() {
    // Leaving does not ask canEnterPIP(), so it still works while a sheet is attached or after the
    // film has stopped being ready.
    if (auto view = concreteView(playerView_); view && PlayerView::isPIPAvailable()) view->exitPIP();
}

// Compares the view's state with the one last announced, so repeated calls in the same mode cost
// nothing and the document's UI is updated once per real change. A missing view counts as off.
void PlayerWindowImpl::pipModeDidChange() {
    auto view = concreteView(playerView_);
    const bool on = view && view->pip();
    if (on == isPIP_) return;
    // Stored before updateUI(), so a nested call from there finds no difference and returns.
    isPIP_ = on;
    if (auto d = document()) d->updateUI(UISource::isPIP);
}

bool PlayerWindowImpl::canFillScreen() const {
    if (isWindowed()) return false;
    Size d = displaySize();
    auto screen = window_->screen();
    // Both heights are divisors below, and displaySize() is 0 × 0 without a player layer.
    if (!screen || d.height <= 0 || screen->frame.height() <= 0) return false;
    // Filling is offered only where it would change the picture. On a 1920 × 1200 screen a 1920 ×
    // 1080 picture gives 1.778 against 1.6, well over 0.01; on a 1920 × 1080 screen the difference
    // is 0 and the answer is no.
    return std::abs(d.width / d.height - screen->frame.width() / screen->frame.height()) > 0.01;
}

std::pair<bool, bool> PlayerWindowImpl::fillScreenState() const {
    auto layer = playerLayer();
    // Anything but aspectFit counts as on, so a zoomed picture does too.
    const bool on = layer && layer->video()->layoutType() != VideoLayoutType::aspectFit;
    Size d = displaySize();
    auto screen = window_->screen();
    // True when the picture is relatively wider than the screen; an unknown screen or an empty
    // size gives false instead of a division by zero.
    const bool wide = screen && d.height > 0 && screen->frame.height() > 0 &&
                      d.width / d.height > screen->frame.width() / screen->frame.height();
    return {on, wide};
}

// ---- Topmost and full screen ---------------------------------------------------------------------------------------

bool PlayerWindowImpl::isWindowed() const {
    return !window_->isFullScreen() && window_->level() != kDesktopLevel;
}

bool PlayerWindowImpl::isTopmost() const { return window_->level() == kFloatingLevel; }

void PlayerWindowImpl::setTopmost(bool on) { window_->setLevel(on ? kFloatingLevel : kNormalLevel); }

void PlayerPlatformWindow::setLevel(int level) {
    Window::setLevel(level);
    // However the level changed (the command, the topmost mode, the document while it plays), the pin follows.
    if (auto owner = owner_.lock()) owner->updateTopmostButton();
}

void PlayerWindowImpl::updateTopmostButton() {
    // Reached from setLevel(), which cannot tell whether the owner holds its window yet; the level
    // below is read through window_.
    if (!window_) return;
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_);
    auto bar = bridge && bridge->playerView() ? bridge->playerView()->titleBar.lock() : nullptr;
    if (auto button = bar ? bar->topmostButton.lock() : nullptr) {
        button->isTinted = window_->level() == kFloatingLevel;
        button->updateImages();
        button->setNeedsDisplay(true);
    }
}

void PlayerWindowImpl::ud_topmostModeDidChange() {
    // Mode 2 looks at the playing state only at the moment of the call, so it has to be called
    // again when playback starts or stops. No document counts as not playing, and an unlisted
    // value leaves the level as it is.
    switch (windowInteger(Key::topmostMode)) {
    case 0: setTopmost(false); break;
    case 1: setTopmost(true); break;
    case 2: {
        auto d = document();
        setTopmost(d && d->isPlaying());
        break;
    }
    default: break;
    }
}

bool PlayerWindowImpl::canToggleFullScreen() const {
    if (window_->attachedSheet()) return false;
    auto d = document();
    if (d && d->mediaState() == Document::MediaState::readyToPlay)
        return !window_->isMiniaturized() && window_->level() != kDesktopLevel;
    // Without a film ready the window cannot enter full screen, but one already there can still
    // leave it. An attached sheet blocks both ways.
    return window_->isFullScreen();
}

void PlayerWindowImpl::toggleFillScreen(bool alternate) {
    auto layer = playerLayer();
    if (!layer || !videoTrack()) return;
    VideoLayoutType preferred =
        windowInteger(Key::fillingType) == 1 ? VideoLayoutType::resizeFill : VideoLayoutType::aspectFill;
    VideoLayoutType other =
        preferred == VideoLayoutType::resizeFill ? VideoLayoutType::aspectFill : VideoLayoutType::resizeFill;
    VideoLayoutType target = alternate ? other : preferred;
    std::string info;
    VideoLayoutType next;
    // Compared with the target, not with aspectFit: the same choice twice goes back to aspectFit,
    // while the other choice switches straight across. With fillingType 1 a plain call stretches,
    // an alternate call then crops, and a second alternate call returns to the fitted picture.
    if (layer->video()->layoutType() == target) {
        info = localized("State > Off");
        next = VideoLayoutType::aspectFit;
    } else {
        info = "(" + localized(target == VideoLayoutType::aspectFill ? "FillingType.crop" : "FillingType.stretch") + ")";
        next = target;
    }
    showMessage(localized("DId-jR-I3o.title", "MainMenu"), info);
    setLayout(next);
    // Otherwise the controller's windowed state would keep the layout from before the toggle.
    if (!isWindowed())
        if (auto c = controller()) c->windowedStates().layoutType = next;
    saveTrackState(false);
}

void PlayerWindowImpl::invalidateWindowedState() {
    // Only in full screen or at the desktop level does the controller's windowed frame differ from
    // the live one and need invalidating.
    if (isWindowed()) return;
    if (auto c = controller()) c->invalidateWindowedFrame(VideoLayoutType::aspectFit);
}

void PlayerWindowImpl::refreshTitleBarButtons(bool followsPointer) {
    auto view = concreteView(playerView_);
    auto bar = view ? view->titleBar.lock() : nullptr;
    if (!bar) return;
    for (auto kind : {PlayerViewTitleBar::close, PlayerViewTitleBar::miniaturize, PlayerViewTitleBar::zoom})
        bar->updateButton(kind, false);
    // A redrawn button takes the pointer's rollover; only the close and miniaturize buttons keep it, and only when
    // asked to.
    for (const auto& button : {bar->closeButton, bar->miniaturizeButton, bar->zoomButton})
        if (button && (!followsPointer || button == bar->zoomButton)) button->updateImage(false);
}

void PlayerWindowImpl::showSubtitleLayer() {
    auto layer = playerLayer();
    // Only reveals, never hides, so calling it again is harmless.
    if (layer && layer->subtitle() && layer->subtitle()->isHidden()) layer->subtitle()->setIsHidden(false);
}

}  // namespace tavren
