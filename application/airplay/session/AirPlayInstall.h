#pragma once
// What the application installs for AirPlay at launch, in one call: the AirPlay settings' registered defaults and the
// diagnostics log housekeeping (which fixes the run's log name). The maker of HLS presentations is installed by the
// HLS generation (setAirPlayHLSStreamFactory).
namespace platform {
class UserDefaults;
}

namespace tavren {

void installAirPlay(platform::UserDefaults& defaults);

}  // namespace tavren
