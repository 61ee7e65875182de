#pragma once
// Views: rectangles in a window's view tree. Frames are in the superview's coordinates, bounds in the view's own;
// y grows upwards unless the view is flipped. A view owns its subviews (drawn back to front: the last one is on top)
// and refers weakly to its superview and window.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Appearance.h"
#include "platform/appkit/Geometry.h"
#include "platform/appkit/LayoutConstraint.h"
#include "platform/appkit/Pasteboard.h"
#include "platform/appkit/Responder.h"
#include "platform/appkit/TrackingArea.h"

namespace platform {

class GraphicsContext;
class Layer;
class Menu;
class Window;
class ScrollView;

namespace AutoresizingMask {
constexpr unsigned none = 0;
constexpr unsigned minXMargin = 1;
constexpr unsigned widthSizable = 2;
constexpr unsigned maxXMargin = 4;
constexpr unsigned minYMargin = 8;
constexpr unsigned heightSizable = 16;
constexpr unsigned maxYMargin = 32;
}  // namespace AutoresizingMask

class View : public Responder {
public:
    View();
    explicit View(Rect frame);
    ~View() override;
    std::string className() const override { return "View"; }

    // Tree
    std::shared_ptr<View> superview() const { return superview_.lock(); }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    std::shared_ptr<Window> window() const { return window_.lock(); }
    enum class Ordering { below = -1, out = 0, above = 1 };
    void addSubview(const std::shared_ptr<View>& view);
    // Puts the view above or below the relative view, or on top / at the bottom when there is none.
    void addSubview(const std::shared_ptr<View>& view, Ordering ordering, const std::shared_ptr<View>& relativeTo);
    void insertSubview(const std::shared_ptr<View>& view, size_t index);
    void removeFromSuperview();
    void replaceSubview(const std::shared_ptr<View>& oldView, const std::shared_ptr<View>& newView);
    void setSubviews(const std::vector<std::shared_ptr<View>>& views);
    bool isDescendantOf(const View& view) const;
    std::shared_ptr<View> ancestorSharedWith(const View& view) const;
    // The nearest ancestor (starting at the superview) of the class, or nothing.
    template <typename T>
    std::shared_ptr<T> enclosing() const {
        for (auto v = superview(); v; v = v->superview())
            if (auto t = std::dynamic_pointer_cast<T>(v)) return t;
        return nullptr;
    }
    std::shared_ptr<ScrollView> enclosingScrollView() const;
    // Depth-first search of the view and its descendants.
    std::shared_ptr<View> viewWithTag(long tag);
    std::shared_ptr<View> viewWithIdentifier(const std::string& identifier);

    // Tree hooks
    virtual void viewWillMoveToWindow(const std::shared_ptr<Window>& newWindow) {}
    virtual void viewDidMoveToWindow() {}
    virtual void viewWillMoveToSuperview(const std::shared_ptr<View>& newSuperview) {}
    virtual void viewDidMoveToSuperview() {}
    virtual void didAddSubview(const std::shared_ptr<View>& subview) {}
    virtual void willRemoveSubview(const std::shared_ptr<View>& subview) {}
    virtual void viewDidChangeEffectiveAppearance() {}
    virtual void viewDidChangeBackingProperties() {}
    virtual void viewDidHide() {}
    virtual void viewDidUnhide() {}
    // Sent down the tree when the window becomes or stops being key (see activeStateDidChange in the foundation
    // extensions); forwards to every subview in order.
    virtual void activeStateDidChange();

    // Geometry
    Rect frame() const { return frame_; }
    virtual void setFrame(Rect frame);
    void setFrameOrigin(Point origin);
    void setFrameSize(Size size);
    Rect bounds() const { return bounds_; }
    virtual void setBounds(Rect bounds);
    void setBoundsOrigin(Point origin);
    void setBoundsSize(Size size);
    virtual bool isFlipped() const { return false; }
    // The part of the bounds not clipped by ancestors (empty outside a window).
    Rect visibleRect() const;
    // Conversions; a null view means the window's base coordinate system.
    Point convertPointFromView(Point point, const View* view) const;
    Point convertPointToView(Point point, const View* view) const;
    Rect convertRectFromView(Rect rect, const View* view) const;
    Rect convertRectToView(Rect rect, const View* view) const;
    // The deepest visible view under the point, given in the superview's coordinates.
    virtual std::shared_ptr<View> hitTest(Point pointInSuperview);
    // Point-in-rectangle test that follows the view's flippedness: in an unflipped view the top edge (maxY) belongs
    // to the rectangle and the bottom edge does not; in a flipped view the reverse.
    bool mouseInRect(Point point, Rect rect) const;
    // The window's last pointer position converted to this view, or nothing outside a window.
    std::optional<Point> mouseLocation() const;

    // Autoresizing
    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool on) { autoresizesSubviews_ = on; }
    virtual void resizeSubviewsWithOldSize(Size oldSize);
    virtual void resizeWithOldSuperviewSize(Size oldSize);

    // Constraints
    const std::vector<LayoutConstraintPtr>& constraints() const { return constraints_; }
    void addConstraint(const LayoutConstraintPtr& constraint);
    void removeConstraint(const LayoutConstraintPtr& constraint);
    // The first constraint of this view with the identifier, or nothing.
    LayoutConstraintPtr constraintWithIdentifier(const std::string& identifier) const;
    bool needsLayout() const { return needsLayout_; }
    void setNeedsLayout(bool on);
    virtual void layout();
    void layoutSubtreeIfNeeded();

    // Visibility and opacity
    bool isHidden() const { return hidden_; }
    virtual void setHidden(bool hidden);
    bool isHiddenOrHasHiddenAncestor() const;
    double alphaValue() const { return alpha_; }
    virtual void setAlphaValue(double alpha);
    virtual bool isOpaque() const { return false; }

    // Drawing
    bool needsDisplay() const { return !dirty_.isEmpty(); }
    void setNeedsDisplay(bool on);
    void setNeedsDisplayInRect(Rect rect);
    Rect dirtyRect() const { return dirty_; }
    // Draws the view's own content (drawRect:). The context is set up in the view's coordinates and clipped to the
    // bounds.
    virtual void draw(GraphicsContext& context, Rect dirtyRect) {}
    // Draws the view and its visible subviews into the context, which must be in this view's coordinates.
    void displayRectIgnoringOpacity(Rect rect, GraphicsContext& context);
    // Counts every call of draw (tests).
    uint64_t drawCount() const { return drawCount_; }
    // Kept drawing: the view and its subviews are drawn into a buffer the view keeps, and later paints composite
    // that buffer until something in the subtree changes (a view in it, or the view itself, is marked for display,
    // moves, resizes, is hidden, shown, faded, added or removed; the window is asked to draw everything again; a
    // layer in the subtree shows something). Only contexts with pixels of their own take kept pixels: a recording
    // context sees every drawing call. Meant for controls drawn over a picture that changes far more often than they
    // do.
    bool keepsDrawing() const { return keepsDrawing_; }
    void setKeepsDrawing(bool on);
    // Whether the view holds a kept drawing that the next paint may composite, as it is or with the part that
    // changed drawn again.
    bool hasKeptDrawing() const;
    struct KeptDrawing;  // the layer's own

    // Layers: a layer-backed view carries a layer, composited over what it draws.
    bool wantsLayer() const { return wantsLayer_; }
    virtual void setWantsLayer(bool on);
    const std::shared_ptr<Layer>& layer() const { return layer_; }
    void setLayer(std::shared_ptr<Layer> layer);
    virtual std::shared_ptr<Layer> makeBackingLayer();
    // The layer layer's maker and compositor, installed by the layer library.
    static void setLayerFactory(std::function<std::shared_ptr<Layer>()> factory);
    static void setLayerCompositor(std::function<void(GraphicsContext&, Layer&, Rect bounds)> compositor);
    // Whether views' layers are drawn (a compositor is installed).
    static bool drawsLayers();
    // Tells whether a layer draws nothing at all (hidden, or without background, contents, border and sublayers
    // that draw), installed by the layer library: a kept drawing holds only views whose layers draw nothing, as a
    // layer changes without telling its view.
    static void setLayerDrawsNothing(std::function<bool(const Layer&)> probe);

    // Tracking
    const std::vector<TrackingAreaPtr>& trackingAreas() const { return trackingAreas_; }
    void addTrackingArea(const TrackingAreaPtr& area);
    void removeTrackingArea(const TrackingAreaPtr& area);
    virtual void updateTrackingAreas() {}

    // Appearance
    const AppearancePtr& appearance() const { return appearance_; }
    void setAppearance(AppearancePtr appearance);
    AppearancePtr effectiveAppearance() const;

    // Identity
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
    virtual long tag() const { return -1; }
    const std::string& toolTip() const { return toolTip_; }
    void setToolTip(std::string tip) { toolTip_ = std::move(tip); }

    // Menus and mouse behaviour
    const std::shared_ptr<Menu>& menu() const { return menu_; }
    void setMenu(std::shared_ptr<Menu> menu) { menu_ = std::move(menu); }
    virtual std::shared_ptr<Menu> menuForEvent(const Event& event) { return menu_; }
    void rightMouseDown(const Event& event) override;
    virtual bool acceptsFirstMouse(const Event* event) { return false; }
    virtual bool mouseDownCanMoveWindow() const { return !isOpaque(); }
    // Asked, from the view up, whether a view clicked inside may become first responder.
    virtual bool validateProposedFirstResponder(Responder& responder, const Event* event);
    bool performKeyEquivalent(const Event& event) override;

    // Drag destination: types, then the callbacks while a drag is over the view.
    void registerForDraggedTypes(const std::vector<PasteboardType>& types);
    void unregisterDraggedTypes() { draggedTypes_.clear(); }
    const std::vector<PasteboardType>& registeredDraggedTypes() const { return draggedTypes_; }
    virtual DragOperation draggingEntered(DraggingInfo& info) { return DragOperations::none; }
    virtual DragOperation draggingUpdated(DraggingInfo& info) { return lastDragOperation_; }
    virtual void draggingExited(DraggingInfo* info) {}
    virtual bool prepareForDragOperation(DraggingInfo& info) { return true; }
    virtual bool performDragOperation(DraggingInfo& info) { return false; }
    virtual void concludeDragOperation(DraggingInfo* info) {}
    virtual void draggingEnded(DraggingInfo& info) {}
    // Drag source: starts a drag of the items; the window then follows the pointer until the mouse goes up.
    std::shared_ptr<DraggingSession> beginDraggingSession(const std::vector<DraggingItem>& items, const Event& event,
                                                          DraggingSource* source);

    // Animation proxy: setters inside an animation group move the value over the group's duration.
    class Animator {
    public:
        explicit Animator(std::weak_ptr<View> view) : view_(std::move(view)) {}
        void setAlphaValue(double alpha);
        void setFrame(Rect frame);
        void setFrameOrigin(Point origin);
        void setFrameSize(Size size);
        void setHidden(bool hidden);

    private:
        std::weak_ptr<View> view_;
    };
    Animator animator() { return Animator(weakAs<View>()); }

    // Scrolling inside an enclosing scroll view.
    bool scrollRectToVisible(Rect rect);

protected:
    // Called after the frame size changed (the old size given).
    virtual void frameSizeDidChange(Size oldSize) {}

private:
    friend class Window;
    friend class LayoutConstraint;
    friend class Application;
    void setWindowRecursive(const std::shared_ptr<Window>& window);
    void notifyWindowWillChange(const std::shared_ptr<Window>& window);
    void notifyWindowDidChange();
    void appearanceDidChangeRecursive();
    void markTrackingDirty();
    void updateTrackingAreasRecursive();
    void applyConstraints();
    void attachSubview(const std::shared_ptr<View>& view, size_t index);
    Point toSuperview(Point p) const;
    Point fromSuperview(Point p) const;
    // Drawing (ViewDrawing.cpp): straight into the context, or through the kept buffer.
    void displayDirect(Rect rect, GraphicsContext& context);
    bool displayKept(GraphicsContext& context);
    // A change of this view's pixels in a rectangle (its own coordinates) for its own kept drawing and its
    // ancestors': they draw that part again.
    void keptDrawingChanged(Rect rect);
    // ...and those of its descendants, for a view marked for display as a whole.
    void discardKeptDrawingDownward();

    std::weak_ptr<View> superview_;
    std::weak_ptr<Window> window_;
    std::vector<std::shared_ptr<View>> subviews_;
    Rect frame_;
    Rect bounds_;
    Rect dirty_;
    unsigned autoresizingMask_ = AutoresizingMask::none;
    bool autoresizesSubviews_ = true;
    bool hidden_ = false;
    double alpha_ = 1;
    bool wantsLayer_ = false;
    bool needsLayout_ = false;
    std::shared_ptr<Layer> layer_;
    std::vector<TrackingAreaPtr> trackingAreas_;
    std::vector<LayoutConstraintPtr> constraints_;
    AppearancePtr appearance_;
    std::string identifier_;
    std::string toolTip_;
    std::shared_ptr<Menu> menu_;
    std::vector<PasteboardType> draggedTypes_;
    DragOperation lastDragOperation_ = DragOperations::none;
    uint64_t drawCount_ = 0;
    bool trackingNeedsUpdate_ = true;
    bool keepsDrawing_ = false;
    std::unique_ptr<KeptDrawing> kept_;
};

using ViewPtr = std::shared_ptr<View>;

}  // namespace platform
