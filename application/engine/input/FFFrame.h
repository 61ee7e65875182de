#pragma once
// The engine's packet: one reference to an FFmpeg packet with the stream it belongs to and the engine's bookkeeping
// (state under which it was read, generation id, decoding time); and the converter of a stream's timestamps to
// seconds on the media time line.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "application/values/MediaValues.h"

extern "C" {
#include <libavutil/rational.h>
}

struct AVPacket;
struct AVStream;

namespace tavren {

// Timestamps of one stream to seconds: time base × pts − start time.
class PtsToTime {
public:
    PtsToTime(AVRational timeBase, double startTime) : timeBase(timeBase), startTime(startTime) {}
    PtsToTime() = delete;

    double getTimeWithPts(int64_t pts) const {
        return double(timeBase.num) / double(timeBase.den) * double(pts) - startTime;
    }

    const AVRational timeBase;
    const double startTime;
};

// A packet owned by its own reference. Packets handed to a consumer that keeps the bytes longer than the frame (an
// embedded subtitle loader) go through `makePacketReference`, which gives the consumer its own reference: the frame
// always releases what it holds, so nothing leaks and nothing is freed twice.
class FFFrame {
public:
    using PacketRef = std::unique_ptr<AVPacket, void (*)(AVPacket*)>;

    // With a packet: takes a new reference to it (the caller may unreference its packet at once) and `pts` = the
    // packet's pts. Without: an empty packet and `pts` 0.
    FFFrame(const AVPacket* packet, AVStream* stream);
    ~FFFrame();
    FFFrame(const FFFrame&) = delete;
    FFFrame& operator=(const FFFrame&) = delete;

    static std::shared_ptr<FFFrame> make(const AVPacket* packet, AVStream* stream) {
        return std::make_shared<FFFrame>(packet, stream);
    }
    // The process-wide frame with neither packet nor stream; sent to a decoder to drain it.
    static const std::shared_ptr<FFFrame>& flushFrame();

    AVStream* const stream;
    FFMovieState mode = FFMovieState::initial;
    int64_t gid = 0;
    double decodingTime = 0;
    int64_t pts = 0;
    std::shared_ptr<const PtsToTime> ptsToTime;

    bool isSubtitle() const;
    std::optional<int64_t> fileOffset() const;
    // The frame's own packet; the address stays valid for the frame's life.
    AVPacket* packet() const { return packet_; }
    std::optional<int32_t> streamIndex() const;
    bool isKeyFrame() const;
    bool hasData() const;
    // A new reference to the packet for a consumer that keeps it; null for a frame without data.
    PacketRef makePacketReference() const;
    // "[flush frame]" or "[index:a|v] time flag:F dts:D pts:P pos:O".
    std::string debugText() const;

    // Frames are equal only to themselves.
    bool operator==(const FFFrame& other) const { return packet_ == other.packet_; }

private:
    AVPacket* packet_;
};

using FFFramePtr = std::shared_ptr<FFFrame>;

}  // namespace tavren
