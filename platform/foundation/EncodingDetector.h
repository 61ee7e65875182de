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
    // True for a byte-order mark, text in ASCII only, valid UTF-8 with multi-byte characters, and a guess of any
    // other charset made from at least reliableSampleSize bytes outside ASCII. A guess from fewer is a guess: a line
    // or two of Korean in code page 949 reads as well as Latin-1 as it does as Korean.
    bool reliable = false;
};

inline constexpr size_t maximumDetectionLength = 2147483647;
inline constexpr size_t reliableSampleSize = 256;

// Nothing when the detector cannot tell (no bytes, or bytes it recognises as no charset).
std::optional<EncodingGuess> detectCharset(std::string_view bytes);

}  // namespace platform
