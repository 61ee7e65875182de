#include "application/foundation/CompactEncDet.h"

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

}  // namespace

CompactEncDet::Detection CompactEncDet::detect(std::string_view bytes, const std::optional<std::string>&,
                                               const std::optional<std::string>&, bool) {
    auto guess = detectCharset(bytes);
    if (!guess) return {};
    std::string detected = upper(guess->charset);
    for (const auto& n : names)
        if (inList(n.detected, detected)) return {std::string(n.own), guess->reliable, guess->bytesConsumed};
    // A charset outside the table keeps the detector's name; decoding looks it up as it is.
    return {detected, guess->reliable, guess->bytesConsumed};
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
    // The language's two-letter code would be the hint; this detector takes none (see detect).
    Detection found = detect(bytes, std::nullopt, std::nullopt, false);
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
