#pragma once
// The pointer's shape and visibility. Hiding is counted (each hide needs an unhide); "hidden until the mouse moves"
// hides it until the next movement. The host follows through a listener.
#include <functional>
#include <string>

namespace platform {

class Cursor {
public:
    enum class Shape { arrow, pointingHand, openHand, closedHand, iBeam, crosshair, resizeLeftRight, resizeUpDown, operationNotAllowed, dragCopy };

    static void hide();
    static void unhide();
    // Hides the pointer until it next moves (or shows it again at once with false).
    static void setHiddenUntilMouseMoves(bool on);
    static bool isHidden();
    // Called by the application for every movement of the pointer.
    static void mouseDidMove();

    static void set(Shape shape);
    static Shape current();

    // Told whenever visibility or shape changes.
    static void setListener(std::function<void()> listener);
    // Back to the shown arrow (tests).
    static void reset();
};

}  // namespace platform
