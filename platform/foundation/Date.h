#pragma once
// A point in wall-clock time: seconds since the reference date 2001-01-01 00:00:00 UTC, the epoch property lists use.
// Date::now() follows the installed clock: with a VirtualClock (tests) it moves only when that clock moves.
#include <compare>

namespace platform {

class Date {
public:
    static constexpr double kSecondsFrom1970To2001 = 978307200.0;

    constexpr Date() = default;
    constexpr explicit Date(double secondsSinceReferenceDate) : seconds_(secondsSinceReferenceDate) {}

    static Date now();
    static constexpr Date fromTimeIntervalSince1970(double seconds) { return Date(seconds - kSecondsFrom1970To2001); }
    static constexpr Date distantPast() { return Date(-63114076800.0); }
    static constexpr Date distantFuture() { return Date(63113904000.0); }

    constexpr double timeIntervalSinceReferenceDate() const { return seconds_; }
    constexpr double timeIntervalSince1970() const { return seconds_ + kSecondsFrom1970To2001; }
    constexpr double timeIntervalSince(const Date& other) const { return seconds_ - other.seconds_; }
    // Seconds from now to this date (negative when it lies in the past).
    double timeIntervalSinceNow() const;
    constexpr Date addingTimeInterval(double seconds) const { return Date(seconds_ + seconds); }

    constexpr auto operator<=>(const Date&) const = default;

private:
    double seconds_ = 0;
};

}  // namespace platform
