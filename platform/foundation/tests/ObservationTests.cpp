#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Observable.h"

using namespace platform;

namespace {
class TestMedia : public Observable {
public:
    void setTracks(int n) {
        willChangeValueForKey("tracks");
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tracks_ = n;
        }
        didChangeValueForKey("tracks");
    }
    std::any valueForKey(const std::string& key) const override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (key == "tracks") return tracks_;
        return {};
    }

private:
    mutable std::mutex mutex_;
    int tracks_ = 0;
};

class TestPlayer : public Observable {
public:
    void setMedia(std::shared_ptr<TestMedia> media) {
        willChangeValueForKey("media");
        {
            std::lock_guard<std::mutex> lock(mutex_);
            media_ = std::move(media);
        }
        didChangeValueForKey("media");
    }
    std::any valueForKey(const std::string& key) const override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (key == "media" && media_) return std::shared_ptr<Observable>(media_);
        return {};
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<TestMedia> media_;
};

struct Seen {
    bool isPrior;
    std::optional<int> newValue, oldValue;
    bool hasNew, hasOld;
};
Seen record(const KVChange& c) {
    return {c.isPrior, c.newValue ? kvValue<int>(*c.newValue) : std::nullopt,
            c.oldValue ? kvValue<int>(*c.oldValue) : std::nullopt, c.newValue.has_value(), c.oldValue.has_value()};
}
}  // namespace

TEST(KeyValueObservation, OptionsInitialNewOldPrior) {
    auto media = std::make_shared<TestMedia>();
    media->setTracks(1);
    struct Case {
        const char* what;
        KVOptions options;
        std::vector<std::string> expected;  // "prior old" / "new old" summaries, initial first
    } cases[] = {
        {"none", KVOptions::none, {"change"}},
        {"initial", KVOptions::initial, {"change", "change"}},
        {"initial+new", KVOptions::initial | KVOptions::newValue, {"change new=1", "change new=2"}},
        {"new+old", KVOptions::newValue | KVOptions::oldValue, {"change new=2 old=1"}},
        {"prior+old", KVOptions::prior | KVOptions::oldValue, {"prior old=1", "change old=1"}},
        {"prior+new", KVOptions::prior | KVOptions::newValue, {"prior", "change new=2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        media->setTracks(1);
        std::vector<std::string> seen;
        auto observation = media->observe("tracks", c.options, [&](Observable& object, const std::string& path, const KVChange& change) {
            EXPECT_EQ(&object, media.get());
            EXPECT_EQ(path, "tracks");
            Seen s = record(change);
            std::string text = s.isPrior ? "prior" : "change";
            if (s.hasNew) text += " new=" + (s.newValue ? std::to_string(*s.newValue) : "nil");
            if (s.hasOld) text += " old=" + (s.oldValue ? std::to_string(*s.oldValue) : "nil");
            seen.push_back(text);
        });
        media->setTracks(2);
        EXPECT_EQ(seen, c.expected);
    }
    EXPECT_EQ(media->observationCount(), 0u);  // every observation ended with its token
}

TEST(KeyValueObservation, DottedPathRebindsWhenAnIntermediateChanges) {
    auto player = std::make_shared<TestPlayer>();
    auto first = std::make_shared<TestMedia>();
    auto second = std::make_shared<TestMedia>();
    first->setTracks(3);
    second->setTracks(5);
    player->setMedia(first);

    std::vector<std::string> seen;
    auto observation = player->observe("media.tracks", KVOptions::newValue | KVOptions::oldValue,
                                       [&](Observable& object, const std::string& path, const KVChange& change) {
                                           EXPECT_EQ(&object, player.get());
                                           EXPECT_EQ(path, "media.tracks");
                                           auto n = kvValue<int>(*change.newValue);
                                           auto o = kvValue<int>(*change.oldValue);
                                           seen.push_back((o ? std::to_string(*o) : "nil") + "->" +
                                                          (n ? std::to_string(*n) : "nil"));
                                       });
    first->setTracks(4);
    player->setMedia(second);  // the path's value moves from 4 to 5
    first->setTracks(9);       // the old media no longer matters
    second->setTracks(6);
    player->setMedia(nullptr);
    second->setTracks(7);
    player->setMedia(first);
    EXPECT_EQ(seen, (std::vector<std::string>{"3->4", "4->5", "5->6", "6->nil", "nil->9"}));
    EXPECT_EQ(first->observationCount(), 1u);
    EXPECT_EQ(second->observationCount(), 0u);
    observation.reset();
    EXPECT_EQ(first->observationCount(), 0u);
    EXPECT_EQ(player->observationCount(), 0u);
    EXPECT_EQ(kvValue<int>(player->valueForKeyPath("media.tracks")), 9);
}

TEST(KeyValueObservation, ObserversMayAddAndRemoveDuringDelivery) {
    auto media = std::make_shared<TestMedia>();
    std::unique_ptr<KeyValueObservation> second, added;
    int firstCalls = 0, secondCalls = 0, addedCalls = 0;
    auto first = media->observe("tracks", KVOptions::none, [&](Observable&, const std::string&, const KVChange&) {
        ++firstCalls;
        second.reset();  // removing a later observer during delivery
        if (!added)
            added = media->observe("tracks", KVOptions::none, [&](Observable&, const std::string&, const KVChange&) { ++addedCalls; });
    });
    second = media->observe("tracks", KVOptions::none, [&](Observable&, const std::string&, const KVChange&) { ++secondCalls; });
    media->setTracks(1);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);  // removed before its turn
    EXPECT_EQ(addedCalls, 0);   // added during the delivery: hears the next change
    media->setTracks(2);
    EXPECT_EQ(addedCalls, 1);
}

TEST(KeyValueObservation, ObservedObjectGoingAwayEndsTheObservation) {
    auto media = std::make_shared<TestMedia>();
    int calls = 0;
    auto observation = media->observe("tracks", KVOptions::none, [&](Observable&, const std::string&, const KVChange&) { ++calls; });
    media->setTracks(1);
    media.reset();
    observation->invalidate();  // safe after the object is gone
    observation.reset();
    EXPECT_EQ(calls, 1);
}

TEST(KeyValueObservation, ConcurrentChangesAndRegistrations) {
    auto player = std::make_shared<TestPlayer>();
    auto media = std::make_shared<TestMedia>();
    player->setMedia(media);
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    std::thread observerThread([&] {
        while (!stop) {
            auto o = player->observe("media.tracks", KVOptions::newValue,
                                     [&](Observable&, const std::string&, const KVChange&) { calls.fetch_add(1); });
        }
    });
    std::thread swapper([&] {
        for (int i = 0; i < 300; ++i) player->setMedia(i % 2 ? media : std::make_shared<TestMedia>());
    });
    for (int i = 0; i < 300; ++i) media->setTracks(i);
    swapper.join();
    stop = true;
    observerThread.join();
    EXPECT_EQ(player->observationCount(), 0u);
    EXPECT_EQ(media->observationCount(), 0u);
}

// ---------------------------------------------------------------------------------------------------------------

namespace {
class Poster : public Object {};
class Listener : public Object {
public:
    std::vector<std::string>* log = nullptr;
    void heard(const Notification& n) { log->push_back("listener:" + n.name); }
};
}  // namespace

TEST(NotificationCenter, DeliversInRegistrationOrderFilteredByNameAndObject) {
    NotificationCenter center;
    auto track = std::make_shared<Poster>();
    auto other = std::make_shared<Poster>();
    std::vector<std::string> log;
    center.addObserver("Track.didEnableNotification", nullptr, [&](const Notification& n) {
        log.push_back("any object");
        EXPECT_EQ(n.objectAs<Poster>(), n.object);
        EXPECT_EQ(n.info<int>("index"), 3);
    });
    center.addObserver("Track.didEnableNotification", track, [&](const Notification&) { log.push_back("this track"); });
    center.addObserver("", nullptr, [&](const Notification& n) { log.push_back("every name:" + n.name); });
    center.addObserver("Other", track, [&](const Notification&) { log.push_back("other name"); });

    center.post("Track.didEnableNotification", track, {{"index", 3}});
    center.post("Track.didEnableNotification", other, {{"index", 3}});
    EXPECT_EQ(log, (std::vector<std::string>{"any object", "this track", "every name:Track.didEnableNotification",
                                             "any object", "every name:Track.didEnableNotification"}));
    // An object filter whose object has gone matches nothing, not a new object at the same address.
    log.clear();
    track.reset();
    center.post("Other", std::make_shared<Poster>());
    EXPECT_EQ(log, (std::vector<std::string>{"every name:Other"}));
}

TEST(NotificationCenter, RemovalDuringDeliveryIsSafeAndImmediate) {
    NotificationCenter center;
    std::vector<std::string> log;
    NotificationToken second, third;
    auto first = center.addObserver("n", nullptr, [&](const Notification&) {
        log.push_back("first");
        center.removeObserver(second);
        center.addObserver("n", nullptr, [&](const Notification&) { log.push_back("late"); });
    });
    second = center.addObserver("n", nullptr, [&](const Notification&) { log.push_back("second"); });
    third = center.addObserver("n", nullptr, [&](const Notification&) {
        log.push_back("third");
        center.removeObserver(third);  // removing itself
        center.post("nested");
    });
    center.post("n");
    EXPECT_EQ(log, (std::vector<std::string>{"first", "third"}));
    log.clear();
    center.removeObserver(first);
    center.post("n");
    EXPECT_EQ(log, (std::vector<std::string>{"late"}));
}

TEST(NotificationCenter, ObserverFormEndsWithTheObserver) {
    NotificationCenter center;
    std::vector<std::string> log;
    auto listener = std::make_shared<Listener>();
    listener->log = &log;
    center.addObserver(listener.get(), &Listener::heard, "ping");
    center.post("ping");
    listener.reset();
    center.post("ping");
    EXPECT_EQ(log, (std::vector<std::string>{"listener:ping"}));
    EXPECT_EQ(center.observerCount(), 0u);

    auto again = std::make_shared<Listener>();
    again->log = &log;
    center.addObserver(again.get(), &Listener::heard, "a");
    center.addObserver(again.get(), &Listener::heard, "b");
    center.removeObserver(again.get(), "a");
    center.post("a");
    center.post("b");
    EXPECT_EQ(log.back(), "listener:b");
    EXPECT_EQ(log.size(), 2u);
}

TEST(NotificationCenter, PostingFromManyThreads) {
    NotificationCenter center;
    std::atomic<int> heard{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                auto token = center.addObserver("x" + std::to_string(t), nullptr, [&](const Notification&) { heard.fetch_add(1); });
                center.post("x" + std::to_string(t));
                center.removeObserver(token);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(heard.load(), 800);
}
