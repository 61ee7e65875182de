#pragma once
// A display without a screen: it refreshes at a fixed rate on its own thread and, at each refresh, asks the player
// back end for the picture due (the same copyPixelBuffer call a renderer makes), noting the host time of the refresh
// that first shows each picture. Benchmarks and A/V measurements watch what a viewer would see through it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "application/media/PlayerImpl.h"
#include "application/media/TrackImpl.h"

namespace tavren {

class QTProbeDisplay {
public:
    // Called on the display's thread for each picture shown: the host time (Clock::current()) of the refresh that
    // shows it, its media time, the picture.
    using Observer = std::function<void(uint64_t hostTime, double mediaTime, const platform::CVPixelBuffer& picture)>;

    // Refreshes between 1 and 1000 times a second.
    QTProbeDisplay(std::shared_ptr<PlayerImpl> player, std::shared_ptr<TrackImpl> track, double refreshRate,
                   Observer observer = {});
    ~QTProbeDisplay();
    QTProbeDisplay(const QTProbeDisplay&) = delete;
    QTProbeDisplay& operator=(const QTProbeDisplay&) = delete;

    void start();
    // Returns once no refresh runs; the observer is not called afterwards.
    void stop();
    uint64_t picturesShown() const { return shown_.load(); }

private:
    void run();

    const std::shared_ptr<PlayerImpl> player_;
    const std::shared_ptr<TrackImpl> track_;
    const uint64_t period_;  // nanoseconds
    const Observer observer_;
    std::atomic<uint64_t> shown_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;  // under mutex_
    std::thread thread_;
};

}  // namespace tavren
