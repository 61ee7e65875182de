#pragma once
// A point in a media's timeline (Time) and a span of it (TimeRange), with the clock-string formatter every time
// display of the player uses.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/foundation/KeyedCoding.h"

namespace tavren {

// Options of string(): any value of 4 or more asks for a fraction; tenths wins over hundredths, hundredths over
// milliseconds.
struct TimeStringOptions {
    uint64_t rawValue = 0;
    static constexpr uint64_t plusSign = 1;
    static constexpr uint64_t hours = 2;
    static constexpr uint64_t tenths = 4;
    static constexpr uint64_t hundredths = 8;
    static constexpr uint64_t milliseconds = 16;

    constexpr TimeStringOptions() = default;
    constexpr explicit TimeStringOptions(uint64_t raw) : rawValue(raw) {}
    constexpr TimeStringOptions(std::initializer_list<uint64_t> members) {
        for (uint64_t m : members) rawValue |= m;
    }
    constexpr bool contains(uint64_t member) const { return (rawValue & member) == member; }
    constexpr bool wantsFraction() const { return rawValue >= 4; }
};

struct Time {
    // Position in seconds; NaN marks the absence of a time. May be negative or infinite.
    double seconds = 0;

    constexpr Time() = default;
    constexpr explicit Time(double s) : seconds(s) {}
    static Time invalid();

    bool isValid() const;  // not NaN

    using StringOptions = TimeStringOptions;

    // Whole clock fields of |seconds| as string() splits them.
    struct ClockComponents {
        int64_t hours = 0;
        int64_t minutes = 0;
        int64_t seconds = 0;
        int64_t milliseconds = 0;
    };
    // Without a fraction the seconds are rounded half away from zero; with one they are truncated and the
    // milliseconds truncated too. Magnitudes that do not fit the integer fields (2^63 s and more) saturate.
    ClockComponents clockComponents(StringOptions options) const;

    // "mm:ss" / "hh:mm:ss" with optional sign and fraction; "--:--" (and variants) for a time that is not finite.
    std::string string(StringOptions options = {}) const;

    // Ordinary floating-point comparisons: NaN is neither less, equal nor greater than anything.
    friend bool operator==(Time a, Time b) { return a.seconds == b.seconds; }
    friend bool operator!=(Time a, Time b) { return a.seconds != b.seconds; }
    friend bool operator<(Time a, Time b) { return a.seconds < b.seconds; }
    friend bool operator<=(Time a, Time b) { return a.seconds <= b.seconds; }
    friend bool operator>(Time a, Time b) { return a.seconds > b.seconds; }
    friend bool operator>=(Time a, Time b) { return a.seconds >= b.seconds; }

    // Equal values hash equally (negative zero hashes as zero).
    size_t hash() const;

    // Stored as {"seconds": number}.
    void encode(platform::KeyedEncodingContainer& c) const { c.encode("seconds", seconds); }
    static Time decode(const platform::KeyedDecodingContainer& c) { return Time(c.decode<double>("seconds")); }
};

struct TimeRange {
    Time start;
    Time duration;  // a negative duration extends the range backwards from start

    constexpr TimeRange() = default;
    constexpr TimeRange(Time s, Time d) : start(s), duration(d) {}

    // start <= t < start + duration, or, for a negative duration, start + duration < t <= start. NaN gives false.
    bool contains(Time time) const;

    friend bool operator==(const TimeRange& a, const TimeRange& b) {
        return a.start == b.start && a.duration == b.duration;
    }
    friend bool operator!=(const TimeRange& a, const TimeRange& b) { return !(a == b); }
    size_t hash() const;

    // Stored as {"start": Time, "duration": Time}.
    void encode(platform::KeyedEncodingContainer& c) const {
        c.encode("start", start);
        c.encode("duration", duration);
    }
    static TimeRange decode(const platform::KeyedDecodingContainer& c) {
        return {c.decode<Time>("start"), c.decode<Time>("duration")};
    }
};

}  // namespace tavren

template <>
struct std::hash<tavren::Time> {
    size_t operator()(tavren::Time t) const noexcept { return t.hash(); }
};
template <>
struct std::hash<tavren::TimeRange> {
    size_t operator()(const tavren::TimeRange& r) const noexcept { return r.hash(); }
};
