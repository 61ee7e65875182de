// The column browser: lazy columns asked of the delegate only when loaded, selection and its index paths, reloads
// that keep what still exists, clicks and arrow keys.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/appkit/Browser.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Window.h"

using namespace platform;

namespace {

// A tree of names; "/" ends a branch. Children are listed only once `listed` names the branch.
class BrowserTestTree : public BrowserDelegate, public ActionObject {
public:
    std::map<std::string, std::vector<std::string>> children{
        {"", {"Movies/", "a.mkv", "b.srt"}}, {"Movies/", {"Season 1/", "x.mkv"}}, {"Season 1/", {"e1.mkv", "e2.mkv"}}};
    std::vector<std::string> counted;
    std::any rootItem(Browser&) override { return std::string(); }
    long numberOfChildren(Browser&, const std::any& item) override {
        const auto name = std::any_cast<std::string>(item);
        counted.push_back(name);
        auto it = children.find(name);
        return it == children.end() ? 0 : long(it->second.size());
    }
    std::any child(Browser&, long index, const std::any& item) override {
        const auto& list = children[std::any_cast<std::string>(item)];
        return index >= 0 && size_t(index) < list.size() ? list[size_t(index)] : std::string("(none)");
    }
    bool isLeafItem(Browser&, const std::any& item) override { return !std::any_cast<std::string>(item).ends_with("/"); }
    std::any objectValue(Browser&, const std::any& item) override { return std::any_cast<std::string>(item); }
    void willDisplayCell(Browser&, BrowserCell& cell, long row, long column) override {
        cell.setTitle(cell.title() + "@" + std::to_string(column) + ":" + std::to_string(row));
    }
};

struct BrowserFixture {
    std::shared_ptr<BrowserTestTree> tree = std::make_shared<BrowserTestTree>();
    std::shared_ptr<Browser> browser = std::make_shared<Browser>(Rect(0, 0, 600, 200));
    BrowserFixture() {
        browser->setDelegate(tree);
        browser->loadColumnZero();
    }
};

}  // namespace

TEST(Browser, ColumnsOpenLazilyForASingleSelectedBranch) {
    BrowserFixture f;
    EXPECT_EQ(f.tree->counted, std::vector<std::string>{""});
    ASSERT_EQ(f.browser->numberOfColumns(), 1);
    EXPECT_EQ(f.browser->numberOfRows(0), 3);
    auto cell = f.browser->loadedCell(0, 0);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->title(), "Movies/@0:0");
    EXPECT_FALSE(cell->isLeaf());
    EXPECT_TRUE(f.browser->loadedCell(1, 0)->isLeaf());
    EXPECT_FALSE(f.browser->loadedCell(3, 0));

    struct Case {
        IndexSet rows;
        long column;
        long columns;
        std::vector<std::vector<long>> paths;
    };
    const Case cases[] = {
        {{0}, 0, 2, {{0}}},                 // a branch opens its column
        {{0}, 1, 3, {{0, 0}}},              // and its sub-branch the next
        {{1}, 2, 3, {{0, 0, 1}}},           // a leaf opens nothing
        {{1}, 1, 2, {{0, 1}}},              // selecting earlier closes the later columns
        {{0, 1}, 1, 2, {{0, 0}, {0, 1}}},   // several rows: no column opens, one path each
        {{1, 2, 7}, 0, 1, {{1}, {2}}},      // rows outside the column are dropped
        {{}, 0, 1, {}},                     // nothing selected, no path
    };
    for (const auto& c : cases) {
        f.browser->selectRowIndexes(c.rows, c.column);
        EXPECT_EQ(f.browser->numberOfColumns(), c.columns) << c.column;
        EXPECT_EQ(f.browser->selectionIndexPaths(), c.paths) << c.column;
    }
}

TEST(Browser, ReloadingAColumnAsksAgainAndKeepsTheRowsThatStillExist) {
    BrowserFixture f;
    f.browser->selectRow(0, 0);
    f.browser->selectRow(1, 1);
    f.tree->children["Movies/"] = {"Season 1/"};  // x.mkv went away
    f.tree->counted.clear();
    f.browser->reloadColumn(1);
    EXPECT_EQ(f.tree->counted, std::vector<std::string>{"Movies/"});
    EXPECT_EQ(f.browser->numberOfRows(1), 1);
    EXPECT_EQ(f.browser->selectionIndexPaths(), (std::vector<std::vector<long>>{{0}}));
    f.browser->reloadColumn(5);  // not loaded: nothing
    EXPECT_EQ(f.browser->numberOfColumns(), 2);
    f.browser->loadColumnZero();
    EXPECT_EQ(f.browser->numberOfColumns(), 1);
    EXPECT_TRUE(f.browser->selectionIndexPaths().empty());
}

TEST(Browser, ClicksSelectAndSendTheActionAndArrowKeysMoveWhenAsked) {
    BrowserFixture f;
    auto window = Window::make(Rect(0, 0, 600, 200), WindowStyleMask::titled);
    window->contentView()->addSubview(f.browser);
    f.browser->setTarget(f.tree);
    f.browser->setAction("picked:");
    f.browser->doubleAction = "opened:";
    std::vector<std::string> sent;
    f.tree->addAction("picked:", [&](Object*) { sent.push_back("picked"); });
    f.tree->addAction("opened:", [&](Object*) { sent.push_back("opened"); });
    // The browser is flipped: row 1 of column 0 lies 20-40 points below the window's top (y-up 160-180).
    f.browser->mouseDown(Event::mouse(EventType::leftMouseDown, {30, 170}, 0, 2));
    EXPECT_EQ(f.browser->clickedColumn(), 0);
    EXPECT_EQ(f.browser->clickedRow(), 1);
    EXPECT_EQ(f.browser->selectionIndexPaths(), (std::vector<std::vector<long>>{{1}}));
    EXPECT_EQ(sent, (std::vector<std::string>{"picked", "opened"}));
    f.browser->mouseDown(Event::mouse(EventType::leftMouseDown, {30, 150}, 0x100000));  // ⌘-click adds row 2
    EXPECT_EQ(f.browser->selectionIndexPaths(), (std::vector<std::vector<long>>{{1}, {2}}));
    f.browser->mouseDown(Event::mouse(EventType::leftMouseDown, {590, 170}));  // no column there
    EXPECT_EQ(f.browser->clickedColumn(), -1);

    sent.clear();
    f.browser->selectRow(0, 0);
    auto key = [](uint16_t code) { return Event::key(EventType::keyDown, code, "", ""); };
    f.browser->keyDown(key(KeyCode::rightArrow));
    EXPECT_EQ(f.browser->selectionIndexPaths(), (std::vector<std::vector<long>>{{0, 0}}));
    EXPECT_TRUE(sent.empty());
    f.browser->setSendsActionOnArrowKeys(true);
    f.browser->keyDown(key(KeyCode::downArrow));
    EXPECT_EQ(f.browser->selectionIndexPaths(), (std::vector<std::vector<long>>{{0, 1}}));
    f.browser->keyDown(key(KeyCode::leftArrow));
    EXPECT_EQ(f.browser->selectionIndexPaths(), (std::vector<std::vector<long>>{{0}}));
    EXPECT_EQ(sent, (std::vector<std::string>{"picked", "picked"}));
}
