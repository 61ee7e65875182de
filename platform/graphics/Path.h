#pragma once
// A vector path in user space: sub-paths of lines and cubic/quadratic curves.
#include "platform/graphics/Geometry.h"

#include <vector>

namespace platform {

class Path {
public:
    enum class ElementType { moveTo, lineTo, quadTo, curveTo, close };
    struct Element {
        ElementType type;
        Point points[3];  // moveTo/lineTo: [0]; quadTo: control [0], end [1]; curveTo: [0], [1], end [2]
    };

    Path() = default;
    static Path rect(const Rect& r) { Path p; p.addRect(r); return p; }
    static Path roundedRect(const Rect& r, double rx, double ry) { Path p; p.addRoundedRect(r, rx, ry); return p; }
    static Path ellipse(const Rect& r) { Path p; p.addEllipse(r); return p; }

    void moveTo(Point p);
    void lineTo(Point p);
    void quadTo(Point control, Point end);
    void curveTo(Point c1, Point c2, Point end);
    void close();
    void addRect(const Rect& r);
    void addRoundedRect(const Rect& r, double rx, double ry);
    void addEllipse(const Rect& r);
    // Arc around a centre from one angle to another (radians, counter-clockwise in y-up space when `clockwise` is false).
    void addArc(Point centre, double radius, double startAngle, double endAngle, bool clockwise);
    void addPath(const Path& other, const AffineTransform& t = {});

    bool isEmpty() const { return elements_.empty(); }
    Point currentPoint() const { return current_; }
    const std::vector<Element>& elements() const { return elements_; }
    // Bounding box of all points, control points included.
    Rect boundingBox() const;
    Path transformed(const AffineTransform& t) const;

    friend bool operator==(const Path& a, const Path& b);

private:
    std::vector<Element> elements_;
    Point current_;
    Point start_;
};

}  // namespace platform
