#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "application/foundation/ObservationCenter.h"
#include "platform/foundation/UserDefaults.h"

using namespace tavren;

namespace {
class Model : public Observable {
public:
    void setValue(int v) {
        willChangeValueForKey("value");
        {
            std::lock_guard<std::mutex> lock(mutex_);
            value_ = v;
        }
        didChangeValueForKey("value");
    }
    std::any valueForKey(const std::string& key) const override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (key == "value") return value_;
        return {};
    }

private:
    mutable std::mutex mutex_;
    int value_ = 0;
};

class Watcher : public Object {
public:
    explicit Watcher(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
    void valueDidChange(const KVNotification& n) {
        std::string text = name_;
        if (n.change && n.change->newValue) {
            auto v = kvValue<int>(*n.change->newValue);
            text += "=" + (v ? std::to_string(*v) : std::string("nil"));
        } else if (!n.change) {
            text += " (no change)";
        }
        log_->push_back(text);
        lastNotification = &n;
    }
    const KVNotification* lastNotification = nullptr;

private:
    std::string name_;
    std::vector<std::string>* log_;
};

// Removes itself from the hub while it is being destroyed, when weak references to it already read as gone.
class SelfRemovingWatcher : public Watcher {
public:
    SelfRemovingWatcher(std::vector<std::string>* log, std::shared_ptr<Model> model) : Watcher("dying", log), model_(std::move(model)) {}
    ~SelfRemovingWatcher() override { ObservationCenter::shared().removeObserver(this, model_.get(), "value"); }

private:
    std::shared_ptr<Model> model_;
};
}  // namespace

TEST(ObservationCenter, SharedObservationFansOutInRegistrationOrder) {
    auto& hub = ObservationCenter::shared();
    auto model = std::make_shared<Model>();
    std::vector<std::string> log;
    auto a = std::make_shared<Watcher>("a", &log);
    auto b = std::make_shared<Watcher>("b", &log);
    hub.addObserver(a.get(), &Watcher::valueDidChange, model, "value", KVOptions::newValue);
    hub.addObserver(b.get(), &Watcher::valueDidChange, model, "value", KVOptions::newValue);
    EXPECT_EQ(model->observationCount(), 1u);  // one key-value observation for the pair
    model->setValue(1);
    EXPECT_EQ(log, (std::vector<std::string>{"a=1", "b=1"}));
    EXPECT_EQ(a->lastNotification, b->lastNotification);  // the same notification object
    hub.removeObserver(a.get(), model.get(), "value");
    EXPECT_TRUE(hub.isObserving(model.get(), "value"));
    model->setValue(2);
    EXPECT_EQ(log.back(), "b=2");
    hub.removeObserver(b.get(), model.get(), "value");
    EXPECT_FALSE(hub.isObserving(model.get(), "value"));
    EXPECT_EQ(model->observationCount(), 0u);
    // Removing what was never added, or for an unknown object, does nothing.
    hub.removeObserver(b.get(), model.get(), "value");
    hub.removeObserver(b.get(), nullptr, "value");
}

TEST(ObservationCenter, InitialNotificationGoesToTheNewObserverOnly) {
    auto& hub = ObservationCenter::shared();
    auto model = std::make_shared<Model>();
    model->setValue(7);
    std::vector<std::string> log;
    auto first = std::make_shared<Watcher>("first", &log);
    auto second = std::make_shared<Watcher>("second", &log);
    auto third = std::make_shared<Watcher>("third", &log);
    hub.addObserver(first.get(), &Watcher::valueDidChange, model, "value", KVOptions::none);
    hub.addObserver(second.get(), &Watcher::valueDidChange, model, "value", KVOptions::initial | KVOptions::newValue);
    hub.addObserver(third.get(), &Watcher::valueDidChange, model, "value", KVOptions::initial);
    EXPECT_EQ(log, (std::vector<std::string>{"second=7", "third (no change)"}));
    // The first registration asked for no new value, so every observer gets changes without one.
    log.clear();
    model->setValue(8);
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "third"}));
    for (auto* w : {first.get(), second.get(), third.get()}) hub.removeObserver(w, model.get(), "value");
    EXPECT_EQ(model->observationCount(), 0u);
}

TEST(ObservationCenter, RemovalEdgeCases) {
    auto& hub = ObservationCenter::shared();
    std::vector<std::string> log;
    struct Case {
        const char* what;
        std::function<void(std::shared_ptr<Model>)> run;
    } cases[] = {
        {"observer removing itself during its destruction",
         [&](std::shared_ptr<Model> model) {
             auto dying = std::make_shared<SelfRemovingWatcher>(&log, model);
             hub.addObserver(static_cast<Watcher*>(dying.get()), &Watcher::valueDidChange, model, "value");
             dying.reset();
             EXPECT_EQ(hub.observerCount(model.get(), "value"), 0u);
             EXPECT_FALSE(hub.isObserving(model.get(), "value"));
         }},
        {"a gone observer listed before a live one",
         [&](std::shared_ptr<Model> model) {
             const size_t before = hub.observerCount();
             auto gone = std::make_shared<Watcher>("gone", &log);
             auto live = std::make_shared<Watcher>("live", &log);
             hub.addObserver(gone.get(), &Watcher::valueDidChange, model, "value");
             hub.addObserver(live.get(), &Watcher::valueDidChange, model, "value");
             gone.reset();
             model->setValue(1);
             EXPECT_EQ(log, (std::vector<std::string>{"live"}));  // gone entries are skipped
             EXPECT_EQ(hub.observerCount(), before + 2) << "an observer gone without removing itself is still held";
             // The live observer's own entry goes, and the gone one with it, in one removal.
             hub.removeObserver(live.get(), model.get(), "value");
             EXPECT_EQ(hub.observerCount(model.get(), "value"), 0u);
             EXPECT_EQ(hub.observerCount(), before);
             model->setValue(2);
             EXPECT_EQ(log.size(), 1u);
         }},
        {"registered twice: called twice, removed twice",
         [&](std::shared_ptr<Model> model) {
             auto twice = std::make_shared<Watcher>("twice", &log);
             hub.addObserver(twice.get(), &Watcher::valueDidChange, model, "value");
             hub.addObserver(twice.get(), &Watcher::valueDidChange, model, "value");
             model->setValue(1);
             EXPECT_EQ(log.size(), 2u);
             hub.removeObserver(twice.get(), model.get(), "value");
             model->setValue(2);
             EXPECT_EQ(log.size(), 3u);
             hub.removeObserver(twice.get(), model.get(), "value");
             EXPECT_FALSE(hub.isObserving(model.get(), "value"));
         }},
        {"an action removing itself during delivery",
         [&](std::shared_ptr<Model> model) {
             auto remover = std::make_shared<Watcher>("remover", &log);
             auto after = std::make_shared<Watcher>("after", &log);
             Watcher* raw = remover.get();
             hub.addObserver(raw, [&, raw, model](const KVNotification&) {
                 log.push_back("remover");
                 hub.removeObserver(raw, model.get(), "value");
             }, model, "value");
             hub.addObserver(after.get(), &Watcher::valueDidChange, model, "value");
             model->setValue(1);
             model->setValue(2);
             EXPECT_EQ(log, (std::vector<std::string>{"remover", "after", "after"}));
             hub.removeObserver(after.get(), model.get(), "value");
         }},
        {"an observed object that goes away",
         [&](std::shared_ptr<Model> model) {
             const size_t before = hub.observerCount();
             auto watcher = std::make_shared<Watcher>("w", &log);
             hub.addObserver(watcher.get(), &Watcher::valueDidChange, model, "value");
             EXPECT_EQ(hub.observerCount(), before + 1);
             const Model* address = model.get();
             model.reset();
             EXPECT_EQ(hub.observerCount(), before) << "nothing is counted for an object that is gone";
             hub.removeObserver(watcher.get(), address, "value");  // a late removal is harmless
             EXPECT_EQ(hub.observerCount(address, "value"), 0u);
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        c.run(std::make_shared<Model>());
    }
}

TEST(ObservationCenter, ActionsMayAddAndRemoveObserversWithoutDeadlock) {
    auto& hub = ObservationCenter::shared();
    auto model = std::make_shared<Model>();
    auto other = std::make_shared<Model>();
    std::vector<std::string> log;
    auto late = std::make_shared<Watcher>("late", &log);
    auto chain = std::make_shared<Watcher>("chain", &log);
    hub.addObserver(chain.get(), [&](const KVNotification& n) {
        auto v = kvValue<int>(*n.change->newValue);
        if (v == 1) hub.addObserver(late.get(), &Watcher::valueDidChange, model, "value", KVOptions::initial);
        if (v == 2) hub.removeObserver(late.get(), model.get(), "value");
        other->setValue(*v * 10);  // a nested change on the same thread
    }, model, "value", KVOptions::newValue);
    hub.addObserver(late.get(), &Watcher::valueDidChange, other, "value", KVOptions::newValue);
    model->setValue(1);
    model->setValue(2);
    model->setValue(3);
    // Added during the first delivery: not part of it. Removed during the second: still reached by it (the
    // delivery works on the list as it was when the change came), and gone for the third.
    EXPECT_EQ(log, (std::vector<std::string>{"late (no change)", "late=10", "late=20", "late=2", "late=30"}));
    hub.removeObserver(chain.get(), model.get(), "value");
    hub.removeObserver(late.get(), other.get(), "value");
}

TEST(ObservationCenter, ChangesFromManyThreads) {
    auto& hub = ObservationCenter::shared();
    auto model = std::make_shared<Model>();
    std::atomic<int> calls{0};
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    auto watcher = std::make_shared<Watcher>("w", nullptr);
    hub.addObserver(watcher.get(), [&](const KVNotification&) {
        if (inside.fetch_add(1) != 0) overlapped = true;  // actions run one at a time
        calls.fetch_add(1);
        inside.fetch_sub(1);
    }, model, "value");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            auto mine = std::make_shared<Watcher>("m", nullptr);
            for (int i = 0; i < 100; ++i) {
                model->setValue(t * 100 + i);
                hub.addObserver(mine.get(), [](const KVNotification&) {}, model, "value");
                hub.removeObserver(mine.get(), model.get(), "value");
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(calls.load(), 400);
    EXPECT_FALSE(overlapped);
    hub.removeObserver(watcher.get(), model.get(), "value");
    EXPECT_EQ(model->observationCount(), 0u);
}

TEST(ObservationCenter, SettingsAreFollowedByTheirStoredName) {
    auto& hub = ObservationCenter::shared();
    auto defaults = UserDefaults::open({});
    defaults->registerDefaults({{"Tavren_supportsAppleRemote", PlistValue(false)}});
    struct AppDelegate : Object {
        std::vector<bool> seen;
        std::weak_ptr<UserDefaults> defaults;
        void ud_supportsAppleRemoteDidChange(const KVNotification& n) {
            EXPECT_EQ(n.keyPath, "Tavren_supportsAppleRemote");
            seen.push_back(defaults.lock()->boolValue("Tavren_supportsAppleRemote"));
        }
    };
    auto app = std::make_shared<AppDelegate>();
    app->defaults = defaults;
    hub.addObserver(app.get(), &AppDelegate::ud_supportsAppleRemoteDidChange, defaults, "Tavren_supportsAppleRemote",
                    KVOptions::initial | KVOptions::newValue);
    defaults->set("Tavren_supportsAppleRemote", PlistValue(true));
    defaults->set("Tavren_otherSetting", PlistValue(1));
    EXPECT_EQ(app->seen, (std::vector<bool>{false, true}));
    hub.removeObserver(app.get(), defaults.get(), "Tavren_supportsAppleRemote");
}
