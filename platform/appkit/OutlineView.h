#pragma once
// An outline view: a view-based table over a tree that a data source describes. The table's rows are the visible
// items (the root's children, and the children of every expanded item, depth first); an expandable item's row shows
// a disclosure triangle left of its outline-column cell, which is indented by its level. Clicking the triangle (or
// Left and Right arrows on the selected row) collapses and expands the item; Option expands or collapses its
// descendants too. Expansion and selection follow items, not rows: they survive reloads as long as the data source
// hands out the same item objects.
//
// Items are shared pointers compared by identity; the empty pointer is the root.
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/appkit/TableView.h"

namespace platform {

class OutlineView;
using OutlineItem = std::shared_ptr<void>;

class OutlineViewDataSource {
public:
    virtual ~OutlineViewDataSource() = default;
    virtual long numberOfChildren(OutlineView&, const OutlineItem& item) = 0;
    virtual OutlineItem child(OutlineView&, long index, const OutlineItem& item) = 0;
    virtual bool isItemExpandable(OutlineView&, const OutlineItem& item) = 0;
};

class OutlineViewDelegate {
public:
    virtual ~OutlineViewDelegate() = default;
    virtual std::shared_ptr<View> viewFor(OutlineView&, TableColumn*, const OutlineItem&) { return nullptr; }
    virtual std::shared_ptr<TableRowView> rowViewFor(OutlineView&, const OutlineItem&) { return nullptr; }
    virtual std::optional<double> heightOfRowByItem(OutlineView&, const OutlineItem&) { return std::nullopt; }
    virtual bool isGroupItem(OutlineView&, const OutlineItem&) { return false; }
    virtual bool shouldSelectItem(OutlineView&, const OutlineItem&) { return true; }
    virtual bool shouldExpandItem(OutlineView&, const OutlineItem&) { return true; }
    virtual bool shouldCollapseItem(OutlineView&, const OutlineItem&) { return true; }
    virtual void outlineViewSelectionDidChange(OutlineView&) {}
    virtual void itemDidExpand(OutlineView&, const OutlineItem&) {}
    virtual void itemDidCollapse(OutlineView&, const OutlineItem&) {}
};

// The triangle of an expandable row; a click toggles the row's item.
class OutlineDisclosureView : public View {
public:
    explicit OutlineDisclosureView(Rect frame = {}) : View(frame) {}
    std::string className() const override { return "OutlineDisclosureView"; }
    bool isFlipped() const override { return true; }
    bool isExpanded() const { return expanded_; }
    void draw(GraphicsContext& context, Rect dirtyRect) override;
    void mouseDown(const Event& event) override;

private:
    friend class OutlineView;
    std::weak_ptr<OutlineView> outline_;
    OutlineItem item_;
    bool expanded_ = false;
};

class OutlineView : public TableView {
public:
    explicit OutlineView(Rect frame = {});
    ~OutlineView() override;
    std::string className() const override { return "OutlineView"; }

    std::shared_ptr<OutlineViewDataSource> outlineDataSource() const { return outlineDataSource_.lock(); }
    void setOutlineDataSource(const std::shared_ptr<OutlineViewDataSource>& ds) { outlineDataSource_ = ds; }
    std::shared_ptr<OutlineViewDelegate> outlineDelegate() const { return outlineDelegate_.lock(); }
    void setOutlineDelegate(const std::shared_ptr<OutlineViewDelegate>& d) { outlineDelegate_ = d; }

    // The column whose cells are indented and carry the triangles (the first one unless set).
    TableColumnPtr outlineTableColumn() const;
    void setOutlineTableColumn(const TableColumnPtr& column) { outlineColumn_ = column; }
    double indentationPerLevel = 16;
    static constexpr double kDisclosureWidth = 16;

    // Asks the data source for the tree again; expanded items that are still there stay expanded, and the selection
    // keeps the items that are still visible.
    void reloadData();
    // Asks again for one item's children (the whole tree for the root).
    void reloadItem(const OutlineItem& item, bool reloadChildren);

    void expandItem(const OutlineItem& item, bool expandChildren = false);
    void collapseItem(const OutlineItem& item, bool collapseChildren = false);
    bool isItemExpanded(const OutlineItem& item) const;
    bool isExpandable(const OutlineItem& item);

    OutlineItem itemAtRow(long row) const;
    long rowForItem(const OutlineItem& item) const;
    long levelForRow(long row) const;
    long levelForItem(const OutlineItem& item) const;
    OutlineItem parentForItem(const OutlineItem& item) const;
    // Where the row's triangle is drawn, in the table's coordinates (empty for a row whose item cannot expand).
    Rect frameOfOutlineCellAtRow(long row) const;

    void keyDown(const Event& event) override;

protected:
    void frameSizeDidChange(Size oldSize) override;

private:
    class Adapter;
    struct Row {
        OutlineItem item;
        OutlineItem parent;
        long level = 0;
        bool expandable = false;
    };
    void rebuildRows();
    void appendChildren(const OutlineItem& parent, long level, std::vector<Row>& rows);
    bool expanded(const OutlineItem& item) const;
    void setExpanded(const OutlineItem& item, bool on);
    std::vector<OutlineItem> childrenOf(const OutlineItem& item);
    void setDescendantsExpanded(const OutlineItem& item, bool on);
    // Moves a realised row's outline cell to its indentation and gives it its triangle.
    void decorateRow(TableRowView& rowView, long row);
    long outlineColumnIndex() const;
    // Rebuilds the rows and tells the table which ones came or went (kept rows keep their views and selection).
    void applyRowChange(long anchorRow, size_t oldCount);

    std::shared_ptr<Adapter> adapter_;
    std::weak_ptr<OutlineViewDataSource> outlineDataSource_;
    std::weak_ptr<OutlineViewDelegate> outlineDelegate_;
    std::weak_ptr<TableColumn> outlineColumn_;
    std::vector<Row> rows_;
    // Expanded items by address; an entry whose item has gone never matches a new item at the same address.
    std::map<const void*, std::weak_ptr<void>> expanded_;
};

using OutlineViewPtr = std::shared_ptr<OutlineView>;

}  // namespace platform
