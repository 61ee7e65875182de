#include <gtest/gtest.h>

#include <random>
#include <set>

#include "application/playlist/Playlist.h"
#include "application/playlist/StableSort.h"
#include "application/playlist/tests/PlaylistTestSupport.h"

using namespace tavren;
using namespace platform;
using namespace playlisttest;
using Notices = std::vector<std::string>;

namespace {
std::shared_ptr<Playlist> playlistOf(const std::vector<std::string>& files) { return Playlist::make(makeItems(files)); }
}  // namespace

TEST(Playlist, StartsEmptyAndUnshuffledWithoutACurrentItem) {
    auto playlist = playlistOf({"a.mkv", "b.mkv"});
    EXPECT_EQ(playlist->name(), "");
    EXPECT_FALSE(playlist->filter());
    EXPECT_EQ(playlist->repeatMode(), Playlist::RepeatMode::off);
    EXPECT_FALSE(playlist->isShuffled());
    EXPECT_EQ(playlist->arrangedItems(), playlist->items());
    EXPECT_FALSE(playlist->currentItem());
    EXPECT_FALSE(playlist->previousItem());
    EXPECT_FALSE(playlist->nextItem());
    EXPECT_EQ(playlist->sequencer()->firstItem(), playlist->items()[0]);
}

TEST(PlaylistFilter, FileNamesContainTheTextIgnoringCaseAndDiacritics) {
    auto playlist = playlistOf({"a.mkv", "b.mkv", "ab.mkv"});
    NoticeRecorder recorder(playlist);
    playlist->setFilter(MediaItemFilter::forSearchText("B"));
    EXPECT_EQ(names(playlist->arrangedItems()), (std::vector<std::string>{"b.mkv", "ab.mkv"}));
    EXPECT_EQ(recorder.notices, (Notices{"arrangedItems", "filter"}));

    recorder.clear();
    playlist->setFilter(MediaItemFilter::forSearchText("b"));
    playlist->setFilter(MediaItemFilter::forSearchText("b"));
    EXPECT_EQ(recorder.notices, (Notices{"arrangedItems", "filter"})) << "setting an equal filter again does nothing";

    recorder.clear();
    playlist->setFilter(MediaItemFilter::forSearchText(""));
    EXPECT_EQ(names(playlist->arrangedItems()), (std::vector<std::string>{"a.mkv", "b.mkv", "ab.mkv"}));
    playlist->setFilter(std::nullopt);
    EXPECT_EQ(recorder.notices, (Notices{"arrangedItems", "filter"}));

    // The search text is only ever looked for as it is: no pattern or predicate is built from it.
    struct Case {
        const char* file;
        const char* search;
        bool passes;
    };
    for (const Case& c : {Case{"Café Society.mkv", "CAFE", true}, Case{"Cafe.mkv", "é", true},
                          Case{"ÉCOLE.mkv", "ecole", true}, Case{"ab.mkv", "a*", false},
                          Case{"a*b.mkv", "a*", true}, Case{"x.mkv", "%@", false}, Case{"100%@.mkv", "%@", true},
                          Case{"x.mkv", "' OR 1=1", false}, Case{"[x].mkv", "[x]", true}, Case{"x.mkv", "[x]", false},
                          Case{"a.mkv", ".*", false}, Case{"Ünïcödé.mkv", "unicode", true}}) {
        auto item = MediaItem::make(fileURL(std::string("/show/") + c.file));
        EXPECT_EQ(MediaItemFilter(c.search).evaluate(*item), c.passes) << c.file << " / " << c.search;
    }
    // Only the file name counts, not its folder.
    EXPECT_FALSE(MediaItemFilter("show").evaluate(*MediaItem::make(fileURL("/show/x.mkv"))));
}

TEST(Playlist, RemovesArrangedPositionsFromTheHighestDown) {
    auto playlist = playlistOf({"0.mkv", "1.mkv", "2.mkv", "3.mkv", "4.mkv"});
    NoticeRecorder recorder(playlist, {"items", "arrangedItems"});
    playlist->removeItemsAtIndexes({0, 2, 9});
    EXPECT_EQ(names(playlist->items()), (std::vector<std::string>{"1.mkv", "3.mkv", "4.mkv"}));
    EXPECT_EQ(playlist->arrangedItems(), playlist->items());
    EXPECT_EQ(recorder.notices, (Notices{"arrangedItems", "items", "arrangedItems", "items"}));

    // Under a filter the arranged position names the item; its last occurrence in items goes.
    auto shared = MediaItem::make(fileURL("/m/x1.mkv"));
    auto other = MediaItem::make(fileURL("/m/y.mkv"));
    auto list = Playlist::make({shared, other, shared});
    list->setFilter(MediaItemFilter("x"));
    ASSERT_EQ(list->arrangedItems().size(), 2u);
    list->removeItemsAtIndexes({1});
    EXPECT_EQ(list->items(), (std::vector<MediaItemPtr>{shared, other}));
    EXPECT_EQ(list->arrangedItems(), (std::vector<MediaItemPtr>{shared}));
}

TEST(Playlist, ItemsAreComparedByIdentity) {
    auto a = MediaItem::make(fileURL("/m/a.mkv"));
    auto twin = MediaItem::make(fileURL("/m/a.mkv"));
    auto playlist = Playlist::make({a, twin});
    playlist->removeItems({twin});
    EXPECT_EQ(playlist->items(), std::vector<MediaItemPtr>{a});
    playlist->sequencer()->setCurrentItem(MediaItem::make(fileURL("/m/a.mkv")));
    EXPECT_FALSE(playlist->currentItem()) << "an item with the same URL is another item";

    NoticeRecorder recorder(playlist, {"items", "arrangedItems"});
    playlist->removeItems({});
    Playlist empty;
    empty.removeAllItems();
    EXPECT_TRUE(recorder.notices.empty());
    playlist->deleteItems({a});
    EXPECT_EQ(recorder.notices, (Notices{"arrangedItems", "items"}));
}

TEST(Playlist, SortIsStable) {
    auto playlist = playlistOf({"b1.mkv", "a1.mkv", "b2.mkv", "a2.mkv", "c.mkv", "a3.mkv"});
    NoticeRecorder recorder(playlist, {"items", "arrangedItems"});
    playlist->sortItems([](const MediaItemPtr& x, const MediaItemPtr& y) {
        return x->url().lastPathComponent()[0] < y->url().lastPathComponent()[0];
    });
    EXPECT_EQ(names(playlist->items()),
              (std::vector<std::string>{"a1.mkv", "a2.mkv", "a3.mkv", "b1.mkv", "b2.mkv", "c.mkv"}));
    EXPECT_EQ(playlist->arrangedItems(), playlist->items());
    EXPECT_EQ(recorder.notices, (Notices{"arrangedItems", "items"}));

    // Many items under few keys: within a key the items keep their order, told apart by identity, not by name.
    std::vector<std::string> files;
    for (int i = 0; i < 300; ++i) files.push_back(std::string(1, char('a' + (i * 7) % 5)) + ".mkv");
    auto many = Playlist::make(makeItems(files));
    const auto before = many->items();
    many->sortItems([](const MediaItemPtr& x, const MediaItemPtr& y) {
        return x->url().lastPathComponent()[0] < y->url().lastPathComponent()[0];
    });
    std::vector<MediaItemPtr> expected = before;
    std::stable_sort(expected.begin(), expected.end(), [](const MediaItemPtr& x, const MediaItemPtr& y) {
        return x->url().lastPathComponent()[0] < y->url().lastPathComponent()[0];
    });
    EXPECT_TRUE(many->items() == expected);

    // An ordering that is no order at all still leaves exactly the same items, each once.
    auto big = Playlist::make(makeItems(std::vector<std::string>(200, "x.mkv")));
    const auto original = big->items();
    int calls = 0;
    big->sortItems([&](const MediaItemPtr&, const MediaItemPtr&) { return ++calls % 3 == 0; });
    std::set<MediaItemPtr> left(big->items().begin(), big->items().end());
    EXPECT_EQ(big->items().size(), 200u);
    EXPECT_EQ(left, std::set<MediaItemPtr>(original.begin(), original.end()));

    recorder.clear();
    Playlist().sortItems([](const MediaItemPtr&, const MediaItemPtr&) { return true; });
    EXPECT_TRUE(recorder.notices.empty());
}

TEST(Playlist, MoveItemPutsTheRowsWhereTheyWereDropped) {
    struct Case {
        IndexSet rows;
        size_t destination;
        std::vector<std::string> result;
    };
    for (const Case& c : {Case{{0}, 3, {"b", "c", "a", "d"}}, Case{{3}, 0, {"d", "a", "b", "c"}},
                          Case{{0, 2}, 4, {"b", "d", "a", "c"}}, Case{{1, 2}, 1, {"a", "b", "c", "d"}},
                          Case{{1, 3}, 0, {"b", "d", "a", "c"}}, Case{{9}, 0, {"a", "b", "c", "d"}},
                          Case{{2}, 99, {"a", "b", "d", "c"}}}) {
        auto playlist = playlistOf({"a", "b", "c", "d"});
        playlist->moveItem(c.rows, c.destination);
        EXPECT_EQ(names(playlist->arrangedItems()), c.result) << c.destination;
        // Without a filter the arranged items are the items: both keep the new order.
        EXPECT_EQ(playlist->items(), playlist->arrangedItems());
    }

    // Under a filter only the arranged order changes, until the arranged items are recomputed.
    auto playlist = playlistOf({"a1", "b", "a2", "a3"});
    playlist->setFilter(MediaItemFilter("a"));
    NoticeRecorder recorder(playlist, {"items", "arrangedItems", "currentItem"});
    playlist->moveItem({2}, 0);
    EXPECT_EQ(names(playlist->arrangedItems()), (std::vector<std::string>{"a3", "a1", "a2"}));
    EXPECT_EQ(names(playlist->items()), (std::vector<std::string>{"a1", "b", "a2", "a3"}));
    EXPECT_EQ(recorder.notices, (Notices{"arrangedItems", "items"}));
    playlist->insert(makeItems({"a4"}), 4);
    EXPECT_EQ(names(playlist->arrangedItems()), (std::vector<std::string>{"a1", "a2", "a3", "a4"}));
}

TEST(Playlist, ChangeNotices) {
    auto playlist = playlistOf({"a", "b", "c"});
    NoticeRecorder recorder(playlist);

    playlist->insert(makeItems({"d"}), 1);
    EXPECT_EQ(recorder.notices, (Notices{"items", "arrangedItems"}));
    EXPECT_EQ(names(playlist->items()), (std::vector<std::string>{"a", "d", "b", "c"}));

    recorder.clear();
    playlist->setRepeatMode(Playlist::RepeatMode::off);
    EXPECT_TRUE(recorder.notices.empty()) << "the same repeat mode is not announced";
    playlist->setRepeatMode(Playlist::RepeatMode::all);
    EXPECT_EQ(recorder.notices, (Notices{"repeatMode"}));

    recorder.clear();
    playlist->setName("Mine");
    EXPECT_EQ(recorder.notices, (Notices{"name"}));

    // Writing the shuffle switch always makes a new sequencer, positioned on the current item.
    playlist->selectItem(2);
    auto before = playlist->sequencer();
    recorder.clear();
    playlist->setShuffled(false);
    EXPECT_NE(playlist->sequencer(), before);
    EXPECT_EQ(playlist->sequencer()->currentIndex(), 2);
    EXPECT_EQ(recorder.notices, (Notices{"isShuffled"}));
    EXPECT_EQ(std::any_cast<bool>(playlist->valueForKey("isShuffled")), false);

    // The current item's URL is reachable through a key path.
    std::vector<std::string> urls;
    auto observation = playlist->observe("currentItem.url", KVOptions::newValue,
                                         [&](Observable&, const std::string&, const KVChange& change) {
                                             auto url = kvValue<URL>(*change.newValue);
                                             urls.push_back(url ? url->lastPathComponent() : "-");
                                         });
    playlist->moveToNext();
    EXPECT_EQ(urls, (std::vector<std::string>{"c"}));

    recorder.clear();
    playlist->replaceItems({}, nullptr);
    EXPECT_TRUE(playlist->items().empty());
    EXPECT_TRUE(playlist->arrangedItems().empty());
    EXPECT_FALSE(playlist->currentItem());
    EXPECT_EQ(recorder.count("items"), 1u);
    EXPECT_EQ(recorder.count("currentItem"), 1u);
}

TEST(Playlist, SelectingOutOfRangeOnlyRemembersTheLastPlayedItem) {
    auto playlist = playlistOf({"a", "b"});
    playlist->selectItem(1);
    auto b = playlist->currentItem();
    for (int64_t position : {int64_t(-1), int64_t(2), INT64_MAX}) {
        playlist->selectItem(position);
        EXPECT_EQ(playlist->currentItem(), b);
        EXPECT_EQ(playlist->lastPlayedItem(), b);
    }
    playlist->moveToPrevious();
    EXPECT_EQ(name(playlist->currentItem()), "a");
    EXPECT_EQ(playlist->lastPlayedItem(), b);
}

TEST(Playlist, AppendMakesTheGivenItemCurrent) {
    auto playlist = playlistOf({"a"});
    auto items = makeItems({"b", "c"});
    playlist->append(items, items[1]);
    EXPECT_EQ(names(playlist->items()), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(playlist->currentItem(), items[1]);
    EXPECT_EQ(name(playlist->previousItem()), "b");

    // With no item, or one that is not arranged, nothing is current afterwards.
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden);
        auto list = playlistOf({"a", "b"});
        list->selectItem(1);
        auto more = makeItems({"c", "x"});
        if (hidden) list->setFilter(MediaItemFilter("c"));
        NoticeRecorder recorder(list, {"currentItem"});
        list->append(more, hidden ? more[1] : nullptr);
        EXPECT_EQ(list->items().size(), 4u);
        EXPECT_FALSE(list->currentItem());
        EXPECT_FALSE(list->nextItem());
        EXPECT_EQ(list->sequencer()->currentIndex(), -1);
        EXPECT_EQ(recorder.count("currentItem"), 1u);
        // The next start takes the sequencer's first item.
        list->sequencer()->setCurrentItem(list->sequencer()->firstItem());
        EXPECT_EQ(name(list->currentItem()), hidden ? "c" : "a");
    }
}

TEST(Playlist, AppendUnderShuffleReachesTheNewItems) {
    // An empty shuffled playlist: the appended item becomes current, and every appended item is drawn in turn.
    for (bool startsEmpty : {true, false}) {
        SCOPED_TRACE(startsEmpty);
        auto playlist = startsEmpty ? Playlist::make() : playlistOf({"a"});
        playlist->setRandomSource(scripted({7, 3, 1, 4, 1, 5}));
        playlist->setShuffled(true);
        if (!startsEmpty) playlist->selectItem(0);
        auto more = makeItems({"b", "c", "d"});
        playlist->append(more, more[0]);
        ASSERT_EQ(playlist->currentItem(), more[0]);
        std::set<std::string> seen{name(playlist->currentItem())};
        for (int step = 0; step < 8 && playlist->currentItem(); ++step) {
            playlist->moveToNext();
            if (playlist->currentItem()) seen.insert(name(playlist->currentItem()));
        }
        EXPECT_TRUE(seen.count("c") && seen.count("d")) << seen.size();
        EXPECT_EQ(seen.size(), startsEmpty ? 3u : 4u);
    }
}

TEST(Playlist, CountText) {
    auto playlist = playlistOf({"a", "b", "ab"});
    EXPECT_EQ(playlist->countText(), "3 items");
    playlist->setFilter(MediaItemFilter("b"));
    EXPECT_EQ(playlist->countText(), "2 / 3 filtered");
    playlist->setFilter(std::nullopt);
    playlist->removeItemsAtIndexes({0, 1});
    EXPECT_EQ(playlist->countText(), "1 item");
    EXPECT_EQ(Playlist().countText(), "No item");
}

TEST(StableSort, AgreesWithTheStandardStableSort) {
    std::mt19937 engine(5);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::pair<int, int>> values(engine() % 70);
        for (size_t i = 0; i < values.size(); ++i) values[i] = {int(engine() % 9), int(i)};
        if (round % 4 == 0) std::sort(values.begin(), values.end());  // sorted runs take the short way
        auto expected = values;
        auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
        std::stable_sort(expected.begin(), expected.end(), byKey);
        stableSort(values, byKey);
        ASSERT_EQ(values, expected) << round;
    }
}
