#pragma once
// The arithmetic of the cells' typed values: a value that is not finite is refused; any other is first kept inside
// the control's range, then rounded (halves away from zero), so no rounding ever overflows.
#include <algorithm>
#include <cmath>
#include <optional>

namespace tavren {

// To hundredths: 1.235 → 1.24, −1.235 → −1.24, 0.3333 → 0.33.
inline std::optional<double> roundedToHundredths(double value, double minimum, double maximum) {
    if (!std::isfinite(value)) return std::nullopt;
    double v = std::clamp(value, minimum, maximum);
    double sign = v < 0 ? -1 : 1;
    return std::trunc((v + sign * 0.005) * 100) / 100;
}

// To a whole number: 179.5 → 180.
inline std::optional<double> roundedToWhole(double value, double minimum, double maximum) {
    if (!std::isfinite(value)) return std::nullopt;
    return std::round(std::clamp(value, minimum, maximum));
}

}  // namespace tavren
