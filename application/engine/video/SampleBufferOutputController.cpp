#include "application/engine/video/SampleBufferOutputController.h"

#include <algorithm>

namespace tavren {

using namespace platform;

namespace {
bool needsRecovery(const AVSampleBufferVideoRenderer& r) {
    return r.status() == AVQueuedSampleBufferRenderingStatus::failed || r.requiresFlushToResumeDecoding();
}
}  // namespace

std::shared_ptr<SampleBufferOutputController> SampleBufferOutputController::make() {
    return std::shared_ptr<SampleBufferOutputController>(new SampleBufferOutputController());
}

SampleBufferOutputController::SampleBufferOutputController()
    : synchronizer_(AVSampleBufferRenderSynchronizer::make()),
      queue_(DispatchQueue::makeSerial("com.tavren.playerRenderer.render")) {
    synchronizer_->setDelaysRateChangeUntilHasSufficientMediaData(false);
}

SampleBufferOutputController::~SampleBufferOutputController() { teardown(); }

void SampleBufferOutputController::setRendererReadyHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    rendererReadyHandler_ = std::move(handler);
}

void SampleBufferOutputController::recoverLocked() {
    for (auto& r : renderers_)
        if (needsRecovery(*r)) r->flush();
}

bool SampleBufferOutputController::allReadyLocked() const {
    return std::all_of(renderers_.begin(), renderers_.end(), [](auto& r) { return r->isReadyForMoreMediaData(); });
}

void SampleBufferOutputController::stopRequestingLocked() {
    waitingForRendererReady_ = false;
    for (auto& r : renderers_) r->stopRequestingMediaData();
}

void SampleBufferOutputController::flushEachLocked() {
    stopRequestingLocked();
    for (auto& r : renderers_) r->flush();
}

void SampleBufferOutputController::add(const std::shared_ptr<AVSampleBufferVideoRenderer>& renderer) {
    if (!renderer) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(renderers_.begin(), renderers_.end(), renderer) != renderers_.end()) return;
    if (needsRecovery(*renderer)) renderer->flush();
    renderers_.push_back(renderer);
    synchronizer_->addRenderer(renderer);
    if (synchronizer_->rate() == 0 && lastDisplayedSampleBuffer_) {
        // The still picture shows in the new layer at once.
        renderer->flush();
        renderer->enqueue(lastDisplayedSampleBuffer_);
        synchronizer_->setRate(0, CMTimeMakeWithSeconds(lastDisplayedTransportTime_, 600000));
    }
    scheduleReadyWaitLocked();
}

void SampleBufferOutputController::remove(const std::shared_ptr<AVSampleBufferVideoRenderer>& renderer) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(renderers_.begin(), renderers_.end(), renderer);
    if (it == renderers_.end()) return;
    renderers_.erase(it);
    renderer->stopRequestingMediaData();
    synchronizer_->removeRenderer(renderer, kCMTimeInvalid, nullptr);
}

bool SampleBufferOutputController::checkReady() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (renderers_.empty()) return true;
    recoverLocked();
    if (allReadyLocked()) {
        consecutiveNotReadyChecks_ = 0;
        return true;
    }
    ++consecutiveNotReadyChecks_;
    if (consecutiveNotReadyChecks_ < kFlushAfterNotReadyChecks) {
        scheduleReadyWaitLocked();
        return false;
    }
    flushEachLocked();  // the count is not reset: every later failed check flushes again
    const bool ready = allReadyLocked();
    scheduleReadyWaitLocked();
    return ready;
}

bool SampleBufferOutputController::enqueueIfReady(const CMSampleBufferRef& buffer) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (renderers_.empty()) return true;
    recoverLocked();
    if (!allReadyLocked()) {
        scheduleReadyWaitLocked();
        return false;
    }
    for (auto& r : renderers_) r->enqueue(buffer);
    return true;
}

void SampleBufferOutputController::enqueueImmediately(const CMSampleBufferRef& buffer) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& r : renderers_) {
        if (needsRecovery(*r)) r->flush();
        r->enqueue(buffer);
    }
}

void SampleBufferOutputController::flushAll(bool resetCount) {
    std::lock_guard<std::mutex> lock(mutex_);
    flushEachLocked();
    if (resetCount) consecutiveNotReadyChecks_ = 0;
}

void SampleBufferOutputController::stopRequesting() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequestingLocked();
}

void SampleBufferOutputController::scheduleReadyWait() {
    std::lock_guard<std::mutex> lock(mutex_);
    scheduleReadyWaitLocked();
}

void SampleBufferOutputController::scheduleReadyWaitLocked() {
    if (renderers_.empty()) {
        stopRequestingLocked();
        return;
    }
    recoverLocked();
    if (waitingForRendererReady_ || allReadyLocked()) return;
    waitingForRendererReady_ = true;
    std::weak_ptr<SampleBufferOutputController> weak = weak_from_this();
    for (auto& r : renderers_)
        r->requestMediaDataWhenReady(queue_, [weak] {
            if (auto self = weak.lock()) self->readinessCallback();
        });
}

void SampleBufferOutputController::readinessCallback() {
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!waitingForRendererReady_) return;
        if (renderers_.empty()) {
            stopRequestingLocked();
            return;
        }
        recoverLocked();
        if (!allReadyLocked()) return;  // keep waiting for the next callback
        stopRequestingLocked();
        handler = rendererReadyHandler_;
    }
    if (handler) handler();
}

void SampleBufferOutputController::teardown() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequestingLocked();
    for (auto& r : renderers_) r->flushWithRemovalOfDisplayedImage(true, [] {});
    renderers_.clear();
    consecutiveNotReadyChecks_ = 0;
}

CMSampleBufferRef SampleBufferOutputController::lastDisplayedSampleBuffer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastDisplayedSampleBuffer_;
}

double SampleBufferOutputController::lastDisplayedTransportTime() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastDisplayedTransportTime_;
}

void SampleBufferOutputController::setLastDisplayed(const CMSampleBufferRef& buffer, double transportTime) {
    std::lock_guard<std::mutex> lock(mutex_);
    lastDisplayedSampleBuffer_ = buffer;
    lastDisplayedTransportTime_ = transportTime;
}

int SampleBufferOutputController::consecutiveNotReadyChecks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return consecutiveNotReadyChecks_;
}

void SampleBufferOutputController::setConsecutiveNotReadyChecks(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    consecutiveNotReadyChecks_ = count;
}

bool SampleBufferOutputController::waitingForRendererReady() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waitingForRendererReady_;
}

size_t SampleBufferOutputController::rendererCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return renderers_.size();
}

}  // namespace tavren
