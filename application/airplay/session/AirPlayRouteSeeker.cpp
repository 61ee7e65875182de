/*
 * Runs seeks on a route one after another, keeping only the newest request while one is under way.
 * seek() queues a command, start() hands it to the route, and finish() answers it and starts the
 * waiting one. The route's reports hop back to the serial queue and are matched by id, so a report
 * for an abandoned seek changes nothing. cancelAll() and isSeeking() wait for that queue and must
 * not be called on it.
 */
#include "application/airplay/session/AirPlayRouteSeeker.h"

#include "application/airplay/session/AirPlaySession.h"

namespace tavren {

std::shared_ptr<AirPlayRouteSeeker> AirPlayRouteSeeker::make(std::weak_ptr<AirPlayRoute> route) {
    return std::shared_ptr<AirPlayRouteSeeker>(new AirPlayRouteSeeker(std::move(route)));
}

AirPlayRouteSeeker::AirPlayRouteSeeker(std::weak_ptr<AirPlayRoute> route)
    : route_(std::move(route)), queue_(platform::DispatchQueue::makeSerial("Tavren.AirPlay.RouteSeeker")) {}

// No queue hop is needed: blocks on the queue hold the seeker weakly, so none can be using its
// state now. Requests still held are answered here, on the destroying thread.
AirPlayRouteSeeker::~AirPlayRouteSeeker() {
    cancelRouteSeeks();
    if (active_ && active_->completion) active_->completion(std::nullopt);
    if (reserved_ && reserved_->completion) reserved_->completion(std::nullopt);
}

void AirPlayRouteSeeker::seek(Time time, Completion completion) {
    std::weak_ptr<AirPlayRouteSeeker> weak = weak_from_this();
    auto queue = queue_;
    queue->async([weak, time, completion = std::move(completion)]() mutable {
        auto self = weak.lock();
        auto route = self ? self->route_.lock() : nullptr;
        if (!self || !route || !route->currentItem()) return completion(std::nullopt);
        Command command{self->nextID_++, time, std::move(completion)};
        // With seek 1 running and 2 waiting, seek 3 answers 2 with nothing and takes its place; 1
        // carries on.
        if (self->reserved_) {
            auto superseded = std::move(self->reserved_->completion);
            self->reserved_.reset();
            superseded(std::nullopt);
        }
        if (self->isSeeking_)
            self->reserved_ = std::move(command);
        else
            self->start(std::move(command));
    });
}

void AirPlayRouteSeeker::start(Command command) {
    reserved_.reset();
    isSeeking_ = true;
    uint64_t id = command.id;
    Time time = command.time;
    active_ = std::move(command);
    auto route = route_.lock();
    if (!route) return finish(id, std::nullopt);
    std::weak_ptr<AirPlayRouteSeeker> weak = weak_from_this();
    route->seek(time, [weak, id](std::optional<Time> reached) {
        auto self = weak.lock();
        if (!self) return;
        self->queue_->async([weak, id, reached] {
            if (auto s = weak.lock()) s->finish(id, reached);
        });
    });
}

void AirPlayRouteSeeker::finish(uint64_t id, std::optional<Time> reached) {
    // Once active_ is empty or holds a newer id, the report belongs to a seek already answered,
    // and passing it on would answer the wrong request.
    if (!active_ || active_->id != id) return;  // after cancelAll
    auto done = std::move(*active_);
    active_.reset();
    // Success reports the time that was asked for, not the one the route says it reached.
    done.completion(reached ? std::optional<Time>(done.time) : std::nullopt);
    if (reserved_) {
        auto next = std::move(*reserved_);
        reserved_.reset();
        start(std::move(next));
    } else {
        isSeeking_ = false;
    }
}

void AirPlayRouteSeeker::cancelRouteSeeks() {
    // On the calling thread; the route's late reports of the seeks it gave up are ignored by their ids.
    if (auto route = route_.lock(); route && route->currentItem()) route->cancelPendingSeeks();
}

void AirPlayRouteSeeker::cancelAll() {
    // The requests are let go first, so that a report of the given-up seek that comes back at once cannot start the
    // waiting request on the route; then the route's item gives its seeks up.
    queue_->sync([this] {
        isSeeking_ = false;
        auto active = std::move(active_);
        auto reserved = std::move(reserved_);
        active_.reset();
        reserved_.reset();
        if (active) active->completion(std::nullopt);
        if (reserved) reserved->completion(std::nullopt);
    });
    cancelRouteSeeks();
}

bool AirPlayRouteSeeker::isSeeking() {
    return queue_->syncResult([this] { return isSeeking_; });
}

}  // namespace tavren
