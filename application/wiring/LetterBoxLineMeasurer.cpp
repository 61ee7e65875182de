#include "application/wiring/LetterBoxLineMeasurer.h"

#include "application/foundation/SubtitleText.h"
#include "application/subtitles/model/Subtitle.h"

namespace tavren {

namespace {

// The shifted and unshifted keys of a US keyboard, row by row, and a space.
const char16_t kProbe[] = u"~!@#$%^&*()_+QWERTYUIOP{}|ASDFGHJKL:\"ZXCVBNM<>?"
                          u"`1234567890-=qwertyuiop[]\\asdfghjkl;'zxcvbnm,./ ";

// The tallest line found so far for one track in one font, and how far through its subtitles the search got.
class TallestLine {
public:
    std::optional<std::vector<Rect>> measure(const std::shared_ptr<Track>& track, const SubtitleStyle& style,
                                             int lineCount, Size screen) {
        if (!track || !track->impl()) return std::nullopt;
        if (track_.lock() != track || style.fontName != fontName_) {
            // Another track or font: search again.
            track_ = track;
            fontName_ = style.fontName;
            string_.clear();
            height_ = 0;
            measured_ = 0;
            encoding_ = track->impl()->stringEncoding();
            consider(AttributedString(kProbe), style);
        }
        if (auto list = track->impl()->subtitles()) {
            // Only what arrived since the last measurement (and the last subtitle, where a late one lands).
            for (size_t i = measured_; i < list->size(); ++i) considerSubtitle((*list)[i], style);
            if (!list->empty() && measured_ >= list->size()) considerSubtitle(list->back(), style);
            measured_ = list->size();
        }
        if (string_.empty() || lineCount == 0 || !(screen.width > 0)) return std::nullopt;
        return layoutLines(letterBoxLinesText(string_, lineCount, style, screen, encoding_), screen.width).rects;
    }

private:
    void considerSubtitle(const Subtitle& subtitle, const SubtitleStyle& style) {
        for (const auto& content : subtitle.contents)
            if (auto* text = dynamic_cast<const SubtitleString*>(content.get())) consider(text->attributedString, style);
    }

    // Lays the text out as the tallest line is looked for; a taller line becomes the one to measure.
    void consider(const AttributedString& source, const SubtitleStyle& style) {
        if (source.empty()) return;
        AttributedString text = source;
        applySubtitleStyle(text, subtitleBaseStyle(style, style.font(2560, 1440)), 2560);
        applyEncodingWritingDirection(text, encoding_);
        applySubtitleAttributes(text);
        const auto rects = layoutLines(text, 2560).rects;
        const std::u16string& all = text.string();
        size_t k = 0, from = 0;
        while (from <= all.size()) {
            size_t end = all.find(u'\n', from);
            if (end == std::u16string::npos) end = all.size();
            if (end > from) {
                if (k >= rects.size()) break;
                if (rects[k].height() > height_) {
                    height_ = rects[k].height();
                    string_ = all.substr(from, end - from);
                }
                ++k;
            }
            from = end + 1;
        }
    }

    std::weak_ptr<Track> track_;
    std::string fontName_;
    std::optional<uint64_t> encoding_;
    size_t measured_ = 0;
    std::u16string string_;
    double height_ = 0;
};

}  // namespace

AttributedString letterBoxLinesText(const std::u16string& line, int lineCount, const SubtitleStyle& style, Size screen,
                                    std::optional<uint64_t> stringEncoding) {
    std::u16string text;
    for (int i = 0; i < std::abs(lineCount); ++i) {
        if (i) text += u'\n';
        text += line;
    }
    AttributedString lines(text);
    applySubtitleStyle(lines, subtitleBaseStyle(style, style.font(screen.width, screen.height)), screen.width);
    // A right-to-left track's lines are measured as they are drawn.
    applyEncodingWritingDirection(lines, stringEncoding);
    return lines;
}

PlayerLayer::LetterBox::LineMeasurer makeLetterBoxLineMeasurer() {
    auto tallest = std::make_shared<TallestLine>();
    return [tallest](const std::shared_ptr<Track>& track, const SubtitleStyle& style, int lineCount, Size screen) {
        return tallest->measure(track, style, lineCount, screen);
    };
}

}  // namespace tavren
