#include "application/foundation/FileNameSimilarity.h"
#include "platform/foundation/StringEncoding.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

using namespace tavren;
using namespace platform;

namespace {

URL file(const std::string& path) { return URL::fileURL(path, false); }

TEST(SeriesRelation, Table) {
    struct Case {
        const char* a;
        const char* b;
        NameSimilarity expected;
    };
    const std::vector<Case> cases = {
        {"/v/Show.S01E02.mkv", "/v/Show.S01E03.mkv", NameSimilarity::similar},
        {"/v/Movie CD1.avi", "/v/Movie CD2.avi", NameSimilarity::similar},
        {"/v/[Group] Alphabetical Story 01.mkv", "/v/[Group] Beta Different Story 07.mkv", NameSimilarity::similar},
        {"/v/abc.mkv", "/v/xyz.mkv", NameSimilarity::different},
        {"/v/Movie.mkv", "/v/movie.avi", NameSimilarity::same},
        {"/v/Movie.mkv", "/v/Movie.mkv", NameSimilarity::same},
        {"/v/Ｍovie.mkv", "/v/movie.avi", NameSimilarity::same},  // width folded
        {"/v/Show.mkv", "/v/Show Extended.mkv", NameSimilarity::similar},
        {"/v/Episode e01 and more.mkv", "/v/Episode e02 and more.mkv", NameSimilarity::similar},
        {"/v/.mkv", "/v/x.mkv", NameSimilarity::different},
        {"/v/Alpha title x 01.mkv", "/v/Alphabet is long here.mkv", NameSimilarity::different},
        // A prefix with "(" is matched literally: once a broken pattern, now the series it is.
        {"/v/Ab(c 01 The First Long Story.mkv", "/v/Ab(c 02 Another Different Tale.mkv", NameSimilarity::similar},
        {"/v/Ab[c 01 The First Long Story.mkv", "/v/Ab[c 02 Another Different Tale.mkv", NameSimilarity::similar},
    };
    for (const Case& c : cases) EXPECT_EQ(seriesRelation(file(c.a), file(c.b)), c.expected) << c.a << " / " << c.b;
}

TEST(FileNameSimilarity, Table) {
    struct Case {
        const char* a;
        const char* b;
        NameSimilarity expected;
    };
    const std::vector<Case> cases = {
        {"/v/Movie.mkv", "/v/Movie.en.srt", NameSimilarity::similar},
        {"/v/Movie.mkv", "/v/movie.srt", NameSimilarity::same},
        {"/v/Show.S01E02.mkv", "/v/Show.S01E03.srt", NameSimilarity::different},
        {"/v/Show.S01E02.mkv", "/v/Show.S01E02.Forced.srt", NameSimilarity::similar},
        {"/v/Show.S01E02.720p.mkv", "/v/Show.S01E02.1080p.srt", NameSimilarity::similar},
        {"/v/Movie.2019.sample.mkv", "/v/Movie.2019.trailer.mkv", NameSimilarity::different},
        {"/v/Movie.2019.extra.mkv", "/v/Movie.2019.sample.mkv", NameSimilarity::similar},
        {"/v/Movie.mkv", "/v/Other.srt", NameSimilarity::different},
        {"/v/Movie Part One.mkv", "/v/Movie Something.srt", NameSimilarity::different},
        {"/v/.mkv", "/v/x.srt", NameSimilarity::different},
    };
    for (const Case& c : cases) EXPECT_EQ(fileNameSimilarity(file(c.a), file(c.b)), c.expected) << c.a << " / " << c.b;
}

TEST(CompareURLs, Table) {
    using R = ComparisonResult;
    URLCompareOptions none{}, byFolder{URLCompareOptions::byFolder}, byEpisode{URLCompareOptions::byEpisode};
    EXPECT_EQ(compareURLs(file("/v/Ep 2.mkv"), file("/v/Ep 10.mkv"), none), R::ascending);
    EXPECT_EQ(compareURLs(file("/v/episode 9.mkv"), file("/v/Episode 10.mkv"), none), R::ascending);
    EXPECT_EQ(compareURLs(file("/b/a.mkv"), file("/a/z.mkv"), byFolder), R::descending);
    EXPECT_EQ(compareURLs(file("/b/a.mkv"), file("/a/z.mkv"), none), R::ascending);
    EXPECT_EQ(compareURLs(file("/v/a.mkv"), file("/v/A.MKV"), byFolder), R::same);
    EXPECT_EQ(compareURLs(file("/v/Zed S01E02.mkv"), file("/v/Alpha S01E10.mkv"), byEpisode), R::ascending);
    EXPECT_EQ(compareURLs(file("/v/Zed S01E02.mkv"), file("/v/Alpha S01E10.mkv"), none), R::descending);
    EXPECT_EQ(compareURLs(*URL::make("http://h/b"), *URL::make("http://h/a"), none), R::descending);
    auto tags = episodeNumber(u"x S02E07 y", u"S1e3");
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->first, u"S02E07");
    EXPECT_EQ(tags->second, u"S1e3");
    EXPECT_FALSE(episodeNumber(u"S02E07", u"none"));
}

TEST(URLText, MediaTypeAndDisplayPath) {
    auto dir = testsupport::makeTempDir("media");
    std::filesystem::create_directories(dir / "folder.mkv");
    EXPECT_EQ(mediaType(URL::fileURL(dir / "a.MKV")), MediaType::video);
    EXPECT_EQ(mediaType(URL::fileURL(dir / "a.flac")), MediaType::audio);
    EXPECT_EQ(mediaType(URL::fileURL(dir / "a.srt")), MediaType::subtitle);
    EXPECT_EQ(mediaType(URL::fileURL(dir / "folder.mkv")), std::nullopt);
    EXPECT_EQ(mediaType(URL::fileURL(dir / "noext")), std::nullopt);
    EXPECT_EQ(mediaType(URL::fileURL(dir / "a.xyz")), std::nullopt);
    EXPECT_EQ(displayPath(URL::fileURL("/tmp/a b.mkv")), "/tmp/a b.mkv");
    EXPECT_EQ(displayPath(*URL::make("http://h/a%20b.mkv")), "http://h/a b.mkv");
}

}  // namespace
