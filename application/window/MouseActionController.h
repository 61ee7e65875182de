#pragma once
// Mouse clicks and scrolls over a player window turned into player actions, as the mouse settings bind them
// ("Tavren_leftClickAction", "Tavren_vScrollAction" …, read at every event). A single-click action that a double
// click could supersede (full screen, play/pause) waits the double-click interval; trackpad gestures lock to the
// axis they start on; trackpad volume changes gather small deltas into whole steps.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "application/foundation/AppEnums.h"
#include "platform/appkit/Event.h"

namespace tavren {

// The player window as the controller sees it: PlayerWindowImpl implements it.
class MouseActionTarget {
public:
    enum class Direction { none = 0, forward = 1, backward = 2 };
    enum class GesturePhase { began, changed, ended };
    virtual ~MouseActionTarget() = default;

    virtual double frameWidth() const = 0;
    virtual bool hasDocument() const = 0;
    virtual bool hasMedia() const = 0;  // the document's player has a media open
    virtual bool hasPlayerView() const = 0;
    virtual bool isFullScreen() const = 0;
    virtual bool isAnimatingUI() const = 0;  // the player view's UI animation is running
    virtual bool isClickInRoutePicker(const platform::Event&) const { return false; }
    // The player view hides its controls, then runs the completion.
    virtual void hideUI(std::function<void()> completion) = 0;
    virtual void toggleFullScreen() = 0;  // "toggleFullScreen:" to the window
    // The whole main menu as a pop-up at the click (a right click with no action of its own).
    virtual void popUpMainMenu(const platform::Event&) {}

    // The document's operations.
    virtual void seekForEvent(Direction direction) = 0;
    virtual void seekContinuously(GesturePhase phase, double delta) = 0;
    virtual void togglePlay() = 0;
    // A document action by name ("stepForward:", "seekToBackwardSubtitle:", "increaseVolume:" …); `steps` is the
    // count of volume steps a trackpad gives (none for one step).
    virtual void perform(const std::string& action, std::optional<int> steps = std::nullopt) = 0;
};

class MouseActionController : public std::enable_shared_from_this<MouseActionController> {
public:
    using Direction = MouseActionTarget::Direction;
    enum class TrackpadScroll { none, horizontal, vertical };

    explicit MouseActionController(std::weak_ptr<MouseActionTarget> target) : target_(std::move(target)) {}

    // A left, right or other mouse-up of the window.
    void mouseUp(const platform::Event& event);
    void scrollWheel(const platform::Event& event);
    void performAction(MouseEventAction action, Direction direction);

    TrackpadScroll trackpadScroll() const { return trackpadScroll_; }
    std::optional<MouseEventAction> reservedAction() const { return reservedAction_; }

private:
    void runClickAction(MouseEventAction action, Direction direction, double delay);
    void toggleFullScreen();
    void changeVolume(Direction direction, bool wheel, double value);

    std::weak_ptr<MouseActionTarget> target_;
    bool shouldIgnoreClick_ = false;
    std::optional<MouseEventAction> reservedAction_;
    TrackpadScroll trackpadScroll_ = TrackpadScroll::none;
    double trackpadScrollReserved_ = 0;
};

}  // namespace tavren
