#pragma once
// The values every part of the subtitle side passes around: one timed Subtitle with its contents, the two kinds of
// content (SubtitleString, styled text; SubtitleImage, a bitmap), and the SubtitleShot, the drawn picture of one
// content that the overlay layers show.
//
// Positions of contents are in the track's encoded coordinates (SubtitleTrack::encodedSize): the lower-left corner
// of the content, y growing upward; a negative y puts the content's top edge −y below the top of the encoded area.
// A content without a position is placed by the overlay's location setting.
#include <memory>
#include <optional>
#include <vector>

#include "application/foundation/SubtitleStyle.h"
#include "application/values/Time.h"
#include "platform/foundation/AttributedString.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

namespace tavren {

using namespace platform;

class SubtitleTrack;

// One drawn subtitle piece.
struct SubtitleShot {
    // The size the shot was drawn for: the screen size for content without a position, the frame size for content
    // with one. Layout scales the shot by the ratio of the current size to this one.
    Size baseSize;
    // The drawn picture, with room around the text or bitmap for shadow and box.
    Image image;
    // Where the text or bitmap itself lies in the image (image coordinates, y up); all placement refers to it.
    Rect alignmentRect;
    // For text, one rectangle per laid-out line in the text's own coordinates (origin at the top-left of the text,
    // y growing downward); none for bitmaps.
    std::optional<std::vector<Rect>> lineRects;
    // Where the lower-left corner of the alignment rectangle goes, in frame coordinates (y up), in whole points;
    // none when the content had no position.
    std::optional<Point> position;
    // The time range of the subtitle the shot belongs to; filled in by the renderer.
    std::optional<TimeRange> timeRange;
};

// What a subtitle shows. Contents are immutable values shared between copies of a subtitle.
class SubtitleContent {
public:
    virtual ~SubtitleContent() = default;
    virtual std::optional<Point> position() const = 0;
    // Draws the content into a new shot for the style in force, the content's track (its encodedSize and
    // stringEncoding are read), the video frame area, the whole overlay area and the overlay's margin (of which only
    // the width is used). Never fails; any thread. A text shot is never larger than the area it is drawn for (the
    // frame for placed text, the screen otherwise): text taller than that keeps the lines that fit.
    virtual SubtitleShot makeShot(const SubtitleStyle& style, const SubtitleTrack& track, Size frameSize,
                                  Size screenSize, Size screenMargin) const = 0;
};

// Styled text: the loaders' subtitle attribute keys ("subtitleBold"...), turned into real attributes when drawn.
class SubtitleString final : public SubtitleContent {
public:
    explicit SubtitleString(AttributedString attributedString, std::optional<Point> position = std::nullopt)
        : attributedString(std::move(attributedString)), position_(position) {}

    const AttributedString attributedString;
    std::optional<Point> position() const override { return position_; }
    SubtitleShot makeShot(const SubtitleStyle& style, const SubtitleTrack& track, Size frameSize, Size screenSize,
                          Size screenMargin) const override;
    // The text as it is drawn for a reference size: the style's attributes, the subtitle keys turned into real
    // attributes, and the writing direction of the track's text encoding.
    AttributedString styledText(const SubtitleStyle& style, const SubtitleTrack& track, Size reference) const;

private:
    const std::optional<Point> position_;
};

// A bitmap whose size is in the track's encoded coordinates.
class SubtitleImage final : public SubtitleContent {
public:
    explicit SubtitleImage(Image image, std::optional<Point> position = std::nullopt)
        : image(std::move(image)), position_(position) {}

    const Image image;
    std::optional<Point> position() const override { return position_; }
    SubtitleShot makeShot(const SubtitleStyle& style, const SubtitleTrack& track, Size frameSize, Size screenSize,
                          Size screenMargin) const override;

private:
    const std::optional<Point> position_;
};

using SubtitleContentPtr = std::shared_ptr<const SubtitleContent>;

// One timed subtitle, copied by value. A duration of 0 while loading stands for "until the next one starts";
// SubtitleTrack::finalizeSubtitles settles it.
class Subtitle {
public:
    Subtitle() = default;
    Subtitle(TimeRange timeRange, std::vector<SubtitleContentPtr> contents)
        : timeRange(timeRange), contents(std::move(contents)) {}
    // One text content.
    static Subtitle text(TimeRange timeRange, AttributedString text, std::optional<Point> position = std::nullopt) {
        return Subtitle(timeRange, {std::make_shared<SubtitleString>(std::move(text), position)});
    }

    TimeRange timeRange;
    std::vector<SubtitleContentPtr> contents;
    // The track that stores the subtitle; never keeps it alive. The track points it at itself on every change.
    std::weak_ptr<SubtitleTrack> track;

    double start() const { return timeRange.start.seconds; }
    double duration() const { return timeRange.duration.seconds; }
    // The plain text of the text contents, joined by line feeds (tests and diagnostics).
    std::u16string plainText() const;
};

// A text of a track read in an Arabic or Hebrew encoding is drawn right to left when the user's language reads the
// other way (every paragraph's base direction is set); any other encoding, or none, leaves the text as it is.
void applyEncodingWritingDirection(AttributedString& text, std::optional<uint64_t> stringEncoding);

}  // namespace tavren
