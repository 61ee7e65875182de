// Moving the play position: to the beginning or end, to a time, by one of the three intervals (accumulating the
// target while the user keeps seeking, within the repeat range), by dragging the seek slider, and frame stepping.
#include <algorithm>
#include <cmath>

#include "application/foundation/AppKitExtensions.h"
#include "application/document/Document.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/media/MediaImpl.h"
#include "application/media/PlayerImpl.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Control.h"
#include "platform/appkit/Slider.h"
#include "platform/appkit/Window.h"
#include "platform/dispatch/Dispatch.h"

namespace tavren {

using namespace platform;
using defaults::Key;

namespace {
// Settings are read from the store on each call, so a changed preference takes effect at the next
// seek.
std::shared_ptr<UserDefaults> seekingStore() { return UserDefaults::standard(); }
bool seekingFlag(Key key) { return seekingStore()->boolValue(defaults::storedName(key)); }
}  // namespace

// A repeat range forces exact seeking, since the key frame nearest a target may lie outside the
// range. Callers that pass SeekPrecision::keyframe themselves, such as auto-repeat and slider
// dragging, bypass this rule.
SeekPrecision Document::seekPrecisionRule() const {
    if (repeatRange_.range) return SeekPrecision::msec;
    return seekingFlag(Key::usesKeyFrameSeeking) ? SeekPrecision::keyframe : SeekPrecision::msec;
}

// An unset hook counts as AirPlay being off.
bool Document::isAirPlayActive() const {
    const auto& live = documentHooks().isAirPlayActive;
    return live && live(*this);
}

// Prefers the receiver's time and falls back to the local engine when the hook is unset, has no
// value or reports a time that is not finite. Without an engine the result is NaN, so callers have
// to test it before doing arithmetic that they keep.
double Document::routedCurrentTime() const {
    if (auto airPlay = documentHooks().airPlayCurrentTime)
        if (auto routed = airPlay(*this); routed && std::isfinite(*routed)) return *routed;
    auto impl = player_->impl();
    return impl ? impl->currentTime() : std::nan("");
}

// The local player is paused only when the AirPlay hook is unset or declines by returning false.
void Document::pauseThroughRouter() {
    if (auto airPlay = documentHooks().airPlaySetPlaying; airPlay && airPlay(*this, false)) return;
    if (auto impl = player_->impl()) player_->pause();
}

// The common exit for seeks to a known time: it offers the time to AirPlay first and uses the
// local engine only if that is declined. Callers apply their own limits beforehand, as nothing is
// clamped here.
void Document::localSeek(double time, SeekPrecision precision, SeekDirection direction,
                         std::function<void(bool)> completion) {
    // A seek dropped here never calls its completion, so no caller may depend on the completion to
    // release or reset something.
    if (!player_->impl() || !std::isfinite(time)) return;
    if (auto airPlay = documentHooks().airPlaySeek; airPlay && airPlay(*this, time)) {
        // The completion runs at once, inside this call, when the receiver takes the seek; it does
        // not mean the receiver has arrived. The local bookkeeping below is skipped on this path.
        if (completion) completion(true);
        return;
    }
    lastSeekTarget_ = time;
    // willSeek is paired with the didSeek in the engine's callback, which is sent whether or not
    // the seek finished. The weak pointer lets the player go away while a seek is still under way.
    player_->willSeek();
    std::weak_ptr<Player> weakPlayer = player_;
    player_->impl()->seek(time, precision, direction, [weakPlayer, completion](bool finished) {
        if (auto p = weakPlayer.lock()) p->didSeek();
        if (!completion) return;
        // The engine finishes a seek on its own queue; the caller's completion touches the document and its
        // windows, which live on the main thread.
        if (platform::DispatchQueue::isMainThread()) completion(finished);
        else platform::DispatchQueue::main()->async([completion, finished] { completion(finished); });
    });
}

// Holds the target inside the repeat range: with a range from 10 to 20, a request for 25 goes to
// 20 and one for 3 goes to 10. Without a range the time passes through unchanged.
void Document::seekClamped(double time, SeekPrecision precision, std::function<void(bool)> completion) {
    if (!std::isfinite(time)) return;
    // The receiver plays the whole film: the range does not hold it.
    if (const auto& r = repeatRange_.range; r && !isAirPlayActive()) {
        time = std::min(std::max(time, r->start.seconds), r->start.seconds + r->duration.seconds);
    }
    localSeek(time, precision, SeekDirection::none, std::move(completion));
}

// Tries three targets in turn: the receiver's edge, the start of the repeat range, then the
// player's own beginning. If the edge hook declines, time 0 still goes through localSeek, which
// offers it to the receiver once more.
void Document::seekToBeginning(Object*) {
    if (mediaState_ != MediaState::readyToPlay || !player_->impl()) return;
    showStatusMessage(localized("RoS-JZ-YKy.title", "MainMenu"));
    // While AirPlay plays, the receiver goes to the film's beginning, range or not.
    if (isAirPlayActive()) {
        if (const auto& edge = documentHooks().airPlaySeekToEdge; edge && edge(*this, false)) return;
        localSeek(0, SeekPrecision::msec, SeekDirection::none);
        return;
    }
    if (const auto& r = repeatRange_.range) {
        localSeek(r->start.seconds, SeekPrecision::msec, SeekDirection::none);
        return;
    }
    player_->seekToBeginning();
}

// Mirrors seekToBeginning, but the AirPlay fallback needs a finite duration to name the end;
// without one nothing is sought, though the message has been shown.
void Document::seekToEnd(Object*) {
    if (mediaState_ != MediaState::readyToPlay || !player_->impl()) return;
    showStatusMessage(localized("0Qd-kI-1hr.title", "MainMenu"));
    if (isAirPlayActive()) {
        if (const auto& edge = documentHooks().airPlaySeekToEdge; edge && edge(*this, true)) return;
        if (const double duration = mediaDuration(); std::isfinite(duration))
            localSeek(duration, SeekPrecision::msec, SeekDirection::none);
        return;
    }
    if (const auto& r = repeatRange_.range) {
        // Stops 0.1 s short so that the position is still inside the range: for 10 to 20 it lands
        // on 19.9. The end itself counts as outside in stepRepeatRangeGuard, and a frame step from
        // there would jump back to the start.
        localSeek(r->start.seconds + r->duration.seconds - 0.1, SeekPrecision::msec, SeekDirection::none);
        return;
    }
    player_->seekToEnd();
}

// Neither the repeat range nor the duration limits the time here; the caller supplies one that
// fits. It also leaves the accumulated target of seekBy alone.
void Document::seekToAbsoluteTime(double time, SeekPrecision precision) {
    if (!std::isfinite(time)) return;
    showStatusMessage(localized("State > Seek to"), timeInfoText(time), true);
    localSeek(time, precision, SeekDirection::none);
    refreshFullScreenTimeOSDs();
}

void Document::seekToTime(Object*) {
    if (!hasMedia() || mediaState_ != MediaState::readyToPlay) return;
    const double duration = mediaDuration();
    auto hooks = documentHooks();
    if (!hooks.runSeekToTimeWindow || !std::isfinite(duration)) return;
    // The window runs its own loop; the document may be closed by the time it ends.
    auto keep = weakSelf();
    // Everything checked before this call may have changed when it returns, so the document, the
    // media state and the duration are all looked at again before seeking.
    auto time = hooks.runSeekToTimeWindow(duration);
    auto self = keep.lock();
    if (!self || !time || mediaState_ != MediaState::readyToPlay) return;
    // The inner max keeps the upper bound from falling below 0, as std::clamp requires its bounds
    // in order.
    seekToAbsoluteTime(std::clamp(*time, 0.0, std::max(0.0, mediaDuration())), SeekPrecision::msec);
}

void Document::refreshFullScreenTimeOSDs() {
    if (!seekingFlag(Key::showsPlayerTimeOSD)) return;
    for (const auto& w : playerWindows()) w->refreshFullScreenTimeOSD();
}

// Turns the current event into a seek phase. Mouse and scroll events pick the interval by modifier
// keys, whereas key presses, other events and calls without an event pick it by the sender's tag.
void Document::seekForEvent(SeekDirection direction, Object* sender) {
    if (mediaState_ != MediaState::readyToPlay) return;
    long tag = 0;
    // A negative tag is treated as 0, and so is a sender without one.
    if (const auto senderValue = senderTag(sender)) tag = std::max(0L, *senderValue);
    const Event* event = Application::shared()->currentEvent();
    long byModifiers = 0;
    if (event) {
        bool option = event->modifierFlags & 0x80000;
        bool shift = event->modifierFlags & 0x20000;
        // Option with Shift picks interval 2, Option alone interval 1, and anything else, Shift
        // alone included, interval 0.
        byModifiers = option && shift ? 2 : option ? 1 : 0;
    }
    if (!event) {
        seekByIntervalIndex(SeekPhase::single, tag, direction);
        return;
    }
    switch (event->type) {
        // A plain click arrives as just this mouse-up: it seeks once and has nothing to resume.
        // After a held button the periodic events have already paused playback, and this last seek
        // also resumes it.
        case EventType::leftMouseUp: seekByIntervalIndex(SeekPhase::end, byModifiers, direction); break;
        case EventType::periodic: seekByIntervalIndex(SeekPhase::beginKeyFrame, byModifiers, direction); break;
        case EventType::scrollWheel:
            seekByIntervalIndex(SeekPhase::continueKeyFrame, byModifiers, direction);
            // Clearing the target makes each scroll event count from the current play time rather
            // than from the previous event's target. Scrolling does not pause playback.
            seekingTimeByDirection_ = std::nan("");
            break;
        case EventType::keyDown: {
            // A held key: one seek now, then a seek from the accumulated target on every auto-repeat while playback
            // waits; the release (or the loss of the key) ends the seek and resumes.
            seekByIntervalIndex(SeekPhase::begin, tag, direction);
            const bool interrupted = runHeldKeyLoop([this, tag, direction](const Event& key) {
                if (key.type == EventType::keyDown) {
                    Key setting = tag == 0 ? Key::seekInterval0 : tag == 1 ? Key::seekInterval1 : Key::seekInterval2;
                    double seconds = static_cast<double>(seekingStore()->integer(defaults::storedName(setting)));
                    // Repeats go straight to seekBy with key-frame precision, whatever the
                    // precision rule says, because playback was already paused by the begin phase
                    // above.
                    seekBy(SeekPrecision::keyframe, direction == SeekDirection::backward ? -seconds : seconds);
                    return true;
                }
                seekByIntervalIndex(SeekPhase::endWithoutSeek, tag, direction);
                return false;
            });
            // When the loop was broken off, the handler never saw the release, so the ending phase
            // is sent from here; otherwise playback would stay paused. A closed document is left
            // alone.
            if (interrupted && !closed_) seekByIntervalIndex(SeekPhase::endWithoutSeek, tag, direction);
            break;
        }
        default: seekByIntervalIndex(SeekPhase::single, tag, direction); break;
    }
}

// Feeds key events to the handler from a nested run loop until it returns false, and blocks the
// caller meanwhile. The result is true when the loop was interrupted instead, which tells the
// caller to do the release work itself.
bool Document::runHeldKeyLoop(const std::function<bool(const Event&)>& handle) {
    auto app = Application::shared();
    const bool wasActive = app->isActive();
    const std::weak_ptr<Window> startKey = app->keyWindow();
    const bool hadKey = !startKey.expired();
    auto keep = weakSelf().lock();  // the document outlives its own loop
    bool ended = false;
    uint64_t token = app->addKeyEventTracker([&ended, &handle](const Event& key) {
        // After the handler has ended the loop, later key events are no longer claimed, even if
        // they arrive before the tracker is removed.
        if (ended) return false;
        if (!handle(key)) ended = true;
        return true;
    });
    ++heldKeyLoopDepth_;
    // Nothing waits for the release forever: the loop also ends when the application or its key window loses the
    // keyboard (the key-up then goes elsewhere) and when the document closes.
    auto interrupted = [&] {
        if (closed_) return true;
        if (wasActive && !app->isActive()) return true;
        auto key = app->keyWindow();
        // If no window had the keyboard at the start, a change of key window does not interrupt
        // the loop.
        return hadKey ? key != startKey.lock() : false;
    };
    app->runNestedLoopUntil([&] { return ended || interrupted(); });
    --heldKeyLoopDepth_;
    // The tracker refers to local variables of this call, so it must be removed before returning.
    app->removeKeyEventTracker(token);
    return !ended;
}

// Indexes other than 0 and 1 use the third interval. The settings hold whole seconds, and the
// direction supplies the sign.
void Document::seekByIntervalIndex(SeekPhase phase, long index, SeekDirection direction) {
    Key key = index == 0 ? Key::seekInterval0 : index == 1 ? Key::seekInterval1 : Key::seekInterval2;
    double seconds = static_cast<double>(seekingStore()->integer(defaults::storedName(key)));
    if (direction == SeekDirection::backward) seconds = -seconds;
    seek(phase, seconds);
}

// The phases differ in three things: whether they pause or resume, the precision, and whether the
// accumulated target survives. single, end and endWithoutSeek clear it; the begin and continue
// phases keep it for the next call.
void Document::seek(SeekPhase phase, double seconds) {
    if (!std::isfinite(seconds)) return;
    switch (phase) {
        case SeekPhase::single:
            seekBy(seekPrecisionRule(), seconds);
            seekingTimeByDirection_ = std::nan("");
            break;
        case SeekPhase::begin:
            beginContinuousSeeking();
            seekBy(seekPrecisionRule(), seconds);
            break;
        case SeekPhase::beginKeyFrame:
            beginContinuousSeeking();
            seekBy(SeekPrecision::keyframe, seconds);
            break;
        case SeekPhase::continueKeyFrame: seekBy(SeekPrecision::keyframe, seconds); break;
        case SeekPhase::end:
            seekBy(seekPrecisionRule(), seconds);
            seekingTimeByDirection_ = std::nan("");
            endContinuousSeeking();
            break;
        // Ends a held key without moving again. Each window's message is cleared after the
        // auto-hide interval, and the weak pointer covers a message view that is gone by then.
        case SeekPhase::endWithoutSeek: {
            double interval = seekingStore()->doubleValue(defaults::storedName(Key::autohideMessageInterval));
            for (const auto& w : playerWindows()) {
                if (auto osd = w->messageOSD()) {
                    std::weak_ptr<MessageOSD> weakOSD = osd;
                    osd->hidePerformer.perform(DispatchQueue::main(), interval, [weakOSD] {
                        if (auto o = weakOSD.lock()) o->clear();
                    });
                }
            }
            seekingTimeByDirection_ = std::nan("");
            endContinuousSeeking();
            break;
        }
    }
}

// Adds the interval to the previous target instead of to the play time, so quick repeats add up
// even if the engine has not caught up: from 60, three seeks of 10 aim at 70, 80 and 90. A NaN
// target means no series is running, and the first seek counts from the current time.
void Document::seekBy(SeekPrecision precision, double seconds) {
    if (!std::isfinite(seconds)) return;
    double c = routedCurrentTime();
    double s = seekingTimeByDirection_;
    if (!std::isfinite(s)) {
        s = c + seconds;
    } else {
        s += seconds;
        // If playback has already passed the new target, one more interval is added so the seek
        // does not go the wrong way. With target 10, interval 5 and play time 17, the sum 15 lies
        // behind and becomes 20.
        if ((seconds > 0 && c > s) || (seconds < 0 && c < s)) s += seconds;
    }
    if (!std::isfinite(s)) return;
    if (s < 0) {
        s = 0;
    } else if (hasMedia() && s > mediaDuration()) {
        s = mediaDuration();
    }
    seekingTimeByDirection_ = s;
    int64_t whole = static_cast<int64_t>(std::fabs(seconds));
    const std::string message = localizedFormat(
        seconds > 0 ? "Playback > Forward %ld sec." : "Playback > Backward %ld sec.", {whole}, "MainMenu");
    showStatusMessage(message, timeInfoText(s), true);
    const bool routed = isAirPlayActive();
    if (const auto& r = repeatRange_.range; r && !routed) {
        s = std::min(std::max(s, r->start.seconds), r->start.seconds + r->duration.seconds);
        // The limited value replaces the stored target. Otherwise holding the key at the range's
        // end would pile up seconds that have to be undone before a seek the other way has any
        // effect.
        seekingTimeByDirection_ = s;
    }
    // The message names where playback landed (a key frame after the target, say) once the seek is done.
    std::weak_ptr<Document> weak = std::static_pointer_cast<Document>(weak_from_this().lock());
    localSeek(s, precision, seconds > 0 ? SeekDirection::forward : SeekDirection::backward,
              [weak, message](bool finished) {
                  auto self = weak.lock();
                  if (!self || !finished || !self->hasMedia()) return;
                  // Not over a message that took its place meanwhile.
                  auto window = self->currentWindow();
                  auto osd = window ? window->messageOSD() : nullptr;
                  if (!osd || osd->message != message) return;
                  self->showStatusMessage(message, self->timeInfoText(self->routedCurrentTime()), true);
              });
    // The receiver reports its own time once it got there.
    if (!routed) setPlayTime(Time(routedCurrentTime()));
    refreshFullScreenTimeOSDs();
}

void Document::beginContinuousSeeking() {
    // While AirPlay plays, the receiver waits during the seek (the local player already does).
    const auto& routePlaying = documentHooks().airPlaySetPlaying;
    const bool routed = isAirPlayActive();
    // Periodic events call this repeatedly. After the first call playback is paused, so later
    // calls return here and the flag set earlier stays. Playback that was paused beforehand never
    // sets it and is not started at the end.
    if (!(routed ? isPlaying_ : player_->isPlaying())) return;
    needsResumePlayAfterContinuousSeeking_ = true;
    if (routed && routePlaying && routePlaying(*this, false)) return;
    player_->pause();
}

void Document::endContinuousSeeking() {
    if (!needsResumePlayAfterContinuousSeeking_) return;
    const auto& routePlaying = documentHooks().airPlaySetPlaying;
    // The route is looked up anew, so if AirPlay stopped during the seek, the local player is the
    // one that resumes.
    if (!(isAirPlayActive() && routePlaying && routePlaying(*this, true))) player_->play();
    needsResumePlayAfterContinuousSeeking_ = false;
}

// Pressing pauses and seeks, dragging seeks by key frames to keep up with the pointer, and
// releasing only resumes, without a seek of its own. Events of other types are ignored.
void Document::seekTo(Object* sender) {
    auto slider = dynamic_cast<Slider*>(sender);
    if (!slider || mediaState_ != MediaState::readyToPlay) return;
    double time = slider->doubleValue();
    if (!std::isfinite(time)) return;
    const Event* event = Application::shared()->currentEvent();
    if (!event) return;
    switch (event->type) {
        case EventType::leftMouseDown:
            beginContinuousSeeking();
            seekToAbsoluteTime(time, seekPrecisionRule());
            break;
        case EventType::leftMouseDragged: seekToAbsoluteTime(time, SeekPrecision::keyframe); break;
        case EventType::leftMouseUp: endContinuousSeeking(); break;
        default: break;
    }
}

// Returns true when it used up the step by jumping to the range's start. For a range from 10 to
// 20, a position of 10 may step, while 20 or 25 jumps to 10. An unknown time (NaN) fails both
// comparisons and jumps as well.
bool Document::stepRepeatRangeGuard() {
    const auto& r = repeatRange_.range;
    if (!r) return false;
    auto impl = player_->impl();
    double t = impl ? impl->currentTime() : std::nan("");
    if (t >= r->start.seconds && t < r->start.seconds + r->duration.seconds) return false;
    localSeek(r->start.seconds, SeekPrecision::msec, SeekDirection::none);
    return true;
}

// Frame stepping works on the local player alone, so it does nothing during AirPlay. A key press
// steps once and then again on each auto-repeat; other triggers step once.
void Document::step(SeekDirection direction) {
    if (mediaState_ != MediaState::readyToPlay || !player_->impl()) return;
    auto hooks = documentHooks();
    if (hooks.isAirPlayActive && hooks.isAirPlayActive(*this)) return;
    if (stepRepeatRangeGuard()) return;
    const Event* event = Application::shared()->currentEvent();
    if (!event || event->type != EventType::keyDown) {
        stepOnce(SeekPhase::single, direction);
        return;
    }
    stepOnce(SeekPhase::begin, direction);
    const bool interrupted = runHeldKeyLoop([this, direction](const Event& key) {
        // Checked before each repeat, since a step may have left the range. Returning false ends
        // the loop as if the key had been released, so the ending phase below is not sent.
        if (stepRepeatRangeGuard()) return false;
        if (key.type == EventType::keyDown) {
            stepOnce(SeekPhase::continueKeyFrame, direction);
            return true;
        }
        stepOnce(SeekPhase::endWithoutSeek, direction);
        return false;
    });
    if (interrupted && !closed_) stepOnce(SeekPhase::endWithoutSeek, direction);
}

// The phases that step are treated alike; only endWithoutSeek differs, making sure that playback
// is paused and then returning before the message and the step.
void Document::stepOnce(SeekPhase phase, SeekDirection direction) {
    auto impl = player_->impl();
    if (!impl) return;
    // Stepping happens paused and leaves playback paused.
    if (player_->isPlaying()) player_->pause();
    if (phase == SeekPhase::endWithoutSeek) return;
    showStatusMessage(localized(direction == SeekDirection::forward ? "deb-Xv-93g.title" : "E5F-s5-Ya2.title", "MainMenu"),
                      timeInfoText(impl->currentTime()), true);
    if (direction == SeekDirection::backward) {
        impl->stepBackward();
    } else {
        impl->stepForward();
    }
    refreshFullScreenTimeOSDs();
}

// Binds the action names to this document's methods. The closures hold a bare this, so they must
// not be called after the document is gone. The two step actions ignore their sender, as step
// looks at the current event instead.
void Document::installSeekActions() {
    addAction("seekToBeginning:", [this](Object* s) { seekToBeginning(s); });
    addAction("seekToEnd:", [this](Object* s) { seekToEnd(s); });
    addAction("seekBackward:", [this](Object* s) { seekForEvent(SeekDirection::backward, s); });
    addAction("seekForward:", [this](Object* s) { seekForEvent(SeekDirection::forward, s); });
    addAction("seekTo:", [this](Object* s) { seekTo(s); });
    addAction("seekToTime:", [this](Object* s) { seekToTime(s); });
    addAction("stepBackward:", [this](Object*) { step(SeekDirection::backward); });
    addAction("stepForward:", [this](Object*) { step(SeekDirection::forward); });
}

}  // namespace tavren
