#pragma once
// Our own models of the sample-buffer display path: a render synchroniser (a media clock: rate and time anchored on
// the host clock), video renderers (bounded queues of decoded sample buffers that show each buffer when their
// time base reaches its presentation time), and the display layer that hosts one renderer and shows its picture in
// the layer tree.
//
// A renderer not attached to a synchroniser reads presentation times as host times (seconds on the host clock); an
// attached one reads them on the synchroniser's clock. When several buffers are due at once, the newest is shown and
// the older ones are dropped. What a renderer showed and dropped is reported to its probe (presentation time, host
// time of the showing), which is how tests and benchmarks see the screen.
//
// Threads: renderers are used from any thread; each presents on its own serial queue. Readiness callbacks run on the
// queue their requester gave.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/coremedia/CMFormatDescription.h"
#include "platform/coremedia/CMTime.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/quartzcore/Layer.h"

namespace platform {

class AVSampleBufferVideoRenderer;

// What a renderer reports.
class AVSampleBufferProbe {
public:
    virtual ~AVSampleBufferProbe() = default;
    // A buffer became the picture on screen at a host time.
    virtual void didDisplay(const CMSampleBufferRef& buffer, CMTime presentationTime, uint64_t hostTime) {}
    // A buffer was due but a newer one was due too, or it was flushed before its time.
    virtual void didDrop(const CMSampleBufferRef& buffer, CMTime presentationTime) {}
};

class AVSampleBufferRenderSynchronizer : public std::enable_shared_from_this<AVSampleBufferRenderSynchronizer> {
public:
    static std::shared_ptr<AVSampleBufferRenderSynchronizer> make();

    float rate() const;
    // Keeps the current time.
    void setRate(float rate);
    // The clock reads `time` now and runs at `rate` from here.
    void setRate(float rate, CMTime time);
    CMTime currentTime() const;
    void setDelaysRateChangeUntilHasSufficientMediaData(bool delays);
    bool delaysRateChangeUntilHasSufficientMediaData() const;

    void addRenderer(const std::shared_ptr<AVSampleBufferVideoRenderer>& renderer);
    // At an invalid time: at once. The completion (if any) runs once the renderer is out.
    void removeRenderer(const std::shared_ptr<AVSampleBufferVideoRenderer>& renderer, CMTime atTime,
                        std::function<void(bool)> completion);
    std::vector<std::shared_ptr<AVSampleBufferVideoRenderer>> renderers() const;

    // The clock at a host time, and the host time at which it reaches a media time (none while stopped or when the
    // time is behind the anchor at rate 0).
    double mediaTime(uint64_t hostTime) const;
    std::optional<uint64_t> hostTime(double mediaTime) const;

private:
    AVSampleBufferRenderSynchronizer() = default;
    void notifyRenderers();

    mutable std::mutex mutex_;
    float rate_ = 0;
    double anchorTime_ = 0;
    uint64_t anchorHost_ = 0;
    bool delays_ = true;
    std::vector<std::weak_ptr<AVSampleBufferVideoRenderer>> renderers_;
};

enum class AVQueuedSampleBufferRenderingStatus { unknown, rendering, failed };

class AVSampleBufferVideoRenderer : public std::enable_shared_from_this<AVSampleBufferVideoRenderer> {
public:
    static constexpr size_t kDefaultCapacity = 3;
    static std::shared_ptr<AVSampleBufferVideoRenderer> make(size_t capacity = kDefaultCapacity);
    ~AVSampleBufferVideoRenderer();

    AVQueuedSampleBufferRenderingStatus status() const;
    bool requiresFlushToResumeDecoding() const;
    bool isReadyForMoreMediaData() const;
    // Buffers without an image, or past the queue's bound, put the renderer in the failed state.
    void enqueue(const CMSampleBufferRef& buffer);
    // Drops the queued buffers (reported as drops) and clears a failure; the picture on screen stays.
    void flush();
    void flushWithRemovalOfDisplayedImage(bool removeDisplayedImage, std::function<void()> completion);
    // Calls the block on the queue whenever the renderer becomes ready (and at once when it is), until stopped.
    void requestMediaDataWhenReady(DispatchQueuePtr queue, Block block);
    void stopRequestingMediaData();
    bool isRequestingMediaData() const;

    CMSampleBufferRef displayedSampleBuffer() const;
    size_t queuedCount() const;
    void setProbe(std::shared_ptr<AVSampleBufferProbe> probe);
    // Told (on the renderer's queue) whenever the picture on screen changes; null when it was removed.
    void setDisplayChangeHandler(std::function<void(const CVPixelBufferRef&)> handler);
    // Told whenever another picture becomes the next to show (on the thread that enqueued it or presented the one
    // before), so it can be made ready ahead of its time.
    void setUpcomingHandler(std::function<void(const CVPixelBufferRef&)> handler);

    // Fault injection (tests): the renderer fails, or needs a flush before it decodes again.
    void simulateFailure();
    void simulateRequiresFlushToResumeDecoding();

    // Runs what is due now (the host clock); also runs on its own at each buffer's time.
    void present();

private:
    friend class AVSampleBufferRenderSynchronizer;
    explicit AVSampleBufferVideoRenderer(size_t capacity);
    void attach(const std::shared_ptr<AVSampleBufferRenderSynchronizer>& synchronizer);
    void detach();
    void timebaseDidChange();
    void schedule();
    void notifyReadyIfRequested();
    double mediaTimeNow(uint64_t host, const std::shared_ptr<AVSampleBufferRenderSynchronizer>& sync) const;
    std::optional<uint64_t> dueHostTime(double pts, const std::shared_ptr<AVSampleBufferRenderSynchronizer>& sync) const;

    const DispatchQueuePtr queue_;
    const size_t capacity_;
    mutable std::mutex mutex_;
    std::recursive_mutex presentMutex_;  // one present at a time: the probe hears of pictures in order
    std::deque<CMSampleBufferRef> queued_;
    CMSampleBufferRef displayed_;
    AVQueuedSampleBufferRenderingStatus status_ = AVQueuedSampleBufferRenderingStatus::unknown;
    bool requiresFlush_ = false;
    std::weak_ptr<AVSampleBufferRenderSynchronizer> synchronizer_;
    std::shared_ptr<AVSampleBufferProbe> probe_;
    std::function<void(const CVPixelBufferRef&)> displayChange_;
    std::function<void(const CVPixelBufferRef&)> upcoming_;
    DispatchQueuePtr requestQueue_;
    Block requestBlock_;
    bool requesting_ = false;
    uint64_t scheduledHost_ = 0;  // the pending present's host time, 0 when none
};

// Pixel-buffer contents of a layer: converted to a bitmap only when the layer is composited.
// A picture converted and scaled ahead of its showing: premultiplied BGRA, rows of width × 4 bytes.
struct PreparedPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// Converts and scales the picture due next on a queue of its own, at the size the layer's pictures were last drawn
// at, so that drawing it on the main thread is a copy of rows. It keeps the next picture and a few spare buffers.
class PicturePreparer : public std::enable_shared_from_this<PicturePreparer> {
public:
    static std::shared_ptr<PicturePreparer> make();
    // The size (pixels) a picture was drawn at; later pictures are prepared at it.
    void noteDrawnSize(int width, int height);
    // Prepares a picture in the background (nothing while no size is known).
    void prepare(const CVPixelBufferRef& buffer);
    // The prepared picture of a buffer, handed out once; one being made is waited for a little while.
    std::shared_ptr<const PreparedPicture> take(const CVPixelBuffer* buffer);
    // How many pictures were prepared so far (tests).
    uint64_t preparedCount() const;

private:
    PicturePreparer() = default;
    void run(const CVPixelBufferRef& buffer);
    DispatchQueuePtr queue_;
    std::atomic<uint64_t> size_{0};  // width << 32 | height
    mutable std::mutex mutex_;       // below
    struct Entry {
        CVPixelBufferRef buffer;
        std::shared_ptr<const PreparedPicture> picture;
    };
    std::deque<Entry> ready_;
    std::vector<const CVPixelBuffer*> pending_;  // asked for, not made yet
    std::condition_variable made_;
    std::vector<std::vector<uint8_t>> spare_;
    uint64_t prepared_ = 0;
};

class PixelBufferContents final : public LayerContents {
public:
    explicit PixelBufferContents(CVPixelBufferRef buffer, std::shared_ptr<PicturePreparer> preparer = nullptr,
                                 std::shared_ptr<const PreparedPicture> prepared = nullptr)
        : buffer_(std::move(buffer)), preparer_(std::move(preparer)), prepared_(std::move(prepared)) {}
    Image image() const override;
    std::optional<Size> pixelSize() const override;
    // Copies the prepared picture when it has the destination's size; otherwise converts and scales the frame with
    // swscale straight into the target's pixels.
    bool drawDirect(const GraphicsContext::DirectTarget& target, const Rect& destination) const override;
    // A picture of a YUV format has no alpha.
    bool isOpaque() const override;
    const CVPixelBufferRef& pixelBuffer() const { return buffer_; }
    bool isPrepared() const { return prepared_ != nullptr; }

private:
    CVPixelBufferRef buffer_;
    std::shared_ptr<PicturePreparer> preparer_;
    std::shared_ptr<const PreparedPicture> prepared_;
    mutable std::mutex mutex_;
    mutable std::optional<Image> image_;
};

// A bitmap of a decoded picture (planar, bi-planar or packed YUV, 8 or 10 bits, or BGRA), with the matrix and range
// its attachments and format name. Invalid for formats it does not know.
Image imageFromPixelBuffer(const CVPixelBuffer& buffer);
// Converts a decoded picture to premultiplied BGRA, scaled to width × height, into memory rows of `stride` bytes.
// False for formats it does not know.
bool convertPixelBuffer(const CVPixelBuffer& buffer, uint8_t* destination, size_t stride, int width, int height);

enum class AVLayerVideoGravity { resize, resizeAspect, resizeAspectFill };

class AVSampleBufferDisplayLayer : public Layer {
public:
    static std::shared_ptr<AVSampleBufferDisplayLayer> make();
    AVSampleBufferDisplayLayer();

    const std::shared_ptr<AVSampleBufferVideoRenderer>& sampleBufferRenderer() const { return renderer_; }
    void enqueue(const CMSampleBufferRef& buffer) { renderer_->enqueue(buffer); }
    bool isReadyForMoreMediaData() const { return renderer_->isReadyForMoreMediaData(); }
    void flush() { renderer_->flush(); }
    AVLayerVideoGravity videoGravity() const;
    void setVideoGravity(AVLayerVideoGravity gravity);

    // The picture on screen never animates in.
    std::optional<LayerAction> actionForKey(const std::string& key) const override;

    const std::shared_ptr<PicturePreparer>& picturePreparer() const { return preparer_; }

private:
    std::shared_ptr<AVSampleBufferVideoRenderer> renderer_;
    std::shared_ptr<PicturePreparer> preparer_ = PicturePreparer::make();
};

}  // namespace platform
