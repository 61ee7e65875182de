#include "application/panels/themed/TextButton.h"

#include "application/foundation/AppKitExtensions.h"
#include "application/panels/themed/ThemeSupport.h"
#include "application/panels/themed/ThemeView.h"
#include "platform/appkit/Drawing.h"
#include "platform/graphics/TextAttributes.h"

namespace tavren {

using namespace platform;

TextButton::TextButton(Rect frame) : Button(frame) {
    setBordered(false);
    normalColors = {std::nullopt, Color::whiteColor(), std::nullopt};
    inactiveColors = {std::nullopt, Color::white(1, 0.5), std::nullopt};
    disabledColors = {std::nullopt, SystemColor::grayColor(), std::nullopt};
    rolloverColors = {Color::white(1, 0.2), Color::whiteColor(), std::nullopt};
    pressedColors = {Color::white(1, 0.3), Color::whiteColor(), std::nullopt};
    attributes[TextAttribute::font] = Font::monospacedDigitSystemFont(11, Font::Weight::regular);
    ParagraphStyle paragraph;
    paragraph.alignment = TextAlignment::center;
    attributes[TextAttribute::paragraphStyle] = paragraph;
}

void TextButton::updateColors(Theme theme, bool transparentBackground) {
    Shadow s2{{0, 0}, 2, Color::black()};
    Color white = Color::whiteColor();
    Color gray = SystemColor::grayColor();
    if (theme == Theme::light && transparentBackground) {
        normalColors = {std::nullopt, white, s2};
        inactiveColors = {std::nullopt, Color::white(1, 0.5), std::nullopt};
        disabledColors = {std::nullopt, gray, std::nullopt};
        rolloverColors = {Color::white(1, 0.8), Color::black(), std::nullopt};
        pressedColors = {Color::white(0.8, 0.8), Color::black(), std::nullopt};
    } else if (theme == Theme::light) {
        normalColors = {Color::white(1, 0.6), Color::black(), std::nullopt};
        inactiveColors = {Color::white(1, 0.6), Color::white(0, 0.5), std::nullopt};
        disabledColors = {Color::white(1, 0.6), gray, std::nullopt};
        rolloverColors = {Color::white(1, 0.8), Color::black(), std::nullopt};
        pressedColors = {Color::white(1, 1.0), Color::black(), std::nullopt};
    } else if (transparentBackground) {
        normalColors = {std::nullopt, white, s2};
        inactiveColors = {std::nullopt, Color::white(1, 0.5), std::nullopt};
        disabledColors = {std::nullopt, gray, std::nullopt};
        rolloverColors = {Color::white(0, 0.5), white, std::nullopt};
        pressedColors = {Color::white(0, 0.7), white, std::nullopt};
    } else if (isInspectorWindow(window().get())) {
        normalColors = {std::nullopt, white, std::nullopt};
        inactiveColors = {std::nullopt, Color::white(1, 0.5), std::nullopt};
        disabledColors = {std::nullopt, gray, std::nullopt};
        rolloverColors = {Color::white(1, 0.2), white, std::nullopt};
        pressedColors = {Color::white(1, 0.3), white, std::nullopt};
    } else {
        normalColors = {Color::white(0, 0.3), white, std::nullopt};
        inactiveColors = {Color::white(0, 0.3), Color::white(1, 0.5), std::nullopt};
        disabledColors = {Color::white(0, 0.3), gray, std::nullopt};
        rolloverColors = {Color::white(0, 0.5), white, std::nullopt};
        pressedColors = {Color::white(0, 0.7), white, std::nullopt};
    }
    setNeedsDisplay(true);
}

const TextButton::Colors& TextButton::currentColors() const {
    if (!isEnabled()) return disabledColors;
    if (isHighlighted()) return pressedColors;
    if (auto w = window(); w && mouseInRect(convertPointFromView(w->mouseLocationOutsideOfEventStream(), nullptr), bounds()))
        return rolloverColors;
    if (isActive(*this)) return normalColors;
    return inactiveColors;
}

void TextButton::drawContent(const std::optional<Rect>& fillRect, Rect textRect) {
    GraphicsContext* context = currentGraphicsContext();
    if (!context) return;
    const Colors& colors = currentColors();
    if (isEnabled() && fillRect && colors.fill) {
        context->saveGState();
        context->setFillColor(*colors.fill);
        context->fillPath(Path::roundedRect(*fillRect, 4, 4));
        context->restoreGState();
    }
    attributes[TextAttribute::foregroundColor] = colors.text;
    if (colors.shadow) attributes[TextAttribute::shadow] = *colors.shadow;
    else attributes.erase(TextAttribute::shadow);
    context->saveGState();
    tavren::drawText(title(), textRect, attributes, 1.0);
    context->restoreGState();
}

void TextButton::draw(GraphicsContext& context, Rect) {
    std::optional<Rect> fillRect;
    if (auto theme = std::dynamic_pointer_cast<ThemeView>(superview()); theme && theme->usesSolidBackground())
        fillRect = bounds();
    CurrentGraphicsContext current(context);
    drawContent(fillRect, bounds());
}

void TextButton::updateTrackingAreas() {
    Button::updateTrackingAreas();
    if (trackingArea) removeTrackingArea(trackingArea);
    trackingArea = TrackingArea::make(bounds(), 129, std::static_pointer_cast<Responder>(shared_from_this()));
    addTrackingArea(trackingArea);
    setNeedsDisplay(true);
}

void TextButton::mouseEntered(const Event&) { setNeedsDisplay(true); }

void TextButton::mouseExited(const Event&) { setNeedsDisplay(true); }

void TextButton::setHidden(bool hidden) {
    Button::setHidden(hidden);
    if (!isHidden()) setNeedsDisplay(true);
}

void TextButton::activeStateDidChange() { setNeedsDisplay(true); }

void PlaySpeedButton::draw(GraphicsContext& context, Rect) {
    if (!isEnabled()) return;
    CurrentGraphicsContext current(context);
    Rect b = bounds();
    drawContent(b, {b.origin.x, b.origin.y, b.size.width + 1, b.size.height});
}

}  // namespace tavren
