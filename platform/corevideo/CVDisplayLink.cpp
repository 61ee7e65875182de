#include "platform/corevideo/CVDisplayLink.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace platform {

namespace {

std::mutex& displaysMutex() {
    static std::mutex m;
    return m;
}

std::vector<CVDisplayDescription>& displays() {
    static std::vector<CVDisplayDescription> list{CVDisplayDescription{1, 60}};
    return list;
}

uint64_t periodOf(double rate) { return uint64_t(std::llround(1e9 / (rate > 0 ? rate : 60))); }

}  // namespace

std::vector<CVDisplayDescription> CVActiveDisplays() {
    std::lock_guard<std::mutex> lock(displaysMutex());
    return displays();
}

void CVSetActiveDisplays(std::vector<CVDisplayDescription> list) {
    std::lock_guard<std::mutex> lock(displaysMutex());
    displays() = std::move(list);
}

CGDirectDisplayID CGMainDisplayID() {
    std::lock_guard<std::mutex> lock(displaysMutex());
    return displays().empty() ? 0 : displays().front().displayID;
}

CVReturn CVDisplayLinkCreateWithActiveCGDisplays(CVDisplayLinkRef* out) {
    if (!out) return kCVReturnInvalidArgument;
    out->reset();
    auto list = CVActiveDisplays();
    if (list.empty()) return kCVReturnInvalidDisplay;
    CVDisplayLinkRef link(new CVDisplayLink());
    link->display_ = list.front();
    *out = std::move(link);
    return kCVReturnSuccess;
}

CVReturn CVDisplayLinkSetCurrentCGDisplay(const CVDisplayLinkRef& link, CGDirectDisplayID display) {
    if (!link) return kCVReturnInvalidArgument;
    for (const auto& d : CVActiveDisplays()) {
        if (d.displayID != display) continue;
        std::lock_guard<std::mutex> lock(link->mutex_);
        link->display_ = d;
        return kCVReturnSuccess;
    }
    return kCVReturnInvalidDisplay;
}

CVReturn CVDisplayLinkSetOutputCallback(const CVDisplayLinkRef& link, CVDisplayLinkOutputCallback callback,
                                        void* context) {
    if (!link) return kCVReturnInvalidArgument;
    std::lock_guard<std::mutex> lock(link->mutex_);
    link->callback_ = callback;
    link->context_ = context;
    return kCVReturnSuccess;
}

CVReturn CVDisplayLinkStart(const CVDisplayLinkRef& link) { return link ? link->start() : kCVReturnInvalidArgument; }
CVReturn CVDisplayLinkStop(const CVDisplayLinkRef& link) { return link ? link->stop() : kCVReturnInvalidArgument; }
bool CVDisplayLinkIsRunning(const CVDisplayLinkRef& link) { return link && link->isRunning(); }

CVDisplayLink::~CVDisplayLink() {
    stop();
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        thread = std::move(thread_);
    }
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id()) thread.detach();
        else thread.join();
    }
}

CGDirectDisplayID CVDisplayLink::currentDisplay() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return display_.displayID;
}

double CVDisplayLink::refreshRate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return display_.refreshRate;
}

uint64_t CVDisplayLink::refreshCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refreshes_;
}

bool CVDisplayLink::isRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

CVTimeStamp CVDisplayLink::timeStamp(uint64_t hostTime) const {
    double rate;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rate = display_.refreshRate > 0 ? display_.refreshRate : 60;
    }
    CVTimeStamp stamp;
    stamp.version = 0;
    stamp.videoTimeScale = kVideoTimeScale;
    stamp.videoTime = int64_t(hostTimeToSeconds(hostTime) * kVideoTimeScale);
    stamp.hostTime = hostTime;
    stamp.rateScalar = 1;
    stamp.videoRefreshPeriod = int64_t(std::llround(kVideoTimeScale / rate));
    stamp.flags = kCVTimeStampVideoTimeValid | kCVTimeStampHostTimeValid | kCVTimeStampVideoRefreshPeriodValid |
                  kCVTimeStampRateScalarValid;
    return stamp;
}

CVReturn CVDisplayLink::start() {
    std::thread previous;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (running_) return kCVReturnSuccess;
        running_ = true;
        const uint64_t generation = ++generation_;
        clock_ = Clock::current();
        const uint64_t period = periodOf(display_.refreshRate);
        nextTick_ = (clock_->now() / period + 1) * period;  // refreshes lie on a grid of the period
        virtualTarget_ = clock_->now();
        // A thread of an earlier run ends by itself once it sees the new generation.
        previous = std::move(thread_);
        std::weak_ptr<CVDisplayLink> weak = weak_from_this();
        thread_ = std::thread([this, generation] { run(generation); });
        threadId_ = thread_.get_id();
        if (clock_->isVirtual()) {
            auto alive = std::make_shared<bool>(true);
            listenerAlive_ = alive;
            auto clock = clock_;
            listener_ = clock_->addListener([weak, alive] {
                if (!*alive) return;
                if (auto self = weak.lock()) self->followVirtualClock();
            });
        }
    }
    if (previous.joinable()) {
        if (previous.get_id() == std::this_thread::get_id()) previous.detach();
        else previous.join();
    }
    return kCVReturnSuccess;
}

CVReturn CVDisplayLink::stop() {
    std::thread thread;
    std::shared_ptr<Clock> clock;
    uint64_t listener = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) return kCVReturnSuccess;
        running_ = false;
        ++generation_;
        if (listenerAlive_) *listenerAlive_ = false;
        listenerAlive_.reset();
        clock = clock_;
        listener = listener_;
        listener_ = 0;
        // From the link's own thread (a callback stopping it) the thread ends after the callback returns.
        if (std::this_thread::get_id() != threadId_) thread = std::move(thread_);
    }
    cv_.notify_all();
    if (clock && listener) clock->removeListener(listener);
    if (thread.joinable()) thread.join();  // waits for a refresh in progress
    return kCVReturnSuccess;
}

void CVDisplayLink::followVirtualClock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_ || !clock_) return;
    virtualTarget_ = std::max(virtualTarget_, clock_->now());
    const uint64_t generation = generation_;
    cv_.notify_all();
    if (std::this_thread::get_id() == threadId_) return;  // the clock moved inside a callback
    // A callback that stopped the link is still running: the move returns only once it is over.
    cv_.wait(lock, [&] {
        return !busy_ && (!running_ || generation_ != generation || nextTick_ > virtualTarget_);
    });
}

bool CVDisplayLink::tick(std::unique_lock<std::mutex>& lock, uint64_t hostTime) {
    auto callback = callback_;
    void* context = context_;
    const uint64_t period = periodOf(display_.refreshRate);
    busy_ = true;
    lock.unlock();
    const CVTimeStamp now = timeStamp(hostTime);
    const CVTimeStamp out = timeStamp(hostTime + period);
    uint64_t flagsOut = 0;
    if (callback) callback(this, &now, &out, 0, &flagsOut, context);
    lock.lock();
    busy_ = false;
    ++refreshes_;
    cv_.notify_all();
    return true;
}

void CVDisplayLink::run(uint64_t generation) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto current = [&] { return running_ && generation_ == generation; };
    while (current()) {
        const uint64_t period = periodOf(display_.refreshRate);
        if (clock_->isVirtual()) {
            cv_.wait(lock, [&] { return !current() || nextTick_ <= virtualTarget_; });
            if (!current()) break;
            const uint64_t at = nextTick_;
            nextTick_ += period;
            tick(lock, at);
            continue;
        }
        const uint64_t now = clock_->now();
        if (now < nextTick_) {
            cv_.wait_for(lock, std::chrono::nanoseconds(nextTick_ - now), [&] { return !current(); });
            continue;
        }
        // A late link shows the latest refresh that fell due and skips the ones it missed.
        const uint64_t missed = (now - nextTick_) / period;
        const uint64_t at = nextTick_ + missed * period;
        nextTick_ = at + period;
        tick(lock, at);
    }
    cv_.notify_all();
}

}  // namespace platform
