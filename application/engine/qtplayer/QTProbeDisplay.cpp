/*
 * Imitates a display: a thread wakes at each refresh period, pulls the picture due from the player
 * and passes it to an observer. start launches the thread, and stop wakes and joins it through a
 * flag guarded by the mutex.
 */
#include "application/engine/qtplayer/QTProbeDisplay.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/dispatch/Clock.h"

namespace tavren {

namespace {
// With a 10 ms period, waking 25 ms late moves the refresh on by 30 ms, to 5 ms ahead.
constexpr uint64_t kOnTime = 500'000;  // nanoseconds after a refresh that still count as on time
}  // namespace

// A rate of 0 is raised to 1, so the period stays finite; NaN gives 60.
QTProbeDisplay::QTProbeDisplay(std::shared_ptr<PlayerImpl> player, std::shared_ptr<TrackImpl> track,
                               double refreshRate, Observer observer)
    : player_(std::move(player)),
      track_(std::move(track)),
      period_(uint64_t(1e9 / (std::isfinite(refreshRate) ? std::clamp(refreshRate, 1.0, 1000.0) : 60.0))),
      observer_(std::move(observer)) {}

QTProbeDisplay::~QTProbeDisplay() { stop(); }

void QTProbeDisplay::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable() || !player_ || !track_) return;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void QTProbeDisplay::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // The observer may call stop on the display's own thread, which cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void QTProbeDisplay::run() {
    const auto clock = platform::Clock::current();
    uint64_t refresh = clock->now() + period_;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        const uint64_t now = clock->now();
        if (now < refresh) {
            wake_.wait_for(lock, std::chrono::nanoseconds(refresh - now));
            continue;
        }
        // Woken late, this thread shows what it gets at the next refresh (a display misses the one that passed).
        if (now - refresh > kOnTime) refresh += ((now - refresh) / period_ + 1) * period_;
        // Released so that stop can take the mutex while the player or observer is busy.
        lock.unlock();
        platform::CVTimeStamp stamp;
        stamp.hostTime = refresh;
        stamp.videoRefreshPeriod = int64_t(period_);
        if (auto picture = player_->copyPixelBuffer(*track_, stamp); picture && picture->pixelBuffer) {
            ++shown_;
            if (observer_) observer_(refresh, picture->time, *picture->pixelBuffer);
        }
        refresh += period_;
        lock.lock();
    }
}

}  // namespace tavren
