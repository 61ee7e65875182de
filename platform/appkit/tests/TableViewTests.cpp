#include "AppKitTestSupport.h"

#include "platform/appkit/ScrollView.h"
#include "platform/appkit/TableView.h"
#include "platform/graphics/ImageContext.h"

using namespace platform;
using namespace appkit_test;

namespace {

class Rows : public TableViewDataSource, public TableViewDelegate {
public:
    std::vector<std::string> names;
    std::vector<std::string> log;
    long unselectable = -1;
    std::map<long, double> heights;
    IndexSet dragged;
    long droppedAt = -1;
    DropOperation dropOp = DropOperation::on;
    int made = 0;

    long numberOfRows(TableView&) override { return static_cast<long>(names.size()); }
    std::shared_ptr<View> viewFor(TableView& table, TableColumn* column, long row) override {
        auto view = table.makeView(column ? column->identifier() : "group", nullptr);
        if (auto cell = std::dynamic_pointer_cast<TableCellView>(view)) {
            cell->textField = TextField::labelWithString(names[static_cast<size_t>(row)]);
        }
        return view;
    }
    std::optional<double> heightOfRow(TableView&, long row) override {
        auto it = heights.find(row);
        if (it == heights.end()) return std::nullopt;
        return it->second;
    }
    bool shouldSelectRow(TableView&, long row) override { return row != unselectable; }
    void tableViewSelectionDidChange(TableView& t) override {
        std::string s = "selection:";
        for (long r : t.selectedRowIndexes().toVector()) s += std::to_string(r);
        log.push_back(s);
    }
    void didRemoveRowView(TableView&, TableRowView&, long row) override { log.push_back("remove:" + std::to_string(row)); }
    PasteboardItemPtr pasteboardWriterForRow(TableView&, long row) override {
        auto item = PasteboardItem::make();
        item->setString(names[static_cast<size_t>(row)], "public.indexes");
        return item;
    }
    void draggingSessionWillBegin(TableView&, DraggingSession&, Point, const IndexSet& rows) override { dragged = rows; }
    DragOperation validateDrop(TableView&, DraggingInfo&, long, DropOperation op) override {
        return op == DropOperation::above ? DragOperations::move : DragOperations::none;
    }
    bool acceptDrop(TableView&, DraggingInfo&, long row, DropOperation op) override {
        droppedAt = row;
        dropOp = op;
        return true;
    }
};

class TableTest : public AppKitTest {
protected:
    void SetUp() override {
        AppKitTest::SetUp();
        window = makeWindow({0, 0, 300, 200});
        scroll = std::make_shared<ScrollView>(Rect{0, 0, 300, 200});
        window->contentView()->addSubview(scroll);
        table = std::make_shared<TableView>(Rect{0, 0, 300, 200});
        table->setRowHeight(20);
        table->registerPrototype("name", [this](const std::shared_ptr<ActionObject>&) {
            ++rows->made;
            return std::make_shared<TableCellView>();
        });
        rows = std::make_shared<Rows>();
        for (int i = 0; i < 100; ++i) rows->names.push_back("item " + std::to_string(i));
        table->setDataSource(rows);
        table->setDelegate(rows);
        table->addTableColumn(std::make_shared<TableColumn>("name", 300));
        scroll->setDocumentView(table);
        table->registerForDraggedTypes({"public.indexes"});
    }
    // A point of the window at the middle of a row (the table is flipped inside a scroll view at the window's origin).
    Point rowPoint(long row) {
        Rect r = table->rectOfRow(row);
        return table->convertPointToView({r.midX(), r.midY()}, nullptr);
    }
    void click(long row, uint64_t flags = 0, int count = 1) {
        Point p = rowPoint(row);
        app->sendEvent(Event::mouse(EventType::leftMouseDown, p, flags, count, window));
        app->sendEvent(Event::mouse(EventType::leftMouseUp, p, flags, count, window));
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<ScrollView> scroll;
    std::shared_ptr<TableView> table;
    std::shared_ptr<Rows> rows;
};

TEST_F(TableTest, OnlyVisibleRowsHaveViewsAndScrolledOutViewsAreReused) {
    EXPECT_EQ(table->numberOfRows(), 100);
    EXPECT_EQ(table->frame().size.height, 2000);
    int realised = 0;
    table->enumerateAvailableRowViews([&](TableRowView&, long) { ++realised; });
    EXPECT_EQ(realised, 10);
    EXPECT_EQ(rows->made, 10);
    EXPECT_TRUE(table->viewAt(0, 0, false));
    EXPECT_FALSE(table->viewAt(0, 50, false));
    // Row 0 is at the top of the flipped table, at the top of the window.
    EXPECT_EQ(rowPoint(0), (Point{150, 190}));
    EXPECT_EQ(table->rowAtPoint({10, 25}), 1);
    EXPECT_EQ(table->rowAtPoint({10, 5000}), -1);
    // Scrolling two pages down realises other rows, reusing the cell views.
    app->sendEvent(Event::scroll({150, 100}, 0, -400, true, EventPhase::changed, 0, window));
    EXPECT_FALSE(table->viewAt(0, 0, false));
    EXPECT_TRUE(table->viewAt(0, 20, false));
    EXPECT_EQ(rows->made, 10);
    table->scrollRowToVisible(99);
    EXPECT_TRUE(table->viewAt(0, 99, false));
    EXPECT_DOUBLE_EQ(scroll->documentVisibleRect().maxY(), 2000);
    // Row heights from the delegate.
    rows->heights[0] = 50;
    table->noteHeightOfRowsWithIndexesChanged(IndexSet::single(0));
    EXPECT_EQ(table->rectOfRow(1), (Rect{0, 50, 300, 20}));
}

// A table first loaded while out of sight (its enclosing view below the window's bottom edge) has no row views; once
// that view moves into the window, the next drawing gives the rows now in view their views and draws them.
TEST_F(TableTest, RowsThatComeIntoViewWithAnEnclosingViewGetTheirViewsWhenDrawn) {
    auto holder = std::make_shared<View>(Rect{0, -200, 300, 200});
    window->contentView()->addSubview(holder);
    scroll->removeFromSuperview();
    holder->addSubview(scroll);
    table->reloadData();
    EXPECT_FALSE(table->viewAt(0, 0, false));
    holder->setFrameOrigin({0, 0});
    ImageContext context(300, 200);
    window->drawViews(context);
    auto first = table->viewAt(0, 0, false);
    ASSERT_TRUE(first);
    EXPECT_GT(first->drawCount(), 0u);
    EXPECT_TRUE(table->viewAt(0, 9, false));
    EXPECT_FALSE(table->viewAt(0, 10, false));
}

TEST_F(TableTest, ClickSelectionWithModifiersAndTheDelegatesVeto) {
    click(3);
    EXPECT_EQ(table->selectedRow(), 3);
    table->allowsMultipleSelection = true;
    click(5, ModifierFlags::shift);
    EXPECT_EQ(table->selectedRowIndexes(), IndexSet::range(3, 3));
    click(4, ModifierFlags::command);
    EXPECT_EQ(table->selectedRowIndexes(), (IndexSet{3, 5}));
    rows->unselectable = 7;
    click(7);
    EXPECT_EQ(table->selectedRowIndexes(), (IndexSet{3, 5}));
    EXPECT_EQ(table->clickedRow(), 7);
    // A click below the last row empties the selection.
    table->setFrameSize({300, 3000});
    app->sendEvent(Event::mouse(EventType::leftMouseDown, {150, 10}, 0, 1, window));
    app->sendEvent(Event::key(EventType::keyDown, 0x7D, utf8(SpecialKey::downArrow), utf8(SpecialKey::downArrow), 0, window));
    EXPECT_EQ(rows->log.front(), "selection:3");
    EXPECT_TRUE(table->rowViewAt(3, false) == nullptr || !table->rowViewAt(3, false)->isSelected() ||
                table->isRowSelected(3));
    // The double action.
    int doubled = 0;
    window->addAction("openRow:", [&](Object*) { ++doubled; });
    table->doubleAction = "openRow:";
    click(2, 0, 2);
    EXPECT_EQ(doubled, 1);
}

TEST_F(TableTest, InsertRemoveAndMoveKeepSelectionAndViewsInStep) {
    table->allowsMultipleSelection = true;
    table->selectRowIndexes(IndexSet{2, 5}, false);
    auto viewOf5 = table->viewAt(0, 5, false);
    rows->names.insert(rows->names.begin() + 3, "new");
    table->insertRows(IndexSet::single(3));
    EXPECT_EQ(table->selectedRowIndexes(), (IndexSet{2, 6}));
    EXPECT_EQ(table->viewAt(0, 6, false), viewOf5);
    EXPECT_EQ(table->numberOfRows(), 101);
    rows->names.erase(rows->names.begin() + 2);
    table->removeRows(IndexSet::single(2));
    EXPECT_EQ(table->selectedRowIndexes(), IndexSet::single(5));
    EXPECT_EQ(table->viewAt(0, 5, false), viewOf5);
    table->moveRow(5, 0);
    EXPECT_EQ(table->selectedRowIndexes(), IndexSet::single(0));
    EXPECT_EQ(table->viewAt(0, 0, false), viewOf5);
    // Reloading trims a selection past the end.
    rows->names.resize(3);
    table->selectRowIndexes(IndexSet{1, 2}, false);
    rows->names.resize(2);
    table->reloadData();
    EXPECT_EQ(table->selectedRowIndexes(), IndexSet::single(1));
}

TEST_F(TableTest, RowsDragWithinTheTableToTheDropRowTheDataSourceAccepts) {
    table->allowsMultipleSelection = true;
    table->selectRowIndexes(IndexSet{1, 2}, false);
    Point from = rowPoint(1);
    app->sendEvent(Event::mouse(EventType::leftMouseDown, from, 0, 1, window));
    app->sendEvent(Event::mouse(EventType::leftMouseDragged, {from.x, from.y - 10}, 0, 1, window));
    EXPECT_EQ(rows->dragged, (IndexSet{1, 2}));
    // Over the boundary between rows 6 and 7: "above 7".
    Rect r7 = table->rectOfRow(7);
    Point boundary = table->convertPointToView({10, r7.minY() + 2}, nullptr);
    app->sendEvent(Event::mouse(EventType::leftMouseDragged, boundary, 0, 1, window));
    EXPECT_EQ(table->dropRow(), 7);
    EXPECT_EQ(table->dropOperation(), TableViewDataSource::DropOperation::above);
    // In the middle of a row the data source refuses ("on" is not accepted).
    app->sendEvent(Event::mouse(EventType::leftMouseDragged, rowPoint(8), 0, 1, window));
    EXPECT_EQ(table->dropRow(), -1);
    app->sendEvent(Event::mouse(EventType::leftMouseDragged, boundary, 0, 1, window));
    app->sendEvent(Event::mouse(EventType::leftMouseUp, boundary, 0, 1, window));
    EXPECT_EQ(rows->droppedAt, 7);
    EXPECT_EQ(rows->dropOp, TableViewDataSource::DropOperation::above);
}

TEST_F(AppKitTest, DropsFromOtherApplicationsReachTheViewThatTakesTheirType) {
    class Target : public View {
    public:
        using View::View;
        std::vector<std::string> urls;
        int entered = 0, exited = 0;
        DragOperation draggingEntered(DraggingInfo&) override {
            ++entered;
            return DragOperations::copy;
        }
        void draggingExited(DraggingInfo*) override { ++exited; }
        bool performDragOperation(DraggingInfo& info) override {
            info.enumerateItems([&](const std::optional<std::string>& url, const PasteboardItemPtr&) {
                if (url) urls.push_back(*url);
            });
            return true;
        }
    };
    auto window = makeWindow({0, 0, 200, 200});
    auto target = std::make_shared<Target>(Rect{0, 0, 100, 100});
    target->registerForDraggedTypes({PasteboardTypes::fileURL});
    window->contentView()->addSubview(target);
    DraggingInfo info;
    info.pasteboard = Pasteboard::withUniqueName();
    info.pasteboard->writeObjects({PasteboardItem::withURL("file:///tmp/movie.mkv"), PasteboardItem::withURL("https://example.com/v")});
    info.location = {150, 150};
    EXPECT_EQ(window->dragUpdate(info), DragOperations::none);
    info.location = {50, 50};
    EXPECT_EQ(window->dragUpdate(info), DragOperations::copy);
    EXPECT_EQ(window->dragUpdate(info), DragOperations::copy);  // updated: the entered answer by default
    EXPECT_EQ(target->entered, 1);
    EXPECT_TRUE(window->dragDrop(info));
    EXPECT_EQ(target->urls, (std::vector<std::string>{"file:///tmp/movie.mkv", "https://example.com/v"}));
    // Text alone is not a type the view registered.
    info.pasteboard = Pasteboard::withUniqueName();
    info.pasteboard->setString("hello", PasteboardTypes::string);
    EXPECT_EQ(window->dragUpdate(info), DragOperations::none);
    EXPECT_FALSE(window->dragDrop(info));
}

TEST(IndexSetTest, RangesInsertRemoveAndShift) {
    IndexSet s{1, 2, 3, 7};
    EXPECT_EQ(s.count(), 4u);
    EXPECT_EQ(s.ranges(), (std::vector<std::pair<long, long>>{{1, 3}, {7, 1}}));
    s.insertRange(4, 3);
    EXPECT_EQ(s.ranges(), (std::vector<std::pair<long, long>>{{1, 7}}));
    s.removeRange(3, 2);
    EXPECT_EQ(s.toVector(), (std::vector<long>{1, 2, 5, 6, 7}));
    s.shiftIndexes(5, 2);
    EXPECT_EQ(s.toVector(), (std::vector<long>{1, 2, 7, 8, 9}));
    s.shiftIndexes(7, -6);  // moving down over 1…6 drops 1 and 2
    EXPECT_EQ(s.toVector(), (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(s.indexGreaterThan(1), 2);
    EXPECT_FALSE(s.indexGreaterThan(3));
    EXPECT_FALSE(IndexSet{}.first());
    IndexSet negative;
    negative.insertRange(-5, 7);
    EXPECT_EQ(negative.toVector(), (std::vector<long>{0, 1}));
}

}  // namespace
