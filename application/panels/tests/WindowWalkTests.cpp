// Every control of every window answers: with a film open (and a second item in its playlist), each control that has
// an action in the player window (its title bar, both bars, every panel tab and the playlist panel), the items of its
// touch bar, the inspector (its strip and each of its panels), the repeat-range popover, and the tool windows the
// menus open (jump to time, bookmarks, the add-name sheet and the three manage-names windows, report, About, server
// and URL windows, every preferences page) reaches a receiver: its target answers the action, or, without a target,
// someone along the responder chain the application walks when the control's window is key (with the control first
// responder when a click would make it so). So do a table's double action, the items of a pop-up button, the menu a
// right click opens on a view or a table row, and the items of every menu a button pops up when clicked (the go-to,
// play-speed, subtitle, playlist options, track, file and path menus). A control whose action nothing answers is
// named with its window. A control shown disabled is a button that does nothing when clicked: those disabled on
// purpose are listed below with the reason.
#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

#include "application/panels/tests/PanelTestSupport.h"
#include "application/preferences/PreferencesWindowController.h"
#include "application/tools/inspector/Inspector.h"
#include "application/window/PlayerWindowControllerImpl.h"
#include "application/window/RangeRepeatPopover.h"
#include "application/wiring/ProductApplication.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Popover.h"
#include "platform/appkit/TableView.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren::paneltests {
namespace {

// Actions that stand in a window without a receiver in this build, each with the reason.
const std::set<std::string>& withoutReceiverByDesign() {
    // Empty: every control with an action in the walked windows answers it. An action listed here would be one a
    // control sends on purpose with no receiver in the window's chain (none is, today).
    static const std::set<std::string> actions{};
    return actions;
}

// Controls shown disabled on purpose with a film open, its second item in the playlist and nothing selected
// or typed yet: the action and the class of the view holding the control (or the button's title), each for the
// reason given. Any other control shown disabled is reported: a click on it would do nothing.
const std::set<std::string>& disabledByDesign() {
    static const std::set<std::string> controls{
        // An enabled track of the film's own is switched off by choosing another one: its check box is no switch.
        "toggleTrack: in TrackCellView",
        // Fill screen acts only in full screen on a screen of another shape than the picture; the walk runs windowed.
        "toggleFillScreen: in AspectRatioCellView",
        // The zoom's moves wait for a picture zoomed past the window, its reset for a zoom; the film is unzoomed.
        "quitZoom: in ZoomCellView", "moveZoomUp: in ZoomCellView", "moveZoomDown: in ZoomCellView",
        "moveZoomLeft: in ZoomCellView", "moveZoomRight: in ZoomCellView",
        // Removing playlist items or bookmarks waits for a selection.
        "removeSelectedPlaylistItems: in PlaylistPanelView", "removeSelected: titled \"\u2212\"",
        // The report form's Send waits for a description, its remove button for a chosen attachment.
        "sendAction: titled \"Send\"", "removeAttachment: titled \"\u2212\"",
        // The server window's Open waits for a chosen server.
        "openAction: titled \"Open\"",
        // The URL window's OK waits for a URL, its Remove All for a history to remove.
        "open: titled \"OK\"", "removeAllHistories: titled \"Remove All\"",
        // Jump waits for a time typed, Save for a name that is not taken.
        "jumpAction: titled \"Jump\"", "save: titled \"Save\"",
        // Settings the preferences keep and show though nothing in this build acts on them: disabled, with the
        // reason written beneath.
        "writeSetting: titled \"Find external audio files\"", "writeSetting: titled \"Rotate with two fingers\"",
        // A subtitle language's display cannot be switched off while its speech is off: one of the two stays on.
        "toggleDisplay: in SubtitleLanguageCellView",
    };
    return controls;
}

// Buttons whose click pops up a menu (by action, and the class of the view holding them where the action name is
// shared with buttons that do something else): the walk clicks them and walks the items of the menu that comes.
bool popsUpAMenu(const platform::Control& control) {
    static const std::set<std::string> actions{"gotoButtonClicked:", "playSpeedButtonClicked:",
                                               "chooseSubtitleButtonClicked:", "hdrButtonClicked:",
                                               "dvButtonClicked:", "remoteFormatButtonClicked:",
                                               "optionsButtonClicked:"};
    static const std::set<std::pair<std::string, std::string>> inCells{{"buttonClicked:", "URLCellView"},
                                                                        {"actionButtonClicked:", "TrackCellView"},
                                                                        {"actionButtonClicked:", "VideoEQCellView"}};
    if (actions.count(control.action())) return true;
    auto parent = control.superview();
    return parent && inCells.count({control.action(), parent->className()});
}

// Shows no menu: it hands each menu a button or a right click pops up to the walk, and dismisses it.
class MenuWalker : public platform::MenuPresenter {
public:
    std::function<void(platform::Menu&)> onShow;
    size_t shown = 0;
    platform::MenuItemPtr popUp(platform::Menu& menu, const platform::MenuItemPtr&, platform::Point,
                                const std::shared_ptr<platform::View>&) override {
        ++shown;
        if (onShow) onShow(menu);
        return nullptr;
    }
};

class WindowWalk : public ProductPanels {
protected:
    void SetUp() override {
        ProductPanels::SetUp();
        if (HasFatalFailure()) return;
        useProductApplication();
    }
    // The first control of the window with the action (a click on it sends the action with it as sender).
    static std::shared_ptr<platform::Control> controlWithAction(const platform::Window& window, const std::string& action) {
        std::vector<std::shared_ptr<platform::View>> views{window.frameView()};
        while (!views.empty()) {
            auto view = views.back();
            views.pop_back();
            if (!view) continue;
            for (const auto& sub : view->subviews()) views.push_back(sub);
            if (auto control = std::dynamic_pointer_cast<platform::Control>(view); control && control->action() == action)
                return control;
        }
        return nullptr;
    }
    // A control that fails the walk: its window (title and controller), the control, and the stage that found it.
    struct Found {
        std::string window, control, stage;
    };

    static std::string describe(const platform::Window& window) {
        std::string name = window.title();
        if (auto controller = window.windowController()) name += " (" + controller->className() + ")";
        else name += " (" + window.className() + ")";
        return name;
    }
    static std::string describe(const platform::Control& control) {
        std::ostringstream out;
        out << control.className() << " \"" << control.action() << "\"";
        if (auto button = dynamic_cast<const platform::Button*>(&control); button && !button->title().empty())
            out << " titled \"" << button->title() << "\"";
        if (!control.toolTip().empty()) out << " tip \"" << control.toolTip() << "\"";
        const auto f = control.frame();
        out << " at (" << f.minX() << ", " << f.minY() << ", " << f.width() << ", " << f.height() << ")";
        if (auto parent = control.superview()) out << " in " << parent->className();
        return out.str();
    }

    static bool parentIs(const platform::Control& control, const std::string& className) {
        auto parent = control.superview();
        return parent && parent->className() == className;
    }
    static std::string disabledKeyOf(const platform::Control& control, bool byTitle) {
        if (byTitle) {
            auto button = dynamic_cast<const platform::Button*>(&control);
            return control.action() + " titled \"" + (button ? button->title() : std::string()) + "\"";
        }
        auto parent = control.superview();
        return control.action() + " in " + (parent ? parent->className() : std::string());
    }
    // Whether the action reaches a receiver as the sender would send it: to its target, or without one along the
    // responder chain of the key window.
    bool answered(const std::string& action, const std::shared_ptr<platform::ActionObject>& target,
                  platform::Object* sender) const {
        return app->targetForAction(action, target, sender) != nullptr;
    }
    void report(const std::string& where, const std::string& windowName, const std::string& what) {
        // Each control once per window, whichever stage found it.
        if (reported.insert(windowName + what).second) unanswered.push_back({windowName, what, where});
    }
    // The items of a menu shown from a control, its submenus' too (each opened as the pointer would open it).
    void walkMenu(platform::Menu& menu, const std::string& where, const std::string& windowName,
                  const std::string& from, int depth = 0) {
        if (depth > 4) return;
        for (const auto& item : menu.items()) {
            if (!item || item->isSeparatorItem()) continue;
            if (auto sub = item->submenu()) {
                sub->willOpen();
                walkMenu(*sub, where, windowName, from + " \u25b8 \"" + item->title() + "\"", depth + 1);
                sub->didClose();
            }
            if (item->action().empty()) continue;
            ++menuItems;
            if (answered(item->action(), item->target(), item.get())) continue;
            if (withoutReceiverByDesign().count(item->action())) continue;
            report(where, windowName,
                   from + " item \"" + item->title() + "\" \"" + item->action() + "\" reaches no receiver");
        }
    }
    // Walks the window's views: every control with an action is asked for its receiver as a click would send it; a
    // table's double action and the menus of the views (pop-up buttons, right clicks, the menus buttons pop up) too.
    void walk(const std::shared_ptr<platform::Window>& window, const std::string& where) {
        if (!window || !window->frameView()) return;
        window->makeKeyAndOrderFront();
        app->windowDidBecomeKey(window);
        window->layoutIfNeeded();
        const std::string windowName = describe(*window);
        // The menus the window's buttons pop up are walked as they come, and dismissed.
        auto walker = std::make_shared<MenuWalker>();
        std::string popping;
        walker->onShow = [&](platform::Menu& menu) { walkMenu(menu, where, windowName, popping + " menu"); };
        auto previousPresenter = platform::Menu::presenter();
        platform::Menu::setPresenter(walker);
        std::vector<std::shared_ptr<platform::View>> views{window->frameView()};
        while (!views.empty()) {
            auto view = views.back();
            views.pop_back();
            // A table's rows in view, with their cells, as its drawing would realise them.
            auto table = std::dynamic_pointer_cast<platform::TableView>(view);
            if (table) table->tile();
            for (const auto& sub : view->subviews()) views.push_back(sub);
            // A right click: on a table, on its first row.
            platform::Point click{view->bounds().midX(), view->bounds().midY()};
            if (table && table->numberOfRows() > 0) click = {table->rectOfRow(0).midX(), table->rectOfRow(0).midY()};
            const auto rightClick = platform::Event::mouse(platform::EventType::rightMouseDown,
                                                           view->convertPointToView(click, nullptr), 0, 1, window);
            if (auto menu = view->menuForEvent(rightClick)) {
                menu->willOpen();
                walkMenu(*menu, where, windowName, "right-click menu of " + view->className());
                menu->didClose();
            }
            // A right click on the title bar's document icon pops up the path of the file.
            if (auto bar = std::dynamic_pointer_cast<PlayerViewTitleBar>(view);
                bar && bar->documentIconButton && !bar->documentIconButton->isHidden()) {
                const auto icon = bar->documentIconButton->frame();
                popping = "the title bar's document icon";
                const size_t shownBefore = walker->shown;
                bar->rightMouseDown(platform::Event::mouse(platform::EventType::rightMouseDown,
                                                           bar->convertPointToView({icon.midX(), icon.midY()}, nullptr),
                                                           0, 1, window));
                if (walker->shown > shownBefore) poppedMenus.insert("path menu");
            }
            auto control = std::dynamic_pointer_cast<platform::Control>(view);
            if (!control) continue;
            if (table && !table->doubleAction.empty()) {
                ++walked;
                if (!answered(table->doubleAction, table->target(), table.get()))
                    report(where, windowName,
                           describe(*control) + " double action \"" + table->doubleAction + "\" reaches no receiver");
            }
            if (auto popUpButton = std::dynamic_pointer_cast<platform::PopUpButton>(view)) {
                popUpButton->menu()->willOpen();
                walkMenu(*popUpButton->menu(), where, windowName, describe(*control));
                popUpButton->menu()->didClose();
            }
            if (control->action().empty()) continue;
            ++walked;
            walkedWindows.insert(windowName);
            seen.insert(where + ": " + describe(*control));
            auto before = window->firstResponder();
            if (control->acceptsFirstResponder() && control->validateProposedFirstResponder(*control, nullptr))
                window->makeFirstResponder(control);
            const bool reached = answered(control->action(), control->target(), control.get());
            // A button that pops up a menu, clicked: the menu's items must reach receivers too.
            if (reached && popsUpAMenu(*control)) {
                popping = describe(*control);
                const size_t shownBefore = walker->shown;
                app->sendAction(control->action(), control->target(), control.get());
                if (walker->shown > shownBefore) poppedMenus.insert(control->action());
            }
            if (window->firstResponder() != before) window->makeFirstResponder(before);
            if (!reached && withoutReceiverByDesign().count(control->action())) {
                byDesign.insert(control->action());
            } else if (!reached) {
                report(where, windowName, describe(*control) + " reaches no receiver");
            } else if (!control->isEnabled() && !control->isHiddenOrHasHiddenAncestor() &&
                       !disabledByDesign().count(disabledKeyOf(*control, false)) &&
                       !disabledByDesign().count(disabledKeyOf(*control, true)) &&
                       // The title bar's buttons of a window with a sheet hanging from it: the sheet goes first.
                       !(window->attachedSheet() && parentIs(*control, "PlayerViewTitleBar"))) {
                report(where, windowName, describe(*control) + " is shown disabled");
            }
        }
        platform::Menu::setPresenter(previousPresenter);
    }
    // Walks every window the application shows now.
    void walkAll(const std::string& stage) {
        platform::DispatchQueue::drainMain();
        for (const auto& w : app->windows())
            if (w && w->isVisible()) walk(w, stage + " / " + describe(*w));
    }
    // Sends an action as its menu item would and walks what it shows; a modal window is walked while it runs and
    // then stopped.
    void openTool(const std::string& action, bool modal = false) {
        // Chosen from the menu bar over the player window.
        if (playerWindow) {
            playerWindow->makeKeyAndOrderFront();
            app->windowDidBecomeKey(playerWindow);
        }
        if (modal) {
            platform::DispatchQueue::main()->async([this, action] {
                auto w = app->modalWindow();
                if (w) walk(w, action + " / " + describe(*w));
                else missing.push_back(action);
                // Dismissed as its Cancel button or the Escape key would.
                app->stopModal(0);
                if (w) w->close();
            });
        }
        const bool sent = app->sendAction(action, nullptr, nullptr);
        EXPECT_TRUE(sent) << action << " reached no one";
        platform::DispatchQueue::drainMain();
        if (modal) return;
        // A sheet may come down a moment later (once the panel it hangs from shows).
        runUntil([] { return false; }, 0.6);
        walkAll(action);
        // A sheet is dismissed (as its Cancel button would) so that the next one can come down.
        for (const auto& w : app->windows())
            if (auto sheet = w ? w->attachedSheet() : nullptr) w->endSheet(sheet, 0);
        runUntil([] { return false; }, 0.6);
    }

    std::shared_ptr<platform::Window> playerWindow;
    size_t walked = 0, menuItems = 0;
    std::set<std::string> seen, byDesign, reported, walkedWindows, poppedMenus;
    std::vector<Found> unanswered;
    std::vector<std::string> missing;
};

TEST_F(WindowWalk, EveryControlWithAnActionInEveryWindowReachesAReceiverWithAFilmOpen) {
    const auto film = copyFixture("playback/two_tones_srt.mkv", "film.mkv");
    const auto second = copyFixture("playback/two_tones_srt.mkv", "second.mkv");
    auto document = open({film});
    ASSERT_TRUE(document);
    auto playlist = document->playlist();
    playlist->replaceItems({playlist->currentItem(), MediaItem::make(platform::URL::fileURL(second))},
                           playlist->currentItem());
    document->updateUI(UISource::arrangedItems);
    platform::DispatchQueue::drainMain();
    auto impl = windowOf(*document);
    auto window = impl->window();
    playerWindow = window;
    window->setFrame({100, 100, 1000, 700});
    auto view = viewOf(*document);
    ASSERT_TRUE(view);

    // The player window with each of its panels shown in turn.
    for (ControlPanelTab tab : {ControlPanelTab::media, ControlPanelTab::video, ControlPanelTab::audio,
                                ControlPanelTab::subtitle, ControlPanelTab::playlist}) {
        view->showPanel(tab);
        platform::DispatchQueue::drainMain();
        window->layoutIfNeeded();
        if (auto panel = view->panels().at(tab).view)
            if (auto playlistPanel = std::dynamic_pointer_cast<PlaylistPanelView>(panel))
                playlistPanel->tableView.lock()->reloadData();
        walk(window, "player window, " + std::to_string(int(tab)) + " panel");
    }
    // The repeat-range and go-to popovers from their buttons.
    auto rangeRepeat = controlWithAction(*window, "rangeRepeatButtonClicked:");
    ASSERT_TRUE(rangeRepeat) << "no repeat-range button";
    impl->rangeRepeatButtonClicked(rangeRepeat.get());
    platform::DispatchQueue::drainMain();
    EXPECT_TRUE(impl->rangeRepeatUI()) << "no repeat-range popover";
    walkAll("repeat-range popover");

    // The touch bar's items, in no window: a press sends the item's action with no target, which the key player
    // window's responder chain answers. The play, shuffle and repeat items are pressed and change what they show
    // (each pressed again until it is back); previous and next, which would open the other item, and the seek bar
    // are asked for their receiver only.
    auto controller = std::dynamic_pointer_cast<PlayerWindowControllerImpl>(window->windowController());
    ASSERT_TRUE(controller && controller->hasTouchBar()) << "no touch bar";
    window->makeKeyAndOrderFront();
    app->windowDidBecomeKey(window);
    std::set<std::string> touchBarItems;
    for (const auto& [name, item] : controller->touchBarItems()) {
        ASSERT_TRUE(item) << name;
        touchBarItems.insert(name);
        ++walked;
        const std::string what = "touch-bar item \"" + name + "\" " + describe(*item);
        if (!answered(item->action(), item->target(), item.get())) {
            report("touch bar", describe(*window), what + " reaches no receiver");
            continue;
        }
        if (!item->isEnabled()) report("touch bar", describe(*window), what + " is shown disabled");
    }
    EXPECT_EQ(touchBarItems, (std::set<std::string>{"play", "previous", "next", "shuffle", "repeatMode", "seekBar"}));
    struct Press {
        std::shared_ptr<platform::Button> item;
        int presses;
        std::function<long()> state;
    };
    const std::vector<Press> presses{
        {controller->touchBarPlayButton(), 2, [&] { return long(document->isPlaying()); }},
        {controller->touchBarShuffleButton(), 2, [&] { return long(playlist->isShuffled()); }},
        {controller->touchBarRepeatModeButton(), 3, [&] { return long(playlist->repeatMode()); }},
    };
    for (const auto& press : presses) {
        ASSERT_TRUE(press.item);
        const long before = press.state();
        for (int i = 0; i < press.presses; ++i) {
            press.item->performClick();
            platform::DispatchQueue::drainMain();
            if (i == 0) {
                EXPECT_NE(press.state(), before) << "a press on the touch bar's \"" << press.item->action()
                                                 << "\" changed nothing";
            }
        }
        EXPECT_EQ(press.state(), before) << press.item->action();
    }

    // The inspector with each of its panels.
    openTool("toggleInspectorWindow:");
    std::shared_ptr<InspectorWindowController> inspector;
    for (const auto& w : app->windows())
        if (auto c = std::dynamic_pointer_cast<InspectorWindowController>(w->windowController())) inspector = c;
    ASSERT_TRUE(inspector) << "no inspector window";
    for (const auto& [tab, entry] : inspector->panels) {
        inspector->showPanel(tab);
        platform::DispatchQueue::drainMain();
        walk(inspector->window(), "inspector, " + std::to_string(int(tab)) + " panel");
    }

    // The tool windows the menus open.
    openTool("editBookmarks:");
    openTool("changePlaylistName:");
    // The manage-names windows: the video and audio presets' from their menu items, the playlists' as a named
    // playlist's name button opens it.
    openTool("manageVideoEQPresets:");
    openTool("manageAudioEQPresets:");
    app->showPlaylistsManageWindow();
    platform::DispatchQueue::drainMain();
    walkAll("playlists manage window");
    openTool("sendBugReport:");
    openTool("showAboutPanel:");
    openTool("openRemoteServer:");
    openTool("seekToTime:", true);
    openTool("openURL:", true);
    openTool("showPreferencesWindow:");
    std::shared_ptr<PreferencesWindowController> preferences;
    for (const auto& w : app->windows())
        if (auto c = std::dynamic_pointer_cast<PreferencesWindowController>(w->windowController())) preferences = c;
    ASSERT_TRUE(preferences) << "no preferences window";
    for (const auto& [page, entry] : preferences->pages()) {
        preferences->showPage(page);
        platform::DispatchQueue::drainMain();
        EXPECT_EQ(preferences->shownPage(), page);
        walk(preferences->window(), "preferences, page " + std::to_string(int(page)));
    }

    EXPECT_TRUE(missing.empty()) << "no modal window for " << missing.front();
    for (const auto& f : unanswered) ADD_FAILURE() << f.window << ": " << f.control << " (" << f.stage << ")";
    // The walk saw the windows' controls (a few hundred) and menu items, not an empty tree, and the buttons with a
    // menu popped it up: the go-to and play-speed buttons, the subtitle choice, the playlist's options, the media
    // panel's file button and its track options, the video filter's presets, the title bar's path.
    EXPECT_GT(seen.size(), 150u);
    EXPECT_GT(menuItems, 100u);
    for (const char* action : {"gotoButtonClicked:", "playSpeedButtonClicked:", "chooseSubtitleButtonClicked:",
                               "optionsButtonClicked:", "buttonClicked:", "actionButtonClicked:", "path menu"})
        EXPECT_TRUE(poppedMenus.count(action)) << "no menu from \"" << action << "\"";
    std::string windows;
    for (const auto& w : walkedWindows) windows += w + "; ";
    for (const char* expected : {"PlayerWindowController", "PopoverWindow", "InspectorWindowController",
                                 "Jump to Time", "BookmarksWindowController", "AddNameWindowController",
                                 "Filter Presets (ManageNamesWindowController)",
                                 "Equalizer Presets (ManageNamesWindowController)",
                                 "Playlists (ManageNamesWindowController)", "Bug Report",
                                 "AboutWindowController", "OpenServerWindowController", "OpenURLWindowController",
                                 "PreferencesWindowController"})
        EXPECT_NE(windows.find(expected), std::string::npos) << "no " << expected << " walked among " << windows;


}

// The walk itself, over a player window given four faults a user would meet: a button whose action nothing answers,
// a pop-up button's item likewise, a table whose double click nobody answers, and a button that answers but is shown
// disabled. Each is reported once, with the window's title and controller and the control's class, action and
// title; the window's own controls pass.
TEST_F(WindowWalk, AControlNothingAnswersIsNamedWithItsWindowAndItsAction) {
    auto document = open({copyFixture("playback/two_tones_srt.mkv", "film.mkv")});
    ASSERT_TRUE(document);
    auto window = windowOf(*document)->window();
    window->setFrame({100, 100, 1000, 700});
    auto content = window->contentView();
    ASSERT_TRUE(content);
    auto dead = platform::Button::make("Dead", "noOneAnswersThis:", {10, 10, 60, 20});
    auto popUp = std::make_shared<platform::PopUpButton>(platform::Rect{80, 10, 80, 20}, false);
    popUp->menu()->addItem("Dead item", "noOneAnswersThisItem:", "");
    auto table = std::make_shared<platform::TableView>(platform::Rect{170, 10, 80, 40});
    table->doubleAction = "noOneAnswersThisDoubleClick:";
    auto off = platform::Button::make("Off", "togglePlay:", {260, 10, 60, 20});
    off->setEnabled(false);
    for (const auto& v : std::vector<std::shared_ptr<platform::View>>{dead, popUp, table, off}) content->addSubview(v);
    walk(window, "player window");
    const std::string windowName = "film.mkv (PlayerWindowController)";
    std::vector<std::string> found;
    for (const auto& f : unanswered) {
        EXPECT_EQ(f.window, windowName);
        found.push_back(f.control);
    }
    ASSERT_EQ(found.size(), 4u) << ::testing::PrintToString(found);
    const std::vector<std::vector<std::string>> expected{
        {"Button \"noOneAnswersThis:\" titled \"Dead\"", "reaches no receiver"},
        {"item \"Dead item\" \"noOneAnswersThisItem:\"", "reaches no receiver"},
        {"double action \"noOneAnswersThisDoubleClick:\"", "reaches no receiver"},
        {"Button \"togglePlay:\" titled \"Off\"", "is shown disabled"},
    };
    for (const auto& parts : expected)
        EXPECT_EQ(std::count_if(found.begin(), found.end(),
                                [&](const std::string& text) {
                                    return std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
                                        return text.find(part) != std::string::npos;
                                    });
                                }),
                  1)
            << parts.front() << " among " << ::testing::PrintToString(found);
}

// Two of the buttons the walk found answered by no one, clicked: the repeat button steps the playlist's repeat mode,
// the media panel's multiselect button stores its setting.
TEST_F(WindowWalk, TheRepeatAndMultiselectButtonsActWhenClicked) {
    auto document = open({copyFixture("playback/two_tones_srt.mkv", "film.mkv")});
    ASSERT_TRUE(document);
    auto window = windowOf(*document)->window();
    auto view = viewOf(*document);
    view->showPanel(ControlPanelTab::audio);
    platform::DispatchQueue::drainMain();
    window->layoutIfNeeded();
    auto repeat = controlWithAction(*window, "rotateRepeatMode:");
    ASSERT_TRUE(repeat) << "no repeat button sending the document's command";
    const auto before = document->playlist()->repeatMode();
    repeat->performClick();
    platform::DispatchQueue::drainMain();
    EXPECT_NE(document->playlist()->repeatMode(), before);
    auto panel = panelOf<MediaPanelView>(*document, ControlPanelTab::audio);
    ASSERT_TRUE(panel && panel->multiselectTracksButton.lock());
    auto defaults = platform::UserDefaults::standard();
    const bool separately = defaults->boolValue("Tavren_selectsTrackSeparately");
    panel->multiselectTracksButton.lock()->performClick();
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(defaults->boolValue("Tavren_selectsTrackSeparately"), !separately);
    EXPECT_EQ(panel->multiselectTracksButton.lock()->state() != 0, !separately);
    defaults->removeObject("Tavren_selectsTrackSeparately");
}

}  // namespace
}  // namespace tavren::paneltests
