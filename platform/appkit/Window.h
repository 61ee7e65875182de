#pragma once
// Windows. The frame is in screen coordinates (y-up, origin at the bottom-left of the primary screen). The host
// draws the system decorations outside the frame, so the content rectangle and the frame are the same rectangle.
// A window owns its frame view, which holds the content view; the window controller owns the window.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Appearance.h"
#include "platform/appkit/Geometry.h"
#include "platform/appkit/Pasteboard.h"
#include "platform/appkit/Responder.h"
#include "platform/appkit/TrackingArea.h"
#include "platform/graphics/Color.h"

namespace platform {

class View;
class WindowController;
class Screen;
class Document;
class DraggingSession;
class DraggingInfo;
class GraphicsContext;
class Window;

namespace WindowStyleMask {
constexpr uint64_t borderless = 0;
constexpr uint64_t titled = 1;
constexpr uint64_t closable = 2;
constexpr uint64_t miniaturizable = 4;
constexpr uint64_t resizable = 8;
constexpr uint64_t utilityWindow = 0x10;
constexpr uint64_t docModalWindow = 0x40;
constexpr uint64_t nonactivatingPanel = 0x80;
constexpr uint64_t unifiedTitleAndToolbar = 0x1000;
constexpr uint64_t hudWindow = 0x2000;
constexpr uint64_t fullScreen = 0x4000;
constexpr uint64_t fullSizeContentView = 0x8000;
}  // namespace WindowStyleMask

// Window levels (the values the window server gives for its level keys).
namespace WindowLevel {
constexpr int desktop = -2147483623;  // the desktop picture's level
constexpr int normal = 0;
constexpr int floating = 3;
constexpr int modalPanel = 8;
constexpr int popUpMenu = 101;
constexpr int screenSaver = 1000;
}  // namespace WindowLevel

// Responses of modal sessions and sheets.
namespace ModalResponse {
constexpr long cancel = 0;
constexpr long ok = 1;
constexpr long stop = -1000;
constexpr long abort = -1001;
constexpr long continueSession = -1002;
constexpr long alertFirstButton = 1000;
constexpr long alertSecondButton = 1001;
constexpr long alertThirdButton = 1002;
}  // namespace ModalResponse

// What a window tells its delegate. Every method has a default.
class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    virtual bool windowShouldClose(Window&) { return true; }
    virtual void windowWillClose(Window&) {}
    virtual void windowDidBecomeKey(Window&) {}
    virtual void windowDidResignKey(Window&) {}
    virtual void windowDidBecomeMain(Window&) {}
    virtual void windowDidResignMain(Window&) {}
    virtual Size windowWillResize(Window&, Size proposed) { return proposed; }
    virtual void windowDidResize(Window&) {}
    virtual void windowDidMove(Window&) {}
    virtual void windowWillEnterFullScreen(Window&) {}
    virtual void windowDidEnterFullScreen(Window&) {}
    virtual void windowWillExitFullScreen(Window&) {}
    virtual void windowDidExitFullScreen(Window&) {}
    virtual void windowDidFailToEnterFullScreen(Window&) {}
    virtual void windowDidFailToExitFullScreen(Window&) {}
    // Custom full-screen transitions. A delegate that answers a list holding the window animates the transition
    // itself: the window sends it the matching start message with the transition's duration and posts its did
    // notification once that time has passed and the window's frame has stopped moving. Without an answer the
    // window switches at once.
    virtual std::optional<std::vector<std::shared_ptr<Window>>> customWindowsToEnterFullScreenForWindow(Window&) {
        return std::nullopt;
    }
    virtual std::optional<std::vector<std::shared_ptr<Window>>> customWindowsToExitFullScreenForWindow(Window&) {
        return std::nullopt;
    }
    virtual void windowStartCustomAnimationToEnterFullScreenWithDuration(Window&, double /*duration*/) {}
    virtual void windowStartCustomAnimationToExitFullScreenWithDuration(Window&, double /*duration*/) {}
    virtual void windowDidChangeScreen(Window&) {}
    virtual void windowDidChangeBackingProperties(Window&) {}
    virtual void windowWillBeginSheet(Window&) {}
    virtual void windowDidEndSheet(Window&) {}
    // Where a sheet attached to the window hangs, in the window's coordinates: the sheet's top edge lies on the
    // rectangle's minimum y, centred on its width. Proposed: the top of the content area, across the window.
    virtual Rect windowWillPositionSheet(Window&, Window& sheet, Rect proposed) { return proposed; }
    virtual void windowDidMiniaturize(Window&) {}
    virtual void windowDidDeminiaturize(Window&) {}
    // The frame zooming gives the window; the default is the screen's visible frame.
    virtual Rect windowWillUseStandardFrame(Window&, Rect defaultFrame) { return defaultFrame; }
    virtual bool windowShouldZoom(Window&, Rect newFrame) { return true; }
    virtual void windowWillStartLiveResize(Window&) {}
    virtual void windowDidEndLiveResize(Window&) {}
};

// The host side of one window (a native top-level window). The model calls it when something visible changes.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void frameChanged() = 0;
    virtual void titleChanged() {}
    virtual void levelChanged() {}
    virtual void alphaChanged() {}
    virtual void styleChanged() {}
    virtual void makeKey() {}
    virtual void needsDisplay(Rect rectInWindow) = 0;
    virtual void performWindowDrag() {}
    virtual void miniaturize() {}
    virtual void deminiaturize() {}
    virtual void fullScreenChanged(bool fullScreen) {}
    // A transition the window's delegate animates: the host follows the frame as the model moves it, takes the
    // native full-screen state once entering has finished, and leaves it before exiting starts.
    virtual void customFullScreenTransitionWillStart(bool entering) {}
    virtual void customFullScreenTransitionDidEnd(bool entering) {}
    // Whether the window system draws the window's frame (its title bar and close button) around it: not for a
    // window without a title bar, nor on a display without a window manager.
    virtual bool drawsFrame() const { return true; }
    // The room the window takes on the screen around its frame: the host's own bar above the content and the frame
    // the window manager draws (its title bar and borders), as far as they are known before or after the window shows.
    virtual EdgeInsets outerInsets() { return {}; }
    // The window's smallest and largest frame sizes changed (Window::minSize, maxSize).
    virtual void sizeLimitsChanged() {}
};

class Window : public Responder {
public:
    Window(Rect contentRect, uint64_t styleMask);
    ~Window() override;
    // Windows are made through make (or make_shared followed by setUp) so that the view tree can refer back.
    static std::shared_ptr<Window> make(Rect contentRect, uint64_t styleMask = WindowStyleMask::titled);
    template <typename T, typename... Args>
    static std::shared_ptr<T> create(Args&&... args) {
        auto window = std::make_shared<T>(std::forward<Args>(args)...);
        window->setUp();
        return window;
    }
    // Finishes construction: creates the frame view and an empty content view. Called by make.
    virtual void setUp();
    std::string className() const override { return "Window"; }

    int windowNumber() const { return windowNumber_; }

    // Geometry
    Rect frame() const { return frame_; }
    virtual void setFrame(Rect frame, bool display = true, bool animate = false);
    void setFrameOrigin(Point origin);
    void setFrameTopLeftPoint(Point topLeft);
    void setContentSize(Size size);
    void center();
    virtual Rect contentRectForFrameRect(Rect frame) const { return frame; }
    virtual Rect frameRectForContentRect(Rect content) const { return content; }
    // Constrains a frame so that its title area stays on a screen (the screen given, or the window's).
    virtual Rect constrainFrameRect(Rect frame, const std::shared_ptr<Screen>& screen) const;
    // What the window system adds around the frame on the screen (WindowHost::outerInsets); none without a host.
    EdgeInsets outerFrameInsets() const { return host_ ? host_->outerInsets() : EdgeInsets{}; }
    // The limits reach the window system too, so that its resizing keeps to them.
    Size minSize() const { return minSize_; }
    void setMinSize(Size size) { setSizeLimits(size, maxSize_); }
    Size maxSize() const { return maxSize_; }
    void setMaxSize(Size size) { setSizeLimits(minSize_, size); }
    Size contentMinSize() const { return minSize_; }
    void setContentMinSize(Size size) { setSizeLimits(size, maxSize_); }
    Size contentMaxSize() const { return maxSize_; }
    void setContentMaxSize(Size size) { setSizeLimits(minSize_, size); }
    // A zero size means no ratio is kept.
    Size contentAspectRatio() const { return contentAspectRatio_; }
    void setContentAspectRatio(Size ratio) { contentAspectRatio_ = ratio; }
    Size aspectRatio() const { return contentAspectRatio_; }
    void setAspectRatio(Size ratio) { contentAspectRatio_ = ratio; }
    // A size the user asks for by dragging an edge, after the minimum, maximum, aspect ratio and delegate.
    Size sizeForUserResize(Size proposed);

    Point convertPointToScreen(Point p) const { return {p.x + frame_.origin.x, p.y + frame_.origin.y}; }
    Point convertPointFromScreen(Point p) const { return {p.x - frame_.origin.x, p.y - frame_.origin.y}; }
    Rect convertRectToScreen(Rect r) const { return r.offsetBy(frame_.origin.x, frame_.origin.y); }
    Rect convertRectFromScreen(Rect r) const { return r.offsetBy(-frame_.origin.x, -frame_.origin.y); }

    // Screens
    std::shared_ptr<Screen> screen() const;
    double backingScaleFactor() const;

    // Views
    const std::shared_ptr<View>& contentView() const { return contentView_; }
    virtual void setContentView(std::shared_ptr<View> view);
    // The root of the view tree: the content view's superview.
    const std::shared_ptr<View>& frameView() const { return frameView_; }

    // Style
    uint64_t styleMask() const { return styleMask_; }
    virtual void setStyleMask(uint64_t mask);
    bool isFullScreen() const { return (styleMask_ & WindowStyleMask::fullScreen) != 0; }
    int level() const { return level_; }
    virtual void setLevel(int level);
    double alphaValue() const { return alpha_; }
    void setAlphaValue(double alpha);
    const std::string& title() const { return title_; }
    virtual void setTitle(const std::string& title);
    // The file or web address the window represents ("" for none).
    const std::string& representedURL() const { return representedURL_; }
    virtual void setRepresentedURL(const std::string& url);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool on) { opaque_ = on; }
    bool hasShadow() const { return hasShadow_; }
    void setHasShadow(bool on) { hasShadow_ = on; }
    // The colour the window's frame is filled with under its views; none: the appearance's window grey.
    const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Color> color);
    // Rounded corners of a window drawn without the window system's frame (outside full screen): the radius in points
    // of its four corners, through which what stands behind the window shows; 0 for square corners.
    double frameCornerRadius() const { return frameCornerRadius_; }
    void setFrameCornerRadius(double radius);
    bool isMovable() const { return movable_; }
    void setMovable(bool on) { movable_ = on; }
    bool isMovableByWindowBackground() const { return movableByBackground_; }
    void setMovableByWindowBackground(bool on) { movableByBackground_ = on; }
    bool acceptsMouseMovedEvents() const { return acceptsMouseMoved_; }
    void setAcceptsMouseMovedEvents(bool on) { acceptsMouseMoved_ = on; }
    bool ignoresMouseEvents() const { return ignoresMouse_; }
    void setIgnoresMouseEvents(bool on) { ignoresMouse_ = on; }
    // Collection behaviour bits; fullScreenNone: the window never goes full screen ("toggleFullScreen:" is disabled
    // for it and does nothing).
    static constexpr uint64_t fullScreenNoneBehavior = uint64_t(1) << 9;
    uint64_t collectionBehavior() const { return collectionBehavior_; }
    void setCollectionBehavior(uint64_t behavior) { collectionBehavior_ = behavior; }
    const AppearancePtr& appearance() const { return appearance_; }
    void setAppearance(AppearancePtr appearance);
    AppearancePtr effectiveAppearance() const;
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string id) { identifier_ = std::move(id); }
    bool hidesOnDeactivate() const { return hidesOnDeactivate_; }
    // Whether hiding the application takes this window off the screen too (true unless set otherwise).
    bool canHide() const { return canHide_; }
    void setCanHide(bool on) { canHide_ = on; }
    void setHidesOnDeactivate(bool on) { hidesOnDeactivate_ = on; }
    bool isFloatingPanel() const { return floatingPanel_; }
    void setFloatingPanel(bool on);

    // Ordering and visibility
    bool isVisible() const { return visible_; }
    virtual void orderFront(Object* sender = nullptr);
    virtual void orderOut(Object* sender = nullptr);
    void orderBack(Object* sender = nullptr);
    void orderFrontRegardless() { orderFront(nullptr); }
    virtual void makeKeyAndOrderFront(Object* sender = nullptr);
    bool isMiniaturized() const { return miniaturized_; }
    virtual void miniaturize(Object* sender = nullptr);
    virtual void deminiaturize(Object* sender = nullptr);
    virtual void zoom(Object* sender = nullptr);
    void performZoom(Object* sender = nullptr) { zoom(sender); }
    bool isZoomed() const;
    // Closes at once: will-close notification, delegate, ordered out, key and main given up.
    virtual void close();
    // Asks the delegate (and the document) first; closes when they agree.
    virtual void performClose(Object* sender = nullptr);
    // "performClose:" and "performMiniaturize:" are enabled when the window has the button, "toggleFullScreen:" when
    // it can take any size (or is in full screen); everything else is.
    bool validateUserInterfaceItem(const UserInterfaceItem& item) override;
    bool isClosed() const { return closed_; }

    // Key and main status
    bool isKeyWindow() const;
    bool isMainWindow() const;
    virtual bool canBecomeKeyWindow() const;
    virtual bool canBecomeMainWindow() const;
    // A window with a sheet up hands the key status to its sheet (and brings the sheet back in front).
    void makeKeyWindow();
    void makeMainWindow();
    virtual void becomeKeyWindow();
    virtual void resignKeyWindow();
    virtual void becomeMainWindow();
    virtual void resignMainWindow();

    // First responder
    std::shared_ptr<Responder> firstResponder() const;
    // Gives first-responder status to the responder (the window itself when null). False when the current first
    // responder refuses to resign or the new one refuses to become first responder (the window then takes it).
    bool makeFirstResponder(const std::shared_ptr<Responder>& responder);
    std::shared_ptr<View> initialFirstResponder() const { return initialFirstResponder_.lock(); }
    void setInitialFirstResponder(const std::shared_ptr<View>& view) { initialFirstResponder_ = view; }
    bool acceptsFirstResponder() const override { return true; }

    // Delegate and controller
    std::shared_ptr<WindowDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<WindowDelegate>& delegate) { delegate_ = delegate; }
    std::shared_ptr<WindowController> windowController() const { return windowController_.lock(); }
    void setWindowController(const std::shared_ptr<WindowController>& controller);
    // The document of the window controller, if any.
    std::shared_ptr<Document> document() const;

    // Sheets
    std::shared_ptr<Window> attachedSheet() const;
    // Whether a sheet is shown attached to the window (it then neither closes nor offers its close command).
    bool hasVisibleSheet() const;
    std::shared_ptr<Window> sheetParent() const { return sheetParent_.lock(); }
    bool isSheet() const { return !sheetParent_.expired(); }
    const std::vector<std::shared_ptr<Window>>& sheets() const { return sheets_; }
    // Attaches the sheet (queued behind one already attached). The completion runs when it ends, with its code.
    void beginSheet(const std::shared_ptr<Window>& sheet, std::function<void(long)> completion = nullptr);
    void endSheet(const std::shared_ptr<Window>& sheet, long returnCode = ModalResponse::stop);
    // Where a sheet of the size hangs on the screen: its top edge on the window's sheet line (the top of the
    // content area unless the delegate moves it), centred on the line.
    Rect frameForSheet(Window& sheet, Size size);

    // Full screen (toggled through will/did notifications; the did notification comes on the main queue, after
    // the transition's duration when the delegate animates it)
    virtual void toggleFullScreen(Object* sender = nullptr);
    // The time a full-screen transition takes when the delegate animates it.
    static constexpr double fullScreenTransitionDuration = 0.5;
    bool isInFullScreenTransition() const { return fullScreenTransition_; }

    // Events
    virtual void sendEvent(const Event& event);
    // The last pointer position the window saw, in its base coordinates.
    Point mouseLocationOutsideOfEventStream() const;
    void setMouseLocationOutsideOfEventStream(Point p) { lastMouseLocation_ = p; }
    // Moves the window with the pointer until the button goes up (done by the host).
    void performWindowDrag(const Event& event);
    bool performKeyEquivalent(const Event& event) override;
    void keyDown(const Event& event) override;
    // A left drag that no view took moves a window that is movable by its background (once per press).
    void mouseDragged(const Event& event) override;

    // Drags over this window (our own sessions and those the host reports).
    DragOperation dragUpdate(DraggingInfo& info);
    void dragExit(DraggingInfo& info);
    bool dragDrop(DraggingInfo& info);

    // Display
    // Asks for the whole window to be drawn again, every view's kept drawing included.
    void setViewsNeedDisplay(bool on);
    bool viewsNeedDisplay() const;
    // Counts the window's requests to draw everything again (a kept drawing made before the last one is stale).
    uint64_t redrawAllCount() const { return redrawAllCount_; }
    // Lays out and draws the whole view tree into the context (in window base coordinates, y-up).
    void drawViews(GraphicsContext& context);
    void viewNeedsDisplay(View& view, Rect rectInView);
    void layoutIfNeeded();
    void invalidateTrackingAreas() { trackingDirty_ = true; }

    // Whether the window system frames the window (the host says; a window without a host is taken to be framed).
    bool hasSystemFrame() const { return !host_ || host_->drawsFrame(); }
    // The close button a titled, closable window (not a sheet) draws itself at its top left while it is shown
    // without a system frame; none otherwise.
    std::shared_ptr<View> ownCloseButton() const { return ownCloseButton_; }

    // Host
    WindowHost* host() const { return host_.get(); }
    void setHost(std::unique_ptr<WindowHost> host);
    static void setHostFactory(std::function<std::unique_ptr<WindowHost>(Window&)> factory);

    // Animates or sets the frame (an animator proxy).
    class Animator {
    public:
        explicit Animator(std::weak_ptr<Window> window) : window_(std::move(window)) {}
        void setFrame(Rect frame, bool display = true);
        void setAlphaValue(double alpha);

    private:
        std::weak_ptr<Window> window_;
    };
    Animator animator() { return Animator(weakAs<Window>()); }

    // Names of the notifications a window posts (object: the window).
    static inline const std::string didBecomeKeyNotification = "NSWindowDidBecomeKeyNotification";
    static inline const std::string didResignKeyNotification = "NSWindowDidResignKeyNotification";
    static inline const std::string didBecomeMainNotification = "NSWindowDidBecomeMainNotification";
    static inline const std::string didResignMainNotification = "NSWindowDidResignMainNotification";
    static inline const std::string willCloseNotification = "NSWindowWillCloseNotification";
    static inline const std::string didResizeNotification = "NSWindowDidResizeNotification";
    static inline const std::string didMoveNotification = "NSWindowDidMoveNotification";
    static inline const std::string willEnterFullScreenNotification = "NSWindowWillEnterFullScreenNotification";
    static inline const std::string didEnterFullScreenNotification = "NSWindowDidEnterFullScreenNotification";
    static inline const std::string willExitFullScreenNotification = "NSWindowWillExitFullScreenNotification";
    static inline const std::string didExitFullScreenNotification = "NSWindowDidExitFullScreenNotification";
    static inline const std::string didChangeScreenNotification = "NSWindowDidChangeScreenNotification";
    static inline const std::string didChangeBackingPropertiesNotification =
        "NSWindowDidChangeBackingPropertiesNotification";
    static inline const std::string willBeginSheetNotification = "NSWindowWillBeginSheetNotification";
    static inline const std::string didEndSheetNotification = "NSWindowDidEndSheetNotification";
    static inline const std::string didMiniaturizeNotification = "NSWindowDidMiniaturizeNotification";
    static inline const std::string didDeminiaturizeNotification = "NSWindowDidDeminiaturizeNotification";
    static inline const std::string didChangeOcclusionStateNotification = "NSWindowDidChangeOcclusionStateNotification";

protected:
    void postNotification(const std::string& name);

private:
    void setSizeLimits(Size min, Size max);
    friend class Application;
    friend class View;
    void dispatchMouse(const Event& event);
    void updateTracking(const Event& event);
    void updateTrackingAreasIfNeeded();
    void collectTrackingAreas(View& view, std::vector<TrackingAreaPtr>& out);
    void beginNextSheet();
    std::shared_ptr<View> dragDestination(Point location, DraggingInfo& info);
    void finishDrag(const Event& event);
    void finishFullScreenTransition(bool entering, bool custom);
    void finishCustomFullScreenTransitionWhenStill(bool entering, int ticksLeft);

    int windowNumber_;
    Rect frame_;
    uint64_t styleMask_;
    int level_ = WindowLevel::normal;
    double alpha_ = 1;
    std::string title_;
    std::string representedURL_;
    std::string identifier_;
    bool opaque_ = true;
    bool hasShadow_ = true;
    std::optional<Color> backgroundColor_;
    double frameCornerRadius_ = 0;
    bool movable_ = true;
    bool movableByBackground_ = false;
    bool backgroundDragStarted_ = false;  // this press already handed the window to the window manager
    bool acceptsMouseMoved_ = false;
    bool ignoresMouse_ = false;
    bool hidesOnDeactivate_ = false;
    bool canHide_ = true;
    bool floatingPanel_ = false;
    uint64_t collectionBehavior_ = 0;
    bool visible_ = false;
    bool miniaturized_ = false;
    bool closed_ = false;
    Size minSize_{0, 0};
    Size maxSize_{1e7, 1e7};
    Size contentAspectRatio_{0, 0};
    std::optional<Rect> unzoomedFrame_;
    std::optional<Rect> windowedFrame_;  // before full screen
    AppearancePtr appearance_;
    std::shared_ptr<View> frameView_;
    std::shared_ptr<View> contentView_;
    std::weak_ptr<Responder> firstResponder_;
    std::weak_ptr<View> initialFirstResponder_;
    std::weak_ptr<WindowDelegate> delegate_;
    std::weak_ptr<WindowController> windowController_;
    std::weak_ptr<Window> sheetParent_;
    std::vector<std::shared_ptr<Window>> sheets_;  // the attached one first, then those queued
    std::vector<std::function<void(long)>> sheetCompletions_;
    Point lastMouseLocation_{-1e9, -1e9};
    std::weak_ptr<View> mouseDownView_;
    int mouseDownButton_ = -1;
    std::vector<TrackingAreaPtr> tracked_;
    bool trackingDirty_ = true;
    bool needsDisplay_ = false;
    uint64_t redrawAllCount_ = 0;
    bool fullScreenTransition_ = false;
    bool setUpDone_ = false;
    std::shared_ptr<DraggingSession> dragSession_;
    std::weak_ptr<View> dragTarget_;
    std::unique_ptr<WindowHost> host_;
    std::shared_ptr<View> ownCloseButton_;
    void updateOwnCloseButton();
};

using WindowPtr = std::shared_ptr<Window>;

}  // namespace platform
