#include "application/foundation/CompactEncDet.h"

#include "application/values/LanguageCode.h"
#include "platform/foundation/EncodingDetector.h"
#include "platform/foundation/StringCompare.h"

#include <algorithm>

namespace tavren {
using namespace platform;

namespace {

struct Name {
    const char* own;       // the detector's own name
    const char* mime;      // MIME name
    const char* detected;  // what the underlying detector reports (upper case), comma-separated
};

// Every encoding the underlying detector reports, under the names the player uses.
const Name names[] = {
    {"ASCII", "ISO-8859-1", "ASCII,ISO-8859-1"},
    {"UTF8", "UTF-8", "UTF-8"},
    {"UTF-16LE", "UTF-16LE", "UTF-16LE,UTF-16"},
    {"UTF-16BE", "UTF-16BE", "UTF-16BE"},
    {"UTF-32LE", "UTF-32LE", "UTF-32LE,UTF-32"},
    {"UTF-32BE", "UTF-32BE", "UTF-32BE"},
    {"Latin2", "ISO-8859-2", "ISO-8859-2"},
    {"Latin3", "ISO-8859-3", "ISO-8859-3"},
    {"Latin4", "ISO-8859-4", "ISO-8859-4"},
    {"ISO-8859-5", "ISO-8859-5", "ISO-8859-5"},
    {"Arabic", "ISO-8859-6", "ISO-8859-6"},
    {"Greek", "ISO-8859-7", "ISO-8859-7"},
    {"Hebrew", "ISO-8859-8", "ISO-8859-8,ISO-8859-8-I"},
    {"Latin5", "ISO-8859-9", "ISO-8859-9"},
    {"Latin6", "ISO-8859-10", "ISO-8859-10"},
    {"ISO-8859-11", "ISO-8859-11", "ISO-8859-11"},
    {"ISO-8859-13", "ISO-8859-13", "ISO-8859-13"},
    {"ISO-8859-15", "ISO-8859-15", "ISO-8859-15"},
    {"ISO-8859-16", "ISO-8859-16", "ISO-8859-16"},
    {"CP1250", "windows-1250", "WINDOWS-1250"},
    {"CP1251", "windows-1251", "WINDOWS-1251"},
    {"CP1252", "windows-1252", "WINDOWS-1252"},
    {"CP1253", "windows-1253", "WINDOWS-1253"},
    {"CP1254", "windows-1254", "WINDOWS-1254"},
    {"CP1255", "windows-1255", "WINDOWS-1255"},
    {"CP1256", "windows-1256", "WINDOWS-1256"},
    {"CP1257", "windows-1257", "WINDOWS-1257"},
    {"CP1258", "windows-1258", "WINDOWS-1258"},
    {"KOI8R", "KOI8-R", "KOI8-R"},
    {"KOI8U", "KOI8-U", "KOI8-U"},
    {"CP866", "IBM866", "IBM866"},
    {"CP855", "IBM855", "IBM855"},
    {"MACINTOSH-CYRILLIC", "x-mac-cyrillic", "MAC-CYRILLIC"},
    {"MACINTOSH-CE", "x-mac-ce", "MAC-CENTRALEUROPE"},
    {"CP874", "windows-874", "TIS-620,WINDOWS-874"},
    {"VISCII", "VISCII", "VISCII"},
    {"KSC", "EUC-KR", "EUC-KR,UHC,CP949"},
    {"ISO-2022-KR", "ISO-2022-KR", "ISO-2022-KR"},
    {"SJS", "Shift_JIS", "SHIFT_JIS,CP932"},
    {"EUC-JP", "EUC-JP", "EUC-JP"},
    {"JIS", "ISO-2022-JP", "ISO-2022-JP"},
    {"GB", "GB2312", "GB2312,EUC-CN"},
    {"GBK", "GBK", "GBK,CP936"},
    {"GB18030", "GB18030", "GB18030"},
    {"HZ-GB-2312", "HZ-GB-2312", "HZ-GB-2312"},
    {"ISO-2022-CN", "ISO-2022-CN", "ISO-2022-CN"},
    {"BIG5", "Big5", "BIG5,CP950"},
    {"BIG5_HKSCS", "Big5-HKSCS", "BIG5-HKSCS"},
    {"EUC-TW", "EUC-TW", "EUC-TW"},
};

std::string upper(std::string_view s) { return toUtf8(uppercased(toUtf16(s))); }

// Whether a comma-separated list holds the name.
bool inList(std::string_view list, std::string_view name) {
    for (size_t start = 0; start <= list.size();) {
        size_t comma = std::min(list.find(',', start), list.size());
        if (list.substr(start, comma - start) == name) return true;
        start = comma + 1;
    }
    return false;
}

const Name* lookUp(const std::optional<std::string>& alias) {
    if (!alias || alias->empty()) return nullptr;
    for (unsigned char c : *alias)
        if (c >= 0x80) return nullptr;
    std::string key = upper(*alias);
    for (const auto& n : names)
        if (upper(n.own) == key || upper(n.mime) == key || inList(n.detected, key)) return &n;
    return nullptr;
}

// The script the letters of a language are written in, by its two-letter code; Latin for the ones not listed.
enum class Script { latin, hangul, japanese, han, arabic, hebrew, greek, cyrillic, thai };

Script scriptOf(std::string_view twoLetterCode) {
    static const std::pair<const char*, Script> table[] = {
        {"ko", Script::hangul}, {"ja", Script::japanese}, {"zh", Script::han},     {"ar", Script::arabic},
        {"fa", Script::arabic}, {"ur", Script::arabic},   {"he", Script::hebrew},  {"yi", Script::hebrew},
        {"el", Script::greek},  {"ru", Script::cyrillic}, {"uk", Script::cyrillic}, {"be", Script::cyrillic},
        {"bg", Script::cyrillic}, {"sr", Script::cyrillic}, {"mk", Script::cyrillic}, {"th", Script::thai},
    };
    for (const auto& [code, script] : table)
        if (twoLetterCode == code) return script;
    return Script::latin;
}

bool inScript(char32_t c, Script script) {
    auto in = [c](char32_t a, char32_t b) { return c >= a && c <= b; };
    switch (script) {
    case Script::latin: return (in(0xC0, 0x24F) && c != 0xD7 && c != 0xF7) || in(0x1E00, 0x1EFF);
    case Script::hangul: return in(0xAC00, 0xD7A3) || in(0x1100, 0x11FF) || in(0x3130, 0x318F);
    case Script::japanese: return in(0x3040, 0x30FF) || in(0x4E00, 0x9FFF) || in(0xFF66, 0xFF9F);
    case Script::han: return in(0x4E00, 0x9FFF) || in(0x3400, 0x4DBF) || in(0xF900, 0xFAFF);
    case Script::arabic: return in(0x600, 0x6FF) || in(0x750, 0x77F) || in(0xFB50, 0xFDFF) || in(0xFE70, 0xFEFF);
    case Script::hebrew: return in(0x590, 0x5FF) || in(0xFB1D, 0xFB4F);
    case Script::greek: return in(0x370, 0x3FF) || in(0x1F00, 0x1FFF);
    case Script::cyrillic: return in(0x400, 0x52F);
    case Script::thai: return in(0xE00, 0xE7F);
    }
    return false;
}

// Whether decoded text reads as the script: of its characters outside ASCII (punctuation, symbols and spaces
// aside), at least nine in ten are letters of the script.
bool readsAs(std::u16string_view text, Script script) {
    size_t own = 0, other = 0;
    for (char16_t c : text) {
        if (c < 0x80) continue;
        bool neutral = (c >= 0x80 && c <= 0xBF) || c == 0xD7 || c == 0xF7 || (c >= 0x2000 && c <= 0x206F) ||
                       (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF0F) || c == 0xFFFD;
        // Surrogates are halves of characters outside the basic plane; none of the scripts above lives there.
        if (inScript(c, script))
            ++own;
        else if (!neutral)
            ++other;
    }
    return own > 0 && own >= 9 * other;
}

// The charset a MIME name is decoded with (the corrections of correctedCharset that need no language).
StringEncoding encodingOfMime(const std::string& mime) {
    return stringEncodingFromIANACharSetName(CompactEncDet::correctedCharset(mime, std::nullopt));
}

std::optional<CompactEncDet::Detection> named(const std::string& charset, bool reliable, size_t consumed) {
    std::string detected = upper(charset);
    for (const auto& n : names)
        if (inList(n.detected, detected)) return CompactEncDet::Detection{std::string(n.own), reliable, consumed};
    // A charset outside the table keeps the detector's name; decoding looks it up as it is.
    return CompactEncDet::Detection{detected, reliable, consumed};
}

}  // namespace

CompactEncDet::Detection CompactEncDet::detect(std::string_view bytes, const std::optional<std::string>&,
                                               const std::optional<std::string>& languageHint, bool) {
    auto guess = detectCharset(bytes);
    Detection found;
    if (guess) found = *named(guess->charset, guess->reliable, guess->bytesConsumed);
    // A guess from a short text is weak, and the detector may have none: with a language hint, the language's own
    // legacy encodings are tried before it (a line of Korean in code page 949 decodes as windows-1252 too, into
    // nonsense), and the first that decodes into the language's script is taken. Such a choice is never called
    // reliable.
    if (found.isReliable || !languageHint || bytes.empty()) return found;
    auto language = LanguageCode::init(*languageHint);
    if (!language) return found;
    auto legacy = language->stringEncodings();
    if (!legacy) return found;
    Script script = scriptOf(language->twoLetterCode().value_or(""));
    StringEncoding guessed = StringEncoding::invalid;
    if (found.name)
        if (auto mime = mimeEncodingName(found.name)) guessed = encodingOfMime(*mime);
    for (uint64_t raw : *legacy)
        if (static_cast<StringEncoding>(raw) == guessed) return found;
    size_t examined = std::min(bytes.size(), maximumDetectionLength);
    for (uint64_t raw : *legacy) {
        auto charset = ianaCharSetName(static_cast<StringEncoding>(raw));
        if (!charset) continue;
        auto text = decodeString(bytes, *charset);
        if (!text || !readsAs(*text, script)) continue;
        if (auto candidate = named(*charset, false, examined)) return *candidate;
    }
    return found;
}

std::optional<std::string> CompactEncDet::encodingName(const std::optional<std::string>& alias) {
    if (const Name* n = lookUp(alias)) return std::string(n->own);
    return std::string("Unknown");
}

std::optional<std::string> CompactEncDet::mimeEncodingName(const std::optional<std::string>& alias) {
    if (const Name* n = lookUp(alias)) return std::string(n->mime);
    // Names the detector reports that have no entry of their own are their own MIME names.
    if (alias && !alias->empty() && alias != std::optional<std::string>("Unknown") &&
        stringEncodingFromIANACharSetName(*alias) != StringEncoding::invalid)
        return *alias;
    return std::string("x-unknown");
}

std::string CompactEncDet::correctedCharset(const std::string& mime, const std::optional<std::string>& language) {
    if (mime == "EUC-KR") return "CP949";
    if (mime == "GB2312" || mime == "CP936" || mime == "GBK") return "GB18030";
    if (mime == "ISO-8859-1" && language && *language == "ron") return "ISO-8859-16";
    return mime;
}

std::optional<std::pair<std::u16string, StringEncoding>> CompactEncDet::detectStringEncoding(
    std::string_view bytes, const std::optional<std::string>& language) {
    std::optional<std::string> hint;
    if (language && language->size() == 3) hint = LanguageCode(*language).twoLetterCode();
    Detection found = detect(bytes, std::nullopt, hint, false);
    if (!found.name) return std::nullopt;
    auto mime = mimeEncodingName(found.name);
    if (!mime || *mime == "x-unknown") return std::nullopt;
    std::string charset = correctedCharset(*mime, language);
    StringEncoding encoding = stringEncodingFromIANACharSetName(charset);
    auto text = decodeString(bytes, charset);
    if (!text || text->empty()) return std::nullopt;
    return std::make_pair(std::move(*text), encoding);
}

}  // namespace tavren
