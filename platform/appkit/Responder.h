#pragma once
// Responders: objects that take part in event handling and action dispatch. Each event method passes the event on
// to the next responder unless overridden; the last responder of a chain drops it (a key-down that nobody takes
// is offered to the main menu's key equivalents by the application).
#include <functional>
#include <memory>

#include "platform/appkit/Event.h"
#include "platform/appkit/ActionObject.h"

namespace platform {

class Menu;

class Responder : public ActionObject {
public:
    std::string className() const override { return "Responder"; }

    std::shared_ptr<Responder> nextResponder() const { return nextResponder_.lock(); }
    virtual void setNextResponder(const std::shared_ptr<Responder>& next) { nextResponder_ = next; }

    // Runs the action here or on the first responder up the chain that implements it.
    bool tryToPerform(std::string_view selector, Object* sender);

    // First-responder status.
    virtual bool acceptsFirstResponder() const { return false; }
    virtual bool becomeFirstResponder() { return true; }
    virtual bool resignFirstResponder() { return true; }

    // Events (each passes the event up the chain by default).
    virtual void mouseDown(const Event& event);
    virtual void mouseUp(const Event& event);
    virtual void mouseDragged(const Event& event);
    virtual void mouseMoved(const Event& event);
    virtual void mouseEntered(const Event& event);
    virtual void mouseExited(const Event& event);
    virtual void rightMouseDown(const Event& event);
    virtual void rightMouseUp(const Event& event);
    virtual void rightMouseDragged(const Event& event);
    virtual void otherMouseDown(const Event& event);
    virtual void otherMouseUp(const Event& event);
    virtual void otherMouseDragged(const Event& event);
    virtual void scrollWheel(const Event& event);
    virtual void keyDown(const Event& event);
    virtual void keyUp(const Event& event);
    virtual void flagsChanged(const Event& event);
    virtual void magnify(const Event& event);
    virtual void smartMagnify(const Event& event);
    virtual void rotate(const Event& event);
    virtual void swipe(const Event& event);
    virtual void pressureChange(const Event& event);
    virtual void cursorUpdate(const Event& event);
    // Key equivalents: true when taken.
    virtual bool performKeyEquivalent(const Event& event) { return false; }
    // Sent when the held modifier keys change and views that depend on them should refresh. Does nothing here.
    virtual void modifierFlagsChanged() {}

    // The end of a chain: nobody took the event. For a key-down the application's fallback runs.
    virtual void noResponderFor(std::string_view selector, const Event& event);
    static void setUnhandledKeyDownHandler(std::function<void(const Event&)> handler);

private:
    std::weak_ptr<Responder> nextResponder_;
};

using ResponderPtr = std::shared_ptr<Responder>;

}  // namespace platform
