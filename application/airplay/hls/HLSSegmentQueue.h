#pragma once
// The work queue of one stream generator: requested segments become works (index, kinds, direct or read ahead) that
// the generation loop takes in priority order; waiters, the first failure and the stop signal meet under the same
// mutex and condition variable. Waits poll at most every 0.1 s.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "application/airplay/hls/HLSFileCatalog.h"
#include "application/airplay/hls/HLSSegmentMap.h"

namespace tavren {

using HLSKinds = std::set<HLSFileKind>;

class HLSSegmentQueue {
public:
    struct Work {
        enum class Origin { direct, readAhead };
        int64_t index = 0;
        HLSKinds kinds;
        Origin origin = Origin::readAhead;
        friend bool operator==(const Work&, const Work&) = default;
    };
    enum class WaitResult { ready, failed, stoppedOrTimedOut };

    explicit HLSSegmentQueue(std::vector<HLSSegmentDescriptor> descriptors);

    // Drops pending read-ahead work, merges works of one index, leaves out what the segment in progress already
    // covers, puts direct works first; wakes every waiter.
    void enqueue(const std::vector<Work>& works);
    // Blocks until a work is there or the queue stops; none once stopping.
    std::optional<Work> nextWork();
    // The loop has finished the work it took last.
    void finishWork();

    std::optional<HLSSegmentDescriptor> descriptor(int64_t index) const;
    size_t descriptorCount() const { return descriptors_.size(); }
    const std::vector<HLSSegmentDescriptor>& descriptors() const { return descriptors_; }
    std::vector<int64_t> segmentIndexes(int64_t from, int64_t count) const;
    static int64_t segmentIndex(const std::vector<HLSSegmentDescriptor>& descriptors, double time);

    // Stops the queue for good and wakes everybody.
    void stop();
    bool isStopping() const;
    // Stores the first failure, stops the queue; true when this was the first.
    bool fail(std::exception_ptr error);
    std::exception_ptr terminalError() const;

    // Waits for `isReady` (checked under the lock, at least every 0.1 s) until it holds, a failure, the stop, or the
    // deadline; the index is in the waiting set meanwhile.
    WaitResult waitFor(int64_t index, const std::function<bool()>& isReady,
                       std::chrono::steady_clock::time_point deadline);

    // An index queued, in progress or waited for (eviction leaves these alone).
    bool isBusy(int64_t index) const;

    // For tests.
    std::vector<Work> queuedWorks() const;
    std::optional<Work> generatingSegment() const;

private:
    const std::vector<HLSSegmentDescriptor> descriptors_;
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::vector<Work> queued_;
    std::optional<Work> generating_;
    std::multiset<int64_t> waiting_;
    std::exception_ptr terminalError_;
    bool isStopping_ = false;
};

}  // namespace tavren
