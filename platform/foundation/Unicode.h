#pragma once
// The one writer of UTF-8 and the one reader of UTF-16 code units: every layer that turns code points into bytes, or
// UTF-16 into code points, goes through these.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

constexpr bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
constexpr bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
// The code point of a high and a low surrogate.
constexpr char32_t joinSurrogates(char32_t high, char32_t low) {
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Appends the UTF-8 bytes of one code point. A surrogate or a value past U+10FFFF, which UTF-8 cannot carry, is
// written as U+FFFD.
void appendUtf8(std::string& out, char32_t codePoint);
std::string utf8(char32_t codePoint);

// The code point that starts at units[at], a surrogate pair joined, with `at` moved past it. A surrogate without its
// partner comes back as itself (isSurrogate tells), so the caller chooses to replace it or to refuse the text.
char32_t nextUtf16(std::u16string_view units, size_t& at);

}  // namespace platform
