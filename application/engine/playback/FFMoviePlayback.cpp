/*
 * Feeds demuxed packets to the player's decoders from inside a command on the play queue. A seek
 * leaves its request in the context and its put-aside packets here; `prepare` and `preroll` use
 * both up before `run` reads on, so the three are called in that order. `preroll` and `run` stop
 * once the context counts more than one command. Handlers, main decoder and tracker are copied
 * under `mutex_` and used with the lock released.
 */
#include "application/engine/playback/FFMoviePlayback.h"

#include <chrono>
#include <thread>

#include "application/engine/input/FFVTCodec.h"
#include "application/engine/playback/FFAudioOut.h"
#include "application/engine/playback/FFMoviePlayer.h"
#include "platform/dispatch/Dispatch.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

namespace tavren {

namespace {
void playbackPause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }
}  // namespace

FFMoviePlayback::FFMoviePlayback(std::shared_ptr<FFMovieContext> ctx) : context(std::move(ctx)) {}

void FFMoviePlayback::setFrameTracker(std::shared_ptr<FFFrameTracker> tracker) {
    std::lock_guard<std::mutex> lock(mutex_);
    frameTracker_ = std::move(tracker);
}

void FFMoviePlayback::setMain(std::shared_ptr<FFDecoder> decoder, std::shared_ptr<FFMediaOut> out) {
    std::lock_guard<std::mutex> lock(mutex_);
    mainDecoder_ = std::move(decoder);
    mainOut_ = std::move(out);
}

void FFMoviePlayback::setPlayToEndHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    playToEndHandler_ = std::move(handler);
}

void FFMoviePlayback::setSubtitlePacketHandlers(std::map<int, std::shared_ptr<FFSubtitlePacketConsumer>> handlers) {
    std::lock_guard<std::mutex> lock(mutex_);
    subtitlePacketHandlers_ = std::move(handlers);
}

void FFMoviePlayback::reserveAudioFrame(FFFramePtr frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    reservedAudioFrames_.push_back(std::move(frame));
}

void FFMoviePlayback::clearReservedAudioFrames() {
    std::lock_guard<std::mutex> lock(mutex_);
    reservedAudioFrames_.clear();
}

size_t FFMoviePlayback::reservedAudioFrameCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reservedAudioFrames_.size();
}

// The count includes the running command itself, as `enqueueCommand` raises it on queueing and
// lowers it after the run. So 1 means nothing newer waits; a seek queued during playback makes it
// 2 and ends the loop.
bool FFMoviePlayback::isCurrentCommand() const {
    return !context->quitRequested.load() && context->commandCount.load() == 1;
}

void FFMoviePlayback::prepare() {
    auto info = context->seekInfo();
    if (info) {
        auto player = controller.lock();
        auto mainPlay = context->mainPlay();
        bool flushed = context->decoderFlushed.load() && player && mainPlay == player->video;
        if (flushed) {
            auto main = player->video->mainVideoDecoder();
            if (main && !std::dynamic_pointer_cast<FFVTCodec>(main->codec())) {
                // Packets put aside on the way to the target would come a second time once the
                // tracker reads again from `gotoTime`.
                clearReservedAudioFrames();
                std::shared_ptr<FFFrameTracker> tracker;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    tracker = frameTracker_;
                }
                if (tracker) tracker->seek(info->forward.value_or(false), info->gotoTime);
                // Pictures the drained decoder let out after the one shown come again from there.
                player->video->videoOut->flush();
                context->decoderFlushed.store(false);
            }
        }
    }
    // The start time is stored before the request is cleared: `shouldDisplay` turns to it as soon
    // as it finds no request, and would otherwise test pictures against the start of an earlier
    // play.
    context->setPlayStartTime(info ? info->resultTime : std::nullopt);
    context->setSeekInfo(std::nullopt);
}

void FFMoviePlayback::preroll() {
    for (;;) {
        FFFramePtr frame;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (reservedAudioFrames_.empty()) return;
            // The packet stays in the list while it is dispatched without the lock, because
            // `dispatch` locks the same non-recursive mutex for subtitles.
            frame = reservedAudioFrames_.front();
        }
        if (!isCurrentCommand()) {
            clearReservedAudioFrames();
            return;
        }
        frame->mode = FFMovieState::playing;
        // The packet was read under an earlier command and takes the number of the running one.
        frame->gid = context->gid.load();
        dispatch(frame);
        std::lock_guard<std::mutex> lock(mutex_);
        // The list may have been cleared during the dispatch, so it is checked again before the
        // erase.
        if (!reservedAudioFrames_.empty()) reservedAudioFrames_.erase(reservedAudioFrames_.begin());
    }
}

void FFMoviePlayback::run() {
    // (The player anchored the clock afresh before its outputs started.)
    if (auto player = controller.lock()) player->notifyOutputDataChanged("playback.start");
    while (controller.lock() && isCurrentCommand()) {
        if (step()) break;
    }
    if (!isCurrentCommand()) return;

    std::shared_ptr<FFDecoder> decoder;
    std::shared_ptr<FFMediaOut> out;
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        decoder = mainDecoder_;
        out = mainOut_;
        handler = playToEndHandler_;
    }
    if (!decoder || !out) return;
    auto drained = [&] { return decoder->isEmpty() && out->isBufferEmpty(); };
    const bool audioMain = std::dynamic_pointer_cast<FFAudioOut>(out) != nullptr;
    if (audioMain) out->flushBuffer();
    // First wait: the decoder and the output play out what they hold.
    while (context->commandCount.load() == 1) {
        if (drained()) break;
        playbackPause(0.1);
        if (context->quitRequested.load()) return;
    }
    if (!isCurrentCommand()) return;
    // Draining can let out frames the decoder still held back, so the output is flushed again and
    // a second wait follows.
    decoder->drain();
    out->flushBuffer();
    while (context->commandCount.load() == 1) {
        if (drained()) break;
        playbackPause(0.1);
        if (context->quitRequested.load()) break;
    }
    // The end is reported only when it was reached: a close or a newer command (a seek) that cut the wait short is
    // no end of the media.
    if (!isCurrentCommand() || !drained()) return;
    // The handler runs on another queue because this command still counts: one that called `close`
    // here would wait for a count of 0 that cannot come before it returns.
    if (handler) platform::DispatchQueue::global()->async(handler);
}

bool FFMoviePlayback::step() {
    std::shared_ptr<FFDecoder> decoder;
    std::shared_ptr<FFMediaOut> out;
    std::shared_ptr<FFFrameTracker> tracker;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        decoder = mainDecoder_;
        out = mainOut_;
        tracker = frameTracker_;
    }
    if (!decoder || !tracker) return true;
    auto audioOut = std::dynamic_pointer_cast<FFAudioOut>(out);
    // Nothing is read while a buffer is full; the short pause and the return to `run` let a newer
    // command be noticed after about 0.1 s.
    if (decoder->isFull() || (audioOut && audioOut->isBufferFull())) {
        if (auto player = controller.lock()) player->notifyOutputDataChanged("playback.bufferFull");
        playbackPause(0.1);
        return false;
    }
    FFFramePtr frame = tracker->readFrame();
    if (frame) {
        frame->mode = FFMovieState::playing;
        frame->gid = context->gid.load();
        dispatch(frame);
        return false;
    }
    // An AVI file still being indexed has not ended: read again after a while.
    auto player = controller.lock();
    if (player && player->followsGrowingFile()) {
        playbackPause(0.1);
        return false;
    }
    return true;
}

// Looks for a decoder of the frame's stream in the audio user, then in the video user. Only a
// subtitle frame without one goes on to the consumer registered for its stream index; a frame
// nobody takes is dropped.
void FFMoviePlayback::dispatch(const FFFramePtr& frame) {
    if (!frame || !frame->stream) return;
    if (auto player = controller.lock()) {
        if (auto decoder = player->audio->decoder(frame->stream)) {
            decoder->decode(frame, false);
            return;
        }
        if (auto decoder = player->video->decoder(frame->stream)) {
            decoder->decode(frame, false);
            return;
        }
    }
    if (!frame->isSubtitle()) return;
    std::shared_ptr<FFSubtitlePacketConsumer> consumer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = subtitlePacketHandlers_.find(frame->stream->index);
        if (it != subtitlePacketHandlers_.end()) consumer = it->second;
    }
    // The loader gets a reference of its own; the frame keeps and releases its packet.
    if (consumer)
        if (auto packet = frame->makePacketReference()) consumer->packetTime(std::move(packet));
}

}  // namespace tavren
