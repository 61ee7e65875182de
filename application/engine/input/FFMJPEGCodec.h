#pragma once
// Full-range Motion JPEG through TurboJPEG: up to four packets decoded at once, each in its own slot (decompressor and
// output frame), pictures delivered in packet order to the video decoder. A packet whose JPEG header does not match
// the stream (size or chroma subsampling) is dropped rather than written into planes of another shape.
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "application/engine/input/FFCodec.h"
#include "application/engine/input/FFVideoDecoder.h"

struct AVCodecParameters;

namespace tavren {

class FFMJPEGCodec : public FFCodec {
public:
    static constexpr int slotCount = 4;
    FFMJPEGCodec(AVStream* stream, std::weak_ptr<FFVideoCodecDelegate> delegate);
    ~FFMJPEGCodec() override;

    // False unless the stream is MJPEG, full range, 4:2:0, 4:2:2 or 4:4:4, of a sane size.
    bool open() override;
    void close() override;
    void drain() override { deliverBatch(); }
    void reserveReset() override { resetReserved_ = true; }
    void flush() override;
    void decode(const FFFramePtr& frame, bool synchronously) override;
    void setSkipFrame(AVDiscard) override {}
    AVStream* stream() const override { return stream_; }
    std::shared_ptr<const PtsToTime> ptsToTime() const override;

    // The output format once open (yuv420p, yuv422p or yuv444p).
    std::optional<int> pixelFormat() const { return pixelFormat_; }

private:
    struct Slot;
    bool decodeSlot(Slot& slot);
    void deliverBatch();
    void clearBatch();

    AVStream* stream_;
    AVCodecParameters* codecpar_ = nullptr;  // a deep copy, taken at construction
    std::weak_ptr<FFVideoCodecDelegate> delegate_;
    int width_ = 0, height_ = 0;
    bool resetReserved_ = false;
    std::optional<int> pixelFormat_;
    int subsampling_ = -1;  // TurboJPEG's
    std::vector<std::unique_ptr<Slot>> slots_;
    int next_ = 0;
    mutable std::mutex ptsMutex_;
    std::shared_ptr<const PtsToTime> ptsToTime_;
};

// The opener the video decoder uses for wide MJPEG (install with FFVideoDecoder::setMJPEGCodecFactory).
FFVideoDecoder::MJPEGCodecFactory makeMJPEGCodecFactory();

}  // namespace tavren
