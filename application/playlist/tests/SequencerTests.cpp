#include <gtest/gtest.h>

#include <random>
#include <set>

#include "application/playlist/Playlist.h"
#include "application/playlist/tests/PlaylistTestSupport.h"

using namespace tavren;
using namespace playlisttest;
using Mode = Playlist::RepeatMode;
using Names = std::vector<std::string>;

namespace {

std::shared_ptr<Playlist> sequencerPlaylistOf(const Names& files) { return Playlist::make(makeItems(files)); }

RandomSource seeded(uint32_t seed) {
    auto engine = std::make_shared<std::mt19937>(seed);
    return [engine] { return static_cast<uint32_t>((*engine)()); };
}

std::shared_ptr<Playlist> shuffledOf(const Names& files, RandomSource random) {
    auto playlist = sequencerPlaylistOf(files);
    playlist->setRandomSource(std::move(random));
    playlist->setShuffled(true);
    return playlist;
}

const RandomSequencer& randomOf(const std::shared_ptr<Playlist>& playlist) {
    return dynamic_cast<const RandomSequencer&>(*playlist->sequencer());
}

}  // namespace

TEST(SerialSequencer, PreviousAndNextPerRepeatMode) {
    struct Case {
        Mode mode;
        int64_t current;
        const char* previous;
        const char* next;
        const char* afterStepForward;  // "-" with the index gone but the item kept current
    };
    for (const Case& c : {Case{Mode::off, 2, "b", "-", "c"}, Case{Mode::all, 2, "b", "a", "a"},
                          Case{Mode::one, 2, "c", "c", "c"}, Case{Mode::off, 0, "-", "b", "b"},
                          Case{Mode::all, 0, "c", "b", "b"}, Case{Mode::one, 0, "a", "a", "a"}}) {
        SCOPED_TRACE(std::to_string(int(c.mode)) + "/" + std::to_string(c.current));
        auto playlist = sequencerPlaylistOf({"a", "b", "c"});
        playlist->setRepeatMode(c.mode);
        playlist->selectItem(c.current);
        EXPECT_EQ(name(playlist->previousItem()), c.previous);
        EXPECT_EQ(name(playlist->nextItem()), c.next);
        playlist->moveToNext();
        EXPECT_EQ(name(playlist->currentItem()), c.afterStepForward);
    }
    // Past the end with repeat off: no index, the item stays current, and nothing is next or previous.
    auto playlist = sequencerPlaylistOf({"a", "b", "c"});
    playlist->selectItem(2);
    playlist->moveToNext();
    EXPECT_EQ(playlist->sequencer()->currentIndex(), -1);
    EXPECT_EQ(name(playlist->currentItem()), "c");
    EXPECT_FALSE(playlist->nextItem());
    EXPECT_FALSE(playlist->previousItem());
}

TEST(SerialSequencer, WritingTheRepeatModeRefreshesOnlyPreviousAndNext) {
    auto playlist = sequencerPlaylistOf({"a", "b", "c"});
    playlist->selectItem(2);
    NoticeRecorder recorder(playlist, {"previousItem", "currentItem", "nextItem"});
    playlist->setRepeatMode(Mode::all);
    EXPECT_EQ(recorder.notices, (std::vector<std::string>{"nextItem"}));
    playlist->setRepeatMode(Mode::one);
    EXPECT_EQ(name(playlist->currentItem()), "c");
    EXPECT_EQ(recorder.count("currentItem"), 0u);
}

TEST(SerialSequencer, AFilterThatHidesTheCurrentItemKeepsItCurrentWithoutAnIndex) {
    for (bool forward : {true, false}) {
        auto playlist = sequencerPlaylistOf({"a1", "b", "a2", "c"});
        playlist->selectItem(1);
        playlist->setFilter(MediaItemFilter("a"));
        EXPECT_EQ(name(playlist->currentItem()), "b");
        EXPECT_EQ(playlist->sequencer()->currentIndex(), -1);
        // Sorting while hidden keeps it current, with nothing before or after it.
        playlist->sortItems([](const MediaItemPtr& x, const MediaItemPtr& y) {
            return x->url().lastPathComponent() > y->url().lastPathComponent();
        });
        EXPECT_EQ(name(playlist->currentItem()), "b");
        EXPECT_FALSE(playlist->previousItem());
        EXPECT_FALSE(playlist->nextItem());
        // The next step, either way, goes to the first arranged item.
        forward ? playlist->moveToNext() : playlist->moveToPrevious();
        EXPECT_EQ(name(playlist->currentItem()), "a2");
        EXPECT_EQ(playlist->sequencer()->currentIndex(), 0);
    }
}

TEST(SerialSequencer, FollowsTheCurrentItemThroughEdits) {
    auto playlist = sequencerPlaylistOf({"a", "b", "c"});
    playlist->selectItem(1);
    playlist->insert(makeItems({"x", "y"}), 0);
    EXPECT_EQ(playlist->sequencer()->currentIndex(), 3);
    EXPECT_EQ(name(playlist->currentItem()), "b");
    EXPECT_EQ(name(playlist->previousItem()), "a");

    playlist->removeItemsAtIndexes({0});
    EXPECT_EQ(playlist->sequencer()->currentIndex(), 2);
    EXPECT_EQ(name(playlist->currentItem()), "b");

    // Removing the current item leaves none.
    playlist->removeItemsAtIndexes({2});
    EXPECT_FALSE(playlist->currentItem());
    EXPECT_EQ(playlist->sequencer()->currentIndex(), -1);

    playlist->sequencer()->setCurrentItem(playlist->items().back());
    EXPECT_EQ(name(playlist->currentItem()), "c");
    playlist->sequencer()->reset();
    EXPECT_EQ(playlist->sequencer()->currentIndex(), -1);
    EXPECT_FALSE(playlist->nextItem());
    // The serial sequencer keeps an item the playlist still holds; the document clears it itself.
    EXPECT_EQ(name(playlist->currentItem()), "c");

    playlist->removeAllItems();
    EXPECT_FALSE(playlist->currentItem());
    EXPECT_FALSE(playlist->sequencer()->firstItem());
}

TEST(RandomSequencer, OneItemUnderRepeatAllIsItsOwnNeighbour) {
    auto playlist = shuffledOf({"only"}, seeded(1));
    playlist->setRepeatMode(Mode::all);
    playlist->sequencer()->setCurrentItem(playlist->items()[0]);
    EXPECT_EQ(name(playlist->nextItem()), "only");
    EXPECT_EQ(name(playlist->previousItem()), "only");
    for (int i = 0; i < 5; ++i) {
        i % 2 ? playlist->moveToPrevious() : playlist->moveToNext();
        EXPECT_EQ(name(playlist->currentItem()), "only");
    }
}

TEST(RandomSequencer, VisitsEveryItemOnceThenEndsUnderRepeatOff) {
    for (uint32_t seed : {1u, 2u, 3u, 42u, 1234u}) {
        SCOPED_TRACE(seed);
        auto playlist = shuffledOf({"a", "b", "c", "d", "e"}, seeded(seed));
        playlist->sequencer()->setCurrentItem(playlist->items()[0]);
        std::set<std::string> seen{"a"};
        for (int step = 0; step < 4; ++step) {
            playlist->moveToNext();
            ASSERT_TRUE(playlist->currentItem());
            EXPECT_TRUE(seen.insert(name(playlist->currentItem())).second) << name(playlist->currentItem());
        }
        EXPECT_EQ(seen.size(), 5u);
        EXPECT_EQ(randomOf(playlist).shuffledCount(), 5);
        // Stepping back replays the drawn order.
        playlist->moveToPrevious();
        EXPECT_EQ(playlist->currentItem(), randomOf(playlist).arrangedItems()[3]);
        playlist->moveToNext();
        playlist->moveToNext();
        EXPECT_FALSE(playlist->currentItem());
    }
}

TEST(RandomSequencer, UnderRepeatAllTheOrderRolls) {
    for (uint32_t r : {0u, 1u, 2u, 7u}) {
        SCOPED_TRACE(r);
        auto drawnOut = [&] {
            auto playlist = shuffledOf({"a", "b", "c", "d", "e"}, scripted({r}));
            playlist->setRepeatMode(Mode::all);
            playlist->sequencer()->setCurrentItem(playlist->items()[0]);
            for (int i = 0; i < 4; ++i) playlist->moveToNext();
            EXPECT_EQ(randomOf(playlist).shuffledCount(), 5);
            return playlist;
        };
        // Everything drawn: a step forward takes one of the ceil(n/2) items at the front to the end of the order.
        auto playlist = drawnOut();
        auto before = randomOf(playlist).arrangedItems();
        playlist->moveToNext();
        EXPECT_EQ(playlist->currentItem(), before[r % 3]);
        EXPECT_EQ(randomOf(playlist).arrangedItems().back(), playlist->currentItem());
        EXPECT_EQ(randomOf(playlist).currentIndex(), 4);
        EXPECT_EQ(randomOf(playlist).shuffledCount(), 5);

        // A step back from the front takes one of the newer half (from position floor(n/2)) to the front.
        playlist = drawnOut();
        for (int i = 0; i < 4; ++i) playlist->moveToPrevious();
        ASSERT_EQ(randomOf(playlist).currentIndex(), 0);
        before = randomOf(playlist).arrangedItems();
        playlist->moveToPrevious();
        EXPECT_EQ(playlist->currentItem(), before[2 + r % 3]);
        EXPECT_EQ(randomOf(playlist).arrangedItems().front(), playlist->currentItem());
        EXPECT_EQ(randomOf(playlist).shuffledCount(), 5);
    }

    // Rolling on: every step keeps a current item and the drawn prefix whole.
    auto rolling = shuffledOf({"a", "b", "c", "d", "e", "f", "g"}, seeded(9));
    rolling->setRepeatMode(Mode::all);
    rolling->sequencer()->setCurrentItem(rolling->items()[3]);
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        i % 5 == 4 ? rolling->moveToPrevious() : rolling->moveToNext();
        ASSERT_TRUE(rolling->currentItem());
        seen.insert(name(rolling->currentItem()));
        const auto& s = randomOf(rolling);
        ASSERT_LT(s.currentIndex(), s.shuffledCount());
        ASSERT_EQ(s.arrangedItems().size(), 7u);
        ASSERT_EQ(std::set<MediaItemPtr>(s.arrangedItems().begin(), s.arrangedItems().end()).size(), 7u);
    }
    EXPECT_EQ(seen.size(), 7u);
}

TEST(RandomSequencer, SelectingAnItemPutsItFirstAndResetsTheDrawnCount) {
    auto playlist = shuffledOf({"a", "b", "c", "d", "e"}, seeded(5));
    playlist->sequencer()->setCurrentItem(playlist->items()[0]);
    playlist->moveToNext();
    playlist->moveToNext();
    EXPECT_EQ(randomOf(playlist).shuffledCount(), 3);
    playlist->selectItem(3);
    EXPECT_EQ(name(playlist->currentItem()), "d");
    EXPECT_EQ(randomOf(playlist).shuffledCount(), 1);
    EXPECT_EQ(name(randomOf(playlist).arrangedItems().front()), "d");
    EXPECT_TRUE(playlist->lastPlayedItem());

    // Turning shuffle off and on restarts from the arranged order with the current item first.
    playlist->setShuffled(false);
    EXPECT_EQ(playlist->sequencer()->currentIndex(), 3);
    playlist->setShuffled(true);
    EXPECT_EQ(names(randomOf(playlist).arrangedItems()), (Names{"d", "a", "b", "c", "e"}));
    EXPECT_EQ(randomOf(playlist).shuffledCount(), 1);

    // The first item is drawn with r mod n from the sequencer's order (d, a, b, c, e).
    playlist->setRandomSource(scripted({7}));
    playlist->setShuffled(true);
    EXPECT_EQ(name(playlist->sequencer()->firstItem()), "b");
}

TEST(RandomSequencer, AHiddenCurrentItemStaysUntilTheNextStep) {
    auto playlist = shuffledOf({"a1", "b", "a2", "a3"}, scripted({1}));
    playlist->selectItem(1);
    playlist->setFilter(MediaItemFilter("a"));
    EXPECT_EQ(name(playlist->currentItem()), "b");
    EXPECT_EQ(playlist->sequencer()->currentIndex(), -1);
    playlist->moveToNext();  // restarts from the arranged item at r mod n = 1
    EXPECT_EQ(name(playlist->currentItem()), "a2");
    EXPECT_EQ(randomOf(playlist).shuffledCount(), 1);

    // Removing the current item clears it; the order is copied afresh.
    playlist->removeItems({playlist->currentItem()});
    EXPECT_FALSE(playlist->currentItem());
    EXPECT_EQ(names(randomOf(playlist).arrangedItems()), (Names{"a1", "a3"}));
}

// Any sequence of edits and steps keeps the sequencers' invariants.
TEST(Sequencers, InvariantsHoldUnderRandomEdits) {
    std::mt19937 engine(77);
    auto pick = [&](size_t n) { return n ? size_t(engine() % n) : 0; };
    auto playlist = sequencerPlaylistOf({"a0", "b1", "a2", "b3", "a4"});
    playlist->setRandomSource(seeded(3));
    int created = 5;
    for (int round = 0; round < 3000; ++round) {
        switch (engine() % 14) {
            case 0: playlist->insert(makeItems({(engine() % 2 ? "a" : "b") + std::to_string(created++)}),
                                     pick(playlist->items().size() + 1)); break;
            case 1: playlist->removeItemsAtIndexes({long(pick(playlist->arrangedItems().size() + 1))}); break;
            case 2: playlist->setFilter(engine() % 3 ? std::nullopt : MediaItemFilter::forSearchText("a")); break;
            case 3: playlist->setShuffled(engine() % 2); break;
            case 4: playlist->setRepeatMode(static_cast<Mode>(engine() % 3)); break;
            case 5: case 6: playlist->moveToNext(); break;
            case 7: playlist->moveToPrevious(); break;
            case 8: playlist->selectItem(int64_t(pick(playlist->arrangedItems().size() + 2)) - 1); break;
            case 9:
                playlist->moveItem({long(pick(playlist->arrangedItems().size()))}, pick(playlist->arrangedItems().size() + 1));
                break;
            case 10: playlist->sortItems([](const MediaItemPtr& x, const MediaItemPtr& y) { return x->url() < y->url(); }); break;
            case 11:
                if (engine() % 10 == 0) playlist->removeAllItems();
                break;
            case 12: playlist->sequencer()->setCurrentItem(playlist->sequencer()->firstItem()); break;
            case 13:
                if (engine() % 5 == 0) playlist->sequencer()->reset();
                break;
        }
        const auto& items = playlist->items();
        auto holds = [&](const MediaItemPtr& item) { return std::find(items.begin(), items.end(), item) != items.end(); };
        for (const auto& item : playlist->arrangedItems()) ASSERT_TRUE(holds(item)) << round;
        for (const auto& item : {playlist->currentItem(), playlist->nextItem(), playlist->previousItem()})
            ASSERT_TRUE(!item || holds(item)) << round;
        auto sequencer = playlist->sequencer();
        if (auto random = std::dynamic_pointer_cast<RandomSequencer>(sequencer)) {
            ASSERT_LE(random->shuffledCount(), int64_t(random->arrangedItems().size())) << round;
            if (random->currentIndex() >= 0) {
                ASSERT_LT(random->currentIndex(), random->shuffledCount()) << round;
                ASSERT_EQ(random->arrangedItems()[random->currentIndex()], playlist->currentItem()) << round;
            }
        } else if (sequencer->currentIndex() >= 0) {
            ASSERT_LT(size_t(sequencer->currentIndex()), playlist->arrangedItems().size()) << round;
            ASSERT_EQ(playlist->arrangedItems()[sequencer->currentIndex()], playlist->currentItem()) << round;
        }
    }
}
