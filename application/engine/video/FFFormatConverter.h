#pragma once
// Turns decoded pictures of one source format (FFmpeg frames or pixel buffers) into pooled pixel buffers of the
// target format a PixelFormatConvertInfo names. Several conversions run side by side, each on a unit taken from a
// small pool, and their results are delivered strictly in the order the pictures were submitted.
//
// Each unit chooses once how it converts: zimg alone, swscale alone, or zimg with swscale before it, after it or on
// both sides (zimg takes only planar YUV of depth 8 or 10).
//
// Ordering never blocks a worker: a conversion that finishes before its predecessors leaves its result behind, and
// whichever conversion completes the run in order delivers it. The caller (the stream's decoder queue) waits only
// while all units are busy. A conversion that cannot fill its output (no pool or buffer, a buffer that will not
// lock, a zimg or swscale failure) completes with a failure, so no picture of stale pool memory is ever shown.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "application/engine/video/FFImage.h"
#include "application/engine/video/PixelFormatDescription.h"
#include "application/engine/video/ZImg.h"
#include "platform/dispatch/Dispatch.h"

struct AVFrame;
struct AVStream;
struct SwsContext;

namespace tavren {

class FFFormatConvertUnit {
public:
    enum class Strategy { zimg, sws, sws_zimg, zimg_sws, sws_zimg_sws };

    explicit FFFormatConvertUnit(const PixelFormatConvertInfo& info);
    ~FFFormatConvertUnit();
    FFFormatConvertUnit(const FFFormatConvertUnit&) = delete;
    FFFormatConvertUnit& operator=(const FFFormatConvertUnit&) = delete;

    const PixelFormatConvertInfo& info() const { return info_; }
    std::optional<Strategy> strategy() const { return strategy_; }
    bool hasZImg() const { return bool(zimg_); }

    // Converts a frame into a pool buffer; false when the buffer is not filled (the picture must be dropped).
    bool convert(const AVFrame* frame, platform::CVPixelBuffer& into);
    // Converts one pixel buffer into another; false when the output is not filled.
    bool convertPixelBuffer(platform::CVPixelBuffer& into, platform::CVPixelBuffer& from);

    // The format zimg handles nearest to a format; kPixelFormatNone when none.
    static PixelFormat zimgFormat(PixelFormat format);

private:
    bool run(const PlaneSet& source, const PlaneSet& destination);
    bool scale(SwsContext* context, const PlaneSet& source, const PlaneSet& destination);
    bool zimgStep(const PlaneSet& source, const PlaneSet& destination);

    PixelFormatConvertInfo info_;
    SwsContext* swscaler1_ = nullptr;
    SwsContext* swscaler2_ = nullptr;
    AVFrame* avframe1_ = nullptr;
    AVFrame* avframe2_ = nullptr;
    AVFrame* staging_[2] = {nullptr, nullptr};  // aligned copies for zimg when a picture's planes are not
    std::unique_ptr<ZImg> zimg_;
    std::optional<Strategy> strategy_;
};

class FFFormatConverter : public std::enable_shared_from_this<FFFormatConverter> {
public:
    // The result: the filled buffer, or null when the conversion failed.
    using Completion = std::function<void(platform::CVPixelBufferRef result)>;
    // Converts the picture it carries into the output buffer; false when it could not.
    using Action = std::function<bool(FFFormatConvertUnit& unit, platform::CVPixelBuffer& output)>;

    // For decoded frames of one format: the target always takes the output format.
    static std::shared_ptr<FFFormatConverter> makeForFrames(PixelFormat framePixelFormat,
                                                            const PixelFormatConvertInfo& info);
    // For decoded pixel buffers of the buffer's format: an empty purpose passes buffers through.
    static std::shared_ptr<FFFormatConverter> makeForPixelBuffers(const platform::CVPixelBuffer& buffer,
                                                                  const AVStream* stream, std::optional<float> fps,
                                                                  uint32_t purpose);
    ~FFFormatConverter();

    const PixelFormatConvertInfo& info() const { return info_; }
    std::optional<PixelFormat> framePixelFormat() const { return framePixelFormat_; }
    std::optional<platform::OSType> pixelBufferFormat() const { return pixelBufferFormat_; }
    // The source luminance HDR pictures convert with (set before the first conversion).
    std::optional<double> sourceLuminance() const;
    void setSourceLuminance(std::optional<double> nits);

    // A decoded frame handed through without a copy when the conversion would only copy it (an identity of a frame
    // format with a pixel-buffer twin): a buffer over the frame's own planes, holding the frame until it goes, with
    // the target's colour attachments. Null when the frame must go through convert().
    platform::CVPixelBufferRef wrapFrame(const std::shared_ptr<AVFrame>& frame);
    // Schedules one conversion; completions come in submission order. Called from one thread at a time.
    void convert(Completion completion, Action action);
    // Waits until every conversion submitted so far has delivered its result.
    void waitForPendingConversions();
    // Sets the target's colour attachments on a buffer (propagated).
    void setAttachments(platform::CVPixelBuffer& buffer);

    // How many conversions run at once for a processor count: 2 below 4 processors, else half of them, at most 4.
    static int unitCount(int processorCount);
    // Units made so far (tests).
    size_t unitsMade() const;
    const platform::DispatchQueuePtr& operationQueue() const { return operationQueue_; }

private:
    FFFormatConverter(const PixelFormatConvertInfo& info, std::optional<PixelFormat> framePixelFormat,
                      std::optional<platform::OSType> pixelBufferFormat);
    std::unique_ptr<FFFormatConvertUnit> takeUnit();
    void returnUnit(std::unique_ptr<FFFormatConvertUnit> unit);
    platform::CVPixelBufferRef makeOutputBuffer();
    void deliver(uint64_t sequence, platform::CVPixelBufferRef result, Completion completion);

    PixelFormatConvertInfo info_;
    std::optional<PixelFormat> framePixelFormat_;
    std::optional<platform::OSType> pixelBufferFormat_;
    const platform::DispatchQueuePtr operationQueue_;
    const int unitCount_;
    platform::DispatchSemaphore unitCountLimit_;

    mutable std::mutex mutex_;  // units, pool, attachments, luminance
    std::vector<std::unique_ptr<FFFormatConvertUnit>> units_;
    size_t unitsMade_ = 0;
    std::unique_ptr<FFPixelBufferPool> pixelBufferPool_;
    bool poolFailed_ = false;
    std::optional<platform::CFDictionary> attachments_;

    uint64_t nextSequence_ = 0;  // the caller's thread only
    std::mutex deliveryMutex_;
    uint64_t nextDelivery_ = 0;
    bool delivering_ = false;
    std::map<uint64_t, std::pair<platform::CVPixelBufferRef, Completion>> finished_;
};

}  // namespace tavren
