// Playlists and items cross threads the way the player uses them: saved playlists are read on background queues and
// handed to the main queue, the autofill runs on a global queue while the main thread edits and observes its own
// playlist, and stored items are decoded while the bookmark resolver is being replaced. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "application/playlist/Playlist.h"
#include "application/playlist/tests/PlaylistTestSupport.h"
#include "platform/dispatch/Dispatch.h"

using namespace tavren;
using namespace platform;
using namespace playlisttest;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

namespace {

// Generous: the blocks finish in milliseconds; the deadline only stops a hung run.
constexpr double kDeadline = 60;

fs::path savedPlaylist(const fs::path& dir) {
    auto items = makeItems({"one.mkv", "two.mkv", "three.mkv"});
    items[1]->addResource(fileURL("/m/two.srt"));
    auto playlist = Playlist::make(items);
    playlist->setName("Saved");
    playlist->setRepeatMode(Playlist::RepeatMode::all);
    playlist->selectItem(1);
    const auto path = dir / "Saved.plist";
    playlist->writeToFile(path);
    return path;
}

}  // namespace

TEST(PlaylistThreads, SavedPlaylistsAreReadInTheBackgroundAndHandedToTheMainQueue) {
    const auto dir = testsupport::makeTempDir("threads");
    const auto saved = savedPlaylist(dir);
    for (const char* name : {"Show.S01E01.mkv", "Show.S01E02.mkv", "Show.S01E02.srt", "Show.S01E03.mkv"})
        testsupport::writeFile(dir / name, "x");
    Playlist::AutofillOptions options;
    options.series = true;
    options.subtitles = true;
    options.compareOptions = URLCompareOptions{URLCompareOptions::byEpisode};

    // The document's playlist lives on the main thread, observed there.
    auto mine = Playlist::make();
    NoticeRecorder recorder(mine, {"items", "arrangedItems", "currentItem"});

    constexpr int kReaders = 8;
    std::vector<std::shared_ptr<Playlist>> handedOver;  // main thread only
    std::atomic<int> failures{0};
    bool filled = false;  // main thread only
    auto group = std::make_shared<DispatchGroup>();
    for (int i = 0; i < kReaders; ++i) {
        DispatchQueue::global()->async(*group, [&, i] {
            // Each background reader builds, observes and fills its own playlist, as the playlists menu does.
            auto playlist = Playlist::make();
            int notices = 0;
            auto observation = playlist->observe("currentItem", KVOptions::none,
                                                 [&](Observable&, const std::string&, const KVChange&) { ++notices; });
            try {
                playlist->replaceContents(saved);
                if (i % 2) playlist->setShuffled(true);
            } catch (const PlaylistError&) {
                ++failures;
            }
            if (notices == 0) ++failures;
            observation.reset();
            DispatchQueue::main()->async([&, playlist] { handedOver.push_back(playlist); });
        });
    }
    // Meanwhile the autofill runs on a global queue and hands its items to the main queue.
    DispatchQueue::global()->async(*group, [&] {
        auto result = Playlist::autofill({URL::fileURL(dir / "Show.S01E02.mkv")}, options);
        DispatchQueue::main()->async([&, result] {
            mine->willChangeValueForKey("items");
            mine->append(result.items, result.currentItem);
            mine->didChangeValueForKey("items");
            filled = true;
        });
    });
    // And the main thread keeps editing its playlist while they run.
    for (int i = 0; i < 50; ++i) {
        mine->insert(makeItems({"edit" + std::to_string(i) + ".mkv"}), 0);
        mine->removeItemsAtIndexes({0});
        DispatchQueue::drainMain();
    }

    ASSERT_TRUE(DispatchQueue::runMainUntil(
        [&] { return filled && handedOver.size() == size_t(kReaders); }, kDeadline));
    group->wait();
    EXPECT_EQ(failures.load(), 0);
    for (const auto& playlist : handedOver) {
        EXPECT_EQ(playlist->name(), "Saved");
        EXPECT_EQ(names(playlist->items()), (Names{"one.mkv", "two.mkv", "three.mkv"}));
        EXPECT_EQ(name(playlist->currentItem()), "two.mkv");
        EXPECT_EQ(playlist->currentItem()->externalURLs().size(), 1u);
        // Handed over, it works on the main thread like any other.
        playlist->moveToNext();
        EXPECT_TRUE(playlist->currentItem());
    }
    EXPECT_EQ(names(mine->items()), (Names{"Show.S01E01.mkv", "Show.S01E02.mkv", "Show.S01E03.mkv"}));
    EXPECT_EQ(name(mine->currentItem()), "Show.S01E02.mkv");
    EXPECT_EQ(mine->currentItem()->externalURLs().size(), 1u);
    EXPECT_GE(recorder.count("currentItem"), 1u);
}

TEST(PlaylistThreads, ItemsDecodeWhileTheBookmarkResolverIsReplaced) {
    const Data bookmarked = goldenBytes("item-bookmarked.plist");
    std::atomic<bool> stop{false};
    std::mutex seenMutex;
    std::set<std::string> seen;
    auto group = std::make_shared<DispatchGroup>();
    for (int t = 0; t < 4; ++t) {
        DispatchQueue::global()->async(*group, [&] {
            std::set<std::string> mine;
            while (!stop) mine.insert(MediaItem::decoded(bookmarked)->url().path());
            std::lock_guard<std::mutex> lock(seenMutex);
            seen.insert(mine.begin(), mine.end());
        });
    }
    for (int i = 0; i < 200; ++i) {
        if (i % 2) {
            MediaItem::setBookmarkResolver(nullptr);
        } else {
            MediaItem::setBookmarkResolver([](const Data&) -> std::optional<URL> {
                return URL::fileURL("/new/place.mkv", false);
            });
        }
    }
    stop = true;
    group->wait();
    MediaItem::setBookmarkResolver(nullptr);
    // Every decoded item took one resolver or the other, whole.
    for (const auto& path : seen) EXPECT_TRUE(path == "/old/place.mkv" || path == "/new/place.mkv") << path;
    EXPECT_EQ(MediaItem::decoded(bookmarked)->url().path(), "/old/place.mkv");
}
