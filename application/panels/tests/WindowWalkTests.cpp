// Every control of every window answers: with a film open (and a second item in its playlist), each control that has
// an action in the player window (its title bar, both bars, every panel tab and the playlist panel), the inspector
// (its strip and each of its panels), the repeat-range popover, the go-to button's menu, and the tool windows the
// menus open (jump to time, bookmarks, names, report, About, server and URL windows, every preferences page) reaches
// a receiver: its target answers the action, or, without a target, someone along the responder chain the application
// walks when the control's window is key (with the control first responder when a click would make it so). A control
// whose action nothing answers is named with its window; the few left without a receiver on purpose are listed below.
#include <set>
#include <sstream>

#include "application/panels/tests/PanelTestSupport.h"
#include "application/preferences/PreferencesWindowController.h"
#include "application/tools/inspector/Inspector.h"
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

class WindowWalk : public ProductPanels {
protected:
    void SetUp() override {
        ProductPanels::SetUp();
        if (HasFatalFailure()) return;
        // The application as the program makes it: the inspector's and the report's commands, the document
        // controller in the responder chain.
        auto product = makeProductApplication();
        documents = product.documents;
        app = product.application;
        delegate = product.delegate;
        app->finishLaunching();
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
    struct Found {
        std::string window, control;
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

    // Walks the window's views: every control with an action is asked for its receiver as a click would send it.
    void walk(const std::shared_ptr<platform::Window>& window, const std::string& where) {
        if (!window || !window->frameView()) return;
        window->makeKeyAndOrderFront();
        app->windowDidBecomeKey(window);
        window->layoutIfNeeded();
        std::vector<std::shared_ptr<platform::View>> views{window->frameView()};
        while (!views.empty()) {
            auto view = views.back();
            views.pop_back();
            // A table's rows in view, with their cells, as its drawing would realise them.
            if (auto table = std::dynamic_pointer_cast<platform::TableView>(view)) table->tile();
            for (const auto& sub : view->subviews()) views.push_back(sub);
            auto control = std::dynamic_pointer_cast<platform::Control>(view);
            if (!control || control->action().empty()) continue;
            ++walked;
            walkedWindows.insert(describe(*window));
            const std::string key = where + ": " + describe(*control);
            if (!seen.insert(key).second) continue;
            auto before = window->firstResponder();
            if (control->acceptsFirstResponder() && control->validateProposedFirstResponder(*control, nullptr))
                window->makeFirstResponder(control);
            const bool answered = app->targetForAction(control->action(), control->target(), control.get()) != nullptr;
            if (window->firstResponder() != before) window->makeFirstResponder(before);
            if (answered) continue;
            if (withoutReceiverByDesign().count(control->action())) {
                byDesign.insert(control->action());
                continue;
            }
            // Each control once per window, whichever stage found it.
            if (reported.insert(describe(*window) + describe(*control)).second)
                unanswered.push_back({where, describe(*control)});
        }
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
    size_t walked = 0;
    std::set<std::string> seen, byDesign, reported, walkedWindows;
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
    auto gotoButton = controlWithAction(*window, "gotoButtonClicked:");
    ASSERT_TRUE(gotoButton) << "no go-to button";
    // The go-to button pops up its menu (the chapters, the bookmarks and their commands): each item reaches a
    // receiver too.
    auto presenter = std::make_shared<platform::ScriptedMenuPresenter>();
    auto previous = platform::Menu::presenter();
    platform::Menu::setPresenter(presenter);
    presenter->dismiss();
    impl->gotoButtonClicked(gotoButton.get());
    platform::Menu::setPresenter(previous);
    platform::DispatchQueue::drainMain();
    auto gotoMenu = impl->lastButtonMenu();
    ASSERT_TRUE(gotoMenu) << "no go-to menu";
    ASSERT_EQ(presenter->shown().size(), 1u);
    size_t commands = 0;
    for (const auto& item : gotoMenu->items()) {
        if (item->isSeparatorItem() || item->action().empty()) continue;
        ++commands;
        if (!app->targetForAction(item->action(), item->target(), item.get()))
            unanswered.push_back({"go-to menu of " + describe(*window), "item \"" + item->title() + "\" \"" +
                                                                             item->action() + "\""});
    }
    EXPECT_GE(commands, 2u) << "the go-to menu offers its bookmark commands";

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
    for (const auto& f : unanswered) ADD_FAILURE() << f.window << ": " << f.control << " reaches no receiver";
    // The walk saw the windows' controls (a few hundred), not an empty tree.
    EXPECT_GT(seen.size(), 150u);
    std::string windows;
    for (const auto& w : walkedWindows) windows += w + "; ";
    for (const char* expected : {"PlayerWindowController", "PopoverWindow", "InspectorWindowController",
                                 "Jump to Time", "BookmarksWindowController", "AddNameWindowController", "Bug Report",
                                 "AboutWindowController", "OpenServerWindowController", "OpenURLWindowController",
                                 "PreferencesWindowController"})
        EXPECT_NE(windows.find(expected), std::string::npos) << "no " << expected << " walked among " << windows;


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
