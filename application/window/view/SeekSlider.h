#pragma once
// The seek bar of the player views and of the inspector: a themed slider whose bar shows the loaded ranges, the
// chapters, the bookmarks and the repeat range; and the tool tip that follows the pointer with the time (and a
// thumbnail) under it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/document/PlayerWindow.h"
#include "application/values/MediaValues.h"
#include "application/values/Time.h"
#include "application/panels/themed/ThemeSliderCell.h"
#include "application/panels/themed/ThemeSupport.h"
#include "application/foundation/TimesTracker.h"
#include "platform/appkit/Slider.h"
#include "platform/graphics/Image.h"

namespace tavren {

// Joins ranges sorted by start: a range starting at or before the end of the previous joined range extends it to
// the later of both ends.
std::vector<TimeRange> mergeTimeRanges(const std::vector<TimeRange>& ranges);

class SeekSlider;

// The tool tip over a seek slider: the chapter and time under the pointer and the thumbnail nearest before that
// time, placed just outside the slider in the window's content view and kept 2 points inside it.
class SeekSliderToolTipView : public platform::View {
public:
    SeekSliderToolTipView();
    std::string className() const override { return "SeekSliderToolTipView"; }

    std::weak_ptr<SeekSlider> seekSlider;
    double offsetFromSlider = 0;
    Time::StringOptions timeStringOptions{};
    double thumbnailSize = 64;
    double thumbnailAspectRatio = 0;
    platform::AffineTransform thumbnailTransform;
    Theme theme = Theme::dark;

    const std::vector<Chapter>& chapters() const { return chapters_; }
    void setChapters(std::vector<Chapter> chapters);
    const std::vector<Thumbnail>& thumbnails() const { return thumbnails_; }
    void setThumbnails(std::vector<Thumbnail> thumbnails);
    // The video's display ratio (0: the image's own) and its turn and flip, which the thumbnails take; a shown tool
    // tip is laid out again at once.
    void setThumbnailAspectRatio(double ratio);
    void setThumbnailTransform(const platform::AffineTransform& transform);

    // The size a thumbnail of an image size takes: the display ratio (0: the image's own), a quarter turn, the
    // thumbnail size and the height available above the slider for a tall one.
    static platform::Size fittedThumbnailSize(platform::Size imageSize, double aspectRatio, bool quarterTurn,
                                              double thumbnailSize, double availableHeight);
    void applyTheme(Theme theme);
    // Lays the tool tip out for the time under a window location (nothing outside the slider's width).
    void update(platform::Point locationInWindow);
    void draw(platform::GraphicsContext& context, platform::Rect dirtyRect) override;

    // What the last update laid out: the text, the time box and the thumbnail box (tool-tip coordinates).
    const std::string& text() const { return text_; }
    platform::Rect timeBox() const { return timeBox_; }
    platform::Rect thumbnailBox() const { return thumbnailBox_; }
    const std::optional<platform::Image>& thumbnail() const { return thumbnail_; }

private:
    void refreshIfShown();
    platform::AttributedString attributedText() const;
    std::vector<Chapter> chapters_;
    std::vector<Thumbnail> thumbnails_;
    std::optional<TimesTracker> chaptersTracker_, thumbnailsTracker_;
    std::string text_;
    std::string chapterLine_;
    platform::Rect timeBox_, thumbnailBox_;
    std::optional<platform::Image> thumbnail_;
};

class SeekSliderCell : public ThemeSliderCell {
public:
    std::string className() const override { return "SeekSliderCell"; }
    static constexpr double preferredBarHeight = 12;
    static constexpr double preferredBarVerticalInset = 2.5;
    void drawBarInside(platform::GraphicsContext& context, platform::Rect rect, bool flipped) override;
    void drawKnob(platform::GraphicsContext& context, platform::Rect knobRect) override;
    double knobThickness() const override;
    platform::Rect knobRectFlipped(bool flipped) const override;
    platform::Rect barRectFlipped(bool flipped) const override;
};

class SeekSlider : public platform::Slider, public SeekSliderMarks, public ThemeReceiver {
public:
    SeekSlider() : SeekSlider(platform::Rect{}) {}
    explicit SeekSlider(platform::Rect frame);
    std::string className() const override { return "SeekSlider"; }

    std::shared_ptr<SeekSliderCell> seekCell() const;
    const std::shared_ptr<SeekSliderToolTipView>& toolTipView() const { return toolTipView_; }

    // Marks (SeekSliderMarks).
    void setLoadedRanges(std::vector<TimeRange> ranges) override;
    void setSeekableRanges(std::vector<TimeRange> ranges) override;
    void setChapters(std::vector<Chapter> drawn, std::vector<Chapter> toolTip) override;
    void setBookmarks(std::vector<Chapter> bookmarks) override;
    void setRepeatRange(std::optional<TimeRange> range) override;
    void setTimeStringOptions(Time::StringOptions options) override;
    void setThumbnails(std::vector<Thumbnail> thumbnails) override;
    // The tool tip draws its thumbnails in the ratio and rotation of the window's picture.
    void setThumbnailAspectRatio(double ratio) override { toolTipView_->setThumbnailAspectRatio(ratio); }
    void setThumbnailTransform(const platform::AffineTransform& t) override { toolTipView_->setThumbnailTransform(t); }
    // The shape the thumbnails of the tool tip take: the video's display ratio and its turn and flip.
    void setThumbnailGeometry(double aspectRatio, const platform::AffineTransform& transform);
    const std::vector<TimeRange>& loadedRanges() const { return loadedRanges_; }
    const std::vector<TimeRange>& seekableRanges() const { return seekableRanges_; }
    const std::vector<Chapter>& chapters() const { return chapters_; }
    const std::vector<Chapter>& bookmarks() const { return bookmarks_; }
    const std::optional<TimeRange>& repeatRange() const { return repeatRange_; }
    Time::StringOptions timeStringOptions() const { return timeStringOptions_; }

    // The x of a value on the bar and back (a zero-width bar or an empty range gives 0).
    double xForValue(double value) const;
    double valueForX(double x) const;
    // Whether a seek to the time may go: inside the repeat range when one is set, else inside a seekable range.
    bool isSeekableTime(double time) const;
    bool isSeekableLocation(const platform::Event& event) const;
    bool sendAction(std::string_view action, const std::shared_ptr<platform::ActionObject>& target) override;
    void setEnabled(bool on) override;
    void viewDidMoveToWindow() override;

    Theme theme = Theme::dark;
    bool transparentBackground = false;
    void applyTheme(Theme theme, bool transparentBackground) override;

    void updateTrackingAreas() override;
    void mouseEntered(const platform::Event& event) override;
    void mouseMoved(const platform::Event& event) override;
    void mouseExited(const platform::Event& event) override;
    void mouseDown(const platform::Event& event) override;
    void mouseDragged(const platform::Event& event) override;
    void mouseUp(const platform::Event& event) override;

private:
    std::shared_ptr<SeekSliderToolTipView> toolTipView_;
    platform::TrackingAreaPtr trackingArea_;
    std::vector<TimeRange> loadedRanges_, seekableRanges_;
    std::vector<Chapter> chapters_, toolTipChapters_, bookmarks_;
    std::optional<TimeRange> repeatRange_;
    Time::StringOptions timeStringOptions_{};
};

}  // namespace tavren
