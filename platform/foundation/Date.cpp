#include "platform/foundation/Date.h"

#include <ctime>

#include "platform/dispatch/Clock.h"

namespace platform {

Date Date::now() {
    auto clock = Clock::current();
    if (clock->isVirtual()) {
        // A virtual clock has no calendar: its nanoseconds count from the reference date.
        return Date(static_cast<double>(clock->now()) / 1e9);
    }
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return fromTimeIntervalSince1970(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
}

double Date::timeIntervalSinceNow() const { return timeIntervalSince(now()); }

}  // namespace platform
