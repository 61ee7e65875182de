#include "platform/coremedia/CMTime.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform {

namespace {
int rank(CMTime t) {
    if (!t.isValid()) return 0;
    if (t.flags & kCMTimeFlags_NegativeInfinity) return 1;
    if (t.flags & kCMTimeFlags_PositiveInfinity) return 3;
    if (t.flags & kCMTimeFlags_Indefinite) return 4;
    return 2;
}

// a/b vs c/d without overflow, through 128-bit products.
int compareRational(int64_t a, int64_t b, int64_t c, int64_t d) {
    const __int128 left = (__int128)a * d;
    const __int128 right = (__int128)c * b;
    return left < right ? -1 : (left > right ? 1 : 0);
}

CMTime fromScaled(__int128 value, CMTimeScale scale, bool rounded) {
    if (value > std::numeric_limits<int64_t>::max()) return kCMTimePositiveInfinity;
    if (value < std::numeric_limits<int64_t>::min()) return kCMTimeNegativeInfinity;
    CMTime t{int64_t(value), scale, kCMTimeFlags_Valid, 0};
    if (rounded) t.flags |= kCMTimeFlags_HasBeenRounded;
    return t;
}

int64_t gcd(int64_t a, int64_t b) {
    while (b) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a < 0 ? -a : a;
}
}  // namespace

CMTime CMTimeMake(CMTimeValue value, CMTimeScale timescale) {
    if (timescale <= 0) return kCMTimeInvalid;
    return CMTime{value, timescale, kCMTimeFlags_Valid, 0};
}

CMTime CMTimeMakeWithSeconds(double seconds, CMTimeScale preferredTimescale) {
    if (std::isnan(seconds) || preferredTimescale <= 0) return kCMTimeInvalid;
    if (std::isinf(seconds)) return seconds > 0 ? kCMTimePositiveInfinity : kCMTimeNegativeInfinity;
    const double scaled = std::round(seconds * double(preferredTimescale));
    if (scaled >= 9.2e18) return kCMTimePositiveInfinity;
    if (scaled <= -9.2e18) return kCMTimeNegativeInfinity;
    CMTime t = CMTimeMake(int64_t(scaled), preferredTimescale);
    if (scaled != seconds * double(preferredTimescale)) t.flags |= kCMTimeFlags_HasBeenRounded;
    return t;
}

double CMTimeGetSeconds(CMTime time) {
    switch (rank(time)) {
        case 1: return -std::numeric_limits<double>::infinity();
        case 3: return std::numeric_limits<double>::infinity();
        case 2: return double(time.value) / double(time.timescale);
        default: return std::numeric_limits<double>::quiet_NaN();
    }
}

int32_t CMTimeCompare(CMTime a, CMTime b) {
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    if (ra != 2) return 0;
    if (a.epoch != b.epoch) return a.epoch < b.epoch ? -1 : 1;
    return compareRational(a.value, a.timescale, b.value, b.timescale);
}

CMTime CMTimeAdd(CMTime a, CMTime b) {
    const int ra = rank(a), rb = rank(b);
    if (ra == 0 || rb == 0 || ra == 4 || rb == 4) return kCMTimeInvalid;
    if ((ra == 1 && rb == 3) || (ra == 3 && rb == 1)) return kCMTimeInvalid;
    if (ra == 1 || rb == 1) return kCMTimeNegativeInfinity;
    if (ra == 3 || rb == 3) return kCMTimePositiveInfinity;
    if (a.timescale == b.timescale) return fromScaled((__int128)a.value + b.value, a.timescale, false);
    const int64_t g = gcd(a.timescale, b.timescale);
    const int64_t lcm = int64_t(a.timescale) / g * b.timescale;
    if (lcm <= std::numeric_limits<int32_t>::max()) {
        const __int128 v = (__int128)a.value * (lcm / a.timescale) + (__int128)b.value * (lcm / b.timescale);
        return fromScaled(v, CMTimeScale(lcm), false);
    }
    const CMTimeScale scale = std::max(a.timescale, b.timescale);
    const CMTime ca = CMTimeConvertScale(a, scale), cb = CMTimeConvertScale(b, scale);
    CMTime sum = fromScaled((__int128)ca.value + cb.value, scale, true);
    return sum;
}

CMTime CMTimeSubtract(CMTime a, CMTime b) {
    CMTime negated = b;
    if (rank(b) == 1) negated = kCMTimePositiveInfinity;
    else if (rank(b) == 3) negated = kCMTimeNegativeInfinity;
    else if (rank(b) == 2) {
        if (b.value == std::numeric_limits<int64_t>::min()) return kCMTimeInvalid;
        negated.value = -b.value;
    }
    return CMTimeAdd(a, negated);
}

CMTime CMTimeConvertScale(CMTime time, CMTimeScale newTimescale) {
    if (rank(time) != 2) return time;
    if (newTimescale <= 0) return kCMTimeInvalid;
    if (time.timescale == newTimescale) return time;
    const __int128 num = (__int128)time.value * newTimescale;
    __int128 q = num / time.timescale;
    const __int128 r = num % time.timescale;
    const __int128 twice = (r < 0 ? -r : r) * 2;
    if (twice >= time.timescale) q += (num < 0 ? -1 : 1);
    CMTime t = fromScaled(q, newTimescale, r != 0);
    t.epoch = time.epoch;
    return t;
}

}  // namespace platform
