#include <gtest/gtest.h>

#include <cmath>

#include "application/foundation/GeometryExtensions.h"

using namespace tavren;
using platform::Rect;
using platform::Size;

TEST(GeometryExtensions, Alignment) {
    const Rect container(0, 0, 100, 50), r(3, 4, 10, 10);
    struct Case {
        uint64_t flags;
        double x, y;
    };
    const Case cases[] = {
        {RectAlignment::center, 45, 20},
        {RectAlignment::leftOutside | RectAlignment::topOutside, -10, 50},
        {RectAlignment::right | RectAlignment::bottom, 90, 0},
        {RectAlignment::rightOutside | RectAlignment::bottomOutside, 100, -10},
        {RectAlignment::left | RectAlignment::right | RectAlignment::top, 0, 40},  // first match wins
        {0, 3, 4},
    };
    for (const auto& c : cases) {
        const Rect placed = aligned(RectAlignment{c.flags}, container, r);
        EXPECT_EQ(placed, Rect(c.x, c.y, 10, 10)) << c.flags;
    }
}

TEST(GeometryExtensions, AspectSizes) {
    EXPECT_EQ(fittingSize({1920, 1080}, {4, 3}), (Size{1440, 1080}));
    EXPECT_EQ(enclosingSize({1920, 1080}, {4, 3}), (Size{1920, 1440}));
    EXPECT_EQ(fittingSize({1440, 1080}, {4, 3}), (Size{1440, 1080}));
    EXPECT_EQ(fittingSize({200, 100}, {3, 0}), (Size{100, 100}));  // aspect height 0 counts as 1
    EXPECT_EQ(fittingSize({200, 0}, {3, 0}), (Size{200, 0}));
    EXPECT_EQ(fittingSize({200, 0}, {2, 1}), (Size{200, 100}));
    EXPECT_EQ(enclosingSize({100, 100}, {1, 1}), (Size{100, 100}));
}

TEST(GeometryExtensions, TruncationAndBitmaps) {
    EXPECT_EQ(truncated(Size{1920.7, -3.9}), (Size{1920, -3}));
    const auto t = truncated(platform::AffineTransform{1.9, -0.5, 0.5, 2.2, 3.7, 4.2});
    EXPECT_EQ(t, (platform::AffineTransform{1, -0, 0, 2, 3.7, 4.2}));
    const auto bitmap = makeBitmap({16.9, 8.2});
    EXPECT_EQ(bitmap.pixelsWide(), 16);
    EXPECT_EQ(bitmap.pixelsHigh(), 8);
    const auto empty = makeBitmap({std::nan(""), -4});
    EXPECT_EQ(empty.pixelsWide(), 0);
    EXPECT_EQ(empty.pixelsHigh(), 0);
}
