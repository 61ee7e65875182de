#include "application/playlist/SortOrders.h"

#include "application/playlist/StableSort.h"

using namespace platform;

namespace tavren {

bool urlPrecedes(const URL& a, const URL& b, URLCompareOptions options) {
    return compareURLs(a, b, options) == ComparisonResult::ascending;
}

bool mediaItemPrecedes(const MediaItemPtr& a, const MediaItemPtr& b, URLCompareOptions options) {
    return urlPrecedes(a->url(), b->url(), options);
}

bool externalURLPrecedes(const URL& x, const URL& y, const URL& media) {
    NameSimilarity kx = fileNameSimilarity(media, x);
    NameSimilarity ky = fileNameSimilarity(media, y);
    if (kx != ky) return kx < ky;
    return compareURLs(x, y, URLCompareOptions{URLCompareOptions::byFolder | URLCompareOptions::byEpisode}) ==
           ComparisonResult::ascending;
}

void sortURLs(std::vector<URL>& urls, URLCompareOptions options) {
    stableSort(urls, [&](const URL& a, const URL& b) { return urlPrecedes(a, b, options); });
}

void sortMediaItems(std::vector<MediaItemPtr>& items, URLCompareOptions options) {
    stableSort(items, [&](const MediaItemPtr& a, const MediaItemPtr& b) { return mediaItemPrecedes(a, b, options); });
}

void sortExternalResources(MediaItem& item) {
    if (item.resources.size() < 3) return;
    const URL media = item.url();
    std::vector<MediaItem::Resource> external(item.resources.begin() + 1, item.resources.end());
    // The similarity of each file to the media is measured once, not at every comparison.
    std::vector<std::pair<NameSimilarity, MediaItem::Resource>> keyed;
    keyed.reserve(external.size());
    for (auto& resource : external) keyed.emplace_back(fileNameSimilarity(media, resource.url), std::move(resource));
    stableSort(keyed, [](const auto& x, const auto& y) {
        if (x.first != y.first) return x.first < y.first;
        return compareURLs(x.second.url, y.second.url,
                           URLCompareOptions{URLCompareOptions::byFolder | URLCompareOptions::byEpisode}) ==
               ComparisonResult::ascending;
    });
    item.resources.erase(item.resources.begin() + 1, item.resources.end());
    for (auto& [similarity, resource] : keyed) item.resources.push_back(std::move(resource));
}

}  // namespace tavren
