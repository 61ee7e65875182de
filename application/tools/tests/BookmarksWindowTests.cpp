// The bookmarks sheet on the object model: what the user adds, renames and removes, what reaches the store, and what
// a double click seeks to.
#include <gtest/gtest.h>

#include <map>

#include "../../../platform/appkit/tests/AppKitTestSupport.h"
#include "application/foundation/Localization.h"
#include "application/tools/BookmarksWindow.h"
#include "platform/appkit/Event.h"

using namespace tavren;
using namespace platform;

namespace {

class BookmarksWindowTest : public appkit_test::AppKitTest {
protected:
    void SetUp() override {
        AppKitTest::SetUp();
        media = *URL::make("file:///media/movie.mkv");
        parent = makeWindow();
        controller = BookmarksWindowController::make(
            {[this](const URL& url) -> std::optional<std::vector<Chapter>> {
                 auto it = store.find(url.absoluteString());
                 if (it == store.end()) return std::nullopt;
                 return it->second;
             },
             [this](const std::vector<Chapter>& list, const URL& url) {
                 ++saves;
                 if (list.empty()) store.erase(url.absoluteString());
                 else store[url.absoluteString()] = list;
             }});
        controller->seekToBookmark = [this](const Chapter& c) { seeks.push_back(c.time.seconds); };
    }
    void open(double time, bool listOnly) {
        ASSERT_TRUE(controller->window());
        controller->beginSheet(parent, media, time, listOnly, [this](long code) { codes.push_back(code); });
        ASSERT_EQ(parent->attachedSheet(), controller->window());
    }
    std::shared_ptr<TextField> field(long row, long column) {
        auto cell = controller->tableView.lock()->viewAt(column, row, true);
        for (const auto& sub : cell ? cell->subviews() : std::vector<std::shared_ptr<View>>{})
            if (auto f = std::dynamic_pointer_cast<TextField>(sub)) return f;
        return nullptr;
    }
    void rename(long row, const std::string& text) {
        auto f = field(row, 1);
        ASSERT_TRUE(f);
        f->selectText();
        f->insertText(text);
        f->endEditing(TextMovement::returnKey);
    }
    void pressDelete(bool repeat = false) {
        auto window = controller->window();
        window->makeFirstResponder(controller->tableView.lock());
        window->sendEvent(Event::key(EventType::keyDown, 51, "\x7f", "\x7f", 0, window, repeat));
    }
    std::vector<Chapter> stored() { return store.count(media.absoluteString()) ? store[media.absoluteString()] : std::vector<Chapter>{}; }
    std::vector<long> selection() { return controller->tableView.lock()->selectedRowIndexes().toVector(); }

    URL media;
    std::shared_ptr<Window> parent;
    std::shared_ptr<BookmarksWindowController> controller;
    std::map<std::string, std::vector<Chapter>> store;
    int saves = 0;
    std::vector<long> codes;
    std::vector<double> seeks;
};

TEST_F(BookmarksWindowTest, AddingSortsTheNewEntryInAndOnlyItsRowCanBeSelectedAndNamed) {
    struct Case {
        double time;
        long row;  // the new entry sorts after older ones of the same time; a twin selects the older one
    };
    const std::vector<Case> cases = {{1.0, 0}, {20.0, 2}, {20.5, 2}, {99.0, 3}, {30.0, 2}};
    for (const auto& c : cases) {
        store[media.absoluteString()] = {{Time(10), "ten"}, {Time(20), "twenty"}, {Time(30), ""}};
        open(c.time, false);
        auto table = controller->tableView.lock();
        ASSERT_EQ(table->numberOfRows(), 4) << c.time;
        ASSERT_TRUE(controller->newBookmark.has_value());
        EXPECT_EQ(controller->newBookmark->index, c.row) << c.time;
        EXPECT_EQ(selection(), (std::vector<long>{c.row})) << c.time;
        EXPECT_FALSE(controller->removeButton.lock()->isEnabled());
        EXPECT_FALSE(controller->cancelButton.lock()->isHidden());
        EXPECT_EQ(controller->saveButton.lock()->title(), localized("Button > Save"));
        for (long row = 0; row < 4; ++row) {
            EXPECT_EQ(controller->shouldSelectRow(*table, row), row == c.row) << c.time << " row " << row;
            EXPECT_EQ(field(row, 1)->isEditable(), row == c.row) << c.time << " row " << row;
        }
        EXPECT_EQ(field(c.row, 0)->stringValue(), Time(c.time).string({TimeStringOptions::tenths}));
        EXPECT_EQ(field(c.row, 0)->alignment(), TextAlignment::right);
        // In add mode Delete removes nothing and nothing is stored before Save.
        pressDelete();
        EXPECT_EQ(table->numberOfRows(), 4);
        rename(c.row, "new one");
        EXPECT_EQ(saves, 0);
        controller->cancel();
        EXPECT_EQ(stored().size(), 3u) << "Cancel keeps the store";
    }
    EXPECT_EQ(codes, std::vector<long>(cases.size(), 0));
}

TEST_F(BookmarksWindowTest, SaveStoresTheNamedNewEntryAndATwinSelectsTheOlderRow) {
    store[media.absoluteString()] = {{Time(5), ""}, {Time(8), "eight"}};
    open(5.0, false);
    EXPECT_EQ(selection(), (std::vector<long>{0}));  // the first equal bookmark: the older twin
    controller->save();
    EXPECT_EQ(codes, (std::vector<long>{1}));
    EXPECT_EQ(parent->attachedSheet(), nullptr);
    EXPECT_EQ(stored(), (std::vector<Chapter>{{Time(5), ""}, {Time(5), ""}, {Time(8), "eight"}}));

    // A named addition: the name typed before Save goes with it; blanks keep the old name.
    open(6.0, false);
    rename(2, "  \t ");
    EXPECT_EQ(field(2, 1)->stringValue(), "");
    rename(2, "  six\t");
    controller->save();
    EXPECT_EQ(stored()[2], (Chapter{Time(6), "six"}));
    EXPECT_EQ(stored().size(), 4u);
}

TEST_F(BookmarksWindowTest, ListModeStoresRenamesAndRemovalsAtOnce) {
    store[media.absoluteString()] = {{Time(1), "a"}, {Time(2), "b"}, {Time(3), "c"}, {Time(2), "b"}};
    open(0, true);
    auto table = controller->tableView.lock();
    EXPECT_FALSE(controller->newBookmark.has_value());
    EXPECT_TRUE(controller->cancelButton.lock()->isHidden());
    EXPECT_EQ(controller->saveButton.lock()->title(), localized("Button > Close"));
    EXPECT_TRUE(selection().empty());
    EXPECT_FALSE(controller->removeButton.lock()->isEnabled());

    rename(0, "   ");  // refused: the field shows the old name, nothing stored
    EXPECT_EQ(field(0, 1)->stringValue(), "a");
    EXPECT_EQ(saves, 0);
    rename(0, "a");  // unchanged
    EXPECT_EQ(saves, 0);
    rename(0, " alpha ");
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(stored()[0].name, "alpha");

    // Two rows and Delete held: one removal, the unselected twin of a selected row goes too.
    table->selectRowIndexes(IndexSet{1, 2}, false);
    EXPECT_TRUE(controller->removeButton.lock()->isEnabled());
    pressDelete();
    pressDelete(true);
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(stored(), (std::vector<Chapter>{{Time(1), "alpha"}}));
    EXPECT_EQ(table->numberOfRows(), 1);

    // The last removal drops the media's entry.
    table->selectRowIndexes(IndexSet::single(0), false);
    controller->removeSelected();
    EXPECT_EQ(store.count(media.absoluteString()), 0u);
    controller->save();  // Close
    EXPECT_EQ(codes, (std::vector<long>{1}));
    EXPECT_EQ(saves, 3);
}

TEST_F(BookmarksWindowTest, ADoubleClickSeeksToTheRowsOwnTime) {
    // The document's list is only refreshed when the sheet ends: after a removal, or with a new entry sorted in,
    // row numbers no longer match it. The seek goes to the clicked row's own time.
    store[media.absoluteString()] = {{Time(10), "a"}, {Time(20), "b"}, {Time(30), "c"}};
    open(0, true);
    auto table = controller->tableView.lock();
    table->selectRowIndexes(IndexSet::single(0), false);
    controller->removeSelected();
    table->selectRowIndexes(IndexSet::single(1), false);
    controller->tryToPerform("doubleClicked:", table.get());
    EXPECT_EQ(table->tag(), 1);
    controller->save();

    open(15.0, false);  // rows: 15 (new, selected), 20, 30
    controller->tryToPerform("doubleClicked:", controller->tableView.lock().get());
    EXPECT_EQ(seeks, (std::vector<double>{30.0, 15.0}));

    // Clicks on a row's time reach the table: the first selects the row, a double click seeks.
    controller->cancel();
    open(0, true);
    auto sheet = controller->window();
    const Point at = field(1, 0)->convertPointToView({5, 5}, nullptr);
    sheet->sendEvent(Event::mouse(EventType::leftMouseDown, at, 0, 1, sheet));
    sheet->sendEvent(Event::mouse(EventType::leftMouseUp, at, 0, 1, sheet));
    EXPECT_EQ(selection(), (std::vector<long>{1}));
    sheet->sendEvent(Event::mouse(EventType::leftMouseDown, at, 0, 2, sheet));
    sheet->sendEvent(Event::mouse(EventType::leftMouseUp, at, 0, 2, sheet));
    EXPECT_EQ(seeks, (std::vector<double>{30.0, 15.0, 30.0}));  // rows 20 and 30

    // Without a selection, or when the window is not a sheet, nothing seeks.
    controller->cancel();
    controller->tableView.lock()->deselectAll();
    controller->tryToPerform("doubleClicked:", controller->tableView.lock().get());
    EXPECT_EQ(seeks.size(), 3u);
}

}  // namespace
