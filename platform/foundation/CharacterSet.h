#pragma once
// Sets of Unicode code points for scanning and trimming.
#include <functional>
#include <memory>
#include <string_view>

namespace platform {

class CharacterSet {
public:
    CharacterSet() = default;  // empty
    // Exactly the given characters.
    static CharacterSet characters(std::u16string_view chars);
    static CharacterSet characters(std::u32string_view chars);
    // Space separators (general category Zs) and tab.
    static CharacterSet whitespaces();
    // U+000A–U+000D, U+0085, U+2028, U+2029.
    static CharacterSet newlines();
    static CharacterSet whitespacesAndNewlines();
    static CharacterSet decimalDigits();
    static CharacterSet letters();
    static CharacterSet alphanumerics();
    static CharacterSet punctuation();

    bool contains(char32_t c) const { return test_ && test_(c); }
    CharacterSet united(const CharacterSet& other) const;
    CharacterSet subtracting(const CharacterSet& other) const;
    CharacterSet inverted() const;

private:
    explicit CharacterSet(std::function<bool(char32_t)> test) : test_(std::move(test)) {}
    std::function<bool(char32_t)> test_;
};

// The code point at a UTF-16 position and the number of units it takes (a lone surrogate is itself, 1 unit).
char32_t codePointAt(std::u16string_view s, size_t i, size_t* units = nullptr);

// The text without leading and trailing characters of a set.
std::u16string trimming(std::u16string_view s, const CharacterSet& set);

}  // namespace platform
