#include "platform/appkit/Toolbar.h"

#include <algorithm>

#include "platform/appkit/Application.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/Event.h"

namespace platform {

// ---- Toolbar

void Toolbar::appendItem(const ToolbarItemPtr& item) {
    if (!item) return;
    item->toolbar_ = std::static_pointer_cast<Toolbar>(shared_from_this());
    items_.push_back(item);
    noteChange();
}

void Toolbar::insertItemWithItemIdentifier(const std::string& identifier, size_t index) {
    auto d = delegate();
    if (!d) return;
    auto item = d->itemForItemIdentifier(*this, identifier, true);
    if (!item) return;
    item->toolbar_ = std::static_pointer_cast<Toolbar>(shared_from_this());
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(index, items_.size())), item);
    noteChange();
}

void Toolbar::removeItemAt(size_t index) {
    if (index >= items_.size()) return;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    noteChange();
}

ToolbarItemPtr Toolbar::itemWithIdentifier(const std::string& identifier) const {
    for (const auto& item : items_)
        if (item->itemIdentifier() == identifier) return item;
    return nullptr;
}

void Toolbar::setSelectedItemIdentifier(std::optional<std::string> identifier) {
    selected_ = std::move(identifier);
    noteChange();
}

bool Toolbar::isSelectable(const std::string& identifier) {
    if (std::find(selectable_.begin(), selectable_.end(), identifier) != selectable_.end()) return true;
    if (auto d = delegate()) {
        auto ids = d->selectableItemIdentifiers(*this);
        return std::find(ids.begin(), ids.end(), identifier) != ids.end();
    }
    return false;
}

void Toolbar::setSelectable(const std::string& identifier, bool on) {
    auto it = std::find(selectable_.begin(), selectable_.end(), identifier);
    if (on && it == selectable_.end()) selectable_.push_back(identifier);
    if (!on && it != selectable_.end()) selectable_.erase(it);
}

void Toolbar::clickItem(const ToolbarItemPtr& item) {
    if (!item || !item->enabled) return;
    auto keep = shared_from_this();
    if (isSelectable(item->itemIdentifier())) setSelectedItemIdentifier(item->itemIdentifier());
    if (!item->action().empty()) Application::shared()->sendAction(item->action(), item->target(), item.get());
}

// ---- The band

void ToolbarView::setToolbar(const std::shared_ptr<Toolbar>& toolbar) {
    toolbar_ = toolbar;
    setNeedsDisplay(true);
}

Rect ToolbarView::rectOfItem(size_t index) const {
    return {8 + itemWidth * static_cast<double>(index), 0, itemWidth, bounds().height()};
}

void ToolbarView::draw(GraphicsContext& context, Rect) {
    const Rect b = bounds();
    context.saveGState();
    context.setFillColor(SystemColor::windowBackgroundColor());
    context.fillRect(b);
    context.setFillColor(SystemColor::separatorColor());
    context.fillRect({b.minX(), b.minY(), b.width(), 1});
    auto toolbar = toolbar_.lock();
    if (toolbar) {
        const auto& items = toolbar->items();
        for (size_t i = 0; i < items.size(); ++i) {
            const auto& item = items[i];
            Rect r = rectOfItem(i);
            const bool selected = toolbar->selectedItemIdentifier() == item->itemIdentifier();
            if (selected || static_cast<long>(i) == pressed_) {
                context.setFillColor(SystemColor::gridColor());
                context.fillRoundedRect(r.insetBy(2, 3), 6);
            }
            const Color textColor = item->enabled ? SystemColor::labelColor() : SystemColor::disabledControlTextColor();
            Rect imageRect{r.midX() - 12, r.maxY() - 30, 24, 24};
            if (item->image.size().width > 0) {
                context.drawImage(item->image, imageRect, 1, textColor);
            } else {
                // Without an image: a plain window glyph (a frame with its title bar), never a letter.
                context.setFillColor(selected ? SystemColor::controlAccentColor() : SystemColor::secondaryLabelColor());
                Path glyph;
                glyph.addRoundedRect(imageRect.insetBy(2, 4), 3, 3);
                glyph.addRect({imageRect.minX() + 4, imageRect.minY() + 6, imageRect.width() - 8, imageRect.height() - 14});
                context.fillPath(glyph, FillRule::evenOdd);
            }
            Attributes a{{TextAttribute::font, Font::systemFont(11)}, {TextAttribute::foregroundColor, textColor}};
            drawTextInRect(context, AttributedString::fromUtf8(item->label, a), {r.minX(), r.minY() + 4, r.width(), 16},
                           TextAlignment::center);
        }
    }
    context.restoreGState();
}

void ToolbarView::mouseDown(const Event& event) {
    auto toolbar = toolbar_.lock();
    pressed_ = -1;
    if (!toolbar) return;
    const Point p = convertPointFromView(event.locationInWindow, nullptr);
    for (size_t i = 0; i < toolbar->items().size(); ++i)
        if (rectOfItem(i).contains(p)) pressed_ = static_cast<long>(i);
    setNeedsDisplay(true);
}

void ToolbarView::mouseUp(const Event& event) {
    auto toolbar = toolbar_.lock();
    const long pressed = pressed_;
    pressed_ = -1;
    setNeedsDisplay(true);
    if (!toolbar || pressed < 0 || static_cast<size_t>(pressed) >= toolbar->items().size()) return;
    const Point p = convertPointFromView(event.locationInWindow, nullptr);
    if (!rectOfItem(static_cast<size_t>(pressed)).contains(p)) return;
    toolbar->clickItem(toolbar->items()[static_cast<size_t>(pressed)]);
}

// ---- The window

void ToolbarWindow::setUp() {
    Window::setUp();
    toolbarView_ = std::make_shared<ToolbarView>();
    toolbarView_->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::minYMargin);
    toolbarView_->setHidden(true);
    frameView()->addSubview(toolbarView_);
    layoutBand();
}

void ToolbarWindow::setToolbar(std::shared_ptr<Toolbar> toolbar) {
    const Rect content = contentRectForFrameRect(frame());
    toolbar_ = std::move(toolbar);
    if (toolbarView_) {
        toolbarView_->setToolbar(toolbar_);
        toolbarView_->setHidden(!toolbar_);
    }
    if (toolbar_) {
        std::weak_ptr<ToolbarView> band = toolbarView_;
        toolbar_->changed = [band] {
            if (auto b = band.lock()) b->setNeedsDisplay(true);
        };
    }
    // The content keeps its size; the frame grows or shrinks by the band, keeping the top edge.
    Rect f = frameRectForContentRect(content);
    f.origin.y = frame().maxY() - f.size.height;
    setFrame(f);
    if (contentView()) contentView()->setFrame(contentRectForFrameRect({0, 0, f.width(), f.height()}));
    layoutBand();
}

Rect ToolbarWindow::contentRectForFrameRect(Rect frame) const {
    if (!toolbar_) return frame;
    return {frame.origin.x, frame.origin.y, frame.size.width, std::max(0.0, frame.size.height - ToolbarView::height)};
}

Rect ToolbarWindow::frameRectForContentRect(Rect content) const {
    if (!toolbar_) return content;
    return {content.origin.x, content.origin.y, content.size.width, content.size.height + ToolbarView::height};
}

void ToolbarWindow::layoutBand() {
    if (!toolbarView_) return;
    const Rect f = frame();
    toolbarView_->setFrame({0, std::max(0.0, f.height() - ToolbarView::height), f.width(), ToolbarView::height});
}

}  // namespace platform
