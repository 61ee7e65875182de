#pragma once
// The video renderers as the player sees them. A Player owns one renderer while a media is open and talks to it only
// through PlayerRenderer; the renderer asks the player (its PlayerRendererDelegate, held weakly) for the back end and
// the play state, and reports every render pass back as a RendererOutput. The renderers themselves, their timing
// source and their factory live with the video output (application/engine/video).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/values/Time.h"
#include "platform/corevideo/CVPixelBuffer.h"

namespace tavren {

class MediaImpl;
class PlayerImpl;
class PlayerLayer;
class RendererTimingSource;
class Track;

// What one render pass produced.
struct RendererOutput {
    platform::CVTimeStamp displayTime;          // the refresh the pass rendered for
    Time currentTime;                           // the back end's play time at the end of the pass
    std::vector<std::shared_ptr<Track>> displayedTracks;  // video tracks whose picture was handed on, in order
    bool hasOutput = false;                     // whether the pass counts as having shown something
};

// What a renderer needs of its player. The render callbacks arrive on the renderer's thread (display-link
// renderer) or on the main queue (sample-buffer renderer).
class PlayerRendererDelegate {
public:
    virtual ~PlayerRendererDelegate() = default;
    virtual std::shared_ptr<PlayerImpl> impl() const = 0;
    // The open media's back end, none without a media.
    virtual std::shared_ptr<MediaImpl> mediaImpl() const = 0;
    virtual bool isPlaying() const = 0;
    virtual float playSpeed() const = 0;
    virtual void rendererDidDisplayFrame(const RendererOutput& output) = 0;
    virtual void rendererTimeDidChange(double seconds) = 0;
};

class PlayerRenderer {
public:
    virtual ~PlayerRenderer() = default;

    virtual std::shared_ptr<PlayerRendererDelegate> delegate() const = 0;
    virtual void setDelegate(const std::shared_ptr<PlayerRendererDelegate>& delegate) = 0;
    virtual bool isSuspended() const = 0;
    // Drops every layer; the renderer is not used again.
    virtual void invalidate() = 0;
    virtual void setTimingSource(const std::shared_ptr<RendererTimingSource>& source) = 0;
    virtual void addVideoLayer(const std::shared_ptr<PlayerLayer>& layer, const std::shared_ptr<Track>& track) = 0;
    virtual void removeVideoLayer(const std::shared_ptr<PlayerLayer>& layer, const std::shared_ptr<Track>& track) = 0;
    // The back end announces new output (an engine wake tag such as "playback.start", or none).
    virtual void outputMediaDataWillChange(const std::optional<std::string>& reason) = 0;
    virtual void setRate(bool isPlaying, float rate) = 0;
    virtual void willSeek() = 0;
    virtual void didSeek() = 0;
    virtual void suspend(const std::string& reason) = 0;
    virtual void resume(const std::optional<std::string>& reason) = 0;
};

}  // namespace tavren
