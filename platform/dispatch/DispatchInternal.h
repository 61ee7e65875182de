#pragma once
// Internal to the dispatch layer.
namespace platform::detail {
// A clock moved or was replaced: fire the timers that fell due (synchronously, for virtual clocks) and re-plan.
void clockMoved();
}  // namespace platform::detail
