// The half of Player that connects playback to what is seen and heard: routing of tracks to outlets, subtitle
// tracking, the frame-rate meters, time observers, and the calls of the renderer.
//
// The routing table and the observer lists are read on the renderer's thread while the main queue edits them: all
// of it is guarded by routingMutex_, and every call out (outlets, handlers, the renderer) is made after the lock is
// released, from a snapshot taken under it.
#include <cmath>
#include <limits>

#include "application/engine/video/PlayerLayer.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/subtitles/model/SubtitleTracker.h"
#include "platform/foundation/NotificationCenter.h"

using namespace platform;

namespace tavren {

// One entry of the routing table: a track, the outlets it feeds, and its own meter or subtitle
// tracker. It is held by shared pointer so that a method can keep using the entry after releasing
// the lock, even if the entry has left routes_ by then.
struct Player::Route {
    std::shared_ptr<Track> track;
    MediaType kind = MediaType::audio;
    bool attachedPicture = false;
    std::vector<std::shared_ptr<PlayerOutlet>> outlets;
    // True for a moving picture only. An attached picture is a video track too, but leaves this
    // false, so it gets no frame-rate meter and its layers are not handed to the renderer.
    bool hasVideoEntry = false;
    Fps fps;
    bool hasSubtitleEntry = false;
    // Filled for subtitle tracks only. The outlets of the track share it, so they share one delay
    // and one position. It is read and updated under routingMutex_.
    std::shared_ptr<SubtitleTracker> tracker;
};

namespace {

std::set<int> toSet(const IndexSet& indexes) {
    std::set<int> out;
    for (long index : indexes.toVector()) out.insert(int(index));
    return out;
}

// Runs a handler on a queue; on the main thread for the main queue, at once (a main-queue wait would deadlock).
void runSynchronously(const DispatchQueuePtr& queue, const std::function<void()>& block) {
    // A missing queue also means a direct call. The main queue is the only one recognised as
    // already current, so a caller must not be running on the serial queue it passes here.
    if (!queue || (queue == DispatchQueue::main() && DispatchQueue::isMainThread())) {
        block();
        return;
    }
    queue->sync(block);
}

}  // namespace

// Compares by identity, so a track of a media that has since been closed fails the test. The
// methods here call it before taking routingMutex_, which keeps the state lock and the routing
// lock from nesting.
bool Player::isOpenMediaTrack(const std::shared_ptr<Track>& track) const {
    auto current = media();
    return track && current && track->media() == current;
}

std::vector<std::shared_ptr<Track>> Player::routedTracks() const {
    std::lock_guard<std::mutex> lock(routingMutex_);
    std::vector<std::shared_ptr<Track>> tracks;
    for (const auto& route : routes_) tracks.push_back(route->track);
    return tracks;
}

// Returns a copy, so callers can walk the list and call the outlets without holding the lock while
// another thread edits the table.
std::vector<std::shared_ptr<PlayerOutlet>> Player::outlets(const std::shared_ptr<Track>& track) const {
    std::lock_guard<std::mutex> lock(routingMutex_);
    for (const auto& route : routes_)
        if (route->track == track) return route->outlets;
    return {};
}

// An outlet routed to both the audio and the video track of a media comes out once, at the place
// of its first route. The search is by pointer.
std::vector<std::shared_ptr<PlayerOutlet>> Player::distinctOutlets() const {
    std::lock_guard<std::mutex> lock(routingMutex_);
    std::vector<std::shared_ptr<PlayerOutlet>> outlets;
    for (const auto& route : routes_)
        for (const auto& outlet : route->outlets)
            if (std::find(outlets.begin(), outlets.end(), outlet) == outlets.end()) outlets.push_back(outlet);
    return outlets;
}

// Works in two stages: the table is edited under the lock, then the layer, the renderer and the
// outlet are called with the lock released. A missing outlet, a disabled track or a track of
// another media is ignored silently.
void Player::addOutlet(const std::shared_ptr<PlayerOutlet>& outlet, const std::shared_ptr<Track>& track) {
    if (!outlet || !isOpenMediaTrack(track) || !track->isEnabled()) return;
    const MediaType kind = track->impl()->mediaType();
    const bool attachedPicture = kind == MediaType::video && track->impl()->isAttachedPicture();
    // Made before the lock is taken: a tracker registers with the observation hub, which has a lock of its own.
    // (An unused one goes after the lock is released too.)
    const auto fresh = kind == MediaType::subtitle ? SubtitleTracker::make(track) : nullptr;
    std::shared_ptr<SubtitleTracker> tracker;
    {
        std::lock_guard<std::mutex> lock(routingMutex_);
        std::shared_ptr<Route> route;
        for (const auto& r : routes_)
            if (r->track == track) route = r;
        if (route) {
            // Adding the same outlet twice ends here, before the layer or the renderer is touched,
            // so neither receives the track a second time.
            if (std::find(route->outlets.begin(), route->outlets.end(), outlet) != route->outlets.end()) return;
            route->outlets.push_back(outlet);
        } else {
            route = std::make_shared<Route>();
            route->track = track;
            route->kind = kind;
            route->attachedPicture = attachedPicture;
            route->outlets.push_back(outlet);
            route->hasVideoEntry = kind == MediaType::video && !attachedPicture;
            route->hasSubtitleEntry = kind == MediaType::subtitle;
            routes_.push_back(route);
        }
        // Only a route without a tracker takes the new one. A second outlet of the same subtitle
        // track joins the existing tracker and with it the delay already set.
        if (route->hasSubtitleEntry && !route->tracker) route->tracker = fresh;
        tracker = route->tracker;
    }

    // A player layer takes the track's audio, video or subtitle part; for a moving picture it also gets the
    // renderer's pictures.
    auto layer = std::dynamic_pointer_cast<PlayerLayer>(outlet);
    if (layer) {
        layer->addTrack(track);
        if (kind == MediaType::video && !attachedPicture)
            if (auto current = renderer()) current->addVideoLayer(layer, track);
    }
    // During playback the outlet gets its subtitles with the next updatePlayTime. Paused, it is
    // told here, and with the changed flag forced to true: a shared tracker may see no change,
    // although this outlet has not been shown anything yet.
    if (kind == MediaType::subtitle && !isPlaying() && tracker) {
        const double t = currentTime();
        std::set<int> indexes;
        {
            std::lock_guard<std::mutex> lock(routingMutex_);
            indexes = toSet(tracker->update(Time(t)).indexes);
        }
        outlet->playerSubtitlesDidChange(*this, indexes, true, track, t);
    }
    // An attached picture is shown as the artwork of the layer's video part.
    if (attachedPicture && layer)
        if (auto picture = track->impl()->attachedPicture())
            if (auto artwork = layer->video()->artworkLayer()) artwork->setContentsImage(*picture);
}

// Takes a snapshot, calls out, then erases. The entry stays in the table while the outlets are
// told, so an outlet that asks the player about the track from its callback still finds it routed.
void Player::removeOutlets(const std::shared_ptr<Track>& track) {
    if (!isOpenMediaTrack(track)) return;
    std::shared_ptr<Route> route;
    std::vector<std::shared_ptr<PlayerOutlet>> routed;
    bool video = false;
    {
        std::lock_guard<std::mutex> lock(routingMutex_);
        for (const auto& r : routes_)
            if (r->track == track) route = r;
        if (!route) return;
        routed = route->outlets;
        video = route->hasVideoEntry;
    }
    auto current = renderer();
    for (const auto& outlet : routed) {
        // The layer leaves the renderer before the outlet hears of the removal, the same order as
        // in removeOutlet.
        if (video && current)
            if (auto layer = std::dynamic_pointer_cast<PlayerLayer>(outlet)) current->removeVideoLayer(layer, track);
        outlet->playerDidRemoveTrack(*this, track);
    }
    std::lock_guard<std::mutex> lock(routingMutex_);
    // The local route still holds the entry here. Locals are destroyed in reverse order, so the
    // lock is released first and the entry goes afterwards, together with its tracker, which must
    // not leave the observation hub under this lock.
    routes_.erase(std::remove(routes_.begin(), routes_.end(), route), routes_.end());
}

// Looks the route up twice, once to validate and once to erase, because the table may change while
// the lock is open for the calls in between. No iterator or position from the first search may be
// carried over to the second.
bool Player::removeOutlet(const std::shared_ptr<PlayerOutlet>& outlet, const std::shared_ptr<Track>& track) {
    if (!outlet || !isOpenMediaTrack(track)) return false;
    bool video = false;
    {
        std::lock_guard<std::mutex> lock(routingMutex_);
        std::shared_ptr<Route> route;
        for (const auto& r : routes_)
            if (r->track == track) route = r;
        if (!route || std::find(route->outlets.begin(), route->outlets.end(), outlet) == route->outlets.end())
            return false;
        video = route->hasVideoEntry;
    }
    // The outlet is told outside the lock (it may ask the player about its tracks).
    if (video)
        if (auto current = renderer())
            if (auto layer = std::dynamic_pointer_cast<PlayerLayer>(outlet)) current->removeVideoLayer(layer, track);
    outlet->playerDidRemoveTrack(*this, track);
    std::shared_ptr<SubtitleTracker> dropped;  // released after the lock: a tracker leaves the observation hub
    {
        std::lock_guard<std::mutex> lock(routingMutex_);
        for (auto it = routes_.begin(); it != routes_.end(); ++it) {
            auto& route = *it;
            if (route->track != track) continue;
            auto position = std::find(route->outlets.begin(), route->outlets.end(), outlet);
            if (position != route->outlets.end()) route->outlets.erase(position);
            // The last outlet takes the whole entry with it, including the frame-rate meter and
            // the subtitle delay. Routing the track again starts with a new tracker.
            if (route->outlets.empty()) {
                dropped = std::move(route->tracker);
                routes_.erase(it);
            }
            // Required after the erase, which invalidates both the iterator and the route
            // reference. It is also sufficient, since addOutlet keeps one entry per track.
            break;
        }
    }
    return true;
}

// With an outlet given, asks whether exactly that outlet is routed, whatever its type. Without
// one, asks for a player layer, so a track routed only to other kinds of outlet does not count as
// displayed. Audio tracks give false in both cases.
bool Player::isDisplaying(const std::shared_ptr<Track>& track, const PlayerOutlet* outlet) const {
    if (!track || !track->isEnabled() || track->impl()->mediaType() == MediaType::audio) return false;
    for (const auto& candidate : outlets(track)) {
        if (outlet ? candidate.get() == outlet : dynamic_cast<PlayerLayer*>(candidate.get()) != nullptr) return true;
    }
    return false;
}

bool Player::isSpeaking(const std::shared_ptr<Track>& track) const { return !subtitleSpeakers(track).empty(); }

std::vector<std::shared_ptr<SubtitleSpeaker>> Player::subtitleSpeakers(const std::shared_ptr<Track>& track) const {
    std::vector<std::shared_ptr<SubtitleSpeaker>> speakers;
    if (!track || !track->isEnabled() || track->impl()->mediaType() != MediaType::subtitle) return speakers;
    for (const auto& outlet : outlets(track))
        if (auto speaker = outlet->asSubtitleSpeaker()) speakers.push_back(speaker);
    return speakers;
}

// Reads what the tracker holds from its last update and does not move it to the current time.
std::set<int> Player::currentSubtitleIndexes(const std::shared_ptr<Track>& track) const {
    if (!track || !track->isEnabled() || track->impl()->mediaType() != MediaType::subtitle) return {};
    std::lock_guard<std::mutex> lock(routingMutex_);
    for (const auto& route : routes_)
        if (route->track == track && route->tracker) return toSet(route->tracker->currentIndexes());
    return {};
}

// Gives the rate of the last completed measuring window, so it is 0 until one has completed after
// routing or after rendererTimeDidChange.
float Player::fps(const std::shared_ptr<Track>& track) const {
    std::lock_guard<std::mutex> lock(routingMutex_);
    for (const auto& route : routes_)
        if (route->track == track && route->hasVideoEntry) return route->fps.fps;
    return 0;
}

double Player::subtitleDelay(const std::shared_ptr<Track>& track) const {
    std::lock_guard<std::mutex> lock(routingMutex_);
    for (const auto& r : routes_)
        if (r->track == track && r->hasSubtitleEntry && r->tracker) return r->tracker->delay();
    return 0;
}

std::optional<std::pair<float, size_t>> Player::subtitlePosition(const std::shared_ptr<Track>& track) const {
    std::lock_guard<std::mutex> lock(routingMutex_);
    for (const auto& r : routes_) {
        if (r->track != track || !r->hasSubtitleEntry || !r->tracker) continue;
        const auto& list = r->tracker->subtitles();
        // Position and count are read under one lock, so they belong to the same state of the
        // tracker. A tracker without a subtitle list reports a count of 0, not none.
        return std::make_pair(r->tracker->currentPosition(), list ? list->size() : size_t(0));
    }
    return std::nullopt;
}

// Changes the delay under the lock because the renderer's thread uses the same tracker in
// updatePlayTime. An unrouted track has no tracker to keep the delay, so the call then ends
// without a notification.
void Player::setSubtitleDelay(const std::shared_ptr<Track>& track, double delay) {
    if (!track || !track->isEnabled() || track->impl()->mediaType() != MediaType::subtitle) return;
    std::shared_ptr<Route> route;
    {
        std::lock_guard<std::mutex> lock(routingMutex_);
        for (const auto& r : routes_)
            if (r->track == track && r->hasSubtitleEntry) route = r;
        if (!route) return;
        if (route->tracker) route->tracker->setDelay(delay);
    }
    // Paused, the outlets are told at once which subtitles the new delay selects. During playback
    // the next updatePlayTime does it.
    if (!isPlaying() && route->tracker) {
        const double t = currentTime();
        std::set<int> indexes;
        std::vector<std::shared_ptr<PlayerOutlet>> outlets;
        {
            std::lock_guard<std::mutex> lock(routingMutex_);
            indexes = toSet(route->tracker->update(Time(t)).indexes);
            outlets = route->outlets;
        }
        // The tracker was given the undelayed time, but outlets receive the time on the subtitles'
        // own scale, as in updatePlayTime.
        for (const auto& outlet : outlets) outlet->playerSubtitlesDidChange(*this, indexes, true, track, t - delay);
    }
    NotificationCenter::defaultCenter().post(didChangeSubtitleDelayNotification, sharedAs<Player>(), {{"track", track}});
}

// --- Time observers -------------------------------------------------------------------------------------------------

Time Player::PeriodicTimeObserver::lastCheckTime() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastCheckTime_;
}

Player::BoundaryTimeObserver::BoundaryTimeObserver(std::vector<double> times, DispatchQueuePtr queue,
                                                   std::function<void(int64_t, Time)> handler)
    : queue(std::move(queue)), handler(std::move(handler)), tracker_(std::move(times)) {}

// Reports changes of index, not each check. If successive checks find none, 0, 0, 1, 0, the
// handler is called for 0, 1 and 0 again: moving back across a boundary reports anew.
void Player::BoundaryTimeObserver::check(double t) {
    std::optional<size_t> index;
    {
        // The first check runs on the observer's queue while updatePlayTime may check from the
        // renderer's thread, so the tracker and the last index need a lock of their own.
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::isnan(t)) return;
        index = tracker_.track(t).index;
        if (index == lastIndex_) return;
        // No boundary is remembered as well, so returning from there to the same boundary counts
        // as a change and calls the handler.
        lastIndex_ = index;
    }
    if (!index) return;
    const Time boundary(tracker_.times()[*index]);
    // Needs the observer to be owned by a shared pointer. The weak reference lets a queued call
    // lapse once the observer has been removed and its token dropped.
    std::weak_ptr<BoundaryTimeObserver> weak = std::static_pointer_cast<BoundaryTimeObserver>(weak_from_this().lock());
    const int64_t position = int64_t(*index);
    queue->async([weak, position, boundary] {
        if (auto observer = weak.lock()) observer->handler(position, boundary);
    });
}

// The copy lets a handler add or remove observers while the list is being walked.
std::vector<std::shared_ptr<Player::PeriodicTimeObserver>> Player::periodicObservers() const {
    std::lock_guard<std::mutex> lock(routingMutex_);
    return periodicTimeObservers_;
}

std::vector<std::shared_ptr<Player::BoundaryTimeObserver>> Player::boundaryObservers() const {
    std::lock_guard<std::mutex> lock(routingMutex_);
    return boundaryTimeObservers_;
}

namespace {

// Appends an observer under the lock and schedules its first call on its queue with the back end's current time,
// holding the player and the observer weakly (nothing happens when either is gone, or the back end is).
template <typename Observer, typename Call>
void addObserver(Player& player, std::mutex& mutex, std::vector<std::shared_ptr<Observer>>& list,
                 const std::shared_ptr<Observer>& observer, Call firstCall) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        list.push_back(observer);
    }
    std::weak_ptr<Player> weakPlayer = player.sharedAs<Player>();
    std::weak_ptr<Observer> weakObserver = observer;
    observer->queue->async([weakPlayer, weakObserver, firstCall] {
        auto strongPlayer = weakPlayer.lock();
        auto strongObserver = weakObserver.lock();
        if (!strongPlayer || !strongObserver) return;
        if (auto backEnd = strongPlayer->impl()) firstCall(*strongObserver, backEnd->currentTime());
    });
}

// Removes every entry that is the token, when the token is of the list's kind.
template <typename Observer>
void removeObserver(std::mutex& mutex, std::vector<std::shared_ptr<Observer>>& list,
                    const std::shared_ptr<Player::TimeObserver>& token) {
    // A null token or one of the other observer kind casts to null and is ignored.
    auto observer = std::dynamic_pointer_cast<Observer>(token);
    if (!observer) return;
    std::lock_guard<std::mutex> lock(mutex);
    list.erase(std::remove(list.begin(), list.end(), observer), list.end());
}

}  // namespace

std::shared_ptr<Player::TimeObserver> Player::addPeriodicTimeObserver(double interval, DispatchQueuePtr queue,
                                                                      std::function<void(Time)> handler) {
    auto observer = std::make_shared<PeriodicTimeObserver>(interval, queue ? queue : DispatchQueue::main(),
                                                           std::move(handler));
    // The first call goes straight to the handler and leaves lastCheckTime_ at 0. With an interval
    // of 0.5 and playback at 30, the next updatePlayTime therefore calls the handler again, since
    // 30 is more than 0.5 away from 0.
    addObserver(*this, routingMutex_, periodicTimeObservers_, observer,
                [](PeriodicTimeObserver& o, double t) { o.handler(Time(t)); });
    return observer;
}

void Player::removePeriodicTimeObserver(const std::shared_ptr<TimeObserver>& token) {
    removeObserver(routingMutex_, periodicTimeObservers_, token);
}

std::shared_ptr<Player::TimeObserver> Player::addBoundaryTimeObserver(std::vector<Time> times, DispatchQueuePtr queue,
                                                                      std::function<void(int64_t, Time)> handler) {
    std::vector<double> seconds;
    for (const auto& time : times) seconds.push_back(time.seconds);
    // The index passed to the handler counts in sorted order, not in the caller's: for times 30
    // and 10, index 0 is the boundary at 10.
    std::sort(seconds.begin(), seconds.end());
    auto observer = std::make_shared<BoundaryTimeObserver>(std::move(seconds), queue ? queue : DispatchQueue::main(),
                                                           std::move(handler));
    addObserver(*this, routingMutex_, boundaryTimeObservers_, observer,
                [](BoundaryTimeObserver& o, double t) { o.check(t); });
    return observer;
}

void Player::removeBoundaryTimeObserver(const std::shared_ptr<TimeObserver>& token) {
    removeObserver(routingMutex_, boundaryTimeObservers_, token);
}

// --- Renderer callbacks ---------------------------------------------------------------------------------------------

void Player::rendererDidDisplayFrame(const RendererOutput& output) {
    // A time stamp without a video time scale gives no display time: the meters stay as they are.
    if (output.displayTime.videoTimeScale != 0) {
        const float now = float(output.displayTime.videoTime / int64_t(output.displayTime.videoTimeScale));
        std::lock_guard<std::mutex> lock(routingMutex_);
        for (const auto& route : routes_) {
            if (!route->hasVideoEntry) continue;
            auto& meter = route->fps;
            if (std::find(output.displayedTracks.begin(), output.displayedTracks.end(), route->track) !=
                output.displayedTracks.end())
                meter.frameCount += 1;
            // Time is added for each routed moving picture, whether or not it was in this frame,
            // so a track that stops being displayed falls to 0 instead of keeping its last rate.
            // The absolute value keeps the sum growing when the display time jumps back.
            meter.elapsedTime += std::fabs(now - meter.lastCheckTime);
            meter.lastCheckTime = now;
            if (meter.elapsedTime >= 1) {
                // With 24 frames counted over an elapsed time of 1, the rate is 24. Both counters
                // then restart, so each window is measured on its own.
                meter.fps = float(double(meter.frameCount) / meter.elapsedTime);
                meter.frameCount = 0;
                meter.elapsedTime = 0;
            }
        }
    }
    if (output.hasOutput) updatePlayTime(output.currentTime.seconds);
}

// Calls the subtitle outlets directly on the calling thread, then queues the periodic and boundary
// handlers. Outlets must therefore cope with being called on the renderer's thread.
void Player::updatePlayTime(double t) {
    struct SubtitleCall {
        std::vector<std::shared_ptr<PlayerOutlet>> outlets;
        std::set<int> indexes;
        bool changed;
        std::shared_ptr<Track> track;
        double time;
    };
    std::vector<SubtitleCall> calls;
    {
        std::lock_guard<std::mutex> lock(routingMutex_);
        for (const auto& route : routes_) {
            if (!route->hasSubtitleEntry || !route->tracker) continue;
            auto update = route->tracker->update(Time(t));
            if (route->outlets.empty()) continue;
            // Copies all that the calls need while the lock is held. At time 10 with a delay of 2,
            // the outlets are given 8.
            calls.push_back({route->outlets, toSet(update.indexes), update.changed, route->track,
                             t - route->tracker->delay()});
        }
    }
    for (const auto& call : calls)
        for (const auto& outlet : call.outlets)
            outlet->playerSubtitlesDidChange(*this, call.indexes, call.changed, call.track, call.time);

    for (const auto& observer : periodicObservers()) {
        {
            std::lock_guard<std::mutex> lock(observer->mutex_);
            // The distance must exceed the interval: with 0.5 and a last call at 10, 10.5 is
            // skipped and 10.6 is reported. A jump backwards counts too. Written as a negation so
            // that a NaN time, for which the comparison is false, is skipped and not stored.
            if (!(std::fabs(observer->lastCheckTime_.seconds - t) > observer->interval)) continue;
            observer->lastCheckTime_ = Time(t);
        }
        std::weak_ptr<PeriodicTimeObserver> weak = observer;
        observer->queue->async([weak, t] {
            if (auto strong = weak.lock()) strong->handler(Time(t));
        });
    }
    for (const auto& observer : boundaryObservers()) observer->check(t);
}

// Handles a jump in time: the meters restart, and each periodic observer is called regardless of
// its interval, without moving its lastCheckTime_. Subtitles and boundaries are left to the next
// updatePlayTime.
void Player::rendererTimeDidChange(double t) {
    {
        std::lock_guard<std::mutex> lock(routingMutex_);
        for (const auto& route : routes_)
            if (route->hasVideoEntry) route->fps = Fps{};
    }
    std::weak_ptr<Player> weakPlayer = sharedAs<Player>();
    for (const auto& observer : periodicObservers()) {
        // The handler itself is copied, so a call already queued depends on the player alone and
        // still runs if the observer is removed meanwhile.
        auto handler = observer->handler;
        observer->queue->async([weakPlayer, handler, t] {
            if (weakPlayer.lock()) handler(Time(t));
        });
    }
}

void Player::didPlayToEndTime() {
    auto current = media();
    if (!current) return;
    auto mediaImpl = current->impl();
    // Without a back end the duration is NaN, and the periodic handlers receive that as their
    // time.
    const double duration = mediaImpl ? mediaImpl->duration() : std::numeric_limits<double>::quiet_NaN();
    for (const auto& observer : periodicObservers()) {
        auto handler = observer->handler;
        // Waits for each handler, so all of them have seen the end time before the notification
        // goes out. The calling thread blocks meanwhile and must not hold anything the handlers
        // wait for.
        runSynchronously(observer->queue, [handler, duration] { handler(Time(duration)); });
    }
    NotificationCenter::defaultCenter().post(didPlayToEndTimeNotification, sharedAs<Player>());
}

}  // namespace tavren
