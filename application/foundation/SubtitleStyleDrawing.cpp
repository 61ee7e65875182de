// The drawing side of a subtitle style: the font for a reference width, the room around drawn content, and the box
// behind the lines of a text.
#include "application/foundation/SubtitleStyle.h"

#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Path.h"

#include <cmath>
#include <numbers>

namespace tavren {

using namespace platform;

Font SubtitleStyle::font(double width, double) const {
    double size = width * fontSize / 640;
    if (std::isnan(size)) size = fontSizeMin;
    size = std::max(size, fontSizeMin);
    size = std::min(size, fontSizeMax);
    if (!std::isfinite(size) || size <= 0) size = Font::systemFontSize();
    if (fontName == monospacedDigitFontName) return Font::monospacedDigitSystemFont(size, Font::Weight::regular);
    if (auto named = Font::named(fontName, size)) return *named;
    return Font::systemFont(size);
}

EdgeInsets SubtitleStyle::drawingInsets(double width) const {
    double k = width / 640;
    double r = shadowRadius * k, o = shadowOffset * k;
    EdgeInsets insets;
    if (shadowOffset > 0 || shadowRadius > 0) {
        double a = shadowAngle * std::numbers::pi / 180;
        double x = std::cos(a) * o, y = std::sin(a) * o;
        if (x >= 0) {
            insets.right = r + x;
            insets.left = std::max(0.0, r - x);
        } else {
            insets.right = std::max(0.0, r + x);
            insets.left = r - x;
        }
        if (y >= 0) {
            insets.top = r + y;
            insets.bottom = std::max(0.0, r - y);
        } else {
            insets.top = std::max(0.0, r + y);
            insets.bottom = r - y;
        }
    }
    if (boxStyle != BoxStyle::none && (boxMargin.width > 0 || boxMargin.height > 0)) {
        double mw = boxMargin.width * k, mh = boxMargin.height * k;
        insets.left = std::max(insets.left, mw);
        insets.right = std::max(insets.right, mw);
        insets.top = std::max(insets.top, mh);
        insets.bottom = std::max(insets.bottom, mh);
    }
    return insets;
}

SubtitleStyle SubtitleStyle::visibleAt(double width, double scale) const {
    SubtitleStyle s = *this;
    if (!(std::isfinite(width) && width > 0 && std::isfinite(scale) && scale > 0)) return s;
    const double k = width / 640;
    // The stroke is centred on the glyphs' edges (half of it lies outside), its width a hundredth part of the font
    // size per unit.
    constexpr double outlinePixels = 2, blurPixels = 2;
    const double pointSize = font(width).pointSize();
    if (outlineWidth > 0 && pointSize > 0 && k * outlineWidth / 100 * pointSize * scale < outlinePixels)
        s.outlineWidth = outlinePixels / scale * 100 / (k * pointSize);
    if (shadowRadius > 0 && shadowRadius * k * scale < blurPixels) s.shadowRadius = blurPixels / (scale * k);
    return s;
}

void SubtitleStyle::drawBox(GraphicsContext& context, const std::vector<Rect>& lineRects, const Rect& textRect,
                            double width, double) const {
    if (boxStyle == BoxStyle::none || lineRects.empty()) return;
    std::vector<Rect> lines = lineRects;
    if (!lines.empty() && lines.front().width() == 0) lines.erase(lines.begin());
    if (!lines.empty() && lines.back().width() == 0) lines.pop_back();
    if (lines.empty()) return;

    double k = width / 640;
    Size m{boxMargin.width * k, boxMargin.height * k};
    double c = boxCornerRadius;
    auto place = [&](Rect r) {
        r = r.offsetBy(textRect.x(), textRect.y());
        if (m.width > 0 || m.height > 0) r = Rect{r.x() - m.width, r.y() - m.height, r.width() + 2 * m.width, r.height() + 2 * m.height};
        return r;
    };
    auto linePath = [&] {
        Path path;
        for (const Rect& r : lines)
            if (r.width() > 0) path.addRoundedRect(place(r), c, c);
        return path;
    };
    auto boundsRect = [&] {
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        for (const Rect& r : lines) {
            x0 = std::min(x0, r.minX());
            y0 = std::min(y0, r.minY());
            x1 = std::max(x1, r.maxX());
            y1 = std::max(y1, r.maxY());
        }
        return place(Rect{x0, y0, x1 - x0, y1 - y0});
    };

    context.saveGState();
    switch (boxStyle) {
    case BoxStyle::none: break;
    case BoxStyle::line:
        context.setFillColor(boxColor);
        context.fillPath(linePath(), FillRule::winding);
        break;
    case BoxStyle::bounds:
        context.setFillColor(boxColor);
        context.fillRoundedRect(boundsRect(), c);
        break;
    case BoxStyle::twotone:
        context.setFillColor(boxColor.withAlpha(boxColor.alpha * 0.5));
        context.fillRoundedRect(boundsRect(), c);
        context.fillPath(linePath(), FillRule::winding);
        break;
    }
    context.restoreGState();
}

}  // namespace tavren
