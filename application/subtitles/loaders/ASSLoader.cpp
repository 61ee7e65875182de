#include "application/subtitles/loaders/ASSLoader.h"

#include "application/foundation/TextScanning.h"
#include "application/subtitles/model/Libass.h"
#include "application/subtitles/loaders/SubtitleMarkup.h"
#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/StringCompare.h"
#include "platform/foundation/TextLines.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <cmath>

namespace tavren {

namespace {

namespace Key = SubtitleAttributeKey;

bool assStartsWith(std::u16string_view s, std::u16string_view p) { return s.substr(0, p.size()) == p; }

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

// The field names of a styles "Format:" line, read once per Format line: the kind of each field, and for each field
// the kinds of the fields from it to the end (a bit per kind).
struct StyleFields {
    enum class Kind : uint8_t {
        name, bold, italic, underline, strikeOut, primaryColour, outlineColour, outline, shadow, other
    };
    static constexpr size_t kindCount = 10;
    std::vector<Kind> kinds;
    std::vector<uint32_t> kindsFrom;

    explicit StyleFields(const std::vector<std::u16string>& keys) {
        kinds.reserve(keys.size());
        for (const auto& key : keys)
            kinds.push_back(key == u"Name"            ? Kind::name
                            : key == u"Bold"          ? Kind::bold
                            : key == u"Italic"        ? Kind::italic
                            : key == u"Underline"     ? Kind::underline
                            : key == u"StrikeOut"     ? Kind::strikeOut
                            : key == u"PrimaryColour" ? Kind::primaryColour
                            : key == u"OutlineColour" ? Kind::outlineColour
                            : key == u"Outline"       ? Kind::outline
                            : key == u"Shadow"        ? Kind::shadow
                                                      : Kind::other);
        kindsFrom.assign(kinds.size() + 1, 0);
        for (size_t i = kinds.size(); i-- > 0;) kindsFrom[i] = kindsFrom[i + 1] | (1u << unsigned(kinds[i]));
    }
};

// The field names of an events "Format:" line, read once per Format line: the kind of each field and, for a
// dialogue line whose text is used up before its fields are, what its remaining fields still make of it.
struct EventFields {
    enum class Kind : uint8_t { start, end, style, text, other };
    std::vector<Kind> kinds;
    // For each field i: the first field from i on that is a time or the text (kinds.size() for none), and whether a
    // Style field stands between i and that one.
    std::vector<size_t> nextTimeOrText;
    std::vector<bool> styleBeforeNext;

    EventFields() = default;
    explicit EventFields(const std::vector<std::u16string>& names) {
        kinds.reserve(names.size());
        for (const auto& name : names)
            kinds.push_back(name == u"Start" ? Kind::start
                            : name == u"End" ? Kind::end
                            : name == u"Style" ? Kind::style
                            : name == u"Text" ? Kind::text
                                              : Kind::other);
        nextTimeOrText.assign(kinds.size() + 1, kinds.size());
        styleBeforeNext.assign(kinds.size() + 1, false);
        for (size_t i = kinds.size(); i-- > 0;) {
            bool significant = kinds[i] != Kind::style && kinds[i] != Kind::other;
            nextTimeOrText[i] = significant ? i : nextTimeOrText[i + 1];
            styleBeforeNext[i] = !significant && (kinds[i] == Kind::style || styleBeforeNext[i + 1]);
        }
    }
};

// One "Dialogue:" line (after the prefix) read by the event field names.
struct Event {
    double start = 0, end = 0;
    std::u16string style;
    std::u16string text;
};
std::optional<Event> readDialogue(std::u16string_view rest, const EventFields& fields) {
    Scanner scanner{std::u16string(rest)};
    scanner.setCharactersToBeSkipped(CharacterSet::whitespaces());
    // Past this only skipped characters are left: every field from there on reads nothing. (Never destroyed: the
    // background pass may still read while the process exits.)
    static const CharacterSet& blanks = *new CharacterSet(CharacterSet::whitespaces());
    size_t usedUp = rest.size();
    while (usedUp > 0 && blanks.contains(rest[usedUp - 1])) --usedUp;
    std::optional<double> start, end;
    Event event;
    bool hasText = false;
    const auto& kinds = fields.kinds;
    for (size_t i = 0; i < kinds.size(); ++i) {
        if (scanner.scanLocation() >= usedUp) {
            // The line is used up: no time reads any more, a Style field reads an empty name, and a Text field
            // takes the blanks left. The fields in between change nothing, so they are not walked one by one.
            size_t next = fields.nextTimeOrText[i];
            if (next < kinds.size() && kinds[next] == EventFields::Kind::text) {
                if (fields.styleBeforeNext[i]) event.style.clear();
                event.text = std::u16string(rest.substr(std::min(scanner.scanLocation(), rest.size())));
                hasText = true;
            }
            if (next < kinds.size() && kinds[next] != EventFields::Kind::text) return std::nullopt;
            break;
        }
        switch (kinds[i]) {
        case EventFields::Kind::start:
        case EventFields::Kind::end: {
            auto t = scanSignedClockTime(scanner, 100, false);
            if (!t) return std::nullopt;
            (kinds[i] == EventFields::Kind::start ? start : end) = t;
            break;
        }
        case EventFields::Kind::style: event.style = trimmed(scanner.scanUpToString(u",").value_or(u"")); break;
        case EventFields::Kind::text:
            event.text = std::u16string(rest.substr(std::min(scanner.scanLocation(), rest.size())));
            hasText = true;
            break;
        case EventFields::Kind::other: scanner.scanUpToString(u","); break;
        }
        if (hasText) break;
        scanner.scanString(u",");
    }
    if (!start || !end || !std::isfinite(*start) || !std::isfinite(*end) || *start == *end || !hasText || event.text.empty())
        return std::nullopt;
    event.start = *start;
    event.end = *end;
    return event;
}

// What libass is handed of a script: the Style and Dialogue lines rewritten to the fields libass reads.
namespace forRenderer {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view trimmedBytes(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string_view withoutLeadingBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// The field names libass reads on Style lines and on Dialogue lines.
constexpr std::string_view styleNames[] = {
    "Name", "Fontname", "Fontsize", "PrimaryColour", "SecondaryColour", "OutlineColour", "TertiaryColour",
    "BackColour", "Bold", "Italic", "Underline", "StrikeOut", "ScaleX", "ScaleY", "Spacing", "Angle", "BorderStyle",
    "Outline", "Shadow", "Alignment", "Justify", "MarginL", "MarginR", "MarginV", "Encoding", "AlphaLevel", "Blur"};
constexpr std::string_view eventNames[] = {"Marked", "Layer",   "Start",   "End",     "Style", "Name",
                                           "Actor",  "MarginL", "MarginR", "MarginV", "Effect", "Text"};

// The fields kept of one Format line, with the Format line naming them.
struct Kept : SubtitleLoader_ASS::RendererFields {
    std::string formatLine;
};

// `leading`: how many first fields are kept whatever their names (libass skips them by position, not by name).
template <size_t N>
Kept keptFields(std::string_view rest, const std::string_view (&names)[N], bool events, size_t leading = 0) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (true) {
        size_t comma = rest.find(',', at);
        fields.push_back(trimmedBytes(rest.substr(at, comma == rest.npos ? rest.npos : comma - at)));
        if (comma == rest.npos) break;
        at = comma + 1;
    }
    leading = std::min(leading, fields.size());
    // The last position of each known name; the text field ends the line for libass, so nothing after it counts.
    size_t last[N];
    std::fill(std::begin(last), std::end(last), SIZE_MAX);
    size_t end = fields.size();
    for (size_t i = leading; i < end; ++i)
        for (size_t k = 0; k < N; ++k)
            if (equalsIgnoringCase(fields[i], names[k])) {
                last[k] = i;
                if (events && names[k] == "Text") end = i + 1;
                break;
            }
    Kept kept;
    for (size_t i = 0; i < leading; ++i) kept.positions.push_back(i);
    for (size_t k = 0; k < N; ++k)
        if (last[k] != SIZE_MAX) kept.positions.push_back(last[k]);
    std::sort(kept.positions.begin(), kept.positions.end());
    kept.endsWithText = events && kept.positions.size() > leading &&
                        equalsIgnoringCase(fields[kept.positions.back()], "Text");
    kept.formatLine = "Format: ";
    for (size_t i = 0; i < kept.positions.size(); ++i) {
        if (i) kept.formatLine += ", ";
        kept.formatLine += fields[kept.positions[i]];
    }
    return kept;
}

// One Style or Dialogue line (after its prefix) with only the kept fields; a field the line never reaches is empty.
// Walks the line once, whatever the count of fields of its Format line. False when the line's text field (when the
// Format line has one) is empty: such an event shows nothing.
bool appendKeptValues(std::string& out, std::string_view rest, const SubtitleLoader_ASS::RendererFields& kept) {
    size_t field = 0, at = 0;
    bool usedUp = false;
    for (size_t i = 0; i < kept.positions.size(); ++i) {
        if (i) out += ',';
        size_t wanted = kept.positions[i];
        while (!usedUp && field < wanted) {
            size_t comma = rest.find(',', at);
            if (comma == rest.npos) {
                usedUp = true;
                break;
            }
            at = comma + 1;
            ++field;
        }
        if (usedUp) continue;
        if (kept.endsWithText && i + 1 == kept.positions.size()) {
            out += rest.substr(at);
            return at < rest.size();
        }
        size_t comma = rest.find(',', at);
        out += rest.substr(at, comma == rest.npos ? rest.npos : comma - at);
    }
    return !kept.endsWithText;
}

// Appends a Dialogue line (its body from "Dialogue:" on) with the kept fields; nothing for an event without text.
void appendDialogue(std::string& out, std::string_view body, const SubtitleLoader_ASS::RendererFields& kept) {
    const size_t mark = out.size();
    out += "Dialogue: ";
    if (appendKeptValues(out, withoutLeadingBlanks(body.substr(9)), kept))
        out += '\n';
    else
        out.resize(mark);
}

}  // namespace forRenderer

}  // namespace

SubtitleLoader_ASS::SubtitleLoader_ASS() : codecID(AV_CODEC_ID_ASS) {}

DispatchGroup& SubtitleLoader_ASS::backgroundLoads() {
    static DispatchGroup* group = new DispatchGroup();
    return *group;
}

namespace {

// Set when the process exits: background passes stop at their next line, before what they read is destroyed.
std::atomic<bool> passesStop{false};

// At exit (before the objects made up to the first background pass are destroyed, since it is registered after
// them), the running passes are stopped and waited for.
void stopPassesAtExit() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit([] {
            passesStop = true;
            SubtitleLoader_ASS::backgroundLoads().wait(DispatchTime::fromNow(5));
        });
    });
}

}  // namespace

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
    StyleFields styleFields(styleKeys);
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
                if (assStartsWith(line, prefix)) {
                    Scanner s{std::u16string(line.substr(std::u16string_view(prefix).size()))};
                    // A size outside 1...maximumPlayRes is no size: the canvas is then made as if it were not given.
                    if (auto v = s.scanInt()) *target = *v >= 1 && *v <= maximumPlayRes ? *v : 0;
                    return;
                }
            tryHeader();
        } else {
            if (assStartsWith(line, u"Style:")) {
                if (styleKeys.empty()) return;
                std::u16string_view rest = line.substr(6);
                std::optional<std::u16string> name;
                Attributes attributes;
                std::optional<Color> outline;
                std::optional<int64_t> shadow;
                auto take = [&](StyleFields::Kind kind, const std::u16string& value) {
                    switch (kind) {
                    case StyleFields::Kind::name: name = value; break;
                    case StyleFields::Kind::bold: attributes[Key::bold] = value != u"0"; break;
                    case StyleFields::Kind::italic: attributes[Key::italic] = value != u"0"; break;
                    case StyleFields::Kind::underline: attributes[Key::underline] = value != u"0"; break;
                    case StyleFields::Kind::strikeOut: attributes[Key::strikethrough] = value != u"0"; break;
                    case StyleFields::Kind::primaryColour: attributes[Key::textColor] = colorFromASS(value + u"&"); break;
                    case StyleFields::Kind::outlineColour:
                        attributes[Key::strokeColor] = *(outline = colorFromASS(value + u"&"));
                        break;
                    case StyleFields::Kind::outline:
                        if (auto v = wholeInteger(value)) attributes[Key::strokeWidth] = *v;
                        break;
                    case StyleFields::Kind::shadow: shadow = wholeInteger(value); break;
                    case StyleFields::Kind::other: break;
                    }
                };
                size_t at = 0;
                for (size_t i = 0; i < styleFields.kinds.size(); ++i) {
                    if (at >= rest.size()) {
                        // The line is used up: every field left reads an empty value, so each kind among them is
                        // taken once (a kind takes the same empty value however often it comes).
                        for (size_t k = 0; k < StyleFields::kindCount; ++k)
                            if (styleFields.kindsFrom[i] & (1u << k)) take(StyleFields::Kind(k), std::u16string());
                        break;
                    }
                    size_t comma = rest.find(u',', at);
                    std::u16string value = trimmed(rest.substr(at, comma == rest.npos ? rest.npos : comma - at));
                    at = comma == rest.npos ? rest.size() : comma + 1;
                    take(styleFields.kinds[i], value);
                }
                if (shadow && *shadow >= 1)
                    attributes[Key::shadow] = Shadow{{0, 0}, double(*shadow), outline.value_or(Color::black())};
                if (name) allStyles.insert_or_assign(*name, std::move(attributes));
                return;
            }
            if (assStartsWith(line, u"Format:")) {
                styleKeys = formatFields(line.substr(7));
                styleFields = StyleFields(styleKeys);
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

std::string SubtitleLoader_ASS::scriptForRenderer(std::string_view script) {
    return scriptForRenderer(script, 0, nullptr);
}

std::string SubtitleLoader_ASS::scriptForRenderer(std::string_view script, size_t leadingEventFields,
                                                  RendererFields* events) {
    using namespace forRenderer;
    if (script.substr(0, 3) == "\xEF\xBB\xBF") script.remove_prefix(3);
    enum class Section { other, styles, events } section = Section::other;
    std::optional<Kept> styleFields, eventFields;
    std::string out;
    out.reserve(script.size() + 64);
    size_t at = 0;
    while (at < script.size()) {
        size_t end = script.find_first_of("\r\n", at);
        if (end == script.npos) end = script.size();
        std::string_view line = script.substr(at, end - at);
        at = end + (script.substr(end, 2) == "\r\n" ? 2 : 1);
        std::string_view body = line;
        while (!body.empty() && (body.front() == ' ' || body.front() == '\t')) body.remove_prefix(1);
        if (!body.empty() && body.front() == '[') {
            std::string_view name = body.substr(0, body.find(']') + 1);
            section = equalsIgnoringCase(name, "[Events]")                                       ? Section::events
                      : equalsIgnoringCase(name, "[V4+ Styles]") || equalsIgnoringCase(name, "[V4 Styles]") ||
                                equalsIgnoringCase(name, "[V4++ Styles]")
                          ? Section::styles
                          : Section::other;
        } else if (section == Section::styles && body.starts_with("Format:")) {
            styleFields = keptFields(body.substr(7), styleNames, false);
            out += styleFields->formatLine;
            out += '\n';
            continue;
        } else if (section == Section::styles && body.starts_with("Style:") && styleFields) {
            out += "Style: ";
            appendKeptValues(out, trimmedBytes(body.substr(6)), *styleFields);
            out += '\n';
            continue;
        } else if (section == Section::events && body.starts_with("Format:")) {
            eventFields = keptFields(body.substr(7), eventNames, true, leadingEventFields);
            if (events) *events = *eventFields;
            out += eventFields->formatLine;
            out += '\n';
            continue;
        } else if (section == Section::events && body.starts_with("Dialogue:") && eventFields) {
            // An event without text shows nothing: libass is spared it (it stores every event it reads).
            appendDialogue(out, body, *eventFields);
            continue;
        } else if (section == Section::events && body.starts_with("Comment:")) {
            continue;
        }
        out += line;
        out += '\n';
    }
    return out;
}

std::optional<std::string> SubtitleLoader_ASS::chunkForRenderer(std::string_view packet, const RendererFields& events) {
    // "ReadOrder,Layer," stay; the fields after them stand where the header's Format line has its fourth field on.
    const size_t first = packet.find(',');
    const size_t second = first == packet.npos ? packet.npos : packet.find(',', first + 1);
    if (second == packet.npos || events.positions.size() < 3) return std::string(packet);
    std::string aligned = ",,,";
    aligned += packet.substr(second + 1);
    std::string values;
    // An event whose text is empty, or that ends before its text field (libass drops those), shows nothing.
    if (!forRenderer::appendKeptValues(values, aligned, events)) return std::nullopt;
    std::string out(packet.substr(0, second + 1));
    // The first three kept fields are the positions libass passes over: their empty values and commas go.
    if (events.positions.size() > 3) out += std::string_view(values).substr(3);
    return out;
}

std::string SubtitleLoader_ASS::eventLinesForRenderer(std::string_view data, const RendererFields& events) {
    std::string out;
    out.reserve(data.size());
    size_t at = 0;
    while (at < data.size()) {
        size_t end = data.find_first_of("\r\n", at);
        if (end == data.npos) end = data.size();
        std::string_view line = data.substr(at, end - at);
        at = end + 1;
        std::string_view body = forRenderer::withoutLeadingBlanks(line);
        if (body.starts_with("Dialogue:")) {
            forRenderer::appendDialogue(out, body, events);
        } else if (!body.starts_with("Comment:") && !line.empty()) {
            out += line;
            out += '\n';
        }
    }
    return out;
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
    // libass draws the script itself; the subtitles below serve the built-in renderer, speech and the list.
    track->setProcessor(libass::Processor::makeForScript(scriptForRenderer(toUtf8(source)), fonts));

    // The event pass: from a line onwards, adds every event to the track; stops after the first subtitle when
    // asked, and tells where it stopped.
    struct Pass {
        std::shared_ptr<const std::u16string> text;
        std::shared_ptr<SubtitleTrack> track;
        std::map<std::u16string, Attributes> styles;
        EventFields fields;

        size_t run(size_t from, bool stopAfterFirst) {
            const std::u16string& t = *text;
            size_t stoppedAt = t.size();
            // The background pass hands its events to the track in batches that double in size: the track shows
            // them early, and a file of events out of order (or of one start) costs no more than a sort.
            std::vector<Subtitle> batch;
            size_t batchSize = 64;
            auto flush = [&] {
                if (batch.empty()) return;
                track->addSubtitles(std::move(batch));
                batch.clear();
                batchSize *= 2;
            };
            enumerateLines(std::u16string_view(t).substr(from), [&](const TextLine& l, bool& stop) {
                if (!stopAfterFirst && passesStop.load(std::memory_order_relaxed)) {
                    stop = true;
                    return;
                }
                std::u16string_view line = withoutLeadingSpace(std::u16string_view(t).substr(from + l.contents.location, l.contents.length));
                if (assStartsWith(line, u"Format:")) {
                    fields = EventFields(formatFields(line.substr(7)));
                    return;
                }
                if (!assStartsWith(line, u"Dialogue:")) return;
                auto event = readDialogue(line.substr(9), fields);
                if (!event) return;
                auto it = styles.find(event->style);
                auto content = makeEventString(event->text, it == styles.end() ? nullptr : &it->second);
                if (!content) return;
                Subtitle subtitle = Subtitle::text(TimeRange(Time(event->start), Time(event->end - event->start)),
                                                   std::move(content->text), content->position);
                if (stopAfterFirst) {
                    track->addSubtitle(std::move(subtitle));
                    stoppedAt = from + l.enclosing.end();
                    stop = true;
                    return;
                }
                batch.push_back(std::move(subtitle));
                if (batch.size() >= batchSize) flush();
            });
            flush();
            return stoppedAt;
        }
    };
    auto pass = std::make_shared<Pass>(Pass{std::make_shared<const std::u16string>(source), track, allStyles, {}});
    size_t rest = pass->run(0, true);
    if (rest < pass->text->size()) {
        stopPassesAtExit();
        track->setLoading(true);
        DispatchQueue::global()->async(backgroundLoads(), [pass, rest] {
            pass->run(rest, false);
            pass->track->setLoading(false);
        });
    }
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
    // The header goes to libass whatever its encoding, cut down as a file's script is (an ASS stream's packets skip
    // the first three fields of its Format line, which stay); the packets are cut down to the same fields. The
    // processor's lock guards the events fed later.
    rendererEvents.reset();
    if (!embeddedTrack) return;
    RendererFields events;
    const std::string header = scriptForRenderer(data, codecID == AV_CODEC_ID_ASS ? 3 : 0, &events);
    if (!events.positions.empty()) rendererEvents = std::move(events);
    embeddedTrack->setProcessor(libass::Processor::makeForStream(header, fonts));
}

std::vector<Subtitle> SubtitleLoader_ASS::decodePacket(std::string_view data, double start, double duration) {
    auto decoded = decodeText(data);
    if (!decoded) return {};
    auto processor = embeddedTrack ? std::dynamic_pointer_cast<libass::Processor>(embeddedTrack->processor()) : nullptr;
    if (!processor) return {};
    // A seek leaves the events of the old position behind: the first packet after it empties libass's list.
    if (updateMask.remove(UpdateMask::flushEvents)) processor->flushEvents();
    std::u16string_view text = *decoded;
    size_t skip = 8, styleField = 2;
    if (codecID == AV_CODEC_ID_ASS) {
        // A time that is no number, or beyond what milliseconds hold, gives libass no event.
        const double ms = start * 1000, durationMs = duration * 1000;
        if (std::isfinite(ms) && std::isfinite(durationMs) && std::fabs(ms) < 9.2e18 && std::fabs(durationMs) < 9.2e18)
            if (auto chunk = rendererEvents ? chunkForRenderer(toUtf8(*decoded), *rendererEvents)
                                            : std::optional<std::string>(toUtf8(*decoded)))
                processor->processChunk(*chunk, int64_t(ms), int64_t(durationMs));
    } else {
        std::u16string_view trimmedText = withoutLeadingSpace(text);
        if (assStartsWith(trimmedText, u"Dialogue:")) text = trimmedText.substr(9);
        processor->processData(rendererEvents ? eventLinesForRenderer(data, *rendererEvents) : std::string(data));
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
    auto content = makeEventString(substringFrom(text, at), it == allStyles.end() ? nullptr : &it->second);
    if (!content) return {};
    return addEmbedded(std::move(*content), start, duration);
}

void SubtitleLoader_ASS::reset() { updateMask.insert(UpdateMask::flushEvents); }

}  // namespace tavren
