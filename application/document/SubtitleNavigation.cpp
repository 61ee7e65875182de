// The repeat range (its state, and the boundary observer that loops playback within it), its commands (set, clear
// and nudge either end or the whole range, or make it from the subtitles shown now) and the jumps to the previous and
// next subtitle, which carry a subtitle repeat range along.
#include <algorithm>
#include <cmath>

#include "application/document/Document.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/media/PlayerImpl.h"
#include "application/media/Track.h"
#include "application/media/TrackImpl.h"
#include "application/player/Player.h"

namespace tavren {

using namespace platform;
using defaults::Key;

namespace {

bool navigationFlag(Key key) { return UserDefaults::standard()->boolValue(defaults::storedName(key)); }

}  // namespace

std::optional<TimeRange> Document::subtitleTimeRange(size_t index, const std::shared_ptr<Track>& track) const {
    auto subtitles = track->impl()->subtitles();
    // An index past the end, or a track without loaded subtitles, gives no range, so callers can
    // pass a computed index without checking the upper limit. The track itself must not be null.
    if (!subtitles || index >= subtitles->size()) return std::nullopt;
    TimeRange range = (*subtitles)[index].timeRange;
    const double delay = player_->subtitleDelay(track);
    // Only the start moves with the delay and the length stays. A subtitle at 10 s lasting 3 s
    // with a delay of 1.5 s covers 11.5 to 14.5 s of playback.
    if (delay != 0 && std::isfinite(delay)) range.start = Time(range.start.seconds + delay);
    return range;
}

void Document::showSubmessageLine(const std::string& line) {
    const bool shows = navigationFlag(Key::showsStatusMessage);
    for (const auto& w : playerWindows()) {
        auto osd = w->messageOSD();
        if (!osd) continue;
        // With status messages switched off, the display is cleared instead of left alone, so that
        // an earlier line does not remain.
        if (shows) {
            osd->submessages = {line};
            osd->updateContents();
        } else {
            osd->submessages.clear();
            osd->clear();
        }
    }
}

void Document::setRepeatRangeFromSubtitles() {
    std::optional<TimeRange> merged;
    // Builds the smallest range that covers all subtitles shown now in all enabled tracks: 10 to
    // 12 s and 11 to 15 s give 10 to 15 s. Delays are already included by subtitleTimeRange.
    for (const auto& track : enabledSubtitleTracks()) {
        for (int index : player_->currentSubtitleIndexes(track)) {
            // Checked before the cast, which would turn a negative index into a huge unsigned one.
            if (index < 0) continue;
            auto r = subtitleTimeRange(static_cast<size_t>(index), track);
            if (!r) continue;
            if (!merged) {
                merged = r;
                continue;
            }
            const double start = std::min(merged->start.seconds, r->start.seconds);
            const double end = std::max(merged->start.seconds + merged->duration.seconds,
                                        r->start.seconds + r->duration.seconds);
            merged = TimeRange(Time(start), Time(end - start));
        }
    }
    if (merged) {
        setRepeatRange(merged, true);
    } else {
        showSubmessageLine(localized("State > None"));
    }
}

void Document::seekToAdjacentSubtitle(bool forward) {
    if (!hasMedia()) return;
    std::vector<TimeRange> candidates;
    for (const auto& track : enabledSubtitleTracks()) {
        auto position = player_->subtitlePosition(track);
        if (!position) continue;
        const auto [p, count] = *position;
        // The position may lie between two subtitles. At 3 the neighbours are 4 and 2; at 3.5,
        // between the subtitles 3 and 4, they are 4 and 3. Rounding down before adding and up
        // before subtracting keeps the nearer subtitle from being skipped.
        long k = forward ? static_cast<long>(std::floor(p)) + 1 : static_cast<long>(std::ceil(p)) - 1;
        if (forward ? k >= static_cast<long>(count) : k < 0) continue;
        if (auto r = subtitleTimeRange(static_cast<size_t>(k), track)) candidates.push_back(*r);
    }
    if (candidates.empty()) {
        showSubmessageLine(localized("State > None"));
        return;
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TimeRange& a, const TimeRange& b) { return a.start.seconds < b.start.seconds; });
    // Each track offers one candidate, and the one nearest in the chosen direction wins: the
    // earliest start going forward, the latest going back. Candidates at 12 and 15 s lead to 12 s
    // forward.
    const TimeRange target = forward ? candidates.front() : candidates.back();
    if (repeatRange() && isSubtitleRepeatRange()) {
        // The subtitle range moves along: cleared for the seek, set to the reached subtitle after it.
        setRepeatRange(std::nullopt, false);
        std::weak_ptr<Document> weak = weakSelf();
        auto finish = [weak, target] {
            // Runs later on the main queue, when the document may be gone or closed, hence both
            // checks. The target is copied into the block.
            DispatchQueue::main()->async([weak, target] {
                auto self = weak.lock();
                if (!self || self->isClosed()) return;
                self->showSubmessageLine(localized("ykX-Zf-gfv.title", "MainMenu"));
                self->setRepeatRange(target, true);
            });
        };
        // While AirPlay plays, the receiver goes there and the range follows at once.
        if (const auto& routeSeek = documentHooks().airPlaySeek; routeSeek && isAirPlayActive() &&
                                                                 routeSeek(*this, target.start.seconds)) {
            finish();
            return;
        }
        if (!player_->impl()) return;
        player_->seek(target.start.seconds, SeekPrecision::msec, SeekDirection::none, [finish](bool) { finish(); });
        return;
    }
    seekClamped(target.start.seconds, SeekPrecision::msec);
}

void Document::installRepeatRangeActions() {
    struct Command {
        const char* action;
        const char* messageKey;
        bool needsRange;
        std::function<void(Document&)> change;
    };
    // Commands with needsRange do nothing, and show no message, when there is no range to act on.
    // The nudges move by a tenth of a second. Resetting one end also ends the link to subtitles,
    // since the range no longer matches one.
    const Command commands[] = {
        {"setRepeatRangeBegin:", "SL8-LZ-Boz.title", false,
         [](Document& d) {
             if (!d.hasMedia()) return;
             d.setRepeatRangeStart(Time(d.routedCurrentTime()));
             d.applyRepeatRangeEnds(true);
         }},
        {"resetRepeatRangeBegin:", "SUR-9g-VjD.title", true,
         [](Document& d) {
             if (!d.hasMedia()) return;
             d.setRepeatRangeStart(std::nullopt);
             d.applyRepeatRangeEnds(true);
             d.setIsSubtitleRepeatRange(false);
         }},
        {"moveRepeatRangeBeginBackward:", "v5L-ba-4Wa.title", true, [](Document& d) { d.moveRepeatRangeBegin(-0.1); }},
        {"moveRepeatRangeBeginForward:", "BZN-B4-b9J.title", true, [](Document& d) { d.moveRepeatRangeBegin(0.1); }},
        {"setRepeatRangeEnd:", "zoS-NF-rif.title", false,
         [](Document& d) {
             if (!d.hasMedia()) return;
             d.setRepeatRangeEnd(Time(d.routedCurrentTime()));
             d.applyRepeatRangeEnds(false);
         }},
        {"resetRepeatRangeEnd:", "Pxj-RP-4Ez.title", true,
         [](Document& d) {
             if (!d.hasMedia()) return;
             d.setRepeatRangeEnd(std::nullopt);
             d.applyRepeatRangeEnds(false);
             d.setIsSubtitleRepeatRange(false);
         }},
        {"moveRepeatRangeEndBackward:", "0Uu-kz-bKR.title", true, [](Document& d) { d.moveRepeatRangeEnd(-0.1); }},
        {"moveRepeatRangeEndForward:", "dp9-Jm-8fr.title", true, [](Document& d) { d.moveRepeatRangeEnd(0.1); }},
        {"resetRepeatRange:", "79N-Gt-IzC.title", true, [](Document& d) { d.setRepeatRange(std::nullopt, false); }},
        {"moveRepeatRangeBackward:", "ewL-Xc-5cw.title", true, [](Document& d) { d.moveRepeatRange(-0.1); }},
        {"moveRepeatRangeForward:", "pBn-mp-CS8.title", true, [](Document& d) { d.moveRepeatRange(0.1); }},
    };
    for (const auto& c : commands) {
        // The command is captured by value because the table is local to this function and is gone
        // by the time an action runs.
        addAction(c.action, [this, c](Object*) {
            if (c.needsRange && !repeatRange()) return;
            showStatusMessage(localized(c.messageKey, "MainMenu"));
            c.change(*this);
        });
    }
    addAction("setRepeatRangeWithSubtitle:", [this](Object*) {
        if (!hasMedia()) return;
        showStatusMessage(localized("ykX-Zf-gfv.title", "MainMenu"));
        setRepeatRangeFromSubtitles();
    });
    addAction("seekToBackwardSubtitle:", [this](Object*) {
        showStatusMessage(localized("mxg-9O-KX9.title", "MainMenu"));
        seekToAdjacentSubtitle(false);
    });
    addAction("seekToForwardSubtitle:", [this](Object*) {
        showStatusMessage(localized("I6v-uz-sMw.title", "MainMenu"));
        seekToAdjacentSubtitle(true);
    });
    addAction("seekToSubtitle:", [](Object*) {});
}

// --- Repeat range ---------------------------------------------------------------------------------------------------

void Document::setIsSubtitleRepeatRange(bool on) {
    if (isSubtitleRepeatRange_ == on) return;
    isSubtitleRepeatRange_ = on;
    NotificationCenter::defaultCenter().post(repeatRangeDidChangeNotification, shared_from_this());
}

void Document::setRepeatRange(std::optional<TimeRange> range, bool isSubtitle) {
    // A range passed with isSubtitle false leaves the flag as it is; only an empty range clears
    // it.
    repeatRange_.set(range);
    // The flag first, so that the one notification of the change carries both.
    if (!range) isSubtitleRepeatRange_ = false;
    else if (isSubtitle) isSubtitleRepeatRange_ = true;
    repeatRangeDidChange();
}

void Document::applyRepeatRangeEnds(bool keepsStart) {
    repeatRange_.applyEnds(keepsStart, mediaDuration());
    repeatRangeDidChange();
}

void Document::moveRepeatRangeBegin(double delta) {
    // A move that reports no change ends here, so observers are not notified and the boundary
    // observer stays in place.
    if (!hasMedia() || !repeatRange_.moveBegin(delta, mediaDuration())) return;
    repeatRangeDidChange();
}

void Document::moveRepeatRangeEnd(double delta) {
    if (!hasMedia() || !repeatRange_.moveEnd(delta, mediaDuration())) return;
    repeatRangeDidChange();
}

void Document::moveRepeatRange(double delta) {
    if (!hasMedia() || !repeatRange_.move(delta, mediaDuration())) return;
    repeatRangeDidChange();
}

void Document::repeatRangeDidChange() {
    NotificationCenter::defaultCenter().post(repeatRangeDidChangeNotification, shared_from_this());
    // The observer has the old boundary and start built in, so it is replaced on each change. Left
    // in place, it would keep looping the former range.
    if (boundaryTimeObserver_) {
        player_->removeBoundaryTimeObserver(std::static_pointer_cast<Player::TimeObserver>(boundaryTimeObserver_));
        boundaryTimeObserver_.reset();
    }
    if (repeatRange_.range && hasMedia()) {
        double s = repeatRange_.range->start.seconds;
        // The loop point lies just past the range's end, but at least 0.25 s before the end of the
        // media, so that playback does not run out first. A range from 10 to 15 s gives 15.01; in
        // media of 15.1 s it becomes 14.85.
        double b = std::min(mediaDuration() - 0.25, s + repeatRange_.range->duration.seconds + 0.01);
        std::weak_ptr<Document> weak = weakSelf();
        std::weak_ptr<Player> weakPlayer = player_;
        boundaryTimeObserver_ = player_->addBoundaryTimeObserver({Time(b)}, DispatchQueue::main(),
                                                                 [weak, weakPlayer, s](int64_t, Time) {
            auto self = weak.lock();
            auto player = weakPlayer.lock();
            if (!self || !player) return;
            // While AirPlay plays, the receiver goes back to the range's start.
            if (const auto& routeSeek = documentHooks().airPlaySeek; routeSeek && routeSeek(*self, s)) return;
            if (!player->impl()) return;
            // The seek goes directly to the player's implementation, so the will and did calls are
            // made here around it. didSeek follows whether or not the seek finished, and is
            // skipped only if the player is gone.
            player->willSeek();
            std::weak_ptr<Player> again = player;
            player->impl()->seek(s, SeekPrecision::msec, SeekDirection::none, [again](bool) {
                if (auto p = again.lock()) p->didSeek();
            });
        });
    }
    updateUI(UISource::repeatRange);
}

}  // namespace tavren
