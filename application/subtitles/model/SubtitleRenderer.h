#pragma once
// Subtitle renderers turn the subtitles the tracker reports into shots for the overlay's layers. The overlay sets
// the sizes, scale and style before it asks for shots, and calls render() from one queue at a time.
//
// DefaultSubtitleRenderer draws every content itself (SubtitleContent::makeShot); the libass renderer, chosen by the
// overlay when the track carries a processor, draws whatever its engine shows at a time.
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "application/foundation/SubtitleStyle.h"
#include "application/media/Track.h"
#include "application/values/Time.h"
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
    // A copy: the style may be replaced while a render runs elsewhere.
    virtual SubtitleStyle subtitleStyle() const = 0;
    virtual void setSubtitleStyle(const SubtitleStyle& style) = 0;
    // True when the renderer draws exactly the subtitles at the indexes it is given.
    virtual bool rendersIndexedSubtitles() const = 0;
    // The shots of the given subtitle indexes at the given time; none when nothing changed since the previous call
    // (the overlay then keeps the shots it shows).
    virtual std::optional<std::vector<SubtitleShot>> render(const IndexSet& indexes, Time time) = 0;
};

// Its settings may change on the main thread while render() runs on the render queue: every setting is kept under
// one lock, and render() works on a snapshot of them taken at its start.
class DefaultSubtitleRenderer final : public SubtitleRenderer {
public:
    std::shared_ptr<Track> track() const override { return locked(&Settings::track); }
    void attachTrack(const std::shared_ptr<Track>& track) override { set(&Settings::track, track); }
    void detachTrack() override { set(&Settings::track, std::shared_ptr<Track>()); }
    Size frameSize() const override { return locked(&Settings::frameSize); }
    void setFrameSize(Size size) override { set(&Settings::frameSize, size); }
    Size screenSize() const override { return locked(&Settings::screenSize); }
    void setScreenSize(Size size) override { set(&Settings::screenSize, size); }
    Size screenMargin() const override { return locked(&Settings::screenMargin); }
    void setScreenMargin(Size size) override { set(&Settings::screenMargin, size); }
    double contentsScale() const override { return locked(&Settings::contentsScale); }
    void setContentsScale(double scale) override { set(&Settings::contentsScale, scale); }
    SubtitleStyle subtitleStyle() const override { return locked(&Settings::subtitleStyle); }
    void setSubtitleStyle(const SubtitleStyle& style) override { set(&Settings::subtitleStyle, style); }
    bool rendersIndexedSubtitles() const override { return true; }

    // Always an array: the shots of every listed subtitle, in index order and content order, each carrying its
    // subtitle's time range. Indexes outside the list, and subtitles whose track is gone, give nothing. With
    // `rasterizes` (the default) each shot's picture is drawn once into a bitmap at the contents scale, here on the
    // render queue, so that the layers composite a finished picture.
    std::optional<std::vector<SubtitleShot>> render(const IndexSet& indexes, Time time) override;

    bool rasterizes() const { return locked(&Settings::rasterizes); }
    void setRasterizes(bool on) { set(&Settings::rasterizes, on); }

private:
    struct Settings {
        std::shared_ptr<Track> track;
        Size frameSize;
        Size screenSize;
        Size screenMargin;
        double contentsScale = 1;
        SubtitleStyle subtitleStyle;
        bool rasterizes = true;
    };
    template <class T>
    T locked(T Settings::*member) const {
        std::lock_guard lock(mutex_);
        return settings_.*member;
    }
    template <class T, class V>
    void set(T Settings::*member, V&& value) {
        std::lock_guard lock(mutex_);
        settings_.*member = std::forward<V>(value);
    }
    Settings snapshot() const {
        std::lock_guard lock(mutex_);
        return settings_;
    }

    mutable std::mutex mutex_;
    Settings settings_;
};

// A picture as a bitmap of its size times the scale (at least one pixel each way, at most 32767); bitmaps are
// returned as they are. A scale that is not a positive number counts as 1; one above 8 counts as 8.
Image rasterizedImage(const Image& image, double scale);

}  // namespace tavren
