/*
 * Registers the settings' defaults in the caller's store first, and only then prunes the
 * diagnostics logs.
 */
#include "application/airplay/session/AirPlayInstall.h"

#include "application/airplay/session/AirPlayDiagnostics.h"
#include "application/airplay/session/AirPlayPlan.h"

namespace tavren {

void installAirPlay(platform::UserDefaults& defaults) {
    AirPlaySettings::registerDefaults(defaults);
    pruneAirPlayLogs();
}

}  // namespace tavren
