// The play time and playing state a document shows: the player's time, the play and duration texts, the frame rates.
#include <cmath>
#include <cstdio>

#include "application/document/Document.h"
#include "application/document/DocumentInternal.h"
#include "application/foundation/Localization.h"
#include "application/values/Time.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NumberText.h"

namespace tavren {

using namespace platform;
using defaults::Key;

namespace {

// Rounded half away from zero, as the time texts count whole seconds.
double wholeSeconds(double t) { return std::round(t); }

}  // namespace

// --- Play time --------------------------------------------------------------------------------------------------------

double Document::remainingTime() const {
    // Without media there is nothing left to play, so the answer is a plain zero rather than the
    // small negative cap below.
    if (!hasMedia()) return 0;
    // The remaining time counts below zero: at 90 of 100 seconds it is -10. The cap keeps it at
    // -0.001 when the position reaches or passes the duration, so it stays negative while there is
    // media.
    return std::min(playTime_.seconds - mediaDuration(), -0.001);
}

void Document::setPlayTime(Time time) {
    playTime_ = time;
    updateUI(UISource::playTime);
    double whole = wholeSeconds(time.seconds);
    if (whole != playTimeSeconds_) {
        playTimeSeconds_ = whole;
        playTimeString_ = time.string(playTimeStringOptions_);
        updateUI(UISource::playTimeString);
        if (auto nowPlaying = documentHooks().updateNowPlayingInfo) nowPlaying();
        if (showsFrameRate_) updateFrameRates();
        if (didPlayToEndTime_) didPlayToEndTime_ = false;
    }
    if (showsRemainedTime_) {
        double remaining = 0;
        if (hasMedia()) {
            // A live stream has no remaining time, so the duration text keeps what
            // updatePlayTimeStrings gave it.
            if (isLiveRemoteMedia()) return;
            remaining = remainingTime();
        }
        double wholeRemaining = wholeSeconds(remaining);
        // The remaining time is rounded on its own, so its text may change at another moment than
        // the play time's. With a duration of 100.4, a step from 12.4 to 12.5 turns 12 into 13,
        // while -87.9 still rounds to -88.
        if (wholeRemaining != remainedTimeSeconds_) {
            remainedTimeSeconds_ = wholeRemaining;
            durationString_ = Time(remaining).string(playTimeStringOptions_);
            updateUI(UISource::durationString);
        }
    }
}

void Document::setIsPlaying(bool playing) {
    // While a resume after continuous seeking is pending, the call changes nothing and tells
    // nobody.
    if (needsResumePlayAfterContinuousSeeking_) return;
    isPlaying_ = playing;
    updateSleepAssertionPerformer_.perform(DispatchQueue::main(), 5.0, [] {
        if (auto update = documentHooks().updateSleepAssertions) update();
    });
    updateUI(UISource::isPlaying);
    if (auto nowPlaying = documentHooks().updateNowPlayingInfo) nowPlaying();
    // In this mode the windows float only while playing and drop back to the normal level on
    // pause.
    if (integerSetting(Key::topmostMode) == 2) {
        for (const auto& w : playerWindows()) {
            if (auto pw = w->window()) pw->setLevel(playing ? WindowLevel::floating : WindowLevel::normal);
        }
    }
    // Forces the next play time that rounds to something other than zero to refresh its text and
    // the now-playing info, even within the same second.
    playTimeSeconds_ = 0;
}

void Document::updatePlayTimeStrings() {
    switch (mediaState_) {
        case MediaState::opening:
        case MediaState::readyToPlay:
        case MediaState::closing: updateUI(UISource::mediaState); return;
        case MediaState::none:
            updateUI(UISource::mediaState);
            playTimeString_.clear();
            updateUI(UISource::playTimeString);
            durationString_.clear();
            updateUI(UISource::durationString);
            frameRates_.clear();
            updateUI(UISource::frameRate);
            break;
        case MediaState::loaded: {
            if (!hasMedia()) return;
            bool live = isLiveRemoteMedia();
            double duration = mediaDuration();
            // Hours are shown from 3600 seconds on; 3599 still goes without.
            playTimeStringOptions_ = (live || std::fabs(duration) >= 3600) ? Time::StringOptions{Time::StringOptions::hours}
                                                                           : Time::StringOptions{};
            updateUI(UISource::mediaState);
            // Must come before the texts: remainingTime() reads it, so a 600-second media starts
            // at -600.
            playTime_ = Time(0);
            updateUI(UISource::playTime);
            if (live) {
                playTimeString_ = Time(0).string(playTimeStringOptions_);
                durationString_ = localized("Media > Streaming");
            } else {
                playTimeString_ = playTime_.string(playTimeStringOptions_);
                durationString_ = Time(showsRemainedTime_ ? remainingTime() : duration).string(playTimeStringOptions_);
            }
            updateUI(UISource::playTimeString);
            updateUI(UISource::durationString);
            frameRates_.clear();
            updateUI(UISource::frameRate);
            break;
        }
    }
    for (UISource s : {UISource::chapters, UISource::loadedRanges, UISource::seekableRanges, UISource::thumbnails,
                       UISource::bookmarks, UISource::repeatRange}) {
        updateUI(s);
    }
    playTimeSeconds_ = 0;
    // Not a number: the next play time formats the remaining time again, also when it rounds to zero at once.
    remainedTimeSeconds_ = std::nan("");
}

void Document::updateFrameRates() {
    frameRates_.clear();
    if (hasMedia()) {
        for (const auto& w : playerWindows()) {
            auto track = w->videoTrack();
            if (!track) continue;
            float fps = player_->fps(track);
            char text[32];
            platform::cSnprintf(text, sizeof text, "%.1f fps", fps);
            // Keyed by the track's address, so windows showing the same track share one entry.
            frameRates_[track.get()] = {fps, text};
        }
    }
    updateUI(UISource::frameRate);
}

}  // namespace tavren
