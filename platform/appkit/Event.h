#pragma once
// Input events with the platform's meanings: event type numbers, modifier flags, virtual key codes (ANSI key
// positions), function-key characters, click counts, scroll deltas with phases, magnification.
//
// On a PC keyboard the host maps Ctrl to Command (⌘), Alt to Option (⌥) and Super to Control (⌃), so that the
// player's shortcuts keep their usual fingers; see KeyCodes.h for the tables.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Unicode.h"  // utf8(codePoint), for key equivalents and typed text
#include "platform/appkit/Geometry.h"

namespace platform {

class Window;
class TrackingArea;
class Object;

enum class EventType : int {
    none = 0,
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    rightMouseDragged = 7,
    mouseEntered = 8,
    mouseExited = 9,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    appKitDefined = 13,
    systemDefined = 14,
    applicationDefined = 15,
    periodic = 16,
    cursorUpdate = 17,
    rotate = 18,
    beginGesture = 19,
    endGesture = 20,
    scrollWheel = 22,
    tabletPoint = 23,
    tabletProximity = 24,
    otherMouseDown = 25,
    otherMouseUp = 26,
    otherMouseDragged = 27,
    gesture = 29,
    magnify = 30,
    swipe = 31,
    smartMagnify = 32,
    quickLook = 33,
    pressure = 34,
};

// Modifier flags (the device-independent part is the high 16 bits).
namespace ModifierFlags {
constexpr uint64_t capsLock = 0x10000;
constexpr uint64_t shift = 0x20000;
constexpr uint64_t control = 0x40000;
constexpr uint64_t option = 0x80000;
constexpr uint64_t command = 0x100000;
constexpr uint64_t numericPad = 0x200000;
constexpr uint64_t help = 0x400000;
constexpr uint64_t function = 0x800000;
constexpr uint64_t deviceIndependentFlagsMask = 0xFFFF0000;
// The four flags that shortcuts and key equivalents compare.
constexpr uint64_t shortcutMask = shift | control | option | command;
}  // namespace ModifierFlags

// Scroll and gesture phases (bit values).
namespace EventPhase {
constexpr unsigned none = 0;
constexpr unsigned began = 1;
constexpr unsigned stationary = 2;
constexpr unsigned changed = 4;
constexpr unsigned ended = 8;
constexpr unsigned cancelled = 16;
constexpr unsigned mayBegin = 32;
}  // namespace EventPhase

// Characters of the keys that have no printable character (private-use code points, as the platform gives them).
namespace SpecialKey {
constexpr char32_t upArrow = 0xF700;
constexpr char32_t downArrow = 0xF701;
constexpr char32_t leftArrow = 0xF702;
constexpr char32_t rightArrow = 0xF703;
constexpr char32_t f1 = 0xF704;  // F1 … F35 follow
constexpr char32_t insert = 0xF727;
constexpr char32_t deleteForward = 0xF728;
constexpr char32_t home = 0xF729;
constexpr char32_t begin = 0xF72A;
constexpr char32_t end = 0xF72B;
constexpr char32_t pageUp = 0xF72C;
constexpr char32_t pageDown = 0xF72D;
constexpr char32_t printScreen = 0xF72E;
constexpr char32_t scrollLock = 0xF72F;
constexpr char32_t pause = 0xF730;
constexpr char32_t menu = 0xF735;
constexpr char32_t help = 0xF746;
constexpr char32_t enter = 0x03;
constexpr char32_t backspace = 0x08;
constexpr char32_t tab = 0x09;
constexpr char32_t newline = 0x0A;
constexpr char32_t carriageReturn = 0x0D;
constexpr char32_t backTab = 0x19;
constexpr char32_t escape = 0x1B;
constexpr char32_t deleteBackward = 0x7F;  // the key marked Backspace on a PC keyboard
}  // namespace SpecialKey

class Event {
public:
    EventType type = EventType::none;
    double timestamp = 0;         // seconds on the host clock
    int windowNumber = 0;         // 0: not aimed at a window
    std::weak_ptr<Window> window;  // the window the event is aimed at
    Point locationInWindow;       // y-up, in the window's base coordinates (screen coordinates without a window)
    uint64_t modifierFlags = 0;

    // Keys
    uint16_t keyCode = 0;
    std::string characters;                    // UTF-8
    std::string charactersIgnoringModifiers;   // UTF-8; shift still applies
    bool isARepeat = false;

    // Mouse
    int clickCount = 0;
    int buttonNumber = 0;  // 0 left, 1 right, 2 middle …
    double pressure = 0;
    double deltaX = 0, deltaY = 0, deltaZ = 0;  // mouse movement (y down) or line scroll amounts

    // Scrolling
    double scrollingDeltaX = 0, scrollingDeltaY = 0;
    bool hasPreciseScrollingDeltas = false;  // deltas in points (trackpads) rather than lines
    bool isDirectionInvertedFromDevice = false;
    unsigned phase = EventPhase::none;
    unsigned momentumPhase = EventPhase::none;

    // Gestures
    double magnification = 0;
    double rotation = 0;

    // Entered/exited events carry their tracking area and its user info.
    std::weak_ptr<TrackingArea> trackingArea;
    std::shared_ptr<Object> userData;

    // Flags of the event limited to the device-independent part.
    uint64_t deviceIndependentModifierFlags() const {
        return modifierFlags & ModifierFlags::deviceIndependentFlagsMask;
    }
    bool isMouseEvent() const;
    bool isKeyEvent() const { return type == EventType::keyDown || type == EventType::keyUp; }
    std::shared_ptr<Window> windowPtr() const { return window.lock(); }

    // Factories for hosts and tests.
    static Event mouse(EventType type, Point locationInWindow, uint64_t flags = 0, int clickCount = 1,
                       const std::shared_ptr<Window>& window = nullptr);
    static Event key(EventType type, uint16_t keyCode, std::string characters, std::string charactersIgnoringModifiers,
                     uint64_t flags = 0, const std::shared_ptr<Window>& window = nullptr, bool repeat = false);
    static Event scroll(Point locationInWindow, double dx, double dy, bool precise, unsigned phase = EventPhase::none,
                        unsigned momentumPhase = EventPhase::none, const std::shared_ptr<Window>& window = nullptr);

    // The pointer in screen coordinates and the pressed buttons, kept by the host (tests may set them).
    static Point mouseLocation();
    static void setMouseLocation(Point screenPoint);
    static uint64_t currentModifierFlags();
    static void setCurrentModifierFlags(uint64_t flags);
    static unsigned pressedMouseButtons();
    static void setPressedMouseButtons(unsigned mask);
    // Seconds between the clicks of a double click.
    static double doubleClickInterval();
};

}  // namespace platform
