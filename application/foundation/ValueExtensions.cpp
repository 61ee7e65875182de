#include "application/foundation/ValueExtensions.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "application/values/LanguageCode.h"
#include "platform/foundation/NumericConversion.h"

namespace tavren {

namespace {

double roundedToStep(double x, double inverseStep) {
    const double step = 1.0 / inverseStep;
    const double scaled = (x + std::copysign(step / 2, x)) * inverseStep;
    if (!platform::fitsInteger<int64_t>(scaled)) return x;
    return static_cast<double>(static_cast<int64_t>(scaled)) / inverseStep;
}

}  // namespace

double roundedToHundredths(double x) { return roundedToStep(x, 100); }
double roundedToTenths(double x) { return roundedToStep(x, 10); }

std::string sizeText(double width, double height) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%" PRId64 " \u00d7 %" PRId64, platform::truncatedInteger(width),
                  platform::truncatedInteger(height));
    return buffer;
}

WritingDirection writingDirection(uint64_t encoding) {
    using namespace legacyencoding;
    constexpr uint64_t dosHebrew = kCF | 0x0417;
    switch (encoding) {
    case windowsArabic:
    case dosArabic:
    case isoLatinArabic:
    case windowsHebrew:
    case dosHebrew:
    case isoLatinHebrew:
        return WritingDirection::rightToLeft;
    default:
        return WritingDirection::natural;
    }
}

}  // namespace tavren
