#include <gtest/gtest.h>

#include "application/playlist/Playlist.h"
#include "application/playlist/tests/PlaylistTestSupport.h"

using namespace tavren;
using namespace platform;
using namespace playlisttest;
namespace fs = std::filesystem;

namespace {

std::shared_ptr<Playlist> goldenPlaylist() {
    auto items = makeItems({"a.mkv", "b.mkv"});
    // The third item: the full item of the media item tests, read from its own golden file.
    items.push_back(MediaItem::decoded(goldenBytes("item-full.plist")));
    auto playlist = Playlist::make(items);
    playlist->setName("Evening");
    playlist->setRepeatMode(Playlist::RepeatMode::all);
    // Current is the third of items but the first arranged item: the stored position counts in items.
    playlist->setFilter(MediaItemFilter("Show"));
    playlist->selectItem(0);
    return playlist;
}

}  // namespace

TEST(PlaylistCoding, WritesTheStoredFormKeyByKey) {
    auto playlist = goldenPlaylist();
    ASSERT_EQ(playlist->arrangedItems().size(), 1u);
    ASSERT_EQ(playlist->currentItem(), playlist->items()[2]);
    expectSameKeys(playlist->encodedValue(), golden("playlist.plist"));

    auto shuffled = goldenPlaylist();
    shuffled->setRepeatMode(Playlist::RepeatMode::one);
    shuffled->setFilter(std::nullopt);
    shuffled->setShuffled(true);
    shuffled->sequencer()->setCurrentItem(shuffled->items()[0]);
    expectSameKeys(shuffled->encodedValue(), golden("playlist-shuffled.plist"));

    // Python's plistlib reads the binary files we write with the same values as the golden ones.
    auto network = MediaItem::make(*URL::make("https://example.com/video.mp4?a=1"));
    network->setImplType(ImplType::qt);
    expectPythonReadsSame({{playlist->encoded(), "playlist.plist"},
                           {shuffled->encoded(), "playlist-shuffled.plist"},
                           {fullItem()->encoded(), "item-full.plist"},
                           {network->encoded(), "item-network.plist"}});

    // Without a current item no position is written.
    EXPECT_EQ(Playlist::make(makeItems({"a"}))->encodedValue().find("current"), nullptr);
}

TEST(PlaylistCoding, ReadsTheCurrentItemByItsPositionInItems) {
    auto playlist = Playlist::decoded(goldenBytes("playlist.plist"));
    EXPECT_EQ(playlist->name(), "Evening");
    ASSERT_EQ(playlist->items().size(), 3u);
    EXPECT_EQ(playlist->currentItem(), playlist->items()[2]);
    EXPECT_EQ(playlist->repeatMode(), Playlist::RepeatMode::all);
    EXPECT_FALSE(playlist->isShuffled());
    EXPECT_FALSE(playlist->filter());
    EXPECT_EQ(name(playlist->nextItem()), "a.mkv") << "repeat all wraps";
    expectSameKeys(playlist->encodedValue(), golden("playlist.plist"));

    auto shuffled = Playlist::decoded(goldenBytes("playlist-shuffled.plist"));
    EXPECT_TRUE(shuffled->isShuffled());
    EXPECT_EQ(shuffled->currentItem(), shuffled->items()[0]);
    EXPECT_EQ(shuffled->repeatMode(), Playlist::RepeatMode::one);
}

TEST(PlaylistCoding, BadFieldsTakeTheirDefaultsButUnreadableItemsAreAnError) {
    auto playlist = Playlist::decoded(goldenBytes("playlist-defaults.plist"));
    EXPECT_EQ(playlist->name(), "???");
    EXPECT_TRUE(playlist->items().empty());
    EXPECT_EQ(playlist->repeatMode(), Playlist::RepeatMode::off);
    EXPECT_FALSE(playlist->currentItem());

    // One item that cannot be read must not turn the file into an empty playlist.
    EXPECT_THROW(Playlist::decoded(goldenBytes("playlist-bad-items.plist")), DecodingError);
    EXPECT_THROW(Playlist::decoded(dataFromString("not a plist")), DecodingError);
    EXPECT_THROW(Playlist::decoded(PropertyListSerialization::write(PlistValue("text"))), DecodingError);
}

TEST(PlaylistFile, ReplaceContentsTakesEverythingFromTheFile) {
    auto dir = testsupport::makeTempDir("playlists");
    goldenPlaylist()->writeToFile(dir / "Evening.plist");

    auto playlist = Playlist::make(makeItems({"old.mkv"}));
    playlist->setShuffled(true);
    NoticeRecorder recorder(playlist, {"name", "items", "isShuffled", "repeatMode", "currentItem"});
    playlist->replaceContents(URL::fileURL(dir / "Evening.plist"));
    EXPECT_EQ(playlist->name(), "Evening");
    EXPECT_EQ(names(playlist->items()), (std::vector<std::string>{"a.mkv", "b.mkv", "Show S01E02.mkv"}));
    EXPECT_EQ(playlist->items()[2]->externalURLs().size(), 1u);
    EXPECT_FALSE(playlist->isShuffled());
    EXPECT_EQ(playlist->repeatMode(), Playlist::RepeatMode::all);
    EXPECT_EQ(playlist->currentItem(), playlist->items()[2]);
    EXPECT_EQ(recorder.count("name"), 1u);
    EXPECT_GE(recorder.count("items"), 2u);
    EXPECT_EQ(recorder.count("isShuffled"), 1u);
    EXPECT_EQ(recorder.count("repeatMode"), 1u);
}

TEST(PlaylistFile, AFileThatDoesNotDecodeIsReportedAndKept) {
    auto dir = testsupport::makeTempDir("playlists");
    const auto damaged = dir / "Damaged.plist";
    fs::copy_file(goldenDir() / "playlist-bad-items.plist", damaged);
    const std::string damagedBytes = testsupport::readFile(damaged);
    testsupport::writeFile(dir / "Garbage.plist", "bplist00\x01\x02garbage");

    auto playlist = Playlist::make(makeItems({"keep.mkv"}));
    playlist->setName("Mine");
    playlist->selectItem(0);
    for (const char* file : {"Damaged.plist", "Garbage.plist", "Missing.plist"}) {
        SCOPED_TRACE(file);
        NoticeRecorder recorder(playlist);
        EXPECT_THROW(playlist->replaceContents(dir / file), PlaylistError);
        EXPECT_TRUE(recorder.notices.empty());
        EXPECT_EQ(playlist->name(), "Mine");
        EXPECT_EQ(names(playlist->items()), std::vector<std::string>{"keep.mkv"});
        EXPECT_EQ(name(playlist->currentItem()), "keep.mkv");
    }
    EXPECT_THROW(playlist->replaceContents(*URL::make("https://example.com/list.plist")), PlaylistError);

    // The empty playlist a failed read leaves behind never replaces the damaged file.
    try {
        Playlist().writeToFile(damaged);
        ADD_FAILURE() << "an empty playlist replaced a file that does not decode";
    } catch (const PlaylistError& error) {
        EXPECT_NE(std::string(error.what()).find("Damaged.plist"), std::string::npos) << error.what();
    }
    EXPECT_EQ(testsupport::readFile(damaged), damagedBytes);

    // A playlist with items may replace it; the file is written whole or not at all.
    playlist->writeToFile(damaged);
    EXPECT_EQ(names(Playlist::decoded(dataFromString(testsupport::readFile(damaged)))->items()),
              std::vector<std::string>{"keep.mkv"});
    // An empty playlist over a good file, or where there is none, is fine.
    Playlist().writeToFile(damaged);
    Playlist().writeToFile(dir / "New.plist");
    EXPECT_TRUE(Playlist::readContents(dir / "New.plist").items.empty());
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}
