/*
 * Draws text cells and runs the editing session of a text field. A session opens when the field
 * becomes first responder: the cell's value is copied into an edit buffer with a byte-based
 * selection, and typing, deleting or the host's changes go through one change hook that writes the
 * buffer back to the cell before telling the delegate. A cell may supply its own editor view,
 * which then takes the keys and skips the usual notifications. Ending a session may be refused by
 * the delegate; otherwise it commits, notifies and may send the action. Search fields build on the
 * change hook to send their action during typing.
 */
#include "platform/appkit/TextField.h"

#include <cmath>

#include "platform/appkit/AppKitInternal.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/FieldEditor.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Window.h"
#include "platform/graphics/TextLayout.h"

namespace platform {

namespace {
// One observer serves all fields. It starts out empty, so callers test it before calling.
std::function<void(TextField&, bool)>& editingObserver() {
    static std::function<void(TextField&, bool)> observer;
    return observer;
}

// Start of the UTF-8 sequence before `pos`.
size_t previousCodePoint(const std::string& s, size_t pos) {
    if (pos == 0) return 0;
    // Steps back over continuation bytes (10xxxxxx) to the lead byte. In "aé", three bytes long,
    // pos 3 starts at byte 2, a continuation, and stops at 1.
    size_t i = pos - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}
}  // namespace

// ---- TextFieldCell

Attributes TextFieldCell::textAttributes() const {
    Attributes a = Cell::textAttributes();
    // A disabled field keeps the colour chosen by Cell, so its own colour cannot hide the disabled
    // look.
    if (textColor_ && isEnabled()) a[TextAttribute::foregroundColor] = *textColor_;
    return a;
}

void TextFieldCell::drawWithFrame(GraphicsContext& context, Rect cellFrame, View& controlView) {
    // A clear background shows nothing and is not drawn.
    if (const Color fill = backgroundColor_.value_or(SystemColor::textBackgroundColor());
        (drawsBackground_ || isBezeled()) && fill.alpha > 0) {
        context.saveGState();
        context.setFillColor(fill);
        context.fillRect(cellFrame);
        context.restoreGState();
    }
    if (isBezeled() || isBordered()) {
        context.saveGState();
        context.setStrokeColor(currentAppearanceIsDark() ? Color::white(1, 0.2) : Color::white(0, 0.25));
        // The half-unit inset keeps a one-unit stroke, which is centred on its path, inside the
        // cell frame.
        context.strokeRect(cellFrame.insetBy(0.5, 0.5));
        context.restoreGState();
    }
    drawInteriorWithFrame(context, cellFrame, controlView);
}

void TextFieldCell::drawInteriorWithFrame(GraphicsContext& context, Rect cellFrame, View&) {
    std::string text = displayedText();
    // expansionFrameWithFrame repeats these insets of 3 and 2; change both together, or the tip's
    // width no longer matches the text drawn in it.
    Rect inner = cellFrame.insetBy(isBezeled() || isBordered() ? 3 : 2, 0);
    if (text.empty()) {
        if (placeholder_.empty()) return;
        Attributes a = textAttributes();
        a[TextAttribute::foregroundColor] = SystemColor::tertiaryLabelColor();
        drawTextInRect(context, AttributedString::fromUtf8(placeholder_, a), inner, alignment());
        return;
    }
    // The attributed value is used only when the cell shows its plain string. A secure cell shows
    // bullets instead, so its attributed text is not drawn in the clear.
    AttributedString s = attributedValue_ && displayedText() == stringValue() ? *attributedValue_
                                                                                  : AttributedString::fromUtf8(text, textAttributes());
    if (!singleLine_ && (lineBreakMode() == LineBreakMode::byWordWrapping || lineBreakMode() == LineBreakMode::byCharWrapping)) {
        // A wrapping field: its lines from the top of the cell, within its width (lines past its height are left out).
        context.saveGState();
        context.clipToRect(cellFrame);
        if (!userSpaceIsUp(context)) {
            // Together the two calls map y to minY + maxY - y, which mirrors the rectangle onto
            // itself: with minY 10 and maxY 30, 10 becomes 30 and 30 becomes 10. The lines
            // therefore stay within the same area.
            context.translate(0, inner.minY() + inner.maxY());
            context.scale(1, -1);
        }
        TextFrame::make(s, inner).draw(context);
        context.restoreGState();
        return;
    }
    s = truncatedLine(s, inner.width(), lineBreakMode());
    context.saveGState();
    context.clipToRect(cellFrame);
    drawTextInRect(context, s, inner, alignment());
    context.restoreGState();
}

// Fills the frame whatever drawsBackground_ says, because the widened frame can lie over other
// content that would show through the text.
void TextFieldCell::drawWithExpansionFrame(GraphicsContext& context, Rect frame, View& controlView) {
    context.saveGState();
    context.setFillColor(backgroundColor_.value_or(SystemColor::textBackgroundColor()));
    context.fillRect(frame);
    context.restoreGState();
    drawInteriorWithFrame(context, frame, controlView);
}

std::optional<Rect> TextFieldCell::expansionFrameWithFrame(Rect cellFrame, View&) const {
    if (!allowsExpansionToolTips_) return std::nullopt;
    std::string text = displayedText();
    if (text.empty()) return std::nullopt;
    AttributedString s = attributedValue_ && text == stringValue() ? *attributedValue_
                                                                    : AttributedString::fromUtf8(text, textAttributes());
    const double inset = isBezeled() || isBordered() ? 3 : 2;
    const double width = std::ceil(measureText(s).width);
    if (width <= cellFrame.width() - 2 * inset) return std::nullopt;
    // Adding the insets back lets drawInteriorWithFrame remove them and still fit the text.
    // Bezeled text 120.3 wide in a cell of 100 rounds up to 121, exceeds the 94 available, and
    // gives a frame 127 wide.
    return Rect{cellFrame.minX(), cellFrame.minY(), width + 2 * inset, cellFrame.height()};
}

std::string SecureTextFieldCell::displayedText() const {
    std::string text = stringValue();
    size_t count = 0;
    // Counts every byte that is not a continuation byte, so there is one bullet per code point:
    // "aé" is three bytes but gives two bullets.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    std::string bullets;
    for (size_t i = 0; i < count; ++i) bullets += "\u2022";
    return bullets;
}

// ---- TextField

TextField::TextField(Rect frame, std::shared_ptr<TextFieldCell> cell)
    : Control(frame, cell ? std::move(cell) : std::make_shared<TextFieldCell>()) {}

// With editing and selecting both off, the field declines first responder and mouseDown treats it
// as a label.
std::shared_ptr<TextField> TextField::labelWithString(const std::string& text, Rect frame) {
    auto field = std::make_shared<TextField>(frame);
    field->setStringValue(text);
    field->setEditable(false);
    field->setSelectable(false);
    field->setBezeled(false);
    field->setDrawsBackground(false);
    return field;
}

void TextField::setEditedText(const std::string& text) {
    if (!editing_) return;
    // Text equal to the buffer is dropped, so a host that reports the same text again causes no
    // second notification and does not move the caret.
    if (text == editedText_) return;
    editedText_ = text;
    selectionStart_ = text.size();
    selectionLength_ = 0;
    textDidChange();
}

void TextField::replaceEditedText(std::string text, size_t selectionStart, size_t selectionLength) {
    if (!editing_) return;
    editedText_ = std::move(text);
    // The start is clamped first, so the subtraction below cannot wrap around. For 5 bytes of
    // text, start 3 and length 10 become 3 and 2.
    selectionStart_ = std::min(selectionStart, editedText_.size());
    selectionLength_ = std::min(selectionLength, editedText_.size() - selectionStart_);
    cell()->setStringValue(editedText_);
    setNeedsDisplay(true);
}

void TextField::setEditable(bool on) {
    cell()->setEditable(on);
    if (!on && editing_) endEditing();
}

void TextField::setSelectable(bool on) {
    cell()->setSelectable(on);
    if (!on && editing_) endEditing();
}

void TextField::setEditingObserver(std::function<void(TextField&, bool)> observer) {
    editingObserver() = std::move(observer);
}

void TextField::beginEditing() {
    if (editing_) return;
    // Set before any callback runs, so a nested call returns at the guard above.
    editing_ = true;
    editedText_ = stringValue();
    // The whole value starts out selected, so the first insertion replaces it.
    selectionStart_ = 0;
    selectionLength_ = editedText_.size();
    if (auto cell = textFieldCell()) fieldEditor_ = cell->fieldEditorForView(*this);
    if (fieldEditor_) {
        // The cell's own editor lies over the field and takes its keys; no native line edit is shown.
        fieldEditor_->removeFromSuperview();
        fieldEditor_->setFrame(bounds());
        fieldEditor_->setDelegateField(std::static_pointer_cast<TextField>(shared_from_this()));
        addSubview(fieldEditor_);
        fieldEditor_->setString(stringValue());
        setNeedsDisplay(true);
        // Returns before the begin notification, the delegate and the observer; endEditing and
        // abortEditing skip the observer for such a session too.
        return;
    }
    // A field that is only selectable still reaches the observer below, but does not announce that
    // editing began.
    if (isEditable()) {
        appkit_detail::post(textDidBeginEditingNotification, shared_from_this());
        if (auto d = delegate()) d->controlTextDidBeginEditing(*this);
    }
    if (editingObserver()) editingObserver()(*this, true);
    setNeedsDisplay(true);
}

bool TextField::becomeFirstResponder() {
    if (!acceptsFirstResponder()) return false;
    beginEditing();
    return true;
}

bool TextField::resignFirstResponder() {
    if (!editing_) return true;
    // Tells endEditing not to clear the window's first responder, since this call is already part
    // of giving it up. A refusal by the delegate is returned to the caller.
    resigning_ = true;
    bool ended = endEditing(TextMovement::other);
    resigning_ = false;
    return ended;
}

void TextField::selectText(Object*) {
    auto w = window();
    if (w && w->firstResponder().get() != this) {
        if (!w->makeFirstResponder(std::static_pointer_cast<Responder>(shared_from_this()))) return;
    } else {
        // Reached without a window, or when the field is already first responder but may have no
        // session, as after abortEditing.
        beginEditing();
    }
    // beginEditing does nothing in a running session, so the selection is set here again.
    selectionStart_ = 0;
    selectionLength_ = editedText_.size();
}

void TextField::insertText(const std::string& text) {
    if (!editing_ || !isEditable()) return;
    // Clamped so that replace gets a valid range. In "hello", start 1 and length 3 with "i" give
    // "hio" and a caret at 2.
    size_t start = std::min(selectionStart_, editedText_.size());
    size_t length = std::min(selectionLength_, editedText_.size() - start);
    editedText_.replace(start, length, text);
    selectionStart_ = start + text.size();
    selectionLength_ = 0;
    textDidChange();
}

void TextField::deleteBackward() {
    if (!editing_ || !isEditable()) return;
    // A bare caret is turned into a selection of the code point before it, and inserting nothing
    // then removes that. In "aé" with the caret at 3, the selection becomes start 1, length 2,
    // leaving "a".
    if (selectionLength_ == 0) {
        if (selectionStart_ == 0) return;
        size_t from = previousCodePoint(editedText_, selectionStart_);
        selectionLength_ = selectionStart_ - from;
        selectionStart_ = from;
    }
    insertText("");
}

void TextField::textDidChange() {
    // While editing, the control's value follows the text so that bindings with continuous updates and readers of
    // stringValue see it.
    cell()->setStringValue(editedText_);
    appkit_detail::post(textDidChangeNotification, shared_from_this());
    if (auto d = delegate()) d->controlTextDidChange(*this);
    setNeedsDisplay(true);
}

void TextField::detachFieldEditor() {
    // The member is emptied before the view is removed, so code called during removal finds no
    // editor. The caller must have checked that there is one.
    auto editor = std::move(fieldEditor_);
    fieldEditor_.reset();
    editor->removeFromSuperview();
    editor->setDelegateField(nullptr);
}

bool TextField::endEditing(TextMovement movement) {
    if (!editing_) return true;
    if (fieldEditor_) {
        // The cell keeps what its editor recorded; it hears of the end and takes it from there.
        auto keep = shared_from_this();
        // Cleared first, so a nested endEditing, for instance from resigning first responder
        // below, returns at once.
        editing_ = false;
        textMovement_ = movement;
        detachFieldEditor();
        if (!resigning_) {
            if (auto w = window(); w && w->firstResponder().get() == this) w->makeFirstResponder(nullptr);
        }
        // editedText_ is not committed on this path, and the delegate is not asked. textMovement_
        // is already set for the cell to read.
        if (auto cell = textFieldCell()) cell->didEndEditing(*this);
        setNeedsDisplay(true);
        return true;
    }
    // Asked before any state changes, so a refusal leaves the session, its text and its selection
    // as they were.
    if (auto d = delegate(); d && !d->controlTextShouldEndEditing(*this)) return false;
    // Holds the field alive through the callbacks below, which may release its last other owner.
    auto keep = shared_from_this();
    editing_ = false;
    textMovement_ = movement;
    cell()->setStringValue(editedText_);
    if (editingObserver()) editingObserver()(*this, false);
    if (isEditable()) {
        appkit_detail::post(textDidEndEditingNotification, shared_from_this());
        if (auto d = delegate()) d->controlTextDidEndEditing(*this);
        // Return passes true for every field; other endings follow sendsActionOnEndEditing, which
        // in a search field is true only when it waits for the whole string.
        userChangedValue(movement == TextMovement::returnKey || sendsActionOnEndEditing());
    }
    // Return leaves the field first responder in the platform; here the window takes the status back, so the next
    // click starts a new session.
    if (!resigning_) {
        // Checked again here because a callback may already have moved first responder elsewhere.
        if (auto w = window(); w && w->firstResponder().get() == this) w->makeFirstResponder(nullptr);
    }
    setNeedsDisplay(true);
    return true;
}

// Drops the session without asking the delegate, posting an end or sending the action. The cell
// keeps whatever value textDidChange last stored, and the field stays first responder.
void TextField::abortEditing() {
    if (!editing_) return;
    editing_ = false;
    if (fieldEditor_) {
        detachFieldEditor();
        setNeedsDisplay(true);
        return;
    }
    if (editingObserver()) editingObserver()(*this, false);
    setNeedsDisplay(true);
}

void TextField::keyDown(const Event& event) {
    if (editing_ && fieldEditor_) {
        fieldEditor_->keyDown(event);
        return;
    }
    if (!editing_) {
        Control::keyDown(event);
        return;
    }
    switch (event.keyCode) {
    case KeyCode::returnKey:
    case KeyCode::keypadEnter: {
        // A field with no action of its own hands Return on to its window, whose default button takes it.
        const bool ownAction = !action().empty();
        auto keep = shared_from_this();
        // Taken before endEditing, whose callbacks may remove the field from its window.
        auto w = window();
        endEditing(TextMovement::returnKey);
        if (!ownAction && w) w->performKeyEquivalent(event);
        return;
    }
    case KeyCode::tab:
        // The direction is only recorded in textMovement_; no next field is chosen here.
        endEditing(event.modifierFlags & ModifierFlags::shift ? TextMovement::backtab : TextMovement::tab);
        return;
    case KeyCode::escape:
        Control::keyDown(event);
        return;
    case KeyCode::deleteKey:
        deleteBackward();
        return;
    default:
        break;
    }
    // Shortcuts can carry printable characters too, so they are passed on before the insertion
    // test.
    if (event.modifierFlags & (ModifierFlags::command | ModifierFlags::control)) {
        Control::keyDown(event);
        return;
    }
    // A first byte below 0x20 is a control character and is not inserted. The cast matters where
    // char is signed: lead bytes of multi-byte characters would be negative and fail the
    // comparison.
    if (!event.characters.empty() && static_cast<unsigned char>(event.characters[0]) >= 0x20 &&
        !(event.characters.size() == 3 && static_cast<unsigned char>(event.characters[0]) == 0xEF &&
          static_cast<unsigned char>(event.characters[1]) >= 0x9C))  // function-key characters
        insertText(event.characters);
}

void TextField::mouseDown(const Event& event) {
    if (!isEditable() && !isSelectable()) {
        // A label keeps a click only where the views around it let it (a table keeps the clicks on its labels for
        // itself: selection, dragging, the double click); otherwise the press, its drags and its release go on to
        // the next responder, as the label were not there.
        passesMouse_ = !validateProposedFirstResponder(*this, &event);
        if (passesMouse_) {
            Responder::mouseDown(event);
            return;
        }
        Control::mouseDown(event);
        return;
    }
    passesMouse_ = false;
    // Becoming first responder starts the session, through becomeFirstResponder; a click in a
    // field that already has that status changes nothing here.
    if (auto w = window(); w && w->firstResponder().get() != this)
        w->makeFirstResponder(std::static_pointer_cast<Responder>(shared_from_this()));
}

void TextField::mouseDragged(const Event& event) {
    if (passesMouse_) {
        Responder::mouseDragged(event);
        return;
    }
    Control::mouseDragged(event);
}

void TextField::mouseUp(const Event& event) {
    // Only a press that was passed on has its release passed on, and clearing the flag ends that
    // pairing.
    if (!passesMouse_) return;
    passesMouse_ = false;
    Responder::mouseUp(event);
}

void TextField::draw(GraphicsContext& context, Rect dirtyRect) {
    if (!editing_ || fieldEditor_) {
        Control::draw(context, dirtyRect);
        return;
    }
    // While editing, the host's line edit covers the field; the model draws the edited text for offscreen renders.
    auto c = textFieldCell();
    std::string saved = c->stringValue();
    // The buffer is swapped in just for this drawing and the old value put back after it. The
    // qualified call runs Cell's own version, not an override in a derived cell.
    c->Cell::setStringValue(editedText_);
    Control::draw(context, dirtyRect);
    c->Cell::setStringValue(saved);
}

// ---- SearchField

SearchField::SearchField(Rect frame) : TextField(frame) {
    setEditable(true);
    setBezeled(true);
    setDrawsBackground(true);
}

void SearchField::textDidChange() {
    TextField::textDidChange();
    // With whole_ set, the action waits for the end of editing, where sendsActionOnEndEditing
    // returns true.
    if (!whole_) userChangedValue(true);
}

void SearchField::cancelSearch() {
    // setEditedText reaches the overridden textDidChange, which notifies and, unless whole_ is
    // set, sends the action. If the buffer is already empty, nothing happens.
    if (isEditing()) setEditedText("");
    else {
        // The text changed as typing would change it: the delegate hears of it, then the action goes.
        setStringValue("");
        appkit_detail::post(textDidChangeNotification, shared_from_this());
        if (auto d = delegate()) d->controlTextDidChange(*this);
        userChangedValue(true);
    }
}

Rect SearchField::cancelButtonRect() const {
    const Rect b = bounds();
    // The circle is at most 14 across and leaves 2 above and below in a low field. Bounds of 200
    // by 22 at the origin give x 182, y 4 and size 14; a height of 16 gives size 12.
    const double d = std::min(14.0, b.height() - 4);
    return {b.maxX() - d - 4, b.midY() - d / 2, d, d};
}

void SearchField::draw(GraphicsContext& context, Rect dirtyRect) {
    TextField::draw(context, dirtyRect);
    // The cell's value is enough even while editing, because each change to the buffer is also
    // written to the cell.
    if (stringValue().empty()) return;
    context.saveGState();
    context.setFillColor(SystemColor::tertiaryLabelColor());
    context.fillEllipse(cancelButtonRect());
    context.restoreGState();
}

bool SearchField::onCancelButton(const Event& event) const {
    const bool holdsText = isEditing() ? !editedText().empty() : !stringValue().empty();
    // The click area reaches 2 beyond the circle on each side, so a circle of 14 takes clicks in a
    // square of 18.
    return holdsText && isEnabled() &&
           cancelButtonRect().insetBy(-2, -2).contains(convertPointFromView(event.locationInWindow, nullptr));
}

bool SearchField::validateProposedFirstResponder(Responder& responder, const Event* event) {
    // Refuses only this field, and only for a left press on the button; a null event or another
    // responder follows the inherited rule.
    if (&responder == this && event && event->type == EventType::leftMouseDown && onCancelButton(*event)) return false;
    return TextField::validateProposedFirstResponder(responder, event);
}

void SearchField::mouseDown(const Event& event) {
    // Tested before the inherited handler, which would make the field first responder and start
    // editing. In an empty or disabled field the test fails, and the click is handled as in a
    // plain text field.
    if (onCancelButton(event)) {
        cancelSearch();
        return;
    }
    TextField::mouseDown(event);
}

}  // namespace platform
