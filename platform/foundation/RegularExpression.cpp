#include "platform/foundation/RegularExpression.h"

#include "platform/foundation/StringEncoding.h"

#include <unicode/regex.h>

#include <cstdint>

namespace platform {

struct RegularExpression::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
    size_t groups = 0;
};

std::optional<RegularExpression> RegularExpression::make(std::u16string_view text, unsigned options) {
    uint32_t flags = 0;
    if (options & caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options & allowCommentsAndWhitespace) flags |= UREGEX_COMMENTS;
    if (options & ignoreMetacharacters) flags |= UREGEX_LITERAL;
    if (options & dotMatchesLineSeparators) flags |= UREGEX_DOTALL;
    if (options & anchorsMatchLines) flags |= UREGEX_MULTILINE;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    icu::UnicodeString source(text.data(), int32_t(text.size()));
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(source, flags, parseError, status));
    if (U_FAILURE(status) || !pattern) return std::nullopt;
    auto compiled = std::make_shared<Compiled>();
    std::unique_ptr<icu::RegexMatcher> probe(pattern->matcher(status));
    if (U_FAILURE(status) || !probe) return std::nullopt;
    compiled->groups = size_t(probe->groupCount());
    compiled->pattern = std::move(pattern);
    return RegularExpression(std::move(compiled));
}

std::optional<RegularExpression> RegularExpression::make(std::string_view utf8, unsigned options) {
    return make(toUtf16(utf8), options);
}

std::u16string RegularExpression::escapedPattern(std::u16string_view text) {
    static const std::u16string_view meta = u"\\^$.|?*+()[]{}-/#&~ \t\n\r";
    std::u16string out;
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
        if (meta.find(c) != std::u16string_view::npos) {
            if (c == u'\t') { out += u"\\t"; continue; }
            if (c == u'\n') { out += u"\\n"; continue; }
            if (c == u'\r') { out += u"\\r"; continue; }
            out += u'\\';
        }
        out += c;
    }
    return out;
}

size_t RegularExpression::numberOfCaptureGroups() const { return compiled_->groups; }

std::vector<RegularExpression::Match> RegularExpression::matches(std::u16string_view text, std::optional<TextRange> range) const {
    return collect(text, range, SIZE_MAX);
}

std::vector<RegularExpression::Match> RegularExpression::collect(std::u16string_view text, std::optional<TextRange> range,
                                                                 size_t limit) const {
    std::vector<Match> out;
    TextRange r = range.value_or(TextRange{0, text.size()});
    if (r.location > text.size()) return out;
    r.length = std::min(r.length, text.size() - r.location);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString input(false, reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()));  // read-only alias
    std::unique_ptr<icu::RegexMatcher> m(compiled_->pattern->matcher(input, status));
    if (U_FAILURE(status) || !m) return out;
    if (timeLimit_ > 0) m->setTimeLimit(timeLimit_, status);
    m->region(int64_t(r.location), int64_t(r.end()), status);
    if (U_FAILURE(status)) return out;
    while (out.size() < limit) {
        status = U_ZERO_ERROR;
        bool found = m->find(status);
        if (U_FAILURE(status) || !found) break;  // a time-out ends the search with what was found before
        Match match;
        int32_t s = m->start(status), e = m->end(status);
        match.range = {size_t(s), size_t(e - s)};
        for (size_t g = 1; g <= compiled_->groups; ++g) {
            int32_t gs = m->start(int32_t(g), status), ge = m->end(int32_t(g), status);
            if (U_FAILURE(status) || gs < 0)
                match.groups.push_back(std::nullopt);
            else
                match.groups.push_back(TextRange{size_t(gs), size_t(ge - gs)});
            status = U_ZERO_ERROR;
        }
        out.push_back(std::move(match));
    }
    return out;
}

std::optional<RegularExpression::Match> RegularExpression::firstMatch(std::u16string_view text, std::optional<TextRange> range) const {
    auto found = collect(text, range, 1);
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

std::u16string RegularExpression::replacingMatches(std::u16string_view text, std::u16string_view tmpl) const {
    std::u16string out;
    size_t last = 0;
    for (const auto& m : matches(text)) {
        out.append(text.substr(last, m.range.location - last));
        for (size_t i = 0; i < tmpl.size(); ++i) {
            if (tmpl[i] == u'\\' && i + 1 < tmpl.size()) {
                out += tmpl[++i];
            } else if (tmpl[i] == u'$' && i + 1 < tmpl.size() && tmpl[i + 1] >= u'0' && tmpl[i + 1] <= u'9') {
                if (auto g = m.group(size_t(tmpl[++i] - u'0'))) out.append(text.substr(g->location, g->length));
            } else {
                out += tmpl[i];
            }
        }
        last = m.range.end();
    }
    out.append(text.substr(last));
    return out;
}

std::optional<TextRange> findPattern(std::u16string_view text, std::u16string_view pattern, unsigned options,
                                     std::optional<TextRange> range) {
    auto regex = RegularExpression::make(pattern, options);
    if (!regex) return std::nullopt;
    auto match = regex->firstMatch(text, range);
    if (!match) return std::nullopt;
    return match->range;
}

}  // namespace platform
