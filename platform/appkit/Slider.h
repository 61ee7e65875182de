#pragma once
// Sliders. The cell gives the geometry (bar and knob rectangles, knob thickness) and the drawing (bar, then knob),
// and subclasses override any of them; the slider turns clicks and drags into values through that geometry.
#include "platform/appkit/Control.h"

namespace platform {

class SliderCell : public Cell {
public:
    SliderCell() { setContinuous(true); setDoubleValue(0); }
    std::string className() const override { return "SliderCell"; }

    double minValue() const { return minValue_; }
    void setMinValue(double v) { minValue_ = v; updateView(); }
    double maxValue() const { return maxValue_; }
    void setMaxValue(double v) { maxValue_ = v; updateView(); }
    double altIncrementValue() const { return altIncrement_; }
    void setAltIncrementValue(double v) { altIncrement_ = v; }
    bool isVertical() const { return vertical_; }
    void setVertical(bool on) { vertical_ = on; }
    long numberOfTickMarks() const { return ticks_; }
    void setNumberOfTickMarks(long n) { ticks_ = std::max(0L, n); }
    bool allowsTickMarkValuesOnly() const { return ticksOnly_; }
    void setAllowsTickMarkValuesOnly(bool on) { ticksOnly_ = on; }
    // The value closest to the tick marks (when there are any).
    double closestTickMarkValue(double value) const;

    // Geometry, in the control view's coordinates.
    virtual double knobThickness() const;
    virtual Rect barRectFlipped(bool flipped) const;
    virtual Rect knobRectFlipped(bool flipped) const;
    // The value at a point along the bar (clamped to the range).
    virtual double valueForPoint(Point point) const;

    // Drawing: the bar inside its rectangle, then the knob.
    void drawWithFrame(GraphicsContext& context, Rect cellFrame, View& controlView) override;
    virtual void drawBarInside(GraphicsContext& context, Rect rect, bool flipped);
    virtual void drawKnob(GraphicsContext& context, Rect knobRect);

    void setDoubleValue(double value) override;

private:
    double minValue_ = 0;
    double maxValue_ = 1;
    double altIncrement_ = 0;
    bool vertical_ = false;
    long ticks_ = 0;
    bool ticksOnly_ = false;
};

class Slider : public Control {
public:
    Slider() : Slider(Rect{}) {}
    explicit Slider(Rect frame, std::shared_ptr<SliderCell> cell = nullptr);
    std::string className() const override { return "Slider"; }

    std::shared_ptr<SliderCell> sliderCell() const { return cellAs<SliderCell>(); }
    double minValue() const { return sliderCell()->minValue(); }
    void setMinValue(double v) { sliderCell()->setMinValue(v); }
    double maxValue() const { return sliderCell()->maxValue(); }
    void setMaxValue(double v) { sliderCell()->setMaxValue(v); }
    bool isVertical() const { return sliderCell()->isVertical(); }
    double knobThickness() const { return sliderCell()->knobThickness(); }

    bool isFlipped() const override { return false; }
    void mouseDown(const Event& event) override;
    void mouseDragged(const Event& event) override;
    void mouseUp(const Event& event) override;
    void scrollWheel(const Event& event) override;
    void activeStateDidChange() override;
    void applyBoundValue(const std::string& binding, const std::any& value) override;

private:
    void trackTo(const Event& event);
    double grabOffset_ = 0;
    bool dragging_ = false;
    double valueAtMouseDown_ = 0;
};

using SliderPtr = std::shared_ptr<Slider>;

}  // namespace platform
