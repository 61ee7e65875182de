/*
 * Decodes video packets into pictures and moves to the next back end when one fails, from
 * VideoToolbox to FFmpeg with hardware acceleration to plain FFmpeg. Codec callbacks arrive
 * through a relay and only queue pictures under a lock or set a failure flag; the public calls
 * empty the queue into the sink and do the recovery. Packets since the last key frame are kept, so
 * a new codec can replay them. The highest delivered pts filters out pictures that a replay
 * produces again.
 */
#include "application/airplay/hls/HLSVideoDecoder.h"

#include <cmath>

#include "application/airplay/session/AirPlayDiagnostics.h"
#include "application/airplay/session/AirPlayError.h"
#include "application/engine/input/FFTrack.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace tavren {

namespace {

[[noreturn]] void failNoAvailableCodec() {
    throw AirPlayError(AirPlayError::Code::segmentGenerationFailed, "HLSVideoDecoder.openCodec.noAvailableCodec");
}

std::string decoderCodecTypeName(const FFCodec& codec) {
    if (dynamic_cast<const FFVTCodec*>(&codec)) return "FFVTCodec";
    if (dynamic_cast<const FFVideoCodec*>(&codec)) return "FFVideoCodec";
    return "FFCodec";
}

}  // namespace

// Stands between the codecs and the decoder. The codecs get only a weak pointer to the relay, and
// once the destructor has set owner to null, a callback that reads it afterwards does nothing.
class HLSFFVideoDecoder::Relay : public FFVideoCodecDelegate, public FFVTCodecDelegate {
public:
    explicit Relay(HLSFFVideoDecoder* owner) : owner(owner) {}
    void codecDidFail(FFCodec& codec) override {
        if (auto* o = owner.load()) o->codecDidFail(codec, nullptr);
    }
    void didDecodeFrame(FFCodec&, AVFrame* frame, double time) override {
        if (auto* o = owner.load()) o->didDecodeFrame(frame, time);
    }
    void didDecodePixelBuffer(FFCodec&, const platform::CVPixelBufferRef& buffer, double time) override {
        if (auto* o = owner.load()) o->didDecodePixelBuffer(buffer, time);
    }
    bool canOutput(FFVTCodec&, const FFFramePtr&) override { return true; }
    void didDecode(FFVTCodec&, const FFFramePtr& frame, const platform::CVPixelBufferRef& buffer, bool) override {
        if (auto* o = owner.load()) o->didDecodeVT(frame, buffer);
    }
    FFFramePtr probeFrame() override {
        auto* o = owner.load();
        return o ? o->probeFrame() : nullptr;
    }
    bool shouldRetry(FFVTCodec&) override { return true; }
    std::atomic<HLSFFVideoDecoder*> owner;
};

HLSFFVideoDecoder::HLSFFVideoDecoder(std::shared_ptr<FFTrack> track, std::optional<HLSVideoDecoderBackend> backend,
                                     FailureInjection injection)
    : backend_(backend), track_(std::move(track)), lastDeliveredPTS_(AV_NOPTS_VALUE),
      injection_(std::move(injection)), relay_(std::make_shared<Relay>(this)) {
    if (track_ && track_->stream()) sourceTimeBase_ = track_->stream()->time_base;
}

HLSFFVideoDecoder::~HLSFFVideoDecoder() {
    // Detaches the relay before the codec is closed, so that callbacks caused by closing no longer
    // reach a decoder being destroyed.
    relay_->owner.store(nullptr);
    closeCodec();
}

// Goes from seconds through whole microseconds to source ticks: 2.5 s becomes 2500000 and, in a
// 1/90000 time base, 225000.
int64_t HLSFFVideoDecoder::sourcePTS(double time) const {
    return av_rescale_q(int64_t(time * 1000000.0), AVRational{1, 1000000}, sourceTimeBase_);
}

// The lock guards the queue against deliverAll and deliverNew, as a codec may call back from
// another thread.
void HLSFFVideoDecoder::append(HLSDecodedVideoFrame picture) {
    std::lock_guard<std::mutex> guard(pendingLock_);
    pendingDecodedFrames_.push_back(std::move(picture));
}

void HLSFFVideoDecoder::didDecodeFrame(AVFrame* frame, double time) {
    if (!frame || !std::isfinite(time)) return;
    // The clone holds its own references to the picture's buffers, so the picture outlives the
    // callback whatever the codec does with its frame. A time that is not finite is rejected first
    // because it cannot be converted to an integer pts.
    AVFrame* clone = av_frame_clone(frame);
    if (!clone) return;
    clone->pts = sourcePTS(time);
    clone->time_base = sourceTimeBase_;
    HLSDecodedVideoFrame picture;
    picture.pts = clone->pts;
    picture.timeBase = sourceTimeBase_;
    picture.image = std::shared_ptr<AVFrame>(clone, [](AVFrame* f) { av_frame_free(&f); });
    append(std::move(picture));
}

void HLSFFVideoDecoder::didDecodePixelBuffer(const platform::CVPixelBufferRef& buffer, double time) {
    if (!buffer || !std::isfinite(time)) return;
    append(HLSDecodedVideoFrame{sourcePTS(time), sourceTimeBase_, nullptr, buffer});
}

void HLSFFVideoDecoder::didDecodeVT(const FFFramePtr& packet, const platform::CVPixelBufferRef& buffer) {
    // The picture of the test decode while opening is the codec's own business.
    if (isOpeningCodec_.load() || !packet || !buffer || !packet->ptsToTime) return;
    // The codec gives no time here, so it is worked out from the packet; decode() makes sure that
    // a packet with a stream has a converter.
    const double time = packet->ptsToTime->getTimeWithPts(packet->pts);
    if (!std::isfinite(time)) return;
    append(HLSDecodedVideoFrame{sourcePTS(time), sourceTimeBase_, nullptr, buffer});
}

// Only logs and raises the flag. The codec is not replaced here because it may be the one calling;
// decode, collectPendingFrames or drain does that later. The packet is null when the codec itself
// reports the failure.
void HLSFFVideoDecoder::codecDidFail(FFCodec& codec, const FFFrame* packet) {
    airPlayLog("HLSVideoDecoder.decode.failed",
               AirPlayLogFields{{"codec", AirPlayLogValue(decoderCodecTypeName(codec))},
                                {"backend", backend_ ? std::optional<AirPlayLogValue>(std::string(
                                                           hlsVideoDecoderBackendName(*backend_)))
                                                     : std::nullopt},
                                {"frame", packet ? std::optional<AirPlayLogValue>(packet->debugText()) : std::nullopt}}, std::nullopt, false);
    codecFailed_.store(true);
}

bool HLSFFVideoDecoder::openVT() {
    auto vt = FFVTCodec::make(track_->stream(), std::weak_ptr<FFVTCodecDelegate>(relay_));
    if (!vt) return false;
    // Pictures leave this decoder in presentation order, as the segmenter expects them.
    vt->setupDelayQueue(true);
    // The flag covers just the open call, during which didDecodeVT ignores pictures.
    isOpeningCodec_.store(true);
    bool opened = !(injection_ && injection_(HLSVideoDecoderBackend::videotoolbox, nullptr)) && vt->open();
    isOpeningCodec_.store(false);
    if (!opened) {
        airPlayLog("HLSVideoDecode.openCodec.failed",
                   AirPlayLogFields{{"codec", AirPlayLogValue(std::string("FFVTCodec"))},
                                    {"backend", AirPlayLogValue(std::string("videotoolbox"))}}, std::nullopt, false);
        vt->close();
        return false;
    }
    codec_ = vt;
    return true;
}

bool HLSFFVideoDecoder::openFFmpeg(bool hwaccel) {
    const HLSVideoDecoderBackend backend = hwaccel ? HLSVideoDecoderBackend::ffmpeg_hwaccel : HLSVideoDecoderBackend::ffmpeg;
    auto codec = std::make_shared<FFVideoCodec>(track_->stream());
    codec->delegate = std::weak_ptr<FFVideoCodecDelegate>(relay_);
    codec->useHWAccel = hwaccel;
    bool opened = !(injection_ && injection_(backend, nullptr)) && codec->open();
    // FFmpeg opens a decoder without a hardware device: that is no hardware back end.
    if (opened && hwaccel) opened = codec->useHWAccel && codec->isHardwareAccelerated();
    if (!opened) {
        airPlayLog("HLSVideoDecode.openCodec.failed",
                   AirPlayLogFields{{"codec", AirPlayLogValue(std::string("FFVideoCodec"))},
                                    {"hwaccel", AirPlayLogValue(hwaccel)},
                                    {"backend", AirPlayLogValue(std::string(hlsVideoDecoderBackendName(backend)))}}, std::nullopt, false);
        // The delegate goes first, so closing a codec that never came into use cannot report a
        // failure against the decoder.
        codec->delegate.reset();
        codec->close();
        return false;
    }
    codec_ = codec;
    return true;
}

// Tries back ends from the current one downwards until one opens, and leaves backend_ at that one.
// If VideoToolbox and hardware acceleration both fail, it ends at ffmpeg; if that fails too,
// backend_ becomes empty and the call throws.
void HLSFFVideoDecoder::openCodec(const FFFramePtr& packet) {
    if (codec_) return;
    // Held only while opening and released on success and on failure alike.
    openingFirstFrame_ = packet;
    while (backend_) {
        bool opened = false;
        switch (*backend_) {
            case HLSVideoDecoderBackend::videotoolbox: opened = openVT(); break;
            case HLSVideoDecoderBackend::ffmpeg_hwaccel: opened = openFFmpeg(true); break;
            case HLSVideoDecoderBackend::ffmpeg: opened = openFFmpeg(false); break;
        }
        if (opened) {
            openingFirstFrame_.reset();
            return;
        }
        switch (*backend_) {
            case HLSVideoDecoderBackend::videotoolbox: backend_ = HLSVideoDecoderBackend::ffmpeg_hwaccel; break;
            case HLSVideoDecoderBackend::ffmpeg_hwaccel: backend_ = HLSVideoDecoderBackend::ffmpeg; break;
            case HLSVideoDecoderBackend::ffmpeg: backend_.reset(); break;
        }
    }
    openingFirstFrame_.reset();
    failNoAvailableCodec();
}

void HLSFFVideoDecoder::closeCodec() {
    if (!codec_) return;
    if (auto ff = std::dynamic_pointer_cast<FFVideoCodec>(codec_)) ff->delegate.reset();
    codec_->close();
    codec_.reset();
}

// Steps down one back end and opens it with the oldest kept packet; openCodec may step down
// further. After plain FFmpeg there is nothing left, so it throws.
void HLSFFVideoDecoder::fallBack() {
    closeCodec();
    if (!backend_ || *backend_ == HLSVideoDecoderBackend::ffmpeg) {
        backend_.reset();
        failNoAvailableCodec();
    }
    backend_ = *backend_ == HLSVideoDecoderBackend::videotoolbox ? HLSVideoDecoderBackend::ffmpeg_hwaccel
                                                                 : HLSVideoDecoderBackend::ffmpeg;
    // With no packets kept there is nothing to open with; the codec stays null, which recover
    // turns into an error.
    if (inputFrames_.empty()) return;
    openCodec(inputFrames_.front());
    if (!codec_) failNoAvailableCodec();
    const FFFramePtr& key = inputFrames_.front();
    double keyTime = 0;
    if (key->stream) {
        const double start = key->stream->start_time == AV_NOPTS_VALUE ? 0.0 : double(key->stream->start_time);
        // Serves the log only: pts 270000 with a stream start of 90000 in a 1/90000 time base
        // gives 2.0 s.
        keyTime = (double(key->pts) - start) * av_q2d(key->stream->time_base);
    }
    airPlayLog("hls video decoder fallback",
               AirPlayLogFields{{"to", AirPlayLogValue(std::string(hlsVideoDecoderBackendName(*backend_)))},
                                {"keyframe", AirPlayLogValue(keyTime)},
                                {"frameCount", AirPlayLogValue(int64_t(inputFrames_.size()))}}, std::nullopt, false);
}

// An injected failure takes the same path as a real one, and the packet never reaches the codec.
void HLSFFVideoDecoder::feedOne(const FFFramePtr& packet) {
    if (injection_ && backend_ && injection_(*backend_, packet.get())) {
        codecDidFail(*codec_, packet.get());
        return;
    }
    codec_->decode(packet, false);
}

// Stops at the first packet after which a failure is flagged, since the rest would go to a codec
// about to be replaced.
bool HLSFFVideoDecoder::feed(const std::vector<FFFramePtr>& packets) {
    for (const auto& packet : packets) {
        feedOne(packet);
        if (codecFailed_.load()) return false;
    }
    return true;
}

// Replaces the failed codec and replays the kept packets, repeating while the new one fails as
// well. The loop ends because each round moves at least one back end down and fallBack throws
// after the last.
void HLSFFVideoDecoder::recover(std::vector<FFFramePtr>& out, const Sink& sink, bool drainAfter) {
    while (codecFailed_.exchange(false)) {
        {
            std::lock_guard<std::mutex> guard(pendingLock_);
            // Callers deliver what the old codec finished before coming here; anything still
            // queued will be decoded again by the replay.
            pendingDecodedFrames_.clear();
        }
        fallBack();
        if (!codec_) failNoAvailableCodec();
        const std::vector<FFFramePtr> replay = inputFrames_;
        // The failure flag is set at this point, so continuing tests it again and moves to the
        // next back end.
        if (!feed(replay)) continue;
        deliverNew(out, sink);
        if (drainAfter) {
            // At the end of the input the new codec must also give up the pictures it still holds
            // back.
            codec_->drain();
            deliverNew(out, sink);
        }
    }
}

// Keeps lastDeliveredPTS_ at the highest pts handed to the sink, which is what the duplicate
// filter compares with.
void HLSFFVideoDecoder::deliver(const HLSDecodedVideoFrame& picture, std::vector<FFFramePtr>& out, const Sink& sink) {
    auto packets = sink(picture);
    out.insert(out.end(), packets.begin(), packets.end());
    if (lastDeliveredPTS_ == AV_NOPTS_VALUE || picture.pts > lastDeliveredPTS_) lastDeliveredPTS_ = picture.pts;
}

void HLSFFVideoDecoder::deliverAll(std::vector<FFFramePtr>& out, const Sink& sink) {
    std::vector<HLSDecodedVideoFrame> taken;
    {
        std::lock_guard<std::mutex> guard(pendingLock_);
        // Swapping keeps the lock short and lets codecs queue pictures while the sink encodes.
        taken.swap(pendingDecodedFrames_);
    }
    // A threaded FFmpeg decoder hands over the pictures of a replay after the call that fed them: those already
    // delivered by the codec before the fallback are not delivered twice.
    for (const auto& picture : taken)
        if (lastDeliveredPTS_ == AV_NOPTS_VALUE || picture.pts > lastDeliveredPTS_) deliver(picture, out, sink);
}

// Applies the same filter after a replay: if 6006 was delivered last, replayed pictures at 0, 3003
// and 6006 are skipped and 9009 goes out.
void HLSFFVideoDecoder::deliverNew(std::vector<FFFramePtr>& out, const Sink& sink) {
    std::vector<HLSDecodedVideoFrame> taken;
    {
        std::lock_guard<std::mutex> guard(pendingLock_);
        taken.swap(pendingDecodedFrames_);
    }
    for (const auto& picture : taken)
        if (lastDeliveredPTS_ == AV_NOPTS_VALUE || picture.pts > lastDeliveredPTS_) deliver(picture, out, sink);
}

void HLSFFVideoDecoder::decode(const FFFrame& frame, std::vector<FFFramePtr>& out, const Sink& sink) {
    // A failure from an earlier packet is recovered before the new one is stored. If the new
    // packet is a key frame it clears inputFrames_, and the pictures still owed from the old group
    // could not be replayed.
    if (codecFailed_.load()) {
        deliverAll(out, sink);
        recover(out, sink, false);
    }
    // The packet has to be available for a later replay, so the decoder keeps a frame of its own
    // instead of relying on the caller's reference.
    auto own = FFFrame::make(frame.packet(), frame.stream);
    own->pts = frame.pts;
    own->ptsToTime = frame.ptsToTime;
    if (!own->ptsToTime && frame.stream) {
        const double start = frame.stream->start_time == AV_NOPTS_VALUE
                                 ? 0.0
                                 : double(frame.stream->start_time) * av_q2d(frame.stream->time_base);
        // The start is given in seconds: a start_time of 90000 in a 1/90000 time base becomes 1.0,
        // and an unset one counts as 0.
        own->ptsToTime = std::make_shared<const PtsToTime>(frame.stream->time_base, start);
    }
    // Decoding can restart at a key frame, so older packets are no longer needed. This also bounds
    // the list to one group of pictures.
    if (own->isKeyFrame()) inputFrames_.clear();
    inputFrames_.push_back(own);
    openCodec(own);
    // If this packet fails, the next decode, collect or drain call recovers; the packet is already
    // in inputFrames_ and is replayed then.
    feedOne(own);
    deliverAll(out, sink);
}

void HLSFFVideoDecoder::collectPendingFrames(std::vector<FFFramePtr>& out, const Sink& sink) {
    if (!codec_) return;
    codec_->waitForAsynchronousFrames();
    deliverAll(out, sink);
    if (codecFailed_.load()) {
        // Picks up pictures queued between the first delivery and the failure, before recover
        // clears the queue.
        deliverAll(out, sink);
        recover(out, sink, false);
    }
}

void HLSFFVideoDecoder::drain(std::vector<FFFramePtr>& out, const Sink& sink) {
    if (!codec_) return;
    if (codecFailed_.load()) {
        deliverAll(out, sink);
        // Passing true makes recover drain the replacement codec too, so there is no need to
        // continue below.
        recover(out, sink, true);
        return;
    }
    codec_->drain();
    deliverAll(out, sink);
    if (codecFailed_.load()) {
        deliverAll(out, sink);
        recover(out, sink, true);
    }
}

// Keeps the codec and its back end but forgets the stream position. The queue is cleared after the
// flush, so pictures that the flush lets out are dropped too.
void HLSFFVideoDecoder::reset() {
    if (codec_) {
        codec_->reserveReset();
        codec_->flush();
    }
    {
        std::lock_guard<std::mutex> guard(pendingLock_);
        pendingDecodedFrames_.clear();
    }
    codecFailed_.store(false);
    inputFrames_.clear();
    // Without this, a seek from pts 900000 back to 180000 would have its pictures filtered out as
    // already delivered.
    lastDeliveredPTS_ = AV_NOPTS_VALUE;
}

// Does the same clearing as reset but also gives up the codec. backend_ stays, so a later decode
// call would open that back end again.
void HLSFFVideoDecoder::close() {
    closeCodec();
    {
        std::lock_guard<std::mutex> guard(pendingLock_);
        pendingDecodedFrames_.clear();
    }
    codecFailed_.store(false);
    inputFrames_.clear();
    lastDeliveredPTS_ = AV_NOPTS_VALUE;
}

}  // namespace tavren
