// The keyboard page over a small main menu: the catalogue's rules, the lists and filters, committing what the
// recorder took, presets, and the application's key routing to the recorder.
#include "PreferencesTestSupport.h"

#include "application/preferences/KeyboardPage.h"
#include "application/foundation/KeyEquivalents.h"
#include "application/foundation/SupportFolders.h"
#include "application/menus/SharedMenuItems.h"

#include <fstream>
#include "platform/appkit/Event.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/Menu.h"
#include "platform/graphics/RecordingContext.h"
#include "platform/system/KeyboardLayout.h"

using namespace tavren;
using namespace platform;

namespace {

// Builds a small main menu whose entries each put one rule of the keyboard page to the test, then
// checks what the page lists, filters, draws, records and stores. The menu, the preset and the key
// layout have to stand before the page is opened, because the page makes its catalogue from them.
// A command is written as the action followed by the item's tag, such as "changePlaySpeed:25", and
// the same string names it in presets and in the user's overrides. A recorded key goes from the
// field editor to the field's cell, and reaches the store only when editing ends.
constexpr uint64_t cmd = Shortcut::commandKey;

// The modifier mask is always written, even when it is 0, so that a bare key such as Play's space
// carries no modifier. The tag becomes the number at the end of the command: Forward with tag 1 is
// "seekForward:1".
MenuItemPtr leaf(const std::shared_ptr<Menu>& menu, const std::string& title, const std::string& action,
                 const std::string& key = "", uint64_t mask = 0, long tag = 0) {
    auto item = menu->addItem(title, action, key);
    item->setKeyEquivalentModifierMask(mask);
    item->setTag(tag);
    return item;
}

// The item that carries the submenu may have an action of its own. What is returned is the new
// menu, not that item, so a caller that wants to hide the item takes it from the end of the
// parent's items.
std::shared_ptr<Menu> submenu(const std::shared_ptr<Menu>& menu, const std::string& title, const std::string& action = "") {
    auto item = menu->addItem(title, action, "");
    auto sub = Menu::make(title);
    item->setSubmenu(sub);
    return sub;
}

class KeyboardPageTest : public preferencestests::PreferencesTest {
protected:
    void SetUp() override {
        PreferencesTest::SetUp();
        // Pins the layout, so that key codes turn into the same letters on any machine.
        setKeyEquivalentLayout(&us);
        // A preset of the user's own with one binding, so the menu's key equivalents stand elsewhere.
        const auto folder = std::filesystem::path(applicationSupportURL("Shortcuts").path());
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "Small.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                                 "<key>openDocument:0</key><string>⌘o</string></dict></plist>\n";
        store()->set("Tavren_shortcutPresetName", PlistValue("Small"));
        auto bar = Menu::make("");
        // The title is arbitrary on purpose: the page names its first group after the application
        // whatever the menu is called.
        auto appMenu = submenu(bar, "Whatever");
        leaf(appMenu, "Preferences…", "showPreferencesWindow:", ",", cmd);
        leaf(appMenu, "Quit", "terminate:", "q", cmd);
        auto media = submenu(bar, "Media");
        leaf(media, "Open…", "openDocument:", "o", cmd);
        leaf(media, "Close", "closeMedia:", "w", cmd);
        // The submenu is not walked, so its child is never listed. The command itself gets one row
        // without a key, placed right after Open although the submenu follows Close here.
        auto reopen = submenu(media, "Reopen", "reopenMedia:");
        leaf(reopen, "Inside excluded", "insideExcluded:", "e", cmd);
        // A hidden or alternate submenu takes its children out of the catalogue, whereas the
        // hidden leaf and the alternate leaf further down are listed all the same.
        submenu(media, "Hidden", "hiddenSubmenu:")->addItem("In hidden", "inHidden:", "");
        media->items().back()->setHidden(true);
        submenu(media, "Alternate", "alternateSubmenu:")->addItem("In alternate", "inAlternate:", "");
        media->items().back()->setAlternate(true);
        auto speed = submenu(media, "Speed ― 1.0x", "speedMenu:");
        // The catalogue test expects the first four speeds and not 300. The speeds test, which
        // stores 3 as a speed of its own, does expect "changePlaySpeed:300".
        for (long tag : {25, 50, 100, 125, 300}) leaf(speed, std::to_string(tag), "changePlaySpeed:", "", 0, tag);
        // A submenu within a submenu gives a path of titles, each cut at the dash: the leaf below
        // is listed as "Speed ‣ Inner ‣ Deep".
        auto inner = submenu(speed, "Inner ― detail", "innerMenu:");
        leaf(inner, "Deep", "deepAction:", "d", cmd | Shortcut::shiftKey);
        leaf(media, "Hidden leaf", "hiddenLeaf:")->setHidden(true);
        leaf(media, "Alternate leaf", "alternateLeaf:")->setAlternate(true);
        // Neither this leaf nor the next one, which has no action, is expected in the catalogue.
        leaf(media, "An unlocalized leaf", "unlocalizedLeaf:");
        leaf(media, "Separator-like", "");
        auto playback = submenu(bar, "Playback");
        leaf(playback, "Play ― now", "togglePlay:", " ", 0);
        // Unlike the speed titles, this one keeps the part after its dash in the list.
        leaf(playback, "Speech ― 200", "changeSubtitleSpeechSpeed:", "", 0, 3);
        leaf(playback, "Forward", "seekForward:", "o", cmd, 1);  // the same key as Open: a conflict
        // The only item is one the catalogue leaves out, so the group stays in it with no items.
        submenu(bar, "Empty")->addItem("Only excluded", "seekToChapter:", "");
        app->setMainMenu(bar);
    }
    void TearDown() override {
        // The pointer set in SetUp leads to a member of this fixture, so it is cleared before the
        // fixture goes.
        setKeyEquivalentLayout(nullptr);
        PreferencesTest::TearDown();
    }
    // Opens the window on the keyboard page. A test that wants its own menu items or stored values
    // has to set them up before calling this, as the speeds test does.
    std::shared_ptr<KeyboardPageView> page() {
        open();
        controller->showPage(PreferencesPage::keyboard);
        return controller->keyboardPageView;
    }
    static std::vector<std::string> titles(const ShortcutGroupPtr& group) {
        std::vector<std::string> out;
        for (const auto& item : group->items) out.push_back(item->title);
        return out;
    }
    static ShortcutItemPtr find(const std::vector<ShortcutGroupPtr>& groups, const std::string& command) {
        for (const auto& g : groups)
            for (const auto& i : g->items)
                if (i->command == command) return i;
        return nullptr;
    }
    // Gives the row in the outline, group rows counted. The result is -1 when the command isn't
    // listed and also when its group is collapsed, and it holds only until rows are added,
    // collapsed or filtered.
    long rowOf(KeyboardPageView& p, const std::string& command) {
        for (long row = 0; row < p.outlineView->numberOfRows(); ++row)
            if (auto item = p.shortcutItem(row); item && item->command == command) return row;
        return -1;
    }
    KeyboardLayout us{{"evdev", "pc105", "us", "", ""}};
};

// The speeds the Playback menu makes from the stored list (fractions that a float times 100 would cut, and a whole
// number stored as an integer) are each listed once under the command of their item.
TEST_F(KeyboardPageTest, EveryStoredSpeedOfTheMenuIsListedUnderItsItemsCommand) {
    // Cutting off the fraction would go wrong in double precision too: 2.3 times 100 comes out
    // just below 230 and would be listed as 229.
    store()->set("Tavren_playSpeeds", PlistValue(PlistArray{PlistValue(0.7), PlistValue(1.15), PlistValue(2.3),
                                                             PlistValue(int64_t(3))}));
    auto speeds = submenu(app->mainMenu(), "Speeds");
    for (const auto& item : makePlaySpeedMenuItems(std::nullopt)) speeds->addItem(item);
    auto p = page();
    std::vector<std::string> listed;
    // Only this group is looked at, because the Speed submenu under Media uses the same action.
    for (const auto& group : p->allGroups())
        if (group->title == "Speeds")
            for (const auto& item : group->items) listed.push_back(item->command);
    EXPECT_EQ(listed, (std::vector<std::string>{"changePlaySpeed:70", "changePlaySpeed:115", "changePlaySpeed:230",
                                                "changePlaySpeed:300"}));
}

TEST_F(KeyboardPageTest, TheCatalogueFollowsTheMenuRules) {
    auto p = page();
    const auto& groups = p->allGroups();
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0]->title, localized("Tavren"));
    EXPECT_EQ(groups[1]->title, "Media");
    EXPECT_TRUE(groups[3]->items.empty());
    // The whole list is compared, so it fixes the order, the cut titles and the entries left out
    // at once. The indexes used below count from this list: 1 is the reopen row, 3 the first
    // speed, 7 Deep and 9 the alternate leaf.
    const std::vector<std::string> media{
        "Open…",
        preferencesText("Reopen with Other Decoder"),
        "Close",
        "Speed ‣ 25",
        "Speed ‣ 50",
        "Speed ‣ 100",
        "Speed ‣ 125",
        "Speed ‣ Inner ‣ Deep",
        "Hidden leaf",
        "Alternate leaf",
    };
    EXPECT_EQ(titles(groups[1]), media);
    EXPECT_EQ(groups[1]->items[1]->command, "reopenMedia:0");
    EXPECT_FALSE(shortcutHasKey(groups[1]->items[1]->shortcut));
    EXPECT_EQ(groups[1]->items[3]->command, "changePlaySpeed:25");
    EXPECT_TRUE(groups[1]->items[9]->isAlternate);
    auto deep = groups[1]->items[7];
    EXPECT_EQ(deep->shortcut, Shortcut(cmd | Shortcut::shiftKey, Shortcut::Event::key("d")));
    // The command key is shown as "Ctrl" and the letter in upper case, though the shortcut itself
    // holds a lower case "d".
    EXPECT_EQ(deep->shortcutStrings, std::make_pair(std::string("Shift+Ctrl+"), std::string("D")));
    const auto playback = titles(groups[2]);
    ASSERT_EQ(playback.size(), 3u);
    // The play item's own title is not used: its row names both things the command does.
    EXPECT_EQ(playback[0], localized("Playback > Play", "MainMenu") + " / " + localized("Playback > Pause", "MainMenu"));
    EXPECT_EQ(playback[1], "Speech ― 200");
    EXPECT_EQ(groups[2]->items[0]->shortcutStrings.second, "Space");
    // Excluded and empty groups leave the derived lists.
    EXPECT_FALSE(find(groups, "insideExcluded:0"));
    EXPECT_FALSE(find(groups, "inHidden:0"));
    EXPECT_FALSE(find(groups, "inAlternate:0"));
}

TEST_F(KeyboardPageTest, ConflictsAndFiltersNarrowTheList) {
    auto p = page();
    // Open has ⌘O from the preset and Forward has it from the menu, so conflicts are found between
    // the shortcuts in effect, wherever they come from. Each of the two stands in its own group,
    // and the button's title counts the items.
    ASSERT_EQ(p->conflictsGroups().size(), 2u);
    EXPECT_EQ(p->conflictsGroups()[0]->items[0]->command, "openDocument:0");
    EXPECT_EQ(p->conflictsGroups()[1]->items[0]->command, "seekForward:1");
    EXPECT_EQ(p->conflictsButton->title(), preferencesText("2aA-pt-D57.title") + " (2)");
    p->categoryButtonClicked(p->conflictsButton.get());
    EXPECT_EQ(p->filteredGroups().size(), 2u);
    p->categoryButtonClicked(p->allButton.get());
    struct Case {
        std::string search;
        std::vector<uint64_t> modifiers;
        std::vector<std::string> commands;
    };
    // Words are split at spaces, whatever their case and number of spaces, and one matching word
    // is enough: "deep" finds Deep and "QUIT" finds Quit, listed in catalogue order. Modifiers
    // narrow further, and an item must carry all that are chosen. So "o" with the command key
    // finds Open, Close and Forward, but not the reopen row, whose title has an "o" but which has
    // no key.
    const Case cases[] = {
        {"  deep   QUIT  ", {}, {"terminate:0", "deepAction:0"}},
        {"", {Shortcut::commandKey, Shortcut::shiftKey}, {"deepAction:0"}},
        {"o", {Shortcut::commandKey}, {"openDocument:0", "closeMedia:0", "seekForward:1"}},
        {"nothing-like-this", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        // Every button is set and its handler called, also for the ones that are off, so nothing
        // chosen in the case before carries over. A button is matched by its name: the modifier's
        // text is the title with a "+" after it.
        for (auto& b : p->modifierButtons) {
            const bool on = std::find_if(c.modifiers.begin(), c.modifiers.end(), [&](uint64_t f) {
                                return platform::modifierKeyNames(f) == b->title() + "+";
                            }) != c.modifiers.end();
            b->setState(on);
            p->modifierFlagButtonClicked(b.get());
        }
        p->searchField->setStringValue(c.search);
        // Setting the text from code is not typing, so the page is told of the change by hand.
        p->controlTextDidChange(*p->searchField);
        std::vector<std::string> commands;
        for (const auto& g : p->filteredGroups())
            for (const auto& i : g->items) commands.push_back(i->command);
        EXPECT_EQ(commands, c.commands);
    }
}

// The category buttons show which list is on: the one clicked is drawn filled in the accent colour, the others
// plain, and a click on the one already on keeps it on.
TEST_F(KeyboardPageTest, TheChosenCategoryButtonIsDrawnOn) {
    auto p = page();
    const auto accent = SystemColor::controlAccentColor();
    // Draws the button into a recording context and looks for a fill in the accent colour, so the
    // look is checked apart from the state.
    auto drawnOn = [&](Button& button) {
        platform::RecordingContext context(button.bounds().size, button.isFlipped());
        button.displayRectIgnoringOpacity(button.bounds(), context);
        for (const auto& op : context.opsOf(platform::RecordingContext::OpKind::fillPath))
            if (op.state.fillColor == accent) return true;
        return false;
    };
    struct Case {
        const char* what;
        // Null stands for the page as it opens, when All is expected to be on.
        std::shared_ptr<Button> clicked;
    } cases[] = {{"opened", nullptr},
                 {"Customized", p->customizedButton},
                 {"Conflicts", p->conflictsButton},
                 {"Conflicts again", p->conflictsButton},
                 {"All", p->allButton}};
    std::shared_ptr<Button> on = p->allButton;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.clicked) {
            // A real click, which also runs the button's own change of state. A plain toggle would
            // go off on the second click on Conflicts, so the page has to turn it on again.
            c.clicked->performClick();
            on = c.clicked;
        }
        for (const auto& b : {p->allButton, p->customizedButton, p->conflictsButton}) {
            EXPECT_EQ(b->state() == 1, b == on) << b->identifier();
            EXPECT_EQ(drawnOn(*b), b == on) << b->identifier();
        }
    }
}

TEST_F(KeyboardPageTest, SelectingAConflictingRowMarksTheOtherRowsOfItsShortcut) {
    auto p = page();
    const long open = rowOf(*p, "openDocument:0"), forward = rowOf(*p, "seekForward:1"), quit = rowOf(*p, "terminate:0");
    // The last argument asks for the view to be made if the row has none yet, so the marks can be
    // read on rows that were not drawn.
    auto cellAt = [&](long row) { return std::dynamic_pointer_cast<ShortcutCellView>(p->outlineView->viewAt(0, row, true)); };
    for (long row : {open, forward, quit}) ASSERT_TRUE(cellAt(row));
    // The selected row itself stays unmarked; only the other rows with the same shortcut are
    // marked.
    p->outlineView->selectRowIndexes(IndexSet::single(open), false);
    EXPECT_FALSE(cellAt(open)->drawsConflictBackground);
    EXPECT_TRUE(cellAt(forward)->drawsConflictBackground);
    EXPECT_FALSE(cellAt(quit)->drawsConflictBackground);
    EXPECT_EQ(p->defaultLabel->stringValue(), preferencesText("Default shortcut:") + "  Ctrl+O");
    // A row that conflicts with nothing clears the marks.
    p->outlineView->selectRowIndexes(IndexSet::single(quit), false);
    EXPECT_FALSE(cellAt(forward)->drawsConflictBackground);
    // Quit has ⌘Q in the menu, yet its default reads as none: the default comes from the preset,
    // and this one binds only Open.
    EXPECT_EQ(p->defaultLabel->stringValue(), preferencesText("Default shortcut:") + "  " + localized("State > None"));
}

TEST_F(KeyboardPageTest, ACommitStoresForTheFieldsOwnRowEvenWhenTheSelectionMoved) {
    auto p = page();
    auto window = controller->windowIfLoaded();
    const long quitRow = rowOf(*p, "terminate:0"), openRow = rowOf(*p, "openDocument:0");
    ASSERT_GE(quitRow, 0);
    ASSERT_GE(openRow, 0);
    auto cell = p->outlineView->viewAt(0, quitRow, true);
    auto field = std::dynamic_pointer_cast<TextField>(cell->viewWithIdentifier("shortcutTextField"));
    ASSERT_TRUE(field);
    ASSERT_TRUE(window->makeFirstResponder(field));
    ASSERT_TRUE(field->currentFieldEditor());
    // Records into the editor only. Nothing is stored yet, so the selection below moves while the
    // key is still pending.
    field->currentFieldEditor()->recordKey(cmd | Shortcut::optionKey, KeyCode::ansiK);
    // The click on another row moves the selection before the field gives up editing.
    p->outlineView->selectRowIndexes(IndexSet::single(openRow), false);
    // Taking the focus from the field ends the edit and commits it. A commit that went by the
    // selected row would store the key for Open instead of Quit.
    window->makeFirstResponder(p->outlineView);
    auto user = defaults::userShortcuts(*store());
    ASSERT_EQ(user.size(), 1u);
    EXPECT_EQ(user["terminate:0"], Shortcut(cmd | Shortcut::optionKey, Shortcut::Event::key("k")));
    EXPECT_EQ(p->shortcutItem(openRow)->shortcut, Shortcut(cmd, Shortcut::Event::key("o")));
    EXPECT_EQ(p->customizedButton->title(), preferencesText("1Tl-db-VZu.title") + " (1)");
}

TEST_F(KeyboardPageTest, CommitRulesAgainstTheDefaults) {
    auto p = page();
    const long row = rowOf(*p, "openDocument:0");
    // The item is kept across the commits and read again below, so a commit has to change the
    // listed item itself.
    auto item = p->shortcutItem(row);
    const auto preset = p->defaultShortcut("openDocument:0");
    ASSERT_TRUE(preset);
    // A new key is an override; the default key again removes it; no key removes it; an unchanged empty one stores
    // nothing.
    p->commitShortcutEdit(row, Shortcut(cmd, Shortcut::Event::key("j")));
    EXPECT_EQ(defaults::userShortcuts(*store()).count("openDocument:0"), 1u);
    p->commitShortcutEdit(row, *preset);
    EXPECT_EQ(defaults::userShortcuts(*store()).count("openDocument:0"), 0u);
    p->commitShortcutEdit(row, Shortcut(cmd, Shortcut::Event::key("j")));
    p->commitShortcutEdit(row, Shortcut());
    EXPECT_EQ(defaults::userShortcuts(*store()).count("openDocument:0"), 0u);
    EXPECT_FALSE(shortcutHasKey(item->shortcut));
    p->commitShortcutEdit(row, Shortcut());
    EXPECT_TRUE(defaults::userShortcuts(*store()).empty());
}

TEST_F(KeyboardPageTest, APresetWithTheBoxOffDeletesEveryOverride) {
    auto p = page();
    // The second override belongs to no item of the menu. It shows that both keeping and deleting
    // work on the whole stored set, not just on the commands listed.
    defaults::setUserShortcuts(*store(), {{"terminate:0", Shortcut(cmd, Shortcut::Event::key("x"))},
                                          {"notListed:0", Shortcut(cmd, Shortcut::Event::key("y"))}});
    p->keepCustomizedButton->setState(1);
    p->presetsPopUpButton->selectItemWithTag(14);
    // Selecting an item from code does not run the pop-up's action, so the handler is called
    // directly. It reads both the selected tag and the box: tag 14 stores "Default.V1" and tag 20
    // "Default.V2".
    p->presetSelected();
    EXPECT_EQ(store()->string("Tavren_shortcutPresetName"), "Default.V1");
    EXPECT_EQ(defaults::userShortcuts(*store()).size(), 2u);
    // With the box on, the user's ⌘X for Quit still wins over the new preset.
    EXPECT_EQ(find(p->allGroups(), "terminate:0")->shortcut, Shortcut(cmd, Shortcut::Event::key("x")));
    p->keepCustomizedButton->setState(0);
    p->presetsPopUpButton->selectItemWithTag(20);
    p->presetSelected();
    EXPECT_EQ(store()->string("Tavren_shortcutPresetName"), "Default.V2");
    EXPECT_TRUE(defaults::userShortcuts(*store()).empty());
}

TEST_F(KeyboardPageTest, WhileRecordingEveryKeyGoesToTheRecorderEvenABoundOne) {
    auto p = page();
    auto window = controller->windowIfLoaded();
    window->makeKeyAndOrderFront();
    const long row = rowOf(*p, "openDocument:0");
    auto cell = p->outlineView->viewAt(0, row, true);
    auto field = std::dynamic_pointer_cast<TextField>(cell->viewWithIdentifier("shortcutTextField"));
    // Recording begins with the focus: from here on the field's editor takes the keys.
    ASSERT_TRUE(window->makeFirstResponder(field));
    auto fieldCell = std::dynamic_pointer_cast<ShortcutTextFieldCell>(field->cell());
    struct Case {
        uint16_t code;
        uint64_t flags;
        Shortcut expected;
    };
    // ⌘Q is bound to Quit, Escape would otherwise be apt to cancel an edit, and space is bound to
    // Play. Caps lock is dropped from the modifiers, and the letter stays lower case with Shift
    // kept beside it.
    const Case cases[] = {
        {KeyCode::ansiQ, ModifierFlags::command, Shortcut(cmd, Shortcut::Event::key("q"))},
        {KeyCode::escape, 0, Shortcut(0, Shortcut::Event::key("\x1b"))},
        {KeyCode::ansiA, ModifierFlags::shift | ModifierFlags::capsLock, Shortcut(Shortcut::shiftKey, Shortcut::Event::key("a"))},
        {KeyCode::space, 0, Shortcut(0, Shortcut::Event::key(" "))},
    };
    for (const auto& c : cases) {
        // The events carry no characters, so the key has to come from the key code and the pinned
        // layout. They are sent through the application, as the menu's key equivalents must not
        // get them first.
        app->sendEvent(Event::key(EventType::keyDown, c.code, "", "", c.flags, window));
        // Each key replaces the one before it, and recording goes on after it.
        EXPECT_EQ(fieldCell->shortcut, c.expected);
    }
    // ⌘Q was recorded, not performed: nothing was saved for quitting and the window is still up.
    EXPECT_EQ(std::count(documents->calls.begin(), documents->calls.end(), "save"), 0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(field->isEditing());
    // The remove button empties the field; ending the edit removes the override.
    field->currentFieldEditor()->viewWithIdentifier("shortcutRemoveButton");
    // Empties the cell at once, while the store is only touched when the focus leaves the field.
    std::dynamic_pointer_cast<ShortcutTextFieldEditor>(field->currentFieldEditor())->removeButtonClicked();
    EXPECT_EQ(fieldCell->shortcut, Shortcut());
    window->makeFirstResponder(nullptr);
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(defaults::userShortcuts(*store()).count("openDocument:0"), 0u);
    EXPECT_FALSE(shortcutHasKey(p->shortcutItem(row)->shortcut));
}

TEST_F(KeyboardPageTest, GroupsAreOutlineRowsThatCollapseAndACommitStillReachesItsOwnItem) {
    auto p = page();
    auto window = controller->windowIfLoaded();
    auto& outline = *p->outlineView;
    // Every group is expanded by the list refresh; group rows cannot be selected and draw a separator but the first.
    const auto groups = p->filteredGroups();
    ASSERT_EQ(groups.size(), 4u);  // with no filter the list is the catalogue itself, its empty group included
    for (const auto& group : groups) {
        EXPECT_TRUE(outline.isItemExpanded(group));
        EXPECT_EQ(outline.levelForItem(group), 0);
    }
    const long media = outline.rowForItem(groups[1]);
    auto mediaRow = std::dynamic_pointer_cast<ShortcutGroupRowView>(outline.rowViewAt(media, true));
    auto firstRow = std::dynamic_pointer_cast<ShortcutGroupRowView>(outline.rowViewAt(0, true));
    ASSERT_TRUE(mediaRow && firstRow);
    EXPECT_TRUE(mediaRow->drawsSeparator);
    EXPECT_FALSE(firstRow->drawsSeparator);
    const Rect groupRect = outline.rectOfRow(media);
    // Mouse events take window coordinates, so the middle of the row is converted with no target
    // view.
    const Point onGroup = outline.convertPointToView({groupRect.midX(), groupRect.midY()}, nullptr);
    app->sendEvent(Event::mouse(EventType::leftMouseDown, onGroup, 0, 1, window));
    app->sendEvent(Event::mouse(EventType::leftMouseUp, onGroup, 0, 1, window));
    // The full click went to the group's row and must leave nothing selected.
    EXPECT_EQ(outline.selectedRow(), -1);
    // Start recording for Forward (Playback group, below Media), then collapse Media with its triangle: the rows
    // below move up, and the recorded key is stored for Forward all the same.
    const long forward = rowOf(*p, "seekForward:1");
    auto cell = outline.viewAt(0, forward, true);
    auto field = std::dynamic_pointer_cast<TextField>(cell->viewWithIdentifier("shortcutTextField"));
    ASSERT_TRUE(field);
    ASSERT_TRUE(window->makeFirstResponder(field));
    field->currentFieldEditor()->recordKey(cmd | Shortcut::shiftKey, KeyCode::ansiK);
    const Rect triangle = outline.frameOfOutlineCellAtRow(media);
    // An empty frame would send the click to a meaningless point, and the test would then fail for
    // the wrong reason.
    ASSERT_FALSE(triangle.isEmpty());
    const Point at = outline.convertPointToView({triangle.midX(), triangle.midY()}, nullptr);
    app->sendEvent(Event::mouse(EventType::leftMouseDown, at, 0, 1, window));
    app->sendEvent(Event::mouse(EventType::leftMouseUp, at, 0, 1, window));
    EXPECT_FALSE(outline.isItemExpanded(groups[1]));
    // Media's ten rows are gone, so Forward stands ten rows higher than when recording began.
    EXPECT_LT(rowOf(*p, "seekForward:1"), forward);
    EXPECT_EQ(rowOf(*p, "openDocument:0"), -1);
    // The field's tag is its row number. It has to be renumbered while the field is still being
    // edited, or the commit would go to whatever stands at the old row.
    EXPECT_EQ(field->tag(), rowOf(*p, "seekForward:1"));
    window->makeFirstResponder(p->outlineView);
    auto user = defaults::userShortcuts(*store());
    ASSERT_EQ(user.size(), 1u);
    EXPECT_EQ(user["seekForward:1"], Shortcut(cmd | Shortcut::shiftKey, Shortcut::Event::key("k")));
    // The next list refresh expands every group again.
    p->categoryButtonClicked(p->allButton.get());
    EXPECT_GE(rowOf(*p, "openDocument:0"), 0);
}

}  // namespace

// A row's shortcut field draws the longest names whole, modifiers ending at its middle and the key after it: all
// four modifier keys and the longest key name stay inside the field, neither cut nor running into the other.
TEST_F(KeyboardPageTest, TheShortcutFieldDrawsTheLongestKeyNamesWholeInsideIt) {
    auto p = page();
    const long quitRow = rowOf(*p, "terminate:0");
    ASSERT_GE(quitRow, 0);
    auto cell = p->outlineView->viewAt(0, quitRow, true);
    auto field = std::dynamic_pointer_cast<TextField>(cell->viewWithIdentifier("shortcutTextField"));
    ASSERT_TRUE(field);
    auto fieldCell = std::dynamic_pointer_cast<ShortcutTextFieldCell>(field->cell());
    ASSERT_TRUE(fieldCell);
    const uint64_t all = Shortcut::controlKey | Shortcut::optionKey | Shortcut::shiftKey | Shortcut::commandKey;
    for (const char* key : {"\x7f", "\xEF\x9C\xAD" /* page down */, "\xEF\x9C\xA5" /* F34 */}) {
        // Set on the cell directly: this is about drawing alone, with no editing and nothing
        // stored.
        fieldCell->shortcut = Shortcut(all, Shortcut::Event::key(key));
        platform::RecordingContext context(field->bounds().size, field->isFlipped());
        field->displayRectIgnoringOpacity(field->bounds(), context);
        const auto runs = context.opsOf(platform::RecordingContext::OpKind::drawGlyphs);
        std::string drawn;
        // Each run of glyphs must lie within the field, with half a point allowed for rounding.
        // The texts are joined in drawing order, so a shortened name or an added ellipsis would
        // differ from the full names below.
        for (const auto& run : runs) {
            drawn += run.text();
            EXPECT_GE(run.rect.minX(), -0.5) << run.text();
            EXPECT_LE(run.rect.maxX(), field->bounds().width() + 0.5) << run.text();
        }
        const auto names = platform::keyEquivalentNames(key, all);
        EXPECT_EQ(drawn, names.modifiers + names.key);
        // One run for the modifiers and one for the key. This has to be an ASSERT, since both are
        // indexed right after it.
        ASSERT_EQ(runs.size(), 2u);
        // (A glyph's ink may stand a point or two beyond its advance.)
        EXPECT_LE(runs[0].rect.maxX(), field->bounds().width() / 2 + 3) << "the modifiers run past the middle";
        // Together with the check above, this keeps the two runs on their own sides of the middle,
        // with three points of play each.
        EXPECT_GE(runs[1].rect.minX(), field->bounds().width() / 2 - 3);
    }
}
