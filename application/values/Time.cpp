/*
 * Formats a position in seconds as clock text, splits it into whole clock fields, and tests
 * whether a moment lies inside a range. string() first decides whether the value can be shown as
 * digits, and only then calls clockComponents() with the same options. Both must round alike,
 * since the magnitude check in string() is what keeps saturated fields out of the text. Hashing
 * follows equality: a range combines the hashes of its two times, which both go through
 * hashSeconds().
 */
#include "application/values/Time.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>

namespace tavren {

namespace {

// 2^63: the first magnitude that no longer fits a signed 64-bit integer.
constexpr double kInt64Limit = 9223372036854775808.0;

// Strictly less, because 2^63 is one past the largest int64_t and casting it would be undefined.
// NaN and infinity also give false.
bool fitsClockFields(double magnitude) { return magnitude < kInt64Limit; }

size_t hashSeconds(double s) {
    if (s == 0) s = 0;  // -0 and +0 compare equal, so they must hash alike
    uint64_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    return std::hash<uint64_t>{}(bits);
}

}  // namespace

Time Time::invalid() { return Time(std::numeric_limits<double>::quiet_NaN()); }

bool Time::isValid() const { return !std::isnan(seconds); }

Time::ClockComponents Time::clockComponents(StringOptions options) const {
    ClockComponents c;
    const double magnitude = std::fabs(seconds);
    // NaN leaves the fields at zero, while infinity goes on and ends in a saturating branch.
    if (std::isnan(magnitude)) return c;
    int64_t whole = 0;
    if (!options.wantsFraction()) {
        // Rounding the total before the split carries into the higher fields: 3599.5 becomes 3600,
        // so 1 h 0 min 0 s and not 59 min 60 s.
        const double rounded = std::round(magnitude);  // halves away from zero
        whole = fitsClockFields(rounded) ? static_cast<int64_t>(rounded) : std::numeric_limits<int64_t>::max();
    } else {
        const double truncated = std::trunc(magnitude);
        if (fitsClockFields(truncated)) {
            whole = static_cast<int64_t>(truncated);
            // The fraction lies in [0, 1), so the product is below 1000 and the cast is safe.
            c.milliseconds = static_cast<int64_t>((magnitude - truncated) * 1000.0);
            if (c.milliseconds > 999) c.milliseconds = 999;
        } else {
            whole = std::numeric_limits<int64_t>::max();
        }
    }
    c.hours = whole / 3600;
    c.minutes = (whole / 60) % 60;
    c.seconds = whole % 60;
    return c;
}

std::string Time::string(StringOptions options) const {
    const bool showHours = options.contains(StringOptions::hours);
    const double magnitude = std::fabs(seconds);
    // A time that is not finite, or too large to split into clock fields, shows the placeholder form.
    bool placeholder = !std::isfinite(seconds);
    if (!placeholder) {
        const double whole = options.wantsFraction() ? std::trunc(magnitude) : std::round(magnitude);
        placeholder = !fitsClockFields(whole);
    }
    if (placeholder) {
        std::string s = showHours ? "--:--:--" : "--:--";
        if (options.wantsFraction()) {
            if (options.contains(StringOptions::tenths)) s += ".-";
            else if (options.contains(StringOptions::hundredths)) s += ".--";
            else s += ".---";
        }
        return s;
    }

    std::string result;
    // signbit also catches -0.0 and values that round to zero, so -0.4 prints "-00:00"; the minus
    // wins over plusSign.
    if (std::signbit(seconds)) result = "-";
    else if (options.contains(StringOptions::plusSign)) result = "+";

    const ClockComponents c = clockComponents(options);
    char buffer[96];
    // Hours appear once they are nonzero, even when not asked for. The width 2 is a minimum, so
    // 360000 s prints "100:00:00".
    if (c.hours != 0 || showHours)
        std::snprintf(buffer, sizeof buffer, "%02" PRId64 ":%02" PRId64 ":%02" PRId64, c.hours, c.minutes, c.seconds);
    else
        std::snprintf(buffer, sizeof buffer, "%02" PRId64 ":%02" PRId64, c.minutes, c.seconds);
    result += buffer;

    if (options.wantsFraction()) {
        // Integer division truncates again: 999 ms shows as ".9" or ".99" and never carries into
        // the seconds.
        if (options.contains(StringOptions::tenths))
            std::snprintf(buffer, sizeof buffer, ".%" PRId64, c.milliseconds / 100);
        else if (options.contains(StringOptions::hundredths))
            std::snprintf(buffer, sizeof buffer, ".%02" PRId64, c.milliseconds / 10);
        else
            std::snprintf(buffer, sizeof buffer, ".%03" PRId64, c.milliseconds);
        result += buffer;
    }
    return result;
}

size_t Time::hash() const { return hashSeconds(seconds); }

bool TimeRange::contains(Time time) const {
    const double s = start.seconds, d = duration.seconds, t = time.seconds;
    if (std::isnan(s) || std::isnan(d) || std::isnan(t)) return false;
    const double end = s + d;
    // A duration of -0.0 takes the backward branch, where end equals start, so the range is as
    // empty as with +0.0.
    if (!std::signbit(d)) return s <= t && t < end;
    return end < t && t <= s;
}

size_t TimeRange::hash() const {
    size_t h = start.hash();
    // The shifts of h make the mix depend on order, so swapping start and duration generally
    // changes the hash.
    return h ^ (duration.hash() + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

}  // namespace tavren
