// The player title bar on the model: the button group's hover, the Option and sheet forms of the zoom button, the
// transparent title bar's shadowed buttons, the title's width beside the topmost button, double clicks, the path menu.
#include "application/window/view/tests/ViewTestSupport.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Screen.h"

namespace tavren::viewtests {
namespace {

using namespace platform;
using defaults::Key;
using TB = PlayerViewTitleBar;

// Both defaults are set before the window is made, so the bar is built under known settings. The
// bar is held weakly by the view and locked here; if that fails, the ASSERT in SetUp keeps the
// test body from running.
struct TitleBarTest : PlayerViewTest {
    std::shared_ptr<TestPlayerWindow> pw;
    std::shared_ptr<PlayerViewTitleBar> bar;
    void SetUp() override {
        PlayerViewTest::SetUp();
        set(Key::transparentTitleBar, false);
        set(Key::showsTopmostButton, true);
        pw = TestPlayerWindow::make();
        bar = pw->view->titleBar.lock();
        ASSERT_TRUE(bar);
    }
    // Sets the window's record of the pointer at the centre of the view, in window coordinates.
    // The tests send the entered and exited events themselves, after moving the pointer.
    void pointAt(const View& v) {
        Rect r = v.convertRectToView(v.bounds(), nullptr);
        pw->platformWindow->setMouseLocationOutsideOfEventStream({r.midX(), r.midY()});
    }
};

TEST_F(TitleBarTest, ThePointerOverAnyButtonShowsTheWholeGroupsRolloverImages) {
    ASSERT_TRUE(bar->closeButton && bar->miniaturizeButton && bar->zoomButton);
    EXPECT_EQ(bar->closeButton->currentStateSuffix(), "_N");
    pointAt(*bar->miniaturizeButton);
    bar->mouseEntered(Event::mouse(EventType::mouseEntered, {}, 0, 0, pw->platformWindow));
    // The list holds pointers to the bar's button members, hence the double dereference. The
    // pointer is over the middle button, yet the other two must change as well.
    for (auto* b : {&bar->closeButton, &bar->miniaturizeButton, &bar->zoomButton})
        EXPECT_EQ((*b)->currentStateSuffix(), "_R");
    EXPECT_TRUE(bar->isGroupHovered);
    // The pointer has to be off the buttons before the exit event is sent.
    pw->platformWindow->setMouseLocationOutsideOfEventStream({320, 100});
    bar->mouseExited(Event::mouse(EventType::mouseExited, {}, 0, 0, pw->platformWindow));
    for (auto* b : {&bar->closeButton, &bar->miniaturizeButton, &bar->zoomButton})
        EXPECT_EQ((*b)->currentStateSuffix(), "_N");
    // The traffic lights are our own artwork: every state part exists.
    for (const char* state : {"_N", "_R", "_P", "_X"}) EXPECT_TRUE(bar->closeButton->imageSet.count(state)) << state;
}

TEST_F(TitleBarTest, OptionAndSheetsTurnTheFullScreenButtonIntoTheZoomButton) {
    EXPECT_EQ(bar->buttonImageName(TB::zoom), "enterFullScreen");
    EXPECT_EQ(bar->buttonAction(TB::zoom), "toggleFullScreen:");
    // Image and action change together; a button that showed one form and performed the other
    // would mislead the user.
    bar->modifierFlagsChanged(ModifierFlags::option);
    EXPECT_EQ(bar->buttonImageName(TB::zoom), "zoom");
    EXPECT_EQ(bar->buttonAction(TB::zoom), "zoom:");
    bar->modifierFlagsChanged(0);
    EXPECT_EQ(bar->buttonAction(TB::zoom), "toggleFullScreen:");
    // A sheet: the close button is disabled ("_X") and the zoom form stays without Option.
    bar->windowWillBeginSheet();
    EXPECT_FALSE(bar->closeButton->isEnabled());
    EXPECT_EQ(bar->closeButton->currentStateSuffix(), "_X");
    EXPECT_EQ(bar->buttonAction(TB::zoom), "zoom:");
    // Releasing Option normally restores the full-screen form, as above; while a sheet is open the
    // sheet takes precedence.
    bar->modifierFlagsChanged(0);
    EXPECT_EQ(bar->buttonAction(TB::zoom), "zoom:");
    bar->windowDidEndSheet();
    EXPECT_TRUE(bar->closeButton->isEnabled());
    EXPECT_EQ(bar->buttonAction(TB::zoom), "toggleFullScreen:");
    // In full screen the button leaves full screen and the miniaturize button is disabled.
    bar->windowWillEnterFullScreen();
    // No real transition runs here, so the test sets the style mask itself, between the two
    // notifications, and the second one finds the window already in full screen.
    pw->platformWindow->setStyleMask(pw->platformWindow->styleMask() | WindowStyleMask::fullScreen);
    bar->windowDidEnterFullScreen();
    EXPECT_EQ(bar->buttonImageName(TB::zoom), "exitFullScreen");
    EXPECT_FALSE(bar->miniaturizeButton->isEnabled());
    EXPECT_EQ(bar->miniaturizeButton->currentStateSuffix(), "_X");
    EXPECT_FALSE(bar->topmostButton.lock()->isEnabled());
}

TEST_F(TitleBarTest, ATransparentTitleBarGivesSixteenByEighteenShadowedButtonsAndBack) {
    EXPECT_EQ(bar->closeButton->frame().size, (Size{14, 16}));
    set(Key::transparentTitleBar, true);
    // The flag passed to applyTheme agrees with the default just set, here and on the way back.
    bar->applyTheme(Theme::dark, true);
    for (auto* b : {&bar->closeButton, &bar->miniaturizeButton, &bar->zoomButton}) {
        // Two points more each way than the plain 14 by 16. Frame and image are both checked,
        // since a change to one alone would scale the artwork.
        EXPECT_EQ((*b)->frame().size, (Size{16, 18}));
        EXPECT_EQ((*b)->imageSet.at("_N").size(), (Size{16, 18}));
    }
    set(Key::transparentTitleBar, false);
    bar->applyTheme(Theme::dark, false);
    EXPECT_EQ(bar->closeButton->frame().size, (Size{14, 16}));
    EXPECT_EQ(bar->closeButton->imageSet.at("_N").size(), (Size{14, 16}));
}

TEST_F(TitleBarTest, ALongTitleEndsTenPointsBeforeTheTopmostButton) {
    // 300 wide letters cannot fit the bar, so the label is limited on both sides: 8 points after
    // the zoom button and 10 before the topmost button.
    pw->platformWindow->setTitle(std::string(300, 'W'));
    bar->titleLabel.lock()->setStringValue(std::string(300, 'W'));
    bar->layoutTitle();
    auto label = bar->titleLabel.lock();
    auto topmost = bar->topmostButton.lock();
    EXPECT_DOUBLE_EQ(label->frame().maxX(), topmost->frame().minX() - 10);
    EXPECT_GE(label->frame().minX(), bar->zoomButton->frame().maxX() + 8);
    // With the topmost button hidden the title may run to the bar's end, less the same margin.
    set(Key::showsTopmostButton, false);
    // The changed default takes effect through the main queue; the checks below would see the old
    // layout if it were not drained first.
    DispatchQueue::drainMain();
    EXPECT_TRUE(topmost->isHidden());
    EXPECT_DOUBLE_EQ(label->frame().maxX(), bar->bounds().maxX() - 10);
    set(Key::showsTopmostButton, true);
    // Drained again so that the topmost button is back before the short title is laid out.
    DispatchQueue::drainMain();
    // A short title is centred.
    label->setStringValue("Movie");
    bar->layoutTitle();
    // One point of tolerance leaves room for a rounded position.
    EXPECT_NEAR(label->frame().midX(), bar->bounds().midX(), 1);
}

TEST_F(TitleBarTest, DoubleClicksFollowTheDesktopsChoice) {
    // A missing setting counts as "Maximize", while "None" does neither. The two flags are checked
    // separately, so doing both would fail as well.
    struct Case {
        std::optional<std::string> setting;
        bool zooms, miniaturizes;
    } cases[] = {{std::nullopt, true, false}, {"Maximize", true, false}, {"Minimize", false, true}, {"None", false, false}};
    // Gives the zoom a known screen to work with; its usable area is 30 points lower than the full
    // 1080.
    Screen::setScreens({Screen::make({0, 0, 1920, 1080}, {0, 0, 1920, 1050})});
    for (const auto& c : cases) {
        PlistDictionary global;
        if (c.setting) global["AppleActionOnDoubleClick"] = PlistValue(*c.setting);
        // Replaces the whole global domain, so a case without a setting does not inherit the
        // previous one.
        UserDefaults::standard()->setGlobalDomain(global);
        bool zoomed = false, miniaturized = false;
        bar->miniaturizeButton->setTarget(nullptr);
        bar->miniaturizeButton->setAction("probeMiniaturize:");
        // The bar gets a probe in place of the real action, so the test sees the miniaturize
        // request arrive through the button. It is registered anew in each pass because it
        // captures that pass's local variable by reference.
        bar->addAction("probeMiniaturize:", [&](Object*) { miniaturized = true; });
        bar->miniaturizeButton->setTarget(bar);
        Rect before = pw->platformWindow->frame();
        // The 2 is the click count that makes this release a double click.
        bar->mouseUp(Event::mouse(EventType::leftMouseUp, {320, 350}, 0, 2, pw->platformWindow));
        // A zoom is recognised by its effect on the frame, which is then put back so that the next
        // pass starts from the same size.
        zoomed = pw->platformWindow->frame() != before;
        if (zoomed) pw->platformWindow->setFrame(before);
        EXPECT_EQ(bar->lastDoubleClickAction(), c.setting.value_or("Maximize"));
        EXPECT_EQ(miniaturized, c.miniaturizes) << c.setting.value_or("(none)");
        EXPECT_EQ(zoomed, c.zooms) << c.setting.value_or("(none)");
        bar->miniaturizeButton->setAction("miniaturize:");
    }
    // Defaults and screens are shared by the process, so they are cleared for the tests that
    // follow.
    UserDefaults::standard()->setGlobalDomain({});
    Screen::setScreens({});
}

TEST_F(TitleBarTest, TheDocumentIconShowsThePathMenuAndARemoteAddressADisabledNetworkIcon) {
    pw->platformWindow->setRepresentedURL("file:///home/user/Movies/film.mkv");
    bar->updateDocumentIcon("file:///home/user/Movies/film.mkv");
    ASSERT_TRUE(bar->documentIconButton);
    EXPECT_TRUE(bar->documentIconButton->isEnabled());
    std::vector<std::string> titles;
    // Takes the place of showing the menu and collects its titles, so the test does not wait for a
    // user.
    bar->pathMenuPresenter = [&](Menu& menu) {
        for (auto& item : menu.items()) titles.push_back(item->title());
    };
    // The button's frame is in the bar's coordinates and the event needs window ones. The click is
    // given to the bar, which has to work out that it fell on the icon.
    Rect icon = bar->convertRectToView(bar->documentIconButton->frame(), nullptr);
    bar->rightMouseDown(Event::mouse(EventType::rightMouseDown, {icon.midX(), icon.midY()}, 0, 1, pw->platformWindow));
    // The menu climbs from the file to the root, innermost first.
    EXPECT_EQ(titles, (std::vector<std::string>{"film.mkv", "Movies", "user", "home", "/"}));
    bar->updateDocumentIcon("https://example.org/film.mkv");
    ASSERT_TRUE(bar->documentIconButton);
    // A remote address keeps the icon but disables it, and there is no path menu to build, because
    // it has no local folders to climb.
    EXPECT_FALSE(bar->documentIconButton->isEnabled());
    EXPECT_FALSE(bar->pathMenu());
    bar->updateDocumentIcon("");
    EXPECT_FALSE(bar->documentIconButton);
}

}  // namespace
}  // namespace tavren::viewtests
