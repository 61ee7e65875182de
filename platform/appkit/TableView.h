#pragma once
// View-based tables: a data source gives the number of rows, a delegate gives a cell view per column and row (made
// from prototypes registered by identifier and reused), an optional row view, row heights, selection rules and drop
// handling. Only the rows inside the visible area have views. The table is flipped: row 0 is at the top.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Control.h"
#include "platform/appkit/TextField.h"
#include "platform/foundation/IndexSet.h"

namespace platform {

class TableView;

class TableColumn : public ActionObject {
public:
    explicit TableColumn(std::string identifier = "", double width = 100) : identifier_(std::move(identifier)), width_(width) {}
    std::string className() const override { return "TableColumn"; }
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string id) { identifier_ = std::move(id); }
    const std::string& title() const { return title_; }
    void setTitle(std::string t) { title_ = std::move(t); }
    double width() const { return width_; }
    void setWidth(double w);
    double minWidth = 10;
    double maxWidth = 1e6;
    bool isHidden() const { return hidden_; }
    void setHidden(bool on);
    std::shared_ptr<TableView> tableView() const { return tableView_.lock(); }

private:
    friend class TableView;
    std::string identifier_;
    std::string title_;
    double width_;
    bool hidden_ = false;
    std::weak_ptr<TableView> tableView_;
};

using TableColumnPtr = std::shared_ptr<TableColumn>;

class TableRowView : public View {
public:
    enum class SelectionHighlightStyle { none = -1, regular = 0, sourceList = 1 };
    explicit TableRowView(Rect frame = {}) : View(frame) {}
    std::string className() const override { return "TableRowView"; }
    bool isFlipped() const override { return true; }
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool on);
    bool isGroupRowStyle() const { return groupRow_; }
    void setGroupRowStyle(bool on) { groupRow_ = on; setNeedsDisplay(true); }
    bool isEmphasized() const { return emphasized_; }
    void setEmphasized(bool on) { emphasized_ = on; setNeedsDisplay(true); }
    SelectionHighlightStyle selectionHighlightStyle() const { return highlightStyle_; }
    void setSelectionHighlightStyle(SelectionHighlightStyle s) { highlightStyle_ = s; setNeedsDisplay(true); }
    std::optional<Color> backgroundColor;
    // The row it shows, or -1.
    long row() const { return row_; }
    long numberOfColumns() const;
    std::shared_ptr<View> viewAtColumn(long column) const;

    // Drawing: the background, then the selection when the row is selected.
    void draw(GraphicsContext& context, Rect dirtyRect) override;
    virtual void drawBackground(GraphicsContext& context, Rect dirtyRect);
    virtual void drawSelection(GraphicsContext& context, Rect dirtyRect);

private:
    friend class TableView;
    bool selected_ = false;
    bool groupRow_ = false;
    bool emphasized_ = true;
    SelectionHighlightStyle highlightStyle_ = SelectionHighlightStyle::regular;
    long row_ = -1;
    std::vector<std::shared_ptr<View>> cells_;  // one per column (null for none)
};

class TableCellView : public View {
public:
    explicit TableCellView(Rect frame = {}) : View(frame) {}
    std::string className() const override { return "TableCellView"; }
    std::shared_ptr<TextField> textField;
    std::shared_ptr<View> imageView;
    std::any objectValue;
    enum class BackgroundStyle { normal = 0, emphasized = 1, raised = 2, lowered = 3 };
    BackgroundStyle backgroundStyle = BackgroundStyle::normal;
};

class TableViewDataSource {
public:
    enum class DropOperation { on = 0, above = 1 };
    virtual ~TableViewDataSource() = default;
    virtual long numberOfRows(TableView&) = 0;
    virtual std::any objectValue(TableView&, TableColumn*, long row) { return {}; }
    // Drag source: the pasteboard item that stands for a row (none: the row cannot be dragged).
    virtual PasteboardItemPtr pasteboardWriterForRow(TableView&, long row) { return nullptr; }
    virtual void draggingSessionWillBegin(TableView&, DraggingSession&, Point, const IndexSet& rows) {}
    virtual void draggingSessionEnded(TableView&, DraggingSession&, Point, DragOperation) {}
    // Drop target.
    virtual DragOperation validateDrop(TableView&, DraggingInfo&, long row, DropOperation) { return DragOperations::none; }
    virtual bool acceptDrop(TableView&, DraggingInfo&, long row, DropOperation) { return false; }
};

class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    virtual std::shared_ptr<View> viewFor(TableView&, TableColumn*, long row) { return nullptr; }
    virtual std::shared_ptr<TableRowView> rowViewForRow(TableView&, long row) { return nullptr; }
    virtual std::optional<double> heightOfRow(TableView&, long row) { return std::nullopt; }
    virtual bool isGroupRow(TableView&, long row) { return false; }
    virtual bool shouldSelectRow(TableView&, long row) { return true; }
    virtual bool selectionShouldChange(TableView&) { return true; }
    virtual IndexSet selectionIndexesForProposedSelection(TableView&, const IndexSet& proposed) { return proposed; }
    virtual void tableViewSelectionDidChange(TableView&) {}
    virtual void didAddRowView(TableView&, TableRowView&, long row) {}
    virtual void didRemoveRowView(TableView&, TableRowView&, long row) {}
};

class TableView : public Control, public DraggingSource {
public:
    explicit TableView(Rect frame = {});
    std::string className() const override { return "TableView"; }
    bool isFlipped() const override { return true; }
    bool acceptsFirstResponder() const override { return true; }

    std::shared_ptr<TableViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(const std::shared_ptr<TableViewDataSource>& ds) { dataSource_ = ds; }
    std::shared_ptr<TableViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<TableViewDelegate>& d) { delegate_ = d; }

    // Columns
    const std::vector<TableColumnPtr>& tableColumns() const { return columns_; }
    void addTableColumn(const TableColumnPtr& column);
    void removeTableColumn(const TableColumnPtr& column);
    long numberOfColumns() const { return static_cast<long>(columns_.size()); }
    long columnWithIdentifier(const std::string& identifier) const;
    TableColumnPtr tableColumnWithIdentifier(const std::string& identifier) const;

    // Geometry
    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double h);
    Size intercellSpacing() const { return intercellSpacing_; }
    void setIntercellSpacing(Size s) { intercellSpacing_ = s; tile(); }
    long numberOfRows() const { return numberOfRows_; }
    Rect rectOfRow(long row) const;
    Rect rectOfColumn(long column) const;
    Rect frameOfCellAtColumn(long column, long row) const;
    long rowAtPoint(Point point) const;
    long columnAtPoint(Point point) const;
    // Rows that meet the rectangle (first, count).
    std::pair<long, long> rowsInRect(Rect rect) const;

    // Data
    void reloadData();
    void reloadData(const IndexSet& rows, const IndexSet& columns);
    void noteNumberOfRowsChanged();
    void noteHeightOfRowsWithIndexesChanged(const IndexSet& rows);
    void beginUpdates() { ++updateDepth_; }
    void endUpdates();
    void insertRows(const IndexSet& rows);
    void removeRows(const IndexSet& rows);
    void moveRow(long from, long to);

    // Views
    // A cell view from the prototype registered under the identifier (a reused one when available).
    std::shared_ptr<View> makeView(const std::string& identifier, const std::shared_ptr<ActionObject>& owner);
    using Prototype = std::function<std::shared_ptr<View>(const std::shared_ptr<ActionObject>& owner)>;
    void registerPrototype(const std::string& identifier, Prototype prototype);
    std::vector<std::string> registeredIdentifiers() const;
    std::shared_ptr<View> viewAt(long column, long row, bool makeIfNecessary);
    std::shared_ptr<TableRowView> rowViewAt(long row, bool makeIfNecessary);
    long rowForView(const View& view) const;
    long columnForView(const View& view) const;
    void enumerateAvailableRowViews(const std::function<void(TableRowView&, long row)>& body);

    // Selection
    long selectedRow() const;
    const IndexSet& selectedRowIndexes() const { return selection_; }
    long numberOfSelectedRows() const { return static_cast<long>(selection_.count()); }
    bool isRowSelected(long row) const { return selection_.contains(row); }
    // Selects the rows (added to the current selection when extending). Tells the delegate when it changed.
    void selectRowIndexes(const IndexSet& rows, bool extend);
    void deselectRow(long row);
    void deselectAll(Object* sender = nullptr);
    void selectAll(Object* sender = nullptr);
    bool allowsMultipleSelection = false;
    bool allowsEmptySelection = true;
    TableRowView::SelectionHighlightStyle selectionHighlightStyle = TableRowView::SelectionHighlightStyle::regular;
    long clickedRow() const { return clickedRow_; }
    long clickedColumn() const { return clickedColumn_; }
    Selector doubleAction;

    void scrollRowToVisible(long row);

    // Appearance
    std::optional<Color> backgroundColor;
    bool usesAlternatingRowBackgroundColors = false;

    // Drags
    void setDraggingSourceOperationMask(DragOperation mask, bool local);
    DragOperation sourceOperationMask(DraggingSession&, Context context) override;
    void draggingSessionEnded(DraggingSession& session, Point screenPoint, DragOperation operation) override;
    // The drop target the data source agreed to (row, operation), shown as a line or a frame.
    void setDropRow(long row, TableViewDataSource::DropOperation operation);
    long dropRow() const { return dropRow_; }
    TableViewDataSource::DropOperation dropOperation() const { return dropOperation_; }
    DragOperation draggingEntered(DraggingInfo& info) override;
    DragOperation draggingUpdated(DraggingInfo& info) override;
    void draggingExited(DraggingInfo* info) override;
    bool performDragOperation(DraggingInfo& info) override;

    // Events. A press on a row selects it (Ctrl and Shift extend), makes the table first responder and, the second
    // time, sends the double action; a drag from it moves the rows; the clicks on the labels in the cells are the
    // table's (a label that is neither editable nor selectable is refused as a responder of its own).
    bool validateProposedFirstResponder(Responder& responder, const Event* event) override;
    void mouseDown(const Event& event) override;
    void mouseDragged(const Event& event) override;
    void mouseUp(const Event& event) override;
    void keyDown(const Event& event) override;
    // Taking or giving up the keys redraws the selected rows: their selection looks different without the keys.
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void draw(GraphicsContext& context, Rect dirtyRect) override;
    void layout() override;
    void viewDidMoveToSuperview() override;
    void viewDidMoveToWindow() override;

    // Lays the rows out again and realises the visible ones.
    void tile();

    static inline const std::string selectionDidChangeNotification = "NSTableViewSelectionDidChangeNotification";

protected:
    void frameSizeDidChange(Size oldSize) override;

private:
    void recomputeHeights();
    Rect visibleArea() const;
    void realiseRows();
    void dropRowView(long row);
    void recycle(const std::shared_ptr<View>& view);
    std::shared_ptr<TableRowView> makeRowView(long row);
    void updateRowSelection();
    void setSelection(const IndexSet& rows, bool notify);
    DragOperation updateDrop(DraggingInfo& info);

    std::weak_ptr<TableViewDataSource> dataSource_;
    std::weak_ptr<TableViewDelegate> delegate_;
    std::vector<TableColumnPtr> columns_;
    double rowHeight_ = 24;
    Size intercellSpacing_{3, 0};
    long numberOfRows_ = 0;
    std::vector<double> rowTops_;  // numberOfRows_ + 1 entries
    std::map<long, std::shared_ptr<TableRowView>> rowViews_;
    std::map<std::string, Prototype> prototypes_;
    std::map<std::string, std::vector<std::shared_ptr<View>>> reusePool_;
    IndexSet selection_;
    long anchorRow_ = -1;
    long clickedRow_ = -1;
    long clickedColumn_ = -1;
    int updateDepth_ = 0;
    bool dragTried_ = false;
    Point mouseDownPoint_;
    bool narrowsOnMouseUp_ = false;  // the press kept a multiple selection that a release without a drag narrows
    DragOperation localMask_ = DragOperations::every;
    DragOperation externalMask_ = DragOperations::copy;
    long dropRow_ = -1;
    TableViewDataSource::DropOperation dropOperation_ = TableViewDataSource::DropOperation::on;
};

using TableViewPtr = std::shared_ptr<TableView>;

}  // namespace platform
