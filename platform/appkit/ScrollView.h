#pragma once
// Scroll views: a clip view shows part of a document view; scrolling moves the clip view's bounds origin. Scrollers
// are overlay scrollers that show only while scrolling (not drawn here).
#include "platform/appkit/View.h"
#include "platform/graphics/Color.h"

namespace platform {

class ClipView : public View {
public:
    explicit ClipView(Rect frame = {}) : View(frame) {}
    std::string className() const override { return "ClipView"; }
    const std::shared_ptr<View>& documentView() const { return documentView_; }
    void setDocumentView(std::shared_ptr<View> view);
    // A clip view follows its document's flippedness.
    bool isFlipped() const override { return documentView_ && documentView_->isFlipped(); }
    Rect documentRect() const;
    Rect documentVisibleRect() const;
    // Moves the visible area's origin there, kept inside the document.
    void scrollToPoint(Point point);
    Point constrainScrollPoint(Point point) const;
    void draw(GraphicsContext& context, Rect dirtyRect) override;
    std::optional<Color> backgroundColor;
    bool drawsBackground = false;

protected:
    void frameSizeDidChange(Size oldSize) override;

private:
    std::shared_ptr<View> documentView_;
};

class ScrollView : public View {
public:
    explicit ScrollView(Rect frame = {});
    std::string className() const override { return "ScrollView"; }
    const std::shared_ptr<ClipView>& contentView() const { return clipView_; }
    std::shared_ptr<View> documentView() const { return clipView_->documentView(); }
    void setDocumentView(std::shared_ptr<View> view);
    Rect documentVisibleRect() const { return clipView_->documentVisibleRect(); }
    bool hasVerticalScroller = true;
    bool hasHorizontalScroller = false;
    bool autohidesScrollers = true;
    bool drawsBackground = false;
    double verticalLineScroll = 17;
    void scrollWheel(const Event& event) override;
    // Scrolls the document so that the point (in document coordinates) is the visible area's origin.
    void scrollToPoint(Point point) { clipView_->scrollToPoint(point); }
    void viewDidMoveToSuperview() override { ensureClipView(); }

private:
    // The clip view joins the tree once the scroll view is owned (not possible in the constructor).
    void ensureClipView();
    std::shared_ptr<ClipView> clipView_;
};

}  // namespace platform
