/*
 * Turns source packets into encoded packets for the muxer, with one packetizer per track chosen by
 * the factory. For each segment prepareSegment comes first, since it makes the encoder that
 * outputTrack and the encoding steps use; packetize then passes decoded pictures or samples
 * straight to that encoder through a callback. Decoders survive a reset while encoders are dropped
 * and made anew. The video path also sorts pictures by segment and forces one key frame at each
 * segment's start.
 */
#include "application/airplay/hls/HLSTranscoders.h"

#include "application/airplay/session/AirPlayError.h"
#include "application/engine/input/FFTrack.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace tavren {

const char* hlsVideoDecoderBackendName(HLSVideoDecoderBackend backend) {
    switch (backend) {
        case HLSVideoDecoderBackend::videotoolbox: return "videotoolbox";
        case HLSVideoDecoderBackend::ffmpeg_hwaccel: return "ffmpeg_hwaccel";
        case HLSVideoDecoderBackend::ffmpeg: return "ffmpeg";
    }
    return "ffmpeg";
}

// The components are captured by value, so the factory does not depend on the caller's copy. A
// null result means that the track cannot be handled.
HLSTrackPacketizerFactory makeHLSTrackPacketizerFactory(HLSTranscoderComponents components) {
    return [components](const std::shared_ptr<FFTrack>& track, HLSTrackAction action,
                        const AirPlaySettings& settings) -> std::unique_ptr<HLSTrackPacketizer> {
        if (!track || !track->stream()) return nullptr;
        // Remuxing is decided before the components are checked because it needs no decoder or
        // encoder.
        if (action == HLSTrackAction::remux) return std::make_unique<HLSTrackRemuxer>(track);
        if (!components.complete()) return nullptr;
        if (track->mediaType() == MediaType::video) return std::make_unique<HLSVideoTranscoder>(track, settings, components);
        if (track->mediaType() == MediaType::audio) return std::make_unique<HLSAudioTranscoder>(track, settings, components);
        return nullptr;
    };
}

HLSAudioTranscoder::HLSAudioTranscoder(std::shared_ptr<FFTrack> track, AirPlaySettings settings,
                                       HLSTranscoderComponents components)
    : track_(std::move(track)), settings_(std::move(settings)), components_(std::move(components)) {}

// Makes the encoder on the first segment and again after a reset or close; otherwise the same
// encoder carries on and only its segment start changes.
void HLSAudioTranscoder::prepareSegment(const HLSSegmentDescriptor& descriptor) {
    if (!encoder_) encoder_ = components_.makeAudioEncoder(track_, settings_);
    encoder_->setSegmentStart(descriptor.startTime);
}

HLSMuxerOutputTrack HLSAudioTranscoder::outputTrack() {
    const AVCodecContext* context = encoder_->codecContext();
    return HLSMuxerOutputTrack{context, context->time_base, track_->stream(), std::nullopt};
}

// The encoder must already exist here. The callback borrows it as a raw pointer for the length of
// the decode call.
std::vector<FFFramePtr> HLSAudioTranscoder::packetize(const FFFrame& frame) {
    if (!decoder_) decoder_ = components_.makeAudioDecoder(track_);
    HLSAudioEncoder* encoder = encoder_.get();
    return decoder_->decode(frame, [encoder](const AVFrame* decoded, double time) { return encoder->encode(decoded, time); });
}

// Passing true marks this as the final drain of the encoder's FIFO; without an encoder there is
// nothing to flush.
std::vector<FFFramePtr> HLSAudioTranscoder::flushPackets() { return encoder_ ? encoder_->drainFIFO(true) : std::vector<FFFramePtr>{}; }

void HLSAudioTranscoder::reset() {
    if (decoder_) decoder_->flush();
    encoder_.reset();
}

void HLSAudioTranscoder::close() {
    if (decoder_) decoder_->close();
    decoder_.reset();
    encoder_.reset();
}

HLSVideoTranscoder::HLSVideoTranscoder(std::shared_ptr<FFTrack> track, AirPlaySettings settings,
                                       HLSTranscoderComponents components)
    : track_(std::move(track)), settings_(std::move(settings)), components_(std::move(components)) {}

AirPlayLogFields HLSVideoTranscoder::diagnosticFields() const {
    return {{"decodedCount", decodedCount_}, {"encodedCount", encodedCount_}};
}

void HLSVideoTranscoder::prepareSegment(const HLSSegmentDescriptor& descriptor) {
    descriptor_ = descriptor;
    // A picture past the end of the previous segment has already been encoded as this segment's
    // key frame, so the flag moves over and no second one is forced.
    didAcceptVideoFrame_ = didRequestNextSegmentKeyFrame_;
    didRequestNextSegmentKeyFrame_ = false;
    decodedCount_ = 0;
    encodedCount_ = 0;
    if (!encoder_) encoder_ = components_.makeVideoEncoder(track_, settings_);
    encoder_->setSegmentStart(descriptor.startTime);
}

// The matrix is read from the source stream, but its dimensions come from the encoder's
// parameters, so the encoder must exist.
HLSMuxerOutputTrack HLSVideoTranscoder::outputTrack() {
    const AVCodecParameters* par = encoder_->codecParameters();
    HLSMuxerOutputTrack out{par, encoder_->timeBase(), track_->stream(), std::nullopt};
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(track_->stream(), AV_PKT_DATA_DISPLAYMATRIX, &size);
    out.displayMatrix = copyDisplayMatrix(matrix, size, par->width, par->height);
    return out;
}

HLSVideoDecoder& HLSVideoTranscoder::videoDecoder() {
    if (decoder_) return *decoder_;
    // The back end is empty only after close() saved the state of a decoder that had run out of
    // back ends.
    if (!decoderBackend_)
        throw AirPlayError(AirPlayError::Code::segmentGenerationFailed, "HLSVideoDecoder.openCodec.noAvailableCodec");
    decoder_ = components_.makeVideoDecoder(track_, *decoderBackend_);
    return *decoder_;
}

// Encodes a picture of the current segment or a later one and drops earlier ones, such as those
// decoded only to reach the start. Each flag is set by the first picture on its side of the end,
// so just that picture is forced to be a key frame.
std::vector<FFFramePtr> HLSVideoTranscoder::encodeStep(const HLSDecodedVideoFrame& picture) {
    ++decodedCount_;
    if (!descriptor_) return {};
    auto encode = [&](bool alreadyForced, bool& flag) {
        auto packets = encoder_->encode(picture, !alreadyForced);
        encodedCount_ += int64_t(packets.size());
        flag = true;
        return packets;
    };
    if (const auto& timing = descriptor_->videoTiming) {
        int64_t pts = picture.pts;
        if (av_cmp_q(picture.timeBase, timing->timeBase) != 0) pts = av_rescale_q(pts, picture.timeBase, timing->timeBase);
        // With a segment from 180000 to 360000, a picture at 179999 is dropped, 180000 opens this
        // segment and 360000 opens the next with a key frame. The end is exclusive.
        if (pts >= timing->endPTS) return encode(didRequestNextSegmentKeyFrame_, didRequestNextSegmentKeyFrame_);
        if (pts < timing->startPTS) return {};
        return encode(didAcceptVideoFrame_, didAcceptVideoFrame_);
    }
    // Without exact timing the bounds are compared in seconds with 1 ms of tolerance: for an end
    // of 4.0, a picture at 3.9995 already belongs to the next segment.
    double t = double(picture.pts) * av_q2d(picture.timeBase);
    if (t >= descriptor_->endTime - 0.001) return encode(didRequestNextSegmentKeyFrame_, didRequestNextSegmentKeyFrame_);
    if (t >= descriptor_->startTime - 0.001) return encode(didAcceptVideoFrame_, didAcceptVideoFrame_);
    return {};
}

std::vector<FFFramePtr> HLSVideoTranscoder::packetize(const FFFrame& frame) {
    std::vector<FFFramePtr> out;
    videoDecoder().decode(frame, out, [this](const HLSDecodedVideoFrame& p) { return encodeStep(p); });
    return out;
}

std::vector<FFFramePtr> HLSVideoTranscoder::collectPendingPackets() {
    std::vector<FFFramePtr> out;
    if (!decoder_) return out;
    decoder_->collectPendingFrames(out, [this](const HLSDecodedVideoFrame& p) { return encodeStep(p); });
    if (encoder_) {
        // The encoder may finish packets after the encode call that took their picture, so they
        // are fetched and counted separately.
        auto pending = encoder_->takePendingPackets();
        encodedCount_ += int64_t(pending.size());
        out.insert(out.end(), pending.begin(), pending.end());
    }
    return out;
}

std::vector<FFFramePtr> HLSVideoTranscoder::flushPackets() {
    std::vector<FFFramePtr> out;
    if (!decoder_) return out;
    decoder_->drain(out, [this](const HLSDecodedVideoFrame& p) { return encodeStep(p); });
    if (encoder_) {
        // The order matters: draining the decoder hands over its last pictures, completeFrames
        // finishes them, and only then are their packets there to take.
        encoder_->completeFrames();
        auto pending = encoder_->takePendingPackets();
        encodedCount_ += int64_t(pending.size());
        out.insert(out.end(), pending.begin(), pending.end());
    }
    return out;
}

// Clearing both flags makes the first accepted picture after a seek a key frame again.
void HLSVideoTranscoder::reset() {
    if (decoder_) decoder_->reset();
    encoder_.reset();
    descriptor_.reset();
    didAcceptVideoFrame_ = false;
    didRequestNextSegmentKeyFrame_ = false;
}

void HLSVideoTranscoder::close() {
    if (decoder_) {
        // Remembers where the fallback ended, so a decoder made later does not start with back
        // ends that already failed.
        decoderBackend_ = decoder_->backend();
        decoder_->close();
    }
    decoder_.reset();
    encoder_.reset();
    descriptor_.reset();
    didAcceptVideoFrame_ = false;
    didRequestNextSegmentKeyFrame_ = false;
}

}  // namespace tavren
