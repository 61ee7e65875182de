#pragma once
// The operating-system version that version-dependent branches compare against. There is one platform release here,
// so the product answers the newest version the code knows and every branch takes its newest path; tests inject an
// older version to drive the older branches.
#include <optional>

namespace platform {

struct OperatingSystemVersion {
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;
    friend auto operator<=>(const OperatingSystemVersion&, const OperatingSystemVersion&) = default;
};

// The newest version any branch of the code asks about.
inline constexpr OperatingSystemVersion kNewestOperatingSystemVersion{26, 0, 0};

// The injected version, or the newest one.
OperatingSystemVersion operatingSystemVersion();
bool isOperatingSystemAtLeastVersion(const OperatingSystemVersion& version);

// The version injected in place of the newest: only tests inject one, through OperatingSystemVersionTestAccess
// (platform/testsupport).
class InjectedOperatingSystemVersion {
    friend class OperatingSystemVersionTestAccess;
    // Answer `version` from now on; none goes back to the newest. Thread-safe.
    static void set(std::optional<OperatingSystemVersion> version);
};

}  // namespace platform
