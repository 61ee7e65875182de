/*
 * Takes decoded pictures, deinterlaces and converts them as needed, and hands each one out when
 * the display clock reaches its time. FFVideoOutput keeps the units and the shared settings and
 * routes every call by stream; a unit does the work for one track. In a unit, putFrame goes
 * through the filter and the converter, putPixelBuffer through the converter alone, and both end
 * in frameCompletion, which queues the picture for nextImage. The image queue is reached through
 * the serial imageOperationQueue_, the filter under filterMutex_, and the converter pointer and
 * most settings under mutex_. Changing a colour setting drops the converter, and the next picture
 * makes a new one.
 */
#include "application/engine/video/FFVideoOutput.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

namespace tavren {

using namespace platform;

namespace {

// Process-wide; purposeFor reads it when the deep colour mode is automatic, so a change takes
// effect with the next converter made.
std::atomic<bool> gDisplayIsDeep{false};

// Newer FFmpeg headers carry this as a bit in flags and older ones as a field of its own; the
// macro tells which one is there.
bool frameIsInterlaced(const AVFrame* f) {
#ifdef AV_FRAME_FLAG_INTERLACED
    return (f->flags & AV_FRAME_FLAG_INTERLACED) != 0;
#else
    return f->interlaced_frame != 0;
#endif
}

bool frameIsKey(const AVFrame* f) {
#ifdef AV_FRAME_FLAG_KEY
    return (f->flags & AV_FRAME_FLAG_KEY) != 0;
#else
    return f->key_frame != 0;
#endif
}

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

}  // namespace

void setDisplayIsDeep(bool deep) { gDisplayIsDeep.store(deep); }
bool displayIsDeep() { return gDisplayIsDeep.load(); }

// ---- unit -------------------------------------------------------------------------------------------------------

FFVideoOutUnit::FFVideoOutUnit(std::shared_ptr<FFTrack> t)
    : stream(t ? t->stream() : nullptr), track(std::move(t)),
      timeBase_(stream ? stream->time_base : AVRational{1, 1}),
      imageOperationQueue_(DispatchQueue::makeSerial("com.tavren.imageQueue")) {}

FFVideoOutUnit::~FFVideoOutUnit() = default;

// A dropped converter's conversions still on their way land first: the re-seek that follows a colour change flushes
// the queue, and none of the old converter's pictures may arrive after that flush.
void FFVideoOutUnit::setHdrToneMapping(HDRToneMapping mapping) {
    // Setting the same mapping again keeps the converter and its pending work.
    if (hdrToneMapping_.exchange(mapping) == mapping) return;
    std::shared_ptr<FFFormatConverter> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Moved out under the lock, but waited for after it, so that other threads asking for the
        // converter or a setting are not held up by running conversions.
        dropped = std::move(converter_);
    }
    if (dropped) dropped->waitForPendingConversions();
}

std::optional<double> FFVideoOutUnit::hdrBrightnessLevel() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hdrBrightnessLevel_;
}

void FFVideoOutUnit::setHdrBrightnessLevel(std::optional<double> level) {
    std::shared_ptr<FFFormatConverter> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hdrBrightnessLevel_ = level;
        // Clearing the level leaves the present converter in use; the next one made then supplies
        // its own source luminance.
        if (!level) return;
        if (converter_) {
            auto current = converter_->sourceLuminance();
            // The converter already works with this level, so rebuilding it would gain nothing.
            if (current && *current == *level) return;
        }
        dropped = std::move(converter_);
    }
    if (dropped) dropped->waitForPendingConversions();
}

std::optional<Deinterlacer> FFVideoOutUnit::deinterlacer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deinterlacer_;
}

// Only stores the choice; putFrame hands it to the filter with the next frame.
void FFVideoOutUnit::setDeinterlacer(std::optional<Deinterlacer> deinterlacer) {
    std::lock_guard<std::mutex> lock(mutex_);
    deinterlacer_ = deinterlacer;
}

void FFVideoOutUnit::setAVSyncer(std::weak_ptr<FFAVSyncer> syncer) {
    std::lock_guard<std::mutex> lock(mutex_);
    syncer_ = std::move(syncer);
}

void FFVideoOutUnit::setDelegate(std::weak_ptr<FFVideoOutUnitDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

void FFVideoOutUnit::setHardwareDecodingQuery(std::function<bool()> query) {
    std::lock_guard<std::mutex> lock(mutex_);
    hardwareDecoding_ = std::move(query);
}

// Both values change in one step on the queue, so no picture is put in with the new order and the
// old limit. The unit must already be owned by a shared_ptr, as in the other methods that queue
// work.
void FFVideoOutUnit::setRearrange(bool rearrange) {
    rearrange_.store(rearrange);
    auto self = shared_from_this();
    imageOperationQueue_->async([self, rearrange] {
        self->imageQueue_.rearrange = rearrange;
        self->imageQueue_.maxImageCount = rearrange ? 16 : 8;
    });
}

// Entering stepping copies the queued images into the cache, and leaving it restores the queue
// from that cache around the last image shown. Moves between the other modes leave the queue
// alone.
void FFVideoOutUnit::setMode(FFMovieState m) {
    const FFMovieState old = mode_.load();
    auto self = shared_from_this();
    if (old != FFMovieState::stepping && m == FFMovieState::stepping) {
        mode_.store(m);
        imageOperationQueue_->async([self] {
            self->imageQueue_.useCache = true;
            self->imageQueue_.caches = self->imageQueue_.images;
        });
    } else if (old == FFMovieState::stepping && m != FFMovieState::stepping) {
        // Queued before the new mode is stored: a nextImage that starts after seeing the new mode
        // runs its own queue work behind the restore.
        imageOperationQueue_->async([self] { self->imageQueue_.restoreCachedImages(self->lastImageTime_.load()); });
        mode_.store(m);
    } else {
        mode_.store(m);
    }
}

void FFVideoOutUnit::setNeedsDisplay(bool needsDisplay) {
    if (needsDisplay) imageOperationQueue_->sync([] {});  // applies to everything queued before
    needsDisplay_.store(needsDisplay);
}

std::shared_ptr<FFFormatConverter> FFVideoOutUnit::converter() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return converter_;
}

void FFVideoOutUnit::waitForConverter() {
    if (auto c = converter()) c->waitForPendingConversions();
}

// Starts from eight-bit output and clears that bit when the stream is decoded in hardware or deep
// colour is in force. Tone mapping is added for HDR sources with the bt709 mapping. A
// software-decoded HDR stream with deep colour off and bt709 thus gets eightBit and toneMap
// together; with hardware decoding it gets toneMap alone.
uint32_t FFVideoOutUnit::purposeFor(const PixelFormatDescription& d) const {
    uint32_t purpose = PixelFormatConvertInfo::eightBit;
    std::function<bool()> hardware;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hardware = hardwareDecoding_;
    }
    // The query is a callback from outside, so it is copied out and called without mutex_ held.
    if (hardware && hardware()) purpose &= ~uint32_t(PixelFormatConvertInfo::eightBit);
    const DeepColorMode deep = deepColor_.load();
    if (deep == DeepColorMode::on || (deep == DeepColorMode::automatic && displayIsDeep()))
        purpose &= ~uint32_t(PixelFormatConvertInfo::eightBit);
    if (d.isHDR() && hdrToneMapping_.load() == HDRToneMapping::bt709 && d.pixelFormat >= 0)
        purpose |= PixelFormatConvertInfo::toneMap;
    return purpose;
}

// Expects either a frame or a pixel buffer; the frame wins if both are given. The old converter is
// drained first, so its pictures are on their way to the queue before any from the new one.
void FFVideoOutUnit::makeConverter(const AVFrame* frame, const CVPixelBufferRef& buffer) {
    if (!frame && !buffer) return;
    waitForConverter();
    // A missing track or rate is passed on as 0.
    const std::optional<float> fps = track ? track->fpsAttribute().value_or(0.0f) : 0.0f;
    const PixelFormatDescription d = frame ? PixelFormatDescription::fromFrame(frame, stream, fps)
                                           : PixelFormatDescription::fromPixelBuffer(*buffer, stream, fps);
    uint32_t purpose = purposeFor(d);
    std::shared_ptr<FFFormatConverter> made;
    if (frame) {
        made = FFFormatConverter::makeForFrames(frame->format, PixelFormatConvertInfo(d, purpose, false));
    } else {
        if (PixelFormatDescription::needsColorAttachments(*buffer, d)) purpose |= PixelFormatConvertInfo::attachments;
        made = FFFormatConverter::makeForPixelBuffers(*buffer, stream, fps, purpose);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A level set from outside overrides the one the converter found. Otherwise the found level is
    // stored, which lets hdrBrightnessLevel() report it and carries it over to later converters.
    if (hdrBrightnessLevel_) made->setSourceLuminance(hdrBrightnessLevel_);
    else hdrBrightnessLevel_ = made->sourceLuminance();
    converter_ = std::move(made);
}

// Consumes the contents of f on every path but leaves the AVFrame itself to the caller. Outside
// stepping, a frame not meant for display is dropped before any work is done; in stepping it is
// kept. t is the time used when a filtered picture has no timestamp of its own or p is null.
void FFVideoOutUnit::putFrame(AVFrame* f, const std::shared_ptr<const PtsToTime>& p, FFMovieState m, bool d,
                              double t) {
    if (!f) return;
    if (m != FFMovieState::stepping && !d) {
        av_frame_unref(f);
        return;
    }
    auto current = converter();
    // A new format, or a new size (a stream may change its picture size), needs a new converter.
    if (!current || !current->framePixelFormat() || *current->framePixelFormat() != f->format ||
        current->info().from.width != f->width || current->info().from.height != f->height)
        makeConverter(f, nullptr);

    struct Filtered {
        std::shared_ptr<AVFrame> frame;
        double time;
    };
    // The pictures are collected under filterMutex_ and converted after it is released, so a flush
    // that needs the mutex does not wait for conversions.
    std::vector<Filtered> filtered;
    bool key = false;
    {
        std::lock_guard<std::mutex> lock(filterMutex_);
        if (filter_) {
            filter_->setDeinterlacer(deinterlacer() == Deinterlacer::yadif ? 1 : 0);
        } else {
            // The first frame decides: interlaced material turns yadif on, anything else turns
            // deinterlacing off, replacing an earlier setting. Later frames follow whatever
            // deinterlacer() says at that moment.
            filter_ = std::make_unique<FFFilter>();
            const bool interlaced = frameIsInterlaced(f);
            if (track) track->setInterlaced(interlaced);
            setDeinterlacer(interlaced ? std::optional<Deinterlacer>(Deinterlacer::yadif) : std::nullopt);
            filter_->setDeinterlacer(interlaced ? 1 : 0);
            filter_->initFilterGraphWithFrame(f, timeBase_);
        }
        // Read before addFrame, which may take the frame's contents. Every picture let out in this
        // call carries this flag.
        key = frameIsKey(f);
        filter_->addFrame(f);
        av_frame_unref(f);  // whatever the filter did not take
        while (AVFrame* g = filter_->getFrame()) {
            // Each increment must be matched by exactly one decrement: on a failed clone, on a
            // missing converter, or in frameCompletion. A lost one would keep isBufferEmpty and
            // isDrained false for good.
            imageCountOnFiltering_.increment();
            double time = t;
            int64_t stamp = g->best_effort_timestamp;
            if (stamp == AV_NOPTS_VALUE) stamp = g->pts;
            // The filter may hold frames back or let out several for one input, so each picture is
            // timed by its own stamp. With a time base of 1/90000 and a start time of 0.5, stamp
            // 180000 gives 2 − 0.5 = 1.5 s.
            if (p && stamp != AV_NOPTS_VALUE)
                time = double(p->timeBase.num) / double(p->timeBase.den) * double(stamp) - p->startTime;
            // The clone holds its own reference to the picture data, so g can be emptied for the
            // filter's next output while a conversion still reads the picture.
            std::shared_ptr<AVFrame> clone(av_frame_clone(g), FrameFree());
            av_frame_unref(g);
            if (!clone) {
                imageCountOnFiltering_.decrement();  // dropped
                continue;
            }
            filtered.push_back({std::move(clone), time});
        }
    }
    // Read again, since makeConverter may have replaced it above. A colour change may also have
    // dropped it meanwhile; these pictures are then let go and the next frame makes a new
    // converter.
    auto converter = this->converter();
    // A pending conversion must not keep a removed unit alive, so its callback locks this weak
    // pointer first.
    std::weak_ptr<FFVideoOutUnit> weak = weak_from_this();
    for (auto& picture : filtered) {
        if (!converter) {
            imageCountOnFiltering_.decrement();
            continue;
        }
        const double time = picture.time;
        auto frame = picture.frame;
        // A picture the window can draw as decoded goes to the queue as it is, without a copy.
        if (auto wrapped = converter->wrapFrame(frame)) {
            frameCompletion(wrapped, time, m, key, d, true);
            continue;
        }
        converter->convert(
            [weak, time, m, key, d](CVPixelBufferRef result) {
                if (auto self = weak.lock()) self->frameCompletion(result, time, m, key, d, true);
            },
            [frame](FFFormatConvertUnit& unit, CVPixelBuffer& output) { return unit.convert(frame.get(), output); });
    }
}

void FFVideoOutUnit::frameCompletion(const CVPixelBufferRef& result, double time, FFMovieState m, bool key, bool d,
                                     bool filtered) {
    auto self = shared_from_this();
    // The picture enters the queue and leaves the count in one step, so the output never looks empty meanwhile.
    imageOperationQueue_->async([self, result, time, m, key, d, filtered] {
        // A failed conversion arrives as null: nothing is queued, but the count below still goes
        // down.
        if (result) self->imageQueue_.put(std::make_shared<FFImage>(result, time, d, key, m));
        if (filtered) self->imageCountOnFiltering_.decrement();
    });
}

// These buffers skip the filter and are not counted in imageCountOnFiltering_, hence the false
// passed as the last argument. Unlike putFrame, this passes on buffers not meant for display in
// every mode.
void FFVideoOutUnit::putPixelBuffer(const CVPixelBufferRef& buffer, FFMovieState m, bool d, bool keyFrame,
                                    double t) {
    if (!buffer) return;
    auto current = converter();
    if (!current || !current->pixelBufferFormat() || *current->pixelBufferFormat() != buffer->pixelFormatType()) {
        makeConverter(nullptr, buffer);
        current = converter();
    }
    if (!current) return;
    // Nothing to convert: the buffer itself goes into the queue, with its colour attachments
    // filled in first if the purpose asks for them.
    if (current->info().isIdentity) {
        if (current->info().purpose & PixelFormatConvertInfo::kAttachmentsMask) current->setAttachments(*buffer);
        frameCompletion(buffer, t, m, keyFrame, d, false);
        return;
    }
    std::weak_ptr<FFVideoOutUnit> weak = weak_from_this();
    // Held by the closure, so the source lives until the conversion has run.
    CVPixelBufferRef source = buffer;
    current->convert(
        [weak, t, m, keyFrame, d](CVPixelBufferRef result) {
            if (auto self = weak.lock()) self->frameCompletion(result, t, m, keyFrame, d, false);
        },
        [source](FFFormatConvertUnit& unit, CVPixelBuffer& output) {
            return unit.convertPixelBuffer(output, *source);
        });
}

// Answers the newest picture that is due, or null when the screen should stay as it is. The loop
// goes on after taking a picture, so when several are due the earlier ones are skipped. hostTime0
// is the host time in seconds at which media time 0 would have been shown, and 0 means that the
// clock has not been set. The picture's time is reported to the syncer and the delegate.
FFImagePtr FFVideoOutUnit::nextImage(const CVTimeStamp& timeStamp) {
    if (mode_.load() == FFMovieState::paused) return nullptr;
    std::shared_ptr<FFAVSyncer> S;
    std::shared_ptr<FFVideoOutUnitDelegate> delegate;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        S = syncer_.lock();
        delegate = delegate_.lock();
    }
    if (!S) return nullptr;
    // A paused unit has already returned above, even if a redraw was asked for.
    const uint64_t h = timeStamp.hostTime;
    // A picture is due once its time lies within the first half of the refresh that shows it: the picture on
    // screen is then never more than half a refresh away from the clock.
    double halfRefresh = 0;
    if ((timeStamp.flags & kCVTimeStampVideoRefreshPeriodValid) && timeStamp.videoTimeScale > 0 &&
        timeStamp.videoRefreshPeriod > 0)
        halfRefresh = 0.5 * double(timeStamp.videoRefreshPeriod) / double(timeStamp.videoTimeScale);
    const bool isMain = stream && stream->index == S->mainStreamId.load();
    // A local copy, used up by the first picture taken, so that one request lets out one picture
    // while stepping or after a seek.
    bool needs = needsDisplay_.load();
    FFImagePtr r;
    imageOperationQueue_->sync([&] {
        auto& q = imageQueue_;
        for (;;) {
            if (q.images.empty()) break;
            FFImagePtr I = q.images.front();
            // A picture not yet available waits at the front until releaseQueuedImages marks it or
            // the queue is full; waiting on a full queue could stall everything behind it.
            if (!I->available && int(q.images.size()) < q.maxImageCount) break;
            // The first picture of another mode makes the old clock meaningless, for instance
            // after a seek, so it is cleared and set anew by the next playing picture of the main
            // stream.
            if (I->mode != lastImageMode_) {
                lastImageMode_ = I->mode;
                S->hostTime0.store(0);
                S->lastImageTime.store(0);
                S->clearAudioReport();
            }
            if (mode_.load() == FFMovieState::stepping) {
                if (!needs) break;
            } else if (I->mode == FFMovieState::paused) {
                break;
            } else if (I->mode == FFMovieState::seeking) {
                // A seek asks for one picture. Until playback runs, a picture the decoder let out after the one
                // shown (converted late on a slow machine) waits for play or a step instead of moving a still
                // picture, and the player's time, past the seek's target.
                if (!needs && mode_.load() != FFMovieState::playing) break;
            } else if (S->hostTime0.load() != 0) {
                // How late the picture is, in media seconds. With hostTime0 = 95 and rate 2, host
                // time 101 stands for media time 12, so a picture at 12 is due and one at 12.5 has
                // e near −0.5 and waits. Half a refresh at 60 Hz is 0.0083 s and is scaled by the
                // rate as well.
                const double e =
                    (double(h) / S->hostTimeFreq + halfRefresh - S->hostTime0.load()) * S->rateValue() - I->time;
                // More than half a second behind on the main stream: the clock is given up and set
                // again from this picture below, instead of skipping ahead to catch up.
                if (e > 0.5 && isMain) S->hostTime0.store(0);
                else if (!(e >= 0)) break;  // not yet due (or not a number)
            }
            needs = false;
            q.images.erase(q.images.begin());
            S->lastImageTime.store(I->time);
            S->lastHostTimeRaw.store(h);
            // Sets the clock so that this picture is exactly on time: a picture at 10 s, shown at
            // host time 100 with rate 2, gives 100 − 5 = 95. Only the main stream may do this; the
            // others follow its clock.
            if (I->mode == FFMovieState::playing && S->hostTime0.load() == 0 && isMain)
                S->hostTime0.store(double(h) / S->hostTimeFreq - I->time / S->rateValue());
            r = I;
        }
    });
    if (!r) return nullptr;
    lastImageTime_.store(r->time);
    // Cleared only once a picture has come out, so a redraw asked of an empty queue stays pending
    // until one arrives.
    needsDisplay_.store(false);
    // Called after the queue's block has ended, so the delegate can call methods of this unit that
    // wait on the queue.
    if (delegate) delegate->videoOutUnitDidOutputImage(r->time);
    return r;
}

void FFVideoOutUnit::enqueueImage(const FFImagePtr& image) {
    auto self = shared_from_this();
    imageOperationQueue_->async([self, image] { self->imageQueue_.put(image); });
}

// Runs behind pictures already queued and removes them too. One still being converted would arrive
// afterwards, so callers wait for the converter first, as FFVideoOutput::flush does.
void FFVideoOutUnit::flush() {
    auto self = shared_from_this();
    imageOperationQueue_->async([self] {
        self->imageQueue_.images.clear();
        self->imageQueue_.caches.clear();
        // filterMutex_ is taken here from within the queue. Code that holds it must therefore
        // never wait on imageOperationQueue_, or the two would block each other.
        std::lock_guard<std::mutex> lock(self->filterMutex_);
        if (self->filter_) self->filter_->reset();
    });
}

// Lets the remaining pictures out in nextImage without a full queue behind them, as is needed when
// no more will follow.
void FFVideoOutUnit::releaseQueuedImages() {
    auto self = shared_from_this();
    imageOperationQueue_->async([self] {
        for (auto& image : self->imageQueue_.images) image->available = true;
    });
}

// Counts queued pictures only, against a limit of 8, or 16 with rearranging; those still being
// converted come on top.
bool FFVideoOutUnit::isBufferFull() {
    return imageOperationQueue_->syncResult([&] { return int(imageQueue_.images.size()) >= imageQueue_.maxImageCount; });
}

bool FFVideoOutUnit::isBufferEmpty() {
    // The count is checked before the queue. frameCompletion queues a picture before it lowers the
    // count, so a count of zero means that the picture is already there to be seen; the other
    // order could miss it.
    if (imageCountOnFiltering_.value() != 0) return false;
    return imageOperationQueue_->syncResult([&] { return imageQueue_.firstImage() == nullptr; });
}

// Stricter than isBufferEmpty: it looks at the whole queue and not at what firstImage() answers.
bool FFVideoOutUnit::isDrained() {
    if (imageCountOnFiltering_.value() != 0) return false;
    return imageOperationQueue_->syncResult([&] { return imageQueue_.images.empty(); });
}

bool FFVideoOutUnit::hasCachedImage(double time, double tolerance) {
    return imageOperationQueue_->syncResult([&] { return imageQueue_.takeCachedImage(time, tolerance) != nullptr; });
}

std::vector<FFImagePtr> FFVideoOutUnit::queuedImages() {
    return imageOperationQueue_->syncResult([&] { return imageQueue_.images; });
}

int FFVideoOutUnit::maxImageCount() {
    return imageOperationQueue_->syncResult([&] { return imageQueue_.maxImageCount; });
}

bool FFVideoOutUnit::filterUsesDeinterlacer() {
    std::lock_guard<std::mutex> lock(filterMutex_);
    return filter_ && filter_->deinterlacer() != 0 && filter_->hasGraph();
}

// ---- output -----------------------------------------------------------------------------------------------------

std::shared_ptr<FFVideoOutput> FFVideoOutput::make() { return std::shared_ptr<FFVideoOutput>(new FFVideoOutput()); }

// Returns a copy, so callers loop without mutex_ held. Units may then call back into the output,
// and a unit removed meanwhile lives until the loop ends.
std::vector<FFVideoOutUnitPtr> FFVideoOutput::units() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return units_;
}

FFVideoOutUnitPtr FFVideoOutput::unit(const AVStream* stream) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& u : units_)
        if (u->stream == stream) return u;
    return nullptr;
}

// The unit added first speaks for the output; without units the time is 0.
double FFVideoOutput::currentTime() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return units_.empty() ? 0 : units_.front()->lastImageTime();
}

// One full unit is enough, while isBufferEmpty and isDrained need all units to agree. Without
// units the output is not full, but empty and drained.
bool FFVideoOutput::isBufferFull() const {
    for (auto& u : units())
        if (u->isBufferFull()) return true;
    return false;
}

bool FFVideoOutput::isBufferEmpty() const {
    for (auto& u : units())
        if (!u->isBufferEmpty()) return false;
    return true;
}

bool FFVideoOutput::isDrained() const {
    for (auto& u : units())
        if (!u->isDrained()) return false;
    return true;
}

void FFVideoOutput::flushBuffer() {
    for (auto& u : units()) {
        // Waited for first, so that pictures still in conversion are queued when the release marks
        // the queue.
        u->waitForConverter();
        u->releaseQueuedImages();
    }
}

void FFVideoOutput::flush() {
    for (auto& u : units()) {
        u->waitForConverter();
        u->flush();
    }
}

FFMovieState FFVideoOutput::mode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mode_;
}

// The mode is stored as well as passed on, because addUnit gives it to units that come later. The
// other setters that store and forward do so for the same reason.
void FFVideoOutput::setMode(FFMovieState mode) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        mode_ = mode;
    }
    for (auto& u : units()) u->setMode(mode);
}

void FFVideoOutput::setAVSyncer(std::weak_ptr<FFAVSyncer> syncer) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        syncer_ = syncer;
    }
    for (auto& u : units()) u->setAVSyncer(syncer);
}

void FFVideoOutput::setDelegate(std::weak_ptr<FFVideoOutDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

void FFVideoOutput::setRearrange(bool rearrange) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rearrange_ = rearrange;
    }
    for (auto& u : units()) u->setRearrange(rearrange);
}

DeepColorMode FFVideoOutput::deepColor() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deepColor_;
}

void FFVideoOutput::setDeepColor(DeepColorMode mode) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        deepColor_ = mode;
    }
    for (auto& u : units()) u->setDeepColor(mode);
}

HDRToneMapping FFVideoOutput::hdrToneMapping() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hdrToneMapping_;
}

void FFVideoOutput::setHdrToneMapping(HDRToneMapping mapping) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hdrToneMapping_ = mapping;
    }
    for (auto& u : units()) u->setHdrToneMapping(mapping);
}

// Not stored here: a unit added later starts without a level and takes it from its first
// converter.
void FFVideoOutput::setHdrBrightnessLevel(std::optional<double> level) {
    for (auto& u : units()) u->setHdrBrightnessLevel(level);
}

std::optional<Deinterlacer> FFVideoOutput::deinterlacer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deinterlacer_;
}

void FFVideoOutput::setDeinterlacer(std::optional<Deinterlacer> deinterlacer) {
    std::lock_guard<std::mutex> lock(mutex_);
    deinterlacer_ = deinterlacer;
}

bool FFVideoOutput::needsDisplay() const { return needsDisplay_.load(); }

// A unit clears its own flag when it shows a picture; this one keeps its value until it is set
// again.
void FFVideoOutput::setNeedsDisplay(bool needsDisplay) {
    needsDisplay_.store(needsDisplay);
    for (auto& u : units()) u->setNeedsDisplay(needsDisplay);
}

void FFVideoOutput::setHardwareDecodingQuery(std::function<bool(const AVStream*)> query) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hardwareDecoding_ = query;
    }
    for (auto& u : units()) {
        // Each unit gets a query bound to its own stream, so it need not know about the others. A
        // null query clears the units' queries too.
        const AVStream* stream = u->stream;
        u->setHardwareDecodingQuery(query ? std::function<bool()>([query, stream] { return query(stream); }) : nullptr);
    }
}

void FFVideoOutput::setMediaOutCallback(std::function<void(double)> callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    mediaOutCallback_ = std::move(callback);
}

// The settings are copied under the lock and applied before the unit joins units_, so no picture
// reaches a unit that is half set up. The unit holds the output only weakly as its delegate, which
// avoids an ownership cycle.
void FFVideoOutput::addUnit(const std::shared_ptr<FFTrack>& track) {
    if (!track || !track->stream()) return;
    auto u = std::make_shared<FFVideoOutUnit>(track);
    FFMovieState mode;
    bool rearrange;
    DeepColorMode deep;
    HDRToneMapping tone;
    std::optional<Deinterlacer> deint;
    std::weak_ptr<FFAVSyncer> syncer;
    std::function<bool(const AVStream*)> hardware;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        mode = mode_, rearrange = rearrange_, deep = deepColor_, tone = hdrToneMapping_, deint = deinterlacer_;
        syncer = syncer_;
        hardware = hardwareDecoding_;
    }
    u->setMode(mode);
    u->setRearrange(rearrange);
    u->setDeepColor(deep);
    u->setHdrToneMapping(tone);
    u->setDeinterlacer(deint);
    u->setNeedsDisplay(needsDisplay_.load());
    u->setAVSyncer(syncer);
    u->setDelegate(std::static_pointer_cast<FFVideoOutUnitDelegate>(shared_from_this()));
    if (hardware) {
        const AVStream* stream = u->stream;
        u->setHardwareDecodingQuery([hardware, stream] { return hardware(stream); });
    }
    std::lock_guard<std::mutex> lock(mutex_);
    units_.push_back(std::move(u));
}

// Drops the output's reference without flushing; work already queued holds the unit until it has
// run.
void FFVideoOutput::removeUnit(const std::shared_ptr<FFTrack>& track) {
    if (!track) return;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(units_.begin(), units_.end(), [&](auto& u) { return u->stream == track->stream(); });
    if (it != units_.end()) units_.erase(it);
}

bool FFVideoOutput::hasUnit(const AVStream* stream) const { return unit(stream) != nullptr; }

void FFVideoOutput::putFrame(const AVStream* stream, AVFrame* frame, const std::shared_ptr<const PtsToTime>& ptsToTime,
                             FFMovieState mode, bool display, double time) {
    auto u = unit(stream);
    if (!u) {
        // Without a unit the frame's contents are released here, so the caller can reuse the frame
        // just as after a successful put.
        if (frame) av_frame_unref(frame);
        return;
    }
    u->putFrame(frame, ptsToTime, mode, display, time);
}

void FFVideoOutput::putPixelBuffer(const AVStream* stream, const CVPixelBufferRef& buffer, FFMovieState mode,
                                   bool display, bool keyFrame, double time) {
    if (auto u = unit(stream)) u->putPixelBuffer(buffer, mode, display, keyFrame, time);
}

// Asks every unit without stopping at the first hit, since each one that holds the time has to be
// told to redraw.
bool FFVideoOutput::hasImage(double time, double tolerance) {
    bool found = false;
    for (auto& u : units()) {
        if (!u->hasCachedImage(time, tolerance)) continue;
        u->setNeedsDisplay(true);
        found = true;
    }
    return found;
}

void FFVideoOutput::videoOutUnitDidOutputImage(double time) {
    std::function<void(double)> callback;
    std::shared_ptr<FFVideoOutDelegate> delegate;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        callback = mediaOutCallback_;
        delegate = delegate_.lock();
    }
    // Both are copied out and called without mutex_ held, so they may call back into the output.
    // The callback runs before the delegate.
    if (callback) callback(time);
    if (delegate) delegate->videoOutDidOutputImage(time);
}

}  // namespace tavren
