#pragma once
// The video encoder of a transcoded track: every decoded picture is brought to the session's size and NV12 (scaled,
// and tone-mapped to BT.709 when the source is HDR), submitted to a compression session (H.264 or HEVC, real time,
// no reordering, forced key frames IDR), and the compressed samples come back as packets of length-prefixed NAL
// units, timed in the track's frame timing. The output track's codec parameters carry the avcC or hvcC record of
// the first sample.
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "application/airplay/hls/HLSTranscoders.h"
#include "application/engine/video/PixelBufferTransformer.h"
#include "application/engine/video/PixelFormatDescription.h"
#include "platform/coremedia/CMFormatDescription.h"
#include "platform/videotoolbox/VTCompressionSession.h"

struct SwsContext;
struct AVCodecContext;

namespace tavren {

// An FFmpeg picture in memory into a pixel buffer of its own size, in the output format of its description (deep
// sources keep their bits), tagged with the source's colour. The context and pool are rebuilt when the picture's
// description changes.
class AVFrameToCVPixelBuffer {
public:
    AVFrameToCVPixelBuffer(AVStream* stream, float fps) : stream_(stream), fps_(fps) {}
    ~AVFrameToCVPixelBuffer();
    AVFrameToCVPixelBuffer(const AVFrameToCVPixelBuffer&) = delete;
    AVFrameToCVPixelBuffer& operator=(const AVFrameToCVPixelBuffer&) = delete;

    platform::CVPixelBufferRef convert(const AVFrame* frame);
    void reset(const PixelFormatDescription& description);

    const std::optional<PixelFormatDescription>& sourceDescription() const { return sourceDescription_; }
    const platform::CVPixelBufferPoolRef& pixelBufferPool() const { return pixelBufferPool_; }

private:
    AVStream* stream_;
    float fps_;
    std::optional<PixelFormatDescription> sourceDescription_;
    std::optional<VideoColorMetadata> outputColorMetadata_;
    PixelFormat outputPixelFormat_ = kPixelFormatNone;
    platform::CVPixelBufferPoolRef pixelBufferPool_;
    SwsContext* swsContext_ = nullptr;
};

// An opened FFmpeg encoder whose output becomes packets; the owner frees the context.
class FFEncodeCodec {
public:
    explicit FFEncodeCodec(AVCodecContext* context) : context(context) {}
    std::vector<FFFramePtr> encode(const AVFrame* frame);
    std::vector<FFFramePtr> receiveFrame();
    AVCodecContext* context;
};

class HLSVideoVTEncoder : public HLSVideoEncoder {
public:
    struct EncodedSampleBuffer {
        platform::CMSampleBufferRef sampleBuffer;
        int64_t pts = 0;
        AVRational timeBase{1, 1};
        bool isKeyFrame = true;
    };

    // Throws AirPlayError (segmentGenerationFailed) when the session or the transformer cannot be made.
    HLSVideoVTEncoder(const std::shared_ptr<FFTrack>& track, const AirPlaySettings& settings);
    ~HLSVideoVTEncoder() override;

    void setSegmentStart(double seconds) override { segmentStart_ = seconds; }
    std::vector<FFFramePtr> encode(const HLSDecodedVideoFrame& picture, bool forceKeyFrame) override;
    std::vector<FFFramePtr> takePendingPackets() override { return makeFrames(takePendingSamples()); }
    void completeFrames() override;
    const AVCodecParameters* codecParameters() const override { return codecParameters_; }
    AVRational timeBase() const override { return timing_.timeBase; }

    std::vector<EncodedSampleBuffer> takePendingSamples();
    std::vector<FFFramePtr> makeFrames(const std::vector<EncodedSampleBuffer>& samples);
    FFFramePtr makeFrame(const EncodedSampleBuffer& sample);

    // The session's properties for a codec, bit rate and frame timing.
    static platform::CFDictionary compressionProperties(HLSVideoCodec codec, int64_t bitrate,
                                                        const HLSVideoFrameTiming& timing);

    const platform::VTCompressionSessionRef& session() const { return session_; }
    platform::Size outputSize() const { return outputSize_; }
    int64_t bitrate() const { return bitrate_; }
    const HLSVideoFrameTiming& timing() const { return timing_; }
    // Pictures that went through the transformer (scaling, format or tone mapping).
    int64_t transformedCount() const { return transformedCount_; }

private:
    struct PendingSamples {
        std::mutex lock;
        std::vector<EncodedSampleBuffer> samples;
    };
    platform::CVPixelBufferRef makePixelBuffer();
    platform::CVPixelBufferRef transferredBuffer(const platform::CVPixelBufferRef& source);
    void initCodecParameters(const EncodedSampleBuffer& sample);

    HLSVideoCodec codec_;
    std::unique_ptr<AVFrameToCVPixelBuffer> avFrameToPixelBuffer_;
    bool needsTransform_ = false;
    std::shared_ptr<PendingSamples> pending_ = std::make_shared<PendingSamples>();
    AVCodecParameters* codecParameters_ = nullptr;
    platform::CVPixelBufferPoolRef pixelBufferPool_;

    platform::Size sourceSize_;
    platform::Size outputSize_;
    int64_t bitrate_ = 0;
    HLSVideoFrameTiming timing_;
    std::unique_ptr<PixelBufferTransformer> transformer_;
    double segmentStart_ = 0;
    platform::VTCompressionSessionRef session_;
    int64_t transformedCount_ = 0;
};

}  // namespace tavren
