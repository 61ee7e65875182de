#pragma once
// Feeds the engine's packets of one embedded subtitle stream to its loader, which adds what it reads to the stream's
// SubtitleTrack. The engine hands packets from its demux thread; the loader sees one packet at a time.
#include <memory>
#include <mutex>

#include "application/engine/playback/FFMoviePlayback.h"
#include "application/subtitles/loaders/SubtitleLoader.h"

namespace tavren {

class EmbeddedSubtitleConsumer : public FFSubtitlePacketConsumer {
public:
    explicit EmbeddedSubtitleConsumer(std::shared_ptr<SubtitleLoader> loader) : loader_(std::move(loader)) {}
    // None for no loader.
    static std::shared_ptr<FFSubtitlePacketConsumer> make(const std::shared_ptr<SubtitleLoader>& loader);

    void packetTime(FFFrame::PacketRef packet) override;
    const std::shared_ptr<SubtitleLoader>& loader() const { return loader_; }

private:
    std::mutex mutex_;
    std::shared_ptr<SubtitleLoader> loader_;
};

}  // namespace tavren
