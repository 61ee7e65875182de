#include "application/subtitles/loaders/SubtitleMarkup.h"
#include "application/subtitles/loaders/TextLoaders.h"

#include "application/foundation/Attributer.h"
#include "application/foundation/ColorNames.h"
#include "application/foundation/TextScanning.h"
#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/StringCompare.h"
#include "platform/foundation/TextLines.h"

#include <cmath>
#include <limits>

namespace tavren {

namespace {

bool startsWithWEBVTT(std::u16string_view text) {
    size_t i = 0;
    const CharacterSet skip = CharacterSet::whitespacesAndNewlines();
    while (i < text.size() && skip.contains(text[i])) ++i;
    return compareStrings(text.substr(i, 6), u"WEBVTT", caseInsensitiveCompare) == ComparisonResult::same;
}

// A STYLE rule from the scanner's position ("::cue(selector) { color: value; ... }"); blanks and line breaks between
// its parts are skipped. Nothing when the line is not a rule; a rule without a kept property is not stored. The
// scanner holds the rule's stretch of the block only (see readStyleBlock).
void readStyleRule(Scanner& scanner, std::map<std::u16string, SubtitleLoader_WebVTT::Rule>& styles) {
    if (!scanner.scanString(u"::") || !scanner.scanString(u"cue") || !scanner.scanString(u"(")) return;
    // Every part of a rule ends at the end of its line at the latest, so a malformed rule costs one line.
    static const CharacterSet selectorStops = CharacterSet::characters(u"){\r\n");
    auto selectorRun = scanner.scanUpToCharacters(selectorStops);
    if (!selectorRun) return;
    std::u16string selector = trimming(*selectorRun, CharacterSet::whitespaces());
    if (selector.empty() || !scanner.scanString(u")") || !scanner.scanString(u"{")) return;
    SubtitleLoader_WebVTT::Rule rule;
    static const CharacterSet valueStops = CharacterSet::characters(u";}\r\n");
    while (!scanner.isAtEnd()) {
        if (scanner.scanString(u"}")) {
            if (!rule.empty()) styles.insert_or_assign(selector, rule);
            return;
        }
        if (scanner.scanString(u"color")) {
            scanner.scanString(u":");
            auto value = scanner.scanUpToCharacters(valueStops);
            if (scanner.scanString(u";")) {
                if (value) rule.insert_or_assign("color", colorFromWebVTTColor(trimming(*value, CharacterSet::whitespaces())));
            }
            // A value that runs into the end of the rule has no ";" and is dropped.
            continue;
        }
        scanner.scanUpToCharacters(valueStops);
        if (!scanner.scanString(u";")) {
            if (scanner.scanString(u"}") && !rule.empty()) styles.insert_or_assign(selector, rule);
            return;
        }
    }
}

// The rules of one STYLE block. A rule may run over several lines, but never into the next line that starts a rule
// ("::" after its blanks) nor past the end of the block: each rule is read from a scanner over that stretch alone,
// so the stretches do not overlap and a block costs time in proportion to its length, however its rules are broken.
void readStyleBlock(const std::u16string& text, const std::vector<size_t>& ruleStarts, size_t blockEnd,
                    std::map<std::u16string, SubtitleLoader_WebVTT::Rule>& styles) {
    for (size_t i = 0; i < ruleStarts.size(); ++i) {
        size_t from = ruleStarts[i];
        size_t to = i + 1 < ruleStarts.size() ? ruleStarts[i + 1] : blockEnd;
        if (to <= from) continue;
        Scanner scanner(text.substr(from, to - from));
        readStyleRule(scanner, styles);
    }
}

}  // namespace

Color colorFromWebVTTColor(std::u16string_view text) {
    Scanner scanner{std::u16string(text)};
    scanner.setCharactersToBeSkipped(CharacterSet::whitespaces());
    if (scanner.scanString(u"rgb") && scanner.scanString(u"(")) {
        auto r = scanner.scanInt();
        if (r && scanner.scanString(u",")) {
            auto g = scanner.scanInt();
            if (g && scanner.scanString(u",")) {
                auto b = scanner.scanInt();
                if (b && scanner.scanString(u")")) {
                    auto channel = [](int64_t v) { return double(std::clamp<int64_t>(v, 0, 255)) / 255; };
                    return Color::rgb(channel(*r), channel(*g), channel(*b));
                }
            }
        }
    }
    return colorFromCSS(text);
}

void parseWebVTTTags(AttributedString& text, const std::map<std::u16string, SubtitleLoader_WebVTT::Rule>& styles) {
    const std::u16string s = text.string();
    if (s.find(u'<') != std::u16string::npos) {
        MarkupBuffer buffer(text);
        Attributer runs(buffer);
        const std::string key = SubtitleAttributeKey::textColor;
        size_t pos = 0;
        while (true) {
            size_t lt = s.find(u'<', pos);
            if (lt == std::u16string::npos) break;
            size_t i = lt + 1;
            bool closing = i < s.size() && s[i] == u'/';
            if (closing) ++i;
            size_t gt = s.find(u'>', i);
            if (gt == std::u16string::npos) break;
            std::u16string name = trimming(std::u16string_view(s).substr(i, gt - i), CharacterSet::whitespaces());
            if (auto it = styles.find(name); it != styles.end()) {
                if (auto color = it->second.find("color"); color != it->second.end()) {
                    if (closing)
                        runs.close(key, lt);
                    else
                        runs.open(key, gt + 1, AttributeValue(color->second), lt);
                }
            }
            buffer.edit({lt, gt + 1 - lt});
            pos = gt + 1;
        }
        runs.close(0, true);
        if (buffer.hasWork()) text = buffer.finish();
    }
    if (text.string().find(u'&') != std::u16string::npos) {
        for (auto [from, to] : {std::pair{u"&lt;", u"<"}, {u"&lt", u"<"}, {u"&gt;", u">"}, {u"&gt", u">"},
                                {u"&nbsp;", u""}, {u"&nbsp", u""}})
            replaceOccurrences(text, from, to);
    }
}

bool SubtitleLoader_WebVTT::canLoad(std::u16string_view text) { return startsWithWEBVTT(text); }

std::optional<SubtitleLoader::ParsedText> SubtitleLoader_WebVTT::parseText(std::u16string_view text) {
    AttributedString string{std::u16string(text)};
    parseWebVTTTags(string, styles);
    if (string.empty()) return std::nullopt;
    return ParsedText{std::move(string), std::nullopt};
}

std::vector<std::shared_ptr<SubtitleTrack>> SubtitleLoader_WebVTT::load(std::u16string_view source, const Options* options) {
    if (options) apply(*options);
    if (!startsWithWEBVTT(source)) return {};
    const std::u16string text(source);
    Scanner scanner(text);
    scanner.setCharactersToBeSkipped(CharacterSet::whitespaces());
    // The lines of the STYLE block being read that start a rule; the block is read when it ends.
    std::vector<size_t> ruleStarts;
    auto endStyleBlock = [&](size_t blockEnd) {
        readStyleBlock(text, ruleStarts, blockEnd, styles);
        ruleStarts.clear();
    };

    const double nan = std::numeric_limits<double>::quiet_NaN();
    Section section = Section::none;
    double start = nan, duration = nan;
    TextRange range{0, 0};
    std::vector<Subtitle> subtitles;

    auto add = [&] {
        if (!std::isfinite(start) || !std::isfinite(duration) || range.length == 0) return;
        AttributedString cue(text.substr(range.location, range.length));
        parseWebVTTTags(cue, styles);
        if (cue.empty()) return;
        subtitles.push_back(Subtitle::text(TimeRange(Time(start), Time(duration)), std::move(cue)));
    };
    const CharacterSet tokenStops = CharacterSet::characters(u":\r\n ");

    enumerateLines(text, [&](const TextLine& line, bool&) {
        if (line.contents.length == 0) {
            if (section == Section::content) add();
            if (section == Section::style) endStyleBlock(line.contents.location);
            section = Section::none;
            return;
        }
        size_t lineEnd = line.contents.end();
        switch (section) {
        case Section::none: {
            scanner.setScanLocation(line.contents.location);
            if (auto token = scanner.scanUpToCharacters(tokenStops)) {
                std::u16string word = lowercased(*token);
                if (word == u"style") {
                    section = Section::style;
                    return;
                }
                if (word == u"note") {
                    section = Section::comment;
                    return;
                }
            }
            scanner.setScanLocation(line.contents.location);
            std::optional<double> t1, t2;
            if ((t1 = scanSignedClockTime(scanner, 1000, false)) && scanner.scanLocation() <= lineEnd &&
                scanner.scanString(u"-->") && (t2 = scanSignedClockTime(scanner, 1000, false)) &&
                scanner.scanLocation() <= lineEnd) {
                start = *t1;
                duration = *t2 - *t1;
                range = {line.enclosing.end(), 0};
                section = Section::content;
            }
            break;
        }
        case Section::style: {
            // Only a line that begins with "::" (after blanks) can start a rule; a line of blanks only starts none.
            static const CharacterSet blanks = CharacterSet::whitespaces();
            size_t at = line.contents.location;
            while (at < lineEnd && blanks.contains(text[at])) ++at;
            if (lineEnd - at >= 2 && text[at] == u':' && text[at + 1] == u':') ruleStarts.push_back(at);
            break;
        }
        case Section::comment: break;
        case Section::content:
            if (lineEnd > range.location) range.length = lineEnd - range.location;
            break;
        }
    });
    if (section == Section::content) add();
    if (section == Section::style) endStyleBlock(text.size());

    if (subtitles.empty()) return {};
    auto track = makeTrack();
    finishTrack(track, std::move(subtitles));
    return {track};
}

}  // namespace tavren
