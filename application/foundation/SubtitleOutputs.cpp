#include "application/foundation/SubtitleOutputs.h"

namespace tavren {

namespace {

// The overlay location: the two raw values under "horizontal" and "vertical".
struct LocationRecord {
    SubtitleOSDLocation value;
    void encode(platform::KeyedEncodingContainer& c) const {
        c.encode("horizontal", rawValue(value.horizontal));
        c.encode("vertical", rawValue(value.vertical));
    }
    static LocationRecord decode(const platform::KeyedDecodingContainer& c) {
        using H = SubtitleOSDLocation::Horizontal;
        using V = SubtitleOSDLocation::Vertical;
        LocationRecord r;
        r.value.horizontal = c.decodeEnum<H>("horizontal", [](int64_t raw) { return isRawValueOf<H>(raw); });
        r.value.vertical = c.decodeEnum<V>("vertical", [](int64_t raw) { return isRawValueOf<V>(raw); });
        return r;
    }
};

// A speech voice name: a keyed container with the one key "rawValue".
struct VoiceRecord {
    std::string rawValue;
    void encode(platform::KeyedEncodingContainer& c) const { c.encode("rawValue", rawValue); }
    static VoiceRecord decode(const platform::KeyedDecodingContainer& c) {
        return {c.decode<std::string>("rawValue")};
    }
};

}  // namespace

void SubtitleDisplayOptions::encode(platform::KeyedEncodingContainer& c) const {
    c.encode("isEnabled", isEnabled);
    c.encode("style", style);
    c.encode("location", LocationRecord{location});
}

SubtitleDisplayOptions SubtitleDisplayOptions::decode(const platform::KeyedDecodingContainer& c) {
    SubtitleDisplayOptions d;
    d.isEnabled = c.decode<bool>("isEnabled");
    d.style = c.decode<SubtitleStyle>("style");
    d.location = c.decode<LocationRecord>("location").value;
    return d;
}

void SubtitleSpeechOptions::encode(platform::KeyedEncodingContainer& c) const {
    c.encode("isEnabled", isEnabled);
    c.encode("voice", VoiceRecord{voice});
    c.encode("speed", speed);
}

SubtitleSpeechOptions SubtitleSpeechOptions::decode(const platform::KeyedDecodingContainer& c) {
    SubtitleSpeechOptions s;
    s.isEnabled = c.decode<bool>("isEnabled");
    s.voice = c.decode<VoiceRecord>("voice").rawValue;
    s.speed = c.decode<float>("speed");
    return s;
}

void SubtitleOutputs::encode(platform::KeyedEncodingContainer& c) const {
    c.encode("display", display);
    c.encode("speech", speech);
}

SubtitleOutputs SubtitleOutputs::decode(const platform::KeyedDecodingContainer& c) {
    return {c.decode<SubtitleDisplayOptions>("display"), c.decode<SubtitleSpeechOptions>("speech")};
}

}  // namespace tavren
