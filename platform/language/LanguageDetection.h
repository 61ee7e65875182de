#pragma once
// Naming the language of a text. Two detectors stand where the player asks two: the linguistic tagger's dominant
// language (answers only when it is sure) and the compact detector (gives its best guess, also for short or mixed
// text). Both answer a language code as text ("en", "ko", "zh-Hant"...), or nothing. Any thread; no state.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The dominant language of the text, only when the detector judges its answer reliable.
std::optional<std::string> dominantLanguage(std::u16string_view text);
std::optional<std::string> dominantLanguage(std::string_view utf8);

// The most likely language of the text, reliable or not; nothing for text in no known language (digits and
// punctuation, an empty text).
std::optional<std::string> detectLanguage(std::u16string_view text);
std::optional<std::string> detectLanguage(std::string_view utf8);

}  // namespace platform
