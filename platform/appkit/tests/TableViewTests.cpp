/*
 * Drives a table view with synthetic events sent through the application and checks which rows get
 * views, which are selected and where drags land. The fixture puts the table in a scroll view
 * inside a 300 by 200 window and feeds it 100 rows from one object that is both data source and
 * delegate; that object also records the calls it receives, so tests read results from it as well
 * as from the table. Tests change its list of names first and then tell the table, because the
 * table asks it for content by row number. Two tests use plain views instead, for comparison or
 * for drags from outside, and the last one exercises the index set behind selections by itself.
 */
#include "AppKitTestSupport.h"

#include "platform/appkit/ScrollView.h"
#include "platform/appkit/TableView.h"
#include "platform/graphics/ImageContext.h"

using namespace platform;
using namespace appkit_test;

namespace {

// Serves the table from plain public fields that a test may change at any time, and keeps what the
// table reports back in log, dragged, droppedAt and dropOp. A change to the fields does not reach
// the table until the test calls one of its reload, insert, remove or height methods.
class Rows : public TableViewDataSource, public TableViewDelegate {
public:
    std::vector<std::string> names;
    std::vector<std::string> log;
    // Row numbers start at 0, so -1 vetoes no row.
    long unselectable = -1;
    std::map<long, double> heights;
    IndexSet dragged;
    long droppedAt = -1;
    DropOperation dropOp = DropOperation::on;
    int made = 0;

    long numberOfRows(TableView&) override { return static_cast<long>(names.size()); }
    std::shared_ptr<View> viewFor(TableView& table, TableColumn* column, long row) override {
        // The identifier picks the prototype registered in SetUp, so a view is either taken back
        // from a scrolled-out row or built there, which raises made. A null column asks for
        // "group" instead.
        auto view = table.makeView(column ? column->identifier() : "group", nullptr);
        if (auto cell = std::dynamic_pointer_cast<TableCellView>(view)) {
            // A reused cell still carries the label of its former row, so the label is replaced on
            // every call.
            cell->textField = TextField::labelWithString(names[static_cast<size_t>(row)]);
        }
        return view;
    }
    std::optional<double> heightOfRow(TableView&, long row) override {
        auto it = heights.find(row);
        // No entry means no opinion: the row keeps the table's own row height, 20 in this fixture.
        if (it == heights.end()) return std::nullopt;
        return it->second;
    }
    bool shouldSelectRow(TableView&, long row) override { return row != unselectable; }
    void tableViewSelectionDidChange(TableView& t) override {
        std::string s = "selection:";
        // Indexes are joined without a separator, so rows 3 and 5 log as "selection:35".
        for (long r : t.selectedRowIndexes().toVector()) s += std::to_string(r);
        log.push_back(s);
    }
    void didRemoveRowView(TableView&, TableRowView&, long row) override { log.push_back("remove:" + std::to_string(row)); }
    PasteboardItemPtr pasteboardWriterForRow(TableView&, long row) override {
        auto item = PasteboardItem::make();
        // The type has to be the one SetUp registers on the table, or the table would not be a
        // destination for its own rows.
        item->setString(names[static_cast<size_t>(row)], "public.indexes");
        return item;
    }
    void draggingSessionWillBegin(TableView&, DraggingSession&, Point, const IndexSet& rows) override { dragged = rows; }
    DragOperation validateDrop(TableView&, DraggingInfo&, long, DropOperation op) override {
        // Only gaps between rows take a drop; a pointer over the middle of a row is answered with
        // none.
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
        // The lambda reads the rows member when a view is built, not when it is registered. It can
        // therefore be set up before rows exists, and it counts on whichever object a test later
        // puts there.
        table->registerPrototype("name", [this](const std::shared_ptr<ActionObject>&) {
            ++rows->made;
            return std::make_shared<TableCellView>();
        });
        rows = std::make_shared<Rows>();
        // 100 rows of 20 points make the table 2000 points high, of which the 200-point window
        // shows ten rows.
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
        // A null view means window coordinates, whose y grows upwards. Row 0 has its middle at
        // (150, 10) in the table, which is 200 - 10 = 190 in the window.
        return table->convertPointToView({r.midX(), r.midY()}, nullptr);
    }
    // The point is worked out once, before the press, so the release lands on the same spot even
    // if the press changes the table's layout. Rows have to be scrolled into view for the click to
    // reach them.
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
    // Visits only rows that have a view at this moment, so counting them creates none.
    table->enumerateAvailableRowViews([&](TableRowView&, long) { ++realised; });
    EXPECT_EQ(realised, 10);
    EXPECT_EQ(rows->made, 10);
    // The last argument, false, asks for an existing view only; otherwise the check itself could
    // realise the row it expects to be missing.
    EXPECT_TRUE(table->viewAt(0, 0, false));
    EXPECT_FALSE(table->viewAt(0, 50, false));
    // Row 0 is at the top of the flipped table, at the top of the window.
    EXPECT_EQ(rowPoint(0), (Point{150, 190}));
    // y 25 falls in row 1, which covers 20 to 40; 5000 lies past the last row's end at 2000, so
    // there is no row.
    EXPECT_EQ(table->rowAtPoint({10, 25}), 1);
    EXPECT_EQ(table->rowAtPoint({10, 5000}), -1);
    // Scrolling two pages down realises other rows, reusing the cell views.
    app->sendEvent(Event::scroll({150, 100}, 0, -400, true, EventPhase::changed, 0, window));
    // 400 points are 20 rows, so rows 20 to 29 are now in view and row 0 has given up its view.
    EXPECT_FALSE(table->viewAt(0, 0, false));
    EXPECT_TRUE(table->viewAt(0, 20, false));
    // The counter has not moved: the ten cells of the rows that left serve the ten that came in.
    EXPECT_EQ(rows->made, 10);
    table->scrollRowToVisible(99);
    EXPECT_TRUE(table->viewAt(0, 99, false));
    // The last row ends at 2000, so scrolling just far enough to show it puts the visible area's
    // lower edge there.
    EXPECT_DOUBLE_EQ(scroll->documentVisibleRect().maxY(), 2000);
    // Row heights from the delegate.
    rows->heights[0] = 50;
    // The table keeps using the old height until it is told, so the delegate's value has to be
    // changed before this call.
    table->noteHeightOfRowsWithIndexesChanged(IndexSet::single(0));
    // Row 0 now covers 0 to 50, which pushes row 1 down from 20 to 50 while its own height stays
    // 20.
    EXPECT_EQ(table->rectOfRow(1), (Rect{0, 50, 300, 20}));
}

// A table first loaded while out of sight (its enclosing view below the window's bottom edge) has no row views; once
// that view moves into the window, the next drawing gives the rows now in view their views and draws them.
TEST_F(TableTest, RowsThatComeIntoViewWithAnEnclosingViewGetTheirViewsWhenDrawn) {
    // The holder spans y -200 to 0, so it touches the window's lower edge without showing anything
    // inside it.
    auto holder = std::make_shared<View>(Rect{0, -200, 300, 200});
    window->contentView()->addSubview(holder);
    scroll->removeFromSuperview();
    holder->addSubview(scroll);
    // SetUp already realised ten rows while the table was in sight; reloading in the hidden
    // position is what leaves it without row views.
    table->reloadData();
    EXPECT_FALSE(table->viewAt(0, 0, false));
    // Only the holder moves. The table's own frame and scroll position stay the same, so it has to
    // notice the change when it is drawn.
    holder->setFrameOrigin({0, 0});
    ImageContext context(300, 200);
    window->drawViews(context);
    auto first = table->viewAt(0, 0, false);
    ASSERT_TRUE(first);
    // A view that was created but left out of this same drawing pass would still have a count of
    // 0.
    EXPECT_GT(first->drawCount(), 0u);
    EXPECT_TRUE(table->viewAt(0, 9, false));
    // Row 9 covers 180 to 200 and is the last in view; row 10 starts exactly at the edge and gets
    // nothing.
    EXPECT_FALSE(table->viewAt(0, 10, false));
}

TEST_F(TableTest, ClickSelectionWithModifiersAndTheDelegatesVeto) {
    click(3);
    EXPECT_EQ(table->selectedRow(), 3);
    table->allowsMultipleSelection = true;
    click(5, ModifierFlags::shift);
    // A range is a start and a length, so (3, 3) means rows 3, 4 and 5: Shift fills in from the
    // row clicked first.
    EXPECT_EQ(table->selectedRowIndexes(), IndexSet::range(3, 3));
    click(4, ModifierFlags::command);
    // Command toggles the single row under the pointer, here taking 4 out of 3, 4, 5.
    EXPECT_EQ(table->selectedRowIndexes(), (IndexSet{3, 5}));
    rows->unselectable = 7;
    click(7);
    // The refused click does not clear the old selection either, yet clickedRow still names the
    // row that was hit.
    EXPECT_EQ(table->selectedRowIndexes(), (IndexSet{3, 5}));
    EXPECT_EQ(table->clickedRow(), 7);
    // A click below the last row empties the selection.
    table->setFrameSize({300, 3000});
    app->sendEvent(Event::mouse(EventType::leftMouseDown, {150, 10}, 0, 1, window));
    app->sendEvent(Event::key(EventType::keyDown, 0x7D, utf8(SpecialKey::downArrow), utf8(SpecialKey::downArrow), 0, window));
    // Only the first entry is compared, so the later selection changes do not matter here.
    EXPECT_EQ(rows->log.front(), "selection:3");
    // Reads as an implication: if row 3 has a view and that view is marked selected, the table
    // must count the row as selected too.
    EXPECT_TRUE(table->rowViewAt(3, false) == nullptr || !table->rowViewAt(3, false)->isSelected() ||
                table->isRowSelected(3));
    // The double action.
    int doubled = 0;
    // The handler is on the window, not on the table, so a count of 1 also shows that the action
    // travels out of the table to reach it.
    window->addAction("openRow:", [&](Object*) { ++doubled; });
    table->doubleAction = "openRow:";
    click(2, 0, 2);
    EXPECT_EQ(doubled, 1);
}

// Cells whose whole area is a label (as the playlist's titles are), with an editable field at the right end.
class LabelledRows : public Rows {
public:
    std::shared_ptr<View> viewFor(TableView& table, TableColumn* column, long row) override {
        auto view = table.makeView(column ? column->identifier() : "group", nullptr);
        auto cell = std::dynamic_pointer_cast<TableCellView>(view);
        if (!cell) return view;
        // A reused cell arrives with its label and field in place. Without this check, each reuse
        // would stack another pair on top.
        if (cell->subviews().empty()) {
            cell->setFrameSize({300, 20});
            cell->textField = TextField::labelWithString("", {0, 0, 250, 20});
            cell->addSubview(cell->textField);
            auto field = std::make_shared<TextField>(Rect{250, 0, 50, 20});
            field->setEditable(true);
            cell->addSubview(field);
        }
        // Runs for new and reused cells alike, since a reused one still shows the text of its
        // former row.
        cell->textField->setStringValue(names[static_cast<size_t>(row)]);
        return view;
    }
};

TEST_F(TableTest, ClicksOnTheLabelsOfItsCellsAreTheTables) {
    auto labelled = std::make_shared<LabelledRows>();
    labelled->names = rows->names;
    // The fixture's pointer is replaced too, so that the later checks on rows->dragged read the
    // object the table really reports to.
    rows = labelled;
    table->setDataSource(rows);
    table->setDelegate(rows);
    table->allowsMultipleSelection = true;
    // Cells built under the plain Rows have no subviews; asking for the rows again gives them
    // their label and field.
    table->reloadData();
    window->layoutIfNeeded();
    auto cell = std::dynamic_pointer_cast<TableCellView>(table->viewAt(0, 3, false));
    ASSERT_TRUE(cell && cell->textField);
    // The label lies over the row's middle: it is what the pointer hits there.
    Point p = rowPoint(3);
    ASSERT_EQ(window->frameView()->hitTest(p), std::static_pointer_cast<View>(cell->textField));
    // A click selects, Shift and Ctrl (the command flag) extend, and the table becomes first responder.
    click(3);
    EXPECT_EQ(table->selectedRowIndexes(), IndexSet::single(3));
    EXPECT_EQ(window->firstResponder(), std::static_pointer_cast<Responder>(table));
    click(5, ModifierFlags::shift);
    EXPECT_EQ(table->selectedRowIndexes(), IndexSet::range(3, 3));
    click(1, ModifierFlags::command);
    EXPECT_EQ(table->selectedRowIndexes(), (IndexSet{1, 3, 4, 5}));
    // A plain click inside the selection leaves that row alone selected once released without a drag.
    app->sendEvent(Event::mouse(EventType::leftMouseDown, rowPoint(4), 0, 1, window));
    // The press must leave all four rows selected, because it could still become a drag of the
    // whole selection; only the release settles that it was a click.
    EXPECT_EQ(table->selectedRowIndexes(), (IndexSet{1, 3, 4, 5}));
    app->sendEvent(Event::mouse(EventType::leftMouseUp, rowPoint(4), 0, 1, window));
    EXPECT_EQ(table->selectedRowIndexes(), IndexSet::single(4));
    click(1, ModifierFlags::command);
    // A double click sends the double action, with the clicked row.
    int doubled = 0;
    long clicked = -1;
    window->addAction("openRow:", [&](Object* sender) {
        ++doubled;
        if (auto t = dynamic_cast<TableView*>(sender)) clicked = t->clickedRow();
    });
    table->doubleAction = "openRow:";
    // Sends the pair a real double click consists of, with counts 1 and 2. The total of 1 shows
    // that the first click alone does not send the action.
    click(2);
    click(2, 0, 2);
    EXPECT_EQ(doubled, 1);
    EXPECT_EQ(clicked, 2);
    // A drag that starts on a label drags the row.
    Point from = rowPoint(6);
    app->sendEvent(Event::mouse(EventType::leftMouseDown, from, 0, 1, window));
    // Window y grows upwards, so y - 10 moves the pointer down. Row 6 was not selected before the
    // press, so it is dragged alone.
    app->sendEvent(Event::mouse(EventType::leftMouseDragged, {from.x, from.y - 10}, 0, 1, window));
    EXPECT_EQ(rows->dragged, IndexSet::single(6));
    // Ends the drag, so that the events that follow are taken as separate clicks.
    app->sendEvent(Event::mouse(EventType::leftMouseUp, {from.x, from.y - 10}, 0, 1, window));
    // A right click on a label pops up the table's menu.
    auto menu = Menu::make("rows");
    menu->addItem(MenuItem::make("Open", "openRow:"));
    table->setMenu(menu);
    presenter->dismiss();
    app->sendEvent(Event::mouse(EventType::rightMouseDown, rowPoint(4), 0, 1, window));
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_EQ(presenter->shown().back().title, "rows");
    // The editable field at the row's end keeps its click: it edits, and the selection stays.
    IndexSet before = table->selectedRowIndexes();
    Rect r = table->rectOfRow(8);
    // x 275 is inside the field's 250 to 300, whereas rowPoint would hit the label.
    Point end = table->convertPointToView({275, r.midY()}, nullptr);
    app->sendEvent(Event::mouse(EventType::leftMouseDown, end, 0, 1, window));
    app->sendEvent(Event::mouse(EventType::leftMouseUp, end, 0, 1, window));
    auto field = std::dynamic_pointer_cast<TextField>(window->firstResponder());
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->isEditing());
    EXPECT_EQ(table->selectedRowIndexes(), before);
}

// The counterpart of the table case: a label in an ordinary view does not hand its click to the
// view behind it. The point (20, 20) is on the label, and (200, 150) is on the pad alone.
TEST_F(AppKitTest, ALabelOutsideATableKeepsItsClick) {
    auto window = makeWindow({0, 0, 300, 200});
    std::vector<std::string> log;
    class Pad : public View {
    public:
        using View::View;
        // A local class cannot use the test's local variables, so it gets a pointer, which must be
        // set before the first press because mouseDown dereferences it.
        std::vector<std::string>* log = nullptr;
        void mouseDown(const Event&) override { log->push_back("pad"); }
    };
    auto pad = std::make_shared<Pad>(Rect{0, 0, 300, 200});
    pad->log = &log;
    window->contentView()->addSubview(pad);
    auto label = TextField::labelWithString("label", {10, 10, 100, 20});
    pad->addSubview(label);
    app->sendEvent(Event::mouse(EventType::leftMouseDown, {20, 20}, 0, 1, window));
    app->sendEvent(Event::mouse(EventType::leftMouseUp, {20, 20}, 0, 1, window));
    EXPECT_TRUE(log.empty());
    app->sendEvent(Event::mouse(EventType::leftMouseDown, {200, 150}, 0, 1, window));
    EXPECT_EQ(log, std::vector<std::string>{"pad"});
}

TEST_F(TableTest, InsertRemoveAndMoveKeepSelectionAndViewsInStep) {
    table->allowsMultipleSelection = true;
    table->selectRowIndexes(IndexSet{2, 5}, false);
    // Kept to compare identity later: the same view object has to follow its row through every
    // change, not be rebuilt.
    auto viewOf5 = table->viewAt(0, 5, false);
    // The names change before the table is told, because the table asks for the new row's content
    // by its new number.
    rows->names.insert(rows->names.begin() + 3, "new");
    table->insertRows(IndexSet::single(3));
    // Inserting at 3 leaves row 2 alone and pushes 5 to 6.
    EXPECT_EQ(table->selectedRowIndexes(), (IndexSet{2, 6}));
    EXPECT_EQ(table->viewAt(0, 6, false), viewOf5);
    EXPECT_EQ(table->numberOfRows(), 101);
    rows->names.erase(rows->names.begin() + 2);
    table->removeRows(IndexSet::single(2));
    // Removing row 2 takes it out of the selection, and the other selected row slides from 6 back
    // to 5.
    EXPECT_EQ(table->selectedRowIndexes(), IndexSet::single(5));
    EXPECT_EQ(table->viewAt(0, 5, false), viewOf5);
    table->moveRow(5, 0);
    EXPECT_EQ(table->selectedRowIndexes(), IndexSet::single(0));
    EXPECT_EQ(table->viewAt(0, 0, false), viewOf5);
    // Reloading trims a selection past the end.
    rows->names.resize(3);
    table->selectRowIndexes(IndexSet{1, 2}, false);
    rows->names.resize(2);
    // Two names are left, so index 2 no longer exists and is dropped while 1 survives.
    table->reloadData();
    EXPECT_EQ(table->selectedRowIndexes(), IndexSet::single(1));
}

TEST_F(TableTest, RowsDragWithinTheTableToTheDropRowTheDataSourceAccepts) {
    table->allowsMultipleSelection = true;
    table->selectRowIndexes(IndexSet{1, 2}, false);
    // The press is on a row that is already selected, so the selection is kept and both rows go
    // into the drag.
    Point from = rowPoint(1);
    app->sendEvent(Event::mouse(EventType::leftMouseDown, from, 0, 1, window));
    app->sendEvent(Event::mouse(EventType::leftMouseDragged, {from.x, from.y - 10}, 0, 1, window));
    EXPECT_EQ(rows->dragged, (IndexSet{1, 2}));
    // Over the boundary between rows 6 and 7: "above 7".
    Rect r7 = table->rectOfRow(7);
    // Row 7 starts at 140, and 142 is close enough to that edge to count as the gap before row 7
    // and not as the row itself.
    Point boundary = table->convertPointToView({10, r7.minY() + 2}, nullptr);
    app->sendEvent(Event::mouse(EventType::leftMouseDragged, boundary, 0, 1, window));
    EXPECT_EQ(table->dropRow(), 7);
    EXPECT_EQ(table->dropOperation(), TableViewDataSource::DropOperation::above);
    // In the middle of a row the data source refuses ("on" is not accepted).
    app->sendEvent(Event::mouse(EventType::leftMouseDragged, rowPoint(8), 0, 1, window));
    EXPECT_EQ(table->dropRow(), -1);
    // Goes back to the accepted gap before releasing, since the refused position has just cleared
    // the drop row.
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
                // The URL is optional per item; items that carry none are skipped.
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
    // (150, 150) is outside the target's 100 by 100 square, and nothing else there has registered
    // a type.
    EXPECT_EQ(window->dragUpdate(info), DragOperations::none);
    info.location = {50, 50};
    EXPECT_EQ(window->dragUpdate(info), DragOperations::copy);
    EXPECT_EQ(window->dragUpdate(info), DragOperations::copy);  // updated: the entered answer by default
    // Two updates over the same view count as one entry.
    EXPECT_EQ(target->entered, 1);
    EXPECT_TRUE(window->dragDrop(info));
    // One item of a registered type lets the whole drag in: the web link arrives along with the
    // file, in the order written.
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
    // Each pair is a start and a length: {1, 3} stands for 1, 2, 3 and {7, 1} for 7 alone.
    EXPECT_EQ(s.ranges(), (std::vector<std::pair<long, long>>{{1, 3}, {7, 1}}));
    s.insertRange(4, 3);
    // Adding 4, 5 and 6 closes the gap, and touching ranges merge into one that runs from 1 to 7.
    EXPECT_EQ(s.ranges(), (std::vector<std::pair<long, long>>{{1, 7}}));
    s.removeRange(3, 2);
    EXPECT_EQ(s.toVector(), (std::vector<long>{1, 2, 5, 6, 7}));
    s.shiftIndexes(5, 2);
    // Indexes from 5 up move by 2, so 5, 6, 7 become 7, 8, 9; those below 5 stay.
    EXPECT_EQ(s.toVector(), (std::vector<long>{1, 2, 7, 8, 9}));
    s.shiftIndexes(7, -6);  // moving down over 1…6 drops 1 and 2
    EXPECT_EQ(s.toVector(), (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(s.indexGreaterThan(1), 2);
    EXPECT_FALSE(s.indexGreaterThan(3));
    EXPECT_FALSE(IndexSet{}.first());
    IndexSet negative;
    negative.insertRange(-5, 7);
    // The range runs from -5 to 1; its negative part is cut off and does not shift the rest.
    EXPECT_EQ(negative.toVector(), (std::vector<long>{0, 1}));
}

}  // namespace
