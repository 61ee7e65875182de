#include "application/panels/themed/ThemeSliderCell.h"

#include <algorithm>
#include <cmath>

#include "application/foundation/AppKitExtensions.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Drawing.h"

namespace tavren {

using namespace platform;

ThemeSliderCell::Colors::Colors(Theme theme, bool transparentBackground)
    : knob{Color::whiteColor(), Color::black()}, bar{Color::white(1, 0.5), std::nullopt} {
    if (transparentBackground) {
        knob = {Color::whiteColor(), Color::black()};
        bar = {Color::white(1, 0.5), Color::white(0, 0.2)};
    } else if (theme == Theme::light) {
        knob = {SystemColor::darkGrayColor(), Color::whiteColor()};
        bar = {Color::white(0, 0.2), std::nullopt};
    }
}

ThemeSliderCell::ThemeSliderCell() = default;

ThemeSliderCell::~ThemeSliderCell() {
    if (effectiveAppearanceObservation && Application::hasShared())
        Application::shared()->removeEffectiveAppearanceObserver(effectiveAppearanceObservation);
}

void ThemeSliderCell::awakeFromNib() {
    SliderCell::awakeFromNib();
    if (effectiveAppearanceObservation) return;
    std::weak_ptr<ThemeSliderCell> weak = weakAs<ThemeSliderCell>();
    effectiveAppearanceObservation = Application::shared()->addEffectiveAppearanceObserver([weak] {
        if (auto cell = weak.lock()) cell->effectiveAppearanceDidChange();
    });
    effectiveAppearanceDidChange();  // the initial call
}

void ThemeSliderCell::effectiveAppearanceDidChange() {
    if (auto v = controlView()) v->setNeedsDisplay(true);
}

bool ThemeSliderCell::controlIsSlider() const { return std::dynamic_pointer_cast<Slider>(controlView()) != nullptr; }

bool ThemeSliderCell::controlIsActive() const {
    auto v = controlView();
    return v && isActive(*v);
}

double ThemeSliderCell::knobThickness() const {
    if (!controlIsSlider()) return preferredKnobDiameter;
    return std::clamp(controlView()->bounds().height(), 0.0, preferredKnobDiameter);
}

Rect ThemeSliderCell::barRectFlipped(bool) const {
    if (!controlIsSlider()) return {};
    Rect b = controlView()->bounds();
    double H = b.height();
    double h = std::clamp(H, 2.0, preferredBarHeight);
    double y = std::round((H - h) / 2);
    return {b.minX(), y, b.width(), h};
}

Rect ThemeSliderCell::knobRectFlipped(bool) const {
    if (!controlIsSlider()) return {};
    Rect b = controlView()->bounds();
    double H = b.height();
    double d = std::clamp(H, 0.0, preferredKnobDiameter);
    if (d == 0) return {};
    double y = std::round((H - d) / 2);
    double x = b.minX();
    if (maxValue() > minValue()) {
        double v = doubleValue();
        double f = std::isnan(v) ? 0 : std::clamp((v - minValue()) / (maxValue() - minValue()), 0.0, 1.0);
        x = std::round(b.minX() + (b.maxX() - d - b.minX()) * f);
    }
    return {x, y, d, d};
}

void ThemeSliderCell::drawKnob(GraphicsContext& context, Rect knobRect) {
    bool active = controlIsActive();
    Color fill = colors.knob.fill;
    std::optional<Color> shadow = colors.knob.shadow;
    if (!active) {
        fill = fill.withAlpha(fill.alpha * 0.5);
        if (shadow) shadow = shadow->withAlpha(shadow->alpha * 0.5);
    }
    context.saveGState();
    context.setFillColor(fill);
    if (shadow) context.setShadow(Shadow{{0, 0}, 2, *shadow});
    context.fillEllipse(knobRect.insetBy(2, 2));
    context.restoreGState();
}

void ThemeSliderCell::drawBarInside(GraphicsContext& context, Rect B, bool flipped) {
    if (!controlIsSlider()) return;
    bool active = controlIsActive();
    auto half = [active](std::optional<Color> c) -> std::optional<Color> {
        if (c && !active) return c->withAlpha(c->alpha * 0.5);
        return c;
    };
    Path path = Path::roundedRect(B.insetBy(1, 1), 2, 2);
    Rect K = knobRectFlipped(flipped);
    Rect G{K.origin.x + 2, K.origin.y, K.size.width - 4, K.size.height};
    auto part = [&](Rect clip, std::optional<Color> fill, std::optional<Color> outline) {
        context.saveGState();
        context.clipToRect(clip);
        if (outline) {
            context.setStrokeColor(*outline);
            context.strokePath(path);
        }
        if (fill) {
            context.setFillColor(*fill);
            context.fillPath(path);
        }
        context.restoreGState();
    };
    if (G.minX() > B.minX())
        part({B.minX(), B.origin.y, G.minX() - B.minX(), B.size.height}, half(SystemColor::controlAccentColor()),
             half(colors.bar.outline));
    if (B.maxX() > G.maxX())
        part({G.maxX(), B.origin.y, B.maxX() - G.maxX(), B.size.height}, half(colors.bar.fill), half(colors.bar.outline));
}

}  // namespace tavren
