// The player window's full screen, fill screen, picture in picture and topmost level.
#include "application/window/PlayerWindowImpl.h"

#include <cmath>

#include "application/window/PlayerWindowImplInternal.h"
#include "application/document/Document.h"
#include "application/foundation/Localization.h"
#include "application/window/PlayerWindowControllerImpl.h"
#include "platform/appkit/Screen.h"

using namespace platform;

namespace tavren {
using namespace playerwindowimpl;

void PlayerPlatformWindow::toggleFullScreen(Object* sender) {
    auto owner = owner_.lock();
    if (owner && !owner->canToggleFullScreen()) return;
    if (owner && owner->playerView()) owner->playerView()->hideSeekToolTip();
    Window::toggleFullScreen(sender);
}

bool PlayerWindowImpl::canEnterPIP() const {
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_);
    auto view = bridge ? bridge->playerView() : nullptr;
    if (!view) return false;
    if (view->pip()) return true;  // in it: the command leaves it
    auto d = document();
    return d && d->mediaState() == Document::MediaState::readyToPlay && videoTrack() && PlayerView::isPIPAvailable();
}

void PlayerWindowImpl::togglePIP() {
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_);
    auto view = bridge ? bridge->playerView() : nullptr;
    if (!view || !canEnterPIP()) return;
    if (view->pip()) view->exitPIP();
    else view->enterPIP();
}

bool PlayerWindowImpl::canFillScreen() const {
    if (isWindowed()) return false;
    Size d = displaySize();
    auto screen = window_->screen();
    if (!screen || d.height <= 0 || screen->frame.height() <= 0) return false;
    return std::abs(d.width / d.height - screen->frame.width() / screen->frame.height()) > 0.01;
}

std::pair<bool, bool> PlayerWindowImpl::fillScreenState() const {
    auto layer = playerLayer();
    const bool on = layer && layer->video()->layoutType() != VideoLayoutType::aspectFit;
    Size d = displaySize();
    auto screen = window_->screen();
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

void PlayerWindowImpl::ud_topmostModeDidChange() {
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
    return window_->isFullScreen();
}

void PlayerWindowImpl::toggleFillScreen(bool alternate) {
    auto layer = playerLayer();
    if (!layer) return;
    VideoLayoutType preferred =
        windowInteger(Key::fillingType) == 1 ? VideoLayoutType::resizeFill : VideoLayoutType::aspectFill;
    VideoLayoutType other =
        preferred == VideoLayoutType::resizeFill ? VideoLayoutType::aspectFill : VideoLayoutType::resizeFill;
    VideoLayoutType target = alternate ? other : preferred;
    std::string info;
    VideoLayoutType next;
    if (layer->video()->layoutType() == target) {
        info = localized("State > Off");
        next = VideoLayoutType::aspectFit;
    } else {
        info = "(" + localized(target == VideoLayoutType::aspectFill ? "FillingType.crop" : "FillingType.stretch") + ")";
        next = target;
    }
    showMessage(localized("DId-jR-I3o.title", "MainMenu"), info);
    setLayout(next);
    if (!isWindowed())
        if (auto c = controller()) c->windowedStates().layoutType = next;
    saveTrackState(false);
}

}  // namespace tavren
