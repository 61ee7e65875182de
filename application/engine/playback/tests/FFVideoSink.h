#pragma once
// A video output that keeps pictures as times only: it follows the real output's rules for which picture is due
// (against the playback clock), for stepping and for its buffer state, and records what it received and showed. It
// stands in for the rendering layer in the engine's tests and benchmarks. A display link of its own (a thread on the
// system clock, or a listener of a virtual clock) asks it for the due picture at a fixed rate.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "application/engine/playback/FFVideoOut.h"
#include "platform/dispatch/Clock.h"

namespace tavren {

class FFVideoSink : public FFVideoOut {
public:
    static constexpr size_t kMaxImageCount = 8;

    struct Picture {
        int streamIndex = -1;
        double time = 0;
        FFMovieState mode = FFMovieState::initial;
        bool display = true;
        bool keyFrame = false;
        uint64_t hostTime = 0;  // when shown
    };

    FFVideoSink();
    ~FFVideoSink() override;

    // FFMediaOut
    double currentTime() const override;
    bool isBufferFull() const override;
    bool isBufferEmpty() const override;
    void flushBuffer() override;
    // FFVideoOut
    FFMovieState mode() const override;
    void setMode(FFMovieState mode) override;
    void setAVSyncer(std::weak_ptr<FFAVSyncer> syncer) override;
    void setDelegate(std::weak_ptr<FFVideoOutDelegate> delegate) override;
    void setRearrange(bool rearrange) override;
    void setDeepColor(DeepColorMode) override {}
    void setHdrToneMapping(HDRToneMapping) override {}
    void setHdrBrightnessLevel(std::optional<double>) override {}
    bool needsDisplay() const override;
    void setNeedsDisplay(bool needsDisplay) override;
    void addUnit(const std::shared_ptr<FFTrack>& track) override;
    void removeUnit(const std::shared_ptr<FFTrack>& track) override;
    bool hasUnit(const AVStream* stream) const override;
    void putFrame(const AVStream* stream, AVFrame* frame, const std::shared_ptr<const PtsToTime>& ptsToTime,
                  FFMovieState mode, bool display, double time) override;
    void putPixelBuffer(const AVStream* stream, const platform::CVPixelBufferRef& buffer, FFMovieState mode,
                        bool display, bool keyFrame, double time) override;
    void flush() override;
    bool isDrained() const override;
    bool hasImage(double time, double tolerance) override;

    // The renderer's question at a display refresh at host time `hostTime`: the picture to show for each unit, if
    // any (the newest due one; older due ones are skipped).
    std::vector<Picture> present(uint64_t hostTime);
    // Asks `present` `hz` times a second of Clock::current() until stopped.
    void startDisplay(double hz);
    void stopDisplay();

    // Tests: pictures at or after `time` are kept but not handed out (none: no hold).
    void setHoldFrom(std::optional<double> time);

    // What arrived (kept or not) and what was shown, in order.
    std::vector<Picture> received() const;
    std::vector<Picture> shown() const;
    void clearRecords();

private:
    struct Unit {
        std::shared_ptr<FFTrack> track;
        const AVStream* stream = nullptr;
        std::deque<Picture> images;
        std::deque<Picture> caches;
        bool useCache = false;
        FFMovieState mode = FFMovieState::initial;
        FFMovieState lastImageMode = FFMovieState::initial;
        double lastImageTime = 0;
        bool needsDisplay = false;
    };
    Unit* unitFor(const AVStream* stream);
    void put(Unit& unit, Picture picture);
    void setUnitMode(Unit& unit, FFMovieState mode);
    void displayLoop(double hz);

    mutable std::mutex mutex_;
    std::vector<Unit> units_;
    FFMovieState mode_ = FFMovieState::initial;
    bool needsDisplay_ = false;
    std::weak_ptr<FFAVSyncer> syncer_;
    std::weak_ptr<FFVideoOutDelegate> delegate_;
    std::vector<Picture> received_, shown_;
    std::optional<double> holdFrom_;

    std::mutex displayMutex_;
    std::thread displayThread_;
    bool displayQuit_ = false;
    std::condition_variable displayCv_;
    std::shared_ptr<platform::Clock> displayClock_;
    uint64_t displayListener_ = 0;
    std::shared_ptr<std::function<void()>> displayTick_;
};

}  // namespace tavren
