#pragma once
// The hardware video codec of the engine: what the video decoder asks of it, its delegate, the opener through which
// it is made, and the codec over a decompression session (platform/videotoolbox). The product installs the session
// codec's factory; on a machine without a hardware decoder device its open fails cleanly and the video decoder
// falls back to FFmpeg's software decoders.
#include <atomic>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "application/engine/input/FFCodec.h"
#include "application/engine/input/NALUnits.h"
#include "application/values/MediaValues.h"
#include "platform/coremedia/CMFormatDescription.h"
#include "platform/videotoolbox/VTDecompressionSession.h"

namespace tavren {

class FFVTCodec;

class FFVTCodecDelegate {
public:
    virtual ~FFVTCodecDelegate() = default;
    virtual bool canOutput(FFVTCodec& codec, const FFFramePtr& frame) = 0;
    virtual void didDecode(FFVTCodec& codec, const FFFramePtr& frame, const platform::CVPixelBufferRef& buffer,
                           bool flag) = 0;
    // A packet of the track to test-decode while opening.
    virtual FFFramePtr probeFrame() = 0;
    // Whether to retry a failed session once more.
    virtual bool shouldRetry(FFVTCodec& codec) = 0;
};

class FFVTCodec : public FFCodec {
public:
    DeepColorMode deepColor = DeepColorMode::automatic;
    bool needsCompatablePixelFormat = false;

    virtual bool usingHardware() const = 0;
    virtual bool hasPacketProcessor() const = 0;
    virtual bool hasRemuxer() const = 0;
    // The codec type of the session ('avc1', 'hvc1', 'dvh1'...), none before one is made.
    virtual std::optional<platform::OSType> codecType() const = 0;
    // With true, pictures leave in presentation order behind a queue of the stream's reordering delay. Before open.
    virtual void setupDelayQueue(bool enabled) { (void)enabled; }

    using Factory = std::function<std::shared_ptr<FFVTCodec>(AVStream* stream,
                                                             std::weak_ptr<FFVTCodecDelegate> delegate)>;
    // Makes the hardware codec for a stream (not yet open); none when no hardware decoder serves its codec.
    static std::shared_ptr<FFVTCodec> make(AVStream* stream, std::weak_ptr<FFVTCodecDelegate> delegate);
    static void setFactory(Factory factory);
    static Factory installedFactory();
    // The factory of the session codec on a decoder device (none: the system's hardware device).
    static Factory sessionFactory(platform::VTDecoderDeviceRef device = nullptr);
};

class FFCodecPacketProcessor;
class FFRemuxer;

// One decoded picture waiting in a delay queue.
struct DecodedVideoFrame {
    FFFramePtr frame;
    platform::CVPixelBufferRef pixelBuffer;
    bool isKey = false;
};

// Pictures held back and put in presentation order: a frame without a time is a barrier later ones are not sorted
// across; while more than `delay` are held, the first leaves.
class FFVideoDelayQueue {
public:
    explicit FFVideoDelayQueue(int delay) : delay(delay) {}
    const int delay;
    // Inserts the picture and returns those ready to leave, oldest first.
    std::vector<DecodedVideoFrame> insert(DecodedVideoFrame picture);
    std::vector<DecodedVideoFrame> takeAll();
    void clear() { frames_.clear(); }
    size_t size() const { return frames_.size(); }

private:
    std::deque<DecodedVideoFrame> frames_;
};

// The hardware codec over one decompression session. The session's checks are those of a hardware decoder; an H.264
// or HEVC stream it refuses may be retried (when the delegate allows) without the hardware requirement, repaired by
// a packet processor or, when that has no configuration record, rewrapped through the in-memory remuxer.
class FFVTDecompressionCodec final : public FFVTCodec {
public:
    static constexpr int kFailLimit = 16;
    static constexpr int kRemuxPacketLimit = 600;

    FFVTDecompressionCodec(AVStream* stream, std::weak_ptr<FFVTCodecDelegate> delegate,
                           platform::VTDecoderDeviceRef device = nullptr);
    ~FFVTDecompressionCodec() override;

    bool open() override;
    void close() override;
    void drain() override;
    void reserveReset() override { resetReserved_.store(true); }
    void flush() override;
    void decode(const FFFramePtr& frame, bool synchronously) override;
    void waitForAsynchronousFrames() override;
    void setSkipFrame(AVDiscard) override {}
    AVStream* stream() const override { return stream_; }

    bool usingHardware() const override { return usingHardware_.load(); }
    bool hasPacketProcessor() const override { return hasPacketProcessor_.load(); }
    bool hasRemuxer() const override { return hasRemuxer_.load(); }
    std::optional<platform::OSType> codecType() const override { return codecType_; }

    // Installs a reordering queue of the stream's delay (none when that is 0). Before open.
    void setupDelayQueue(bool enabled) override;
    // Whether the codec type has bitstream repair ('avc1', 'hvc1', 'dvh1').
    bool hasBitstreamRepair() const;
    // The codec's own copy of the stream's parameters.
    const AVCodecParameters* codecpar() const { return codecpar_; }
    platform::CMFormatDescriptionRef formatDescription() const { return formatDesc_; }
    int failCount() const { return failCount_.load(); }
    bool isResetReserved() const { return resetReserved_.load(); }
    // The format description of a stream's parameters as the first attempt makes it (no frame).
    platform::CMFormatDescriptionRef makeFormatDescription(const FFFramePtr& frame);

    // The 12-byte vpcC body for VP9 parameters without extradata.
    static Bytes vp9ConfigurationRecord(const AVCodecParameters* parameters);
    // The codec type of a stream: none outside the hardware's codecs.
    static std::optional<platform::OSType> codecTypeOf(const AVStream* stream);

private:
    static void outputCallback(void* codec, void* frameRef, platform::OSStatus status, uint32_t infoFlags,
                               platform::CVImageBufferRef image, platform::CMTime pts, platform::CMTime duration);
    bool makeSession(const FFFramePtr& frame, bool hardwareRequired);
    bool createSession(bool hardwareRequired);
    platform::CFDictionary destinationAttributes() const;
    bool testDecode(const FFFramePtr& frame);
    bool retry(const FFFramePtr& frame);
    platform::CMBlockBufferRef blockBuffer(const FFFramePtr& frame);
    void frameDecode(const FFFramePtr& frame, bool synchronously);
    void remuxDecode(const FFFramePtr& frame, bool synchronously);
    bool readBackGroup(const FFFramePtr& incoming);
    void output(const FFFramePtr& frame, const platform::CVPixelBufferRef& image);
    void handleFailure(platform::OSStatus status, const FFFramePtr& frame);
    void invalidateSession();
    double presentationTime(const FFFrame& frame) const;

    AVStream* const stream_;
    AVCodecParameters* codecpar_ = nullptr;  // a deep copy: extradata is the codec's own
    std::weak_ptr<FFVTCodecDelegate> delegate_;
    const platform::VTDecoderDeviceRef device_;
    std::optional<platform::OSType> codecType_;
    int32_t width_ = 0, height_ = 0;

    platform::VTDecompressionSessionRef session_;
    platform::CMFormatDescriptionRef formatDesc_;
    std::shared_ptr<FFCodecPacketProcessor> packetProcessor_;
    std::shared_ptr<FFRemuxer> remuxer_;
    bool started_ = false;
    double startingTime_ = -std::numeric_limits<double>::infinity();

    // Shared with the session thread.
    std::atomic<bool> usingHardware_{false}, hasPacketProcessor_{false}, hasRemuxer_{false};
    std::atomic<bool> resetReserved_{false}, isChecking_{false}, isOpening_{false};
    std::atomic<int> failCount_{0};
    std::mutex stateMutex_;  // guards openingError_, delayQueue_ and inflight_
    std::optional<platform::OSStatus> openingError_;
    std::unique_ptr<FFVideoDelayQueue> delayQueue_;
    std::unordered_map<const FFFrame*, std::pair<FFFramePtr, int>> inflight_;  // frame, decode calls pending
};

}  // namespace tavren
