#pragma once
// Waiting in a test for what the main thread's loop brings about: a turn of the loop, the predicate, the test's own
// step (a virtual clock moved on by one buffer, say) and a short real pause, over and over until the predicate holds
// or the time-out passes; the predicate is checked once more after a last turn. The time-out is real time and
// generous, for a loaded machine, not a measurement. Two loops: the main dispatch queue alone, or the Qt event loop
// before it (windows, widgets, native events). Header only: the test program links the dispatch layer (and, for the
// event loop, the appkit layer) it already uses.
#include <chrono>
#include <functional>
#include <thread>

#include "platform/appkit/qt/QtHost.h"
#include "platform/dispatch/Dispatch.h"

namespace testsupport {

namespace detail {
inline bool turnUntil(const std::function<void()>& turn, const std::function<bool()>& predicate, double seconds,
                      const std::function<void()>& step, std::chrono::microseconds pause) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        turn();
        if (predicate()) return true;
        if (step) step();
        std::this_thread::sleep_for(pause);
    }
    turn();
    return predicate();
}
}  // namespace detail

// Runs the main dispatch queue until `predicate` holds (true) or `seconds` pass (false).
inline bool runUntil(const std::function<bool()>& predicate, double seconds = 60, const std::function<void()>& step = {},
                     std::chrono::microseconds pause = std::chrono::microseconds(500)) {
    return detail::turnUntil([] { platform::DispatchQueue::drainMain(); }, predicate, seconds, step, pause);
}

// The same with the Qt event loop run before the main queue on each turn.
inline bool runEventsUntil(const std::function<bool()>& predicate, double seconds = 60,
                           const std::function<void()>& step = {},
                           std::chrono::microseconds pause = std::chrono::microseconds(500)) {
    return detail::turnUntil(
        [] {
            platform::QtHost::processEvents();
            platform::DispatchQueue::drainMain();
        },
        predicate, seconds, step, pause);
}

}  // namespace testsupport
