#include "application/foundation/GeometryExtensions.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/NumericConversion.h"

namespace tavren {

using platform::Rect;
using platform::Size;

Rect aligned(RectAlignment alignment, const Rect& c, const Rect& r) {
    const uint64_t a = alignment.rawValue;
    double x = r.origin.x, y = r.origin.y;
    const double w = r.size.width, h = r.size.height;
    if (a & RectAlignment::leftOutside) x = c.minX() - w;
    else if (a & RectAlignment::left) x = c.minX();
    else if (a & RectAlignment::centerX) x = c.minX() + (c.width() - w) * 0.5;
    else if (a & RectAlignment::right) x = c.maxX() - w;
    else if (a & RectAlignment::rightOutside) x = c.maxX();
    if (a & RectAlignment::topOutside) y = c.maxY();
    else if (a & RectAlignment::top) y = c.maxY() - h;
    else if (a & RectAlignment::centerY) y = c.minY() + (c.height() - h) * 0.5;
    else if (a & RectAlignment::bottom) y = c.minY();
    else if (a & RectAlignment::bottomOutside) y = c.minY() - h;
    return Rect(x, y, w, h);
}

namespace {

// The ratio to use and whether the size comes back unchanged.
bool aspectRatio(Size size, Size aspect, double& ratio, double& current) {
    current = size.width / size.height;
    if (aspect.height == 0) {
        ratio = 1;
        return size.height == 0 || current == 1;
    }
    ratio = aspect.width / aspect.height;
    if (size.height == 0) return ratio == 1;
    return ratio == current;
}

}  // namespace

Size fittingSize(Size size, Size aspect) {
    double r = 0, e = 0;
    if (aspectRatio(size, aspect, r, e)) return size;
    if (size.height == 0) e = 1;  // compared with 1 when the height is 0
    if (r < e) return {r * size.height, size.height};
    if (r > e) return {size.width, size.width / r};
    return size;
}

Size enclosingSize(Size size, Size aspect) {
    double r = 0, e = 0;
    if (aspectRatio(size, aspect, r, e)) return size;
    if (size.height == 0) e = 1;
    if (r < e) return {size.width, size.width / r};
    if (r > e) return {r * size.height, size.height};
    return size;
}

Size truncated(Size size) { return {std::trunc(size.width), std::trunc(size.height)}; }

platform::AffineTransform truncated(const platform::AffineTransform& t) {
    return {std::trunc(t.a), std::trunc(t.b), std::trunc(t.c), std::trunc(t.d), t.tx, t.ty};
}

platform::Image makeBitmap(Size size) {
    const int width = std::max(0, platform::truncatedInteger<int>(size.width));
    const int height = std::max(0, platform::truncatedInteger<int>(size.height));
    return platform::Image::bitmap(width, height);
}

}  // namespace tavren
