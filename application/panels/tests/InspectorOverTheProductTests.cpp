// The inspector over the product's own player window: it carries the main window's title while it is hidden too, so
// that it opens with the title of the item of now, and its video panel shows the window's size as the window's own
// video panel does when the window is resized.
#include "application/panels/rows/VideoRows.h"
#include "application/panels/tests/PanelTestSupport.h"
#include "application/tools/inspector/Inspector.h"
#include "application/wiring/ProductApplication.h"
#include "platform/appkit/ScrollView.h"

namespace tavren::paneltests {
namespace {

class InspectorOverTheProduct : public ProductPanels {
protected:
    void SetUp() override {
        ProductPanels::SetUp();
        if (HasFatalFailure()) return;
        useProductApplication();
    }
    static std::shared_ptr<InspectorWindowController> inspector() { return applicationInspector(); }
    // Media ▸ Show Inspector or Hide Inspector from the menu bar over the player window, as the inspector asks (it
    // lives as long as the application, and an earlier test may have left it open).
    void showInspector(platform::Window& playerWindow, bool shown) {
        auto c = inspector();
        if (c && c->window() && c->window()->isVisible() == shown) return;
        playerWindow.makeKeyAndOrderFront();
        app->windowDidBecomeKey(playerWindow.sharedAs<platform::Window>());
        ASSERT_TRUE(app->sendAction("toggleInspectorWindow:", nullptr, nullptr));
        platform::DispatchQueue::drainMain();
    }
    // The text of the video panel's current-size row, as its cell shows it.
    static std::string currentSize(MediaPanelView& panel) {
        auto table = panel.tableView.lock();
        if (!table) return {};
        table->tile();
        for (size_t i = 0; i < panel.rows.size(); ++i)
            if (panel.rows[i].type == MediaPanelView::RowType::currentSize)
                if (auto cell = std::dynamic_pointer_cast<CurrentSizeCellView>(table->viewAt(0, long(i), true)))
                    return cell->textField ? cell->textField->stringValue() : std::string();
        return {};
    }
};

TEST_F(InspectorOverTheProduct, ItKeepsTheMainWindowsTitleWhileHiddenAndItsVideoPanelFollowsTheWindowsSize) {
    auto document = open({copyFixture("playback/two_tones_srt.mkv", "film.mkv")});
    ASSERT_TRUE(document);
    auto window = windowOf(*document)->window();
    window->setFrame({100, 100, 640, 360});
    showInspector(*window, true);
    auto controller = inspector();
    ASSERT_TRUE(controller && controller->window() && controller->window()->isVisible());
    EXPECT_EQ(controller->window()->title(), window->title());

    // Hidden, the inspector still takes each new title of the main window, and opens with it.
    showInspector(*window, false);
    ASSERT_FALSE(controller->window()->isVisible());
    window->setTitle("The Next Film");
    EXPECT_EQ(controller->window()->title(), "The Next Film");
    showInspector(*window, true);
    ASSERT_TRUE(controller->window()->isVisible());
    EXPECT_EQ(controller->window()->title(), "The Next Film");

    // The window resized: the inspector's video panel shows the size the window's own video panel shows.
    controller->showPanel(ControlPanelTab::video);
    platform::DispatchQueue::drainMain();
    auto own = panelOf<MediaPanelView>(*document, ControlPanelTab::video);
    auto shown = std::dynamic_pointer_cast<MediaPanelView>(controller->panels.at(ControlPanelTab::video).view);
    ASSERT_TRUE(own && shown);
    viewOf(*document)->showPanel(ControlPanelTab::video);
    platform::DispatchQueue::drainMain();
    // The panels come in with their animations.
    std::string before;
    ASSERT_TRUE(runUntil([&] { return !(before = currentSize(*shown)).empty() && !currentSize(*own).empty(); }, 2))
        << "no current-size row";
    EXPECT_EQ(before, currentSize(*own));
    window->setFrame({100, 100, 960, 540});
    platform::DispatchQueue::drainMain();
    const std::string after = currentSize(*own);
    EXPECT_NE(after, before) << "the window's own video panel kept its size";
    EXPECT_EQ(currentSize(*shown), after) << "the inspector's video panel kept the size from before";
}

// Return on a row of the inspector's playlist opens that row (as a double click does), rather than reaching the
// shortcut table (where Return toggles full screen).
TEST_F(InspectorOverTheProduct, ReturnOnARowOfItsPlaylistOpensTheRow) {
    std::vector<fs::path> paths;
    for (const auto& n : {"row0.mkv", "row1.mkv"}) paths.push_back(copyFixture("playback/two_tones_srt.mkv", n, "rows"));
    auto document = open({paths.front()});
    ASSERT_TRUE(document);
    auto playlist = document->playlist();
    auto current = playlist->currentItem();
    playlist->replaceItems({current, MediaItem::make(platform::URL::fileURL(paths[1]))}, current);
    document->updateUI(UISource::arrangedItems);
    platform::DispatchQueue::drainMain();
    auto window = windowOf(*document)->window();
    showInspector(*window, true);
    auto controller = inspector();
    ASSERT_TRUE(controller && controller->window() && controller->window()->isVisible());
    controller->showPanel(ControlPanelTab::playlist);
    platform::DispatchQueue::drainMain();
    auto panel = std::dynamic_pointer_cast<PlaylistPanelView>(controller->panels.at(ControlPanelTab::playlist).view);
    ASSERT_TRUE(panel);
    auto table = panel->tableView.lock();
    ASSERT_TRUE(table);
    table->reloadData();
    ASSERT_EQ(table->numberOfRows(), 2);
    auto inspectorWindow = controller->window();
    inspectorWindow->makeKeyAndOrderFront();
    app->windowDidBecomeKey(inspectorWindow);
    inspectorWindow->makeFirstResponder(table);
    table->selectRowIndexes(platform::IndexSet::single(1), false);
    const bool wasFullScreen = window->isFullScreen();
    auto key = platform::Event::key(platform::EventType::keyDown, static_cast<uint16_t>(platform::KeyCode::returnKey),
                                    "\r", "\r", 0, inspectorWindow, false);
    app->sendEvent(key);
    EXPECT_TRUE(runUntil([&] { return playlist->currentItem() == playlist->arrangedItems()[1]; }, 30))
        << "Return did not open the row";
    EXPECT_EQ(window->isFullScreen(), wasFullScreen) << "Return went to the shortcut table";
    showInspector(*window, false);
}

// A panel taller than the room the window leaves it scrolls under the wheel, in the player window and in the
// inspector: the wheel over the video panel's rows brings its last row into view and back to the first, and the
// film's volume does not change (the wheel went to the rows, not to the player).
TEST_F(InspectorOverTheProduct, APanelTallerThanTheWindowScrollsUnderTheWheel) {
    auto document = open({copyFixture("playback/two_tones_srt.mkv", "film.mkv")});
    ASSERT_TRUE(document);
    auto window = windowOf(*document)->window();
    window->setFrame({100, 100, 480, 270});
    platform::DispatchQueue::drainMain();
    auto& store = *platform::UserDefaults::standard();
    const std::string volume = defaults::storedName(defaults::Key::volume);
    auto scrolled = [&](platform::Window& host, MediaPanelView& panel, const std::string& where) {
        SCOPED_TRACE(where);
        auto table = panel.tableView.lock();
        ASSERT_TRUE(table);
        ASSERT_TRUE(runUntil([&] { return table->numberOfRows() > 6 && !panel.isHiddenOrHasHiddenAncestor(); }, 5));
        auto scroll = table->enclosingScrollView();
        ASSERT_TRUE(scroll);
        host.layoutIfNeeded();
        table->tile();
        const double shown = scroll->documentVisibleRect().height(), whole = table->frame().height();
        ASSERT_GT(whole, shown + 40) << "the panel fits its window: nothing to scroll";
        const double before = store.doubleValue(volume);
        const platform::Rect visible = scroll->convertRectToView(scroll->bounds(), nullptr);
        const platform::Point at{visible.midX(), visible.midY()};
        auto lastRowShown = [&] {
            const auto last = table->rectOfRow(table->numberOfRows() - 1);
            const auto seen = scroll->documentVisibleRect();
            return seen.minY() <= last.minY() + 0.5 && last.maxY() <= seen.maxY() + 0.5;
        };
        auto firstRowShown = [&] {
            const auto first = table->rectOfRow(0);
            const auto seen = scroll->documentVisibleRect();
            return seen.minY() <= first.minY() + 0.5 && first.maxY() <= seen.maxY() + 0.5;
        };
        ASSERT_TRUE(firstRowShown());
        EXPECT_FALSE(lastRowShown());
        // A mouse wheel's notches down (lines, no gesture), then up.
        for (int notch = 0; notch < 60 && !lastRowShown(); ++notch) {
            host.sendEvent(platform::Event::scroll(at, 0, -1, false, platform::EventPhase::none, platform::EventPhase::none,
                                                   host.sharedAs<platform::Window>()));
            platform::DispatchQueue::drainMain();
        }
        EXPECT_TRUE(lastRowShown()) << "the wheel did not bring the last row into view";
        for (int notch = 0; notch < 60 && !firstRowShown(); ++notch) {
            host.sendEvent(platform::Event::scroll(at, 0, 1, false, platform::EventPhase::none, platform::EventPhase::none,
                                                   host.sharedAs<platform::Window>()));
            platform::DispatchQueue::drainMain();
        }
        EXPECT_TRUE(firstRowShown()) << "the wheel did not bring the first row back";
        EXPECT_EQ(store.doubleValue(volume), before) << "the wheel changed the volume";
    };

    // The player window's own video panel.
    viewOf(*document)->showPanel(ControlPanelTab::video);
    platform::DispatchQueue::drainMain();
    auto own = panelOf<MediaPanelView>(*document, ControlPanelTab::video);
    ASSERT_TRUE(own);
    scrolled(*window, *own, "the player window");

    // The inspector's, its window made small.
    showInspector(*window, true);
    auto controller = inspector();
    ASSERT_TRUE(controller && controller->window() && controller->window()->isVisible());
    controller->showPanel(ControlPanelTab::video);
    platform::DispatchQueue::drainMain();
    auto inspectorWindow = controller->window();
    // Once the panels' fades have ended (the one shown before is hidden, whichever it was) and the inspector has
    // taken the panel's height, a person makes it shorter.
    ASSERT_TRUE(runUntil([&] {
        for (const auto& [tab, entry] : controller->panels)
            if (entry.view->isHidden() != (tab != ControlPanelTab::video)) return false;
        return controller->panels.at(ControlPanelTab::video).view->alphaValue() == 1 && !controller->inInternalLiveResize;
    }, 5)) << "the video panel's fade did not end";
    auto frame = inspectorWindow->frame();
    inspectorWindow->setFrame({frame.minX(), frame.maxY() - 300, frame.width(), 300});
    platform::DispatchQueue::drainMain();
    auto shown = std::dynamic_pointer_cast<MediaPanelView>(controller->panels.at(ControlPanelTab::video).view);
    ASSERT_TRUE(shown);
    scrolled(*inspectorWindow, *shown, "the inspector");
    showInspector(*window, false);
}

// Right after a switch, while the panel shown before fades out, the pointer reaches the panel switched to: its
// clicks and wheel do not go to the panel fading out over it.
TEST_F(InspectorOverTheProduct, RightAfterASwitchThePointerReachesThePanelSwitchedTo) {
    auto document = open({copyFixture("playback/two_tones_srt.mkv", "film.mkv")});
    ASSERT_TRUE(document);
    auto window = windowOf(*document)->window();
    showInspector(*window, true);
    auto controller = inspector();
    ASSERT_TRUE(controller && controller->window() && controller->window()->isVisible());
    auto inspectorWindow = controller->window();
    auto settledOn = [&](ControlPanelTab shown) {
        return runUntil([&] {
            for (const auto& [tab, entry] : controller->panels)
                if (entry.view->isHidden() != (tab != shown)) return false;
            return controller->panels.at(shown).view->alphaValue() == 1;
        }, 5);
    };
    for (auto [from, to] : {std::pair{ControlPanelTab::playlist, ControlPanelTab::video},
                            std::pair{ControlPanelTab::video, ControlPanelTab::media},
                            std::pair{ControlPanelTab::audio, ControlPanelTab::subtitle}}) {
        SCOPED_TRACE(std::string(rawValue(from)) + " to " + rawValue(to));
        controller->showPanel(from);
        ASSERT_TRUE(settledOn(from));
        controller->showPanel(to);
        auto panel = controller->panels.at(to).view;
        inspectorWindow->layoutIfNeeded();
        const platform::Rect r = panel->convertRectToView(panel->bounds(), nullptr);
        auto hit = std::dynamic_pointer_cast<platform::View>(inspectorWindow->frameView()->hitTest({r.midX(), r.minY() + 20}));
        ASSERT_TRUE(hit);
        auto reached = std::dynamic_pointer_cast<PanelView>(hit) ? std::dynamic_pointer_cast<PanelView>(hit) : PanelView::enclosing(*hit);
        EXPECT_EQ(reached, panel) << "the pointer reaches " << (reached ? reached->className() : std::string("no panel"))
                                  << " (" << hit->className() << ")";
        EXPECT_TRUE(settledOn(to));
    }
    showInspector(*window, false);
}

}  // namespace
}  // namespace tavren::paneltests
