#include "platform/foundation/CharacterSet.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <string>
#include <vector>

namespace platform {

CharacterSet CharacterSet::characters(std::u16string_view chars) {
    std::u32string cps;
    for (size_t i = 0; i < chars.size();) {
        size_t n = 1;
        cps.push_back(codePointAt(chars, i, &n));
        i += n;
    }
    return characters(cps);
}

CharacterSet CharacterSet::characters(std::u32string_view chars) {
    std::vector<char32_t> sorted(chars.begin(), chars.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    bool ascii[128] = {};
    for (char32_t c : sorted)
        if (c < 128) ascii[c] = true;
    return CharacterSet([sorted = std::move(sorted), table = std::vector<bool>(ascii, ascii + 128)](char32_t c) {
        if (c < 128) return bool(table[c]);
        return std::binary_search(sorted.begin(), sorted.end(), c);
    });
}

CharacterSet CharacterSet::whitespaces() {
    return CharacterSet([](char32_t c) { return c == U'\t' || c == U' ' || (c > 127 && u_charType(UChar32(c)) == U_SPACE_SEPARATOR); });
}

static bool isNewline(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

CharacterSet CharacterSet::newlines() { return CharacterSet(isNewline); }

CharacterSet CharacterSet::whitespacesAndNewlines() {
    return CharacterSet([](char32_t c) {
        if (c == U' ' || c == U'\t' || isNewline(c)) return true;
        if (c < 128) return false;
        auto type = u_charType(UChar32(c));
        return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
    });
}

CharacterSet CharacterSet::decimalDigits() {
    return CharacterSet([](char32_t c) { return u_charType(UChar32(c)) == U_DECIMAL_DIGIT_NUMBER; });
}

CharacterSet CharacterSet::letters() {
    return CharacterSet([](char32_t c) {
        auto mask = U_MASK(u_charType(UChar32(c)));
        return (mask & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
    });
}

CharacterSet CharacterSet::alphanumerics() {
    return CharacterSet([](char32_t c) {
        auto mask = U_MASK(u_charType(UChar32(c)));
        return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
    });
}

CharacterSet CharacterSet::punctuation() {
    return CharacterSet([](char32_t c) { return (U_MASK(u_charType(UChar32(c))) & U_GC_P_MASK) != 0; });
}

CharacterSet CharacterSet::united(const CharacterSet& o) const {
    return CharacterSet([a = *this, b = o](char32_t c) { return a.contains(c) || b.contains(c); });
}

CharacterSet CharacterSet::subtracting(const CharacterSet& o) const {
    return CharacterSet([a = *this, b = o](char32_t c) { return a.contains(c) && !b.contains(c); });
}

CharacterSet CharacterSet::inverted() const {
    return CharacterSet([a = *this](char32_t c) { return !a.contains(c); });
}

char32_t codePointAt(std::u16string_view s, size_t i, size_t* units) {
    char16_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
        if (units) *units = 2;
        return 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00);
    }
    if (units) *units = 1;
    return c;
}

std::u16string trimming(std::u16string_view s, const CharacterSet& set) {
    size_t start = 0;
    while (start < s.size()) {
        size_t n = 1;
        if (!set.contains(codePointAt(s, start, &n))) break;
        start += n;
    }
    size_t end = s.size();
    while (end > start) {
        size_t back = end - 1;
        if (back > start && s[back] >= 0xDC00 && s[back] < 0xE000 && s[back - 1] >= 0xD800 && s[back - 1] < 0xDC00) --back;
        if (!set.contains(codePointAt(s, back))) break;
        end = back;
    }
    return std::u16string(s.substr(start, end - start));
}

}  // namespace platform
