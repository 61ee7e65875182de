#include "application/subtitles/loaders/SubtitleMarkup.h"
#include "application/subtitles/loaders/TextLoaders.h"

#include "application/foundation/TextScanning.h"
#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/RegularExpression.h"
#include "platform/foundation/StringCompare.h"

#include <cmath>

namespace tavren {

namespace {

constexpr size_t kSAMINpos = std::u16string::npos;

// Moves past the ">" that ends the tag the scanner is in. A tag never holds "<", so a tag left open ends at the
// next one: no scan runs through the rest of the file.
void skipTag(Scanner& scanner) {
    static const CharacterSet stops = CharacterSet::characters(u"<>");
    scanner.scanUpToCharacters(stops);
    scanner.scanString(u">");
}

struct Sync {
    double start = 0;
    double duration = 0;
};

// The attributes of a SYNC tag, the scanner just after its name: "Start" must come first; "End" may follow.
Sync parseSync(Scanner& scanner) {
    auto number = [&]() -> std::optional<int64_t> {
        scanner.scanString(u"=");
        scanner.scanString(u"\"");
        auto v = scanner.scanInt();
        scanner.scanString(u"\"");
        return v;
    };
    scanKeyword(scanner, u"start");
    int64_t S = number().value_or(0);
    std::optional<int64_t> E;
    if (scanKeyword(scanner, u"end")) E = number();
    skipTag(scanner);
    Sync sync;
    sync.start = double(S) / 1000;
    if (E && *E >= 1) sync.duration = (double(*E) - double(S)) / 1000;
    return sync;
}

std::u16string trimmedLineBreaks(std::u16string_view s) { return trimming(s, CharacterSet::newlines()); }

// The paragraphs of one SYNC, class name → text, in the order the classes first appear.
std::vector<std::pair<std::u16string, std::u16string>> parseParagraphs(Scanner& scanner) {
    const std::u16string& text = scanner.string();
    std::vector<std::pair<std::u16string, std::u16string>> result;
    std::map<std::u16string, size_t> indexes;  // class name → its entry in result
    std::optional<std::u16string> current = u"";
    size_t chunkStart = scanner.scanLocation();
    auto store = [&](size_t chunkEnd) {
        if (!current || chunkEnd <= chunkStart) return;
        std::u16string chunk = trimmedLineBreaks(std::u16string_view(text).substr(chunkStart, chunkEnd - chunkStart));
        if (!chunk.empty()) {
            auto [it, added] = indexes.try_emplace(*current, result.size());
            if (!added)
                result[it->second].second = std::move(chunk);
            else
                result.emplace_back(*current, std::move(chunk));
        }
        current.reset();
    };
    size_t searchFrom = chunkStart;
    while (true) {
        size_t lt = text.find(u'<', searchFrom);
        if (lt == kSAMINpos) {
            store(text.size());
            scanner.setScanLocation(text.size());
            break;
        }
        scanner.setScanLocation(lt + 1);
        bool closing = bool(scanner.scanString(u"/"));
        if (scanKeyword(scanner, u"p")) {
            store(lt);
            if (!closing) {
                size_t at = scanner.scanLocation();
                std::optional<std::u16string> value;
                if (scanner.scanString(u"class") && scanner.scanString(u"=")) value = scanTagValue(scanner, u'>');
                if (value)
                    current = trimming(*value, CharacterSet::characters(u" \t\""));
                else
                    scanner.setScanLocation(at);
            }
            skipTag(scanner);
            chunkStart = scanner.scanLocation();
            searchFrom = chunkStart;
        } else if (scanKeyword(scanner, u"sync") || scanKeyword(scanner, u"body") || scanKeyword(scanner, u"sami")) {
            store(lt);
            scanner.setScanLocation(lt);
            break;
        } else {
            searchFrom = lt + 1;  // any other tag stays in the chunk
        }
    }
    return result;
}

// One class rule of the STYLE block (".NAME { property: value; ... }"); none when no rule starts here.
std::optional<std::map<std::u16string, std::u16string>> parseStyleRule(Scanner& scanner) {
    if (!scanner.scanString(u".")) return std::nullopt;
    scanner.scanString(u"\"");
    auto name = scanToken(scanner);
    scanner.scanString(u"\"");
    if (!name || name->empty()) return std::nullopt;
    std::map<std::u16string, std::u16string> rule;
    rule[u"class"] = *name;
    if (!scanner.scanString(u"{")) return rule;
    static const CharacterSet valueStops = CharacterSet::characters(u";}<");
    while (!scanner.scanString(u"}")) {
        auto property = scanToken(scanner);
        bool read = false;
        if (property && scanner.scanString(u":")) {
            auto value = scanner.scanUpToCharacters(valueStops);
            if (scanner.scanString(u";")) {
                rule[lowercased(*property)] = trimming(value.value_or(u""), CharacterSet::whitespaces());
                read = true;
            }
        }
        if (!read) {
            // A property that does not read ("font-size" stops at its "-") ends this rule; the next one starts
            // after its closing brace.
            static const CharacterSet ruleEnd = CharacterSet::characters(u"}<");
            scanner.scanUpToCharacters(ruleEnd);
            scanner.scanString(u"}");
            break;
        }
    }
    return rule;
}

std::optional<LanguageCode> languageOfTag(const std::u16string& tag) {
    std::string utf8 = toUtf8(tag);
    if (auto code = LanguageCode::initWithLocale(utf8)) return code;
    static const std::u16string separators = u" \t.,_-+(){}[]@";
    size_t start = 0;
    for (size_t i = 0; i <= tag.size(); ++i) {
        if (i < tag.size() && separators.find(tag[i]) == kSAMINpos) continue;
        if (i > start) {
            std::string part = toUtf8(std::u16string_view(tag).substr(start, i - start));
            if (auto code = LanguageCode::init(part)) return code;
            if (auto code = LanguageCode::nameLookup(part)) return code;
        }
        start = i + 1;
    }
    return std::nullopt;
}

}  // namespace

bool SubtitleLoader_SAMI::canLoad(std::u16string_view text) {
    static const platform::RegularExpression expression =
        *platform::RegularExpression::make(std::u16string_view(u"<[\\s\\t]*[Ss][Yy][Nn][Cc][\\s\\t]+.*?>"));
    return expression.firstMatch(text).has_value();
}

std::optional<AttributedString> SubtitleLoader_SAMI::makeString(std::u16string_view text) {
    AttributedString string{std::u16string(text)};
    replaceOccurrences(string, u"\r", u"", TextCase::kept);
    replaceOccurrences(string, u"\n", u"", TextCase::kept);
    std::optional<Point> ignored;
    parseHTMLTags(string);
    parseBraceTags(string, ignored);
    parseOverrideTags(string, nullptr, ignored);
    if (string.empty() || string.string() == u" ") return std::nullopt;
    return string;
}

std::optional<SubtitleLoader::ParsedText> SubtitleLoader_SAMI::parseText(std::u16string_view text) {
    auto string = makeString(text);
    if (!string) return std::nullopt;
    return ParsedText{std::move(*string), std::nullopt};
}

std::vector<std::shared_ptr<SubtitleTrack>> SubtitleLoader_SAMI::load(std::u16string_view source, const Options* options) {
    if (options) apply(*options);
    const std::u16string text(source);
    Scanner scanner(text);

    std::vector<std::shared_ptr<SubtitleTrack>> tracks;
    std::vector<std::vector<Subtitle>> lists;  // per track
    std::map<std::u16string, size_t> classTracks;
    // No file makes more than maximumTrackCount tracks: the style rules and classes past that many are ignored, and so
    // is the text of those classes.
    auto newTrack = [&]() -> std::optional<size_t> {
        if (tracks.size() >= maximumTrackCount) return std::nullopt;
        tracks.push_back(makeTrack());
        lists.emplace_back();
        return tracks.size() - 1;
    };

    size_t pos = 0;
    while (pos < text.size()) {
        size_t lt = text.find(u'<', pos);
        if (lt == kSAMINpos) break;
        scanner.setScanLocation(lt + 1);
        if (scanner.scanString(u"/")) {
            pos = scanner.scanLocation();
            continue;
        }
        auto name = scanToken(scanner);
        if (!name || name->empty()) {
            skipTag(scanner);
            pos = std::max(scanner.scanLocation(), lt + 1);
            continue;
        }
        std::u16string tag = lowercased(*name);
        if (tag == u"sync") {
            Sync sync = parseSync(scanner);
            auto paragraphs = parseParagraphs(scanner);
            for (const auto& [className, paragraph] : paragraphs) {
                std::optional<size_t> index;
                if (auto it = classTracks.find(className); it != classTracks.end()) {
                    index = it->second;
                } else if (!className.empty()) {
                    index = newTrack();
                    if (!index) continue;
                    tracks[*index]->setExtraInfo(toUtf8(className));
                    classTracks[className] = *index;
                } else {
                    index = tracks.empty() ? newTrack() : tracks.size() - 1;
                }
                auto& list = lists[*index];
                double start = sync.start;
                if (!list.empty()) {
                    Subtitle& p = list.back();
                    double end = p.start() + p.duration();
                    if (!std::isfinite(end)) end = p.start();
                    double M = std::max(end, sync.start);
                    if (p.duration() == 0) {
                        double T = M < 0 ? p.start() + 2 : M;
                        p.timeRange.duration = Time(T - p.start());
                        start = T;
                    } else {
                        start = M;
                    }
                }
                if (auto string = makeString(paragraph))
                    list.push_back(Subtitle::text(TimeRange(Time(start), Time(sync.duration)), std::move(*string)));
            }
            pos = std::max(scanner.scanLocation(), lt + 1);
        } else if (tag == u"style") {
            skipTag(scanner);
            // Up to the first "." or ">", not past the block's end tag.
            size_t at = scanner.scanLocation();
            while (at < text.size() && text[at] != u'.' && text[at] != u'>' &&
                   !(text[at] == u'<' && at + 1 < text.size() && text[at + 1] == u'/'))
                ++at;
            scanner.setScanLocation(at);
            while (auto rule = parseStyleRule(scanner)) {
                const std::u16string& className = (*rule)[u"class"];
                auto index = newTrack();
                if (!index) continue;
                auto& track = tracks[*index];
                track->setTitle(toUtf8((*rule)[u"name"]));
                if (auto lang = rule->find(u"lang"); lang != rule->end()) {
                    if (auto code = languageOfTag(lang->second)) track->setLanguageCode(code);
                    track->setExtraInfo(toUtf8(className + u", " + lang->second));
                } else {
                    track->setExtraInfo(toUtf8(className));
                }
                classTracks[className] = *index;
            }
            pos = std::max(scanner.scanLocation(), lt + 1);
        } else {
            pos = std::max(scanner.scanLocation(), lt + 1);
        }
    }

    for (size_t i = 0; i < tracks.size(); ++i) finishTrack(tracks[i], std::move(lists[i]));
    return tracks;
}

}  // namespace tavren
