#include "platform/foundation/StringCompare.h"

#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/RegularExpression.h"

#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

namespace {

icu::UnicodeString toICU(std::u16string_view s) { return icu::UnicodeString(s.data(), int32_t(s.size())); }
std::u16string fromICU(const icu::UnicodeString& s) { return std::u16string(s.getBuffer(), size_t(s.length())); }

// Width folding: full-width and half-width forms become their ordinary forms.
void appendWidthFolded(char32_t c, icu::UnicodeString& out) {
    auto type = u_getIntPropertyValue(UChar32(c), UCHAR_DECOMPOSITION_TYPE);
    if (type == U_DT_WIDE || type == U_DT_NARROW) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
        if (U_SUCCESS(status)) {
            icu::UnicodeString single{UChar32(c)};
            out.append(nfkc->normalize(single, status));
            if (U_SUCCESS(status)) return;
        }
    }
    out.append(UChar32(c));
}

// Folds one code point into `out` as the options ask.
void appendFolded(char32_t c, unsigned options, icu::UnicodeString& out) {
    icu::UnicodeString piece;
    if (options & widthInsensitiveCompare)
        appendWidthFolded(c, piece);
    else
        piece.append(UChar32(c));
    if (options & diacriticInsensitiveCompare) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
        if (U_SUCCESS(status)) {
            icu::UnicodeString decomposed = nfd->normalize(piece, status);
            if (U_SUCCESS(status)) {
                icu::UnicodeString stripped;
                for (int32_t i = 0; i < decomposed.length();) {
                    UChar32 cp = decomposed.char32At(i);
                    if (u_charType(cp) != U_NON_SPACING_MARK) stripped.append(cp);
                    i += U16_LENGTH(cp);
                }
                piece = stripped;
            }
        }
    }
    if (options & caseInsensitiveCompare) piece.foldCase(U_FOLD_CASE_DEFAULT);
    out.append(piece);
}

// A folded text with, for every folded unit, the original unit index it came from (and one past the end).
struct Folded {
    std::u16string text;
    std::vector<size_t> origin;  // text.size() + 1 entries
};

Folded fold(std::u16string_view s, unsigned options) {
    Folded f;
    f.text.reserve(s.size());
    f.origin.reserve(s.size() + 1);
    bool trivial = (options & (caseInsensitiveCompare | widthInsensitiveCompare | diacriticInsensitiveCompare)) == 0;
    for (size_t i = 0; i < s.size();) {
        size_t n = 1;
        char32_t c = codePointAt(s, i, &n);
        if (trivial || (c < 0x80 && !(options & caseInsensitiveCompare))) {
            for (size_t k = 0; k < n; ++k) f.text.push_back(s[i + k]), f.origin.push_back(i);
        } else if (c < 0x80) {
            char16_t l = (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : char16_t(c);
            f.text.push_back(l);
            f.origin.push_back(i);
        } else {
            icu::UnicodeString piece;
            appendFolded(c, options, piece);
            for (int32_t k = 0; k < piece.length(); ++k) f.text.push_back(piece.charAt(k)), f.origin.push_back(i);
        }
        i += n;
    }
    f.origin.push_back(s.size());
    return f;
}

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

ComparisonResult compareFolded(const std::u16string& a, const std::u16string& b, bool numeric) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (numeric && isDigit(a[i]) && isDigit(b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && isDigit(a[ie])) ++ie;
            while (je < b.size() && isDigit(b[je])) ++je;
            size_t is = i, js = j;
            while (is + 1 < ie && a[is] == u'0') ++is;
            while (js + 1 < je && b[js] == u'0') ++js;
            size_t la = ie - is, lb = je - js;
            if (la != lb) return la < lb ? ComparisonResult::ascending : ComparisonResult::descending;
            for (size_t k = 0; k < la; ++k)
                if (a[is + k] != b[js + k]) return a[is + k] < b[js + k] ? ComparisonResult::ascending : ComparisonResult::descending;
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j] ? ComparisonResult::ascending : ComparisonResult::descending;
        ++i, ++j;
    }
    if (i < a.size()) return ComparisonResult::descending;
    if (j < b.size()) return ComparisonResult::ascending;
    return ComparisonResult::same;
}

// Collators are expensive to open: one per (locale, strength, numeric) and thread-safe once configured (compare
// is const in ICU).
const icu::Collator* collatorFor(const std::string& locale, unsigned options) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<icu::Collator>> cache;
    icu::Collator::ECollationStrength strength =
        (options & diacriticInsensitiveCompare) ? icu::Collator::PRIMARY
        : (options & caseInsensitiveCompare)    ? icu::Collator::SECONDARY
                                                : icu::Collator::TERTIARY;
    bool numeric = options & numericCompare;
    std::string key = locale + "|" + std::to_string(int(strength)) + "|" + (numeric ? "n" : "");
    std::lock_guard lock(mutex);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second.get();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale(locale.c_str()), status));
    if (U_FAILURE(status) || !c) return nullptr;
    c->setStrength(strength);
    c->setAttribute(UCOL_NUMERIC_COLLATION, numeric ? UCOL_ON : UCOL_OFF, status);
    // Primary strength keeps case apart only through case level, which stays off.
    return cache.emplace(key, std::move(c)).first->second.get();
}

}  // namespace

std::string currentLocaleIdentifier() {
    for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        std::string s(v);
        if (s == "C" || s == "POSIX") break;
        s = s.substr(0, s.find_first_of(".@"));
        if (!s.empty()) return s;
    }
    return "en_US";
}

ComparisonResult compareStrings(std::u16string_view a, std::u16string_view b, unsigned options,
                                std::optional<std::string> locale) {
    if (locale) {
        std::string id = locale->empty() ? currentLocaleIdentifier() : *locale;
        if (const icu::Collator* c = collatorFor(id, options)) {
            std::u16string fa(a), fb(b);
            if (options & widthInsensitiveCompare) {
                // width differences are tertiary: fold them away for case-sensitive comparisons too
                fa = fold(a, widthInsensitiveCompare).text;
                fb = fold(b, widthInsensitiveCompare).text;
            }
            UErrorCode status = U_ZERO_ERROR;
            auto r = c->compare(reinterpret_cast<const UChar*>(fa.data()), int32_t(fa.size()),
                                reinterpret_cast<const UChar*>(fb.data()), int32_t(fb.size()), status);
            if (U_SUCCESS(status))
                return r == UCOL_LESS ? ComparisonResult::ascending
                       : r == UCOL_GREATER ? ComparisonResult::descending
                                           : ComparisonResult::same;
        }
    }
    return compareFolded(fold(a, options).text, fold(b, options).text, options & numericCompare);
}

ComparisonResult localizedStandardCompare(std::u16string_view a, std::u16string_view b) {
    return compareStrings(a, b, caseInsensitiveCompare | numericCompare | widthInsensitiveCompare, std::string());
}

std::optional<TextRange> findString(std::u16string_view text, std::u16string_view target, unsigned options,
                                    std::optional<TextRange> range) {
    TextRange r = range.value_or(TextRange{0, text.size()});
    if (r.location > text.size()) return std::nullopt;
    r.length = std::min(r.length, text.size() - r.location);
    std::u16string_view within = text.substr(r.location, r.length);
    if (options & regularExpressionCompare) {
        auto regex = RegularExpression::make(target, (options & caseInsensitiveCompare) ? unsigned(RegularExpression::caseInsensitive) : 0u);
        if (!regex) return std::nullopt;
        auto match = regex->firstMatch(within);
        if (!match) return std::nullopt;
        if ((options & anchoredCompare) && match->range.location != 0) return std::nullopt;
        return TextRange{match->range.location + r.location, match->range.length};
    }
    if (target.empty()) return std::nullopt;
    Folded h = fold(within, options);
    Folded n = fold(target, options);
    if (n.text.empty() || n.text.size() > h.text.size()) return std::nullopt;
    // A match must start and end on boundaries of original characters.
    auto startsCharacter = [&](size_t k) { return k == 0 || h.origin[k] != h.origin[k - 1]; };
    auto valid = [&](size_t k) { return startsCharacter(k) && (k + n.text.size() == h.text.size() || startsCharacter(k + n.text.size())); };
    auto result = [&](size_t k) {
        size_t s = h.origin[k], e = h.origin[k + n.text.size()];
        return TextRange{s + r.location, e - s};
    };
    bool backwards = options & backwardsCompare;
    bool anchored = options & anchoredCompare;
    if (!backwards) {
        if (anchored) {
            if (h.text.compare(0, n.text.size(), n.text) == 0 && valid(0)) return result(0);
            return std::nullopt;
        }
        for (size_t k = h.text.find(n.text); k != std::u16string::npos; k = h.text.find(n.text, k + 1))
            if (valid(k)) return result(k);
        return std::nullopt;
    }
    size_t last = h.text.size() - n.text.size();
    if (anchored) {
        if (h.text.compare(last, n.text.size(), n.text) == 0 && valid(last)) return result(last);
        return std::nullopt;
    }
    for (size_t k = h.text.rfind(n.text); k != std::u16string::npos; k = k ? h.text.rfind(n.text, k - 1) : std::u16string::npos)
        if (valid(k)) return result(k);
    return std::nullopt;
}

bool containsString(std::u16string_view text, std::u16string_view target, unsigned options) {
    return findString(text, target, options).has_value();
}

std::u16string commonPrefix(std::u16string_view a, std::u16string_view b, unsigned options) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        size_t na = 1, nb = 1;
        char32_t ca = codePointAt(a, i, &na), cb = codePointAt(b, j, &nb);
        if (ca != cb) {
            icu::UnicodeString fa, fb;
            appendFolded(ca, options, fa);
            appendFolded(cb, options, fb);
            if (fa != fb) break;
        }
        i += na;
        j += nb;
    }
    return std::u16string(a.substr(0, i));
}

std::u16string foldString(std::u16string_view text, unsigned options) { return fold(text, options).text; }

std::u16string lowercased(std::u16string_view text) {
    icu::UnicodeString s = toICU(text);
    s.toLower(icu::Locale::getRoot());
    return fromICU(s);
}

std::u16string uppercased(std::u16string_view text) {
    icu::UnicodeString s = toICU(text);
    s.toUpper(icu::Locale::getRoot());
    return fromICU(s);
}

}  // namespace platform
