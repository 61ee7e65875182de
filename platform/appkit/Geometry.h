#pragma once
// Geometry helpers the view layer adds to the drawing layer's points, sizes and rectangles.
#include <cmath>

#include "platform/graphics/Geometry.h"

namespace platform {

struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

inline bool rectsIntersect(const Rect& a, const Rect& b) { return !a.intersection(b).isEmpty(); }
// To the nearest whole point, halves away from zero.
inline double roundHalfAway(double v) { return std::round(v); }

}  // namespace platform
