#pragma once
// Text-encoding detection: which encoding text bytes are in (uchardet does the guessing; its answers are named
// here the way the rest of the player expects: a short name of the detector's own and a MIME name), corrected for
// the encodings the detector names too narrowly, and decoded.
#include "platform/foundation/StringEncoding.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavren {

class CompactEncDet {
public:
    struct Detection {
        std::optional<std::string> name;  // the detector's own name of the encoding
        bool isReliable = false;
        size_t bytesConsumed = 0;
    };

    // The encoding hint and the language hint are accepted and not used by this detector; the web-content flag
    // neither. At most 2,147,483,647 bytes are examined.
    static Detection detect(std::string_view bytes, const std::optional<std::string>& encodingHint = std::nullopt,
                            const std::optional<std::string>& languageHint = std::nullopt, bool webContent = false);
    // The detector's own name and the MIME name of an encoding given by any of its names or aliases; "Unknown" and
    // "x-unknown" for an encoding it does not know (and for no or non-ASCII names).
    static std::optional<std::string> encodingName(const std::optional<std::string>& alias);
    static std::optional<std::string> mimeEncodingName(const std::optional<std::string>& alias);

    // Detects, corrects and decodes. `language` is a three-letter language code; its two-letter form goes to the
    // detector as a hint, and Romanian ("ron") turns ISO-8859-1 into ISO-8859-16. Nothing when the encoding is not
    // found, the bytes do not decode, or the text is empty.
    static std::optional<std::pair<std::u16string, platform::StringEncoding>> detectStringEncoding(
        std::string_view bytes, const std::optional<std::string>& language = std::nullopt);

    // The charset that decoding uses for a MIME name, after the corrections.
    static std::string correctedCharset(const std::string& mimeName, const std::optional<std::string>& language);
};

}  // namespace tavren
