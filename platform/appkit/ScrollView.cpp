#include "platform/appkit/ScrollView.h"

#include <cmath>

#include "platform/appkit/Drawing.h"

namespace platform {

// ---- View's scrolling members

std::shared_ptr<ScrollView> View::enclosingScrollView() const { return enclosing<ScrollView>(); }

bool View::scrollRectToVisible(Rect rect) {
    for (auto v = superview(); v; v = v->superview()) {
        auto clip = std::dynamic_pointer_cast<ClipView>(v);
        if (!clip || !clip->documentView()) continue;
        Rect inDoc = clip->documentView()->convertRectFromView(rect, this);
        Rect visible = clip->documentVisibleRect();
        Point origin = visible.origin;
        if (inDoc.minX() < visible.minX()) origin.x = inDoc.minX();
        else if (inDoc.maxX() > visible.maxX()) origin.x = inDoc.maxX() - visible.width();
        if (inDoc.minY() < visible.minY()) origin.y = inDoc.minY();
        else if (inDoc.maxY() > visible.maxY()) origin.y = inDoc.maxY() - visible.height();
        if (origin == visible.origin) return false;
        clip->scrollToPoint(origin);
        return true;
    }
    return false;
}

// ---- ClipView

void ClipView::setDocumentView(std::shared_ptr<View> view) {
    if (documentView_) documentView_->removeFromSuperview();
    documentView_ = std::move(view);
    if (documentView_) {
        addSubview(documentView_);
        scrollToPoint(bounds().origin);
    }
}

Rect ClipView::documentRect() const { return documentView_ ? documentView_->frame() : Rect{}; }

Rect ClipView::documentVisibleRect() const {
    if (!documentView_) return {};
    return documentView_->convertRectFromView(bounds(), this);
}

Point ClipView::constrainScrollPoint(Point p) const {
    Rect doc = documentRect();
    Size s = bounds().size;
    double maxX = std::max(doc.minX(), doc.maxX() - s.width);
    double maxY = std::max(doc.minY(), doc.maxY() - s.height);
    return {std::clamp(p.x, doc.minX(), maxX), std::clamp(p.y, doc.minY(), maxY)};
}

void ClipView::scrollToPoint(Point point) {
    Point p = constrainScrollPoint(point);
    if (p == bounds().origin) return;
    setBoundsOrigin(p);
    // The document learns that its visible part changed.
    if (documentView_) documentView_->layout();
}

void ClipView::frameSizeDidChange(Size) {
    const Point origin = bounds().origin;
    scrollToPoint(origin);
    // Resized in place, the clip still shows another part of its document (a table makes the rows it uncovers).
    if (bounds().origin == origin && documentView_) documentView_->layout();
}

void ClipView::draw(GraphicsContext& context, Rect dirtyRect) {
    if (!drawsBackground) return;
    context.saveGState();
    context.setFillColor(backgroundColor.value_or(SystemColor::controlBackgroundColor()));
    context.fillRect(dirtyRect);
    context.restoreGState();
}

// ---- ScrollView

ScrollView::ScrollView(Rect frame) : View(frame), clipView_(std::make_shared<ClipView>(Rect{0, 0, frame.size.width, frame.size.height})) {
    clipView_->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::heightSizable);
}

void ScrollView::ensureClipView() {
    if (!clipView_->superview() && weak_from_this().lock()) {
        clipView_->setFrame({0, 0, frame().size.width, frame().size.height});
        addSubview(clipView_);
    }
}

void ScrollView::setDocumentView(std::shared_ptr<View> view) {
    ensureClipView();
    clipView_->setDocumentView(std::move(view));
}

void ScrollView::scrollWheel(const Event& event) {
    ensureClipView();
    auto doc = clipView_->documentView();
    if (!doc) {
        View::scrollWheel(event);
        return;
    }
    double dx = event.hasPreciseScrollingDeltas ? event.scrollingDeltaX : event.scrollingDeltaX * verticalLineScroll;
    double dy = event.hasPreciseScrollingDeltas ? event.scrollingDeltaY : event.scrollingDeltaY * verticalLineScroll;
    if (!hasHorizontalScroller) dx = 0;
    if (!hasVerticalScroller) dy = 0;
    if (dx == 0 && dy == 0) {
        View::scrollWheel(event);
        return;
    }
    Point origin = clipView_->bounds().origin;
    // A positive delta shows content further up (towards the top of a flipped document).
    origin.x -= dx;
    origin.y += clipView_->isFlipped() ? -dy : dy;
    clipView_->scrollToPoint(origin);
}

}  // namespace platform
