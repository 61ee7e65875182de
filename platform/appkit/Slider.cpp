#include "platform/appkit/Slider.h"

#include <cmath>

namespace platform {

double SliderCell::closestTickMarkValue(double value) const {
    if (ticks_ < 2 || !(maxValue_ > minValue_)) return value;
    double step = (maxValue_ - minValue_) / double(ticks_ - 1);
    double k = std::round((value - minValue_) / step);
    return minValue_ + std::clamp(k, 0.0, double(ticks_ - 1)) * step;
}

void SliderCell::setDoubleValue(double value) {
    if (!std::isnan(value) && maxValue_ >= minValue_) value = std::clamp(value, minValue_, maxValue_);
    if (ticksOnly_) value = closestTickMarkValue(value);
    Cell::setDoubleValue(value);
}

double SliderCell::knobThickness() const {
    auto view = controlView();
    double h = view ? (vertical_ ? view->bounds().width() : view->bounds().height()) : 20;
    return std::clamp(h, 0.0, 20.0);
}

Rect SliderCell::barRectFlipped(bool) const {
    auto view = controlView();
    if (!view) return {};
    Rect b = view->bounds();
    double h = 4;
    if (vertical_) return {std::round(b.midX() - h / 2), b.minY(), h, b.height()};
    return {b.minX(), std::round(b.minY() + (b.height() - h) / 2), b.width(), h};
}

Rect SliderCell::knobRectFlipped(bool) const {
    auto view = controlView();
    if (!view) return {};
    Rect b = view->bounds();
    double d = knobThickness();
    double f = 0;
    if (maxValue_ > minValue_) {
        double v = doubleValue();
        f = std::isnan(v) ? 0 : std::clamp((v - minValue_) / (maxValue_ - minValue_), 0.0, 1.0);
    }
    if (vertical_) {
        double y = std::round(b.minY() + (b.height() - d) * f);
        return {std::round(b.midX() - d / 2), y, d, d};
    }
    double x = std::round(b.minX() + (b.width() - d) * f);
    return {x, std::round(b.minY() + (b.height() - d) / 2), d, d};
}

double SliderCell::valueForPoint(Point p) const {
    auto view = controlView();
    if (!view || !(maxValue_ > minValue_)) return minValue_;
    Rect b = view->bounds();
    double d = knobThickness();
    double span = (vertical_ ? b.height() : b.width()) - d;
    if (span <= 0) return minValue_;
    double along = vertical_ ? p.y - b.minY() - d / 2 : p.x - b.minX() - d / 2;
    double f = std::clamp(along / span, 0.0, 1.0);
    return minValue_ + (maxValue_ - minValue_) * f;
}

void SliderCell::drawWithFrame(GraphicsContext& context, Rect, View& controlView) {
    bool flipped = controlView.isFlipped();
    drawBarInside(context, barRectFlipped(flipped), flipped);
    drawKnob(context, knobRectFlipped(flipped));
}

void SliderCell::drawBarInside(GraphicsContext& context, Rect rect, bool) {
    context.saveGState();
    context.setFillColor(SystemColor::separatorColor().withAlpha(0.25));
    context.fillPath(Path::roundedRect(rect, 2, 2));
    Rect knob = knobRectFlipped(false);
    Rect filled = rect;
    if (vertical_) filled.size.height = std::max(0.0, knob.midY() - rect.minY());
    else filled.size.width = std::max(0.0, knob.midX() - rect.minX());
    context.setFillColor(isEnabled() ? SystemColor::controlAccentColor() : SystemColor::grayColor());
    context.fillPath(Path::roundedRect(filled, 2, 2));
    context.restoreGState();
}

void SliderCell::drawKnob(GraphicsContext& context, Rect knobRect) {
    if (knobRect.isEmpty()) return;
    context.saveGState();
    context.setFillColor(Color::whiteColor());
    context.setShadow(Shadow{{0, -0.5}, 1, Color::white(0, 0.4)});
    context.fillEllipse(knobRect.insetBy(2, 2));
    context.restoreGState();
}

Slider::Slider(Rect frame, std::shared_ptr<SliderCell> cell)
    : Control(frame, cell ? std::move(cell) : std::make_shared<SliderCell>()) {}

void Slider::trackTo(const Event& event) {
    auto c = sliderCell();
    Point p = convertPointFromView(event.locationInWindow, nullptr);
    if (c->isVertical()) p.y -= grabOffset_;
    else p.x -= grabOffset_;
    double before = c->doubleValue();
    c->setDoubleValue(c->valueForPoint(p));
    setNeedsDisplay(true);
    if (c->isContinuous() && c->doubleValue() != before) userChangedValue();
}

void Slider::mouseDown(const Event& event) {
    if (!isEnabled()) return;
    auto c = sliderCell();
    dragging_ = true;
    valueAtMouseDown_ = c->doubleValue();
    c->setHighlighted(true);
    Point p = convertPointFromView(event.locationInWindow, nullptr);
    Rect knob = c->knobRectFlipped(isFlipped());
    // Grabbing the knob keeps the pointer where it took the knob; a click on the bar moves the knob's centre there.
    grabOffset_ = 0;
    if (knob.contains(p)) grabOffset_ = c->isVertical() ? p.y - knob.midY() : p.x - knob.midX();
    trackTo(event);
}

void Slider::mouseDragged(const Event& event) {
    if (!dragging_) return;
    trackTo(event);
}

void Slider::mouseUp(const Event& event) {
    if (!dragging_) return;
    dragging_ = false;
    auto c = sliderCell();
    c->setHighlighted(false);
    if (!c->isContinuous()) {
        if (c->doubleValue() != valueAtMouseDown_) userChangedValue();
    }
}

void Slider::scrollWheel(const Event& event) { Control::scrollWheel(event); }

void Slider::activeStateDidChange() {
    setNeedsDisplay(true);
    Control::activeStateDidChange();
}

void Slider::applyBoundValue(const std::string& binding, const std::any& value) {
    if (binding == "minValue") {
        if (auto d = anyAsDouble(value)) setMinValue(*d);
    } else if (binding == "maxValue") {
        if (auto d = anyAsDouble(value)) setMaxValue(*d);
    } else {
        Control::applyBoundValue(binding, value);
    }
}

}  // namespace platform
