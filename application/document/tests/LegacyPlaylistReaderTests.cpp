// The readers of legacy playlist files and of the bookmark data in them, on outside input: well-formed data gives
// the recorded path; every damaged shape gives nothing (never a read past the end); the cost stays linear.
#include <gtest/gtest.h>

#include <ctime>

#include "application/document/LegacyPlaylist.h"
#include "application/document/tests/BookmarkDataWriter.h"

using namespace tavren;
using namespace tavren::testing;
using platform::Data;
using platform::PlistValue;

namespace {

// Builds bookmark and playlist bytes in memory, runs them through the readers and compares what
// comes back. The bookmark tests share one writer, bookmarkDataFor: its output is read back whole,
// then damaged at fixed offsets, then grown to a very long path. The playlist test nests such
// bookmarks in a property list, so it rests on the same byte layout.
TEST(BookmarkData, GivesTheRecordedPath) {
    EXPECT_EQ(bookmarkDataPath(bookmarkDataFor("/Users/me/Movies/Show S01E02.mkv")),
              std::optional<std::string>("/Users/me/Movies/Show S01E02.mkv"));
    EXPECT_EQ(bookmarkDataPath(bookmarkDataFor("/a")), std::optional<std::string>("/a"));
}

struct Damage {
    const char* name;
    std::function<void(Data&)> apply;
};

TEST(BookmarkData, DamagedDataGivesNothing) {
    const Data good = bookmarkDataFor("/Volumes/Disk/movie.mkv");
    // The offsets follow the layout bookmarkDataFor writes: the first table's offset at 48, the
    // first item's length at 52 and its text at 60, and in the last 20 bytes the next table, the
    // entry count and a single entry. If the writer's layout changes, these must change too, or a
    // case damages something other than its name says. Values such as 0xFFFFFFF0 also catch 32-bit
    // sums that wrap: added to 60 it gives 44, which looks in range.
    const Damage cases[] = {
        {"empty", [](Data& d) { d.clear(); }},
        {"wrong magic", [](Data& d) { d[0] = 'a'; }},
        {"cut in the header", [](Data& d) { d.resize(20); }},
        {"cut in the table", [](Data& d) { d.resize(d.size() - 6); }},
        {"header past the end", [](Data& d) { putU32(d, 12, 0xFFFFFFF0u); }},
        {"declared length shorter", [](Data& d) { putU32(d, 4, 60); }},
        {"first table past the end", [](Data& d) { putU32(d, 48, 0x7FFFFFFFu); }},
        {"huge entry count", [](Data& d) { putU32(d, d.size() - 16, 0xFFFFFFFFu); }},
        {"table loops onto itself",
         [](Data& d) {
             // Two bytes of the little-endian offset are enough, since data for so short a path
             // stays far below 64 KiB.
             uint32_t table = uint32_t(d[48]) | uint32_t(d[49]) << 8;
             putU32(d, d.size() - 20, table);   // next table = this one
             // With its path entry still in place the table would answer at once, and the link
             // back to itself would never be followed.
             putU32(d, d.size() - 12, 0x2002);  // and no path entry in it
         }},
        {"item length past the end", [](Data& d) { putU32(d, 52, 0xFFFFFFF0u); }},
        {"a component with a slash", [](Data& d) { d[60] = '/'; }},
        {"a component '..'", [](Data& d) { d = bookmarkDataFor("/a/../b"); }},
        {"no components", [](Data& d) { d = bookmarkDataFor("/"); }},
    };
    for (const auto& c : cases) {
        Data d = good;
        c.apply(d);
        EXPECT_EQ(bookmarkDataPath(d), std::nullopt) << c.name;
    }
    // The length claims ten bytes, so a reader that looked at the magic before checking its
    // arguments would crash here.
    EXPECT_EQ(bookmarkDataPath(nullptr, 10), std::nullopt);
}

TEST(BookmarkData, AManyComponentPathCostsLinearTime) {
    std::string path;
    for (int i = 0; i < 200000; ++i) path += "/d";
    Data d = bookmarkDataFor(path);
    // Processor time, not wall time, so waiting on a busy machine doesn't count; building the data
    // is left out of the measure.
    const std::clock_t start = std::clock();
    auto got = bookmarkDataPath(d);
    const double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), path.size());
    EXPECT_LT(seconds, 2.0);  // generous: a quadratic walk would take minutes
}

TEST(LegacyPlaylistReader, KeysOfAnotherTypeCountAsAbsent) {
    platform::PlistDictionary top;
    // Of three items only the first gives an entry: the second's movie is a string and the third
    // is an integer. Within the first, the subtitle whose URL is text is dropped and the one after
    // it is kept.
    top.emplace("items", PlistValue(platform::PlistArray{
                             PlistValue(platform::PlistDictionary{
                                 {"movie", PlistValue(platform::PlistDictionary{{"URL", PlistValue(bookmarkDataFor("/m.mkv"))}})},
                                 {"subtitles", PlistValue(platform::PlistArray{
                                                   PlistValue(platform::PlistDictionary{{"URL", PlistValue("text")}}),
                                                   PlistValue(platform::PlistDictionary{
                                                       {"URL", PlistValue(bookmarkDataFor("/m.srt"))}})})}}),
                             PlistValue(platform::PlistDictionary{{"movie", PlistValue("not a dictionary")}}),
                             PlistValue(int64_t(3))}));
    top.emplace("current", PlistValue(1.0));
    top.emplace("repeatMode", PlistValue(int64_t(1)));
    top.emplace("shuffle", PlistValue(int64_t(1)));
    // Both formats must carry the difference between real, integer and Boolean through writing and
    // reading, or the checks on current and shuffle fail.
    for (auto format : {platform::PlistFormat::binary, platform::PlistFormat::xml}) {
        Data bytes = platform::PropertyListSerialization::write(PlistValue(top), format);
        auto c = readLegacyPlaylist(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        EXPECT_TRUE(c.isDictionary);
        ASSERT_EQ(c.entries.size(), 1u);
        EXPECT_EQ(c.entries[0].moviePath, "/m.mkv");
        EXPECT_EQ(c.entries[0].subtitlePaths, std::vector<std::string>{"/m.srt"});
        EXPECT_FALSE(c.current);  // a real is no integer
        EXPECT_EQ(c.repeatMode, std::optional<int64_t>(1));
        EXPECT_FALSE(c.shuffle);  // an integer is no Boolean
    }
    EXPECT_THROW(readLegacyPlaylist("garbage"), platform::PropertyListError);
    auto array = platform::PropertyListSerialization::write(PlistValue(platform::PlistArray{}));
    // A well-formed list whose top is an array doesn't throw, unlike garbage; it is reported
    // through isDictionary.
    EXPECT_FALSE(readLegacyPlaylist(std::string_view(reinterpret_cast<const char*>(array.data()), array.size()))
                     .isDictionary);
}

}  // namespace
