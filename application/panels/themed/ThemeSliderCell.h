#pragma once
// The slider cell of the player interface: an accent-coloured bar with a circular knob, in the theme's colours and at
// half strength while the window is inactive. The seek slider's cell builds on it.
#include <optional>

#include "application/foundation/AppEnums.h"
#include "platform/appkit/Slider.h"

namespace tavren {

class ThemeSliderCell : public platform::SliderCell {
public:
    struct Colors {
        struct Knob {
            platform::Color fill;
            std::optional<platform::Color> shadow;
            friend bool operator==(const Knob&, const Knob&) = default;
        } knob;
        struct Bar {
            std::optional<platform::Color> fill;  // the part after the knob; the part before is the accent colour
            std::optional<platform::Color> outline;
            friend bool operator==(const Bar&, const Bar&) = default;
        } bar;
        Colors(Theme theme, bool transparentBackground);
        friend bool operator==(const Colors&, const Colors&) = default;
    };

    ThemeSliderCell();
    ~ThemeSliderCell() override;
    std::string className() const override { return "ThemeSliderCell"; }

    double preferredBarHeight = 7;
    double preferredKnobDiameter = 25;
    uint64_t effectiveAppearanceObservation = 0;
    Colors colors{Theme::dark, false};

    // Starts following the application's appearance (cells built by interface builders only).
    void awakeFromNib() override;
    // Marks the control view for display.
    virtual void effectiveAppearanceDidChange();

    double knobThickness() const override;
    platform::Rect barRectFlipped(bool flipped) const override;
    platform::Rect knobRectFlipped(bool flipped) const override;
    void drawKnob(platform::GraphicsContext& context, platform::Rect knobRect) override;
    void drawBarInside(platform::GraphicsContext& context, platform::Rect rect, bool flipped) override;

private:
    bool controlIsSlider() const;
    bool controlIsActive() const;
};

}  // namespace tavren
