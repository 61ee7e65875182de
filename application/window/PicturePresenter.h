#pragma once
// Brings a player window's new pictures to the screen: on each tick of a display link it looks at the picture the
// player layer's display layer shows and, when it changed, has the window recompose the picture's rectangle only
// (and what lies over it) on the main queue. At most one recomposition waits at a time; a tick that finds one
// waiting skips. What the display layer's renderer showed, dropped, and showed late is counted in the probe. The
// renderer's presentation times may run on a synchroniser's media clock, so lateness is measured against the
// earliest offset seen between a picture's showing and its time: a picture shown more than one refresh behind
// that offset is late.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/avfoundation/SampleBufferDisplay.h"
#include "platform/corevideo/CVDisplayLink.h"

namespace tavren {

class PlayerWindowImpl;

class PictureProbe final : public platform::AVSampleBufferProbe {
public:
    void didDisplay(const platform::CMSampleBufferRef& buffer, platform::CMTime presentationTime,
                    uint64_t hostTime) override;
    void didDrop(const platform::CMSampleBufferRef& buffer, platform::CMTime presentationTime) override;
    uint64_t presented() const { return presented_.load(); }
    uint64_t dropped() const { return dropped_.load(); }
    uint64_t late() const { return late_.load(); }
    // Of the pictures the display layer showed and then replaced, those the window drew into its pixels (they reached
    // the screen) and those replaced before any paint drew them.
    uint64_t onScreen() const { return onScreen_.load(); }
    uint64_t neverDrawn() const { return neverDrawn_.load(); }
    void didReplace(bool drawn) { (drawn ? onScreen_ : neverDrawn_).fetch_add(1); }
    // The mean delay behind the earliest offset, in seconds, over the pictures shown.
    double meanLateness() const;
    // Pictures shown more than this after their time count as late (one refresh of a 60 Hz screen by default).
    void setLateThreshold(double seconds) { lateThreshold_.store(seconds); }

private:
    std::atomic<uint64_t> presented_{0}, dropped_{0}, late_{0}, onScreen_{0}, neverDrawn_{0};
    std::atomic<double> lateThreshold_{1.0 / 60};
    mutable std::mutex mutex_;  // the offsets below
    double baseline_ = 0;
    bool hasBaseline_ = false;
    double lateness_ = 0;
};

class PicturePresenter : public std::enable_shared_from_this<PicturePresenter> {
public:
    static std::shared_ptr<PicturePresenter> make(const std::shared_ptr<PlayerWindowImpl>& window);
    ~PicturePresenter();
    // Starts or stops following the window's pictures (the window is shown or goes away).
    void start();
    void stop();
    bool isRunning() const;
    const std::shared_ptr<PictureProbe>& probe() const { return probe_; }
    // How many recompositions of the picture's rectangle were asked for (tests and the bench).
    uint64_t recompositions() const { return recompositions_.load(); }
    // Redraws the picture's rectangle now (its filters changed, or anything else the picture shows).
    void refresh() { recompose(); }
    // One tick, as the display link runs it (tests drive it by hand).
    void tick();

private:
    PicturePresenter() = default;
    static platform::CVReturn callback(platform::CVDisplayLink*, const platform::CVTimeStamp*,
                                       const platform::CVTimeStamp*, uint64_t, uint64_t*, void* context);
    // Redraws the picture's rectangle, or the whole view.
    void recompose(bool wholeView = false);

    std::weak_ptr<PlayerWindowImpl> window_;
    std::shared_ptr<PictureProbe> probe_ = std::make_shared<PictureProbe>();
    mutable std::mutex mutex_;  // link, the display layer followed and the last contents seen
    platform::CVDisplayLinkRef link_;
    std::weak_ptr<platform::AVSampleBufferDisplayLayer> displayLayer_;
    // The picture last seen, kept until the next one replaces it to learn whether a paint drew it.
    std::shared_ptr<const platform::LayerContents> lastContents_;
    std::atomic<bool> pending_{false};
    std::atomic<uint64_t> recompositions_{0};
    // The weak self the link's callback context points to (alive as long as the presenter).
    std::unique_ptr<std::weak_ptr<PicturePresenter>> context_;
};

}  // namespace tavren
