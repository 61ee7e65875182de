#pragma once
// Helpers shared by the loader tests: fixture paths, attribute probes and the times of a track.
#include "application/foundation/SubtitleText.h"
#include "application/subtitles/model/SubtitleTrack.h"
#include "platform/foundation/AttributedString.h"
#include "platform/foundation/StringEncoding.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tavren::testing {

inline std::filesystem::path dataFile(const char* name) { return std::filesystem::path(TAVREN_TEST_DATA_DIR) / name; }
inline std::filesystem::path fixture(const char* name) {
    return std::filesystem::path(TAVREN_FIXTURES_DIR) / "subtitles" / name;
}

inline std::u16string u16(std::string_view utf8) { return platform::toUtf16(utf8); }
inline std::string u8(std::u16string_view utf16) { return platform::toUtf8(utf16); }

// The characters [from, to) of the text carry the key (with a true or present value) and no other character does.
inline std::string keyRanges(const platform::AttributedString& text, std::string_view key) {
    std::string out;
    text.enumerateAttribute(key, text.fullRange(), [&](const platform::AttributeValue* v, platform::TextRange r, bool&) {
        if (!v || !v->hasValue()) return;
        if (auto b = v->asBool(); b && !*b) return;
        if (!out.empty()) out += ",";
        out += std::to_string(r.location) + "-" + std::to_string(r.end());
    });
    return out;
}

inline std::optional<platform::Color> colorAt(const platform::AttributedString& text, size_t at) {
    if (auto* c = text.attributeAs<platform::Color>(SubtitleAttributeKey::textColor, at)) return *c;
    return std::nullopt;
}

struct Cue {
    double start, duration;
    std::string text;
    friend bool operator==(const Cue&, const Cue&) = default;
    friend std::ostream& operator<<(std::ostream& o, const Cue& c) {
        return o << "(" << c.start << ", " << c.duration << ", \"" << c.text << "\")";
    }
};

inline std::vector<Cue> cues(const SubtitleTrack& track) {
    std::vector<Cue> out;
    for (const auto& s : *track.subtitles()) out.push_back({s.start(), s.duration(), u8(s.plainText())});
    return out;
}

inline const platform::AttributedString& firstText(const Subtitle& s) {
    return dynamic_cast<const SubtitleString&>(*s.contents.front()).attributedString;
}

}  // namespace tavren::testing
