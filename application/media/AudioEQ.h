#pragma once
// A named set of ten band gains (decibels) for the audio output's graphic equaliser. Bands, in order: 32 Hz, 64 Hz,
// 125 Hz, 250 Hz, 500 Hz, 1 kHz, 2 kHz, 4 kHz, 8 kHz, 16 kHz. Identifiers: built-in presets 1 to 23, user presets
// 100 and up.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/KeyedCoding.h"

namespace tavren {

struct AudioEQ {
    using Content = std::vector<float>;
    static constexpr size_t bandCount = 10;
    static constexpr float minimumGain = -12;
    static constexpr float maximumGain = 12;

    static constexpr int64_t firstBuiltInPresetId = 1;
    static constexpr int64_t lastBuiltInPresetId = 23;
    static constexpr int64_t firstUserPresetId = 100;

    int64_t id = 0;
    std::string name;
    std::vector<float> values;

    // Stored as {"id", "name", "values"}, all required. Decoding refuses (DecodingError, dataCorrupted) a gain that is
    // not a finite number from minimumGain to maximumGain: no stored value reaches the audio output's bands unchecked.
    void encode(platform::KeyedEncodingContainer& c) const {
        c.encode("id", id);
        c.encode("name", name);
        c.encode("values", values);
    }
    static AudioEQ decode(const platform::KeyedDecodingContainer& c);

    friend bool operator==(const AudioEQ&, const AudioEQ&) = default;

    // The 23 built-in presets, identifiers 1 to 23 in list order (built once).
    static const std::vector<AudioEQ>& builtInPresets();
    static bool isBuiltInPreset(int64_t id);
};

}  // namespace tavren
