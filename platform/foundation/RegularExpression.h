#pragma once
// Regular expressions (ICU syntax) over UTF-16 text. Every match runs under a time limit, so a pattern that
// backtracks without end gives up instead of hanging; a match that runs out of time counts as no match.
// A compiled expression may be used from several threads at once.
#include "platform/foundation/AttributedString.h"  // TextRange

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class RegularExpression {
public:
    enum Options : unsigned {
        caseInsensitive = 1,
        allowCommentsAndWhitespace = 2,
        ignoreMetacharacters = 4,
        dotMatchesLineSeparators = 8,
        anchorsMatchLines = 16,
    };

    struct Match {
        TextRange range;
        // One entry per capture group (1...n); nothing for a group that took no part in the match.
        std::vector<std::optional<TextRange>> groups;
        std::optional<TextRange> group(size_t n) const {
            if (n == 0) return range;
            return n <= groups.size() ? groups[n - 1] : std::nullopt;
        }
    };

    // Nothing when the pattern does not compile.
    static std::optional<RegularExpression> make(std::u16string_view pattern, unsigned options = 0);
    static std::optional<RegularExpression> make(std::string_view utf8Pattern, unsigned options = 0);
    // The pattern that matches the text literally (every metacharacter escaped).
    static std::u16string escapedPattern(std::u16string_view text);

    // The limit in the matcher's steps (about a millisecond each); 0 for none. Default: 2000.
    void setTimeLimit(int steps) { timeLimit_ = steps; }

    std::optional<Match> firstMatch(std::u16string_view text, std::optional<TextRange> range = std::nullopt) const;
    std::vector<Match> matches(std::u16string_view text, std::optional<TextRange> range = std::nullopt) const;
    size_t numberOfMatches(std::u16string_view text) const { return matches(text).size(); }
    // Replaces every match with a template in which $0...$9 stand for the groups.
    std::u16string replacingMatches(std::u16string_view text, std::u16string_view replacementTemplate) const;
    size_t numberOfCaptureGroups() const;

private:
    struct Compiled;
    std::vector<Match> collect(std::u16string_view text, std::optional<TextRange> range, size_t limit) const;
    explicit RegularExpression(std::shared_ptr<const Compiled> c) : compiled_(std::move(c)) {}
    std::shared_ptr<const Compiled> compiled_;
    int timeLimit_ = 2000;
};

// Finds the first match of a pattern; nothing when there is none, when the pattern does not compile or when the
// time runs out.
std::optional<TextRange> findPattern(std::u16string_view text, std::u16string_view pattern, unsigned options = 0,
                                     std::optional<TextRange> range = std::nullopt);

}  // namespace platform
