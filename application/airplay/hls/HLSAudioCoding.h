#pragma once
// The audio half of transcoding: the decoder of the source track (FFmpeg, synchronous, one handler call per decoded
// frame with its media time) and the AAC encoder (48 kHz stereo, planar float): decoded frames are resampled,
// collected in a FIFO, cut into 1,024-sample frames and stamped sample-exactly from an anchor that only a gap of more
// than 50 ms re-sets, and only while the FIFO is empty.
#include <memory>
#include <optional>

#include "application/airplay/hls/HLSTranscoders.h"
#include "application/airplay/hls/HLSVideoEncoder.h"
#include "application/engine/input/FFAudioDecoder.h"

struct AVAudioFifo;
struct SwrContext;

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace tavren {

class HLSFFAudioDecoder : public HLSAudioDecoder {
public:
    // Throws segmentGenerationFailed "HLSAudioDecoder.init.openCodec".
    explicit HLSFFAudioDecoder(std::shared_ptr<FFTrack> track);
    ~HLSFFAudioDecoder() override;

    std::vector<FFFramePtr> decode(const FFFrame& frame, const Handler& handler) override;
    void flush() override;
    void close() override;

    // The codec's callbacks (through a relay the codec holds weakly).
    void didDecodeAudioFrame(const FFFramePtr& frame, AVFrame* samples);
    void didOutputDigitalAudio();
    void codecDidFail();

private:
    class Relay;
    std::shared_ptr<FFTrack> track_;
    std::shared_ptr<Relay> relay_;
    std::shared_ptr<FFAudioCodec> codec_;
    const Handler* handler_ = nullptr;
    std::vector<FFFramePtr> packets_;
    std::exception_ptr decodeError_;
};

class HLSAACEncoder : public HLSAudioEncoder {
public:
    static constexpr int kOutputSampleRate = 48000;
    static constexpr int kMinimumFrameSize = 1024;

    // Throws segmentGenerationFailed ("HLSAudioEncoder.init.allocCodecContext" / ".openOrAllocFIFO").
    HLSAACEncoder(const std::shared_ptr<FFTrack>& track, const AirPlaySettings& settings);
    HLSAACEncoder(AVStream* inputStream, int64_t bitrate);
    ~HLSAACEncoder() override;

    void setSegmentStart(double seconds) override { segmentStart_ = seconds; }
    std::vector<FFFramePtr> encode(const AVFrame* frame, double time) override;
    std::vector<FFFramePtr> drainFIFO(bool flush) override;
    const AVCodecContext* codecContext() const override { return codec_.context; }

    int fifoSize() const;
    int64_t nextPTS() const { return nextPTS_; }
    bool didSetNextPTS() const { return didSetNextPTS_; }
    // How many times the resampler was (re)built.
    int resamplerBuilds() const { return resamplerBuilds_; }
    // Writes converted samples (the encoder's format) straight into the FIFO.
    void writeToFIFO(const AVFrame* converted);

private:
    void ensureSWR(const AVFrame* frame);
    void applyTimestampRule(int64_t t);

    AVStream* inputStream_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    FFEncodeCodec codec_{nullptr};
    SwrContext* swrContext_ = nullptr;
    AVChannelLayout inputLayout_{};
    std::optional<AVSampleFormat> inputFormat_;
    int32_t inputSampleRate_ = 0;
    int32_t inputChannels_ = 0;
    double segmentStart_ = 0;
    int64_t nextPTS_ = 0;
    bool didSetNextPTS_ = false;
    int resamplerBuilds_ = 0;
};

}  // namespace tavren
