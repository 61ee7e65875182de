/*
 * Turns compressed source audio into AAC packets in two stages. The decoder pushes one packet
 * through the codec; the callbacks come back through the relay within that call, pass each decoded
 * frame to the caller's handler and gather the packets it returns. The encoder drops frames that
 * end before the segment, resamples the rest into a FIFO and encodes full frames from it. The
 * segment start therefore has to be set before encode(), and a last drainFIFO(true) is needed for
 * samples that do not fill a frame.
 */
#include "application/airplay/hls/HLSAudioCoding.h"

#include <cmath>
#include <limits>

#include "application/airplay/session/AirPlayError.h"
#include "application/engine/input/FFTrack.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace tavren {

namespace {

[[noreturn]] void failAudioCoding(const std::string& context) {
    throw AirPlayError(AirPlayError::Code::segmentGenerationFailed, context);
}

AirPlayError audioCodingError(const std::string& context) {
    return AirPlayError(AirPlayError::Code::segmentGenerationFailed, context);
}

// Frees the frame on every way out of the scope, including the throwing checks that follow it;
// frame is null when the allocation failed, so users test it first.
struct AudioFrameHolder {
    AVFrame* frame = av_frame_alloc();
    ~AudioFrameHolder() { av_frame_free(&frame); }
};

}  // namespace

// MARK: - Decoder

class HLSFFAudioDecoder::Relay : public FFAudioCodecDelegate {
public:
    explicit Relay(HLSFFAudioDecoder* owner) : owner(owner) {}
    void didDecodeAudioFrame(FFCodec&, const FFFramePtr& frame, AVFrame* samples) override {
        if (owner) owner->didDecodeAudioFrame(frame, samples);
    }
    void didOutputDigitalAudio(FFCodec&, const FFFramePtr&, const uint8_t*, int32_t) override {
        if (owner) owner->didOutputDigitalAudio();
    }
    void codecDidFail(FFCodec&) override {
        if (owner) owner->codecDidFail();
    }
    HLSFFAudioDecoder* owner;
};

HLSFFAudioDecoder::HLSFFAudioDecoder(std::shared_ptr<FFTrack> track)
    : track_(std::move(track)), relay_(std::make_shared<Relay>(this)) {
    codec_ = std::make_shared<FFAudioCodec>(track_->stream());
    codec_->delegate = relay_;
    if (!codec_->open()) {
        // The destructor does not run when a constructor throws, so the codec is closed here by
        // hand.
        codec_->close();
        codec_.reset();
        failAudioCoding("HLSAudioDecoder.init.openCodec");
    }
}

HLSFFAudioDecoder::~HLSFFAudioDecoder() {
    // Cut the relay before closing, so that a callback raised by the close cannot reach a decoder
    // that is being destroyed.
    relay_->owner = nullptr;
    close();
}

// The handler is borrowed for this one call: handler_ points at the caller's object and is cleared
// as soon as the codec returns. After close() the result is empty.
std::vector<FFFramePtr> HLSFFAudioDecoder::decode(const FFFrame& frame, const Handler& handler) {
    if (!codec_) return {};
    // The codec writes the decoded timestamp into the packet it is given: it gets a packet of its own.
    auto own = FFFrame::make(frame.packet(), frame.stream);
    // Carried over by hand, since didDecodeAudioFrame derives the media time from both.
    own->pts = frame.pts;
    own->ptsToTime = frame.ptsToTime;
    handler_ = &handler;
    decodeError_ = nullptr;
    packets_.clear();
    codec_->decode(own, true);
    handler_ = nullptr;
    std::vector<FFFramePtr> out;
    out.swap(packets_);
    if (decodeError_) std::rethrow_exception(std::exchange(decodeError_, nullptr));
    return out;
}

// After the first error the remaining frames of the packet are ignored. Without a time converter
// the handler gets NaN, which HLSAACEncoder::encode answers with no packets.
void HLSFFAudioDecoder::didDecodeAudioFrame(const FFFramePtr& frame, AVFrame* samples) {
    if (decodeError_ || !handler_ || !*handler_) return;
    double time = std::numeric_limits<double>::quiet_NaN();
    if (frame->ptsToTime) time = frame->ptsToTime->getTimeWithPts(frame->pts);
    try {
        auto packets = (*handler_)(samples, time);
        packets_.insert(packets_.end(), packets.begin(), packets.end());
    } catch (...) {
        // Not allowed to pass through the codec's own call; decode() throws it again afterwards.
        decodeError_ = std::current_exception();
    }
}

void HLSFFAudioDecoder::didOutputDigitalAudio() {
    decodeError_ = std::make_exception_ptr(audioCodingError("HLSAudioDecoder.delegate.unexpectedPCMCallback"));
}

void HLSFFAudioDecoder::codecDidFail() {
    decodeError_ = std::make_exception_ptr(audioCodingError("HLSAudioDecoder.delegate.decodeFailed"));
}

void HLSFFAudioDecoder::flush() {
    if (codec_) codec_->flush();
    handler_ = nullptr;
    decodeError_ = nullptr;
}

void HLSFFAudioDecoder::close() {
    if (codec_) codec_->close();
    codec_.reset();
}

// MARK: - Encoder

HLSAACEncoder::HLSAACEncoder(const std::shared_ptr<FFTrack>& track, const AirPlaySettings& settings)
    : HLSAACEncoder(track->stream(), settings.audioBitrate) {}

// Both resources stay in locals until they exist together, as no destructor would free them if
// this constructor threw.
HLSAACEncoder::HLSAACEncoder(AVStream* inputStream, int64_t bitrate) {
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    AVCodecContext* context = aac ? avcodec_alloc_context3(aac) : nullptr;
    if (!context) failAudioCoding("HLSAudioEncoder.init.allocCodecContext");
    context->sample_rate = kOutputSampleRate;
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    // One tick is one sample, so nextPTS_ can advance by plain sample counts: 1,024 samples are
    // 1,024 ticks, about 21.3 ms.
    context->time_base = {1, kOutputSampleRate};
    context->bit_rate = bitrate;
    av_channel_layout_default(&context->ch_layout, 2);
    const AVSampleFormat format = context->sample_fmt;
    const int channels = context->ch_layout.nb_channels;
    const int frameSize = context->frame_size;
    AVAudioFifo* fifo = nullptr;
    // The FIFO is tried only after the encoder has opened, so on either failure the context is the
    // one thing to free. Its capacity is just a start; writeToFIFO grows it.
    if (avcodec_open2(context, aac, nullptr) < 0 ||
        !(fifo = av_audio_fifo_alloc(format, channels, std::max(frameSize, kMinimumFrameSize)))) {
        avcodec_free_context(&context);
        failAudioCoding("HLSAudioEncoder.init.openOrAllocFIFO");
    }
    inputStream_ = inputStream;
    fifo_ = fifo;
    codec_.context = context;
    if (inputStream && inputStream->codecpar) av_channel_layout_copy(&inputLayout_, &inputStream->codecpar->ch_layout);
    nextPTS_ = 0;
}

HLSAACEncoder::~HLSAACEncoder() {
    if (fifo_) av_audio_fifo_free(fifo_);
    if (swrContext_) swr_free(&swrContext_);
    if (codec_.context) avcodec_free_context(&codec_.context);
    av_channel_layout_uninit(&inputLayout_);
}

int HLSAACEncoder::fifoSize() const { return fifo_ ? av_audio_fifo_size(fifo_) : 0; }

// Builds the resampler on the first frame and again whenever the sample format, rate or channel
// count changes; what the frame does not state is taken from the input stream. If a build fails,
// swrContext_ is left null, so the next call tries again.
void HLSAACEncoder::ensureSWR(const AVFrame* frame) {
    const int rate = frame->sample_rate >= 1 ? frame->sample_rate
                                             : (inputStream_ && inputStream_->codecpar ? inputStream_->codecpar->sample_rate : 0);
    const int channels = frame->ch_layout.nb_channels >= 1 ? frame->ch_layout.nb_channels : inputLayout_.nb_channels;
    const AVSampleFormat format = AVSampleFormat(frame->format);
    if (swrContext_ && inputFormat_ && *inputFormat_ == format && rate == inputSampleRate_ && channels == inputChannels_)
        return;
    if (swrContext_) swr_free(&swrContext_);
    const AVChannelLayout* inLayout = frame->ch_layout.nb_channels >= 1 ? &frame->ch_layout : &inputLayout_;
    const AVCodecContext* context = codec_.context;
    SwrContext* swr = nullptr;
    int result = swr_alloc_set_opts2(&swr, const_cast<AVChannelLayout*>(&context->ch_layout), context->sample_fmt, context->sample_rate, const_cast<AVChannelLayout*>(inLayout),
                                     format, rate, 0, nullptr);
    if (result < 0 || !swr || swr_init(swr) < 0) {
        if (swr) swr_free(&swr);
        failAudioCoding("HLSAudioEncoder.ensureSWR.init");
    }
    swrContext_ = swr;
    ++resamplerBuilds_;
    inputFormat_ = format;
    inputSampleRate_ = rate;
    inputChannels_ = channels;
}

// The 50 ms are 2,400 ticks at 48 kHz: with nextPTS_ at 48,000, a frame at 50,000 keeps the
// running count and one at 51,000 moves it. Samples waiting in the FIFO will be stamped from
// nextPTS_, so moving it then would shift them as well.
void HLSAACEncoder::applyTimestampRule(int64_t t) {
    if (!didSetNextPTS_) {
        nextPTS_ = t;
        didSetNextPTS_ = true;
        return;
    }
    const double rate = std::max(1, codec_.context->sample_rate);
    if (fifoSize() == 0 && std::fabs(double(nextPTS_) - double(t)) / rate > 0.05) nextPTS_ = t;
}

std::vector<FFFramePtr> HLSAACEncoder::encode(const AVFrame* frame, double time) {
    if (!frame || !std::isfinite(time)) return {};
    const int rate = frame->sample_rate < 2 ? 1 : frame->sample_rate;
    // Drops a frame that ends no later than 1 ms after the segment start. With a start of 10 s,
    // 1,024 samples at 48 kHz (21.3 ms) beginning at 9.978 s end at 9.9993 s and go; beginning at
    // 9.99 s they end at 10.0113 s and are kept whole. The rate of at least 1 avoids a division by
    // zero.
    if (double(frame->nb_samples) / rate + time <= segmentStart_ + 0.001) return {};
    // A frame without a usable rate cannot be converted to a bounded number of samples.
    if (frame->sample_rate < 2) failAudioCoding("HLSAudioEncoder.encode.makeConvertedFrame");
    ensureSWR(frame);
    // Seconds become microseconds, then samples: 1.5 s gives 72,000. This has to precede
    // writeToFIFO, because the rule looks at whether the FIFO is empty.
    applyTimestampRule(av_rescale_q(int64_t(time * 1000000.0), AVRational{1, 1000000}, codec_.context->time_base));
    const AVCodecContext* context = codec_.context;
    const int64_t delay = swrContext_ ? swr_get_delay(swrContext_, rate) : 0;
    // The converted frame's capacity: a malformed rate (below 2, taken as 1) or an absurd sample count would ask
    // for more than a frame can hold; that fails the segment instead of overflowing.
    const double capacity = std::ceil(double(context->sample_rate) * (double(delay) + double(frame->nb_samples)) / rate);
    const int frameSize = std::max(context->frame_size, kMinimumFrameSize);
    constexpr double kLargestConvertedFrame = 1 << 22;  // about 87 s at 48 kHz, 32 MiB of stereo float
    if (!std::isfinite(capacity) || capacity > kLargestConvertedFrame)
        failAudioCoding("HLSAudioEncoder.encode.makeConvertedFrame");
    const int n = std::max(int(capacity), frameSize);
    AudioFrameHolder converted;
    if (!converted.frame) failAudioCoding("HLSAudioEncoder.encode.makeConvertedFrame");
    converted.frame->nb_samples = n;
    converted.frame->format = context->sample_fmt;
    converted.frame->sample_rate = context->sample_rate;
    if (av_channel_layout_copy(&converted.frame->ch_layout, &context->ch_layout) < 0 ||
        av_frame_get_buffer(converted.frame, 0) < 0)
        failAudioCoding("HLSAudioEncoder.encode.makeConvertedFrame");
    if (!swrContext_) failAudioCoding("HLSAudioEncoder.encode.missingSWRContext");
    const int done = swr_convert(swrContext_, converted.frame->extended_data, n,
                                 const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (done < 0) failAudioCoding("HLSAudioEncoder.encode.swrConvert");
    // The resampler may hold samples back, so only the count it returned is real data.
    converted.frame->nb_samples = done;
    writeToFIFO(converted.frame);
    return drainFIFO(false);
}

void HLSAACEncoder::writeToFIFO(const AVFrame* converted) {
    if (av_audio_fifo_realloc(fifo_, av_audio_fifo_size(fifo_) + converted->nb_samples) < 0)
        failAudioCoding("HLSAudioEncoder.writeToFIFO.realloc");
    if (!converted->extended_data) failAudioCoding("HLSAudioEncoder.writeToFIFO.missingExtendedData");
    const int written =
        av_audio_fifo_write(fifo_, reinterpret_cast<void**>(converted->extended_data), converted->nb_samples);
    if (written < converted->nb_samples) failAudioCoding("HLSAudioEncoder.writeToFIFO.shortWrite");
}

// Encodes frames of frameSize until too little is left. With 2,500 samples and a size of 1,024,
// two frames go out and 452 samples stay for the next call; with flush they go out as a third,
// shorter frame.
std::vector<FFFramePtr> HLSAACEncoder::drainFIFO(bool flush) {
    std::vector<FFFramePtr> packets;
    const AVCodecContext* context = codec_.context;
    const int frameSize = std::max(context->frame_size, kMinimumFrameSize);
    for (;;) {
        const int available = av_audio_fifo_size(fifo_);
        int n = frameSize;
        if (available < frameSize) {
            if (!flush || available < 1) return packets;
            n = available;
        }
        AudioFrameHolder frame;
        if (!frame.frame) failAudioCoding("HLSAudioEncoder.drainFIFO.makeFrame");
        frame.frame->nb_samples = n;
        frame.frame->format = context->sample_fmt;
        frame.frame->sample_rate = context->sample_rate;
        if (av_channel_layout_copy(&frame.frame->ch_layout, &context->ch_layout) < 0 ||
            av_frame_get_buffer(frame.frame, 0) < 0)
            failAudioCoding("HLSAudioEncoder.drainFIFO.makeFrame");
        if (!frame.frame->extended_data) failAudioCoding("HLSAudioEncoder.drainFIFO.missingExtendedData");
        if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame.frame->extended_data), n) < n)
            failAudioCoding("HLSAudioEncoder.drainFIFO.shortRead");
        frame.frame->pts = nextPTS_;
        nextPTS_ += n;
        auto encoded = codec_.encode(frame.frame);
        packets.insert(packets.end(), encoded.begin(), encoded.end());
    }
}

}  // namespace tavren
