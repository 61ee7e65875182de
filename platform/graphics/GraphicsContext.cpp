/*
 * Keeps the stack of drawing states and turns the public drawing calls into the protected
 * primitives an implementation supplies. A setter changes the top state and then reports it
 * through didChangeState; several drawing calls first drop empty input, and the implementation
 * reads everything else it needs from state(). Transparency layers mark a depth on the same stack,
 * so layers and saved states have to unwind together. Pictures drawn on demand run their handler
 * in this context or, when tinted or faded, in an offscreen bitmap first.
 */
#include "platform/graphics/GraphicsContext.h"

#include "platform/graphics/ImageContext.h"

#include <cmath>

namespace platform {

// Counts one full point size of width per glyph instead of its advance. One glyph at (0, 0) in an
// upright 10-point font with ascent 8 and descent 2 gives x from 0 to 10 and y from -2 to 8.
Rect GlyphRun::typographicBounds() const {
    if (positions.empty()) return {};
    double x0 = positions.front().x, x1 = positions.back().x + font.pointSize();
    for (const auto& p : positions) x0 = std::min(x0, p.x), x1 = std::max(x1, p.x + font.pointSize());
    double y0 = -font.descent(), y1 = font.ascent();
    for (const auto& p : positions) y0 = std::min(y0, p.y - font.descent()), y1 = std::max(y1, p.y + font.ascent());
    // A slanted face leans by up to shear × height.
    auto m = font.matrix();
    // With a shear of 0.2, y0 = -2 and y1 = 8 the lean is 1.6. It is added on both sides, so the
    // width grows by 3.2.
    double lean = std::abs(m.c) * std::max(std::abs(y0), std::abs(y1));
    return {x0 - lean, y0, x1 - x0 + 2 * lean, y1 - y0};
}

// The first state stays on the stack for the context's whole life, which lets state() and
// mutableState() call back() without a check.
GraphicsContext::GraphicsContext(Size size, bool flipped) : size_(size), flipped_(flipped) {
    State s;
    s.clipBoundingBox = {0, 0, size.width, size.height};
    states_.push_back(s);
}

void GraphicsContext::saveGState() {
    states_.push_back(states_.back());
    didSave();
}

void GraphicsContext::restoreGState() {
    if (states_.size() <= 1) return;
    // With the layer's depth at 3, a restore at size 4 goes through and one at size 3 is refused.
    if (!layers_.empty() && states_.size() <= layers_.back().depth) return;  // a layer's own state: ended by its end
    states_.pop_back();
    didRestore();
}

void GraphicsContext::translate(double x, double y) { concat(AffineTransform::translation(x, y)); }
void GraphicsContext::scale(double sx, double sy) { concat(AffineTransform::scaling(sx, sy)); }
void GraphicsContext::rotate(double r) { concat(AffineTransform::rotation(r)); }
void GraphicsContext::concat(const AffineTransform& t) {
    // The new transform is applied before the old one: after scale(2, 2), translate(10, 0) moves
    // the origin by 20 base units.
    mutableState().ctm = t.concatenating(state().ctm);
    didChangeState("ctm");
}

void GraphicsContext::setFillColor(const Color& c) { mutableState().fillColor = c; didChangeState("fillColor"); }
void GraphicsContext::setStrokeColor(const Color& c) { mutableState().strokeColor = c; didChangeState("strokeColor"); }
void GraphicsContext::setLineWidth(double w) { mutableState().lineWidth = std::isfinite(w) ? w : 1; didChangeState("lineWidth"); }
void GraphicsContext::setLineCap(LineCap v) { mutableState().lineCap = v; didChangeState("lineCap"); }
void GraphicsContext::setLineJoin(LineJoin v) { mutableState().lineJoin = v; didChangeState("lineJoin"); }
void GraphicsContext::setLineDash(std::vector<double> l) { mutableState().lineDash = std::move(l); didChangeState("lineDash"); }
void GraphicsContext::setAlpha(double a) {
    // std::clamp would pass a NaN through, so non-finite values are caught first and become 1.
    mutableState().alpha = std::isfinite(a) ? std::clamp(a, 0.0, 1.0) : 1;
    didChangeState("alpha");
}
void GraphicsContext::setBlendMode(BlendMode m) { mutableState().blendMode = m; didChangeState("blendMode"); }
void GraphicsContext::setShadow(std::optional<Shadow> s) {
    // An empty shadow (no offset, no blur, no colour) is no shadow.
    if (s && s->offset == Size{} && s->blurRadius <= 0 && s->color && s->color->alpha <= 0) s.reset();
    // Without a colour of its own the shadow would paint effectiveColor() exactly beneath the
    // shape, so this counts as none too.
    if (s && s->offset == Size{} && s->blurRadius <= 0 && !s->color) s.reset();
    mutableState().shadow = std::move(s);
    didChangeState("shadow");
}
void GraphicsContext::setTextDrawingMode(TextDrawingMode m) { mutableState().textDrawingMode = m; didChangeState("textDrawingMode"); }
void GraphicsContext::setShouldAntialias(bool on) { mutableState().shouldAntialias = on; didChangeState("antialias"); }

void GraphicsContext::clipToRect(const Rect& r) { clipToPath(Path::rect(r)); }

void GraphicsContext::clipToPath(const Path& p, FillRule rule) {
    // The path's box is taken to base space, where it stays valid when the CTM changes later. It
    // is only a bound: for a rotated path it is larger than the real clip, which doClip keeps.
    Rect box = state().ctm.apply(p.boundingBox());
    mutableState().clipBoundingBox = state().clipBoundingBox.intersection(box);
    doClip(p, rule);
}

void GraphicsContext::fillRect(const Rect& r) { doFillPath(Path::rect(r), FillRule::winding); }
void GraphicsContext::strokeRect(const Rect& r) { doStrokePath(Path::rect(r)); }
void GraphicsContext::clearRect(const Rect& r) { doClearRect(r); }
void GraphicsContext::fillPath(const Path& p, FillRule rule) {
    if (!p.isEmpty()) doFillPath(p, rule);
}
void GraphicsContext::strokePath(const Path& p) {
    if (!p.isEmpty()) doStrokePath(p);
}
void GraphicsContext::strokeLine(Point a, Point b) {
    Path p;
    p.moveTo(a);
    p.lineTo(b);
    doStrokePath(p);
}
void GraphicsContext::drawLinearGradient(const Gradient& g, Point s, Point e, std::optional<Rect> within) {
    if (!g.colors.empty()) doGradient(g, s, e, within);
}

void GraphicsContext::drawImage(const Image& image, const Rect& rect, double opacity, std::optional<Color> tint) {
    // The negated comparison refuses a NaN opacity as well.
    if (!image.isValid() || rect.isEmpty() || !(opacity > 0)) return;
    opacity = std::min(opacity, 1.0);
    if (image.isDrawn())
        drawDrawnImage(image, rect, opacity, tint);
    else
        doDrawBitmap(image, rect, opacity, tint);
}

void GraphicsContext::drawGlyphs(const GlyphRun& run, Point origin) {
    if (!run.glyphs.empty()) doDrawGlyphs(run, origin);
}

// The order matters: the save reaches the outer target, doBeginLayer still sees the outer shadow
// to make room for it, and only then are shadow, alpha and blend mode reset for the drawing
// inside.
void GraphicsContext::beginTransparencyLayer(std::optional<Rect> bounds) {
    State atBegin = state();
    saveGState();
    layers_.push_back({atBegin, states_.size()});
    doBeginLayer(bounds);
    mutableState().shadow.reset();
    mutableState().alpha = 1;
    mutableState().blendMode = BlendMode::normal;
}

void GraphicsContext::endTransparencyLayer() {
    if (layers_.empty()) return;
    // Unbalanced saves inside the layer are undone first.
    while (states_.size() > layers_.back().depth) restoreGState();
    State atBegin = layers_.back().atBegin;
    // The mark has to go before the last restoreGState(), which would otherwise refuse to pop the
    // layer's own state.
    layers_.pop_back();
    doEndLayer(atBegin);
    restoreGState();
}

namespace {
// Whether user space currently runs y-up on screen.
bool userSpaceIsUp(const AffineTransform& ctm, bool flipped) {
    // A negative determinant means one axis is mirrored; a rotation leaves the sign alone.
    double det = ctm.a * ctm.d - ctm.b * ctm.c;
    bool up = det >= 0;
    return flipped ? !up : up;
}
}  // namespace

void GraphicsContext::drawDrawnImage(const Image& image, const Rect& rect, double opacity, const std::optional<Color>& tint) {
    Size size = image.size();
    if (!(size.width > 0) || !(size.height > 0)) return;
    const Image::Drawer& drawer = *image.drawer();
    // A mirror that belongs to the drawing is cancelled here, so the picture is mirrored along
    // with it instead of being turned back.
    bool up = userSpaceIsUp(state().ctm, flipped_) != state().mirrored;
    bool wantUp = !image.drawnFlipped();
    if (tint || opacity < 1) {
        // Rendered at the destination's device scale, then drawn as a bitmap.
        Rect device = state().ctm.apply(rect);
        // A picture 16 units wide shown 24 base units wide gives ceil(1.5) = 2, so 32 pixels
        // across. The scale does not go below 1.
        double scale = std::max(1.0, std::ceil(std::max(device.width() / size.width, device.height() / size.height)));
        ImageContext offscreen(int(std::ceil(size.width * scale)), int(std::ceil(size.height * scale)), !wantUp, scale);
        drawer(offscreen, Rect{0, 0, size.width, size.height});
        doDrawBitmap(offscreen.makeImage(), rect, opacity, tint);
        return;
    }
    saveGState();
    double sx = rect.width() / size.width, sy = rect.height() / size.height;
    if (up == wantUp) {
        translate(rect.x(), rect.y());
        scale(sx, sy);
    } else {
        // The y axis is turned over from the far edge: for a rectangle at y 10 with height 20 and
        // a picture 10 high, picture y 0 lands at 30 and y 10 lands at 10.
        translate(rect.x(), rect.y() + rect.height());
        scale(sx, -sy);
    }
    drawer(*this, Rect{0, 0, size.width, size.height});
    restoreGState();
}

}  // namespace platform
