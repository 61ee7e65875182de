#pragma once
// Dispatch queues, groups, semaphores, work items, timers and locks.
//
// - Serial queues run one block at a time in submission order; concurrent queues run blocks side by side, as many at
//   once as are submitted and blocked (the worker pool grows on demand, so blocks that wait on each other never
//   starve). Barrier blocks on a concurrent queue run alone, after every earlier block and before every later one.
// - The main queue runs on the main thread only: the application's event loop pumps it through a wake-up hook
//   (installed by the appkit host); tests drain it by hand with DispatchQueue::drainMain().
// - Deadlines are on Clock::current(), so asyncAfter and timers follow a VirtualClock in tests.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"

namespace platform {

using Block = std::function<void()>;

// A point on the host clock, in nanoseconds; distantFuture waits for ever.
struct DispatchTime {
    uint64_t nanoseconds = 0;

    static DispatchTime now();
    static DispatchTime distantFuture() { return {UINT64_MAX}; }
    static DispatchTime fromNow(double seconds);  // negative or NaN means now
    bool isDistantFuture() const { return nanoseconds == UINT64_MAX; }
    DispatchTime operator+(double seconds) const;
    auto operator<=>(const DispatchTime&) const = default;
};

enum class QoS { background, utility, defaultQoS, userInitiated, userInteractive };

enum class DispatchTimeoutResult { success, timedOut };

class DispatchGroup;
class DispatchWorkItem;

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    enum class Kind { serial, concurrent, main };

    static std::shared_ptr<DispatchQueue> makeSerial(std::string label, QoS qos = QoS::defaultQoS);
    static std::shared_ptr<DispatchQueue> makeConcurrent(std::string label, QoS qos = QoS::defaultQoS);
    static std::shared_ptr<DispatchQueue> main();
    static std::shared_ptr<DispatchQueue> global(QoS qos = QoS::defaultQoS);

    virtual ~DispatchQueue();

    const std::string& label() const { return label_; }
    Kind kind() const { return kind_; }

    void async(Block block);
    void async(DispatchGroup& group, Block block);
    void async(const std::shared_ptr<DispatchWorkItem>& item);
    // Runs the block and waits for it. On a serial queue it runs in order with the other blocks.
    // Calling sync on the queue you are running on deadlocks, as it would anywhere else.
    void sync(const Block& block);
    template <typename F>
    auto syncResult(F&& f) -> decltype(f()) {
        std::optional<decltype(f())> result;
        sync([&] { result.emplace(f()); });
        return std::move(*result);
    }
    void asyncAfter(DispatchTime deadline, Block block);
    void asyncAfter(double seconds, Block block) { asyncAfter(DispatchTime::fromNow(seconds), std::move(block)); }
    void asyncAfter(DispatchTime deadline, const std::shared_ptr<DispatchWorkItem>& item);
    // On a concurrent queue a barrier runs alone; on a serial queue it is an ordinary block.
    void barrierAsync(Block block);
    void barrierSync(const Block& block);

    // True when the calling thread is running a block of this queue (directly or inside a sync it issued).
    bool isCurrent() const;
    // The label of the queue the calling thread is running, or "" outside any queue.
    static std::string currentLabel();
    static bool isMainThread();
    // How many worker threads the shared pool behind the queues has started since the process began.
    static uint64_t workerThreadsStarted();

    // Main queue plumbing. The hook is called (on any thread) whenever a block is queued on the main queue; the host
    // answers by scheduling drainMain() on its event loop. drainMain() must be called on the main thread; it runs the
    // blocks queued so far (and those they queue, up to a bound) and returns how many ran.
    static void setMainQueueWakeup(std::function<void()> wakeup);
    static size_t drainMain();
    // Drains the main queue until the predicate holds or the timeout passes (real time). Tests and nested loops.
    static bool runMainUntil(const std::function<bool()>& predicate, double timeoutSeconds);
    // Marks the calling thread as the main thread (the process's first thread is the default).
    static void setMainThread();

protected:
    DispatchQueue(std::string label, Kind kind, QoS qos);

private:
    struct Impl;
    std::string label_;
    Kind kind_;
    QoS qos_;
    std::shared_ptr<Impl> impl_;
};

using DispatchQueuePtr = std::shared_ptr<DispatchQueue>;

class DispatchGroup {
public:
    DispatchGroup();
    ~DispatchGroup();
    DispatchGroup(const DispatchGroup&) = delete;
    DispatchGroup& operator=(const DispatchGroup&) = delete;

    void enter();
    void leave();
    void wait();
    DispatchTimeoutResult wait(DispatchTime deadline);
    // Runs the block on the queue once the group is empty (at once if it is empty now).
    void notify(const DispatchQueuePtr& queue, Block block);

private:
    friend class DispatchQueue;
    struct State;
    std::shared_ptr<State> state_;
};

class DispatchSemaphore {
public:
    explicit DispatchSemaphore(long value = 0);
    // Returns true when a waiter was woken.
    bool signal();
    void wait();
    DispatchTimeoutResult wait(DispatchTime deadline);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    long value_;
    long waiters_ = 0;
};

// A block that can be cancelled before it runs and waited for.
class DispatchWorkItem {
public:
    explicit DispatchWorkItem(Block block);
    static std::shared_ptr<DispatchWorkItem> make(Block block) { return std::make_shared<DispatchWorkItem>(std::move(block)); }
    void perform();
    void cancel();
    bool isCancelled() const;
    void wait();
    DispatchTimeoutResult wait(DispatchTime deadline);
    void notify(const DispatchQueuePtr& queue, Block block);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    Block block_;
    bool cancelled_ = false;
    bool finished_ = false;
    std::vector<std::pair<DispatchQueuePtr, Block>> notifications_;
};

// A timer source: fires its handler on its queue at the deadline and then every interval (0 = once).
class DispatchTimer : public std::enable_shared_from_this<DispatchTimer> {
public:
    static std::shared_ptr<DispatchTimer> make(DispatchQueuePtr queue);
    ~DispatchTimer();
    void setEventHandler(Block handler);
    void setCancelHandler(Block handler);
    void schedule(DispatchTime deadline, double intervalSeconds = 0, double leewaySeconds = 0);
    void resume();
    void suspend();
    void cancel();
    bool isCancelled() const;

private:
    explicit DispatchTimer(DispatchQueuePtr queue);
    void arm();
    void fire(uint64_t generation);
    mutable std::mutex mutex_;
    DispatchQueuePtr queue_;
    Block handler_;
    Block cancelHandler_;
    DispatchTime deadline_ = DispatchTime::distantFuture();
    uint64_t interval_ = 0;
    uint64_t generation_ = 0;
    uint64_t armedGeneration_ = 0;
    bool armed_ = false;
    int suspendCount_ = 1;  // created suspended, as the platform's timers are
    bool cancelled_ = false;
};

// Locks. `Lock` is a plain mutex with a scoped helper; `RecursiveLock` may be taken again by its owner.
class Lock {
public:
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool tryLock() { return mutex_.try_lock(); }
    template <typename F>
    auto withLock(F&& f) -> decltype(f()) {
        std::lock_guard<std::mutex> guard(mutex_);
        return f();
    }
    std::mutex& native() { return mutex_; }

private:
    std::mutex mutex_;
};

class RecursiveLock {
public:
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool tryLock() { return mutex_.try_lock(); }
    template <typename F>
    auto withLock(F&& f) -> decltype(f()) {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        return f();
    }

private:
    std::recursive_mutex mutex_;
};

// Runs the block exactly once across threads (dispatch_once).
using DispatchOnce = std::once_flag;

// Number of processors available to the process.
int activeProcessorCount();

}  // namespace platform
