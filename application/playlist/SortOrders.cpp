#include "application/playlist/SortOrders.h"

#include "application/playlist/StableSort.h"
#include "platform/foundation/RegularExpression.h"
#include "platform/foundation/StringEncoding.h"

using namespace platform;

namespace tavren {

namespace {

constexpr unsigned kOrderOptions = caseInsensitiveCompare | numericCompare | widthInsensitiveCompare;

const RegularExpression& episodeTag() {
    static const RegularExpression expression = *RegularExpression::make(std::u16string_view(u"[sS](\\d+)[eE](\\d+)"));
    return expression;
}

// The parts of a URL that comparing it with another reads, taken once.
struct OrderKey {
    bool isFile = false;
    std::u16string absolute;
    std::string folder;
    std::u16string path;
    std::u16string name;
    std::optional<std::u16string> tag;

    explicit OrderKey(const URL& url)
        : isFile(url.isFileURL()),
          absolute(toUtf16(url.absoluteString())),
          folder(url.deletingLastPathComponent().path()),
          path(toUtf16(url.path())),
          name(toUtf16(url.lastPathComponent())) {
        if (auto range = episodeTagRange(name)) tag = name.substr(range->first, range->second);
    }
};

// compareURLs over the parts: the first operand decides the form of comparison.
ComparisonResult compareKeys(const OrderKey& a, const OrderKey& b, URLCompareOptions options) {
    auto compare = [](std::u16string_view x, std::u16string_view y) {
        return compareStrings(x, y, kOrderOptions, std::string());
    };
    if (!a.isFile) return compare(a.absolute, b.absolute);
    if (options.contains(URLCompareOptions::byFolder) && a.folder != b.folder) return compare(a.path, b.path);
    if (options.contains(URLCompareOptions::byEpisode) && a.tag && b.tag) return compare(*a.tag, *b.tag);
    return compare(a.name, b.name);
}

}  // namespace

std::optional<std::pair<size_t, size_t>> episodeTagRange(std::u16string_view name) {
    auto match = episodeTag().firstMatch(name);
    if (!match) return std::nullopt;
    return std::make_pair(static_cast<size_t>(match->range.location), static_cast<size_t>(match->range.length));
}

std::vector<size_t> urlOrder(const std::vector<const URL*>& urls, URLCompareOptions options, bool descending) {
    std::vector<OrderKey> keys;
    keys.reserve(urls.size());
    for (const URL* url : urls) keys.emplace_back(*url);
    std::vector<size_t> order(urls.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    const ComparisonResult goesBefore = descending ? ComparisonResult::descending : ComparisonResult::ascending;
    stableSort(order, [&](size_t x, size_t y) { return compareKeys(keys[x], keys[y], options) == goesBefore; });
    return order;
}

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
    sortByURL(urls, [](const URL& url) -> const URL& { return url; }, options);
}

void sortMediaItems(std::vector<MediaItemPtr>& items, URLCompareOptions options) {
    sortByURL(items, [](const MediaItemPtr& item) -> const URL& { return item->url(); }, options);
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
