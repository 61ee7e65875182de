/*
 * Opens FFmpeg decoders for a stream and turns packets into timed pictures for a delegate. The
 * base codec builds the context from the stream's parameters, lets an optional callback adjust it,
 * then opens it under a process-wide lock. The video codec uses that callback to attach a VA-API
 * device when hardware decoding is wanted. After that, each packet goes through decode, which
 * hands over every picture the decoder has ready and reports failures to the same delegate. The
 * Dolby Vision checks at the end stand apart from this flow.
 */
#include "application/engine/input/FFCodec.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dovi_meta.h>
#include <libavutil/hwcontext.h>
}

namespace tavren {

// One lock shared by all codecs here. It serialises opening and freeing contexts, not decoding.
std::mutex& codecLock() {
    static std::mutex lock;
    return lock;
}

// MARK: - Base

FFCodecImpl::~FFCodecImpl() { freeContext(); }

const AVCodec* FFCodecImpl::findDecoder(AVCodecID id) { return avcodec_find_decoder(id); }

// The callback runs before avcodec_open2 because the hardware device and the format chooser must
// be in place when the decoder opens. Until the context is stored in codec_, each early exit has
// to free it itself.
bool FFCodecImpl::open(const Configure& configure) {
    if (!stream_ || !stream_->codecpar) return false;
    AVCodecContext* context = avcodec_alloc_context3(nullptr);
    if (!context) return false;
    if (avcodec_parameters_to_context(context, stream_->codecpar) < 0) {
        avcodec_free_context(&context);
        return false;
    }
    const AVCodec* decoder = findDecoder(context->codec_id);
    if (!decoder) {
        avcodec_free_context(&context);
        return false;
    }
    context->codec_id = decoder->id;
    context->workaround_bugs = FF_BUG_AUTODETECT;
    context->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
    context->debug = 0;
    // Zero lets FFmpeg pick the thread count.
    context->thread_count = 0;
    context->pkt_timebase = stream_->time_base;
    if (configure && !configure(context, decoder)) {
        avcodec_free_context(&context);
        return false;
    }
    int result;
    {
        std::lock_guard<std::mutex> guard(codecLock());
        result = avcodec_open2(context, decoder, nullptr);
        codec_ = context;  // a failed open is freed by close()
    }
    return result >= 0;
}

// Safe to repeat: the pointer is null after the first call, so the base destructor does nothing
// once a derived close has run.
void FFCodecImpl::freeContext() {
    if (!codec_) return;
    std::lock_guard<std::mutex> guard(codecLock());
    avcodec_free_context(&codec_);
    codec_ = nullptr;
}

void FFCodecImpl::close() { freeContext(); }

void FFCodecImpl::flush() {
    if (codec_) avcodec_flush_buffers(codec_);
}

void FFCodecImpl::setSkipFrame(AVDiscard discard) {
    if (codec_) codec_->skip_frame = discard;
}

// MARK: - Video

FFVideoCodec::~FFVideoCodec() { close(); }

const AVCodec* FFVideoCodec::findDecoder(AVCodecID id) {
    // The general lookup may return a software-only AV1 decoder, while FFmpeg's native "av1" is
    // the one that offers hardware configurations.
    if (id == AV_CODEC_ID_AV1 && useHWAccel) return avcodec_find_decoder_by_name("av1");
    return avcodec_find_decoder(id);
}

bool FFVideoCodec::allocateFrame() {
    if (!avframe_) avframe_ = av_frame_alloc();
    return avframe_ != nullptr;
}

bool FFVideoCodec::open() {
    if (!allocateFrame()) return false;
    if (!useHWAccel) return FFCodecImpl::open(nullptr);
    std::weak_ptr<FFVideoCodec> weak;
    try {
        weak = weak_from_this();
    } catch (...) {
    }
    FFVideoCodec* raw = this;
    // An object not held by a shared_ptr yields an empty weak pointer, so the callback then uses
    // the raw pointer. That is valid because the callback runs inside this very call.
    const bool owned = !weak.expired();
    return FFCodecImpl::open([weak, raw, owned](AVCodecContext* context, const AVCodec* decoder) {
        if (owned) {
            auto self = weak.lock();
            if (!self) return false;
            return self->configureHWAccel(context, decoder);
        }
        return raw->configureHWAccel(context, decoder);
    });
}

// Returning false makes the base open free the context and fail, so no software fallback happens
// here.
bool FFVideoCodec::configureHWAccel(AVCodecContext* context, const AVCodec* decoder) {
    for (int index = 0; index < 4; ++index) {
        const AVCodecHWConfig* config = avcodec_get_hw_config(decoder, index);
        if (!config) return false;
        if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) &&
            config->device_type == AV_HWDEVICE_TYPE_VAAPI) {
            if (config->pix_fmt != AV_PIX_FMT_VAAPI) return false;
            // The default VA-API display (the first render node); without one this fails and the caller decodes in
            // software.
            if (av_hwdevice_ctx_create(&hwContext_, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) != 0) {
                hwContext_ = nullptr;
                return false;
            }
            // The context gets its own reference. hwContext_ keeps another, which close()
            // releases.
            context->hw_device_ctx = av_buffer_ref(hwContext_);
            context->get_format = &FFVideoCodec::getFormat;
            return true;
        }
    }
    return false;
}

// Looks at the first four offered formats at most. Returning NONE when VA-API is not among them
// makes decoding fail instead of slipping into software output.
AVPixelFormat FFVideoCodec::getFormat(AVCodecContext*, const AVPixelFormat* formats) {
    for (int i = 0; formats && i < 4 && formats[i] != AV_PIX_FMT_NONE; ++i)
        if (formats[i] == AV_PIX_FMT_VAAPI) return AV_PIX_FMT_VAAPI;
    return AV_PIX_FMT_NONE;
}

// Packets are dropped while resetReserved_ is set, until flush() clears it. The delegate may keep
// a picture only by taking its own reference, since both frames are reused.
void FFVideoCodec::decode(const FFFramePtr& frame, bool) {
    if (resetReserved_.load() || !codec_ || !frame || !frame->packet()) return;
    // A frame without data, such as the one drain() sends, leaves the previous time converter in
    // use for the pictures still to come.
    if (frame->hasData() && frame->ptsToTime) ptsToTime_ = frame->ptsToTime;
    auto owner = delegate.lock();
    if (avcodec_send_packet(codec_, frame->packet()) != 0) {
        if (useHWAccel && owner) owner->codecDidFail(*this);
        return;
    }
    bool failed = false;
    for (;;) {
        const int result = avcodec_receive_frame(codec_, avframe_);
        if (result == 0) {
            retryCount_ = 0;
            if (avframe_ && ptsToTime_) {
                int64_t stamp = avframe_->best_effort_timestamp;
                if (stamp == AV_NOPTS_VALUE) stamp = avframe_->pts;
                if (stamp == AV_NOPTS_VALUE) stamp = avframe_->pkt_dts;
                // A picture without any timestamp keeps the time of the one before it.
                const double time = stamp == AV_NOPTS_VALUE ? lastTime_ : ptsToTime_->getTimeWithPts(stamp);
                lastTime_ = time;
                if (owner) {
                    if (avframe_->format == AV_PIX_FMT_VAAPI) {
                        // A VA-API surface: copied into system memory for the conversion that follows.
                        if (!swframe_) swframe_ = av_frame_alloc();
                        // The transfer brings over the pixels only, so timestamps and other
                        // properties are copied separately.
                        if (!swframe_ || av_hwframe_transfer_data(swframe_, avframe_, 0) < 0 ||
                            av_frame_copy_props(swframe_, avframe_) < 0) {
                            if (swframe_) av_frame_unref(swframe_);
                            av_frame_unref(avframe_);
                            failed = true;
                            break;
                        }
                        owner->didDecodeFrame(*this, swframe_, time);
                        av_frame_unref(swframe_);
                    } else {
                        owner->didDecodeFrame(*this, avframe_, time);
                    }
                }
            }
            continue;
        }
        if (result == AVERROR_EOF) break;
        if (result == AVERROR(EAGAIN)) {
            // Counts packets in a row that gave no picture. A picture resets it to 0 and the
            // EAGAIN ending that same call makes it 1, so two empty packets later it is 3. At the
            // limit, hardware decoding is reported as failed.
            ++retryCount_;
            if (retryCount_ >= RETRY_LIMIT && useHWAccel) failed = true;
            break;
        }
        failed = true;
        break;
    }
    if (failed && owner) owner->codecDidFail(*this);
    flushed_ = false;
}

// Pushes a flush frame through decode so that held pictures reach the delegate, then resets the
// decoder so it can take packets again. flushed_ is set last because decode clears it; with
// hardware decoding, a second drain with no decode between does nothing.
void FFVideoCodec::drain() {
    if (!codec_ || (flushed_ && useHWAccel)) return;
    decode(FFFrame::flushFrame(), false);
    avcodec_flush_buffers(codec_);
    flushed_ = true;
}

void FFVideoCodec::flush() {
    if (codec_) avcodec_flush_buffers(codec_);
    resetReserved_.store(false);
}

void FFVideoCodec::close() {
    freeContext();
    if (avframe_) av_frame_free(&avframe_);
    if (swframe_) av_frame_free(&swframe_);
    if (hwContext_) av_buffer_unref(&hwContext_);
}

// Profile 5 passes regardless of the compatibility id. Profile 8 passes on a modern system, and
// otherwise only with an id below 4: (8, 1, false) is true, (8, 4, false) is false. Any other
// profile, such as 7, is refused.
bool isDolbyVisionConfigSupported(int profile, int blSignalCompatibilityId, bool modernSystem) {
    // The supported configurations in order: profile 5, profile 8 (levels are not consulted).
    static const int kConfigProfiles[][1] = {{5}, {8}};
    for (const auto& profiles : kConfigProfiles) {
        bool listed = false;
        for (int p : profiles) listed = listed || p == profile;
        if (!listed) continue;
        if (modernSystem || profile != 8 || blSignalCompatibilityId < 4) return true;
    }
    return false;
}

// Passes true for the modern system, so the compatibility id has no effect and the profile alone
// decides.
bool isDolbyVisionConfigSupported(const AVDOVIDecoderConfigurationRecord& record) {
    return isDolbyVisionConfigSupported(record.dv_profile, record.dv_bl_signal_compatibility_id, true);
}

}  // namespace tavren
