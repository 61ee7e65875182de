#pragma once
// The video decoder of a transcoded track. Three back ends in a fixed order (the hardware codec made by FFVTCodec's
// factory, FFmpeg with hardware acceleration, FFmpeg in software); when the current one cannot open or reports a
// failure, the next one is opened and fed again every packet since the last key frame, and only pictures newer
// than the last one delivered go on, so the encoder sees neither a gap nor a duplicate. Every picture is handed at
// once to the caller's sink (the encode step); what the sink returns is appended to the caller's packet list.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "application/airplay/hls/HLSTranscoders.h"
#include "application/engine/input/FFCodec.h"
#include "application/engine/input/FFVTCodec.h"

namespace tavren {

class HLSFFVideoDecoder : public HLSVideoDecoder {
public:
    // Decides whether an open (packet null) or a packet's decode on a back end fails, whatever the codec says.
    // Empty in the product; tests use it to run the fallback for real.
    using FailureInjection = std::function<bool(HLSVideoDecoderBackend backend, const FFFrame* packet)>;

    HLSFFVideoDecoder(std::shared_ptr<FFTrack> track, std::optional<HLSVideoDecoderBackend> backend,
                      FailureInjection injection = {});
    ~HLSFFVideoDecoder() override;

    void decode(const FFFrame& frame, std::vector<FFFramePtr>& out, const Sink& sink) override;
    void collectPendingFrames(std::vector<FFFramePtr>& out, const Sink& sink) override;
    void drain(std::vector<FFFramePtr>& out, const Sink& sink) override;
    void reset() override;
    void close() override;
    std::optional<HLSVideoDecoderBackend> backend() const override { return backend_; }

    bool hasCodec() const { return codec_ != nullptr; }
    int64_t lastDeliveredPTS() const { return lastDeliveredPTS_; }
    size_t inputFrameCount() const { return inputFrames_.size(); }

    // Codec callbacks (through a relay the codecs hold weakly).
    void codecDidFail(FFCodec& codec, const FFFrame* packet);
    void didDecodeFrame(AVFrame* frame, double time);
    void didDecodePixelBuffer(const platform::CVPixelBufferRef& buffer, double time);
    void didDecodeVT(const FFFramePtr& packet, const platform::CVPixelBufferRef& buffer);
    FFFramePtr probeFrame() const { return openingFirstFrame_; }

private:
    class Relay;
    void openCodec(const FFFramePtr& packet);
    bool openVT();
    bool openFFmpeg(bool hwaccel);
    void closeCodec();
    void fallBack();
    // Feeds the packets to the codec; false when the codec reported a failure on the way.
    bool feed(const std::vector<FFFramePtr>& packets);
    void recover(std::vector<FFFramePtr>& out, const Sink& sink, bool drainAfter);
    void deliverAll(std::vector<FFFramePtr>& out, const Sink& sink);
    void deliverNew(std::vector<FFFramePtr>& out, const Sink& sink);
    void deliver(const HLSDecodedVideoFrame& picture, std::vector<FFFramePtr>& out, const Sink& sink);
    void append(HLSDecodedVideoFrame picture);
    int64_t sourcePTS(double time) const;
    void feedOne(const FFFramePtr& packet);

    std::optional<HLSVideoDecoderBackend> backend_;
    std::shared_ptr<FFTrack> track_;
    AVRational sourceTimeBase_{1, 1};
    std::shared_ptr<FFCodec> codec_;
    std::mutex pendingLock_;
    std::vector<HLSDecodedVideoFrame> pendingDecodedFrames_;
    std::atomic<bool> codecFailed_{false};
    std::vector<FFFramePtr> inputFrames_;
    int64_t lastDeliveredPTS_;
    FFFramePtr openingFirstFrame_;
    std::atomic<bool> isOpeningCodec_{false};
    FailureInjection injection_;
    std::shared_ptr<Relay> relay_;
};

}  // namespace tavren
