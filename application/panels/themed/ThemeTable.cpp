#include "application/panels/themed/ThemeTable.h"

#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/Styles.h"
#include "application/panels/rows/CustomCellView.h"
#include "application/panels/themed/ThemeCells.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/Window.h"

namespace tavren {

using namespace platform;

// ---- ThemeTableView ------------------------------------------------------------------------------------------------

void ThemeTableView::mouseDown(const Event& event) {
    long row = rowAtPoint(convertPointFromView(event.locationInWindow, nullptr));
    auto policy = std::dynamic_pointer_cast<RowDragPolicy>(delegate());
    if (policy && row >= 0 && policy->canDragRow(row)) {
        TableView::mouseDown(event);
        return;
    }
    auto w = window();
    if (w && w->isMovable()) w->performWindowDrag(event);
}

bool ThemeTableView::validateProposedFirstResponder(Responder& responder, const Event* event) {
    // The track summary keeps its click (it clicks the track's box), and a field that turns editable on a click
    // takes it; every other view is answered as by any table.
    if (dynamic_cast<TrackTextField*>(&responder) || dynamic_cast<EditableTextField*>(&responder)) return true;
    return TableView::validateProposedFirstResponder(responder, event);
}

// ---- ThemeTableRowView ---------------------------------------------------------------------------------------------

bool ThemeTableRowView::isTableViewFocused() const {
    auto table = std::dynamic_pointer_cast<TableView>(superview());
    if (!table || !isActive(*table)) return false;
    auto w = window();
    return w && w->firstResponder() == std::static_pointer_cast<Responder>(table);
}

std::shared_ptr<CustomCellView> ThemeTableRowView::cellView() const {
    for (const auto& sub : subviews())
        if (auto cell = std::dynamic_pointer_cast<CustomCellView>(sub)) return cell;
    return nullptr;
}

std::optional<ThemeTableRowView::Box> ThemeTableRowView::groupBox(int style, Rect b) {
    using G = CustomCellView::GroupStyle;
    double x = b.minX(), y = b.minY(), w = b.width(), h = b.height();
    switch (static_cast<G>(style)) {
        case G::none: return std::nullopt;
        case G::title: return Box{{x + 2, y + 1, w - 4, h + 2}, false};
        case G::top: return Box{{x + 2, y + 1, w - 4, h + 2}, true};
        case G::middle: return Box{{x + 2, y - 4, w - 4, h + 8}, true};
        case G::bottom: return Box{{x + 2, y - 3, w - 4, h + 2}, true};
    }
    return std::nullopt;
}

void ThemeTableRowView::draw(GraphicsContext& context, Rect dirtyRect) {
    if (isTableViewFocused()) {
        TableRowView::draw(context, dirtyRect);
    } else if (isSelected()) {
        context.setFillColor(SystemColor::selectedControlColor().withAlpha(0.5));
        context.fillRect(bounds());
    }
    auto cell = cellView();
    if (!cell) return;
    auto box = groupBox(static_cast<int>(cell->groupStyle), bounds());
    if (!box) return;
    context.saveGState();
    context.clipToRect(bounds());
    Path path = Path::roundedRect(box->rect, 5, 5);
    if (box->filled) {
        context.setFillColor(Color::white(0, 0.1));
        context.fillPath(path);
    }
    context.setStrokeColor(SystemColor::textColor().withAlpha(0.3));
    context.setLineWidth(1);
    context.strokePath(path);
    context.restoreGState();
}

// ---- ThemeTableTrackingRowView -------------------------------------------------------------------------------------

void ThemeTableTrackingRowView::updateTrackingAreas() {
    ThemeTableRowView::updateTrackingAreas();
    if (trackingArea) removeTrackingArea(trackingArea);
    trackingArea = TrackingArea::make(bounds(), TrackingAreaOptions::mouseEnteredAndExited | TrackingAreaOptions::activeAlways,
                                      std::static_pointer_cast<Responder>(shared_from_this()));
    addTrackingArea(trackingArea);
    mouseExited(Event{});
}

void ThemeTableTrackingRowView::mouseEntered(const Event&) { setHoverViewsHidden(false); }

void ThemeTableTrackingRowView::mouseExited(const Event&) { setHoverViewsHidden(true); }

void ThemeTableTrackingRowView::setHoverViewsHidden(bool hidden) {
    auto cell = cellView();
    if (!cell) return;
    for (const auto& v : cell->hoverViews())
        if (v) v->setHidden(hidden);
}

// ---- GroupRowView --------------------------------------------------------------------------------------------------

void GroupRowView::draw(GraphicsContext& context, Rect) {
    auto w = window();
    if (!w) return;
    auto style = tavren::panelStyle(w.get());
    context.setFillColor(style->groupBackgroundColor());
    Rect b = bounds();
    context.fillRect({b.minX(), b.minY() + 1, b.width(), b.height() - 2});
}

}  // namespace tavren
