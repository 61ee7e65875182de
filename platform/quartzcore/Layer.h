#pragma once
// A retained layer tree: each layer has bounds in its own coordinates (y up), a position of its anchor point in its
// superlayer, an affine transform about that anchor, sublayers drawn back to front (the last on top), and what it
// shows: a background colour, contents (a picture scaled into the bounds), a border, with the corners of the background
// and the border rounded by the corner radius (contents and sublayers are cut by it only when the layer masks to its
// bounds). Layers are composited into an
// image by LayerCompositor.
//
// - Layers are owned by shared_ptr: a superlayer owns its sublayers, a sublayer knows its superlayer weakly.
// - A change of a property that is animatable records an implicit animation for its key, unless the change is made
//   while the layer is in no tree, inside a transaction that disables actions, or the delegate answers the null
//   action for the key. The model keeps the new value at once; the animation is a record (key, begin, duration)
//   that tests and the host read. Nothing interpolates here.
// - The delegate (held weakly) lays out sublayers, draws or fills the contents, and chooses the actions.
// - Bounds changes are announced by key-value observation ("bounds"), resize the sublayers by their autoresizing
//   masks, mark the layer for layout and, when asked, for display.
// - Every property read and write is guarded by the layer's own lock, so render threads may set contents while the
//   main thread edits the tree; no lock is held while a delegate or an observer runs.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/coreimage/CIFilter.h"
#include "platform/foundation/Observable.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

#include <atomic>

namespace platform {

class GraphicsContext;
class Layer;

// What a layer shows in its bounds. A picture may be made lazily (a video frame is converted only when composited).
class LayerContents {
public:
    virtual ~LayerContents() = default;
    // The picture; an invalid image draws nothing.
    virtual Image image() const = 0;
    // The picture's size in pixels when it is known without making the picture (a video frame's), else none.
    virtual std::optional<Size> pixelSize() const { return std::nullopt; }
    // Writes the picture, converted and scaled in one step, into the target's pixels at `destination` (pixels, rows
    // running down), touching nothing outside the target's clip. False when it cannot; the compositor then draws
    // image() instead.
    virtual bool drawDirect(const GraphicsContext::DirectTarget& target, const Rect& destination) const {
        return false;
    }
    // Whether every pixel of the picture is opaque (a video frame's): what lies under it need not be drawn.
    virtual bool isOpaque() const { return false; }
    // Whether the compositor has drawn this picture (into a window or a snapshot); any thread may ask.
    bool wasDrawn() const { return drawn_.load(std::memory_order_relaxed); }
    void markDrawn() const { drawn_.store(true, std::memory_order_relaxed); }

private:
    mutable std::atomic<bool> drawn_{false};
};

// Contents holding a ready image.
class ImageContents final : public LayerContents {
public:
    explicit ImageContents(Image image) : image_(std::move(image)) {}
    Image image() const override { return image_; }

private:
    Image image_;
};

// The action a delegate chooses for a key: none of its own (the default implicit animation applies), the null
// action (nothing animates), or the default animation explicitly.
enum class LayerAction { nullAction, defaultAnimation };

class LayerDelegate {
public:
    virtual ~LayerDelegate() = default;
    // Empty: the delegate has no say and the default applies.
    virtual std::optional<LayerAction> actionForLayer(const Layer& layer, const std::string& key) { return std::nullopt; }
    virtual void layoutSublayersOfLayer(Layer& layer) {}
    // Fills the layer's contents itself; false when it does not (drawLayer is then asked).
    virtual bool displayLayer(Layer& layer) { return false; }
    // Draws the layer's contents into a context the size of its bounds (y up, origin at the bounds' origin).
    virtual void drawLayer(Layer& layer, GraphicsContext& context) {}
};

// The autoresizing mask bits of a layer (the same bits as a view's).
namespace LayerAutoresizingMask {
constexpr unsigned notSizable = 0;
constexpr unsigned minXMargin = 1;
constexpr unsigned widthSizable = 2;
constexpr unsigned maxXMargin = 4;
constexpr unsigned minYMargin = 8;
constexpr unsigned heightSizable = 16;
constexpr unsigned maxYMargin = 32;
}  // namespace LayerAutoresizingMask

// How contents fill the bounds.
enum class ContentsGravity { resize, resizeAspect, resizeAspectFill, center };

// One implicit animation the model recorded.
struct LayerAnimation {
    std::string key;
    uint64_t beginHostTime = 0;
    double duration = 0;
};

class Layer : public Observable {
public:
    static std::shared_ptr<Layer> make() { return std::make_shared<Layer>(); }
    Layer();
    ~Layer() override;

    // Geometry.
    Rect bounds() const;
    void setBounds(const Rect& bounds);
    Point position() const;
    void setPosition(Point position);
    // Unit coordinates of the bounds; (0.5, 0.5) by default.
    Point anchorPoint() const;
    void setAnchorPoint(Point anchor);
    // The bounding box of the bounds in the superlayer's coordinates. Setting it sets the position and the bounds'
    // size (the bounds' origin stays); with a transform other than the identity the frame is set as if there were
    // none.
    Rect frame() const;
    void setFrame(const Rect& frame);
    AffineTransform affineTransform() const;
    void setAffineTransform(const AffineTransform& transform);
    // Layer coordinates → superlayer coordinates.
    AffineTransform transformToSuperlayer() const;

    // Appearance.
    bool isHidden() const;
    void setHidden(bool hidden);
    double opacity() const;
    void setOpacity(double opacity);
    bool masksToBounds() const;
    void setMasksToBounds(bool masks);
    std::optional<Color> backgroundColor() const;
    void setBackgroundColor(std::optional<Color> color);
    double borderWidth() const;
    void setBorderWidth(double width);
    Color borderColor() const;
    void setBorderColor(const Color& color);
    // The radius of the rounded corners of the background and the border, and of the mask when the layer masks to its
    // bounds; 0 (square corners) by default. Negative or not-finite values count as 0; a radius is never drawn
    // wider than half the bounds' shorter side.
    double cornerRadius() const;
    void setCornerRadius(double radius);
    std::shared_ptr<const LayerContents> contents() const;
    void setContents(std::shared_ptr<const LayerContents> contents);
    void setContentsImage(const Image& image);
    double contentsScale() const;
    void setContentsScale(double scale);
    ContentsGravity contentsGravity() const;
    void setContentsGravity(ContentsGravity gravity);
    // Image filters (kept for the host, which applies them; the compositor draws the picture unfiltered). Empty
    // optional: none set.
    std::optional<std::vector<std::shared_ptr<CIFilter>>> filters() const;
    void setFilters(std::optional<std::vector<std::shared_ptr<CIFilter>>> filters);
    unsigned autoresizingMask() const;
    void setAutoresizingMask(unsigned mask);
    bool needsDisplayOnBoundsChange() const;
    void setNeedsDisplayOnBoundsChange(bool on);
    std::string name() const;
    void setName(std::string name);

    // The tree.
    std::vector<std::shared_ptr<Layer>> sublayers() const;
    std::shared_ptr<Layer> superlayer() const;
    // Appends (on top). A layer that has a superlayer leaves it first.
    void addSublayer(const std::shared_ptr<Layer>& layer);
    // At an index of the sublayer list (clamped to its end).
    void insertSublayer(const std::shared_ptr<Layer>& layer, size_t index);
    void removeFromSuperlayer();
    // Index among the superlayer's sublayers; none without one.
    std::optional<size_t> indexInSuperlayer() const;

    // Delegate (weak).
    std::shared_ptr<LayerDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<LayerDelegate>& delegate);

    // Layout: marks; layoutIfNeeded lays out this layer (delegate first, then the layer's own layoutSublayers) and
    // then, down the tree, every sublayer marked.
    void setNeedsLayout();
    bool needsLayout() const;
    void layoutIfNeeded();
    virtual void layoutSublayers() {}

    // Display: marks; display fills the contents (the delegate's displayLayer, else drawLayer into a bitmap of the
    // bounds at the contents scale, else the layer's own drawInContext when it overrides it).
    void setNeedsDisplay();
    bool needsDisplay() const;
    void displayIfNeeded();
    virtual void display();
    virtual void drawInContext(GraphicsContext& context) {}
    // Walks the tree: display of every layer marked, then layout of every layer marked.
    void displayAndLayoutTree();

    // Actions and implicit animations.
    virtual std::optional<LayerAction> actionForKey(const std::string& key) const;
    std::vector<std::string> animationKeys() const;  // recorded, not yet over on the host clock
    std::vector<LayerAnimation> animations() const;  // every record, over or not
    void removeAllAnimations();

    // Key-value observation: "bounds", "position", "frame", "hidden", "transform".
    std::any valueForKey(const std::string& key) const override;

protected:
    // Records the implicit animation for a key that changed.
    void didChangeAnimatableKey(const std::string& key);

private:
    void resizeSublayersWithOldSize(Size oldSize);
    void resizeWithOldSuperlayerSize(Size oldSize, Size newSize);
    void detachFromSuperlayer();

    mutable std::mutex mutex_;
    Rect bounds_;
    Point position_;
    Point anchorPoint_{0.5, 0.5};
    AffineTransform transform_;
    bool hidden_ = false;
    double opacity_ = 1;
    bool masksToBounds_ = false;
    std::optional<Color> backgroundColor_;
    double borderWidth_ = 0;
    Color borderColor_ = Color::black();
    double cornerRadius_ = 0;
    std::shared_ptr<const LayerContents> contents_;
    double contentsScale_ = 1;
    ContentsGravity contentsGravity_ = ContentsGravity::resize;
    std::optional<std::vector<std::shared_ptr<CIFilter>>> filters_;
    unsigned autoresizingMask_ = 0;
    bool needsDisplayOnBoundsChange_ = false;
    std::string name_;
    std::vector<std::shared_ptr<Layer>> sublayers_;
    std::weak_ptr<Layer> superlayer_;
    std::weak_ptr<LayerDelegate> delegate_;
    bool needsLayout_ = false;
    bool needsDisplay_ = false;
    std::vector<LayerAnimation> animations_;
};

using CALayer = Layer;
using LayerPtr = std::shared_ptr<Layer>;

// Transactions group layer changes; actions can be switched off for a transaction and the ones nested in it.
// Transactions are per thread (the layer tree is edited on the main thread).
class Transaction {
public:
    static void begin();
    // Ends the innermost transaction; unbalanced commits are ignored.
    static void commit();
    static bool disableActions();
    static void setDisableActions(bool disable);
    static double animationDuration();  // 0.25 s unless set
    static void setAnimationDuration(double seconds);
    static int depth();
};

using CATransaction = Transaction;

}  // namespace platform
