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

// A video picture goes straight into the context's pixels (one conversion and scaling step) when the context has
// pixels of its own and the picture stands upright and unrotated in them.
bool drawDirect(const Layer& layer, const LayerContents& contents, const Rect& b, GraphicsContext& context) {
    auto pixels = contents.pixelSize();
    if (!pixels || !(pixels->width > 0) || !(pixels->height > 0)) return false;
    if (auto filters = layer.filters(); filters && !filters->empty()) return false;
    auto target = context.directTarget();
    if (!target) return false;
    const AffineTransform& m = target->userToPixels;
    const double det = m.a * m.d - m.b * m.c;
    const bool upright = m.b == 0 && m.c == 0 && m.a > 0 && (context.isFlipped() ? det > 0 : det < 0);
    if (!upright) return false;
    const double scale = layer.contentsScale() > 0 ? layer.contentsScale() : 1;
    const Rect r = contentsRect(b, {pixels->width / scale, pixels->height / scale}, layer.contentsGravity());
    const Point p0 = m.apply({r.minX(), r.minY()}), p1 = m.apply({r.maxX(), r.maxY()});
    const Rect destination(std::min(p0.x, p1.x), std::min(p0.y, p1.y), std::abs(p1.x - p0.x), std::abs(p1.y - p0.y));
    if (destination.isEmpty()) return true;
    // The clip of the layer's own bounds applies when it masks.
    return contents.drawDirect(*target, destination);
}

void drawLayerContent(const Layer& layer, GraphicsContext& context) {
    const Rect b = layer.bounds();
    if (layer.masksToBounds()) context.clipToRect(b);
    if (auto background = layer.backgroundColor(); background && background->alpha > 0) {
        context.setFillColor(*background);
        context.fillRect(b);
    }
    if (auto contents = layer.contents(); contents && !drawDirect(layer, *contents, b, context)) {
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
