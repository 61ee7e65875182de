#pragma once
// Subtitle renderers turn the subtitles the tracker reports into shots for the overlay's layers. The overlay sets
// the sizes, scale and style before it asks for shots, and calls render() from one queue at a time.
//
// DefaultSubtitleRenderer draws every content itself (SubtitleContent::makeShot); the libass renderer, chosen by the
// overlay when the track carries a processor, draws whatever its engine shows at a time.
#include <memory>
#include <optional>
#include <vector>

#include "application/foundation/SubtitleStyle.h"
#include "application/media/Track.h"
#include "application/media/model/Time.h"
#include "application/subtitles/model/Subtitle.h"
#include "platform/foundation/IndexSet.h"

namespace tavren {

class SubtitleRenderer {
public:
    virtual ~SubtitleRenderer() = default;

    virtual std::shared_ptr<Track> track() const = 0;
    virtual void attachTrack(const std::shared_ptr<Track>& track) = 0;
    virtual void detachTrack() = 0;
    // The video frame area in the overlay, the whole overlay area and its margin, in points.
    virtual Size frameSize() const = 0;
    virtual void setFrameSize(Size size) = 0;
    virtual Size screenSize() const = 0;
    virtual void setScreenSize(Size size) = 0;
    virtual Size screenMargin() const = 0;
    virtual void setScreenMargin(Size size) = 0;
    // Backing scale of the layers the shots go into.
    virtual double contentsScale() const = 0;
    virtual void setContentsScale(double scale) = 0;
    virtual const SubtitleStyle& subtitleStyle() const = 0;
    virtual void setSubtitleStyle(const SubtitleStyle& style) = 0;
    // True when the renderer draws exactly the subtitles at the indexes it is given.
    virtual bool rendersIndexedSubtitles() const = 0;
    // The shots of the given subtitle indexes at the given time; none when nothing changed since the previous call
    // (the overlay then keeps the shots it shows).
    virtual std::optional<std::vector<SubtitleShot>> render(const IndexSet& indexes, Time time) = 0;
};

class DefaultSubtitleRenderer final : public SubtitleRenderer {
public:
    std::shared_ptr<Track> track() const override { return track_; }
    void attachTrack(const std::shared_ptr<Track>& track) override { track_ = track; }
    void detachTrack() override { track_.reset(); }
    Size frameSize() const override { return frameSize_; }
    void setFrameSize(Size size) override { frameSize_ = size; }
    Size screenSize() const override { return screenSize_; }
    void setScreenSize(Size size) override { screenSize_ = size; }
    Size screenMargin() const override { return screenMargin_; }
    void setScreenMargin(Size size) override { screenMargin_ = size; }
    double contentsScale() const override { return contentsScale_; }
    void setContentsScale(double scale) override { contentsScale_ = scale; }
    const SubtitleStyle& subtitleStyle() const override { return subtitleStyle_; }
    void setSubtitleStyle(const SubtitleStyle& style) override { subtitleStyle_ = style; }
    bool rendersIndexedSubtitles() const override { return true; }

    // Always an array: the shots of every listed subtitle, in index order and content order, each carrying its
    // subtitle's time range. Indexes outside the list, and subtitles whose track is gone, give nothing. With
    // `rasterizes` (the default) each shot's picture is drawn once into a bitmap at the contents scale, here on the
    // render queue, so that the layers composite a finished picture.
    std::optional<std::vector<SubtitleShot>> render(const IndexSet& indexes, Time time) override;

    bool rasterizes() const { return rasterizes_; }
    void setRasterizes(bool on) { rasterizes_ = on; }

private:
    std::shared_ptr<Track> track_;
    Size frameSize_;
    Size screenSize_;
    Size screenMargin_;
    double contentsScale_ = 1;
    SubtitleStyle subtitleStyle_;
    bool rasterizes_ = true;
};

// A picture as a bitmap of its size times the scale (at least one pixel each way); bitmaps are returned as they are.
Image rasterizedImage(const Image& image, double scale);

}  // namespace tavren
