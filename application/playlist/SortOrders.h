#pragma once
// The orders the autofill sorts with: folder listings and given URLs (urlPrecedes), the resulting media items
// (mediaItemPrecedes) and the external files of each item (externalURLPrecedes). Each answers whether its first
// operand goes before its second; every list is sorted with a stable sort, so elements of which neither goes before
// the other keep their order.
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

void sortURLs(std::vector<platform::URL>& urls, URLCompareOptions options);
void sortMediaItems(std::vector<MediaItemPtr>& items, URLCompareOptions options);
// Sorts the resources after the first (which stays in place) with externalURLPrecedes.
void sortExternalResources(MediaItem& item);

}  // namespace tavren
