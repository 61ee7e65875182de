#pragma once
// Keeping the display and the system awake. A display assertion is an inhibition of the desktop's screen saver
// (org.freedesktop.ScreenSaver Inhibit; its cookie is the identifier); a system assertion is a logind sleep and idle
// inhibitor ("sleep:idle"), held as long as its file descriptor is. Creation gives 0 when no such service answers
// (the caller tries again at its next update). Calls go over the session (screen saver) and system (logind) buses
// and wait at most two seconds for an answer; main thread.
#include <cstdint>
#include <string>

namespace platform {

class PowerAssertions {
public:
    static uint32_t createDisplayAssertion(const std::string& name);
    static void releaseDisplayAssertion(uint32_t id);
    static uint32_t createSystemAssertion(const std::string& name);
    static void releaseSystemAssertion(uint32_t id);
    // How many system assertions this process holds (tests).
    static size_t heldSystemAssertions();
};

}  // namespace platform
