#pragma once
// Text fields: labels and editable fields. Editing runs in a field editor session while the field is first
// responder: the model keeps the text and selection, the host puts a native line edit over the field and feeds its
// changes back. Tests type through the same session.
#include <functional>

#include "platform/appkit/Control.h"

namespace platform {

class FieldEditor;
class TextField;

class TextFieldCell : public Cell {
public:
    TextFieldCell() = default;
    explicit TextFieldCell(std::string text) : Cell(std::move(text)) {}
    std::string className() const override { return "TextFieldCell"; }

    const std::string& placeholderString() const { return placeholder_; }
    void setPlaceholderString(std::string s) { placeholder_ = std::move(s); updateView(); }
    const std::optional<Color>& textColor() const { return textColor_; }
    void setTextColor(std::optional<Color> c) { textColor_ = c; updateView(); }
    const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Color> c) { backgroundColor_ = c; updateView(); }
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool on) { drawsBackground_ = on; updateView(); }
    bool usesSingleLineMode() const { return singleLine_; }
    void setUsesSingleLineMode(bool on) { singleLine_ = on; }

    Attributes textAttributes() const override;
    void drawWithFrame(GraphicsContext& context, Rect cellFrame, View& controlView) override;
    void drawInteriorWithFrame(GraphicsContext& context, Rect cellFrame, View& controlView) override;
    // Draws the full text over a cell too narrow for it (the tool tip of a truncated cell).
    virtual void drawWithExpansionFrame(GraphicsContext& context, Rect frame, View& controlView);
    // Whether the field shows its whole text in a tip while the pointer rests on it and the text does not fit.
    bool allowsExpansionToolTips() const { return allowsExpansionToolTips_; }
    void setAllowsExpansionToolTips(bool on) { allowsExpansionToolTips_ = on; }
    // The frame of that tip: the cell frame widened to the whole text; nothing when the text fits or tips are off.
    virtual std::optional<Rect> expansionFrameWithFrame(Rect cellFrame, View& controlView) const;
    // The text the field shows (bullets in a secure field).
    virtual std::string displayedText() const { return stringValue(); }
    // The editor the field edits through in place of the host's line edit (nothing: the standard one).
    virtual std::shared_ptr<FieldEditor> fieldEditorForView(View& controlView) { return nullptr; }
    // Told after a field that edited through this cell's own editor has ended editing.
    virtual void didEndEditing(TextField& field) {}

private:
    std::string placeholder_;
    std::optional<Color> textColor_;
    std::optional<Color> backgroundColor_;
    bool drawsBackground_ = false;
    bool singleLine_ = true;
    bool allowsExpansionToolTips_ = false;
};

// What a text field tells its delegate.
class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual void controlTextDidBeginEditing(TextField&) {}
    virtual void controlTextDidChange(TextField&) {}
    virtual void controlTextDidEndEditing(TextField&) {}
    // False keeps the field editing.
    virtual bool controlTextShouldEndEditing(TextField&) { return true; }
};

// How editing ended.
enum class TextMovement { other = 0, returnKey = 0x10, tab = 0x11, backtab = 0x12, cancel = 0x17 };

class TextField : public Control {
public:
    TextField() : TextField(Rect{}) {}
    explicit TextField(Rect frame, std::shared_ptr<TextFieldCell> cell = nullptr);
    static std::shared_ptr<TextField> labelWithString(const std::string& text, Rect frame = {0, 0, 100, 17});
    std::string className() const override { return "TextField"; }

    std::shared_ptr<TextFieldCell> textFieldCell() const { return cellAs<TextFieldCell>(); }
    bool isEditable() const { return cell()->isEditable(); }
    void setEditable(bool on);
    bool isSelectable() const { return cell()->isSelectable(); }
    void setSelectable(bool on);
    bool isBezeled() const { return cell()->isBezeled(); }
    void setBezeled(bool on) { cell()->setBezeled(on); }
    bool isBordered() const { return cell()->isBordered(); }
    void setBordered(bool on) { cell()->setBordered(on); }
    bool drawsBackground() const { return textFieldCell()->drawsBackground(); }
    void setDrawsBackground(bool on) { textFieldCell()->setDrawsBackground(on); }
    std::optional<Color> backgroundColor() const { return textFieldCell()->backgroundColor(); }
    void setBackgroundColor(std::optional<Color> c) { textFieldCell()->setBackgroundColor(c); }
    std::optional<Color> textColor() const { return textFieldCell()->textColor(); }
    void setTextColor(std::optional<Color> c) { textFieldCell()->setTextColor(c); }
    const std::string& placeholderString() const { return textFieldCell()->placeholderString(); }
    void setPlaceholderString(std::string s) { textFieldCell()->setPlaceholderString(std::move(s)); }
    LineBreakMode lineBreakMode() const { return cell()->lineBreakMode(); }
    void setLineBreakMode(LineBreakMode m) { cell()->setLineBreakMode(m); }

    std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<TextFieldDelegate>& delegate) { delegate_ = delegate; }

    // First responder: an editable or selectable field starts editing.
    bool acceptsFirstResponder() const override { return isEditable() || isSelectable(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    // Becomes first responder and selects all text.
    void selectText(Object* sender = nullptr);

    // The editing session.
    bool isEditing() const { return editing_; }
    const std::string& editedText() const { return editedText_; }
    // Selection in UTF-8 bytes of the edited text.
    size_t selectionStart() const { return selectionStart_; }
    size_t selectionLength() const { return selectionLength_; }
    // Replaces the selection with the text (typing, pasting); tells the delegate of the change.
    void insertText(const std::string& text);
    void deleteBackward();
    void setEditedText(const std::string& text);  // the host's line edit changed
    // Ends editing: commits the text, tells the delegate and sends the action (for Return, and when the field sends
    // on end editing).
    bool endEditing(TextMovement movement = TextMovement::other);
    // How the last editing session ended (Return, Tab, …), readable by the delegate while it hears of the end.
    TextMovement textMovement() const { return textMovement_; }
    void abortEditing();

    void keyDown(const Event& event) override;
    // A field that is neither editable nor selectable passes its clicks on unless an enclosing view lets it keep
    // them (see View::validateProposedFirstResponder).
    void mouseDown(const Event& event) override;
    void mouseDragged(const Event& event) override;
    void mouseUp(const Event& event) override;
    void draw(GraphicsContext& context, Rect dirtyRect) override;

    // The cell's own editor while the field edits through one, else nothing.
    const std::shared_ptr<FieldEditor>& currentFieldEditor() const { return fieldEditor_; }

    // The host's line edit follows these (began or ended editing).
    static void setEditingObserver(std::function<void(TextField&, bool began)> observer);

protected:
    virtual void textDidChange();
    // Replaces the edited text and its selection without telling anyone (a combo box filling in a completion).
    void replaceEditedText(std::string text, size_t selectionStart, size_t selectionLength);
    // Whether ending the edit sends the action (true by default; a search field sends while typing instead).
    virtual bool sendsActionOnEndEditing() const { return true; }

private:
    void beginEditing();
    void detachFieldEditor();
    std::weak_ptr<TextFieldDelegate> delegate_;
    std::shared_ptr<FieldEditor> fieldEditor_;
    bool editing_ = false;
    bool resigning_ = false;
    bool passesMouse_ = false;  // the last press went on to the next responder
    TextMovement textMovement_ = TextMovement::other;
    std::string editedText_;
    size_t selectionStart_ = 0;
    size_t selectionLength_ = 0;
};

class SecureTextFieldCell : public TextFieldCell {
public:
    std::string className() const override { return "SecureTextFieldCell"; }
    std::string displayedText() const override;
};

class SecureTextField : public TextField {
public:
    explicit SecureTextField(Rect frame = {}) : TextField(frame, std::make_shared<SecureTextFieldCell>()) {}
    std::string className() const override { return "SecureTextField"; }
};

// A search field sends its action as the text changes (unless it waits for the whole string) and has a cancel
// button that empties it.
class SearchField : public TextField {
public:
    explicit SearchField(Rect frame = {});
    std::string className() const override { return "SearchField"; }
    bool sendsSearchStringImmediately() const { return immediately_; }
    void setSendsSearchStringImmediately(bool on) { immediately_ = on; }
    bool sendsWholeSearchString() const { return whole_; }
    void setSendsWholeSearchString(bool on) { whole_ = on; }
    void cancelSearch();
    // The cancel button's circle at the right end, shown while the field holds text; a click on it cancels the
    // search.
    Rect cancelButtonRect() const;
    void draw(GraphicsContext& context, Rect dirtyRect) override;
    void mouseDown(const Event& event) override;
    // A click on the cancel button does not start editing.
    bool validateProposedFirstResponder(Responder& responder, const Event* event) override;

protected:
    void textDidChange() override;
    bool sendsActionOnEndEditing() const override { return whole_; }

private:
    bool onCancelButton(const Event& event) const;
    bool immediately_ = false;
    bool whole_ = false;
};

using TextFieldPtr = std::shared_ptr<TextField>;

}  // namespace platform
