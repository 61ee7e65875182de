#include "platform/foundation/TextLines.h"

namespace platform {

size_t lineTerminatorLength(std::u16string_view text, size_t at) {
    if (at >= text.size()) return 0;
    char16_t c = text[at];
    if (c == u'\r') return (at + 1 < text.size() && text[at + 1] == u'\n') ? 2 : 1;
    if (c == u'\n' || c == u'\u0085' || c == u'\u2028' || c == u'\u2029') return 1;
    return 0;
}

void enumerateLines(std::u16string_view text, const std::function<void(const TextLine&, bool&)>& body) {
    size_t start = 0;
    bool stop = false;
    while (start < text.size() && !stop) {
        size_t end = start, terminator = 0;
        while (end < text.size() && (terminator = lineTerminatorLength(text, end)) == 0) ++end;
        TextLine line{{start, end - start}, {start, end - start + terminator}};
        body(line, stop);
        start = end + terminator;
    }
}

std::vector<std::u16string> splitLines(std::u16string_view text) {
    std::vector<std::u16string> lines;
    enumerateLines(text, [&](const TextLine& line, bool&) {
        lines.emplace_back(text.substr(line.contents.location, line.contents.length));
    });
    return lines;
}

TextRange lineRangeAt(std::u16string_view text, size_t at) {
    if (at > text.size()) at = text.size();
    // The LF of a CR LF pair belongs to the line the CR ends.
    if (at > 0 && at < text.size() && text[at] == u'\n' && text[at - 1] == u'\r') --at;
    size_t start = at;
    while (start > 0 && lineTerminatorLength(text, start - 1) == 0) --start;
    size_t end = at;
    while (end < text.size() && lineTerminatorLength(text, end) == 0) ++end;
    end += lineTerminatorLength(text, end);
    return {start, end - start};
}

}  // namespace platform
