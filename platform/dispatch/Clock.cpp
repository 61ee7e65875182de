#include "platform/dispatch/Clock.h"

#include <cmath>
#include <ctime>

#include "platform/dispatch/DispatchInternal.h"

namespace platform {

uint64_t Clock::addListener(Listener listener) {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    uint64_t token = nextToken_++;
    listeners_.emplace_back(token, std::move(listener));
    return token;
}

void Clock::removeListener(uint64_t token) {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    std::erase_if(listeners_, [&](const auto& entry) { return entry.first == token; });
}

void Clock::notifyListeners() {
    std::vector<Listener> copy;
    {
        std::lock_guard<std::mutex> lock(listenerMutex_);
        for (auto& entry : listeners_) copy.push_back(entry.second);
    }
    for (auto& listener : copy) listener();
}

namespace {
std::mutex currentMutex;
std::shared_ptr<Clock>& currentStorage() {
    static auto* clock = new std::shared_ptr<Clock>(Clock::system());
    return *clock;
}
}  // namespace

std::shared_ptr<Clock> Clock::system() {
    static auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *clock;
}

std::shared_ptr<Clock> Clock::current() {
    std::lock_guard<std::mutex> lock(currentMutex);
    return currentStorage();
}

void Clock::setCurrent(std::shared_ptr<Clock> clock) {
    {
        std::lock_guard<std::mutex> lock(currentMutex);
        currentStorage() = clock ? std::move(clock) : system();
    }
    detail::clockMoved(nullptr);
}

uint64_t SystemClock::now() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t VirtualClock::now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

void VirtualClock::advance(uint64_t nanoseconds) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ = (UINT64_MAX - now_ < nanoseconds) ? UINT64_MAX - 1 : now_ + nanoseconds;
    }
    notifyListeners();
    detail::clockMoved(this);
}

void VirtualClock::advanceSeconds(double seconds) { advance(secondsToHostTime(seconds)); }

void VirtualClock::set(uint64_t nanoseconds) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (nanoseconds <= now_) return;
        now_ = nanoseconds;
    }
    notifyListeners();
    detail::clockMoved(this);
}

ScopedClock::ScopedClock(std::shared_ptr<Clock> clock) : previous_(Clock::current()) { Clock::setCurrent(std::move(clock)); }
ScopedClock::~ScopedClock() { Clock::setCurrent(previous_); }

uint64_t hostTimeNow() { return Clock::current()->now(); }

double hostTimeToSeconds(uint64_t hostTime) { return static_cast<double>(hostTime) / 1e9; }

uint64_t secondsToHostTime(double seconds) {
    if (!(seconds > 0)) return 0;  // NaN and negatives
    double ns = seconds * 1e9;
    if (ns >= 18446744073709549568.0) return UINT64_MAX;
    return static_cast<uint64_t>(ns);
}

}  // namespace platform
