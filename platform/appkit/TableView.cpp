/*
 * Implements a table that keeps views for just the rows in reach and rebuilds them as geometry or
 * data change. The data source's row count and the delegate's heights are summed into rowTops_,
 * which row layout, hit testing and drop targeting all read, so it must be recomputed before rows
 * are tiled against new data. Changes then go through tile(), which sizes the table and has
 * realiseRows() drop, move or make row views. Mouse, keyboard and programmatic selection meet in
 * setSelection(), which trims the set and announces real changes. The data source and delegate are
 * weak references, so code here copes with either being gone.
 */
#include "platform/appkit/TableView.h"

#include <algorithm>
#include <cmath>

#include "platform/appkit/AppKitInternal.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/ScrollView.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/Window.h"

namespace platform {

// ---- TableColumn

void TableColumn::setWidth(double w) {
    // NaN would pass through std::clamp unchanged, since its comparisons are all false, and would
    // then spoil each column position summed from this width.
    if (std::isnan(w)) return;
    // std::clamp needs its lower bound not to exceed the upper one. With minWidth 10 and maxWidth
    // 5 the range collapses to 10, so the minimum wins.
    width_ = std::clamp(w, minWidth, std::max(minWidth, maxWidth));
    if (auto t = tableView()) t->tile();
}

void TableColumn::setHidden(bool on) {
    hidden_ = on;
    // A full reload is needed rather than a tile: hidden columns are skipped when a row's cells
    // are made, so a column that is shown again has no cells in the existing rows.
    if (auto t = tableView()) t->reloadData();
}

// ---- TableRowView

void TableRowView::setSelected(bool on) {
    // An unchanged state returns early, so updateRowSelection() can call this on each realised row
    // and redraw just those that flipped.
    if (selected_ == on) return;
    selected_ = on;
    setNeedsDisplay(true);
}

long TableRowView::numberOfColumns() const { return static_cast<long>(cells_.size()); }

std::shared_ptr<View> TableRowView::viewAtColumn(long column) const {
    if (column < 0 || column >= numberOfColumns()) return nullptr;
    return cells_[static_cast<size_t>(column)];
}

void TableRowView::draw(GraphicsContext& context, Rect dirtyRect) {
    drawBackground(context, dirtyRect);
    // The selection is painted after the background and so covers it; with the style none the row
    // stays selected but shows no highlight.
    if (selected_ && highlightStyle_ != SelectionHighlightStyle::none) drawSelection(context, dirtyRect);
}

void TableRowView::drawBackground(GraphicsContext& context, Rect) {
    if (!backgroundColor) return;
    context.saveGState();
    context.setFillColor(*backgroundColor);
    context.fillRect(bounds());
    context.restoreGState();
}

void TableRowView::drawSelection(GraphicsContext& context, Rect) {
    context.saveGState();
    context.setFillColor(emphasized_ ? SystemColor::selectedContentBackgroundColor()
                                     : SystemColor::unemphasizedSelectedContentBackgroundColor());
    // The sourceList style paints a rounded bar inset by 4 on the left and right; other styles
    // fill the row from edge to edge.
    if (highlightStyle_ == SelectionHighlightStyle::sourceList)
        context.fillPath(Path::roundedRect(bounds().insetBy(4, 0), 5, 5));
    else
        context.fillRect(bounds());
    context.restoreGState();
}

// ---- TableView

TableView::TableView(Rect frame) : Control(frame) {}

void TableView::addTableColumn(const TableColumnPtr& column) {
    if (!column) return;
    // The column holds the table weakly, so the two don't keep each other alive.
    // shared_from_this() requires the table to be owned by a shared_ptr already, so columns can't
    // be added from a constructor.
    column->tableView_ = std::static_pointer_cast<TableView>(shared_from_this());
    columns_.push_back(column);
    reloadData();
}

void TableView::removeTableColumn(const TableColumnPtr& column) {
    std::erase(columns_, column);
    reloadData();
}

long TableView::columnWithIdentifier(const std::string& identifier) const {
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i]->identifier() == identifier) return static_cast<long>(i);
    return -1;
}

TableColumnPtr TableView::tableColumnWithIdentifier(const std::string& identifier) const {
    long i = columnWithIdentifier(identifier);
    return i < 0 ? nullptr : columns_[static_cast<size_t>(i)];
}

void TableView::setRowHeight(double h) {
    // Written as a negated comparison so that NaN is rejected together with zero and negative
    // heights.
    if (!(h > 0)) return;
    rowHeight_ = h;
    recomputeHeights();
    tile();
}

// Rebuilds rowTops_ as running sums: entry r is the top of row r and the extra last entry is the
// total height. Three rows of 24 without spacing give 0, 24, 48, 72. Even with no rows one entry
// of 0 remains, so an empty vector means the heights were not computed yet. The delegate is asked
// about each row, so the cost grows with the row count.
void TableView::recomputeHeights() {
    auto ds = dataSource();
    long n = ds ? ds->numberOfRows(*this) : 0;
    numberOfRows_ = std::max(0L, n);
    rowTops_.assign(static_cast<size_t>(numberOfRows_) + 1, 0);
    auto d = delegate();
    for (long r = 0; r < numberOfRows_; ++r) {
        double h = rowHeight_;
        if (d) {
            auto asked = d->heightOfRow(*this, r);
            // A missing, zero, negative or infinite answer falls back to the common row height.
            // This keeps the tops ascending, which the binary searches over them depend on.
            if (asked && *asked > 0 && std::isfinite(*asked)) h = *asked;
        }
        rowTops_[static_cast<size_t>(r) + 1] = rowTops_[static_cast<size_t>(r)] + h + intercellSpacing_.height;
    }
}

Rect TableView::rectOfRow(long row) const {
    if (row < 0 || row >= numberOfRows_ || static_cast<size_t>(row) + 1 >= rowTops_.size() + 0) return {};
    double top = rowTops_[static_cast<size_t>(row)];
    double bottom = rowTops_[static_cast<size_t>(row) + 1];
    // The height includes the vertical intercell spacing, because the next row's top is where this
    // one ends. Rows therefore touch, and there are no dead strips between them.
    return {0, top, bounds().width(), bottom - top};
}

// Hidden columns take neither width nor spacing, and asking for one gives a zero-width rectangle
// at the place it would have.
Rect TableView::rectOfColumn(long column) const {
    if (column < 0 || column >= numberOfColumns()) return {};
    double x = 0;
    for (long c = 0; c < column; ++c)
        if (!columns_[static_cast<size_t>(c)]->isHidden()) x += columns_[static_cast<size_t>(c)]->width() + intercellSpacing_.width;
    double w = columns_[static_cast<size_t>(column)]->isHidden() ? 0 : columns_[static_cast<size_t>(column)]->width();
    // The last visible column stretches to the table's width.
    bool last = true;
    for (long c = column + 1; c < numberOfColumns(); ++c)
        if (!columns_[static_cast<size_t>(c)]->isHidden()) last = false;
    // Stretching never narrows a column. With a 300 wide table, two columns of 100 and spacing 3,
    // the second starts at 103 and becomes max(100, 197) = 197 wide.
    if (last && w > 0) w = std::max(w, bounds().width() - x);
    return {x, 0, w, rowTops_.empty() ? 0 : rowTops_.back()};
}

Rect TableView::frameOfCellAtColumn(long column, long row) const {
    Rect r = rectOfRow(row);
    Rect c = rectOfColumn(column);
    // A hidden column has no width, so its cells come back as the empty rectangle, just like an
    // index out of range.
    if (r.isEmpty() || c.isEmpty()) return {};
    return {c.minX(), r.minY(), c.width(), r.height()};
}

long TableView::rowAtPoint(Point p) const {
    if (numberOfRows_ == 0 || p.y < 0 || p.x < 0 || p.x >= bounds().width()) return -1;
    // upper_bound finds the first top below the point, so the row is the entry before it. With
    // tops 0, 24, 48, 72, y = 24 gives row 1, while y = 72 gives index 3, which is past the last
    // row and becomes -1.
    auto it = std::upper_bound(rowTops_.begin(), rowTops_.end(), p.y);
    long row = static_cast<long>(it - rowTops_.begin()) - 1;
    return (row >= 0 && row < numberOfRows_) ? row : -1;
}

long TableView::columnAtPoint(Point p) const {
    for (long c = 0; c < numberOfColumns(); ++c) {
        Rect r = rectOfColumn(c);
        // The right edge is exclusive, so a hidden column of zero width can't match. A point in
        // the spacing between two columns belongs to neither and gives -1.
        if (p.x >= r.minX() && p.x < r.maxX()) return c;
    }
    return -1;
}

// The two searches treat the edges differently so that a row merely touching the rectangle is left
// out. With tops 0, 24, 48, 72 and a rectangle from 24 to 48, upper_bound leads to row 1 and
// lower_bound ends at 2, so the result is (1, 1). A rectangle below the last row gives a count of
// 0.
std::pair<long, long> TableView::rowsInRect(Rect rect) const {
    if (numberOfRows_ == 0 || rect.isEmpty()) return {0, 0};
    auto first = std::upper_bound(rowTops_.begin(), rowTops_.end(), rect.minY());
    long from = std::max(0L, static_cast<long>(first - rowTops_.begin()) - 1);
    auto last = std::lower_bound(rowTops_.begin(), rowTops_.end(), rect.maxY());
    long to = std::min(numberOfRows_, static_cast<long>(last - rowTops_.begin()));
    return {from, std::max(0L, to - from)};
}

// Outside a clip view the whole bounds count as visible. As tile() makes the table at least as
// tall as its rows, such a table in a window holds views for all its rows, which is costly for
// long ones.
Rect TableView::visibleArea() const {
    if (std::dynamic_pointer_cast<ClipView>(superview())) return visibleRect();
    return bounds();
}

void TableView::tile() {
    // Each table guards against its own re-entry only: a table inside another table's row (made while the outer
    // one tiles) still lays out its own rows.
    static thread_local std::vector<const TableView*> tiling;
    // Between beginUpdates() and endUpdates() nothing is laid out; the outermost endUpdates() does
    // it once. The re-entry check matters because resizing the frame or adding row views below can
    // lead back here through layout().
    if (updateDepth_ > 0 || std::find(tiling.begin(), tiling.end(), this) != tiling.end()) return;
    tiling.push_back(this);
    double height = rowTops_.empty() ? 0 : rowTops_.back();
    Size size = frame().size;
    if (auto clip = std::dynamic_pointer_cast<ClipView>(superview())) {
        // In a scroll view the width follows the clip and the height fills it at least: 72 of rows
        // in a clip 200 tall give a height of 200, so the background and clicks below the rows
        // still belong to the table.
        size.width = clip->bounds().width();
        size.height = std::max(height, clip->bounds().height());
    } else {
        size.height = std::max(height, size.height);
    }
    if (size != frame().size) setFrameSize(size);
    realiseRows();
    tiling.erase(std::find(tiling.begin(), tiling.end(), this));
}

void TableView::layout() {
    Control::layout();
    tile();
}

void TableView::viewDidMoveToSuperview() {
    // An empty rowTops_ means nothing was computed yet. Later moves keep the known heights and
    // don't ask the data source again.
    if (rowTops_.empty()) recomputeHeights();
    tile();
}

void TableView::viewDidMoveToWindow() {
    Control::viewDidMoveToWindow();
    // Row views depend on having a window: this call makes them when the table enters one and
    // drops them when it leaves.
    tile();
}

void TableView::frameSizeDidChange(Size) {
    for (auto& [row, rv] : rowViews_) {
        rv->setFrame(rectOfRow(row));
        for (long c = 0; c < static_cast<long>(rv->cells_.size()); ++c)
            if (auto v = rv->cells_[static_cast<size_t>(c)]) {
                Rect cr = rectOfColumn(c);
                v->setFrame({cr.minX(), 0, cr.width(), rv->bounds().height()});
            }
    }
    realiseRows();
}

// Builds a row view with its cells but neither stores it nor adds it to the table; both callers do
// that and then tell the delegate. rowTops_ must be current, since the frames come from it.
std::shared_ptr<TableRowView> TableView::makeRowView(long row) {
    auto d = delegate();
    std::shared_ptr<TableRowView> rv = d ? d->rowViewForRow(*this, row) : nullptr;
    if (!rv) rv = std::make_shared<TableRowView>();
    rv->row_ = row;
    rv->setFrame(rectOfRow(row));
    // Set directly rather than through setSelected(), so a new row starts in its state without the
    // virtual call that an override might treat as a change.
    rv->selected_ = selection_.contains(row);
    rv->setSelectionHighlightStyle(selectionHighlightStyle);
    bool group = d && d->isGroupRow(*this, row);
    rv->setGroupRowStyle(group);
    // Hidden columns keep an empty slot, so a cell's index equals its column's index.
    rv->cells_.assign(columns_.size(), nullptr);
    if (d) {
        if (group) {
            // A null column tells the delegate that one view for the whole group row is wanted. It
            // spans the row's width and is stored in slot 0.
            if (auto v = d->viewFor(*this, nullptr, row)) {
                v->setFrame({0, 0, rv->bounds().width(), rv->bounds().height()});
                v->setAutoresizingMask(AutoresizingMask::widthSizable);
                rv->addSubview(v);
                if (!rv->cells_.empty()) rv->cells_[0] = v;
            }
        } else {
            for (long c = 0; c < numberOfColumns(); ++c) {
                auto& column = columns_[static_cast<size_t>(c)];
                if (column->isHidden()) continue;
                auto v = d->viewFor(*this, column.get(), row);
                if (!v) continue;
                Rect cr = rectOfColumn(c);
                v->setFrame({cr.minX(), 0, cr.width(), rv->bounds().height()});
                if (auto cell = std::dynamic_pointer_cast<TableCellView>(v)) {
                    if (auto ds = dataSource()) cell->objectValue = ds->objectValue(*this, column.get(), row);
                }
                rv->addSubview(v);
                rv->cells_[static_cast<size_t>(c)] = v;
            }
        }
    }
    return rv;
}

// Puts a cell back for makeView(). Views without an identifier, or with one that has no prototype,
// are just detached, and a pool stops growing at 64 views so that fast scrolling can't make it
// swell.
void TableView::recycle(const std::shared_ptr<View>& view) {
    if (!view) return;
    view->removeFromSuperview();
    if (!view->identifier().empty() && prototypes_.count(view->identifier())) {
        auto& pool = reusePool_[view->identifier()];
        if (pool.size() < 64) pool.push_back(view);
    }
}

void TableView::dropRowView(long row) {
    auto it = rowViews_.find(row);
    if (it == rowViews_.end()) return;
    auto rv = it->second;
    // The entry leaves the map before the delegate is called, so a delegate that looks the row up
    // won't find the view being removed. The local rv keeps the view alive until the end.
    rowViews_.erase(it);
    // The delegate hears of the removal while the cells are still in place; they are recycled only
    // afterwards.
    if (auto d = delegate()) d->didRemoveRowView(*this, *rv, row);
    for (auto& cell : rv->cells_) recycle(cell);
    rv->cells_.clear();
    rv->row_ = -1;
    rv->removeFromSuperview();
}

// Brings rowViews_ in line with the visible rows. Views out of range are dropped first, so their
// cells are in the pool when new rows ask for some. Rows that stay get a new frame but not new
// contents; showing changed data takes a reload. Without a window the range is empty and all row
// views go.
void TableView::realiseRows() {
    // Rows get views only while the table is in a window (makeIfNecessary asks for single ones anyway).
    auto [first, count] = window() ? rowsInRect(visibleArea()) : std::pair<long, long>{0, 0};
    long last = first + count;
    // Rows are collected before dropping, because dropRowView() erases from the map being walked.
    std::vector<long> gone;
    for (auto& [row, rv] : rowViews_)
        if (row < first || row >= last || row >= numberOfRows_) gone.push_back(row);
    for (long row : gone) dropRowView(row);
    auto d = delegate();
    for (long row = first; row < last; ++row) {
        auto it = rowViews_.find(row);
        if (it != rowViews_.end()) {
            it->second->setFrame(rectOfRow(row));
            continue;
        }
        auto rv = makeRowView(row);
        rowViews_[row] = rv;
        addSubview(rv);
        // The delegate is told last, when the row view is stored and in the view tree, so it can
        // already be looked up.
        if (d) d->didAddRowView(*this, *rv, row);
    }
}

void TableView::reloadData() {
    std::vector<long> rows;
    for (auto& [row, rv] : rowViews_) rows.push_back(row);
    for (long row : rows) dropRowView(row);
    recomputeHeights();
    IndexSet kept = selection_;
    // Cuts off selected rows past the new end. With rows 2 and 7 selected and 5 rows left, the
    // range removed is 5 with length 3, leaving row 2. An empty selection gives a length of 0.
    kept.removeRange(numberOfRows_, std::max(0L, (kept.last().value_or(-1) + 1) - numberOfRows_));
    if (kept != selection_) setSelection(kept, true);
    tile();
    setNeedsDisplay(true);
}

void TableView::reloadData(const IndexSet& rows, const IndexSet&) {
    rows.forEach([&](long row) {
        // Dropping is enough: tile() makes the row again if it is visible, asking the delegate for
        // fresh cells. The columns argument is not used, so whole rows are rebuilt.
        if (rowViews_.count(row)) dropRowView(row);
    });
    tile();
}

void TableView::noteNumberOfRowsChanged() {
    recomputeHeights();
    std::vector<long> gone;
    for (auto& [row, rv] : rowViews_)
        if (row >= numberOfRows_) gone.push_back(row);
    for (long row : gone) dropRowView(row);
    tile();
}

void TableView::noteHeightOfRowsWithIndexesChanged(const IndexSet&) {
    // All heights are asked for again, whichever rows are named, because one changed height shifts
    // the top of each row below it.
    recomputeHeights();
    tile();
    // Frames are set here as well because tile() returns early during an update group.
    for (auto& [row, rv] : rowViews_) rv->setFrame(rectOfRow(row));
}

void TableView::endUpdates() {
    if (updateDepth_ > 0) --updateDepth_;
    if (updateDepth_ == 0) tile();
}

namespace {
// Renumbers realised row views and the selection; a mapping to -1 drops the row.
template <typename F>
void remapRows(std::map<long, std::shared_ptr<TableRowView>>& views, IndexSet& selection, F map,
               const std::function<void(long)>& drop) {
    // The walk comes first and the drops after, since drop must erase the row from the same map.
    // It has to do so: a row left behind would be stored under -1 in the next step.
    std::vector<long> dropped;
    std::map<long, std::shared_ptr<TableRowView>> moved;
    for (auto& [row, rv] : views) {
        long to = map(row);
        if (to < 0) dropped.push_back(row);
    }
    for (long row : dropped) drop(row);
    // A second map is filled because new numbers can collide with old ones not yet moved. The
    // mapping must give distinct rows distinct results, or one view would replace another.
    for (auto& [row, rv] : views) moved[map(row)] = rv;
    views = std::move(moved);
    IndexSet s;
    selection.forEach([&](long row) {
        long to = map(row);
        if (to >= 0) s.insert(to);
    });
    selection = s;
}
}  // namespace

// The data source must already hold the new rows, since the heights are asked for again here.
// Existing views are kept and renumbered, and tile() makes views for inserted rows that are
// visible.
void TableView::insertRows(const IndexSet& rows) {
    auto inserted = rows.toVector();
    // An old row moves down by the number of inserted rows at or before its new place.
    auto map = [&](long old) {
        long index = old;
        for (long at : inserted)
            if (at <= index) ++index;
        return index;
    };
    IndexSet before = selection_;
    remapRows(rowViews_, selection_, map, [this](long row) { dropRowView(row); });
    for (auto& [row, rv] : rowViews_) rv->row_ = row;
    recomputeHeights();
    tile();
    if (before != selection_) setSelection(selection_, true);
}

void TableView::removeRows(const IndexSet& rows) {
    // A removed row maps to -1; others move up by the number of removed rows above them. Removing
    // 1 and 3 sends row 4 to 2.
    auto map = [&](long old) -> long {
        if (rows.contains(old)) return -1;
        long below = 0;
        for (long r : rows.toVector())
            if (r < old) ++below;
        return old - below;
    };
    IndexSet before = selection_;
    remapRows(rowViews_, selection_, map, [this](long row) { dropRowView(row); });
    for (auto& [row, rv] : rowViews_) rv->row_ = row;
    recomputeHeights();
    tile();
    if (before != selection_) {
        auto changed = selection_;
        // The old selection is put back for a moment so that setSelection() sees a difference;
        // otherwise it would return early and nobody would be notified.
        selection_ = before;
        setSelection(changed, true);
    }
}

void TableView::moveRow(long from, long to) {
    if (from == to || from < 0 || to < 0) return;
    // The rows between the two places close the gap. Moving 1 to 3 sends 1 to 3, 2 to 1 and 3 to
    // 2; moving 3 to 1 sends 3 to 1, 1 to 2 and 2 to 3. The target is thus the row's index after
    // the move.
    auto map = [&](long old) -> long {
        if (old == from) return to;
        if (from < to && old > from && old <= to) return old - 1;
        if (from > to && old >= to && old < from) return old + 1;
        return old;
    };
    remapRows(rowViews_, selection_, map, [this](long row) { dropRowView(row); });
    for (auto& [row, rv] : rowViews_) {
        rv->row_ = row;
        rv->setFrame(rectOfRow(row));
    }
    recomputeHeights();
    tile();
}

// ---- Views

void TableView::registerPrototype(const std::string& identifier, Prototype prototype) {
    prototypes_[identifier] = std::move(prototype);
    // Pooled views came from the previous prototype, so they are discarded; otherwise makeView()
    // would go on handing them out.
    reusePool_.erase(identifier);
}

std::vector<std::string> TableView::registeredIdentifiers() const {
    std::vector<std::string> ids;
    for (auto& p : prototypes_) ids.push_back(p.first);
    return ids;
}

// Pooled views are handed out before the prototype is run, and they are returned as they were
// left, so the delegate must set everything a cell shows. An unknown identifier gives null.
std::shared_ptr<View> TableView::makeView(const std::string& identifier, const std::shared_ptr<ActionObject>& owner) {
    auto pool = reusePool_.find(identifier);
    if (pool != reusePool_.end() && !pool->second.empty()) {
        auto v = pool->second.back();
        pool->second.pop_back();
        return v;
    }
    auto it = prototypes_.find(identifier);
    if (it == prototypes_.end()) return nullptr;
    auto v = it->second(owner);
    // The identifier is what recycle() later uses to find the pool, so a view whose identifier is
    // changed won't return to this one.
    if (v) v->setIdentifier(identifier);
    return v;
}

std::shared_ptr<TableRowView> TableView::rowViewAt(long row, bool makeIfNecessary) {
    auto it = rowViews_.find(row);
    if (it != rowViews_.end()) return it->second;
    if (!makeIfNecessary || row < 0 || row >= numberOfRows_) return nullptr;
    // Made on demand outside the visible area: kept with the others until it scrolls out of reach.
    auto rv = makeRowView(row);
    rowViews_[row] = rv;
    addSubview(rv);
    if (auto d = delegate()) d->didAddRowView(*this, *rv, row);
    return rv;
}

std::shared_ptr<View> TableView::viewAt(long column, long row, bool makeIfNecessary) {
    auto rv = rowViewAt(row, makeIfNecessary);
    return rv ? rv->viewAtColumn(column) : nullptr;
}

// Accepts the row view itself or a view nested in it, which lets a control inside a cell find its
// row. Rows without views at the moment can't be found.
long TableView::rowForView(const View& view) const {
    for (auto& [row, rv] : rowViews_)
        if (&view == rv.get() || view.isDescendantOf(*rv)) return row;
    return -1;
}

long TableView::columnForView(const View& view) const {
    for (auto& [row, rv] : rowViews_)
        for (size_t c = 0; c < rv->cells_.size(); ++c)
            if (rv->cells_[c] && (&view == rv->cells_[c].get() || view.isDescendantOf(*rv->cells_[c])))
                return static_cast<long>(c);
    return -1;
}

void TableView::enumerateAvailableRowViews(const std::function<void(TableRowView&, long)>& body) {
    // Walks a copy, so the body may reload or scroll the table; the copied pointers also keep the
    // row views alive meanwhile.
    auto copy = rowViews_;
    for (auto& [row, rv] : copy) body(*rv, row);
}

// ---- Selection

long TableView::selectedRow() const { return selection_.last().value_or(-1); }

void TableView::updateRowSelection() {
    for (auto& [row, rv] : rowViews_) rv->setSelected(selection_.contains(row));
}

// Rows outside the table are ignored, and without multiple selection the highest row of the set is
// kept. An unchanged result returns before any notification, so a handler that sets the same
// selection again doesn't loop. Observers of the notification hear before the delegate.
void TableView::setSelection(const IndexSet& rows, bool notify) {
    IndexSet s;
    rows.forEach([&](long r) {
        if (r >= 0 && r < numberOfRows_) s.insert(r);
    });
    if (!allowsMultipleSelection && s.count() > 1) s = IndexSet::single(*s.last());
    if (s == selection_) return;
    selection_ = s;
    updateRowSelection();
    if (notify) {
        appkit_detail::post(selectionDidChangeNotification, shared_from_this());
        if (auto d = delegate()) d->tableViewSelectionDidChange(*this);
    }
}

void TableView::selectRowIndexes(const IndexSet& rows, bool extend) {
    IndexSet s = extend ? selection_ : IndexSet{};
    s.insert(rows);
    setSelection(s, true);
}

void TableView::deselectRow(long row) {
    IndexSet s = selection_;
    s.remove(row);
    setSelection(s, true);
}

void TableView::deselectAll(Object*) { setSelection({}, true); }

void TableView::selectAll(Object*) {
    if (!allowsMultipleSelection) return;
    setSelection(IndexSet::range(0, numberOfRows_), true);
}

void TableView::scrollRowToVisible(long row) {
    Rect r = rectOfRow(row);
    if (r.isEmpty()) return;
    scrollRectToVisible(r);
}

// ---- Events

bool TableView::becomeFirstResponder() {
    if (!Control::becomeFirstResponder()) return false;
    for (auto& [row, rv] : rowViews_)
        if (rv->isSelected()) rv->setNeedsDisplay(true);
    return true;
}

bool TableView::resignFirstResponder() {
    if (!Control::resignFirstResponder()) return false;
    for (auto& [row, rv] : rowViews_)
        if (rv->isSelected()) rv->setNeedsDisplay(true);
    return true;
}

bool TableView::validateProposedFirstResponder(Responder& responder, const Event* event) {
    if (auto field = dynamic_cast<TextField*>(&responder); field && !field->isEditable() && !field->isSelectable())
        return false;
    return Control::validateProposedFirstResponder(responder, event);
}

void TableView::mouseDown(const Event& event) {
    if (!isEnabled()) return;
    if (auto w = window(); w && w->firstResponder().get() != this)
        w->makeFirstResponder(std::static_pointer_cast<Responder>(shared_from_this()));
    Point p = convertPointFromView(event.locationInWindow, nullptr);
    mouseDownPoint_ = p;
    dragTried_ = false;
    long row = rowAtPoint(p);
    // The clicked row and column are stored before any delegate call or action, so handlers can
    // read them. Both are -1 when the press misses.
    clickedRow_ = row;
    clickedColumn_ = columnAtPoint(p);
    narrowsOnMouseUp_ = false;
    auto d = delegate();
    uint64_t flags = event.modifierFlags;
    if (row >= 0) {
        if (d && !d->shouldSelectRow(*this, row)) {
            // The row is not selectable; the click still counts as a click.
        } else if (!d || d->selectionShouldChange(*this)) {
            IndexSet proposed;
            if ((flags & ModifierFlags::command) && allowsMultipleSelection) {
                proposed = selection_;
                if (proposed.contains(row)) proposed.remove(row);
                else proposed.insert(row);
            } else if ((flags & ModifierFlags::shift) && allowsMultipleSelection && anchorRow_ >= 0) {
                proposed = selection_;
                long a = std::min(anchorRow_, row), b = std::max(anchorRow_, row);
                // The range is added to what is selected and includes both ends: anchor 2 and a
                // press on 5 insert 4 rows from 2. The anchor stays put during Shift presses, so
                // the next one is measured from the same row.
                proposed.insertRange(a, b - a + 1);
            } else if (selection_.contains(row) && selection_.count() > 1 && event.clickCount < 2) {
                // A press in a multiple selection keeps it, so that it can be dragged; released without a drag, the
                // click leaves the row alone selected.
                proposed = selection_;
                narrowsOnMouseUp_ = true;
            } else {
                proposed = IndexSet::single(row);
            }
            // Taking the last row out with Command would leave nothing selected; where that isn't
            // allowed the current selection stands. The delegate gets its say after this, so it
            // sees the corrected set.
            if (!allowsEmptySelection && proposed.empty()) proposed = selection_;
            if (d) proposed = d->selectionIndexesForProposedSelection(*this, proposed);
            setSelection(proposed, true);
            if (!(flags & ModifierFlags::shift)) anchorRow_ = row;
        }
    } else if (allowsEmptySelection && !(flags & (ModifierFlags::command | ModifierFlags::shift))) {
        if (!d || d->selectionShouldChange(*this)) setSelection({}, true);
    }
    // Sent on the second press, after the selection is updated. A double click outside the rows
    // sends it too, with clickedRow() at -1.
    if (event.clickCount == 2 && !doubleAction.empty()) sendAction(doubleAction, target());
}

void TableView::mouseDragged(const Event& event) {
    if (dragTried_ || clickedRow_ < 0) return;
    Point p = convertPointFromView(event.locationInWindow, nullptr);
    // Small movements don't count as a drag: moving by (3, 2) is about 3.6 and is ignored, (3, 3)
    // is about 4.2 and starts one.
    if (std::hypot(p.x - mouseDownPoint_.x, p.y - mouseDownPoint_.y) < 4) return;
    // Set before the data source is asked, so there is one attempt per press even if no row can be
    // dragged, and mouseUp() then leaves the multiple selection alone.
    dragTried_ = true;
    auto ds = dataSource();
    if (!ds) return;
    // Pressing a selected row drags the whole selection; a row that isn't selected, for instance
    // because the delegate refused it, is dragged alone.
    IndexSet rows = selection_.contains(clickedRow_) ? selection_ : IndexSet::single(clickedRow_);
    std::vector<DraggingItem> items;
    IndexSet dragged;
    rows.forEach([&](long row) {
        if (auto item = ds->pasteboardWriterForRow(*this, row)) {
            items.push_back({item, rectOfRow(row)});
            dragged.insert(row);
        }
    });
    if (items.empty()) return;
    auto session = beginDraggingSession(items, event, this);
    ds->draggingSessionWillBegin(*this, *session, p, dragged);
}

void TableView::mouseUp(const Event& event) {
    // The row is checked against the count again because the data may have changed between press
    // and release.
    if (narrowsOnMouseUp_ && !dragTried_ && clickedRow_ >= 0 && clickedRow_ < numberOfRows_) {
        narrowsOnMouseUp_ = false;
        IndexSet proposed = IndexSet::single(clickedRow_);
        auto d = delegate();
        if (!d || d->selectionShouldChange(*this)) {
            if (d) proposed = d->selectionIndexesForProposedSelection(*this, proposed);
            setSelection(proposed, true);
        }
    }
    narrowsOnMouseUp_ = false;
    // The action follows the narrowing, so its handler sees the final selection. The release of a
    // second click sends nothing here, as mouseDown() has already dealt with the double action.
    if (event.clickCount < 2 && !action().empty()) sendAction();
}

void TableView::keyDown(const Event& event) {
    // From now on the selection is the keyboard's: the last click no longer names the row an action is about.
    clickedRow_ = -1;
    clickedColumn_ = -1;
    if (numberOfRows_ == 0) {
        Control::keyDown(event);
        return;
    }
    long row = selectedRow();
    if (event.keyCode == KeyCode::downArrow || event.keyCode == KeyCode::upArrow) {
        long next = event.keyCode == KeyCode::downArrow ? row + 1 : (row < 0 ? 0 : row - 1);
        // With nothing selected either arrow picks row 0, and at the ends the clamp keeps the
        // selection on the first or last row.
        next = std::clamp(next, 0L, numberOfRows_ - 1);
        bool extend = (event.modifierFlags & ModifierFlags::shift) && allowsMultipleSelection;
        auto d = delegate();
        if (d && !d->shouldSelectRow(*this, next)) return;
        IndexSet proposed = extend ? selection_ : IndexSet{};
        proposed.insert(next);
        if (d) proposed = d->selectionIndexesForProposedSelection(*this, proposed);
        setSelection(proposed, true);
        scrollRowToVisible(next);
        return;
    }
    Control::keyDown(event);
}

void TableView::draw(GraphicsContext& context, Rect dirtyRect) {
    // Rows that came into view since the table last tiled (an enclosing view moved or grew, or the window grew
    // around it) get their views now; the drawing of the subviews follows and includes them.
    if (window()) {
        auto [first, count] = rowsInRect(visibleArea());
        for (long row = first; row < first + count; ++row)
            if (!rowViews_.count(row)) {
                // One missing row is enough reason, since realiseRows() makes all the visible ones
                // at once.
                realiseRows();
                break;
            }
    }
    context.saveGState();
    if (backgroundColor) {
        context.setFillColor(*backgroundColor);
        context.fillRect(dirtyRect);
    }
    if (usesAlternatingRowBackgroundColors) {
        auto [first, count] = rowsInRect(dirtyRect);
        // Stripes follow the row number rather than the position on screen, so they stay with
        // their rows while scrolling.
        for (long r = first; r < first + count; ++r)
            if (r % 2 == 1) {
                context.setFillColor(SystemColor::separatorColor().withAlpha(0.05));
                context.fillRect(rectOfRow(r));
            }
    }
    context.restoreGState();
}

// ---- Drags

void TableView::setDraggingSourceOperationMask(DragOperation mask, bool local) {
    (local ? localMask_ : externalMask_) = mask;
}

DragOperation TableView::sourceOperationMask(DraggingSession&, Context context) {
    return context == Context::withinApplication ? localMask_ : externalMask_;
}

void TableView::draggingSessionEnded(DraggingSession& session, Point screenPoint, DragOperation operation) {
    if (auto ds = dataSource()) ds->draggingSessionEnded(*this, session, screenPoint, operation);
}

void TableView::setDropRow(long row, TableViewDataSource::DropOperation operation) {
    dropRow_ = row;
    dropOperation_ = operation;
    setNeedsDisplay(true);
}

DragOperation TableView::updateDrop(DraggingInfo& info) {
    auto ds = dataSource();
    if (!ds) return DragOperations::none;
    Point p = convertPointFromView(info.location, nullptr);
    long row = rowAtPoint(p);
    TableViewDataSource::DropOperation op = TableViewDataSource::DropOperation::above;
    if (row < 0) {
        // Above the rows the target is row 0; any other miss means the end, numberOfRows_, which
        // together with the operation above stands for appending.
        row = p.y < 0 ? 0 : numberOfRows_;
    } else {
        Rect r = rectOfRow(row);
        // The middle half of a row means dropping on it, the outer quarters mean between rows. For
        // row 2 from 48 to 72, y = 50 gives above 2, y = 60 gives on 2, and y = 70 gives above 3.
        // The lower limit of 1 avoids dividing by a tiny height.
        double f = (p.y - r.minY()) / std::max(1.0, r.height());
        if (f > 0.75) ++row;
        else if (f >= 0.25) op = TableViewDataSource::DropOperation::on;
    }
    // Stored before validation, so a data source that calls setDropRow() from validateDrop() can
    // redirect the drop, and performDragOperation() will use its choice.
    setDropRow(row, op);
    DragOperation result = ds->validateDrop(*this, info, dropRow_, dropOperation_);
    if (result == DragOperations::none) setDropRow(-1, TableViewDataSource::DropOperation::on);
    return result;
}

DragOperation TableView::draggingEntered(DraggingInfo& info) { return updateDrop(info); }

DragOperation TableView::draggingUpdated(DraggingInfo& info) { return updateDrop(info); }

void TableView::draggingExited(DraggingInfo*) { setDropRow(-1, TableViewDataSource::DropOperation::on); }

bool TableView::performDragOperation(DraggingInfo& info) {
    auto ds = dataSource();
    // The target is copied first because clearing it overwrites both fields. It is cleared before
    // acceptDrop() runs, so a reload made there doesn't meet a stale target. A refused drop left
    // the row at -1 and ends here with false.
    long row = dropRow_;
    auto op = dropOperation_;
    setDropRow(-1, TableViewDataSource::DropOperation::on);
    if (!ds || row < 0) return false;
    return ds->acceptDrop(*this, info, row, op);
}

}  // namespace platform
