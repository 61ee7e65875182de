#pragma once
// How the subtitles of one language are presented: shown on screen and spoken. The settings keep a default value and
// one value per language code, as property-list data. Every key is written and required; other keys are ignored.
#include <string>

#include "application/foundation/SubtitleOSDLocation.h"
#include "application/foundation/SubtitleStyle.h"
#include "platform/foundation/KeyedCoding.h"

namespace tavren {

struct SubtitleDisplayOptions {
    bool isEnabled = true;
    SubtitleStyle style;
    SubtitleOSDLocation location;

    void encode(platform::KeyedEncodingContainer& c) const;
    static SubtitleDisplayOptions decode(const platform::KeyedDecodingContainer& c);
    friend bool operator==(const SubtitleDisplayOptions&, const SubtitleDisplayOptions&) = default;
};

struct SubtitleSpeechOptions {
    bool isEnabled = false;
    std::string voice;  // a speech-voice identifier; empty means the system voice
    float speed = 180;  // words per minute

    void encode(platform::KeyedEncodingContainer& c) const;
    static SubtitleSpeechOptions decode(const platform::KeyedDecodingContainer& c);
    friend bool operator==(const SubtitleSpeechOptions&, const SubtitleSpeechOptions&) = default;
};

struct SubtitleOutputs {
    SubtitleDisplayOptions display;
    SubtitleSpeechOptions speech;

    void encode(platform::KeyedEncodingContainer& c) const;
    static SubtitleOutputs decode(const platform::KeyedDecodingContainer& c);
    friend bool operator==(const SubtitleOutputs&, const SubtitleOutputs&) = default;
};

// Notification names through which edits of the outputs are announced.
inline constexpr const char* SubtitleStyleDidChangeNotification = "SubtitleStyleDidChangeNotification";
inline constexpr const char* SubtitleDisplayLocationDidChangeNotification = "SubtitleDisplayLocationDidChangeNotification";
inline constexpr const char* SubtitleSpeechVoiceDidChangeNotification = "SubtitleSpeechVoiceDidChangeNotification";
inline constexpr const char* SubtitleSpeechSpeedDidChangeNotification = "SubtitleSpeechSpeedDidChangeNotification";
inline constexpr const char* subtitleMarginDidChangeNotification = "subtitleMarginDidChangeNotification";

}  // namespace tavren
