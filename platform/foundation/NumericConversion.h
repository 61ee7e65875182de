#pragma once
// Conversions from reals to integers that are defined for every input. A plain cast of a NaN, an infinity or a value
// outside the target's range is undefined behaviour in C++; these saturate at the target's limits and map NaN to a
// chosen value (0 unless told otherwise).
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace platform {

// x truncated toward zero, saturated to the range of I.
template <typename I = int64_t>
constexpr I truncatedInteger(double x, I nanValue = 0) {
    static_assert(std::is_integral_v<I>);
    if (std::isnan(x)) return nanValue;
    // The bounds as reals: the lower one is exact (a power of two or 0); the upper one rounds up to the next power
    // of two for 64-bit types, so compare with >=.
    constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<I>::max());
    if (x <= lo) return std::numeric_limits<I>::min();
    if (x >= hi) return std::numeric_limits<I>::max();
    return static_cast<I>(x);
}

// x rounded half away from zero, saturated to the range of I.
template <typename I = int64_t>
constexpr I roundedInteger(double x, I nanValue = 0) {
    if (std::isnan(x)) return nanValue;
    return truncatedInteger<I>(std::round(x), nanValue);
}

// Whether x converts to I without saturating (finite and, after truncation, inside the range of I).
template <typename I = int64_t>
inline bool fitsInteger(double x) {
    if (!std::isfinite(x)) return false;
    const double t = std::trunc(x);
    const double limit = std::ldexp(1.0, std::numeric_limits<I>::digits);  // 2^63 for int64, 2^64 for uint64
    return std::is_signed_v<I> ? (t >= -limit && t < limit) : (t >= 0 && t < limit);
}

}  // namespace platform
