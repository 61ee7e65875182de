#pragma once
// Follows the playback time for one subtitle Track and answers, at each time update, which of the track's subtitles
// are showing and whether that set changed. It works on indexes into its own copy of the track's list, keeps a
// fractional position in that list so that a forward step only looks at the subtitles after the current one, and
// reloads the list only after the track announced a change ("subtitles" on the Track).
//
// Threads: the change notice may come from any thread (a loader's) and only sets a bit of an atomic mask; update()
// and the state it keeps expect one caller at a time (the player's time updates). The delay may be written from
// any thread.
#include <atomic>
#include <cstdint>
#include <memory>

#include "application/foundation/Atomics.h"
#include "application/foundation/ObservationCenter.h"
#include "application/media/Track.h"
#include "application/values/Time.h"
#include "application/subtitles/model/SubtitleTrack.h"
#include "platform/foundation/IndexSet.h"

namespace tavren {

class SubtitleTracker : public platform::Object {
public:
    enum class UpdateMask : uint32_t { subtitles = 1 };

    struct Update {
        IndexSet indexes;
        bool changed = false;
    };

    // None unless the track's back end is a subtitle track.
    static std::shared_ptr<SubtitleTracker> make(const std::shared_ptr<Track>& track);
    ~SubtitleTracker() override;

    const std::shared_ptr<Track> track;

    // The subtitles current at time − delay, and whether an index was dropped or added by this call.
    Update update(Time time);

    double delay() const { return delay_.load(); }
    void setDelay(double seconds) { delay_.store(seconds); }

    Time currentTime() const { return currentTime_; }
    const IndexSet& currentIndexes() const { return currentIndexes_; }
    // A whole number p stands for subtitle p, the last one that became current; p − 0.5 for the gap before it.
    float currentPosition() const { return currentPosition_; }
    // The tracker's copy of the track's list.
    const SubtitleTrack::Snapshot& subtitles() const { return subtitles_; }

    // The observation callback: marks the list for reloading at the next update.
    void track_subtitlesDidChange(const KVNotification& notification);

    explicit SubtitleTracker(std::shared_ptr<Track> track);

private:
    Time currentTime_{0};
    IndexSet currentIndexes_;
    float currentPosition_ = -0.5f;
    SubtitleTrack::Snapshot subtitles_;
    AtomicMask<UpdateMask> updateMask_;
    std::atomic<double> delay_{0};
};

}  // namespace tavren
