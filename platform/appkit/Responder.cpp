#include "platform/appkit/Responder.h"

namespace platform {

namespace {
std::function<void(const Event&)>& unhandledKeyDown() {
    static std::function<void(const Event&)> handler;
    return handler;
}
}  // namespace

void Responder::setUnhandledKeyDownHandler(std::function<void(const Event&)> handler) {
    unhandledKeyDown() = std::move(handler);
}

bool Responder::tryToPerform(std::string_view selector, Object* sender) {
    std::shared_ptr<Responder> keep = std::static_pointer_cast<Responder>(shared_from_this());
    for (std::shared_ptr<Responder> r = keep; r; r = r->nextResponder()) {
        if (r->perform(selector, sender)) return true;
    }
    return false;
}

void Responder::noResponderFor(std::string_view selector, const Event& event) {
    if (selector == "keyDown:" && unhandledKeyDown()) unhandledKeyDown()(event);
}

#define TAVREN_FORWARD(method, selector)                  \
    void Responder::method(const Event& event) {          \
        if (auto next = nextResponder()) next->method(event); \
        else noResponderFor(selector, event);             \
    }

TAVREN_FORWARD(mouseDown, "mouseDown:")
TAVREN_FORWARD(mouseUp, "mouseUp:")
TAVREN_FORWARD(mouseDragged, "mouseDragged:")
TAVREN_FORWARD(mouseMoved, "mouseMoved:")
TAVREN_FORWARD(mouseEntered, "mouseEntered:")
TAVREN_FORWARD(mouseExited, "mouseExited:")
TAVREN_FORWARD(rightMouseDown, "rightMouseDown:")
TAVREN_FORWARD(rightMouseUp, "rightMouseUp:")
TAVREN_FORWARD(rightMouseDragged, "rightMouseDragged:")
TAVREN_FORWARD(otherMouseDown, "otherMouseDown:")
TAVREN_FORWARD(otherMouseUp, "otherMouseUp:")
TAVREN_FORWARD(otherMouseDragged, "otherMouseDragged:")
TAVREN_FORWARD(scrollWheel, "scrollWheel:")
TAVREN_FORWARD(keyDown, "keyDown:")
TAVREN_FORWARD(keyUp, "keyUp:")
TAVREN_FORWARD(flagsChanged, "flagsChanged:")
TAVREN_FORWARD(magnify, "magnifyWithEvent:")
TAVREN_FORWARD(smartMagnify, "smartMagnifyWithEvent:")
TAVREN_FORWARD(rotate, "rotateWithEvent:")
TAVREN_FORWARD(swipe, "swipeWithEvent:")
TAVREN_FORWARD(pressureChange, "pressureChangeWithEvent:")
TAVREN_FORWARD(cursorUpdate, "cursorUpdate:")

#undef TAVREN_FORWARD

}  // namespace platform
