#include <gtest/gtest.h>

#include <random>

#include "application/playlist/Playlist.h"
#include "application/playlist/SortOrders.h"
#include "application/playlist/StableSort.h"
#include "application/playlist/tests/PlaylistTestSupport.h"

using namespace tavren;
using namespace platform;
using namespace playlisttest;

namespace {
constexpr URLCompareOptions kNone{};
constexpr URLCompareOptions kByFolder{URLCompareOptions::byFolder};
constexpr URLCompareOptions kByEpisode{URLCompareOptions::byEpisode};

std::vector<std::string> sortedPaths(std::vector<std::string> paths, URLCompareOptions options) {
    std::vector<URL> urls;
    for (const auto& path : paths) urls.push_back(path.find("://") == std::string::npos ? fileURL(path) : *URL::make(path));
    sortURLs(urls, options);
    std::vector<std::string> out;
    for (const auto& url : urls) out.push_back(url.isFileURL() ? url.path() : url.absoluteString());
    return out;
}
}  // namespace

TEST(SortOrders, URLsByNameEpisodeAndFolder) {
    struct Case {
        std::vector<std::string> input;
        URLCompareOptions options;
        std::vector<std::string> sorted;
    };
    const Case cases[] = {
        // Episode tags decide with byEpisode; without it the names do, and 720 sorts before 1080.
        {{"/m/Show.720p.S01E10.mkv", "/m/Show.1080p.S01E02.mkv"}, kByEpisode,
         {"/m/Show.1080p.S01E02.mkv", "/m/Show.720p.S01E10.mkv"}},
        {{"/m/Show.1080p.S01E02.mkv", "/m/Show.720p.S01E10.mkv"}, kNone,
         {"/m/Show.720p.S01E10.mkv", "/m/Show.1080p.S01E02.mkv"}},
        // Case is ignored and digit runs compare by value.
        {{"/m/episode 10.mkv", "/m/Episode 9.mkv"}, kNone, {"/m/Episode 9.mkv", "/m/episode 10.mkv"}},
        {{"/m/Show.S01E10.mkv", "/m/Show.S01E02.mkv", "/m/Show.S01E01.mkv"}, kNone,
         {"/m/Show.S01E01.mkv", "/m/Show.S01E02.mkv", "/m/Show.S01E10.mkv"}},
        // Folders first with byFolder; names alone without it.
        {{"/m/c/0.mkv", "/m/b/1.mkv"}, kByFolder, {"/m/b/1.mkv", "/m/c/0.mkv"}},
        {{"/m/b/1.mkv", "/m/c/0.mkv"}, kNone, {"/m/c/0.mkv", "/m/b/1.mkv"}},
        // Other URLs by their absolute strings, with the same rules.
        {{"https://x.org/Ep10", "https://x.org/ep2"}, kNone, {"https://x.org/ep2", "https://x.org/Ep10"}},
        // Names that compare as the same keep their order (stable).
        {{"/b/x.mkv", "/a/X.mkv", "/c/x.mkv"}, kNone, {"/b/x.mkv", "/a/X.mkv", "/c/x.mkv"}},
    };
    for (const auto& c : cases) EXPECT_EQ(sortedPaths(c.input, c.options), c.sorted) << c.input[0];

    // A mix of file and web URLs is no consistent order; it still sorts the same elements.
    auto mixed = sortedPaths({"https://x.org/b", "/m/a.mkv", "ftp://y/c", "/m/B.mkv", "https://x.org/a"}, kByEpisode);
    EXPECT_EQ(mixed.size(), 5u);
}

TEST(SortOrders, MediaItemsByTheirFirstURL) {
    auto items = makeItems({"Ep 10.mkv", "Ep 2.mkv", "ep 2.mkv"});
    auto first = items[1], second = items[2];
    sortMediaItems(items, kNone);
    EXPECT_EQ(names(items), (std::vector<std::string>{"Ep 2.mkv", "ep 2.mkv", "Ep 10.mkv"}));
    EXPECT_EQ(items[0], first);
    EXPECT_EQ(items[1], second);
}

TEST(SortOrders, ExternalFilesSameNameThenSimilarThenTheRest) {
    auto item = MediaItem::make(fileURL("/m/Movie.mkv"));
    for (const char* file : {"/m/Other.srt", "/m/Subs/Movie.eng.srt", "/m/Movie.srt", "/m/Movie.ass", "/m/Movie.eng.srt"})
        item->addResource(fileURL(file));
    sortExternalResources(*item);
    std::vector<std::string> paths;
    for (const auto& url : item->externalURLs()) paths.push_back(url.path());
    EXPECT_EQ(paths, (std::vector<std::string>{"/m/Movie.ass", "/m/Movie.srt", "/m/Movie.eng.srt",
                                               "/m/Subs/Movie.eng.srt", "/m/Other.srt"}));
    EXPECT_EQ(item->url().path(), "/m/Movie.mkv");
    EXPECT_TRUE(externalURLPrecedes(fileURL("/m/Movie.srt"), fileURL("/m/Movie.eng.srt"), item->url()));
    EXPECT_FALSE(externalURLPrecedes(fileURL("/m/Other.srt"), fileURL("/m/Movie.eng.srt"), item->url()));
}

// The sorts take each URL's parts once; they must give exactly what a stable sort asking urlPrecedes gives, mixed
// lists of file and web URLs (no consistent order) included.
TEST(SortOrders, SortingWithPartsTakenOnceAgreesWithAskingUrlPrecedes) {
    static const std::vector<std::string> folders = {"/m/", "/m/b/", "/M/c/", "/m/Season 2/", "https://x.org/v/",
                                                     "ftp://y/"};
    static const std::vector<std::string> names = {"Show.S01E02", "show.s01e10", "Show.1080p.S01E09", "Episode 9",
                                                   "episode 10", "Ｅpisode 3", "Émile", "emile", "x", "S2E1 Show",
                                                   "Show.S01E02.en", "Movie Sample", "a%20b", ""};
    static const std::vector<std::string> extensions = {".mkv", ".srt", ".MKV", ""};
    std::mt19937 engine(17);
    for (uint64_t raw : {0, 1, 2, 3}) {
        const URLCompareOptions options{raw};
        for (int round = 0; round < 40; ++round) {
            std::vector<URL> urls;
            for (size_t i = 0, n = engine() % 40; i < n; ++i) {
                const std::string& folder = folders[engine() % (round % 3 ? 4 : folders.size())];
                std::string text = folder + names[engine() % names.size()] + extensions[engine() % extensions.size()];
                auto url = folder.find("://") == std::string::npos ? std::optional<URL>(fileURL(text)) : URL::make(text);
                if (url) urls.push_back(*url);
            }
            auto expected = urls;
            stableSort(expected, [&](const URL& a, const URL& b) { return urlPrecedes(a, b, options); });
            auto sorted = urls;
            sortURLs(sorted, options);
            ASSERT_EQ(sorted, expected) << "options " << raw << ", round " << round;

            std::vector<MediaItemPtr> items;
            for (const auto& url : urls) items.push_back(MediaItem::make(url));
            auto expectedItems = items;
            stableSort(expectedItems, [&](const MediaItemPtr& a, const MediaItemPtr& b) {
                return mediaItemPrecedes(a, b, options);
            });
            sortMediaItems(items, options);
            ASSERT_EQ(items, expectedItems) << "options " << raw << ", round " << round;

            // The playlist menu's sorts, both ways.
            for (bool descending : {false, true}) {
                const auto goesBefore = descending ? ComparisonResult::descending : ComparisonResult::ascending;
                auto byOrdering = Playlist::make(items);
                byOrdering->sortItems([&](const MediaItemPtr& a, const MediaItemPtr& b) {
                    return compareURLs(a->url(), b->url(), options) == goesBefore;
                });
                auto byURL = Playlist::make(items);
                byURL->sortItems(options, descending);
                ASSERT_EQ(byURL->items(), byOrdering->items()) << "options " << raw << ", round " << round;
            }
        }
    }
}
