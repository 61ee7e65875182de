#pragma once
// Audio codecs and the per-track audio decoder: FFmpeg decoding into sample frames, or AC-3/DTS pass-through that
// wraps each packet into an IEC 61937 data burst for a receiver. Decoding is synchronous on the caller's thread.
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "application/engine/input/FFCodec.h"
#include "application/engine/input/FFDecoder.h"
#include "application/engine/input/FFTrack.h"

namespace tavren {

class FFAudioCodecDelegate : public FFCodecDelegate {
public:
    // One frame of decoded samples: the codec's receive frame, valid only during the call.
    virtual void didDecodeAudioFrame(FFCodec& codec, const FFFramePtr& frame, AVFrame* samples) = 0;
    // One finished pass-through burst: the codec's own buffer, valid only during the call.
    virtual void didOutputDigitalAudio(FFCodec& codec, const FFFramePtr& frame, const uint8_t* bytes,
                                       int32_t size) = 0;
};

class FFAudioCodec : public FFCodecImpl {
public:
    explicit FFAudioCodec(AVStream* stream) : FFCodecImpl(stream) {}
    ~FFAudioCodec() override;
    std::weak_ptr<FFAudioCodecDelegate> delegate;

    bool open() override;
    void close() override;
    void decode(const FFFramePtr& frame, bool synchronously) override;

private:
    AVFrame* avframe_ = nullptr;
};

// AC-3 and DTS packets as IEC 61937 bursts: 6144 bytes per AC-3 burst, 2048 per DTS burst, in the byte order of
// the output device's digital format.
class FFAudioDigitalOutCodec : public FFCodec {
public:
    static constexpr size_t kBufferSize = 6144;
    static constexpr size_t kAC3MaxPayload = 6136;
    static constexpr size_t kDTSBurstSize = 2048;
    static constexpr size_t kDTSMaxPayload = 2040;

    // `bigEndian` none: the byte order of the system default output device, read once now.
    explicit FFAudioDigitalOutCodec(AVStream* stream, std::optional<bool> bigEndian = std::nullopt);
    std::weak_ptr<FFAudioCodecDelegate> delegate;

    bool open() override { return true; }
    void close() override {}
    void drain() override {}
    void reserveReset() override {}
    void flush() override {}
    void setSkipFrame(AVDiscard) override {}
    void decode(const FFFramePtr& frame, bool synchronously) override;
    AVStream* stream() const override { return stream_; }

    bool isAC3() const { return ac3_; }
    bool isBigEndian() const { return bigEndian_; }
    // Builds one burst into `buffer`; returns its size, 0 when the packet cannot be carried.
    size_t makeBurst(const uint8_t* packet, size_t size);
    const std::array<uint8_t, kBufferSize>& buffer() const { return buffer_; }

    // Where the byte order of the system default device's digital format comes from (the composition root installs
    // the audio device layer's); little-endian until then. Read once per codec, when it is made.
    static void setDefaultDeviceByteOrder(std::function<bool()> isBigEndian);
    static bool hasDefaultDeviceByteOrder();

private:
    AVStream* stream_;
    bool ac3_;
    bool bigEndian_;
    std::array<uint8_t, kBufferSize> buffer_{};
};

class FFAudioDecoder;

class FFAudioDecoderDelegate : public FFDecoderDelegate {
public:
    virtual void decoderDidDecodeAudioFrame(AVFrame* frame, double time, AVStream* stream) = 0;
    virtual void decoderDidOutputDigitalAudio(const uint8_t* bytes, double time, int32_t size, AVStream* stream) = 0;
};

class FFAudioDecoder : public FFDecoder,
                       public FFAudioCodecDelegate,
                       public std::enable_shared_from_this<FFAudioDecoder> {
public:
    static std::shared_ptr<FFAudioDecoder> make(std::shared_ptr<FFTrack> track,
                                                std::weak_ptr<FFAudioDecoderDelegate> delegate);

    std::weak_ptr<FFAudioDecoderDelegate> delegate;
    bool wantsDAO() const { return wantsDAO_; }
    // Replaces the codec in place when one exists.
    void setWantsDAO(bool wants);
    bool useDAO() const { return useDAO_; }
    const std::shared_ptr<FFCodec>& codec() const { return codec_; }
    bool shouldAudioChannelCheck() const { return shouldAudioChannelCheck_; }
    // Pass-through codecs made from now on use this byte order instead of the default device's (tests, and an
    // owner that knows its device).
    std::optional<bool> passThroughBigEndian;

    // Chooses and opens the codec: pass-through for AC-3 and DTS when wanted, else FFmpeg.
    bool openCodec();

    // FFDecoder
    const std::shared_ptr<FFTrack>& track() const override { return track_; }
    bool isEmpty() const override { return true; }
    bool isFull() const override { return false; }
    void flush() override;
    void reserveReset() override {}
    void close() override;
    void decode(const FFFramePtr& frame, bool synchronously) override;
    void drain() override {}

    // FFAudioCodecDelegate
    void codecDidFail(FFCodec& codec) override;
    void didDecodeAudioFrame(FFCodec& codec, const FFFramePtr& frame, AVFrame* samples) override;
    void didOutputDigitalAudio(FFCodec& codec, const FFFramePtr& frame, const uint8_t* bytes, int32_t size) override;

private:
    explicit FFAudioDecoder(std::shared_ptr<FFTrack> track) : track_(std::move(track)) {}
    double mediaTime(const FFFrame& frame) const;

    const std::shared_ptr<FFTrack> track_;
    bool wantsDAO_ = false;
    bool useDAO_ = false;
    std::shared_ptr<FFCodec> codec_;
    bool shouldAudioChannelCheck_ = true;
};

}  // namespace tavren
