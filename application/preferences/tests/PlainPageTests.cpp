// The pages made of plain rows: the playback page's seek labels and speed step, the style window of the full-screen
// time and of the status messages (a sheet of the preferences window, nothing without one), the mouse page's
// direction pop-ups and the media-open page's language pop-ups.
#include "PreferencesTestSupport.h"

#include "application/foundation/SubtitleStyle.h"
#include "application/menus/SharedMenuItems.h"
#include "application/preferences/GeneralPage.h"
#include "application/tools/style/SubtitleStyleWindow.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Window.h"

using namespace tavren;
using namespace platform;

namespace {

using preferencestests::PreferencesTest;

// Null when the control found is of another type than T, as well as when the lookup itself gives
// null. The tests therefore assert the result before using it, so that a renamed or retyped
// control fails the test instead of crashing it.
template <typename T>
std::shared_ptr<T> find(PreferencePageView& page, const std::string& identifier) {
    return std::dynamic_pointer_cast<T>(page.controlWithIdentifier(identifier));
}

// The content area is exactly as tall as the page, so nothing of it is cut off. The window is
// brought to the front because the style buttons need a page in a window to attach their sheet to.
// The caller keeps the returned pointer and closes the window at the end of its test.
std::shared_ptr<Window> inWindow(const std::shared_ptr<PreferencePageView>& page) {
    auto window = Window::make({100, 100, 760, page->frame().height()}, WindowStyleMask::titled);
    window->contentView()->addSubview(page);
    window->makeKeyAndOrderFront();
    return window;
}

// Tests compare this count before and after a click, not with a fixed number, so a window that was
// already showing does not disturb them.
size_t visibleWindows() {
    size_t n = 0;
    for (const auto& w : platform::Application::shared()->windows()) n += w->isVisible() ? 1 : 0;
    return n;
}

// The first label's text is the base for the other two, which must repeat it and add their keys.
// Comparing with that text rather than a literal keeps the test independent of the wording or
// language of the label.
TEST_F(PreferencesTest, TheLongerSeekLabelsNameTheirModifierKeysAsTheMenusDo) {
    auto page = makePlaybackPage(*store());
    auto first = find<TextField>(*page, "seekInterval0SecLabel");
    auto second = find<TextField>(*page, "seekInterval1SecLabel");
    auto third = find<TextField>(*page, "seekInterval2SecLabel");
    ASSERT_TRUE(first && second && third);
    const std::string s = first->stringValue();
    EXPECT_FALSE(s.empty());
    EXPECT_EQ(second->stringValue(), s + "  :  Alt");
    EXPECT_EQ(third->stringValue(), s + "  :  Alt+Shift");
    // The names are the menus' own: Super, Alt, Shift, Ctrl for control, option, shift, command.
    struct Case {
        uint64_t flags;
        const char* names;
    };
    // Each name carries its own plus sign, ready for a key to follow: option with shift gives
    // "Alt+Shift+", while the label above ends in "Alt+Shift" without the last plus. The pairs
    // also fix the order, whatever the order of the flags: command with shift reads "Shift+Ctrl+",
    // not "Ctrl+Shift+". No flags give an empty text.
    for (const auto& c : std::vector<Case>{{0, ""},
                                           {ModifierFlags::option, "Alt+"},
                                           {ModifierFlags::option | ModifierFlags::shift, "Alt+Shift+"},
                                           {ModifierFlags::command | ModifierFlags::shift, "Shift+Ctrl+"},
                                           {ModifierFlags::control | ModifierFlags::command, "Super+Ctrl+"}})
        EXPECT_EQ(modifierKeyNames(c.flags), c.names) << c.flags;
}

TEST_F(PreferencesTest, TheSpeedStepShowsAsAFactorAndFollowsTheSetting) {
    // Stored before the page is made, so the first check covers the text a new page starts with;
    // the loop below covers changes made while the page exists.
    store()->set("Tavren_playSpeedUnit", PlistValue(0.1));
    auto page = makePlaybackPage(*store());
    auto shown = find<TextField>(*page, "speedUnitTextField");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->stringValue(), "0.1\u00D7");
    // One decimal is always shown, so 2 reads "2.0×". 0.25 lies exactly between two tenths and is
    // expected as 0.2, not 0.3; the label is thus coarser than the stored step, which stays 0.25.
    for (auto [step, text] : std::vector<std::pair<double, std::string>>{{1.5, "1.5\u00D7"}, {0.25, "0.2\u00D7"}, {2, "2.0\u00D7"}}) {
        store()->set("Tavren_playSpeedUnit", PlistValue(step));
        EXPECT_EQ(shown->stringValue(), text) << step;
    }
}

// The menu-bar pop-up: "System Default" (0), On (1: the bar hides in full screen), Off (2: it stays), the stored
// choice selected (any value but 0 and 2 reads as 1); a choice is stored and mirrored into the platform's name.
TEST_F(PreferencesTest, TheMenuBarPopUpOffersSystemDefaultOnAndOffAndShowsTheStoredChoice) {
    struct Case {
        std::optional<int64_t> stored;
        long selected;
    };
    // With nothing stored the registered default decides, and On is selected. 7 and -3 are no tags
    // of the pop-up, yet they must select On too rather than leave it without a selection.
    for (const auto& c : std::vector<Case>{{std::nullopt, 1}, {0, 0}, {2, 2}, {7, 1}, {-3, 1}}) {
        SCOPED_TRACE(c.stored ? std::to_string(*c.stored) : "nothing stored");
        if (c.stored) store()->set("Tavren_autoHidesMenuBarInFullScreen", PlistValue(*c.stored));
        else store()->removeObject("Tavren_autoHidesMenuBarInFullScreen");
        auto page = makeFullScreenPage(*store());
        auto popUp = find<PopUpButton>(*page, "Tavren_autoHidesMenuBarInFullScreen");
        ASSERT_TRUE(popUp);
        ASSERT_EQ(popUp->numberOfItems(), 3);
        const std::vector<std::pair<long, std::string>> items{
            {0, localized("System Default")}, {1, localized("State > On")}, {2, localized("State > Off")}};
        for (long i = 0; i < 3; ++i) {
            EXPECT_EQ(popUp->itemAt(i)->tag(), items[size_t(i)].first);
            EXPECT_EQ(popUp->itemAt(i)->title(), items[size_t(i)].second);
        }
        // A literal on purpose: the loop compares two results of the same lookup, which would also
        // agree if the lookup handed back its key unchanged.
        EXPECT_EQ(popUp->itemAt(1)->title(), "On");
        EXPECT_EQ(popUp->selectedTag(), c.selected);
    }
    auto page = makeFullScreenPage(*store());
    auto popUp = find<PopUpButton>(*page, "Tavren_autoHidesMenuBarInFullScreen");
    ASSERT_TRUE(popUp);
    // Selecting and then sending the action plays the part of a user's choice. Off (2) must write
    // true under the platform's name, since that name says the bar is visible while the setting
    // says it hides. System Default (0) must leave no value there at all; a stored false would
    // still override the desktop's own choice.
    popUp->selectItemWithTag(2);
    popUp->sendAction();
    EXPECT_EQ(store()->integer("Tavren_autoHidesMenuBarInFullScreen"), 2);
    EXPECT_EQ(store()->object("AppleMenuBarVisibleInFullscreen"), PlistValue(true));
    popUp->selectItemWithTag(0);
    popUp->sendAction();
    EXPECT_FALSE(store()->object("AppleMenuBarVisibleInFullscreen"));
}

TEST_F(PreferencesTest, TheFullScreenTimeStyleOpensAsASheetAndNeverWithoutTheWindow) {
    // The fixture registers only the builder of the preferences window, so the style window's
    // builder has to be registered here before the first click.
    SubtitleStyleWindowController::registerInterfaceBuilder();
    auto page = makeFullScreenPage(*store());
    auto button = find<Button>(*page, "Tavren_fullScreenTimeStyle.button");
    ASSERT_TRUE(button);
    const size_t before = visibleWindows();
    button->performClick(nullptr);
    EXPECT_EQ(visibleWindows(), before) << "a page in no window showed the style window";
    // The same page and button are used again, now inside a window, so the only difference from
    // the click above is the window that can take the sheet.
    auto window = inWindow(page);
    button->performClick(nullptr);
    auto sheet = window->attachedSheet();
    ASSERT_TRUE(sheet);
    auto controller = std::dynamic_pointer_cast<SubtitleStyleWindowController>(sheet->windowController());
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->name, localized("Preview > Full Screen Time"));
    // The value goes in by key, as a bound field would send it, and must be in the store while the
    // sheet is still open. Nothing confirms the sheet first.
    controller->setValueForKey(std::any(6.0), "outlineWidth");
    EXPECT_EQ(defaults::subtitleStyle(*store(), defaults::Key::fullScreenTimeStyle).outlineWidth, 6);
    window->endSheet(sheet);
    window->close();
}

TEST_F(PreferencesTest, TheStatusMessageStyleIsEditedInOneControllerAndStoredAtEveryChange) {
    SubtitleStyleWindowController::registerInterfaceBuilder();
    // The factory returns the base type, and this cast is not checked: it holds only while
    // makeGeneralPage makes a GeneralPageView.
    auto page = std::static_pointer_cast<GeneralPageView>(makeGeneralPage(*store()));
    // Without a window nothing shows; the controller is made and kept.
    const size_t before = visibleWindows();
    page->editStatusMessageStyle();
    EXPECT_EQ(visibleWindows(), before);
    auto controller = page->subtitleStyleWindowController;
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->name, localized("Preview > Status Message"));
    auto window = inWindow(page);
    // The button must lead to the controller made by the direct call above, not to a second one,
    // so the sheet's controller is compared by identity here and below.
    find<Button>(*page, "statusMessageStyleButton")->performClick(nullptr);
    EXPECT_EQ(page->subtitleStyleWindowController, controller);
    auto sheet = window->attachedSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowController(), controller);
    // The sheet starts from the stored style; each change is stored at once.
    EXPECT_EQ(controller->subtitleStyle, defaults::subtitleStyle(*store(), defaults::Key::statusMessageStyle));
    // Two different fields are changed in turn and each is read back at once, so storing only the
    // first change, or only on closing, would fail.
    controller->setValueForKey(std::any(4.0), "outlineWidth");
    EXPECT_EQ(defaults::subtitleStyle(*store(), defaults::Key::statusMessageStyle).outlineWidth, 4);
    controller->setValueForKey(std::any(7.0), "shadowRadius");
    EXPECT_EQ(defaults::subtitleStyle(*store(), defaults::Key::statusMessageStyle).shadowRadius, 7);
    window->endSheet(sheet);
    window->close();
}

TEST_F(PreferencesTest, DirectionPopUpsShowOnlyForActionsWithADirection) {
    auto page = makeMousePage(*store());
    const char* directions[] = {"Tavren_leftClickDirection", "Tavren_leftDoubleClickDirection", "Tavren_rightClickDirection",
                                "Tavren_middleClickDirection"};
    // The registered defaults: no click action takes a direction.
    for (const char* name : directions) {
        ASSERT_TRUE(page->controlWithIdentifier(name)) << name;
        EXPECT_TRUE(page->controlWithIdentifier(name)->isHidden()) << name;
    }
    // Stored while the pop-up is still hidden, so that the check after the steps can tell whether
    // showing and hiding it ever touches the value.
    store()->set("Tavren_rightClickDirection", PlistValue(int64_t(2)));
    auto right = find<PopUpButton>(*page, "Tavren_rightClickAction");
    ASSERT_TRUE(right);
    struct Step {
        long action;
        bool shown;
    };
    // Actions 1, 2 and 3 take a direction; 10, 20 and 0 do not. The order covers showing, hiding,
    // showing again and going from one directed action to another (3 to 2), where the pop-up must
    // stay. The middle button's pop-up is checked at each step because one button's action must
    // not show another's direction.
    for (const auto& s : std::vector<Step>{{1, true}, {10, false}, {3, true}, {2, true}, {20, false}, {0, false}}) {
        right->selectItemWithTag(s.action);
        right->sendAction();
        EXPECT_EQ(store()->integer("Tavren_rightClickAction"), s.action);
        EXPECT_EQ(!page->controlWithIdentifier("Tavren_rightClickDirection")->isHidden(), s.shown) << s.action;
        EXPECT_TRUE(page->controlWithIdentifier("Tavren_middleClickDirection")->isHidden());
    }
    EXPECT_EQ(store()->integer("Tavren_rightClickDirection"), 2);  // kept while hidden
    // A stored action that is no action reads as the registered default; a page made over a directed action shows
    // its pop-up.
    store()->set("Tavren_middleClickAction", PlistValue(int64_t(2)));
    // 77 is no action, so the left button's direction must stay hidden on the new page. The middle
    // button's stored action 2 must show its pop-up without any action being sent, from the state
    // read while the page is made.
    store()->set("Tavren_leftClickAction", PlistValue(int64_t(77)));
    auto again = makeMousePage(*store());
    EXPECT_FALSE(again->controlWithIdentifier("Tavren_middleClickDirection")->isHidden());
    EXPECT_TRUE(again->controlWithIdentifier("Tavren_leftClickDirection")->isHidden());
    auto directionItems = find<PopUpButton>(*again, "Tavren_middleClickDirection");
    EXPECT_EQ(directionItems->itemAt(0)->title(), localized("State > Auto"));
    EXPECT_EQ(directionItems->itemAt(1)->title(), localized("Player.SeekDirection.forward"));
}

TEST_F(PreferencesTest, LanguagePopUpsOfferNoneASeparatorAndTheLanguages) {
    // One code the menu offers and one it does not, so a single page shows both outcomes: "kor" is
    // selected by its display name, and "xyz" leaves the pop-up with no selection instead of
    // falling back to None.
    store()->set("Tavren_audiovisualLanguage", PlistValue(std::string("kor")));
    store()->set("Tavren_subtitleLanguage", PlistValue(std::string("xyz")));
    auto page = makeMediaOpenPage(*store());
    auto audio = find<PopUpButton>(*page, "Tavren_audiovisualLanguage");
    auto subtitle = find<PopUpButton>(*page, "Tavren_subtitleLanguage");
    ASSERT_TRUE(audio && subtitle);
    const auto& codes = languageMenuCodes();
    // The two extra items are None and the separator, which is why language i sits at index i + 2
    // in the loop below.
    ASSERT_EQ(audio->numberOfItems(), static_cast<long>(codes.size()) + 2);
    EXPECT_EQ(audio->itemAt(0)->title(), localized("State > None"));
    EXPECT_EQ(audio->itemAt(0)->tag(), -1);
    EXPECT_TRUE(audio->itemAt(1)->isSeparatorItem());
    EXPECT_EQ(audio->itemAt(1)->tag(), -1000);
    for (size_t i = 0; i < codes.size(); ++i) {
        EXPECT_EQ(audio->itemAt(static_cast<long>(i) + 2)->title(), languageDisplayName(codes[i]));
        // All languages share the tag 0, so a tag cannot tell them apart; a language has to be
        // found by its title, as the selection below does. Only None (-1) and the separator
        // (-1000) have tags of their own.
        EXPECT_EQ(audio->itemAt(static_cast<long>(i) + 2)->tag(), 0);
    }
    EXPECT_EQ(audio->titleOfSelectedItem(), languageDisplayName("kor"));
    EXPECT_FALSE(subtitle->selectedItem());  // a code the page does not offer
    // Choosing stores the code; "None" stores the empty string.
    subtitle->selectItemWithTitle(languageDisplayName("jpn"));
    subtitle->sendAction();
    EXPECT_EQ(store()->string("Tavren_subtitleLanguage"), "jpn");
    audio->selectItemAt(0);
    audio->sendAction();
    EXPECT_EQ(store()->string("Tavren_audiovisualLanguage"), "");
    // Closes the round trip: a page made over the value that None stores must show None, at index
    // 0, and not an empty selection.
    store()->set("Tavren_audiovisualLanguage", PlistValue(std::string("")));
    EXPECT_EQ(find<PopUpButton>(*makeMediaOpenPage(*store()), "Tavren_audiovisualLanguage")->indexOfSelectedItem(), 0);
}

}  // namespace
