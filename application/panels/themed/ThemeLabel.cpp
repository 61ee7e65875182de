#include "application/panels/themed/ThemeLabel.h"

#include "application/foundation/AppKitExtensions.h"
#include "application/panels/themed/ThemeSupport.h"
#include "platform/appkit/Drawing.h"
#include "platform/graphics/TextAttributes.h"

namespace tavren {

using namespace platform;

ThemeLabel::ThemeLabel(Rect frame) : TextField(frame) {
    attributes[TextAttribute::font] = Font::monospacedDigitSystemFont(11, Font::Weight::regular);
    attributes[TextAttribute::foregroundColor] = Color::whiteColor();
    attributes[TextAttribute::paragraphStyle] = ParagraphStyle{};
    setEditable(false);
    setSelectable(false);
    setBezeled(false);
    setDrawsBackground(false);
}

void ThemeLabel::applyTheme(Theme newTheme, bool transparentBackground) {
    if (transparentBackground) theme = std::nullopt;
    else theme = newTheme;
    setNeedsDisplay(true);
}

double ThemeLabel::currentOpacity() const {
    if (!isEnabled()) return 0.2;
    if (isActive(*this)) return 1.0;
    return theme ? 0.5 : 0.7;
}

void ThemeLabel::drawLabel(Rect rect) {
    if (!theme) {
        attributes[TextAttribute::foregroundColor] = Color::whiteColor();
        attributes[TextAttribute::shadow] = Shadow{{0, 0}, 1, Color::white(0.3, 1.0)};
        attributes[shadowDepthAttribute] = 2;
    } else {
        attributes[TextAttribute::foregroundColor] = *theme == Theme::dark ? Color::whiteColor() : Color::black();
        attributes.erase(TextAttribute::shadow);
        attributes.erase(shadowDepthAttribute);
    }
    tavren::drawText(stringValue(), rect, attributes, currentOpacity());
}

std::optional<Font> ThemeLabel::labelFont() const {
    auto it = attributes.find(TextAttribute::font);
    if (it == attributes.end()) return std::nullopt;
    if (auto f = it->second.get<Font>()) return *f;
    return std::nullopt;
}

void ThemeLabel::setLabelFont(std::optional<Font> font) {
    if (font) attributes[TextAttribute::font] = *font;
    else attributes.erase(TextAttribute::font);
}

TextAlignment ThemeLabel::labelAlignment() const {
    auto it = attributes.find(TextAttribute::paragraphStyle);
    if (it != attributes.end())
        if (auto p = it->second.get<ParagraphStyle>()) return p->alignment;
    return TextAlignment::natural;
}

void ThemeLabel::setLabelAlignment(TextAlignment alignment) {
    ParagraphStyle p;
    auto it = attributes.find(TextAttribute::paragraphStyle);
    if (it != attributes.end())
        if (auto old = it->second.get<ParagraphStyle>()) p = *old;
    p.alignment = alignment;
    attributes[TextAttribute::paragraphStyle] = p;
}

void ThemeLabel::draw(GraphicsContext& context, Rect) {
    CurrentGraphicsContext current(context);
    context.saveGState();
    drawLabel(bounds());
    context.restoreGState();
}

void ThemeLabel::activeStateDidChange() {
    setNeedsDisplay(true);
    TextField::activeStateDidChange();
}

void ThemeLabel::mouseDown(const Event& event) {
    if (forwardsMouseUp()) Responder::mouseDown(event);
}

void ThemeLabel::mouseUp(const Event& event) {
    if (event.clickCount == 1) sendAction(action(), target());
    if (forwardsMouseUp()) Responder::mouseUp(event);
}

void FrameRateLabel::awakeFromNib() {
    ThemeLabel::awakeFromNib();
    setLabelAlignment(TextAlignment::center);
}

void FrameRateLabel::applyTheme(Theme newTheme, bool transparentBackground) {
    if (transparentBackground) theme = std::nullopt;
    else theme = newTheme;
    setNeedsDisplay(true);
    if (transparentBackground) fillColor = std::nullopt;
    else if (newTheme == Theme::light) fillColor = Color::white(1, 0.6);
    else if (isInspectorWindow(window().get())) fillColor = Color::white(1, 0.1);
    else fillColor = Color::white(0, 0.3);
}

void FrameRateLabel::draw(GraphicsContext& context, Rect) {
    CurrentGraphicsContext current(context);
    context.saveGState();
    Rect b = bounds();
    if (fillColor) {
        context.setFillColor(*fillColor);
        context.fillPath(Path::roundedRect(b.insetBy(1, 1), 4, 4));
    }
    drawLabel({b.origin.x, b.origin.y - 1, b.size.width + 1, b.size.height});
    context.restoreGState();
}

}  // namespace tavren
