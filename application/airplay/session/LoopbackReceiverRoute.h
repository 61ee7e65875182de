#pragma once
// The route of the loopback receiver: a stand-in for an AirPlay device on this machine. External playback turns
// active once the receiver has reached the presentation (its first fetch that succeeded); its player opens each item's
// URL with libavformat (over HTTP from the local server, or the file for direct play), decodes on its own thread
// against a wall clock into a null sink, and reports ready after the first frames, its time from the frames'
// timestamps, failure on open or read errors, and the end at the end of the stream or the item's forward end time.
// Every fetch is an entry of the item's access log; a failed fetch an entry of its error log (domain
// "CoreMediaErrorDomain", status -12889, "No response for media file"), each reported to the route's delegate; a
// segment that fails twice fails the item.
// A presentation has played to its end only when the reads of every stream reached the last quarter of the last
// segment of its own playlist (the audio rendition's for sound, else the first variant's); a file, within half a
// second of its duration.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "application/airplay/session/AirPlaySession.h"

namespace tavren {

std::shared_ptr<AirPlayRoute> makeLoopbackReceiverRoute();

// What a presentation's playlists declare: for its first variant and its first audio rendition, the sum of their
// segments' durations and the duration of the last. `fetch` reads a playlist from a reference as written; a media
// playlist given directly is the variant (its segments hold every stream).
struct LoopbackReceiverPlaylistTiming {
    double total = 0;
    double lastSegment = 0;
    friend bool operator==(const LoopbackReceiverPlaylistTiming&, const LoopbackReceiverPlaylistTiming&) = default;
};
struct LoopbackReceiverPresentationTiming {
    std::optional<LoopbackReceiverPlaylistTiming> video;  // nothing: no variant with a usable last segment
    std::optional<LoopbackReceiverPlaylistTiming> audio;  // nothing: no audio rendition of its own
};
LoopbackReceiverPresentationTiming loopbackReceiverPresentationTiming(
    std::string_view playlistText, const std::function<std::optional<std::string>(const std::string&)>& fetch);

}  // namespace tavren

namespace tavren {

// The device ID and name the route pickers list the loopback receiver under.
inline constexpr const char* loopbackReceiverDeviceID = "tavren.loopback-receiver";
inline constexpr const char* loopbackReceiverDeviceName = "Loopback Receiver";

// Lists the loopback receiver in every route picker (it connects at once) and makes its route when it is picked.
void installLoopbackReceiverDevice();

}  // namespace tavren
