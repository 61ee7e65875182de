#include "platform/appkit/Event.h"

#include <atomic>
#include <mutex>

#include "platform/dispatch/Clock.h"

namespace platform {

namespace {
std::mutex stateMutex;
Point mouseLocationState;
uint64_t modifierState = 0;
unsigned buttonState = 0;

double nowSeconds() { return hostTimeToSeconds(Clock::current()->now()); }
}  // namespace

bool Event::isMouseEvent() const {
    switch (type) {
    case EventType::leftMouseDown: case EventType::leftMouseUp: case EventType::rightMouseDown:
    case EventType::rightMouseUp: case EventType::mouseMoved: case EventType::leftMouseDragged:
    case EventType::rightMouseDragged: case EventType::otherMouseDown: case EventType::otherMouseUp:
    case EventType::otherMouseDragged:
        return true;
    default:
        return false;
    }
}

Event Event::mouse(EventType type, Point location, uint64_t flags, int clickCount, const std::shared_ptr<Window>& window) {
    Event e;
    e.type = type;
    e.timestamp = nowSeconds();
    e.locationInWindow = location;
    e.modifierFlags = flags;
    e.clickCount = clickCount;
    e.window = window;
    switch (type) {
    case EventType::rightMouseDown: case EventType::rightMouseUp: case EventType::rightMouseDragged:
        e.buttonNumber = 1;
        break;
    case EventType::otherMouseDown: case EventType::otherMouseUp: case EventType::otherMouseDragged:
        e.buttonNumber = 2;
        break;
    default:
        break;
    }
    if (type == EventType::mouseMoved) e.clickCount = 0;
    return e;
}

Event Event::key(EventType type, uint16_t keyCode, std::string characters, std::string ignoring, uint64_t flags,
                 const std::shared_ptr<Window>& window, bool repeat) {
    Event e;
    e.type = type;
    e.timestamp = nowSeconds();
    e.keyCode = keyCode;
    e.characters = std::move(characters);
    e.charactersIgnoringModifiers = std::move(ignoring);
    e.modifierFlags = flags;
    e.window = window;
    e.isARepeat = repeat;
    return e;
}

Event Event::scroll(Point location, double dx, double dy, bool precise, unsigned phase, unsigned momentumPhase,
                    const std::shared_ptr<Window>& window) {
    Event e;
    e.type = EventType::scrollWheel;
    e.timestamp = nowSeconds();
    e.locationInWindow = location;
    e.scrollingDeltaX = dx;
    e.scrollingDeltaY = dy;
    e.deltaX = precise ? dx / 10 : dx;
    e.deltaY = precise ? dy / 10 : dy;
    e.hasPreciseScrollingDeltas = precise;
    e.phase = phase;
    e.momentumPhase = momentumPhase;
    e.window = window;
    return e;
}

Point Event::mouseLocation() {
    std::lock_guard<std::mutex> lock(stateMutex);
    return mouseLocationState;
}

void Event::setMouseLocation(Point p) {
    std::lock_guard<std::mutex> lock(stateMutex);
    mouseLocationState = p;
}

uint64_t Event::currentModifierFlags() {
    std::lock_guard<std::mutex> lock(stateMutex);
    return modifierState;
}

void Event::setCurrentModifierFlags(uint64_t flags) {
    std::lock_guard<std::mutex> lock(stateMutex);
    modifierState = flags;
}

unsigned Event::pressedMouseButtons() {
    std::lock_guard<std::mutex> lock(stateMutex);
    return buttonState;
}

void Event::setPressedMouseButtons(unsigned mask) {
    std::lock_guard<std::mutex> lock(stateMutex);
    buttonState = mask;
}

double Event::doubleClickInterval() { return 0.5; }

}  // namespace platform
