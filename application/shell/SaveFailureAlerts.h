#pragma once
// The user is told, in words, when something the player stores cannot be kept (a read-only settings folder, a full
// disk): one alert for each run of failures, naming what is not kept, where and why, and that the player keeps
// trying. The stores report through platform/foundation/SaveFailures.h; once every failing store was saved again, a
// later failure brings a new alert.
namespace tavren {

// Starts telling (once per process; the composition root calls it).
void observeSaveFailures();
// Whether observeSaveFailures ran.
bool observingSaveFailures();
// As the player quits: what still cannot be saved is told at once, in a modal alert (no later alert would come up).
void tellSaveFailuresAtQuit();

}  // namespace tavren
