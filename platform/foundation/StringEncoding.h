#pragma once
// Text encodings by the platform's numeric string-encoding identifiers (these numbers are stored in settings and
// per-media states, so they never change), their IANA charset names and display names, and strict conversion
// between bytes and UTF-16 through ICU converters, with iconv for the charsets ICU does not know.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Any unsigned value is a valid identifier to hold and store; only the listed ones convert text.
enum class StringEncoding : uint64_t {
    ascii = 1,
    nextstep = 2,
    japaneseEUC = 3,
    utf8 = 4,
    isoLatin1 = 5,
    symbol = 6,
    nonLossyASCII = 7,
    shiftJIS = 8,
    isoLatin2 = 9,
    unicode = 10,  // UTF-16 with a byte-order mark (big-endian without one)
    windowsCP1251 = 11,
    windowsCP1252 = 12,
    windowsCP1253 = 13,
    windowsCP1254 = 14,
    windowsCP1250 = 15,
    iso2022JP = 21,
    macOSRoman = 30,
    utf16BigEndian = 0x90000100,
    utf16LittleEndian = 0x94000100,
    utf32 = 0x8c000100,
    utf32BigEndian = 0x98000100,
    utf32LittleEndian = 0x9c000100,
    // The others carry the bit 0x80000000 over the platform's extended encoding numbers.
    macJapanese = 0x80000001,
    macChineseTrad = 0x80000002,
    macKorean = 0x80000003,
    macArabic = 0x80000004,
    macHebrew = 0x80000005,
    macGreek = 0x80000006,
    macCyrillic = 0x80000007,
    macChineseSimp = 0x80000019,
    macCentralEurRoman = 0x8000001D,
    isoLatin3 = 0x80000203,
    isoLatin4 = 0x80000204,
    isoLatinCyrillic = 0x80000205,
    isoLatinArabic = 0x80000206,
    isoLatinGreek = 0x80000207,
    isoLatinHebrew = 0x80000208,
    isoLatin5 = 0x80000209,
    isoLatin6 = 0x8000020A,
    isoLatinThai = 0x8000020B,
    isoLatin7 = 0x8000020D,
    isoLatin8 = 0x8000020E,
    isoLatin9 = 0x8000020F,
    isoLatin10 = 0x80000210,
    dosLatinUS = 0x80000400,
    dosGreek = 0x80000405,
    dosBalticRim = 0x80000406,
    dosLatin1 = 0x80000410,
    dosLatin2 = 0x80000412,
    dosCyrillic = 0x80000413,
    dosTurkish = 0x80000414,
    dosHebrew = 0x80000417,
    dosArabic = 0x80000419,
    dosRussian = 0x8000041B,
    dosThai = 0x8000041D,
    dosJapanese = 0x80000420,
    dosChineseSimplif = 0x80000421,
    dosKorean = 0x80000422,
    dosChineseTrad = 0x80000423,
    windowsHebrew = 0x80000505,
    windowsArabic = 0x80000506,
    windowsBalticRim = 0x80000507,
    windowsVietnamese = 0x80000508,
    gb2312_80 = 0x80000630,
    gbk95 = 0x80000631,
    gb18030_2000 = 0x80000632,
    iso2022JP2 = 0x80000821,
    iso2022CN = 0x80000830,
    iso2022KR = 0x80000840,
    eucJP = 0x80000920,  // the same charset as japaneseEUC, by its extended number
    eucCN = 0x80000930,
    eucTW = 0x80000931,
    eucKR = 0x80000940,
    koi8R = 0x80000A02,
    big5 = 0x80000A03,
    hzGB2312 = 0x80000A05,
    big5HKSCS1999 = 0x80000A06,
    koi8U = 0x80000A08,
    utf7 = 0x84000100,
    // Stands for "no encoding" (automatic detection where a setting holds one).
    invalid = 0xFFFFFFFF,
};

inline uint64_t rawValue(StringEncoding e) { return static_cast<uint64_t>(e); }

// Every encoding that converts text, in a fixed order.
const std::vector<StringEncoding>& availableStringEncodings();
// The IANA charset name of an encoding ("utf-8", "cp949"...); nothing for an unknown one.
std::optional<std::string> ianaCharSetName(StringEncoding e);
// The encoding for an IANA charset name or a common alias, ignoring case; `invalid` when unknown.
StringEncoding stringEncodingFromIANACharSetName(std::string_view name);
// A display name such as "Korean (Windows, DOS)"; "" for an unknown encoding.
std::string localizedNameOfStringEncoding(StringEncoding e);

// Strict conversions: a byte sequence the charset does not define, or a character it cannot hold, fails the whole
// conversion. A byte-order mark at the start is taken off when decoding.
std::optional<std::u16string> decodeString(std::string_view bytes, StringEncoding e);
std::optional<std::u16string> decodeString(std::string_view bytes, std::string_view charsetName);
std::optional<std::string> encodeString(std::u16string_view text, StringEncoding e);

// UTF-8 ↔ UTF-16; invalid sequences become U+FFFD.
std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);
bool isValidUtf8(std::string_view bytes);

}  // namespace platform
