#pragma once
// A scanner over UTF-16 text: reads strings, character runs and numbers from a position (in UTF-16 units), skipping
// the characters of a replaceable set (white space and line breaks unless changed) before each read. A read that
// fails leaves the position where it was.
#include "platform/foundation/CharacterSet.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Scanner {
public:
    explicit Scanner(std::u16string text);

    const std::u16string& string() const { return text_; }
    size_t scanLocation() const { return location_; }
    void setScanLocation(size_t location) { location_ = std::min(location, text_.size()); }
    // The characters skipped before each read; nothing skips none.
    const std::optional<CharacterSet>& charactersToBeSkipped() const { return skip_; }
    void setCharactersToBeSkipped(std::optional<CharacterSet> set) { skip_ = std::move(set); }
    bool caseSensitive() const { return caseSensitive_; }
    void setCaseSensitive(bool on) { caseSensitive_ = on; }
    // True when only skipped characters remain.
    bool isAtEnd() const;

    // The given text at the position (compared ignoring case unless case-sensitive).
    std::optional<std::u16string> scanString(std::u16string_view s);
    // Everything up to the given text or the end; nothing when no character was read.
    std::optional<std::u16string> scanUpToString(std::u16string_view s);
    std::optional<std::u16string> scanCharacters(const CharacterSet& set);
    std::optional<std::u16string> scanUpToCharacters(const CharacterSet& set);
    // An optionally signed decimal integer; out-of-range values saturate.
    std::optional<int64_t> scanInt();
    // Hexadecimal digits after an optional "0x" or "0X"; out-of-range values saturate.
    std::optional<uint64_t> scanHexInt();
    // A decimal number with optional sign, fraction and exponent.
    std::optional<double> scanDouble();
    // One character (code point) of any kind.
    std::optional<char32_t> scanCharacter();

private:
    void skip();
    // Reads the run of characters that are (or are not) in the set.
    std::optional<std::u16string> scanWhile(const CharacterSet& set, bool inSet);
    std::u16string text_;
    size_t location_ = 0;
    std::optional<CharacterSet> skip_;
    bool caseSensitive_ = false;
};

}  // namespace platform
