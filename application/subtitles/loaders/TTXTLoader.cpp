#include "application/subtitles/loaders/SubtitleMarkup.h"
#include "application/subtitles/loaders/TextLoaders.h"

#include "application/foundation/MarkupBuffer.h"

#include "application/foundation/TextScanning.h"
#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/StringCompare.h"
#include "platform/foundation/TextLines.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>
#include <limits>

namespace tavren {

namespace {

namespace Key = SubtitleAttributeKey;

struct Element {
    std::u16string name;
    std::map<std::u16string, std::u16string> attributes;
};

// The element at the scanner's position, which the caller has put on the "<" that starts a line (after its
// blanks); only TextSample, Style and Highlight elements count. An element may span lines.
std::optional<Element> scanTextStreamElement(Scanner& scanner) {
    if (!scanner.scanString(u"<")) return std::nullopt;
    if (scanner.scanString(u"/")) {
        // A closing tag ends at its ">", or at the next "<" when it has none: never later.
        static const CharacterSet closeStops = CharacterSet::characters(u"<>");
        scanner.scanUpToCharacters(closeStops);
        scanner.scanString(u">");
        return Element{u"/", {}};
    }
    static const CharacterSet nameStops = CharacterSet::whitespacesAndNewlines().united(CharacterSet::characters(u">/"));
    auto name = scanner.scanUpToCharacters(nameStops);
    if (!name || (*name != u"TextSample" && *name != u"Style" && *name != u"Highlight")) return std::nullopt;
    Element element{*name, {}};
    // Keys stop at the end of the tag or the start of another, so a malformed line never sends the scan through
    // the rest of the file.
    static const CharacterSet keyStops = CharacterSet::characters(u"=<>");
    while (!scanner.isAtEnd()) {
        if (scanner.scanString(u">") || scanner.scanString(u"/>")) break;
        auto key = scanner.scanUpToCharacters(keyStops);
        if (!key || !scanner.scanString(u"=") || !scanner.scanString(u"\"")) break;
        // A value ends at its quote; XML values hold no "<", so an unclosed one ends at the next tag.
        static const CharacterSet valueStops = CharacterSet::characters(u"\"<");
        auto value = scanner.scanUpToCharacters(valueStops);
        if (!value || !scanner.scanString(u"\"")) break;
        element.attributes.insert_or_assign(trimming(*key, CharacterSet::whitespacesAndNewlines()), *value);
    }
    return element;
}

// Four hexadecimal numbers red, green, blue, alpha (0...255) separated by blanks.
std::optional<Color> parseTextStreamColor(std::u16string_view text) {
    Scanner scanner{std::u16string(text)};
    uint64_t v[4];
    for (auto& c : v) {
        auto n = scanner.scanHexInt();
        if (!n) return std::nullopt;
        c = std::min<uint64_t>(*n, 255);
    }
    return Color::rgb(double(v[0]) / 255, double(v[1]) / 255, double(v[2]) / 255, double(v[3]) / 255);
}

std::optional<int64_t> integer(const std::map<std::u16string, std::u16string>& a, const char16_t* key) {
    auto it = a.find(key);
    if (it == a.end()) return std::nullopt;
    Scanner s(it->second);
    return s.scanInt();
}

// A character range "fromChar ... toChar" (both ends included), cut to the text; none when nothing of it is left.
std::optional<TextRange> characterRange(const std::map<std::u16string, std::u16string>& a, size_t length) {
    auto f = integer(a, u"fromChar"), t = integer(a, u"toChar");
    if (!f || !t || *t < *f) return std::nullopt;
    int64_t from = std::max<int64_t>(*f, 0);
    int64_t to = std::min<int64_t>(*t, int64_t(length) - 1);  // inclusive
    if (to < from) return std::nullopt;
    return TextRange{size_t(from), size_t(to - from + 1)};
}

struct FileParse {
    struct Edit {
        std::string key;
        AttributeValue value;
        TextRange range;
    };
    std::vector<Subtitle> subtitles;
    AttributedString pendingText;
    // The Style and Highlight attributes of the pending sample, in file order (a later one wins), made in one pass
    // when the sample is finished: made one by one, each would walk and split every attribute run of the text.
    std::vector<Edit> pendingEdits;
    double pendingStart = std::numeric_limits<double>::quiet_NaN();
    double pendingDuration = std::numeric_limits<double>::quiet_NaN();
    std::optional<Color> highlightColor;
    std::vector<std::pair<std::u16string, Attributes>> styles;
    std::map<std::u16string, size_t> styleIndexes;  // name → its first entry in styles

    void setPendingText(AttributedString text) {
        pendingText = std::move(text);
        pendingEdits.clear();
    }

    void flush() {
        if (!std::isfinite(pendingStart) || !std::isfinite(pendingDuration) || pendingText.empty()) return;
        if (!pendingEdits.empty()) {
            MarkupBuffer buffer(pendingText);
            for (auto& edit : pendingEdits) buffer.apply(std::move(edit.key), std::move(edit.value), edit.range);
            AttributedString styled = buffer.finish();
            pendingText = std::move(styled);
        }
        subtitles.push_back(Subtitle::text(TimeRange(Time(pendingStart), Time(pendingDuration)), pendingText));
        setPendingText(AttributedString());
    }

    void textSample(const Element& e) {
        auto time = e.attributes.find(u"sampleTime");
        if (time == e.attributes.end()) return;
        Scanner s(time->second);
        auto t = scanSignedClockTime(s, 1000, true);
        if (!t) return;
        if (!pendingText.empty()) {
            pendingDuration = *t - pendingStart;
            flush();
        }
        highlightColor.reset();
        auto text = e.attributes.find(u"text");
        if (text == e.attributes.end() || text->second.empty()) return;
        pendingStart = *t;
        pendingDuration = 0;
        setPendingText(AttributedString(text->second));
        if (!styles.empty()) pendingText.addAttributes(styles.front().second, pendingText.fullRange());
        if (auto m = integer(e.attributes, u"sampleDescriptionIndex"); m && *m >= 1 && size_t(*m) <= styles.size())
            pendingText.addAttributes(styles[size_t(*m - 1)].second, pendingText.fullRange());
        if (auto c = e.attributes.find(u"highlightColor"); c != e.attributes.end()) highlightColor = parseTextStreamColor(c->second);
    }

    void style(const Element& e) {
        auto name = e.attributes.find(u"styles");
        if (name == e.attributes.end()) return;
        Attributes own;
        if (name->second == u"Bold ") own[Key::bold] = true;
        if (name->second == u"Italic ") own[Key::italic] = true;
        if (name->second == u"Underlined ") own[Key::underline] = true;
        if (auto c = e.attributes.find(u"color"); c != e.attributes.end())
            if (auto color = parseTextStreamColor(c->second)) own[Key::textColor] = *color;
        if (pendingText.empty()) {
            styleIndexes.emplace(name->second, styles.size());  // the first style of a name is the one used
            styles.emplace_back(name->second, std::move(own));
            return;
        }
        auto range = characterRange(e.attributes, pendingText.length());
        if (!range) return;
        Attributes attributes;
        if (auto it = styleIndexes.find(name->second); it != styleIndexes.end()) attributes = styles[it->second].second;
        for (auto& [key, value] : own) attributes.insert_or_assign(key, value);
        for (auto& [key, value] : attributes) pendingEdits.push_back({key, std::move(value), *range});
    }

    void highlight(const Element& e) {
        if (pendingText.empty() || !highlightColor) return;
        if (auto range = characterRange(e.attributes, pendingText.length()))
            pendingEdits.push_back({Key::textColor, AttributeValue(*highlightColor), *range});
    }
};

}  // namespace

bool SubtitleLoader_TTXT::canLoad(std::u16string_view text) {
    return containsString(text, u"<TextSample sampleTime=", caseInsensitiveCompare);
}

std::vector<std::shared_ptr<SubtitleTrack>> SubtitleLoader_TTXT::load(std::u16string_view source, const Options* options) {
    if (options) apply(*options);
    const std::u16string text(source);
    Scanner scanner(text);
    FileParse parse;
    enumerateLines(text, [&](const TextLine& line, bool&) {
        size_t at = line.contents.location, end = line.contents.end();
        while (at < end && (text[at] == u' ' || text[at] == u'\t')) ++at;
        if (at >= end || text[at] != u'<') return;
        scanner.setScanLocation(at);
        auto element = scanTextStreamElement(scanner);
        if (!element) return;
        if (element->name == u"TextSample")
            parse.textSample(*element);
        else if (element->name == u"Style")
            parse.style(*element);
        else if (element->name == u"Highlight")
            parse.highlight(*element);
    });
    if (!parse.pendingText.empty()) {
        parse.pendingDuration = 5;
        parse.flush();
    }
    if (parse.subtitles.empty()) return {};
    auto track = makeTrack();
    finishTrack(track, std::move(parse.subtitles));
    return {track};
}

std::vector<Subtitle> SubtitleLoader_TTXT::decodeSample(std::string_view data, double start, double duration) {
    if (data.size() <= 2 || invalidPacketCount > 9) return {};
    size_t declared = (size_t(uint8_t(data[0])) << 8) | size_t(uint8_t(data[1]));
    size_t length = std::min(declared, data.size() - 2);
    if (length == 0) return {};
    std::string_view bytes = data.substr(2, length);
    if (!platform::isValidUtf8(bytes)) {
        ++invalidPacketCount;
        return {};
    }
    AttributedString string(platform::toUtf16(bytes));
    std::optional<Point> position;
    parseSubtitleMarkup(string, position);
    if (string.empty()) return {};
    return addEmbedded(ParsedText{std::move(string), position}, start, duration);
}

std::vector<Subtitle> SubtitleLoader_TTXT::readPacket(const AVPacket& packet) {
    if (!packet.data || packet.size <= 2 || invalidPacketCount > 9) return {};
    auto times = packetTimes(packet);
    if (!times) return {};
    return decodeSample(std::string_view(reinterpret_cast<const char*>(packet.data), size_t(packet.size)), times->first,
                        times->second);
}

}  // namespace tavren
