#pragma once
// A button that draws its title over an optional rounded fill, in fill, text and shadow colours of its own for
// five states (normal, inactive, disabled, rollover, pressed); and the play-speed button built on it.
#include <optional>

#include "application/foundation/AppEnums.h"
#include "platform/appkit/Button.h"
#include "platform/foundation/AttributedString.h"

namespace tavren {

class TextButton : public platform::Button {
public:
    struct Colors {
        std::optional<platform::Color> fill;
        platform::Color text;
        std::optional<platform::Shadow> shadow;
        friend bool operator==(const Colors&, const Colors&) = default;
    };

    TextButton() : TextButton(platform::Rect{}) {}
    explicit TextButton(platform::Rect frame);
    std::string className() const override { return "TextButton"; }

    platform::TrackingAreaPtr trackingArea;
    Colors normalColors;
    Colors inactiveColors;
    Colors disabledColors;
    Colors rolloverColors;
    Colors pressedColors;
    // The attributes the title is drawn with; drawing writes the colour and the shadow into it.
    platform::Attributes attributes;

    // Fills the five sets for the theme and the over-video flag (and the inspector's window), then redraws.
    virtual void updateColors(Theme theme, bool transparentBackground);
    // Draws the state's fill in the fill rectangle (when given and enabled) and the title in the text rectangle.
    virtual void drawContent(const std::optional<platform::Rect>& fillRect, platform::Rect textRect);
    // The set the button draws with now.
    const Colors& currentColors() const;

    void draw(platform::GraphicsContext& context, platform::Rect dirtyRect) override;
    void updateTrackingAreas() override;
    void mouseEntered(const platform::Event& event) override;
    void mouseExited(const platform::Event& event) override;
    void setHidden(bool hidden) override;
    void activeStateDidChange() override;
};

class PlaySpeedButton : public TextButton {
public:
    using TextButton::TextButton;
    std::string className() const override { return "PlaySpeedButton"; }
    // Enabled: the fill in the bounds and the title one point wider; disabled: nothing at all.
    void draw(platform::GraphicsContext& context, platform::Rect dirtyRect) override;
};

}  // namespace tavren
