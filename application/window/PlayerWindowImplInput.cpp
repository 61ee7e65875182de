// The player window's key and mouse routing: Escape, Space, clicks, scrolls, pinches, and the mouse actions' target.
#include "application/window/PlayerWindowImpl.h"

#include "application/window/PlayerWindowImplInternal.h"
#include "application/window/view/PlayerView.h"
#include "application/foundation/ApplicationServices.h"
#include "application/document/Document.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Menu.h"

using namespace platform;

namespace tavren {
using namespace playerwindowimpl;

// Sorts the window's events between the owner, the application and the base class. Escape ends at
// the owner, Space goes to the main menu when an item is bound to it, and modifier changes go to
// the application. A mouse-up reaches the mouse action controller unless its left press began on a
// control, which mouseDownOnControl_ remembers between the two events; the base class gets it
// either way. Scrolls go to the same controller, which holds the owner weakly as its target, while
// pinches and rotations go straight to the owner.
void PlayerPlatformWindow::sendEvent(const Event& event) {
    auto owner = owner_.lock();
    if (owner && event.type == EventType::keyDown) {
        if (event.keyCode == KeyCode::escape) {
            // The answer is ignored: Escape is used up here whatever the owner did with it.
            owner->handleEscape();
            return;
        }
        if (event.keyCode == KeyCode::space) {
            // The menu item bound to Space takes the key, whatever it answers.
            auto app = ApplicationServices::productApplication();
            auto menu = app ? app->mainMenu() : nullptr;
            // Without a bound item Space goes on to the base class like other keys.
            if (menu && ApplicationServices::shared()->spaceKeyMenuItem()) {
                menu->performKeyEquivalent(event);
                return;
            }
        }
    }
    if (owner && event.type == EventType::leftMouseDown) {
        // Cleared on each left press, so one press on a control does not silence later clicks. The
        // walk goes up the superviews because the view hit may lie inside the control.
        mouseDownOnControl_ = false;
        if (auto frame = frameView())
            for (auto v = frame->hitTest(event.locationInWindow); v; v = v->superview())
                if (std::dynamic_pointer_cast<Control>(v)) mouseDownOnControl_ = true;
    }
    if (owner && (event.type == EventType::leftMouseUp || event.type == EventType::rightMouseUp ||
                  event.type == EventType::otherMouseUp)) {
        // Judged by where the press began: pressing a button and releasing over the picture is no
        // click on the picture. The right and other buttons are reported regardless of the flag.
        const bool onControl = event.type == EventType::leftMouseUp && mouseDownOnControl_;
        if (!onControl) owner->mouseActionController()->mouseUp(event);
    }
    if (event.type == EventType::flagsChanged) {
        if (auto app = ApplicationServices::productApplication()) app->modifierFlagsChanged();
        return;
    }
    Window::sendEvent(event);
}

void PlayerPlatformWindow::scrollWheel(const Event& event) {
    if (auto owner = owner_.lock()) owner->mouseActionController()->scrollWheel(event);
}

void PlayerPlatformWindow::magnify(const Event& event) {
    if (auto window = owner()) window->magnify(event.magnification);
}

void PlayerPlatformWindow::smartMagnify(const Event&) {
    if (auto window = owner()) window->smartMagnify();
}

void PlayerPlatformWindow::rotate(const Event& event) {
    if (auto window = owner()) window->rotateGesture(event.rotation, event.phase);
}

const std::shared_ptr<MouseActionController>& PlayerWindowImpl::mouseActionController() {
    // Created on first use, since weak_from_this() yields a pointer only once a shared_ptr owns
    // the window.
    if (!mouseActionController_) {
        // The window owns the controller, so a strong pointer back would keep both alive for good.
        std::weak_ptr<MouseActionTarget> target = std::static_pointer_cast<PlayerWindowImpl>(weak_from_this().lock());
        mouseActionController_ = std::make_shared<MouseActionController>(target);
    }
    return mouseActionController_;
}

bool PlayerWindowImpl::hasMedia() const {
    auto d = document();
    return d && d->player() && d->player()->media();
}

void PlayerWindowImpl::seekForEvent(Direction direction) {
    if (auto d = document())
        d->seekForEvent(direction == Direction::forward    ? SeekDirection::forward
                        : direction == Direction::backward ? SeekDirection::backward
                                                           : SeekDirection::none,
                        window_.get());
}

void PlayerWindowImpl::seekContinuously(GesturePhase phase, double delta) {
    auto d = document();
    if (!d) return;
    // The end is passed on like the beginning, so a seek opened in the document is also closed
    // there.
    switch (phase) {
    case GesturePhase::began: d->seek(Document::SeekPhase::begin, delta); break;
    case GesturePhase::changed: d->seek(Document::SeekPhase::continueKeyFrame, delta); break;
    case GesturePhase::ended: d->seek(Document::SeekPhase::end, delta); break;
    }
}

void PlayerWindowImpl::togglePlay() {
    if (auto d = document()) d->togglePlay(window_.get());
}

void PlayerWindowImpl::perform(const std::string& action, std::optional<int> steps) {
    auto d = document();
    if (!d) return;
    // Missing, zero and negative steps all count as one: nullopt, 0 and -3 each perform the action
    // once, 3 performs it three times.
    for (int i = 0; i < std::max(1, steps.value_or(1)); ++i) d->perform(action, window_.get());
}

bool PlayerWindowImpl::isClickInRoutePicker(const Event& event) const {
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_);
    auto view = bridge ? bridge->playerView() : nullptr;
    auto host = view ? view->airPlayRoutePickerHostView.lock() : nullptr;
    // A view under a hidden ancestor still has bounds, and would otherwise claim clicks where no
    // picker can be seen.
    if (!host || host->isHiddenOrHasHiddenAncestor()) return false;
    // The event's position is in window coordinates, so it is converted to the host's own before
    // the comparison with its bounds.
    return host->bounds().contains(host->convertPointFromView(event.locationInWindow, nullptr));
}

void PlayerWindowImpl::popUpMainMenu(const Event& event) {
    auto app = ApplicationServices::productApplication();
    auto menu = app ? app->mainMenu() : nullptr;
    if (menu) Menu::popUpContextMenu(menu, event, window_->contentView());
}

// One press undoes one layer, from the outside in: the panel, full screen, the film, an opening
// still under way, and last the window. Each step returns, so the next layer takes another press,
// and the answer is true on every path.
bool PlayerWindowImpl::handleEscape() {
    if (playerView_->isPanelShown() && windowFlag(Key::usesEscapeKeyToCloseControlPanel)) {
        playerView_->closePanel();
        return true;
    }
    if (window_->isFullScreen()) {
        window_->toggleFullScreen(window_.get());
        return true;
    }
    // At the desktop level the key is swallowed, leaving film and window as they are.
    if (window_->level() == kDesktopLevel) return true;
    auto d = document();
    // When the document has more than one window controller the film stays open, and the press
    // falls through to performClose() for this window alone.
    if (d && d->player() && d->player()->media() && d->windowControllers().size() == 1) {
        d->perform("closeMedia:", window_.get());
        return true;
    }
    // A film still opening (a server that is slow to answer) is abandoned: the window stays.
    if (d && d->windowControllers().size() == 1 && d->cancelOpening()) return true;
    window_->performClose(window_.get());
    return true;
}

}  // namespace tavren
