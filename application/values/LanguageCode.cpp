/*
 * Resolves loose language hints (codes in any case, locale identifiers, lists, file paths) to
 * three-character codes by looking them up in maps built from the raw rows. Those maps are
 * function-local statics filled on first use, and a duplicate key in the rows stops the program.
 * init() is the shared step for single codes: firstValid() hands it list pieces, and
 * initWithFileName() hands it tokens and folder names once nameLookup() has found no full language
 * name. A failed lookup gives nullopt, whereas the public constructor aborts on a wrong length.
 */
#include "application/values/LanguageCode.h"

#include <cstdio>
#include <cstdlib>

#include "application/values/LanguageTables.h"
#include "application/values/UnicodeText.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace tavren {

namespace {

// Changes only A to Z, whatever the process locale; the bytes of multi-byte UTF-8 characters lie
// outside that range and pass through intact.
std::string asciiLower(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string asciiUpper(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The pointer leads into the table itself, so it stays valid only as long as the table lives
// unchanged; the static tables here meet that.
template <typename Table>
const std::string* find(const Table& table, std::string_view key) {
    auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

// Names compare by canonical equivalence: both sides in normal form C (the tables are stored in it).
std::string normalizedNFC(std::string_view text) {
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    // ASCII text is already in normal form C, so ICU is needed only for the rest.
    if (ascii) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // If ICU fails, the text is compared as it came, and only a byte-for-byte match can succeed.
    if (U_FAILURE(status)) return std::string(text);
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Joins decomposed letters: "c" followed by U+0327 becomes the single character U+00E7, so
    // both spellings of a name compare equal.
    const icu::UnicodeString normal = nfc->normalize(source, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    normal.toUTF8String(out);
    return out;
}

[[noreturn]] void tableFault(const char* table, const char* key) {
    std::fprintf(stderr, "language tables: duplicate key %s in %s\n", key, table);
    std::abort();
}

// emplace() leaves an existing key alone and reports false; without the check a repeated row would
// be dropped silently.
template <size_t N>
LanguageCode::CodeTable makeCodeTable(const languagetables::CodePair (&rows)[N], const char* name) {
    LanguageCode::CodeTable table;
    for (const auto& row : rows)
        if (!table.emplace(row.key, row.value).second) tableFault(name, row.key);
    return table;
}

// Empty pieces are kept, so the result has at least one element: "a,,b" gives "a", "" and "b", and
// empty text gives one empty piece.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

// The check reads the member because the parameter has already been moved from. It tests length
// only, not membership: "KOR" is accepted although the lookups are keyed in lower case.
LanguageCode::LanguageCode(std::string rawValue) : rawValue_(std::move(rawValue)) {
    if (unicodetext::characterCount(rawValue_) != 3) {
        std::fprintf(stderr, "LanguageCode: \"%s\" is not a three-letter code\n", rawValue_.c_str());
        std::abort();
    }
}

// The Unchecked tag selects the private constructor, so a stored value of odd length does not
// abort; info() simply finds nothing for a value that is no table key.
LanguageCode LanguageCode::decoded(std::string rawValue) { return LanguageCode(std::move(rawValue), Unchecked{}); }

const LanguageCode::LanguageTable& LanguageCode::languageTable() {
    static const LanguageTable table = [] {
        LanguageTable t;
        for (const auto& row : languagetables::kLanguageRows) {
            // A null nativeName has to become nullopt, since building a std::string from a null
            // pointer is undefined.
            Info info{row.englishName, row.nativeName ? std::optional<std::string>(row.nativeName) : std::nullopt};
            if (!t.emplace(row.code, std::move(info)).second) tableFault("languageTable", row.code);
        }
        return t;
    }();
    return table;
}

const LanguageCode::CodeTable& LanguageCode::bibliographicCodes() {
    static const CodeTable table = makeCodeTable(languagetables::kBibliographicCodes, "bibliographicCodes");
    return table;
}

const LanguageCode::CodeTable& LanguageCode::twoLetterCodes() {
    static const CodeTable table = makeCodeTable(languagetables::kTwoLetterCodes, "twoLetterCodes");
    return table;
}

const LanguageCode::CodeTable& LanguageCode::countryCodes() {
    static const CodeTable table = makeCodeTable(languagetables::kCountryCodes, "countryCodes");
    return table;
}

const std::u32string& LanguageCode::fileNameSeparators() {
    static const std::u32string separators = U" .,_-+(){}[]@";
    return separators;
}

std::optional<LanguageCode> LanguageCode::init(std::string_view text) {
    const std::string lower = asciiLower(text);
    const std::string upper = asciiUpper(text);
    const size_t length = unicodetext::characterCount(text);
    if (length == 3) {
        // The order decides when a text is a key in several tables: a language code stays itself,
        // then the bibliographic form is translated, then the country is tried. Values from the
        // tables pass the checking constructor, so each must have three characters.
        if (languageTable().count(lower)) return LanguageCode(lower);
        if (const auto* code = find(bibliographicCodes(), lower)) return LanguageCode(*code);
        if (const auto* code = find(countryCodes(), upper)) return LanguageCode(*code);
    } else if (length == 2) {
        if (const auto* code = find(twoLetterCodes(), lower)) return LanguageCode(*code);
        if (const auto* code = find(countryCodes(), upper)) return LanguageCode(*code);
    }
    // Comes after the exact lookups so that a three-letter language code beginning with "zh" keeps
    // its own meaning. A longer text such as "zh-Hans" matches no length above and ends here as
    // "zho".
    if (lower.starts_with("zh")) return LanguageCode("zho");
    return std::nullopt;
}

std::optional<LanguageCode> LanguageCode::initWithLocale(std::string_view identifier) {
    // Split at every "-" and "_"; empty pieces stay pieces.
    std::vector<std::string> pieces;
    size_t start = 0;
    // Runs one step past the end to store the last piece, so pieces[0] exists even for an empty
    // identifier.
    for (size_t i = 0; i <= identifier.size(); ++i) {
        if (i == identifier.size() || identifier[i] == '-' || identifier[i] == '_') {
            pieces.emplace_back(identifier.substr(start, i - start));
            start = i + 1;
        }
    }
    const std::string first = asciiLower(pieces[0]);
    const std::optional<std::string> second =
        pieces.size() >= 2 ? std::optional<std::string>(asciiUpper(pieces[1])) : std::nullopt;
    // "kr" in the Korean region means Korean, not Kanuri.
    if (first == "kr" && second == "KR") return LanguageCode("kor");
    // The first piece is tried only as a two-letter code, so "kor-KR" goes on to the country
    // lookup of "KR". Pieces after the second are ignored.
    if (const auto* code = find(twoLetterCodes(), first)) return LanguageCode(*code);
    if (second)
        if (const auto* code = find(countryCodes(), *second)) return LanguageCode(*code);
    return std::nullopt;
}

// init() refuses an empty piece, so stray commas are skipped and an empty list gives nullopt.
std::optional<LanguageCode> LanguageCode::firstValid(std::string_view list) {
    for (const auto& piece : split(list, ','))
        if (auto code = init(piece)) return code;
    return std::nullopt;
}

// Scans the whole table in code order, so if two rows share a name the alphabetically first code
// wins. Letter case must match.
std::optional<LanguageCode> LanguageCode::nameLookup(std::string_view text) {
    const std::string name = normalizedNFC(text);
    for (const auto& [code, info] : languageTable())
        if (info.englishName == name || (info.nativeName && *info.nativeName == name)) return LanguageCode(code);
    return std::nullopt;
}

// For "/tv/Show.E01.kor.srt" the tokens are "Show", "E01" and "kor"; none is a full name, "Show"
// is no code, and the search from the end then finds "kor".
std::optional<LanguageCode> LanguageCode::initWithFileName(std::string_view filePath) {
    const size_t slash = filePath.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : filePath.substr(0, slash);
    std::string_view name = slash == std::string_view::npos ? filePath : filePath.substr(slash + 1);
    // The name without its last extension (a leading dot starts no extension).
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);

    std::vector<std::string> tokens;
    const std::u32string& separators = fileNameSeparators();
    std::u32string current;
    // Adjacent separators produce no empty tokens. "my" is dropped in any case, because init()
    // would read the first word of "My Movie" as the two-letter code for Burmese.
    auto flush = [&] {
        if (!current.empty()) {
            std::string token = unicodetext::encode(current);
            if (asciiLower(token) != "my") tokens.push_back(std::move(token));
            current.clear();
        }
    };
    for (char32_t cp : unicodetext::decode(name)) {
        if (separators.find(cp) != std::u32string::npos) flush();
        else current.push_back(cp);
    }
    // The last token has no separator behind it and would be lost without this call.
    flush();
    if (tokens.empty()) return std::nullopt;

    for (const auto& token : tokens)
        if (auto code = nameLookup(token)) return code;
    if (auto code = init(tokens.front())) return code;
    // Codes are sought among the last five tokens, backwards. With seven tokens these are indexes
    // 6 to 2, so index 1 is never tried as a code; the minimum keeps the index from going below
    // zero.
    const size_t tail = std::min<size_t>(tokens.size(), 5);
    for (size_t k = 0; k < tail; ++k)
        if (auto code = init(tokens[tokens.size() - 1 - k])) return code;

    if (slash == std::string_view::npos) return std::nullopt;
    // Folders are matched whole, not cut into tokens, starting nearest the file. Names get a full
    // pass before codes, so an outer folder bearing a language name beats an inner one bearing a
    // code.
    const std::vector<std::string> folders = split(folder, '/');
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        if (auto code = nameLookup(*it)) return code;
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        if (auto code = init(*it)) return code;
    return std::nullopt;
}

// Searches the map by value, in key order; if several two-letter codes share a value, the
// alphabetically first is returned.
std::optional<std::string> LanguageCode::twoLetterCode() const {
    for (const auto& [twoLetter, code] : twoLetterCodes())
        if (code == rawValue_) return twoLetter;
    return std::nullopt;
}

std::optional<LanguageCode::Info> LanguageCode::info() const {
    const auto& table = languageTable();
    auto it = table.find(rawValue_);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

std::optional<std::vector<uint64_t>> LanguageCode::stringEncodings() const {
    using namespace legacyencoding;
    // Keys must equal the raw value exactly, in the form init() produces. A repeated key would be
    // ignored silently here, as this map does not go through makeCodeTable().
    static const std::map<std::string, std::vector<uint64_t>, std::less<>> table = {
        {"kor", {dosKorean, macOSKorean, iso2022KR}},
        {"jpn", {shiftJIS, japaneseEUC, iso2022JP}},
        {"zho", {big5, big5_HKSCS_1999, dosChineseTrad, gb2312_80, gb2312_HZ, gb18030_2000}},
        {"ara", {isoLatinArabic, windowsArabic, dosArabic}},
        {"fas", {isoLatinArabic, windowsArabic, dosArabic}},
        {"heb", {isoLatinHebrew, windowsHebrew}},
        {"ell", {isoLatinGreek, windowsGreek}},
        {"rus", {isoLatinCyrillic, macOSCyrillic, windowsCyrillic, koi8R, koi8U}},
        {"tha", {dosThai}},
        {"vie", {windowsVietnamese}},
        {"tur", {isoLatin5, windowsLatin5}},
        {"bat", {isoLatin4, windowsBalticRim}},
        {"ron", {isoLatin10, isoLatin2}},
    };
    auto it = table.find(rawValue_);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

}  // namespace tavren
