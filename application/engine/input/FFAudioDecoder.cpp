#include "application/engine/input/FFAudioDecoder.h"

#include <algorithm>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
}

namespace tavren {

// MARK: - FFmpeg audio codec

FFAudioCodec::~FFAudioCodec() { close(); }

bool FFAudioCodec::open() {
    if (!avframe_) avframe_ = av_frame_alloc();
    if (!avframe_) return false;
    // No frame threading: it holds back one frame per thread, and the end of the stream would never come out (the
    // engine does not drain audio decoders); audio decodes quickly enough on one thread.
    return FFCodecImpl::open([](AVCodecContext* context, const AVCodec*) {
        context->thread_type = FF_THREAD_SLICE;
        return true;
    });
}

void FFAudioCodec::close() {
    FFCodecImpl::close();
    if (avframe_) av_frame_free(&avframe_);
}

void FFAudioCodec::decode(const FFFramePtr& frame, bool) {
    if (!codec_ || !avframe_ || !frame || !frame->hasData()) return;
    if (avcodec_send_packet(codec_, frame->packet()) != 0) return;  // a refused packet is dropped
    auto owner = delegate.lock();
    for (;;) {
        const int result = avcodec_receive_frame(codec_, avframe_);
        if (result != 0) {
            if (result != AVERROR_EOF && result != AVERROR(EAGAIN) && owner) owner->codecDidFail(*this);
            return;
        }
        // A stream whose header lacked the format gets it from the first decoded frame.
        if (stream_->codecpar->sample_rate == 0) avcodec_parameters_from_context(stream_->codecpar, codec_);
        if (avframe_->best_effort_timestamp != AV_NOPTS_VALUE) frame->pts = avframe_->best_effort_timestamp;
        if (owner) owner->didDecodeAudioFrame(*this, frame, avframe_);
        av_frame_unref(avframe_);
    }
}

// MARK: - Pass-through

namespace {
std::mutex byteOrderMutex;
std::function<bool()>& byteOrderStorage() {
    static std::function<bool()> provider;
    return provider;
}

// Copies `length` bytes with every pair swapped; an odd last byte is paired with a zero byte.
void copySwapped(uint8_t* out, const uint8_t* in, size_t length) {
    size_t i = 0;
    for (; i + 1 < length; i += 2) {
        out[i] = in[i + 1];
        out[i + 1] = in[i];
    }
    if (i < length) {
        out[i] = 0;
        out[i + 1] = in[i];
    }
}
}  // namespace

void FFAudioDigitalOutCodec::setDefaultDeviceByteOrder(std::function<bool()> isBigEndian) {
    std::lock_guard<std::mutex> guard(byteOrderMutex);
    byteOrderStorage() = std::move(isBigEndian);
}

bool FFAudioDigitalOutCodec::hasDefaultDeviceByteOrder() {
    std::lock_guard<std::mutex> guard(byteOrderMutex);
    return bool(byteOrderStorage());
}

FFAudioDigitalOutCodec::FFAudioDigitalOutCodec(AVStream* stream, std::optional<bool> bigEndian)
    : stream_(stream), ac3_(stream && stream->codecpar && stream->codecpar->codec_id == AV_CODEC_ID_AC3) {
    if (bigEndian) {
        bigEndian_ = *bigEndian;
    } else {
        std::function<bool()> provider;
        {
            std::lock_guard<std::mutex> guard(byteOrderMutex);
            provider = byteOrderStorage();
        }
        bigEndian_ = provider ? provider() : false;
    }
}

size_t FFAudioDigitalOutCodec::makeBurst(const uint8_t* packet, size_t size) {
    if (!packet || size == 0) return 0;
    uint8_t* b = buffer_.data();
    if (ac3_) {
        // The bitstream mode sits in the sixth byte of an AC-3 frame: shorter packets are not frames.
        if (size < 6) return 0;
        const size_t length = std::min(size, kAC3MaxPayload);
        const unsigned lengthCode = unsigned(length / 2) * 16;
        const uint8_t mode = packet[5] & 7;
        if (!bigEndian_) {
            const uint8_t header[8] = {0x72, 0xF8, 0x1F, 0x4E, 0x01, mode, uint8_t(lengthCode), uint8_t(lengthCode >> 8)};
            std::memcpy(b, header, 8);
            copySwapped(b + 8, packet, length);
        } else {
            const uint8_t header[8] = {0xF8, 0x72, 0x4E, 0x1F, mode, 0x01, uint8_t(lengthCode >> 8), uint8_t(lengthCode)};
            std::memcpy(b, header, 8);
            std::memcpy(b + 8, packet, length);
        }
        const size_t end = 8 + length + (!bigEndian_ && (length & 1) ? 1 : 0);
        std::memset(b + end, 0, kBufferSize - end);
        return kBufferSize;
    }
    const size_t length = std::min(size, kDTSMaxPayload);
    const unsigned lengthCode = unsigned(length) * 8;
    if (!bigEndian_) {
        const uint8_t header[8] = {0x72, 0xF8, 0x1F, 0x4E, 0x0B, 0x00, uint8_t(lengthCode), uint8_t(lengthCode >> 8)};
        std::memcpy(b, header, 8);
    } else {
        const uint8_t header[8] = {0xF8, 0x72, 0x4E, 0x1F, 0x00, 0x0B, uint8_t(lengthCode >> 8), uint8_t(lengthCode)};
        std::memcpy(b, header, 8);
    }
    // The first byte tells the word order of the DTS sync word.
    bool swap = false;
    if (packet[0] == 0xFE || packet[0] == 0xFF) swap = bigEndian_;
    else if (packet[0] == 0x7F || packet[0] == 0x1F) swap = !bigEndian_;
    if (swap)
        copySwapped(b + 8, packet, length);
    else
        std::memcpy(b + 8, packet, length);
    // Stuffing after the payload is zero, never the previous burst's bytes.
    const size_t end = 8 + length + (swap && (length & 1) ? 1 : 0);
    std::memset(b + end, 0, kDTSBurstSize - end);
    return kDTSBurstSize;
}

void FFAudioDigitalOutCodec::decode(const FFFramePtr& frame, bool) {
    if (!frame || !frame->hasData()) return;
    const size_t size = makeBurst(frame->packet()->data, size_t(frame->packet()->size));
    if (size == 0) return;
    if (auto owner = delegate.lock()) owner->didOutputDigitalAudio(*this, frame, buffer_.data(), int32_t(size));
}

// MARK: - Decoder

std::shared_ptr<FFAudioDecoder> FFAudioDecoder::make(std::shared_ptr<FFTrack> track,
                                                     std::weak_ptr<FFAudioDecoderDelegate> delegate) {
    std::shared_ptr<FFAudioDecoder> decoder(new FFAudioDecoder(std::move(track)));
    decoder->delegate = std::move(delegate);
    return decoder;
}

bool FFAudioDecoder::openCodec() {
    AVStream* stream = track_->stream();
    const AVCodecID id = stream->codecpar->codec_id;
    std::weak_ptr<FFAudioCodecDelegate> self = weak_from_this().lock();
    if (wantsDAO_ && (id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_DTS)) {
        auto digital = std::make_shared<FFAudioDigitalOutCodec>(stream, passThroughBigEndian);
        digital->delegate = self;
        codec_ = digital;
        useDAO_ = true;
    } else {
        auto software = std::make_shared<FFAudioCodec>(stream);
        software->delegate = self;
        codec_ = software;
        useDAO_ = false;
    }
    return codec_->open();
}

void FFAudioDecoder::setWantsDAO(bool wants) {
    wantsDAO_ = wants;
    if (!codec_) return;
    codec_->close();
    codec_ = nullptr;
    openCodec();
}

void FFAudioDecoder::flush() {
    if (codec_) codec_->flush();
}

void FFAudioDecoder::close() {
    if (!codec_) return;
    codec_->close();
    codec_ = nullptr;
}

void FFAudioDecoder::decode(const FFFramePtr& frame, bool synchronously) {
    if (codec_) codec_->decode(frame, synchronously);
}

void FFAudioDecoder::codecDidFail(FFCodec&) {
    if (auto owner = delegate.lock()) owner->decoderCodecDidFail(*this);
}

double FFAudioDecoder::mediaTime(const FFFrame& frame) const {
    if (!frame.ptsToTime) return 0;
    return frame.ptsToTime->getTimeWithPts(frame.pts);
}

void FFAudioDecoder::didDecodeAudioFrame(FFCodec&, const FFFramePtr& frame, AVFrame* samples) {
    if (shouldAudioChannelCheck_) {
        const int channels = samples->ch_layout.nb_channels;
        const auto recorded = track_->audioChannelsAttribute();
        if (recorded) {
            if (*recorded != channels) {
                track_->setAudioChannelsAttribute(channels);
                shouldAudioChannelCheck_ = false;
            }
        } else if (channels != 0) {
            track_->setAudioChannelsAttribute(channels);
            shouldAudioChannelCheck_ = false;
        }
    }
    if (auto owner = delegate.lock()) owner->decoderDidDecodeAudioFrame(samples, mediaTime(*frame), frame->stream);
}

void FFAudioDecoder::didOutputDigitalAudio(FFCodec&, const FFFramePtr& frame, const uint8_t* bytes, int32_t size) {
    if (auto owner = delegate.lock()) owner->decoderDidOutputDigitalAudio(bytes, mediaTime(*frame), size, frame->stream);
}

}  // namespace tavren
