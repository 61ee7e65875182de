#include "application/foundation/TextScanning.h"

#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/StringCompare.h"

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

void replaceOccurrences(AttributedString& text, std::u16string_view target, std::u16string_view replacement) {
    if (target.empty()) return;
    std::vector<TextRange> found;
    size_t from = 0;
    while (from < text.length()) {
        auto r = findString(text.string(), target, caseInsensitiveCompare, TextRange{from, text.length() - from});
        if (!r) break;
        found.push_back(*r);
        from = r->end() > from ? r->end() : from + 1;
    }
    for (auto it = found.rbegin(); it != found.rend(); ++it) text.replaceCharacters(*it, replacement);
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
