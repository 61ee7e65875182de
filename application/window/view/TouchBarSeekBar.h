#pragma once
// The touch bar's seek item, as a model: there is no touch bar on this platform, so the bar, its thumbnail slider, the
// filmstrip slots and the knob are built, laid out and drawn into images, and shown nowhere. The slider reports the
// phase of a touch in touchState, which the document's seekTo: reads.
#include <memory>
#include <optional>
#include <vector>

#include "application/document/PlayerWindow.h"
#include "application/values/MediaValues.h"
#include "platform/appkit/Slider.h"
#include "platform/appkit/TextField.h"
#include "platform/graphics/Image.h"
#include "platform/quartzcore/Layer.h"

namespace tavren {

class ThumbnailSeekSlider;

// The knob: a thin playhead, or while a finger is down a 70-point preview of the thumbnail under it.
class KnobLayer : public platform::Layer {
public:
    explicit KnobLayer(std::weak_ptr<ThumbnailSeekSlider> slider) : slider_(std::move(slider)) {}
    std::optional<platform::Image> image;
    void drawInContext(platform::GraphicsContext& context) override;
    std::optional<platform::LayerAction> actionForKey(const std::string& key) const override;

private:
    std::weak_ptr<ThumbnailSeekSlider> slider_;
};

// One 2 × 22 slot of the filmstrip: a thin strip from the middle of its thumbnail.
class SlotLayer : public platform::Layer {
public:
    explicit SlotLayer(std::weak_ptr<ThumbnailSeekSlider> slider) : slider_(std::move(slider)) {}
    std::optional<platform::Image> image;
    void drawInContext(platform::GraphicsContext& context) override;
    std::optional<platform::LayerAction> actionForKey(const std::string& key) const override;

private:
    std::weak_ptr<ThumbnailSeekSlider> slider_;
};

class ThumbnailSeekSliderCell : public platform::SliderCell {
public:
    std::string className() const override { return "ThumbnailSeekSliderCell"; }
    double knobThickness() const override { return 6; }
    platform::Rect barRectFlipped(bool flipped) const override;
    platform::Rect knobRectFlipped(bool flipped) const override;
    void drawKnob(platform::GraphicsContext&, platform::Rect) override {}
    void drawBarInside(platform::GraphicsContext&, platform::Rect, bool) override {}
};

class ThumbnailSeekSlider : public platform::Slider, public TouchBarThumbnailStrip {
public:
    enum class TouchState { none, begin, began, moved, ended };
    static constexpr double sideMargin = 35;
    static constexpr double slotWidth = 2, slotHeight = 22;
    static constexpr double previewWidth = 70;

    static std::shared_ptr<ThumbnailSeekSlider> make();
    ThumbnailSeekSlider();  // use make()
    std::string className() const override { return "ThumbnailSeekSlider"; }

    const std::vector<Thumbnail>& thumbnails() const { return thumbnails_; }
    void setThumbnails(std::vector<Thumbnail> thumbnails) override;
    double thumbnailAspectRatio() const { return thumbnailAspectRatio_; }
    void setThumbnailAspectRatio(double ratio);
    platform::AffineTransform thumbnailTransform() const { return thumbnailTransform_; }
    void setThumbnailTransform(const platform::AffineTransform& transform);

    // To the outside the maximum is the duration; the inherited range is wider by the time 35 points stand for.
    double durationValue() const { return durationValue_; }
    void setDuration(double seconds);
    TouchState touchState() const { return touchState_; }

    const std::vector<std::shared_ptr<SlotLayer>>& slotLayers() const { return slotLayers_; }
    const std::shared_ptr<KnobLayer>& knobLayer() const { return knobLayer_; }
    platform::Rect barRect() const { return barRect_; }
    platform::Rect knobRect() const { return knobRect_; }
    double knobPosition() const { return knobPosition_; }
    // Whether a value-range update waits for the bar's first real layout.
    bool needsValueRangeUpdate() const { return needsValueRangeUpdate_; }

    void updateValueRange();
    void layoutSlots(platform::Rect bar);
    void updateSlotImages();
    void updateKnob(double centre, platform::Rect knob);
    void drawThumbnail(platform::GraphicsContext& context, const platform::Image& image, platform::Rect rect) const;
    // The dark grey picture of a slot without thumbnails.
    static platform::Image placeholderImage();

    // A touch through the bar: the value under the finger goes with each phase.
    void touchesBegan(double value);
    void touchesMoved(double value);
    void touchesEnded(double value);
    void touchesCancelled(double value);
    bool sendAction(std::string_view action, const std::shared_ptr<platform::ActionObject>& target) override;

private:
    std::vector<Thumbnail> thumbnails_;
    double thumbnailAspectRatio_ = 0;
    platform::AffineTransform thumbnailTransform_;
    std::vector<std::shared_ptr<SlotLayer>> slotLayers_;
    std::shared_ptr<KnobLayer> knobLayer_;
    platform::Rect barRect_, knobRect_;
    double knobPosition_ = -1;
    double durationValue_ = 0;
    TouchState touchState_ = TouchState::none;
    bool needsValueRangeUpdate_ = false;
};

// The seek item: the play time on the left, the duration on the right and the thumbnail slider between them.
class TouchBarSeekBar : public platform::View {
public:
    static std::shared_ptr<TouchBarSeekBar> make(platform::Rect frame = {});
    explicit TouchBarSeekBar(platform::Rect frame);  // use make()
    std::string className() const override { return "TouchBarSeekBar"; }

    const std::shared_ptr<ThumbnailSeekSlider>& seekSlider() const { return seekSlider_; }
    const std::shared_ptr<platform::TextField>& playTimeLabel() const { return playTimeLabel_; }
    const std::shared_ptr<platform::TextField>& durationLabel() const { return durationLabel_; }

    void layoutLabels();
    // The bar laid out by its host: a slider that waited for a real height updates its value range now.
    void setFrame(platform::Rect frame) override;
    // The bar as a picture (labels, filmstrip and knob).
    platform::Image renderImage(double scale = 2);

private:
    std::shared_ptr<ThumbnailSeekSlider> seekSlider_;
    std::shared_ptr<platform::TextField> playTimeLabel_, durationLabel_;
};

}  // namespace tavren
