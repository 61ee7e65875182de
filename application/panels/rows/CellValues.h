#pragma once
// The arithmetic of the cells' typed values: a value that is not finite is refused; any other is first kept inside
// the control's range, then rounded (halves away from zero), so no rounding ever overflows.
#include <algorithm>
#include <any>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/NumberText.h"

namespace tavren {

// To hundredths: 1.235 → 1.24, −1.235 → −1.24, 0.3333 → 0.33.
inline std::optional<double> roundedToHundredths(double value, double minimum, double maximum) {
    if (!std::isfinite(value)) return std::nullopt;
    double v = std::clamp(value, minimum, maximum);
    double sign = v < 0 ? -1 : 1;
    const double rounded = std::trunc((v + sign * 0.005) * 100) / 100;
    // Zero without a sign: −0.004 is a delay of 0 and reads "0", not "-0".
    return rounded == 0 ? 0.0 : rounded;
}

// To a whole number: 179.5 → 180.
inline std::optional<double> roundedToWhole(double value, double minimum, double maximum) {
    if (!std::isfinite(value)) return std::nullopt;
    const double rounded = std::round(std::clamp(value, minimum, maximum));
    return rounded == 0 ? 0.0 : rounded;
}

// The name of the value transformer between a number and its text with two decimals ("0.12"); back, a text gives
// its number, an empty text no value, and a text that is no number stays a text (refused by the cell).
inline constexpr const char* hundredthsTextTransformerName = "TavrenHundredthsText";
// Registers it (once; the panels' builders call this).
void registerHundredthsTextTransformer();

// What a bound control wrote: no value (an emptied field), a number, or a text that is no number (refused).
struct TypedNumber {
    enum class Kind { none, number, refused };
    Kind kind = Kind::none;
    double number = 0;
};

inline TypedNumber typedNumber(const std::any& value) {
    if (!value.has_value()) return {};
    if (auto d = std::any_cast<double>(&value)) return {TypedNumber::Kind::number, *d};
    if (auto i = std::any_cast<long>(&value)) return {TypedNumber::Kind::number, static_cast<double>(*i)};
    if (auto i = std::any_cast<int>(&value)) return {TypedNumber::Kind::number, static_cast<double>(*i)};
    if (auto b = std::any_cast<bool>(&value)) return {TypedNumber::Kind::number, *b ? 1.0 : 0.0};
    auto text = std::any_cast<std::string>(&value);
    if (!text) return {TypedNumber::Kind::refused};
    // The text, blanks around it aside, must be one number in the C locale's form ("1.25"), whatever the user's
    // locale: "2abc" or "1,5" is refused whole rather than taken by its first digits.
    auto first = text->find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    auto last = text->find_last_not_of(" \t");
    auto v = platform::wholeNumber(std::string_view(*text).substr(first, last - first + 1));
    if (!v || !std::isfinite(*v)) return {TypedNumber::Kind::refused};
    return {TypedNumber::Kind::number, *v};
}

}  // namespace tavren
