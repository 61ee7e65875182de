#pragma once
// At most one seek of the route runs at a time and at most one more waits; a newer request replaces the waiting one,
// whose caller is answered with no time. Its state lives on the serial queue "Tavren.AirPlay.RouteSeeker".
#include <functional>
#include <memory>
#include <optional>

#include "application/values/Time.h"
#include "platform/dispatch/Dispatch.h"

namespace tavren {

class AirPlayRoute;

class AirPlayRouteSeeker : public std::enable_shared_from_this<AirPlayRouteSeeker> {
public:
    using Completion = std::function<void(std::optional<Time>)>;
    static std::shared_ptr<AirPlayRouteSeeker> make(std::weak_ptr<AirPlayRoute> route);
    ~AirPlayRouteSeeker();

    // The completion runs once, on the seeker's queue: the requested time when the route finished the seek, else
    // nothing (superseded, cancelled, or no item to seek).
    void seek(Time time, Completion completion);
    // Answers every pending request with nothing, after telling the route's item to give up its seeks (as the
    // destructor does too).
    void cancelAll();
    bool isSeeking();

private:
    struct Command {
        uint64_t id;
        Time time;
        Completion completion;
    };
    explicit AirPlayRouteSeeker(std::weak_ptr<AirPlayRoute> route);
    void start(Command command);
    void finish(uint64_t id, std::optional<Time> reached);
    void cancelRouteSeeks();

    std::weak_ptr<AirPlayRoute> route_;
    platform::DispatchQueuePtr queue_;
    // On queue_:
    bool isSeeking_ = false;
    std::optional<Command> active_, reserved_;
    uint64_t nextID_ = 1;
};

}  // namespace tavren
