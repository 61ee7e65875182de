#pragma once
// The text, button and stepper cells of the panels' rows, drawn in the enclosing panel's colours: title bands, text
// cut in the middle with a tip that shows the whole text, buttons with heavier titles, round buttons and steppers
// drawn as a plain border, and fields that turn editable on a click.
#include <memory>

#include "platform/appkit/Button.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/TextField.h"

namespace tavren {

class PanelView;

// The control panel under the pointer: the inspector's shown panel when the pointer is over the inspector, else the
// panel open in the main player window's player view; none otherwise.
std::shared_ptr<PanelView> currentPanelView();

// A text cut in the middle with an ellipsis so that it fits a width (unchanged when it fits).
platform::AttributedString truncatingMiddle(const platform::AttributedString& text, double width);

// Draws a one-line text whose image attachments (badges, kind icons) are drawn as pictures, left to right from the
// rectangle's left edge, each piece centred vertically; a line wider than the rectangle is cut at its end with an
// ellipsis.
void drawLineWithAttachments(platform::GraphicsContext& context, const platform::AttributedString& text,
                             platform::Rect rect);

// A section title: a band of the panel's group colour under the text.
class TitleTextFieldCell : public platform::TextFieldCell {
public:
    using platform::TextFieldCell::TextFieldCell;
    std::string className() const override { return "TitleTextFieldCell"; }
    void drawWithFrame(platform::GraphicsContext& context, platform::Rect cellFrame, platform::View& controlView) override;
};

class ThemeTextFieldCell : public platform::TextFieldCell {
public:
    ThemeTextFieldCell();
    explicit ThemeTextFieldCell(std::string text);
    std::string className() const override { return "ThemeTextFieldCell"; }
    // The value in the panel's text colour (or the one the row set on the field; the disabled text colour for a
    // disabled field), in the field's font and the cell's alignment.
    platform::AttributedString themedString(const PanelView* panel) const;
    void drawWithFrame(platform::GraphicsContext& context, platform::Rect cellFrame, platform::View& controlView) override;
    // The tip over a truncated field, in the colours of the row under the pointer in the current panel.
    void drawWithExpansionFrame(platform::GraphicsContext& context, platform::Rect frame,
                                platform::View& controlView) override;
};

class ThemeButtonCell : public platform::ButtonCell {
public:
    using platform::ButtonCell::ButtonCell;
    std::string className() const override { return "ThemeButtonCell"; }
    platform::Rect drawTitle(platform::GraphicsContext& context, const platform::AttributedString& title,
                             platform::Rect frame, platform::View& controlView) override;
};

class ThemeRoundButtonCell : public ThemeButtonCell {
public:
    using ThemeButtonCell::ThemeButtonCell;
    std::string className() const override { return "ThemeRoundButtonCell"; }
    bool drawsBackground = true;
    void drawWithFrame(platform::GraphicsContext& context, platform::Rect cellFrame, platform::View& controlView) override;
    void drawBezelWithFrame(platform::GraphicsContext& context, platform::Rect frame, platform::View& controlView) override;
};

class LabelStepperCell : public platform::StepperCell {
public:
    using platform::StepperCell::StepperCell;
    std::string className() const override { return "LabelStepperCell"; }
    void drawWithFrame(platform::GraphicsContext& context, platform::Rect cellFrame, platform::View& controlView) override;
};

// A read-only field that a click turns editable (all text selected, white background) until editing ends. The
// panels' value fields (the sync delays, the speech volume and speed, the filters' inputs) are such fields: they read
// as text until clicked, and a click on them goes to the field only where the enclosing table lets it keep it.
class EditableTextField : public platform::TextField, public platform::TextFieldDelegate {
public:
    // Drawn by the given cell, or by the panels' themed text cell when none is given.
    explicit EditableTextField(platform::Rect frame = {}, std::shared_ptr<platform::TextFieldCell> cell = nullptr);
    std::string className() const override { return "EditableTextField"; }
    void awakeFromNib() override;
    void mouseDown(const platform::Event& event) override;
    // An edit abandoned (Escape) ends without a word to the delegate: giving up the focus makes the field read-only
    // again all the same, showing its text from before the click.
    bool resignFirstResponder() override;
    void controlTextDidEndEditing(platform::TextField& field) override;

private:
    void leaveEditing();
    std::string textBeforeEditing_;
};

}  // namespace tavren
