#pragma once
// Device-RGB colours with alpha, components in 0...1.
#include <cstdint>
#include <string>

namespace platform {

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;

    static Color rgb(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
    // 8-bit components (0...255), alpha 0...1.
    static Color rgb8(int r, int g, int b, double a = 1) { return {r / 255.0, g / 255.0, b / 255.0, a}; }
    static Color white(double w, double a = 1) { return {w, w, w, a}; }
    static Color black() { return {0, 0, 0, 1}; }
    static Color whiteColor() { return {1, 1, 1, 1}; }
    static Color clear() { return {0, 0, 0, 0}; }

    Color withAlpha(double a) const { return {red, green, blue, a}; }
    // Components rounded to 0...255 (clamped).
    int red8() const { return to8(red); }
    int green8() const { return to8(green); }
    int blue8() const { return to8(blue); }
    int alpha8() const { return to8(alpha); }
    // 0xAARRGGBB, unpremultiplied.
    uint32_t argb32() const {
        return uint32_t(alpha8()) << 24 | uint32_t(red8()) << 16 | uint32_t(green8()) << 8 | uint32_t(blue8());
    }
    std::string description() const;

    friend bool operator==(const Color&, const Color&) = default;

private:
    static int to8(double v) {
        if (!(v > 0)) return 0;
        if (v >= 1) return 255;
        return int(v * 255 + 0.5);
    }
};

}  // namespace platform
