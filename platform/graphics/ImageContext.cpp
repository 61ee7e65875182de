#include "platform/graphics/ImageContext.h"

#include "platform/graphics/QtSupport.h"

#include <QLinearGradient>
#include <QPainter>

#include <cmath>
#include <cstring>

namespace platform {
using namespace qtsupport;

struct ImageContext::Impl {
    QImage image;
    QPainter painter;
    QTransform base;
    double scale = 1;
};

ImageContext::ImageContext(int w, int h, bool flipped, double scale)
    : GraphicsContext(Size{std::max(0, w) / (scale > 0 ? scale : 1), std::max(0, h) / (scale > 0 ? scale : 1)}, flipped),
      impl_(std::make_unique<Impl>()) {
    ensureGui();
    if (!(scale > 0)) scale = 1;
    impl_->scale = scale;
    impl_->image = QImage(std::max(1, w), std::max(1, h), QImage::Format_ARGB32_Premultiplied);
    impl_->image.fill(Qt::transparent);
    impl_->base = flipped ? QTransform::fromScale(scale, scale) : QTransform(scale, 0, 0, -scale, 0, h);
    impl_->painter.begin(&impl_->image);
    impl_->painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
}

ImageContext::~ImageContext() {
    if (impl_->painter.isActive()) impl_->painter.end();
}

int ImageContext::pixelsWide() const { return impl_->image.width(); }
int ImageContext::pixelsHigh() const { return impl_->image.height(); }

Image ImageContext::makeImage() const {
    const QImage& q = impl_->image;
    return Image::fromPixels(q.width(), q.height(), reinterpret_cast<const uint32_t*>(q.constBits()),
                             size_t(q.bytesPerLine()), impl_->scale);
}

Color ImageContext::pixel(int x, int y) const {
    const QImage& q = impl_->image;
    if (x < 0 || y < 0 || x >= q.width() || y >= q.height()) return Color::clear();
    QColor c = QColor::fromRgba(qUnpremultiply(q.pixel(x, y)));
    return {c.redF(), c.greenF(), c.blueF(), c.alphaF()};
}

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
    pen.setCosmetic(false);
    pen.setCapStyle(s.lineCap == LineCap::butt ? Qt::FlatCap : s.lineCap == LineCap::round ? Qt::RoundCap : Qt::SquareCap);
    pen.setJoinStyle(s.lineJoin == LineJoin::miter ? Qt::MiterJoin : s.lineJoin == LineJoin::round ? Qt::RoundJoin : Qt::BevelJoin);
    if (!s.lineDash.empty() && s.lineWidth > 0) {
        QList<qreal> pattern;
        for (double l : s.lineDash) pattern.push_back(std::max(l, 0.0) / s.lineWidth);
        if (pattern.size() % 2) pattern.append(pattern);
        pen.setDashPattern(pattern);
    }
    return pen;
}

// Three box blurs approximate a Gaussian of sigma = radius / 2 over an alpha plane.
void blurAlpha(std::vector<uint8_t>& a, int w, int h, double radius) {
    double sigma = radius / 2;
    if (!(sigma > 0.3)) return;
    int box = std::max(1, int(std::lround(std::sqrt(4 * sigma * sigma + 1))));  // √(12σ²/n + 1), n = 3
    int r = box / 2;
    std::vector<uint8_t> tmp(a.size());
    auto pass = [&](std::vector<uint8_t>& src, std::vector<uint8_t>& dst, bool horizontal) {
        int lines = horizontal ? h : w, len = horizontal ? w : h;
        size_t step = horizontal ? 1 : size_t(w);
        int window = 2 * r + 1;
        for (int line = 0; line < lines; ++line) {
            size_t start = horizontal ? size_t(line) * size_t(w) : size_t(line);
            int sum = 0;
            for (int i = -r; i <= r; ++i) sum += (i >= 0 && i < len) ? src[start + size_t(i) * step] : 0;
            for (int i = 0; i < len; ++i) {
                dst[start + size_t(i) * step] = uint8_t((sum + window / 2) / window);
                int out = i - r, in = i + r + 1;
                if (out >= 0) sum -= src[start + size_t(out) * step];
                if (in < len) sum += src[start + size_t(in) * step];
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(a, tmp, true);
        pass(tmp, a, false);
    }
}

}  // namespace

template <class Paint>
static void paintShadowed(ImageContext::Impl& impl, const GraphicsContext::State& s, const QRectF& userBounds, Paint&& paint) {
    QPainter& p = impl.painter;
    QTransform T = qtsupport::toQt(s.ctm) * impl.base;
    p.setOpacity(s.alpha);
    p.setCompositionMode(toQt(s.blendMode));
    p.setRenderHint(QPainter::Antialiasing, s.shouldAntialias);
    if (!s.shadow) {
        p.setTransform(T);
        paint(p);
        return;
    }
    const Shadow& shadow = *s.shadow;
    double blur = std::max(0.0, shadow.blurRadius) * impl.scale;
    QPointF offset(shadow.offset.width * impl.scale, -shadow.offset.height * impl.scale);
    double margin = std::ceil(blur * 2) + 2;
    QRectF dev = T.mapRect(userBounds).adjusted(-margin, -margin, margin, margin);
    // The layer must cover the shape and, moved by the offset, the visible part of its shadow.
    QRect imageRect = impl.image.rect();
    QRect area = dev.toAlignedRect() & (imageRect.translated(-offset.toPoint()) | imageRect);
    if (area.isEmpty()) return;
    QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        lp.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform, s.shouldAntialias);
        lp.setTransform(T * QTransform::fromTranslate(-area.x(), -area.y()));
        paint(lp);
    }
    int w = layer.width(), h = layer.height();
    std::vector<uint8_t> alpha(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<const uint32_t*>(layer.constScanLine(y));
        for (int x = 0; x < w; ++x) alpha[size_t(y) * size_t(w) + size_t(x)] = uint8_t(row[x] >> 24);
    }
    blurAlpha(alpha, w, h, blur);
    Color c = shadow.effectiveColor();
    QImage shade(area.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(shade.scanLine(y));
        for (int x = 0; x < w; ++x) {
            double a = alpha[size_t(y) * size_t(w) + size_t(x)] / 255.0 * std::clamp(c.alpha, 0.0, 1.0);
            auto ch = [&](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * a * 255)); };
            row[x] = uint32_t(std::lround(a * 255)) << 24 | ch(c.red) << 16 | ch(c.green) << 8 | ch(c.blue);
        }
    }
    p.save();
    p.resetTransform();
    p.drawImage(QPointF(area.topLeft()) + offset, shade);
    p.drawImage(area.topLeft(), layer);
    p.restore();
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
    double grow = state().lineWidth;
    paintShadowed(*impl_, state(), q.boundingRect().adjusted(-grow, -grow, grow, grow), [&](QPainter& p) {
        p.strokePath(q, pen);
    });
}

void ImageContext::doClearRect(const Rect& r) {
    QPainter& p = impl_->painter;
    p.save();
    p.setTransform(qtsupport::toQt(ctm()) * impl_->base);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillRect(QRectF(r.x(), r.y(), r.width(), r.height()), Qt::transparent);
    p.restore();
}

void ImageContext::doClip(const Path& path, FillRule rule) {
    QPainter& p = impl_->painter;
    QPainterPath q = qtsupport::toQt(path);
    q.setFillRule(rule == FillRule::evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    p.setTransform(qtsupport::toQt(ctm()) * impl_->base);
    if (p.hasClipping())
        p.setClipPath(q, Qt::IntersectClip);
    else
        p.setClipPath(q, Qt::ReplaceClip);
}

void ImageContext::doGradient(const Gradient& g, Point s, Point e, const std::optional<Rect>& within) {
    QLinearGradient lg(s.x, s.y, e.x, e.y);
    for (size_t i = 0; i < g.colors.size(); ++i) {
        double at = i < g.locations.size() ? g.locations[i]
                                           : (g.colors.size() > 1 ? double(i) / double(g.colors.size() - 1) : 0);
        lg.setColorAt(std::clamp(at, 0.0, 1.0), qtsupport::toQt(g.colors[i]));
    }
    lg.setSpread(QGradient::PadSpread);
    Rect area = within ? *within : ctm().inverted().apply(state().clipBoundingBox);
    QRectF r(area.x(), area.y(), area.width(), area.height());
    paintShadowed(*impl_, state(), r, [&](QPainter& p) { p.fillRect(r, QBrush(lg)); });
}

void ImageContext::doDrawBitmap(const Image& image, const Rect& rect, double opacity, const std::optional<Color>& tint) {
    if (!image.pixels()) return;
    QImage q(reinterpret_cast<const uchar*>(image.pixels()), image.pixelsWide(), image.pixelsHigh(),
             image.pixelsWide() * 4, QImage::Format_ARGB32_Premultiplied);
    QImage tinted;
    if (tint) {
        tinted = q.copy();
        QPainter tp(&tinted);
        tp.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tp.fillRect(tinted.rect(), qtsupport::toQt(*tint));
        tp.end();
    }
    const QImage& source = tint ? tinted : q;
    QTransform T = qtsupport::toQt(ctm()) * impl_->base;
    bool upOnScreen = T.determinant() < 0;  // device rows run down
    double sx = rect.width() / image.pixelsWide(), sy = rect.height() / image.pixelsHigh();
    QTransform place = upOnScreen ? QTransform(sx, 0, 0, -sy, rect.x(), rect.y() + rect.height())
                                  : QTransform(sx, 0, 0, sy, rect.x(), rect.y());
    State s = state();
    s.alpha *= opacity;
    QRectF bounds(rect.x(), rect.y(), rect.width(), rect.height());
    paintShadowed(*impl_, s, bounds, [&](QPainter& p) {
        p.setTransform(place * p.transform());
        p.drawImage(QPointF(0, 0), source);
    });
}

void ImageContext::doDrawGlyphs(const GlyphRun& run, Point origin) {
    const QRawFont& raw = run.font.data().raw;
    if (!raw.isValid()) return;
    AffineTransform m = run.font.matrix();
    QTransform glyphSpace = QTransform(1, 0, 0, -1, 0, 0) * QTransform(m.a, m.b, m.c, m.d, 0, 0);
    QPainterPath text;
    for (size_t i = 0; i < run.glyphs.size() && i < run.positions.size(); ++i) {
        QPainterPath g = raw.pathForGlyph(run.glyphs[i]);
        if (g.isEmpty()) continue;
        QTransform t = glyphSpace * QTransform::fromTranslate(origin.x + run.positions[i].x, origin.y + run.positions[i].y);
        text.addPath(t.map(g));
    }
    if (text.isEmpty()) return;
    text.setFillRule(Qt::WindingFill);
    const State& s = state();
    bool fill = s.textDrawingMode != TextDrawingMode::stroke;
    bool stroke = s.textDrawingMode != TextDrawingMode::fill && s.lineWidth > 0;
    QBrush brush(qtsupport::toQt(s.fillColor));
    QPen pen = penFor(s, s.strokeColor);
    pen.setJoinStyle(Qt::RoundJoin);
    double grow = stroke ? s.lineWidth : 0;
    paintShadowed(*impl_, s, text.boundingRect().adjusted(-grow, -grow, grow, grow), [&](QPainter& p) {
        if (fill) p.fillPath(text, brush);
        if (stroke) p.strokePath(text, pen);
    });
}

void ImageContext::didSave() { impl_->painter.save(); }
void ImageContext::didRestore() { impl_->painter.restore(); }

}  // namespace platform
