#pragma once
// Which media back ends can open a media: an opener per back-end kind. The FFmpeg back end (FFMedia) and the
// GStreamer one (QTMedia) are there from the start. Tests put fakes in place of either.
#include <functional>
#include <memory>

#include "application/media/MediaImpl.h"
#include "application/values/MediaValues.h"

namespace tavren {

class MediaBackEnds {
public:
    // Opens a media or throws (OmbrelError::mediaInitFailed when the back end cannot open it).
    using Opener = std::function<std::shared_ptr<MediaImpl>(const platform::URL& url, const MediaOptions* options)>;

    static bool isAvailable(ImplType type);
    // Throws OmbrelError::mediaInitFailed when no opener is registered for the kind.
    static std::shared_ptr<MediaImpl> open(ImplType type, const platform::URL& url, const MediaOptions* options);
    // None removes the kind's opener.
    static void setOpener(ImplType type, Opener opener);
    // Back to the built-in openers (FFMedia, QTMedia).
    static void reset();
};

}  // namespace tavren
