#include "application/subtitles/loaders/ASSLoader.h"

#include "application/foundation/TextScanning.h"
#include "application/subtitles/loaders/SubtitleMarkup.h"
#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/StringCompare.h"
#include "platform/foundation/TextLines.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>

namespace tavren {

namespace {

namespace Key = SubtitleAttributeKey;

bool startsWith(std::u16string_view s, std::u16string_view p) { return s.substr(0, p.size()) == p; }

std::u16string trimmed(std::u16string_view s) { return trimming(s, CharacterSet::whitespacesAndNewlines()); }

std::u16string_view withoutLeadingSpace(std::u16string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
    return s.substr(i);
}

// The comma-separated fields of a "Format:" line.
std::vector<std::u16string> formatFields(std::u16string_view rest) {
    std::vector<std::u16string> fields;
    size_t start = 0;
    while (true) {
        size_t comma = rest.find(u',', start);
        std::u16string_view field = rest.substr(start, comma == std::u16string_view::npos ? rest.npos : comma - start);
        size_t end = field.find_first_of(u"\r\n");
        if (end != std::u16string_view::npos) field = field.substr(0, end);
        fields.push_back(trimmed(field));
        if (comma == std::u16string_view::npos) break;
        start = comma + 1;
    }
    return fields;
}

// A whole integer (optional sign), nothing else.
std::optional<int64_t> wholeInteger(std::u16string_view s) {
    Scanner scanner{std::u16string(s)};
    auto v = scanner.scanInt();
    if (!v || !scanner.isAtEnd()) return std::nullopt;
    return v;
}

bool hasUnsupportedTag(std::u16string_view text) {
    size_t pos = 0;
    while (true) {
        size_t lb = text.find(u'{', pos);
        if (lb == std::u16string_view::npos) return false;
        size_t rb = text.find(u'}', lb + 1);
        std::u16string_view block = text.substr(lb + 1, rb == std::u16string_view::npos ? text.npos : rb - lb - 1);
        size_t k = block.find(u'\\');
        while (k != std::u16string_view::npos) {
            size_t t = k + 1;
            while (t < block.size() && block[t] >= u'0' && block[t] <= u'9') ++t;
            size_t n = t;
            while (n < block.size() && ((block[n] >= u'a' && block[n] <= u'z') || (block[n] >= u'A' && block[n] <= u'Z'))) ++n;
            std::u16string name = lowercased(block.substr(t, n - t));
            if (name == u"clip" || name == u"iclip" || name == u"move" || name == u"org" || name == u"p" || name == u"pbo")
                return true;
            k = block.find(u'\\', std::max(n, k + 1));
        }
        if (rb == std::u16string_view::npos) return false;
        pos = rb + 1;
    }
}

struct EventFields {
    std::vector<std::u16string> names;
};

// One "Dialogue:" line (after the prefix) read by the event field names.
struct Event {
    double start = 0, end = 0;
    std::u16string style;
    std::u16string text;
};
std::optional<Event> readDialogue(std::u16string_view rest, const std::vector<std::u16string>& names) {
    Scanner scanner{std::u16string(rest)};
    scanner.setCharactersToBeSkipped(CharacterSet::whitespaces());
    std::optional<double> start, end;
    Event event;
    bool hasText = false;
    for (const auto& name : names) {
        if (name == u"Start" || name == u"End") {
            auto t = scanSignedClockTime(scanner, 100, false);
            if (!t) return std::nullopt;
            (name == u"Start" ? start : end) = t;
        } else if (name == u"Style") {
            event.style = trimmed(scanner.scanUpToString(u",").value_or(u""));
        } else if (name == u"Text") {
            event.text = std::u16string(rest.substr(std::min(scanner.scanLocation(), rest.size())));
            hasText = true;
            break;
        } else {
            scanner.scanUpToString(u",");
        }
        scanner.scanString(u",");
    }
    if (!start || !end || !std::isfinite(*start) || !std::isfinite(*end) || *start == *end || !hasText || event.text.empty())
        return std::nullopt;
    event.start = *start;
    event.end = *end;
    return event;
}

}  // namespace

SubtitleLoader_ASS::SubtitleLoader_ASS() : codecID(AV_CODEC_ID_ASS) {}

DispatchGroup& SubtitleLoader_ASS::backgroundLoads() {
    static DispatchGroup* group = new DispatchGroup();
    return *group;
}

void SubtitleLoader_ASS::apply(const Options& options) {
    SubtitleLoader::apply(options);
    fonts = options.fonts;
}

bool SubtitleLoader_ASS::canLoad(std::u16string_view text) {
    return text.find(u"[V4+ Styles]") != std::u16string_view::npos || text.find(u"[V4 Styles]") != std::u16string_view::npos;
}

void SubtitleLoader_ASS::parseScriptHeader(std::u16string_view text) {
    enum class Section { info, styles, other } section = Section::info;
    int64_t resX = 0, resY = 0;
    enumerateLines(text, [&](const TextLine& l, bool& stop) {
        if (section == Section::other) {
            stop = true;
            return;
        }
        std::u16string_view line = withoutLeadingSpace(text.substr(l.contents.location, l.contents.length));
        auto tryHeader = [&] {
            if (line.empty() || line.front() != u'[') return;
            size_t close = line.find(u']');
            if (close == std::u16string_view::npos) return;
            std::u16string_view name = line.substr(1, close - 1);
            if (name == u"Script Info")
                section = Section::info;
            else if (name == u"V4+ Styles" || name == u"V4 Styles")
                section = Section::styles;
            else
                section = Section::other;
        };
        if (section == Section::info) {
            for (auto [prefix, target] : {std::pair{u"PlayResX:", &resX}, {u"PlayResY:", &resY}})
                if (startsWith(line, prefix)) {
                    Scanner s{std::u16string(line.substr(std::u16string_view(prefix).size()))};
                    if (auto v = s.scanInt()) *target = *v;
                    return;
                }
            tryHeader();
        } else {
            if (startsWith(line, u"Style:")) {
                if (styleKeys.empty()) return;
                std::u16string_view rest = line.substr(6);
                std::optional<std::u16string> name;
                Attributes attributes;
                std::optional<Color> outline;
                std::optional<int64_t> shadow;
                size_t at = 0;
                for (const auto& key : styleKeys) {
                    size_t comma = rest.find(u',', at);
                    std::u16string value = trimmed(rest.substr(at, comma == rest.npos ? rest.npos : comma - at));
                    at = comma == rest.npos ? rest.size() : comma + 1;
                    if (key == u"Name") name = value;
                    else if (key == u"Bold") attributes[Key::bold] = value != u"0";
                    else if (key == u"Italic") attributes[Key::italic] = value != u"0";
                    else if (key == u"Underline") attributes[Key::underline] = value != u"0";
                    else if (key == u"StrikeOut") attributes[Key::strikethrough] = value != u"0";
                    else if (key == u"PrimaryColour") attributes[Key::textColor] = colorFromASS(value + u"&");
                    else if (key == u"OutlineColour") attributes[Key::strokeColor] = *(outline = colorFromASS(value + u"&"));
                    else if (key == u"Outline") {
                        if (auto v = wholeInteger(value)) attributes[Key::strokeWidth] = *v;
                    } else if (key == u"Shadow") {
                        shadow = wholeInteger(value);
                    }
                }
                if (shadow && *shadow >= 1)
                    attributes[Key::shadow] = Shadow{{0, 0}, double(*shadow), outline.value_or(Color::black())};
                if (name) allStyles.insert_or_assign(*name, std::move(attributes));
                return;
            }
            if (startsWith(line, u"Format:")) {
                styleKeys = formatFields(line.substr(7));
                return;
            }
            tryHeader();
        }
    });
    if (resX == 0 && resY == 0)
        encodedSize = {384, 288};
    else if (resX == 1280 && resY == 0)
        encodedSize = {1280, 1024};
    else if (resY == 0)
        encodedSize = {double(resX), double(resX * 3 / 4)};
    else if (resX == 0 && resY == 1024)
        encodedSize = {1280, 1024};
    else if (resX == 0)
        encodedSize = {double(4 * resY / 3), double(resY)};
    else
        encodedSize = {double(resX), double(resY)};
}

std::optional<SubtitleLoader::ParsedText> SubtitleLoader_ASS::makeEventString(std::u16string_view text, const Attributes* style) {
    if (hasUnsupportedTag(text)) return std::nullopt;
    AttributedString string{std::u16string(text)};
    std::optional<Point> position;
    parseOverrideTags(string, style, position);
    if (string.empty()) return std::nullopt;
    return ParsedText{std::move(string), position};
}

std::vector<std::shared_ptr<SubtitleTrack>> SubtitleLoader_ASS::load(std::u16string_view source, const Options* options) {
    if (options) apply(*options);
    parseScriptHeader(source);
    auto track = makeTrack();

    // The event pass: from a line onwards, adds every event to the track; stops after the first subtitle when
    // asked, and tells where it stopped.
    struct Pass {
        std::shared_ptr<const std::u16string> text;
        std::shared_ptr<SubtitleTrack> track;
        std::map<std::u16string, Attributes> styles;
        std::vector<std::u16string> fields;

        size_t run(size_t from, bool stopAfterFirst) {
            const std::u16string& t = *text;
            size_t stoppedAt = t.size();
            enumerateLines(std::u16string_view(t).substr(from), [&](const TextLine& l, bool& stop) {
                std::u16string_view line = withoutLeadingSpace(std::u16string_view(t).substr(from + l.contents.location, l.contents.length));
                if (startsWith(line, u"Format:")) {
                    fields = formatFields(line.substr(7));
                    return;
                }
                if (!startsWith(line, u"Dialogue:")) return;
                auto event = readDialogue(line.substr(9), fields);
                if (!event) return;
                auto it = styles.find(event->style);
                auto content = makeEventString(event->text, it == styles.end() ? nullptr : &it->second);
                if (!content) return;
                track->addSubtitle(Subtitle::text(TimeRange(Time(event->start), Time(event->end - event->start)),
                                                  std::move(content->text), content->position));
                if (stopAfterFirst) {
                    stoppedAt = from + l.enclosing.end();
                    stop = true;
                }
            });
            return stoppedAt;
        }
    };
    auto pass = std::make_shared<Pass>(Pass{std::make_shared<const std::u16string>(source), track, allStyles, {}});
    size_t rest = pass->run(0, true);
    if (rest < pass->text->size())
        DispatchQueue::global()->async(backgroundLoads(), [pass, rest] { pass->run(rest, false); });
    return {track};
}

void SubtitleLoader_ASS::initWithStream(const AVStream* stream, const Options* options, double start) {
    if (stream && stream->codecpar) codecID = int(stream->codecpar->codec_id);
    SubtitleLoader::initWithStream(stream, options, start);
}

void SubtitleLoader_ASS::decodeHeader(std::string_view data) {
    if (auto text = decodeText(data)) {
        parseScriptHeader(*text);
        if (embeddedTrack) embeddedTrack->setEncodedSize(encodedSize);
    }
}

std::vector<Subtitle> SubtitleLoader_ASS::decodePacket(std::string_view data, double start, double duration) {
    auto decoded = decodeText(data);
    if (!decoded) return {};
    // A seek leaves the events of the old position behind; the script's own renderer drops them with this flag.
    updateMask.remove(UpdateMask::flushEvents);
    std::u16string_view text = *decoded;
    size_t skip = 8, styleField = 2;
    if (codecID != AV_CODEC_ID_ASS) {
        std::u16string_view trimmedText = withoutLeadingSpace(text);
        if (startsWith(trimmedText, u"Dialogue:")) text = trimmedText.substr(9);
        skip = 9;
        styleField = 3;
    }
    size_t at = 0;
    std::u16string style;
    for (size_t field = 0; field < skip; ++field) {
        size_t comma = text.find(u',', at);
        if (comma == std::u16string_view::npos) return {};
        if (field == styleField) style = trimmed(text.substr(at, comma - at));
        at = comma + 1;
    }
    auto it = allStyles.find(style);
    auto content = makeEventString(text.substr(at), it == allStyles.end() ? nullptr : &it->second);
    if (!content) return {};
    return addEmbedded(std::move(*content), start, duration);
}

void SubtitleLoader_ASS::reset() { updateMask.insert(UpdateMask::flushEvents); }

}  // namespace tavren
