#pragma once
// What a Player routes tracks to (the player layer, the subtitle speaker, the subtitle list). The player calls an
// outlet on the thread it is working on (the main queue; the display-link thread for subtitle updates; the back
// end's queue for the end of a seek) and never while holding a lock of its own.
#include <memory>
#include <set>

namespace tavren {

class Player;
class SubtitleSpeaker;
class Track;

class PlayerOutlet {
public:
    virtual ~PlayerOutlet() = default;
    // The track is no longer routed to this outlet.
    virtual void playerDidRemoveTrack(Player& player, const std::shared_ptr<Track>& track) {}
    // The subtitles current for a subtitle track were re-evaluated: `indexes` are positions in the track's subtitle
    // list, `changed` whether they differ from the last evaluation, `time` the playback time minus the track's delay.
    virtual void playerSubtitlesDidChange(Player& player, const std::set<int>& indexes, bool changed,
                                          const std::shared_ptr<Track>& track, double time) {}
    virtual void playerWillSeek(Player& player) {}
    virtual void playerDidSeek(Player& player) {}

    // The outlet as a subtitle speaker (the player lists the speakers of a subtitle track), or none.
    virtual std::shared_ptr<SubtitleSpeaker> asSubtitleSpeaker() { return nullptr; }
};

}  // namespace tavren
