#pragma once
// The state one player shares with its track users, playback loop and seeker, and the seek request value.
//
// Flags and counters are polled from several threads (command queue, decode queues, render threads, the arbiter's
// queue) and are atomics; the pending seek, the play start time, the handlers and the main play are guarded.
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "application/engine/input/FFDecoder.h"
#include "application/engine/input/FFMovieAsset.h"
#include "application/engine/playback/FFMediaOut.h"
#include "application/values/MediaValues.h"

namespace tavren {

class FFMovieTrackUser;

// One seek or step request.
struct FFSeekInfo {
    enum class Precision { frame = 0, keyframe = 1, second = 2, msec = 3 };
    // The back end's seek options 0, 1, 2, 3 (key frame, second, tenth, exact frame).
    static Precision precisionFromOption(int option);

    double requestTime = 0;          // where the user asked to go
    double gotoTime = 0;             // where the demuxer goes (moved earlier by retries)
    std::optional<double> interval;  // not read
    Precision precision = Precision::keyframe;
    std::optional<bool> forward;     // none: the seek decides
    std::optional<double> stepLimit; // frame precision: pictures at or after it are not shown
    FFMovieState mode = FFMovieState::seeking;
    std::chrono::system_clock::time_point command = std::chrono::system_clock::now();
    std::optional<double> resultTime;
    // How far the file could be sought when this request ran (infinite unless an index was still being built): where
    // it landed then says nothing of where the same request lands once more of the file is indexed.
    double seekableUntil = std::numeric_limits<double>::infinity();

    static FFSeekInfo make(double time, Precision precision, std::optional<bool> forward,
                           FFMovieState mode = FFMovieState::seeking) {
        FFSeekInfo info;
        info.requestTime = info.gotoTime = time;
        info.precision = precision;
        info.forward = forward;
        info.mode = mode;
        return info;
    }
};

class FFMovieContext {
public:
    explicit FFMovieContext(std::shared_ptr<FFMovieAsset> asset) : asset(std::move(asset)) {}

    const std::shared_ptr<FFMovieAsset> asset;
    std::atomic<bool> isSlowMotionEnabled{false};
    std::atomic<bool> isSlowMotioning{false};
    std::atomic<bool> decoderFlushed{false};
    std::atomic<bool> quitRequested{false};
    std::atomic<bool> shouldDecorderReset{false};
    std::atomic<bool> playing{false};  // the user's intention to play
    std::atomic<int64_t> gid{0};
    std::atomic<int64_t> commandCount{0};
    std::atomic<int64_t> seekCommandCount{0};

    FFMovieState state() const { return state_.load(); }
    // Stores the state and calls the state handler.
    void setState(FFMovieState state) {
        state_.store(state);
        callStateHandler();
    }
    void setStateHandler(std::function<void()> handler) {
        std::lock_guard<std::mutex> lock(mutex_);
        stateHandler_ = std::move(handler);
    }
    void callStateHandler() {
        std::function<void()> handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            handler = stateHandler_;
        }
        if (handler) handler();
    }

    float rate() const { return rate_.load(); }
    void setRate(float rate) { rate_.store(rate); }
    void setRateHandler(std::function<void(float)> handler) {
        std::lock_guard<std::mutex> lock(mutex_);
        rateHandler_ = std::move(handler);
    }
    void callRateHandler(float previous) {
        std::function<void(float)> handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            handler = rateHandler_;
        }
        if (handler) handler(previous);
    }

    std::optional<FFSeekInfo> seekInfo() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return seekInfo_;
    }
    void setSeekInfo(std::optional<FFSeekInfo> info) {
        std::lock_guard<std::mutex> lock(mutex_);
        seekInfo_ = std::move(info);
    }
    // Changes the pending request in place (nothing without one).
    void updateSeekInfo(const std::function<void(FFSeekInfo&)>& change) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (seekInfo_) change(*seekInfo_);
    }
    std::optional<double> playStartTime() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return playStartTime_;
    }
    void setPlayStartTime(std::optional<double> time) {
        std::lock_guard<std::mutex> lock(mutex_);
        playStartTime_ = time;
    }

    std::shared_ptr<FFMovieTrackUser> mainPlay() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return mainPlay_.lock();
    }
    std::shared_ptr<FFDecoder> mainDecoder() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return mainDecoder_.lock();
    }
    std::shared_ptr<FFMediaOut> mainOut() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return mainOut_.lock();
    }
    void setMainPlay(const std::shared_ptr<FFMovieTrackUser>& play, const std::shared_ptr<FFDecoder>& decoder,
                     const std::shared_ptr<FFMediaOut>& out) {
        std::lock_guard<std::mutex> lock(mutex_);
        mainPlay_ = play;
        mainDecoder_ = decoder;
        mainOut_ = out;
    }

private:
    mutable std::mutex mutex_;
    std::atomic<FFMovieState> state_{FFMovieState::initial};
    std::function<void()> stateHandler_;
    std::atomic<float> rate_{0};
    std::function<void(float)> rateHandler_;
    std::optional<FFSeekInfo> seekInfo_;
    std::optional<double> playStartTime_;
    std::weak_ptr<FFMovieTrackUser> mainPlay_;
    std::weak_ptr<FFDecoder> mainDecoder_;
    std::weak_ptr<FFMediaOut> mainOut_;
};

}  // namespace tavren
