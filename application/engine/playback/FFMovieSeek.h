#pragma once
// Executes seek requests and single-picture steps on the command queue. A seek flushes the pipeline, moves the
// demuxer, then decodes packets of the main stream synchronously until the output shows a picture that satisfies the
// request's precision (or, for audio-only media, until audio is queued); packets of other streams read on the way are
// set aside for the next playback start. Steps move one picture forward by decoding the next one, or one back by
// repeated frame-precise seeks. After every seek the disk caches of network media are told where to read ahead.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "application/engine/playback/FFFrameTracker.h"
#include "application/engine/playback/FFMovieContext.h"

namespace tavren {

class FFMoviePlayer;

// The disk-cached format contexts of an asset: the additional ones, then the main one.
class FFMovieCache {
public:
    explicit FFMovieCache(std::shared_ptr<FFMovieAsset> asset);
    const std::vector<std::shared_ptr<FFCacheSeekControl>>& caches() const { return caches_; }

private:
    std::vector<std::shared_ptr<FFCacheSeekControl>> caches_;
};

class FFMovieSeek {
public:
    FFMovieSeek(std::shared_ptr<FFMovieAsset> asset, std::shared_ptr<FFMovieContext> context);

    const std::shared_ptr<FFMovieAsset> asset;
    const std::shared_ptr<FFMovieContext> context;
    std::weak_ptr<FFMoviePlayer> controller;

    void setFrameTracker(std::shared_ptr<FFFrameTracker> tracker);
    void setMain(std::shared_ptr<FFDecoder> decoder, std::shared_ptr<FFMediaOut> out);
    bool tryOneFrameSeek() const { return tryOneFrameSeek_; }

    // A filter returns true to end the seek at that packet.
    using FrameFilter = std::function<bool(const FFFramePtr&)>;
    std::optional<FFSeekInfo> seek(FFSeekInfo request, const FrameFilter& filter = nullptr);
    void stepForward();
    void stepBackward();

    // Coalescing: false when a newer seek is queued, or when a direction-free request lies within the range the
    // previous seek covered.
    bool shouldSeek(const FFSeekInfo& request) const;
    // The time the back end reports while a seek is pending.
    std::optional<double> pendingSeekTime() const;

private:
    void refillCaches();
    double frameDuration() const;

    std::shared_ptr<FFFrameTracker> frameTracker_;
    std::shared_ptr<FFMediaOut> mainOut_;
    std::shared_ptr<FFDecoder> mainDecoder_;
    bool tryOneFrameSeek_ = true;
};

}  // namespace tavren
