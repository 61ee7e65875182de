#include "platform/appkit/TextView.h"

#include "platform/appkit/Drawing.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/AttributedString.h"
#include "platform/graphics/TextLayout.h"

namespace platform {

namespace {

std::function<void(TextView&, bool)>& textViewEditingObserver() {
    static std::function<void(TextView&, bool)> observer;
    return observer;
}

}  // namespace

TextView::TextView(Rect frame) : View(frame) {}

void TextView::setEditingObserver(std::function<void(TextView&, bool)> observer) {
    textViewEditingObserver() = std::move(observer);
}

void TextView::setString(std::string text) {
    text_ = std::move(text);
    setNeedsDisplay(true);
}

void TextView::setFont(std::optional<Font> font) {
    font_ = std::move(font);
    setNeedsDisplay(true);
}

void TextView::setTextContainerInset(Size inset) {
    inset_ = inset;
    setNeedsDisplay(true);
}

void TextView::setLineHeightMultiple(double multiple) {
    lineHeightMultiple_ = multiple > 0 ? multiple : 1.0;
    setNeedsDisplay(true);
}

void TextView::insertText(const std::string& text) {
    if (!editable_) return;
    setEditedString(text_ + text);
}

void TextView::setEditedString(const std::string& text) {
    if (!editable_ || text == text_) return;
    text_ = text;
    setNeedsDisplay(true);
    if (auto d = delegate()) d->textDidChange(*this);
}

bool TextView::becomeFirstResponder() {
    if (!acceptsFirstResponder()) return false;
    if (!editing_) {
        editing_ = true;
        if (textViewEditingObserver()) textViewEditingObserver()(*this, true);
    }
    return true;
}

bool TextView::resignFirstResponder() {
    if (editing_) {
        editing_ = false;
        if (textViewEditingObserver()) textViewEditingObserver()(*this, false);
    }
    return true;
}

void TextView::mouseDown(const Event&) {
    if (auto w = window(); w && acceptsFirstResponder() && w->firstResponder().get() != this)
        w->makeFirstResponder(std::static_pointer_cast<Responder>(shared_from_this()));
}

void TextView::draw(GraphicsContext& context, Rect) {
    Rect frame = bounds();
    context.saveGState();
    context.setFillColor(SystemColor::textBackgroundColor());
    context.fillRect(frame);
    context.clipToRect(frame);
    Attributes attributes;
    attributes[TextAttribute::font] = font();
    attributes[TextAttribute::foregroundColor] = SystemColor::textColor();
    const Font f = font();
    const double lineHeight = (f.ascent() + f.descent() + f.leading()) * lineHeightMultiple_;
    const bool up = userSpaceIsUp(context);
    double offset = inset_.height + f.ascent();
    size_t start = 0;
    while (start <= text_.size()) {
        size_t end = text_.find('\n', start);
        if (end == std::string::npos) end = text_.size();
        const double y = up ? frame.maxY() - offset : frame.minY() + offset;
        drawText(context, AttributedString::fromUtf8(text_.substr(start, end - start), attributes),
                 Point{frame.minX() + inset_.width, y});
        offset += lineHeight;
        if (offset > frame.height() + lineHeight) break;
        start = end + 1;
    }
    context.restoreGState();
}

}  // namespace platform
