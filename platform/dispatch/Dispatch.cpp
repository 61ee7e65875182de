#include "platform/dispatch/Dispatch.h"

#include <sched.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <exception>
#include <queue>
#include <thread>

#include "platform/dispatch/DispatchInternal.h"

namespace platform {

namespace {

void reportUncaught(const std::string& label) {
    try {
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dispatch: uncaught exception in a block on \"%s\": %s\n", label.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "dispatch: uncaught exception in a block on \"%s\"\n", label.c_str());
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Worker pool: grows whenever work arrives and no worker is idle, so blocked blocks never starve later ones.
// Idle workers leave after a while. The pool lives for the whole process (never destroyed).
class WorkerPool {
public:
    static WorkerPool& shared() {
        static auto* pool = new WorkerPool();
        return *pool;
    }

    void submit(std::function<void()> job) {
        bool spawn = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
            // Every waiting job has an idle worker to take it (or a busy one that finishes first): wake one. Only
            // when the jobs outnumber the idle workers does the pool grow, so a steady stream of short blocks runs
            // on the same few threads.
            if (jobs_.size() > size_t(idle_) && threads_ < kMaxThreads) {
                ++threads_;
                ++spawned_;
                spawn = true;
            }
        }
        if (spawn) {
            std::thread([this] { workerLoop(); }).detach();
        } else {
            cv_.notify_one();
        }
    }

    // How many worker threads the pool has started since the process began.
    uint64_t spawnedThreads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return spawned_;
    }

private:
    static constexpr int kMaxThreads = 512;

    void workerLoop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (jobs_.empty()) {
                ++idle_;
                bool woke = cv_.wait_for(lock, std::chrono::seconds(10), [this] { return !jobs_.empty(); });
                --idle_;
                if (!woke) {
                    --threads_;
                    return;
                }
            }
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    int threads_ = 0;
    int idle_ = 0;
    uint64_t spawned_ = 0;
};

// ---------------------------------------------------------------------------------------------------------------
// Timers behind asyncAfter. Each block waits on the clock that was current when it was scheduled: one thread sleeps
// until the earliest deadline of the system clock; a virtual clock fires what fell due synchronously in the thread
// that moved it. Blocks of a virtual clock that no longer exists never fire (their time never comes).
class TimerService {
public:
    static TimerService& shared() {
        static auto* service = new TimerService();
        return *service;
    }

    void schedule(uint64_t deadline, DispatchQueuePtr queue, Block block) {
        auto clock = Clock::current();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto& pending = clocks_[clock.get()];
            if (pending.clock.expired()) {
                pending = ClockEntries{};  // a new clock at the address of a dead one
                pending.clock = clock;
            }
            pending.entries.push(Entry{deadline, sequence_++, std::move(queue), std::move(block)});
            ensureThread();
        }
        if (clock->isVirtual()) {
            fireDue(clock.get());
        } else {
            cv_.notify_one();
        }
    }

    // Queues every entry of the clock whose deadline has passed on that clock.
    void fireDue(const Clock* which) {
        std::vector<Entry> due;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = clocks_.find(which);
            if (it == clocks_.end()) return;
            auto clock = it->second.clock.lock();
            if (!clock) {
                clocks_.erase(it);
                return;
            }
            uint64_t now = clock->now();
            auto& entries = it->second.entries;
            while (!entries.empty() && entries.top().deadline <= now) {
                due.push_back(entries.top());
                entries.pop();
            }
        }
        for (auto& entry : due) entry.queue->async(std::move(entry.block));
    }

    void clockMoved(const Clock* clock) {
        if (clock) fireDue(clock);
        cv_.notify_one();
    }

private:
    struct Entry {
        uint64_t deadline;
        uint64_t sequence;
        DispatchQueuePtr queue;
        Block block;
        bool operator>(const Entry& other) const {
            return deadline != other.deadline ? deadline > other.deadline : sequence > other.sequence;
        }
    };
    struct ClockEntries {
        std::weak_ptr<Clock> clock;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> entries;
    };

    void ensureThread() {
        if (started_) return;
        started_ = true;
        std::thread([this] { loop(); }).detach();
    }

    void loop() {
        const auto system = Clock::system();
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // Drop the blocks of virtual clocks that are gone.
            std::erase_if(clocks_, [](const auto& item) { return item.second.clock.expired(); });
            auto it = clocks_.find(system.get());
            if (it == clocks_.end() || it->second.entries.empty()) {
                cv_.wait_for(lock, std::chrono::milliseconds(200));
            } else {
                uint64_t now = system->now();
                uint64_t deadline = it->second.entries.top().deadline;
                if (deadline > now) {
                    uint64_t wait = std::min<uint64_t>(deadline - now, 200'000'000ULL);
                    cv_.wait_for(lock, std::chrono::nanoseconds(wait));
                }
            }
            lock.unlock();
            fireDue(system.get());
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<const Clock*, ClockEntries> clocks_;
    uint64_t sequence_ = 0;
    bool started_ = false;
};

const std::thread::id mainThreadAtStart = std::this_thread::get_id();
std::atomic<std::thread::id> mainThreadId{mainThreadAtStart};

}  // namespace

void detail::clockMoved(const Clock* clock) { TimerService::shared().clockMoved(clock); }

// ---------------------------------------------------------------------------------------------------------------
// DispatchTime

DispatchTime DispatchTime::now() { return {Clock::current()->now()}; }

DispatchTime DispatchTime::fromNow(double seconds) { return now() + seconds; }

DispatchTime DispatchTime::operator+(double seconds) const {
    if (isDistantFuture()) return *this;
    uint64_t delta = secondsToHostTime(seconds);
    if (UINT64_MAX - nanoseconds <= delta) return distantFuture();
    return {nanoseconds + delta};
}

// ---------------------------------------------------------------------------------------------------------------
// Queues

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable cv;
    long count = 0;
    std::vector<std::pair<DispatchQueuePtr, Block>> notifications;

    void leave() {
        std::vector<std::pair<DispatchQueuePtr, Block>> ready;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (count <= 0) {
                std::fprintf(stderr, "dispatch: unbalanced DispatchGroup::leave ignored\n");
                return;
            }
            if (--count == 0) ready.swap(notifications);
        }
        cv.notify_all();
        for (auto& [queue, block] : ready) queue->async(std::move(block));
    }
};


namespace {
struct SyncGate {
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    void signalStarted() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            started = true;
        }
        cv.notify_one();
    }
    void waitStarted() {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return started; });
    }
};
}  // namespace

struct DispatchQueue::Impl : std::enable_shared_from_this<DispatchQueue::Impl> {
    struct Item {
        Block block;
        bool barrier = false;
        std::shared_ptr<SyncGate> gate;  // set for sync calls: the caller runs the block itself
        uint64_t sequence = 0;           // main queue: order of submission
    };

    std::string label;
    Kind kind;
    size_t width;
    std::mutex mutex;
    std::deque<Item> items;
    size_t running = 0;
    bool barrierRunning = false;

    // Main queue only.
    uint64_t mainSequence = 0;
    std::condition_variable mainCv;
    std::function<void()> wakeup;

    Impl(std::string l, Kind k) : label(std::move(l)), kind(k), width(k == Kind::concurrent ? SIZE_MAX : 1) {}

    // The stack of queues the calling thread is running blocks of (innermost last).
    static std::vector<const Impl*>& stack() {
        thread_local std::vector<const Impl*> current;
        return current;
    }

    struct Scope {
        explicit Scope(const Impl* impl) { stack().push_back(impl); }
        ~Scope() { stack().pop_back(); }
    };

    bool canStart(const Item& item) const {
        if (barrierRunning) return false;
        if (item.barrier) return running == 0;
        return running < width;
    }

    // Under the lock: takes the items that may start now.
    std::vector<Item> collectStartable() {
        std::vector<Item> out;
        while (!items.empty() && canStart(items.front())) {
            Item item = std::move(items.front());
            items.pop_front();
            ++running;
            if (item.barrier) barrierRunning = true;
            out.push_back(std::move(item));
        }
        return out;
    }

    void finished(bool barrier) {
        --running;
        if (barrier) barrierRunning = false;
    }

    void runBlock(const Block& block) {
        Scope scope(this);
        try {
            block();
        } catch (...) {
            reportUncaught(label);
        }
    }

    // Starts the items: gates are released to their callers, the rest go to the pool. When `continuation` is given,
    // the first pool item is handed back to run on the calling worker instead.
    void start(std::vector<Item>& ready, std::optional<Item>* continuation) {
        for (auto& item : ready) {
            if (item.gate) {
                item.gate->signalStarted();
            } else if (continuation && !*continuation) {
                continuation->emplace(std::move(item));
            } else {
                auto self = shared_from_this();
                WorkerPool::shared().submit([self, item = std::move(item)]() mutable { self->runOnWorker(std::move(item)); });
            }
        }
    }

    void runOnWorker(Item item) {
        for (;;) {
            runBlock(item.block);
            item.block = nullptr;
            std::vector<Item> ready;
            {
                std::lock_guard<std::mutex> lock(mutex);
                finished(item.barrier);
                ready = collectStartable();
            }
            std::optional<Item> next;
            start(ready, &next);
            if (!next) return;
            item = std::move(*next);
        }
    }

    void enqueue(Item item) {
        std::vector<Item> ready;
        {
            std::lock_guard<std::mutex> lock(mutex);
            items.push_back(std::move(item));
            ready = collectStartable();
        }
        start(ready, nullptr);
    }

    void runSync(const Block& block, bool barrier) {
        auto gate = std::make_shared<SyncGate>();
        enqueue(Item{nullptr, barrier, gate});
        gate->waitStarted();
        std::exception_ptr error;
        {
            Scope scope(this);
            try {
                block();
            } catch (...) {
                error = std::current_exception();
            }
        }
        std::vector<Item> ready;
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished(barrier);
            ready = collectStartable();
        }
        start(ready, nullptr);
        if (error) std::rethrow_exception(error);
    }

    // ---- main queue
    void enqueueMain(Block block) {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            items.push_back(Item{std::move(block), false, nullptr, ++mainSequence});
            hook = wakeup;
        }
        mainCv.notify_all();
        if (hook) hook();
    }
};

DispatchQueue::DispatchQueue(std::string label, Kind kind, QoS qos)
    : label_(label), kind_(kind), qos_(qos), impl_(std::make_shared<Impl>(std::move(label), kind)) {}

DispatchQueue::~DispatchQueue() = default;

namespace {
struct QueueMaker : DispatchQueue {
    QueueMaker(std::string label, Kind kind, QoS qos) : DispatchQueue(std::move(label), kind, qos) {}
};
}  // namespace

std::shared_ptr<DispatchQueue> DispatchQueue::makeSerial(std::string label, QoS qos) {
    return std::make_shared<QueueMaker>(std::move(label), Kind::serial, qos);
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeConcurrent(std::string label, QoS qos) {
    return std::make_shared<QueueMaker>(std::move(label), Kind::concurrent, qos);
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    static auto* queue = new std::shared_ptr<DispatchQueue>(std::make_shared<QueueMaker>("com.tavren.main", Kind::main, QoS::userInteractive));
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(QoS qos) {
    static auto* queues = [] {
        auto* list = new std::vector<DispatchQueuePtr>();
        const char* names[] = {"com.tavren.global.background", "com.tavren.global.utility", "com.tavren.global.default",
                               "com.tavren.global.userInitiated", "com.tavren.global.userInteractive"};
        for (int i = 0; i < 5; ++i) list->push_back(makeConcurrent(names[i], static_cast<QoS>(i)));
        return list;
    }();
    return (*queues)[static_cast<size_t>(qos)];
}

void DispatchQueue::async(Block block) {
    if (!block) return;
    if (kind_ == Kind::main) {
        impl_->enqueueMain(std::move(block));
    } else {
        impl_->enqueue(Impl::Item{std::move(block), false, nullptr});
    }
}

void DispatchQueue::async(DispatchGroup& group, Block block) {
    group.enter();
    auto state = group.state_;
    async([state, block = std::move(block)] {
        struct Leave {
            std::shared_ptr<DispatchGroup::State> state;
            ~Leave() { state->leave(); }
        } leave{state};
        if (block) block();
    });
}

void DispatchQueue::async(const std::shared_ptr<DispatchWorkItem>& item) {
    async([item] { item->perform(); });
}

void DispatchQueue::sync(const Block& block) {
    if (!block) return;
    if (kind_ == Kind::main) {
        if (isMainThread()) {  // already on the main thread: running inline is the only way that cannot deadlock
            Impl::Scope scope(impl_.get());
            block();
            return;
        }
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::exception_ptr error;
        impl_->enqueueMain([&] {
            try {
                block();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(m);
            done = true;
            cv.notify_one();
        });
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return done; });
        if (error) std::rethrow_exception(error);
        return;
    }
    impl_->runSync(block, false);
}

void DispatchQueue::asyncAfter(DispatchTime deadline, Block block) {
    if (!block) return;
    if (deadline.isDistantFuture()) return;
    TimerService::shared().schedule(deadline.nanoseconds, shared_from_this(), std::move(block));
}

void DispatchQueue::asyncAfter(DispatchTime deadline, const std::shared_ptr<DispatchWorkItem>& item) {
    asyncAfter(deadline, [item] { item->perform(); });
}

void DispatchQueue::barrierAsync(Block block) {
    if (!block) return;
    if (kind_ == Kind::main) return async(std::move(block));
    impl_->enqueue(Impl::Item{std::move(block), true, nullptr});
}

void DispatchQueue::barrierSync(const Block& block) {
    if (!block) return;
    if (kind_ == Kind::main) return sync(block);
    impl_->runSync(block, true);
}

bool DispatchQueue::isCurrent() const {
    if (kind_ == Kind::main) return isMainThread();
    for (const Impl* impl : Impl::stack())
        if (impl == impl_.get()) return true;
    return false;
}

std::string DispatchQueue::currentLabel() {
    auto& stack = Impl::stack();
    if (!stack.empty()) return stack.back()->label;
    return isMainThread() ? main()->label() : std::string();
}

uint64_t DispatchQueue::workerThreadsStarted() { return WorkerPool::shared().spawnedThreads(); }

bool DispatchQueue::isMainThread() { return std::this_thread::get_id() == mainThreadId.load(); }

void DispatchQueue::setMainThread() { mainThreadId.store(std::this_thread::get_id()); }

void DispatchQueue::setMainQueueWakeup(std::function<void()> wakeup) {
    auto impl = main()->impl_;
    bool pending;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->wakeup = std::move(wakeup);
        pending = !impl->items.empty();
    }
    if (pending) {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(impl->mutex);
            hook = impl->wakeup;
        }
        if (hook) hook();
    }
}

size_t DispatchQueue::drainMain() {
    auto impl = main()->impl_;
    size_t ran = 0;
    // Blocks are taken one at a time from the front, so a block that drains the queue again (a nested loop) cannot
    // let later blocks overtake earlier ones. Blocks queued while draining run too, for a bounded number of rounds so
    // a block that re-queues itself for ever cannot trap the caller.
    for (int round = 0; round < 1000; ++round) {
        uint64_t last;
        {
            std::lock_guard<std::mutex> lock(impl->mutex);
            if (impl->items.empty()) break;
            last = impl->mainSequence;
        }
        for (;;) {
            Impl::Item item;
            {
                std::lock_guard<std::mutex> lock(impl->mutex);
                if (impl->items.empty() || impl->items.front().sequence > last) break;
                item = std::move(impl->items.front());
                impl->items.pop_front();
            }
            impl->runBlock(item.block);
            ++ran;
        }
    }
    return ran;
}

bool DispatchQueue::runMainUntil(const std::function<bool()>& predicate, double timeoutSeconds) {
    auto impl = main()->impl_;
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(std::max(0.0, timeoutSeconds)));
    for (;;) {
        drainMain();
        if (predicate()) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        std::unique_lock<std::mutex> lock(impl->mutex);
        impl->mainCv.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(10)),
                                [&] { return !impl->items.empty(); });
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Groups

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}
DispatchGroup::~DispatchGroup() = default;

void DispatchGroup::enter() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->count;
}

void DispatchGroup::leave() {
    // The last leave wakes a waiter that may destroy the group at once: the state outlives the wake-up.
    auto state = state_;
    state->leave();
}

void DispatchGroup::wait() { wait(DispatchTime::distantFuture()); }

namespace {
// Waits on a condition until a deadline of the host clock (measured in real time from now).
template <typename Pred>
bool waitUntilDeadline(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DispatchTime deadline, Pred pred) {
    if (deadline.isDistantFuture()) {
        cv.wait(lock, pred);
        return true;
    }
    uint64_t now = Clock::current()->now();
    uint64_t remaining = deadline.nanoseconds > now ? deadline.nanoseconds - now : 0;
    return cv.wait_for(lock, std::chrono::nanoseconds(remaining), pred);
}
}  // namespace

DispatchTimeoutResult DispatchGroup::wait(DispatchTime deadline) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    bool ok = waitUntilDeadline(state_->cv, lock, deadline, [this] { return state_->count == 0; });
    return ok ? DispatchTimeoutResult::success : DispatchTimeoutResult::timedOut;
}

void DispatchGroup::notify(const DispatchQueuePtr& queue, Block block) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->count > 0) {
            state_->notifications.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue->async(std::move(block));
}


// ---------------------------------------------------------------------------------------------------------------
// Semaphores

DispatchSemaphore::DispatchSemaphore(long value) : value_(value) {}

bool DispatchSemaphore::signal() {
    // Notified under the lock: a waiter may destroy the semaphore as soon as it sees the count.
    std::lock_guard<std::mutex> lock(mutex_);
    ++value_;
    cv_.notify_one();
    return waiters_ > 0;
}

void DispatchSemaphore::wait() { wait(DispatchTime::distantFuture()); }

DispatchTimeoutResult DispatchSemaphore::wait(DispatchTime deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiters_;
    bool ok = waitUntilDeadline(cv_, lock, deadline, [this] { return value_ > 0; });
    --waiters_;
    if (!ok) return DispatchTimeoutResult::timedOut;
    --value_;
    return DispatchTimeoutResult::success;
}

// ---------------------------------------------------------------------------------------------------------------
// Work items

DispatchWorkItem::DispatchWorkItem(Block block) : block_(std::move(block)) {}

void DispatchWorkItem::perform() {
    Block block;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!cancelled_ && !finished_) block = block_;
    }
    if (block) block();
    std::vector<std::pair<DispatchQueuePtr, Block>> notifications;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        notifications.swap(notifications_);
    }
    cv_.notify_all();
    for (auto& [queue, next] : notifications) queue->async(std::move(next));
}

void DispatchWorkItem::cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
}

bool DispatchWorkItem::isCancelled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
}

void DispatchWorkItem::wait() { wait(DispatchTime::distantFuture()); }

DispatchTimeoutResult DispatchWorkItem::wait(DispatchTime deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool ok = waitUntilDeadline(cv_, lock, deadline, [this] { return finished_; });
    return ok ? DispatchTimeoutResult::success : DispatchTimeoutResult::timedOut;
}

void DispatchWorkItem::notify(const DispatchQueuePtr& queue, Block block) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!finished_) {
            notifications_.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue->async(std::move(block));
}

// ---------------------------------------------------------------------------------------------------------------
// Timers

std::shared_ptr<DispatchTimer> DispatchTimer::make(DispatchQueuePtr queue) {
    return std::shared_ptr<DispatchTimer>(new DispatchTimer(std::move(queue)));
}

DispatchTimer::DispatchTimer(DispatchQueuePtr queue) : queue_(std::move(queue)) {}

DispatchTimer::~DispatchTimer() = default;

void DispatchTimer::setEventHandler(Block handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

void DispatchTimer::setCancelHandler(Block handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelHandler_ = std::move(handler);
}

void DispatchTimer::schedule(DispatchTime deadline, double intervalSeconds, double) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cancelled_) return;
        deadline_ = deadline;
        interval_ = secondsToHostTime(intervalSeconds);
        ++generation_;
    }
    arm();
}

void DispatchTimer::resume() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cancelled_ || suspendCount_ == 0) return;
        if (--suspendCount_ > 0) return;
        ++generation_;
    }
    arm();
}

void DispatchTimer::suspend() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_) return;
    ++suspendCount_;
    ++generation_;
}

void DispatchTimer::cancel() {
    Block cancelHandler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
        ++generation_;
        cancelHandler = std::move(cancelHandler_);
        handler_ = nullptr;
    }
    if (cancelHandler) queue_->async(std::move(cancelHandler));
}

bool DispatchTimer::isCancelled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
}

void DispatchTimer::arm() {
    uint64_t generation;
    DispatchTime deadline;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cancelled_ || suspendCount_ > 0 || deadline_.isDistantFuture()) return;
        // One pending event per generation: a handler that reschedules its timer arms it, and the re-arm that
        // follows the handler must not add a second event for the same deadline.
        if (armed_ && armedGeneration_ == generation_) return;
        armed_ = true;
        armedGeneration_ = generation_;
        generation = generation_;
        deadline = deadline_;
    }
    std::weak_ptr<DispatchTimer> weak = weak_from_this();
    queue_->asyncAfter(deadline, [weak, generation] {
        if (auto timer = weak.lock()) timer->fire(generation);
    });
}

void DispatchTimer::fire(uint64_t generation) {
    Block handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation != generation_) return;
        armed_ = false;  // this generation's event is used up
        if (cancelled_ || suspendCount_ > 0) return;
        handler = handler_;
        if (interval_ > 0) {
            // Missed periods are coalesced into one event, as a platform timer does.
            uint64_t now = Clock::current()->now();
            uint64_t next = deadline_.nanoseconds + interval_;
            if (next <= now) next = now + interval_ - (now - deadline_.nanoseconds) % interval_;
            deadline_ = DispatchTime{next};
        } else {
            deadline_ = DispatchTime::distantFuture();
        }
    }
    if (handler) handler();
    arm();
}

int activeProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace platform
