// The window: which page opens, how switching sizes the window, the toolbar's identifier lists, the Preferences
// command of the application, and the settings map walked over the loaded pages.
#include "PreferencesTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "application/preferences/KeyboardPage.h"
#include "application/preferences/SettingReaders.h"
#include "application/preferences/SettingsMap.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/PathControl.h"
#include "platform/appkit/ScrollView.h"
#include "platform/appkit/TableView.h"
#include "platform/graphics/TextLayout.h"
#include "platform/appkit/Slider.h"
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
    EXPECT_EQ(kept, (std::vector<std::string>{"findsAudios"}));
}

std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The controls of a page's tree in the tree's order, the controls of its tables' cells first (a control outside
// that adds a row remakes them).
void collectControls(const std::shared_ptr<View>& view, std::vector<std::shared_ptr<Control>>& controls,
                     std::vector<std::shared_ptr<Control>>& cells) {
    if (auto control = std::dynamic_pointer_cast<Control>(view)) controls.push_back(control);
    if (auto table = std::dynamic_pointer_cast<TableView>(view)) {
        // Every row's cells, made now as scrolling would make them.
        for (long row = 0; row < table->numberOfRows(); ++row)
            for (long column = 0; column < table->numberOfColumns(); ++column)
                if (auto cell = table->viewAt(column, row, true)) collectControls(cell, cells, cells);
        return;
    }
    for (const auto& sub : view->subviews())
        if (sub) collectControls(sub, controls, cells);
}

std::vector<std::shared_ptr<Control>> collectControls(const std::shared_ptr<View>& view) {
    std::vector<std::shared_ptr<Control>> controls, cells;
    collectControls(view, controls, cells);
    cells.insert(cells.end(), controls.begin(), controls.end());
    return cells;
}

// The stored names whose values differ between two snapshots of the store.
std::vector<std::string> changedNames(const PlistDictionary& before, const PlistDictionary& after) {
    std::vector<std::string> names;
    for (const auto& [name, value] : after) {
        auto it = before.find(name);
        if (it == before.end() || !(it->second == value)) names.push_back(name);
    }
    for (const auto& [name, value] : before)
        if (!after.count(name)) names.push_back(name);
    return names;
}

// The walk over the pages themselves, not over a list of their keys: every control of every page is worked as a
// user works it (each item of a pop-up chosen, a box ticked and unticked, a slider taken to both ends, a number
// typed), and each setting it writes must be one the settings map places on that page, read by the product (or kept
// with its control disabled and its reason shown). Every setting the map places on a page is written by one of that
// page's controls. The default-application page is left out: its buttons change the desktop's file associations,
// not a setting.
TEST_F(PreferencesTest, EveryControlOfEveryPageWritesOnlySettingsTheProductReads) {
    auto window = open()->toolbarWindow();
    ASSERT_TRUE(window);
    const auto folder = std::filesystem::path(testing::TempDir()) / "walked-folder";
    std::filesystem::create_directories(folder);
    std::map<PreferencesPage, std::set<std::string>> written;
    // A menu a control opens has its first enabled item chosen (or the given one), and a file panel answers a
    // folder: fresh each time, so nothing scripted outlives its control.
    const auto script = [&](std::optional<long> index) {
        auto menus = std::make_shared<ScriptedMenuPresenter>();
        if (index) menus->chooseIndex(*index);
        else
            menus->choose([](Menu& menu) -> MenuItemPtr {
                for (const auto& item : menu.items())
                    if (!item->isSeparatorItem() && item->isEnabled() && item->tag() != -1000) return item;
                return nullptr;
            });
        Menu::setPresenter(menus);
        auto answers = std::make_shared<ScriptedPanelPresenter>();
        answers->answerPanel(ModalResponse::ok, {folder});
        PanelPresenter::set(answers);
    };
    std::function<void(PreferencesPage, const std::shared_ptr<View>&, bool)> walk;
    walk = [&](PreferencesPage page, const std::shared_ptr<View>& root, bool opensSheets) {
        for (const auto& control : collectControls(root)) {
            SCOPED_TRACE(std::string(rawValue(page)) + " " + control->className() + " " + control->identifier());
            const auto work = [&](const std::function<void()>& act) {
                const auto before = store()->persistentDomain();
                act();
                DispatchQueue::drainMain();
                for (const auto& name : changedNames(before, store()->persistentDomain())) {
                    SCOPED_TRACE(name);
                    // The platform's own menu-bar preference, mirrored by the setter of the menu-bar setting.
                    if (name == "AppleMenuBarVisibleInFullscreen") continue;
                    auto key = defaults::keyOfStoredName(name);
                    ASSERT_TRUE(key) << "a page wrote a name that is no setting";
                    const auto& keys = defaults::allKeys();
                    const auto& placement =
                        settingsMap()[static_cast<size_t>(std::find(keys.begin(), keys.end(), *key) - keys.begin())];
                    ASSERT_EQ(placement.key, *key);
                    EXPECT_EQ(placement.page, page) << "the settings map does not place it on this page";
                    auto reader = settingReader(*key);
                    ASSERT_TRUE(reader) << "no reader is named for it";
                    EXPECT_TRUE(!reader->reader.empty() || !reader->disabledReason.empty());
                    written[page].insert(name);
                }
            };
            if (!control->isEnabled()) continue;
            if (auto popUp = std::dynamic_pointer_cast<PopUpButton>(control); popUp && !popUp->pullsDown()) {
                for (long i = 0; i < popUp->numberOfItems(); ++i)
                    work([&] {
                        script(i);
                        popUp->performClick();
                    });
            } else if (auto slider = std::dynamic_pointer_cast<Slider>(control)) {
                for (double end : {slider->maxValue(), slider->minValue()})
                    work([&] {
                        slider->setDoubleValue(end);
                        slider->sendAction();
                    });
            } else if (auto path = std::dynamic_pointer_cast<PathControl>(control)) {
                // A single click sends the path button's own action; its panel answers a folder.
                work([&] {
                    script(std::nullopt);
                    path->sendAction(path->buttonAction, path->target());
                });
            } else if (auto field = std::dynamic_pointer_cast<TextField>(control)) {
                if (!field->isEditable()) continue;
                // Two numbers its setting takes (the ends of its range when it has one).
                auto key = defaults::keyOfStoredName(field->identifier());
                auto range = key ? acceptedRange(*key) : std::nullopt;
                const auto [first, second] = range ? *range : std::pair{1.0, 2.0};
                for (double value : {first, second})
                    work([&] {
                        field->setStringValue(numberText(value));
                        field->sendAction();
                    });
            } else {
                // A button: clicked twice (a box ticked and unticked); the controls of a sheet it opens are walked
                // as the page's own.
                for (int click = 0; click < 2; ++click) {
                    work([&] {
                        script(std::nullopt);
                        control->performClick();
                    });
                    const auto sheets = window->sheets();
                    for (const auto& sheet : sheets) {
                        if (opensSheets && sheet->contentView()) walk(page, sheet->contentView(), false);
                        window->endSheet(sheet);
                    }
                }
            }
        }
    };
    for (const auto& [page, entry] : controller->pages()) {
        if (page == PreferencesPage::defaultApp) continue;
        controller->showPage(page);
        DispatchQueue::drainMain();
        walk(page, entry.view, true);
    }
    Menu::setPresenter(nullptr);
    PanelPresenter::set(panels);
    for (const auto& placement : settingsMap()) {
        if (!placement.page || *placement.page == PreferencesPage::defaultApp) continue;
        SCOPED_TRACE(defaults::rawValue(placement.key));
        // A kept setting's control is disabled (the test above shows its reason).
        if (!settingReader(placement.key)->disabledReason.empty()) continue;
        // The shortcut fields take keys through the recorder, not typed text: the keyboard page's own tests record
        // keys into them.
        if (placement.key == defaults::Key::userShortcuts) continue;
        EXPECT_TRUE(written[*placement.page].count(defaults::storedName(placement.key)))
            << "no control of its page writes it";
    }
}

// The labels of a page's tree (text fields that are not edited), with their texts.
void collectLabels(const std::shared_ptr<View>& view, std::vector<std::shared_ptr<TextField>>& labels) {
    if (auto field = std::dynamic_pointer_cast<TextField>(view); field && !field->isEditable() && !field->isBezeled())
        labels.push_back(field);
    for (const auto& sub : view->subviews())
        if (sub) collectLabels(sub, labels);
}

// A label draws one line: every label of every page holds its whole text, none is cut off at its frame's edge.
TEST_F(PreferencesTest, EveryLabelOfEveryPageHoldsItsWholeText) {
    auto window = open()->toolbarWindow();
    ASSERT_TRUE(window);
    for (const auto& [page, entry] : controller->pages()) {
        std::vector<std::shared_ptr<TextField>> labels;
        collectLabels(entry.view, labels);
        for (const auto& label : labels) {
            const std::string text = label->stringValue();
            if (text.empty()) continue;
            SCOPED_TRACE(std::string(rawValue(page)) + ": " + text);
            const double width = measureText(AttributedString::fromUtf8(text, label->cell()->textAttributes())).width;
            // The cell draws 2 points in from either side.
            EXPECT_LE(width, label->frame().width() - 4) << "the label is " << label->frame().width() << " wide";
        }
    }
}

// The editable text fields of a page's tree.
void collectFields(const std::shared_ptr<View>& view, std::vector<std::shared_ptr<TextField>>& fields) {
    if (auto field = std::dynamic_pointer_cast<TextField>(view); field && field->isEditable()) fields.push_back(field);
    for (const auto& sub : view->subviews())
        if (sub) collectFields(sub, fields);
}

// Every number field of every page, found by walking the pages: each has a range its readers use, takes its ends,
// and refuses 0 and a negative or absurd number outside it, putting the stored value back in the field. A list of
// numbers takes only lists whose every number is in the range.
TEST_F(PreferencesTest, EveryNumberFieldOfEveryPageTakesOnlyTheRangeItsReadersUse) {
    auto window = open()->toolbarWindow();
    ASSERT_TRUE(window);
    std::vector<std::string> walked;
    for (const auto& [page, entry] : controller->pages()) {
        std::vector<std::shared_ptr<TextField>> fields;
        collectFields(entry.view, fields);
        for (const auto& field : fields) {
            const std::string name = field->identifier();
            auto key = defaults::keyOfStoredName(name);
            if (!key) continue;
            const auto kind = defaults::valueKind(*key);
            const bool list = kind == defaults::ValueKind::real32Array;
            if (kind != defaults::ValueKind::integer && kind != defaults::ValueKind::real32 &&
                kind != defaults::ValueKind::real64 && !list)
                continue;
            SCOPED_TRACE(std::string(rawValue(page)) + " " + name);
            walked.push_back(name);
            const auto range = acceptedRange(*key);
            ASSERT_TRUE(range) << "a number field whose readers' range is not known";
            const auto [lowest, highest] = *range;
            const auto before = store()->object(name);
            const std::string shown = field->stringValue();
            std::vector<std::string> refused{"0", "-1", "1e9", numberText(lowest - 0.5), numberText(highest + 1)};
            if (list) refused.push_back(numberText(lowest) + ", " + numberText(highest + 1));
            for (const auto& text : refused) {
                if (!list && lowest <= std::stod(text) && std::stod(text) <= highest) continue;
                field->setStringValue(text);
                field->sendAction();
                EXPECT_EQ(store()->object(name), before) << text;
                EXPECT_EQ(field->stringValue(), shown) << text;
            }
            if (list) {
                field->setStringValue(numberText(lowest) + ", " + numberText(highest));
                field->sendAction();
                auto stored = store()->array(name);
                ASSERT_TRUE(stored);
                ASSERT_EQ(stored->size(), 2u);
                EXPECT_NEAR(stored->at(0).asReal().value_or(-1), lowest, 1e-6);
                EXPECT_NEAR(stored->at(1).asReal().value_or(-1), highest, 1e-6);
            } else {
                for (double end : {lowest, highest}) {
                    field->setStringValue(numberText(end));
                    field->sendAction();
                    EXPECT_NEAR(store()->doubleValue(name), end, 1e-6);
                }
            }
            store()->removeObject(name);
        }
    }
    // The walk met the fields of the pages' steps and intervals among the rest.
    for (const char* name : {"Tavren_subtitleDelayUnit", "Tavren_playSpeedUnit", "Tavren_seekInterval0", "Tavren_playSpeeds",
                             "Tavren_autohideUIInterval", "Tavren_smartMagnifyRatio", "Tavren_networkCacheSizeLimit"})
        EXPECT_NE(std::find(walked.begin(), walked.end(), name), walked.end()) << name;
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

namespace {

// On a 1366×768 screen (a 24-point panel at its top) the window fits the visible frame on opening and on every page
// switch, title bar included; a page taller than the room scrolls inside the window from its top to its last row, and
// a page that fits is shown as it is.
TEST_F(PreferencesTest, TheWindowFitsASmallScreensVisibleFrameAndTallPagesScroll) {
    const Rect visible{0, 0, 1366, 744};
    Screen::setScreens({Screen::make({0, 0, 1366, 768}, visible, 1, 60)});
    store()->set("Tavren_preferencesPage", PlistValue(std::string("general")));
    auto window = open()->toolbarWindow();
    ASSERT_TRUE(window);
    auto inside = [&](const Rect& f) {
        return f.minX() >= visible.minX() && f.maxX() <= visible.maxX() && f.minY() >= visible.minY() &&
               f.maxY() <= visible.maxY();
    };
    const double chrome = window->frame().height() - window->contentView()->frame().height();
    for (const char* id : {"general", "video", "keyboard", "mouse", "general"}) {
        SCOPED_TRACE(id);
        window->toolbar()->clickItem(window->toolbar()->itemWithIdentifier(id));
        const auto page = controller->shownPage();
        ASSERT_TRUE(page);
        const auto view = controller->pages().at(*page).view;
        const Rect f = window->frame();
        EXPECT_TRUE(inside(f)) << f.minX() << "," << f.minY() << " " << f.width() << "x" << f.height();
        auto scroll = controller->pageScrollView();
        if (view->frame().height() + chrome > visible.height()) {
            ASSERT_TRUE(scroll) << "a page of " << view->frame().height() << " points does not scroll";
            EXPECT_EQ(scroll->documentView(), view);
            EXPECT_EQ(window->contentView()->subviews().back(), scroll);
            // Opened at its top; scrolled down, its last row shows.
            const double hidden = view->frame().height() - scroll->documentVisibleRect().height();
            ASSERT_GT(hidden, 0);
            const Rect top = scroll->documentVisibleRect();
            EXPECT_EQ(view->isFlipped() ? top.minY() : top.maxY(), view->isFlipped() ? 0 : view->frame().height());
            scroll->scrollToPoint({0, view->isFlipped() ? hidden : 0});
            const Rect bottom = scroll->documentVisibleRect();
            EXPECT_EQ(view->isFlipped() ? bottom.maxY() : bottom.minY(), view->isFlipped() ? view->frame().height() : 0);
        } else {
            EXPECT_FALSE(scroll);
            EXPECT_EQ(window->contentView()->subviews().back(), view);
        }
    }
}

}  // namespace
