// The line formats of the MicroDVD family (MicroDVD, MPL2, TMPlayer): one subtitle per line, a time prefix, then
// text with brace tags; and the TTML loader, which recognises nothing.
#include "application/subtitles/loaders/SubtitleMarkup.h"
#include "application/subtitles/loaders/TextLoaders.h"

#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/TextLines.h"

#include <cmath>

namespace tavren {

namespace {

using ParsedText = SubtitleLoader::ParsedText;

std::optional<ParsedText> braceText(std::u16string_view text) {
    AttributedString string{std::u16string(text)};
    std::optional<Point> position;
    parseBraceTags(string, position);
    if (string.empty()) return std::nullopt;
    return ParsedText{std::move(string), position};
}

// A scanner over one line that skips blanks only.
Scanner lineScanner(std::u16string_view line) {
    Scanner scanner{std::u16string(line)};
    scanner.setCharactersToBeSkipped(CharacterSet::whitespaces());
    return scanner;
}

// "{a}{b}" or "[a][b]" at the start of a line: the two numbers and where the text begins.
struct Prefix {
    int64_t a = 0, b = 0;
    size_t textStart = 0;
};
std::optional<Prefix> bracketedPair(std::u16string_view line, std::u16string_view open, std::u16string_view close) {
    Scanner s = lineScanner(line);
    Prefix p;
    std::optional<int64_t> a, b;
    if (!s.scanString(open) || !(a = s.scanInt()) || !s.scanString(close) || !s.scanString(open) ||
        !(b = s.scanInt()) || !s.scanString(close))
        return std::nullopt;
    p.a = *a;
    p.b = *b;
    p.textStart = s.scanLocation();
    return p;
}

// Runs every line of the text through `parse`; the track of what it collected, if anything.
template <class Parse>
std::vector<std::shared_ptr<SubtitleTrack>> loadLines(SubtitleLoader& loader, std::u16string_view text, Parse&& parse) {
    std::vector<Subtitle> subtitles;
    enumerateLines(text, [&](const TextLine& line, bool&) {
        if (auto subtitle = parse(text.substr(line.contents.location, line.contents.length)))
            subtitles.push_back(std::move(*subtitle));
    });
    if (subtitles.empty()) return {};
    auto track = loader.makeTrack();
    SubtitleLoader::finishTrack(track, std::move(subtitles));
    return {track};
}

std::optional<Subtitle> textSubtitle(std::u16string_view text, double start, double duration) {
    auto parsed = braceText(text);
    if (!parsed) return std::nullopt;
    return Subtitle::text(TimeRange(Time(start), Time(duration)), std::move(parsed->text), parsed->position);
}

// The rate a MicroDVD file names in a first line such as "{1}{1}23.976", if it is a plausible frame rate.
std::optional<double> namedFrameRate(std::u16string_view text) {
    std::optional<double> rate;
    enumerateLines(text, [&](const TextLine& line, bool& stop) {
        std::u16string_view l = text.substr(line.contents.location, line.contents.length);
        auto p = bracketedPair(l, u"{", u"}");
        if (!p) return;  // lines before the first subtitle line do not count
        stop = true;
        if (!((p->a == 1 && p->b == 1) || (p->a == 0 && p->b == 0))) return;
        Scanner s = lineScanner(l.substr(p->textStart));
        auto v = s.scanDouble();
        if (v && s.isAtEnd() && *v > 0 && *v <= 1000) rate = *v;
    });
    return rate;
}

}  // namespace

// MicroDVD

void SubtitleLoader_MicroDVD::apply(const Options& options) {
    SubtitleLoader::apply(options);
    if (options.fps) fps = double(*options.fps);
}

bool SubtitleLoader_MicroDVD::canLoad(std::u16string_view text) { return matchesNearStart(text, u"\\{(\\d+)\\}\\{(\\d+)\\}"); }

std::optional<SubtitleLoader::ParsedText> SubtitleLoader_MicroDVD::parseText(std::u16string_view text) {
    return braceText(text);
}

std::vector<std::shared_ptr<SubtitleTrack>> SubtitleLoader_MicroDVD::load(std::u16string_view text, const Options* options) {
    if (options) apply(*options);
    // Without a usable rate every time would be infinite or not a number: take the rate the file names, else the
    // most common one of such files.
    double rate = fps;
    if (!(std::isfinite(rate) && rate > 0)) rate = namedFrameRate(text).value_or(fallbackFrameRate);
    return loadLines(*this, text, [&](std::u16string_view line) -> std::optional<Subtitle> {
        auto p = bracketedPair(line, u"{", u"}");
        if (!p) return std::nullopt;
        double start = double(p->a) / rate;
        return textSubtitle(line.substr(p->textStart), start, double(p->b) / rate - start);
    });
}

// MPL2

bool SubtitleLoader_MPL2::canLoad(std::u16string_view text) { return matchesNearStart(text, u"\\[(\\d+)\\]\\[(\\d+)\\]"); }

std::optional<SubtitleLoader::ParsedText> SubtitleLoader_MPL2::parseText(std::u16string_view text) { return braceText(text); }

std::vector<std::shared_ptr<SubtitleTrack>> SubtitleLoader_MPL2::load(std::u16string_view text, const Options* options) {
    if (options) apply(*options);
    return loadLines(*this, text, [&](std::u16string_view line) -> std::optional<Subtitle> {
        auto p = bracketedPair(line, u"[", u"]");
        if (!p) return std::nullopt;
        double start = double(p->a) * 0.1;
        return textSubtitle(line.substr(p->textStart), start, double(p->b) * 0.1 - start);
    });
}

// TMPlayer

bool SubtitleLoader_TMPlayer::canLoad(std::u16string_view text) { return matchesNearStart(text, u"(\\d+):(\\d+):(\\d+):"); }

std::optional<SubtitleLoader::ParsedText> SubtitleLoader_TMPlayer::parseText(std::u16string_view text) {
    return braceText(text);
}

std::vector<std::shared_ptr<SubtitleTrack>> SubtitleLoader_TMPlayer::load(std::u16string_view text, const Options* options) {
    if (options) apply(*options);
    return loadLines(*this, text, [&](std::u16string_view line) -> std::optional<Subtitle> {
        Scanner s = lineScanner(line);
        std::optional<int64_t> h, m, sec;
        if (!(h = s.scanInt()) || !s.scanString(u":") || !(m = s.scanInt()) || !s.scanString(u":") ||
            !(sec = s.scanInt()) || !s.scanString(u":"))
            return std::nullopt;
        // Whole-number arithmetic; a time that does not fit 64 bits is no time.
        int64_t hours, minutes, total;
        if (__builtin_mul_overflow(*h, int64_t(3600), &hours) || __builtin_mul_overflow(*m, int64_t(60), &minutes) ||
            __builtin_add_overflow(hours, minutes, &total) || __builtin_add_overflow(total, *sec, &total))
            return std::nullopt;
        return textSubtitle(line.substr(s.scanLocation()), double(total), 0);
    });
}

// TTML

std::vector<std::shared_ptr<SubtitleTrack>> SubtitleLoader_TTML::load(std::u16string_view, const Options* options) {
    if (options) apply(*options);
    return {};
}

}  // namespace tavren
