#pragma once
// Comparison, search and collation of UTF-16 text through ICU, with the platform's option bits.
#include "platform/foundation/AttributedString.h"  // TextRange

#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class ComparisonResult { ascending = -1, same = 0, descending = 1 };

// Option bits (the platform's values).
enum CompareOptions : unsigned {
    caseInsensitiveCompare = 1,
    literalCompare = 2,
    backwardsCompare = 4,
    anchoredCompare = 8,
    numericCompare = 64,
    diacriticInsensitiveCompare = 128,
    widthInsensitiveCompare = 256,
    regularExpressionCompare = 1024,
};

// The locale used for "the current locale": LC_ALL, LC_COLLATE or LANG ("ko_KR.UTF-8" → "ko_KR"), else "en_US".
std::string currentLocaleIdentifier();

// Compares two texts. Without a locale the texts are compared unit by unit after folding (case, width,
// diacritics as asked), runs of digits by value under numericCompare; with a locale (empty = the current one) ICU's
// collator for that locale decides, at a strength that ignores what the options ignore.
ComparisonResult compareStrings(std::u16string_view a, std::u16string_view b, unsigned options = 0,
                                std::optional<std::string> locale = std::nullopt);
// Collation in the current locale: case-insensitive, numeric ("Episode 9" < "episode 10").
ComparisonResult localizedStandardCompare(std::u16string_view a, std::u16string_view b);

// Finds a text (or, with regularExpressionCompare, a pattern) within `range` of `text`. backwardsCompare finds the
// last occurrence, anchoredCompare only at the start (or end). A pattern that does not compile finds nothing.
std::optional<TextRange> findString(std::u16string_view text, std::u16string_view target, unsigned options = 0,
                                    std::optional<TextRange> range = std::nullopt);
bool containsString(std::u16string_view text, std::u16string_view target, unsigned options = 0);

// The longest common prefix of two texts, under case/width/diacritic options, as the receiver's units.
std::u16string commonPrefix(std::u16string_view a, std::u16string_view b, unsigned options = 0);

// Folds a text as the options ask (case, width, diacritics); the result may differ in length.
std::u16string foldString(std::u16string_view text, unsigned options);
std::u16string lowercased(std::u16string_view text);
std::u16string uppercased(std::u16string_view text);

}  // namespace platform
