#include "application/subtitles/model/CMTimeDescription.h"
#include "platform/foundation/NumberText.h"

#include <cmath>
#include <cstdio>

namespace tavren {

std::string description(const platform::CMTime& time) {
    if (!time.isValid()) return "invalid";
    if (time.isIndefinite()) return "indefinite";
    if (time.isPositiveInfinity()) return "+∞";
    if (time.isNegativeInfinity()) return "-∞";
    double seconds = time.timescale > 0 ? double(time.value) / double(time.timescale) : 0;
    const char* sign = seconds < 0 ? "-" : "";
    double a = std::fabs(seconds);
    long long h = (long long)(a / 3600);
    int m = int(std::fmod(a, 3600) / 60);
    double s = std::fmod(a, 60);
    char out[64];
    if (a >= 3600)
        platform::cSnprintf(out, sizeof out, "%s%02lld:%02d:%02.2f", sign, h, m, s);
    else if (m != 0)
        platform::cSnprintf(out, sizeof out, "%s%02d:%02.2f", sign, m, s);
    else
        platform::cSnprintf(out, sizeof out, "%s%02.2f", sign, s);
    return out;
}

}  // namespace tavren
