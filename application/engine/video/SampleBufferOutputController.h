#pragma once
// The part of the sample-buffer renderer that owns the render synchroniser and the video renderers it drives (one per
// attached display layer): whether all can take another buffer, enqueueing one buffer into all, recovering renderers
// that failed or must be flushed, waiting for full ones, and remembering the last picture so that a renderer
// attached while paused shows it at once.
//
// The renderer calls it from its own queue; readiness callbacks arrive on the controller's queue. Every operation
// holds the controller's lock while it uses its fields; the ready handler is called after the lock is released.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/avfoundation/SampleBufferDisplay.h"

namespace tavren {

class SampleBufferOutputController : public std::enable_shared_from_this<SampleBufferOutputController> {
public:
    static constexpr int kFlushAfterNotReadyChecks = 30;

    static std::shared_ptr<SampleBufferOutputController> make();
    ~SampleBufferOutputController();

    const std::shared_ptr<platform::AVSampleBufferRenderSynchronizer>& synchronizer() const { return synchronizer_; }
    const platform::DispatchQueuePtr& queue() const { return queue_; }
    void setRendererReadyHandler(std::function<void()> handler);

    void add(const std::shared_ptr<platform::AVSampleBufferVideoRenderer>& renderer);
    void remove(const std::shared_ptr<platform::AVSampleBufferVideoRenderer>& renderer);
    bool checkReady();
    bool enqueueIfReady(const platform::CMSampleBufferRef& buffer);
    void enqueueImmediately(const platform::CMSampleBufferRef& buffer);
    void flushAll(bool resetCount);
    void stopRequesting();
    void scheduleReadyWait();
    void teardown();

    // What the renderer last handed on.
    platform::CMSampleBufferRef lastDisplayedSampleBuffer() const;
    double lastDisplayedTransportTime() const;
    void setLastDisplayed(const platform::CMSampleBufferRef& buffer, double transportTime);

    int consecutiveNotReadyChecks() const;
    void setConsecutiveNotReadyChecks(int count);
    bool waitingForRendererReady() const;
    size_t rendererCount() const;

private:
    SampleBufferOutputController();
    // With the lock held.
    void recoverLocked();
    bool allReadyLocked() const;
    void stopRequestingLocked();
    void flushEachLocked();
    void scheduleReadyWaitLocked();
    void readinessCallback();

    const std::shared_ptr<platform::AVSampleBufferRenderSynchronizer> synchronizer_;
    const platform::DispatchQueuePtr queue_;
    mutable std::mutex mutex_;
    std::function<void()> rendererReadyHandler_;
    std::vector<std::shared_ptr<platform::AVSampleBufferVideoRenderer>> renderers_;
    bool waitingForRendererReady_ = false;
    double lastDisplayedTransportTime_ = 0;
    platform::CMSampleBufferRef lastDisplayedSampleBuffer_;
    int consecutiveNotReadyChecks_ = 0;
};

}  // namespace tavren
