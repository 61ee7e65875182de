/*
 * Paints the primitives of GraphicsContext into a premultiplied 32-bit bitmap with QPainter.
 * Fills, strokes, gradients, bitmaps and glyphs go through paintShadowed, which sets up the
 * painter from the current state and, when a shadow is in force, draws into a temporary picture
 * that compositeWithShadow puts down over its blurred copy. An open transparency layer has its own
 * buffer and painter, and current() sends drawing to the innermost one. The transform is worked
 * out anew from the CTM for each drawing, while the clip lives in the painter and follows its save
 * and restore. Glyph outlines and masks come from caches shared by all contexts.
 */
#include "platform/graphics/ImageContext.h"

#include "platform/graphics/QtSupport.h"

#include <QGlyphRun>
#include <QLinearGradient>
#include <QPainterPathStroker>
#include <QPainter>

#include <algorithm>
#include <array>
#include <tuple>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace platform {
using namespace qtsupport;

// Members are destroyed in reverse order, so each painter goes before the image it paints on, and
// a layer's image before its storage.
struct ImageContext::Impl {
    QImage image;
    QPainter painter;
    QTransform base;
    double scale = 1;
    // Open transparency layers: each covers only `area` (surface pixels) of the surface, in a buffer of its own.
    struct Layer {
        std::vector<uint32_t> storage;
        std::unique_ptr<QImage> image;  // over `storage`; held by pointer: the painter keeps its address
        std::unique_ptr<QPainter> painter;
        QRect area;
    };
    std::vector<Layer> layers;
    std::vector<std::vector<uint32_t>> spareStorage;  // finished layers' buffers, used again

    // The last layer is the innermost; with none open, drawing goes to the surface itself.
    QPainter& current() { return layers.empty() ? painter : *layers.back().painter; }
    QImage& currentImage() { return layers.empty() ? image : *layers.back().image; }
    // Where the current drawing target's pixel (0, 0) sits on the surface.
    QPoint currentOrigin() const { return layers.empty() ? QPoint() : layers.back().area.topLeft(); }
    // From base space to the current target's pixels.
    QTransform deviceBase() const {
        const QPoint o = currentOrigin();
        // For a layer whose area starts at (100, 50), surface pixel (110, 60) becomes layer pixel
        // (10, 10). In QTransform the left factor is applied first.
        return o.isNull() ? base : base * QTransform::fromTranslate(-o.x(), -o.y());
    }
};

ImageContext::ImageContext(int w, int h, bool flipped, double scale)
    : ImageContext(w, h, flipped, scale, Color::clear()) {}

// The base class is built before the body can correct the scale, so the initialiser repeats the
// check for a scale that is not positive.
ImageContext::ImageContext(int w, int h, bool flipped, double scale, const Color& fill)
    : GraphicsContext(Size{std::max(0, w) / (scale > 0 ? scale : 1), std::max(0, h) / (scale > 0 ? scale : 1)}, flipped),
      impl_(std::make_unique<Impl>()) {
    ensureGui();
    if (!(scale > 0)) scale = 1;
    impl_->scale = scale;
    // At least one pixel each way, because a QPainter cannot begin on a null image.
    impl_->image = QImage(std::max(1, w), std::max(1, h), QImage::Format_ARGB32_Premultiplied);
    if (fill.alpha <= 0) impl_->image.fill(Qt::transparent);
    else impl_->image.fill(toQt(fill));
    // Unflipped, y is turned over for rows that run down: with h = 100 and scale 2, y 0 maps to
    // the bottom edge at 100 and y 50 to 0.
    impl_->base = flipped ? QTransform::fromScale(scale, scale) : QTransform(scale, 0, 0, -scale, 0, h);
    impl_->painter.begin(&impl_->image);
    impl_->painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
}

// Draws straight into the caller's pixels without clearing them. The memory must outlive the
// context, and bytesPerRow may be larger than the width needs.
ImageContext::ImageContext(uint32_t* pixels, int w, int h, size_t bytesPerRow, bool flipped, double scale)
    : GraphicsContext(Size{std::max(0, w) / (scale > 0 ? scale : 1), std::max(0, h) / (scale > 0 ? scale : 1)},
                      flipped),
      impl_(std::make_unique<Impl>()) {
    ensureGui();
    if (!(scale > 0)) scale = 1;
    impl_->scale = scale;
    if (pixels && w > 0 && h > 0)
        impl_->image = QImage(reinterpret_cast<uchar*>(pixels), w, h, qsizetype(bytesPerRow),
                              QImage::Format_ARGB32_Premultiplied);
    else
        impl_->image = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
    impl_->base = flipped ? QTransform::fromScale(scale, scale) : QTransform(scale, 0, 0, -scale, 0, h);
    impl_->painter.begin(&impl_->image);
    impl_->painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
}

std::optional<GraphicsContext::DirectTarget> ImageContext::directTarget() {
    const State& s = state();
    // Pixels written directly would bypass all of these, so the caller has to draw through the
    // context instead.
    if (!impl_->layers.empty() || s.shadow || s.alpha < 1 || s.blendMode != BlendMode::normal) return std::nullopt;
    QImage& q = impl_->image;
    DirectTarget t;
    t.pixels = q.bits();
    t.width = q.width();
    t.height = q.height();
    t.stride = size_t(q.bytesPerLine());
    const QTransform& b = impl_->base;
    const AffineTransform base{b.m11(), b.m12(), b.m21(), b.m22(), b.dx(), b.dy()};
    t.userToPixels = s.ctm.concatenating(base);
    // The clip box is kept in base space.
    const Rect c = s.clipBoundingBox;
    // An unflipped base turns y over, so the mapped corners can come out in reverse order; the
    // minimum and the absolute difference put the box right again.
    const Point p0 = base.apply({c.minX(), c.minY()}), p1 = base.apply({c.maxX(), c.maxY()});
    t.clip = Rect(std::min(p0.x, p1.x), std::min(p0.y, p1.y), std::abs(p1.x - p0.x), std::abs(p1.y - p0.y))
                 .intersection(Rect(0, 0, q.width(), q.height()));
    return t;
}

// Works inside a layer too, unlike directTarget(), because deviceBase() leads to the layer's own
// pixels.
std::optional<GraphicsContext::KeptPixelsTarget> ImageContext::keptPixelsTarget() {
    const State& s = state();
    if (s.shadow || s.blendMode != BlendMode::normal) return std::nullopt;
    const QTransform T = qtsupport::toQt(s.ctm) * impl_->deviceBase();
    return KeptPixelsTarget{AffineTransform{T.m11(), T.m12(), T.m21(), T.m22(), T.dx(), T.dy()}, impl_->scale};
}

void ImageContext::drawKeptPixels(const uint32_t* pixels, int w, int h, size_t bytesPerRow, int x, int y) {
    if (!pixels || w <= 0 || h <= 0) return;
    // Only wraps the caller's pixels, which have to stay valid until this call returns.
    const QImage picture(reinterpret_cast<const uchar*>(pixels), w, h, qsizetype(bytesPerRow),
                         QImage::Format_ARGB32_Premultiplied);
    QPainter& p = impl_->current();
    p.save();
    // The clip stays where it was set on the target's pixels; only the transform goes.
    p.resetTransform();
    p.setOpacity(1);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(QPoint(x, y), picture);
    p.restore();
}

// Painters have to end before their images are destroyed. A layer still open at this point is
// dropped without being composited.
ImageContext::~ImageContext() {
    for (auto& layer : impl_->layers) layer.painter->end();
    if (impl_->painter.isActive()) impl_->painter.end();
}

int ImageContext::pixelsWide() const { return impl_->image.width(); }
int ImageContext::pixelsHigh() const { return impl_->image.height(); }

// Copies the surface, so later drawing does not change the image. What is inside a layer that is
// still open is not on the surface yet.
Image ImageContext::makeImage() const {
    const QImage& q = impl_->image;
    return Image::fromPixels(q.width(), q.height(), reinterpret_cast<const uint32_t*>(q.constBits()),
                             size_t(q.bytesPerLine()), impl_->scale);
}

// Hands out the surface's own memory without a copy; the pointer should not be kept after the
// reader returns, since further drawing changes the pixels.
void ImageContext::readPixels(
    const std::function<void(const uint32_t* pixels, int pixelsWide, int pixelsHigh, size_t bytesPerRow)>& reader)
    const {
    const QImage& q = impl_->image;
    reader(reinterpret_cast<const uint32_t*>(q.constBits()), q.width(), q.height(), size_t(q.bytesPerLine()));
}

Color ImageContext::pixel(int x, int y) const {
    const QImage& q = impl_->image;
    if (x < 0 || y < 0 || x >= q.width() || y >= q.height()) return Color::clear();
    // QImage::pixel returns the stored premultiplied value for this format, so the alpha is
    // divided out here.
    QColor c = QColor::fromRgba(qUnpremultiply(q.pixel(x, y)));
    return {c.redF(), c.greenF(), c.blueF(), c.alphaF()};
}

// Writes to the surface without the painter, so clip, transform, blend mode and open layers play
// no part.
void ImageContext::fillAll(const Color& c) { impl_->image.fill(toQt(c)); }

namespace {

QPainter::CompositionMode toQt(BlendMode m) {
    switch (m) {
    case BlendMode::normal: return QPainter::CompositionMode_SourceOver;
    case BlendMode::copy: return QPainter::CompositionMode_Source;
    case BlendMode::clear: return QPainter::CompositionMode_Clear;
    case BlendMode::sourceAtop: return QPainter::CompositionMode_SourceAtop;
    case BlendMode::destinationOut: return QPainter::CompositionMode_DestinationOut;
    case BlendMode::multiply: return QPainter::CompositionMode_Multiply;
    }
    return QPainter::CompositionMode_SourceOver;
}

QPen penFor(const GraphicsContext::State& s, const Color& color) {
    QPen pen(qtsupport::toQt(color));
    pen.setWidthF(s.lineWidth);
    // A pen that is not cosmetic scales with the transform, so the line width is in user units.
    pen.setCosmetic(false);
    pen.setCapStyle(s.lineCap == LineCap::butt ? Qt::FlatCap : s.lineCap == LineCap::round ? Qt::RoundCap : Qt::SquareCap);
    pen.setJoinStyle(s.lineJoin == LineJoin::miter ? Qt::MiterJoin : s.lineJoin == LineJoin::round ? Qt::RoundJoin : Qt::BevelJoin);
    if (!s.lineDash.empty() && s.lineWidth > 0) {
        QList<qreal> pattern;
        for (double l : s.lineDash) pattern.push_back(std::max(l, 0.0) / s.lineWidth);
        // Qt expects an even number of entries, so an odd pattern is repeated: 1, 2, 3 becomes 1,
        // 2, 3, 1, 2, 3.
        if (pattern.size() % 2) pattern.append(pattern);
        pen.setDashPattern(pattern);
    }
    return pen;
}

// A blur narrower than a box of three pixels: one pass of the three-tap Gaussian of that sigma along rows and
// columns (a box of one pixel would leave the plane as it was, so a small shadow would not show at all).
void blurAlphaNarrow(std::vector<uint8_t>& a, int w, int h, double sigma) {
    const double side = std::exp(-1 / (2 * sigma * sigma));
    // Weights in 1/65536ths: the centre and each neighbour, summing to exactly one.
    const uint32_t n = uint32_t(std::lround(65536 * side / (1 + 2 * side)));
    const uint32_t c = 65536 - 2 * n;
    // So narrow a blur that the neighbours' weight rounds to nothing leaves the plane as it is.
    if (n == 0) return;
    auto mix = [&](uint32_t left, uint32_t mid, uint32_t right) {
        // Adding 32768 rounds to nearest. Since the weights sum to 65536, three values of 255 give
        // 255 and the result fits a byte.
        return uint8_t((left * n + mid * c + right * n + 32768) >> 16);
    };
    // The row pass writes here and the column pass writes back into the plane. Neighbours beyond
    // the edge count as 0.
    std::vector<uint8_t> tmp(a.size());
    for (int y = 0; y < h; ++y) {
        const uint8_t* in = a.data() + size_t(y) * size_t(w);
        uint8_t* out = tmp.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x)
            out[x] = mix(x > 0 ? in[x - 1] : 0, in[x], x + 1 < w ? in[x + 1] : 0);
    }
    for (int y = 0; y < h; ++y) {
        const uint8_t* above = y > 0 ? tmp.data() + size_t(y - 1) * size_t(w) : nullptr;
        const uint8_t* in = tmp.data() + size_t(y) * size_t(w);
        const uint8_t* below = y + 1 < h ? tmp.data() + size_t(y + 1) * size_t(w) : nullptr;
        uint8_t* out = a.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) out[x] = mix(above ? above[x] : 0, in[x], below ? below[x] : 0);
    }
}

// Three box blurs approximate a Gaussian of sigma = radius / 2 over an alpha plane.
void blurAlpha(std::vector<uint8_t>& a, int w, int h, double radius) {
    double sigma = radius / 2;
    // The negated test turns away a NaN radius as well as zero and negative ones.
    if (!(sigma > 0) || w <= 0 || h <= 0) return;
    // A radius of 4 means sigma 2 and √17 ≈ 4.1, so a box of 4. Then r is 2 and the window
    // actually used is 5, as it needs a centre pixel.
    int box = std::max(1, int(std::lround(std::sqrt(4 * sigma * sigma + 1))));  // √(12σ²/n + 1), n = 3
    int r = box / 2;
    // Reached when the box rounds to 1, that is for a sigma below about 0.56.
    if (r == 0) {
        blurAlphaNarrow(a, w, h, sigma);
        return;
    }
    const int window = 2 * r + 1;
    // Division by the window as a multiplication: exact for every sum of 8-bit values in reach.
    const uint64_t reciprocal = ((uint64_t(1) << 32) + uint64_t(window) - 1) / uint64_t(window);
    // Adding half the window rounds to nearest. With a window of 5 and all pixels 255, the sum
    // 1275 becomes 1277 and averages to 255.
    auto average = [&](int sum) { return uint8_t((uint64_t(sum + window / 2) * reciprocal) >> 32); };
    std::vector<uint8_t> tmp(a.size());
    // Along rows: a running sum per row.
    auto horizontal = [&](const std::vector<uint8_t>& src, std::vector<uint8_t>& dst) {
        for (int y = 0; y < h; ++y) {
            const uint8_t* in = src.data() + size_t(y) * size_t(w);
            uint8_t* out = dst.data() + size_t(y) * size_t(w);
            int sum = 0;
            // Starts with the part of the window right of pixel 0; pixels outside the row add
            // nothing, yet the divisor stays the full window, so the edges fade.
            for (int i = 0; i <= r && i < w; ++i) sum += in[i];
            for (int x = 0; x < w; ++x) {
                out[x] = average(sum);
                // After pixel x is written the window moves on by one: x - r drops out and x + r +
                // 1 comes in, each only if it lies in the row.
                if (x - r >= 0) sum -= in[x - r];
                if (x + r + 1 < w) sum += in[x + r + 1];
            }
        }
    };
    // Along columns: running sums for a whole row at a time, so memory is read in order.
    std::vector<int> sums(size_t(w), 0);
    auto vertical = [&](const std::vector<uint8_t>& src, std::vector<uint8_t>& dst) {
        // The sums are shared by the three passes and still hold the end of the previous one, so
        // they start again from zero.
        std::fill(sums.begin(), sums.end(), 0);
        for (int i = 0; i <= r && i < h; ++i) {
            const uint8_t* in = src.data() + size_t(i) * size_t(w);
            for (int x = 0; x < w; ++x) sums[size_t(x)] += in[x];
        }
        for (int y = 0; y < h; ++y) {
            uint8_t* out = dst.data() + size_t(y) * size_t(w);
            for (int x = 0; x < w; ++x) out[x] = average(sums[size_t(x)]);
            if (y - r >= 0) {
                const uint8_t* leaving = src.data() + size_t(y - r) * size_t(w);
                for (int x = 0; x < w; ++x) sums[size_t(x)] -= leaving[x];
            }
            if (y + r + 1 < h) {
                const uint8_t* entering = src.data() + size_t(y + r + 1) * size_t(w);
                for (int x = 0; x < w; ++x) sums[size_t(x)] += entering[x];
            }
        }
    };
    // Each round goes from the plane to tmp and back, which leaves the final result in the plane.
    for (int k = 0; k < 3; ++k) {
        horizontal(a, tmp);
        vertical(tmp, a);
    }
}

}  // namespace

// Composites a picture (premultiplied, device pixels of `area`) with a blurred, offset, tinted copy of its alpha
// under it; `at` moves the picture's pixels on the surface (a layer smaller than the surface).
static void compositeWithShadow(QPainter& p, const QImage& picture, const QRect& fullArea, const Shadow& shadow, double scale,
                                QPoint at = {}) {
    double blur = std::max(0.0, shadow.blurRadius) * scale;
    // A positive shadow height means up on screen while pixel rows run down, hence the minus: a
    // height of 3 at scale 2 is an offset of -6 rows.
    QPointF offset(shadow.offset.width * scale, -shadow.offset.height * scale);
    // Only the inked part (grown by the blur's reach) is blurred.
    int x0 = fullArea.right() + 1, y0 = fullArea.bottom() + 1, x1 = fullArea.left() - 1, y1 = fullArea.top() - 1;
    // The box starts inside out, so a picture without any ink leaves x1 below x0 and ends in the
    // return below.
    for (int y = fullArea.top(); y <= fullArea.bottom(); ++y) {
        auto* row = reinterpret_cast<const uint32_t*>(picture.constScanLine(y));
        for (int x = fullArea.left(); x <= fullArea.right(); ++x) {
            if (row[x] >> 24) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        }
    }
    if (x1 < x0) return;  // nothing drawn
    // A blur of 3 pixels gives a reach of 8 on every side. The grown box is then cut to the
    // picture.
    int reach = int(std::ceil(blur * 2)) + 2;
    QRect area = QRect(QPoint(x0 - reach, y0 - reach), QPoint(x1 + reach, y1 + reach)) & fullArea;
    int w = area.width(), h = area.height();
    // A wide blur loses nothing at half resolution: the alpha is halved in each direction, blurred by half the
    // radius and drawn back scaled up (bilinear).
    const int factor = blur >= 4 ? 2 : 1;
    // Rounded up, so an odd last row or column keeps a cell: 5 pixels at factor 2 make 3 cells.
    int sw = (w + factor - 1) / factor, sh = (h + factor - 1) / factor;
    std::vector<uint8_t> alpha(size_t(sw) * size_t(sh), 0);
    std::vector<unsigned> rowSums(static_cast<size_t>(sw), 0u);
    for (int y = 0; y < sh; ++y) {
        std::fill(rowSums.begin(), rowSums.end(), 0u);
        int rows = std::min(factor, h - y * factor);
        for (int dy = 0; dy < rows; ++dy) {
            auto* row = reinterpret_cast<const uint32_t*>(picture.constScanLine(area.y() + y * factor + dy)) + area.x();
            if (factor == 2)
                for (int px = 0; px < w; ++px) rowSums[size_t(px >> 1)] += row[px] >> 24;
            else
                for (int px = 0; px < w; ++px) rowSums[size_t(px)] += row[px] >> 24;
        }
        uint8_t* out = alpha.data() + size_t(y) * size_t(sw);
        for (int x = 0; x < sw; ++x) {
            int columns = std::min(factor, w - x * factor);
            // Divides by the pixels really summed: 4 in a full cell at factor 2, 2 along an odd
            // edge and 1 in an odd corner.
            out[x] = uint8_t(rowSums[size_t(x)] / unsigned(rows * columns));
        }
    }
    blurAlpha(alpha, sw, sh, blur / factor);
    QRgb c = qPremultiply(qtsupport::toQt(shadow.effectiveColor()).rgba());
    // Coverage 0...255 → premultiplied shadow pixel.
    std::array<uint32_t, 256> shadeOf;
    // The shadow has one colour, so its 256 possible pixels are computed once and then looked up
    // by coverage.
    for (unsigned k = 0; k < 256; ++k)
        shadeOf[k] = qRgba(qRed(c) * k / 255, qGreen(c) * k / 255, qBlue(c) * k / 255, qAlpha(c) * k / 255);
    QImage shade(sw, sh, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < sh; ++y) {
        auto* row = reinterpret_cast<QRgb*>(shade.scanLine(y));
        const uint8_t* a = alpha.data() + size_t(y) * size_t(sw);
        for (int x = 0; x < sw; ++x) row[x] = shadeOf[a[x]];
    }
    p.save();
    // The rectangles below are in pixels of the target, so the transform must not apply. The
    // opacity and composition mode set by the caller stay in force for both the shadow and the
    // picture.
    p.resetTransform();
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(QRectF(QPointF(area.topLeft() + at) + offset, QSizeF(sw * factor, sh * factor)), shade);
    // Drawn after the shadow so that the picture lies on top.
    p.drawImage(area.topLeft() + at, picture, area);
    p.restore();
}

// The device area a shadowed shape needs: its own bounds, grown by the blur, within reach of the surface.
static QRect shadowArea(const QRectF& deviceBounds, const Shadow& shadow, double scale, const QRect& surface) {
    double blur = std::max(0.0, shadow.blurRadius) * scale;
    QPoint offset(int(std::lround(shadow.offset.width * scale)), int(std::lround(-shadow.offset.height * scale)));
    // The same reach as in compositeWithShadow, so the blur has room to fade out inside the area.
    double margin = std::ceil(blur * 2) + 2;
    QRect area = deviceBounds.adjusted(-margin, -margin, margin, margin).toAlignedRect();
    // A shape off the surface can still cast a shadow onto it: with an offset of 10 to the right,
    // ink at x = -8 shadows x = 2. The surface moved back by the offset is therefore kept as well.
    return area & (surface.translated(-offset) | surface);
}

// Runs the paint callback on the current target, or on a temporary picture when there is a shadow.
// The callback finds the full transform on the painter it is given and must stay within
// userBounds, because the temporary picture is cut to them.
template <class Paint>
static void paintShadowed(ImageContext::Impl& impl, const GraphicsContext::State& s, const QRectF& userBounds, Paint&& paint) {
    QPainter& p = impl.current();
    QTransform T = qtsupport::toQt(s.ctm) * impl.deviceBase();
    // With a shadow, opacity and blend mode act when the finished picture is composited; the
    // temporary painter keeps its defaults, so alpha is not applied twice.
    p.setOpacity(s.alpha);
    p.setCompositionMode(toQt(s.blendMode));
    p.setRenderHint(QPainter::Antialiasing, s.shouldAntialias);
    if (!s.shadow) {
        p.setTransform(T);
        paint(p);
        return;
    }
    QRect area = shadowArea(T.mapRect(userBounds), *s.shadow, impl.scale, impl.currentImage().rect());
    if (area.isEmpty()) return;
    QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        // The block ends this painter before the picture is read.
        QPainter lp(&layer);
        lp.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform, s.shouldAntialias);
        // Shifts the device transform so that the area's top-left corner becomes pixel (0, 0) of
        // the temporary picture.
        lp.setTransform(T * QTransform::fromTranslate(-area.x(), -area.y()));
        paint(lp);
    }
    // The shadow's drawing resets the painter's transform, so the layer's place goes in as an offset.
    compositeWithShadow(p, layer, layer.rect(), *s.shadow, impl.scale, area.topLeft());
}

void ImageContext::doFillPath(const Path& path, FillRule rule) {
    QPainterPath q = qtsupport::toQt(path);
    q.setFillRule(rule == FillRule::evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    QBrush brush(qtsupport::toQt(state().fillColor));
    paintShadowed(*impl_, state(), q.boundingRect(), [&](QPainter& p) { p.fillPath(q, brush); });
}

void ImageContext::doStrokePath(const Path& path) {
    QPainterPath q = qtsupport::toQt(path);
    QPen pen = penFor(state(), state().strokeColor);
    // A stroke reaches half its width to each side, 2 units for a width of 4; the bounds grow by
    // the full width to leave some room for ends and joins.
    double grow = state().lineWidth;
    paintShadowed(*impl_, state(), q.boundingRect().adjusted(-grow, -grow, grow, grow), [&](QPainter& p) {
        p.strokePath(q, pen);
    });
}

// Goes around paintShadowed, so alpha, blend mode and shadow have no effect here; the clip still
// does. The save and restore keep the clearing mode away from later drawing.
void ImageContext::doClearRect(const Rect& r) {
    QPainter& p = impl_->current();
    p.save();
    p.setTransform(qtsupport::toQt(ctm()) * impl_->deviceBase());
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillRect(QRectF(r.x(), r.y(), r.width(), r.height()), Qt::transparent);
    p.restore();
}

void ImageContext::doClip(const Path& path, FillRule rule) {
    QPainter& p = impl_->current();
    QPainterPath q = qtsupport::toQt(path);
    q.setFillRule(rule == FillRule::evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    // Qt maps a clip path with the transform in force when it is set, so the current one has to be
    // installed first.
    p.setTransform(qtsupport::toQt(ctm()) * impl_->deviceBase());
    // A new layer's painter starts without a clip, so the first one set replaces and later ones
    // narrow it. The clip outside the layer takes effect when the layer is drawn back.
    if (p.hasClipping())
        p.setClipPath(q, Qt::IntersectClip);
    else
        p.setClipPath(q, Qt::ReplaceClip);
}

void ImageContext::doGradient(const Gradient& g, Point s, Point e, const std::optional<Rect>& within) {
    QLinearGradient lg(s.x, s.y, e.x, e.y);
    for (size_t i = 0; i < g.colors.size(); ++i) {
        // Colours without a location are spread evenly: three of them sit at 0, 0.5 and 1, and a
        // single one at 0.
        double at = i < g.locations.size() ? g.locations[i]
                                           : (g.colors.size() > 1 ? double(i) / double(g.colors.size() - 1) : 0);
        lg.setColorAt(std::clamp(at, 0.0, 1.0), qtsupport::toQt(g.colors[i]));
    }
    lg.setSpread(QGradient::PadSpread);
    // Without a limit the clip's box is taken back from base space to user space, since the
    // rectangle is filled under the CTM.
    Rect area = within ? *within : ctm().inverted().apply(state().clipBoundingBox);
    QRectF r(area.x(), area.y(), area.width(), area.height());
    paintShadowed(*impl_, state(), r, [&](QPainter& p) { p.fillRect(r, QBrush(lg)); });
}

void ImageContext::doDrawBitmap(const Image& image, const Rect& rect, double opacity, const std::optional<Color>& tint) {
    // An image drawn on demand has no pixels, so nothing is drawn for it here.
    if (!image.pixels()) return;
    QImage q(reinterpret_cast<const uchar*>(image.pixels()), image.pixelsWide(), image.pixelsHigh(),
             image.pixelsWide() * 4, QImage::Format_ARGB32_Premultiplied);
    QImage tinted;
    if (tint) {
        // The wrapped pixels belong to the shared image, so the tint is painted on a deep copy.
        // SourceIn replaces the colour and multiplies the tint's alpha by the alpha already there.
        tinted = q.copy();
        QPainter tp(&tinted);
        tp.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tp.fillRect(tinted.rect(), qtsupport::toQt(*tint));
        tp.end();
    }
    const QImage& source = tint ? tinted : q;
    QTransform T = qtsupport::toQt(ctm()) * impl_->deviceBase();
    // An unflipped base turns y over and so has a negative determinant, which here means that y
    // points up on screen.
    bool upOnScreen = (T.determinant() < 0) != state().mirrored;  // device rows run down
    double sx = rect.width() / image.pixelsWide(), sy = rect.height() / image.pixelsHigh();
    // Row 0 is the top of the picture, so with y up it goes to the far edge: 40 rows in a
    // rectangle at y 10 with height 20 put row 0 at 30 and the end of the last row at 10.
    QTransform place = upOnScreen ? QTransform(sx, 0, 0, -sy, rect.x(), rect.y() + rect.height())
                                  : QTransform(sx, 0, 0, sy, rect.x(), rect.y());
    // A copy, so that the extra opacity multiplies into the alpha for this drawing alone: 0.5 on
    // top of 0.5 gives 0.25.
    State s = state();
    s.alpha *= opacity;
    QRectF bounds(rect.x(), rect.y(), rect.width(), rect.height());
    paintShadowed(*impl_, s, bounds, [&](QPainter& p) {
        // Bitmap pixels are placed in the rectangle first and then follow the painter's transform,
        // which in a shadowed drawing already holds the shift to the temporary picture.
        p.setTransform(place * p.transform());
        p.drawImage(QPointF(0, 0), source);
    });
}

namespace {

// Glyph outlines are costly to make (the font's hinting program runs for each); they are kept per face, size and
// glyph, a bounded number of them, shared by every context and thread.
class GlyphPathCache {
public:
    // The cache's lock is released while the outline is made, so two threads may make the same
    // one; emplace keeps the first and both get a valid path.
    QPainterPath path(const QRawFont& raw, uint32_t glyph) {
        Key key{raw.familyName() + QLatin1Char('|') + raw.styleName(), raw.pixelSize(), glyph};
        {
            std::lock_guard lock(mutex_);
            auto it = paths_.find(key);
            if (it != paths_.end()) return it->second;
        }
        QPainterPath p;
        {
            // Guards the call into the font with the process-wide text lock. The cache's own mutex
            // is not held here, so the two locks do not nest.
            std::lock_guard textLock(qtsupport::textMutex());
            p = raw.pathForGlyph(glyph);
        }
        std::lock_guard lock(mutex_);
        // When full, the cache is emptied as a whole. Paths already handed out are copies and stay
        // valid.
        if (paths_.size() >= 8192) paths_.clear();
        paths_.emplace(std::move(key), p);
        return p;
    }

private:
    struct Key {
        QString face;
        double size;
        uint32_t glyph;
        // Compares the numbers first, so the face names are compared only when glyph and size are
        // equal.
        bool operator<(const Key& o) const { return std::tie(glyph, size, face) < std::tie(o.glyph, o.size, o.face); }
    };
    std::mutex mutex_;
    std::map<Key, QPainterPath> paths_;
};

GlyphPathCache& glyphPaths() {
    static GlyphPathCache* cache = new GlyphPathCache;  // lives as long as the process
    return *cache;
}

}  // namespace

namespace {

// A glyph (or the stroke around it) rendered as coverage at one device transform and one quarter-pixel offset;
// pixel (0, 0) of `alpha` sits at the device pixel (floor(x) + left, floor(y) + top) for a glyph origin at (x, y).
struct GlyphMask {
    // Stays null for a glyph without an outline, such as a space; paintMasks skips those.
    QImage alpha;  // Format_Alpha8
    int left = 0, top = 0;
};

class GlyphMaskCache {
public:
    // The key holds the transform without its translation plus the offset in quarters of a pixel,
    // so a glyph repeated along a line can reuse its masks.
    std::shared_ptr<const GlyphMask> get(const QRawFont& raw, uint32_t glyph, const QTransform& linear, double strokeWidth,
                                         int fx, int fy) {
        Key key{raw.familyName() + QLatin1Char('|') + raw.styleName(), raw.pixelSize(), glyph,
                {linear.m11(), linear.m12(), linear.m21(), linear.m22()}, strokeWidth, fx, fy};
        {
            std::lock_guard lock(mutex_);
            auto it = masks_.find(key);
            if (it != masks_.end()) return it->second;
        }
        auto mask = std::make_shared<GlyphMask>();
        // The outline is brought to device pixels first and shifted afterwards, so an offset of 2
        // means half a device pixel whatever the scale.
        QPainterPath outline = linear.map(glyphPaths().path(raw, glyph)).translated(fx / 4.0, fy / 4.0);
        if (strokeWidth > 0 && !outline.isEmpty()) {
            QPainterPathStroker stroker;
            stroker.setWidth(strokeWidth);
            stroker.setJoinStyle(Qt::RoundJoin);
            stroker.setCapStyle(Qt::RoundCap);
            outline = stroker.createStroke(outline);
        }
        if (!outline.isEmpty()) {
            QRectF box = outline.boundingRect();
            // One spare pixel all round for soft edges: an outline from -0.3 to 5.2 gives left =
            // -2 and a width of 9.
            mask->left = int(std::floor(box.left())) - 1;
            mask->top = int(std::floor(box.top())) - 1;
            int w = int(std::ceil(box.right())) + 1 - mask->left, h = int(std::ceil(box.bottom())) + 1 - mask->top;
            // A mask of 8192 pixels or more on a side is not rendered, and its null image makes
            // paintMasks pass over the glyph.
            if (w > 0 && h > 0 && w < 8192 && h < 8192) {
                mask->alpha = QImage(w, h, QImage::Format_Alpha8);
                mask->alpha.fill(0);
                QPainter p(&mask->alpha);
                p.setRenderHint(QPainter::Antialiasing);
                p.translate(-mask->left, -mask->top);
                outline.setFillRule(Qt::WindingFill);
                p.fillPath(outline, Qt::white);
            }
        }
        std::lock_guard lock(mutex_);
        // Clearing drops only the cache's references; a drawing in progress holds its masks
        // through shared pointers.
        if (masks_.size() >= 4096) masks_.clear();
        masks_.emplace(std::move(key), mask);
        return mask;
    }

private:
    struct Key {
        QString face;
        double size;
        uint32_t glyph;
        std::array<double, 4> linear;
        double stroke;
        int fx, fy;
        auto tie() const { return std::tie(glyph, size, fx, fy, stroke, linear, face); }
        bool operator<(const Key& o) const { return tie() < o.tie(); }
    };
    std::mutex mutex_;
    std::map<Key, std::shared_ptr<const GlyphMask>> masks_;
};

GlyphMaskCache& glyphMasks() {
    static GlyphMaskCache* cache = new GlyphMaskCache;  // lives as long as the process
    return *cache;
}

// Paints coverage masks in one colour: straight into the pixels when nothing clips and the blend is plain,
// otherwise through the painter.
void paintMasks(QPainter& p, const std::vector<std::pair<std::shared_ptr<const GlyphMask>, QPoint>>& masks, const QColor& color) {
    // Null when the painter works on something other than a QImage, which leads to the painter
    // route below.
    auto* image = dynamic_cast<QImage*>(p.device());
    bool direct = image && image->format() == QImage::Format_ARGB32_Premultiplied && !p.hasClipping() &&
                  p.compositionMode() == QPainter::CompositionMode_SourceOver;
    const double opacity = p.opacity();
    const QRgb premultiplied = qPremultiply(color.rgba());
    for (const auto& [mask, at] : masks) {
        if (mask->alpha.isNull()) continue;
        int x0 = at.x() + mask->left, y0 = at.y() + mask->top;
        if (!direct) {
            QImage tinted(mask->alpha.size(), QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < tinted.height(); ++y) {
                const uchar* a = mask->alpha.constScanLine(y);
                auto* row = reinterpret_cast<QRgb*>(tinted.scanLine(y));
                for (int x = 0; x < tinted.width(); ++x) {
                    unsigned c = a[x];
                    row[x] = qRgba(qRed(premultiplied) * c / 255, qGreen(premultiplied) * c / 255,
                                   qBlue(premultiplied) * c / 255, qAlpha(premultiplied) * c / 255);
                }
            }
            p.save();
            // The mask's position is already in device pixels. The painter's clip, opacity and
            // blend mode still apply to the picture.
            p.resetTransform();
            p.drawImage(QPoint(x0, y0), tinted);
            p.restore();
            continue;
        }
        const unsigned sa = qAlpha(premultiplied), sr = qRed(premultiplied), sg = qGreen(premultiplied), sb = qBlue(premultiplied);
        // Opacity in 256ths, so that full opacity is exactly 256 and a shift can replace the
        // division: at one half, a coverage of 200 becomes 100.
        const unsigned scale = unsigned(std::lround(std::clamp(opacity, 0.0, 1.0) * 256));
        // x / 255 for x ≤ 255 × 255, rounded, without a division.
        auto div255 = [](unsigned x) { x += 128; return (x + (x >> 8)) >> 8; };
        int w = mask->alpha.width(), h = mask->alpha.height();
        // Cuts the mask to the image, as no painter does it on this route: with x0 = -3 the first
        // column used is 3.
        int xs = std::max(0, -x0), ys = std::max(0, -y0);
        int xe = std::min(w, image->width() - x0), ye = std::min(h, image->height() - y0);
        for (int y = ys; y < ye; ++y) {
            const uchar* a = mask->alpha.constScanLine(y);
            auto* row = reinterpret_cast<QRgb*>(image->scanLine(y0 + y)) + x0;
            for (int x = xs; x < xe; ++x) {
                unsigned coverage = scale == 256 ? a[x] : a[x] * scale >> 8;
                if (!coverage) continue;
                unsigned ca = div255(sa * coverage);
                unsigned inv = 255 - ca;
                QRgb d = row[x];
                // The new pixel is fully opaque, so nothing of the old one remains and the colour
                // is stored as it is.
                if (inv == 0) {
                    row[x] = premultiplied;
                    continue;
                }
                // Source over in premultiplied form: opaque black at coverage 128 on opaque white
                // leaves 127 in each colour and 128 + 127 = 255 in alpha.
                row[x] = qRgba(div255(sr * coverage) + div255(qRed(d) * inv), div255(sg * coverage) + div255(qGreen(d) * inv),
                               div255(sb * coverage) + div255(qBlue(d) * inv), ca + div255(qAlpha(d) * inv));
            }
        }
    }
}

}  // namespace

void ImageContext::doDrawGlyphs(const GlyphRun& run, Point origin) {
    const QRawFont& raw = run.font.data().raw;
    if (!raw.isValid()) return;
    const State& s = state();
    AffineTransform m = run.font.matrix();
    bool fill = s.textDrawingMode != TextDrawingMode::stroke;
    bool stroke = s.textDrawingMode != TextDrawingMode::fill && s.lineWidth > 0;
    // Limited to the shorter list, so that each glyph drawn has a position.
    size_t count = std::min(run.glyphs.size(), run.positions.size());
    // Glyph space runs y-down; user space y-up: flip, then the font's matrix.
    QTransform glyphSpace = QTransform(1, 0, 0, -1, 0, 0) * QTransform(m.a, m.b, m.c, m.d, 0, 0);
    // A negative inset grows the box, which gives strokes around the glyphs room in a shadow's
    // temporary picture.
    Rect bounds = run.typographicBounds().offsetBy(origin.x, origin.y).insetBy(-s.lineWidth, -s.lineWidth);
    QRectF userBounds(bounds.x(), bounds.y(), bounds.width(), bounds.height());
    QColor fillColor = qtsupport::toQt(s.fillColor), strokeColor = qtsupport::toQt(s.strokeColor);
    paintShadowed(*impl_, s, userBounds, [&](QPainter& p) {
        // Read from the painter and not rebuilt from the CTM, because in a shadowed drawing it
        // includes the shift to the temporary picture.
        QTransform device = p.transform();
        QTransform linear(device.m11(), device.m12(), device.m21(), device.m22(), 0, 0);
        QTransform glyphLinear = glyphSpace * linear;
        // A stroke width in device pixels: user width times the transform's scale.
        double scale = std::sqrt(std::abs(linear.determinant()));
        std::vector<std::pair<std::shared_ptr<const GlyphMask>, QPoint>> fills, strokes;
        for (size_t i = 0; i < count; ++i) {
            QPointF at = device.map(QPointF(origin.x + run.positions[i].x, origin.y + run.positions[i].y));
            double fx = std::floor(at.x()), fy = std::floor(at.y());
            // Positions snap to quarter pixels: 10.3 becomes pixel 10 with offset 1, while 10.9
            // rounds to 4 quarters, which is carried over below to pixel 11 with offset 0.
            int qx = int(std::lround((at.x() - fx) * 4)), qy = int(std::lround((at.y() - fy) * 4));
            // Positions that are not finite or lie absurdly far out are skipped before they are
            // converted to int.
            if (!std::isfinite(fx) || !std::isfinite(fy) || std::abs(fx) > 1e7 || std::abs(fy) > 1e7) continue;
            QPoint pixel(int(fx) + qx / 4, int(fy) + qy / 4);
            qx %= 4;
            qy %= 4;
            if (fill) fills.emplace_back(glyphMasks().get(raw, run.glyphs[i], glyphLinear, 0, qx, qy), pixel);
            if (stroke) strokes.emplace_back(glyphMasks().get(raw, run.glyphs[i], glyphLinear, s.lineWidth * scale, qx, qy), pixel);
        }
        // All fills come before all strokes, so a glyph's fill cannot cover its neighbour's
        // stroke.
        paintMasks(p, fills, fillColor);
        paintMasks(p, strokes, strokeColor);
    });
}

// Called while state() still has the outer shadow, which decides how much room the layer needs.
// The area is worked out in surface pixels and then backed by a cleared buffer.
void ImageContext::doBeginLayer(const std::optional<Rect>& bounds) {
    Impl::Layer layer;
    const QRect surface = impl_->image.rect();
    // The layer covers what can show: the bounds drawn in, within the clip and the layer it opens in (surface pixels).
    const Rect c = state().clipBoundingBox;
    QRect area = impl_->base.mapRect(QRectF(c.x(), c.y(), c.width(), c.height())).toAlignedRect() & surface;
    if (!impl_->layers.empty()) area &= impl_->layers.back().area;
    // Room for a shadow of the whole layer: what lies outside the clip may cast one into it.
    if (state().shadow) area = shadowArea(QRectF(area), *state().shadow, impl_->scale, surface);
    if (bounds) {
        // Uses the surface's base and not deviceBase(), since the area is measured on the surface
        // even inside another layer.
        QTransform T = qtsupport::toQt(ctm()) * impl_->base;
        Rect b = *bounds;
        area &= T.mapRect(QRectF(b.x(), b.y(), b.width(), b.height())).toAlignedRect().adjusted(-1, -1, 1, 1);
        // And room around the drawing for the shadow's blur.
        if (state().shadow) area = shadowArea(QRectF(area), *state().shadow, impl_->scale, surface);
    }
    if (area.isEmpty()) area = QRect(area.topLeft(), QSize(1, 1));  // drawn into, never shown
    layer.area = area;
    const size_t pixels = size_t(area.width()) * size_t(area.height());
    // A kept buffer large enough serves again; only the pixels of the area are cleared.
    auto spare = std::find_if(impl_->spareStorage.begin(), impl_->spareStorage.end(),
                              [&](const std::vector<uint32_t>& v) { return v.size() >= pixels; });
    if (spare != impl_->spareStorage.end()) {
        layer.storage = std::move(*spare);
        impl_->spareStorage.erase(spare);
        // A reused buffer still holds the previous layer's pixels, which would show through.
        std::fill_n(layer.storage.begin(), pixels, 0u);
    } else {
        layer.storage.assign(pixels, 0u);
    }
    layer.image = std::make_unique<QImage>(reinterpret_cast<uchar*>(layer.storage.data()), area.width(),
                                           area.height(), qsizetype(area.width()) * 4,
                                           QImage::Format_ARGB32_Premultiplied);
    layer.painter = std::make_unique<QPainter>(layer.image.get());
    layer.painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // Moving the layer keeps the addresses of its heap buffer and image, so the image's pixel
    // pointer and the painter's device stay valid.
    impl_->layers.push_back(std::move(layer));
}

void ImageContext::doEndLayer(const State& atBegin) {
    if (impl_->layers.empty()) return;
    // Taken off the list first, so that current() and currentOrigin() refer to the target the
    // layer is drawn back into.
    Impl::Layer layer = std::move(impl_->layers.back());
    impl_->layers.pop_back();
    // Painting has to be finished before the image is read.
    layer.painter->end();
    QPainter& p = impl_->current();
    // The layer's place in the target it returns to.
    const QPoint at = layer.area.topLeft() - impl_->currentOrigin();
    p.save();
    p.setOpacity(atBegin.alpha);
    p.setCompositionMode(toQt(atBegin.blendMode));
    if (atBegin.shadow) {
        // The shadow is made from the alpha of the whole layer, so overlapping shapes inside it
        // cast one shadow together.
        compositeWithShadow(p, *layer.image, layer.image->rect(), *atBegin.shadow, impl_->scale, at);
    } else {
        p.resetTransform();
        p.drawImage(at, *layer.image);
    }
    p.restore();
    // Painter and image go first because they refer to the storage that is about to be handed on.
    layer.painter.reset();
    layer.image.reset();
    // A few buffers are kept; the smallest goes when there are more.
    impl_->spareStorage.push_back(std::move(layer.storage));
    if (impl_->spareStorage.size() > 4) {
        // With a fifth buffer the smallest is given up, as the larger ones can serve more layers.
        auto smallest = std::min_element(impl_->spareStorage.begin(), impl_->spareStorage.end(),
                                         [](const auto& x, const auto& y) { return x.size() < y.size(); });
        impl_->spareStorage.erase(smallest);
    }
}

// Saves the painter's clip along with the state. Beginning a layer saves before the new painter
// exists, and ending one restores after that painter is gone, so both calls reach the same
// painter.
void ImageContext::didSave() { impl_->current().save(); }
void ImageContext::didRestore() { impl_->current().restore(); }

}  // namespace platform
