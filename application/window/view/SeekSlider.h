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
#include "application/media/model/MediaValues.h"
#include "application/media/model/Time.h"
#include "application/panels/themed/ThemeSliderCell.h"
#include "application/panels/themed/ThemeSupport.h"
#include "platform/appkit/Slider.h"
#include "platform/graphics/Image.h"

namespace tavren {

// Joins ranges sorted by start: a range starting at or before the end of the previous joined range extends it to
// the later of both ends.
std::vector<TimeRange> mergeTimeRanges(const std::vector<TimeRange>& ranges);

class SeekSlider;

// The tool tip over a seek slider: time text under an optional thumbnail, with arrow-free rounded plate.
class SeekSliderToolTipView : public platform::View, public ThemeReceiver {
public:
    SeekSliderToolTipView();
    std::string className() const override { return "SeekSliderToolTipView"; }

    double offsetFromSlider = 0;
    std::string text;
    std::optional<platform::Image> thumbnail;
    Theme theme = Theme::dark;
    bool transparentBackground = false;

    // The size a thumbnail of the ratio takes at the height (a quarter turn swaps the sides).
    static platform::Size thumbnailSize(platform::Size imageSize, double height, bool quarterTurn);
    void applyTheme(Theme theme, bool transparentBackground) override;
    void draw(platform::GraphicsContext& context, platform::Rect dirtyRect) override;
    // Shows the tip over the slider at the value.
    void show(SeekSlider& slider, double value);
    void hideToolTip();
};

class SeekSliderCell : public ThemeSliderCell {
public:
    std::string className() const override { return "SeekSliderCell"; }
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
    const std::vector<TimeRange>& loadedRanges() const { return loadedRanges_; }
    const std::vector<TimeRange>& seekableRanges() const { return seekableRanges_; }
    const std::vector<Chapter>& chapters() const { return chapters_; }
    const std::vector<Chapter>& bookmarks() const { return bookmarks_; }
    const std::optional<TimeRange>& repeatRange() const { return repeatRange_; }
    Time::StringOptions timeStringOptions() const { return timeStringOptions_; }

    // The x of a value on the bar and back (a zero-width bar or an empty range gives the bar's start, 0).
    double xForValue(double value) const;
    double valueForX(double x) const;
    // The value a seek to the value would land on: the value itself inside a seekable range, else the nearest edge of
    // the nearest range (everything is seekable when no range is known).
    double seekableLocation(double value) const;

    Theme theme = Theme::dark;
    bool transparentBackground = false;
    void applyTheme(Theme theme, bool transparentBackground) override;

    // Thumbnails for the tool tip: an image for a time, or nothing.
    std::function<std::optional<platform::Image>(double time)> thumbnailProvider;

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
