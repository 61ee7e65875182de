#pragma once
// The orders the autofill sorts with: folder listings and given URLs (urlPrecedes), the resulting media items
// (mediaItemPrecedes) and the external files of each item (externalURLPrecedes). Each answers whether its first
// operand goes before its second; every list is sorted with a stable sort, so elements of which neither goes before
// the other keep their order.
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "application/foundation/FileNameSimilarity.h"
#include "application/playlist/MediaItem.h"
#include "platform/foundation/URL.h"

namespace tavren {

// a goes before b when comparing a with b under the options is ascending. The first operand decides the form of
// comparison: a file URL by folder, name or episode tag; any other URL by its absolute string.
bool urlPrecedes(const platform::URL& a, const platform::URL& b, URLCompareOptions options);
// By the URLs of the items' first resources.
bool mediaItemPrecedes(const MediaItemPtr& a, const MediaItemPtr& b, URLCompareOptions options);
// External files of the media at `media`: the same name first, then similar names, then the rest; within each
// group by folder and episode.
bool externalURLPrecedes(const platform::URL& x, const platform::URL& y, const platform::URL& media);

// The positions of the URLs in the order of a stable sort with urlPrecedes (descending: a goes before b when
// comparing a with b is descending). The parts each comparison needs (texts, folder, episode tag) are taken from
// every URL once, so that a large folder costs one tag search per file rather than two per comparison; the answers
// are those of comparing the URLs themselves.
std::vector<size_t> urlOrder(const std::vector<const platform::URL*>& urls, URLCompareOptions options,
                             bool descending = false);

// Sorts any list by the URL each element names (stable, as urlPrecedes orders the URLs).
template <typename T, typename URLOf>
void sortByURL(std::vector<T>& list, URLOf&& urlOf, URLCompareOptions options, bool descending = false) {
    if (list.size() < 2) return;
    std::vector<const platform::URL*> urls;
    urls.reserve(list.size());
    for (const auto& element : list) urls.push_back(&urlOf(element));
    std::vector<size_t> order = urlOrder(urls, options, descending);
    std::vector<T> sorted;
    sorted.reserve(list.size());
    for (size_t index : order) sorted.push_back(std::move(list[index]));
    list = std::move(sorted);
}

void sortURLs(std::vector<platform::URL>& urls, URLCompareOptions options);
void sortMediaItems(std::vector<MediaItemPtr>& items, URLCompareOptions options);
// Sorts the resources after the first (which stays in place) with externalURLPrecedes.
void sortExternalResources(MediaItem& item);

// Where the episode tag "[sS](\d+)[eE](\d+)" first occurs in a name (position and length in UTF-16 units).
std::optional<std::pair<size_t, size_t>> episodeTagRange(std::u16string_view name);

}  // namespace tavren
