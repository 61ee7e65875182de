#pragma once
// What a player back end calls on the Player that owns it. The back end holds its owner weakly and calls it from its
// own queues; the owner hops to the main queue where it must.
#include <optional>
#include <string>

namespace tavren {

class TrackImpl;

class PlayerImplOwner {
public:
    virtual ~PlayerImplOwner() = default;
    // The back end's rate changed (the owner mirrors it in isPlaying and tells its renderer).
    virtual void implRateDidChange() = 0;
    // New video data is coming; the reason is the back end's wake tag, if any.
    virtual void implOutputMediaDataWillChange(const std::optional<std::string>& reason) = 0;
    // Playback reached the end of the media.
    virtual void didPlayToEndTime() = 0;
    // The thumbnails of a video stream are complete (on the thumbnail maker's thread).
    virtual void thumbnailsDidLoad(const TrackImpl& track) = 0;
    // How a video stream is decoded changed.
    virtual void videoDecodeStatusDidChange(const TrackImpl& track) = 0;
    // The back end's loaded or seekable ranges are about to change / changed: "loadedRanges", "seekableRanges".
    virtual void implRangesWillChange(const std::string& key) = 0;
    virtual void implRangesDidChange(const std::string& key) = 0;
};

}  // namespace tavren
