// The window: which page opens, how switching sizes the window, the toolbar's identifier lists, the Preferences
// command of the application, and the settings map walked over the loaded pages.
#include "PreferencesTestSupport.h"

#include <algorithm>
#include <filesystem>

#include "application/preferences/KeyboardPage.h"
#include "application/preferences/SettingReaders.h"
#include "application/preferences/SettingsMap.h"
#include "platform/appkit/Menu.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;
using namespace platform;

namespace {

using preferencestests::PreferencesTest;

TEST_F(PreferencesTest, TheStoredPageOpensWhenItIsOfferedAndGeneralOtherwise) {
    struct Case {
        const char* stored;
        bool gate;
        PreferencesPage expected;
    };
    const Case cases[] = {
        {"", true, PreferencesPage::general},          {"junk", true, PreferencesPage::general},
        {"airPlay", true, PreferencesPage::airPlay},   {"airPlay", false, PreferencesPage::general},
        {"keyboard", false, PreferencesPage::keyboard}, {"Keyboard", true, PreferencesPage::general},
        {"defaultApp", true, PreferencesPage::defaultApp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + (c.gate ? " gate on" : " gate off"));
        store()->set("Tavren_preferencesPage", PlistValue(std::string(c.stored)));
        airPlayGate = c.gate;
        auto window = open()->toolbarWindow();
        ASSERT_TRUE(window);
        EXPECT_EQ(controller->shownPage(), c.expected);
        EXPECT_EQ(controller->pages().count(PreferencesPage::airPlay), c.gate ? 1u : 0u);
        EXPECT_EQ(window->toolbar()->selectedItemIdentifier(), std::string(rawValue(c.expected)));
        // Opening neither animates nor stores.
        EXPECT_FALSE(controller->lastSwitchAnimated());
        EXPECT_EQ(store()->string("Tavren_preferencesPage").value_or(""), c.stored);
        window->close();
    }
}

TEST_F(PreferencesTest, SwitchingKeepsTheTopEdgeAndTheWidthAndStoresThePage) {
    auto window = open()->toolbarWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->contentView()->frame().width(), 760);
    // The AirPlay item sits after the playback item.
    const auto& items = window->toolbar()->items();
    ASSERT_EQ(items.size(), 12u);
    EXPECT_EQ(items[7]->itemIdentifier(), "playback");
    EXPECT_EQ(items[8]->itemIdentifier(), "airPlay");
    // Two pages 150 points apart in height.
    controller->generalPageView->setFrameSize({760, 400});
    controller->mousePageView->setFrameSize({760, 550});
    controller->showPage(PreferencesPage::general);
    const Rect before = window->frame();
    window->toolbar()->clickItem(window->toolbar()->itemWithIdentifier("mouse"));
    const Rect after = window->frame();
    EXPECT_EQ(after.height(), before.height() + 150);
    EXPECT_EQ(after.maxY(), before.maxY());
    EXPECT_EQ(after.width(), before.width());
    EXPECT_TRUE(controller->lastSwitchAnimated());
    EXPECT_EQ(store()->string("Tavren_preferencesPage"), "mouse");
    EXPECT_EQ(window->title(), items[10]->label);
    EXPECT_EQ(window->contentView()->subviews().back(), controller->mousePageView);
    EXPECT_EQ(window->contentView()->subviews().size(), 1u);
    controller->selectPage(window->toolbar()->itemWithIdentifier("general").get());
    EXPECT_EQ(window->frame(), before);
    // A sender that is no toolbar item changes nothing.
    controller->selectPage(nullptr);
    EXPECT_EQ(controller->shownPage(), PreferencesPage::general);
}

TEST_F(PreferencesTest, ATallerPageNeverPushesTheWindowBelowTheScreen) {
    // With no window manager to move it, the grown window keeps its top only while its bottom stays on the screen;
    // otherwise it moves up just enough, and a page taller than the screen keeps the top at the screen's top.
    Screen::setScreens({Screen::make({0, 0, 1600, 1000}, {0, 0, 1600, 1000}, 1, 60)});
    auto window = open()->toolbarWindow();
    ASSERT_TRUE(window);
    controller->generalPageView->setFrameSize({760, 400});
    controller->mousePageView->setFrameSize({760, 550});
    controller->playbackPageView->setFrameSize({760, 1200});
    controller->showPage(PreferencesPage::general);
    Rect low = window->frame();
    low.origin.y = 100;
    window->setFrame(low);
    controller->showPage(PreferencesPage::mouse);
    EXPECT_EQ(window->frame().minY(), 0);
    EXPECT_EQ(window->frame().height(), low.height() + 150);
    controller->showPage(PreferencesPage::playback);
    EXPECT_EQ(window->frame().maxY(), 1000);
    // Room below: the top edge stays.
    controller->showPage(PreferencesPage::general);
    Rect high = window->frame();
    high.origin.y = 500;
    window->setFrame(high);
    controller->showPage(PreferencesPage::mouse);
    EXPECT_EQ(window->frame().maxY(), high.maxY());
    window->close();
}

TEST_F(PreferencesTest, TheToolbarListsHoldAirPlayOnce) {
    airPlayGate = false;
    auto window = open()->toolbarWindow();
    auto ids = controller->defaultItemIdentifiers(*window->toolbar());
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "airPlay"), 1);
    EXPECT_EQ(ids.back(), "airPlay");
    EXPECT_EQ(controller->selectableItemIdentifiers(*window->toolbar()), ids);
}

TEST_F(PreferencesTest, ThePreferencesCommandOpensOneWindowOnlyWithAFactory) {
    auto item = MenuItem::make("Preferences…", "showPreferencesWindow:", ",");
    tavren::Application::setPreferencesWindowFactory(nullptr);
    EXPECT_FALSE(app->validateUserInterfaceItem(*item));
    tavren::Application::setPreferencesWindowFactory([] { return PreferencesWindowController::make(); });
    EXPECT_TRUE(app->validateUserInterfaceItem(*item));
    app->sendAction("showPreferencesWindow:", app, item.get());
    auto first = app->preferencesWindowController();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->windowIfLoaded());
    EXPECT_TRUE(first->windowIfLoaded()->isVisible());
    first->windowIfLoaded()->close();
    app->sendAction("showPreferencesWindow:", app, item.get());
    EXPECT_EQ(app->preferencesWindowController(), first);
    EXPECT_TRUE(first->windowIfLoaded()->isVisible());
    first->windowIfLoaded()->close();
    tavren::Application::setPreferencesWindowFactory(nullptr);
}

TEST_F(PreferencesTest, EveryUserFacingSettingHasAControlOnItsPage) {
    auto window = open()->toolbarWindow();
    ASSERT_TRUE(window);
    const auto& map = settingsMap();
    ASSERT_EQ(map.size(), defaults::allKeys().size());
    for (size_t i = 0; i < map.size(); ++i) {
        const auto& placement = map[i];
        SCOPED_TRACE(defaults::rawValue(placement.key));
        EXPECT_EQ(placement.key, defaults::allKeys()[i]);
        ASSERT_FALSE(placement.control.empty());
        if (!placement.page) continue;
        auto it = controller->pages().find(*placement.page);
        ASSERT_NE(it, controller->pages().end());
        EXPECT_TRUE(it->second.view->viewWithIdentifier(placement.control)) << "no control " << placement.control;
    }
}

// A label of the page (searched through its whole tree) showing the text.
bool pageShowsText(const platform::View& view, const std::string& text) {
    if (auto* field = dynamic_cast<const TextField*>(&view); field && field->stringValue() == text) return true;
    for (const auto& sub : view.subviews())
        if (sub && pageShowsText(*sub, text)) return true;
    return false;
}

// Every setting a page edits is read by the product outside the preferences: the source named for it reads it by
// its key, its stored name or the name given. A setting kept without a reader shows its control disabled, with its
// reason beneath, so no control looks live and does nothing.
TEST_F(PreferencesTest, EverySettingAPageEditsIsReadByTheProductOrShownDisabledWithItsReason) {
    auto window = open()->toolbarWindow();
    ASSERT_TRUE(window);
    std::vector<SettingPlacement> edited;
    for (const auto& placement : settingsMap())
        if (placement.page) edited.push_back(placement);
    const auto& readers = settingReaders();
    ASSERT_EQ(readers.size(), edited.size());
    std::vector<std::string> kept;
    for (size_t i = 0; i < edited.size(); ++i) {
        const auto& placement = edited[i];
        const auto& entry = readers[i];
        SCOPED_TRACE(defaults::rawValue(placement.key));
        ASSERT_EQ(entry.key, placement.key);
        auto page = controller->pages().find(*placement.page);
        ASSERT_NE(page, controller->pages().end());
        auto control = std::dynamic_pointer_cast<Control>(page->second.view->viewWithIdentifier(placement.control));
        if (!entry.disabledReason.empty()) {
            kept.push_back(defaults::rawValue(entry.key));
            EXPECT_TRUE(entry.reader.empty());
            ASSERT_TRUE(control);
            EXPECT_FALSE(control->isEnabled());
            EXPECT_TRUE(pageShowsText(*page->second.view, preferencesText(entry.disabledReason)));
            continue;
        }
        ASSERT_FALSE(entry.reader.empty()) << "nothing named reads it";
        const auto hash = entry.reader.find('#');
        const std::string path = entry.reader.substr(0, hash);
        EXPECT_FALSE(path.starts_with("application/preferences/")) << path;
        const auto file = std::filesystem::path(TAVREN_SOURCE_DIR) / path;
        ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file;
        const std::string source = testsupport::readFile(file);
        std::vector<std::string> names;
        if (hash != std::string::npos) names.push_back(entry.reader.substr(hash + 1));
        else names = {"Key::" + defaults::rawValue(entry.key), "\"" + defaults::storedName(entry.key) + "\""};
        const bool reads = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return !name.empty() && source.find(name) != std::string::npos;
        });
        EXPECT_TRUE(reads) << path << " does not read it";
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"findsAudios", "supportsRotateGesture"}));
}

}  // namespace

namespace {

TEST_F(PreferencesTest, TheRendererPopUpOffersTheAutomaticChoiceOnlyWhenAllowed) {
    for (bool offered : {true, false}) {
        PreferencesWindowController::setAutomaticRendererOffered(offered);
        auto page = makeVideoPage(*store());
        auto popUp = std::dynamic_pointer_cast<PopUpButton>(page->viewWithIdentifier("Tavren_rendererMode"));
        ASSERT_TRUE(popUp);
        EXPECT_EQ(popUp->numberOfItems(), offered ? 3 : 2);
        EXPECT_EQ(popUp->itemAt(0)->tag(), offered ? 0 : 1);
    }
    PreferencesWindowController::setAutomaticRendererOffered(true);
}

}  // namespace
