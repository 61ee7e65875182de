#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "application/foundation/Atomics.h"
#include "application/foundation/DelayedActionPerformer.h"
#include "application/foundation/MD5.h"
#include "application/foundation/SupportFolders.h"
#include "application/foundation/TimesTracker.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;

namespace {
// Moves the virtual clock and runs what fell due on the main queue.
void advance(VirtualClock& clock, double seconds) {
    clock.advanceSeconds(seconds);
    DispatchQueue::drainMain();
}
}  // namespace

TEST(DelayedActionPerformer, DebounceTimeline) {
    auto clock = std::make_shared<VirtualClock>();
    ScopedClock scoped(clock);
    struct Request {
        double at;     // seconds after the start
        double delay;
        const char* name;
    };
    struct Case {
        const char* what;
        std::vector<Request> requests;
        std::vector<std::pair<double, std::string>> expected;  // (time it ran, action)
    } cases[] = {
        {"three requests 100 ms apart, delay 1 s", {{0, 1, "a"}, {0.1, 1, "b"}, {0.2, 1, "c"}}, {{1.2, "c"}}},
        {"a shorter second request", {{0, 1, "a"}, {0.9, 0.2, "b"}}, {{1.1, "b"}}},
        {"requests far apart both run", {{0, 0.5, "a"}, {1.0, 0.5, "b"}}, {{0.5, "a"}, {1.5, "b"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DelayedActionPerformer performer;
        std::vector<std::pair<double, std::string>> ran;
        const uint64_t start = hostTimeNow();
        auto now = [&] { return std::round(hostTimeToSeconds(hostTimeNow() - start) * 1000) / 1000; };
        size_t next = 0;
        for (int step = 0; step <= 300; ++step) {
            double t = step * 0.01;
            while (next < c.requests.size() && c.requests[next].at <= t + 1e-9) {
                std::string name = c.requests[next].name;
                performer.perform(c.requests[next].delay, [&, name] { ran.emplace_back(now(), name); });
                EXPECT_TRUE(performer.isPending());
                ++next;
            }
            advance(*clock, 0.01);
        }
        EXPECT_EQ(ran, c.expected);
        EXPECT_FALSE(performer.isPending());
    }
}

TEST(DelayedActionPerformer, CancelledByClearingTheStartingDateOrByGoingAway) {
    auto clock = std::make_shared<VirtualClock>();
    ScopedClock scoped(clock);
    int runs = 0;
    {
        DelayedActionPerformer performer;
        performer.perform(1.0, [&] { ++runs; });
        ASSERT_TRUE(performer.startingDate());
        EXPECT_EQ(*performer.startingDate(), Date::now());
        performer.setStartingDate(std::nullopt);
        EXPECT_FALSE(performer.isPending());
        advance(*clock, 2.0);
        EXPECT_EQ(runs, 0);
        performer.perform(1.0, [&] { ++runs; });
    }  // released before its delay ends
    advance(*clock, 2.0);
    EXPECT_EQ(runs, 0);

    DelayedActionPerformer performer;
    auto queue = DispatchQueue::makeSerial("com.tavren.test.performer");
    std::atomic<bool> onQueue{false};
    performer.perform(queue, 0.5, [&] { onQueue = queue->isCurrent(); });
    clock->advanceSeconds(0.5);
    queue->sync([] {});
    EXPECT_TRUE(onQueue);
}

TEST(TimesTracker, TrackTable) {
    TimesTracker tracker({10, 20, 30});
    struct Step {
        double t;
        TimesTracker::Result expected;
    } steps[] = {
        {5, {std::nullopt, true}}, {15, {0, true}}, {16, {0, false}}, {25, {1, true}},
        {35, {2, true}},           {40, {2, false}}, {12, {0, true}}, {std::nan(""), {std::nullopt, true}},
        {5, {std::nullopt, true}}, {30, {2, true}},  {10, {0, true}}, {20, {1, true}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.t);
        EXPECT_EQ(tracker.track(s.t), s.expected);
    }
    TimesTracker empty({});
    EXPECT_EQ(empty.track(5), (TimesTracker::Result{std::nullopt, false}));
    EXPECT_EQ(empty.track(-1), (TimesTracker::Result{std::nullopt, false}));
}

TEST(Atomics, CounterAndMask) {
    AtomicCounter counter;
    EXPECT_EQ(counter.value(), 0);
    EXPECT_EQ(counter.incrementAndGet(), 1);
    counter.increment();
    counter.decrement();
    EXPECT_EQ(counter.value(), 1);  // a read sees this thread's earlier writes at once
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                counter.increment();
                counter.decrement();
                counter.incrementAndGet();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter.value(), 40001);

    enum class Update : uint32_t { none = 0, subtitle = 1, letterBox = 2, size = 4 };
    AtomicMask<Update> mask;
    EXPECT_FALSE(mask.remove(Update::subtitle));  // nothing set: false, unchanged
    EXPECT_TRUE(mask.isEmpty());
    mask.insert(Update::subtitle);
    mask.insert(Update::size);
    AtomicMask<Update> copy = mask;
    EXPECT_FALSE(mask.remove(Update::letterBox));
    EXPECT_TRUE(mask.remove(static_cast<Update>(3)));  // any of the bits was set
    EXPECT_EQ(mask.value(), Update::size);
    EXPECT_TRUE(copy.contains(Update::subtitle));
}

TEST(Atomics, OrderedSetTouchAndTrim) {
    AtomicOrderedSet<int> set;
    set.touch({1, 2, 3, 4});
    set.touch({3});
    EXPECT_EQ(set.elements(), (std::vector<int>{1, 2, 4, 3}));
    struct Case {
        std::vector<int> elements;
        size_t limit;
        std::vector<int> keep;
        std::vector<int> removed, left;
    } cases[] = {
        {{1, 2, 3, 4, 5}, 2, {2}, {1, 3, 4}, {2, 5}},
        {{1, 2, 3}, 3, {}, {}, {1, 2, 3}},
        {{1, 2, 3}, 0, {2}, {1, 3}, {2}},
        {{1, 2, 3}, 0, {}, {1, 2, 3}, {}},
        {{1, 2, 3, 4}, 1, {1, 2, 3, 4}, {}, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        AtomicOrderedSet<int> s;
        s.touch(c.elements);
        auto removed = s.trim(c.limit, [&](int e) { return std::find(c.keep.begin(), c.keep.end(), e) != c.keep.end(); });
        EXPECT_EQ(removed, c.removed);
        EXPECT_EQ(s.elements(), c.left);
    }
}

TEST(SupportFolders, ApplicationSupportAndLibrary) {
    const auto data = testsupport::homeDir() / ".local/share";
    EXPECT_EQ(applicationSupportURL().filePath(), data / "Tavren");
    EXPECT_EQ(applicationSupportURL("cache").filePath(), data / "Tavren" / "cache");
    EXPECT_EQ(applicationSupportURL("Temp/issue").filePath(), data / "Tavren" / "Temp" / "issue");
    EXPECT_EQ(applicationSupportURL("Bookmarks.plist").lastPathComponent(), "Bookmarks.plist");
    EXPECT_EQ(libraryURL().filePath(), data);
    EXPECT_FALSE(std::filesystem::exists(data / "Tavren" / "cache"));  // nothing is created
}

TEST(MD5Hex, UpperCaseDigestOfUtf8Bytes) {
    struct Case {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        // UTF-8 bytes C3 A9, not the UTF-16 unit E9 00 (whose digest is ED71E8FF...).
        {"\xC3\xA9", "66DDCD97CFDEABB2F6FB8A999B4BC76F"},
        {"/Movies/Film \xC3\xBCn\xC3\xAF" "code.mkv", "6DA31B4570489D49778E2DCD5E049E97"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(md5Hex(c.text), c.digest);
    }
}
