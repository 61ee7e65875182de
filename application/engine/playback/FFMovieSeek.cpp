#include "application/engine/playback/FFMovieSeek.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "application/engine/playback/FFMoviePlayer.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

namespace tavren {

namespace {
void seekPause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Whether the demuxer parses the stream's packets in full (MPEG transport and program streams, AVI): the demuxer's own
// flag is internal to FFmpeg, so a parser in use on one of those containers stands for it.
bool fullyParsed(AVFormatContext* context, AVStream* stream) {
    if (!context || !context->iformat || !av_stream_get_parser(stream)) return false;
    std::string name = context->iformat->name;
    return name == "mpegts" || name == "mpeg" || name == "avi";
}
}  // namespace

FFMovieCache::FFMovieCache(std::shared_ptr<FFMovieAsset> asset) {
    auto add = [&](const std::shared_ptr<FFFormatContextProtocol>& context) {
        if (auto cache = std::dynamic_pointer_cast<FFCacheSeekControl>(context)) caches_.push_back(cache);
    };
    for (auto& context : asset->additionalFormatContexts()) add(context);
    add(asset->formatContext());
}

FFMovieSeek::FFMovieSeek(std::shared_ptr<FFMovieAsset> a, std::shared_ptr<FFMovieContext> ctx)
    : asset(std::move(a)), context(std::move(ctx)) {}

void FFMovieSeek::setFrameTracker(std::shared_ptr<FFFrameTracker> tracker) { frameTracker_ = std::move(tracker); }

void FFMovieSeek::setMain(std::shared_ptr<FFDecoder> decoder, std::shared_ptr<FFMediaOut> out) {
    mainDecoder_ = std::move(decoder);
    mainOut_ = std::move(out);
}

void FFMovieSeek::refillCaches() {
    auto player = controller.lock();
    if (!player) return;
    for (auto& cache : player->caches()->caches()) {
        cache->setIgnoreCache(false);
        cache->scheduleReadAhead();
    }
}

std::optional<FFSeekInfo> FFMovieSeek::seek(FFSeekInfo request, const FrameFilter& filter) {
    auto player = controller.lock();
    if (!player || !frameTracker_ || !mainOut_ || !mainDecoder_) return std::nullopt;
    player->prepareForSeek();

    bool forward = false;
    if (request.precision == FFSeekInfo::Precision::keyframe)
        forward = request.forward ? *request.forward : mainOut_->currentTime() < request.requestTime;
    request.forward = forward;
    if (const auto& format = asset->formatContext()) request.seekableUntil = format->seekableUntil();
    context->setSeekInfo(request);
    context->setState(request.mode);

    if (!frameTracker_->seek(forward, request.gotoTime)) {
        refillCaches();
        return std::nullopt;
    }

    AVStream* mainStream = mainDecoder_->track() ? mainDecoder_->track()->stream() : nullptr;
    auto videoDecoder = std::dynamic_pointer_cast<FFVideoDecoder>(mainDecoder_);
    const bool shortcut = tryOneFrameSeek_ && request.precision == FFSeekInfo::Precision::keyframe &&
                          context->state() == FFMovieState::seeking && mainStream &&
                          !fullyParsed(asset->avFormatContext(), mainStream) && videoDecoder;
    const bool audioOnly = player->playsOnSound();
    auto outputHasWhatItNeeds = [&] {
        if (audioOnly) return !player->audio->audioOut->isBufferEmpty();
        return !player->video->videoOut->needsDisplay();
    };

    if (!context->quitRequested.load()) {
        bool drained = false, drainedAtEnd = false;
        int budget = 8;
        for (;;) {
            // Wait until the pictures already decoded have been shown, or the output is satisfied.
            bool finished = false;
            for (;;) {
                if (context->shouldDecorderReset.load() || outputHasWhatItNeeds()) {
                    finished = true;
                    break;
                }
                if (mainOut_->isBufferEmpty()) break;
                if (context->state() == FFMovieState::paused) context->setState(FFMovieState::seeking);
                player->notifyOutputDataChanged("seek.stepForward.decodeWait");
                seekPause(0.001);
                if (context->quitRequested.load()) {
                    finished = true;
                    break;
                }
            }
            if (finished || !player->needsOutput()) break;
            if (tryOneFrameSeek_ && drained) {
                // The shortcut drained the decoder without a picture: once more in full, and never again.
                tryOneFrameSeek_ = false;
                auto result = seek(request, filter);
                refillCaches();
                return result;
            }
            if (drainedAtEnd) break;
            FFFramePtr frame = frameTracker_->readFrame();
            if (!frame) {
                // The end of the file (or of what a file still being written holds so far), with the target perhaps
                // still in the decoder: it keeps pictures back for reordering and one per decoding thread until it
                // is drained. Drained once, its last pictures reach the output. Playing on through a file that grows
                // seeks again first, as after the one-picture shortcut, so the decoder starts afresh at a key frame.
                if (!videoDecoder || !frameTracker_->mainReader()->isEndOfFile) break;
                mainDecoder_->drain();
                if (player->followsGrowingFile()) context->decoderFlushed.store(true);
                drainedAtEnd = true;
                if (context->quitRequested.load()) break;
                continue;
            }
            frame->mode = request.mode;
            frame->gid = context->gid.load();
            if (frame->stream != mainStream) {
                if (!audioOnly) player->playback->reserveAudioFrame(frame);
                if (context->quitRequested.load()) break;
                continue;
            }
            if (AVPacket* packet = frame->packet(); packet && packet->pts == AV_NOPTS_VALUE) {
                packet->pts = packet->dts;
                frame->pts = packet->dts;
            }
            if (filter && filter(frame)) {
                refillCaches();
                return std::nullopt;
            }
            if (budget > 0 && !forward && frame->ptsToTime) {
                double time = frame->ptsToTime->getTimeWithPts(frame->pts);
                if (time > request.requestTime) {
                    // The demuxer landed after the target: go back 5 s more.
                    double gotoTime = request.gotoTime;
                    context->updateSeekInfo([&](FFSeekInfo& info) {
                        info.gotoTime -= 5;
                        gotoTime = info.gotoTime;
                    });
                    request.gotoTime = gotoTime;
                    if (frameTracker_->seek(false, gotoTime)) {
                        --budget;
                        if (context->quitRequested.load()) break;
                        continue;
                    }
                }
            }
            mainDecoder_->decode(frame, true);
            budget = 0;
            if (mainOut_->isBufferEmpty() && shortcut) {
                mainDecoder_->drain();
                context->decoderFlushed.store(true);
                drained = true;
            }
            if (context->quitRequested.load()) break;
        }
    }
    double result = mainOut_->currentTime();
    context->updateSeekInfo([&](FFSeekInfo& info) { info.resultTime = result; });
    refillCaches();
    return context->seekInfo();
}

double FFMovieSeek::frameDuration() const {
    auto track = asset->mainVideoTrack();
    if (!track) return 1;
    return 1.0 / static_cast<double>(track->fpsAttribute().value_or(0.0f));
}

void FFMovieSeek::stepForward() {
    auto player = controller.lock();
    if (!player || mainOut_ != std::static_pointer_cast<FFMediaOut>(player->video->videoOut)) return;
    auto videoOut = player->video->videoOut;
    player->setVideoOutMode(FFMovieState::stepping);
    videoOut->setNeedsDisplay(true);
    player->notifyOutputDataChanged("seek.stepForward.start");
    // What is already in the pipeline is shown first.
    do {
        if (mainDecoder_->isEmpty() && videoOut->isDrained()) break;
        player->notifyOutputDataChanged("seek.stepForward.wait");
        seekPause(0.01);
    } while (videoOut->needsDisplay() && !context->quitRequested.load());
    if (!player->needsOutput()) return;
    const double d = frameDuration();
    const double t = mainOut_->currentTime();
    if (videoOut->hasImage(t + d, 0.5 * d)) return;
    auto track = asset->mainVideoTrack();
    if (!track) return;
    player->playback->prepare();
    bool drained = false;
    while (player->needsOutput()) {
        FFFramePtr frame = drained ? nullptr : frameTracker_->readFrame();
        if (!frame) {
            // At the end of the file the decoder lets out the pictures it still holds back, once (a file still
            // being written is read on when it has grown instead).
            if (drained || !frameTracker_->mainReader()->isEndOfFile || player->followsGrowingFile()) break;
            mainDecoder_->drain();
            drained = true;
        } else if (frame->stream == track->stream()) {
            frame->mode = FFMovieState::stepping;
            frame->gid = context->gid.load();
            mainDecoder_->decode(frame, true);
        }
        if (!videoOut->isDrained()) {
            player->notifyOutputDataChanged("seek.waitBufferDrain");
            seekPause(0.01);
        }
    }
}

void FFMovieSeek::stepBackward() {
    auto player = controller.lock();
    auto videoDecoder = std::dynamic_pointer_cast<FFVideoDecoder>(mainDecoder_);
    if (!player || !videoDecoder || mainOut_ != std::static_pointer_cast<FFMediaOut>(player->video->videoOut))
        return;
    auto videoOut = player->video->videoOut;
    player->setVideoOutMode(FFMovieState::stepping);
    player->notifyOutputDataChanged("seek.stepBackward.start");
    const double d = frameDuration();
    const double t = mainOut_->currentTime();
    if (videoOut->hasImage(t - d, 0.5 * d)) return;  // the previous picture is still kept: the output shows it

    double target = std::max(t - 1.5 * d, 0.0);
    FFSeekInfo request = FFSeekInfo::make(target, FFSeekInfo::Precision::frame, false, FFMovieState::stepping);
    request.stepLimit = mainOut_->currentTime() - 0.0001;

    // Pictures decoded after the current target, counted by a hook on the decoder.
    auto requestTime = std::make_shared<std::atomic<double>>(request.requestTime);
    auto newer = std::make_shared<std::atomic<int>>(0);
    auto hook = std::make_shared<FFVideoDecoderHook>([requestTime, newer](double time) {
        if (time > requestTime->load()) newer->fetch_add(1);
    });
    videoDecoder->frameHook = hook;
    for (int attempt = 0; attempt < 16; ++attempt) {
        request.gotoTime = target;
        newer->store(0);
        bool keyFrameSeen = false;
        const double start = request.requestTime;
        requestTime->store(start);
        seek(request, [&](const FFFramePtr& frame) {
            if (newer->load() > 6) {
                request.requestTime -= d;  // the target picture was not found: look one picture earlier
                requestTime->store(request.requestTime);
                return true;
            }
            if (!keyFrameSeen) {
                double time = frame->ptsToTime ? frame->ptsToTime->getTimeWithPts(frame->pts) : 0;
                if (time > start) return true;  // the demuxer landed after the target
                if (frame->isKeyFrame()) keyFrameSeen = true;
            }
            return false;
        });
        target -= 1;
        if (context->quitRequested.load() || context->shouldDecorderReset.load()) break;
        bool shown = player->playsOnSound() ? !player->audio->audioOut->isBufferEmpty() : !videoOut->needsDisplay();
        if (shown) break;
    }
    videoDecoder->frameHook.reset();
}

bool FFMovieSeek::shouldSeek(const FFSeekInfo& request) const {
    if (context->seekCommandCount.load() > 1) return false;
    if (request.forward) return true;
    auto previous = context->seekInfo();
    // A request between where the previous one asked to go and where it landed would land there again, unless the
    // part of the file that can be sought has grown since (an index still being built): then it runs.
    const auto& format = asset->formatContext();
    const double seekableNow = format ? format->seekableUntil() : std::numeric_limits<double>::infinity();
    if (previous && previous->resultTime && previous->seekableUntil == seekableNow) {
        double low = std::min(previous->requestTime, *previous->resultTime);
        double high = std::max(previous->requestTime, *previous->resultTime);
        if (low <= request.requestTime && request.requestTime <= high) return false;
    }
    return true;
}

std::optional<double> FFMovieSeek::pendingSeekTime() const {
    auto info = context->seekInfo();
    if (!info || context->seekCommandCount.load() <= 0) return std::nullopt;
    return info->resultTime ? *info->resultTime : info->requestTime;
}

}  // namespace tavren
