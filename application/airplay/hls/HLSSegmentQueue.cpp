/*
 * Passes segment works from requesters to a generation loop and lets other threads wait for a
 * result. enqueue rebuilds the pending list, nextWork moves its front entry into generating_, and
 * finishWork clears that slot. The pending works, the work in progress, the waited-for indexes,
 * the first error and the stop flag share one mutex; enqueue, finishWork, stop and fail wake all
 * sleepers, which then recheck their own condition. The descriptors are const, so they are read
 * without the lock.
 */
#include "application/airplay/hls/HLSSegmentQueue.h"

#include <algorithm>

namespace tavren {

HLSSegmentQueue::HLSSegmentQueue(std::vector<HLSSegmentDescriptor> descriptors) : descriptors_(std::move(descriptors)) {}

void HLSSegmentQueue::enqueue(const std::vector<Work>& works) {
    std::lock_guard lock(mutex_);
    std::vector<Work> list;
    // Each call replaces the earlier read-ahead plan: with 3 direct and 4 read ahead pending,
    // adding 5 direct and 6 read ahead leaves 3, 5, 6.
    for (const auto& w : queued_)
        if (w.origin == Work::Origin::direct) list.push_back(w);
    list.insert(list.end(), works.begin(), works.end());
    std::vector<Work> merged;
    for (const auto& w : list) {
        auto it = std::find_if(merged.begin(), merged.end(), [&](const Work& m) { return m.index == w.index; });
        if (it == merged.end()) {
            merged.push_back(w);
            continue;
        }
        // Kinds are united and direct wins, so a read-ahead work that a client now asks for moves
        // up with the direct ones.
        it->kinds.insert(w.kinds.begin(), w.kinds.end());
        if (w.origin == Work::Origin::direct) it->origin = Work::Origin::direct;
    }
    if (generating_) {
        // std::includes needs sorted ranges, which std::set gives. A work with even one kind not
        // in progress stays queued with all its kinds.
        std::erase_if(merged, [&](const Work& w) {
            return w.index == generating_->index &&
                   std::includes(generating_->kinds.begin(), generating_->kinds.end(), w.kinds.begin(), w.kinds.end());
        });
    }
    // Stable, so request order survives within each group.
    std::stable_partition(merged.begin(), merged.end(), [](const Work& w) { return w.origin == Work::Origin::direct; });
    queued_ = std::move(merged);
    condition_.notify_all();
}

std::optional<HLSSegmentQueue::Work> HLSSegmentQueue::nextWork() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (isStopping_) return std::nullopt;
        if (!queued_.empty()) {
            Work w = queued_.front();
            queued_.erase(queued_.begin());
            // Set under the same lock as the removal, so isBusy never finds the index in neither
            // place.
            generating_ = w;
            return w;
        }
        condition_.wait(lock);
    }
}

void HLSSegmentQueue::finishWork() {
    std::lock_guard lock(mutex_);
    generating_.reset();
    condition_.notify_all();
}

std::optional<HLSSegmentDescriptor> HLSSegmentQueue::descriptor(int64_t index) const {
    if (index < 0 || uint64_t(index) >= descriptors_.size()) return std::nullopt;
    return descriptors_[size_t(index)];
}

std::vector<int64_t> HLSSegmentQueue::segmentIndexes(int64_t from, int64_t count) const {
    std::vector<int64_t> out;
    int64_t n = int64_t(descriptors_.size());
    if (count <= 0 || from < 0 || from >= n) return out;
    // Comparing the output size avoids overflow in from + count. With 10 descriptors, from 8 and
    // count 5 give 8 and 9.
    for (int64_t i = from; i < n && int64_t(out.size()) < count; ++i) out.push_back(i);
    return out;
}

// Negative and NaN times count as 0; a time past the end gives the last index. With ends at 2 and
// 4, 1.99995 already gives the second segment because of the 0.0001 s slack.
int64_t HLSSegmentQueue::segmentIndex(const std::vector<HLSSegmentDescriptor>& descriptors, double time) {
    if (descriptors.empty()) return 0;
    double t = time < 0 || !(time == time) ? 0 : time;
    for (const auto& d : descriptors)
        if (d.endTime - 0.0001 > t) return d.index;
    return int64_t(descriptors.size()) - 1;
}

void HLSSegmentQueue::stop() {
    std::lock_guard lock(mutex_);
    isStopping_ = true;
    condition_.notify_all();
}

bool HLSSegmentQueue::isStopping() const {
    std::lock_guard lock(mutex_);
    return isStopping_;
}

bool HLSSegmentQueue::fail(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    bool first = !terminalError_;
    if (first) terminalError_ = std::move(error);
    isStopping_ = true;
    condition_.notify_all();
    return first;
}

std::exception_ptr HLSSegmentQueue::terminalError() const {
    std::lock_guard lock(mutex_);
    return terminalError_;
}

HLSSegmentQueue::WaitResult HLSSegmentQueue::waitFor(int64_t index, const std::function<bool()>& isReady,
                                                     std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    auto entry = waiting_.insert(index);
    WaitResult result = WaitResult::stoppedOrTimedOut;
    for (;;) {
        // Runs with mutex_ held, so isReady must not call a locking method of this queue. Being
        // first, it lets a finished segment win over a failure or stop.
        if (isReady()) {
            result = WaitResult::ready;
            break;
        }
        if (terminalError_) {
            result = WaitResult::failed;
            break;
        }
        if (isStopping_) break;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(100));
        condition_.wait_for(lock, slice);
    }
    if (result == WaitResult::stoppedOrTimedOut && isReady()) result = WaitResult::ready;
    // Erasing by iterator removes only this waiter's entry; others waiting for the same index keep
    // theirs.
    waiting_.erase(entry);
    return result;
}

bool HLSSegmentQueue::isBusy(int64_t index) const {
    std::lock_guard lock(mutex_);
    if (generating_ && generating_->index == index) return true;
    if (waiting_.count(index)) return true;
    return std::any_of(queued_.begin(), queued_.end(), [&](const Work& w) { return w.index == index; });
}

std::vector<HLSSegmentQueue::Work> HLSSegmentQueue::queuedWorks() const {
    std::lock_guard lock(mutex_);
    return queued_;
}

std::optional<HLSSegmentQueue::Work> HLSSegmentQueue::generatingSegment() const {
    std::lock_guard lock(mutex_);
    return generating_;
}

}  // namespace tavren
