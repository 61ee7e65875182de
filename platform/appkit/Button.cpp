/*
 * Draws and sizes a button's cell, and gives the button view its hover, key and binding behaviour.
 * Drawing enters at drawWithFrame, which sends check boxes and radio buttons down one path and
 * other types through an optional bezel and then the interior; both paths take their text from
 * titleForDrawing. Title, images and state live in the cell, so the view's setters write there and
 * ask for a redraw. For a border shown only under the pointer, the view's tracking area leads to
 * mouseEntered and mouseExited, which set the cell flag that drawWithFrame reads.
 */
#include "platform/appkit/Button.h"

#include <algorithm>
#include <cmath>

#include "platform/appkit/KeyCodes.h"

namespace platform {

// Mixed does not count as on here, so a toggle in the mixed state keeps its ordinary title and
// image.
bool ButtonCell::showsAlternate() const {
    switch (buttonType_) {
    case ButtonType::momentaryChange: return isHighlighted();
    case ButtonType::toggle: return state() == ControlState::on;
    default: return false;
    }
}

// An alternate image that is not valid falls back to the ordinary one, so a toggle can change its
// title alone.
const Image& ButtonCell::displayedImage() const {
    if (showsAlternate() && alternateImage_.isValid()) return alternateImage_;
    return image();
}

std::string ButtonCell::displayedTitle() const {
    if (showsAlternate() && !alternateTitle_.empty()) return alternateTitle_;
    return title();
}

// An attributed title is returned as it stands, with its own styles. While the alternate shows it
// is passed over, and the text comes from displayedTitle with the cell's attributes and centring
// instead.
AttributedString ButtonCell::titleForDrawing() const {
    if (attributedTitle_ && !showsAlternate()) return *attributedTitle_;
    Attributes a = textAttributes();
    ParagraphStyle p;
    p.alignment = TextAlignment::center;
    a[TextAttribute::paragraphStyle] = p;
    return AttributedString::fromUtf8(displayedTitle(), a);
}

// Check boxes and radio buttons return early: they get neither bezel nor interior, so a cell image
// is not drawn for them.
void ButtonCell::drawWithFrame(GraphicsContext& context, Rect cellFrame, View& controlView) {
    if (buttonType_ == ButtonType::switchButton || buttonType_ == ButtonType::radio) {
        drawCheckWithFrame(context, cellFrame, controlView);
        return;
    }
    if (isBordered() && (!borderOnlyInside_ || mouseInside_)) drawBezelWithFrame(context, cellFrame, controlView);
    drawInteriorWithFrame(context, cellFrame, controlView);
}

void ButtonCell::drawCheckWithFrame(GraphicsContext& context, Rect frame, View& controlView) {
    // A box (a circle for a radio button) at the leading edge, the title after it.
    context.saveGState();
    const bool dark = currentAppearanceIsDark();
    const double side = 14;
    // Rounding keeps the box on whole coordinates: a frame from 0 to 25 has its middle at 12.5,
    // less 7 gives 5.5, and the box starts at 6.
    const double y = std::round(frame.midY() - side / 2);
    Rect box{frame.minX() + 2, y, side, side};
    // Mixed counts as on here, so it gets the filled box too; the mark drawn later tells the two
    // apart.
    const bool on = state() != ControlState::off;
    Path outline = buttonType_ == ButtonType::radio ? Path::ellipse(box) : Path::roundedRect(box, 3, 3);
    // A disabled box that is on keeps its mark visible: grey behind the white mark instead of the accent colour.
    const Color disabledOn = dark ? Color::white(1, 0.35) : Color::white(0, 0.3);
    context.setFillColor(on ? (isEnabled() ? SystemColor::controlAccentColor() : disabledOn)
                            : (dark ? Color::white(1, 0.15) : Color::white(1)));
    context.fillPath(outline);
    context.setStrokeColor(dark ? Color::white(1, 0.3) : Color::white(0, 0.35));
    context.setLineWidth(1);
    context.strokePath(outline);
    if (on) {
        context.setStrokeColor(Color::white(1));
        context.setLineWidth(2);
        const bool flipped = controlView.isFlipped();
        // Maps fractions of the box to points, with fy counted from the visual top in either kind
        // of view, so the tick is not drawn upside down. For a box from y 5 to 19, fy 0.74 gives
        // 15.36 in a flipped view and 8.64 otherwise.
        auto at = [&](double fx, double fy) { return Point{box.minX() + fx * side, flipped ? box.minY() + fy * side : box.maxY() - fy * side}; };
        // Tested before the button type, so a mixed radio button shows the dash rather than the
        // dot.
        if (state() == ControlState::mixed) {
            context.strokeLine(at(0.25, 0.5), at(0.75, 0.5));
        } else if (buttonType_ == ButtonType::radio) {
            context.setFillColor(Color::white(1));
            // Insetting the 14-point box by 4.5 on each side leaves a dot 5 points across.
            context.fillEllipse(box.insetBy(4.5, 4.5));
        } else {
            context.strokeLine(at(0.22, 0.52), at(0.42, 0.74));
            context.strokeLine(at(0.42, 0.74), at(0.78, 0.28));
        }
    }
    context.restoreGState();
    // The title starts 22 points in (2 margin, 14 box, 6 gap), so a frame 100 wide leaves it 78.
    // The clamp to 0 keeps a frame narrower than that from giving a negative width.
    Rect titleFrame{box.maxX() + 6, frame.minY(), std::max(0.0, frame.maxX() - box.maxX() - 6), frame.height()};
    AttributedString title = titleForDrawing();
    drawTextInRect(context, title, titleFrame, TextAlignment::left);
}

// The accent fill of an on push button replaces the pressed shade as well, so pressing such a
// button does not change its bezel. Mixed keeps the plain fill.
void ButtonCell::drawBezelWithFrame(GraphicsContext& context, Rect frame, View&) {
    context.saveGState();
    bool dark = currentAppearanceIsDark();
    Color fill = dark ? Color::white(1, isHighlighted() ? 0.35 : 0.2) : Color::white(isHighlighted() ? 0.85 : 1);
    // A toggle (push on/off, or on/off) shows its on state filled.
    if (state() == ControlState::on && (buttonType_ == ButtonType::pushOnPushOff || buttonType_ == ButtonType::onOff))
        fill = SystemColor::controlAccentColor();
    Rect r = frame.insetBy(1, 1);
    context.setFillColor(fill);
    context.fillPath(Path::roundedRect(r, 5, 5));
    context.setStrokeColor(dark ? Color::white(1, 0.1) : Color::white(0, 0.2));
    context.strokePath(Path::roundedRect(r.insetBy(0.5, 0.5), 5, 5));
    context.restoreGState();
}

// Template images are tinted with a label colour, others keep their own colours. Disabled halves
// the opacity of both, on top of the paler tint a template gets.
void ButtonCell::drawImage(GraphicsContext& context, const Image& image, Rect frame, View&) {
    if (!image.isValid()) return;
    std::optional<Color> tint;
    if (image.isTemplate()) tint = isEnabled() ? SystemColor::labelColor() : SystemColor::tertiaryLabelColor();
    context.drawImage(image, frame, isEnabled() ? 1 : 0.5, tint);
}

Rect ButtonCell::drawTitle(GraphicsContext& context, const AttributedString& title, Rect frame, View&) {
    drawTextInRect(context, title, frame, TextAlignment::center);
    return frame;
}

// Places image and title together, starting from both centred in the whole cell; the image
// position then moves them apart. With just one of them to draw, that centred start is the final
// layout.
void ButtonCell::drawInteriorWithFrame(GraphicsContext& context, Rect cellFrame, View& controlView) {
    const Image& img = displayedImage();
    AttributedString title = titleForDrawing();
    bool hasTitle = !title.empty() && imagePosition_ != ImagePosition::imageOnly;
    bool hasImage = img.isValid() && imagePosition_ != ImagePosition::noImage;
    Rect titleRect = cellFrame;
    if (hasImage) {
        Size s = img.size();
        // Scaled down to fit, never up.
        double k = std::min({1.0, cellFrame.width() / std::max(s.width, 1.0), cellFrame.height() / std::max(s.height, 1.0)});
        // A 48 by 48 image in an 80 by 24 cell gets k = 0.5 and is drawn 24 by 24. Taking at least
        // 1 as the divisor avoids dividing by zero for an image without extent.
        Size d{s.width * k, s.height * k};
        Rect ir(cellFrame.midX() - d.width / 2, cellFrame.midY() - d.height / 2, d.width, d.height);
        if (hasTitle) {
            Size ts = sizeOfText(title);
            double gap = 4;
            switch (imagePosition_) {
            case ImagePosition::imageLeft:
            case ImagePosition::imageLeading: {
                // Image, gap and title are centred as one group. In a cell 80 wide, a 24-point
                // image and a 40-point title make 68, so the image starts at 6 and the title at
                // 34.
                double total = d.width + gap + ts.width;
                double x = cellFrame.midX() - total / 2;
                ir.origin.x = x;
                titleRect = {x + d.width + gap, cellFrame.minY(), ts.width, cellFrame.height()};
                break;
            }
            case ImagePosition::imageRight:
            case ImagePosition::imageTrailing: {
                double total = d.width + gap + ts.width;
                double x = cellFrame.midX() - total / 2;
                titleRect = {x, cellFrame.minY(), ts.width, cellFrame.height()};
                ir.origin.x = x + ts.width + gap;
                break;
            }
            // The image is set against the cell's middle line and the title gets the half on the
            // other side. In a cell 40 high from 0, a 16-point image spans 20 to 36 and the title
            // 0 to 20; the next case mirrors this, with 4 to 20 and 20 to 40.
            case ImagePosition::imageAbove:
                ir.origin.y = cellFrame.midY();
                titleRect = {cellFrame.minX(), cellFrame.minY(), cellFrame.width(), cellFrame.height() / 2};
                break;
            case ImagePosition::imageBelow:
                ir.origin.y = cellFrame.midY() - d.height;
                titleRect = {cellFrame.minX(), cellFrame.midY(), cellFrame.width(), cellFrame.height() / 2};
                break;
            // Reached for imageOverlaps: both stay centred, and the title lands on top because the
            // image is drawn first.
            default:
                break;
            }
        }
        drawImage(context, img, ir, controlView);
    }
    if (hasTitle) drawTitle(context, title, titleRect, controlView);
}

// Measures the ordinary image, and adds room for the bezel when bordered. A 40 by 14 title with a
// 16 by 16 image in a bordered cell gives 40 + 16 + 4 + 24 = 84 by 16 + 8 = 24.
Size ButtonCell::cellSize() const {
    Size t = sizeOfText(titleForDrawing());
    Size i = image().isValid() ? image().size() : Size{};
    double w = t.width + i.width + (t.width > 0 && i.width > 0 ? 4 : 0) + (isBordered() ? 24 : 4);
    double h = std::max(t.height, i.height) + (isBordered() ? 8 : 2);
    return {w, h};
}

// A null cell is replaced by a plain ButtonCell, since the methods below use buttonCell() mostly
// without testing it.
Button::Button(Rect frame, std::shared_ptr<ButtonCell> cell)
    : Control(frame, cell ? std::move(cell) : std::make_shared<ButtonCell>()) {}

// The old area is removed before a new one is made, so repeated calls do not pile up areas and the
// new one matches the current bounds. The button must already be owned by a shared_ptr, because
// shared_from_this is used; a constructor cannot call this.
void Button::updateTrackingAreas() {
    Control::updateTrackingAreas();
    if (borderArea_) removeTrackingArea(borderArea_);
    borderArea_.reset();
    if (!buttonCell()->showsBorderOnlyWhileMouseInside()) return;
    borderArea_ = TrackingArea::make(bounds(), TrackingAreaOptions::mouseEnteredAndExited | TrackingAreaOptions::activeAlways,
                                     std::static_pointer_cast<Responder>(shared_from_this()));
    addTrackingArea(borderArea_);
}

void Button::mouseEntered(const Event& event) {
    if (buttonCell()->showsBorderOnlyWhileMouseInside()) {
        buttonCell()->setMouseInside(true);
        setNeedsDisplay(true);
    }
    Control::mouseEntered(event);
}

void Button::mouseExited(const Event& event) {
    if (buttonCell()->showsBorderOnlyWhileMouseInside()) {
        buttonCell()->setMouseInside(false);
        setNeedsDisplay(true);
    }
    Control::mouseExited(event);
}

std::shared_ptr<Button> Button::make(const std::string& title, const Selector& action, Rect frame) {
    auto b = std::make_shared<Button>(frame);
    b->setTitle(title);
    b->setAction(action);
    b->setBordered(true);
    return b;
}

void Button::setTitle(const std::string& title) {
    cell()->setTitle(title);
    setNeedsDisplay(true);
}

void Button::setImage(const Image& image) {
    cell()->setImage(image);
    setNeedsDisplay(true);
}

void Button::setAlternateImage(const Image& image) {
    buttonCell()->setAlternateImage(image);
    setNeedsDisplay(true);
}

void Button::setState(int state) {
    cell()->setState(state);
    setNeedsDisplay(true);
}

void Button::applyBoundValue(const std::string& binding, const std::any& value) {
    if (binding != "value") {
        Control::applyBoundValue(binding, value);
        return;
    }
    // A boolean is tried when the value does not read as a number.
    auto number = anyAsDouble(value);
    if (!number)
        if (auto on = anyAsBool(value)) number = *on ? 1.0 : 0.0;
    // Clamping before rounding keeps huge values within int: 7 becomes 1, -3 becomes -1, 0.5
    // rounds to 1 and 0.4 to 0. An unreadable, infinite or NaN value turns the button off.
    setState(number && std::isfinite(*number) ? static_cast<int>(std::lround(std::clamp(*number, -1.0, 1.0))) : 0);
}

bool Button::performKeyEquivalent(const Event& event) {
    auto cell = buttonCell();
    if (!cell || cell->keyEquivalent().empty() || !isEnabled() || isHiddenOrHasHiddenAncestor()) return false;
    // A throwaway menu item does the matching, so buttons and menus follow the same rules for keys
    // and modifiers.
    auto item = MenuItem::make("", "", cell->keyEquivalent());
    item->setKeyEquivalentModifierMask(cell->keyEquivalentModifierMask());
    // The keypad's Enter is the default button's key as much as Return is.
    const bool enter = event.keyCode == KeyCode::keypadEnter && cell->keyEquivalent() == "\r" &&
                       !(event.modifierFlags & (ModifierFlags::command | ModifierFlags::control | ModifierFlags::option |
                                                ModifierFlags::shift));
    if (!enter && !item->matchesKeyEquivalent(event)) return false;
    // Returning true after the click reports the key as handled; the earlier exits leave it for
    // others to try.
    performClick(nullptr);
    return true;
}

// Rounds up, so a fractional text width is not cut short: 83.2 becomes 84.
void Button::sizeToFit() {
    Size s = cell()->cellSize();
    setFrameSize({std::ceil(s.width), std::ceil(s.height)});
}

}  // namespace platform
