#pragma once
// The demux front end: one reader per format context of an asset (the media and any external files opened beside
// it), merged into one stream of packets ordered by time. The main reader's base stream defines seeking.
// Not thread-safe: used on one queue at a time (the player's command queue).
#include <memory>
#include <optional>
#include <vector>

#include "application/engine/input/FFFormatContext.h"
#include "application/engine/input/FFMovieAsset.h"

extern "C" {
#include <libavutil/rational.h>
}

struct AVFormatContext;
struct AVStream;

namespace tavren {

class FFFormatContextReader {
public:
    static constexpr int kMaxRetries = 32;

    // Base stream 0 and its time base (none for a context without streams).
    explicit FFFormatContextReader(std::shared_ptr<FFFormatContextProtocol> formatContext);

    // The next packet (kept in `frame` too), or none at the end or after 32 failed reads in a row (0.01 s apart).
    FFFramePtr readFrame();
    // Seeks the base stream to `time` seconds; backward unless `forward`. Falls back to no flags, and for a time at
    // or before the start to byte 0.
    bool seek(bool forward, double time);
    double startTime();

    const std::shared_ptr<FFFormatContextProtocol> formatContext;
    AVFormatContext* const avFormatContext;
    double currentTime = 0;
    FFFramePtr frame;
    bool isEndOfFile = false;
    int baseStreamId = 0;
    std::optional<AVRational> timeBase;
    int retryCount = 0;

private:
    std::optional<double> startTime_;
};

class FFFrameTracker {
public:
    explicit FFFrameTracker(std::shared_ptr<FFMovieAsset> asset);

    // The stream of the main decoder (set by the player).
    AVStream* baseStream = nullptr;
    // The reader that holds the base stream becomes the main reader, with that stream as its base.
    void updateMainReader();
    // The pending packet of the reader that is furthest behind; none when the current reader has ended and no other
    // reader is at or before its last time.
    FFFramePtr readFrame();
    // Every other reader to `time` (results ignored), then the main reader, whose result counts.
    bool seek(bool forward, double time);

    const std::vector<std::unique_ptr<FFFormatContextReader>>& readers() const { return readers_; }
    FFFormatContextReader* mainReader() const { return mainReader_; }

private:
    std::shared_ptr<FFMovieAsset> asset_;
    std::vector<std::unique_ptr<FFFormatContextReader>> readers_;
    FFFormatContextReader* mainReader_ = nullptr;
    FFFormatContextReader* currentReader_ = nullptr;
};

}  // namespace tavren
