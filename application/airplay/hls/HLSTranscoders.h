#pragma once
// Transcoded tracks: the audio transcoder (decode, then AAC) and the video transcoder (decode, then H.264 or HEVC,
// each segment opening with a key frame it forces), as packetizers. The decoders and encoders are interfaces; the
// components that make them are handed to the packetizer factory, and without them no transcoder is made.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "application/airplay/hls/HLSSegmenter.h"
#include "platform/corevideo/CVPixelBuffer.h"

struct AVFrame;

namespace tavren {

// One decoded picture, measured from the start of the media: pts in timeBase (the source stream's). Either an
// FFmpeg picture in memory (`image`, owned: freed with the last holder) or a pixel buffer.
struct HLSDecodedVideoFrame {
    int64_t pts = 0;
    AVRational timeBase{1, 1};
    std::shared_ptr<AVFrame> image;
    platform::CVPixelBufferRef pixelBuffer;
};

enum class HLSVideoDecoderBackend { videotoolbox, ffmpeg_hwaccel, ffmpeg };
const char* hlsVideoDecoderBackendName(HLSVideoDecoderBackend backend);

class HLSVideoDecoder {
public:
    using Sink = std::function<std::vector<FFFramePtr>(const HLSDecodedVideoFrame&)>;
    virtual ~HLSVideoDecoder() = default;
    // Each decoded picture goes to the sink; its packets are appended to `out`.
    virtual void decode(const FFFrame& frame, std::vector<FFFramePtr>& out, const Sink& sink) = 0;
    virtual void collectPendingFrames(std::vector<FFFramePtr>& out, const Sink& sink) = 0;
    virtual void drain(std::vector<FFFramePtr>& out, const Sink& sink) = 0;
    virtual void reset() = 0;
    virtual void close() = 0;
    // The back end in use (a fallback moves it on); none when every back end failed.
    virtual std::optional<HLSVideoDecoderBackend> backend() const = 0;
};

class HLSVideoEncoder {
public:
    virtual ~HLSVideoEncoder() = default;
    virtual void setSegmentStart(double seconds) = 0;
    virtual std::vector<FFFramePtr> encode(const HLSDecodedVideoFrame& picture, bool forceKeyFrame) = 0;
    // Packets finished since the last call.
    virtual std::vector<FFFramePtr> takePendingPackets() = 0;
    // Finishes every picture handed in so far.
    virtual void completeFrames() = 0;
    virtual const AVCodecParameters* codecParameters() const = 0;
    virtual AVRational timeBase() const = 0;
};

class HLSAudioDecoder {
public:
    using Handler = std::function<std::vector<FFFramePtr>(const AVFrame* frame, double time)>;
    virtual ~HLSAudioDecoder() = default;
    virtual std::vector<FFFramePtr> decode(const FFFrame& frame, const Handler& handler) = 0;
    virtual void flush() = 0;
    virtual void close() = 0;
};

class HLSAudioEncoder {
public:
    virtual ~HLSAudioEncoder() = default;
    virtual void setSegmentStart(double seconds) = 0;
    virtual std::vector<FFFramePtr> encode(const AVFrame* frame, double time) = 0;
    virtual std::vector<FFFramePtr> drainFIFO(bool final) = 0;
    virtual const AVCodecContext* codecContext() const = 0;
};

struct HLSTranscoderComponents {
    std::function<std::unique_ptr<HLSVideoDecoder>(const std::shared_ptr<FFTrack>&, HLSVideoDecoderBackend)> makeVideoDecoder;
    std::function<std::unique_ptr<HLSVideoEncoder>(const std::shared_ptr<FFTrack>&, const AirPlaySettings&)> makeVideoEncoder;
    std::function<std::unique_ptr<HLSAudioDecoder>(const std::shared_ptr<FFTrack>&)> makeAudioDecoder;
    std::function<std::unique_ptr<HLSAudioEncoder>(const std::shared_ptr<FFTrack>&, const AirPlaySettings&)> makeAudioEncoder;
    bool complete() const { return makeVideoDecoder && makeVideoEncoder && makeAudioDecoder && makeAudioEncoder; }
};

// The product's decoders and encoders: the FFmpeg video decoder with its back-end fallback, the compression-session
// encoder (H.264 or HEVC), the FFmpeg audio decoder and the AAC encoder.
HLSTranscoderComponents makeHLSTranscoderComponents();

// Remux gives the remuxer for any track; transcode gives a transcoder of the track's kind when the components are
// there (none for subtitles).
HLSTrackPacketizerFactory makeHLSTrackPacketizerFactory(HLSTranscoderComponents components);

class HLSAudioTranscoder : public HLSTrackPacketizer {
public:
    HLSAudioTranscoder(std::shared_ptr<FFTrack> track, AirPlaySettings settings, HLSTranscoderComponents components);
    MediaType mediaType() const override { return MediaType::audio; }
    HLSTrackAction action() const override { return HLSTrackAction::transcode; }
    const std::shared_ptr<FFTrack>& sourceTrack() const override { return track_; }
    void prepareSegment(const HLSSegmentDescriptor& descriptor) override;
    HLSMuxerOutputTrack outputTrack() override;
    std::vector<FFFramePtr> packetize(const FFFrame& frame) override;
    std::vector<FFFramePtr> collectPendingPackets() override { return {}; }
    std::vector<FFFramePtr> flushPackets() override;
    void reset() override;
    void close() override;

private:
    std::shared_ptr<FFTrack> track_;
    AirPlaySettings settings_;
    HLSTranscoderComponents components_;
    std::unique_ptr<HLSAudioDecoder> decoder_;
    std::unique_ptr<HLSAudioEncoder> encoder_;
};

class HLSVideoTranscoder : public HLSTrackPacketizer {
public:
    HLSVideoTranscoder(std::shared_ptr<FFTrack> track, AirPlaySettings settings, HLSTranscoderComponents components);
    MediaType mediaType() const override { return MediaType::video; }
    HLSTrackAction action() const override { return HLSTrackAction::transcode; }
    const std::shared_ptr<FFTrack>& sourceTrack() const override { return track_; }
    AirPlayLogFields diagnosticFields() const override;
    void prepareSegment(const HLSSegmentDescriptor& descriptor) override;
    HLSMuxerOutputTrack outputTrack() override;
    std::vector<FFFramePtr> packetize(const FFFrame& frame) override;
    std::vector<FFFramePtr> collectPendingPackets() override;
    std::vector<FFFramePtr> flushPackets() override;
    void reset() override;
    void close() override;

    bool hasPendingOutput() const override { return decoder_ != nullptr; }  // pictures in the decoder and encoder
    int64_t decodedCount() const { return decodedCount_; }
    int64_t encodedCount() const { return encodedCount_; }

private:
    HLSVideoDecoder& videoDecoder();
    std::vector<FFFramePtr> encodeStep(const HLSDecodedVideoFrame& picture);
    std::shared_ptr<FFTrack> track_;
    AirPlaySettings settings_;
    HLSTranscoderComponents components_;
    std::optional<HLSVideoDecoderBackend> decoderBackend_ = HLSVideoDecoderBackend::videotoolbox;
    std::unique_ptr<HLSVideoDecoder> decoder_;
    std::unique_ptr<HLSVideoEncoder> encoder_;
    std::optional<HLSSegmentDescriptor> descriptor_;
    bool didAcceptVideoFrame_ = false;
    bool didRequestNextSegmentKeyFrame_ = false;
    int64_t decodedCount_ = 0;
    int64_t encodedCount_ = 0;
};

}  // namespace tavren
