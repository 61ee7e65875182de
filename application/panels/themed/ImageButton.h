#pragma once
// A button that shows one of the application's pictures recoloured for the theme, the window's state and its own
// state: only the shape of the picture's opaque pixels is used, filled with a colour.
#include <optional>
#include <string>

#include "application/document/NamedImageButton.h"
#include "application/foundation/AppEnums.h"
#include "platform/appkit/Button.h"

namespace tavren {

class ImageButton : public platform::Button, public NamedImageButton {
public:
    ImageButton() : ImageButton(platform::Rect{}) {}
    explicit ImageButton(platform::Rect frame);
    std::string className() const override { return "ImageButton"; }

    Theme theme = Theme::dark;
    bool transparentBackground = false;
    std::optional<std::string> imageName;
    bool isTinted = false;
    std::optional<platform::Image> normalImage;
    std::optional<platform::Image> inactiveImage;
    std::optional<platform::Image> disabledImage;
    std::optional<platform::Image> rolloverImage;
    std::optional<platform::Image> pressedImage;

    // Rebuilds the five images from the name, theme, over-video flag and tint, then picks the current one.
    virtual void updateImages();
    // Sets the image and the alternate (pressed) image for the current state.
    virtual void updateCurrentImage();

    // The document's naming and tinting of the picture (NamedImageButton).
    void showNamedImage(const std::string& name, bool tinted) override;
    void setTintedWhileEnabled(bool on) override;

    void viewDidMoveToWindow() override;
    void viewDidChangeEffectiveAppearance() override;
    void activeStateDidChange() override;
    void setEnabled(bool on) override;

    // The colours the last rebuild used (normal, pressed, inactive, disabled) and whether it cast a shadow.
    struct Palette {
        platform::Color normal, pressed, inactive, disabled;
        bool shadow = false;
    };
    static Palette palette(Theme theme, bool transparentBackground, bool tinted);
};

}  // namespace tavren
