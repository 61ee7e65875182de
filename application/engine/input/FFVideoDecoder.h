#pragma once
// The decoder of one video track: owns one codec chosen by a decode mode (hardware, FFmpeg with or without hardware
// acceleration, MJPEG), decodes on its own serial queue "com.tavren.videoDecode" with at most 150 queued packets, and
// hands every picture to its delegate with its media time. A failing hardware path or broken packets are reported to
// the delegate, which rebuilds the decoder in another mode.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "application/engine/input/FFCodec.h"
#include "application/engine/input/FFDecoder.h"
#include "application/engine/input/FFPacketInspector.h"
#include "application/engine/input/FFTrack.h"
#include "application/engine/input/FFVTCodec.h"
#include "application/media/VideoDecodeStatus.h"
#include "platform/dispatch/Dispatch.h"

namespace tavren {

class FFVideoDecoder;

class FFVideoDecoderDelegate : public FFDecoderDelegate {
public:
    // The owner is stopping: queued packets are skipped.
    virtual bool quitRequested() const = 0;
    // A picture in system memory: the codec's receive frame, valid only during the call.
    virtual void didDecodeFrame(FFVideoDecoder& decoder, AVFrame* frame, FFMovieState mode,
                                const std::shared_ptr<const PtsToTime>& ptsToTime, AVStream* stream, double time) = 0;
    virtual void didDecodePixelBuffer(FFVideoDecoder& decoder, const platform::CVPixelBufferRef& buffer,
                                      FFMovieState mode, const std::shared_ptr<const PtsToTime>& ptsToTime,
                                      AVStream* stream, double time) {}
    virtual void didDecodeVTFrame(FFVideoDecoder& decoder, const FFFramePtr& frame,
                                  const platform::CVPixelBufferRef& buffer, bool flag) {}
    virtual FFFramePtr probeFrame() { return nullptr; }
    virtual void decoderDidFindDiscord(FFVideoDecoder& decoder) {}
    virtual void decoderHardwareDidFail(FFVideoDecoder& decoder) {}
};

// Set as a decoder's frame hook while stepping backward: told the time of every decoded picture.
class FFVideoDecoderHook {
public:
    explicit FFVideoDecoderHook(std::function<void(double)> block) : block(std::move(block)) {}
    std::function<void(double)> block;
};

class FFVideoDecoder : public FFDecoder,
                       public FFVideoCodecDelegate,
                       public FFVTCodecDelegate,
                       public FFDiscordInspectorDelegate,
                       public std::enable_shared_from_this<FFVideoDecoder> {
public:
    enum class DecodeMode { software = 0, hardware = 1, hardwareRetry = 2, ffmpegHardware = 3 };
    static std::optional<DecodeMode> makeDecodeMode(int64_t raw);
    static constexpr int decodeQueueCapacity = 150;

    static std::shared_ptr<FFVideoDecoder> make(std::shared_ptr<FFTrack> track,
                                                std::weak_ptr<FFVideoDecoderDelegate> delegate);
    ~FFVideoDecoder() override;

    std::weak_ptr<FFVideoDecoderDelegate> delegate;
    std::weak_ptr<FFVideoDecoderHook> frameHook;
    DecodeMode decodeMode = DecodeMode::software;
    DeepColorMode deepColor = DeepColorMode::automatic;
    bool allowLIBJPEG = false;
    std::atomic<bool> retried{false};

    HDRToneMapping hdrToneMapping() const { return hdrToneMapping_; }
    // A change while a codec is open closes the codec and opens it again.
    void setHdrToneMapping(HDRToneMapping mapping);
    bool ignoreSlowMotion() const { return ignoreSlowMotion_; }
    // A change sets the stream's discard level and the codec's skip level (non-reference frames skipped when on).
    void setIgnoreSlowMotion(bool ignore);

    bool openCodec();
    void closeCodec();
    std::optional<VideoDecodeStatus> videoDecodeStatus() const;
    bool isHardwareAccelerated() const;
    std::shared_ptr<FFCodec> codec() const;
    const std::shared_ptr<FFDiscordInspector>& inspector() const { return inspector_; }
    FFMovieState mode() const { return mode_.load(); }
    int queuedCount() const { return decodeQueueCount_.load(); }

    // FFDecoder
    const std::shared_ptr<FFTrack>& track() const override { return track_; }
    bool isEmpty() const override { return decodeQueueCount_.load() == 0; }
    bool isFull() const override { return decodeQueueCount_.load() > decodeQueueCapacity - 1; }
    void flush() override;
    void reserveReset() override;
    void close() override { closeCodec(); }
    void decode(const FFFramePtr& frame, bool synchronously) override;
    // Runs on the decode queue after the packets already queued.
    void drain() override;

    // The MJPEG codec's opener, installed by the MJPEG codec; none until then.
    using MJPEGCodecFactory =
        std::function<std::shared_ptr<FFCodec>(AVStream* stream, std::weak_ptr<FFVideoCodecDelegate> delegate)>;
    static void setMJPEGCodecFactory(MJPEGCodecFactory factory);
    static MJPEGCodecFactory installedMJPEGCodecFactory();

    // FFVideoCodecDelegate
    void codecDidFail(FFCodec& codec) override;
    void didDecodeFrame(FFCodec& codec, AVFrame* frame, double time) override;
    void didDecodePixelBuffer(FFCodec& codec, const platform::CVPixelBufferRef& buffer, double time) override;
    // FFVTCodecDelegate
    bool canOutput(FFVTCodec& codec, const FFFramePtr& frame) override;
    void didDecode(FFVTCodec& codec, const FFFramePtr& frame, const platform::CVPixelBufferRef& buffer,
                   bool flag) override;
    FFFramePtr probeFrame() override;
    bool shouldRetry(FFVTCodec& codec) override;
    // FFDiscordInspectorDelegate
    void inspectorDidFindDiscord(FFDiscordInspector& inspector) override;

private:
    FFVideoDecoder(std::shared_ptr<FFTrack> track, std::weak_ptr<FFVideoDecoderDelegate> delegate);
    std::shared_ptr<FFCodec> createCodec();
    std::shared_ptr<FFCodec> makeVTCodec();
    std::shared_ptr<FFCodec> makeFFmpegCodec(bool hardware);
    std::shared_ptr<FFDiscordInspector> makeInspector();
    void updateDolbyVisionMode();
    void runDecode(const FFFramePtr& frame, bool synchronously);
    void waitForQueue();
    void setCodec(std::shared_ptr<FFCodec> codec);
    AVDiscard discardLevel() const;

    const std::shared_ptr<FFTrack> track_;
    const platform::DispatchQueuePtr decodeQueue_;
    std::atomic<int> decodeQueueCount_{0};
    std::atomic<bool> resetDecoderRequested_{false};
    std::atomic<FFMovieState> mode_{FFMovieState::initial};
    HDRToneMapping hdrToneMapping_ = HDRToneMapping::bypass;
    bool ignoreSlowMotion_ = false;
    mutable std::mutex codecMutex_;
    std::shared_ptr<FFCodec> codec_;
    std::shared_ptr<FFDiscordInspector> inspector_;
};

}  // namespace tavren
