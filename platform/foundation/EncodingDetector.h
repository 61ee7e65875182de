#pragma once
// Guessing the character encoding of text bytes (uchardet, with a check of its own for UTF-16 without a byte-order
// mark). At most 2,147,483,647 bytes are examined; longer input is judged by its beginning.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct EncodingGuess {
    std::string charset;   // the detector's charset name, upper case ("UTF-8", "WINDOWS-1251", "UTF-16LE"...)
    size_t bytesConsumed = 0;
    bool reliable = false;
};

inline constexpr size_t maximumDetectionLength = 2147483647;

// Nothing when the detector cannot tell (no bytes, or bytes it recognises as no charset).
std::optional<EncodingGuess> detectCharset(std::string_view bytes);

}  // namespace platform
