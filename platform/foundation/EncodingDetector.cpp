#include "platform/foundation/EncodingDetector.h"

#include <uchardet.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace platform {

namespace {

struct DetectorCloser {
    void operator()(uchardet_t d) const { uchardet_delete(d); }
};

// UTF-16 without a byte-order mark shows as a zero in every other byte for Latin text, and as a regular pattern
// of high bytes for other scripts; only the first (Latin-heavy) case is told apart here, as subtitle text has
// digits, spaces and punctuation on every line.
std::optional<std::string> bomlessUtf16(std::string_view bytes) {
    size_t n = std::min<size_t>(bytes.size(), 65536) & ~size_t(1);
    if (n < 8) return std::nullopt;
    size_t zeroEven = 0, zeroOdd = 0;
    for (size_t i = 0; i < n; i += 2) {
        zeroEven += bytes[i] == 0;
        zeroOdd += bytes[i + 1] == 0;
    }
    size_t pairs = n / 2;
    if (zeroOdd * 10 >= pairs * 3 && zeroEven * 20 < pairs) return "UTF-16LE";
    if (zeroEven * 10 >= pairs * 3 && zeroOdd * 20 < pairs) return "UTF-16BE";
    return std::nullopt;
}

}  // namespace

std::optional<EncodingGuess> detectCharset(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    size_t length = std::min(bytes.size(), maximumDetectionLength);
    bytes = bytes.substr(0, length);
    if (bytes.size() >= 2 && ((uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) ||
                              (uint8_t(bytes[0]) == 0xFE && uint8_t(bytes[1]) == 0xFF))) {
        if (bytes.size() >= 4 && bytes[0] == char(0xFF) && bytes[2] == 0 && bytes[3] == 0)
            return EncodingGuess{"UTF-32LE", length, true};
        return EncodingGuess{uint8_t(bytes[0]) == 0xFF ? "UTF-16LE" : "UTF-16BE", length, true};
    }
    if (bytes.size() >= 3 && uint8_t(bytes[0]) == 0xEF && uint8_t(bytes[1]) == 0xBB && uint8_t(bytes[2]) == 0xBF)
        return EncodingGuess{"UTF-8", length, true};
    if (auto utf16 = bomlessUtf16(bytes)) return EncodingGuess{*utf16, length, true};

    std::unique_ptr<std::remove_pointer_t<uchardet_t>, DetectorCloser> detector(uchardet_new());
    if (!detector) return std::nullopt;
    const size_t chunk = 1 << 20;
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        if (uchardet_handle_data(detector.get(), bytes.data() + at, std::min(chunk, bytes.size() - at)) != 0) break;
    }
    uchardet_data_end(detector.get());
    std::string name = uchardet_get_charset(detector.get());
    if (name.empty()) return std::nullopt;
    for (auto& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    bool reliable = name == "ASCII" || name == "UTF-8";
    if (!reliable) {
        size_t high = 0;
        for (size_t i = 0; i < bytes.size() && high < reliableSampleSize; ++i) high += uint8_t(bytes[i]) >= 0x80;
        reliable = high >= reliableSampleSize;
    }
    return EncodingGuess{name, length, reliable};
}

}  // namespace platform
