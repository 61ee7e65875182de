#include "application/foundation/TextScanning.h"

#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/StringCompare.h"

#include <algorithm>
#include <vector>

namespace tavren {

namespace {
const CharacterSet& timeSeparators() {
    // Never destroyed: background passes may still scan while the process exits.
    static const CharacterSet& set = *new CharacterSet(CharacterSet::characters(u":.,"));
    return set;
}
}  // namespace

std::optional<ClockComponents> scanClockComponents(Scanner& scanner, int64_t divisor, bool shortForm) {
    size_t start = scanner.scanLocation();
    auto fail = [&]() -> std::optional<ClockComponents> {
        scanner.setScanLocation(start);
        return std::nullopt;
    };
    auto h = scanner.scanInt();
    if (!h || !scanner.scanCharacters(timeSeparators())) return fail();
    auto m = scanner.scanInt();
    if (!m || !scanner.scanCharacters(timeSeparators())) return fail();
    auto s = scanner.scanInt();
    if (!s) return fail();
    size_t beforeFraction = scanner.scanLocation();
    if (scanner.scanCharacters(timeSeparators()))
        if (auto f = scanner.scanInt()) return ClockComponents{*h, *m, *s, *f};
    if (!shortForm) return fail();
    scanner.setScanLocation(beforeFraction);
    return ClockComponents{0, *h, *m, *s};
}

std::optional<double> scanSignedClockTime(Scanner& scanner, int64_t divisor, bool shortForm) {
    size_t start = scanner.scanLocation();
    std::optional<CharacterSet> skip = scanner.charactersToBeSkipped();
    if (skip) scanner.setCharactersToBeSkipped(skip->subtracting(CharacterSet::characters(u"\r\n")));
    auto restore = [&] { scanner.setCharactersToBeSkipped(skip); };
    double sign = 1;
    if (auto signs = scanner.scanCharacters(CharacterSet::characters(u"+-")); signs && *signs == u"-") sign = -1;
    auto c = divisor > 0 ? scanClockComponents(scanner, divisor, shortForm) : std::nullopt;
    if (!c) {
        scanner.setScanLocation(start);
        restore();
        return std::nullopt;
    }
    restore();
    return sign * (double(c->hours) * 3600 + double(c->minutes) * 60 + double(c->seconds) + double(c->fraction) / double(divisor));
}

const CharacterSet& tokenDelimiters() {
    static const CharacterSet& set =
        *new CharacterSet(CharacterSet::characters(u" \t\r\n~!@#$%^&*()_+{}|:\"<>?`1234567890-=[]\\;',./"));
    return set;
}

std::optional<std::u16string> scanToken(Scanner& scanner) {
    auto run = scanner.scanUpToCharacters(tokenDelimiters());
    if (!run) return std::nullopt;
    return trimming(*run, CharacterSet::whitespacesAndNewlines());
}

bool scanKeyword(Scanner& scanner, std::u16string_view word) {
    size_t start = scanner.scanLocation();
    auto token = scanToken(scanner);
    if (!token) return false;
    if (compareStrings(*token, word, caseInsensitiveCompare) == ComparisonResult::same) return true;
    scanner.setScanLocation(std::min(start, scanner.string().size()));
    return false;
}

std::u16string substringFrom(std::u16string_view text, size_t index) {
    if (index >= text.size()) return {};
    return std::u16string(text.substr(index));
}

void replaceOccurrences(AttributedString& text, std::u16string_view target, std::u16string_view replacement,
                        TextCase textCase) {
    const std::u16string& s = text.string();
    if (target.empty() || s.size() < target.size()) return;
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    auto matchesAt = [&](size_t i) {
        for (size_t k = 0; k < target.size(); ++k)
            if (textCase == TextCase::ignored ? lower(s[i + k]) != lower(target[k]) : s[i + k] != target[k])
                return false;
        return true;
    };
    std::vector<size_t> found;  // starts of the occurrences, left to right, without overlap
    for (size_t i = 0; i + target.size() <= s.size();) {
        if (matchesAt(i)) {
            found.push_back(i);
            i += target.size();
        } else {
            ++i;
        }
    }
    if (found.empty()) return;

    // One pass over the text and its runs: the kept pieces keep their runs, each replacement takes the attributes
    // of the first character it replaces.
    struct Run {
        size_t start, end;
        Attributes attributes;
    };
    std::vector<Run> runs;
    text.enumerateAttributes(text.fullRange(), [&](const Attributes& a, TextRange r, bool&) {
        runs.push_back({r.location, r.end(), a});
    });
    std::u16string out;
    out.reserve(s.size() + found.size() * replacement.size());
    std::vector<AttributedString::AttributeRun> outRuns;
    size_t run = 0;
    auto attributesAt = [&](size_t at) -> const Attributes* {
        while (run < runs.size() && runs[run].end <= at) ++run;
        return run < runs.size() && runs[run].start <= at ? &runs[run].attributes : nullptr;
    };
    auto emit = [&](std::u16string_view piece, const Attributes* attributes) {
        if (piece.empty()) return;
        out.append(piece);
        static const Attributes none;
        const Attributes& a = attributes ? *attributes : none;
        if (!outRuns.empty() && outRuns.back().attributes == a)
            outRuns.back().length += piece.size();
        else
            outRuns.push_back({piece.size(), a});
    };
    auto emitKept = [&](size_t from, size_t to) {
        while (from < to) {
            const Attributes* a = attributesAt(from);
            size_t until = a ? std::min(to, runs[run].end) : to;
            if (!a && run < runs.size()) until = std::min(to, std::max(from + 1, runs[run].start));
            emit(std::u16string_view(s).substr(from, until - from), a);
            from = until;
        }
    };
    size_t at = 0;
    for (size_t start : found) {
        emitKept(at, start);
        emit(replacement, attributesAt(start));
        at = start + target.size();
    }
    emitKept(at, s.size());
    text = AttributedString::fromRuns(std::move(out), std::move(outRuns));
}

std::optional<StereoLayout> stereoLayoutFromName(std::u16string_view name) {
    static const std::u16string separators = u" .,_-+(){}[]@";
    bool has3D = false;
    std::optional<StereoLayout> last;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && separators.find(name[i]) == std::u16string::npos) continue;
        std::u16string piece = lowercased(name.substr(start, i - start));
        if (piece == u"3d") has3D = true;
        else if (piece == u"sbs") last = StereoLayout::sideBySide;
        else if (piece == u"tab") last = StereoLayout::topAndBottom;
        start = i + 1;
    }
    if (has3D) return last.value_or(StereoLayout::sideBySide);
    if (containsString(name, u"half-sbs", caseInsensitiveCompare)) return StereoLayout::sideBySide;
    if (containsString(name, u"half-tab", caseInsensitiveCompare)) return StereoLayout::topAndBottom;
    return std::nullopt;
}

}  // namespace tavren
