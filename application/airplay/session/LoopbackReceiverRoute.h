#pragma once
// The route of the loopback receiver: a stand-in for an AirPlay device on this machine. Picking it makes external
// playback active; its player opens each item's URL with libavformat (over HTTP from the local server, or the file
// for direct play), decodes on its own thread against a wall clock into a null sink, and reports ready after the
// first frames, its time from the frames' timestamps, failure on open or read errors, and the end at the end of the
// stream or the item's forward end time. Every fetch is an access-log entry; a failed fetch is an error-log entry
// (domain "CoreMediaErrorDomain", status -12889), and a segment that fails twice fails the item.
// A presentation has played to its end only when its reads reached the last quarter of its last segment (the
// first variant's); a file, within half a second of its duration.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "application/airplay/session/AirPlaySession.h"

namespace tavren {

std::shared_ptr<AirPlayRoute> makeLoopbackReceiverRoute();

// The declared duration of the last segment of a media playlist; for a master playlist, of its first variant's, whose
// text `fetchVariant` reads from the reference as written. Nothing when no segment has a usable duration.
std::optional<double> loopbackReceiverLastSegmentSeconds(
    std::string_view playlistText, const std::function<std::optional<std::string>(const std::string&)>& fetchVariant);

}  // namespace tavren

namespace tavren {

// The device ID and name the route pickers list the loopback receiver under.
inline constexpr const char* loopbackReceiverDeviceID = "tavren.loopback-receiver";
inline constexpr const char* loopbackReceiverDeviceName = "Loopback Receiver";

// Lists the loopback receiver in every route picker (it connects at once) and makes its route when it is picked.
void installLoopbackReceiverDevice();

}  // namespace tavren
