#pragma once
// The renderer over the render synchroniser: its own timer at the display's refresh rate (learnt from a timing
// source) asks the back end for each video track's picture due at the next refresh, stamps it with the picture's own
// time on the media's timeline and enqueues it into the video renderer of every attached display layer; the
// synchroniser then shows each buffer when its clock reaches that time. The renderer keeps the synchroniser's clock on
// the media timeline: rate and time are set when playback starts, pauses, changes speed, seeks, and when a picture
// must be shown at once. Every field lives on the renderer's serial queue "com.tavren.playerRenderer".
#include <memory>
#include <optional>
#include <string>

#include "application/engine/video/PlayerRendererBase.h"
#include "application/engine/video/RendererTiming.h"
#include "application/engine/video/SampleBufferOutputController.h"
#include "platform/dispatch/Dispatch.h"

namespace tavren {

class SampleBufferRenderer : public PlayerRendererBase,
                             public RendererTimingSourceDelegate,
                             public std::enable_shared_from_this<SampleBufferRenderer> {
public:
    static std::shared_ptr<SampleBufferRenderer> make(const std::shared_ptr<PlayerRendererDelegate>& delegate);
    ~SampleBufferRenderer() override;

    bool isSuspended() const override;
    void invalidate() override;
    void setTimingSource(const std::shared_ptr<RendererTimingSource>& source) override;
    void outputMediaDataWillChange(const std::optional<std::string>& reason) override;
    void setRate(bool isPlaying, float rate) override;
    void willSeek() override;
    void didSeek() override;
    void displayTiming(const RendererTiming& timing, const std::string& reason) override;
    void suspend(const std::string& reason) override;
    void resume(const std::optional<std::string>& reason) override;

    const std::shared_ptr<SampleBufferOutputController>& controller() const { return controller_; }
    const platform::DispatchQueuePtr& queue() const { return queue_; }

    // State, read on the renderer's queue (tests).
    struct State {
        bool timerRunning = false;
        int timerFps = 0;
        RendererTiming timing;
        double lastDisplayedTransportTime = 0;
        uint64_t outputHostTime = 0;
        uint64_t nextDisplayHostTime = 0;
        float playbackRate = 0;
        bool playbackTimeInitialized = false;
        bool suspended = false;
        uint64_t passes = 0;
    };
    State state() const;

protected:
    void attachVideoLayer(const std::shared_ptr<PlayerLayer>& layer, const std::shared_ptr<Track>& track) override;
    void detachVideoLayer(const std::shared_ptr<PlayerLayer>& layer, const std::shared_ptr<Track>& track) override;

private:
    SampleBufferRenderer();
    // On the queue.
    bool wake(const std::string& reason);
    bool startTimer();
    void stopTimer();
    platform::CVTimeStamp nextDisplayTimeStamp(uint64_t now);
    void render();
    void idle(uint64_t hostTime, double currentTime);
    void applyRate(bool isPlaying, float rate);
    void changeTiming(const RendererTiming& timing);

    const platform::DispatchQueuePtr queue_;
    const std::shared_ptr<SampleBufferOutputController> controller_;
    std::weak_ptr<RendererTimingSource> timingSource_;  // assigned on the caller's thread
    std::mutex timingSourceMutex_;
    // Only on queue_.
    std::shared_ptr<platform::DispatchTimer> timer_;
    RendererTiming timing_ = RendererTiming::defaultTiming();
    platform::CMTime sampleDuration_;
    double lastDisplayedTransportTime_ = 0;
    uint64_t outputHostTime_ = 0;
    uint64_t nextDisplayHostTime_ = 0;
    int timerFps_ = 0;
    uint64_t lastTickHostTime_ = 0;
    float playbackRate_ = 0;
    bool playbackTimeInitialized_ = false;
    bool suspended_ = false;
    uint64_t passes_ = 0;
};

}  // namespace tavren
