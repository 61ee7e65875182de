#pragma once
// Geometry helpers shared by windows, overlays and thumbnails: placing one rectangle against another by alignment
// flags, fitting and enclosing sizes of an aspect ratio, truncation to whole numbers, and a bitmap of a size.
#include <cstdint>

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

namespace tavren {

// Where one rectangle goes relative to another. Horizontal flags, first match wins in this order: leftOutside,
// left, centerX, right, rightOutside; vertical: topOutside, top, centerY, bottom, bottomOutside (top = larger y).
struct RectAlignment {
    uint64_t rawValue = 0;
    static constexpr uint64_t leftOutside = 1;
    static constexpr uint64_t left = 2;
    static constexpr uint64_t centerX = 4;
    static constexpr uint64_t right = 8;
    static constexpr uint64_t rightOutside = 16;
    static constexpr uint64_t topOutside = 32;
    static constexpr uint64_t top = 64;
    static constexpr uint64_t centerY = 128;
    static constexpr uint64_t bottom = 256;
    static constexpr uint64_t bottomOutside = 512;
    static constexpr uint64_t center = centerX | centerY;  // 132
};

// `rect` moved (its size kept) to the place the flags give inside or beside `container`.
platform::Rect aligned(RectAlignment alignment, const platform::Rect& container, const platform::Rect& rect);

// The largest size of the aspect ratio (aspect.width : aspect.height) that fits inside `size`, and the smallest
// that contains it. An aspect height of 0 counts as the ratio 1; a size whose ratio already is the aspect ratio (or
// whose height is 0 against the ratio 1) comes back unchanged.
platform::Size fittingSize(platform::Size size, platform::Size aspect);
platform::Size enclosingSize(platform::Size size, platform::Size aspect);

// Width and height, or a, b, c, d (the translation kept), truncated toward zero.
platform::Size truncated(platform::Size size);
platform::AffineTransform truncated(const platform::AffineTransform& transform);

// A transparent bitmap of the size (both truncated to whole pixels; NaN and negative sizes give 0).
platform::Image makeBitmap(platform::Size size);

// Posted by the application when a disk appears or disappears; the system's light/dark change.
inline constexpr const char* DiskStatusChangedNotification = "DiskStatusChangedNotification";
inline constexpr const char* AppleInterfaceThemeChangedNotification = "AppleInterfaceThemeChangedNotification";

}  // namespace tavren
