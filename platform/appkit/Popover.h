#pragma once
// Popovers: a view controller's view shown in a small window next to a rectangle of a view. The popover's window
// passes unhandled actions on to the view it points at, so commands reach the owner window's chain. A transient
// popover closes when the user clicks anywhere else.
#include <memory>
#include <string>

#include "platform/appkit/Geometry.h"
#include "platform/appkit/Responder.h"

namespace platform {

class View;
class ViewController;
class Window;
class Popover;

enum class RectEdge { minX = 0, minY = 1, maxX = 2, maxY = 3 };

class PopoverDelegate {
public:
    virtual ~PopoverDelegate() = default;
    virtual bool popoverShouldClose(Popover&) { return true; }
    virtual void popoverWillShow(Popover&) {}
    virtual void popoverDidShow(Popover&) {}
    virtual void popoverWillClose(Popover&) {}
    virtual void popoverDidClose(Popover&) {}
};

class Popover : public Responder {
public:
    enum class Behavior { applicationDefined = 0, transient = 1, semitransient = 2 };

    std::string className() const override { return "Popover"; }
    const std::shared_ptr<ViewController>& contentViewController() const { return contentViewController_; }
    void setContentViewController(std::shared_ptr<ViewController> controller) { contentViewController_ = std::move(controller); }
    Size contentSize() const { return contentSize_; }
    void setContentSize(Size size);
    Behavior behavior() const { return behavior_; }
    void setBehavior(Behavior behavior) { behavior_ = behavior; }
    bool animates() const { return animates_; }
    void setAnimates(bool on) { animates_ = on; }
    std::shared_ptr<PopoverDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<PopoverDelegate>& delegate) { delegate_ = delegate; }

    bool isShown() const { return shown_; }
    // Shows the popover pointing at the rectangle (in the view's coordinates) from the preferred side.
    void show(Rect positioningRect, const std::shared_ptr<View>& positioningView, RectEdge preferredEdge);
    // Closes without asking the delegate.
    void close();
    // Asks the delegate first.
    void performClose(Object* sender = nullptr);

    const std::shared_ptr<Window>& window() const { return window_; }
    std::shared_ptr<View> positioningView() const { return positioningView_.lock(); }
    Rect positioningRect() const { return positioningRect_; }
    RectEdge preferredEdge() const { return preferredEdge_; }

    // Closes every shown transient popover whose window is not the given one (the application calls this on every
    // mouse-down).
    static void closeTransientPopovers(const Window* clickedWindow);

    static inline const std::string willShowNotification = "NSPopoverWillShowNotification";
    static inline const std::string didShowNotification = "NSPopoverDidShowNotification";
    static inline const std::string willCloseNotification = "NSPopoverWillCloseNotification";
    static inline const std::string didCloseNotification = "NSPopoverDidCloseNotification";

private:
    std::shared_ptr<ViewController> contentViewController_;
    Size contentSize_;
    Behavior behavior_ = Behavior::applicationDefined;
    bool animates_ = true;
    bool shown_ = false;
    std::weak_ptr<PopoverDelegate> delegate_;
    std::shared_ptr<Window> window_;
    std::weak_ptr<View> positioningView_;
    Rect positioningRect_;
    RectEdge preferredEdge_ = RectEdge::maxY;
};

using PopoverPtr = std::shared_ptr<Popover>;

}  // namespace platform
