#pragma once
// A text field that draws its own text in the theme's colours, with a shadow over the video, dimmed when its window
// is inactive; and the frame-rate readout on a small plate.
#include <optional>

#include "application/foundation/AppEnums.h"
#include "platform/appkit/TextField.h"

namespace tavren {

class ThemeLabel : public platform::TextField {
public:
    ThemeLabel() : ThemeLabel(platform::Rect{}) {}
    explicit ThemeLabel(platform::Rect frame);
    std::string className() const override { return "ThemeLabel"; }

    // Nothing means the label is drawn over the video.
    std::optional<Theme> theme = Theme::dark;
    platform::Attributes attributes;

    virtual void applyTheme(Theme theme, bool transparentBackground);
    virtual void drawLabel(platform::Rect rect);
    // Whether a mouse-up also goes on to the inherited handling (the player window's title label says yes).
    virtual bool forwardsMouseUp() const { return false; }
    // The opacity the label draws at now.
    double currentOpacity() const;

    std::optional<platform::Font> labelFont() const;
    void setLabelFont(std::optional<platform::Font> font);
    platform::TextAlignment labelAlignment() const;
    void setLabelAlignment(platform::TextAlignment alignment);

    void draw(platform::GraphicsContext& context, platform::Rect dirtyRect) override;
    void activeStateDidChange() override;
    void mouseDown(const platform::Event& event) override;
    void mouseUp(const platform::Event& event) override;
};

class FrameRateLabel : public ThemeLabel {
public:
    using ThemeLabel::ThemeLabel;
    std::string className() const override { return "FrameRateLabel"; }
    std::optional<platform::Color> fillColor;
    void awakeFromNib() override;
    void applyTheme(Theme theme, bool transparentBackground) override;
    void draw(platform::GraphicsContext& context, platform::Rect dirtyRect) override;
};

}  // namespace tavren
