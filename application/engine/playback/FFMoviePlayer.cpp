/*
 * Runs one player by turning play, pause, seek, step and track changes into commands that follow
 * one another on a serial queue. Playback is itself a long command that lasts until a further one
 * raises `commandCount`; after a seek it is queued anew if `playing` still holds. Rate and state
 * take a detour: the context stores them and calls the handlers installed by `prepare`, which pass
 * them on to the clock and the outputs. `prepare` comes first, since it also hands out the shared
 * tracker and the weak references back to the player.
 */
#include "application/engine/playback/FFMoviePlayer.h"

#include <chrono>
#include <cmath>
#include <thread>


extern "C" {
#include <libavformat/avformat.h>
}

namespace tavren {

namespace {
void playerPause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }
}  // namespace

// Option numbers are not the enum's values: option 3 gives `frame`, whose value is 0, so a cast
// would not do. Unknown numbers, negative ones too, fall back to the key frame.
FFSeekInfo::Precision FFSeekInfo::precisionFromOption(int option) {
    switch (option) {
    case 1: return Precision::second;
    case 2: return Precision::msec;
    case 3: return Precision::frame;
    default: return Precision::keyframe;
    }
}

FFMoviePlayer::FFMoviePlayer(std::shared_ptr<FFMovieAsset> a, std::shared_ptr<FFVideoOut> videoOut)
    : asset(a), context(std::make_shared<FFMovieContext>(a)), avSyncer(std::make_shared<FFAVSyncer>()),
      video(std::make_shared<FFMovieVideo>(context, std::move(videoOut))),
      audio(std::make_shared<FFMovieAudio>(context)), playback(std::make_shared<FFMoviePlayback>(context)),
      seeker(std::make_shared<FFMovieSeek>(a, context)), playQueue(platform::DispatchQueue::makeSerial("com.tavren.play")) {}

// Returns null without an asset or a picture output. The references back to the player are left to
// `prepare`, as `weak_from_this` yields nothing inside a constructor.
std::shared_ptr<FFMoviePlayer> FFMoviePlayer::make(std::shared_ptr<FFMovieAsset> asset,
                                                   std::shared_ptr<FFVideoOut> videoOut) {
    if (!asset || !videoOut) return nullptr;
    std::shared_ptr<FFMoviePlayer> player(new FFMoviePlayer(std::move(asset), std::move(videoOut)));
    std::shared_ptr<FFMovieTrackUser> main = player->asset->isAudioFile()
                                                 ? std::static_pointer_cast<FFMovieTrackUser>(player->audio)
                                                 : std::static_pointer_cast<FFMovieTrackUser>(player->video);
    player->context->setMainPlay(main, main->mainDecoder(), main->mediaOut());
    return player;
}

FFMoviePlayer::~FFMoviePlayer() {
    // The asset and the context are shared and can outlive the player, so the observers and
    // handlers placed in them are taken out.
    removeAllTracks();
    context->setStateHandler(nullptr);
    context->setRateHandler(nullptr);
}

// ---- commands --------------------------------------------------------------------------------------------------

void FFMoviePlayer::enqueueCommand(std::function<void()> command) {
    // Counted when queued, not when run, so a running playback loop sees 2 and makes way. A seek
    // that queues a play takes the count from 1 to 2, and it is back at 1 when the seek has
    // returned, so the play finds itself alone.
    context->commandCount.fetch_add(1);
    auto ctx = context;
    playQueue->async([ctx, command = std::move(command)] {
        ctx->gid.fetch_add(1);
        command();
        ctx->commandCount.fetch_sub(1);
    });
}

// Occupies the queue until the media ends or another command is queued. A play with a newer
// command behind it does nothing.
void FFMoviePlayer::startPlayback() {
    // A play queued while the engine closes (by a seek that completed meanwhile) never starts the outputs again.
    if (context->quitRequested.load() || !isCurrentCommand()) return;
    // The clock is anchored afresh before the outputs play again: a buffer the device asks for at once is measured
    // against the clock of this start, never against the one of before a pause (its sound would look late by the
    // whole pause and be skipped).
    avSyncer->resetAnchor();
    context->setState(FFMovieState::playing);
    playback->prepare();
    playback->preroll();
    playback->run();
}

void FFMoviePlayer::enterPaused() { context->setState(FFMovieState::paused); }

void FFMoviePlayer::performWhilePaused(std::function<void()> command) {
    bool wasPlaying = context->playing.load();
    std::weak_ptr<FFMoviePlayer> weak = weak_from_this();
    if (context->state() != FFMovieState::initial) {
        context->playing.store(false);
        context->setState(FFMovieState::paused);
        // The state is set a second time on the queue, because a `startPlayback` that had already
        // passed its check may have stored `playing` after the line above.
        enqueueCommand([weak] {
            if (auto self = weak.lock()) self->enterPaused();
        });
    }
    enqueueCommand([weak, command = std::move(command), wasPlaying] {
        // The place is read before the command: one that rebuilds the main output (an audio device with another
        // channel count) empties the queue the place is read from, and the film would start again from 0.
        std::optional<double> place;
        if (auto self = weak.lock())
            if (auto out = self->context->mainOut()) place = out->currentTime();
        command();
        if (auto self = weak.lock()) self->reseek(wasPlaying, place);
    });
}

void FFMoviePlayer::reseek(bool resume, std::optional<double> place) {
    std::weak_ptr<FFMoviePlayer> weak = weak_from_this();
    if (context->state() != FFMovieState::initial) {
        FFSeekInfo request;
        if (auto pending = context->seekInfo()) {
            // A pending request is repeated with its original time; `make` puts `gotoTime`, which
            // retries may have moved earlier, back to it.
            request = FFSeekInfo::make(pending->requestTime, pending->precision, pending->forward);
        } else {
            // The small amount added below matters because `shouldDisplay` rounds the request down
            // to whole milliseconds: a place of 12.345 held as slightly less would give 12344 and
            // let an earlier picture through, while 12.3451 gives 12345.
            auto out = context->mainOut();
            if (!place) place = out ? out->currentTime() : 0;
            // The film comes back to the picture it left, not to the key frame before it: a film whose key frames
            // lie seconds apart (or only at its start) would jump back that far at every track or device change.
            request = FFSeekInfo::make(*place + 0.0001, FFSeekInfo::Precision::msec, false);
        }
        context->seekCommandCount.fetch_add(1);
        enqueueCommand([weak, request] {
            if (auto self = weak.lock()) self->runSeekCommand(request, nullptr);
        });
    }
    // When a seek was queued above, its end queues a play too, as `playing` is true by then. The
    // play queued here then meets a count of 2 and returns at once, and the later one plays. In
    // the `initial` state no seek is queued and this play is the one that runs.
    if (resume) {
        context->playing.store(true);
        enqueueCommand([weak] {
            if (auto self = weak.lock()) self->startPlayback();
        });
    }
}

void FFMoviePlayer::runSeekCommand(FFSeekInfo request, std::function<void(bool)> completion) {
    // A request the seeker declines is finished as well, so that its count is taken back and its
    // completion called.
    if (seeker->shouldSeek(request)) seeker->seek(request);
    finishSeekCommand(completion);
}

void FFMoviePlayer::finishSeekCommand(const std::function<void(bool)>& completion) {
    // The count falls before the completion runs, so a completion that seeks again raises it from
    // 0 to 1 and leaves the restart to that seek. With three seeks queued it goes 2, 1, 0, and
    // only the last one restarts playback.
    context->seekCommandCount.fetch_sub(1);
    if (completion) completion(true);
    if (context->seekCommandCount.load() < 1 && context->playing.load() && !context->quitRequested.load()) {
        std::weak_ptr<FFMoviePlayer> weak = weak_from_this();
        enqueueCommand([weak] {
            if (auto self = weak.lock()) self->startPlayback();
        });
    }
}

void FFMoviePlayer::stepForward() { seeker->stepForward(); }
void FFMoviePlayer::stepBackward() { seeker->stepBackward(); }

// ---- what the back end does ------------------------------------------------------------------------------------

void FFMoviePlayer::setRate(float rate) {
    float previous = context->rate();
    context->setRate(rate);
    context->callRateHandler(previous);
}

void FFMoviePlayer::seek(double time, FFSeekInfo::Precision precision, std::optional<bool> forward,
                         std::function<void(bool)> completion) {
    FFSeekInfo request = FFSeekInfo::make(time, precision, forward);
    context->seekCommandCount.fetch_add(1);
    std::weak_ptr<FFMoviePlayer> weak = weak_from_this();
    enqueueCommand([weak, request, completion] {
        if (auto self = weak.lock()) self->runSeekCommand(request, completion);
    });
}

void FFMoviePlayer::requestStepForward() {
    // Cleared first: a seek still queued ahead of the step would otherwise start playback again in
    // `finishSeekCommand`.
    context->playing.store(false);
    std::weak_ptr<FFMoviePlayer> weak = weak_from_this();
    enqueueCommand([weak] {
        if (auto self = weak.lock()) self->stepForward();
    });
}

void FFMoviePlayer::requestStepBackward() {
    context->playing.store(false);
    std::weak_ptr<FFMoviePlayer> weak = weak_from_this();
    enqueueCommand([weak] {
        if (auto self = weak.lock()) self->stepBackward();
    });
}

double FFMoviePlayer::currentTime() const {
    // The target of a pending seek goes first, as the output may still hold the place before it.
    if (auto pending = seeker->pendingSeekTime()) return *pending;
    auto out = context->mainOut();
    return out ? out->currentTime() : 0;
}

void FFMoviePlayer::rateDidChange(float previous) {
    float rate = context->rate();
    std::weak_ptr<FFMoviePlayer> weak = weak_from_this();
    if (rate != 0) {
        // Only a change from 0 queues a play; going from 1 to 2 just hands the rate to the clock
        // and the audio output while the loop runs on.
        if (previous == 0) {
            context->playing.store(true);
            enqueueCommand([weak] {
                if (auto self = weak.lock()) self->startPlayback();
            });
        }
        avSyncer->setRate(rate);
        audio->audioOut->setRate(rate);
    } else {
        context->playing.store(false);
        context->setState(FFMovieState::paused);
        enqueueCommand([weak] {
            if (auto self = weak.lock()) self->enterPaused();
        });
    }
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handler = rateHandler_;
    }
    if (handler) handler();
}

void FFMoviePlayer::stateDidChange() {
    // States are set from the command queue and the playback loop. Reading the state and handing it to the outputs
    // happen under one lock, so the last of two racing calls hands out the state that was set last: an output never
    // stays paused while the player plays.
    std::lock_guard<std::mutex> lock(stateMutex_);
    FFMovieState state = context->state();
    audio->audioOut->setMode(state);
    video->videoOut->setMode(state);
}

// Gives the picture output a mode without touching the context's state; the next state change
// overwrites it. The lock shared with `stateDidChange` keeps the two from interleaving.
void FFMoviePlayer::setVideoOutMode(FFMovieState mode) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    video->videoOut->setMode(mode);
}

void FFMoviePlayer::setRateHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    rateHandler_ = std::move(handler);
}

void FFMoviePlayer::setOutputDataChangeHandler(std::function<void(const std::optional<std::string>&)> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    outputDataChangeHandler_ = std::move(handler);
}

void FFMoviePlayer::notifyOutputDataChanged(const std::optional<std::string>& tag) {
    std::function<void(const std::optional<std::string>&)> handler;
    {
        // Copied here and called without the lock, so the handler may itself call methods that
        // lock `mutex_`, such as `caches`.
        std::lock_guard<std::mutex> lock(mutex_);
        handler = outputDataChangeHandler_;
    }
    if (handler) handler(tag);
}

// ---- queries ---------------------------------------------------------------------------------------------------

bool FFMoviePlayer::shouldDisplay(double time) const {
    auto info = context->seekInfo();
    if (!info) {
        auto start = context->playStartTime();
        return !(start && *start > time);
    }
    // For a request at 12.3456, `second` lets pictures through from 12 on, `msec` from 12.345 and
    // `frame` from 12.3456 itself.
    switch (info->precision) {
    case FFSeekInfo::Precision::keyframe: return true;
    case FFSeekInfo::Precision::second: return time >= std::floor(info->requestTime);
    case FFSeekInfo::Precision::msec: return time * 1000 >= std::floor(info->requestTime * 1000);
    case FFSeekInfo::Precision::frame:
        // A picture exactly at the limit is shut out; a limit at or before the request counts as
        // none.
        if (info->stepLimit && *info->stepLimit > info->requestTime)
            return info->requestTime <= time && time < *info->stepLimit;
        return time >= info->requestTime;
    }
    return true;
}

bool FFMoviePlayer::isSeekingWhilePlaying() const {
    return context->state() == FFMovieState::playing && context->seekCommandCount.load() > 0;
}

bool FFMoviePlayer::needsOutput() const {
    if (context->quitRequested.load() || context->shouldDecorderReset.load()) return false;
    if (playsOnSound()) return audio->audioOut->isBufferEmpty();
    return video->videoOut->needsDisplay();
}

bool FFMoviePlayer::playsOnSound() const {
    return asset->isAudioFile() || context->mainPlay() == std::static_pointer_cast<FFMovieTrackUser>(audio);
}

void FFMoviePlayer::prepareForSeek() {
    for (auto& decoder : audio->decoders()) decoder->flush();
    audio->audioOut->clearBuffer();
    video->flush();
    for (auto& cache : caches()->caches()) {
        cache->setIgnoreCache(true);
        cache->stopReadAhead();
    }
    // These packets belong to the place being left, and the next `preroll` would still send them
    // out.
    playback->clearReservedAudioFrames();
    notifyOutputDataChanged("seek.prepare");
}

void FFMoviePlayer::updateSlowMotion(double time) {
    const auto& slowMotion = asset->slowMotion();
    if (!slowMotion) return;
    // The rates are touched only on entering or leaving, with `isSlowMotioning` remembering the
    // side. Switching slow motion off inside the range counts as leaving and brings the rate back
    // to 1.
    bool inside = context->isSlowMotionEnabled.load() && slowMotion->range &&
                  slowMotion->range->contains(Time(time));
    if (inside && !context->isSlowMotioning.load()) {
        avSyncer->setSlowMotionRate(slowMotion->rate);
        audio->audioOut->setSlowMotionRate(static_cast<float>(slowMotion->rate));
        context->isSlowMotioning.store(true);
    } else if (!inside && context->isSlowMotioning.load()) {
        avSyncer->setSlowMotionRate(1);
        audio->audioOut->setSlowMotionRate(1);
        context->isSlowMotioning.store(false);
    }
}

std::shared_ptr<FFMovieCache> FFMoviePlayer::caches() {
    // Made on first use; as this takes `mutex_`, it must not be called with that lock held.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!caches_) caches_ = std::make_shared<FFMovieCache>(asset);
    return caches_;
}

std::shared_ptr<FFFrameTracker> FFMoviePlayer::frameTracker() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frameTracker_;
}

// ---- set-up and tracks -----------------------------------------------------------------------------------------

bool FFMoviePlayer::prepare() {
    // One tracker is shared by the track users, the seeker and the playback, so a seek moves the
    // position the loop reads from.
    auto tracker = std::make_shared<FFFrameTracker>(asset);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frameTracker_ = tracker;
    }
    audio->prepare(avSyncer, tracker);
    audio->controller = weak_from_this();
    video->prepare(avSyncer, tracker);
    video->controller = weak_from_this();
    video->videoOut->setDelegate(std::static_pointer_cast<FFVideoOutDelegate>(shared_from_this()));
    seeker->setFrameTracker(tracker);
    seeker->controller = weak_from_this();
    playback->setFrameTracker(tracker);
    playback->controller = weak_from_this();
    setUpTracks();
    installContextHandlers();
    // The main user has been set since `make`, so the decoder decides: the result is false when no
    // enabled track gave the main user one.
    return context->mainPlay() && context->mainDecoder();
}

void FFMoviePlayer::setUpTracks() {
    // Every track's enabled flag is observed: a change after this reaches the decoders and outputs.
    std::weak_ptr<FFMoviePlayer> weak = weak_from_this();
    for (auto& track : asset->tracks()) {
        // Both references are weak, because a strong one in an observer held by the asset's track
        // would keep the player alive, and the player holds the asset.
        std::weak_ptr<FFTrack> weakTrack = track;
        track->setEnabledObserver([weak, weakTrack] {
            auto self = weak.lock();
            auto observed = weakTrack.lock();
            if (self && observed && !self->context->quitRequested.load()) self->trackEnabledDidChange(observed);
        });
    }
    for (auto& track : asset->tracks()) {
        if (!track->isEnabled()) continue;
        if (track->mediaType() == MediaType::video) video->addTrack(track);
        else if (track->mediaType() == MediaType::audio) audio->addTrack(track);
        else continue;
        // Repeated per track because the lead can change: in a movie whose sound track comes
        // first, audio leads until the video track has its decoder.
        updateMainPlay();
    }
}

void FFMoviePlayer::installContextHandlers() {
    std::weak_ptr<FFMoviePlayer> weak = weak_from_this();
    context->setRateHandler([weak](float previous) {
        if (auto self = weak.lock()) self->rateDidChange(previous);
    });
    context->setStateHandler([weak] {
        if (auto self = weak.lock()) self->stateDidChange();
    });
}

void FFMoviePlayer::updateMainPlay() {
    std::shared_ptr<FFMovieTrackUser> user = asset->isAudioFile() ? std::static_pointer_cast<FFMovieTrackUser>(audio)
                                                                  : std::static_pointer_cast<FFMovieTrackUser>(video);
    // A movie whose video is disabled plays on its sound: the audio user leads until a video decoder comes back.
    if (user == video && !video->mainDecoder() && audio->mainDecoder()) user = audio;
    auto decoder = user->mainDecoder();
    auto out = user->mediaOut();
    context->setMainPlay(user, decoder, out);
    if (!decoder || !out) return;
    playback->setMain(decoder, out);
    seeker->setMain(decoder, out);
    if (auto tracker = frameTracker()) {
        tracker->baseStream = decoder->track()->stream();
        tracker->updateMainReader();
    }
    avSyncer->mainStreamId = decoder->track()->stream()->index;
}

void FFMoviePlayer::trackEnabledDidChange(const std::shared_ptr<FFTrack>& track) {
    // With nothing played or queued yet, the change is made at once and is done on return. The
    // count test also keeps a running command out of this branch, where waiting on its own serial
    // queue would never end.
    if (context->state() == FFMovieState::initial && context->commandCount.load() < 1 &&
        context->seekCommandCount.load() < 1) {
        playQueue->sync([&] { toggleDecoder(track); });
        return;
    }
    std::weak_ptr<FFMoviePlayer> weak = weak_from_this();
    performWhilePaused([weak, track] {
        if (auto self = weak.lock()) self->toggleDecoder(track);
    });
}

void FFMoviePlayer::toggleDecoder(const std::shared_ptr<FFTrack>& track) {
    if (!track) return;
    std::shared_ptr<FFMovieTrackUser> user;
    if (track->mediaType() == MediaType::video) user = video;
    else if (track->mediaType() == MediaType::audio) user = audio;
    else return;
    // The flag is read when the command runs: a track switched on and quickly off again can be
    // found off by both commands. An enabled track that already has a decoder is not added twice.
    if (track->isEnabled()) {
        if (!user->decoder(track->stream())) user->addTrack(track);
    } else {
        user->removeTrack(track);
    }
    updateMainPlay();
}

void FFMoviePlayer::removeAllTracks() {
    for (auto& track : asset->tracks()) track->setEnabledObserver(nullptr);
    audio->removeAllDecoders();
    video->removeAllDecoders();
}

// Must not be called from a command: it waits for the count to reach 0, and the calling command is
// counted itself. A second call returns at once, even while the first still waits.
void FFMoviePlayer::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return;
        closed_ = true;
    }
    // Set before the wait, so that the loop leaves, queued plays return and finished seeks queue
    // no more. `mutex_` has been released by now, because commands still running may need it.
    context->quitRequested.store(true);
    for (auto& cache : caches()->caches()) cache->setQuitRequested();
    while (context->commandCount.load() > 0) playerPause(0.01);
    removeAllTracks();
    audio->close();
    video->close();
    seeker->setFrameTracker(nullptr);
    playback->setFrameTracker(nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    frameTracker_.reset();
}

}  // namespace tavren
