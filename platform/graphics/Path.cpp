#include "platform/graphics/Path.h"

#include <cmath>
#include <numbers>

namespace platform {

void Path::moveTo(Point p) {
    elements_.push_back({ElementType::moveTo, {p, {}, {}}});
    current_ = start_ = p;
}

void Path::lineTo(Point p) {
    if (elements_.empty()) return moveTo(p);
    elements_.push_back({ElementType::lineTo, {p, {}, {}}});
    current_ = p;
}

void Path::quadTo(Point c, Point e) {
    if (elements_.empty()) moveTo(c);
    elements_.push_back({ElementType::quadTo, {c, e, {}}});
    current_ = e;
}

void Path::curveTo(Point c1, Point c2, Point e) {
    if (elements_.empty()) moveTo(c1);
    elements_.push_back({ElementType::curveTo, {c1, c2, e}});
    current_ = e;
}

void Path::close() {
    if (elements_.empty() || elements_.back().type == ElementType::close) return;
    elements_.push_back({ElementType::close, {}});
    current_ = start_;
}

void Path::addRect(const Rect& r0) {
    Rect r = r0.standardized();
    moveTo({r.minX(), r.minY()});
    lineTo({r.maxX(), r.minY()});
    lineTo({r.maxX(), r.maxY()});
    lineTo({r.minX(), r.maxY()});
    close();
}

namespace {
constexpr double kappa = 0.5522847498307936;  // 4/3·(√2−1): cubic approximation of a quarter circle
}

void Path::addRoundedRect(const Rect& r0, double rx, double ry) {
    Rect r = r0.standardized();
    rx = std::clamp(rx, 0.0, r.width() / 2);
    ry = std::clamp(ry, 0.0, r.height() / 2);
    if (rx <= 0 || ry <= 0) return addRect(r);
    double x0 = r.minX(), x1 = r.maxX(), y0 = r.minY(), y1 = r.maxY();
    double kx = rx * kappa, ky = ry * kappa;
    moveTo({x0 + rx, y0});
    lineTo({x1 - rx, y0});
    curveTo({x1 - rx + kx, y0}, {x1, y0 + ry - ky}, {x1, y0 + ry});
    lineTo({x1, y1 - ry});
    curveTo({x1, y1 - ry + ky}, {x1 - rx + kx, y1}, {x1 - rx, y1});
    lineTo({x0 + rx, y1});
    curveTo({x0 + rx - kx, y1}, {x0, y1 - ry + ky}, {x0, y1 - ry});
    lineTo({x0, y0 + ry});
    curveTo({x0, y0 + ry - ky}, {x0 + rx - kx, y0}, {x0 + rx, y0});
    close();
}

void Path::addEllipse(const Rect& r0) {
    Rect r = r0.standardized();
    addRoundedRect(r, r.width() / 2, r.height() / 2);
}

void Path::addArc(Point c, double radius, double a0, double a1, bool clockwise) {
    // Split into pieces of at most a quarter turn, each a cubic.
    double sweep = a1 - a0;
    const double twoPi = 2 * std::numbers::pi;
    if (clockwise) {
        while (sweep > 0) sweep -= twoPi;
    } else {
        while (sweep < 0) sweep += twoPi;
    }
    Point start{c.x + radius * std::cos(a0), c.y + radius * std::sin(a0)};
    if (elements_.empty()) moveTo(start); else lineTo(start);
    int pieces = std::max(1, int(std::ceil(std::abs(sweep) / (std::numbers::pi / 2) - 1e-9)));
    double step = sweep / pieces;
    double k = 4.0 / 3.0 * std::tan(step / 4);
    double a = a0;
    for (int i = 0; i < pieces; ++i) {
        double b = a + step;
        Point p0{c.x + radius * std::cos(a), c.y + radius * std::sin(a)};
        Point p3{c.x + radius * std::cos(b), c.y + radius * std::sin(b)};
        Point p1{p0.x - k * radius * std::sin(a), p0.y + k * radius * std::cos(a)};
        Point p2{p3.x + k * radius * std::sin(b), p3.y - k * radius * std::cos(b)};
        curveTo(p1, p2, p3);
        a = b;
    }
}

void Path::addPath(const Path& other, const AffineTransform& t) {
    for (const auto& e : other.elements_) {
        switch (e.type) {
        case ElementType::moveTo: moveTo(t.apply(e.points[0])); break;
        case ElementType::lineTo: lineTo(t.apply(e.points[0])); break;
        case ElementType::quadTo: quadTo(t.apply(e.points[0]), t.apply(e.points[1])); break;
        case ElementType::curveTo: curveTo(t.apply(e.points[0]), t.apply(e.points[1]), t.apply(e.points[2])); break;
        case ElementType::close: close(); break;
        }
    }
}

Rect Path::boundingBox() const {
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    auto add = [&](Point p) {
        if (!any) { x0 = x1 = p.x; y0 = y1 = p.y; any = true; return; }
        x0 = std::min(x0, p.x); x1 = std::max(x1, p.x); y0 = std::min(y0, p.y); y1 = std::max(y1, p.y);
    };
    for (const auto& e : elements_) {
        int n = e.type == ElementType::curveTo ? 3 : e.type == ElementType::quadTo ? 2 : e.type == ElementType::close ? 0 : 1;
        for (int i = 0; i < n; ++i) add(e.points[i]);
    }
    return any ? Rect{x0, y0, x1 - x0, y1 - y0} : Rect{};
}

Path Path::transformed(const AffineTransform& t) const {
    Path p;
    p.addPath(*this, t);
    return p;
}

bool operator==(const Path& a, const Path& b) {
    if (a.elements_.size() != b.elements_.size()) return false;
    for (size_t i = 0; i < a.elements_.size(); ++i) {
        const auto& x = a.elements_[i];
        const auto& y = b.elements_[i];
        if (x.type != y.type) return false;
        for (int k = 0; k < 3; ++k)
            if (!(x.points[k] == y.points[k])) return false;
    }
    return true;
}

}  // namespace platform
