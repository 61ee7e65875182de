/*
 * Turns a playback time into the set of subtitle indexes showing at that moment. A change notice
 * only sets a mask bit; the next update takes the track's current list, drops the indexes whose
 * time range has ended, then scans for subtitles that have begun. Going forward the scan starts
 * after the kept position, going back it starts at the first subtitle, and it relies on the list
 * being in start order.
 */
#include "application/subtitles/model/SubtitleTracker.h"

#include <cmath>
#include <vector>

namespace tavren {

namespace {
const char* const trackerSubtitlesKey = "subtitles";
// Takes the place of a null list, so update can dereference subtitles_ without a check.
const SubtitleTrack::Snapshot& emptyList() {
    static const SubtitleTrack::Snapshot empty = std::make_shared<const SubtitleTrack::SubtitleList>();
    return empty;
}
}  // namespace

SubtitleTracker::SubtitleTracker(std::shared_ptr<Track> track) : track(std::move(track)), subtitles_(emptyList()) {}

std::shared_ptr<SubtitleTracker> SubtitleTracker::make(const std::shared_ptr<Track>& track) {
    if (!track || track->impl()->mediaType() != MediaType::subtitle) return nullptr;
    auto tracker = std::make_shared<SubtitleTracker>(track);
    // Subtitles the track already holds bring no notice, so the bit is set here to make the first
    // update load them.
    tracker->updateMask_.insert(UpdateMask::subtitles);
    ObservationCenter::shared().addObserver(tracker.get(), &SubtitleTracker::track_subtitlesDidChange, track,
                                            trackerSubtitlesKey);
    return tracker;
}

SubtitleTracker::~SubtitleTracker() { ObservationCenter::shared().removeObserver(this, track.get(), trackerSubtitlesKey); }

void SubtitleTracker::track_subtitlesDidChange(const KVNotification&) { updateMask_.insert(UpdateMask::subtitles); }

SubtitleTracker::Update SubtitleTracker::update(Time time) {
    double t = time.seconds - delay_.load();
    float p0 = currentPosition_;
    IndexSet R = currentIndexes_;
    bool changed = false;

    // The bit is cleared before the list is read, so a change announced during the read sets it
    // again for the next update.
    if (updateMask_.remove(UpdateMask::subtitles)) {
        auto list = track->impl()->subtitles();
        subtitles_ = list ? list : emptyList();
    }
    const auto& subtitles = *subtitles_;
    const long n = long(subtitles.size());

    // Drop what has ended (indexes past the end of a reloaded list are left for the outlets to ignore).
    if (!R.empty()) {
        std::vector<long> ended;
        R.forEach([&](long i) {
            if (i < n && !subtitles[size_t(i)].timeRange.contains(Time(t))) ended.push_back(i);
        });
        for (long i : ended) R.remove(i);
        if (!ended.empty()) changed = true;
    }

    // Add what has begun.
    float position = p0;
    bool forward = currentTime_.seconds <= t;
    long from = 0, to = 0;  // scan [from, to)
    float endPosition = 0;
    if (forward) {
        // The first subtitle past the position: 2 gives 3, and 2.5 (the gap before subtitle 3)
        // also gives 3.
        from = long(std::floor(p0)) + 1;
        to = n;
        endPosition = float(n) - 0.5f;
    } else {
        long m = std::min(long(std::ceil(p0)), n);
        from = 0;
        to = m;
        endPosition = float(m) - 0.5f;
    }
    if (from >= to) {
        // Nothing to scan: forward keeps the position; backward with nothing current goes before the first.
        if (!forward && R.empty()) position = endPosition;
    } else {
        bool fresh = true;
        bool stopped = false;
        for (long i = from; i < to; ++i) {
            const Subtitle& s = subtitles[size_t(i)];
            double start = s.start(), end = s.start() + s.duration();
            if (t < start) {
                if (R.empty()) position = float(i) - 0.5f;
                // otherwise: p0 while fresh, the last added index once something was added (already in position)
                stopped = true;
                break;
            }
            if (end <= t) continue;
            R.insert(i);
            position = float(i);
            changed = true;
            fresh = false;
        }
        // Nothing new was found and, with nothing current, all scanned subtitles are over: with
        // three in the list a forward scan leaves 2.5, so the next one has nothing to scan.
        if (!stopped && fresh) position = R.empty() ? endPosition : p0;
    }

    currentTime_ = Time(t);
    currentIndexes_ = R;
    currentPosition_ = position;
    return {R, changed};
}

}  // namespace tavren
