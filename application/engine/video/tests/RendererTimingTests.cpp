// The renderer timing source: a player opening its media hands its renderer to the source on the opening thread
// while the main thread delivers timings; the delegate and the pending flag are shared between them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "application/engine/video/RendererTiming.h"
#include "platform/dispatch/Dispatch.h"

using namespace tavren;
using platform::DispatchQueue;

namespace {

class View : public RendererTimingView {
public:
    platform::ObjectPtr window() const override { return nullptr; }
    std::optional<Screen> screen() const override { return Screen{7, 50}; }
};

class Delegate : public RendererTimingSourceDelegate {
public:
    void displayTiming(const RendererTiming& timing, const std::string& reason) override {
        last = timing;
        ++count;
        EXPECT_EQ(reason, "screenTimingChanged");
    }
    std::atomic<int> count{0};
    RendererTiming last;
};

}  // namespace

TEST(RendererTimingSource, TheOpeningThreadHandsOverWhileTheMainThreadDelivers) {
    DispatchQueue::setMainThread();
    RendererTimingSource::setSystemLevel(15);
    auto view = std::make_shared<View>();
    auto source = RendererTimingSource::make(view);
    std::vector<std::shared_ptr<Delegate>> delegates;
    for (int i = 0; i < 4; ++i) delegates.push_back(std::make_shared<Delegate>());

    std::atomic<bool> done{false};
    std::thread opening([&] {
        for (int i = 0; i < 2000; ++i) {
            source->setDelegate(delegates[i % delegates.size()]);
            source->scheduleSync();
        }
        done.store(true);
    });
    while (!done.load()) DispatchQueue::drainMain();
    opening.join();
    DispatchQueue::drainMain();
    EXPECT_FALSE(source->pendingSync());
    int delivered = 0;
    for (auto& d : delegates) delivered += d->count.load();
    EXPECT_GE(delivered, 1);

    // Any number of requests before the main queue runs make one delivery, to the delegate set last.
    auto last = std::make_shared<Delegate>();
    source->setDelegate(last);
    for (int i = 0; i < 5; ++i) source->scheduleSync();
    EXPECT_TRUE(source->pendingSync());
    DispatchQueue::drainMain();
    EXPECT_EQ(last->count.load(), 1);
    EXPECT_EQ(last->last, RendererTiming::defaultTiming());  // a view with no window: the main display
}
