#include "application/foundation/ValueExtensions.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

#include "application/values/LanguageCode.h"
#include "platform/foundation/NumberText.h"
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

namespace {

// 10^n for 0 <= n <= 18.
int64_t powerOfTen(int n) {
    int64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// The shortest decimal of a finite Float as units × 10^exponent.
struct Decimal {
    int64_t units = 0;
    int exponent = 0;
};

std::optional<Decimal> shortestDecimal(float value) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (error != std::errc()) return std::nullopt;
    const std::string_view text(buffer, static_cast<size_t>(end - buffer));
    const bool negative = !text.empty() && text.front() == '-';
    Decimal d;
    int fractionDigits = 0;
    bool afterPoint = false;
    size_t i = negative ? 1 : 0;
    for (; i < text.size() && text[i] != 'e'; ++i) {
        if (text[i] == '.') {
            afterPoint = true;
            continue;
        }
        d.units = d.units * 10 + (text[i] - '0');  // at most nine digits
        if (afterPoint) ++fractionDigits;
    }
    if (i < text.size()) {
        ++i;
        if (i < text.size() && text[i] == '+') ++i;
        std::from_chars(text.data() + i, text.data() + text.size(), d.exponent);
    }
    d.exponent -= fractionDigits;
    if (negative) d.units = -d.units;
    return d;
}

}  // namespace

float decimalStep(float value, long steps, int digits, bool rounded) {
    const float binary = value + static_cast<float>(steps) * static_cast<float>(std::pow(10.0, -digits));
    auto decimal = std::isfinite(value) && digits >= 0 && digits <= 18 ? shortestDecimal(value) : std::nullopt;
    if (!decimal) return binary;
    // Worked at the step or finer: digits below 10^-18 cannot move a sum of whole steps to another step (dropping
    // them moves the value toward zero, never across a half).
    int exponent = std::min(decimal->exponent, -digits);
    int64_t units = decimal->units;
    if (exponent < -18) {
        units = decimal->exponent < -36 ? 0 : units / powerOfTen(std::min(18, -18 - exponent));
        exponent = -18;
    } else if (decimal->exponent > exponent) {
        const int shift = decimal->exponent - exponent;
        if (shift > 18 || __builtin_mul_overflow(units, powerOfTen(shift), &units)) return binary;
    }
    const int64_t perStep = powerOfTen(-digits - exponent);
    int64_t moved = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(steps), perStep, &moved) ||
        __builtin_add_overflow(units, moved, &units))
        return binary;
    if (rounded && perStep > 1) {
        const int64_t whole = (std::llabs(units) + perStep / 2) / perStep;
        units = units < 0 ? -whole : whole;
        exponent = -digits;
    }
    const std::string text = std::to_string(units) + "e" + std::to_string(exponent);
    float result = binary;
    std::from_chars(text.data(), text.data() + text.size(), result);
    return result;
}

std::string volumeInfoText(float volume) {
    if (!std::isfinite(volume)) return {};
    // The decimal the Float stands for, so that 0.9 reads 0.9 and not 0.90.
    const double v = platform::decimalValue(volume);
    return platform::cFormat(roundedToTenths(v) == v ? "%.1f" : "%.02f", v);
}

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
