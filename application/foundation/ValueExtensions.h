#pragma once
// Small value helpers shared across the player: rounding to a step, the size text of menus and inspectors, and the
// writing direction of a legacy text encoding.
#include <cstdint>
#include <string>

namespace tavren {

// Rounding to 0.01 / 0.1 with halves away from zero (0.125 → 0.13, −0.125 → −0.13). A value that is not finite, or
// too large to hold a fractional step, is returned as it is.
double roundedToHundredths(double x);
double roundedToTenths(double x);

// "1920 × 1080": both truncated toward zero (saturating; NaN counts as 0).
std::string sizeText(double width, double height);

// The platform's writing directions.
enum class WritingDirection : int { natural = -1, leftToRight = 0, rightToLeft = 1 };
// Right to left for the Arabic and Hebrew encodings (Windows 1256, DOS 864, ISO 8859-6, Windows 1255, DOS 862,
// ISO 8859-8); natural for every other encoding. The argument is the platform's numeric string-encoding identifier.
WritingDirection writingDirection(uint64_t stringEncoding);

}  // namespace tavren
