/*
 * Shows timed video sample buffers against a clock and converts their pictures to BGRA for
 * drawing. Enqueued buffers wait in the renderer until the synchronizer's media time, or host time
 * in seconds when there is none, reaches their timestamps; present() then shows the last one due
 * and hands its picture to the display layer. Meanwhile the layer's preparer converts the next
 * picture on its own queue at the size last drawn, and the layer collects the result when that
 * picture is shown. The renderer calls its probe and handlers after releasing its state mutex, so
 * that they can call back into it.
 */
#include "platform/avfoundation/SampleBufferDisplay.h"
#include "platform/videotoolbox/VTPixelTransferSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace platform {

namespace {

// The capacity by itself only ends readiness; enqueue() goes on accepting buffers up to this
// bound. With a capacity of 3, the 13th waiting buffer pushes out the first.
constexpr size_t kHardBoundFactor = 4;  // enqueueing past this many times the capacity drops the oldest buffer

// A missing attachment, or one that holds no bool, counts as false.
bool displaysImmediately(const CMSampleBuffer& buffer) {
    auto value = buffer.sampleAttachment(0, kCMSampleAttachmentKey_DisplayImmediately);
    return value && value->get<bool>() && *value->get<bool>();
}

double ptsSeconds(const CMSampleBuffer& buffer) { return CMTimeGetSeconds(buffer.presentationTimeStamp()); }

}  // namespace

// ---- synchroniser -----------------------------------------------------------------------------------------------

std::shared_ptr<AVSampleBufferRenderSynchronizer> AVSampleBufferRenderSynchronizer::make() {
    auto sync = std::shared_ptr<AVSampleBufferRenderSynchronizer>(new AVSampleBufferRenderSynchronizer());
    sync->anchorHost_ = Clock::current()->now();
    return sync;
}

float AVSampleBufferRenderSynchronizer::rate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rate_;
}

// The clock is a line through an anchor: it read anchorTime_ at host time anchorHost_
// (nanoseconds) and advances rate_ seconds per second. Anchored at 10 s with rate 2, it reads 11 s
// after 500 ms.
double AVSampleBufferRenderSynchronizer::mediaTime(uint64_t host) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Converting before subtracting lets a host time earlier than the anchor give a negative
    // elapsed time, where unsigned arithmetic would wrap around.
    const double elapsed = (double(host) - double(anchorHost_)) / 1e9;
    return anchorTime_ + elapsed * rate_;
}

// The inverse of mediaTime(): when the clock reads t. Anchored at 10 s with rate 2, t = 11 falls
// 500 ms after the anchor. There is no answer for a time that is not finite, for a stopped clock
// that has not reached t, or for a negative rate.
std::optional<uint64_t> AVSampleBufferRenderSynchronizer::hostTime(double t) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!std::isfinite(t)) return std::nullopt;
    if (rate_ > 0) {
        const double host = double(anchorHost_) + (t - anchorTime_) / rate_ * 1e9;
        // A moment before the host clock's zero becomes 0, since a negative value does not fit the
        // unsigned result.
        return host <= 0 ? 0 : uint64_t(std::llround(host));
    }
    // On a stopped clock, whatever lies at or before the anchor is due already, so the anchor's
    // own host time serves as the answer.
    if (rate_ == 0 && t <= anchorTime_) return anchorHost_;
    return std::nullopt;
}

void AVSampleBufferRenderSynchronizer::setRate(float rate) {
    const uint64_t now = Clock::current()->now();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The anchor moves to the present at the old rate before the new one is stored, so media
        // time does not jump. Anchored at 10 s and run at rate 1 for 3 s, a clock set to rate 0
        // stays at 13 s.
        anchorTime_ = anchorTime_ + (double(now) - double(anchorHost_)) / 1e9 * rate_;
        anchorHost_ = now;
        rate_ = rate;
    }
    // Must follow the release of the lock, because renderers() takes the same mutex again.
    notifyRenderers();
}

void AVSampleBufferRenderSynchronizer::setRate(float rate, CMTime time) {
    const uint64_t now = Clock::current()->now();
    const double seconds = CMTimeGetSeconds(time);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An invalid or indefinite time converts to a value that is not finite; the clock then
        // carries on from where it is, as in the overload without a time.
        anchorTime_ = std::isfinite(seconds) ? seconds
                                             : anchorTime_ + (double(now) - double(anchorHost_)) / 1e9 * rate_;
        anchorHost_ = now;
        rate_ = rate;
    }
    notifyRenderers();
}

CMTime AVSampleBufferRenderSynchronizer::currentTime() const {
    return CMTimeMakeWithSeconds(mediaTime(Clock::current()->now()), 600000);
}

void AVSampleBufferRenderSynchronizer::setDelaysRateChangeUntilHasSufficientMediaData(bool delays) {
    std::lock_guard<std::mutex> lock(mutex_);
    delays_ = delays;
}

bool AVSampleBufferRenderSynchronizer::delaysRateChangeUntilHasSufficientMediaData() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delays_;
}

void AVSampleBufferRenderSynchronizer::addRenderer(const std::shared_ptr<AVSampleBufferVideoRenderer>& renderer) {
    if (!renderer) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Renderers are held weakly, and adding one a second time changes nothing.
        for (auto& r : renderers_)
            if (r.lock() == renderer) return;
        renderers_.push_back(renderer);
    }
    // attach() takes the renderer's mutex, and present() holds that mutex while hostTime() takes
    // this one. Calling attach() under the lock would nest the two in the opposite order and could
    // deadlock.
    renderer->attach(shared_from_this());
}

void AVSampleBufferRenderSynchronizer::removeRenderer(const std::shared_ptr<AVSampleBufferVideoRenderer>& renderer,
                                                      CMTime, std::function<void(bool)> completion) {
    bool removed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Entries whose renderer no longer exists are swept out in the same pass.
        auto it = std::remove_if(renderers_.begin(), renderers_.end(), [&](auto& r) {
            auto locked = r.lock();
            return !locked || locked == renderer;
        });
        removed = it != renderers_.end();
        renderers_.erase(it, renderers_.end());
    }
    if (renderer) renderer->detach();
    // The completion runs later on a global queue, so it may call back into the synchronizer
    // freely.
    if (completion) DispatchQueue::global()->async([completion, removed] { completion(removed); });
}

// The list holds strong references, so the renderers stay alive while notifyRenderers() walks it
// without the lock.
std::vector<std::shared_ptr<AVSampleBufferVideoRenderer>> AVSampleBufferRenderSynchronizer::renderers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<AVSampleBufferVideoRenderer>> list;
    for (auto& r : renderers_)
        if (auto locked = r.lock()) list.push_back(locked);
    return list;
}

void AVSampleBufferRenderSynchronizer::notifyRenderers() {
    for (auto& r : renderers()) r->timebaseDidChange();
}

// ---- video renderer ---------------------------------------------------------------------------------------------

std::shared_ptr<AVSampleBufferVideoRenderer> AVSampleBufferVideoRenderer::make(size_t capacity) {
    return std::shared_ptr<AVSampleBufferVideoRenderer>(new AVSampleBufferVideoRenderer(capacity));
}

// A capacity of 0 would mean a renderer that is never ready and a hard bound that drops each
// buffer as it arrives, hence the minimum of 1.
AVSampleBufferVideoRenderer::AVSampleBufferVideoRenderer(size_t capacity)
    : queue_(DispatchQueue::makeSerial("com.tavren.sampleBufferRenderer")), capacity_(std::max<size_t>(capacity, 1)) {}

AVSampleBufferVideoRenderer::~AVSampleBufferVideoRenderer() = default;

AVQueuedSampleBufferRenderingStatus AVSampleBufferVideoRenderer::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

bool AVSampleBufferVideoRenderer::requiresFlushToResumeDecoding() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requiresFlush_;
}

// notifyReadyIfRequested() repeats this test under its own lock instead of calling here, since the
// mutex is not recursive.
bool AVSampleBufferVideoRenderer::isReadyForMoreMediaData() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queued_.size() < capacity_ && status_ != AVQueuedSampleBufferRenderingStatus::failed && !requiresFlush_;
}

size_t AVSampleBufferVideoRenderer::queuedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queued_.size();
}

CMSampleBufferRef AVSampleBufferVideoRenderer::displayedSampleBuffer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return displayed_;
}

void AVSampleBufferVideoRenderer::setProbe(std::shared_ptr<AVSampleBufferProbe> probe) {
    std::lock_guard<std::mutex> lock(mutex_);
    probe_ = std::move(probe);
}

void AVSampleBufferVideoRenderer::setDisplayChangeHandler(std::function<void(const CVPixelBufferRef&)> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    displayChange_ = std::move(handler);
}

void AVSampleBufferVideoRenderer::setUpcomingHandler(std::function<void(const CVPixelBufferRef&)> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    upcoming_ = std::move(handler);
}

void AVSampleBufferVideoRenderer::simulateFailure() {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = AVQueuedSampleBufferRenderingStatus::failed;
}

// Stops new buffers and media requests until flush() clears the flag; buffers already queued are
// still presented.
void AVSampleBufferVideoRenderer::simulateRequiresFlushToResumeDecoding() {
    std::lock_guard<std::mutex> lock(mutex_);
    requiresFlush_ = true;
}

// Changes the queue under the lock, gathers what has to be told to whom, and makes those calls
// afterwards. Showing the picture is left to the renderer's queue, even for a buffer that is
// already due.
void AVSampleBufferVideoRenderer::enqueue(const CMSampleBufferRef& buffer) {
    std::vector<CMSampleBufferRef> dropped;
    std::shared_ptr<AVSampleBufferProbe> probe;
    std::function<void(const CVPixelBufferRef&)> upcoming;
    CVPixelBufferRef next;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only valid buffers with a picture enter the queue; present() and schedule() rely on that
        // when they dereference its entries. An unusable one puts the renderer in the failed
        // state.
        if (!buffer || !buffer->imageBuffer() || !buffer->isValid()) {
            status_ = AVQueuedSampleBufferRenderingStatus::failed;
            return;
        }
        if (status_ == AVQueuedSampleBufferRenderingStatus::failed || requiresFlush_) return;  // until flushed
        queued_.push_back(buffer);
        while (queued_.size() > capacity_ * kHardBoundFactor) {
            dropped.push_back(queued_.front());
            queued_.pop_front();
        }
        probe = probe_;
        // The front of the queue is new only if the queue was empty or its oldest entries were
        // just dropped. In other cases the next picture is unchanged and needs no announcement.
        if (queued_.size() == 1 || !dropped.empty()) {
            upcoming = upcoming_;
            next = queued_.front()->imageBuffer();
        }
    }
    if (upcoming && next) upcoming(next);
    if (probe)
        for (auto& b : dropped) probe->didDrop(b, b->presentationTimeStamp());
    auto self = shared_from_this();
    queue_->async([self] { self->present(); });
}

// Empties the queue, reports each waiting buffer as dropped and lifts the states in which
// enqueue() refuses buffers. The displayed picture stays.
void AVSampleBufferVideoRenderer::flush() {
    std::deque<CMSampleBufferRef> dropped;
    std::shared_ptr<AVSampleBufferProbe> probe;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(queued_);
        if (status_ == AVQueuedSampleBufferRenderingStatus::failed) status_ = AVQueuedSampleBufferRenderingStatus::unknown;
        requiresFlush_ = false;
        // 0 means that no timer is counted on, so the next buffer gets one of its own even if the
        // old one was due sooner. The old timer still fires, and simply presents whatever is due
        // then.
        scheduledHost_ = 0;
        probe = probe_;
    }
    if (probe)
        for (auto& b : dropped) probe->didDrop(b, b->presentationTimeStamp());
    notifyReadyIfRequested();
}

void AVSampleBufferVideoRenderer::flushWithRemovalOfDisplayedImage(bool remove, std::function<void()> completion) {
    flush();
    if (remove) {
        std::function<void(const CVPixelBufferRef&)> handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            displayed_.reset();
            handler = displayChange_;
        }
        // A null picture makes the display layer's handler clear the layer's contents.
        if (handler) handler(nullptr);
    }
    // The renderer's queue is serial, so the completion runs after the presents queued before it.
    if (completion) queue_->async(completion);
}

// The block is queued at once if there is room, and again after a flush or a shown buffer as long
// as there is room, until stopRequestingMediaData(). It is expected to enqueue what it has and
// return.
void AVSampleBufferVideoRenderer::requestMediaDataWhenReady(DispatchQueuePtr queue, Block block) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requestQueue_ = std::move(queue);
        requestBlock_ = std::move(block);
        requesting_ = true;
    }
    notifyReadyIfRequested();
}

// A block that was already handed to its queue still runs once after this.
void AVSampleBufferVideoRenderer::stopRequestingMediaData() {
    std::lock_guard<std::mutex> lock(mutex_);
    requesting_ = false;
    requestBlock_ = nullptr;
    requestQueue_.reset();
}

bool AVSampleBufferVideoRenderer::isRequestingMediaData() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requesting_;
}

void AVSampleBufferVideoRenderer::notifyReadyIfRequested() {
    DispatchQueuePtr queue;
    Block block;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool ready =
            queued_.size() < capacity_ && status_ != AVQueuedSampleBufferRenderingStatus::failed && !requiresFlush_;
        if (!requesting_ || !ready || !requestQueue_ || !requestBlock_) return;
        // Copied under the lock, because stopRequestingMediaData() may clear both members before
        // the block is queued.
        queue = requestQueue_;
        block = requestBlock_;
    }
    queue->async(block);
}

void AVSampleBufferVideoRenderer::attach(const std::shared_ptr<AVSampleBufferRenderSynchronizer>& synchronizer) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Held weakly: once the synchronizer is gone, the renderer falls back to the host clock as
        // if detached.
        synchronizer_ = synchronizer;
        scheduledHost_ = 0;
    }
    timebaseDidChange();
}

void AVSampleBufferVideoRenderer::detach() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        synchronizer_.reset();
        scheduledHost_ = 0;
    }
    timebaseDidChange();
}

void AVSampleBufferVideoRenderer::timebaseDidChange() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        scheduledHost_ = 0;  // the pending time no longer holds
    }
    auto self = shared_from_this();
    queue_->async([self] { self->present(); });
}

double AVSampleBufferVideoRenderer::mediaTimeNow(uint64_t host,
                                                 const std::shared_ptr<AVSampleBufferRenderSynchronizer>& sync) const {
    return sync ? sync->mediaTime(host) : double(host) / 1e9;
}

// Goes the other way from mediaTimeNow(), with the same fallback to host time. Timestamps at or
// below zero give 0, a moment already past.
std::optional<uint64_t> AVSampleBufferVideoRenderer::dueHostTime(
    double pts, const std::shared_ptr<AVSampleBufferRenderSynchronizer>& sync) const {
    if (sync) return sync->hostTime(pts);
    if (!std::isfinite(pts)) return std::nullopt;
    return pts <= 0 ? 0 : uint64_t(std::llround(pts * 1e9));
}

// Takes buffers off the front until one lies in the future, shows the last one taken and reports
// the others as dropped. At t = 1.00 with 0.92, 0.96, 1.00 and 1.04 queued, the first two are
// dropped, 1.00 is shown and a timer is set for 1.04.
void AVSampleBufferVideoRenderer::present() {
    // A present scheduled on the renderer's queue and one asked for directly must not interleave: the second would
    // return before the first has told the probe and the layer what it showed.
    std::lock_guard<std::recursive_mutex> presenting(presentMutex_);
    const uint64_t now = Clock::current()->now();
    std::shared_ptr<AVSampleBufferRenderSynchronizer> sync;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // One strong reference serves the whole selection, so the media time and the due times
        // below come from the same clock.
        sync = synchronizer_.lock();
    }
    const double t = mediaTimeNow(now, sync);
    std::vector<CMSampleBufferRef> dropped;
    CMSampleBufferRef shown;
    uint64_t shownHost = now;
    std::shared_ptr<AVSampleBufferProbe> probe;
    std::function<void(const CVPixelBufferRef&)> handler, upcoming;
    CVPixelBufferRef next;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (!queued_.empty()) {
            const CMSampleBufferRef& b = queued_.front();
            const double pts = ptsSeconds(*b);
            // A buffer without a finite timestamp would never come due and would hold up the queue
            // for good, so it is shown at once.
            const bool immediate = displaysImmediately(*b) || !std::isfinite(pts);
            // The queue is in order of arrival, not sorted by time: the first buffer that is not
            // due holds back those behind it.
            if (!immediate && !(pts <= t)) break;
            if (shown) dropped.push_back(shown);
            shown = b;
            shownHost = now;
            // The probe is told when the picture was due, not when the queue got round to it, and
            // never a time after now. Due at 5.000 s and presented at 5.003 s, it is reported with
            // 5.000 s.
            if (!immediate)
                if (auto due = dueHostTime(pts, sync)) shownHost = std::min(*due, now);
            // b refers into the queue and is no longer usable after this; shown keeps its own
            // reference.
            queued_.pop_front();
        }
        if (shown) {
            displayed_ = shown;
            status_ = AVQueuedSampleBufferRenderingStatus::rendering;
            if (!queued_.empty()) {
                upcoming = upcoming_;
                next = queued_.front()->imageBuffer();
            }
        }
        probe = probe_;
        handler = displayChange_;
    }
    if (probe) {
        for (auto& b : dropped) probe->didDrop(b, b->presentationTimeStamp());
        if (shown) probe->didDisplay(shown, shown->presentationTimeStamp(), shownHost);
    }
    if (shown && handler) handler(shown->imageBuffer());
    // The next picture is announced only once the layer shows this one: the picture it showed before is let go by
    // then, so the next is made in its buffer rather than in a third one at the window's size (8 MB at 1080p).
    if (upcoming && next) upcoming(next);
    schedule();
    // A buffer has left the queue only if one was shown, so only then can room have appeared.
    if (shown) notifyReadyIfRequested();
}

// Sets a timer for the buffer at the front of the queue. present() ends by calling this, so each
// timer that fires leads to the next one.
void AVSampleBufferVideoRenderer::schedule() {
    std::shared_ptr<AVSampleBufferRenderSynchronizer> sync;
    double pts;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queued_.empty()) return;
        sync = synchronizer_.lock();
        pts = ptsSeconds(*queued_.front());
    }
    auto due = dueHostTime(pts, sync);
    if (!due) return;  // a stopped clock: the next rate change presents again
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A pending timer that fires at this time or sooner is enough, since its present() will
        // schedule again.
        if (scheduledHost_ != 0 && scheduledHost_ <= *due) return;
        // 0 is reserved for no timer, so a due time of 0 is recorded as 1.
        scheduledHost_ = std::max<uint64_t>(*due, 1);
    }
    // The timer may lie far ahead, so it must not keep the renderer alive, unlike the blocks that
    // present immediately.
    std::weak_ptr<AVSampleBufferVideoRenderer> weak = weak_from_this();
    queue_->asyncAfter(DispatchTime{*due}, [weak] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            // Cleared before present(), or the schedule() at its end would take this spent timer
            // for a pending one and set none.
            self->scheduledHost_ = 0;
        }
        self->present();
    });
}

// ---- pictures ---------------------------------------------------------------------------------------------------

namespace {

// Whether a picture carries an HDR signal (PQ or HLG) by its transfer function.
bool carriesHDRSignal(const CVPixelBuffer& buffer) {
    // A transfer function that is absent or not stored as a string counts as no HDR signal.
    auto transfer = buffer.attachment(kCVImageBufferTransferFunctionKey);
    const std::string* name = transfer ? transfer->get<std::string>() : nullptr;
    return name && (*name == kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ ||
                    *name == kCVImageBufferTransferFunction_ITU_R_2100_HLG);
}

// An HDR picture at the destination size tone-mapped to BT.709 SDR (8-bit 4:2:0, video range, tagged so), as the
// system does for a screen without HDR; none when the transfer fails. One session and picture per thread, like the
// scaler.
const CVPixelBuffer* toneMappedForScreen(const CVPixelBuffer& buffer, int dw, int dh) {
    thread_local VTPixelTransferSessionRef session;
    thread_local CVPixelBufferRef sdr;
    if (!session) {
        if (VTPixelTransferSessionCreate(&session) != 0) return nullptr;
        VTSessionSetProperty(session, kVTPixelTransferPropertyKey_DestinationColorPrimaries,
                             CFValue(kCVImageBufferColorPrimaries_ITU_R_709_2));
        VTSessionSetProperty(session, kVTPixelTransferPropertyKey_DestinationTransferFunction,
                             CFValue(kCVImageBufferTransferFunction_ITU_R_709_2));
        VTSessionSetProperty(session, kVTPixelTransferPropertyKey_DestinationYCbCrMatrix,
                             CFValue(kCVImageBufferYCbCrMatrix_ITU_R_709_2));
    }
    // The same picture is written again for each frame and replaced only when the destination size
    // changes.
    if (!sdr || sdr->width() != dw || sdr->height() != dh) {
        sdr.reset();
        if (CVPixelBuffer::create(dw, dh, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, nullptr, &sdr) !=
                kCVReturnSuccess ||
            !sdr)
            return nullptr;
        // convertPixelBuffer() chooses its YCbCr coefficients by this tag.
        sdr->setAttachment(kCVImageBufferYCbCrMatrixKey, CFValue(kCVImageBufferYCbCrMatrix_ITU_R_709_2),
                           kCVAttachmentMode_ShouldPropagate);
    }
    if (VTPixelTransferSessionTransferImage(session, buffer, *sdr) != 0) return nullptr;
    // The picture remains owned by the thread's cache. The pointer is good only until the next
    // call on this thread, which may overwrite or replace it.
    return sdr.get();
}

}  // namespace

// Writes the picture as dw by dh BGRA pixels, with rows stride bytes apart; the destination needs
// room for dh such rows. The result is false for a pixel format not listed below, for a size that
// is not positive, or when the scaler or tone mapping fails.
bool convertPixelBuffer(const CVPixelBuffer& buffer, uint8_t* destination, size_t stride, int dw, int dh) {
    // A picture handed on with its HDR signal is shown tone-mapped: drawn as it is, its PQ or HLG levels would read
    // as BT.709's, washed out and dim.
    if (dw > 0 && dh > 0 && carriesHDRSignal(buffer)) {
        const CVPixelBuffer* sdr = toneMappedForScreen(buffer, dw, dh);
        // The SDR picture already has the destination's size, so this second call only converts it
        // to BGRA.
        return sdr && convertPixelBuffer(*sdr, destination, stride, dw, dh);
    }
    const std::string f = fourCCString(buffer.pixelFormatType());
    AVPixelFormat format = AV_PIX_FMT_NONE;
    // Set for formats whose levels span the full range. Video-range formats, where 8-bit luma runs
    // from 16 to 235, leave it false, and the scaler stretches them.
    bool full = false;
    if (f == "y420") format = AV_PIX_FMT_YUV420P;
    else if (f == "f420") format = AV_PIX_FMT_YUV420P, full = true;
    else if (f == "420v") format = AV_PIX_FMT_NV12;
    else if (f == "420f") format = AV_PIX_FMT_NV12, full = true;
    else if (f == "422v") format = AV_PIX_FMT_NV16;
    else if (f == "422f") format = AV_PIX_FMT_NV16, full = true;
    else if (f == "2vuy") format = AV_PIX_FMT_UYVY422;
    else if (f == "yuvs") format = AV_PIX_FMT_YUYV422;
    else if (f == "yuvf") format = AV_PIX_FMT_YUYV422, full = true;
    else if (f == "x420") format = AV_PIX_FMT_P010LE;
    else if (f == "xf20") format = AV_PIX_FMT_P010LE, full = true;
    else if (f == "x422") format = AV_PIX_FMT_NV20LE;
    else if (f == "xf22") format = AV_PIX_FMT_NV20LE, full = true;
    else if (f == "BGRA") format = AV_PIX_FMT_BGRA, full = true;
    if (format == AV_PIX_FMT_NONE || dw <= 0 || dh <= 0) return false;
    const int w = buffer.width(), h = buffer.height();
    if (w <= 0 || h <= 0) return false;
    // One scaler per thread, made again only when the picture's shape changes.
    thread_local SwsContext* cached = nullptr;
    // At equal sizes there is nothing to interpolate, so the cheaper point sampling does; any
    // other size is scaled bilinearly.
    const int flags = (dw == w && dh == h) ? SWS_POINT : SWS_BILINEAR;
    SwsContext* context =
        sws_getCachedContext(cached, w, h, format, dw, dh, AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
    if (!context) return false;
    cached = context;
    // A picture without a matrix tag, or with one not named here, is converted with the scaler's
    // default coefficients.
    int matrix = SWS_CS_DEFAULT;
    if (auto m = buffer.attachment(kCVImageBufferYCbCrMatrixKey); m && m->get<std::string>()) {
        const std::string& name = *m->get<std::string>();
        if (name == kCVImageBufferYCbCrMatrix_ITU_R_709_2) matrix = SWS_CS_ITU709;
        else if (name == kCVImageBufferYCbCrMatrix_ITU_R_2020) matrix = SWS_CS_BT2020;
        else if (name == kCVImageBufferYCbCrMatrix_SMPTE_240M_1995) matrix = SWS_CS_SMPTE240M;
    }
    // Set on each call, since a reused scaler may still hold the matrix and range of the picture
    // before. The output is full range; 0 leaves the brightness alone, and 1 << 16 is 1.0 in 16.16
    // fixed point for contrast and saturation. BGRA input has no such matrix to set.
    if (format != AV_PIX_FMT_BGRA)
        sws_setColorspaceDetails(context, sws_getCoefficients(matrix), full ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT),
                                 1, 0, 1 << 16, 1 << 16);
    const uint8_t* src[4] = {nullptr, nullptr, nullptr, nullptr};
    int srcStride[4] = {0, 0, 0, 0};
    // A packed picture may report no planes at all; it counts as one, read through the base
    // address of the whole buffer.
    const size_t planes = buffer.planeCount() > 1 ? buffer.planeCount() : 1;
    for (size_t i = 0; i < planes && i < 3; ++i) {
        src[i] = planes > 1 ? buffer.baseAddressOfPlane(i) : buffer.baseAddress();
        srcStride[i] = int(planes > 1 ? buffer.bytesPerRowOfPlane(i) : buffer.bytesPerRow());
    }
    uint8_t* dst[4] = {destination, nullptr, nullptr, nullptr};
    int dstStride[4] = {int(stride), 0, 0, 0};
    // sws_scale() returns the number of rows it wrote, so zero or a negative error code means
    // failure.
    return sws_scale(context, src, srcStride, 0, h, dst, dstStride) > 0;
}

// Converts at the picture's own size, one 32-bit value per pixel with no padding between rows. An
// empty or unconvertible picture gives an empty Image.
Image imageFromPixelBuffer(const CVPixelBuffer& buffer) {
    const int w = buffer.width(), h = buffer.height();
    if (w <= 0 || h <= 0) return Image();
    std::vector<uint32_t> pixels(size_t(w) * size_t(h));
    if (!convertPixelBuffer(buffer, reinterpret_cast<uint8_t*>(pixels.data()), size_t(w) * 4, w, h)) return Image();
    return Image::fromPixels(w, h, pixels.data(), size_t(w) * 4);
}

std::optional<Size> PixelBufferContents::pixelSize() const {
    if (!buffer_) return std::nullopt;
    return Size{double(buffer_->width()), double(buffer_->height())};
}

// BGRA is the one format here that may carry alpha. Without a buffer nothing is covered, so that
// is not opaque either.
bool PixelBufferContents::isOpaque() const {
    return buffer_ && fourCCString(buffer_->pixelFormatType()) != "BGRA";
}

// Returns false only when the picture could not be drawn: no buffer, no target pixels or a failed
// conversion. An empty or fully clipped destination counts as done.
bool PixelBufferContents::drawDirect(const GraphicsContext::DirectTarget& target, const Rect& destination) const {
    if (!buffer_ || !target.pixels) return false;
    // Each edge is rounded by itself and the size taken from the difference, so neighbouring
    // rectangles meet without a gap. Edges at 10.4 and 20.6 become 10 and 21, a width of 11.
    const int x0 = int(std::lround(destination.minX())), y0 = int(std::lround(destination.minY()));
    const int x1 = int(std::lround(destination.maxX())), y1 = int(std::lround(destination.maxY()));
    const int w = x1 - x0, h = y1 - y0;
    if (w <= 0 || h <= 0) return true;
    // The visible part: the destination within the clip (whole pixels inside it).
    const int cx0 = std::max(x0, int(std::ceil(target.clip.minX()))), cy0 = std::max(y0, int(std::ceil(target.clip.minY())));
    const int cx1 = std::min(x1, int(std::floor(target.clip.maxX()))), cy1 = std::min(y1, int(std::floor(target.clip.maxY())));
    if (cx1 <= cx0 || cy1 <= cy0) return true;
    // Reported before it is known whether a prepared picture fits, so that after a resize the
    // following pictures are made at the new size while this one is converted here.
    if (preparer_) preparer_->noteDrawnSize(w, h);
    if (prepared_ && prepared_->width == w && prepared_->height == h) {
        // Made ready off the main thread at this size: the visible rows are copied.
        for (int y = cy0; y < cy1; ++y)
            std::memcpy(target.pixels + size_t(y) * target.stride + size_t(cx0) * 4,
                        prepared_->pixels.data() + (size_t(y - y0) * size_t(w) + size_t(cx0 - x0)) * 4,
                        size_t(cx1 - cx0) * 4);
        return true;
    }
    if (cx0 == x0 && cy0 == y0 && cx1 == x1 && cy1 == y1) {
        // Wholly visible: scaled straight into the target's pixels.
        return convertPixelBuffer(*buffer_, target.pixels + size_t(y0) * target.stride + size_t(x0) * 4, target.stride,
                                  w, h);
    }
    // Partly clipped: scaled once into a row buffer of the destination's size, the visible rows copied.
    std::vector<uint8_t> scaled(size_t(w) * size_t(h) * 4);
    if (!convertPixelBuffer(*buffer_, scaled.data(), size_t(w) * 4, w, h)) return false;
    for (int y = cy0; y < cy1; ++y)
        std::memcpy(target.pixels + size_t(y) * target.stride + size_t(cx0) * 4,
                    scaled.data() + (size_t(y - y0) * size_t(w) + size_t(cx0 - x0)) * 4, size_t(cx1 - cx0) * 4);
    return true;
}

// Built on first request and kept. The mutex guards that cache, since this const method may be
// called from several threads.
Image PixelBufferContents::image() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!image_ && buffer_) image_ = imageFromPixelBuffer(*buffer_);
    return image_ ? *image_ : Image();
}

// ---- pictures prepared ahead ------------------------------------------------------------------------------------

std::shared_ptr<PicturePreparer> PicturePreparer::make() {
    std::shared_ptr<PicturePreparer> preparer(new PicturePreparer());
    preparer->queue_ = DispatchQueue::makeSerial("picture preparation", QoS::userInteractive);
    return preparer;
}

void PicturePreparer::noteDrawnSize(int width, int height) {
    // Refusing sizes that are not positive keeps 0 free to mean that nothing has been drawn yet,
    // which prepare() tests for.
    if (width <= 0 || height <= 0 || width >= 65536 || height >= 65536) return;
    // Width in the upper 32 bits and height in the lower, so that one atomic exchange replaces
    // both and no reader sees a mixed pair. 1280 by 720 is stored as 1280 * 2^32 + 720.
    const uint64_t size = uint64_t(width) << 32 | uint64_t(height);
    // The usual case, a redraw at the same size, ends here without taking the lock.
    if (size_.exchange(size, std::memory_order_relaxed) == size) return;
    // A new size: what was made or kept at another size is of no more use (a window made smaller would otherwise
    // go on holding pictures at its former size).
    std::deque<Entry> stale;  // let go after the lock: their last release takes it
    std::lock_guard<std::mutex> lock(mutex_);
    spare_.clear();
    for (auto it = ready_.begin(); it != ready_.end();) {
        if (it->picture->width != width || it->picture->height != height) {
            stale.push_back(std::move(*it));
            it = ready_.erase(it);
        } else {
            ++it;
        }
    }
}

void PicturePreparer::prepare(const CVPixelBufferRef& buffer) {
    if (!buffer || size_.load(std::memory_order_relaxed) == 0) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the block is queued, so a take() that comes before the work has begun
        // waits for it instead of finding nothing. The block's reference keeps the address valid.
        pending_.push_back(buffer.get());
    }
    std::weak_ptr<PicturePreparer> weak = weak_from_this();
    queue_->async([weak, buffer] {
        if (auto self = weak.lock()) self->run(buffer);
    });
}

void PicturePreparer::run(const CVPixelBufferRef& buffer) {
    // However it ends, the buffer is no longer pending and a waiting take() looks again.
    struct Done {
        PicturePreparer& self;
        const CVPixelBuffer* buffer;
        // Declared first in run(), this object is destroyed last: the function's own lock is
        // released by then, and a finished picture is already in ready_ when the waiting take()
        // wakes.
        ~Done() {
            {
                std::lock_guard<std::mutex> lock(self.mutex_);
                // Only one entry goes: a buffer announced twice stays pending until its second run
                // ends.
                auto it = std::find(self.pending_.begin(), self.pending_.end(), buffer);
                if (it != self.pending_.end()) self.pending_.erase(it);
            }
            self.made_.notify_all();
        }
    } done{*this, buffer.get()};
    // The size is read when the work starts, not when it was queued, so a resize in between is
    // taken into account.
    const uint64_t size = size_.load(std::memory_order_relaxed);
    const int w = int(size >> 32), h = int(size & 0xffffffffu);
    if (w <= 0 || h <= 0) return;
    std::vector<uint8_t> pixels;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& e : ready_)
            if (e.buffer == buffer && e.picture->width == w && e.picture->height == h) return;  // made already
        if (!spare_.empty()) {
            pixels = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    const size_t bytes = size_t(w) * size_t(h) * 4;
    // Swapping with a new vector gives the old allocation back, where resize() could hold on to a
    // larger one.
    if (pixels.size() != bytes) std::vector<uint8_t>(bytes).swap(pixels);  // a spare of another size is let go
    auto* picture = new PreparedPicture{w, h, std::move(pixels)};
    // The buffer goes back to the spares when the last picture holding it is gone. One spare is all a steady run
    // uses (the picture shown, the next one made ready, the one being made): more would only raise the peak memory
    // after a hiccup, by a whole picture at the window's size each.
    std::weak_ptr<PicturePreparer> weak = weak_from_this();
    std::shared_ptr<const PreparedPicture> shared(picture, [weak](const PreparedPicture* p) {
        // A picture may outlive the preparer; its pixels are then simply freed with it.
        if (auto self = weak.lock()) {
            const uint64_t size = self->size_.load(std::memory_order_relaxed);
            std::lock_guard<std::mutex> lock(self->mutex_);
            if (self->spare_.empty() && (uint64_t(p->width) << 32 | uint64_t(p->height)) == size)
                self->spare_.push_back(std::move(const_cast<PreparedPicture*>(p)->pixels));
        }
        delete p;
    });
    // Written through the plain pointer, since shared gives read-only access; nobody else sees the
    // picture before it enters ready_. If the conversion fails, the deleter can put the pixels
    // back among the spares.
    if (!convertPixelBuffer(*buffer, picture->pixels.data(), size_t(w) * 4, w, h)) return;
    std::vector<Entry> stale;  // let go after the lock: their last release takes it
    std::lock_guard<std::mutex> lock(mutex_);
    ready_.push_back({buffer, std::move(shared)});
    ++prepared_;
    // Pictures never taken (flushed, or dropped before their time) make room for the new ones.
    while (ready_.size() > 2) {
        stale.push_back(std::move(ready_.front()));
        ready_.pop_front();
    }
}

// Hands over the picture prepared for this buffer, matched by address. After at most the wait
// below it returns null if there is none, and the drawing code then converts the buffer itself.
std::shared_ptr<const PreparedPicture> PicturePreparer::take(const CVPixelBuffer* buffer) {
    std::deque<Entry> passed;  // let go after the lock: their last release takes it
    std::unique_lock<std::mutex> lock(mutex_);
    // A picture still being made is worth a short wait: converting it on the main thread would cost more.
    made_.wait_for(lock, std::chrono::milliseconds(25),
                   [&] { return std::find(pending_.begin(), pending_.end(), buffer) == pending_.end(); });
    for (auto it = ready_.begin(); it != ready_.end(); ++it)
        if (it->buffer.get() == buffer) {
            auto picture = std::move(it->picture);
            // Those prepared before it were passed over (dropped as late, or flushed): none of them shows any more,
            // and each holds a picture at the window's size and its decoded frame.
            passed.assign(std::make_move_iterator(ready_.begin()), std::make_move_iterator(it));
            // With A and B ready and B asked for, A has moved to passed, B's picture is returned,
            // and both entries leave the list here.
            ready_.erase(ready_.begin(), it + 1);
            return picture;
        }
    return nullptr;
}

// Counts the pictures completed so far, including those that were never taken.
uint64_t PicturePreparer::preparedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return prepared_;
}

// ---- display layer ----------------------------------------------------------------------------------------------

AVSampleBufferDisplayLayer::AVSampleBufferDisplayLayer() : renderer_(AVSampleBufferVideoRenderer::make()) {
    setContentsGravity(ContentsGravity::resizeAspect);
}

std::shared_ptr<AVSampleBufferDisplayLayer> AVSampleBufferDisplayLayer::make() {
    auto layer = std::make_shared<AVSampleBufferDisplayLayer>();
    // The layer owns the renderer and the renderer owns its handlers, so a strong reference in a
    // handler would form a cycle and neither would ever be freed.
    std::weak_ptr<AVSampleBufferDisplayLayer> weak = layer;
    layer->renderer_->setDisplayChangeHandler([weak](const CVPixelBufferRef& buffer) {
        auto self = weak.lock();
        if (!self) return;
        // A null result from take() is acceptable here: the contents then convert the buffer when
        // they are drawn.
        self->setContents(buffer ? std::make_shared<PixelBufferContents>(buffer, self->preparer_,
                                                                         self->preparer_->take(buffer.get()))
                                 : nullptr);
    });
    // The next picture is converted and scaled ahead of its time, off the main thread.
    std::weak_ptr<PicturePreparer> preparer = layer->preparer_;
    layer->renderer_->setUpcomingHandler([preparer](const CVPixelBufferRef& buffer) {
        if (auto p = preparer.lock()) p->prepare(buffer);
    });
    return layer;
}

// The video gravity is not stored apart but read back from the contents gravity. One without a
// video counterpart reads as resizeAspect, which is also what the constructor sets.
AVLayerVideoGravity AVSampleBufferDisplayLayer::videoGravity() const {
    switch (contentsGravity()) {
        case ContentsGravity::resize: return AVLayerVideoGravity::resize;
        case ContentsGravity::resizeAspectFill: return AVLayerVideoGravity::resizeAspectFill;
        default: return AVLayerVideoGravity::resizeAspect;
    }
}

void AVSampleBufferDisplayLayer::setVideoGravity(AVLayerVideoGravity gravity) {
    switch (gravity) {
        case AVLayerVideoGravity::resize: setContentsGravity(ContentsGravity::resize); break;
        case AVLayerVideoGravity::resizeAspect: setContentsGravity(ContentsGravity::resizeAspect); break;
        case AVLayerVideoGravity::resizeAspectFill: setContentsGravity(ContentsGravity::resizeAspectFill); break;
    }
}

std::optional<LayerAction> AVSampleBufferDisplayLayer::actionForKey(const std::string& key) const {
    // The contents change with each picture shown, so they take the null action instead of one
    // Layer might supply; other keys keep Layer's behaviour.
    if (key == "contents") return LayerAction::nullAction;
    return Layer::actionForKey(key);
}

}  // namespace platform
