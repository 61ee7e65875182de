#include "application/panels/themed/ImageButton.h"

#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/GeometryExtensions.h"
#include "application/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/ImageRegistry.h"

namespace tavren {

using namespace platform;

ImageButton::ImageButton(Rect frame) : Button(frame) {
    setBordered(false);
    setImagePosition(ImagePosition::imageOnly);
}

ImageButton::Palette ImageButton::palette(Theme theme, bool transparent, bool tinted) {
    Color accent = SystemColor::controlAccentColor();
    Palette p;
    if (transparent || theme == Theme::dark) {
        p.normal = tinted ? accent : Color::whiteColor();
        p.pressed = blendedColor(p.normal, 0.25, Color::black());
        p.shadow = transparent;
    } else if (tinted) {
        p.normal = accent;
        p.pressed = blendedColor(p.normal, 0.25, Color::black());
    } else {
        p.normal = Color::black();
        p.pressed = SystemColor::grayColor();
    }
    p.inactive = p.normal.withAlpha(0.5);
    p.disabled = p.normal.withAlpha(0.1);
    return p;
}

namespace {
// An image drawn on demand: the picture's shape in a colour, with an optional shadow, at a place in a canvas.
Image tintedPicture(const Image& picture, Size canvas, const Color& color, std::optional<Shadow> shadow, Rect rect) {
    return Image::drawn(canvas, false, [picture, color, shadow, rect](GraphicsContext& context, const Rect&) {
        CurrentGraphicsContext current(context);
        drawTinted(picture, color, shadow, rect);
    });
}
}  // namespace

void ImageButton::updateImages() {
    std::optional<Image> named = imageName ? ImageRegistry::named(*imageName) : std::nullopt;
    if (!named) {
        normalImage = inactiveImage = disabledImage = rolloverImage = pressedImage = std::nullopt;
        updateCurrentImage();
        return;
    }
    Image picture = named->withTemplate(false);
    Palette p = palette(theme, transparentBackground, isTinted);
    std::optional<Shadow> shadow;
    if (p.shadow) shadow = Shadow{{0, 0}, 1, Color::black()};
    Size size = picture.size();
    Size canvas = size;
    Rect rect{0, 0, size.width, size.height};
    if (shadow) {
        canvas = {size.width + 2 * shadow->blurRadius, size.height + 2 * shadow->blurRadius};
        rect = aligned(RectAlignment{RectAlignment::center}, {0, 0, canvas.width, canvas.height}, rect);
    }
    Rect plain{0, 0, size.width, size.height};
    normalImage = tintedPicture(picture, canvas, p.normal, shadow, rect);
    inactiveImage = tintedPicture(picture, size, p.inactive, std::nullopt, plain);
    disabledImage = tintedPicture(picture, size, p.disabled, std::nullopt, plain);
    rolloverImage = normalImage;
    pressedImage = tintedPicture(picture, canvas, p.pressed, shadow, rect);
    updateCurrentImage();
}

void ImageButton::updateCurrentImage() {
    auto pressed = pressedImage.value_or(Image());
    std::optional<Image> candidate;
    if (!isEnabled()) {
        candidate = disabledImage;
    } else if (auto w = window(); w && mouseInRect(convertPointFromView(w->mouseLocationOutsideOfEventStream(), nullptr), bounds())) {
        candidate = rolloverImage;
    } else if (isActive(*this)) {
        Button::setImage(normalImage.value_or(Image()));
        Button::setAlternateImage(pressed);
        return;
    } else {
        candidate = inactiveImage;
    }
    Button::setImage(candidate ? *candidate : normalImage.value_or(Image()));
    Button::setAlternateImage(pressed);
}

void ImageButton::viewDidMoveToWindow() {
    Button::viewDidMoveToWindow();
    auto w = window();
    if (!w) return;
    auto appearance = w->appearance();
    if (!appearance) theme = currentTheme(*UserDefaults::standard());
    else
        theme = (appearance->name() == Appearance::vibrantDark || appearance->name() == Appearance::darkAqua) ? Theme::dark
                                                                                                               : Theme::light;
    updateImages();
}

void ImageButton::viewDidChangeEffectiveAppearance() {
    Button::viewDidChangeEffectiveAppearance();
    if (isTinted) updateImages();
}

void ImageButton::activeStateDidChange() { updateCurrentImage(); }

void ImageButton::showNamedImage(const std::string& name, bool tinted) {
    imageName = name;
    updateImages();
    isTinted = tinted;
    updateImages();
}

void ImageButton::setTintedWhileEnabled(bool on) {
    isTinted = on && isEnabled();
    updateImages();
}

void ImageButton::setEnabled(bool on) {
    Button::setEnabled(on);
    updateCurrentImage();
}

}  // namespace tavren
