#include "application/media/AudioEQ.h"
#include "platform/foundation/NumberText.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace tavren {

AudioEQ AudioEQ::decode(const platform::KeyedDecodingContainer& c) {
    AudioEQ value{c.decode<int64_t>("id"), c.decode<std::string>("name"), c.decode<std::vector<float>>("values")};
    for (size_t i = 0; i < value.values.size(); ++i) {
        const float gain = value.values[i];
        if (std::isfinite(gain) && gain >= minimumGain && gain <= maximumGain) continue;
        platform::CodingPath path = c.codingPath();
        path.push_back("values");
        path.push_back("Index " + std::to_string(i));
        char text[64];
        platform::cSnprintf(text, sizeof text, "%g", static_cast<double>(gain));
        throw platform::DecodingError(platform::DecodingError::Kind::dataCorrupted, std::move(path),
                                      std::string("Band gain ") + text + " dB is outside -12 to 12 dB.");
    }
    return value;
}

const std::vector<AudioEQ>& AudioEQ::builtInPresets() {
    static const std::vector<AudioEQ> presets = [] {
        struct Row {
            const char* name;
            float values[bandCount];
        };
        static constexpr Row rows[] = {
            {"Acoustic", {4.7f, 4.5f, 3.5f, 0.5f, 2.0f, 1.5f, 3.2f, 3.5f, 3.2f, 2.0f}},
            {"Bass Booster", {5.2f, 4.0f, 3.5f, 2.5f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
            {"Bass Reducer", {-5.2f, -4.0f, -3.5f, -2.5f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
            {"Classical", {4.5f, 3.5f, 2.5f, 2.0f, -2.0f, -2.0f, 0.0f, 2.0f, 3.0f, 4.0f}},
            {"Dance", {3.0f, 6.0f, 5.0f, 0.0f, 1.5f, 3.5f, 5.0f, 4.0f, 3.0f, 0.0f}},
            {"Deep", {4.5f, 3.0f, 2.0f, 1.0f, 3.0f, 2.0f, 1.0f, -2.5f, -3.5f, -5.0f}},
            {"Eletronic", {4.0f, 3.5f, 1.0f, 0.0f, -2.5f, 2.0f, 0.5f, 1.0f, 4.0f, 5.0f}},
            {"Flat", {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
            {"Hip-Hop", {5.0f, 4.0f, 1.0f, 3.0f, -1.0f, -1.0f, 1.0f, -0.5f, 2.0f, 3.0f}},
            {"Jazz", {4.0f, 3.0f, 1.0f, 2.0f, -1.5f, -1.5f, 0.0f, 1.0f, 2.5f, 3.5f}},
            {"Latin", {4.0f, 3.0f, 0.0f, 0.0f, -1.5f, -1.5f, -1.5f, 0.0f, 3.0f, 4.0f}},
            {"Loudness", {5.5f, 3.5f, 0.0f, 0.0f, -2.5f, 0.0f, -1.0f, -5.5f, 5.0f, 0.5f}},
            {"Lounge", {-3.0f, -1.5f, -1.0f, 1.0f, 3.5f, 2.5f, 0.0f, -1.5f, 2.0f, 0.5f}},
            {"Perfect :)", {3.0f, 6.0f, 9.0f, 7.0f, 6.0f, 5.0f, 7.0f, 9.0f, 11.0f, 8.0f}},
            {"Piano", {3.0f, 2.0f, 0.0f, 2.0f, 2.5f, 1.0f, 3.0f, 4.0f, 2.5f, 3.5f}},
            {"Pop", {-1.5f, -1.0f, 0.0f, 2.0f, 4.0f, 4.0f, 2.0f, 0.0f, -1.0f, -1.5f}},
            {"R&B", {2.5f, 7.0f, 5.5f, 1.0f, -2.5f, -1.5f, 2.0f, 2.5f, 3.0f, 3.5f}},
            {"Rock", {5.0f, 4.0f, 3.0f, 1.0f, -0.5f, -1.0f, 0.5f, 2.5f, 3.5f, 4.0f}},
            {"Small Speakers", {5.5f, 4.0f, 3.0f, 2.0f, 1.0f, 0.0f, -1.5f, -2.5f, -3.5f, -4.5f}},
            {"Spoken Word", {-4.0f, -0.5f, 0.0f, 0.5f, 3.5f, 4.0f, 4.5f, 4.0f, 2.5f, 0.0f}},
            {"Treble Booster", {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 2.5f, 3.5f, 4.0f, 5.5f}},
            {"Treble Reducer", {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f, -2.5f, -3.5f, -4.0f, -5.5f}},
            {"Vocal Booster", {-1.5f, -3.0f, -3.0f, 1.5f, 3.5f, 3.5f, 2.5f, 1.5f, 0.0f, -1.5f}},
        };
        std::vector<AudioEQ> list;
        int64_t id = firstBuiltInPresetId;
        for (const auto& row : rows)
            list.push_back(AudioEQ{id++, row.name, std::vector<float>(std::begin(row.values), std::end(row.values))});
        return list;
    }();
    return presets;
}

bool AudioEQ::isBuiltInPreset(int64_t id) { return id >= firstBuiltInPresetId && id <= lastBuiltInPresetId; }

}  // namespace tavren
