#include "application/media/PlayerImpl.h"

#include <cmath>
#include <limits>

namespace tavren {

std::optional<SeekPrecision> makeSeekPrecision(int64_t raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return SeekPrecision(raw);
}

std::optional<SeekDirection> makeSeekDirection(int64_t raw) {
    if (raw < 0 || raw > 2) return std::nullopt;
    return SeekDirection(raw);
}

SeekTolerance seekTolerance(double time, SeekPrecision precision) {
    const double infinity = std::numeric_limits<double>::infinity();
    SeekTolerance t{0, 0};
    switch (precision) {
        case SeekPrecision::keyframe: return {infinity, infinity};
        case SeekPrecision::second: {
            const double whole = std::floor(time);
            t = {time - whole, whole + 1 - time};
            break;
        }
        case SeekPrecision::msec: {
            const double whole = std::floor(time);
            const double d = whole + std::floor((time - whole) * 10) / 10;
            t = {time - d, d + 0.1 - time};
            break;
        }
        case SeekPrecision::frame: return {0, 0};
    }
    if (!(t.before > 0)) t.before = 0;
    if (!(t.after > 0)) t.after = 0;
    return t;
}

}  // namespace tavren
