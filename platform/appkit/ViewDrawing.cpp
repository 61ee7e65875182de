// Drawing a window's view tree: each visible view back to front, in its own coordinates, clipped to its bounds,
// with its layer composited over what it drew.
#include <cmath>

#include "platform/appkit/Drawing.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/graphics/GraphicsContext.h"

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

void View::displayRectIgnoringOpacity(Rect rect, GraphicsContext& context) {
    if (hidden_) return;
    context.saveGState();
    context.clipToRect(bounds_);
    if (alpha_ < 1) context.setAlpha(context.state().alpha * alpha_);
    {
        CurrentGraphicsContext current(context, effectiveAppearance());
        ++drawCount_;
        draw(context, rect.intersection(bounds_).isEmpty() ? bounds_ : rect.intersection(bounds_));
        if (layer_ && viewLayerCompositor()) viewLayerCompositor()(context, *layer_, bounds_);
    }
    dirty_ = {};
    auto copy = subviews_;
    for (auto& sub : copy) {
        if (sub->isHidden() || sub->alphaValue() <= 0) {
            sub->dirty_ = {};
            continue;
        }
        Rect inSub = sub->convertRectFromView(rect, this);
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
    frameView_->displayRectIgnoringOpacity(frameView_->bounds(), context);
    context.restoreGState();
}

}  // namespace platform
