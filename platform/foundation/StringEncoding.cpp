#include "platform/foundation/StringEncoding.h"

#include "platform/foundation/Unicode.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>

namespace platform {

namespace {

struct EncodingInfo {
    StringEncoding encoding;
    const char* iana;     // canonical IANA name
    const char* aliases;  // more names, comma-separated, lower case
    const char* icu;      // ICU converter, or null
    const char* iconv;    // iconv charset, or null
    const char* name;     // display name
};

const EncodingInfo table[] = {
    {StringEncoding::ascii, "us-ascii", "ascii,ansi_x3.4-1968,iso646-us,us", "US-ASCII", "ASCII", "Western (ASCII)"},
    {StringEncoding::nextstep, "x-nextstep", "", nullptr, "NEXTSTEP", "Western (NextStep)"},
    {StringEncoding::japaneseEUC, "euc-jp", "eucjp,x-euc-jp", "EUC-JP", "EUC-JP", "Japanese (EUC)"},
    {StringEncoding::utf8, "utf-8", "utf8", "UTF-8", "UTF-8", "Unicode (UTF-8)"},
    {StringEncoding::isoLatin1, "iso-8859-1", "latin1,l1,iso_8859-1,iso8859-1,cp819", "ISO-8859-1", "ISO-8859-1", "Western (ISO Latin 1)"},
    {StringEncoding::shiftJIS, "shift_jis", "sjis,shift-jis,x-sjis,ms_kanji", "Shift_JIS", "SHIFT_JIS", "Japanese (Shift JIS)"},
    {StringEncoding::isoLatin2, "iso-8859-2", "latin2,l2,iso_8859-2,iso8859-2", "ISO-8859-2", "ISO-8859-2", "Central European (ISO Latin 2)"},
    {StringEncoding::unicode, "utf-16", "utf16,ucs-2", "UTF-16", "UTF-16", "Unicode (UTF-16)"},
    {StringEncoding::windowsCP1251, "windows-1251", "cp1251,x-cp1251", "windows-1251", "CP1251", "Cyrillic (Windows)"},
    {StringEncoding::windowsCP1252, "windows-1252", "cp1252,x-cp1252", "windows-1252", "CP1252", "Western (Windows Latin 1)"},
    {StringEncoding::windowsCP1253, "windows-1253", "cp1253", "windows-1253", "CP1253", "Greek (Windows)"},
    {StringEncoding::windowsCP1254, "windows-1254", "cp1254", "windows-1254", "CP1254", "Turkish (Windows Latin 5)"},
    {StringEncoding::windowsCP1250, "windows-1250", "cp1250", "windows-1250", "CP1250", "Central European (Windows Latin 2)"},
    {StringEncoding::iso2022JP, "iso-2022-jp", "csiso2022jp", "ISO-2022-JP", "ISO-2022-JP", "Japanese (ISO 2022-JP)"},
    {StringEncoding::macOSRoman, "macintosh", "mac,macroman,x-mac-roman,csmacintosh", "macintosh", "MACINTOSH", "Western (Mac OS Roman)"},
    {StringEncoding::utf16BigEndian, "utf-16be", "unicodefffe", "UTF-16BE", "UTF-16BE", "Unicode (UTF-16BE)"},
    {StringEncoding::utf16LittleEndian, "utf-16le", "unicodefeff", "UTF-16LE", "UTF-16LE", "Unicode (UTF-16LE)"},
    {StringEncoding::utf32, "utf-32", "utf32,ucs-4", "UTF-32", "UTF-32", "Unicode (UTF-32)"},
    {StringEncoding::utf32BigEndian, "utf-32be", "", "UTF-32BE", "UTF-32BE", "Unicode (UTF-32BE)"},
    {StringEncoding::utf32LittleEndian, "utf-32le", "", "UTF-32LE", "UTF-32LE", "Unicode (UTF-32LE)"},
    {StringEncoding::macCyrillic, "x-mac-cyrillic", "maccyrillic,x-mac-ukrainian", "x-mac-cyrillic", "MAC-CYRILLIC", "Cyrillic (Mac OS)"},
    {StringEncoding::macGreek, "x-mac-greek", "macgreek", "x-mac-greek", nullptr, "Greek (Mac OS)"},
    {StringEncoding::macKorean, "x-mac-korean", "mackorean", nullptr, nullptr, "Korean (Mac OS)"},
    {StringEncoding::macCentralEurRoman, "x-mac-ce", "x-mac-centraleurroman,maccentraleurope,mac-centraleurope", nullptr,
     "MAC-CENTRALEUROPE", "Central European (Mac OS)"},
    {StringEncoding::isoLatin3, "iso-8859-3", "latin3,l3", "ISO-8859-3", "ISO-8859-3", "Western (ISO Latin 3)"},
    {StringEncoding::isoLatin4, "iso-8859-4", "latin4,l4", "ISO-8859-4", "ISO-8859-4", "Central European (ISO Latin 4)"},
    {StringEncoding::isoLatinCyrillic, "iso-8859-5", "cyrillic,iso_8859-5", "ISO-8859-5", "ISO-8859-5", "Cyrillic (ISO 8859-5)"},
    {StringEncoding::isoLatinArabic, "iso-8859-6", "arabic,iso_8859-6", "ISO-8859-6", "ISO-8859-6", "Arabic (ISO 8859-6)"},
    {StringEncoding::isoLatinGreek, "iso-8859-7", "greek,iso_8859-7", "ISO-8859-7", "ISO-8859-7", "Greek (ISO 8859-7)"},
    {StringEncoding::isoLatinHebrew, "iso-8859-8", "hebrew,iso_8859-8,iso-8859-8-i", "ISO-8859-8", "ISO-8859-8", "Hebrew (ISO 8859-8)"},
    {StringEncoding::isoLatin5, "iso-8859-9", "latin5,l5", "ISO-8859-9", "ISO-8859-9", "Turkish (ISO Latin 5)"},
    {StringEncoding::isoLatin6, "iso-8859-10", "latin6,l6", "ISO-8859-10", "ISO-8859-10", "Nordic (ISO Latin 6)"},
    {StringEncoding::isoLatinThai, "iso-8859-11", "", "ISO-8859-11", "ISO-8859-11", "Thai (ISO 8859-11)"},
    {StringEncoding::isoLatin7, "iso-8859-13", "latin7,l7", "ISO-8859-13", "ISO-8859-13", "Baltic (ISO Latin 7)"},
    {StringEncoding::isoLatin8, "iso-8859-14", "latin8,l8", "ISO-8859-14", "ISO-8859-14", "Celtic (ISO Latin 8)"},
    {StringEncoding::isoLatin9, "iso-8859-15", "latin9,l9,latin-9", "ISO-8859-15", "ISO-8859-15", "Western (ISO Latin 9)"},
    {StringEncoding::isoLatin10, "iso-8859-16", "latin10,l10", nullptr, "ISO-8859-16", "Romanian (ISO Latin 10)"},
    {StringEncoding::dosLatinUS, "cp437", "ibm437,437", "ibm-437", "CP437", "Latin-US (DOS)"},
    {StringEncoding::dosGreek, "cp737", "ibm737", "ibm-737", "CP737", "Greek (DOS)"},
    {StringEncoding::dosBalticRim, "cp775", "ibm775", "ibm-775", "CP775", "Baltic (DOS)"},
    {StringEncoding::dosLatin1, "cp850", "ibm850,850", "ibm-850", "CP850", "Western (DOS Latin 1)"},
    {StringEncoding::dosLatin2, "cp852", "ibm852,852", "ibm-852", "CP852", "Central European (DOS Latin 2)"},
    {StringEncoding::dosCyrillic, "cp855", "ibm855", "ibm-855", "CP855", "Cyrillic (DOS)"},
    {StringEncoding::dosTurkish, "cp857", "ibm857", "ibm-857", "CP857", "Turkish (DOS)"},
    {StringEncoding::dosHebrew, "cp862", "ibm862", "ibm-862", "CP862", "Hebrew (DOS)"},
    {StringEncoding::dosArabic, "cp864", "ibm864", "ibm-864", "CP864", "Arabic (DOS)"},
    {StringEncoding::dosRussian, "cp866", "ibm866,866", "ibm-866", "CP866", "Russian (DOS)"},
    {StringEncoding::dosThai, "cp874", "windows-874,tis-620,x-windows-874", "windows-874", "CP874", "Thai (Windows, DOS)"},
    {StringEncoding::dosJapanese, "cp932", "windows-31j,ms932,windows-932", "windows-31j", "CP932", "Japanese (Windows, DOS)"},
    {StringEncoding::dosChineseSimplif, "cp936", "windows-936,ms936", "windows-936", "CP936", "Chinese Simplified (Windows, DOS)"},
    {StringEncoding::dosKorean, "cp949", "ks_c_5601-1987,windows-949,uhc,ms949,ks_c_5601", "windows-949", "CP949", "Korean (Windows, DOS)"},
    {StringEncoding::dosChineseTrad, "cp950", "windows-950,ms950", "windows-950", "CP950", "Chinese Traditional (Windows, DOS)"},
    {StringEncoding::windowsHebrew, "windows-1255", "cp1255", "windows-1255", "CP1255", "Hebrew (Windows)"},
    {StringEncoding::windowsArabic, "windows-1256", "cp1256", "windows-1256", "CP1256", "Arabic (Windows)"},
    {StringEncoding::windowsBalticRim, "windows-1257", "cp1257", "windows-1257", "CP1257", "Baltic (Windows)"},
    {StringEncoding::windowsVietnamese, "windows-1258", "cp1258", "windows-1258", "CP1258", "Vietnamese (Windows)"},
    {StringEncoding::gb2312_80, "x-gb-2312-80", "", "GB2312", "GB2312", "Chinese Simplified (GB 2312)"},
    {StringEncoding::gbk95, "gbk", "x-gbk", "GBK", "GBK", "Chinese Simplified (GBK)"},
    {StringEncoding::gb18030_2000, "gb18030", "gb-18030", "GB18030", "GB18030", "Chinese Simplified (GB 18030)"},
    {StringEncoding::iso2022JP2, "iso-2022-jp-2", "", "ISO-2022-JP-2", "ISO-2022-JP-2", "Japanese (ISO 2022-JP-2)"},
    {StringEncoding::iso2022CN, "iso-2022-cn", "", "ISO-2022-CN", "ISO-2022-CN", "Chinese (ISO 2022-CN)"},
    {StringEncoding::iso2022KR, "iso-2022-kr", "csiso2022kr", "ISO-2022-KR", "ISO-2022-KR", "Korean (ISO 2022-KR)"},
    {StringEncoding::eucCN, "gb2312", "euc-cn,x-euc-cn,csgb2312,gb_2312-80,chinese", "GB2312", "EUC-CN", "Chinese Simplified (GB 2312)"},
    {StringEncoding::eucTW, "euc-tw", "x-euc-tw", "EUC-TW", "EUC-TW", "Chinese Traditional (EUC)"},
    {StringEncoding::eucKR, "euc-kr", "euckr,cseuckr", "EUC-KR", "EUC-KR", "Korean (EUC)"},
    {StringEncoding::koi8R, "koi8-r", "koi8r,cskoi8r", "KOI8-R", "KOI8-R", "Cyrillic (KOI8-R)"},
    {StringEncoding::big5, "big5", "csbig5,x-x-big5,big-5", "Big5", "BIG5", "Chinese Traditional (Big 5)"},
    {StringEncoding::hzGB2312, "hz-gb-2312", "hz", "HZ-GB-2312", "HZ", "Chinese Simplified (HZ GB 2312)"},
    {StringEncoding::big5HKSCS1999, "big5-hkscs", "big5hkscs", "Big5-HKSCS", "BIG5-HKSCS", "Chinese Traditional (Big 5 HKSCS)"},
    {StringEncoding::koi8U, "koi8-u", "koi8u", "KOI8-U", "KOI8-U", "Ukrainian (KOI8-U)"},
    {StringEncoding::utf7, "utf-7", "utf7", "UTF-7", "UTF-7", "Unicode (UTF-7)"},
};

const EncodingInfo* infoOf(StringEncoding e) {
    if (e == StringEncoding::eucJP) e = StringEncoding::japaneseEUC;
    for (const auto& info : table)
        if (info.encoding == e) return &info;
    return nullptr;
}

std::string lowerEncodingName(std::string_view s) {
    std::string r(s);
    for (auto& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
    // trim
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    r.erase(r.begin(), std::find_if(r.begin(), r.end(), notSpace));
    r.erase(std::find_if(r.rbegin(), r.rend(), notSpace).base(), r.end());
    return r;
}

bool listContains(const char* list, const std::string& name) {
    std::string_view rest(list);
    while (!rest.empty()) {
        auto comma = rest.find(',');
        if (rest.substr(0, comma) == name) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

void stripBOM(std::u16string& s) {
    if (!s.empty() && s.front() == u'\uFEFF') s.erase(0, 1);
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

enum class Outcome { ok, failed, unavailable };

Outcome decodeWithICU(std::string_view bytes, const char* name, std::u16string& out) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> cnv(ucnv_open(name, &status));
    if (U_FAILURE(status) || !cnv) return Outcome::unavailable;
    ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return Outcome::unavailable;
    out.assign(bytes.size() + 16, u'\0');
    const char* src = bytes.data();
    const char* srcEnd = bytes.data() + bytes.size();
    size_t written = 0;
    for (;;) {
        UChar* dst = reinterpret_cast<UChar*>(out.data()) + written;
        UChar* dstEnd = reinterpret_cast<UChar*>(out.data()) + out.size();
        status = U_ZERO_ERROR;
        ucnv_toUnicode(cnv.get(), &dst, dstEnd, &src, srcEnd, nullptr, true, &status);
        written = size_t(dst - reinterpret_cast<UChar*>(out.data()));
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(out.size() * 2);
            continue;
        }
        if (U_FAILURE(status)) return Outcome::failed;
        break;
    }
    out.resize(written);
    return Outcome::ok;
}

Outcome decodeWithIconv(std::string_view bytes, const char* name, std::u16string& out) {
    iconv_t cd = iconv_open("UTF-16LE", name);
    if (cd == iconv_t(-1)) return Outcome::unavailable;
    std::string buffer(bytes.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    size_t written = 0;
    Outcome outcome = Outcome::ok;
    for (;;) {
        char* dst = buffer.data() + written;
        size_t dstLeft = buffer.size() - written;
        size_t r = iconv(cd, inLeft ? &in : nullptr, &inLeft, &dst, &dstLeft);
        written = size_t(dst - buffer.data());
        if (r == size_t(-1)) {
            if (errno == E2BIG) {
                buffer.resize(buffer.size() * 2);
                continue;
            }
            outcome = Outcome::failed;  // EILSEQ or a truncated sequence at the end
            break;
        }
        if (inLeft == 0) {
            // flush the shift state
            dst = buffer.data() + written;
            dstLeft = buffer.size() - written;
            if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) == size_t(-1)) outcome = Outcome::failed;
            written = size_t(dst - buffer.data());
            break;
        }
    }
    iconv_close(cd);
    if (outcome != Outcome::ok) return outcome;
    out.resize(written / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = char16_t(uint8_t(buffer[2 * i]) | uint8_t(buffer[2 * i + 1]) << 8);
    return Outcome::ok;
}

std::optional<std::u16string> decodeWith(std::string_view bytes, const char* icu, const char* iconvName) {
    std::u16string out;
    if (icu) {
        Outcome o = decodeWithICU(bytes, icu, out);
        if (o == Outcome::ok) return stripBOM(out), out;
        if (o == Outcome::failed) return std::nullopt;
    }
    if (iconvName) {
        Outcome o = decodeWithIconv(bytes, iconvName, out);
        if (o == Outcome::ok) return stripBOM(out), out;
    }
    return std::nullopt;
}

}  // namespace

const std::vector<StringEncoding>& availableStringEncodings() {
    static const std::vector<StringEncoding> all = [] {
        std::vector<StringEncoding> v;
        for (const auto& info : table) v.push_back(info.encoding);
        return v;
    }();
    return all;
}

std::optional<std::string> ianaCharSetName(StringEncoding e) {
    if (const auto* info = infoOf(e)) return std::string(info->iana);
    return std::nullopt;
}

StringEncoding stringEncodingFromIANACharSetName(std::string_view name) {
    std::string key = lowerEncodingName(name);
    if (key.empty()) return StringEncoding::invalid;
    for (const auto& info : table)
        if (key == info.iana) return info.encoding;
    for (const auto& info : table)
        if (listContains(info.aliases, key)) return info.encoding;
    return StringEncoding::invalid;
}

std::string localizedNameOfStringEncoding(StringEncoding e) {
    if (const auto* info = infoOf(e)) return info->name;
    return {};
}

std::optional<std::u16string> decodeString(std::string_view bytes, StringEncoding e) {
    if (e == StringEncoding::utf8) {
        UErrorCode status = U_ZERO_ERROR;
        std::u16string out(bytes.size(), u'\0');
        int32_t length = 0;
        if (bytes.size() > size_t(INT32_MAX)) return decodeWith(bytes, "UTF-8", "UTF-8");
        u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), &length, bytes.data(),
                      int32_t(bytes.size()), &status);
        if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
        out.resize(size_t(length));
        stripBOM(out);
        return out;
    }
    const auto* info = infoOf(e);
    if (!info) return std::nullopt;
    return decodeWith(bytes, info->icu, info->iconv);
}

std::optional<std::u16string> decodeString(std::string_view bytes, std::string_view charsetName) {
    StringEncoding e = stringEncodingFromIANACharSetName(charsetName);
    if (e != StringEncoding::invalid) return decodeString(bytes, e);
    // A charset outside the table: ICU's and iconv's own alias tables decide.
    std::string name(charsetName);
    if (name.empty()) return std::nullopt;
    return decodeWith(bytes, name.c_str(), name.c_str());
}

std::optional<std::string> encodeString(std::u16string_view text, StringEncoding e) {
    const auto* info = infoOf(e);
    if (!info) return std::nullopt;
    if (info->icu) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UConverter, ConverterCloser> cnv(ucnv_open(info->icu, &status));
        if (U_SUCCESS(status) && cnv) {
            ucnv_setFromUCallBack(cnv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
            std::string out(text.size() * 4 + 16, '\0');
            status = U_ZERO_ERROR;
            int32_t n = ucnv_fromUChars(cnv.get(), out.data(), int32_t(out.size()),
                                        reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), &status);
            if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
            out.resize(size_t(n));
            return out;
        }
    }
    if (info->iconv) {
        iconv_t cd = iconv_open(info->iconv, "UTF-16LE");
        if (cd == iconv_t(-1)) return std::nullopt;
        std::string in(text.size() * 2, '\0');
        for (size_t i = 0; i < text.size(); ++i) in[2 * i] = char(text[i] & 0xff), in[2 * i + 1] = char(text[i] >> 8);
        std::string out(text.size() * 4 + 16, '\0');
        char* src = in.data();
        size_t srcLeft = in.size();
        char* dst = out.data();
        size_t dstLeft = out.size();
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        if (r != size_t(-1)) r = iconv(cd, nullptr, nullptr, &dst, &dstLeft);
        iconv_close(cd);
        if (r == size_t(-1)) return std::nullopt;
        out.resize(out.size() - dstLeft);
        return out;
    }
    return std::nullopt;
}

std::u16string toUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0xFFFD;
        size_t n = 1;
        auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c < 0xE0 && cont(1)) {
            cp = (c & 0x1F) << 6 | (s[i + 1] & 0x3F);
            n = 2;
        } else if (c >= 0xE0 && c < 0xF0 && cont(1) && cont(2)) {
            cp = (c & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F);
            n = 3;
            if (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
        } else if (c >= 0xF0 && c < 0xF5 && cont(1) && cont(2) && cont(3)) {
            cp = (c & 0x07) << 18 | (s[i + 1] & 0x3F) << 12 | (s[i + 2] & 0x3F) << 6 | (s[i + 3] & 0x3F);
            n = 4;
            if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
        }
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

std::string toUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const char32_t c = nextUtf16(s, i);
        appendUtf8(out, isSurrogate(c) ? kReplacementCharacter : c);
    }
    return out;
}

bool isValidUtf8(std::string_view s) {
    std::u16string tmp = toUtf16(s);
    // toUtf16 only makes U+FFFD for bad input; a real U+FFFD in the text encodes as EF BF BD.
    size_t replacements = size_t(std::count(tmp.begin(), tmp.end(), u'\uFFFD'));
    if (replacements == 0) return true;
    size_t real = 0;
    for (size_t p = s.find("\xEF\xBF\xBD"); p != std::string_view::npos; p = s.find("\xEF\xBF\xBD", p + 3)) ++real;
    return real == replacements;
}

}  // namespace platform
