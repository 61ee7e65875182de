/*
 * Collects MJPEG packets in slots and decodes a batch in one go. open() builds the slots, and
 * until it succeeds decode() does nothing. decode() queues a packet and, once the batch is full or
 * the caller asks for it synchronously, deliverBatch() runs decodeSlot() over the queued slots,
 * hands the pictures to the delegate on the calling thread and empties the batch. drain() delivers
 * a partial batch, while flush() drops it. The mutex covers just the time converter, so calls that
 * touch the slots must not overlap.
 */
#include "application/engine/input/FFMJPEGCodec.h"

#include <turbojpeg.h>

#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

namespace tavren {

// The decompressor and picture last from open() to close(); the packet and the decoded mark last
// for one batch. The destructor also handles a slot whose setup stopped halfway.
struct FFMJPEGCodec::Slot {
    tjhandle decompressor = nullptr;
    AVFrame* picture = nullptr;
    FFFramePtr frame;     // the packet queued in the slot
    bool decoded = false;
    ~Slot() {
        if (decompressor) tjDestroy(decompressor);
        av_frame_free(&picture);
    }
};

FFMJPEGCodec::FFMJPEGCodec(AVStream* stream, std::weak_ptr<FFVideoCodecDelegate> delegate)
    : stream_(stream), delegate_(std::move(delegate)) {
    // If the copy fails, the pointer goes back to null and open() refuses the stream.
    if (stream && stream->codecpar) {
        codecpar_ = avcodec_parameters_alloc();
        if (codecpar_ && avcodec_parameters_copy(codecpar_, stream->codecpar) < 0) avcodec_parameters_free(&codecpar_);
    }
    if (codecpar_) {
        width_ = codecpar_->width;
        height_ = codecpar_->height;
    }
}

FFMJPEGCodec::~FFMJPEGCodec() {
    close();
    avcodec_parameters_free(&codecpar_);
}

bool FFMJPEGCodec::open() {
    if (!codecpar_ || codecpar_->codec_id != AV_CODEC_ID_MJPEG || codecpar_->color_range != AVCOL_RANGE_JPEG) return false;
    if (width_ <= 0 || height_ <= 0 || width_ > 16384 || height_ > 16384) return false;
    // FFmpeg's J formats mean full range by their name. The pictures use the plain format instead
    // and carry the range in color_range. The subsampling chosen here is what decodeSlot()
    // compares packet headers with.
    switch (codecpar_->format) {
        case AV_PIX_FMT_YUVJ420P: pixelFormat_ = AV_PIX_FMT_YUV420P; subsampling_ = TJSAMP_420; break;
        case AV_PIX_FMT_YUVJ422P: pixelFormat_ = AV_PIX_FMT_YUV422P; subsampling_ = TJSAMP_422; break;
        case AV_PIX_FMT_YUVJ444P: pixelFormat_ = AV_PIX_FMT_YUV444P; subsampling_ = TJSAMP_444; break;
        default: return false;
    }
    // Opening again starts from no slots; otherwise the list would grow past slotCount.
    close();
    for (int i = 0; i < slotCount; ++i) {
        auto slot = std::make_unique<Slot>();
        slot->picture = av_frame_alloc();
        slot->decompressor = tjInitDecompress();
        if (!slot->picture || !slot->decompressor) {
            close();
            return false;
        }
        slot->picture->format = *pixelFormat_;
        slot->picture->width = width_;
        slot->picture->height = height_;
        slot->picture->color_range = AVCOL_RANGE_JPEG;
        slot->picture->color_primaries = codecpar_->color_primaries;
        slot->picture->color_trc = codecpar_->color_trc;
        slot->picture->colorspace = codecpar_->color_space;
        slot->picture->chroma_location = codecpar_->chroma_location;
        if (av_frame_get_buffer(slot->picture, 0) < 0) {
            close();
            return false;
        }
        slots_.push_back(std::move(slot));
    }
    return true;
}

void FFMJPEGCodec::close() {
    slots_.clear();
    next_ = 0;
    resetReserved_ = false;
}

void FFMJPEGCodec::flush() {
    // The slots themselves stay, so decoding can go on without another open().
    clearBatch();
    resetReserved_ = false;
}

void FFMJPEGCodec::clearBatch() {
    for (auto& slot : slots_) {
        slot->frame.reset();
        slot->decoded = false;
    }
    // Filling from the first slot again keeps slot order equal to packet order.
    next_ = 0;
}

std::shared_ptr<const PtsToTime> FFMJPEGCodec::ptsToTime() const {
    std::lock_guard<std::mutex> guard(ptsMutex_);
    return ptsToTime_;
}

// Runs on several threads at once, so it writes nothing but its own slot and only reads the
// codec's members.
bool FFMJPEGCodec::decodeSlot(Slot& slot) {
    const AVPacket* packet = slot.frame ? slot.frame->packet() : nullptr;
    if (!packet || !packet->data || packet->size <= 0) return false;
    // The header must describe the stream's picture: other sizes or subsampling would not fit the planes.
    int width = 0, height = 0, subsampling = -1, colorspace = -1;
    if (tjDecompressHeader3(slot.decompressor, packet->data, static_cast<unsigned long>(packet->size), &width, &height,
                            &subsampling, &colorspace) != 0)
        return false;
    if (width != width_ || height != height_ || subsampling != subsampling_) return false;
    // The receiver may still hold a reference to the picture delivered from this slot in the last
    // batch. In that case new buffers are allocated here rather than the old ones overwritten, so
    // the plane pointers must be taken after this call.
    if (av_frame_make_writable(slot.picture) < 0) return false;
    unsigned char* planes[3] = {slot.picture->data[0], slot.picture->data[1], slot.picture->data[2]};
    int strides[3] = {slot.picture->linesize[0], slot.picture->linesize[1], slot.picture->linesize[2]};
    if (tjDecompressToYUVPlanes(slot.decompressor, packet->data, static_cast<unsigned long>(packet->size), planes,
                                width_, strides, height_, TJFLAG_ACCURATEDCT) != 0)
        return false;
    int64_t pts = packet->pts == AV_NOPTS_VALUE ? packet->dts : packet->pts;
    slot.picture->pts = pts;
    slot.picture->best_effort_timestamp = pts;
    return true;
}

void FFMJPEGCodec::decode(const FFFramePtr& frame, bool synchronously) {
    if (slots_.empty()) return;
    slots_[size_t(next_)]->frame = frame;
    // With four slots, the first three packets return below and the fourth brings the index back
    // to 0, which completes the batch.
    next_ = (next_ + 1) % slotCount;
    if (!synchronously && next_ != 0) return;  // the batch is not complete
    {
        std::lock_guard<std::mutex> guard(ptsMutex_);
        if (frame && frame->ptsToTime) ptsToTime_ = frame->ptsToTime;
    }
    deliverBatch();
}

void FFMJPEGCodec::deliverBatch() {
    if (slots_.empty()) return;
    // The queued packets of the batch decode at once, each with its own decompressor and output frame.
    std::vector<std::thread> workers;
    // The first queued packet decodes on the calling thread: a full batch starts three workers, a
    // single synchronous packet none.
    Slot* first = nullptr;
    for (auto& slot : slots_) {
        if (!slot->frame) continue;
        if (!first) {
            first = slot.get();
            continue;
        }
        Slot* mine = slot.get();
        workers.emplace_back([this, mine] { mine->decoded = decodeSlot(*mine); });
    }
    if (first) first->decoded = decodeSlot(*first);
    // The marks and pictures may be read only after the workers have ended.
    for (auto& worker : workers) worker.join();

    AVFrame* reference = av_frame_alloc();
    for (auto& slot : slots_) {
        if (!slot->frame || !slot->decoded || !reference) continue;
        auto delegate = delegate_.lock();
        if (!delegate) break;
        if (av_frame_ref(reference, slot->picture) < 0) continue;
        const auto& converter = slot->frame->ptsToTime;
        // Without a converter the stream's time base is used: a pts of 50 at 1/25 gives 2 seconds.
        const double time = converter ? converter->getTimeWithPts(slot->picture->pts)
                                      : double(slot->picture->pts) * av_q2d(stream_->time_base);
        delegate->didDecodeFrame(*this, reference, time);
        // The reference is released after the call, so a delegate that keeps the picture needs a
        // reference of its own.
        av_frame_unref(reference);
    }
    av_frame_free(&reference);
    clearBatch();
}

FFVideoDecoder::MJPEGCodecFactory makeMJPEGCodecFactory() {
    return [](AVStream* stream, std::weak_ptr<FFVideoCodecDelegate> delegate) -> std::shared_ptr<FFCodec> {
        return std::make_shared<FFMJPEGCodec>(stream, std::move(delegate));
    };
}

}  // namespace tavren
