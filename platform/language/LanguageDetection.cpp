#include "platform/language/LanguageDetection.h"

#include "platform/foundation/StringEncoding.h"

#include <cld2/public/compact_lang_det.h>

#include <climits>
#include <string>

namespace platform {

namespace {

struct Answer {
    CLD2::Language language = CLD2::UNKNOWN_LANGUAGE;
    bool reliable = false;
};

Answer ask(std::string_view utf8, bool bestEffort) {
    Answer answer;
    if (utf8.empty()) return answer;
    // The detector counts in int; longer text is judged by its first 2 GB.
    int length = utf8.size() > size_t(INT_MAX) ? INT_MAX : int(utf8.size());
    CLD2::Language top3[3];
    int percent3[3];
    double scores3[3];
    int textBytes = 0, validPrefix = 0;
    answer.language = CLD2::ExtDetectLanguageSummaryCheckUTF8(
        utf8.data(), length, true, nullptr, bestEffort ? CLD2::kCLDFlagBestEffort : 0, top3, percent3, scores3,
        nullptr, &textBytes, &answer.reliable, &validPrefix);
    return answer;
}

std::optional<std::string> codeOf(CLD2::Language language) {
    if (language == CLD2::UNKNOWN_LANGUAGE || language == CLD2::TG_UNKNOWN_LANGUAGE) return std::nullopt;
    const char* code = CLD2::LanguageCode(language);
    if (!code || !*code || std::string_view(code) == "un") return std::nullopt;
    // The detector still uses some withdrawn ISO 639-1 codes.
    std::string_view c = code;
    if (c == "iw") return "he";
    if (c == "in") return "id";
    if (c == "ji") return "yi";
    if (c == "jw") return "jv";
    return std::string(c);
}

}  // namespace

std::optional<std::string> dominantLanguage(std::string_view utf8) {
    Answer a = ask(utf8, false);
    if (!a.reliable) return std::nullopt;
    return codeOf(a.language);
}

std::optional<std::string> dominantLanguage(std::u16string_view text) { return dominantLanguage(toUtf8(text)); }

std::optional<std::string> detectLanguage(std::string_view utf8) { return codeOf(ask(utf8, true).language); }

std::optional<std::string> detectLanguage(std::u16string_view text) { return detectLanguage(toUtf8(text)); }

}  // namespace platform
