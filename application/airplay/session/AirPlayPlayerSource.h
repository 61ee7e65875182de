#pragma once
// The local Player as the AirPlay side sees it: whether its media may be offered, the snapshot of what it plays, and
// the adapter the document hands to its AirPlayController.
#include <memory>
#include <optional>
#include <vector>

#include "application/airplay/session/AirPlayPlan.h"

namespace tavren {

class Media;
class Player;
class FFMedia;

// Whether AirPlay is offered for a media: FFmpeg back end, not a file of a saved server ("tavren-internal"), a web
// page only with a playback URL, else an enabled video track that is not cover art.
bool mediaSupportsAirPlay(const std::shared_ptr<Media>& media);

// The snapshot of a media's first resource URL, its first enabled video and audio tracks and its first enabled
// subtitle track, with the FFmpeg asset; none when the media is not offered.
std::optional<AirPlaySourceSnapshot> makeAirPlaySourceSnapshot(const std::shared_ptr<Media>& media, bool isPlaying,
                                                               Time startTime);
// The same from an FFmpeg media's URL and tracks (in resource order).
AirPlaySourceSnapshot makeAirPlaySourceSnapshot(const platform::URL& url,
                                                const std::vector<std::shared_ptr<Track>>& tracks,
                                                const std::shared_ptr<FFMedia>& media, bool isPlaying, Time startTime);

// The document's player as an AirPlay source: pause() stops the back end (rate 0) without changing isPlaying.
std::shared_ptr<AirPlaySourcePlayback> makePlayerAirPlaySource(std::shared_ptr<Player> player);

}  // namespace tavren
