#pragma once
// What tests of the audio output's failures do that the product never does: make the audio graph's functions fail.
#include <functional>
#include <utility>

#include "platform/coreaudio/AudioToolbox.h"

namespace platform {

class AudioFaultInjectionTestAccess {
public:
    // Before doing its work, each graph and unit function asks `injector` with its own name; a status other than noErr
    // is returned instead. An empty function removes the injector. Thread-safe.
    static void setInjector(std::function<OSStatus(const char* function)> injector) {
        AudioFaultInjection::setInjector(std::move(injector));
    }
};

}  // namespace platform
