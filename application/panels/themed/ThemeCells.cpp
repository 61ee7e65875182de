#include "application/panels/themed/ThemeCells.h"

#include "application/foundation/AppKitExtensions.h"
#include "application/panels/media/MediaPanelView.h"
#include "application/panels/media/PanelHost.h"
#include "application/panels/media/PanelView.h"
#include "application/panels/themed/ImageButton.h"
#include "application/panels/themed/ThemeSupport.h"
#include "application/menus/MenuTitles.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/TableView.h"
#include "platform/appkit/Window.h"
#include "platform/graphics/TextLayout.h"

namespace tavren {

using namespace platform;

namespace {

std::shared_ptr<PanelStyle> styleOf(const PanelView* panel) {
    if (panel && panel->panelStyle) return panel->panelStyle;
    return std::make_shared<PanelStyle>(Theme::dark);
}

std::shared_ptr<PanelView> panelOf(View& controlView) { return PanelView::enclosing(controlView); }

// Fills a rectangle with the context's compositing operation (source-over unless the drawing set another).
void fillRect(GraphicsContext& context, const Color& color, Rect rect) {
    context.saveGState();
    context.setFillColor(color);
    context.fillRect(rect);
    context.restoreGState();
}

// The border of round buttons and steppers: the frame inset by 1, radii 2, the pressed colour while highlighted.
void strokeButtonBorder(GraphicsContext& context, const Cell& cell, Rect frame, View& controlView) {
    auto panel = panelOf(controlView);
    auto style = styleOf(panel.get());
    context.saveGState();
    context.setStrokeColor(cell.isHighlighted() ? style->buttonColors().border.pressed
                                                : style->buttonColors().border.normal);
    context.setLineWidth(1);
    context.strokePath(Path::roundedRect(frame.insetBy(1, 1), 2, 2));
    context.restoreGState();
}

void setForeground(AttributedString& s, const Color& color) {
    s.addAttribute(TextAttribute::foregroundColor, color, s.fullRange());
}

}  // namespace

AttributedString truncatingMiddle(const AttributedString& text, double width) {
    return truncatedLine(text, width, LineBreakMode::byTruncatingMiddle);
}

namespace {

double lineWidth(const AttributedString& text) { return lineWidthWithAttachments(text); }

// The line cut at its end with an ellipsis (in the attributes of the last letter kept) so that it fits the width;
// unchanged when it fits. Pictures are kept or dropped whole, and a pair of UTF-16 units is never split.
AttributedString truncatingTail(const AttributedString& text, double width) {
    if (text.empty() || lineWidth(text) <= width) return text;
    const std::u16string& chars = text.string();
    auto attempt = [&](size_t keep) {
        if (keep > 0 && keep < chars.size() && chars[keep] >= 0xDC00 && chars[keep] <= 0xDFFF) --keep;
        // Spaces before the ellipsis are left out.
        while (keep > 0 && chars[keep - 1] == u' ') --keep;
        AttributedString s = text.substring({0, keep});
        Attributes attributes;
        for (size_t at = keep; at > 0; --at)
            if (!text.attribute(attachmentAttribute, at - 1)) {
                attributes = text.attributes(at - 1);
                break;
            }
        if (keep == 0) attributes = text.attributes(0);
        attributes.erase(std::string(attachmentAttribute));
        s.append(u"\u2026", attributes);
        return s;
    };
    // The longest head that fits, by halving (the width grows with what is kept).
    size_t lo = 0, hi = chars.size() - 1;
    while (lo < hi) {
        size_t mid = (lo + hi + 1) / 2;
        if (lineWidth(attempt(mid)) <= width) lo = mid;
        else hi = mid - 1;
    }
    return attempt(lo);
}

}  // namespace

void drawLineWithAttachments(GraphicsContext& context, const AttributedString& text, Rect rect) {
    context.saveGState();
    context.clipToRect(rect);
    drawTextInRect(context, truncatingTail(text, rect.width()), rect, TextAlignment::left);
    context.restoreGState();
}

// ---- currentPanelView ----------------------------------------------------------------------------------------------

std::shared_ptr<PanelView> currentPanelView() {
    auto app = Application::shared();
    if (!app) return nullptr;
    int number = app->windowNumberAtPoint(Event::mouseLocation(), 0);
    for (const auto& w : app->windows()) {
        if (!w || w->windowNumber() != number || !isInspectorWindow(w.get())) continue;
        return dynamic_cast<const InspectorWindowKind*>(w.get())->shownPanel();
    }
    auto main = app->mainWindow();
    if (!main || !playerWindowOf(main)) return nullptr;
    // The panel host of the window's player view.
    auto host = findPanelHost(main->contentView());
    return host ? host->hostedPanel() : nullptr;
}

// ---- TitleTextFieldCell --------------------------------------------------------------------------------------------

void TitleTextFieldCell::drawWithFrame(GraphicsContext& context, Rect cellFrame, View& controlView) {
    auto panel = panelOf(controlView);
    fillRect(context, styleOf(panel.get())->groupBackgroundColor(), cellFrame);
    TextFieldCell::drawWithFrame(context, cellFrame, controlView);
}

// ---- ThemeTextFieldCell --------------------------------------------------------------------------------------------

ThemeTextFieldCell::ThemeTextFieldCell() { setAllowsExpansionToolTips(true); }

ThemeTextFieldCell::ThemeTextFieldCell(std::string text) : TextFieldCell(std::move(text)) {
    setAllowsExpansionToolTips(true);
}

AttributedString ThemeTextFieldCell::themedString(const PanelView* panel) const {
    AttributedString s = attributedStringValue() ? *attributedStringValue() : AttributedString::fromUtf8(stringValue());
    auto field = std::dynamic_pointer_cast<TextField>(controlView());
    Font font = field && field->cell()->hasFont() ? field->font() : Font::systemFont(Font::systemFontSize());
    s.addAttribute(TextAttribute::font, font, s.fullRange());
    // A colour the row set on its field (a dimmed size, the labels of a filter that is off) wins over the panel's.
    Color colour = textColor().value_or(styleOf(panel)->textColor());
    setForeground(s, field && !field->isEnabled() ? SystemColor::disabledControlTextColor() : colour);
    ParagraphStyle paragraph;
    paragraph.alignment = alignment();
    s.addAttribute(TextAttribute::paragraphStyle, paragraph, s.fullRange());
    return s;
}

void ThemeTextFieldCell::drawWithFrame(GraphicsContext& context, Rect cellFrame, View& controlView) {
    auto panel = panelOf(controlView);
    Rect inner = cellFrame.insetBy(2, 0);
    AttributedString s = truncatingMiddle(themedString(panel.get()), inner.width());
    context.saveGState();
    context.clipToRect(cellFrame);
    drawTextInRect(context, s, inner, alignment());
    context.restoreGState();
}

void ThemeTextFieldCell::drawWithExpansionFrame(GraphicsContext& context, Rect frame, View&) {
    auto panel = currentPanelView();
    if (!panel) return;
    AttributedString s = themedString(panel.get());
    auto style = styleOf(panel.get());
    Color background = style->toolTipColors().background;
    auto media = std::dynamic_pointer_cast<MediaPanelView>(panel);
    auto table = media ? media->tableView.lock() : nullptr;
    if (table && table->window()) {
        Point p = table->convertPointFromView(table->window()->mouseLocationOutsideOfEventStream(), nullptr);
        long row = table->rowAtPoint(p);
        if (row >= 0 && table->selectedRowIndexes().contains(row)) {
            setForeground(s, SystemColor::selectedTextColor());
            bool focused = table->window()->firstResponder() == std::static_pointer_cast<Responder>(table);
            background = focused ? SystemColor::selectedControlColor()
                                 : SystemColor::unemphasizedSelectedContentBackgroundColor();
        } else if (row >= 0) {
            setForeground(s, style->toolTipColors().text);
        }
    }
    fillRect(context, background, frame);
    drawTextInRect(context, s, frame.insetBy(2, 0), alignment());
}

// ---- ThemeButtonCell -----------------------------------------------------------------------------------------------

Rect ThemeButtonCell::drawTitle(GraphicsContext& context, const AttributedString& title, Rect frame, View& controlView) {
    auto panel = panelOf(controlView);
    const Color& color = styleOf(panel.get())->textColor();
    AttributedString s = title;
    setForeground(s, color);
    s.addAttribute(TextAttribute::strokeColor, color, s.fullRange());
    s.addAttribute(TextAttribute::strokeWidth, -1.5, s.fullRange());
    // Centred in the frame, as every button's title (the title's own paragraph style centres it).
    drawTextInRect(context, s, frame, TextAlignment::center);
    return frame;
}

void ThemeRoundButtonCell::drawWithFrame(GraphicsContext& context, Rect cellFrame, View& controlView) {
    if (drawsBackground) {
        auto panel = panelOf(controlView);
        context.saveGState();
        context.setFillColor(styleOf(panel.get())->buttonColors().background);
        context.fillPath(Path::roundedRect(cellFrame.insetBy(1, 1), 2, 2));
        context.restoreGState();
    }
    ThemeButtonCell::drawWithFrame(context, cellFrame, controlView);
}

void ThemeRoundButtonCell::drawBezelWithFrame(GraphicsContext& context, Rect frame, View& controlView) {
    strokeButtonBorder(context, *this, frame, controlView);
}

void LabelStepperCell::drawWithFrame(GraphicsContext& context, Rect cellFrame, View& controlView) {
    strokeButtonBorder(context, *this, cellFrame, controlView);
}

// ---- EditableTextField ---------------------------------------------------------------------------------------------

EditableTextField::EditableTextField(Rect frame, std::shared_ptr<TextFieldCell> cell)
    : TextField(frame, cell ? std::move(cell) : std::make_shared<ThemeTextFieldCell>()) {}

void EditableTextField::awakeFromNib() {
    TextField::awakeFromNib();
    setDelegate(std::dynamic_pointer_cast<EditableTextField>(shared_from_this()));
}

void EditableTextField::mouseDown(const Event& event) {
    // An editing field takes its clicks as any field; a read-only one inside a view that keeps the clicks of its
    // labels (a plain table) is one of them.
    if (isEditable() || !validateProposedFirstResponder(*this, &event)) {
        TextField::mouseDown(event);
        return;
    }
    textBeforeEditing_ = stringValue();
    setEditable(true);
    setSelectable(true);
    setBackgroundColor(SystemColor::whiteColor());
    selectText(nullptr);
    setNeedsDisplay(true);
}

bool EditableTextField::resignFirstResponder() {
    if (!TextField::resignFirstResponder()) return false;
    if (isEditable()) {
        // Given up: what was typed was never applied, so it is not shown either.
        setStringValue(textBeforeEditing_);
        leaveEditing();
    }
    return true;
}

void EditableTextField::controlTextDidEndEditing(TextField&) { leaveEditing(); }

void EditableTextField::leaveEditing() {
    setEditable(false);
    setSelectable(false);
    setBackgroundColor(SystemColor::clearColor());
    setNeedsDisplay(true);
}

}  // namespace tavren
