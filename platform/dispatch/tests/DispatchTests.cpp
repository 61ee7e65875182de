#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/dispatch/Dispatch.h"

using namespace platform;

TEST(SerialQueue, RunsBlocksOneAtATimeInSubmissionOrder) {
    auto queue = DispatchQueue::makeSerial("com.tavren.test.serial");
    std::vector<int> order;  // touched only by the queue's blocks
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 2000; ++i) {
        queue->async([&, i] {
            if (inside.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            inside.fetch_sub(1);
        });
        if (i % 97 == 0) queue->sync([&] { order.push_back(-1); });
    }
    queue->sync([] {});
    EXPECT_FALSE(overlapped);
    std::vector<int> plain;
    for (int v : order)
        if (v >= 0) plain.push_back(v);
    ASSERT_EQ(plain.size(), 2000u);
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(plain[static_cast<size_t>(i)], i);
}

TEST(SerialQueue, SyncRunsOnCallerAndSeesQueueAsCurrent) {
    auto queue = DispatchQueue::makeSerial("com.tavren.test.current");
    EXPECT_FALSE(queue->isCurrent());
    bool current = false;
    std::string label;
    queue->sync([&] {
        current = queue->isCurrent();
        label = DispatchQueue::currentLabel();
    });
    EXPECT_TRUE(current);
    EXPECT_EQ(label, "com.tavren.test.current");
    EXPECT_EQ(queue->syncResult([] { return 42; }), 42);
}

TEST(SerialQueue, SyncRethrowsToCaller) {
    auto queue = DispatchQueue::makeSerial("com.tavren.test.throw");
    EXPECT_THROW(queue->sync([] { throw std::runtime_error("x"); }), std::runtime_error);
    int after = 0;
    queue->sync([&] { after = 1; });  // still usable
    EXPECT_EQ(after, 1);
}

TEST(ConcurrentQueue, BarrierExcludesConcurrentReaders) {
    auto queue = DispatchQueue::makeConcurrent("com.tavren.test.barrier");
    std::atomic<int> readers{0};
    std::atomic<bool> violated{false};
    std::atomic<int> value{0};
    DispatchGroup group;
    for (int round = 0; round < 50; ++round) {
        for (int r = 0; r < 4; ++r)
            queue->async(group, [&] {
                readers.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                readers.fetch_sub(1);
            });
        queue->barrierAsync([&] {
            if (readers.load() != 0) violated = true;
            value.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            if (readers.load() != 0) violated = true;
        });
    }
    queue->barrierSync([&] { EXPECT_EQ(readers.load(), 0); });
    group.wait();
    EXPECT_FALSE(violated);
    EXPECT_EQ(value.load(), 50);
}

TEST(ConcurrentQueue, RunsAsManyBlocksAsAreSubmittedAndBlocked) {
    // Sixty-four blocks that each wait until all of them are running: only a pool that grows on demand finishes.
    auto queue = DispatchQueue::makeConcurrent("com.tavren.test.wide");
    constexpr int count = 64;
    std::atomic<int> arrived{0};
    DispatchGroup group;
    for (int i = 0; i < count; ++i)
        queue->async(group, [&] {
            arrived.fetch_add(1);
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (arrived.load() < count && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    EXPECT_EQ(group.wait(DispatchTime::fromNow(30)), DispatchTimeoutResult::success);
    EXPECT_EQ(arrived.load(), count);
}

TEST(AsyncAfter, NeverFiresEarlyOnTheVirtualClock) {
    auto clock = std::make_shared<VirtualClock>();
    ScopedClock scoped(clock);
    auto queue = DispatchQueue::makeSerial("com.tavren.test.after");
    std::atomic<int> fired{0};
    queue->asyncAfter(DispatchTime::fromNow(1.0), [&] { fired.fetch_add(1); });
    queue->asyncAfter(DispatchTime::fromNow(0.5), [&] { fired.fetch_add(10); });
    clock->advanceSeconds(0.499);
    queue->sync([] {});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue->sync([] {});
    EXPECT_EQ(fired.load(), 0);
    clock->advanceSeconds(0.001);
    queue->sync([] {});
    EXPECT_EQ(fired.load(), 10);
    clock->advanceSeconds(0.4999);
    queue->sync([] {});
    EXPECT_EQ(fired.load(), 10);
    clock->advanceSeconds(0.0001);
    queue->sync([] {});
    EXPECT_EQ(fired.load(), 11);
}

TEST(AsyncAfter, RealClockWaitsAtLeastTheDelay) {
    auto queue = DispatchQueue::makeSerial("com.tavren.test.real");
    DispatchSemaphore done;
    auto start = hostTimeNow();
    uint64_t firedAt = 0;
    queue->asyncAfter(0.05, [&] {
        firedAt = hostTimeNow();
        done.signal();
    });
    ASSERT_EQ(done.wait(DispatchTime::fromNow(5)), DispatchTimeoutResult::success);
    EXPECT_GE(firedAt - start, 50'000'000u);
}

TEST(MainQueue, DrainedByHandOnTheMainThreadInOrder) {
    std::vector<int> order;
    auto main = DispatchQueue::main();
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) main->async([&order, i] { order.push_back(i); });
    });
    worker.join();
    EXPECT_TRUE(order.empty());  // nothing runs until the main thread drains
    main->async([&] { main->async([&] { order.push_back(1000); }); });
    DispatchQueue::drainMain();
    ASSERT_EQ(order.size(), 101u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_EQ(order.back(), 1000);
    EXPECT_TRUE(DispatchQueue::main()->isCurrent());
}

TEST(MainQueue, SyncFromWorkerRunsOnMainThread) {
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        DispatchQueue::main()->sync([&] { ranOnMain = DispatchQueue::isMainThread(); });
        finished = true;
    });
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return finished.load(); }, 10));
    worker.join();
    EXPECT_TRUE(ranOnMain);
}

TEST(MainQueue, WakeupHookIsCalledForEachPost) {
    std::atomic<int> wakeups{0};
    DispatchQueue::setMainQueueWakeup([&] { wakeups.fetch_add(1); });
    DispatchQueue::main()->async([] {});
    DispatchQueue::main()->async([] {});
    DispatchQueue::setMainQueueWakeup(nullptr);
    EXPECT_EQ(wakeups.load(), 2);
    DispatchQueue::drainMain();
}

TEST(Group, NotifyRunsAfterEveryMemberLeft) {
    DispatchGroup group;
    auto queue = DispatchQueue::makeConcurrent("com.tavren.test.group");
    std::atomic<int> done{0};
    for (int i = 0; i < 10; ++i) queue->async(group, [&] { done.fetch_add(1); });
    DispatchSemaphore notified;
    int seen = -1;
    group.notify(queue, [&] {
        seen = done.load();
        notified.signal();
    });
    ASSERT_EQ(notified.wait(DispatchTime::fromNow(10)), DispatchTimeoutResult::success);
    EXPECT_EQ(seen, 10);
    group.enter();
    EXPECT_EQ(group.wait(DispatchTime::fromNow(0.01)), DispatchTimeoutResult::timedOut);
    group.leave();
    EXPECT_EQ(group.wait(DispatchTime::fromNow(1)), DispatchTimeoutResult::success);
}

TEST(WorkItem, CancelledItemNeverRuns) {
    auto queue = DispatchQueue::makeSerial("com.tavren.test.item");
    std::atomic<int> runs{0};
    auto item = DispatchWorkItem::make([&] { runs.fetch_add(1); });
    item->cancel();
    queue->async(item);
    item->wait();
    auto other = DispatchWorkItem::make([&] { runs.fetch_add(2); });
    queue->async(other);
    other->wait();
    EXPECT_EQ(runs.load(), 2);
}

TEST(Timer, RepeatsOnTheVirtualClockAndStopsWhenCancelled) {
    auto clock = std::make_shared<VirtualClock>();
    ScopedClock scoped(clock);
    auto queue = DispatchQueue::makeSerial("com.tavren.test.timer");
    std::atomic<int> ticks{0};
    auto timer = DispatchTimer::make(queue);
    timer->setEventHandler([&] { ticks.fetch_add(1); });
    timer->schedule(DispatchTime::fromNow(0.1), 0.1);
    clock->advanceSeconds(0.2);
    queue->sync([] {});
    EXPECT_EQ(ticks.load(), 0);  // created suspended
    timer->resume();
    queue->sync([] {});
    EXPECT_EQ(ticks.load(), 1);  // overdue: one event, not one per missed period
    for (int i = 0; i < 3; ++i) {
        clock->advanceSeconds(0.1);
        queue->sync([] {});
        queue->sync([] {});
    }
    EXPECT_EQ(ticks.load(), 4);
    timer->cancel();
    clock->advanceSeconds(1);
    queue->sync([] {});
    EXPECT_EQ(ticks.load(), 4);
}

TEST(Semaphore, TimesOutAndCounts) {
    DispatchSemaphore sem(1);
    EXPECT_EQ(sem.wait(DispatchTime::fromNow(0)), DispatchTimeoutResult::success);
    EXPECT_EQ(sem.wait(DispatchTime::fromNow(0.01)), DispatchTimeoutResult::timedOut);
    sem.signal();
    sem.wait();
}

TEST(HostTime, ConversionsAreGuarded) {
    EXPECT_EQ(secondsToHostTime(-1), 0u);
    EXPECT_EQ(secondsToHostTime(std::nan("")), 0u);
    EXPECT_EQ(secondsToHostTime(1e300), UINT64_MAX);
    EXPECT_EQ(secondsToHostTime(1.5), 1'500'000'000u);
    EXPECT_TRUE((DispatchTime::distantFuture() + 5).isDistantFuture());
}

TEST(Timer, RescheduledFromItsOwnHandlerFiresOncePerSchedule) {
    auto clock = std::make_shared<VirtualClock>();
    ScopedClock scoped(clock);
    auto queue = DispatchQueue::makeSerial("com.tavren.test.reschedule");
    std::atomic<int> ticks{0};
    auto timer = DispatchTimer::make(queue);
    std::weak_ptr<DispatchTimer> weak = timer;
    timer->setEventHandler([&, weak] {
        // A one-shot timer that its handler re-arms once.
        if (ticks.fetch_add(1) == 0)
            if (auto t = weak.lock()) t->schedule(DispatchTime::fromNow(1.0));
    });
    timer->schedule(DispatchTime::fromNow(1.0));
    timer->resume();
    for (int i = 0; i < 4; ++i) {
        clock->advanceSeconds(1.0);
        queue->sync([] {});
        queue->sync([] {});
    }
    EXPECT_EQ(ticks.load(), 2);
    timer->cancel();
}

TEST(MainQueue, NestedDrainKeepsSubmissionOrder) {
    // A block that runs a nested loop (a modal session) must not let later blocks overtake earlier ones.
    std::vector<std::string> order;
    auto main = DispatchQueue::main();
    main->async([&] {
        order.push_back("A");
        main->async([&] { order.push_back("C"); });
        DispatchQueue::drainMain();  // nested
    });
    main->async([&] { order.push_back("B"); });
    DispatchQueue::drainMain();
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C"}));
}

TEST(AsyncAfter, BlocksOfAVirtualClockStayWithIt) {
    // Blocks scheduled on a virtual clock fire only when that clock reaches them, not in real time once the test
    // has put the system clock back.
    std::atomic<int> fired{0};
    auto queue = DispatchQueue::makeSerial("com.tavren.test.clockswap");
    auto clock = std::make_shared<VirtualClock>();
    {
        ScopedClock scoped(clock);
        queue->asyncAfter(DispatchTime::fromNow(5.0), [&] { fired.fetch_add(1); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    queue->sync([] {});
    EXPECT_EQ(fired.load(), 0);
    clock->advanceSeconds(5.0);
    queue->sync([] {});
    EXPECT_EQ(fired.load(), 1);
    // And a real-time block scheduled before a virtual clock was installed still fires in real time.
    std::atomic<bool> realTime{false};
    queue->asyncAfter(0.05, [&] { realTime = true; });
    ScopedClock scoped(std::make_shared<VirtualClock>());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!realTime && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(realTime);
}

// A stream of short blocks handed from queue to queue (as pictures go from the decoder to the converter to the
// screen) runs on the pool's existing workers: the pool grows only while jobs outnumber its idle workers.
TEST(WorkerPool, StreamOfShortBlocksReusesItsWorkers) {
    auto convert = DispatchQueue::makeSerial("com.tavren.test.pool.convert");
    auto present = DispatchQueue::makeSerial("com.tavren.test.pool.present");
    auto report = DispatchQueue::makeSerial("com.tavren.test.pool.report");
    std::atomic<int> reported{0};
    auto runFrames = [&](int frames) {
        DispatchGroup group;
        for (int frame = 0; frame < frames; ++frame) {
            group.enter();
            convert->async([&] {
                present->async([&] {
                    report->async([&] { reported.fetch_add(1); group.leave(); });
                });
            });
            // Paced like a decoder: the chain of the frame before has mostly drained.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        group.wait();
    };
    runFrames(50);  // the pool reaches the size this stream needs
    const uint64_t before = DispatchQueue::workerThreadsStarted();
    runFrames(1500);
    const uint64_t started = DispatchQueue::workerThreadsStarted() - before;
    EXPECT_EQ(reported.load(), 1550);
    // Three queues need at most three workers at once; a thread per block would start about 4500.
    EXPECT_LE(started, 12u) << "worker threads started for 1500 frames";
}
