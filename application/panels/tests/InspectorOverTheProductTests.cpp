// The inspector over the product's own player window: it carries the main window's title while it is hidden too, so
// that it opens with the title of the item of now, and its video panel shows the window's size as the window's own
// video panel does when the window is resized.
#include "application/panels/rows/VideoRows.h"
#include "application/panels/tests/PanelTestSupport.h"
#include "application/tools/inspector/Inspector.h"
#include "application/wiring/ProductApplication.h"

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

}  // namespace
}  // namespace tavren::paneltests
