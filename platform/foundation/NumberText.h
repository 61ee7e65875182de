#pragma once
// Numbers written and read in the C locale: a point before the fraction and no grouping, whatever locale the process
// or the calling thread has (the GUI toolkit sets the process locale from the environment when it starts, and a
// locale may be set at any time by a library). Every fixed-format number of the product goes through these.
#include <cstdarg>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// std::snprintf in the C locale: same arguments, same result.
int cSnprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int cVsnprintf(char* buffer, size_t size, const char* format, va_list arguments);

// The printf-style text of the arguments in the C locale, of any length.
std::string cFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// std::strtod in the C locale: same arguments, same result.
double cStrtod(const char* text, char** end);

// The whole text read as a decimal number as strtod reads it in the C locale (sign, fraction, exponent, hexadecimal,
// infinity, nan); none when the text is empty, starts with white space or holds anything after the number.
std::optional<double> wholeNumber(std::string_view text);

// The shortest decimal form of a 32-bit float ("0.7" for 0.7f), and that decimal as a double (0.7, where the plain
// widening gives 0.699999988): a value chosen as a Float keeps the number the user chose when it is stored, shown or
// compared in double precision.
std::string shortestText(float value);
double decimalValue(float value);

}  // namespace platform
