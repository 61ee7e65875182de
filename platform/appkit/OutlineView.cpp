#include "platform/appkit/OutlineView.h"

#include <algorithm>

#include "platform/appkit/Drawing.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/KeyCodes.h"

namespace platform {

// The table's own data source and delegate: rows are the outline's visible items.
class OutlineView::Adapter : public TableViewDataSource, public TableViewDelegate {
public:
    explicit Adapter(OutlineView& outline) : outline_(outline) {}
    long numberOfRows(TableView&) override { return static_cast<long>(outline_.rows_.size()); }
    std::shared_ptr<View> viewFor(TableView&, TableColumn* column, long row) override {
        auto d = outline_.outlineDelegate();
        return d ? d->viewFor(outline_, column, outline_.itemAtRow(row)) : nullptr;
    }
    std::shared_ptr<TableRowView> rowViewForRow(TableView&, long row) override {
        auto d = outline_.outlineDelegate();
        return d ? d->rowViewFor(outline_, outline_.itemAtRow(row)) : nullptr;
    }
    std::optional<double> heightOfRow(TableView&, long row) override {
        auto d = outline_.outlineDelegate();
        return d ? d->heightOfRowByItem(outline_, outline_.itemAtRow(row)) : std::nullopt;
    }
    bool isGroupRow(TableView&, long row) override {
        auto d = outline_.outlineDelegate();
        return d && d->isGroupItem(outline_, outline_.itemAtRow(row));
    }
    bool shouldSelectRow(TableView&, long row) override {
        auto d = outline_.outlineDelegate();
        return !d || d->shouldSelectItem(outline_, outline_.itemAtRow(row));
    }
    void tableViewSelectionDidChange(TableView&) override {
        if (auto d = outline_.outlineDelegate()) d->outlineViewSelectionDidChange(outline_);
    }
    void didAddRowView(TableView&, TableRowView& rowView, long row) override { outline_.decorateRow(rowView, row); }

private:
    OutlineView& outline_;
};

// ---- The triangle

void OutlineDisclosureView::draw(GraphicsContext& context, Rect) {
    const Rect b = bounds();
    const double side = std::min(b.width(), b.height()) * 0.45;
    const Point c{b.midX(), b.midY()};
    Path triangle;
    if (expanded_) {  // pointing down (the view is flipped)
        triangle.moveTo({c.x - side / 2, c.y - side / 3});
        triangle.lineTo({c.x + side / 2, c.y - side / 3});
        triangle.lineTo({c.x, c.y + side / 2});
    } else {  // pointing right
        triangle.moveTo({c.x - side / 3, c.y - side / 2});
        triangle.lineTo({c.x + side / 2, c.y});
        triangle.lineTo({c.x - side / 3, c.y + side / 2});
    }
    triangle.close();
    context.saveGState();
    context.setFillColor(SystemColor::secondaryLabelColor());
    context.fillPath(triangle);
    context.restoreGState();
}

void OutlineDisclosureView::mouseDown(const Event& event) {
    auto outline = outline_.lock();
    if (!outline || !outline->isEnabled()) return;
    const bool all = (event.modifierFlags & ModifierFlags::option) != 0;
    auto item = item_;  // the row may be redecorated while the tree changes
    if (outline->isItemExpanded(item)) outline->collapseItem(item, all);
    else outline->expandItem(item, all);
}

// ---- The outline

OutlineView::OutlineView(Rect frame) : TableView(frame), adapter_(std::make_shared<Adapter>(*this)) {
    setDataSource(adapter_);
    setDelegate(adapter_);
}

OutlineView::~OutlineView() = default;

TableColumnPtr OutlineView::outlineTableColumn() const {
    if (auto column = outlineColumn_.lock()) return column;
    return tableColumns().empty() ? nullptr : tableColumns().front();
}

long OutlineView::outlineColumnIndex() const {
    auto column = outlineTableColumn();
    const auto& columns = tableColumns();
    auto it = std::find(columns.begin(), columns.end(), column);
    return it == columns.end() ? -1 : static_cast<long>(it - columns.begin());
}

bool OutlineView::expanded(const OutlineItem& item) const {
    if (!item) return true;  // the root always shows its children
    auto it = expanded_.find(item.get());
    return it != expanded_.end() && !it->second.expired() && it->second.lock() == item;
}

void OutlineView::setExpanded(const OutlineItem& item, bool on) {
    if (!item) return;
    if (on) expanded_[item.get()] = item;
    else expanded_.erase(item.get());
}

void OutlineView::appendChildren(const OutlineItem& parent, long level, std::vector<Row>& rows) {
    auto ds = outlineDataSource();
    if (!ds) return;
    const long count = std::max(0L, ds->numberOfChildren(*this, parent));
    for (long i = 0; i < count; ++i) {
        OutlineItem child = ds->child(*this, i, parent);
        const bool expandable = ds->isItemExpandable(*this, child);
        rows.push_back({child, parent, level, expandable});
        if (expandable && expanded(child)) appendChildren(child, level + 1, rows);
    }
}

void OutlineView::rebuildRows() {
    // Forget expansions of items that are gone.
    for (auto it = expanded_.begin(); it != expanded_.end();)
        it = it->second.expired() ? expanded_.erase(it) : std::next(it);
    std::vector<Row> rows;
    appendChildren(nullptr, 0, rows);
    rows_ = std::move(rows);
}

void OutlineView::reloadData() {
    std::vector<OutlineItem> selected;
    selectedRowIndexes().forEach([&](long row) { selected.push_back(itemAtRow(row)); });
    rebuildRows();
    TableView::reloadData();
    IndexSet rows;
    for (const auto& item : selected)
        if (long row = rowForItem(item); row >= 0) rows.insert(row);
    if (rows != selectedRowIndexes()) selectRowIndexes(rows, false);
}

void OutlineView::reloadItem(const OutlineItem& item, bool) {
    if (!item) {
        reloadData();
        return;
    }
    const long row = rowForItem(item);
    if (row < 0) return;
    applyRowChange(row, rows_.size());
    TableView::reloadData(IndexSet::single(row), IndexSet::single(0));
}

void OutlineView::applyRowChange(long anchorRow, size_t oldCount) {
    rebuildRows();
    const long delta = static_cast<long>(rows_.size()) - static_cast<long>(oldCount);
    if (delta > 0) insertRows(IndexSet::range(anchorRow + 1, delta));
    else if (delta < 0) removeRows(IndexSet::range(anchorRow + 1, -delta));
    else noteNumberOfRowsChanged();
    enumerateAvailableRowViews([this](TableRowView& rowView, long row) { decorateRow(rowView, row); });
}

std::vector<OutlineItem> OutlineView::childrenOf(const OutlineItem& item) {
    std::vector<OutlineItem> children;
    auto ds = outlineDataSource();
    if (!ds) return children;
    const long count = std::max(0L, ds->numberOfChildren(*this, item));
    for (long i = 0; i < count; ++i) children.push_back(ds->child(*this, i, item));
    return children;
}

void OutlineView::setDescendantsExpanded(const OutlineItem& item, bool on) {
    for (const auto& child : childrenOf(item)) {
        if (!isExpandable(child)) continue;
        setExpanded(child, on);
        setDescendantsExpanded(child, on);
    }
}

void OutlineView::expandItem(const OutlineItem& item, bool expandChildren) {
    auto ds = outlineDataSource();
    if (!ds) return;
    if (!item) {
        // The root: every top-level item (with its descendants when asked).
        for (const auto& child : childrenOf(nullptr)) expandItem(child, expandChildren);
        return;
    }
    if (!ds->isItemExpandable(*this, item)) return;
    auto d = outlineDelegate();
    if (!expanded(item) && d && !d->shouldExpandItem(*this, item)) return;
    const bool was = expanded(item);
    const size_t oldCount = rows_.size();
    setExpanded(item, true);
    if (expandChildren) setDescendantsExpanded(item, true);
    const long row = rowForItem(item);
    if (row >= 0) applyRowChange(row, oldCount);
    if (!was && d) d->itemDidExpand(*this, item);
}

void OutlineView::collapseItem(const OutlineItem& item, bool collapseChildren) {
    auto ds = outlineDataSource();
    if (!ds) return;
    if (!item) {
        for (const auto& child : childrenOf(nullptr)) collapseItem(child, collapseChildren);
        return;
    }
    auto d = outlineDelegate();
    const bool was = expanded(item);
    if (was && d && !d->shouldCollapseItem(*this, item)) return;
    const size_t oldCount = rows_.size();
    setExpanded(item, false);
    if (collapseChildren) setDescendantsExpanded(item, false);
    const long row = rowForItem(item);
    if (row >= 0) applyRowChange(row, oldCount);
    if (was && d) d->itemDidCollapse(*this, item);
}

bool OutlineView::isItemExpanded(const OutlineItem& item) const { return item && expanded(item); }

bool OutlineView::isExpandable(const OutlineItem& item) {
    auto ds = outlineDataSource();
    return ds && ds->isItemExpandable(*this, item);
}

OutlineItem OutlineView::itemAtRow(long row) const {
    if (row < 0 || row >= static_cast<long>(rows_.size())) return nullptr;
    return rows_[static_cast<size_t>(row)].item;
}

long OutlineView::rowForItem(const OutlineItem& item) const {
    if (!item) return -1;
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].item == item) return static_cast<long>(i);
    return -1;
}

long OutlineView::levelForRow(long row) const {
    if (row < 0 || row >= static_cast<long>(rows_.size())) return -1;
    return rows_[static_cast<size_t>(row)].level;
}

long OutlineView::levelForItem(const OutlineItem& item) const { return levelForRow(rowForItem(item)); }

OutlineItem OutlineView::parentForItem(const OutlineItem& item) const {
    const long row = rowForItem(item);
    return row < 0 ? nullptr : rows_[static_cast<size_t>(row)].parent;
}

Rect OutlineView::frameOfOutlineCellAtRow(long row) const {
    if (row < 0 || row >= static_cast<long>(rows_.size()) || !rows_[static_cast<size_t>(row)].expandable) return {};
    const long column = outlineColumnIndex();
    if (column < 0) return {};
    const Rect r = rectOfRow(row);
    const Rect c = rectOfColumn(column);
    return {c.minX() + static_cast<double>(levelForRow(row)) * indentationPerLevel, r.minY(), kDisclosureWidth, r.height()};
}

void OutlineView::decorateRow(TableRowView& rowView, long row) {
    if (row < 0 || row >= static_cast<long>(rows_.size())) return;
    const Row& entry = rows_[static_cast<size_t>(row)];
    const long column = outlineColumnIndex();
    if (column < 0) return;
    const Rect c = rectOfColumn(column);
    const double height = rowView.bounds().height();
    const double level = static_cast<double>(entry.level);
    std::shared_ptr<OutlineDisclosureView> triangle;
    for (const auto& sub : rowView.subviews())
        if (auto t = std::dynamic_pointer_cast<OutlineDisclosureView>(sub)) triangle = t;
    if (entry.expandable) {
        if (!triangle) {
            triangle = std::make_shared<OutlineDisclosureView>();
            rowView.addSubview(triangle);
        }
        triangle->setFrame({c.minX() + level * indentationPerLevel, 0, kDisclosureWidth, height});
        triangle->outline_ = std::static_pointer_cast<OutlineView>(shared_from_this());
        triangle->item_ = entry.item;
        triangle->expanded_ = expanded(entry.item);
        triangle->setNeedsDisplay(true);
    } else if (triangle) {
        triangle->removeFromSuperview();
    }
    if (rowView.isGroupRowStyle()) return;
    if (auto cell = rowView.viewAtColumn(column)) {
        const double indent = level * indentationPerLevel + kDisclosureWidth;
        cell->setFrame({c.minX() + indent, 0, std::max(0.0, c.width() - indent), height});
    }
}

void OutlineView::frameSizeDidChange(Size oldSize) {
    TableView::frameSizeDidChange(oldSize);
    enumerateAvailableRowViews([this](TableRowView& rowView, long row) { decorateRow(rowView, row); });
}

void OutlineView::keyDown(const Event& event) {
    const long row = selectedRow();
    auto item = itemAtRow(row);
    if (item && (event.keyCode == KeyCode::leftArrow || event.keyCode == KeyCode::rightArrow)) {
        const bool all = (event.modifierFlags & ModifierFlags::option) != 0;
        if (event.keyCode == KeyCode::rightArrow) {
            expandItem(item, all);
        } else if (isItemExpanded(item)) {
            collapseItem(item, all);
        } else if (auto parent = parentForItem(item)) {
            // Left on a collapsed row moves to its parent, when the parent can be selected.
            auto d = outlineDelegate();
            if (!d || d->shouldSelectItem(*this, parent)) {
                const long parentRow = rowForItem(parent);
                selectRowIndexes(IndexSet::single(parentRow), false);
                scrollRowToVisible(parentRow);
            }
        }
        return;
    }
    TableView::keyDown(event);
}

}  // namespace platform
