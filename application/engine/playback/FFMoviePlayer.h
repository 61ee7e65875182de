#pragma once
// The FFmpeg playback engine of one opened asset. Everything it does (play, pause, seek, step, track changes, colour
// and device changes) runs as a command on its own serial queue, "com.tavren.play"; the playback loop runs inside
// the play command and yields as soon as a newer command is queued. The back end owns one player and drives it only
// through commands.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/engine/playback/FFAVSyncer.h"
#include "application/engine/playback/FFFrameTracker.h"
#include "application/engine/playback/FFMovieAudio.h"
#include "application/engine/playback/FFMovieContext.h"
#include "application/engine/playback/FFMoviePlayback.h"
#include "application/engine/playback/FFMovieSeek.h"
#include "application/engine/playback/FFMovieTrackUser.h"
#include "application/engine/playback/FFVideoOut.h"
#include "platform/dispatch/Dispatch.h"

namespace tavren {

// An AVI file still being indexed does not end while the indexer works.
class FFIndexer {
public:
    virtual ~FFIndexer() = default;
    virtual bool isIndexing() const = 0;
};

class FFMoviePlayer : public FFVideoOutDelegate, public std::enable_shared_from_this<FFMoviePlayer> {
public:
    // The engine of an asset showing its pictures on `videoOut` (the back end passes the real video output); none
    // without an asset or an output.
    static std::shared_ptr<FFMoviePlayer> make(std::shared_ptr<FFMovieAsset> asset,
                                               std::shared_ptr<FFVideoOut> videoOut);
    ~FFMoviePlayer() override;

    const std::shared_ptr<FFMovieAsset> asset;
    const std::shared_ptr<FFMovieContext> context;
    const std::shared_ptr<FFAVSyncer> avSyncer;
    const std::shared_ptr<FFMovieVideo> video;
    const std::shared_ptr<FFMovieAudio> audio;
    const std::shared_ptr<FFMoviePlayback> playback;
    const std::shared_ptr<FFMovieSeek> seeker;
    const platform::DispatchQueuePtr playQueue;
    std::shared_ptr<FFIndexer> indexer;  // set by the back end before prepare

    // Builds the frame tracker and the track users and sets up the enabled tracks; true when a main play and a main
    // decoder came out of it. Called once, before any command.
    bool prepare();
    // Stops every loop, waits until the queue is idle and takes the engine apart. Not on the play queue.
    void close();

    void enqueueCommand(std::function<void()> command);
    // Pauses, runs the command and re-seeks to where the output was (resuming when it played).
    void performWhilePaused(std::function<void()> command);

    // Commands.
    void startPlayback();
    void enterPaused();
    void runSeekCommand(FFSeekInfo request, std::function<void(bool)> completion);
    void stepForward();
    void stepBackward();
    // Seeks again to the pending seek's time, else to `place` (by default the main output's current time), and
    // plays on when asked.
    void reseek(bool resume, std::optional<double> place = std::nullopt);

    // What the back end does to play, pause, seek and step (tests and the back end).
    void setRate(float rate);  // assigns the context's rate and runs its handler
    void seek(double time, FFSeekInfo::Precision precision, std::optional<bool> forward,
              std::function<void(bool)> completion = nullptr);
    void requestStepForward();
    void requestStepBackward();
    // The time the back end reports: the pending seek's, else the main output's.
    double currentTime() const;

    void setRateHandler(std::function<void()> handler);
    void setOutputDataChangeHandler(std::function<void(const std::optional<std::string>&)> handler);
    void notifyOutputDataChanged(const std::optional<std::string>& tag);

    // Queries of the decoders' callbacks and the seeker.
    bool shouldDisplay(double time) const;
    bool isSeekingWhilePlaying() const;
    // Hands a mode to the video output under the lock the state changes use, so a step and a racing pause reach the
    // output in the order they happened.
    void setVideoOutMode(FFMovieState mode);
    // Whether the sound leads: an audio file, or a movie whose video is disabled.
    bool playsOnSound() const;
    bool needsOutput() const;
    // An AVI file still being indexed may grow on: its end is only where the writer has got to so far.
    bool followsGrowingFile() const { return indexer && indexer->isIndexing(); }
    void prepareForSeek();
    void updateSlowMotion(double time);
    std::shared_ptr<FFMovieCache> caches();
    std::shared_ptr<FFFrameTracker> frameTracker() const;

    void updateMainPlay();
    void trackEnabledDidChange(const std::shared_ptr<FFTrack>& track);
    void toggleDecoder(const std::shared_ptr<FFTrack>& track);

    // FFVideoOutDelegate
    void videoOutDidOutputImage(double time) override { updateSlowMotion(time); }

private:
    FFMoviePlayer(std::shared_ptr<FFMovieAsset> asset, std::shared_ptr<FFVideoOut> videoOut);
    void setUpTracks();
    void installContextHandlers();
    void rateDidChange(float previous);
    void stateDidChange();
    void removeAllTracks();
    void finishSeekCommand(const std::function<void(bool)>& completion);
    bool isCurrentCommand() const { return context->commandCount.load() == 1; }

    mutable std::mutex mutex_;
    std::mutex stateMutex_;  // serialises handing the state to the outputs
    std::function<void()> rateHandler_;
    std::function<void(const std::optional<std::string>&)> outputDataChangeHandler_;
    std::shared_ptr<FFFrameTracker> frameTracker_;
    std::shared_ptr<FFMovieCache> caches_;
    bool closed_ = false;
};

}  // namespace tavren
