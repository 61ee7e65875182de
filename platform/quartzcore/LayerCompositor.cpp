#include "platform/quartzcore/LayerCompositor.h"

#include <cmath>

#include "platform/coreimage/CIFilterChain.h"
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

// The corner radius drawn: never wider than half the bounds' shorter side.
double drawnRadius(const Layer& layer) {
    const Rect b = layer.bounds();
    return std::max(0.0, std::min({layer.cornerRadius(), b.width() / 2, b.height() / 2}));
}

// A rectangle with its corners rounded by a radius (square when it is 0).
Path roundedPath(const Rect& r, double radius) {
    Path p;
    if (radius > 0) p.addRoundedRect(r, radius, radius);
    else p.addRect(r);
    return p;
}

// What lies surely inside the layer's rounded bounds (the bounds themselves with square corners).
Rect insideCorners(const Layer& layer) {
    const double radius = drawnRadius(layer);
    return radius > 0 ? layer.bounds().insetBy(radius, radius) : layer.bounds();
}

// Cuts the drawing to the layer's bounds, with their corners rounded.
void clipToBounds(const Layer& layer, GraphicsContext& context) {
    const double radius = drawnRadius(layer);
    if (radius > 0) context.clipToPath(roundedPath(layer.bounds(), radius));
    else context.clipToRect(layer.bounds());
}

// The layer's filters that change its picture (none when every one is disabled).
std::vector<std::shared_ptr<CIFilter>> activeFilters(const Layer& layer) {
    auto filters = layer.filters();
    if (!filters || !CIFilterChain::hasEffect(*filters)) return {};
    return *filters;
}

// A video picture goes straight into the context's pixels (one conversion and scaling step) when the context has
// pixels of its own and the picture stands upright and unrotated in them; the layer's filters then run over the
// pixels just written, at the size they are shown.
bool drawDirect(const Layer& layer, const LayerContents& contents, const Rect& b, GraphicsContext& context,
                const std::vector<std::shared_ptr<CIFilter>>& filters) {
    auto pixels = contents.pixelSize();
    if (!pixels || !(pixels->width > 0) || !(pixels->height > 0)) return false;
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
    if (!contents.drawDirect(*target, destination)) return false;
    if (filters.empty()) return true;
    const int x0 = std::max(int(std::lround(destination.minX())), int(std::ceil(target->clip.minX())));
    const int y0 = std::max(int(std::lround(destination.minY())), int(std::ceil(target->clip.minY())));
    const int x1 = std::min({int(std::lround(destination.maxX())), int(std::floor(target->clip.maxX())), target->width});
    const int y1 = std::min({int(std::lround(destination.maxY())), int(std::floor(target->clip.maxY())), target->height});
    if (x0 < 0 || y0 < 0 || x1 <= x0 || y1 <= y0) return true;
    CIFilterChain::apply(filters, target->pixels + size_t(y0) * target->stride + size_t(x0) * 4, x1 - x0, y1 - y0,
                         target->stride, destination.width() / pixels->width);
    return true;
}

// The rectangle an opaque picture of the layer is drawn into, in its own coordinates (empty when it has none).
Rect opaquePictureRect(const Layer& layer) {
    auto contents = layer.contents();
    if (!contents || !contents->isOpaque()) return {};
    auto pixels = contents->pixelSize();
    if (!pixels || !(pixels->width > 0) || !(pixels->height > 0)) return {};
    const double scale = layer.contentsScale() > 0 ? layer.contentsScale() : 1;
    Rect r = contentsRect(layer.bounds(), {pixels->width / scale, pixels->height / scale}, layer.contentsGravity());
    if (layer.masksToBounds()) r = r.intersection(insideCorners(layer));
    return r;
}

double area(const Rect& r) { return r.isEmpty() ? 0 : r.width() * r.height(); }

Rect coverInside(const Layer& layer, int depth);

// What rendering the layer covers for sure, in its superlayer's coordinates.
Rect coverOf(const Layer& layer, int depth) {
    if (layer.isHidden() || layer.opacity() < 1) return {};
    Rect own;
    if (auto background = layer.backgroundColor(); background && background->alpha >= 1)
        own = insideCorners(layer);
    else
        own = coverInside(layer, depth);
    if (own.isEmpty()) return {};
    const AffineTransform m = layer.transformToSuperlayer();
    if (m.b != 0 || m.c != 0) return {};  // rotated or skewed: not a rectangle any more
    return m.apply(own).standardized();
}

// What the layer's picture and sublayers cover for sure over its background, in its own coordinates: the largest one.
Rect coverInside(const Layer& layer, int depth) {
    Rect best = opaquePictureRect(layer);
    if (depth <= 0) return best;
    for (const auto& sublayer : layer.sublayers()) {
        Rect r = coverOf(*sublayer, depth - 1);
        if (layer.masksToBounds()) r = r.intersection(insideCorners(layer));
        if (area(r) > area(best)) best = r;
    }
    return best;
}

constexpr int kCoverDepth = 4;

// Whether one of the layer's sublayers covers a rectangle of the layer for sure.
bool sublayersCover(const Layer& layer, const Rect& r) {
    for (const auto& sublayer : layer.sublayers())
        if (Rect c = coverOf(*sublayer, kCoverDepth - 1);
            !c.isEmpty() && c.minX() <= r.minX() && c.minY() <= r.minY() && c.maxX() >= r.maxX() && c.maxY() >= r.maxY())
            return true;
    return false;
}

// Fills `r` except the part of `hole` well inside it (a one-unit margin stays filled: the picture drawn over the hole
// rounds its edges to whole pixels).
void fillAround(GraphicsContext& context, const Rect& r, Rect hole) {
    hole = hole.insetBy(1, 1).intersection(r);
    if (hole.isEmpty() || hole.width() <= 0 || hole.height() <= 0) {
        context.fillRect(r);
        return;
    }
    const Rect parts[4] = {{r.minX(), r.minY(), r.width(), hole.minY() - r.minY()},
                           {r.minX(), hole.maxY(), r.width(), r.maxY() - hole.maxY()},
                           {r.minX(), hole.minY(), hole.minX() - r.minX(), hole.height()},
                           {hole.maxX(), hole.minY(), r.maxX() - hole.maxX(), hole.height()}};
    for (const auto& part : parts)
        if (part.width() > 0 && part.height() > 0) context.fillRect(part);
}

// Whatever is drawn later replaces what lies under it (no partial alpha, no blending mode, no shadow).
bool drawingReplaces(const GraphicsContext& context) {
    const auto& state = context.state();
    return state.alpha >= 1 && state.blendMode == BlendMode::normal && !state.shadow;
}

// The picture with the layer's filters run over its pixels (a copy; the contents keep theirs).
Image filteredPicture(const Image& picture, const std::vector<std::shared_ptr<CIFilter>>& filters) {
    if (filters.empty() || !picture.isValid() || !picture.pixels()) return picture;
    const int w = picture.pixelsWide(), h = picture.pixelsHigh();
    std::vector<uint32_t> copy(picture.pixels(), picture.pixels() + size_t(w) * size_t(h));
    CIFilterChain::apply(filters, reinterpret_cast<uint8_t*>(copy.data()), w, h, size_t(w) * 4);
    return Image::fromPixels(w, h, copy.data(), size_t(w) * 4, picture.scale());
}

void drawLayerContent(const Layer& layer, GraphicsContext& context) {
    const Rect b = layer.bounds();
    const double radius = drawnRadius(layer);
    if (layer.masksToBounds()) clipToBounds(layer, context);
    if (auto background = layer.backgroundColor(); background && background->alpha > 0) {
        context.setFillColor(*background);
        // Only what the picture and the sublayers will not cover anyway.
        if (radius > 0) {
            // Under a rounded mask a sublayer that covers the whole layer hides the background; drawn anyway, its
            // colour would show through the mask's soft edge.
            if (!(layer.masksToBounds() && sublayersCover(layer, b))) context.fillPath(roundedPath(b, radius));
        } else if (drawingReplaces(context))
            fillAround(context, b, coverInside(layer, kCoverDepth));
        else
            context.fillRect(b);
    }
    const auto filters = activeFilters(layer);
    if (auto contents = layer.contents()) {
        if (!drawDirect(layer, *contents, b, context, filters)) {
            Image picture = filteredPicture(contents->image(), filters);
            if (picture.isValid()) {
                const double scale = layer.contentsScale();
                Size size{picture.pixelsWide() / scale, picture.pixelsHigh() / scale};
                if (picture.isDrawn()) size = picture.size();
                context.drawImage(picture, contentsRect(b, size, layer.contentsGravity()));
            } else if (Rect hole = opaquePictureRect(layer); !hole.isEmpty()) {
                // Nothing under an opaque picture was drawn: a picture that fails shows black, not stale pixels.
                context.setFillColor(Color::black());
                context.fillRect(hole);
            }
        }
        // Counted as drawn when some of it lay inside the clip (a paint of another part of the window leaves it).
        const Rect shown = context.ctm().apply(b).intersection(context.state().clipBoundingBox);
        if (!shown.isEmpty()) contents->markDrawn();
    }
    for (const auto& sublayer : layer.sublayers()) LayerCompositor::render(*sublayer, context);
    const double border = layer.borderWidth();
    if (border > 0) {
        context.setStrokeColor(layer.borderColor());
        context.setLineWidth(border);
        // The line runs inside the bounds, its corners on the background's.
        const Rect line = b.insetBy(border / 2, border / 2);
        if (radius > 0) context.strokePath(roundedPath(line, std::max(0.0, radius - border / 2)));
        else context.strokeRect(line);
    }
}

}  // namespace

void LayerCompositor::render(const Layer& layer, GraphicsContext& context) {
    if (layer.isHidden()) return;
    const double opacity = layer.opacity();
    if (!(opacity > 0)) return;
    context.saveGState();
    context.concat(layer.transformToSuperlayer());
    // A mirroring transform mirrors the layer's pictures too (they are not set upright again).
    if (const AffineTransform t = layer.affineTransform(); t.a * t.d - t.b * t.c < 0)
        context.setMirrored(!context.isMirrored());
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

Rect LayerCompositor::opaqueCover(const Layer& layer) { return coverOf(layer, kCoverDepth); }

bool LayerCompositor::drawsNothing(const Layer& layer) {
    if (layer.isHidden() || !(layer.opacity() > 0)) return true;
    if (auto background = layer.backgroundColor(); background && background->alpha > 0) return false;
    if (layer.contents() || layer.borderWidth() > 0) return false;
    for (const auto& sublayer : layer.sublayers())
        if (!drawsNothing(*sublayer)) return false;
    return true;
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
