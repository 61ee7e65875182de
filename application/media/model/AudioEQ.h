#pragma once
// A named set of ten band gains (decibels) for the audio output's graphic equaliser. Bands, in order: 32 Hz, 64 Hz,
// 125 Hz, 250 Hz, 500 Hz, 1 kHz, 2 kHz, 4 kHz, 8 kHz, 16 kHz. Identifiers: built-in presets 1 to 23, user presets
// 100 and up.
#include <cstdint>
#include <string>
#include <vector>

namespace tavren {

struct AudioEQ {
    static constexpr size_t bandCount = 10;
    static constexpr float minimumGain = -12;
    static constexpr float maximumGain = 12;

    int64_t id = 0;
    std::string name;
    std::vector<float> values;

    friend bool operator==(const AudioEQ&, const AudioEQ&) = default;
};

}  // namespace tavren
