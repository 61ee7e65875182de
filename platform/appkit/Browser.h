#pragma once
// A column browser over a tree that a delegate describes: column 0 lists the root item's children, and each selected
// branch opens the next column with its own children. Columns are asked for their children only when they are
// loaded (loadColumnZero, reloadColumn, or a selection that opens a branch), so a delegate can list them lazily and
// reload a column once its children arrive.
//
// Items are whatever the delegate hands out (std::any); the browser keeps only the item whose children a column shows.
//
// Each column scrolls its rows on its own, and the columns scroll sideways when they are wider than the view: by the
// wheel (over a column: its rows; sideways or with Shift: the columns), by the keys (a row or column chosen by the
// arrows is scrolled into view, Page Up/Down, Home and End move a page or to an end of the column), and by scroll bars
// drawn where there is more than fits (a click in a bar moves its thumb there, a drag moves it along). A column opened
// by a selection is scrolled into view.
#include <any>
#include <functional>
#include <memory>
#include <vector>

#include "platform/appkit/Control.h"
#include "platform/foundation/IndexSet.h"
#include "platform/graphics/Image.h"

namespace platform {

class Browser;
class Menu;

// One entry as the browser shows it: a title, an image (the cell's) and whether it is a leaf (no column opens from it).
class BrowserCell : public Cell {
public:
    BrowserCell() = default;
    std::string className() const override { return "BrowserCell"; }
    bool isLeaf() const { return leaf_; }
    void setLeaf(bool on) { leaf_ = on; }
    // The value the delegate gave for the item (typically its text); the title is what is drawn.
    const std::any& objectValue() const { return objectValue_; }
    void setObjectValue(std::any value) { objectValue_ = std::move(value); }

private:
    bool leaf_ = false;
    std::any objectValue_;
};

class BrowserDelegate {
public:
    virtual ~BrowserDelegate() = default;
    virtual std::any rootItem(Browser&) = 0;
    virtual long numberOfChildren(Browser&, const std::any& item) = 0;
    virtual std::any child(Browser&, long index, const std::any& item) = 0;
    virtual bool isLeafItem(Browser&, const std::any& item) = 0;
    virtual std::any objectValue(Browser&, const std::any&) { return {}; }
    virtual void willDisplayCell(Browser&, BrowserCell&, long /*row*/, long /*column*/) {}
};

class Browser : public Control {
public:
    explicit Browser(Rect frame = {});
    std::string className() const override { return "Browser"; }
    bool acceptsFirstResponder() const override { return true; }

    std::shared_ptr<BrowserDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<BrowserDelegate>& delegate) { delegate_ = delegate; }
    // Makes the cells the browser shows (a subclass of BrowserCell); plain BrowserCells when unset.
    void setCellFactory(std::function<std::shared_ptr<BrowserCell>()> factory) { cellFactory_ = std::move(factory); }
    bool sendsActionOnArrowKeys() const { return sendsActionOnArrowKeys_; }
    void setSendsActionOnArrowKeys(bool on) { sendsActionOnArrowKeys_ = on; }
    Selector doubleAction;
    double columnWidth() const { return columnWidth_; }
    void setColumnWidth(double width) { columnWidth_ = width > 1 ? width : 1; }
    static constexpr double kRowHeight = 20;

    // Forgets every column and loads column 0 from the root item.
    void loadColumnZero();
    // Asks the column's item for its children again; later columns close, the column's selection keeps the rows that
    // still exist. Nothing for a column that is not loaded.
    void reloadColumn(long column);
    long numberOfColumns() const { return static_cast<long>(columns_.size()); }
    long lastColumn() const { return numberOfColumns() - 1; }
    // The number of rows the column had when it was last loaded (0 for a column that is not loaded).
    long numberOfRows(long column) const;
    // The item of a row (asked of the delegate), or nothing outside the loaded rows.
    std::any itemAt(long row, long column) const;
    // A fresh cell of the row, filled as it is drawn (object value, title, leaf, then the delegate's touches).
    std::shared_ptr<BrowserCell> loadedCell(long row, long column);

    // Selecting: later columns close; a single branch selected opens the next column. Rows outside the column are
    // dropped; an empty set clears the column's selection.
    void selectRowIndexes(const IndexSet& rows, long column);
    void selectRow(long row, long column) { selectRowIndexes(IndexSet{row}, column); }
    const IndexSet& selectedRowIndexes(long column) const;
    // The index paths of the selection: the single selected rows of the earlier columns, then each row selected in the
    // last column that has a selection. Empty without a selection.
    std::vector<std::vector<long>> selectionIndexPaths() const;
    std::vector<long> selectionIndexPath() const;

    // The column and row of the last click (or context click); -1 when none.
    long clickedColumn() const { return clickedColumn_; }
    long clickedRow() const { return clickedRow_; }
    void setClicked(long column, long row) { clickedColumn_ = column; clickedRow_ = row; }
    // The column and row under a point of the view; -1 outside.
    long columnAtPoint(Point point) const;
    long rowAtPoint(Point point) const;

    bool isFlipped() const override { return true; }
    void draw(GraphicsContext& context, Rect dirtyRect) override;
    void mouseDown(const Event& event) override;
    void mouseDragged(const Event& event) override;
    void mouseUp(const Event& event) override;
    void rightMouseDown(const Event& event) override;
    void keyDown(const Event& event) override;
    void scrollWheel(const Event& event) override;

    static constexpr double kScrollerWidth = 12;
    // How far the columns are scrolled sideways, and a column's rows down (points); each kept within what there is.
    double horizontalScroll() const { return scrollX_; }
    void setHorizontalScroll(double x);
    double verticalScroll(long column) const;
    void setVerticalScroll(long column, double y);
    // The height rows are shown in (less the horizontal scroll bar when one is drawn).
    double rowsHeight() const;
    // Scrolls the column's rows so the row shows, and the columns so the column shows.
    void scrollRowToVisible(long row, long column);
    void scrollColumnToVisible(long column);

private:
    struct Column {
        std::any item;
        long rows = 0;
        IndexSet selection;
        double scrollY = 0;
    };
    enum class Dragging { none, vertical, horizontal };
    bool hasHorizontalScroller() const;
    bool hasVerticalScroller(long column) const;
    double maxHorizontalScroll() const;
    double maxVerticalScroll(long column) const;
    // A click or drag in a scroll bar: moves its thumb to be centred on the point.
    void scrollBarTo(Point point);
    long childCount(const std::any& item);
    void openColumnAfter(long column);
    void clickAt(const Event& event);

    std::weak_ptr<BrowserDelegate> delegate_;
    std::function<std::shared_ptr<BrowserCell>()> cellFactory_;
    std::vector<Column> columns_;
    bool sendsActionOnArrowKeys_ = false;
    double columnWidth_ = 200;
    long clickedColumn_ = -1;
    long clickedRow_ = -1;
    double scrollX_ = 0;
    Dragging dragging_ = Dragging::none;
    long draggingColumn_ = -1;
};

}  // namespace platform
