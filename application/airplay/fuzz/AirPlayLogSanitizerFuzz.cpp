// Fuzz target over the diagnostics log's handling of text from outside (file names, request methods and paths,
// errors of peers): whatever the bytes, a line is one line (its only line feed ends it, and it holds no other control
// character), its fields read back as exactly the fields written (no value reads as another field), the sanitizer
// leaves none of its placeholders behind, and a text that is no path or URL keeps its printable characters.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "application/airplay/session/AirPlayDiagnostics.h"
#include "application/airplay/session/AirPlayLogSanitizer.h"

namespace {

// Reports which property broke before the fuzzer stops on it.
[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "broken: %s\n", what);
    __builtin_trap();
}

// A line as the writer gets it: the time stamp, the event, the fields and one line feed at the end.
void checkLine(const std::string& line) {
    if (line.empty() || line.back() != '\n') fault("a line without its line feed");
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7F) fault("a control character inside a line");
        // C1 controls and the line and paragraph separators are escaped too.
        if (c == 0xC2 && i + 1 < line.size() && (static_cast<unsigned char>(line[i + 1]) & 0xE0) == 0x80) fault("a C1 control inside a line");
        if (c == 0xE2 && line.compare(i, 2, "\xE2\x80") == 0 && i + 2 < line.size() &&
            (static_cast<unsigned char>(line[i + 2]) == 0xA8 || static_cast<unsigned char>(line[i + 2]) == 0xA9))
            fault("a line separator inside a line");
    }
}

// One key or value as a reader of the log takes it: in double quotes (a backslash takes the next character along), or
// bare up to the first of `stops`. False when the text does not hold one there.
bool readPart(std::string_view text, size_t& i, std::string_view stops) {
    if (i < text.size() && text[i] == '"') {
        for (++i; i < text.size(); ++i) {
            if (text[i] == '\\') {
                if (++i >= text.size()) return false;
            } else if (text[i] == '"') {
                ++i;
                return true;
            }
        }
        return false;
    }
    const size_t start = i;
    while (i < text.size() && stops.find(text[i]) == std::string_view::npos) {
        if (text[i] == '"') return false;
        ++i;
    }
    return i > start;
}

// The number of key=value fields a line's field text reads as, or -1 when it is not such a sequence.
int fieldCount(std::string_view text) {
    int count = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (!readPart(text, i, "= ") || i >= text.size() || text[i] != '=') return -1;
        ++i;
        if (!readPart(text, i, " =")) return -1;
        ++count;
        if (i < text.size()) {
            if (text[i] != ' ') return -1;
            ++i;
        }
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;  // the pattern steps are linear; longer texts only cost time
    std::string text(reinterpret_cast<const char*>(data), size);
    // The first line feed, when there is one, splits an event text from a value.
    size_t split = text.find('\n');
    std::string event = split == std::string::npos ? std::string("http response") : text.substr(0, split);
    std::string value = split == std::string::npos ? text : text.substr(split + 1);

    std::string sanitized = tavren::AirPlayLogSanitizer::sanitizeText(value);
    // The protected replacements are all put back: no placeholder the input did not hold survives.
    if (value.find("\xEE\x80\x80") == std::string::npos && sanitized.find("\xEE\x80\x80") != std::string::npos)
        fault("a placeholder left behind");
    if (value.find("\xEE\x80\x81") == std::string::npos && sanitized.find("\xEE\x80\x81") != std::string::npos)
        fault("a placeholder end left behind");
    // A text without "/", ":" and "." that holds none of the computer's names is no path, URL, address or file name:
    // it comes back as it was.
    if (value.find_first_of("/:.") == std::string::npos) {
        bool named = false;
        for (const auto& name : tavren::AirPlayLogSanitizer::localHostNames()) {
            std::string lower = value, n = name;
            for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            for (char& c : n) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            named = named || lower.find(n) != std::string::npos;
        }
        if (!named && sanitized != value) fault("plain text changed");
    }

    auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1738329903123LL));
    tavren::AirPlayLogFields fields{{"method", value}, {"file", value}, {event, int64_t(size)}};
    if (auto url = platform::URL::make(value)) fields.push_back({"url", *url});
    for (bool sanitize : {false, true}) {
        std::string line = tavren::airPlayLogLine(now, event, fields, tavren::AirPlayLogFields{{"extra", value}}, sanitize);
        checkLine(line);
        if (line.compare(0, 25, "2025-01-31T13:25:03.123Z ") != 0) fault("a line without its time stamp");
        const std::string head = "2025-01-31T13:25:03.123Z " + tavren::airPlayLogEscaped(event) + " ";
        if (line.compare(0, head.size(), head) != 0) fault("a line without its event");
        const std::string_view fieldsText = std::string_view(line).substr(head.size(), line.size() - head.size() - 1);
        if (fieldCount(fieldsText) != static_cast<int>(fields.size()) + 1) fault("a value read as another field");
    }
    // Escaping writes at most four characters for one byte ("\x1b" for one, "\u2028" for three).
    std::string escaped = tavren::airPlayLogEscaped(value);
    if (escaped.size() > 4 * value.size()) fault("escaping grew too much");
    return 0;
}
