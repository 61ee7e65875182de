#include "platform/foundation/OperatingSystemVersion.h"

#include <mutex>

namespace platform {

namespace {
std::mutex versionMutex;
std::optional<OperatingSystemVersion> injectedVersion;
}  // namespace

OperatingSystemVersion operatingSystemVersion() {
    std::lock_guard lock(versionMutex);
    return injectedVersion.value_or(kNewestOperatingSystemVersion);
}

bool isOperatingSystemAtLeastVersion(const OperatingSystemVersion& version) {
    return operatingSystemVersion() >= version;
}

void InjectedOperatingSystemVersion::set(std::optional<OperatingSystemVersion> version) {
    std::lock_guard lock(versionMutex);
    injectedVersion = version;
}

}  // namespace platform
