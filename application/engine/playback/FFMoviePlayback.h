#pragma once
// The demultiplexing loop of one player, run by the play command on the command queue: `prepare` resumes the
// demuxer after a seek that drained the decoder, `preroll` plays out the packets a seek put aside, and `run` reads
// one packet at a time and hands it to its decoder until a newer command is queued, the player closes or the media
// ends. Before every read the loop waits while the main decoder or the audio output is full. At the end it waits for
// decoder and output to drain and reports the end, only when both really are empty.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "application/engine/playback/FFAVSyncer.h"
#include "application/engine/playback/FFFrameTracker.h"
#include "application/engine/playback/FFMovieContext.h"

namespace tavren {

class FFMoviePlayer;

// Takes the embedded subtitle packets of one stream (the subtitle loaders implement it). The packet reference is the
// consumer's own.
class FFSubtitlePacketConsumer {
public:
    virtual ~FFSubtitlePacketConsumer() = default;
    virtual void packetTime(FFFrame::PacketRef packet) = 0;
};

class FFMoviePlayback {
public:
    explicit FFMoviePlayback(std::shared_ptr<FFMovieContext> context);

    const std::shared_ptr<FFMovieContext> context;
    std::weak_ptr<FFMoviePlayer> controller;

    void setFrameTracker(std::shared_ptr<FFFrameTracker> tracker);
    void setMain(std::shared_ptr<FFDecoder> decoder, std::shared_ptr<FFMediaOut> out);
    void setPlayToEndHandler(std::function<void()> handler);
    void setSubtitlePacketHandlers(std::map<int, std::shared_ptr<FFSubtitlePacketConsumer>> handlers);

    void prepare();
    void preroll();
    void run();
    // One iteration of the loop; true at the end of the media.
    bool step();
    void dispatch(const FFFramePtr& frame);

    // Packets of other streams a seek read on its way to the target, played out by the next preroll.
    void reserveAudioFrame(FFFramePtr frame);
    void clearReservedAudioFrames();
    size_t reservedAudioFrameCount() const;

private:
    bool isCurrentCommand() const;

    mutable std::mutex mutex_;
    std::shared_ptr<FFFrameTracker> frameTracker_;
    std::shared_ptr<FFMediaOut> mainOut_;
    std::shared_ptr<FFDecoder> mainDecoder_;
    std::function<void()> playToEndHandler_;
    std::map<int, std::shared_ptr<FFSubtitlePacketConsumer>> subtitlePacketHandlers_;
    std::vector<FFFramePtr> reservedAudioFrames_;
};

}  // namespace tavren
