// The add-name sheet and the manage-names window on the object model: what the user types, what reaches the owner.
#include <gtest/gtest.h>

#include "../../../platform/appkit/tests/AppKitTestSupport.h"
#include "application/foundation/Localization.h"
#include "application/tools/NameWindows.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/KeyCodes.h"

using namespace tavren;
using namespace platform;

namespace {

// Each sheet gets a fresh parent window, so one test can open several in turn. completions counts
// across all of them, and result holds what the last one handed over, which is nullopt for a
// cancelled sheet.
class NameWindowTest : public appkit_test::AppKitTest {
protected:
    std::shared_ptr<AddNameWindowController> openSheet(std::vector<std::string> taken) {
        parent = makeWindow();
        auto sheet = AddNameWindowController::make();
        sheet->beginSheet(parent, "Enter a name.", std::move(taken), parent->contentView(),
                          [this](std::optional<std::string> n) {
                              ++completions;
                              result = n;
                          });
        return sheet;
    }
    void type(const std::shared_ptr<AddNameWindowController>& sheet, const std::string& text) {
        auto field = sheet->textField.lock();
        // Selecting the text first makes the insertion replace the old content instead of adding
        // to it, so the cases do not build on each other.
        field->selectText();
        field->insertText(text);
    }
    Event key(uint16_t code, const std::string& characters, const std::shared_ptr<Window>& window, bool repeat = false) {
        return Event::key(EventType::keyDown, code, characters, characters, 0, window, repeat);
    }

    std::shared_ptr<Window> parent;
    int completions = 0;
    std::optional<std::string> result;
};

TEST_F(NameWindowTest, TheSheetRefusesEmptyAndTakenNamesAsTheyAreTyped) {
    auto sheet = openSheet({"Season 1", "Café"});
    ASSERT_EQ(parent->attachedSheet(), sheet->window());
    EXPECT_EQ(sheet->label.lock()->stringValue(), "Enter a name.");
    EXPECT_EQ(sheet->saveButton.lock()->title(), localized("Button > Save"));
    struct Case {
        std::string typed;
        bool enabled;
        std::string info;
    };
    // Two rules apply after trimming: an empty name disables Save without a message, and a taken
    // one disables it with a message. The comparison respects case but not the way an accent is
    // encoded, so comparing bytes would fail the decomposed case.
    const std::vector<Case> cases = {
        {"", false, ""},
        {"  \t ", false, ""},                                        // blanks only: no message
        {"Season 1", false, localized("State > Already Exist")},     // taken
        {" Season 1\t", false, localized("State > Already Exist")},  // trimmed before the test
        {"Cafe\xcc\x81", false, localized("State > Already Exist")}, // the same name, decomposed
        {"season 1", true, ""},                                      // names differ in case
        {"Season 2", true, ""},
    };
    for (const auto& c : cases) {
        type(sheet, c.typed);
        EXPECT_EQ(sheet->saveButton.lock()->isEnabled(), c.enabled) << "'" << c.typed << "'";
        EXPECT_EQ(sheet->infoLabel.lock()->stringValue(), c.info) << "'" << c.typed << "'";
    }
    // Save with a taken name stays open and shows the message again.
    type(sheet, "Café");
    // Calls save() directly, past the disabled button, so the method has to check the name itself:
    // the completion does not run and the sheet stays attached.
    sheet->save();
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(parent->attachedSheet(), sheet->window());
}

TEST_F(NameWindowTest, ReturnSavesTheTrimmedNameAndCancelEndsWithNothing) {
    auto sheet = openSheet({"Season 1"});
    type(sheet, "  Season 2 ");
    sheet->window()->makeKeyWindow();
    // Return travels as a key event through the application instead of a direct call to save(), so
    // the key's path to saving is tested too.
    app->sendEvent(key(KeyCode::returnKey, "\r", sheet->window()));
    EXPECT_EQ(completions, 1);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "Season 2");
    EXPECT_EQ(parent->attachedSheet(), nullptr);

    // The host's line edit ends the edit itself: Return saves, Tab does not.
    auto hosted = openSheet({});
    type(hosted, "Tabbed");
    // Ending the edit with Tab leaves the count at 1 and the sheet open, so the same sheet can
    // take the next name.
    hosted->textField.lock()->endEditing(TextMovement::tab);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(parent->attachedSheet(), hosted->window());
    type(hosted, "Returned");
    hosted->textField.lock()->endEditing(TextMovement::returnKey);
    EXPECT_EQ(completions, 2);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "Returned");

    auto second = openSheet({});
    type(second, "Anything");
    // result still holds "Returned" at this point, so the empty value afterwards must come from
    // this cancel.
    second->cancelButton.lock()->performClick();
    EXPECT_EQ(completions, 3);
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(parent->attachedSheet(), nullptr);
}

// The fixture plays the owner of the names. Its callbacks only record what they are asked to do
// and leave entries alone, so a test has to change entries and post TestNamesDidChange before the
// table shows other rows.
class ManageNamesTest : public NameWindowTest {
protected:
    void SetUp() override {
        NameWindowTest::SetUp();
        entries = {"A", "B", "C", "D"};
        controller = ManageNamesWindowController::make();
        controller->initFunc = [this] {
            std::vector<ManageNamesWindowController::Entry> rows;
            // The object of each row is its int index in entries. The other callbacks take it back
            // out with any_cast<int>, which throws if a different type arrives.
            for (size_t i = 0; i < entries.size(); ++i) rows.push_back({static_cast<int>(i), entries[i]});
            return rows;
        };
        controller->renameFunc = [this](const std::any& object, const std::string& name) {
            renames.push_back({std::any_cast<int>(object), name});
        };
        controller->removeFunc = [this](const std::vector<std::any>& objects) {
            std::vector<int> ids;
            for (const auto& o : objects) ids.push_back(std::any_cast<int>(o));
            removals.push_back(ids);
        };
        controller->actionFunc = [this](const std::any& object) { actions.push_back(std::any_cast<int>(object)); };
        controller->notificationName = "TestNamesDidChange";
        ASSERT_TRUE(controller->window());
        // Called last, once the callbacks and the notification name are set.
        controller->observeOwner();
    }
    std::shared_ptr<TextField> fieldOfRow(long row) {
        auto table = controller->tableView.lock();
        // Column 0 holds the name. The search covers the cell's direct subviews and gives null
        // when there is no cell or no text field in it.
        auto cell = table->viewAt(0, row, true);
        for (const auto& sub : cell ? cell->subviews() : std::vector<std::shared_ptr<View>>{})
            if (auto field = std::dynamic_pointer_cast<TextField>(sub)) return field;
        return nullptr;
    }
    // The user edits the row's name in place and presses Return.
    void rename(long row, const std::string& text) {
        controller->tableView.lock()->selectRowIndexes(IndexSet::single(row), false);
        auto field = fieldOfRow(row);
        ASSERT_TRUE(field);
        field->selectText();
        field->insertText(text);
        field->endEditing(TextMovement::returnKey);
    }

    std::vector<std::string> entries;
    std::shared_ptr<ManageNamesWindowController> controller;
    std::vector<std::pair<int, std::string>> renames;
    std::vector<std::vector<int>> removals;
    std::vector<int> actions;
};

TEST_F(ManageNamesTest, RenamingRefusesTakenAndEmptyNamesAndRestoresTheField) {
    auto table = controller->tableView.lock();
    ASSERT_EQ(table->numberOfRows(), 4);
    EXPECT_EQ(fieldOfRow(2)->stringValue(), "C");
    struct Case {
        long row;
        std::string typed;
        std::optional<std::string> renamedTo;
        std::string shown;
        std::string info;
    };
    // The owner is told only in the last case. It gets the trimmed "Bee", while the field keeps
    // the typed " Bee " because entries has not changed; a refused name puts "B" back. The
    // accepted case comes last, so no later one starts from that leftover text.
    const std::vector<Case> cases = {
        {1, "B", std::nullopt, "B", ""},                                               // its own name: nothing
        {1, "C", std::nullopt, "B", localized("State > Already Exist") + ":  C"},     // another entry's
        {1, "   ", std::nullopt, "B", ""},                                             // blanks
        {1, " Bee ", "Bee", " Bee ", ""},  // accepted, trimmed; the row shows it once the owner announces it
    };
    for (const auto& c : cases) {
        renames.clear();
        rename(c.row, c.typed);
        if (c.renamedTo) {
            ASSERT_EQ(renames.size(), 1u) << c.typed;
            // Objects are row indices here, so the recorded id must equal the row.
            EXPECT_EQ(renames[0].first, c.row);
            EXPECT_EQ(renames[0].second, *c.renamedTo);
        } else {
            EXPECT_TRUE(renames.empty()) << c.typed;
        }
        EXPECT_EQ(fieldOfRow(c.row)->stringValue(), c.shown) << c.typed;
        EXPECT_EQ(controller->infoLabel.lock()->stringValue(), c.info) << c.typed;
    }
}

TEST_F(ManageNamesTest, DeleteRemovesTheSelectionOnceAndTheListFollowsTheOwner) {
    controller->showWindow();
    auto window = controller->window();
    auto table = controller->tableView.lock();
    EXPECT_FALSE(controller->removeButton.lock()->isEnabled());
    table->selectRowIndexes(IndexSet{1, 2, 3}, false);
    EXPECT_TRUE(controller->removeButton.lock()->isEnabled());
    window->makeFirstResponder(table);
    // Both key events arrive with rows 1 to 3 still in the table, as the recording removeFunc
    // deletes nothing. The events differ only in the repeat flag, which has to keep the second
    // from asking for another removal.
    window->sendEvent(key(51, "\x7f", window));
    window->sendEvent(key(51, "\x7f", window, true));  // held: no second removal
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_EQ(removals[0], (std::vector<int>{1, 2, 3}));

    // The owner removes two of them and announces it: the rows that still exist stay selected.
    entries = {"A", "B", "C"};
    NotificationCenter::defaultCenter().post("TestNamesDidChange", nullptr);
    EXPECT_EQ(table->numberOfRows(), 3);
    EXPECT_EQ(table->selectedRowIndexes().toVector(), (std::vector<long>{1, 2}));
    EXPECT_TRUE(controller->removeButton.lock()->isEnabled());
    // Now none of the selected rows is left, so the selection empties and the Remove button is
    // disabled with it.
    entries = {"A"};
    NotificationCenter::defaultCenter().post("TestNamesDidChange", nullptr);
    EXPECT_EQ(table->numberOfSelectedRows(), 0);
    EXPECT_FALSE(controller->removeButton.lock()->isEnabled());
}

TEST_F(ManageNamesTest, ShowingPreselectsTheRowAndADoubleClickActsOnIt) {
    // Set before showWindow(), so that the row is already selected when the window has been shown.
    controller->initialSelectedIndex = 2;
    controller->showWindow();
    auto table = controller->tableView.lock();
    EXPECT_EQ(table->selectedRowIndexes().toVector(), (std::vector<long>{2}));
    EXPECT_EQ(controller->closeButton.lock()->title(), localized("Button > Close"));
    // Sends the action by name with no mouse event, so the controller acts on the preselected row
    // 2, whose object is also 2.
    controller->tryToPerform("doubleClicked:", table.get());
    EXPECT_EQ(actions, (std::vector<int>{2}));
    controller->closeButton.lock()->performClick();
    EXPECT_FALSE(controller->window()->isVisible());
}

}  // namespace
