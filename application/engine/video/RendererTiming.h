#pragma once
// The display timing the sample-buffer renderer works to (one value in every clock it uses), and the source that
// follows which screen the player view is on and hands a new timing to its delegate whenever the screen or the
// screen configuration changes. The timing is computed and delivered on the main thread; the delegate moves it to its
// own queue. The delegate and the pending flag may be set from the opening thread (a player opening its media hands
// its renderer to the source there) and are guarded.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"

namespace tavren {

struct RendererTiming {
    uint32_t displayID = 0;
    int maxFps = 60;
    double refreshPeriodSeconds = 0;
    int64_t refreshPeriodNanoseconds = 0;
    uint64_t hostTimeScale = 0;
    uint64_t hostRefreshPeriod = 0;
    int32_t videoTimeScale = 24'000'000;
    int64_t videoRefreshPeriod = 0;

    // `maxFps` at least 1 (smaller values count as 1).
    static RendererTiming make(uint32_t displayID, int maxFps);
    // The main display at 60 frames per second.
    static RendererTiming defaultTiming();
    friend bool operator==(const RendererTiming&, const RendererTiming&) = default;
};

class RendererTimingSourceDelegate {
public:
    virtual ~RendererTimingSourceDelegate() = default;
    virtual void displayTiming(const RendererTiming& timing, const std::string& reason) = 0;
};

// The player view as the timing source sees it: its window (the object screen-change notifications carry) and the
// screen that window is on.
class RendererTimingView {
public:
    struct Screen {
        std::optional<uint32_t> screenNumber;  // the screen's "NSScreenNumber"
        int maximumFramesPerSecond = 60;
    };
    virtual ~RendererTimingView() = default;
    virtual platform::ObjectPtr window() const = 0;
    virtual std::optional<Screen> screen() const = 0;
};

class RendererTimingSource : public std::enable_shared_from_this<RendererTimingSource> {
public:
    static constexpr const char* windowDidChangeScreenNotification = "NSWindowDidChangeScreenNotification";
    static constexpr const char* applicationDidChangeScreenParametersNotification =
        "NSApplicationDidChangeScreenParametersNotification";

    static std::shared_ptr<RendererTimingSource> make(std::weak_ptr<RendererTimingView> view);
    ~RendererTimingSource();

    std::shared_ptr<RendererTimingSourceDelegate> delegate() const;
    void setDelegate(const std::weak_ptr<RendererTimingSourceDelegate>& delegate);
    bool pendingSync() const { return pendingSync_.load(); }
    size_t observationCount() const { return observationTokens_.size(); }

    void start();
    // Coalesces: any number of requests before the queued step runs make one sync.
    void scheduleSync();
    void performPendingSync();
    RendererTiming currentTiming() const;

    // The system level timings are delivered from (the display-link renderer needs none before 14).
    static void setSystemLevel(int level);

private:
    explicit RendererTimingSource(std::weak_ptr<RendererTimingView> view) : view_(std::move(view)) {}

    std::weak_ptr<RendererTimingView> view_;
    mutable std::mutex delegateMutex_;
    std::weak_ptr<RendererTimingSourceDelegate> delegate_;  // guarded by delegateMutex_
    std::vector<platform::NotificationToken> observationTokens_;
    std::atomic<bool> pendingSync_{false};
};

}  // namespace tavren
