/*
 * Keeps the decoders of a media kind's tracks, picks a main one among them and, for video, carries
 * decoded pictures to the video output. The base part guards the decoder list, the syncer and the
 * frame tracker with one recursive mutex, while closing, resetting and flushing work on a copy of
 * the list after the lock is released. On the video side, adding a track configures and opens a
 * decoder, whose callbacks then ask whether the output has room and hand pictures over with the
 * player's verdict on showing them. A fallback after a codec failure and a tone-mapping change go
 * through the player's performWhilePaused, so that playback is paused while they run. probeFrame
 * needs the frame tracker, so prepare has to come first.
 */
#include "application/engine/playback/FFMovieTrackUser.h"

#include <algorithm>

#include "application/engine/input/FFVTCodec.h"
#include "application/engine/playback/FFMoviePlayer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace tavren {

// ---- base ------------------------------------------------------------------------------------------------------

FFMovieTrackUser::FFMovieTrackUser(std::shared_ptr<FFMovieContext> ctx) : asset(ctx->asset), context(std::move(ctx)) {}

FFMovieTrackUser::~FFMovieTrackUser() = default;

void FFMovieTrackUser::prepare(std::shared_ptr<FFAVSyncer> syncer, std::shared_ptr<FFFrameTracker> frameTracker) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    avSyncer_ = std::move(syncer);
    frameTracker_ = std::move(frameTracker);
}

// Drops the syncer and the tracker and requests a reset of the decoders, which stay in the list;
// removeAllDecoders is what empties it.
void FFMovieTrackUser::close() {
    std::vector<std::shared_ptr<FFDecoder>> decoders;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        avSyncer_.reset();
        frameTracker_.reset();
        decoders = decoders_;
    }
    for (auto& decoder : decoders) decoder->reserveReset();
}

// The base creates no decoder: a subclass that wants one for the track appends it with
// appendDecoder and then has the main one chosen.
void FFMovieTrackUser::addTrack(const std::shared_ptr<FFTrack>&) { updateMainDecoder(); }

// Takes the decoder out of the list without closing it. The main decoder is chosen again
// afterwards, because the removed one may have been it.
void FFMovieTrackUser::removeTrack(const std::shared_ptr<FFTrack>& track) {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        auto it = std::find_if(decoders_.begin(), decoders_.end(), [&](auto& d) { return d->track() == track; });
        if (it != decoders_.end()) decoders_.erase(it);
    }
    updateMainDecoder();
}

std::shared_ptr<FFDecoder> FFMovieTrackUser::decoder(const AVStream* stream) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto& d : decoders_)
        if (d->track() && d->track()->stream() == stream) return d;
    return nullptr;
}

void FFMovieTrackUser::removeAllDecoders() {
    std::vector<std::shared_ptr<FFDecoder>> decoders;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Swapping empties the list before the first decoder closes, so a lookup made meanwhile
        // from another thread finds none of them.
        decoders.swap(decoders_);
    }
    for (auto& decoder : decoders) decoder->close();
    updateMainDecoder();
}

// The current main decoder stays as long as it is in the list, even if its track has been disabled
// since. Otherwise the first decoder with an enabled track takes over, in the order they were
// appended; with none, there is no main decoder.
void FFMovieTrackUser::updateMainDecoder() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto current = mainDecoder_.lock();
    if (current && std::find(decoders_.begin(), decoders_.end(), current) != decoders_.end()) return;
    mainDecoder_.reset();
    for (auto& d : decoders_) {
        if (d->track() && d->track()->isEnabled()) {
            mainDecoder_ = d;
            return;
        }
    }
}

void FFMovieTrackUser::appendDecoder(std::shared_ptr<FFDecoder> decoder) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    decoders_.push_back(std::move(decoder));
}

std::shared_ptr<FFDecoder> FFMovieTrackUser::mainDecoder() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return mainDecoder_.lock();
}

std::vector<std::shared_ptr<FFDecoder>> FFMovieTrackUser::decoders() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return decoders_;
}

std::shared_ptr<FFAVSyncer> FFMovieTrackUser::avSyncer() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return avSyncer_;
}

std::shared_ptr<FFFrameTracker> FFMovieTrackUser::frameTracker() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return frameTracker_;
}

// ---- video -----------------------------------------------------------------------------------------------------

namespace {
// Depth of the first component, 10 for yuv420p10. An unknown format gives -1, which passes below
// the depth limits in effectiveDecodeMode and so never forces software decoding.
int bitDepth(int pixelFormat) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixelFormat));
    if (!descriptor || descriptor->nb_components == 0) return -1;
    return descriptor->comp[0].depth;
}

FFVideoDecoder::DecodeMode decodeModeOf(VideoDecodeMode mode) {
    switch (mode) {
    case VideoDecodeMode::software: return FFVideoDecoder::DecodeMode::software;
    case VideoDecodeMode::hardware: return FFVideoDecoder::DecodeMode::hardware;
    case VideoDecodeMode::hardware_retry: return FFVideoDecoder::DecodeMode::hardwareRetry;
    }
    return FFVideoDecoder::DecodeMode::software;
}

bool runsVTCodec(const std::shared_ptr<FFVideoDecoder>& decoder) {
    return decoder && std::dynamic_pointer_cast<FFVTCodec>(decoder->codec()) != nullptr;
}
}  // namespace

FFMovieVideo::FFMovieVideo(std::shared_ptr<FFMovieContext> ctx, std::shared_ptr<FFVideoOut> out)
    : FFMovieTrackUser(std::move(ctx)), videoOut(std::move(out)) {}

std::shared_ptr<FFVideoDecoder> FFMovieVideo::mainVideoDecoder() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return mainVideoDecoder_.lock();
}

void FFMovieVideo::prepare(std::shared_ptr<FFAVSyncer> syncer, std::shared_ptr<FFFrameTracker> frameTracker) {
    // The syncer is copied here, not moved, since the output needs it on the next line.
    FFMovieTrackUser::prepare(syncer, std::move(frameTracker));
    videoOut->setAVSyncer(syncer);
    videoOut->setDeepColor(deepColor.load());
    videoOut->setHdrToneMapping(hdrToneMapping());
    std::optional<double> level;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        level = hdrBrightnessRequested_;
    }
    // An empty level is passed on too, unlike in applyColorSettings, where it leaves the output's
    // level alone.
    videoOut->setHdrBrightnessLevel(level);
}

// Without a player the value is only stored; prepare hands it to the output and addTrack to new
// decoders.
void FFMovieVideo::setHdrToneMapping(HDRToneMapping mapping) {
    HDRToneMapping previous = hdrToneMapping_.exchange(mapping);
    if (previous == mapping) return;
    if (auto player = controller.lock()) {
        std::weak_ptr<FFMovieVideo> weak = std::static_pointer_cast<FFMovieVideo>(weak_from_this().lock());
        player->performWhilePaused([weak] {
            if (auto self = weak.lock()) self->applyColorSettings(true);
        });
    }
}

// Only stores the level. It reaches the output with the next prepare or applyColorSettings.
void FFMovieVideo::setHdrBrightnessRequested(std::optional<double> level) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    hdrBrightnessRequested_ = level;
}

// Turns the requested mode into the one the stream gets; a stream that no rule here sends to
// software keeps the request.
FFVideoDecoder::DecodeMode FFMovieVideo::effectiveDecodeMode(VideoDecodeMode requested, const FFTrack& track) const {
    AVStream* stream = track.stream();
    if (!stream) return decodeModeOf(requested);
    const AVCodecID codec = stream->codecpar->codec_id;
    const int depth = bitDepth(stream->codecpar->format);
    // With deep colour off, any codec above 8 bits goes to software; otherwise only H.264 does. A
    // 10-bit HEVC stream therefore keeps a hardware request unless the mode is never, while 10-bit
    // H.264 is decoded in software either way.
    if (deepColor.load() != DeepColorMode::never) {
        if (codec == AV_CODEC_ID_H264 && depth >= 9) return FFVideoDecoder::DecodeMode::software;
    } else if (depth > 8) {
        return FFVideoDecoder::DecodeMode::software;
    }
    if (codec == AV_CODEC_ID_VP9) {
        const auto& encoder = asset->encoder();
        if (encoder && encoder->rfind("Lavf", 0) == 0 && *encoder != "Lavf57.40.101" && *encoder < "Lavf57.40.101")
            return FFVideoDecoder::DecodeMode::software;
    }
    return decodeModeOf(requested);
}

void FFMovieVideo::addTrack(const std::shared_ptr<FFTrack>& track) {
    if (!track || !track->stream()) return;
    auto self = std::static_pointer_cast<FFMovieVideo>(shared_from_this());
    auto decoder = FFVideoDecoder::make(track, std::static_pointer_cast<FFVideoDecoderDelegate>(self));
    if (!decoder) return;
    const auto& slowMotion = asset->slowMotion();
    if (slowMotion && !(context->isSlowMotionEnabled.load() && context->isSlowMotioning.load()))
        decoder->setIgnoreSlowMotion(true);  // non-reference pictures are skipped outside a slow-motion range
    // The settings from here to the decode mode have to be in place before openCodec, which opens
    // the codec with them.
    decoder->deepColor = deepColor.load();
    decoder->setHdrToneMapping(hdrToneMapping());
    AVStream* stream = track->stream();
    // Applies to Motion JPEG wider than 1920: a 3840-pixel stream qualifies, one of exactly 1920
    // does not.
    decoder->allowLIBJPEG = stream->codecpar->codec_id == AV_CODEC_ID_MJPEG && allowLIBJPEG.load() &&
                            stream->codecpar->width > 1920;
    decoder->decodeMode = effectiveDecodeMode(decodeMode.load(), *track);
    decoder->retried = false;
    // On failure the decoder is dropped before it enters the list, so the track gets no unit on
    // the output and the status handler is not called.
    if (!decoder->openCodec()) return;
    appendDecoder(decoder);
    videoOut->addUnit(track);
    updateMainDecoder();
    if (decodeStatusChangeHandler) decodeStatusChangeHandler(track);
}

void FFMovieVideo::removeTrack(const std::shared_ptr<FFTrack>& track) {
    FFMovieTrackUser::removeTrack(track);
    videoOut->removeUnit(track);
}

// Also keeps the typed pointer that mainVideoDecoder returns and matches the output's rearranging
// to the main codec. When no video decoder is main, both are left as they were.
void FFMovieVideo::updateMainDecoder() {
    FFMovieTrackUser::updateMainDecoder();
    std::shared_ptr<FFVideoDecoder> main;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        main = std::dynamic_pointer_cast<FFVideoDecoder>(mainDecoder_.lock());
        if (!main) return;
        mainVideoDecoder_ = main;
    }
    videoOut->setRearrange(runsVTCodec(main));
}

// Flushes, then reopens the codec in the new mode. A decoder that has no codec at the moment just
// records the mode.
void FFMovieVideo::replaceCodec(const std::shared_ptr<FFVideoDecoder>& decoder, FFVideoDecoder::DecodeMode mode,
                                const std::shared_ptr<FFTrack>& track) {
    decoder->flush();
    decoder->decodeMode = mode;
    decoder->retried = false;
    if (decoder->codec()) {
        decoder->closeCodec();
        decoder->openCodec();
    }
    // Has to be cleared before the seek that follows the command: while it is set,
    // FFMovieSeek::seek leaves its decoding loop at once and no picture would be produced.
    context->shouldDecorderReset.store(false);
    videoOut->setRearrange(runsVTCodec(decoder));
    if (decodeStatusChangeHandler) decodeStatusChangeHandler(track);
}

// Swaps the codec directly on the calling thread, without pausing the player as
// fallBackAfterFailure does.
void FFMovieVideo::changeDecodeMode(const std::shared_ptr<FFVideoDecoder>& decoder, VideoDecodeMode requested,
                                    const std::shared_ptr<FFTrack>& track) {
    if (!decoder || !track) return;
    replaceCodec(decoder, effectiveDecodeMode(requested, *track), track);
}

// Steps down one level per failure. A VideoToolbox codec in hardwareRetry mode goes to
// ffmpegHardware; if that fails as well, the mode is no longer hardwareRetry and the next step is
// software. A decoder already removed from the list is ignored.
void FFMovieVideo::fallBackAfterFailure(FFVideoDecoder& failed) {
    auto decoder = std::dynamic_pointer_cast<FFVideoDecoder>(this->decoder(failed.track() ? failed.track()->stream()
                                                                                          : nullptr));
    if (!decoder) return;
    auto mode = runsVTCodec(decoder) && decoder->decodeMode == FFVideoDecoder::DecodeMode::hardwareRetry
                    ? FFVideoDecoder::DecodeMode::ffmpegHardware
                    : FFVideoDecoder::DecodeMode::software;
    auto player = controller.lock();
    if (!player) return;
    // Set before the command is queued, so a seek now waiting for a picture from the failed
    // decoder gives up and lets the command run.
    context->shouldDecorderReset.store(true);
    std::weak_ptr<FFMovieVideo> weak = std::static_pointer_cast<FFMovieVideo>(weak_from_this().lock());
    auto track = decoder->track();
    // The decoder is held strongly so that it outlives the wait in the queue; this object is held
    // weakly so that a queued command does not prolong its life.
    player->performWhilePaused([weak, decoder, mode, track] {
        if (auto self = weak.lock()) self->replaceCodec(decoder, mode, track);
    });
}

void FFMovieVideo::applyColorSettings(bool reopen) {
    auto main = mainVideoDecoder();
    if (reopen && runsVTCodec(main)) main->setHdrToneMapping(hdrToneMapping());  // reopens when it changed
    videoOut->setDeepColor(deepColor.load());
    videoOut->setHdrToneMapping(hdrToneMapping());
    std::optional<double> level;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        level = hdrBrightnessRequested_;
    }
    if (level) videoOut->setHdrBrightnessLevel(level);
}

// Marking the output as needing a picture is what keeps a following seek decoding: the seeker
// takes an output that needs none as satisfied and stops.
void FFMovieVideo::flush() {
    for (auto& decoder : decoders()) decoder->flush();
    videoOut->flush();
    videoOut->setNeedsDisplay(true);
}

void FFMovieVideo::updateSlowMotionDiscard(double time) {
    const auto& slowMotion = asset->slowMotion();
    auto main = mainVideoDecoder();
    if (!slowMotion || !main) return;
    // The range includes its start but not its end: with a start of 2 s and a duration of 3 s, 2.0
    // is inside and 5.0 outside. With slow motion disabled or no range, every time counts as
    // outside.
    bool inside = context->isSlowMotionEnabled.load() && slowMotion->range &&
                  slowMotion->range->start.seconds <= time &&
                  time < slowMotion->range->start.seconds + slowMotion->range->duration.seconds;
    if (inside) {
        if (main->ignoreSlowMotion()) main->setIgnoreSlowMotion(false);
    } else if (!main->ignoreSlowMotion()) {
        main->setIgnoreSlowMotion(true);
    }
}

// Tells a decoder whether to go on. Packets of the main track first switch the slow-motion discard
// to their own time. A full output means no, and unless paused the output is notified that there
// are pictures to take.
bool FFMovieVideo::canDecode(FFDecoder& decoder, const FFFramePtr& frame) {
    if (context->quitRequested.load()) return false;
    auto main = mainVideoDecoder();
    if (main && frame && frame->ptsToTime && decoder.track() == main->track())
        updateSlowMotionDiscard(frame->ptsToTime->getTimeWithPts(frame->pts));
    if (!videoOut->isBufferFull()) return true;
    if (context->state() == FFMovieState::paused) return false;
    if (auto player = controller.lock()) player->notifyOutputDataChanged("video.decoderBufferFull");
    return false;
}

void FFMovieVideo::didDecodeFrame(FFVideoDecoder&, AVFrame* frame, FFMovieState mode,
                                  const std::shared_ptr<const PtsToTime>& ptsToTime, AVStream* stream, double time) {
    auto player = controller.lock();
    // Pictures finished while a seek interrupts playback are dropped here, as in the two callbacks
    // below.
    if (!player || player->isSeekingWhilePlaying()) return;
    bool display = player->shouldDisplay(time);
    videoOut->putFrame(stream, frame, ptsToTime, mode, display, time);
}

void FFMovieVideo::didDecodePixelBuffer(FFVideoDecoder&, const platform::CVPixelBufferRef& buffer, FFMovieState mode,
                                        const std::shared_ptr<const PtsToTime>&, AVStream* stream, double time) {
    auto player = controller.lock();
    if (!player || player->isSeekingWhilePlaying()) return;
    // This callback carries no key-frame flag, so true goes where didDecodeVTFrame passes the real
    // one.
    videoOut->putPixelBuffer(stream, buffer, mode, player->shouldDisplay(time), true, time);
}

void FFMovieVideo::didDecodeVTFrame(FFVideoDecoder&, const FFFramePtr& frame, const platform::CVPixelBufferRef& buffer,
                                    bool keyFrame) {
    auto player = controller.lock();
    if (!player || !frame || player->isSeekingWhilePlaying()) return;
    double time = frame->ptsToTime ? frame->ptsToTime->getTimeWithPts(frame->pts) : 0;
    videoOut->putPixelBuffer(frame->stream, buffer, frame->mode, player->shouldDisplay(time), keyFrame, time);
}

// Returns the first packet of the main video track, or null. It moves the demuxer, so it seeks to
// the same place before and after reading; live media is refused.
FFFramePtr FFMovieVideo::probeFrame() {
    auto track = asset->mainVideoTrack();
    if (asset->isLive() || !track) return nullptr;
    auto tracker = frameTracker();
    if (!tracker) return nullptr;
    tracker->seek(false, -9999);
    FFFramePtr found;
    // Counts packets of other streams only: after 1024 of them without a video packet the search
    // ends empty-handed.
    for (int others = 0; others < 1024;) {
        FFFramePtr frame = tracker->readFrame();
        if (!frame) break;
        if (frame->stream != track->stream()) {
            ++others;
            continue;
        }
        // In a stream with reordered pictures, a packet without a pts has no known display time,
        // so the probe yields nothing.
        if (track->stream()->codecpar->video_delay > 0 && frame->packet() &&
            frame->packet()->pts == AV_NOPTS_VALUE)
            break;
        found = frame;
        break;
    }
    tracker->seek(false, -9999);
    return found;
}

}  // namespace tavren
