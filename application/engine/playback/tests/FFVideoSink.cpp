/*
 * Queues picture times per unit and picks from them at each display refresh. putFrame() and
 * putPixelBuffer() append to the unit that addUnit() made for the stream; a picture without a unit
 * is recorded but not queued. present() takes the due picture off each queue, measured against
 * hostTime0 in the FFAVSyncer, and then tells the delegate. mutex_ guards the units and records,
 * displayMutex_ the start and stop of the ticking, and the ticking calls present() without holding
 * displayMutex_.
 */
#include "application/engine/playback/tests/FFVideoSink.h"

#include <algorithm>
#include <chrono>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

namespace tavren {

namespace {
// Shared by the clock's listener and the sink, so a listener call that outlives the sink still has
// a valid mutex to lock and finds `sink` null.
struct DisplayLink {
    std::mutex mutex;
    FFVideoSink* sink = nullptr;
};
}  // namespace

FFVideoSink::FFVideoSink() = default;

FFVideoSink::~FFVideoSink() { stopDisplay(); }

// The caller holds mutex_ and drops the pointer before unlocking: adding or removing a unit can
// move the elements of units_.
FFVideoSink::Unit* FFVideoSink::unitFor(const AVStream* stream) {
    for (auto& unit : units_)
        if (unit.stream == stream) return &unit;
    return nullptr;
}

double FFVideoSink::currentTime() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return units_.empty() ? 0 : units_.front().lastImageTime;
}

bool FFVideoSink::isBufferFull() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // One full unit is enough here, while isBufferEmpty() needs all of them empty. With no units
    // the sink is empty and not full.
    return std::any_of(units_.begin(), units_.end(), [](auto& u) { return u.images.size() >= kMaxImageCount; });
}

bool FFVideoSink::isBufferEmpty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::all_of(units_.begin(), units_.end(), [](auto& u) { return u.images.empty(); });
}

void FFVideoSink::flushBuffer() {}  // every picture is released as it arrives

FFMovieState FFVideoSink::mode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mode_;
}

// Called with mutex_ held. Only entering or leaving stepping touches the queues; stepping to
// stepping just falls through to the plain assignment.
void FFVideoSink::setUnitMode(Unit& unit, FFMovieState mode) {
    FFMovieState old = unit.mode;
    if (old != FFMovieState::stepping && mode == FFMovieState::stepping) {
        unit.mode = mode;
        unit.useCache = true;
        unit.caches = unit.images;
    } else if (old == FFMovieState::stepping && mode != FFMovieState::stepping) {
        // Pictures kept for stepping that lie after the one shown last play on.
        auto cached = unit.caches;
        unit.images.clear();
        // Walks the copy because put() pushes to unit.caches, and may pop from it, while useCache
        // is on.
        for (auto picture : cached) {
            // With 2.0 shown last and 1.96, 2.0 and 2.04 cached, only 2.04 is queued again.
            if (!(picture.time > unit.lastImageTime)) continue;
            // put() would leave a picture with display off out of images, and present() times it
            // by the clock only once it no longer carries a paused or seeking mode.
            picture.display = true;
            picture.mode = FFMovieState::playing;
            put(unit, picture);
        }
        unit.mode = mode;
    } else {
        unit.mode = mode;
    }
}

void FFVideoSink::setMode(FFMovieState mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
    for (auto& unit : units_) setUnitMode(unit, mode);
}

void FFVideoSink::setAVSyncer(std::weak_ptr<FFAVSyncer> syncer) {
    std::lock_guard<std::mutex> lock(mutex_);
    syncer_ = std::move(syncer);
}

void FFVideoSink::setDelegate(std::weak_ptr<FFVideoOutDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

void FFVideoSink::setRearrange(bool) {}  // software pictures arrive in presentation order

bool FFVideoSink::needsDisplay() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (units_.empty()) return needsDisplay_;
    return std::any_of(units_.begin(), units_.end(), [](auto& u) { return u.needsDisplay; });
}

void FFVideoSink::setNeedsDisplay(bool needsDisplay) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Remembered for units added later; present() clears only the flag of the unit it showed.
    needsDisplay_ = needsDisplay;
    for (auto& unit : units_) unit.needsDisplay = needsDisplay;
}

void FFVideoSink::addUnit(const std::shared_ptr<FFTrack>& track) {
    if (!track) return;
    std::lock_guard<std::mutex> lock(mutex_);
    Unit unit;
    unit.track = track;
    unit.stream = track->stream();
    // Goes through setUnitMode() so that a unit added during stepping starts with its cache on.
    setUnitMode(unit, mode_);
    unit.needsDisplay = needsDisplay_;
    units_.push_back(std::move(unit));
}

void FFVideoSink::removeUnit(const std::shared_ptr<FFTrack>& track) {
    if (!track) return;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(units_.begin(), units_.end(), [&](auto& u) { return u.stream == track->stream(); });
    if (it != units_.end()) units_.erase(it);
}

bool FFVideoSink::hasUnit(const AVStream* stream) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(units_.begin(), units_.end(), [&](auto& u) { return u.stream == stream; });
}

void FFVideoSink::put(Unit& unit, Picture picture) {
    // Trims before pushing, so the cache ends at eight at most. It loops because entering stepping
    // copies images, which has no cap here: isBufferFull() only reports the limit.
    if (unit.useCache) {
        while (unit.caches.size() >= kMaxImageCount) unit.caches.pop_front();
        unit.caches.push_back(picture);
    }
    if (!picture.display) return;  // kept only for stepping
    unit.images.push_back(picture);
}

void FFVideoSink::putFrame(const AVStream* stream, AVFrame* frame, const std::shared_ptr<const PtsToTime>& ptsToTime,
                           FFMovieState mode, bool display, double time) {
    Picture picture;
    picture.streamIndex = stream ? stream->index : -1;
    picture.time = time;
    // The passed `time` stands when there is no frame, no converter or no timestamp.
    if (frame && ptsToTime && frame->best_effort_timestamp != AV_NOPTS_VALUE)
        picture.time = ptsToTime->getTimeWithPts(frame->best_effort_timestamp);
    picture.mode = mode;
    picture.display = display;
    picture.keyFrame = frame && frame->key_frame;
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the checks below, so received() also lists pictures that no unit keeps.
    received_.push_back(picture);
    Unit* unit = unitFor(stream);
    if (!unit) return;
    if (mode != FFMovieState::stepping && !display) return;  // below a seek target: not shown
    put(*unit, picture);
}

void FFVideoSink::putPixelBuffer(const AVStream* stream, const platform::CVPixelBufferRef&, FFMovieState mode,
                                 bool display, bool keyFrame, double time) {
    Picture picture;
    picture.streamIndex = stream ? stream->index : -1;
    picture.time = time;
    picture.mode = mode;
    picture.display = display;
    picture.keyFrame = keyFrame;
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(picture);
    Unit* unit = unitFor(stream);
    if (!unit || (mode != FFMovieState::stepping && !display)) return;
    put(*unit, picture);
}

// Drops queued and cached pictures but leaves each unit's mode, lastImageTime and needsDisplay as
// they were.
void FFVideoSink::flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& unit : units_) {
        unit.images.clear();
        unit.caches.clear();
    }
}

bool FFVideoSink::isDrained() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::all_of(units_.begin(), units_.end(), [](auto& u) { return u.images.empty(); });
}

// More than a query: a match replaces the unit's queue and sets needsDisplay, so that the next
// present() can show it even while stepping. The first cached picture strictly within the
// tolerance wins, so a tolerance of 0 matches nothing.
bool FFVideoSink::hasImage(double time, double tolerance) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool found = false;
    for (auto& unit : units_) {
        auto it = std::find_if(unit.caches.begin(), unit.caches.end(),
                               [&](auto& c) { return std::abs(time - c.time) < tolerance; });
        if (it == unit.caches.end()) continue;
        unit.images = {*it};
        unit.needsDisplay = true;
        found = true;
    }
    return found;
}

std::vector<FFVideoSink::Picture> FFVideoSink::present(uint64_t hostTime) {
    std::vector<Picture> pictures;
    std::shared_ptr<FFVideoOutDelegate> delegate;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto syncer = syncer_.lock();
        delegate = delegate_.lock();
        if (!syncer) return pictures;
        const double host = static_cast<double>(hostTime) / syncer->hostTimeFreq;
        for (auto& unit : units_) {
            if (unit.mode == FFMovieState::paused) continue;
            bool needs = unit.needsDisplay;
            std::optional<Picture> taken;
            const bool main = unit.stream && unit.stream->index == syncer->mainStreamId.load();
            while (!unit.images.empty()) {
                Picture image = unit.images.front();
                // Tested before the mode change below, so a held picture does not reset the
                // syncer's anchor.
                if (holdFrom_ && image.time >= *holdFrom_) break;
                // A new picture mode voids the old anchor; hostTime0 at 0 means the clock has
                // none.
                if (image.mode != unit.lastImageMode) {
                    unit.lastImageMode = image.mode;
                    syncer->hostTime0 = 0;
                    syncer->lastImageTime = 0;
                    syncer->clearAudioReport();
                }
                if (unit.mode == FFMovieState::stepping) {
                    if (!needs) break;
                } else if (image.mode == FFMovieState::paused) {
                    break;
                } else if (image.mode == FFMovieState::seeking) {
                    // A seek asks for one picture: the ones the decoder let out after it wait for play or a step.
                    if (!needs && unit.mode != FFMovieState::playing) break;
                } else if (syncer->hostTime0.load() != 0) {
                    // Media time now minus picture time. At rate 2, a picture of 10 s shown at
                    // host 100 sets hostTime0 to 95; at host 100.5 the clock reads 11 s, so 10.9
                    // is due and 11.1 waits. More than half a second late on the main stream drops
                    // the anchor, and a playing picture sets it anew below.
                    double late = (host - syncer->hostTime0.load()) * syncer->rateValue() - image.time;
                    if (late > 0.5 && main) syncer->hostTime0 = 0;
                    else if (!(late >= 0)) break;
                }
                // The request is spent on one picture, so a stepping unit stops at the next pass
                // of the loop.
                needs = false;
                unit.images.pop_front();
                syncer->lastImageTime = image.time;
                syncer->lastHostTimeRaw = hostTime;
                if (image.mode == FFMovieState::playing && syncer->hostTime0.load() == 0 && main)
                    syncer->hostTime0 = host - image.time / syncer->rateValue();
                taken = image;
            }
            // needsDisplay stays set when nothing was taken, so the request waits for a picture to
            // arrive.
            if (!taken) continue;
            taken->hostTime = hostTime;
            unit.lastImageTime = taken->time;
            unit.needsDisplay = false;
            shown_.push_back(*taken);
            pictures.push_back(*taken);
        }
    }
    // Called after mutex_ is released, since a delegate that calls back into the sink would
    // otherwise block on it.
    if (delegate)
        for (auto& picture : pictures) delegate->videoOutDidOutputImage(picture.time);
    return pictures;
}

void FFVideoSink::startDisplay(double hz) {
    stopDisplay();
    std::lock_guard<std::mutex> lock(displayMutex_);
    displayClock_ = platform::Clock::current();
    // On a virtual clock `hz` plays no part: present() runs whenever the clock calls its
    // listeners.
    if (displayClock_->isVirtual()) {
        auto link = std::make_shared<DisplayLink>();
        link->sink = this;
        // Holds the detaching step, not a tick; stopDisplay() runs it. Taking link->mutex makes it
        // wait for a present() in progress.
        displayTick_ = std::make_shared<std::function<void()>>([link] {
            std::lock_guard<std::mutex> lock(link->mutex);
            link->sink = nullptr;
        });
        auto clock = displayClock_;
        displayListener_ = displayClock_->addListener([link, clock] {
            std::lock_guard<std::mutex> lock(link->mutex);
            if (link->sink) link->sink->present(clock->now());
        });
        return;
    }
    // stopDisplay() left this true, and the new thread would quit at once.
    displayQuit_ = false;
    displayThread_ = std::thread([this, hz] { displayLoop(hz); });
}

void FFVideoSink::displayLoop(double hz) {
    const auto period = std::chrono::duration<double>(1.0 / hz);
    std::unique_lock<std::mutex> lock(displayMutex_);
    while (!displayQuit_) {
        // Unlocked during present() so that stopDisplay() can set the quit flag meanwhile.
        lock.unlock();
        present(displayClock_->now());
        lock.lock();
        // The wait starts after present() returns: at 50 Hz it is 20 ms plus the time present()
        // took. Setting displayQuit_ ends it early.
        displayCv_.wait_for(lock, period, [&] { return displayQuit_; });
    }
}

// May be called with nothing running. It waits for a present() in progress, so it must not be
// called from the delegate's callback on a tick.
void FFVideoSink::stopDisplay() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(displayMutex_);
        if (displayListener_) {
            displayClock_->removeListener(displayListener_);
            displayListener_ = 0;
        }
        if (displayTick_) {
            (*displayTick_)();  // detaches the listener's link: a call already on its way finds no sink
            displayTick_.reset();
        }
        displayQuit_ = true;
        thread = std::move(displayThread_);
    }
    displayCv_.notify_all();
    // Joined outside the lock, because displayLoop() needs displayMutex_ to see the flag and
    // leave.
    if (thread.joinable()) thread.join();
}

std::vector<FFVideoSink::Picture> FFVideoSink::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<FFVideoSink::Picture> FFVideoSink::shown() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
}

void FFVideoSink::setHoldFrom(std::optional<double> time) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdFrom_ = time;
}

void FFVideoSink::clearRecords() {
    // Empties the records only; pictures still queued can be shown later and enter shown_ then.
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
    shown_.clear();
}

}  // namespace tavren
