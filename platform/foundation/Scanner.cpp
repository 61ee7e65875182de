#include "platform/foundation/Scanner.h"
#include "platform/foundation/NumberText.h"

#include <unicode/uchar.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace platform {

Scanner::Scanner(std::u16string text) : text_(std::move(text)), skip_(CharacterSet::whitespacesAndNewlines()) {}

void Scanner::skip() {
    if (!skip_) return;
    while (location_ < text_.size()) {
        size_t n = 1;
        if (!skip_->contains(codePointAt(text_, location_, &n))) break;
        location_ += n;
    }
}

bool Scanner::isAtEnd() const {
    if (!skip_) return location_ >= text_.size();
    for (size_t i = location_; i < text_.size();) {
        size_t n = 1;
        if (!skip_->contains(codePointAt(text_, i, &n))) return false;
        i += n;
    }
    return true;
}

namespace {
bool sameUnit(char16_t a, char16_t b, bool caseSensitive) {
    if (a == b) return true;
    if (caseSensitive) return false;
    return u_foldCase(a, U_FOLD_CASE_DEFAULT) == u_foldCase(b, U_FOLD_CASE_DEFAULT);
}
bool matchesAt(const std::u16string& text, size_t at, std::u16string_view s, bool caseSensitive) {
    if (at + s.size() > text.size()) return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (!sameUnit(text[at + i], s[i], caseSensitive)) return false;
    return true;
}
int digitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}
}  // namespace

std::optional<std::u16string> Scanner::scanString(std::u16string_view s) {
    size_t saved = location_;
    skip();
    if (s.empty() || !matchesAt(text_, location_, s, caseSensitive_)) {
        location_ = saved;
        return std::nullopt;
    }
    std::u16string found = text_.substr(location_, s.size());
    location_ += s.size();
    return found;
}

std::optional<std::u16string> Scanner::scanUpToString(std::u16string_view s) {
    size_t saved = location_;
    skip();
    size_t start = location_, end = location_;
    while (end < text_.size() && !(!s.empty() && matchesAt(text_, end, s, caseSensitive_))) ++end;
    if (end == start) {
        location_ = saved;
        return std::nullopt;
    }
    location_ = end;
    return text_.substr(start, end - start);
}

std::optional<std::u16string> Scanner::scanWhile(const CharacterSet& set, bool inSet) {
    size_t saved = location_;
    skip();
    size_t start = location_;
    while (location_ < text_.size()) {
        size_t n = 1;
        if (set.contains(codePointAt(text_, location_, &n)) != inSet) break;
        location_ += n;
    }
    if (location_ == start) {
        location_ = saved;
        return std::nullopt;
    }
    return text_.substr(start, location_ - start);
}

std::optional<std::u16string> Scanner::scanCharacters(const CharacterSet& set) { return scanWhile(set, true); }
std::optional<std::u16string> Scanner::scanUpToCharacters(const CharacterSet& set) { return scanWhile(set, false); }

std::optional<int64_t> Scanner::scanInt() {
    size_t saved = location_;
    skip();
    size_t i = location_;
    bool negative = false;
    if (i < text_.size() && (text_[i] == u'+' || text_[i] == u'-')) negative = text_[i++] == u'-';
    size_t digitsStart = i;
    // magnitude accumulated toward the limit of the sign
    uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1 : uint64_t(std::numeric_limits<int64_t>::max());
    uint64_t value = 0;
    bool overflow = false;
    while (i < text_.size() && text_[i] >= u'0' && text_[i] <= u'9') {
        uint64_t d = uint64_t(text_[i] - u'0');
        if (!overflow && value > (limit - d) / 10) overflow = true;
        if (!overflow) value = value * 10 + d;
        ++i;
    }
    if (i == digitsStart) {
        location_ = saved;
        return std::nullopt;
    }
    location_ = i;
    if (overflow) value = limit;
    if (negative) return value == uint64_t(std::numeric_limits<int64_t>::max()) + 1 ? std::numeric_limits<int64_t>::min() : -int64_t(value);
    return int64_t(value);
}

std::optional<uint64_t> Scanner::scanHexInt() {
    size_t saved = location_;
    skip();
    size_t i = location_;
    if (i + 1 < text_.size() && text_[i] == u'0' && (text_[i + 1] == u'x' || text_[i + 1] == u'X') &&
        i + 2 < text_.size() && digitValue(text_[i + 2]) >= 0)
        i += 2;
    size_t start = i;
    uint64_t value = 0;
    bool overflow = false;
    while (i < text_.size() && digitValue(text_[i]) >= 0) {
        if (value > (std::numeric_limits<uint64_t>::max() >> 4)) overflow = true;
        if (!overflow) value = value << 4 | uint64_t(digitValue(text_[i]));
        ++i;
    }
    if (i == start) {
        location_ = saved;
        return std::nullopt;
    }
    location_ = i;
    return overflow ? std::numeric_limits<uint64_t>::max() : value;
}

std::optional<double> Scanner::scanDouble() {
    size_t saved = location_;
    skip();
    size_t i = location_;
    std::string ascii;
    if (i < text_.size() && (text_[i] == u'+' || text_[i] == u'-')) ascii += char(text_[i++]);
    size_t mantissa = 0;
    while (i < text_.size() && text_[i] >= u'0' && text_[i] <= u'9') ascii += char(text_[i++]), ++mantissa;
    if (i < text_.size() && text_[i] == u'.') {
        ascii += '.';
        ++i;
        while (i < text_.size() && text_[i] >= u'0' && text_[i] <= u'9') ascii += char(text_[i++]), ++mantissa;
    }
    if (mantissa == 0) {
        location_ = saved;
        return std::nullopt;
    }
    if (i < text_.size() && (text_[i] == u'e' || text_[i] == u'E')) {
        size_t j = i + 1;
        std::string exponent = "e";
        if (j < text_.size() && (text_[j] == u'+' || text_[j] == u'-')) exponent += char(text_[j++]);
        size_t digits = 0;
        while (j < text_.size() && text_[j] >= u'0' && text_[j] <= u'9') exponent += char(text_[j++]), ++digits;
        if (digits) ascii += exponent, i = j;
    }
    location_ = i;
    return cStrtod(ascii.c_str(), nullptr);
}

std::optional<char32_t> Scanner::scanCharacter() {
    size_t saved = location_;
    skip();
    if (location_ >= text_.size()) {
        location_ = saved;
        return std::nullopt;
    }
    size_t n = 1;
    char32_t c = codePointAt(text_, location_, &n);
    location_ += n;
    return c;
}

}  // namespace platform
