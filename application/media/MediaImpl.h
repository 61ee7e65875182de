#pragma once
// The media back-end protocol: one opened media as a back end sees it. Each back end has its own static opener
// (FFMedia::make, QTMedia::make) that throws OmbrelError::mediaInitFailed when the media cannot be opened.
#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/values/MediaValues.h"
#include "platform/foundation/URL.h"

namespace tavren {

class TrackImpl;

// Open options: text keys, values of any type ("http_headers" holds a std::map<std::string, std::string>).
using MediaOptions = std::map<std::string, std::any>;

class MediaImpl {
public:
    virtual ~MediaImpl() = default;

    // True for the FFmpeg back end: decides which player plays the media and how the renderer mode resolves.
    virtual bool isFFmpegBased() const = 0;
    virtual const platform::URL& url() const = 0;
    // 0 when unknown.
    virtual int64_t fileSize() const = 0;
    virtual int64_t bitRate() const = 0;
    // Container title; empty when none.
    virtual std::string title() const = 0;
    // The artist and album tags (the desktop's media controls show them); empty when none.
    virtual std::string artist() const { return {}; }
    virtual std::string album() const { return {}; }
    // The container's kind as the back end names it ("mov,mp4,m4a,3gp,3g2,mj2"); empty when it names none.
    virtual std::string containerFormat() const { return {}; }
    // Every stream, in the container's order.
    virtual std::vector<std::shared_ptr<TrackImpl>> tracks() const = 0;
    virtual std::vector<Chapter> chapters() const = 0;
    virtual double duration() const = 0;
    virtual std::optional<float> preferredRate() const = 0;
    virtual bool isAudioFile() const = 0;
    // The tracks of another file that belongs to this media (an external audio file); none when it cannot be opened.
    virtual std::optional<std::vector<std::shared_ptr<TrackImpl>>> tracksOfURL(const platform::URL& url) = 0;
    // Releases what the media holds for one of its files.
    virtual void close(const platform::URL& url) = 0;
};

}  // namespace tavren
