/*
 * Carries a window through its life: its frame and style, a root view holding the content view,
 * ordering, key and main state, sheets, full screen, events, tracking areas and drags. A change is
 * usually stored in the window first, then passed to the host if there is one, then announced by a
 * notification followed by the matching delegate call, so listeners read the new state. Events
 * come in through sendEvent, which sends mouse events through dispatchMouse and keys to the first
 * responder. setUp has to run before the view tree can be used, and it needs the window to be
 * owned by a shared pointer already.
 */
#include "platform/appkit/Window.h"

#include "platform/appkit/Button.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>

#include "platform/appkit/Animation.h"
#include "platform/appkit/AppKitInternal.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/Controllers.h"
#include "platform/appkit/Cursor.h"
#include "platform/appkit/ExpansionToolTip.h"
#include "platform/appkit/Pasteboard.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/View.h"
#include "platform/dispatch/Dispatch.h"

namespace platform {

namespace {
// Atomic, so windows constructed on different threads still get different numbers. The first
// window gets 1.
std::atomic<int> nextWindowNumber{1};

// The factory lives in a function-local static, so it exists from its first use, even if that
// comes while other files' globals are still being initialised. The reference lets setHostFactory
// replace the same object that setUp calls.
std::function<std::unique_ptr<WindowHost>(Window&)>& hostFactory() {
    static std::function<std::unique_ptr<WindowHost>(Window&)> factory;
    return factory;
}

// The root of a window's view tree.
class FrameView final : public View {
public:
    using View::View;
    std::string className() const override { return "FrameView"; }
};
}  // namespace

// The rectangle passed in is taken as the frame itself, standardized. No views are made here: they
// need shared_from_this, which does not work until a shared pointer owns the window, so that work
// waits for setUp.
Window::Window(Rect contentRect, uint64_t styleMask)
    : windowNumber_(nextWindowNumber++), frame_(contentRect.standardized()), styleMask_(styleMask) {}

Window::~Window() = default;

std::shared_ptr<Window> Window::make(Rect contentRect, uint64_t styleMask) { return create<Window>(contentRect, styleMask); }

// Builds the view tree, registers the commands and the window, and makes the host, in that order.
// The flag is set before any of it, so a repeated call does nothing. The frame view must exist
// before setContentView, which returns at once without one, and the host factory comes last so
// that it is handed a window with its views in place.
void Window::setUp() {
    if (setUpDone_) return;
    setUpDone_ = true;
    auto self = std::static_pointer_cast<Window>(shared_from_this());
    frameView_ = std::make_shared<FrameView>(Rect(0, 0, frame_.size.width, frame_.size.height));
    frameView_->setAutoresizesSubviews(true);
    frameView_->setWindowRecursive(self);
    frameView_->setNextResponder(self);
    auto content = std::make_shared<View>(Rect(0, 0, frame_.size.width, frame_.size.height));
    setContentView(content);
    // The window's own commands answer on the responder chain (menu items and keys reach them through it), each
    // only in a window made able to: close and miniaturize with those buttons, full screen when it can take any
    // size. A panel without them lets the command go on to the main window. A subclass may override the calls.
    std::weak_ptr<Window> weak = self;
    // The actions hold the window weakly, so an action stored with the window does not keep it
    // alive. Once the window is gone, lock() gives null and the command does nothing.
    if (styleMask_ & WindowStyleMask::closable)
        addAction("performClose:", [weak](Object* sender) {
            if (auto w = weak.lock()) w->performClose(sender);
        });
    if (styleMask_ & WindowStyleMask::miniaturizable)
        addAction("performMiniaturize:", [weak](Object* sender) {
            if (auto w = weak.lock()) w->miniaturize(sender);
        });
    if (styleMask_ & WindowStyleMask::resizable)
        addAction("toggleFullScreen:", [weak](Object* sender) {
            if (auto w = weak.lock()) w->toggleFullScreen(sender);
        });
    Application::shared()->registerWindow(self);
    if (hostFactory()) host_ = hostFactory()(*this);
}

// Takes effect for windows set up afterwards; those already set up keep the host they have. With
// an empty function new windows get no host, which the rest of the code allows for by testing
// host_ before each call.
void Window::setHostFactory(std::function<std::unique_ptr<WindowHost>(Window&)> factory) {
    hostFactory() = std::move(factory);
}

// The limits may have been set while there was no host to hear of them, so a new host is told to
// read them at once. Passing null leaves the window without a host.
void Window::setHost(std::unique_ptr<WindowHost> host) {
    host_ = std::move(host);
    if (host_) host_->sizeLimitsChanged();
}

// Stores the limits and tells the host, but leaves the current frame alone even if it lies outside
// them. They are applied to a proposed size in sizeForUserResize.
void Window::setSizeLimits(Size min, Size max) {
    if (min == minSize_ && max == maxSize_) return;
    minSize_ = min;
    maxSize_ = max;
    if (host_) host_->sizeLimitsChanged();
}

void Window::postNotification(const std::string& name) { appkit_detail::post(name, shared_from_this()); }

// ---- Geometry

void Window::setFrame(Rect frame, bool display, bool animate) {
    // Both sides of the comparison below are standardized, so the same area given with a negative
    // width or height does not count as a change.
    frame = frame.standardized();
    // NaN is unequal even to itself, so such a frame would pass the equality test below as a
    // change on every call and spread into the view tree. It is dropped and the old frame stays.
    if (std::isnan(frame.origin.x) || std::isnan(frame.origin.y) || std::isnan(frame.size.width) ||
        std::isnan(frame.size.height))
        return;
    Rect old = frame_;
    if (old == frame) return;
    // Notifications and delegate calls below may release the last outside reference; this one
    // keeps the window alive until the method returns.
    auto keep = shared_from_this();
    frame_ = frame;
    // The pointer has not moved on the screen: in the window's coordinates it moves against the window's origin
    // (a window grown at its bottom finds the pointer higher up in itself). Tracking areas made for the new frame
    // start from where the pointer really is, and so learn when it leaves them.
    if (lastMouseLocation_.x > -1e8) {
        // With the pointer at y 50 in a window whose origin y goes from 100 to 60, the new value
        // is 50 + 100 - 60 = 90, and the pointer is still at 150 on the screen. The far-off point
        // stored when the pointer leaves the window fails the test above and stays untouched.
        lastMouseLocation_.x += old.origin.x - frame.origin.x;
        lastMouseLocation_.y += old.origin.y - frame.origin.y;
    }
    // The frame view sits at 0, 0 in the window's own coordinates, so a pure move leaves the view
    // tree alone. A new size reaches the content view through autoresizing.
    if (frameView_ && old.size != frame.size) frameView_->setFrame({0, 0, frame.size.width, frame.size.height});
    if (host_) host_->frameChanged();
    // Size and origin are judged separately, so one call can report both a resize and a move, the
    // resize first. The comparisons use the local old and new frames, because a delegate may have
    // set yet another frame in the meantime.
    if (old.size != frame.size) {
        postNotification(didResizeNotification);
        if (auto d = delegate()) d->windowDidResize(*this);
    }
    if (old.origin != frame.origin) {
        postNotification(didMoveNotification);
        if (auto d = delegate()) d->windowDidMove(*this);
    }
    // If no screen is found for either the old or the new frame, no screen change is reported.
    auto oldScreen = Screen::forRect(old);
    auto newScreen = Screen::forRect(frame);
    if (oldScreen && newScreen && oldScreen.get() != newScreen.get()) {
        postNotification(didChangeScreenNotification);
        if (auto d = delegate()) d->windowDidChangeScreen(*this);
        if (oldScreen->backingScaleFactor != newScreen->backingScaleFactor) {
            // Views that draw at the backing scale (layer contents) hear of the new one.
            std::function<void(View&)> tell = [&tell](View& view) {
                view.viewDidChangeBackingProperties();
                view.setNeedsDisplay(true);
                // The loop runs over a copy of the subviews, so a view may add or remove some
                // while it handles the change. The copy also keeps each of them alive until it has
                // been told.
                for (const auto& sub : std::vector<std::shared_ptr<View>>(view.subviews())) tell(*sub);
            };
            if (contentView_) tell(*contentView_);
            postNotification(didChangeBackingPropertiesNotification);
            if (auto d = delegate()) d->windowDidChangeBackingProperties(*this);
        }
    }
    if (display) setViewsNeedDisplay(true);
}

void Window::setFrameOrigin(Point origin) { setFrame({origin, frame_.size}); }

// Window coordinates grow upwards, so the origin lies one height below the top: a top of 700 with
// a height of 200 gives an origin y of 500.
void Window::setFrameTopLeftPoint(Point topLeft) {
    setFrame({topLeft.x, topLeft.y - frame_.size.height, frame_.size.width, frame_.size.height});
}

// Goes from the frame to the content rectangle and back, so whatever the style adds around the
// content is kept. For content at y 100 and 300 high the top is 400; a new height of 200 puts its
// origin at y 200.
void Window::setContentSize(Size size) {
    Rect content = contentRectForFrameRect(frame_);
    // The top edge stays where it is.
    Rect r(content.origin.x, content.maxY() - size.height, size.width, size.height);
    setFrame(frameRectForContentRect(r));
}

void Window::center() {
    auto s = screen();
    if (!s) s = Screen::main();
    if (!s) return;
    Rect v = s->visibleFrame;
    // Two thirds of the free height go below the window, so it stands somewhat above the middle.
    // With a visible height of 900 and a window 300 high, 600 is free: 400 below and 200 above.
    // Rounding keeps the origin on whole points.
    setFrameOrigin({std::round(v.midX() - frame_.size.width / 2),
                    std::round(v.minY() + (v.height() - frame_.size.height) * 2 / 3)});
}

// Moves the frame vertically and leaves its x and size as they are. In a visible frame from 0 to
// 800, a window 300 high at y 600 has its top at 900 and is lowered to y 500. One lying wholly
// below, at y -400, is raised to y -299 so that one point of its top shows.
Rect Window::constrainFrameRect(Rect frame, const std::shared_ptr<Screen>& screen) const {
    auto s = screen ? screen : this->screen();
    if (!s) return frame;
    Rect v = s->visibleFrame;
    Rect r = frame;
    if (r.maxY() > v.maxY()) r.origin.y = v.maxY() - r.size.height;
    if (r.maxY() < v.minY() + 1) r.origin.y = v.minY() + 1 - r.size.height;
    return r;
}

// The width leads: with a ratio of 16 to 9, a proposed width of 800 gives a height of 450 whatever
// height was proposed. The limits come after the ratio and the delegate after the limits, so
// either can move the size off the ratio, and the delegate's answer is taken as it is.
Size Window::sizeForUserResize(Size proposed) {
    Size s = proposed;
    if (contentAspectRatio_.width > 0 && contentAspectRatio_.height > 0)
        s.height = std::round(s.width * contentAspectRatio_.height / contentAspectRatio_.width);
    // std::clamp needs a lower bound no greater than the upper one. A maximum below the minimum is
    // raised to it, so the minimum wins.
    s.width = std::clamp(s.width, minSize_.width, std::max(minSize_.width, maxSize_.width));
    s.height = std::clamp(s.height, minSize_.height, std::max(minSize_.height, maxSize_.height));
    if (auto d = delegate()) s = d->windowWillResize(*this, s);
    return s;
}

std::shared_ptr<Screen> Window::screen() const { return Screen::forRect(frame_); }

double Window::backingScaleFactor() const {
    auto s = screen();
    if (!s) s = Screen::main();
    return s ? s->backingScaleFactor : 1;
}

// ---- Views

void Window::setContentView(std::shared_ptr<View> view) {
    // Without a frame view there is nowhere to hang the content, so a call made before setUp is
    // ignored and the view is not remembered.
    if (!frameView_) return;
    if (contentView_ == view) return;
    if (contentView_) contentView_->removeFromSuperview();
    contentView_ = std::move(view);
    if (!contentView_) return;
    // The content is fitted to the present frame before it joins the tree. The sizable mask then
    // lets it follow the frame view through later changes of size.
    contentView_->setFrame(contentRectForFrameRect({0, 0, frame_.size.width, frame_.size.height}));
    contentView_->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::heightSizable);
    frameView_->addSubview(contentView_);
}

// ---- Style

void Window::setStyleMask(uint64_t mask) {
    // The frame stays the same, but the part of it left to the content can depend on the style, so
    // the content view is fitted again before the host hears of the change.
    if (mask == styleMask_) return;
    styleMask_ = mask;
    if (contentView_) contentView_->setFrame(contentRectForFrameRect({0, 0, frame_.size.width, frame_.size.height}));
    if (host_) host_->styleChanged();
}

void Window::setLevel(int level) {
    // level_ is stored before the application and the host are told, so both find the new value. A
    // hidden window is not reported to the application here; orderFront does that when it is
    // shown.
    if (level == level_) return;
    level_ = level;
    if (visible_) Application::shared()->windowDidOrderIn(std::static_pointer_cast<Window>(shared_from_this()));
    if (host_) host_->levelChanged();
}

void Window::setAlphaValue(double alpha) {
    // std::clamp would hand NaN straight back, because every comparison with it is false, so NaN
    // is turned into 0 first.
    alpha_ = std::isnan(alpha) ? 0 : std::clamp(alpha, 0.0, 1.0);
    if (host_) host_->alphaChanged();
}

void Window::setBackgroundColor(std::optional<Color> color) {
    backgroundColor_ = std::move(color);
    if (host_) host_->needsDisplay({{0, 0}, frame().size});
}

void Window::setFrameCornerRadius(double radius) {
    // NaN and infinite radii become 0, and negative ones are raised to 0.
    frameCornerRadius_ = std::isfinite(radius) ? std::max(0.0, radius) : 0;
    if (host_) host_->styleChanged();
}

void Window::setTitle(const std::string& title) {
    title_ = title;
    if (host_) host_->titleChanged();
}

void Window::setRepresentedURL(const std::string& url) {
    representedURL_ = url;
    if (host_) host_->titleChanged();
}

// Null takes away the window's own appearance, and effectiveAppearance then answers with the
// application's. The view tree is told in either case, since what it inherits may have changed.
void Window::setAppearance(AppearancePtr appearance) {
    appearance_ = std::move(appearance);
    if (frameView_) frameView_->appearanceDidChangeRecursive();
}

AppearancePtr Window::effectiveAppearance() const {
    if (appearance_) return appearance_;
    return Application::shared()->effectiveAppearance();
}

// Switching it off sets the normal level, not whatever level the window had before. The flag also
// keeps the window from becoming main and, for a utility panel, lets the first click act.
void Window::setFloatingPanel(bool on) {
    floatingPanel_ = on;
    setLevel(on ? WindowLevel::floating : WindowLevel::normal);
}

// ---- Ordering

void Window::orderFront(Object*) {
    auto self = std::static_pointer_cast<Window>(shared_from_this());
    // A closed window can be shown again; clearing the flag lets close() do its full work the next
    // time.
    closed_ = false;
    // Remembered because the steps that bring a window onto the screen are for one that was
    // hidden. A window already visible is just reported to the application again. The frame and
    // the close button are settled before the host shows the window.
    bool wasVisible = visible_;
    visible_ = true;
    Application::shared()->windowDidOrderIn(self);
    if (!wasVisible) {
        // A titled window comes on screen with its top inside the screen's visible frame (its controls there stay
        // reachable even with no window manager to move it).
        if ((styleMask_ & WindowStyleMask::titled) && !isFullScreen())
            if (const Rect constrained = constrainFrameRect(frame_, nullptr); constrained != frame_)
                setFrame(constrained, false);
        updateOwnCloseButton();
        if (host_) host_->show();
        setViewsNeedDisplay(true);
        invalidateTrackingAreas();
    }
}

void Window::orderBack(Object* sender) { orderFront(sender); }

namespace {

// A frame's close button acts on the click that also makes its window key.
class OwnCloseButton : public Button {
public:
    using Button::Button;
    bool acceptsFirstMouse(const Event*) override { return true; }
};

}  // namespace

// May be called repeatedly: it makes the button once, keeps it while it is wanted, and takes it
// away when the style, a sheet parent or a system frame makes it unnecessary.
void Window::updateOwnCloseButton() {
    // A titled window expects the window system's frame; shown without one, it brings a close button of its own.
    const bool wanted = frameView_ && (styleMask_ & WindowStyleMask::titled) && (styleMask_ & WindowStyleMask::closable) &&
                        !(styleMask_ & WindowStyleMask::fullSizeContentView) && !isSheet() && !hasSystemFrame();
    if (!wanted) {
        if (ownCloseButton_) ownCloseButton_->removeFromSuperview();
        ownCloseButton_.reset();
        return;
    }
    if (ownCloseButton_) return;
    // Over the content, in the top right corner, clear of the controls windows keep along their left and top edges.
    constexpr double size = 18, inset = 3;
    const Rect bounds = frameView_->bounds();
    // With bounds of 400 by 300 the button goes to x 400 - 18 - 3 = 379 and y 279, three points
    // from the top and right edges. The flexible left and bottom margins set below keep it in that
    // corner when the window is resized.
    auto button = std::make_shared<OwnCloseButton>(Rect{bounds.width() - size - inset, bounds.height() - size - inset, size, size});
    button->setTitle("\u2715");
    button->setAction("performClose:");
    button->setBordered(false);
    button->setAutoresizingMask(AutoresizingMask::minXMargin | AutoresizingMask::minYMargin);
    // The target is the window, so a click goes through performClose, where a visible sheet or the
    // delegate can still stop it.
    button->setTarget(std::static_pointer_cast<ActionObject>(shared_from_this()));
    button->setToolTip("Close");
    frameView_->addSubview(button);
    ownCloseButton_ = button;
}

// Hides the window without closing it: closed_ is untouched and the delegate is not asked, so
// orderFront can bring it back. A window that is already hidden returns at once.
void Window::orderOut(Object*) {
    if (!visible_) return;
    auto keep = shared_from_this();
    visible_ = false;
    expansionToolTips::hide(*this);
    if (host_) host_->hide();
    Application::shared()->windowDidOrderOut(*this);
}

void Window::makeKeyAndOrderFront(Object* sender) {
    // A minimised window comes back first: brought forward, it is shown again.
    if (miniaturized_) deminiaturize(sender);
    orderFront(sender);
    makeKeyWindow();
    if (canBecomeMainWindow()) makeMainWindow();
}

void Window::miniaturize(Object*) {
    if (miniaturized_) return;
    // The flag is set before the host is called, so a host that reports back by calling this
    // method again finds nothing left to do. visible_ is not changed by miniaturizing.
    miniaturized_ = true;
    if (host_) host_->miniaturize();
    postNotification(didMiniaturizeNotification);
    if (auto d = delegate()) d->windowDidMiniaturize(*this);
}

void Window::deminiaturize(Object*) {
    if (!miniaturized_) return;
    miniaturized_ = false;
    if (host_) host_->deminiaturize();
    postNotification(didDeminiaturizeNotification);
    if (auto d = delegate()) d->windowDidDeminiaturize(*this);
}

// Sizes are compared, not positions, with less than a point of difference allowed. A window as
// large as the visible frame therefore counts as zoomed wherever it stands.
bool Window::isZoomed() const {
    auto s = screen();
    if (!s) return false;
    Rect v = s->visibleFrame;
    return std::fabs(frame_.width() - v.width()) < 1 && std::fabs(frame_.height() - v.height()) < 1;
}

void Window::zoom(Object*) {
    auto s = screen();
    if (!s) s = Screen::main();
    if (!s) return;
    Rect standard = s->visibleFrame;
    if (auto d = delegate()) standard = d->windowWillUseStandardFrame(*this, standard);
    // Zoomed: the window fills the visible frame, or stands at its standard frame.
    const bool atStandard = std::fabs(frame_.width() - standard.width()) < 1 &&
                            std::fabs(frame_.height() - standard.height()) < 1;
    Rect target;
    // A window of 600 by 400 with a standard frame of 1440 by 875 saves its frame and grows on the
    // first call; on the second its size matches and it goes back. If it was resized in between,
    // the sizes no longer match, so the new frame is saved and it grows again. With nothing saved
    // it also takes the second branch.
    if ((isZoomed() || atStandard) && unzoomedFrame_) {
        target = *unzoomedFrame_;
    } else {
        unzoomedFrame_ = frame_;
        target = standard;
    }
    if (auto d = delegate(); d && !d->windowShouldZoom(*this, target)) return;
    setFrame(target);
}

// Closes without asking; performClose is the way that can be refused. The notification and the
// delegate come first, while the window is still on the screen and attached to its parent. It is
// then detached, hidden and reported to the application, and its document hears last.
void Window::close() {
    if (closed_) return;
    auto self = std::static_pointer_cast<Window>(shared_from_this());
    postNotification(willCloseNotification);
    if (auto d = delegate()) d->windowWillClose(*this);
    // A closed sheet is no longer attached to its parent.
    if (auto parent = sheetParent()) {
        auto& list = parent->sheets_;
        auto it = std::find(list.begin(), list.end(), self);
        if (it != list.end()) {
            // The front of the list is the sheet being shown and the others wait behind it. Taking
            // out a waiting one changes nothing on the screen; taking out the front one brings up
            // the next.
            bool wasAttached = it == list.begin();
            size_t index = static_cast<size_t>(it - list.begin());
            list.erase(it);
            // sheets_ and sheetCompletions_ run in parallel, so an entry has to leave both at the
            // same index or later sheets would get each other's completions.
            parent->sheetCompletions_.erase(parent->sheetCompletions_.begin() + static_cast<long>(index));
            sheetParent_.reset();
            if (wasAttached) parent->beginNextSheet();
        }
    }
    orderOut(nullptr);
    closed_ = true;
    Application::shared()->windowDidClose(*this);
    if (auto controller = windowController()) {
        // The document loses this controller and closes once no other controller is left, so a
        // document with two windows survives the closing of one.
        if (auto doc = controller->document()) {
            doc->removeWindowController(controller);
            if (doc->windowControllers().empty()) doc->close();
        }
    }
}

// Decides whether the commands registered in setUp are enabled, and leaves other items to
// Responder. A window already in full screen can toggle out of it even when it is not resizable or
// its behaviour refuses full screen, because that bit is tested first.
bool Window::validateUserInterfaceItem(const UserInterfaceItem& item) {
    // A window does not close while a sheet hangs under its title: the sheet ends first, by its own buttons.
    if (item.action() == "performClose:") return (styleMask_ & WindowStyleMask::closable) != 0 && !hasVisibleSheet();
    if (item.action() == "performMiniaturize:")
        return (styleMask_ & WindowStyleMask::miniaturizable) != 0 && !(styleMask_ & WindowStyleMask::fullScreen);
    // Only a window that can take any size goes full screen (dialogs and fixed-size windows do not).
    // A window whose collection behaviour refuses full screen never goes there.
    if (item.action() == "toggleFullScreen:")
        return (styleMask_ & WindowStyleMask::fullScreen) != 0 ||
               ((styleMask_ & WindowStyleMask::resizable) != 0 && !(collectionBehavior_ & fullScreenNoneBehavior));
    return Responder::validateUserInterfaceItem(item);
}

// An attached sheet that has been ordered out does not count, so it does not block closing.
bool Window::hasVisibleSheet() const {
    auto sheet = attachedSheet();
    return sheet && sheet->isVisible();
}

// The user's way of closing: a visible sheet stops it, and the delegate may refuse. After that
// close() goes ahead without further questions.
void Window::performClose(Object*) {
    if (hasVisibleSheet()) return;
    if (auto d = delegate(); d && !d->windowShouldClose(*this)) return;
    close();
}

// ---- Key and main

bool Window::isKeyWindow() const { return Application::shared()->keyWindow().get() == this; }

bool Window::isMainWindow() const { return Application::shared()->mainWindow().get() == this; }

bool Window::canBecomeKeyWindow() const {
    return isSheet() || (styleMask_ & (WindowStyleMask::titled | WindowStyleMask::resizable)) != 0;
}

// Stricter than the test for key: a sheet, a floating panel or a utility window may take the keys
// while another window stays main.
bool Window::canBecomeMainWindow() const {
    return !isSheet() && !floatingPanel_ && (styleMask_ & WindowStyleMask::titled) != 0 &&
           (styleMask_ & WindowStyleMask::utilityWindow) == 0;
}

void Window::makeKeyWindow() {
    if (!canBecomeKeyWindow()) return;
    // While a sheet is up its parent does not take the keys: asking the parent (a click on it, the system activating
    // it, a delayed showing of the document's windows) makes the sheet key and brings it back in front, so typing
    // and Return still reach the sheet's field and default button.
    if (auto sheet = attachedSheet(); sheet && sheet->isVisible()) {
        // Going through the sheet's own makeKeyWindow passes the request on again if that sheet
        // has a visible sheet itself. For a sheet that is already key, its host alone is asked.
        if (!sheet->isKeyWindow()) sheet->makeKeyWindow();
        else if (sheet->host_) sheet->host_->makeKey();
        return;
    }
    Application::shared()->setKeyWindow(std::static_pointer_cast<Window>(shared_from_this()));
}

void Window::makeMainWindow() {
    if (!canBecomeMainWindow()) return;
    Application::shared()->setMainWindow(std::static_pointer_cast<Window>(shared_from_this()));
}

void Window::becomeKeyWindow() {
    // Expired means that no first responder was set yet or that the view which had the focus is
    // gone. A live one is kept, so a window that becomes key again returns to the field in use.
    if (firstResponder_.expired()) {
        if (auto initial = initialFirstResponder()) makeFirstResponder(initial);
        else firstResponder_ = std::static_pointer_cast<Responder>(shared_from_this());
    }
    invalidateTrackingAreas();
    if (host_) host_->makeKey();
    postNotification(didBecomeKeyNotification);
    if (auto d = delegate()) d->windowDidBecomeKey(*this);
}

void Window::resignKeyWindow() {
    postNotification(didResignKeyNotification);
    if (auto d = delegate()) d->windowDidResignKey(*this);
}

void Window::becomeMainWindow() {
    postNotification(didBecomeMainNotification);
    if (auto d = delegate()) d->windowDidBecomeMain(*this);
}

void Window::resignMainWindow() {
    postNotification(didResignMainNotification);
    if (auto d = delegate()) d->windowDidResignMain(*this);
}

// ---- First responder

std::shared_ptr<Responder> Window::firstResponder() const {
    // The first responder is held weakly. When it has been destroyed the window stands in for it,
    // so callers can use the result without testing for null.
    if (auto r = firstResponder_.lock()) return r;
    return std::const_pointer_cast<Responder>(std::static_pointer_cast<const Responder>(shared_from_this()));
}

// Moves the focus in steps that can each refuse: the new responder must belong to this window and
// accept, the current one must resign, and the new one must take over. Null, or the window itself,
// takes the focus away from the views. The return value tells whether the request was met.
bool Window::makeFirstResponder(const std::shared_ptr<Responder>& responder) {
    auto self = std::static_pointer_cast<Responder>(shared_from_this());
    auto current = firstResponder();
    if (current == responder || (!responder && current == self)) return true;
    if (responder && responder != self) {
        if (auto view = std::dynamic_pointer_cast<View>(responder); view && view->window().get() != this) return false;
        if (!responder->acceptsFirstResponder()) return false;
    }
    if (current && current != self && !current->resignFirstResponder()) return false;
    // The window holds the focus while the new responder decides. If that one refuses, the focus
    // stays with the window, since the former responder has already resigned.
    firstResponder_ = self;
    if (!responder || responder == self) return true;
    if (!responder->becomeFirstResponder()) return false;
    firstResponder_ = responder;
    return true;
}

// ---- Delegate and controller

void Window::setWindowController(const std::shared_ptr<WindowController>& controller) {
    // Commands that the window does not answer go on to the controller as its next responder. Null
    // clears both links.
    windowController_ = controller;
    setNextResponder(controller);
}

std::shared_ptr<Document> Window::document() const {
    if (auto c = windowController()) return c->document();
    return nullptr;
}

// ---- Sheets

std::shared_ptr<Window> Window::attachedSheet() const { return sheets_.empty() ? nullptr : sheets_.front(); }

// Sheets queue up: the first is shown at once, and later ones wait until the one in front ends or
// closes. The sheet learns its parent even while it waits. Null, the window itself and a sheet
// already in the list are ignored.
void Window::beginSheet(const std::shared_ptr<Window>& sheet, std::function<void(long)> completion) {
    if (!sheet || sheet.get() == this) return;
    if (std::find(sheets_.begin(), sheets_.end(), sheet) != sheets_.end()) return;
    sheet->sheetParent_ = std::static_pointer_cast<Window>(shared_from_this());
    sheets_.push_back(sheet);
    sheetCompletions_.push_back(std::move(completion));
    if (sheets_.size() == 1) beginNextSheet();
}

void Window::beginNextSheet() {
    auto sheet = attachedSheet();
    if (!sheet) return;
    postNotification(willBeginSheetNotification);
    if (auto d = delegate()) d->windowWillBeginSheet(*this);
    // A sheet stays in front of its parent, whatever level the parent floats at.
    if (sheet->level() < level_) sheet->setLevel(level_);
    // Placed before it is shown, so it first appears where it belongs. It keeps its own size; its
    // origin is worked out from the parent.
    sheet->setFrame(frameForSheet(*sheet, sheet->frame().size));
    sheet->makeKeyAndOrderFront();
}

Rect Window::frameForSheet(Window& sheet, Size size) {
    // The sheet hangs from the top of the content area, centred, unless the delegate moves the line it hangs from
    // (window coordinates).
    const Rect content = contentRectForFrameRect({0, 0, frame_.size.width, frame_.size.height});
    Rect line(0, content.maxY(), frame_.size.width, 0);
    if (auto d = delegate()) line = d->windowWillPositionSheet(*this, sheet, line);
    // The line is in the parent's coordinates, so the parent's origin is added. For a parent at
    // 100, 200 and 800 wide with its content top at 580, a sheet of 400 by 300 gets x 100 + 400 -
    // 200 = 300 and y 200 + 580 - 300 = 480.
    return {frame_.origin.x + line.midX() - size.width / 2, frame_.origin.y + line.minY() - size.height, size.width,
            size.height};
}

void Window::endSheet(const std::shared_ptr<Window>& sheet, long returnCode) {
    auto it = std::find(sheets_.begin(), sheets_.end(), sheet);
    if (it == sheets_.end()) return;
    auto keep = shared_from_this();
    size_t index = static_cast<size_t>(it - sheets_.begin());
    bool wasAttached = index == 0;
    // Moved out before its entry is erased. Both lists are updated and the sheet detached before
    // any outside code runs, so the delegate and the completion find the sheet already ended.
    auto completion = std::move(sheetCompletions_[index]);
    sheets_.erase(it);
    sheetCompletions_.erase(sheetCompletions_.begin() + static_cast<long>(index));
    sheet->sheetParent_.reset();
    if (wasAttached) {
        // Read before the sheet is ordered out, which may take its key state away. The parent
        // takes the keys back just when the sheet had them, so ending a sheet does not pull them
        // from some other window.
        bool sheetWasKey = sheet->isKeyWindow();
        sheet->orderOut(nullptr);
        postNotification(didEndSheetNotification);
        if (auto d = delegate()) d->windowDidEndSheet(*this);
        if (sheetWasKey && visible_) makeKeyWindow();
    }
    // Runs once the sheet is off the screen. A sheet that was still waiting gets its return code
    // too, without the hiding and notifications above.
    if (completion) completion(returnCode);
    if (wasAttached && !sheets_.empty()) beginNextSheet();
}

// ---- Full screen

void Window::toggleFullScreen(Object*) {
    // A toggle during a transition is ignored until finishFullScreenTransition clears the flag.
    // The refusal on the next line applies to entering; leaving stays possible.
    if (fullScreenTransition_) return;
    if (!isFullScreen() && (collectionBehavior_ & fullScreenNoneBehavior)) return;
    auto self = std::static_pointer_cast<Window>(shared_from_this());
    fullScreenTransition_ = true;
    // Decided once, before the style mask changes below, and carried into the delayed calls, so
    // the end of the transition reports the same direction as its start.
    bool entering = !isFullScreen();
    auto delegate = this->delegate();
    // The delegate animates this window if it returns a list that contains it. No list, or one
    // without this window, means the plain transition.
    auto wantsCustom = [&](const std::optional<std::vector<std::shared_ptr<Window>>>& windows) {
        return windows && std::find(windows->begin(), windows->end(), self) != windows->end();
    };
    bool custom = false;
    if (entering) {
        postNotification(willEnterFullScreenNotification);
        if (delegate) delegate->windowWillEnterFullScreen(*this);
        custom = delegate && wantsCustom(delegate->customWindowsToEnterFullScreenForWindow(*this));
        // Saved before the frame changes, so that leaving full screen without a custom animation
        // can go back to it.
        windowedFrame_ = frame_;
        setStyleMask(styleMask_ | WindowStyleMask::fullScreen);
        if (custom) {
            if (host_) host_->customFullScreenTransitionWillStart(true);
            // With a custom animation the frame is not set here; moving the window is left to the
            // delegate.
            delegate->windowStartCustomAnimationToEnterFullScreenWithDuration(*this, fullScreenTransitionDuration);
        } else {
            auto s = screen();
            if (!s) s = Screen::main();
            if (s) setFrame(s->frame);
        }
    } else {
        postNotification(willExitFullScreenNotification);
        if (delegate) delegate->windowWillExitFullScreen(*this);
        custom = delegate && wantsCustom(delegate->customWindowsToExitFullScreenForWindow(*this));
        setStyleMask(styleMask_ & ~WindowStyleMask::fullScreen);
        if (custom) {
            if (host_) host_->customFullScreenTransitionWillStart(false);
            delegate->windowStartCustomAnimationToExitFullScreenWithDuration(*this, fullScreenTransitionDuration);
        } else if (windowedFrame_) {
            setFrame(*windowedFrame_);
        }
    }
    std::weak_ptr<Window> weak = self;
    if (!custom) {
        if (host_) host_->fullScreenChanged(entering);
        // Even without an animation the end is reported from the main queue after this call has
        // returned, so the did notification does not arrive inside the caller's own toggle.
        DispatchQueue::main()->async([weak, entering] {
            if (auto w = weak.lock()) w->finishFullScreenTransition(entering, false);
        });
        return;
    }
    // The delegate's animation runs on the display tick; the transition ends when its time is up and the frame has
    // come to rest (at most a second later, should something keep moving it).
    DispatchQueue::main()->asyncAfter(fullScreenTransitionDuration, [weak, entering] {
        if (auto w = weak.lock()) w->finishCustomFullScreenTransitionWhenStill(entering, 60);
    });
}

// Looks again every sixtieth of a second while the frame is animating. Started with 60 ticks, it
// waits about one second; at 0 the transition ends whether the frame is still or not.
void Window::finishCustomFullScreenTransitionWhenStill(bool entering, int ticksLeft) {
    if (ticksLeft > 0 && AnimationContext::isAnimating(this, "frame")) {
        std::weak_ptr<Window> weak = std::static_pointer_cast<Window>(weak_from_this().lock());
        DispatchQueue::main()->asyncAfter(1.0 / 60, [weak, entering, ticksLeft] {
            if (auto w = weak.lock()) w->finishCustomFullScreenTransitionWhenStill(entering, ticksLeft - 1);
        });
        return;
    }
    finishFullScreenTransition(entering, true);
}

void Window::finishFullScreenTransition(bool entering, bool custom) {
    auto keep = shared_from_this();
    // Cleared before anyone is told, so a delegate may start the opposite transition from its own
    // callback.
    fullScreenTransition_ = false;
    if (custom && host_) host_->customFullScreenTransitionDidEnd(entering);
    if (entering) {
        postNotification(didEnterFullScreenNotification);
        if (auto d = delegate()) d->windowDidEnterFullScreen(*this);
    } else {
        postNotification(didExitFullScreenNotification);
        if (auto d = delegate()) d->windowDidExitFullScreen(*this);
    }
}

// ---- Events

Point Window::mouseLocationOutsideOfEventStream() const { return lastMouseLocation_; }

void Window::performWindowDrag(const Event&) {
    if (movable_ && host_) host_->performWindowDrag();
}

bool Window::performKeyEquivalent(const Event& event) {
    return frameView_ && frameView_->performKeyEquivalent(event);
}

void Window::keyDown(const Event& event) {
    // A key nobody in the view tree took may still be a key equivalent of a view (the default button's Return).
    if (performKeyEquivalent(event)) return;
    Responder::keyDown(event);
}

void Window::sendEvent(const Event& event) {
    // A handler may close the window and drop the last reference to it; this one lasts until the
    // event is done.
    auto keep = shared_from_this();
    switch (event.type) {
    case EventType::leftMouseDown:
    case EventType::rightMouseDown:
    case EventType::otherMouseDown:
    case EventType::leftMouseUp:
    case EventType::rightMouseUp:
    case EventType::otherMouseUp:
    case EventType::leftMouseDragged:
    case EventType::rightMouseDragged:
    case EventType::otherMouseDragged:
    case EventType::mouseMoved:
        dispatchMouse(event);
        break;
    case EventType::mouseEntered:
    case EventType::mouseExited:
        // The pointer entered or left the window as a whole.
        updateTrackingAreasIfNeeded();
        // The far-off point marks the pointer as outside the window, so updateTracking finds it in
        // no ordinary area and sends the exits. setFrame recognises it and does not shift it.
        lastMouseLocation_ = event.type == EventType::mouseExited ? Point{-1e9, -1e9} : event.locationInWindow;
        updateTracking(event);
        if (event.type == EventType::mouseExited) expansionToolTips::hide(*this);
        break;
    case EventType::keyDown:
        firstResponder()->keyDown(event);
        break;
    case EventType::keyUp:
        firstResponder()->keyUp(event);
        break;
    case EventType::flagsChanged:
        firstResponder()->flagsChanged(event);
        break;
    case EventType::scrollWheel:
    case EventType::magnify:
    case EventType::smartMagnify:
    case EventType::rotate:
    case EventType::swipe:
    case EventType::pressure: {
        expansionToolTips::hide(*this);
        layoutIfNeeded();
        // The hit test follows layout, so it sees the current frames. These events go to the view
        // under the pointer, not to the first responder, and to the window when no view is there.
        std::shared_ptr<Responder> target = frameView_ ? frameView_->hitTest(event.locationInWindow) : nullptr;
        if (!target) target = std::static_pointer_cast<Responder>(shared_from_this());
        switch (event.type) {
        case EventType::scrollWheel: target->scrollWheel(event); break;
        case EventType::magnify: target->magnify(event); break;
        case EventType::smartMagnify: target->smartMagnify(event); break;
        case EventType::rotate: target->rotate(event); break;
        case EventType::swipe: target->swipe(event); break;
        default: target->pressureChange(event); break;
        }
        break;
    }
    default:
        break;
    }
}

void Window::mouseDragged(const Event& event) {
    if (movableByBackground_ && event.type == EventType::leftMouseDragged && !isFullScreen()) {
        // The host is asked once for each press to move the window, and the remaining drag events
        // of that press are swallowed. dispatchMouse clears the flag at the next press it hands to
        // a view.
        if (!backgroundDragStarted_) {
            backgroundDragStarted_ = true;
            performWindowDrag(event);
        }
        return;
    }
    Responder::mouseDragged(event);
}

void Window::dispatchMouse(const Event& event) {
    if (ignoresMouse_) return;
    layoutIfNeeded();
    // Areas added since the last event start from where the pointer was before this one.
    updateTrackingAreasIfNeeded();
    lastMouseLocation_ = event.locationInWindow;
    auto self = std::static_pointer_cast<Window>(shared_from_this());
    switch (event.type) {
    case EventType::mouseMoved: {
        updateTracking(event);
        // The first responder gets plain moves if the window accepts them, wherever the pointer
        // is. Views under the pointer hear of moves through their tracking areas.
        if (acceptsMouseMoved_) firstResponder()->mouseMoved(event);
        expansionToolTips::pointerMoved(*this, event.locationInWindow);
        return;
    }
    case EventType::leftMouseDown:
    case EventType::rightMouseDown:
    case EventType::otherMouseDown: {
        expansionToolTips::hide(*this);
        updateTracking(event);
        auto hit = frameView_ ? frameView_->hitTest(event.locationInWindow) : nullptr;
        // A press that hits no view ends here and does not make the window key.
        if (!hit) return;
        if (event.type == EventType::leftMouseDown && !isKeyWindow() && canBecomeKeyWindow()) {
            orderFront(nullptr);
            makeKeyWindow();
            if (canBecomeMainWindow()) makeMainWindow();
            // The click that makes a window key acts too on a view that takes the first mouse, and anywhere in a
            // floating utility panel (an inspector's buttons answer at once, like a palette's).
            const bool palette = floatingPanel_ && (styleMask_ & WindowStyleMask::utilityWindow);
            // A press that just activates the window stops here: the focus stays, no mouseDown is
            // sent, and no view is recorded to receive the drags.
            if (!palette && !hit->acceptsFirstMouse(&event)) return;
        }
        if (event.type == EventType::leftMouseDown && hit->acceptsFirstResponder() &&
            hit->validateProposedFirstResponder(*hit, &event))
            makeFirstResponder(hit);
        // Recorded before the press is delivered. Drags and the release then go to this view even
        // after the pointer has left it; the reference is weak, so a view removed and destroyed
        // meanwhile is skipped.
        mouseDownView_ = hit;
        mouseDownButton_ = event.buttonNumber;
        backgroundDragStarted_ = false;
        if (event.type == EventType::leftMouseDown) hit->mouseDown(event);
        else if (event.type == EventType::rightMouseDown) hit->rightMouseDown(event);
        else hit->otherMouseDown(event);
        return;
    }
    case EventType::leftMouseDragged:
    case EventType::rightMouseDragged:
    case EventType::otherMouseDragged: {
        // During a drag session the pressed view gets no mouseDragged. The source is told of the
        // move first, then the window under the pointer, which need not be this one, is asked what
        // a drop would do.
        if (dragSession_) {
            auto session = dragSession_;
            Point screen = convertPointToScreen(event.locationInWindow);
            if (session->source) session->source->draggingSessionMoved(*session, screen);
            DraggingInfo info;
            info.pasteboard = session->pasteboard;
            info.source = session->sourceView;
            info.sequenceNumber = session->sequenceNumber;
            info.session = session;
            if (session->source)
                info.sourceOperationMask =
                    session->source->sourceOperationMask(*session, DraggingSource::Context::withinApplication);
            auto app = Application::shared();
            int number = app->windowNumberAtPoint(screen);
            auto target = app->windowWithNumber(number);
            auto previous = session->currentDestination.lock();
            std::shared_ptr<Window> previousWindow = previous ? previous->window() : nullptr;
            // The window being left hears its exit before the new one hears its entry, each with
            // the location in its own coordinates. A change of view within one window is handled
            // by dragUpdate.
            if (previousWindow && previousWindow != target) {
                info.location = previousWindow->convertPointFromScreen(screen);
                info.destinationWindow = previousWindow;
                previousWindow->dragExit(info);
            }
            if (target) {
                info.location = target->convertPointFromScreen(screen);
                info.destinationWindow = target;
                // The answer and the destination are kept in the session, because finishDrag uses
                // them at the release without asking again.
                session->lastOperation = target->dragUpdate(info);
                session->currentDestination = target->dragTarget_;
            } else {
                session->lastOperation = DragOperations::none;
                session->currentDestination.reset();
            }
            return;
        }
        auto target = mouseDownView_.lock();
        // Tracking normally rests during a drag. One area that asks for it is enough to update all
        // tracked areas.
        bool tracks = false;
        for (auto& area : tracked_)
            if (area->options() & TrackingAreaOptions::enabledDuringMouseDrag) tracks = true;
        if (tracks) updateTracking(event);
        if (!target) return;
        if (event.type == EventType::leftMouseDragged) target->mouseDragged(event);
        else if (event.type == EventType::rightMouseDragged) target->rightMouseDragged(event);
        else target->otherMouseDragged(event);
        return;
    }
    default: {  // mouse up
        if (dragSession_ && event.type == EventType::leftMouseUp) {
            finishDrag(event);
            mouseDownView_.reset();
            updateTracking(event);
            return;
        }
        auto target = mouseDownView_.lock();
        // With no recorded view, as after a press that just activated the window, the release goes
        // to the view under the pointer.
        if (!target) target = frameView_ ? frameView_->hitTest(event.locationInWindow) : nullptr;
        mouseDownView_.reset();
        if (target) {
            if (event.type == EventType::leftMouseUp) target->mouseUp(event);
            else if (event.type == EventType::rightMouseUp) target->rightMouseUp(event);
            else target->otherMouseUp(event);
        }
        // Drags may have passed without tracking, so entries and exits that built up meanwhile are
        // reported now, after the view has handled the release.
        updateTracking(event);
        return;
    }
    }
}

// ---- Tracking areas

void Window::collectTrackingAreas(View& view, std::vector<TrackingAreaPtr>& out) {
    // A hidden view leaves out its whole subtree. Otherwise a view's areas come before those of
    // its subviews.
    if (view.isHidden()) return;
    for (auto& area : view.trackingAreas()) out.push_back(area);
    for (auto& sub : view.subviews()) collectTrackingAreas(*sub, out);
}

void Window::updateTrackingAreasIfNeeded() {
    if (!trackingDirty_ || !frameView_) return;
    // Cleared before the views update their areas, so an invalidation made while they do so is
    // kept for the next pass.
    trackingDirty_ = false;
    frameView_->updateTrackingAreasRecursive();
    std::vector<TrackingAreaPtr> areas;
    collectTrackingAreas(*frameView_, areas);
    for (auto& area : areas) {
        // An area already installed keeps its inside state. Working it out again here would
        // swallow the entry or exit that updateTracking is about to report.
        if (area->installed_) continue;
        area->installed_ = true;
        // A new area starts inside when it says so, or when the pointer is in it now; it reports only changes.
        if (area->options() & TrackingAreaOptions::assumeInside) {
            area->inside_ = true;
        } else if (auto view = area->view()) {
            Rect r = (area->options() & TrackingAreaOptions::inVisibleRect) ? view->visibleRect() : area->rect();
            area->inside_ = view->mouseInRect(view->convertPointFromView(lastMouseLocation_, nullptr), r);
        }
    }
    // An area no longer in the tree is marked as not installed, so it starts afresh if it is added
    // again. Its owner gets no exit for the removal.
    for (auto& old : tracked_)
        if (std::find(areas.begin(), areas.end(), old) == areas.end()) old->installed_ = false;
    tracked_ = std::move(areas);
}

// Compares each area's stored inside state with the pointer's place now and reports the
// differences. Events are gathered first and sent afterwards, because an owner may add or remove
// areas in its handler, which would disturb a loop over tracked_.
void Window::updateTracking(const Event& event) {
    updateTrackingAreasIfNeeded();
    auto app = Application::shared();
    bool key = isKeyWindow();
    auto first = firstResponder();
    struct Pending {
        TrackingAreaPtr area;
        EventType type;
    };
    std::vector<Pending> exits, entries, moves;
    // A press or a release does not move the pointer: only moves and drags report a move to the areas it is in.
    const bool movesPointer = event.type == EventType::mouseMoved || event.type == EventType::leftMouseDragged ||
                              event.type == EventType::rightMouseDragged || event.type == EventType::otherMouseDragged;
    for (auto& area : tracked_) {
        auto view = area->view();
        if (!view || view->window().get() != this) continue;
        unsigned o = area->options();
        // Any one of the modes is enough, and an area with none of them reports nothing. The key
        // window mode also needs the application to be active; the first responder mode needs the
        // key window and accepts either the view or the area's owner as first responder.
        bool active = (o & TrackingAreaOptions::activeAlways) ||
                      ((o & TrackingAreaOptions::activeInActiveApp) && app->isActive()) ||
                      ((o & TrackingAreaOptions::activeInKeyWindow) && key && app->isActive()) ||
                      ((o & TrackingAreaOptions::activeWhenFirstResponder) && key &&
                       (first == view || first == area->owner()));
        Rect r = (o & TrackingAreaOptions::inVisibleRect) ? view->visibleRect() : area->rect();
        bool inside = !view->isHiddenOrHasHiddenAncestor() &&
                      view->mouseInRect(view->convertPointFromView(lastMouseLocation_, nullptr), r);
        // An inactive area keeps its old state. If the pointer enters while it is inactive, the
        // entry is reported at the first update after it becomes active.
        if (!active) continue;
        if (inside != area->inside_) {
            // Stored even when the area does not ask for entries and exits, since move reports
            // depend on it. The move that brings the pointer in counts as an entry, and the next
            // one inside is the first reported as a move.
            area->inside_ = inside;
            if (o & TrackingAreaOptions::mouseEnteredAndExited)
                (inside ? entries : exits).push_back({area, inside ? EventType::mouseEntered : EventType::mouseExited});
        } else if (inside && movesPointer && (o & TrackingAreaOptions::mouseMoved)) {
            moves.push_back({area, EventType::mouseMoved});
        }
    }
    auto self = std::static_pointer_cast<Window>(shared_from_this());
    auto send = [&](const Pending& p) {
        auto owner = p.area->owner();
        if (!owner) return;
        Event e = Event::mouse(p.type, lastMouseLocation_, event.modifierFlags, 0, self);
        e.windowNumber = windowNumber_;
        e.trackingArea = p.area;
        e.userData = p.area->userInfo();
        if (p.type == EventType::mouseEntered) owner->mouseEntered(e);
        else if (p.type == EventType::mouseExited) owner->mouseExited(e);
        else owner->mouseMoved(e);
    };
    // Exits go first, so a pointer passing from one area to its neighbour has left the first
    // before it enters the second.
    for (auto& p : exits) send(p);
    for (auto& p : entries) send(p);
    for (auto& p : moves) send(p);
}

// ---- Drags

std::shared_ptr<View> Window::dragDestination(Point location, DraggingInfo& info) {
    if (!frameView_) return nullptr;
    auto types = info.pasteboard ? info.pasteboard->types() : std::vector<PasteboardType>{};
    // Climbs from the view under the pointer towards the root, and the nearest view registered for
    // a type on the pasteboard wins. Without a pasteboard the type list is empty and there is no
    // destination.
    for (auto v = frameView_->hitTest(location); v; v = v->superview()) {
        for (auto& t : v->registeredDraggedTypes())
            if (std::find(types.begin(), types.end(), t) != types.end()) return v;
    }
    return nullptr;
}

DragOperation Window::dragUpdate(DraggingInfo& info) {
    layoutIfNeeded();
    lastMouseLocation_ = info.location;
    auto dest = dragDestination(info.location, info);
    auto previous = dragTarget_.lock();
    DragOperation op = DragOperations::none;
    // A new destination gets draggingEntered after the former one has been told of its exit; an
    // unchanged one gets draggingUpdated. The answer is also stored in the view, where dragDrop
    // reads it.
    if (dest != previous) {
        if (previous) previous->draggingExited(&info);
        dragTarget_ = dest;
        if (dest) {
            op = dest->draggingEntered(info);
            dest->lastDragOperation_ = op;
        }
    } else if (dest) {
        op = dest->draggingUpdated(info);
        dest->lastDragOperation_ = op;
    }
    return op;
}

void Window::dragExit(DraggingInfo& info) {
    if (auto previous = dragTarget_.lock()) previous->draggingExited(&info);
    dragTarget_.reset();
}

bool Window::dragDrop(DraggingInfo& info) {
    auto dest = dragTarget_.lock();
    // With no current target, one update looks for a view at the drop point and gives it its
    // draggingEntered, so it has stated an operation before the drop is tried.
    if (!dest) dragUpdate(info);
    dest = dragTarget_.lock();
    dragTarget_.reset();
    if (!dest) return false;
    bool done = false;
    // The data is handed over if the view last offered an operation and then agrees to prepare. If
    // either fails the view gets draggingExited instead of concludeDragOperation; draggingEnded
    // follows in both cases.
    if (dest->lastDragOperation_ != DragOperations::none && dest->prepareForDragOperation(info))
        done = dest->performDragOperation(info);
    if (done) dest->concludeDragOperation(&info);
    else dest->draggingExited(&info);
    dest->draggingEnded(info);
    return done;
}

void Window::finishDrag(const Event& event) {
    auto session = dragSession_;
    // The session is detached before anything is called, so mouse events arriving from those calls
    // are no longer taken as part of the drag.
    dragSession_.reset();
    Point screen = convertPointToScreen(event.locationInWindow);
    DragOperation op = DragOperations::none;
    auto dest = session->currentDestination.lock();
    if (dest) {
        if (auto w = dest->window()) {
            DraggingInfo info;
            info.pasteboard = session->pasteboard;
            info.source = session->sourceView;
            info.sequenceNumber = session->sequenceNumber;
            info.session = session;
            info.location = w->convertPointFromScreen(screen);
            info.destinationWindow = w;
            if (session->source)
                info.sourceOperationMask =
                    session->source->sourceOperationMask(*session, DraggingSource::Context::withinApplication);
            // The source learns the last offered operation if the drop was carried out, and none
            // otherwise, as when it was released over no destination.
            if (w->dragDrop(info)) op = session->lastOperation;
        }
    }
    if (session->source) session->source->draggingSessionEnded(*session, screen, op);
}

// ---- Display

void Window::setViewsNeedDisplay(bool on) {
    needsDisplay_ = on;
    // displayKept stores this count with a view's kept pixels and draws them afresh when it
    // differs, so each request to redraw the whole window also renews the kept drawings. Turning
    // the flag off leaves the count alone.
    if (on) ++redrawAllCount_;
    if (on && host_) host_->needsDisplay({0, 0, frame_.size.width, frame_.size.height});
}

bool Window::viewsNeedDisplay() const { return needsDisplay_; }

// Asks for a part of the window and leaves redrawAllCount_ as it is, so this request alone does
// not discard kept drawings. The host gets the rectangle in window coordinates.
void Window::viewNeedsDisplay(View& view, Rect rectInView) {
    needsDisplay_ = true;
    if (host_) host_->needsDisplay(view.convertRectToView(rectInView, nullptr));
}

void Window::layoutIfNeeded() {
    if (frameView_) frameView_->layoutSubtreeIfNeeded();
}

}  // namespace platform
