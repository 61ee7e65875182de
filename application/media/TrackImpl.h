#pragma once
// The track back-end protocol: one stream of a media as a back end (FFmpeg, AVFoundation) or a subtitle file sees it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/values/MediaValues.h"
#include "platform/graphics/Geometry.h"

namespace platform {
class Image;
}

namespace tavren {

class Subtitle;
class SubtitleTrackProcessor;
class Track;

class TrackImpl {
public:
    virtual ~TrackImpl() = default;

    virtual MediaType mediaType() const = 0;
    // Empty for AVFoundation tracks.
    virtual Codec codec() const = 0;
    virtual std::optional<std::string> title() const = 0;
    // Extra description (subtitle tracks); none for media back ends.
    virtual std::optional<std::string> extraInfo() const { return std::nullopt; }
    // Post-processor of a subtitle track; none for media back ends.
    virtual std::shared_ptr<SubtitleTrackProcessor> processor() const { return nullptr; }
    // The stream's language code (raw value), if any.
    virtual std::optional<std::string> languageCode() const = 0;
    virtual bool isEmbedded() const = 0;
    // Whether the stream is decoded and routed; writing it switches the stream on or off in the back end.
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    // 0 when unknown.
    virtual int audioChannels() const = 0;
    virtual float audioSampleRate() const = 0;
    virtual float preferredVolume() const = 0;
    virtual bool isAttachedPicture() const = 0;
    virtual std::shared_ptr<const platform::Image> attachedPicture() const = 0;
    virtual platform::Size encodedSize() const = 0;
    virtual platform::Size naturalSize() const = 0;
    // Identity when the stream has none.
    virtual platform::AffineTransform preferredTransform() const = 0;
    virtual bool isInterlaced() const = 0;
    // 0 when unknown.
    virtual float fps() const = 0;
    // The timed subtitles of a subtitle track, as an immutable snapshot (a later change of the track makes a new
    // one and leaves this one as it is); none for media back ends.
    virtual std::shared_ptr<const std::vector<Subtitle>> subtitles() const { return nullptr; }
    // The numeric string-encoding identifier a text subtitle was read with; none for media back ends.
    virtual std::optional<uint64_t> stringEncoding() const { return std::nullopt; }

    // Told once when a Track wraps this implementation; a subtitle track keeps it as its (weak) owner.
    virtual void trackDidWrap(const std::weak_ptr<Track>& track) {}
};

}  // namespace tavren
