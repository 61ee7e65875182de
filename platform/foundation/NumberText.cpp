#include "platform/foundation/NumberText.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <vector>

namespace platform {

namespace {

// The C locale, made once; the handle is never freed (threads may hold it until the process ends).
locale_t numberLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// The calling thread uses the C locale while it lives (only this thread's locale changes, so other threads and the
// process locale are untouched).
class InCLocale {
public:
    InCLocale() : previous_(numberLocale() ? uselocale(numberLocale()) : static_cast<locale_t>(nullptr)) {}
    ~InCLocale() {
        if (previous_) uselocale(previous_);
    }
    InCLocale(const InCLocale&) = delete;
    InCLocale& operator=(const InCLocale&) = delete;

private:
    locale_t previous_;
};

}  // namespace

int cVsnprintf(char* buffer, size_t size, const char* format, va_list arguments) {
    InCLocale c;
    return std::vsnprintf(buffer, size, format, arguments);
}

int cSnprintf(char* buffer, size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int n = cVsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    return n;
}

std::string cFormat(const char* format, ...) {
    char small[128];
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int n = cVsnprintf(small, sizeof small, format, arguments);
    va_end(arguments);
    std::string result;
    if (n < 0) {
        va_end(again);
        return result;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        result.assign(small, static_cast<size_t>(n));
    } else {
        std::vector<char> large(static_cast<size_t>(n) + 1);
        cVsnprintf(large.data(), large.size(), format, again);
        result.assign(large.data(), static_cast<size_t>(n));
    }
    va_end(again);
    return result;
}

double cStrtod(const char* text, char** end) {
    if (auto c = numberLocale()) return strtod_l(text, end, c);
    return std::strtod(text, end);
}

std::optional<double> wholeNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const unsigned char first = static_cast<unsigned char>(text.front());
    if (first == ' ' || (first >= '\t' && first <= '\r')) return std::nullopt;
    const std::string copy(text);  // strtod reads up to a NUL: an embedded NUL is something after the number
    char* end = nullptr;
    const double value = cStrtod(copy.c_str(), &end);
    if (end == copy.c_str() || end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

std::string shortestText(float value) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) return cFormat("%g", static_cast<double>(value));
    return std::string(buffer, end);
}

double decimalValue(float value) {
    if (!std::isfinite(value)) return static_cast<double>(value);
    const std::string text = shortestText(value);
    double result = static_cast<double>(value);
    std::from_chars(text.data(), text.data() + text.size(), result);
    return result;
}

}  // namespace platform
