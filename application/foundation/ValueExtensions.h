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

// A Float moved by whole steps of 10^-digits (digits 1 for tenths, 2 for hundredths) and, when rounded, taken to the
// nearest step with halves away from zero. The sum is worked in decimal, on the shortest decimal the Float stands for:
// 0.25 up a tenth is 0.35 (rounded, 0.4) and 0.7 up a tenth is 0.8, never the binary sums 0.34999999 and 0.80000001.
// The result is the Float nearest that decimal; a value too large to hold the step is summed as it is.
float decimalStep(float value, long steps, int digits, bool rounded);

// A volume as its status messages and menus write it: its decimal with one digit after the point when it is whole
// tenths ("0.9", "1.0"), else two ("0.25"); empty when it is not finite.
std::string volumeInfoText(float volume);

// "1920 × 1080": both truncated toward zero (saturating; NaN counts as 0).
std::string sizeText(double width, double height);

// The platform's writing directions.
enum class WritingDirection : int { natural = -1, leftToRight = 0, rightToLeft = 1 };
// Right to left for the Arabic and Hebrew encodings (Windows 1256, DOS 864, ISO 8859-6, Windows 1255, DOS 862,
// ISO 8859-8); natural for every other encoding. The argument is the platform's numeric string-encoding identifier.
WritingDirection writingDirection(uint64_t stringEncoding);

}  // namespace tavren
