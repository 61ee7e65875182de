#pragma once
// The codec protocol of the engine's packet decoders and the FFmpeg codecs: a base that opens an AVCodecContext under
// one process-wide lock, and the FFmpeg video codec (optionally through FFmpeg's hardware acceleration).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "application/engine/input/FFFrame.h"
#include "platform/corevideo/CVPixelBuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

struct AVBufferRef;
struct AVDOVIDecoderConfigurationRecord;

namespace tavren {

class FFCodec {
public:
    virtual ~FFCodec() = default;
    // False when the codec cannot decode the stream.
    virtual bool open() = 0;
    virtual void close() = 0;
    // Delivers every frame still held inside the decoder (end of stream).
    virtual void drain() = 0;
    // A reset follows: codecs that honour it ignore decode calls until flush.
    virtual void reserveReset() = 0;
    virtual void flush() = 0;
    virtual void decode(const FFFramePtr& frame, bool synchronously) = 0;
    virtual void waitForAsynchronousFrames() {}
    virtual void setSkipFrame(AVDiscard discard) = 0;

    virtual AVStream* stream() const = 0;
    // The timestamp converter of the last packet that carried data (pictures are timed with it).
    virtual std::shared_ptr<const PtsToTime> ptsToTime() const { return nullptr; }
};

class FFCodecDelegate {
public:
    virtual ~FFCodecDelegate() = default;
    // The codec cannot go on decoding; the owner decides whether to rebuild it.
    virtual void codecDidFail(FFCodec& codec) = 0;
};

class FFVideoCodecDelegate : public FFCodecDelegate {
public:
    // A picture in system memory: the codec's receive frame, valid only during the call.
    virtual void didDecodeFrame(FFCodec& codec, AVFrame* frame, double time) = 0;
    // A picture decoded by a hardware path, as a pixel buffer.
    virtual void didDecodePixelBuffer(FFCodec& codec, const platform::CVPixelBufferRef& buffer, double time) = 0;
};

// The one lock around opening and freeing every FFmpeg codec context of the process.
std::mutex& codecLock();

class FFCodecImpl : public FFCodec {
public:
    explicit FFCodecImpl(AVStream* stream) : stream_(stream) {}
    ~FFCodecImpl() override;

    bool open() override { return open(nullptr); }
    void close() override;
    void drain() override {}
    void reserveReset() override {}
    void flush() override;
    void setSkipFrame(AVDiscard discard) override;
    AVStream* stream() const override { return stream_; }

    AVCodecContext* codec() const { return codec_; }

protected:
    using Configure = std::function<bool(AVCodecContext*, const AVCodec*)>;
    virtual const AVCodec* findDecoder(AVCodecID id);
    // Allocates the context from the stream's parameters, finds the decoder, lets `configure` adjust the context,
    // and opens it under the codec lock.
    bool open(const Configure& configure);
    void freeContext();

    AVStream* const stream_;
    AVCodecContext* codec_ = nullptr;
};

class FFVideoCodec : public FFCodecImpl, public std::enable_shared_from_this<FFVideoCodec> {
public:
    static constexpr int RETRY_LIMIT = 30;

    explicit FFVideoCodec(AVStream* stream) : FFCodecImpl(stream) {}
    ~FFVideoCodec() override;

    bool useHWAccel = false;
    std::weak_ptr<FFVideoCodecDelegate> delegate;

    bool open() override;
    void close() override;
    void drain() override;
    void reserveReset() override { resetReserved_.store(true); }
    void flush() override;
    void decode(const FFFramePtr& frame, bool synchronously) override;
    std::shared_ptr<const PtsToTime> ptsToTime() const override { return ptsToTime_; }

    // Whether the codec decodes through a hardware device.
    bool isHardwareAccelerated() const { return codec_ && useHWAccel && hwContext_; }
    bool isFlushed() const { return flushed_; }
    bool isResetReserved() const { return resetReserved_.load(); }
    AVFrame* avframe() const { return avframe_; }

    // Hooks the hardware device into a context: the first four hardware configurations of the decoder are asked for
    // a VA-API device configuration, and the default VA-API device is opened. Without a device (no render node) this
    // answers false and the caller decodes in software. Decoded surfaces are copied into system memory.
    bool configureHWAccel(AVCodecContext* context, const AVCodec* decoder);
    static AVPixelFormat getFormat(AVCodecContext* context, const AVPixelFormat* formats);

protected:
    const AVCodec* findDecoder(AVCodecID id) override;

private:
    bool allocateFrame();

    AVFrame* avframe_ = nullptr;
    AVFrame* swframe_ = nullptr;  // a hardware surface's copy in system memory
    std::shared_ptr<const PtsToTime> ptsToTime_;
    bool flushed_ = false;
    std::atomic<bool> resetReserved_{false};
    AVBufferRef* hwContext_ = nullptr;
    int retryCount_ = 0;
    double lastTime_ = 0;
};

// Whether a Dolby Vision configuration can be decoded: profile 5 always, profile 8 with a BL signal compatibility id
// below 4 always and with a higher id only on a system whose decoders take it (this platform's do: the base layer is
// plain HEVC), every other profile never.
bool isDolbyVisionConfigSupported(const AVDOVIDecoderConfigurationRecord& record);
// The same rule on plain values; `modernSystem` stands for a system decoder that takes profile 8 with any id.
bool isDolbyVisionConfigSupported(int profile, int blSignalCompatibilityId, bool modernSystem);

}  // namespace tavren
