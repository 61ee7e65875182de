#pragma once
// What tests of version-dependent branches do that the product never does: answer an older operating-system version
// than the newest, to drive the branches the newest one skips.
#include <optional>

#include "platform/foundation/OperatingSystemVersion.h"

namespace platform {

class OperatingSystemVersionTestAccess {
public:
    // Answer `version` from now on; none goes back to the newest. Thread-safe.
    static void setVersion(std::optional<OperatingSystemVersion> version) { InjectedOperatingSystemVersion::set(version); }
};

}  // namespace platform
