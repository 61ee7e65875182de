// Measures the counter and mask of the decoder and video-output paths in two forms:
//   queue:  a counter on its own concurrent queue (increments as barrier blocks, reads as synchronous blocks) and a
//           mask on its own serial queue (every operation a synchronous block);
//   atomic: the lock-free AtomicCounter and AtomicMask the player uses.
// Prints nanoseconds per operation for one thread and for four threads at once.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "application/foundation/Atomics.h"
#include "platform/dispatch/Dispatch.h"

using namespace platform;
using namespace tavren;

namespace {
class QueueCounter {
public:
    int64_t value() { return queue_->syncResult([this] { return value_; }); }
    void increment() {
        queue_->barrierAsync([this] { ++value_; });
    }
    void decrement() {
        queue_->barrierAsync([this] { --value_; });
    }
    int64_t incrementAndGet() {
        int64_t result = 0;
        queue_->barrierSync([&] { result = ++value_; });
        return result;
    }

private:
    DispatchQueuePtr queue_ = DispatchQueue::makeConcurrent("com.tavren.atomic_counter");
    int64_t value_ = 0;
};

class QueueMask {
public:
    void insert(uint32_t bits) {
        queue_->sync([&] { value_ |= bits; });
    }
    bool remove(uint32_t bits) {
        bool was = false;
        queue_->sync([&] {
            was = (value_ & bits) != 0;
            value_ &= ~bits;
        });
        return was;
    }

private:
    DispatchQueuePtr queue_ = DispatchQueue::makeSerial("com.tavren.atomic_mask");
    uint32_t value_ = 0;
};

// Median of five runs of `threads` threads each doing `perThread` operations; nanoseconds per operation.
double measure(int threads, long perThread, const std::function<void()>& setUp, const std::function<void(long)>& work) {
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) {
        setUp();
        auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) pool.emplace_back([&] { work(perThread); });
        for (auto& t : pool) t.join();
        double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        runs.push_back(ns / (static_cast<double>(perThread) * threads));
    }
    std::sort(runs.begin(), runs.end());
    return runs[2];
}
}  // namespace

int main() {
    std::printf("%-46s %14s %14s %9s\n", "operation (ns per operation, median of 5)", "queue", "atomic", "ratio");
    auto row = [](const char* name, double queue, double atomic) {
        std::printf("%-46s %14.1f %14.2f %8.0fx\n", name, queue, atomic, queue / atomic);
    };
    for (int threads : {1, 4}) {
        const long n = threads == 1 ? 200000 : 50000;
        std::unique_ptr<QueueCounter> qc;
        std::unique_ptr<AtomicCounter> ac;
        char label[96];

        // The decoder's pattern: count a queued packet, read the count, count it done.
        double q = measure(threads, n, [&] { qc = std::make_unique<QueueCounter>(); }, [&](long count) {
            for (long i = 0; i < count; ++i) {
                qc->increment();
                (void)qc->value();
                qc->decrement();
            }
        });
        double a = measure(threads, n, [&] { ac = std::make_unique<AtomicCounter>(); }, [&](long count) {
            for (long i = 0; i < count; ++i) {
                ac->increment();
                (void)ac->value();
                ac->decrement();
            }
        });
        std::snprintf(label, sizeof label, "counter increment+value+decrement, %d thread%s", threads, threads > 1 ? "s" : "");
        row(label, q / 3, a / 3);

        q = measure(threads, n, [&] { qc = std::make_unique<QueueCounter>(); }, [&](long count) {
            for (long i = 0; i < count; ++i) (void)qc->incrementAndGet();
        });
        a = measure(threads, n, [&] { ac = std::make_unique<AtomicCounter>(); }, [&](long count) {
            for (long i = 0; i < count; ++i) (void)ac->incrementAndGet();
        });
        std::snprintf(label, sizeof label, "counter incrementAndGet, %d thread%s", threads, threads > 1 ? "s" : "");
        row(label, q, a);

        std::unique_ptr<QueueMask> qm;
        std::unique_ptr<AtomicMask<uint32_t>> am;
        q = measure(threads, n, [&] { qm = std::make_unique<QueueMask>(); }, [&](long count) {
            for (long i = 0; i < count; ++i) {
                qm->insert(1u << (i & 7));
                (void)qm->remove(1u << (i & 7));
            }
        });
        a = measure(threads, n, [&] { am = std::make_unique<AtomicMask<uint32_t>>(); }, [&](long count) {
            for (long i = 0; i < count; ++i) {
                am->insert(1u << (i & 7));
                (void)am->remove(1u << (i & 7));
            }
        });
        std::snprintf(label, sizeof label, "mask insert+remove, %d thread%s", threads, threads > 1 ? "s" : "");
        row(label, q / 2, a / 2);
    }
    std::printf("footprint: queue counter %zu bytes + its queue; atomic counter %zu bytes\n", sizeof(QueueCounter),
                sizeof(AtomicCounter));
    return 0;
}
