/*
 * Lists the characters of a text that no font in a family's fallback list covers. The text is
 * decoded to code points, and each is looked up in one character set that fontconfig merges from
 * the whole list. That set is made at the first request for a family and then kept in a cache for
 * the whole process.
 */
#include "platform/testsupport/FontCoverage.h"

#include <fontconfig/fontconfig.h>

#include <map>
#include <memory>
#include <mutex>

namespace platform {

namespace {

// The code points of UTF-8 text; a malformed sequence gives U+FFFD, which the fonts' coverage then judges.
std::u32string decode(std::string_view text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The top bits of the first byte give the length, 0 for a byte that cannot start a
        // sequence. E2 82 AC has length 3: the mask 0x0F leaves 2, and two steps of six bits give
        // 0x82, then 0x20AC.
        const int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + size_t(length) > text.size()) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        char32_t code = length == 1 ? c : c & (0x7F >> length);
        bool ok = true;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + size_t(k)]);
            ok = ok && (next >> 6) == 0x2;
            code = (code << 6) | (next & 0x3F);
        }
        out += ok ? code : U'\uFFFD';
        // A bad sequence moves on by one byte only, so a valid character right after it is still
        // read.
        i += ok ? size_t(length) : 1;
    }
    return out;
}

struct CharSetDeleter {
    void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};

// The union of the coverage of every font of the family's fallback list, made once per family.
const FcCharSet* fallbackCoverage(const std::string& family) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<FcCharSet, CharSetDeleter>> cache;
    std::lock_guard guard(mutex);
    // A hit returns the set as first made, so fonts added later do not count for this family.
    if (auto it = cache.find(family); it != cache.end()) return it->second.get();
    FcCharSet* coverage = nullptr;
    if (FcInit()) {
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        // FcFalse keeps fonts that add no new characters. The coverage is a separate set owned by
        // the caller, so the font list can go at once.
        FcFontSet* fonts = FcFontSort(nullptr, pattern, FcFalse, &coverage, &result);
        if (fonts) FcFontSetDestroy(fonts);
        FcPatternDestroy(pattern);
    }
    // Without fontconfig or a result the set is empty, and every drawn character is then reported
    // missing.
    if (!coverage) coverage = FcCharSetCreate();
    // The pointer stays valid after the lock is released, because entries are never removed.
    return cache.emplace(family, std::unique_ptr<FcCharSet, CharSetDeleter>(coverage)).first->second.get();
}

}  // namespace

std::u32string charactersWithoutGlyph(std::string_view utf8Text, const std::string& family) {
    const FcCharSet* coverage = fallbackCoverage(family);
    std::u32string missing;
    for (char32_t c : decode(utf8Text)) {
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == U' ' || c == U'\u00A0') continue;
        if (missing.find(c) != std::u32string::npos) continue;
        if (!FcCharSetHasChar(coverage, c)) missing += c;
    }
    return missing;
}

}  // namespace platform
