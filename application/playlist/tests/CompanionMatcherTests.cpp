#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "application/playlist/CompanionMatcher.h"
#include "application/playlist/tests/PlaylistTestSupport.h"

using namespace tavren;
using namespace platform;
using namespace playlisttest;

namespace {

// Names built from pieces that exercise every rule: shared and differing prefixes, episode tags at equal and
// unequal places, case differences, "sample", non-ASCII letters, full-width letters and names that are a prefix
// of others.
std::string randomName(std::mt19937& engine) {
    static const std::vector<std::string> starts = {"Show", "show", "SHOW", "Movie", "Mo", "M", "[Grp] Show", "Ｓhow",
                                                    "Émile", "emile", "I", "i", "Other", "x", ""};
    static const std::vector<std::string> middles = {"", ".", " ", ".S01E02", ".s01e02", ".S01E10", ".S1E2", "S01E02",
                                                     ".2019", ".1080p", " CD1", " CD2", ".Sample", ".en", ".eng",
                                                     " - 01", " - 02", "ß", "ss"};
    std::string name = starts[engine() % starts.size()];
    for (int i = 0, n = int(engine() % 4); i < n; ++i) name += middles[engine() % middles.size()];
    return name;
}

void expectSameAnswersAsAskingEveryPair(uint32_t seed) {
    std::mt19937 engine(seed);
    std::vector<MediaItemPtr> items;
    for (int i = 0; i < 60; ++i) items.push_back(MediaItem::make(fileURL("/m/" + randomName(engine) + ".mkv")));
    CompanionMatcher matcher(items);
    for (int i = 0; i < 250; ++i) {
        static const char* extensions[] = {".srt", ".ass", ".en.srt", ".mka", ""};
        URL companion = fileURL("/m/subs/" + randomName(engine) + extensions[engine() % 5]);
        ASSERT_EQ(matcher.match(companion), CompanionMatcher::matchByAskingEveryPair(companion, items))
            << companion.path();
    }
}

}  // namespace

TEST(CompanionMatcher, AnswersExactlyAsAskingEveryPair) {
    for (uint32_t seed : {1u, 2u, 3u}) expectSameAnswersAsAskingEveryPair(seed);
}

TEST(CompanionMatcher, AnswersExactlyAsAskingEveryPairInATurkishLocale) {
    // Dotted and dotless i make "I" and "i" different letters here.
    const char* old = std::getenv("LC_ALL");
    std::string saved = old ? old : "";
    setenv("LC_ALL", "tr_TR.UTF-8", 1);
    expectSameAnswersAsAskingEveryPair(11);
    if (old) {
        setenv("LC_ALL", saved.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
}

TEST(CompanionMatcher, SameNamesAllTakeItElseTheFirstSimilar) {
    auto items = makeItems({"Movie.mkv", "Movie.avi", "Movie.Part2.mkv", "Other.mkv"});
    CompanionMatcher matcher(items);
    EXPECT_EQ(matcher.match(fileURL("/m/movie.srt")), (std::vector<MediaItemPtr>{items[0], items[1]}));
    EXPECT_EQ(matcher.match(fileURL("/m/Movie.en.srt")), (std::vector<MediaItemPtr>{items[0]}));
    EXPECT_TRUE(matcher.match(fileURL("/m/Unrelated.srt")).empty());
}
