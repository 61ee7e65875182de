#include "application/engine/video/DisplayLinkRenderer.h"

#include "application/media/MediaImpl.h"
#include "application/media/PlayerImpl.h"
#include "application/values/OmbrelError.h"
#include "platform/coremedia/CMImageDescription.h"
#include "platform/dispatch/Dispatch.h"

namespace tavren {

using namespace platform;

namespace {
constexpr uint64_t kAudioOutputInterval = 100'000'000;  // 0.1 s: how often audio-only playback reports output
constexpr uint64_t kIdleInterval = 1'000'000'000;       // 1 s without output while paused stops the link
}  // namespace

std::shared_ptr<DisplayLinkRenderer> DisplayLinkRenderer::make(const std::shared_ptr<PlayerRendererDelegate>& delegate) {
    std::shared_ptr<DisplayLinkRenderer> renderer(new DisplayLinkRenderer());
    renderer->setDelegate(delegate);
    renderer->setUpDisplayLink();  // throws; the renderer is dropped with the exception
    return renderer;
}

DisplayLinkRenderer::~DisplayLinkRenderer() {
    CVDisplayLinkRef link;
    {
        std::lock_guard<std::mutex> lock(linkMutex_);
        link = std::move(displayLink_);
    }
    if (link) CVDisplayLinkStop(link);
}

void DisplayLinkRenderer::setUpDisplayLink() {
    CVDisplayLinkRef link;
    if (CVDisplayLinkCreateWithActiveCGDisplays(&link) != kCVReturnSuccess ||
        CVDisplayLinkSetCurrentCGDisplay(link, CGMainDisplayID()) != kCVReturnSuccess ||
        CVDisplayLinkSetOutputCallback(link, &DisplayLinkRenderer::outputCallback, this) != kCVReturnSuccess)
        throw OmbrelError(OmbrelError::displayLinkFailed);
    std::lock_guard<std::mutex> lock(linkMutex_);
    displayLink_ = std::move(link);
}

CVDisplayLinkRef DisplayLinkRenderer::displayLink() const {
    std::lock_guard<std::mutex> lock(linkMutex_);
    return displayLink_;
}

void DisplayLinkRenderer::invalidate() {
    CVDisplayLinkRef link;
    {
        std::lock_guard<std::mutex> lock(linkMutex_);
        link = std::move(displayLink_);
    }
    if (link) CVDisplayLinkStop(link);  // waits for a pass in progress (unless called from one)
    outputHostTime_.store(0);
    suspended_.store(false);
    clearVideoLayers();
}

void DisplayLinkRenderer::outputMediaDataWillChange(const std::optional<std::string>&) {
    std::weak_ptr<DisplayLinkRenderer> weak = weak_from_this();
    DispatchQueue::main()->async([weak] {
        auto self = weak.lock();
        if (!self || self->suspended_.load()) return;
        auto link = self->displayLink();
        if (link && !CVDisplayLinkIsRunning(link)) CVDisplayLinkStart(link);
    });
}

void DisplayLinkRenderer::setRate(bool isPlaying, float) {
    if (!isPlaying) outputHostTime_.store(0);
}

void DisplayLinkRenderer::suspend(const std::string&) {
    if (suspended_.exchange(true)) return;
    if (auto link = displayLink(); link && CVDisplayLinkIsRunning(link)) CVDisplayLinkStop(link);
}

void DisplayLinkRenderer::resume(const std::optional<std::string>&) {
    if (!suspended_.exchange(false)) return;
    if (auto link = displayLink(); link && !CVDisplayLinkIsRunning(link)) CVDisplayLinkStart(link);
}

CVReturn DisplayLinkRenderer::outputCallback(CVDisplayLink*, const CVTimeStamp*, const CVTimeStamp* outputTime,
                                             uint64_t, uint64_t*, void* context) {
    if (!context || !outputTime) return kCVReturnError;
    static_cast<DisplayLinkRenderer*>(context)->render(*outputTime);
    return kCVReturnSuccess;
}

void DisplayLinkRenderer::render(const CVTimeStamp& out) {
    auto delegate = this->delegate();
    if (!delegate) return;
    auto impl = delegate->impl();
    if (!impl) return;
    const uint64_t t = out.hostTime;
    if (t < outputHostTime_.load()) outputHostTime_.store(0);
    const auto layers = videoLayers();
    bool hasOutput;
    auto media = delegate->mediaImpl();
    if (!layers.empty() && !(media && media->isAudioFile())) {
        hasOutput = false;
    } else {
        const uint64_t last = outputHostTime_.load();
        hasOutput = delegate->isPlaying() && t >= last && t - last > kAudioOutputInterval;
    }
    std::vector<std::shared_ptr<Track>> displayed;
    for (const auto& [track, playerLayers] : layers) {
        auto picture = impl->copyPixelBuffer(*track->impl(), out);
        if (!picture || !picture->pixelBuffer) continue;
        for (const auto& playerLayer : playerLayers) {
            const auto& video = playerLayer->video();
            auto displayLayer = video->sampleBufferDisplayLayer();
            if (!displayLayer) continue;
            CMFormatDescriptionRef description = video->videoFormatDesc();
            if (!description || !CMVideoFormatDescriptionMatchesImageBuffer(*description, *picture->pixelBuffer)) {
                description.reset();
                if (CMVideoFormatDescriptionCreateForImageBuffer(picture->pixelBuffer, &description) != 0 ||
                    !description)
                    continue;
                video->setVideoFormatDesc(description);
            }
            CMSampleTimingInfo timing;
            timing.duration = kCMTimeInvalid;
            timing.presentationTimeStamp = CMClockMakeHostTimeFromSystemUnits(t);
            timing.decodeTimeStamp = kCMTimeInvalid;
            CMSampleBufferRef sample;
            if (CMSampleBuffer::createForImageBuffer(picture->pixelBuffer, description, timing, &sample) != 0 || !sample)
                continue;
            if (displayLayer->isReadyForMoreMediaData()) displayLayer->enqueue(sample);
        }
        displayed.push_back(track);
        hasOutput = true;
    }
    const double currentTime = impl->currentTime();
    RendererOutput output{out, Time(currentTime), displayed, hasOutput};
    delegate->rendererDidDisplayFrame(output);
    if (hasOutput) {
        outputHostTime_.store(t);
    } else if (!delegate->isPlaying()) {
        idle(t, currentTime, delegate, impl);
    }
}

void DisplayLinkRenderer::idle(uint64_t t, double currentTime, const std::shared_ptr<PlayerRendererDelegate>& delegate,
                               const std::shared_ptr<PlayerImpl>& impl) {
    const uint64_t last = outputHostTime_.load();
    if (last == 0) {
        outputHostTime_.store(t);
        return;
    }
    if (t < last || t - last <= kIdleInterval) return;
    if (auto link = displayLink(); link && CVDisplayLinkIsRunning(link)) CVDisplayLinkStop(link);
    impl->requestOutputMediaDataChange();
    delegate->rendererTimeDidChange(currentTime);
}

}  // namespace tavren
