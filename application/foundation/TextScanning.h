#pragma once
// Scanning clock times, keywords and word tokens out of subtitle text, replacing text in attributed strings, and
// guessing a stereoscopic layout from a file name.
#include "platform/foundation/AttributedString.h"
#include "platform/foundation/Scanner.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavren {
using namespace platform;

struct ClockComponents {
    int64_t hours = 0, minutes = 0, seconds = 0, fraction = 0;
    friend bool operator==(const ClockComponents&, const ClockComponents&) = default;
};

// An optionally signed clock time "h:m:s.f" (separators ":", "." or "," in runs) in seconds; `divisor` fraction
// units make a second. With `shortForm`, three numbers are minutes, seconds and fraction. Line breaks are never
// skipped inside a time. On failure the scanner is back where it was and the skip set unchanged.
std::optional<double> scanSignedClockTime(Scanner& scanner, int64_t divisor, bool shortForm);
// The four numbers of a clock time (steps after the sign).
std::optional<ClockComponents> scanClockComponents(Scanner& scanner, int64_t divisor, bool shortForm);

// Space, tab, CR, LF, the ten digits and the 32 ASCII punctuation characters.
const CharacterSet& tokenDelimiters();
// The run up to the next delimiter, trimmed of white space and line breaks; nothing when no character was read.
std::optional<std::u16string> scanToken(Scanner& scanner);
// True when the next token equals the word ignoring case; otherwise the scanner goes back.
bool scanKeyword(Scanner& scanner, std::u16string_view word);

std::u16string substringFrom(std::u16string_view text, size_t index);

// Replaces every occurrence of the target (found left to right, without overlap; by default ASCII letters compare
// without regard to case) with the replacement; each replacement takes the attributes of the first character it
// replaces. One pass over the text and its runs: the cost is linear in the text's length for a given target.
enum class TextCase { ignored, kept };
void replaceOccurrences(AttributedString& text, std::u16string_view target, std::u16string_view replacement,
                        TextCase textCase = TextCase::ignored);

// A stereoscopic layout named in a file name (the raw values of the player layer's overlay type).
enum class StereoLayout : int64_t { sideBySide = 1, topAndBottom = 2 };
std::optional<StereoLayout> stereoLayoutFromName(std::u16string_view name);

}  // namespace tavren
