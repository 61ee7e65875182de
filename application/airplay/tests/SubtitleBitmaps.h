#pragma once
// Bitmap subtitles drawn at test time (white text on a transparent ground, as disc subtitles come) as the
// SubtitleImage contents of a loaded subtitle track, and the check of recognised text: the same words, case
// aside, each at most one letter off; and a media opened as the player opens it with its subtitle track turned on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "application/media/Track.h"
#include "application/player/Media.h"
#include "application/subtitles/model/Subtitle.h"
#include "application/subtitles/model/SubtitleTrack.h"
#include "platform/foundation/AttributedString.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/ImageContext.h"
#include "platform/graphics/TextAttributes.h"
#include "platform/graphics/TextLayout.h"

namespace tavren::testing {

// One line per entry, drawn at `points`; an empty list gives a blank (fully transparent) 300×60 picture.
inline platform::Image drawnSubtitleBitmap(const std::vector<std::u16string>& lines, double points = 30) {
    using namespace platform;
    if (lines.empty()) return Image::bitmap(300, 60);
    std::vector<AttributedString> texts;
    double width = 0, lineHeight = 0;
    for (const auto& line : lines) {
        AttributedString s{std::u16string(line)};
        s.addAttribute(TextAttribute::font, Font::systemFont(points), s.fullRange());
        s.addAttribute(TextAttribute::foregroundColor, Color::whiteColor(), s.fullRange());
        Size measured = measureText(s);
        width = std::max(width, measured.width);
        lineHeight = std::max(lineHeight, measured.height);
        texts.push_back(std::move(s));
    }
    const double gap = points * 0.3;
    ImageContext context(int(width) + 16, int(lineHeight * double(lines.size()) + gap * double(lines.size() - 1)) + 16);
    double y = 8 + Font::systemFont(points).descent();
    for (size_t i = texts.size(); i-- > 0;) {  // y grows upward: the last line first
        drawText(context, texts[i], {8, y});
        y += lineHeight + gap;
    }
    return context.makeImage();
}

inline Subtitle bitmapSubtitle(double start, double duration, const std::vector<std::u16string>& lines) {
    return Subtitle(TimeRange(Time(start), Time(duration)),
                    {std::make_shared<SubtitleImage>(drawnSubtitleBitmap(lines))});
}

inline Subtitle plainSubtitle(double start, double duration, const std::u16string& text) {
    return Subtitle::text(TimeRange(Time(start), Time(duration)), platform::AttributedString(std::u16string(text)));
}

// A loaded subtitle track (as a subtitle file gives) holding `subtitles`, wrapped in its Track.
inline std::shared_ptr<Track> loadedSubtitleTrack(std::vector<Subtitle> subtitles, std::optional<std::string> language = "eng") {
    auto track = SubtitleTrack::make();
    if (language) track->setLanguageCode(LanguageCode::init(*language));
    track->setTitle("Drawn");
    track->setSubtitles(std::move(subtitles));
    return Track::make(track);
}

// The media of a file opened as the player opens it, its first subtitle track enabled (as the user picks it).
inline std::shared_ptr<Media> mediaWithSubtitlesOn(const std::filesystem::path& file) {
    auto media = Media::make(platform::URL::fileURL(file), Media::OpenOptions{});
    if (auto resources = media ? media->resources() : nullptr)
        for (const auto& resource : *resources)
            for (const auto& track : resource.tracks)
                if (track->impl()->mediaType() == MediaType::subtitle) {
                    track->impl()->setEnabled(true);
                    return media;
                }
    return media;
}

inline size_t subtitleEditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

inline ::testing::AssertionResult readsAs(const std::string& got, const std::string& expected) {
    auto words = [](const std::string& s) {
        std::vector<std::string> out;
        std::istringstream in(s);
        for (std::string w; in >> w;) {
            std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            out.push_back(w);
        }
        return out;
    };
    auto g = words(got), e = words(expected);
    if (g.size() != e.size()) return ::testing::AssertionFailure() << "read \"" << got << "\" for \"" << expected << "\"";
    for (size_t i = 0; i < g.size(); ++i)
        if (subtitleEditDistance(g[i], e[i]) > 1)
            return ::testing::AssertionFailure() << "word \"" << g[i] << "\" for \"" << e[i] << "\" in \"" << got << "\"";
    return ::testing::AssertionSuccess();
}

}  // namespace tavren::testing
