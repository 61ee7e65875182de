#pragma once
// The host clock: monotonic nanoseconds since an arbitrary origin. Everything that schedules on time (asyncAfter,
// timers, the display link, the playback clock) reads it through Clock::current(), so tests can install a
// VirtualClock and move time by hand.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic nanoseconds.
    virtual uint64_t now() const = 0;
    virtual bool isVirtual() const { return false; }

    // Called whenever a virtual clock moves (never for the system clock). Returns a token for removal.
    using Listener = std::function<void()>;
    uint64_t addListener(Listener listener);
    void removeListener(uint64_t token);

    // The process-wide clock (the system clock unless a test installed another).
    static std::shared_ptr<Clock> current();
    static void setCurrent(std::shared_ptr<Clock> clock);  // nullptr restores the system clock
    static std::shared_ptr<Clock> system();

protected:
    void notifyListeners();

private:
    mutable std::mutex listenerMutex_;
    std::vector<std::pair<uint64_t, Listener>> listeners_;
    uint64_t nextToken_ = 1;
};

// CLOCK_MONOTONIC.
class SystemClock final : public Clock {
public:
    uint64_t now() const override;
};

// A clock that moves only when told. Timers and asyncAfter blocks that fall due fire when it advances.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(uint64_t start = 1'000'000'000ULL) : now_(start) {}
    uint64_t now() const override;
    bool isVirtual() const override { return true; }
    void advance(uint64_t nanoseconds);
    void advanceSeconds(double seconds);
    void set(uint64_t nanoseconds);  // never moves backwards

private:
    mutable std::mutex mutex_;
    uint64_t now_;
};

// Installs a clock for the life of the object (tests).
class ScopedClock {
public:
    explicit ScopedClock(std::shared_ptr<Clock> clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    std::shared_ptr<Clock> previous_;
};

// Host time helpers (the host clock counts in nanoseconds, so ticks and nanoseconds are the same).
uint64_t hostTimeNow();
double hostTimeToSeconds(uint64_t hostTime);
uint64_t secondsToHostTime(double seconds);  // negative or non-finite → 0; huge → UINT64_MAX

}  // namespace platform
