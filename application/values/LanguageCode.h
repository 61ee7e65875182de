#pragma once
// The player's one language vocabulary: an ISO 639-2 code in its terminology form ("deu", never "ger"), an ISO 639-5
// collective code or another key of the language table, with the lookups that turn two-letter, bibliographic and
// country codes, locale identifiers, comma-separated lists and file names into a code, and the names of a code.
//
// The tables are built once, on first use (safe against concurrent first use), and are immutable afterwards, so
// every operation here may run on any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/KeyedCoding.h"

namespace tavren {

class LanguageCode {
public:
    // A code of exactly three characters; any other length is a programming error and stops the program.
    explicit LanguageCode(std::string rawValue);
    // A code as decoded from a stored value: taken as it is, without normalisation or length check.
    static LanguageCode decoded(std::string rawValue);

    const std::string& rawValue() const { return rawValue_; }

    // The normalising constructor: a code in any case, two or three letters, bibliographic or terminology form, a
    // country code, or a text that starts with "zh".
    static std::optional<LanguageCode> init(std::string_view text);
    // A locale identifier such as en-US, ko_KR or zh-Hans-CN.
    static std::optional<LanguageCode> initWithLocale(std::string_view identifier);
    // The first piece of a comma-separated list (pieces are not trimmed) that init() accepts.
    static std::optional<LanguageCode> firstValid(std::string_view list);
    // The language named by a file's name, or else by the names of its folders (absolute file path).
    static std::optional<LanguageCode> initWithFileName(std::string_view filePath);
    // A code by its exact English or native name.
    static std::optional<LanguageCode> nameLookup(std::string_view name);

    // The ISO 639-1 code, when the language has one.
    std::optional<std::string> twoLetterCode() const;

    struct Info {
        std::string englishName;
        std::optional<std::string> nativeName;
        friend bool operator==(const Info&, const Info&) = default;
    };
    // Exact lookup of the raw value ("KOR" has no info).
    std::optional<Info> info() const;

    // The legacy text encodings subtitle files of this language are usually written in, in the order to try them,
    // as the platform's numeric string-encoding identifiers; none for languages outside the table.
    std::optional<std::vector<uint64_t>> stringEncodings() const;

    // The four read-only tables.
    using LanguageTable = std::map<std::string, Info, std::less<>>;
    using CodeTable = std::map<std::string, std::string, std::less<>>;
    static const LanguageTable& languageTable();      // 528 rows
    static const CodeTable& bibliographicCodes();     // 20 rows, bibliographic → terminology
    static const CodeTable& twoLetterCodes();         // 184 rows, ISO 639-1 → ISO 639-2
    static const CodeTable& countryCodes();           // 10 rows, upper-case country code → code
    // The 13 characters that split a file name into tokens.
    static const std::u32string& fileNameSeparators();

    // Stored as {"rawValue": text}; decoding takes any text as it is.
    void encode(platform::KeyedEncodingContainer& c) const { c.encode("rawValue", rawValue_); }
    static LanguageCode decode(const platform::KeyedDecodingContainer& c) {
        return decoded(c.decode<std::string>("rawValue"));
    }

    friend bool operator==(const LanguageCode& a, const LanguageCode& b) { return a.rawValue_ == b.rawValue_; }
    friend bool operator!=(const LanguageCode& a, const LanguageCode& b) { return a.rawValue_ != b.rawValue_; }
    friend bool operator<(const LanguageCode& a, const LanguageCode& b) { return a.rawValue_ < b.rawValue_; }

private:
    struct Unchecked {};
    LanguageCode(std::string rawValue, Unchecked) : rawValue_(std::move(rawValue)) {}
    std::string rawValue_;
};

// Numeric identifiers of the legacy encodings named by LanguageCode::stringEncodings (the platform's string-encoding
// numbers, as stored in settings and per-media states).
namespace legacyencoding {
inline constexpr uint64_t kCF = 0x80000000ULL;  // encodings without a plain number carry this bit
inline constexpr uint64_t japaneseEUC = 3;
inline constexpr uint64_t shiftJIS = 8;
inline constexpr uint64_t isoLatin2 = 9;
inline constexpr uint64_t windowsCyrillic = 11;   // code page 1251
inline constexpr uint64_t windowsGreek = 13;      // code page 1253
inline constexpr uint64_t windowsLatin5 = 14;     // code page 1254
inline constexpr uint64_t iso2022JP = 21;
inline constexpr uint64_t macOSKorean = kCF | 0x0003;
inline constexpr uint64_t macOSCyrillic = kCF | 0x0007;
inline constexpr uint64_t isoLatin4 = kCF | 0x0204;
inline constexpr uint64_t isoLatinCyrillic = kCF | 0x0205;
inline constexpr uint64_t isoLatinArabic = kCF | 0x0206;
inline constexpr uint64_t isoLatinGreek = kCF | 0x0207;
inline constexpr uint64_t isoLatinHebrew = kCF | 0x0208;
inline constexpr uint64_t isoLatin5 = kCF | 0x0209;
inline constexpr uint64_t isoLatin10 = kCF | 0x0210;
inline constexpr uint64_t dosArabic = kCF | 0x0419;
inline constexpr uint64_t dosThai = kCF | 0x041D;
inline constexpr uint64_t dosKorean = kCF | 0x0422;        // code page 949
inline constexpr uint64_t dosChineseTrad = kCF | 0x0423;   // code page 950
inline constexpr uint64_t windowsHebrew = kCF | 0x0505;
inline constexpr uint64_t windowsArabic = kCF | 0x0506;
inline constexpr uint64_t windowsBalticRim = kCF | 0x0507;
inline constexpr uint64_t windowsVietnamese = kCF | 0x0508;
inline constexpr uint64_t gb2312_80 = kCF | 0x0630;
inline constexpr uint64_t gb18030_2000 = kCF | 0x0632;
inline constexpr uint64_t iso2022KR = kCF | 0x0840;
inline constexpr uint64_t koi8R = kCF | 0x0A02;
inline constexpr uint64_t big5 = kCF | 0x0A03;
inline constexpr uint64_t gb2312_HZ = kCF | 0x0A05;
inline constexpr uint64_t big5_HKSCS_1999 = kCF | 0x0A06;
inline constexpr uint64_t koi8U = kCF | 0x0A08;
}  // namespace legacyencoding

}  // namespace tavren

template <>
struct std::hash<tavren::LanguageCode> {
    size_t operator()(const tavren::LanguageCode& c) const noexcept { return std::hash<std::string>{}(c.rawValue()); }
};
