#include "application/engine/video/SampleBufferRenderer.h"

#include <cmath>

#include "application/media/PlayerImpl.h"
#include "platform/coremedia/CMImageDescription.h"

namespace tavren {

using namespace platform;

namespace {
constexpr int32_t kTimeScale = 600000;
constexpr uint64_t kSampleBufferIdleInterval = 1'000'000'000;
// How long playback may go without a picture before the clock reports the time instead (a video track that gives no
// picture, or whose data ended before the sound's).
constexpr uint64_t kNoPictureInterval = 500'000'000;

CMTime transportTime(double seconds) { return CMTimeMakeWithSeconds(std::max(seconds, 0.0), kTimeScale); }
}  // namespace

SampleBufferRenderer::SampleBufferRenderer()
    : queue_(DispatchQueue::makeSerial("com.tavren.playerRenderer")), controller_(SampleBufferOutputController::make()),
      sampleDuration_(CMTimeMake(timing_.videoRefreshPeriod, timing_.videoTimeScale)) {}

std::shared_ptr<SampleBufferRenderer> SampleBufferRenderer::make(const std::shared_ptr<PlayerRendererDelegate>& delegate) {
    std::shared_ptr<SampleBufferRenderer> renderer(new SampleBufferRenderer());
    renderer->setDelegate(delegate);
    std::weak_ptr<SampleBufferRenderer> weak = renderer;
    renderer->controller_->setRendererReadyHandler([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->queue_->async([weak] {
            if (auto renderer = weak.lock()) renderer->wake("rendererReady");
        });
    });
    return renderer;
}

SampleBufferRenderer::~SampleBufferRenderer() {
    if (timer_) timer_->cancel();
}

SampleBufferRenderer::State SampleBufferRenderer::state() const {
    return queue_->syncResult([&] {
        State s;
        s.timerRunning = timer_ != nullptr;
        s.timerFps = timerFps_;
        s.timing = timing_;
        s.lastDisplayedTransportTime = lastDisplayedTransportTime_;
        s.outputHostTime = outputHostTime_;
        s.nextDisplayHostTime = nextDisplayHostTime_;
        s.playbackRate = playbackRate_;
        s.playbackTimeInitialized = playbackTimeInitialized_;
        s.suspended = suspended_;
        s.passes = passes_;
        return s;
    });
}

bool SampleBufferRenderer::isSuspended() const { return queue_->syncResult([&] { return suspended_; }); }

void SampleBufferRenderer::setTimingSource(const std::shared_ptr<RendererTimingSource>& source) {
    std::lock_guard<std::mutex> lock(timingSourceMutex_);
    if (auto current = timingSource_.lock()) {
        auto delegate = current->delegate();
        if (delegate.get() == static_cast<RendererTimingSourceDelegate*>(this)) current->setDelegate({});
    }
    timingSource_ = source;
    if (source)
        source->setDelegate(std::static_pointer_cast<RendererTimingSourceDelegate>(shared_from_this()));
}

void SampleBufferRenderer::outputMediaDataWillChange(const std::optional<std::string>& reason) {
    auto self = shared_from_this();
    queue_->async([self, reason] {
        if (!self->suspended_) self->wake(reason.value_or("outputMediaDataWillChange"));
    });
}

void SampleBufferRenderer::setRate(bool isPlaying, float rate) {
    auto self = shared_from_this();
    queue_->async([self, isPlaying, rate] { self->applyRate(isPlaying, rate); });
}

void SampleBufferRenderer::willSeek() {
    auto self = shared_from_this();
    queue_->async([self] {
        self->lastTickHostTime_ = self->outputHostTime_ = self->nextDisplayHostTime_ = 0;
        self->controller_->flushAll(true);
        self->controller_->synchronizer()->setRate(0, transportTime(self->lastDisplayedTransportTime_));
    });
}

void SampleBufferRenderer::didSeek() { outputMediaDataWillChange(std::string("didSeek")); }

void SampleBufferRenderer::displayTiming(const RendererTiming& timing, const std::string&) {
    auto self = shared_from_this();
    queue_->async([self, timing] { self->changeTiming(timing); });
}

void SampleBufferRenderer::suspend(const std::string&) {
    auto self = shared_from_this();
    queue_->async([self] {
        if (self->suspended_) return;
        self->suspended_ = true;
        self->stopTimer();
        self->controller_->stopRequesting();
        self->controller_->setConsecutiveNotReadyChecks(0);
    });
}

void SampleBufferRenderer::resume(const std::optional<std::string>& reason) {
    auto self = shared_from_this();
    queue_->async([self, reason] {
        if (!self->suspended_) return;
        self->suspended_ = false;
        self->wake(reason.value_or("resume"));
    });
}

void SampleBufferRenderer::attachVideoLayer(const std::shared_ptr<PlayerLayer>& layer, const std::shared_ptr<Track>&) {
    auto display = layer ? layer->video()->sampleBufferDisplayLayer() : nullptr;
    if (!display) return;
    auto renderer = display->sampleBufferRenderer();
    auto self = shared_from_this();
    queue_->async([self, renderer] {
        self->controller_->add(renderer);
        if (self->suspended_) {
            self->controller_->stopRequesting();
            self->controller_->setConsecutiveNotReadyChecks(0);
        } else {
            self->wake("attach");
        }
    });
}

void SampleBufferRenderer::detachVideoLayer(const std::shared_ptr<PlayerLayer>& layer, const std::shared_ptr<Track>&) {
    auto display = layer ? layer->video()->sampleBufferDisplayLayer() : nullptr;
    if (!display) return;
    auto renderer = display->sampleBufferRenderer();
    auto self = shared_from_this();
    queue_->async([self, renderer] { self->controller_->remove(renderer); });
}

void SampleBufferRenderer::invalidate() {
    setTimingSource(nullptr);
    queue_->sync([&] {
        stopTimer();
        lastDisplayedTransportTime_ = 0;
        outputHostTime_ = nextDisplayHostTime_ = lastTickHostTime_ = 0;
        timerFps_ = 0;
        playbackRate_ = 0;
        playbackTimeInitialized_ = false;
        suspended_ = false;
        controller_->teardown();
    });
    clearVideoLayers();
}

// ---- on the queue -----------------------------------------------------------------------------------------------

bool SampleBufferRenderer::wake(const std::string&) {
    auto delegate = this->delegate();
    if (!delegate || suspended_) return false;
    const bool started = startTimer();
    if (started || !delegate->isPlaying()) {
        render();
        return true;
    }
    return false;  // the next tick renders
}

bool SampleBufferRenderer::startTimer() {
    if (timer_) return false;
    timerFps_ = timing_.maxFps;
    lastTickHostTime_ = 0;
    timer_ = DispatchTimer::make(queue_);
    std::weak_ptr<SampleBufferRenderer> weak = weak_from_this();
    timer_->setEventHandler([weak] {
        if (auto self = weak.lock()) self->render();
    });
    const double period = double(timing_.refreshPeriodNanoseconds) / 1e9;
    timer_->schedule(DispatchTime::fromNow(period), period, 0.001);
    timer_->resume();
    return true;
}

void SampleBufferRenderer::stopTimer() {
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
    nextDisplayHostTime_ = 0;
    timerFps_ = 0;
    lastTickHostTime_ = 0;
}

CVTimeStamp SampleBufferRenderer::nextDisplayTimeStamp(uint64_t now) {
    const uint64_t p = std::max<uint64_t>(timing_.hostRefreshPeriod, 1);
    uint64_t target;
    if (nextDisplayHostTime_ == 0) target = now + p;
    else if (now < nextDisplayHostTime_) target = nextDisplayHostTime_;
    else target = nextDisplayHostTime_ + p * ((now - nextDisplayHostTime_) / p + 1);
    nextDisplayHostTime_ = target + p;
    CVTimeStamp stamp;
    stamp.version = 0;
    stamp.videoTimeScale = timing_.videoTimeScale;
    stamp.videoTime = int64_t(hostTimeToSeconds(target) * timing_.videoTimeScale);
    stamp.hostTime = target;
    stamp.rateScalar = 1.0;
    stamp.videoRefreshPeriod = timing_.videoRefreshPeriod;
    stamp.flags = 27;
    stamp.reserved = 0;
    return stamp;
}

void SampleBufferRenderer::render() {
    auto delegate = this->delegate();
    if (!delegate) return;
    auto impl = delegate->impl();
    if (!impl) return;
    ++passes_;
    const uint64_t now = Clock::current()->now();
    const CVTimeStamp out = nextDisplayTimeStamp(now);
    const bool playing = delegate->isPlaying();
    const bool ready = playing ? controller_->checkReady() : true;
    const auto layers = videoLayers();
    std::vector<std::shared_ptr<Track>> displayed;
    if (ready) {
        for (const auto& [track, playerLayers] : layers) {
            auto picture = impl->copyPixelBuffer(*track->impl(), out);
            if (!picture || !picture->pixelBuffer) continue;
            CMFormatDescriptionRef description;
            if (CMVideoFormatDescriptionCreateForImageBuffer(picture->pixelBuffer, &description) != 0 || !description)
                continue;
            const double pt = std::isfinite(picture->time) ? picture->time : 0;
            CMSampleTimingInfo timing;
            timing.duration = sampleDuration_;
            timing.presentationTimeStamp = transportTime(pt);
            timing.decodeTimeStamp = kCMTimeInvalid;
            CMSampleBufferRef sample;
            if (CMSampleBuffer::createForImageBuffer(picture->pixelBuffer, description, timing, &sample) != 0 || !sample)
                continue;
            auto synchronizer = controller_->synchronizer();
            if (!playbackTimeInitialized_) {
                playbackTimeInitialized_ = true;
                synchronizer->setRate(playbackRate_, timing.presentationTimeStamp);
            }
            if (picture->flag) {
                controller_->flushAll(true);
                controller_->enqueueImmediately(sample);
                float rate = 0;
                if (delegate->isPlaying()) {
                    if (auto backEnd = delegate->impl()) rate = backEnd->rate();
                    else rate = delegate->playSpeed();
                }
                synchronizer->setRate(rate, timing.presentationTimeStamp);
            } else if (!controller_->enqueueIfReady(sample)) {
                break;
            }
            controller_->setLastDisplayed(sample, picture->time);
            lastDisplayedTransportTime_ = picture->time;
            displayed.push_back(track);
        }
    }
    const double currentTime = impl->currentTime();
    lastTickHostTime_ = now;
    // Playing with no picture for a while: the time follows the clock (the sound), so the controls never stand still
    // while the media plays on.
    const bool clockOutput = displayed.empty() && playing && outputHostTime_ != 0 && out.hostTime >= outputHostTime_ &&
                             out.hostTime - outputHostTime_ > kNoPictureInterval;
    RendererOutput output{out, Time(currentTime), displayed, !displayed.empty() || clockOutput};
    std::weak_ptr<PlayerRendererDelegate> weakDelegate = delegate;
    DispatchQueue::main()->async([weakDelegate, output] {
        if (auto d = weakDelegate.lock()) d->rendererDidDisplayFrame(output);
    });
    if (!displayed.empty() || clockOutput) outputHostTime_ = out.hostTime;
    else if (playing && outputHostTime_ == 0) outputHostTime_ = out.hostTime;  // playing starts the wait for a picture
    else if (!playing) idle(out.hostTime, currentTime);
}

void SampleBufferRenderer::idle(uint64_t h, double currentTime) {
    if (outputHostTime_ == 0) outputHostTime_ = h;
    if (h < outputHostTime_ || h - outputHostTime_ <= kSampleBufferIdleInterval) return;
    stopTimer();
    outputHostTime_ = 0;
    std::weak_ptr<PlayerRendererDelegate> weakDelegate = delegate();
    DispatchQueue::main()->async([weakDelegate, currentTime] {
        if (auto d = weakDelegate.lock()) d->rendererTimeDidChange(currentTime);
    });
}

void SampleBufferRenderer::applyRate(bool isPlaying, float rate) {
    const float newRate = isPlaying ? rate : 0;
    if (newRate == playbackRate_) return;
    const float old = playbackRate_;
    playbackRate_ = newRate;
    auto synchronizer = controller_->synchronizer();
    if (newRate == 0) {
        synchronizer->setRate(0, transportTime(lastDisplayedTransportTime_));
    } else if (old == 0) {
        lastTickHostTime_ = outputHostTime_ = nextDisplayHostTime_ = 0;
        synchronizer->setRate(newRate, transportTime(lastDisplayedTransportTime_));
        if (!suspended_) wake("resumePlayback");
    } else {
        double t = CMTimeGetSeconds(synchronizer->currentTime());
        if (!std::isfinite(t)) t = lastDisplayedTransportTime_;
        synchronizer->setRate(newRate, transportTime(t));
        if (!suspended_) wake("rateChanged");
    }
}

void SampleBufferRenderer::changeTiming(const RendererTiming& timing) {
    if (timing == timing_) return;
    const bool running = timer_ != nullptr;
    auto delegate = this->delegate();
    const bool playing = delegate && delegate->isPlaying();
    const int oldFps = timing_.maxFps;
    timing_ = timing;
    sampleDuration_ = CMTimeMake(timing.videoRefreshPeriod, timing.videoTimeScale);
    if (timing.maxFps == oldFps) return;
    lastTickHostTime_ = outputHostTime_ = nextDisplayHostTime_ = 0;
    if (running) stopTimer();
    else if (!playing) return;
    if (suspended_) return;
    startTimer();
    if (playing) render();
}

}  // namespace tavren
