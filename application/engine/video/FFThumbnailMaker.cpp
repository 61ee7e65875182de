/*
 * Fills a list of small pictures by stepping through a separately opened copy of the media on a
 * background queue. start posts one run; run opens a software decoder and walks the time line,
 * makeOne seeks and decodes one key frame for each step, and addPicture scales it and appends it
 * to the list. mutex_ guards the list, the size, the scaler and the running thread's id, so
 * pictures can be read while a run goes on. cancel raises a flag that the loops poll, then waits
 * for the run to end before the scaler is freed.
 */
#include "application/engine/video/FFThumbnailMaker.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "application/engine/input/FFCodec.h"
#include "application/engine/input/FFFrame.h"
#include "application/engine/input/FFMovieAsset.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/graphics/Image.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace tavren {

namespace {
constexpr double kThumbMakerHeight = 64;

struct ThumbMakerPacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ThumbMakerFrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
// The decoder context opened and freed under the process-wide codec lock, like every codec of the engine.
struct ThumbMakerCodecFree {
    void operator()(AVCodecContext* c) const {
        std::lock_guard<std::mutex> lock(codecLock());
        avcodec_free_context(&c);
    }
};
}  // namespace

// A duration of 3600 s gives 210, 1800 s gives 105 and is raised to 135, and 7200 s gives 420 and
// is cut to 250. An unknown, infinite or non-positive duration gets the lower bound. The cap of
// 1e9 seconds keeps the cast and the product within 64 bits.
int FFThumbnailMaker::maxThumbnailCount(double duration) {
    if (!std::isfinite(duration) || duration <= 0) return 135;
    const double seconds = std::min(std::floor(duration), 1e9);
    const int64_t count = static_cast<int64_t>(seconds) * 210 / 3600;
    return static_cast<int>(std::clamp<int64_t>(count, 135, 250));
}

// 1920 by 1080 gives 1.777 × 64 = 113.7, so 113 by 64. Without a usable natural size the picture
// is a 64 by 64 square. The width ends up within 1...4096.
platform::Size FFThumbnailMaker::thumbnailSizeFor(std::optional<platform::Size> natural) {
    double width = kThumbMakerHeight;
    if (natural && natural->height > 0 && std::isfinite(natural->width / natural->height)) {
        width = std::floor(natural->width / natural->height * kThumbMakerHeight);
    }
    // A picture 0 pixels wide cannot be scaled into; a huge ratio would ask for an absurd bitmap.
    width = std::clamp(width, 1.0, 64.0 * kThumbMakerHeight);
    return {width, kThumbMakerHeight};
}

// The run seeks the demuxer and sets discard flags on its streams, so it needs an asset of its own
// and must not touch the one it is given.
std::shared_ptr<FFThumbnailMaker> FFThumbnailMaker::make(const std::shared_ptr<FFMovieAsset>& asset) {
    if (!asset) return nullptr;
    auto own = FFMovieAsset::make(asset->url(), nullptr, false);
    if (!own) return nullptr;
    return std::shared_ptr<FFThumbnailMaker>(new FFThumbnailMaker(std::move(own)));
}

// maxCount_ is declared before asset_ and so initialised first; the duration is read before the
// move empties the parameter.
FFThumbnailMaker::FFThumbnailMaker(std::shared_ptr<FFMovieAsset> asset)
    : maxCount_(maxThumbnailCount(asset->duration())), asset_(std::move(asset)) {}

FFThumbnailMaker::~FFThumbnailMaker() {
    // A run holds the maker, so none is running here; the scaler is all that is left.
    quitRequested_.store(true);
    freeScaler();
}

std::optional<platform::Size> FFThumbnailMaker::thumbnailSize() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return thumbnailSize_;
}

std::vector<Thumbnail> FFThumbnailMaker::thumbnails() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return thumbnails_;
}

void FFThumbnailMaker::freeScaler() {
    std::lock_guard<std::mutex> lock(mutex_);
    sws_freeContext(swscaler_);
    swscaler_ = nullptr;
}

void FFThumbnailMaker::start(Handler handler) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_.load()) return;  // one run at a time
        // Set before the block is queued, so a cancel that comes before the block starts still
        // waits for it.
        running_.store(true);
    }
    auto self = shared_from_this();
    platform::DispatchQueue::global(platform::QoS::background)->async([self, handler = std::move(handler)] {
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->runThread_ = std::this_thread::get_id();
        }
        if (!self->quitRequested_.load()) self->run();
        // Called without mutex_ held, because thumbnails() locks it and the handler may call
        // cancel, which locks it too. running_ is still true here, so a start from within the
        // handler does nothing.
        if (handler) handler(self->thumbnails());
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->runThread_ = {};
        // Cleared under mutex_, so a waiter in cancel cannot miss the change between its check and
        // its sleep.
        self->running_.store(false);
        self->stopped_.notify_all();
    });
}

void FFThumbnailMaker::cancel() {
    // Raised before the wait: run looks at it between pictures and makeOne between packets, so the
    // wait lasts for the rest of the current picture and not for the whole run.
    quitRequested_.store(true);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waiting here would block the very thread that has to clear running_. The scaler is then
        // left for the destructor to free.
        if (runThread_ == std::this_thread::get_id()) return;  // called by the run's own handler
        stopped_.wait(lock, [this] { return !running_.load(); });
    }
    freeScaler();
}

void FFThumbnailMaker::run() {
    auto track = asset_->mainVideoTrack();
    if (!track || !track->stream()) return;
    AVStream* stream = track->stream();
    AVFormatContext* format = asset_->avFormatContext();
    if (!format) return;

    std::unique_ptr<AVCodecContext, ThumbMakerCodecFree> codec(avcodec_alloc_context3(nullptr));
    const AVCodec* decoder = nullptr;
    bool opened = false;
    if (codec && avcodec_parameters_to_context(codec.get(), stream->codecpar) >= 0 &&
        (decoder = avcodec_find_decoder(codec->codec_id))) {
        codec->thread_count = 1;
        codec->skip_frame = AVDISCARD_NONREF;
        // The lock ends with this block. The early return below destroys the codec, whose deleter
        // takes the same mutex again and would deadlock if it were still held.
        std::lock_guard<std::mutex> lock(codecLock());
        opened = avcodec_open2(codec.get(), decoder, nullptr) >= 0;
    }
    if (!opened) {
        std::printf("thumbnail failed: cannot init decoder\n");
        std::fflush(stdout);
        return;
    }
    // Only the main video stream is read, and of it no picture that nothing refers to.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard = format->streams[i] == stream ? AVDISCARD_NONREF : AVDISCARD_ALL;

    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Must be set before the first makeOne, as addPicture drops pictures while there is no
        // size.
        thumbnailSize_ = thumbnailSizeFor(track->naturalSizeAttribute());
    }
    std::unique_ptr<AVFrame, ThumbMakerFrameFree> frame(av_frame_alloc());
    if (!frame) return;

    const double duration = asset_->duration();
    if (std::isfinite(duration) && duration > 0) {
        // For 600 s the count is 135 and the interval 4.44 s; for 60 s the interval would be 0.44
        // s and is raised to 1 s.
        const double interval = std::max(1.0, duration / maxCount_);
        double t = 0;
        while (!quitRequested_.load() && t < duration) {
            const double r = makeOne(t, codec.get(), frame.get(), stream->index);
            // The next step starts from the key frame found, not from the time asked for. With an
            // interval of 4 s, asking for 4 and finding a key frame at 9 goes on at 13, so sparse
            // key frames are not decoded again for 8 and 12. When none was found, r equals t and
            // the walk still moves on.
            t = std::max(t, r) + interval;
        }
    }
}

double FFThumbnailMaker::makeOne(double t, AVCodecContext* codec, AVFrame* frame, int streamIndex) {
    AVFormatContext* format = asset_->avFormatContext();
    AVStream* stream = format->streams[streamIndex];
    avcodec_flush_buffers(codec);

    const PtsToTime toTime(stream->time_base, asset_->startTime());
    const double tb = av_q2d(stream->time_base);
    if (!(tb > 0)) return t;
    const double target = (t + asset_->startTime()) / tb;
    if (!(target < 9e18 && target > -9e18)) return t;
    // Rounded up so that the timestamp never falls before t. With a start time of 1.5 s and a time
    // base of 1/90000, t = 10 gives 11.5 × 90000 = 1035000. The range check above keeps the cast
    // from overflowing.
    const auto ts = static_cast<int64_t>(std::ceil(target));
    // The first key frame at or after t; a demuxer that seeks only backwards lands before it, and the search
    // below then passes over earlier key frames.
    bool forward = avformat_seek_file(format, streamIndex, ts, ts, std::numeric_limits<int64_t>::max(), 0) >= 0;
    if (!forward) av_seek_frame(format, streamIndex, ts, AVSEEK_FLAG_BACKWARD);

    std::unique_ptr<AVPacket, ThumbMakerPacketFree> packet(av_packet_alloc());
    if (!packet) return t;
    while (!quitRequested_.load()) {
        av_packet_unref(packet.get());
        if (av_read_frame(format, packet.get()) < 0) return t;
        if (packet->stream_index != streamIndex || !(packet->flags & AV_PKT_FLAG_KEY)) continue;
        // Some containers give a packet only a decoding time; a packet with neither time cannot be
        // placed and is passed over.
        if (packet->pts == AV_NOPTS_VALUE) packet->pts = packet->dts;
        if (packet->pts == AV_NOPTS_VALUE) continue;
        const double time = toTime.getTimeWithPts(packet->pts);
        // The small tolerance keeps a key frame at t itself from being lost to rounding.
        if (!forward && time < t - 1e-6) continue;

        bool delivered = false;
        auto receive = [&] {
            while (avcodec_receive_frame(codec, frame) == 0) {
                // One packet yields one thumbnail at most; further pictures are received only to
                // empty the decoder.
                if (!delivered) addPicture(frame, time);
                delivered = true;
                av_frame_unref(frame);
            }
        };
        if (avcodec_send_packet(codec, packet.get()) == 0) receive();
        if (!delivered && avcodec_send_packet(codec, nullptr) == 0) receive();  // drain a decoder that holds it
        // After the null packet the decoder accepts no more input until it is flushed.
        avcodec_flush_buffers(codec);
        return time;
    }
    return t;
}

void FFThumbnailMaker::addPicture(const AVFrame* frame, double time) {
    if (frame->width <= 0 || frame->height <= 0 || frame->format < 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thumbnailSize_) return;
    const int w = static_cast<int>(thumbnailSize_->width), h = static_cast<int>(thumbnailSize_->height);
    // The context is looked up for every picture: a stream may change its size or format midway.
    swscaler_ = sws_getCachedContext(swscaler_, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                     w, h, AV_PIX_FMT_RGB32, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (!swscaler_) return;
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(pixels.data()), nullptr, nullptr, nullptr};
    int dstStride[4] = {w * 4, 0, 0, 0};
    // sws_scale answers the number of rows written; a partly filled bitmap is not kept.
    if (sws_scale(swscaler_, frame->data, frame->linesize, 0, frame->height, dst, dstStride) != h) return;
    auto image = std::make_shared<const platform::Image>(
        platform::Image::fromPixels(w, h, pixels.data(), static_cast<size_t>(w) * 4));
    thumbnails_.push_back(Thumbnail{Time(time), std::move(image)});
}

}  // namespace tavren
