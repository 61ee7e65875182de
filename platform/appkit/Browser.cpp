#include "platform/appkit/Browser.h"

#include <algorithm>
#include <limits>

#include "platform/appkit/Drawing.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/KeyCodes.h"

namespace platform {

Browser::Browser(Rect frame) : Control(frame) {}

long Browser::childCount(const std::any& item) {
    auto d = delegate();
    if (!d) return 0;
    return std::max(0L, d->numberOfChildren(*this, item));
}

void Browser::loadColumnZero() {
    columns_.clear();
    auto d = delegate();
    if (!d) return;
    Column column;
    column.item = d->rootItem(*this);
    columns_.push_back(std::move(column));
    columns_.back().rows = childCount(columns_.back().item);
    setNeedsDisplay(true);
}

void Browser::reloadColumn(long column) {
    if (column < 0 || column >= numberOfColumns()) return;
    columns_.resize(size_t(column) + 1);
    auto& c = columns_[size_t(column)];
    c.rows = childCount(c.item);
    if (c.rows <= 0) c.selection.clear();
    else c.selection.removeRange(c.rows, std::numeric_limits<long>::max() - c.rows);
    openColumnAfter(column);
    setNeedsDisplay(true);
}

long Browser::numberOfRows(long column) const {
    if (column < 0 || column >= numberOfColumns()) return 0;
    return columns_[size_t(column)].rows;
}

std::any Browser::itemAt(long row, long column) const {
    auto d = delegate();
    if (!d || row < 0 || row >= numberOfRows(column)) return {};
    return d->child(const_cast<Browser&>(*this), row, columns_[size_t(column)].item);
}

std::shared_ptr<BrowserCell> Browser::loadedCell(long row, long column) {
    auto d = delegate();
    if (!d || row < 0 || row >= numberOfRows(column)) return nullptr;
    auto cell = cellFactory_ ? cellFactory_() : std::make_shared<BrowserCell>();
    if (!cell) return nullptr;
    const std::any item = itemAt(row, column);
    std::any value = d->objectValue(*this, item);
    if (auto text = std::any_cast<std::string>(&value)) cell->setTitle(*text);
    cell->setObjectValue(std::move(value));
    cell->setLeaf(d->isLeafItem(*this, item));
    d->willDisplayCell(*this, *cell, row, column);
    return cell;
}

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
}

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
    setNeedsDisplay(true);
}

const IndexSet& Browser::selectedRowIndexes(long column) const {
    static const IndexSet none;
    if (column < 0 || column >= numberOfColumns()) return none;
    return columns_[size_t(column)].selection;
}

std::vector<std::vector<long>> Browser::selectionIndexPaths() const {
    long last = -1;
    for (long c = 0; c < numberOfColumns(); ++c)
        if (columns_[size_t(c)].selection.count() > 0) last = c;
    if (last < 0) return {};
    std::vector<long> prefix;
    for (long c = 0; c < last; ++c) {
        auto first = columns_[size_t(c)].selection.first();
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

long Browser::columnAtPoint(Point point) const {
    if (point.x < 0 || point.y < 0) return -1;
    const long column = static_cast<long>(point.x / columnWidth_);
    return column < numberOfColumns() ? column : -1;
}

long Browser::rowAtPoint(Point point) const {
    const long column = columnAtPoint(point);
    if (column < 0) return -1;
    const long row = static_cast<long>(point.y / kRowHeight);
    return row < numberOfRows(column) ? row : -1;
}

void Browser::draw(GraphicsContext& context, Rect) {
    context.saveGState();
    context.setFillColor(SystemColor::textBackgroundColor());
    context.fillRect(bounds());
    for (long c = 0; c < numberOfColumns(); ++c) {
        const double x = double(c) * columnWidth_;
        const long rows = std::min(numberOfRows(c), static_cast<long>(bounds().height() / kRowHeight) + 1);
        for (long r = 0; r < rows; ++r) {
            Rect rowRect(x, double(r) * kRowHeight, columnWidth_, kRowHeight);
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
            drawTextInRect(context, AttributedString::fromUtf8(cell->title(), attributes),
                           Rect(textX, rowRect.minY(), x + columnWidth_ - textX - (cell->isLeaf() ? 4 : 14), kRowHeight),
                           TextAlignment::left);
            if (!cell->isLeaf())
                drawTextInRect(context, AttributedString::fromUtf8("\u25B8", attributes),
                               Rect(x + columnWidth_ - 14, rowRect.minY(), 12, kRowHeight), TextAlignment::center);
        }
        context.setFillColor(SystemColor::separatorColor());
        context.fillRect(Rect(x + columnWidth_ - 1, 0, 1, bounds().height()));
    }
    context.restoreGState();
}

void Browser::clickAt(const Event& event) {
    const Point p = convertPointFromView(event.locationInWindow, nullptr);
    clickedColumn_ = columnAtPoint(p);
    clickedRow_ = clickedColumn_ < 0 ? -1 : rowAtPoint(p);
}

void Browser::mouseDown(const Event& event) {
    clickAt(event);
    if (clickedColumn_ < 0 || clickedRow_ < 0) return;
    IndexSet rows{clickedRow_};
    if (event.modifierFlags & 0x100000) {  // ⌘ adds to or removes from the column's selection
        rows = selectedRowIndexes(clickedColumn_);
        if (rows.contains(clickedRow_)) rows.remove(clickedRow_);
        else rows.insert(clickedRow_);
    }
    selectRowIndexes(rows, clickedColumn_);
    sendAction();
    if (event.clickCount == 2 && !doubleAction.empty()) sendAction(doubleAction, target());
}

void Browser::rightMouseDown(const Event& event) {
    clickAt(event);
    Control::rightMouseDown(event);
}

void Browser::keyDown(const Event& event) {
    long column = -1;
    for (long c = 0; c < numberOfColumns(); ++c)
        if (selectedRowIndexes(c).count() > 0) column = c;
    long row = column < 0 ? -1 : *selectedRowIndexes(column).last();
    if (event.keyCode == KeyCode::downArrow || event.keyCode == KeyCode::upArrow) {
        if (column < 0) column = 0, row = -1;
        const long next = event.keyCode == KeyCode::downArrow ? row + 1 : row - 1;
        if (next < 0 || next >= numberOfRows(column)) return;
        selectRow(next, column);
    } else if (event.keyCode == KeyCode::rightArrow) {
        if (column < 0 || column + 1 >= numberOfColumns() || numberOfRows(column + 1) == 0) return;
        selectRow(0, column + 1);
    } else if (event.keyCode == KeyCode::leftArrow) {
        if (column <= 0) return;
        selectRow(*selectedRowIndexes(column - 1).first(), column - 1);
    } else {
        Control::keyDown(event);
        return;
    }
    if (sendsActionOnArrowKeys_) sendAction();
}

}  // namespace platform
