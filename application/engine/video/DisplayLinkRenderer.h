#pragma once
// The renderer driven by the display link: once per display refresh, on the link's thread, it asks the back end for
// each video track's picture due at the refresh to come, stamps it with that refresh's host time and enqueues it
// into the display layer of every player layer that shows the track (the layer shows it at that time). While paused
// and idle it stops the link and waits for the back end to announce new output.
#include <atomic>
#include <memory>
#include <mutex>

#include "application/engine/video/PlayerRendererBase.h"
#include "platform/corevideo/CVDisplayLink.h"

namespace tavren {

class DisplayLinkRenderer : public PlayerRendererBase, public std::enable_shared_from_this<DisplayLinkRenderer> {
public:
    // A renderer with its display link set up (not started). Throws OmbrelError::displayLinkFailed when no display
    // can be bound.
    static std::shared_ptr<DisplayLinkRenderer> make(const std::shared_ptr<PlayerRendererDelegate>& delegate);
    ~DisplayLinkRenderer() override;

    bool isSuspended() const override { return suspended_.load(); }
    void invalidate() override;
    void outputMediaDataWillChange(const std::optional<std::string>& reason) override;
    void setRate(bool isPlaying, float rate) override;
    void suspend(const std::string& reason) override;
    void resume(const std::optional<std::string>& reason) override;

    platform::CVDisplayLinkRef displayLink() const;
    uint64_t outputHostTime() const { return outputHostTime_.load(); }
    // One render pass for a refresh (what the link's callback runs).
    void render(const platform::CVTimeStamp& out);
    // The link's output callback: without a context it answers the general error and does nothing.
    static platform::CVReturn outputCallback(platform::CVDisplayLink* link, const platform::CVTimeStamp* now,
                                             const platform::CVTimeStamp* outputTime, uint64_t flagsIn,
                                             uint64_t* flagsOut, void* context);

private:
    DisplayLinkRenderer() = default;
    void setUpDisplayLink();
    void idle(uint64_t hostTime, double currentTime, const std::shared_ptr<PlayerRendererDelegate>& delegate,
              const std::shared_ptr<PlayerImpl>& impl);

    mutable std::mutex linkMutex_;
    platform::CVDisplayLinkRef displayLink_;
    std::atomic<uint64_t> outputHostTime_{0};
    std::atomic<bool> suspended_{false};
};

}  // namespace tavren
