/*
 * Turns a mouse-up or scroll event into calls on the window, held through a weak target. A click
 * picks its action and direction, then reaches runClickAction and performAction through the main
 * queue. A scroll is handled within the event and shares performAction for subtitle and frame
 * steps. reservedAction_ and shouldIgnoreClick_ tie a waiting single click to the double click
 * that cancels it. No lock guards this state, and queued clicks touch it on the main queue, so
 * events must arrive there too.
 */
#include "application/window/MouseActionController.h"

#include <cmath>

#include "application/foundation/Settings.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren {

using defaults::Key;
using defaults::enumValue;
using defaults::storedName;

namespace {

using Direction = MouseActionController::Direction;

MouseEventAction actionSetting(Key key) {
    return enumValue<MouseEventAction>(*platform::UserDefaults::standard(), key);
}

// Stored 1 and 2 match the enum's own values; any other number reads as none, which lets mouseUp
// pick a side from the click's position.
Direction directionSetting(Key key) {
    switch (platform::UserDefaults::standard()->integer(storedName(key))) {
    case 1: return Direction::forward;
    case 2: return Direction::backward;
    default: return Direction::none;
    }
}

bool boolSetting(Key key) { return platform::UserDefaults::standard()->boolValue(storedName(key)); }

bool isDelayable(MouseEventAction a) { return a == MouseEventAction::fullscreen || a == MouseEventAction::play_pause; }

bool isDirectional(MouseEventAction a) {
    return a == MouseEventAction::stepFrame || a == MouseEventAction::seekSubtitle ||
           a == MouseEventAction::seekByInterval;
}

}  // namespace

void MouseActionController::mouseUp(const platform::Event& event) {
    if (event.clickCount < 1) return;
    auto target = target_.lock();
    if (target && target->isClickInRoutePicker(event)) return;
    MouseEventAction action;
    Direction direction;
    double delay = 0;
    const auto doubleClickAction = actionSetting(Key::leftDoubleClickAction);
    switch (event.type) {
    case platform::EventType::otherMouseUp:
        action = actionSetting(Key::middleClickAction);
        direction = directionSetting(Key::middleClickDirection);
        break;
    case platform::EventType::rightMouseUp:
        action = actionSetting(Key::rightClickAction);
        direction = directionSetting(Key::rightClickDirection);
        break;
    case platform::EventType::leftMouseUp:
        // A double click without an action of its own falls through, and its second mouse-up
        // counts as another single click.
        if (event.clickCount == 2 && doubleClickAction != MouseEventAction::none) {
            action = doubleClickAction;
            direction = directionSetting(Key::leftDoubleClickDirection);
            // The first click's action is still queued and is not withdrawn, so it is told to drop
            // itself. If it has already run, the flag must stay clear or it would swallow a later
            // delayed click.
            if (reservedAction_) shouldIgnoreClick_ = true;
        } else {
            action = actionSetting(Key::leftClickAction);
            direction = directionSetting(Key::leftClickDirection);
            if (isDelayable(action) && doubleClickAction != MouseEventAction::none) {
                reservedAction_ = action;
                delay = platform::Event::doubleClickInterval();
            }
        }
        break;
    default:
        return;
    }
    if (action == MouseEventAction::none) {
        // A right click with nothing to do shows the main menu, where a desktop has no menu bar to reach it.
        if (event.type == platform::EventType::rightMouseUp && target) target->popUpMainMenu(event);
        return;
    }
    // Without a set direction the half of the window decides: at width 800, x = 500 gives 1000 >
    // 800, forward, while the exact middle, x = 400, gives backward.
    if (isDirectional(action) && direction == Direction::none && target)
        direction = 2 * event.locationInWindow.x > target->frameWidth() ? Direction::forward : Direction::backward;
    std::weak_ptr<MouseActionController> weak = weak_from_this();
    // Even a delay of 0 goes through the queue, so the action runs after this handler returns.
    platform::DispatchQueue::main()->asyncAfter(delay, [weak, action, direction, delay] {
        if (auto self = weak.lock()) self->runClickAction(action, direction, delay);
    });
}

// A nonzero delay marks the single click that mouseUp reserved. Its reservation ends here whether
// it runs or is dropped, and the ignore flag is used up by one click.
void MouseActionController::runClickAction(MouseEventAction action, Direction direction, double delay) {
    if (delay != 0) {
        reservedAction_.reset();
        if (shouldIgnoreClick_) {
            shouldIgnoreClick_ = false;
            return;
        }
    }
    performAction(action, direction);
}

// Serves queued clicks and scroll steps. Full screen skips the media check here because
// toggleFullScreen makes its own, and changeVolume does nothing because scrollWheel handles it.
void MouseActionController::performAction(MouseEventAction action, Direction direction) {
    auto target = target_.lock();
    if (!target) return;
    const bool media = target->hasDocument() && target->hasMedia();
    switch (action) {
    case MouseEventAction::seekByInterval:
        if (media) target->seekForEvent(direction);
        break;
    case MouseEventAction::seekSubtitle:
        if (!media || direction == Direction::none) break;
        target->perform(direction == Direction::forward ? "seekToForwardSubtitle:" : "seekToBackwardSubtitle:");
        break;
    case MouseEventAction::stepFrame:
        if (!media || direction == Direction::none) break;
        target->perform(direction == Direction::forward ? "stepForward:" : "stepBackward:");
        break;
    case MouseEventAction::fullscreen:
        toggleFullScreen();
        break;
    case MouseEventAction::play_pause:
        if (media) target->togglePlay();
        break;
    case MouseEventAction::none:
    case MouseEventAction::changeVolume:
        break;
    }
}

void MouseActionController::toggleFullScreen() {
    auto target = target_.lock();
    if (!target || !target->hasPlayerView()) return;
    // Without media, the mouse can leave full screen but not enter it.
    if (!(target->hasDocument() && target->hasMedia()) && !target->isFullScreen()) return;
    std::weak_ptr<MouseActionTarget> weak = target;
    // While the controls are animating, the switch waits one stored animation length instead of
    // starting another hide; a negative or non-finite setting counts as 0.
    if (target->isAnimatingUI()) {
        const double wait = platform::UserDefaults::standard()->doubleValue(storedName(Key::animationDuration));
        platform::DispatchQueue::main()->asyncAfter(std::isfinite(wait) && wait > 0 ? wait : 0, [weak] {
            if (auto t = weak.lock()) t->toggleFullScreen();
        });
        return;
    }
    target->hideUI([weak] {
        if (auto t = weak.lock()) t->toggleFullScreen();
    });
}

void MouseActionController::scrollWheel(const platform::Event& event) {
    using namespace platform::EventPhase;
    const unsigned bits = event.phase | event.momentumPhase;
    const auto phase = (bits & (began | mayBegin))     ? MouseActionTarget::GesturePhase::began
                       : (bits & (ended | cancelled)) ? MouseActionTarget::GesturePhase::ended
                                                       : MouseActionTarget::GesturePhase::changed;
    // A mouse wheel reports lines and no gesture phases; a trackpad reports points within a gesture.
    const bool wheel = !event.hasPreciseScrollingDeltas || bits == 0;
    const double dx = event.hasPreciseScrollingDeltas ? event.scrollingDeltaX : 10 * event.deltaX;
    double dy = event.hasPreciseScrollingDeltas ? event.scrollingDeltaY : 10 * event.deltaY;
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    if (event.isDirectionInvertedFromDevice) dy = -dy;

    TrackpadScroll axis;
    // A locked gesture keeps its axis even at zero deltas, so an end event without movement still
    // gets through and releases the lock.
    const bool wasLocked = !wheel && trackpadScroll_ != TrackpadScroll::none;
    if (wasLocked) {
        axis = trackpadScroll_;
    } else {
        // An event without movement can't tell the axis, so it leaves the gesture unlocked for the
        // next one. Choosing an axis afresh also drops the volume remainder of earlier scrolling.
        if (dx == 0 && dy == 0) return;
        trackpadScrollReserved_ = 0;
        axis = std::fabs(dy) > std::fabs(dx) ? TrackpadScroll::vertical : TrackpadScroll::horizontal;
    }
    const bool vertical = axis == TrackpadScroll::vertical;
    const auto action = actionSetting(vertical ? Key::vScrollAction : Key::hScrollAction);
    const bool reversed = boolSetting(vertical ? Key::vScrollReversed : Key::hScrollReversed);
    const double value = vertical ? dy : dx;
    const Direction direction = ((value > 0) != reversed) ? Direction::forward : Direction::backward;

    auto target = target_.lock();
    if (target) {
        const bool media = target->hasDocument() && target->hasMedia();
        switch (action) {
        case MouseEventAction::seekByInterval:
            if (!media) break;
            if (wheel) {
                target->seekForEvent(direction);
            } else if (phase == MouseActionTarget::GesturePhase::ended) {
                target->seekContinuously(MouseActionTarget::GesturePhase::ended, 0);
            } else {
                // The sign follows direction, so reversal is included: -6 with reversal on becomes
                // 6 and seeks by 3. The event that locks the axis is sent as began even if its own
                // phase is changed, since movement may start later than the gesture.
                const double delta = direction == Direction::forward ? std::fabs(value) : -std::fabs(value);
                target->seekContinuously(wasLocked ? MouseActionTarget::GesturePhase::changed
                                                   : MouseActionTarget::GesturePhase::began,
                                         delta * 0.5);
            }
            break;
        case MouseEventAction::seekSubtitle:
        case MouseEventAction::stepFrame:
            performAction(action, direction);
            break;
        case MouseEventAction::changeVolume:
            changeVolume(direction, wheel, value);
            break;
        default:
            break;
        }
    }
    // This runs even without a target, so the lock still follows the gesture.
    trackpadScroll_ = (wheel || phase == MouseActionTarget::GesturePhase::ended) ? TrackpadScroll::none : axis;
}

void MouseActionController::changeVolume(Direction direction, bool wheel, double value) {
    auto target = target_.lock();
    if (!target || !target->hasDocument()) return;
    std::optional<int> steps;
    if (!wheel) {
        double magnitude;
        if (std::fabs(value) < 10) {
            // Small deltas add up with their signs, so moving back cancels: 4, 4, 4 waits twice,
            // then goes on with 12. The delta that brings the sum to 10 has the sum's sign, so
            // this event's direction fits the whole sum.
            trackpadScrollReserved_ += value;
            if (std::fabs(trackpadScrollReserved_) < 10) return;
            magnitude = std::fabs(trackpadScrollReserved_);
        } else {
            magnitude = std::fabs(value);
        }
        // Steps grow with the square root: 12 gives 1.09 and so 1 step, 90 gives 3, 360 gives 6.
        // The cap keeps the cast in range, as converting too large a double to int is undefined.
        const double root = std::sqrt(10 * magnitude) / 10;
        steps = std::max(1, root >= 1e6 ? 1000000 : static_cast<int>(root));
        trackpadScrollReserved_ = 0;
    }
    target->perform(direction == Direction::forward ? "increaseVolume:" : "decreaseVolume:", steps);
}

}  // namespace tavren
