#include "platform/quartzcore/LayerCompositor.h"

#include <cmath>

#include "platform/graphics/ImageContext.h"

namespace platform {

namespace {

Rect contentsRect(const Rect& bounds, Size picture, ContentsGravity gravity) {
    if (!(picture.width > 0) || !(picture.height > 0)) return bounds;
    switch (gravity) {
        case ContentsGravity::resize: return bounds;
        case ContentsGravity::center:
            return {bounds.midX() - picture.width / 2, bounds.midY() - picture.height / 2, picture.width,
                    picture.height};
        case ContentsGravity::resizeAspect:
        case ContentsGravity::resizeAspectFill: {
            const double sx = bounds.width() / picture.width, sy = bounds.height() / picture.height;
            const double s = gravity == ContentsGravity::resizeAspect ? std::min(sx, sy) : std::max(sx, sy);
            const double w = picture.width * s, h = picture.height * s;
            return {bounds.midX() - w / 2, bounds.midY() - h / 2, w, h};
        }
    }
    return bounds;
}

void drawLayerContent(const Layer& layer, GraphicsContext& context) {
    const Rect b = layer.bounds();
    if (layer.masksToBounds()) context.clipToRect(b);
    if (auto background = layer.backgroundColor(); background && background->alpha > 0) {
        context.setFillColor(*background);
        context.fillRect(b);
    }
    if (auto contents = layer.contents()) {
        Image picture = contents->image();
        if (picture.isValid()) {
            const double scale = layer.contentsScale();
            Size size{picture.pixelsWide() / scale, picture.pixelsHigh() / scale};
            if (picture.isDrawn()) size = picture.size();
            context.drawImage(picture, contentsRect(b, size, layer.contentsGravity()));
        }
    }
    for (const auto& sublayer : layer.sublayers()) LayerCompositor::render(*sublayer, context);
    const double border = layer.borderWidth();
    if (border > 0) {
        context.setStrokeColor(layer.borderColor());
        context.setLineWidth(border);
        context.strokeRect(b.insetBy(border / 2, border / 2));
    }
}

}  // namespace

void LayerCompositor::render(const Layer& layer, GraphicsContext& context) {
    if (layer.isHidden()) return;
    const double opacity = layer.opacity();
    if (!(opacity > 0)) return;
    context.saveGState();
    context.concat(layer.transformToSuperlayer());
    if (opacity < 1) {
        context.setAlpha(context.state().alpha * opacity);
        context.beginTransparencyLayer();
        context.setAlpha(1);
        drawLayerContent(layer, context);
        context.endTransparencyLayer();
    } else {
        drawLayerContent(layer, context);
    }
    context.restoreGState();
}

Image LayerCompositor::composite(Layer& root, double scale) {
    root.displayAndLayoutTree();
    const Rect b = root.bounds();
    const int pw = int(std::lround(b.width() * scale)), ph = int(std::lround(b.height() * scale));
    if (pw <= 0 || ph <= 0) return Image();
    ImageContext context(pw, ph, false, scale);
    if (root.isHidden()) return context.makeImage();
    // The root is drawn in its own coordinates: its bounds fill the bitmap whatever its position.
    context.translate(-b.x(), -b.y());
    const double opacity = root.opacity();
    if (opacity < 1) {
        context.setAlpha(opacity);
        context.beginTransparencyLayer();
        context.setAlpha(1);
        drawLayerContent(root, context);
        context.endTransparencyLayer();
    } else {
        drawLayerContent(root, context);
    }
    return context.makeImage();
}

}  // namespace platform
