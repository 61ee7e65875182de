#include "application/engine/video/FFFormatConverter.h"

#include <algorithm>
#include <cstring>

#include "application/engine/input/FFUtil.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace tavren {

using namespace platform;

namespace {

constexpr int kZimgAlignment = 32;

PlaneSet planesOfFrame(AVFrame* frame) {
    PlaneSet set;
    uint8_t** data = FFUtil::mutableFrameData(frame);
    const int* lines = FFUtil::frameLineSize(frame);
    for (int i = 0; i < 3; ++i) {
        set.buf[i] = data[i];
        set.linesize[i] = lines[i];
        if (data[i]) set.count = i + 1;
    }
    return set;
}

// The planes of a locked buffer: each plane of a planar buffer, or the whole buffer as one plane. None when a row
// size does not fit 32 bits.
std::optional<PlaneSet> planesOfBuffer(const CVPixelBuffer& buffer) {
    PlaneSet set;
    const size_t count = buffer.planeCount() > 1 ? buffer.planeCount() : 1;
    for (size_t i = 0; i < count && i < 3; ++i) {
        const size_t row = count > 1 ? buffer.bytesPerRowOfPlane(i) : buffer.bytesPerRow();
        if (row > size_t(INT32_MAX)) return std::nullopt;
        set.buf[i] = count > 1 ? buffer.baseAddressOfPlane(i) : buffer.baseAddress();
        set.linesize[i] = int32_t(row);
        set.count = int(i) + 1;
    }
    return set;
}

bool aligned(const PlaneSet& set) {
    for (int i = 0; i < set.count; ++i)
        if (reinterpret_cast<uintptr_t>(set.buf[i]) % kZimgAlignment != 0 || set.linesize[i] % kZimgAlignment != 0)
            return false;
    return true;
}

AVFrame* makeFrame(PixelFormat format, int width, int height, int align = 0) {
    if (format < 0) return nullptr;
    AVFrame* frame = av_frame_alloc();
    if (!frame) return nullptr;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame, align) < 0) av_frame_free(&frame);
    return frame;
}

SwsContext* makeScaler(int w, int h, PixelFormat from, PixelFormat to) {
    if (from < 0 || to < 0 || w <= 0 || h <= 0) return nullptr;
    return sws_getCachedContext(nullptr, w, h, AVPixelFormat(from), w, h, AVPixelFormat(to), SWS_POINT, nullptr,
                                nullptr, nullptr);
}

// Copies rows of one plane: one block when the row sizes match, else row by row.
void copyPlane(uint8_t* dst, size_t dstRow, const uint8_t* src, size_t srcRow, size_t rows) {
    if (!dst || !src) return;
    if (dstRow == srcRow) {
        std::memcpy(dst, src, rows * srcRow);
        return;
    }
    const size_t n = std::min(dstRow, srcRow);
    for (size_t r = 0; r < rows; ++r) std::memcpy(dst + r * dstRow, src + r * srcRow, n);
}

struct BufferLock {
    CVPixelBuffer& buffer;
    uint64_t flags;
    bool locked;
    BufferLock(CVPixelBuffer& b, uint64_t f) : buffer(b), flags(f), locked(b.lockBaseAddress(f) == kCVReturnSuccess) {}
    ~BufferLock() {
        if (locked) buffer.unlockBaseAddress(flags);
    }
};

}  // namespace

// ---- unit -------------------------------------------------------------------------------------------------------

PixelFormat FFFormatConvertUnit::zimgFormat(PixelFormat f) {
    switch (f) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUV444P:
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUV420P10LE: return f;
        case AV_PIX_FMT_NV12: return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUV422P10LE:
        case AV_PIX_FMT_NV20LE:
        case AV_PIX_FMT_P010LE: return AV_PIX_FMT_YUV420P10LE;
        case AV_PIX_FMT_NV16: return AV_PIX_FMT_YUV422P;
        default: return kPixelFormatNone;
    }
}

FFFormatConvertUnit::FFFormatConvertUnit(const PixelFormatConvertInfo& info) : info_(info) {
    const auto& F = info.from;
    const auto& T = info.to;
    if (info.isIdentity) return;
    if (ZImg::canConvert(F.pixelFormat, T.pixelFormat)) {
        zimg_ = ZImg::make(info);
        if (zimg_) {
            strategy_ = Strategy::zimg;
            return;
        }
    }
    if ((info.purpose & (PixelFormatConvertInfo::toneMap | PixelFormatConvertInfo::videoRange)) &&
        bitDepth(F.pixelFormat) >= 0 && bitDepth(T.pixelFormat) >= 0) {
        const PixelFormat c = zimgFormat(F.pixelFormat), d = zimgFormat(T.pixelFormat);
        PixelFormatConvertInfo inner = info;
        inner.from.pixelFormat = c;
        inner.to.pixelFormat = d;
        if (ZImg::canConvert(c, d)) zimg_ = ZImg::make(inner);
        if (zimg_) {
            const bool before = inner.from != F, after = inner.to != T;
            strategy_ = Strategy::zimg;
            if (before) {
                swscaler1_ = makeScaler(F.width, F.height, F.pixelFormat, c);
                avframe1_ = makeFrame(c, F.width, F.height);
                strategy_ = Strategy::sws_zimg;
            }
            if (after) {
                avframe2_ = makeFrame(d, T.width, T.height);
                swscaler2_ = makeScaler(T.width, T.height, d, T.pixelFormat);
                strategy_ = before ? Strategy::sws_zimg_sws : Strategy::zimg_sws;
            }
            return;
        }
        strategy_ = Strategy::sws;
        swscaler1_ = makeScaler(F.width, F.height, F.pixelFormat, T.pixelFormat);
        return;
    }
    strategy_ = Strategy::sws;
    swscaler1_ = makeScaler(F.width, F.height, F.pixelFormat, T.pixelFormat);
}

FFFormatConvertUnit::~FFFormatConvertUnit() {
    av_frame_free(&avframe1_);
    av_frame_free(&avframe2_);
    av_frame_free(&staging_[0]);
    av_frame_free(&staging_[1]);
    sws_freeContext(swscaler1_);
    sws_freeContext(swscaler2_);
}

bool FFFormatConvertUnit::scale(SwsContext* context, const PlaneSet& s, const PlaneSet& t) {
    if (!context) return false;
    const int rows = sws_scale(context, s.buf, s.linesize, 0, info_.from.height, t.buf, t.linesize);
    return rows > 0;
}

bool FFFormatConvertUnit::zimgStep(const PlaneSet& source, const PlaneSet& destination) {
    if (!zimg_) return false;
    const auto& in = zimg_->info().from;
    const auto& out = zimg_->info().to;
    // zimg wants 32-byte aligned planes; pictures that are not go through aligned copies.
    PlaneSet s = source, t = destination;
    if (!aligned(s)) {
        if (!staging_[0]) staging_[0] = makeFrame(in.pixelFormat, in.width, in.height, kZimgAlignment);
        if (!staging_[0]) return false;
        PlaneSet copy = planesOfFrame(staging_[0]);
        av_image_copy(copy.buf, copy.linesize, const_cast<const uint8_t**>(s.buf), s.linesize,
                      AVPixelFormat(in.pixelFormat), in.width, in.height);
        s = copy;
    }
    const bool stageOut = !aligned(t);
    if (stageOut) {
        if (!staging_[1]) staging_[1] = makeFrame(out.pixelFormat, out.width, out.height, kZimgAlignment);
        if (!staging_[1]) return false;
        t = planesOfFrame(staging_[1]);
    }
    if (!zimg_->process(s, t)) return false;
    if (stageOut)
        av_image_copy(const_cast<uint8_t**>(destination.buf), const_cast<int*>(destination.linesize),
                      const_cast<const uint8_t**>(t.buf), t.linesize, AVPixelFormat(out.pixelFormat), out.width,
                      out.height);
    return true;
}

bool FFFormatConvertUnit::run(const PlaneSet& s, const PlaneSet& t) {
    if (!strategy_) return false;  // nothing would fill the output
    switch (*strategy_) {
        case Strategy::sws: return scale(swscaler1_, s, t);
        case Strategy::zimg: return zimgStep(s, t);
        case Strategy::sws_zimg: {
            if (!avframe1_) return false;
            const PlaneSet mid = planesOfFrame(avframe1_);
            return scale(swscaler1_, s, mid) && zimgStep(mid, t);
        }
        case Strategy::zimg_sws: {
            if (!avframe2_) return false;
            const PlaneSet mid = planesOfFrame(avframe2_);
            return zimgStep(s, mid) && scale(swscaler2_, mid, t);
        }
        case Strategy::sws_zimg_sws: {
            if (!avframe1_ || !avframe2_) return false;
            const PlaneSet a = planesOfFrame(avframe1_), b = planesOfFrame(avframe2_);
            return scale(swscaler1_, s, a) && zimgStep(a, b) && scale(swscaler2_, b, t);
        }
    }
    return false;
}

bool FFFormatConvertUnit::convert(const AVFrame* f, CVPixelBuffer& p) {
    if (!f) return false;
    // A picture of another size than the conversion was made for would be read or written out of bounds.
    if (f->width != info_.from.width || f->height != info_.from.height) return false;
    if (p.width() != info_.to.width || p.height() != info_.to.height) return false;
    BufferLock lock(p, 0);
    if (!lock.locked) return false;
    if (info_.isIdentity) {
        const size_t planes = p.planeCount() > 1 ? p.planeCount() : 1;
        for (size_t i = 0; i < planes; ++i) {
            const uint8_t* src = FFUtil::frameData(f, int(i));
            const int srcRow = FFUtil::frameLineSize(f, int(i));
            if (!src || srcRow <= 0) return false;
            const size_t rows = size_t(planes > 1 ? p.heightOfPlane(i) : p.height());
            copyPlane(planes > 1 ? p.baseAddressOfPlane(i) : p.baseAddress(),
                      planes > 1 ? p.bytesPerRowOfPlane(i) : p.bytesPerRow(), src, size_t(srcRow), rows);
        }
        return true;
    }
    auto destination = planesOfBuffer(p);
    if (!destination) return false;
    return run(planesOfFrame(const_cast<AVFrame*>(f)), *destination);
}

bool FFFormatConvertUnit::convertPixelBuffer(CVPixelBuffer& p, CVPixelBuffer& q) {
    if (info_.isIdentity) return false;
    if (q.width() != info_.from.width || q.height() != info_.from.height) return false;
    if (p.width() != info_.to.width || p.height() != info_.to.height) return false;
    BufferLock source(q, kCVPixelBufferLock_ReadOnly);
    if (!source.locked) return false;
    BufferLock target(p, 0);
    if (!target.locked) return false;
    auto s = planesOfBuffer(q), t = planesOfBuffer(p);
    if (!s || !t) return false;
    return run(*s, *t);
}

// ---- converter --------------------------------------------------------------------------------------------------

int FFFormatConverter::unitCount(int c) { return c < 4 ? 2 : std::min(c / 2, 4); }

FFFormatConverter::FFFormatConverter(const PixelFormatConvertInfo& info, std::optional<PixelFormat> framePixelFormat,
                                     std::optional<OSType> pixelBufferFormat)
    : info_(info), framePixelFormat_(framePixelFormat), pixelBufferFormat_(pixelBufferFormat),
      operationQueue_(DispatchQueue::makeConcurrent("com.tavren.formatConverter")),
      unitCount_([] {
          static const int count = unitCount(activeProcessorCount());
          return count;
      }()),
      unitCountLimit_(unitCount_) {}

FFFormatConverter::~FFFormatConverter() = default;

std::shared_ptr<FFFormatConverter> FFFormatConverter::makeForFrames(PixelFormat framePixelFormat,
                                                                    const PixelFormatConvertInfo& info) {
    return std::shared_ptr<FFFormatConverter>(new FFFormatConverter(info, framePixelFormat, std::nullopt));
}

std::shared_ptr<FFFormatConverter> FFFormatConverter::makeForPixelBuffers(const CVPixelBuffer& buffer,
                                                                          const AVStream* stream,
                                                                          std::optional<float> fps, uint32_t purpose) {
    PixelFormatConvertInfo info;
    if (purpose != 0) info = PixelFormatConvertInfo(PixelFormatDescription::fromPixelBuffer(buffer, stream, fps),
                                                    purpose, true);
    return std::shared_ptr<FFFormatConverter>(new FFFormatConverter(info, std::nullopt, buffer.pixelFormatType()));
}

std::optional<double> FFFormatConverter::sourceLuminance() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return info_.from.luminance;
}

void FFFormatConverter::setSourceLuminance(std::optional<double> nits) {
    std::lock_guard<std::mutex> lock(mutex_);
    info_.from.luminance = nits;
}

size_t FFFormatConverter::unitsMade() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unitsMade_;
}

std::unique_ptr<FFFormatConvertUnit> FFFormatConverter::takeUnit() {
    PixelFormatConvertInfo info;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!units_.empty()) {
            auto unit = std::move(units_.back());  // the most recently returned unit goes out first
            units_.pop_back();
            return unit;
        }
        ++unitsMade_;
        info = info_;
    }
    return std::make_unique<FFFormatConvertUnit>(info);
}

void FFFormatConverter::returnUnit(std::unique_ptr<FFFormatConvertUnit> unit) {
    std::lock_guard<std::mutex> lock(mutex_);
    units_.push_back(std::move(unit));
}

CVPixelBufferRef FFFormatConverter::makeOutputBuffer() {
    CVPixelBufferPoolRef pool;
    CFDictionary attachments;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!pixelBufferPool_ && !poolFailed_) {
            auto made = std::make_unique<FFPixelBufferPool>(info_.to);
            if (made->createPool()) pixelBufferPool_ = std::move(made);
            else poolFailed_ = true;
        }
        if (!pixelBufferPool_) return nullptr;
        pool = pixelBufferPool_->pixelBufferPool;
        attachments = pixelBufferPool_->pixelBufferAttachments;
    }
    CVPixelBufferRef buffer;
    if (!pool || pool->createPixelBuffer(&buffer) != kCVReturnSuccess) return nullptr;
    buffer->setAttachments(attachments, kCVAttachmentMode_ShouldPropagate);
    return buffer;
}

void FFFormatConverter::setAttachments(CVPixelBuffer& buffer) {
    CFDictionary attachments;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!attachments_) attachments_ = FFPixelBufferPool::colorAttachments(info_.to);
        attachments = *attachments_;
    }
    buffer.setAttachments(attachments, kCVAttachmentMode_ShouldPropagate);
}

CVPixelBufferRef FFFormatConverter::wrapFrame(const std::shared_ptr<AVFrame>& frame) {
    if (!frame || !info_.isIdentity || !framePixelFormat_ || frame->format != *framePixelFormat_) return nullptr;
    if (frame->width != info_.from.width || frame->height != info_.from.height) return nullptr;
    // Only a format whose buffer twin has the frame's very layout (same planes, same subsampling).
    const OSType type = cvPixelFormat(frame->format, info_.to.isFullRange());
    if (pixelFormatFromCV(type) != frame->format) return nullptr;
    auto layout = CVPixelFormatGetLayout(type);
    if (!layout) return nullptr;
    std::vector<uint8_t*> planes;
    std::vector<size_t> rows;
    for (size_t i = 0; i < layout->planes.size(); ++i) {
        const uint8_t* data = FFUtil::frameData(frame.get(), int(i));
        const int row = FFUtil::frameLineSize(frame.get(), int(i));
        if (!data || row <= 0) return nullptr;  // a picture stored bottom up is copied the usual way
        planes.push_back(const_cast<uint8_t*>(data));
        rows.push_back(size_t(row));
    }
    CVPixelBufferRef buffer;
    if (CVPixelBuffer::createWithPlanarBytes(frame->width, frame->height, type, planes, rows, [frame] {}, &buffer) !=
        kCVReturnSuccess)
        return nullptr;
    setAttachments(*buffer);
    // Pictures converted before this one (a frame that could not be handed through) are delivered first.
    bool pending;
    {
        std::lock_guard<std::mutex> lock(deliveryMutex_);
        pending = nextDelivery_ != nextSequence_;
    }
    if (pending) waitForPendingConversions();
    return buffer;
}

void FFFormatConverter::convert(Completion completion, Action action) {
    const uint64_t sequence = nextSequence_++;
    unitCountLimit_.wait();  // the caller waits while every unit is busy
    std::weak_ptr<FFFormatConverter> weak = weak_from_this();
    auto self = shared_from_this();  // kept until the conversion has delivered
    operationQueue_->async([self, sequence, completion = std::move(completion), action = std::move(action)]() mutable {
        auto unit = self->takeUnit();
        CVPixelBufferRef output = self->makeOutputBuffer();
        if (output && !(action && action(*unit, *output))) output.reset();  // not filled: a failure, never stale memory
        self->returnUnit(std::move(unit));
        self->unitCountLimit_.signal();
        self->deliver(sequence, std::move(output), std::move(completion));
    });
}

void FFFormatConverter::deliver(uint64_t sequence, CVPixelBufferRef result, Completion completion) {
    std::unique_lock<std::mutex> lock(deliveryMutex_);
    finished_.emplace(sequence, std::make_pair(std::move(result), std::move(completion)));
    if (delivering_) return;  // the thread delivering now will find this result when its turn comes
    delivering_ = true;
    for (;;) {
        auto it = finished_.find(nextDelivery_);
        if (it == finished_.end()) break;
        auto [buffer, done] = std::move(it->second);
        finished_.erase(it);
        ++nextDelivery_;
        lock.unlock();
        if (done) done(std::move(buffer));
        lock.lock();
    }
    delivering_ = false;
}

void FFFormatConverter::waitForPendingConversions() { operationQueue_->barrierSync([] {}); }

}  // namespace tavren
