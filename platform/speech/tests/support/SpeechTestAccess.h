#pragma once
// What the speech tests do that the product never does: point speech at another library than espeak-ng's, to see
// how a missing or unusable one is reported.
#include <string>

#include "platform/speech/SpeechSynthesizer.h"

namespace platform {

class SpeechTestAccess {
public:
    // The library to open instead, before speech is first used in the process (empty: espeak-ng's own).
    static void setESpeakLibraryName(const std::string& soname) { SpeechSynthesizer::useESpeakLibrary(soname); }
};

}  // namespace platform
