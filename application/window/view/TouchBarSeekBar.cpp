/*
 * Builds a seek control from layers and can draw it into an image: two time labels and, between
 * them, a slider with a strip of narrow thumbnail slots and a knob that widens into a preview
 * during a touch. The slider's cell drives the layout: asking it for the bar rectangle rebuilds
 * the slots, and asking for the knob rectangle moves the knob. A touch sets the phase, then the
 * value, then asks for the knob rectangle and sends the action; the order matters because
 * updateKnob reads the phase. Without a duration, labels and slider shrink to empty frames.
 */
#include "application/window/view/TouchBarSeekBar.h"

#include <cmath>

#include "application/foundation/GeometryExtensions.h"
#include "platform/appkit/ImageRegistry.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/ImageContext.h"
#include "platform/quartzcore/LayerCompositor.h"

namespace tavren {

using namespace platform;

namespace {
double touchBarRoundHalfAway(double v) { return std::round(v); }
// The test is exact: a rotation by 90 or 270 degrees counts only if both diagonal terms are
// precisely 0, not merely close to it.
bool isQuarterTurn(const AffineTransform& t) { return t.a == 0 && t.d == 0; }
}  // namespace

// ---- Layers --------------------------------------------------------------------------------------------------------

void KnobLayer::drawInContext(GraphicsContext& c) {
    // The slider owns its layers, so they point back weakly; a strong pointer would form a cycle
    // and keep both alive.
    auto slider = slider_.lock();
    Rect b = bounds();
    c.saveGState();
    if (image && slider) {
        c.setFillColor(Color::whiteColor());
        c.fillPath(Path::roundedRect(b.insetBy(1, 1), 4, 4));
        // The white plate is inset by 1 and the picture by 2.5, which leaves a white rim 1.5
        // points wide. The clip is needed because drawThumbnail may draw beyond the rectangle it
        // is given.
        c.clipToPath(Path::roundedRect(b.insetBy(2.5, 2.5), 3, 3));
        slider->drawThumbnail(c, *image, b);
    } else if (auto playhead = ImageRegistry::named("TouchBarPlayheadTemplate")) {
        c.drawImage(*playhead, b, 1, Color::whiteColor());
    }
    c.restoreGState();
}

std::optional<LayerAction> KnobLayer::actionForKey(const std::string& key) const {
    // The knob must follow the finger without lagging, so moves are not animated. Bounds is left
    // out on purpose of the rule: its change may animate, which updateKnob uses to grow and shrink
    // the preview.
    if (key == "position") return LayerAction::nullAction;
    return Layer::actionForKey(key);
}

void SlotLayer::drawInContext(GraphicsContext& c) {
    auto slider = slider_.lock();
    if (!image || !slider) return;
    c.saveGState();
    slider->drawThumbnail(c, *image, bounds());
    c.restoreGState();
}

std::optional<LayerAction> SlotLayer::actionForKey(const std::string& key) const {
    if (key == "position" || key == "bounds") return LayerAction::nullAction;
    return Layer::actionForKey(key);
}

// ---- The cell ------------------------------------------------------------------------------------------------------

Rect ThumbnailSeekSliderCell::barRectFlipped(bool) const {
    // Although const, this query has a side effect: it discards and rebuilds the slots. With a
    // slider 600 wide and 30 high the bar is {35, 4, 530, 22}.
    auto slider = std::dynamic_pointer_cast<ThumbnailSeekSlider>(controlView());
    if (!slider) return {};
    Rect b = slider->bounds();
    Rect bar{ThumbnailSeekSlider::sideMargin, (b.height() - ThumbnailSeekSlider::slotHeight) / 2,
             b.width() - 2 * ThumbnailSeekSlider::sideMargin, ThumbnailSeekSlider::slotHeight};
    slider->layoutSlots(bar);
    return bar;
}

Rect ThumbnailSeekSliderCell::knobRectFlipped(bool) const {
    auto slider = std::dynamic_pointer_cast<ThumbnailSeekSlider>(controlView());
    // Also guards the division by d below; the knob keeps its last frame when this returns early.
    if (!slider || slider->durationValue() <= 0) return {};
    double d = slider->durationValue();
    Rect b = slider->bounds();
    // The cell's range reaches past both ends of the media, so the value is limited before it
    // becomes a position.
    double v = std::clamp(doubleValue(), 0.0, d);
    // Example: width 670, duration 100 and value 50 give 0.5 * 600 + 35 = 335; the 6-point knob
    // then starts at 332.
    double c = touchBarRoundHalfAway(v / d * (b.width() - 2 * ThumbnailSeekSlider::sideMargin) + ThumbnailSeekSlider::sideMargin);
    Rect knob{c - touchBarRoundHalfAway(knobThickness() / 2), 0, knobThickness(), b.height()};
    slider->updateKnob(c, knob);
    return knob;
}

// ---- The slider ----------------------------------------------------------------------------------------------------

std::shared_ptr<ThumbnailSeekSlider> ThumbnailSeekSlider::make() {
    auto slider = std::make_shared<ThumbnailSeekSlider>();
    // The knob needs a weak pointer to the slider, which exists only once a shared_ptr owns it;
    // the constructor is too early for that.
    slider->knobLayer_ = std::make_shared<KnobLayer>(slider);
    slider->knobLayer_->setContentsScale(2);
    slider->knobLayer_->setHidden(true);
    slider->setAction("seekTo:");
    slider->setContinuous(true);
    return slider;
}

ThumbnailSeekSlider::ThumbnailSeekSlider() : Slider(Rect{}, std::make_shared<ThumbnailSeekSliderCell>()) {
    setWantsLayer(true);
    if (!layer()) setLayer(Layer::make());
}

void ThumbnailSeekSlider::setThumbnails(std::vector<Thumbnail> thumbnails) {
    thumbnails_ = std::move(thumbnails);
    updateSlotImages();
}

void ThumbnailSeekSlider::setThumbnailAspectRatio(double ratio) {
    thumbnailAspectRatio_ = ratio;
    for (auto& s : slotLayers_) s->setNeedsDisplay();
}

void ThumbnailSeekSlider::setThumbnailTransform(const AffineTransform& transform) {
    thumbnailTransform_ = transform;
    for (auto& s : slotLayers_) s->setNeedsDisplay();
}

void ThumbnailSeekSlider::setDuration(double seconds) {
    // NaN and infinite durations become 0, which hides the knob and empties the value range.
    durationValue_ = std::isfinite(seconds) ? seconds : 0;
    updateSlotImages();
    if (knobLayer_) knobLayer_->setHidden(durationValue_ == 0);
    updateValueRange();
}

void ThumbnailSeekSlider::updateValueRange() {
    auto bar = std::dynamic_pointer_cast<TouchBarSeekBar>(superview());
    if (!bar) return;
    // layoutLabels insets the labels by 5 points at top and bottom, so a height of 10 or less
    // leaves them no room.
    if (bar->frame().height() <= 10) {
        // The bar has not been laid out yet: its next layout runs the update (nothing is queued in the meantime).
        needsValueRangeUpdate_ = true;
        return;
    }
    needsValueRangeUpdate_ = false;
    // Must run before the width is read, since it sets the slider's frame.
    bar->layoutLabels();
    double d = durationValue_;
    double w = bounds().width();
    if (d > 0 && w > 0) {
        // Example: a duration of 100 over 700 points gives m = 5, so the range is -5 to 105.
        double m = d * sideMargin / w;
        sliderCell()->setMinValue(-m);
        sliderCell()->setMaxValue(d + m);
    } else {
        sliderCell()->setMinValue(0);
        sliderCell()->setMaxValue(0);
    }
}

void ThumbnailSeekSlider::layoutSlots(Rect bar) {
    // The knob is taken out first and added back after the slots, so it stays on top of them.
    if (knobLayer_) knobLayer_->removeFromSuperlayer();
    for (auto& s : slotLayers_) s->removeFromSuperlayer();
    slotLayers_.clear();
    barRect_ = bar;
    const double step = slotWidth + 1;
    // A bar of no width (a slider narrower than its two margins) has no slots.
    size_t n = bar.width() > 0 ? static_cast<size_t>(std::ceil(bar.width() / step)) : 0;
    auto self = std::static_pointer_cast<ThumbnailSeekSlider>(shared_from_this());
    double x = bar.minX();
    for (size_t i = 0; i < n; ++i, x += step) {
        auto slot = std::make_shared<SlotLayer>(self);
        slot->setFrame({x, bar.minY(), slotWidth, slotHeight});
        slot->setContentsScale(knobLayer_ ? knobLayer_->contentsScale() : 2);
        slotLayers_.push_back(slot);
        if (layer()) layer()->addSublayer(slot);
    }
    if (knobLayer_ && layer()) layer()->addSublayer(knobLayer_);
    updateSlotImages();
}

Image ThumbnailSeekSlider::placeholderImage() {
    static const Image image = Image::drawn({slotWidth, slotHeight}, false, [](GraphicsContext& c, const Rect& b) {
        c.setFillColor(Color::white(1.0 / 3));
        c.fillRect(b);
    });
    return image;
}

void ThumbnailSeekSlider::updateSlotImages() {
    if (thumbnails_.empty()) {
        for (auto& s : slotLayers_) {
            s->image = placeholderImage();
            s->setNeedsDisplay();
        }
        return;
    }
    if (slotLayers_.empty()) return;
    double step = durationValue_ / double(slotLayers_.size());
    double t = 0;
    size_t k = 0;
    // Walks slots and thumbnails together, so the thumbnails must be sorted by time. A slot after
    // the first takes the latest thumbnail before its start: 90 seconds over 3 slots with
    // thumbnails at 0, 20 and 50 shows them in slots 1, 2 and 3, because 20 < 30 and 50 < 60. A
    // thumbnail without an image leaves its slot blank, not grey.
    for (auto& s : slotLayers_) {
        s->image = thumbnails_[k].image ? std::optional<Image>(*thumbnails_[k].image) : std::nullopt;
        s->setNeedsDisplay();
        t += step;
        while (k + 1 < thumbnails_.size() && thumbnails_[k + 1].time.seconds < t) ++k;
    }
}

void ThumbnailSeekSlider::updateKnob(double c, Rect K) {
    if (!knobLayer_) return;
    switch (touchState_) {
        case TouchState::begin:
        case TouchState::moved: {
            // For a 6-point knob a is 32, so W is 6 + 64 = 70 wide. At value 0 the centre is 35
            // and W starts exactly at 0.
            double a = touchBarRoundHalfAway((previewWidth - K.width()) / 2);
            Rect W = K.insetBy(-a, 0);
            Rect b = bounds();
            if (b.minX() > W.minX()) W = W.offsetBy(b.minX() - W.minX(), 0);
            else if (W.maxX() > b.maxX()) W = W.offsetBy(b.maxX() - W.maxX(), 0);
            // Leaves only the switch: position and redraw below still happen, but the preview
            // image is not looked up again.
            if (W == knobRect_) break;
            knobRect_ = W;
            knobLayer_->image.reset();
            for (auto& s : slotLayers_) {
                Rect f = s->frame();
                // The extra point covers the gap between slots: a slot at 35 answers for 35 up to
                // 38, where the next begins.
                if (f.minX() <= c && c < f.maxX() + 1) {
                    knobLayer_->image = s->image;
                    break;
                }
            }
            Transaction::begin();
            Transaction::setDisableActions(true);
            // At the start of a touch the knob is put at K without animation, and W is set after
            // the commit so the growth can animate. Later moves set W with actions off.
            if (touchState_ == TouchState::begin) {
                knobLayer_->setFrame(K);
                Transaction::commit();
                knobLayer_->setFrame(W);
            } else {
                knobLayer_->setFrame(W);
                Transaction::commit();
            }
            break;
        }
        // A layout between the first touch and the first move must not disturb the preview's
        // frame.
        case TouchState::began: break;
        case TouchState::none:
        case TouchState::ended:
            if (K == knobRect_) break;
            knobRect_ = K;
            // After a touch the shrink back to K may animate; outside touches the knob jumps there
            // with actions off.
            if (touchState_ == TouchState::ended) {
                knobLayer_->setFrame(K);
                knobLayer_->image.reset();
            } else {
                Transaction::begin();
                Transaction::setDisableActions(true);
                knobLayer_->setFrame(K);
                knobLayer_->image.reset();
                Transaction::commit();
            }
            break;
    }
    knobPosition_ = c;
    knobLayer_->setNeedsDisplay();
}

void ThumbnailSeekSlider::drawThumbnail(GraphicsContext& c, const Image& image, Rect R) const {
    Size s = image.size();
    double w = s.width, h = s.height;
    double own = h == 0 ? 1 : w / h;
    // A ratio of 0 means none was set. Otherwise the height is corrected: 160 × 120 at 16:9
    // becomes 160 × 90.
    if (thumbnailAspectRatio_ != 0 && own != thumbnailAspectRatio_) h = w / thumbnailAspectRatio_;
    bool quarter = isQuarterTurn(thumbnailTransform_);
    if (quarter) std::swap(w, h);
    // 99999 serves as no limit, so only the longer side of R bounds the picture and it can spill
    // over the shorter one.
    Size box = R.height() > R.width() ? Size{99999, R.height()} : Size{R.width(), 99999};
    Size f = fittingSize(box, {w, h});
    // Fitting used the size as seen after the turn; the drawing below happens before the turn, so
    // the sides are swapped back.
    if (quarter) std::swap(f.width, f.height);
    Rect D{R.midX() - f.width / 2, R.midY() - f.height / 2, f.width, f.height};
    c.saveGState();
    // Moves the origin to the picture's centre and back, so that the transform turns it in place.
    c.translate(D.midX(), D.midY());
    c.concat(thumbnailTransform_);
    c.translate(-D.midX(), -D.midY());
    c.drawImage(image, D);
    c.restoreGState();
}

bool ThumbnailSeekSlider::sendAction(std::string_view action, const std::shared_ptr<ActionObject>& target) {
    // Limits the value before the target can read it: with a range of -5 to 105, 103 is sent as
    // 100.
    double v = doubleValue();
    if (v < 0) setDoubleValue(0);
    else if (v > durationValue_) setDoubleValue(durationValue_);
    return Slider::sendAction(action, target);
}

void ThumbnailSeekSlider::touchesBegan(double value) {
    touchState_ = TouchState::begin;
    setDoubleValue(value);
    // Called for its side effect of moving the knob; the rectangle is not used.
    sliderCell()->knobRectFlipped(false);
    sendAction(action(), target());
    // Changed only after the action, so the target still sees begin while it handles the first
    // touch.
    touchState_ = TouchState::began;
}

void ThumbnailSeekSlider::touchesMoved(double value) {
    touchState_ = TouchState::moved;
    setDoubleValue(value);
    sliderCell()->knobRectFlipped(false);
    sendAction(action(), target());
}

void ThumbnailSeekSlider::touchesEnded(double value) {
    touchState_ = TouchState::ended;
    setDoubleValue(value);
    sliderCell()->knobRectFlipped(false);
    sendAction(action(), target());
    // The target sees ended during the action; later layouts then take the path without animation.
    touchState_ = TouchState::none;
}

// A cancelled touch still sends its value, just like a finished one.
void ThumbnailSeekSlider::touchesCancelled(double value) { touchesEnded(value); }

// ---- The bar -------------------------------------------------------------------------------------------------------

std::shared_ptr<TouchBarSeekBar> TouchBarSeekBar::make(Rect frame) {
    auto bar = std::make_shared<TouchBarSeekBar>(frame);
    bar->addSubview(bar->playTimeLabel_);
    bar->addSubview(bar->durationLabel_);
    bar->addSubview(bar->seekSlider_);
    bar->layoutLabels();
    return bar;
}

TouchBarSeekBar::TouchBarSeekBar(Rect frame)
    : View(frame),
      seekSlider_(ThumbnailSeekSlider::make()),
      playTimeLabel_(TextField::labelWithString("", {})),
      durationLabel_(TextField::labelWithString("", {})) {
    for (auto* label : {&playTimeLabel_, &durationLabel_}) {
        (*label)->setEditable(false);
        (*label)->setFont(Font::monospacedDigitSystemFont(15));
    }
    playTimeLabel_->setAlignment(TextAlignment::left);
    durationLabel_->setAlignment(TextAlignment::right);
}

void TouchBarSeekBar::layoutLabels() {
    double d = seekSlider_->durationValue();
    if (d <= 0) {
        playTimeLabel_->setFrame({});
        durationLabel_->setFrame({});
        seekSlider_->setFrame({});
        return;
    }
    double lw = d < 3600 ? 53 : 76;
    Rect b = bounds();
    Rect r = b.insetBy(0, 5);
    playTimeLabel_->setFrame({r.minX(), r.minY(), lw, r.height()});
    durationLabel_->setFrame({b.maxX() - lw, r.minY(), lw, r.height()});
    // The slider reaches under the label so that its bar, 35 points further in, starts 6 points
    // after it: 53 + 6 - 35 = 24, and 24 + 35 = 59.
    double left = playTimeLabel_->frame().maxX() + 6 - ThumbnailSeekSlider::sideMargin;
    double right = durationLabel_->frame().minX() - 6 + ThumbnailSeekSlider::sideMargin;
    seekSlider_->setFrame({left, b.minY(), right - left, b.height()});
}

void TouchBarSeekBar::setFrame(Rect frame) {
    // The base call comes first because updateValueRange checks the new height and may set its
    // waiting flag again.
    View::setFrame(frame);
    if (seekSlider_->needsValueRangeUpdate()) seekSlider_->updateValueRange();
}

Image TouchBarSeekBar::renderImage(double scale) {
    Rect b = bounds();
    int pw = int(std::ceil(b.width() * scale)), ph = int(std::ceil(b.height() * scale));
    // An empty bar still gets a picture of 1 × 1 pixel.
    ImageContext context(std::max(1, pw), std::max(1, ph), false, scale);
    context.setFillColor(Color::black());
    context.fillRect(b);
    // Drawing the slider lays its filmstrip out anew; the new slots are drawn and composited after it.
    displayRectIgnoringOpacity(b, context);
    if (auto layer = seekSlider_->layer()) {
        // The layer is placed at its own origin here, since the translation below already moves it
        // to the slider's place in the bar.
        layer->setFrame(seekSlider_->bounds());
        layer->displayAndLayoutTree();
        context.saveGState();
        context.translate(seekSlider_->frame().minX(), seekSlider_->frame().minY());
        LayerCompositor::render(*layer, context);
        context.restoreGState();
    }
    return context.makeImage();
}

}  // namespace tavren
