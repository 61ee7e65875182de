#pragma once
// What the AirPlay tests do to the process's diagnostics that the product never does: read each line airPlayLog
// queues, encrypt the shared log to a key of the test's own, and fake the computer's names the sanitizer hides.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "application/airplay/session/AirPlayDiagnostics.h"
#include "application/airplay/session/AirPlayLogSanitizer.h"

namespace tavren {

class AirPlayDiagnosticsTestAccess {
public:
    // Every line airPlayLog queues from now on is also handed to `tap`; an empty one removes it.
    static void setLineTap(std::function<void(const std::string&)> tap) {
        AirPlayDiagnosticsLog::setLineTap(std::move(tap));
    }
    // Before the first line of the process: the shared log encrypts to this key instead of the build's.
    static void setSharedRecipientKey(std::vector<uint8_t> key) {
        AirPlayDiagnosticsLog::useSharedRecipientKey(std::move(key));
    }
    // Before the sanitizer's first use: the computer's own names are these.
    static void setLocalHostNames(std::vector<std::string> names) {
        AirPlayLogSanitizer::useLocalHostNames(std::move(names));
    }
};

}  // namespace tavren
