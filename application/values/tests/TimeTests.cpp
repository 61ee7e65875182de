/*
 * Exercises the clock text, the split into fields, comparison, hashing and range membership of
 * Time and TimeRange. Tables carry the bulk of the cases and concentrate on the borders: halves
 * that round up, negative zero, NaN, infinity and magnitudes around 2^63. Expected texts are
 * exact, so a change to rounding, padding or sign handling shows up here first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "application/values/Time.h"

using namespace tavren;
using Opt = Time::StringOptions;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

TEST(TimeString, Table) {
    struct Case {
        double seconds;
        Opt options;
        const char* expected;
    };
    // Without a fraction option the total is rounded, so 59.5 gives "01:00" and 59.49 gives
    // "00:59". With one it is truncated: 1.9996 leaves 999.6 ms, cut to 999, which prints as
    // ".999", ".99" or ".9". When several fraction options are set, the coarsest wins. The last
    // row is 2^63 - 1024, the double just before the limit.
    const Case cases[] = {
        {kNaN, {}, "--:--"},
        {kInf, {}, "--:--"},
        {-kInf, {Opt::plusSign}, "--:--"},
        {kNaN, {Opt::hours}, "--:--:--"},
        {kNaN, {Opt::tenths}, "--:--.-"},
        {kNaN, {Opt::hundredths}, "--:--.--"},
        {kNaN, {Opt::milliseconds}, "--:--.---"},
        {kNaN, {Opt::hours, Opt::milliseconds, Opt::plusSign}, "--:--:--.---"},
        {59.5, {}, "01:00"},
        {59.49, {}, "00:59"},
        {3599.5, {}, "01:00:00"},
        {3725, {}, "01:02:05"},
        {65, {Opt::hours}, "00:01:05"},
        {360000, {}, "100:00:00"},
        {1.9996, {Opt::milliseconds}, "00:01.999"},
        {1.9996, {Opt::hundredths}, "00:01.99"},
        {1.9996, {Opt::tenths}, "00:01.9"},
        {1.9996, {Opt::tenths, Opt::hundredths}, "00:01.9"},
        {1.9996, {Opt::hundredths, Opt::milliseconds}, "00:01.99"},
        {1.25, {Opt(32)}, "00:01.250"},  // any higher bit alone means milliseconds
        {-0.0, {}, "-00:00"},
        {-0.4, {}, "-00:00"},
        {0, {Opt::plusSign}, "+00:00"},
        {-61.5, {Opt::plusSign, Opt::tenths}, "-01:01.5"},
        {12.5, {Opt::plusSign, Opt::hours}, "+00:00:13"},
        // Magnitudes that do not fit the integer clock fields show the placeholder instead of undefined results.
        {9223372036854775808.0, {}, "--:--"},
        {-9223372036854775808.0, {Opt::milliseconds}, "--:--.---"},
        {1e300, {Opt::hours}, "--:--:--"},
        // The largest value below 2^63 still prints.
        {9223372036854774784.0, {}, "2562047788015215:13:04"},
    };
    // The streamed values identify the failing row, which the shared source position of the loop
    // would not.
    for (const auto& c : cases)
        EXPECT_EQ(Time(c.seconds).string(c.options), c.expected)
            << c.seconds << " options " << c.options.rawValue;
}

TEST(TimeString, ClockComponentsTruncateWithFraction) {
    // 3725.9999 is 1 h 2 min 5 s plus 999.9 ms, cut to 999. Without options the same value rounds
    // to 3726, hence 6 seconds and no milliseconds.
    auto c = Time(3725.9999).clockComponents(Opt{Opt::milliseconds});
    EXPECT_EQ(c.hours, 1);
    EXPECT_EQ(c.minutes, 2);
    EXPECT_EQ(c.seconds, 5);
    EXPECT_EQ(c.milliseconds, 999);
    c = Time(3725.9999).clockComponents(Opt{});
    EXPECT_EQ(c.seconds, 6);
    EXPECT_EQ(c.milliseconds, 0);
}

TEST(TimeValue, ComparisonAndHashing) {
    EXPECT_TRUE(Time(1) < Time(2));
    // NaN fails each comparison tried here, so !(a < b) does not imply a >= b.
    EXPECT_FALSE(Time(kNaN) == Time(kNaN));
    EXPECT_FALSE(Time(kNaN) < Time(1));
    EXPECT_FALSE(Time(kNaN) >= Time(1));
    EXPECT_TRUE(Time(0.0) == Time(-0.0));
    // The two zeros compare equal, so unequal hashes would let the set below miss its own element.
    EXPECT_EQ(Time(0.0).hash(), Time(-0.0).hash());
    std::unordered_set<Time> set{Time(1), Time(-0.0)};
    EXPECT_TRUE(set.count(Time(0.0)));
    EXPECT_FALSE(Time::invalid().isValid());
}

TEST(TimeRangeValue, Contains) {
    struct Case {
        double start, duration, t;
        bool expected;
    };
    // A positive duration includes the start and excludes the end; a negative one excludes the far
    // end, so 10 with -2 covers 8 < t <= 10. A duration of either zero contains nothing, not even
    // the start.
    const Case cases[] = {
        {10, 0, 10, false}, {10, -2, 9, true},   {10, -2, 10, true}, {10, -2, 8, false},
        {10, 5, 10, true},  {10, 5, 15, false},  {10, 5, 14.9, true}, {10, kNaN, 10, false},
        {kNaN, 5, 1, false}, {10, 5, kNaN, false}, {10, -0.0, 10, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeRange(Time(c.start), Time(c.duration)).contains(Time(c.t)), c.expected)
            << c.start << "+" << c.duration << " ∋ " << c.t;
    EXPECT_EQ(TimeRange(Time(1), Time(2)), TimeRange(Time(1), Time(2)));
    EXPECT_NE(TimeRange(Time(1), Time(2)), TimeRange(Time(1), Time(3)));
    // The equality of the two zeros has to carry through to the hash of the whole range.
    EXPECT_EQ(TimeRange(Time(0.0), Time(2)).hash(), TimeRange(Time(-0.0), Time(2)).hash());
}
