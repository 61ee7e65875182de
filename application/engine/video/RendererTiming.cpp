#include "application/engine/video/RendererTiming.h"

#include <atomic>

#include "application/foundation/AppEnums.h"
#include "platform/corevideo/CVDisplayLink.h"

namespace tavren {

using namespace platform;

namespace {
std::atomic<int> gSystemLevel{kRendererSystemLevel};
constexpr uint64_t kHostTimeScale = 1'000'000'000;  // the host clock counts nanoseconds
}  // namespace

RendererTiming RendererTiming::make(uint32_t displayID, int maxFps) {
    RendererTiming t;
    if (maxFps < 1) maxFps = 1;
    t.displayID = displayID;
    t.maxFps = maxFps;
    t.refreshPeriodSeconds = 1.0 / maxFps;
    t.refreshPeriodNanoseconds = maxFps > 1'000'000'000 ? 0 : 1'000'000'000 / maxFps;
    t.hostTimeScale = kHostTimeScale;
    t.hostRefreshPeriod = kHostTimeScale / uint64_t(maxFps);
    t.videoTimeScale = 24'000'000;
    t.videoRefreshPeriod = maxFps > 24'000'000 ? 0 : 24'000'000 / maxFps;
    return t;
}

RendererTiming RendererTiming::defaultTiming() { return make(CGMainDisplayID(), 60); }

void RendererTimingSource::setSystemLevel(int level) { gSystemLevel.store(level); }

std::shared_ptr<RendererTimingSource> RendererTimingSource::make(std::weak_ptr<RendererTimingView> view) {
    return std::shared_ptr<RendererTimingSource>(new RendererTimingSource(std::move(view)));
}

RendererTimingSource::~RendererTimingSource() {
    for (auto& token : observationTokens_) NotificationCenter::defaultCenter().removeObserver(token);
}

std::shared_ptr<RendererTimingSourceDelegate> RendererTimingSource::delegate() const {
    std::lock_guard<std::mutex> lock(delegateMutex_);
    return delegate_.lock();
}

void RendererTimingSource::setDelegate(const std::weak_ptr<RendererTimingSourceDelegate>& delegate) {
    std::lock_guard<std::mutex> lock(delegateMutex_);
    delegate_ = delegate;
}

void RendererTimingSource::start() {
    if (!observationTokens_.empty()) {
        scheduleSync();
        return;
    }
    std::weak_ptr<RendererTimingSource> weak = weak_from_this();
    auto& center = NotificationCenter::defaultCenter();
    observationTokens_.push_back(
        center.addObserver(windowDidChangeScreenNotification, nullptr, [weak](const Notification& n) {
            auto self = weak.lock();
            if (!self) return;
            auto view = self->view_.lock();
            if (!view) return;
            if (n.object != view->window()) return;  // another window (both absent count as the same)
            self->scheduleSync();
        }));
    // The screen configuration of the whole desktop changed.
    observationTokens_.push_back(
        center.addObserver(applicationDidChangeScreenParametersNotification, nullptr, [weak](const Notification&) {
            if (auto self = weak.lock()) self->scheduleSync();
        }));
    scheduleSync();
}

void RendererTimingSource::scheduleSync() {
    if (pendingSync_.exchange(true)) return;
    std::weak_ptr<RendererTimingSource> weak = weak_from_this();
    DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->performPendingSync();
    });
}

void RendererTimingSource::performPendingSync() {
    pendingSync_.store(false);
    if (gSystemLevel.load() < 14) return;
    auto view = view_.lock();
    auto delegate = this->delegate();
    if (!view || !delegate) return;
    delegate->displayTiming(currentTiming(), "screenTimingChanged");
}

RendererTiming RendererTimingSource::currentTiming() const {
    auto view = view_.lock();
    std::optional<RendererTimingView::Screen> screen;
    if (view && view->window()) screen = view->screen();
    const uint32_t display = screen && screen->screenNumber ? *screen->screenNumber : CGMainDisplayID();
    int fps = screen ? screen->maximumFramesPerSecond : 60;
    if (fps < 1) fps = 60;
    return RendererTiming::make(display, fps);
}

}  // namespace tavren
