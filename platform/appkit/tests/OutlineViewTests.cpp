#include "AppKitTestSupport.h"

#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/OutlineView.h"
#include "platform/appkit/ScrollView.h"

using namespace platform;
using namespace appkit_test;

namespace {

struct Node {
    std::string name;
    std::vector<std::shared_ptr<Node>> children;
    bool branch = false;
};
using NodePtr = std::shared_ptr<Node>;

NodePtr node(std::string name, std::vector<NodePtr> children = {}, bool branch = false) {
    const bool expandable = branch || !children.empty();
    return std::make_shared<Node>(Node{std::move(name), std::move(children), expandable});
}

class Tree : public OutlineViewDataSource, public OutlineViewDelegate {
public:
    std::vector<NodePtr> top;
    std::vector<std::string> log;
    std::string unselectable;

    static Node& of(const OutlineItem& item) { return *std::static_pointer_cast<Node>(item); }
    long numberOfChildren(OutlineView&, const OutlineItem& item) override {
        return static_cast<long>(item ? of(item).children.size() : top.size());
    }
    OutlineItem child(OutlineView&, long index, const OutlineItem& item) override {
        return item ? of(item).children[static_cast<size_t>(index)] : top[static_cast<size_t>(index)];
    }
    bool isItemExpandable(OutlineView&, const OutlineItem& item) override { return item && of(item).branch; }
    std::shared_ptr<View> viewFor(OutlineView& outline, TableColumn*, const OutlineItem& item) override {
        auto cell = std::dynamic_pointer_cast<TableCellView>(outline.makeView("name", nullptr));
        if (cell) cell->textField->setStringValue(of(item).name);
        return cell;
    }
    bool shouldSelectItem(OutlineView&, const OutlineItem& item) override { return of(item).name != unselectable; }
    void outlineViewSelectionDidChange(OutlineView& o) override { log.push_back("selection:" + std::to_string(o.selectedRow())); }
    void itemDidExpand(OutlineView&, const OutlineItem& item) override { log.push_back("expand:" + of(item).name); }
    void itemDidCollapse(OutlineView&, const OutlineItem& item) override { log.push_back("collapse:" + of(item).name); }
};

class OutlineTest : public AppKitTest {
protected:
    void SetUp() override {
        AppKitTest::SetUp();
        window = makeWindow({0, 0, 300, 400});
        auto scroll = std::make_shared<ScrollView>(Rect{0, 0, 300, 400});
        window->contentView()->addSubview(scroll);
        outline = std::make_shared<OutlineView>(Rect{0, 0, 300, 400});
        outline->setRowHeight(20);
        outline->registerPrototype("name", [](const std::shared_ptr<ActionObject>&) {
            auto cell = std::make_shared<TableCellView>();
            cell->textField = TextField::labelWithString("");
            cell->addSubview(cell->textField);
            return cell;
        });
        tree = std::make_shared<Tree>();
        tree->top = {node("A", {node("a1"), node("a2", {node("x")})}), node("B", {}, true), node("C")};
        outline->setOutlineDataSource(tree);
        outline->setOutlineDelegate(tree);
        outline->addTableColumn(std::make_shared<TableColumn>("name", 300));
        scroll->setDocumentView(outline);
        outline->reloadData();
    }
    std::vector<std::string> shown() {
        std::vector<std::string> names;
        for (long row = 0; row < outline->numberOfRows(); ++row)
            names.push_back(std::string(static_cast<size_t>(outline->levelForRow(row)), '-') +
                            Tree::of(outline->itemAtRow(row)).name);
        return names;
    }
    void clickTriangle(long row, uint64_t flags = 0) {
        Rect r = outline->frameOfOutlineCellAtRow(row);
        ASSERT_FALSE(r.isEmpty());
        Point p = outline->convertPointToView({r.midX(), r.midY()}, nullptr);
        app->sendEvent(Event::mouse(EventType::leftMouseDown, p, flags, 1, window));
        app->sendEvent(Event::mouse(EventType::leftMouseUp, p, flags, 1, window));
    }
    void key(uint16_t code, uint64_t flags = 0) {
        app->sendEvent(Event::key(EventType::keyDown, code, "", "", flags, window));
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<OutlineView> outline;
    std::shared_ptr<Tree> tree;
};

TEST_F(OutlineTest, ExpandingAndCollapsingShowsAndHidesTheChildrenIndentedByLevel) {
    using V = std::vector<std::string>;
    EXPECT_EQ(shown(), (V{"A", "B", "C"}));
    auto a = outline->itemAtRow(0);
    outline->expandItem(a);
    EXPECT_EQ(shown(), (V{"A", "-a1", "-a2", "B", "C"}));
    EXPECT_TRUE(outline->isItemExpanded(a));
    // Every descendant with Option (here: expandChildren).
    outline->expandItem(nullptr, true);
    EXPECT_EQ(shown(), (V{"A", "-a1", "-a2", "--x", "B", "C"}));
    EXPECT_EQ(outline->parentForItem(outline->itemAtRow(3)), outline->itemAtRow(2));
    // The outline column's cell is indented by its level and the triangle's width; leaves have no triangle.
    auto cell = outline->viewAt(0, 3, false);
    ASSERT_TRUE(cell);
    EXPECT_DOUBLE_EQ(cell->frame().minX(), 2 * outline->indentationPerLevel + OutlineView::kDisclosureWidth);
    EXPECT_DOUBLE_EQ(outline->frameOfOutlineCellAtRow(2).minX(), outline->indentationPerLevel);
    EXPECT_TRUE(outline->frameOfOutlineCellAtRow(1).isEmpty());
    // Collapsing A hides its whole subtree; expanding it again shows a2 still expanded.
    outline->collapseItem(a);
    EXPECT_EQ(shown(), (V{"A", "B", "C"}));
    outline->expandItem(a);
    EXPECT_EQ(shown(), (V{"A", "-a1", "-a2", "--x", "B", "C"}));
    outline->collapseItem(a, true);
    outline->expandItem(a);
    EXPECT_EQ(shown(), (V{"A", "-a1", "-a2", "B", "C"}));
    // An item with no children can still be expanded (B), one that is not expandable cannot (C).
    outline->expandItem(outline->itemAtRow(3));
    outline->expandItem(outline->itemAtRow(4));
    EXPECT_TRUE(outline->isItemExpanded(outline->itemAtRow(3)));
    EXPECT_FALSE(outline->isItemExpanded(outline->itemAtRow(4)));
    EXPECT_EQ(tree->log, (V{"expand:A", "expand:B", "collapse:A", "expand:A", "collapse:A", "expand:A"}));
}

TEST_F(OutlineTest, TheTriangleAndTheArrowKeysToggleAndTheSelectionFollowsItsItem) {
    using V = std::vector<std::string>;
    clickTriangle(0);
    EXPECT_EQ(shown(), (V{"A", "-a1", "-a2", "B", "C"}));
    // A click on the triangle does not select the row.
    EXPECT_EQ(outline->selectedRow(), -1);
    clickTriangle(2, ModifierFlags::option);  // a2 with its descendants
    EXPECT_EQ(shown(), (V{"A", "-a1", "-a2", "--x", "B", "C"}));
    // Select C, then collapse A above it: the selection moves with C.
    outline->selectRowIndexes(IndexSet::single(5), false);
    auto c = outline->itemAtRow(5);
    clickTriangle(0);
    EXPECT_EQ(shown(), (V{"A", "B", "C"}));
    EXPECT_EQ(outline->itemAtRow(outline->selectedRow()), c);
    // Right on the selected group expands it, Left collapses it, Left on a child selects its parent.
    outline->selectRowIndexes(IndexSet::single(0), false);
    window->makeFirstResponder(outline);
    key(KeyCode::rightArrow);
    EXPECT_EQ(shown(), (V{"A", "-a1", "-a2", "--x", "B", "C"}));
    key(KeyCode::leftArrow);
    EXPECT_EQ(shown(), (V{"A", "B", "C"}));
    key(KeyCode::rightArrow);
    outline->selectRowIndexes(IndexSet::single(3), false);
    key(KeyCode::leftArrow);
    EXPECT_EQ(outline->selectedRow(), 2);
    // A selected row inside a collapsed subtree leaves the selection.
    outline->selectRowIndexes(IndexSet::single(3), false);
    outline->collapseItem(outline->itemAtRow(0));
    EXPECT_EQ(outline->selectedRow(), -1);
}

TEST_F(OutlineTest, AReloadKeepsTheExpansionOfItemsStillThereAndForgetsTheOthers) {
    using V = std::vector<std::string>;
    outline->expandItem(nullptr, true);
    outline->selectRowIndexes(IndexSet::single(4), false);  // B
    // A new A (another object with the same name) starts collapsed; B keeps its selection at its new row.
    tree->top.insert(tree->top.begin(), node("Z"));
    tree->top[1] = node("A", {node("a1")});
    outline->reloadData();
    EXPECT_EQ(shown(), (V{"Z", "A", "B", "C"}));
    EXPECT_EQ(outline->selectedRow(), 2);
    EXPECT_TRUE(outline->isItemExpanded(outline->itemAtRow(2)));
    // Cells of realised rows after a collapse sit at their rows' indentation.
    outline->expandItem(outline->itemAtRow(1));
    auto cell = outline->viewAt(0, 2, false);
    ASSERT_TRUE(cell);
    EXPECT_DOUBLE_EQ(cell->frame().minX(), outline->indentationPerLevel + OutlineView::kDisclosureWidth);
    outline->collapseItem(outline->itemAtRow(1));
    cell = outline->viewAt(0, 2, false);
    ASSERT_TRUE(cell);
    EXPECT_DOUBLE_EQ(cell->frame().minX(), OutlineView::kDisclosureWidth);
}

}  // namespace
