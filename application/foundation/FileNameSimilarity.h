#pragma once
// Comparing file names the way a person would: episodes of one series, discs of one movie, a subtitle named like
// its movie, episode 2 before episode 10; and whether a .txt file really holds subtitles.
#include "application/values/MediaValues.h"
#include "platform/foundation/StringCompare.h"
#include "platform/foundation/URL.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tavren {

enum class NameSimilarity : int64_t { same = 0, similar = 1, different = 2 };

struct URLCompareOptions {
    uint64_t rawValue = 0;
    static constexpr uint64_t byFolder = 1;
    static constexpr uint64_t byEpisode = 2;
    bool contains(uint64_t option) const { return (rawValue & option) == option; }
    friend bool operator==(const URLCompareOptions&, const URLCompareOptions&) = default;
};

// Whether `other` belongs to the same series as `url`.
NameSimilarity seriesRelation(const platform::URL& url, const platform::URL& other);
// Whether two files are named alike (a movie and its subtitle or audio file).
NameSimilarity fileNameSimilarity(const platform::URL& url, const platform::URL& other);
platform::ComparisonResult compareURLs(const platform::URL& url, const platform::URL& other, URLCompareOptions options);
// The two texts matched by the episode tag "[sS](\d+)[eE](\d+)", when both have one.
std::optional<std::pair<std::u16string, std::u16string>> episodeNumber(std::u16string_view a, std::u16string_view b);
// An extension other than "txt" counts without reading; a .txt file must hold time stamps.
bool isSubtitleFile(const platform::URL& url);
// The time-stamp test of isSubtitleFile on bytes.
bool looksLikeSubtitleText(std::string_view bytes);

// The name forms of the tests (exposed for tests): series and similarity on base names.
NameSimilarity seriesRelationOfNames(std::u16string_view a, std::u16string_view b);
NameSimilarity fileNameSimilarityOfNames(std::u16string_view a, std::u16string_view b, std::u16string_view receiverFileName);

// The media type of a file URL by its extension; nothing for folders, no extension or an unknown one.
std::optional<MediaType> mediaType(const platform::URL& url);
// A file URL's path; otherwise the absolute string, percent-decoded when it holds "%" and decoding succeeds.
std::string displayPath(const platform::URL& url);

}  // namespace tavren
