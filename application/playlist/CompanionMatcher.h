#pragma once
// Matching companion files (subtitles, audio) to media items by name, for folders of thousands of files.
//
// The rule: a companion belongs to every item whose name is the same (fileNameSimilarity answers same); when there
// is none, to the first similar item in item order; else to none. Asking fileNameSimilarity for every pair costs
// companions × items calls. For names made only of printable ASCII characters most answers are known beforehand:
// - "same" needs the two base names to be equal ignoring case, so the candidates come from a table keyed by the
//   lower-cased base name (and are still asked);
// - "different" is certain when the names share no first character, or when the shared prefix is shorter than
//   both names, shorter than two thirds of the companion's name, and the episode tags of both names (at the same
//   place, after an equal prefix) are not equal.
// Every other pair, and every pair with another character in a name, is asked. match() gives exactly what asking
// every pair would.
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "application/playlist/MediaItem.h"
#include "platform/foundation/URL.h"

namespace tavren {

class CompanionMatcher {
public:
    explicit CompanionMatcher(const std::vector<MediaItemPtr>& items);
    // The items the companion goes to, in item order.
    std::vector<MediaItemPtr> match(const platform::URL& companion) const;
    // The same answer found by asking every pair (for comparison in tests).
    static std::vector<MediaItemPtr> matchByAskingEveryPair(const platform::URL& companion,
                                                            const std::vector<MediaItemPtr>& items);

    struct Name {
        bool simple = false;          // printable ASCII only
        std::string lower;            // the base name (without extension), lower-cased
        std::optional<size_t> tag;    // where the episode tag "[sS](\\d+)[eE](\\d+)" starts
        size_t tagLength = 0;
        static Name of(const platform::URL& url);
    };

private:
    // True when fileNameSimilarity(companion, item) is certainly "different".
    static bool certainlyDifferent(const Name& companion, const Name& item);

    const std::vector<MediaItemPtr>& items_;
    std::vector<Name> names_;
    std::unordered_map<std::string, std::vector<size_t>> sameKeys_;
    std::vector<size_t> notSimple_;
};

}  // namespace tavren
