#include "application/subtitles/loaders/SubtitleMarkup.h"
#include "application/subtitles/loaders/TextLoaders.h"

#include "application/foundation/TextScanning.h"
#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/RegularExpression.h"
#include "platform/foundation/TextLines.h"

#include <cmath>
#include <limits>

namespace tavren {

namespace {

const platform::RegularExpression& timeLinePattern() {
    static const platform::RegularExpression expression = *platform::RegularExpression::make(
        std::u16string_view(u"(-?(\\d+):)?-?(\\d+):-?(\\d+)[,.]-?(\\d+)[\\s\\t]+-->[\\s\\t]+"
                            u"(-?(\\d+):)?-?(\\d+):-?(\\d+)[,.]-?(\\d+)"));
    return expression;
}

// Every line trimmed and ended by one line feed.
std::u16string normalizedLines(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size() + 16);
    const CharacterSet trim = CharacterSet::whitespacesAndNewlines();
    enumerateLines(text, [&](const TextLine& line, bool&) {
        size_t a = line.contents.location, b = line.contents.end();
        while (a < b && trim.contains(text[a])) ++a;
        while (b > a && trim.contains(text[b - 1])) --b;
        out.append(text.substr(a, b - a));
        out += u'\n';
    });
    return out;
}

}  // namespace

bool SubtitleLoader_SubRip::canLoad(std::u16string_view text) { return timeLinePattern().firstMatch(text).has_value(); }

std::optional<SubtitleLoader::ParsedText> SubtitleLoader_SubRip::parseText(std::u16string_view text) {
    AttributedString string{std::u16string(text)};
    std::optional<Point> position;
    parseSubtitleMarkup(string, position);
    if (string.empty()) return std::nullopt;
    return ParsedText{std::move(string), position};
}

std::vector<std::shared_ptr<SubtitleTrack>> SubtitleLoader_SubRip::load(std::u16string_view source, const Options* options) {
    if (options) apply(*options);
    const std::u16string text = normalizedLines(source);
    Scanner scanner(text);
    scanner.setCharactersToBeSkipped(CharacterSet::whitespaces());

    const double nan = std::numeric_limits<double>::quiet_NaN();
    double start = nan, duration = nan;
    TextRange range{0, 0};
    std::vector<Subtitle> subtitles;

    auto emit = [&] {
        AttributedString cue = AttributedString(text.substr(range.location, range.length));
        std::optional<Point> position;
        parseSubtitleMarkup(cue, position);
        if (cue.empty()) return;
        subtitles.push_back(Subtitle::text(TimeRange(Time(start), Time(duration)), std::move(cue), position));
    };

    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find(u'\n', lineStart);
        if (lineEnd == std::u16string::npos) lineEnd = text.size();
        size_t next = std::min(lineEnd + 1, text.size());
        if (lineEnd == lineStart) {  // empty line
            lineStart = next;
            continue;
        }
        scanner.setScanLocation(lineStart);
        if (scanner.scanInt() && scanner.scanLocation() == lineEnd) {  // index line
            lineStart = next;
            continue;
        }
        scanner.setScanLocation(lineStart);
        std::optional<double> t1, t2;
        if ((t1 = scanSignedClockTime(scanner, 1000, true)) && scanner.scanLocation() <= lineEnd &&
            scanner.scanString(u"-->") && (t2 = scanSignedClockTime(scanner, 1000, true)) &&
            scanner.scanLocation() <= lineEnd) {
            double T;
            if (std::isfinite(start)) {
                double end = start + duration;
                if (!std::isfinite(end)) end = start;
                T = std::max(end, *t1);
                if (duration == 0) duration = T - start;
                if (std::isfinite(duration) && range.length > 0) emit();
            } else {
                T = *t1;
            }
            start = T;
            duration = *t2 - T;
            range = {next, 0};
        } else if (lineEnd > range.location) {  // text
            range.length = lineEnd - range.location;
        }
        lineStart = next;
    }
    if (std::isfinite(start) && std::isfinite(duration) && range.length > 0) emit();

    if (subtitles.empty()) return {};
    auto track = makeTrack();
    finishTrack(track, std::move(subtitles));
    return {track};
}

}  // namespace tavren
