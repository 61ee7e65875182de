#pragma once
// A multi-line text view: an editable (or selectable) block of text, such as a description the user writes. The model
// keeps the text; while the view is first responder the host covers it with its own multi-line editor, which reports
// every change back through setEditedString(). Main-thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/View.h"
#include "platform/graphics/Font.h"

namespace platform {

class TextView;

class TextViewDelegate {
public:
    virtual ~TextViewDelegate() = default;
    // The user changed the text (not setString()).
    virtual void textDidChange(TextView&) {}
};

class TextView : public View {
public:
    explicit TextView(Rect frame = {});
    std::string className() const override { return "TextView"; }

    const std::string& string() const { return text_; }
    // Replaces the text without telling the delegate.
    void setString(std::string text);

    bool isEditable() const { return editable_; }
    void setEditable(bool on) { editable_ = on; }
    bool isSelectable() const { return selectable_ || editable_; }
    void setSelectable(bool on) { selectable_ = on; }

    Font font() const { return font_.value_or(Font::systemFont(Font::systemFontSize())); }
    void setFont(std::optional<Font> font);
    // Space between the view's edges and the text, horizontally and vertically.
    Size textContainerInset() const { return inset_; }
    void setTextContainerInset(Size inset);
    // The line height as a multiple of the font's natural one.
    double lineHeightMultiple() const { return lineHeightMultiple_; }
    void setLineHeightMultiple(double multiple);

    std::shared_ptr<TextViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<TextViewDelegate>& delegate) { delegate_ = delegate; }

    // Typing: inserts at the end (the host's editor reports whole texts through setEditedString()).
    void insertText(const std::string& text);
    // The host's editor changed the text: stored and told to the delegate.
    void setEditedString(const std::string& text);

    bool acceptsFirstResponder() const override { return isSelectable(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool isEditing() const { return editing_; }
    void mouseDown(const Event& event) override;
    void draw(GraphicsContext& context, Rect dirtyRect) override;

    // The host's editor follows these (began or ended editing).
    static void setEditingObserver(std::function<void(TextView&, bool began)> observer);

private:
    std::string text_;
    bool editable_ = true;
    bool selectable_ = true;
    bool editing_ = false;
    std::optional<Font> font_;
    Size inset_{0, 0};
    double lineHeightMultiple_ = 1.0;
    std::weak_ptr<TextViewDelegate> delegate_;
};

}  // namespace platform
