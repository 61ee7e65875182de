#include "application/subtitles/loaders/SubtitleMarkup.h"

#include "application/foundation/Attributer.h"

#include "application/foundation/ColorNames.h"
#include "application/foundation/TextScanning.h"
#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/StringCompare.h"
#include "platform/foundation/TextLines.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace tavren {

namespace {

constexpr size_t npos = std::u16string::npos;
namespace Key = SubtitleAttributeKey;

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isASCIIAlnum(char16_t c) {
    return isDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}
char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

std::u16string trimBlanks(std::u16string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && isBlank(s[a])) ++a;
    while (b > a && isBlank(s[b - 1])) --b;
    return std::u16string(s.substr(a, b - a));
}

bool startsWith(std::u16string_view s, std::u16string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

const char* styleKey(std::u16string_view name) {
    if (name == u"b") return Key::bold;
    if (name == u"i") return Key::italic;
    if (name == u"u") return Key::underline;
    if (name == u"s") return Key::strikethrough;
    return nullptr;
}

struct Entity {
    std::u16string_view name;
    std::u16string_view text;
};
constexpr Entity htmlEntities[] = {{u"nbsp", u""},  {u"lt", u"<"},    {u"gt", u">"},   {u"amp", u"&"},  {u"quot", u"\""},
                                   {u"trade", u"™"}, {u"copy", u"©"}, {u"lrm", u""}, {u"rlm", u""}};

// Every "&name;" and "&name" of the table replaced by its text (names compared without regard to case), in one
// pass from the left, then every other "&name;" removed.
void decodeHTMLEntities(AttributedString& text) {
    const std::u16string& s = text.string();
    if (s.find(u'&') == npos) return;
    MarkupBuffer buffer(text);
    auto matches = [&](size_t at, std::u16string_view name) {
        if (at + name.size() > s.size()) return false;
        for (size_t k = 0; k < name.size(); ++k)
            if (asciiLower(s[at + k]) != name[k]) return false;
        return true;
    };
    for (size_t i = s.find(u'&'); i != npos; i = s.find(u'&', i)) {
        size_t next = i + 1;
        for (const Entity& e : htmlEntities) {
            if (!matches(i + 1, e.name)) continue;
            size_t end = i + 1 + e.name.size();
            if (end < s.size() && s[end] == u';') ++end;
            buffer.edit({i, end - i}, std::u16string(e.text));
            next = end;
            break;
        }
        i = next;
    }
    if (buffer.hasWork()) text = buffer.finish();
    removeEntityReferences(text);
}

// Whole decimal numbers of a brace "p" tag: an optional sign and digits only, within 64 bits.
std::optional<int64_t> wholeNumber(std::u16string_view s) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    if (i == s.size()) return std::nullopt;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        if (!isDigit(s[i])) return std::nullopt;
        if (v > (uint64_t(INT64_MAX) + 1 - (s[i] - u'0')) / 10) return std::nullopt;
        v = v * 10 + uint64_t(s[i] - u'0');
    }
    if (!negative && v > uint64_t(INT64_MAX)) return std::nullopt;
    return negative ? int64_t(0 - v) : int64_t(v);
}

// An optionally signed integer at `i` (advanced past it); 0 when none is there. Saturates.
int64_t readInteger(std::u16string_view s, size_t& i) {
    size_t j = i;
    while (j < s.size() && isBlank(s[j])) ++j;
    bool negative = false;
    if (j < s.size() && (s[j] == u'+' || s[j] == u'-')) negative = s[j++] == u'-';
    if (j >= s.size() || !isDigit(s[j])) return 0;
    int64_t v = 0;
    for (; j < s.size() && isDigit(s[j]); ++j) v = v > (INT64_MAX - 9) / 10 ? INT64_MAX : v * 10 + (s[j] - u'0');
    i = j;
    return negative ? -v : v;
}

bool isOverrideNameDelimiter(char16_t c) {
    static constexpr std::u16string_view delimiters = u" \t\r\n0123456789@~!#$%^&*()_+{}|:\"<>?`-=[]\\;',./";
    return delimiters.find(c) != npos;
}

}  // namespace

void removeRanges(AttributedString& text, const std::vector<TextRange>& ranges) {
    MarkupBuffer buffer(text);
    for (const auto& r : ranges) buffer.edit(r);
    if (buffer.hasWork()) text = buffer.finish();
}

void removeEntityReferences(AttributedString& text) {
    const std::u16string& s = text.string();
    if (s.find(u'&') == npos) return;
    // Removing "&name;" can form a new one ("&a&b;;" becomes "&a;"); all are gone in the end, whatever the order.
    // A stack of the characters kept so far, each with the start of the reference it might end ("&" followed by
    // letters and digits only), finds the same result in one pass.
    std::vector<size_t> kept;
    std::vector<size_t> candidate;  // per kept character: index in `kept` of the open "&", or npos
    kept.reserve(s.size());
    candidate.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        size_t open = candidate.empty() ? npos : candidate.back();
        if (c == u';' && open != npos) {
            kept.resize(open);
            candidate.resize(open);
            continue;
        }
        kept.push_back(i);
        if (c == u'&')
            candidate.push_back(kept.size() - 1);
        else if (isASCIIAlnum(c))
            candidate.push_back(open);
        else
            candidate.push_back(npos);
    }
    if (kept.size() == s.size()) return;
    MarkupBuffer buffer(text);
    size_t next = 0;  // next original index expected to be kept
    for (size_t k : kept) {
        if (k > next) buffer.edit({next, k - next});
        next = k + 1;
    }
    if (next < s.size()) buffer.edit({next, s.size() - next});
    text = buffer.finish();
}

std::optional<std::u16string> scanTagValue(Scanner& scanner, char16_t terminator) {
    size_t start = scanner.scanLocation();
    char16_t stops[] = {u' ', u'\t', terminator};
    auto run = scanner.scanUpToCharacters(CharacterSet::characters(std::u16string_view(stops, 3)));
    if (!run) {
        scanner.setScanLocation(start);
        return std::nullopt;
    }
    std::u16string value = trimBlanks(*run);
    auto trimQuotes = [&](char16_t q) {
        size_t a = 0, b = value.size();
        while (a < b && value[a] == q) ++a;
        while (b > a && value[b - 1] == q) --b;
        value = value.substr(a, b - a);
    };
    if (!value.empty() && value.front() == u'"')
        trimQuotes(u'"');
    else if (!value.empty() && value.front() == u'\'')
        trimQuotes(u'\'');
    return value;
}

Color colorFromASS(std::u16string_view t) {
    if (startsWith(t, u"&H")) {
        long n = long(t.size()) - 3;
        auto pair = [&](size_t at) {
            if (at + 2 > t.size()) return 0;
            int hi = hexValue(t[at]), lo = hexValue(t[at + 1]);
            return hi < 0 || lo < 0 ? 0 : hi * 16 + lo;
        };
        int r = 0, g = 0, b = 0;
        if (n >= 8) {
            b = pair(4), g = pair(6), r = pair(8);
        } else if (n >= 6) {
            b = pair(2), g = pair(4), r = pair(6);
        } else if (n >= 4) {
            g = pair(2), r = pair(4);
        } else if (n >= 2) {
            r = pair(2);
        } else {
            return Color::rgb(0, 0, 0);
        }
        return Color::rgb8(r, g, b);
    }
    Scanner scanner{std::u16string(t)};
    auto v = scanner.scanInt();
    if (!v) return Color::whiteColor();
    uint64_t bits = uint64_t(*v);
    return Color::rgb8(int(bits & 0xFF), int((bits >> 8) & 0xFF), int((bits >> 16) & 0xFF));
}

Color colorFromBraceColor(std::u16string_view t) {
    if (!t.empty() && t.front() == u'$') t.remove_prefix(1);
    auto pair = [&](size_t at) {
        if (at >= t.size()) return 255;
        int hi = hexValue(t[at]);
        if (hi < 0) return 255;
        if (at + 1 >= t.size() || hexValue(t[at + 1]) < 0) return hi;
        return hi * 16 + hexValue(t[at + 1]);
    };
    int b = pair(0), g = pair(2), r = pair(4);
    return Color::rgb8(r, g, b);
}

void parseHTMLTags(AttributedString& text) {
    const std::u16string s = text.string();
    if (s.find(u'<') == npos) {
        decodeHTMLEntities(text);
        return;
    }
    MarkupBuffer buffer(text);
    Attributer runs(buffer);
    size_t rtMark = npos, rpMark = npos;  // the internal marks of <rt> and <rp>
    // Queues a removal of [from, to) in place of every change queued inside it.
    auto replaceQueuedWithin = [&](size_t from, size_t to) {
        buffer.dropEditsFrom(from);
        if (to > from) buffer.edit({from, to - from});
    };

    size_t pos = 0;
    while (true) {
        size_t lt = s.find(u'<', pos);
        if (lt == npos) break;
        size_t i = lt + 1;
        bool closing = i < s.size() && s[i] == u'/';
        if (closing) ++i;
        size_t gt = s.find(u'>', i);
        if (gt == npos) break;
        std::u16string name = lowercased(trimBlanks(std::u16string_view(s).substr(i, gt - i)));
        if (name.empty()) break;
        size_t after = gt + 1;
        std::u16string replacement;

        if (startsWith(name, u"br") || name == u"p") {
            replacement = u"\n";
        } else if (const char* key = styleKey(name)) {
            if (closing)
                runs.close(key, lt);
            else
                runs.open(key, after, AttributeValue(true), lt);
        } else if (startsWith(name, u"font")) {
            if (closing) {
                runs.close(Key::textColor, lt);
                runs.close(Key::fontName, lt);
            } else {
                size_t j = i;
                while (j < gt && isBlank(s[j])) ++j;
                j += 4;
                Scanner scanner(s.substr(j, after - j));
                while (true) {
                    auto run = scanner.scanUpToCharacters(tokenDelimiters());
                    if (!run) break;
                    std::u16string attribute = lowercased(trimming(*run, CharacterSet::whitespacesAndNewlines()));
                    if (attribute.empty() || !scanner.scanString(u"=")) break;
                    auto value = scanTagValue(scanner, u'>');
                    if (!value) break;
                    if (attribute == u"color")
                        runs.open(Key::textColor, after, AttributeValue(colorFromCSS(*value)), lt);
                    else if (attribute == u"face")
                        runs.open(Key::fontName, after, AttributeValue(*value), lt);
                }
            }
        } else if (name == u"ruby") {
            if (closing)
                runs.close(Key::ruby, lt);
            else
                runs.open(Key::ruby, after, std::nullopt, lt);
        } else if (name == u"rt") {
            if (!closing) {
                rtMark = after;
            } else if (rtMark != npos) {
                size_t from = std::min(rtMark, lt);
                AttributedString annotation = buffer.substring({from, lt - from});
                std::optional<Point> ignored;
                parseHTMLTags(annotation);
                parseBraceTags(annotation, ignored);
                parseOverrideTags(annotation, nullptr, ignored);
                runs.set(Key::ruby, AttributeValue(annotation));
                replaceQueuedWithin(from, lt);
                rtMark = npos;
            }
        } else if (name == u"rp") {
            if (!closing) {
                rpMark = after;
            } else if (rpMark != npos) {
                replaceQueuedWithin(std::min(rpMark, lt), lt);
                rpMark = npos;
            }
        }
        buffer.edit({lt, after - lt}, std::move(replacement));
        pos = after;
    }
    runs.close(0, true);
    if (buffer.hasWork()) text = buffer.finish();
    decodeHTMLEntities(text);
}

void parseBraceTags(AttributedString& text, std::optional<Point>& position) {
    if (text.string().find(u'|') != npos) replaceOccurrences(text, u"|", u"\n", TextCase::kept);
    const std::u16string s = text.string();
    MarkupBuffer buffer(text);

    enumerateLines(s, [&](const TextLine& line, bool&) {
        size_t i = line.contents.location, end = line.contents.end();
        while (i < end && isBlank(s[i])) ++i;
        if (i < end && s[i] == u'/') {
            buffer.apply(Key::italic, AttributeValue(true), line.contents);
            buffer.edit({i, 1});
        }
    });

    Attributer runs(buffer);
    size_t pos = 0;
    while (true) {
        size_t lb = s.find(u'{', pos);
        if (lb == npos) break;
        size_t j = lb + 1;
        while (j < s.size() && isBlank(s[j])) ++j;
        if (j < s.size() && s[j] == u'\\') {  // an ASS override block, for parseOverrideTags
            pos = lb + 1;
            continue;
        }
        size_t colon = s.find(u':', lb + 1);
        if (colon != npos && j >= colon) {  // "{:" has no name: the brace stays text
            pos = lb + 1;
            continue;
        }
        size_t nameEnd = colon != npos ? colon : s.size();
        std::u16string name = lowercased(trimBlanks(std::u16string_view(s).substr(lb + 1, nameEnd - lb - 1)));
        std::vector<std::u16string> values;
        size_t k = s.size();
        if (colon != npos) {
            k = colon + 1;
            while (true) {
                size_t stop = s.find_first_of(u",}", k);
                if (stop == npos) stop = s.size();
                values.push_back(trimBlanks(std::u16string_view(s).substr(k, stop - k)));
                if (stop < s.size() && s[stop] == u',') {
                    k = stop + 1;
                    continue;
                }
                k = stop;
                break;
            }
            if (k < s.size() && s[k] == u'}') ++k;
        }
        buffer.edit({lb, k - lb});

        if (name == u"y") {
            for (const auto& v : values)
                if (const char* key = styleKey(v)) runs.open(key, lb + 1, AttributeValue(true), lb);
        } else if (name == u"n") {
            for (const auto& v : values)
                if (const char* key = styleKey(v)) runs.close(key, lb);
        } else if (name == u"c") {
            if (!values.empty() && !values[0].empty()) runs.open(Key::textColor, lb + 1, AttributeValue(colorFromBraceColor(values[0])), lb);
        } else if (name == u"f") {
            if (!values.empty() && !values[0].empty()) runs.open(Key::fontName, lb + 1, AttributeValue(values[0]), lb);
        } else if (name == u"p") {
            if (values.size() >= 2) {
                auto x = wholeNumber(values[0]), y = wholeNumber(values[1]);
                if (x && y) position = Point{double(*x), -double(*y)};
            }
        }
        pos = std::max(k, lb + 1);
    }
    runs.close(0, true);
    if (buffer.hasWork()) text = buffer.finish();
}

void parseOverrideTags(AttributedString& text, const Attributes* style, std::optional<Point>& position) {
    if (style && !style->empty() && !text.empty()) text.addAttributes(*style, text.fullRange());
    const std::u16string s = text.string();
    MarkupBuffer buffer(text);
    Attributer runs(buffer);
    size_t pos = 0;
    while (true) {
        size_t lb = s.find(u'{', pos);
        if (lb == npos) break;
        size_t rb = s.find(u'}', lb + 1);
        size_t contentEnd = rb == npos ? s.size() : rb;
        size_t blockEnd = rb == npos ? s.size() : rb + 1;
        std::u16string_view block = std::u16string_view(s).substr(0, contentEnd);

        size_t k = block.find(u'\\', lb + 1);
        while (k != npos && k < contentEnd) {
            size_t t = k + 1;
            while (t < contentEnd && isDigit(s[t])) ++t;
            size_t nameStart = t;
            while (t < contentEnd && !isOverrideNameDelimiter(s[t])) ++t;
            std::u16string name = lowercased(trimming(block.substr(nameStart, t - nameStart), CharacterSet::whitespacesAndNewlines()));
            if (const char* key = styleKey(name)) {
                int64_t value = readInteger(block, t);
                runs.close(key, lb);
                if (value != 0) runs.open(key, lb, AttributeValue(true), lb);
            } else if (name == u"c") {
                size_t stop = block.find(u'\\', t);
                if (stop == npos) stop = contentEnd;
                std::u16string argument = trimming(block.substr(t, stop - t), CharacterSet::whitespacesAndNewlines());
                runs.open(Key::textColor, lb, AttributeValue(colorFromASS(argument)), lb);
            } else if (name == u"pos") {
                size_t p = t;
                while (p < contentEnd && isBlank(s[p])) ++p;
                int64_t x = 0, y = 0;
                if (p < contentEnd && s[p] == u'(') {
                    ++p;
                    x = readInteger(block, p);
                    while (p < contentEnd && isBlank(s[p])) ++p;
                    if (p < contentEnd && s[p] == u',') {
                        ++p;
                        y = readInteger(block, p);
                    }
                }
                position = Point{double(x), -double(y)};
            }
            k = block.find(u'\\', std::max(t, k + 1));
        }
        buffer.edit({lb, blockEnd - lb});
        pos = blockEnd;
    }
    runs.close(0, true);
    if (buffer.hasWork()) text = buffer.finish();

    const std::u16string& r = text.string();
    if (r.find(u'\\') != npos) {
        replaceOccurrences(text, u"\\N", u"\n", TextCase::kept);
        replaceOccurrences(text, u"\\n", u" ", TextCase::kept);
        replaceOccurrences(text, u"\\h", u" ", TextCase::kept);
    }
    std::u16string trimmed = trimming(text.string(), CharacterSet::whitespacesAndNewlines());
    for (std::u16string_view command : {u"m ", u"n ", u"l ", u"s ", u"p ", u"c "})
        if (startsWith(trimmed, command)) {
            text = AttributedString();
            break;
        }
}

void parseSubtitleMarkup(AttributedString& text, std::optional<Point>& position) {
    parseHTMLTags(text);
    parseBraceTags(text, position);
    parseOverrideTags(text, nullptr, position);
    const std::u16string& s = text.string();
    if (startsWith(s, u"\r\n"))
        text.deleteCharacters({0, 2});
    else if (!s.empty() && (s[0] == u'\r' || s[0] == u'\n'))
        text.deleteCharacters({0, 1});
}

}  // namespace tavren
