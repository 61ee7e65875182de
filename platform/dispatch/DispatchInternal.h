#pragma once
// Internal to the dispatch layer.
namespace platform {
class Clock;
}
namespace platform::detail {
// A clock moved (or, with nullptr, the current clock was replaced): fire the blocks of that clock that fell due
// (synchronously, for virtual clocks) and re-plan.
void clockMoved(const Clock* clock);
}  // namespace platform::detail
