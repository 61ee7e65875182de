// Drawing a window's view tree: each visible view back to front, in its own coordinates, clipped to its bounds,
// with its layer composited over what it drew.
#include <algorithm>
#include <cmath>

#include "platform/appkit/AppKitInternal.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/ImageContext.h"

namespace platform {

std::function<void(GraphicsContext&, Layer&, Rect)>& viewLayerCompositor();

namespace {
// From the superview's coordinates into the view's.
void enterView(GraphicsContext& context, const View& view) {
    auto parent = view.superview();
    bool parentFlipped = parent ? parent->isFlipped() : false;
    Rect frame = view.frame();
    Rect bounds = view.bounds();
    context.translate(frame.origin.x, frame.origin.y);
    if (view.isFlipped() != parentFlipped) {
        context.translate(0, frame.size.height);
        context.scale(1, -1);
    }
    double sx = bounds.size.width != 0 ? frame.size.width / bounds.size.width : 1;
    double sy = bounds.size.height != 0 ? frame.size.height / bounds.size.height : 1;
    if (sx != 1 || sy != 1) context.scale(sx, sy);
    context.translate(-bounds.origin.x, -bounds.origin.y);
}
}  // namespace

namespace {
// The kept drawing being made on this thread, if any: its subtree's layers are noted in it, and views inside it that
// keep their own drawing draw straight into it.
thread_local View::KeptDrawing* drawingKept = nullptr;

// Whether a layer draws nothing now (taken to draw something when no probe is installed).
bool drawsNothingNow(const Layer& layer) {
    const auto& probe = appkit_detail::layerDrawsNothing();
    return probe && probe(layer);
}

// Kept pixels beyond this many are not worth keeping (a view far larger than any screen).
constexpr int64_t kMaxKeptPixels = int64_t(8192) * 4096;
}  // namespace

void View::displayRectIgnoringOpacity(Rect rect, GraphicsContext& context) {
    if (hidden_) return;
    if (keepsDrawing_ && !drawingKept && displayKept(context)) return;
    displayDirect(rect, context);
}

bool View::displayKept(GraphicsContext& context) {
    const auto target = context.keptPixelsTarget();
    if (!target) return false;
    const AffineTransform& m = target->userToPixels;
    // Upright or mirrored, never rotated: the buffer is a rectangle of the target's pixels.
    if (m.b != 0 || m.c != 0) return false;
    const Rect device = m.apply(bounds_);
    constexpr double slack = 1e-6;
    const double x0 = std::floor(device.minX() + slack), y0 = std::floor(device.minY() + slack);
    const double x1 = std::ceil(device.maxX() - slack), y1 = std::ceil(device.maxY() - slack);
    if (!(x1 > x0) || !(y1 > y0) || (x1 - x0) * (y1 - y0) > double(kMaxKeptPixels)) return false;
    const int width = int(x1 - x0), height = int(y1 - y0);
    auto w = window();
    const uint64_t epoch = w ? w->redrawAllCount() : 0;
    const double alpha = context.state().alpha;
    // The same pixels serve wherever whole pixels move them.
    const double fx = m.tx - x0, fy = m.ty - y0;
    if (!kept_) kept_ = std::make_unique<KeptDrawing>();
    KeptDrawing& k = *kept_;
    auto same = [](double p, double q) { return std::abs(p - q) < 1e-9; };
    bool valid = k.valid && k.width == width && k.height == height && k.a == m.a && k.d == m.d && same(k.fx, fx) &&
                 same(k.fy, fy) && k.alpha == alpha && k.scale == target->scale &&
                 k.flipped == context.isFlipped() && k.epoch == epoch;
    // A layer changes without telling its view: the kept pixels hold only while every layer in them draws nothing.
    for (const auto& weak : k.layers) {
        auto layer = weak.lock();
        if (layer && !drawsNothingNow(*layer)) {
            valid = false;
            if (k.layersShow) {
                // They still show: the subtree goes straight to the target, as if it kept nothing.
                k.valid = false;
                return false;
            }
        }
    }
    // The part of the kept pixels to draw: all of them, what changed, or nothing.
    Rect area;
    if (!valid) {
        k.valid = false;
        k.layers.clear();
        k.layersShow = false;
        k.pixels.assign(size_t(width) * size_t(height), 0u);
        k.width = width;
        k.height = height;
        k.a = m.a;
        k.b = m.b;
        k.c = m.c;
        k.d = m.d;
        k.fx = fx;
        k.fy = fy;
        k.alpha = alpha;
        k.scale = target->scale;
        k.flipped = context.isFlipped();
        k.epoch = epoch;
        area = bounds_;
    } else {
        area = k.changed;
    }
    k.changed = {};
    if (!area.isEmpty()) {
        // Whole pixels of the buffer around the area; they are cleared and drawn again, clipped to them.
        const Rect inTarget = m.apply(area);
        const int left = std::max(0, int(std::floor(inTarget.minX() + slack)) - int(x0));
        const int top = std::max(0, int(std::floor(inTarget.minY() + slack)) - int(y0));
        const int right = std::min(width, int(std::ceil(inTarget.maxX() - slack)) - int(x0));
        const int bottom = std::min(height, int(std::ceil(inTarget.maxY() - slack)) - int(y0));
        if (right > left && bottom > top) {
            if (valid)
                for (int y = top; y < bottom; ++y)
                    std::fill_n(k.pixels.begin() + ptrdiff_t(y) * width + left, right - left, 0u);
            ImageContext buffer(k.pixels.data(), width, height, size_t(width) * 4, k.flipped, k.scale);
            // User space lands in the buffer where it lands in the target, less the buffer's corner.
            const double s = k.scale;
            const AffineTransform base = k.flipped ? AffineTransform::scaling(s, s)
                                                   : AffineTransform{s, 0, 0, -s, 0, double(height)};
            buffer.concat(m.concatenating(AffineTransform::translation(-x0, -y0)).concatenating(base.inverted()));
            const Rect redrawn = m.inverted().apply(Rect(x0 + left, y0 + top, right - left, bottom - top));
            buffer.clipToRect(redrawn);
            // What the views inherit from the context they would have drawn into.
            const auto& state = context.state();
            buffer.setAlpha(state.alpha);
            buffer.setFillColor(state.fillColor);
            buffer.setStrokeColor(state.strokeColor);
            buffer.setLineWidth(state.lineWidth);
            buffer.setShouldAntialias(state.shouldAntialias);
            buffer.setTextDrawingMode(state.textDrawingMode);
            drawingKept = &k;
            displayDirect(redrawn, buffer);
            drawingKept = nullptr;
        }
        k.valid = !k.layersShow;
    }
    context.drawKeptPixels(k.pixels.data(), width, height, size_t(width) * 4, int(x0), int(y0));
    return true;
}

void View::displayDirect(Rect rect, GraphicsContext& context) {
    context.saveGState();
    context.clipToRect(bounds_);
    if (alpha_ < 1) context.setAlpha(context.state().alpha * alpha_);
    {
        CurrentGraphicsContext current(context, effectiveAppearance());
        ++drawCount_;
        draw(context, rect.intersection(bounds_).isEmpty() ? bounds_ : rect.intersection(bounds_));
        if (layer_ && viewLayerCompositor()) {
            if (drawingKept) {
                auto& layers = drawingKept->layers;
                if (std::none_of(layers.begin(), layers.end(), [&](const auto& l) { return l.lock() == layer_; }))
                    layers.push_back(layer_);
                if (!drawsNothingNow(*layer_)) drawingKept->layersShow = true;
            }
            viewLayerCompositor()(context, *layer_, bounds_);
        }
    }
    dirty_ = {};
    auto copy = subviews_;
    for (auto& sub : copy) {
        if (sub->isHidden() || sub->alphaValue() <= 0) {
            sub->dirty_ = {};
            continue;
        }
        Rect inSub = sub->convertRectFromView(rect, this);
        // Only the views in the part drawn are drawn: the others' pixels stay as they are (on the screen, or in the
        // kept pixels being drawn again).
        if (inSub.intersection(sub->bounds_).isEmpty()) continue;
        context.saveGState();
        enterView(context, *sub);
        sub->displayRectIgnoringOpacity(inSub, context);
        context.restoreGState();
    }
    context.restoreGState();
}

void Window::drawViews(GraphicsContext& context) {
    layoutIfNeeded();
    needsDisplay_ = false;
    if (!frameView_) return;
    context.saveGState();
    enterView(context, *frameView_);
    // The part of the window the context draws (the rectangle a paint asked for, as the host clips it).
    const auto& state = context.state();
    const Rect painted = state.ctm.inverted().apply(state.clipBoundingBox).intersection(frameView_->bounds());
    if (!painted.isEmpty()) frameView_->displayRectIgnoringOpacity(painted, context);
    context.restoreGState();
}

}  // namespace platform
