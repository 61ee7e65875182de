/*
 * Shows a tree as side-by-side columns, each listing the children of one item, with items, values
 * and leaf status fetched from a delegate on demand. columns_ keeps an item, a cached row count, a
 * selection and a vertical offset for each open column. Changing a column's selection discards the
 * columns to its right, and a single selected non-leaf row then opens one new column. Drawing, hit
 * testing and scroll limits all work from the same cached counts, sizes and offsets, so a geometry
 * change in one has to be made in the others. loadColumnZero has to run first: with no columns,
 * queries return empty results.
 */
#include "platform/appkit/Browser.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/appkit/Drawing.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/KeyCodes.h"

namespace platform {

Browser::Browser(Rect frame) : Control(frame) {}

// Negative answers from the delegate and a missing delegate both become 0, so the cached row
// counts can serve directly as upper bounds.
long Browser::childCount(const std::any& item) {
    auto d = delegate();
    if (!d) return 0;
    return std::max(0L, d->numberOfChildren(*this, item));
}

// Starts over from the root item: open columns, selections and both kinds of scroll offset are
// lost. Without a delegate the browser is left with no columns.
void Browser::loadColumnZero() {
    columns_.clear();
    scrollX_ = 0;
    auto d = delegate();
    if (!d) return;
    Column column;
    column.item = d->rootItem(*this);
    columns_.push_back(std::move(column));
    columns_.back().rows = childCount(columns_.back().item);
    setNeedsDisplay(true);
}

// Recounts the column's rows but keeps its stored item. The columns to the right are dropped, and
// at most one comes back, when exactly one selected row survives; deeper columns and their
// selections are not restored.
void Browser::reloadColumn(long column) {
    if (column < 0 || column >= numberOfColumns()) return;
    columns_.resize(size_t(column) + 1);
    auto& c = columns_[size_t(column)];
    c.rows = childCount(c.item);
    // Selected rows past the new end are removed: with 5 rows left, {2, 7} becomes {2}. The length
    // is reduced by the start so that start plus length cannot overflow long.
    if (c.rows <= 0) c.selection.clear();
    else c.selection.removeRange(c.rows, std::numeric_limits<long>::max() - c.rows);
    // Clamped while the columns to the right are gone. If reopening one brings in the horizontal
    // scroll bar, the rows' area shrinks and the limit only grows, so the offset stays in range.
    c.scrollY = std::clamp(c.scrollY, 0.0, maxVerticalScroll(column));
    // This may append to columns_, so c should not be relied on after the call.
    openColumnAfter(column);
    // Passing the current offset clamps it again to the limit for the new number of columns.
    setHorizontalScroll(scrollX_);
    setNeedsDisplay(true);
}

// An invalid column counts as having no rows, so callers that test a row against this count reject
// bad columns too.
long Browser::numberOfRows(long column) const {
    if (column < 0 || column >= numberOfColumns()) return 0;
    return columns_[size_t(column)].rows;
}

// The row test also covers the column, which makes the index into columns_ valid. An empty value
// means no delegate or a position out of range.
std::any Browser::itemAt(long row, long column) const {
    auto d = delegate();
    if (!d || row < 0 || row >= numberOfRows(column)) return {};
    return d->child(const_cast<Browser&>(*this), row, columns_[size_t(column)].item);
}

// Builds a new cell on each call and caches nothing. Drawing calls this for each row in view, so
// slow delegate methods slow every repaint. willDisplayCell comes last so that it can override the
// title, value and leaf state set here.
std::shared_ptr<BrowserCell> Browser::loadedCell(long row, long column) {
    auto d = delegate();
    if (!d || row < 0 || row >= numberOfRows(column)) return nullptr;
    auto cell = cellFactory_ ? cellFactory_() : std::make_shared<BrowserCell>();
    if (!cell) return nullptr;
    const std::any item = itemAt(row, column);
    std::any value = d->objectValue(*this, item);
    // Only a value holding exactly std::string sets the title. text points into value, so it must
    // be used before value is moved away on the next line.
    if (auto text = std::any_cast<std::string>(&value)) cell->setTitle(*text);
    cell->setObjectValue(std::move(value));
    cell->setLeaf(d->isLeafItem(*this, item));
    d->willDisplayCell(*this, *cell, row, column);
    return cell;
}

// Appends at the end of columns_, so callers must first cut the list to make this column the last
// one, and must pass a valid index. Nothing opens for an empty or multiple selection, or for a
// leaf; a non-leaf without children still gets an empty column.
void Browser::openColumnAfter(long column) {
    auto d = delegate();
    const auto& c = columns_[size_t(column)];
    if (!d || c.selection.count() != 1) return;
    const std::any item = itemAt(*c.selection.first(), column);
    if (!item.has_value() || d->isLeafItem(*this, item)) return;
    Column next;
    next.item = item;
    columns_.push_back(std::move(next));
    columns_.back().rows = childCount(columns_.back().item);
    scrollColumnToVisible(lastColumn());
}

// Rows outside the column are ignored: {1, 9} in a column of 5 rows becomes {1}, which then counts
// as a single selection and can open a column. Selecting the same row again still rebuilds what is
// to its right. No action is sent from here; the event handlers do that.
void Browser::selectRowIndexes(const IndexSet& rows, long column) {
    if (column < 0 || column >= numberOfColumns()) return;
    columns_.resize(size_t(column) + 1);
    IndexSet kept;
    const long count = columns_[size_t(column)].rows;
    rows.forEach([&](long row) {
        if (row >= 0 && row < count) kept.insert(row);
    });
    columns_[size_t(column)].selection = kept;
    openColumnAfter(column);
    setHorizontalScroll(scrollX_);  // fewer columns may need less
    setNeedsDisplay(true);
}

// The static empty set gives invalid columns something that outlives the call. For a valid column
// the reference points into columns_, so copy it before changing the selection.
const IndexSet& Browser::selectedRowIndexes(long column) const {
    static const IndexSet none;
    if (column < 0 || column >= numberOfColumns()) return none;
    return columns_[size_t(column)].selection;
}

// Builds one path per selected row of the deepest column that has a selection, prefixed with the
// first selected row of each column before it. Selections {2}, {0}, {1, 4} give the paths 2-0-1
// and 2-0-4. An open column without a selection at the end adds nothing.
std::vector<std::vector<long>> Browser::selectionIndexPaths() const {
    long last = -1;
    for (long c = 0; c < numberOfColumns(); ++c)
        if (columns_[size_t(c)].selection.count() > 0) last = c;
    if (last < 0) return {};
    std::vector<long> prefix;
    for (long c = 0; c < last; ++c) {
        auto first = columns_[size_t(c)].selection.first();
        // A path needs a row at every level, so a gap yields no paths at all.
        if (!first) return {};
        prefix.push_back(*first);
    }
    std::vector<std::vector<long>> paths;
    columns_[size_t(last)].selection.forEach([&](long row) {
        auto path = prefix;
        path.push_back(row);
        paths.push_back(std::move(path));
    });
    return paths;
}

std::vector<long> Browser::selectionIndexPath() const {
    auto paths = selectionIndexPaths();
    return paths.empty() ? std::vector<long>{} : paths.front();
}

// Depends on the column count and view width alone. Vertical bars lie inside their column's width,
// so they never influence this answer; that keeps rowsHeight and hasVerticalScroller, which build
// on it, free of circular dependence.
bool Browser::hasHorizontalScroller() const { return double(numberOfColumns()) * columnWidth_ > bounds().width(); }

double Browser::rowsHeight() const {
    return std::max(0.0, bounds().height() - (hasHorizontalScroller() ? kScrollerWidth : 0));
}

bool Browser::hasVerticalScroller(long column) const {
    return double(numberOfRows(column)) * kRowHeight > rowsHeight();
}

// Four columns 200 wide in a view 500 wide give 300; when everything fits the limit is 0.
double Browser::maxHorizontalScroll() const {
    return std::max(0.0, double(numberOfColumns()) * columnWidth_ - bounds().width());
}

double Browser::maxVerticalScroll(long column) const {
    return std::max(0.0, double(numberOfRows(column)) * kRowHeight - rowsHeight());
}

// Out-of-range values are clamped, so callers can pass raw arithmetic. An unchanged offset causes
// no redraw.
void Browser::setHorizontalScroll(double x) {
    const double clamped = std::clamp(x, 0.0, maxHorizontalScroll());
    if (clamped == scrollX_) return;
    scrollX_ = clamped;
    setNeedsDisplay(true);
}

double Browser::verticalScroll(long column) const {
    if (column < 0 || column >= numberOfColumns()) return 0;
    return columns_[size_t(column)].scrollY;
}

void Browser::setVerticalScroll(long column, double y) {
    if (column < 0 || column >= numberOfColumns()) return;
    const double clamped = std::clamp(y, 0.0, maxVerticalScroll(column));
    auto& c = columns_[size_t(column)];
    if (clamped == c.scrollY) return;
    c.scrollY = clamped;
    setNeedsDisplay(true);
}

// Moves by the least amount needed. With rows 20 high, 100 of height showing and offset 0, row 7
// spans 140 to 160, so the offset becomes 60.
void Browser::scrollRowToVisible(long row, long column) {
    if (column < 0 || column >= numberOfColumns() || row < 0 || row >= numberOfRows(column)) return;
    scrollColumnToVisible(column);
    const double top = double(row) * kRowHeight, bottom = top + kRowHeight;
    const double y = verticalScroll(column);
    if (top < y) setVerticalScroll(column, top);
    else if (bottom > y + rowsHeight()) setVerticalScroll(column, bottom - rowsHeight());
}

void Browser::scrollColumnToVisible(long column) {
    if (column < 0 || column >= numberOfColumns()) return;
    const double left = double(column) * columnWidth_, right = left + columnWidth_;
    if (left < scrollX_) setHorizontalScroll(left);
    else if (right > scrollX_ + bounds().width()) setHorizontalScroll(right - bounds().width());
}

// Negative coordinates are refused before the division because the cast truncates toward zero and
// would turn -0.5 into column 0. The strip of the horizontal scroll bar belongs to no column.
long Browser::columnAtPoint(Point point) const {
    if (point.x < 0 || point.y < 0 || point.x >= bounds().width() || point.y >= rowsHeight()) return -1;
    const long column = static_cast<long>((point.x + scrollX_) / columnWidth_);
    return column < numberOfColumns() ? column : -1;
}

long Browser::rowAtPoint(Point point) const {
    const long column = columnAtPoint(point);
    if (column < 0) return -1;
    // The column's scroll bar is no row.
    const double x = double(column) * columnWidth_ - scrollX_;
    if (hasVerticalScroller(column) && point.x >= x + columnWidth_ - kScrollerWidth) return -1;
    const long row = static_cast<long>((point.y + verticalScroll(column)) / kRowHeight);
    return row < numberOfRows(column) ? row : -1;
}

// Repaints all visible columns whatever rectangle is asked for.
void Browser::draw(GraphicsContext& context, Rect) {
    context.saveGState();
    context.setFillColor(SystemColor::textBackgroundColor());
    context.fillRect(bounds());
    const double height = rowsHeight();
    // Keeps a partly visible bottom row from painting over the strip of the horizontal scroll bar.
    context.clipToRect(Rect(0, 0, bounds().width(), height));
    for (long c = 0; c < numberOfColumns(); ++c) {
        const double x = double(c) * columnWidth_ - scrollX_;
        if (x + columnWidth_ <= 0 || x >= bounds().width()) continue;
        const double scrollY = verticalScroll(c);
        const bool scroller = hasVerticalScroller(c);
        const double width = columnWidth_ - (scroller ? kScrollerWidth : 0);
        const long first = static_cast<long>(scrollY / kRowHeight);
        // The extra 1 includes the row cut off at the bottom. With offset 30, height 100 and rows
        // 20 high, first is 1 and end is 7, and row 6 spans 120 to 140.
        const long end = std::min(numberOfRows(c), static_cast<long>((scrollY + height) / kRowHeight) + 1);
        for (long r = first; r < end; ++r) {
            Rect rowRect(x, double(r) * kRowHeight - scrollY, width, kRowHeight);
            if (selectedRowIndexes(c).contains(r)) {
                context.setFillColor(SystemColor::selectedContentBackgroundColor());
                context.fillRect(rowRect);
            }
            auto cell = loadedCell(r, c);
            if (!cell) continue;
            double textX = x + 4;
            if (cell->image().isValid()) {
                const Size size = cell->image().size();
                context.drawImage(cell->image(), Rect(x + 2, rowRect.minY() + (kRowHeight - size.height) / 2,
                                                      size.width, size.height));
                textX = x + 4 + size.width;
            }
            Attributes attributes = cell->textAttributes();
            // The right margin is 4 for a leaf and 14 for other rows, which leaves room for the
            // triangle drawn below.
            drawTextInRect(context, AttributedString::fromUtf8(cell->title(), attributes),
                           Rect(textX, rowRect.minY(), x + width - textX - (cell->isLeaf() ? 4 : 14), kRowHeight),
                           TextAlignment::left);
            if (!cell->isLeaf())
                drawTextInRect(context, AttributedString::fromUtf8("\u25B8", attributes),
                               Rect(x + width - 14, rowRect.minY(), 12, kRowHeight), TextAlignment::center);
        }
        if (scroller) {  // the track, and a thumb as tall as the share of rows that shows
            const double total = double(numberOfRows(c)) * kRowHeight;
            // With height 200 and content 800 the thumb is 50 tall; at offset 300 of a possible
            // 600 its top is at 75. The division by the scroll limit is valid because a scroll bar
            // exists only when the content is taller than the area, so the limit is above 0.
            const double thumb = std::max(20.0, height * height / total);
            const double top = (height - thumb) * (scrollY / maxVerticalScroll(c));
            context.setFillColor(SystemColor::controlBackgroundColor());
            context.fillRect(Rect(x + width, 0, kScrollerWidth, height));
            context.setFillColor(SystemColor::secondaryLabelColor());
            context.fillRect(Rect(x + width + 2, top + 1, kScrollerWidth - 4, thumb - 2));
        }
        context.setFillColor(SystemColor::separatorColor());
        context.fillRect(Rect(x + columnWidth_ - 1, 0, 1, height));
    }
    context.restoreGState();
    // Drawn after the state is restored, since the clip for the rows excludes this strip.
    if (hasHorizontalScroller()) {
        context.saveGState();
        const double total = double(numberOfColumns()) * columnWidth_, width = bounds().width();
        const double thumb = std::max(20.0, width * width / total);
        const double left = (width - thumb) * (scrollX_ / maxHorizontalScroll());
        context.setFillColor(SystemColor::controlBackgroundColor());
        context.fillRect(Rect(0, height, width, kScrollerWidth));
        context.setFillColor(SystemColor::secondaryLabelColor());
        context.fillRect(Rect(left + 1, height + 2, thumb - 2, kScrollerWidth - 4));
        context.restoreGState();
    }
}

// Inverts the thumb placement in draw, centring the thumb on the pointer. With height 200 and
// content 800, a pointer at 100 gives (100 - 25) / 150 * 600 = 300. Positions beyond the ends are
// clamped by the setters.
void Browser::scrollBarTo(Point p) {
    if (dragging_ == Dragging::horizontal) {
        const double width = bounds().width(), total = double(numberOfColumns()) * columnWidth_;
        const double thumb = std::max(20.0, width * width / total);
        // The 20-point minimum can make the thumb as long as the track; there is then no travel to
        // divide by.
        if (width > thumb) setHorizontalScroll((p.x - thumb / 2) / (width - thumb) * maxHorizontalScroll());
    } else if (dragging_ == Dragging::vertical) {
        const double height = rowsHeight(), total = double(numberOfRows(draggingColumn_)) * kRowHeight;
        const double thumb = std::max(20.0, height * height / total);
        if (height > thumb)
            setVerticalScroll(draggingColumn_, (p.y - thumb / 2) / (height - thumb) * maxVerticalScroll(draggingColumn_));
    }
}

// Below the last row the column is still recorded, with row -1.
void Browser::clickAt(const Event& event) {
    const Point p = convertPointFromView(event.locationInWindow, nullptr);
    clickedColumn_ = columnAtPoint(p);
    clickedRow_ = clickedColumn_ < 0 ? -1 : rowAtPoint(p);
}

// Scroll bars are tested before rows, so pressing one moves the view and leaves the selection and
// the clicked position as they were.
void Browser::mouseDown(const Event& event) {
    const Point p = convertPointFromView(event.locationInWindow, nullptr);
    dragging_ = Dragging::none;
    if (hasHorizontalScroller() && p.y >= rowsHeight() && p.y < bounds().height()) {
        dragging_ = Dragging::horizontal;
    } else if (p.y >= 0 && p.y < rowsHeight() && p.x >= 0 && p.x < bounds().width()) {
        const long column = static_cast<long>((p.x + scrollX_) / columnWidth_);
        const double right = double(column + 1) * columnWidth_ - scrollX_;
        if (column < numberOfColumns() && hasVerticalScroller(column) && p.x >= right - kScrollerWidth) {
            dragging_ = Dragging::vertical;
            draggingColumn_ = column;
        }
    }
    if (dragging_ != Dragging::none) {
        scrollBarTo(p);
        return;
    }
    clickAt(event);
    // A press on empty space keeps the current selection and sends nothing.
    if (clickedColumn_ < 0 || clickedRow_ < 0) return;
    IndexSet rows{clickedRow_};
    if (event.modifierFlags & 0x100000) {  // ⌘ adds to or removes from the column's selection
        rows = selectedRowIndexes(clickedColumn_);
        if (rows.contains(clickedRow_)) rows.remove(clickedRow_);
        else rows.insert(clickedRow_);
    }
    // The selection changes before the action goes out, so the receiver reads the new one.
    selectRowIndexes(rows, clickedColumn_);
    sendAction();
    // A double click sends the ordinary action for the second click too, ahead of the double
    // action. A third click does not repeat the latter.
    if (event.clickCount == 2 && !doubleAction.empty()) sendAction(doubleAction, target());
}

void Browser::mouseDragged(const Event& event) {
    if (dragging_ == Dragging::none) return Control::mouseDragged(event);
    scrollBarTo(convertPointFromView(event.locationInWindow, nullptr));
}

void Browser::mouseUp(const Event& event) {
    if (dragging_ == Dragging::none) return Control::mouseUp(event);
    dragging_ = Dragging::none;
}

// Precise deltas are used as they are; others count wheel steps of three rows each.
void Browser::scrollWheel(const Event& event) {
    const double line = 3 * kRowHeight;
    double dx = event.hasPreciseScrollingDeltas ? event.scrollingDeltaX : event.scrollingDeltaX * line;
    double dy = event.hasPreciseScrollingDeltas ? event.scrollingDeltaY : event.scrollingDeltaY * line;
    if (event.modifierFlags & 0x20000) std::swap(dx, dy);  // Shift: the wheel scrolls the columns
    const Point p = convertPointFromView(event.locationInWindow, nullptr);
    // Left of the view the column is forced to -1, because truncation could otherwise yield 0.
    const long column = p.x < 0 ? -1 : static_cast<long>((p.x + scrollX_) / columnWidth_);
    const double beforeX = scrollX_, beforeY = verticalScroll(column);
    // A positive delta shows what is further up (or further left).
    if (dx != 0) setHorizontalScroll(scrollX_ - dx);
    if (dy != 0 && column >= 0 && column < numberOfColumns()) setVerticalScroll(column, verticalScroll(column) - dy);
    // When neither offset moved, for example at a limit, the event goes on to the superclass. For
    // an invalid column both vertical readings are 0 and compare equal.
    if (scrollX_ == beforeX && verticalScroll(column) == beforeY) Control::scrollWheel(event);
}

// The clicked row and column are recorded first, so they are current while the superclass handles
// the event.
void Browser::rightMouseDown(const Event& event) {
    clickAt(event);
    Control::rightMouseDown(event);
}

// Acts on the deepest column with a selection, starting from its last selected row: with {1, 4}
// selected, the down arrow goes to row 5.
void Browser::keyDown(const Event& event) {
    long column = -1;
    for (long c = 0; c < numberOfColumns(); ++c)
        if (selectedRowIndexes(c).count() > 0) column = c;
    long row = column < 0 ? -1 : *selectedRowIndexes(column).last();
    if (event.keyCode == KeyCode::downArrow || event.keyCode == KeyCode::upArrow) {
        // Without a selection, row -1 makes the down arrow pick row 0, while the up arrow computes
        // -2 and is dropped. With no columns, numberOfRows gives 0 and both stop.
        if (column < 0) column = 0, row = -1;
        const long next = event.keyCode == KeyCode::downArrow ? row + 1 : row - 1;
        if (next < 0 || next >= numberOfRows(column)) return;
        selectRow(next, column);
        scrollRowToVisible(next, column);
    } else if (event.keyCode == KeyCode::rightArrow) {
        if (column < 0 || column + 1 >= numberOfColumns() || numberOfRows(column + 1) == 0) return;
        selectRow(0, column + 1);
        scrollRowToVisible(0, column + 1);
    } else if (event.keyCode == KeyCode::leftArrow) {
        if (column <= 0) return;
        // openColumnAfter adds a column only beside one with exactly one selected row, so first()
        // has a value here. Selecting that row again moves the selection back to the parent
        // column.
        const long parentRow = *selectedRowIndexes(column - 1).first();
        selectRow(parentRow, column - 1);
        scrollRowToVisible(parentRow, column - 1);
    } else if (event.keyCode == KeyCode::pageDown || event.keyCode == KeyCode::pageUp ||
               event.keyCode == KeyCode::home || event.keyCode == KeyCode::end) {
        // A page, or to an end, of the column with the selection (the first one without), selection unchanged.
        const long c = column < 0 ? 0 : column;
        // One row of overlap is kept between pages, 180 for an area of 200 with rows 20 high, and
        // a page is at least one row.
        const double page = std::max(kRowHeight, rowsHeight() - kRowHeight);
        if (event.keyCode == KeyCode::pageDown) setVerticalScroll(c, verticalScroll(c) + page);
        else if (event.keyCode == KeyCode::pageUp) setVerticalScroll(c, verticalScroll(c) - page);
        else if (event.keyCode == KeyCode::home) setVerticalScroll(c, 0);
        else setVerticalScroll(c, maxVerticalScroll(c));
        return;
    } else {
        Control::keyDown(event);
        return;
    }
    // Reached only after an arrow key has selected a row; blocked moves, paging and other keys
    // have returned earlier.
    if (sendsActionOnArrowKeys_) sendAction();
}

}  // namespace platform
