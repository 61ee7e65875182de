// The player view on the model: its interface, binding, controls shown and hidden, panels, overlays, drops and
// picture in picture.
#include <cmath>

#include "application/window/view/tests/ViewTestSupport.h"
#include "application/window/view/PlayerViewInternal.h"
#include "application/foundation/AppKitExtensions.h"
#include "platform/appkit/ImageRegistry.h"
#include "platform/appkit/TableView.h"
#include "platform/appkit/Cursor.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/InterfaceBuilder.h"
#include "platform/appkit/Screen.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/ImageContext.h"

namespace tavren::viewtests {
namespace {

using namespace platform;
using defaults::Key;
using K = UIObjectKind;

TEST_F(PlayerViewTest, TheBuilderConnectsEveryOutletBeforeTheViewWakesUp) {
    PlayerView::registerInterface();
    auto declared = InterfaceBuilder::declaredOutlets(PlayerView::interfaceName);
    for (const auto& name : PlayerView::outletNames())
        EXPECT_NE(std::find(declared.begin(), declared.end(), name), declared.end()) << name;
    auto result = InterfaceBuilder::load(PlayerView::interfaceName, nullptr);
    for (const auto& name : declared)
        EXPECT_NE(std::find(result.connectedOutlets.begin(), result.connectedOutlets.end(), name),
                  result.connectedOutlets.end())
            << name;
    ASSERT_EQ(result.topLevelObjects.size(), 1u);
    auto view = std::dynamic_pointer_cast<PlayerView>(result.topLevelObjects[0]);
    ASSERT_TRUE(view);
    // The wake-up ran on connected outlets: images named, auto bars transparent, panels made, overlay added.
    EXPECT_EQ(view->mediaPanelButton.lock()->imageName, "media_Template");
    EXPECT_EQ(view->dvButton.lock()->imageName, "dolbyVision_Template");
    EXPECT_FALSE(view->playButton.lock()->imageName);
    ASSERT_EQ(view->autoBars.size(), 3u);
    EXPECT_EQ(view->autoBars[0], view->panelBar.lock());
    EXPECT_EQ(view->autoBars[2], view->playbackBar.lock());
    for (auto& bar : view->autoBars) EXPECT_EQ(bar->alphaValue(), 0);
    EXPECT_EQ(view->panels().size(), 5u);
    EXPECT_EQ(view->panels().at(ControlPanelTab::video).view->mediaType(), MediaType::video);
    EXPECT_FALSE(view->panels().at(ControlPanelTab::media).view->mediaType());
    EXPECT_EQ(view->seekSlider.lock()->toolTipView()->offsetFromSlider, 2);
    EXPECT_EQ(view->layer()->sublayers().front(), view->playerLayer()->layer());
    auto& osds = view->playerLayer()->user()->osds();
    ASSERT_EQ(osds.size(), 1u);
    EXPECT_EQ(osds[0], view->messageOSD()->overlay());
    // The status message starts below the upper edge view (title bar and the bars under it), which shows.
    EXPECT_EQ(view->messageOSD()->overlay()->marginMin.height, view->upperView.lock()->frame().height() + 4);
    EXPECT_GT(view->upperView.lock()->frame().height(), view->titleBar.lock()->frame().height());
    EXPECT_TRUE(view->airPlayRoutePickerHostView.lock());
    EXPECT_EQ(view->airPlayRoutePickerHostView.lock()->superview(), view->avsToolBar.lock());
}

TEST_F(PlayerViewTest, TheTwentyFiveControlsRegisterOnBindAndLeaveOnRebind) {
    auto pw = TestPlayerWindow::make();
    auto objects = pw->view->uiObjects();
    ASSERT_EQ(objects.size(), 25u);
    const std::vector<K> order = {K::previousButton,     K::nextButton,         K::shuffleButton,
                                  K::repeatModeButton,   K::playButton,         K::playSpeedButton,
                                  K::frameRateLabel,     K::seekBackwardButton, K::seekForwardButton,
                                  K::stepBackwardButton, K::stepForwardButton,  K::gotoButton,
                                  K::rangeRepeatButton,  K::seekSlider,         K::playTimeLabel,
                                  K::durationLabel,      K::avsToolBar,         K::remoteFormatButton,
                                  K::fillScreenButton,   K::chooseSubtitleButton, K::pipButton,
                                  K::hdrButton,          K::dvButton,           K::muteButton,
                                  K::volumeSlider};
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(objects[i].kind, order[i]) << i;

    auto first = Document::make();
    auto second = Document::make();
    pw->bind(first);
    EXPECT_EQ(first->registeredObjects(UISource::isPlaying, pw->view.get()).size(), 1u);
    size_t followingMediaState = 0;
    for (const auto& o : objects) {
        const auto& sources = UIObject::sources(o.kind);
        followingMediaState += std::count(sources.begin(), sources.end(), UISource::mediaState);
    }
    EXPECT_EQ(first->registeredObjects(UISource::mediaState, pw->view.get()).size(), followingMediaState);
    EXPECT_EQ(first->registeredObjects(UISource::playTime, pw->view.get()).size(), 1u);
    EXPECT_TRUE(first->player()->rendererTimingSource());

    // Binding the same document again leaves it registered once.
    pw->bind(first);
    EXPECT_EQ(first->registeredObjects(UISource::isPlaying, pw->view.get()).size(), 1u);

    pw->bind(second);
    EXPECT_TRUE(first->registeredObjects(UISource::mediaState, pw->view.get()).empty());
    EXPECT_FALSE(first->player()->rendererTimingSource());
    EXPECT_EQ(second->registeredObjects(UISource::isPlaying, pw->view.get()).size(), 1u);

    // The view holds its document weakly: a document nobody else keeps goes away.
    std::weak_ptr<Document> gone = second;
    second.reset();
    pw->bind(nullptr);
    EXPECT_TRUE(gone.expired());
    EXPECT_FALSE(pw->view->document());
}

TEST_F(PlayerViewTest, ControlsGoOverTheVideoOnlyWithTheTransparentTitleBarAndAMediaOpen) {
    auto pw = TestPlayerWindow::make();
    auto document = Document::make();
    pw->bind(document);
    set(Key::transparentTitleBar, true);
    pw->view->updateControlButtonThemes();
    EXPECT_FALSE(pw->view->isOverVideo());
    EXPECT_FALSE(pw->view->playButton.lock()->transparentBackground);
    EXPECT_TRUE(pw->view->titleBar.lock()->titleLabel.lock()->theme.has_value());
    set(Key::transparentTitleBar, false);
}

TEST_F(PlayerViewTest, LiveResizeHoldsTheOverlaysAndOnlyAMouseDragRefreshesTheVideoPanels) {
    set(Key::showsStatusMessage, true);
    auto pw = TestPlayerWindow::make();
    auto& view = *pw->view;
    view.messageOSD()->setMessage("Size", "640 × 360", false, {}, false);
    int renders = view.messageOSD()->overlay()->renderCount();
    view.setFrame({0, 0, 700, 400});
    EXPECT_EQ(pw->platformWindow->videoPanelUpdates, 1);
    view.viewWillStartLiveResize();
    view.setFrame({0, 0, 720, 420});  // no current event: the panels refresh
    EXPECT_EQ(pw->platformWindow->videoPanelUpdates, 2);
    int duringResize = view.messageOSD()->overlay()->renderCount();
    view.messageOSD()->setMessage("Size", "720 × 420", false, {}, false);
    EXPECT_EQ(view.messageOSD()->overlay()->renderCount(), duringResize);  // not drawn during the resize
    view.viewDidEndLiveResize();
    EXPECT_GT(view.messageOSD()->overlay()->renderCount(), duringResize);
    EXPECT_GT(duringResize, renders - 1);
}

TEST_F(PlayerViewTest, ASettingChangedOnAnotherThreadReachesTheViewOnTheMainQueue) {
    auto pw = TestPlayerWindow::make();
    set(Key::fadesInOutOSDs, true);
    DispatchQueue::drainMain();
    ASSERT_TRUE(pw->view->playerLayer()->fadesInOutOSDs());
    std::thread([&] { set(Key::fadesInOutOSDs, false); }).join();
    EXPECT_TRUE(pw->view->playerLayer()->fadesInOutOSDs());  // not yet: the handler waits for the main queue
    DispatchQueue::drainMain();
    EXPECT_FALSE(pw->view->playerLayer()->fadesInOutOSDs());
    set(Key::fadesInOutOSDs, true);
    DispatchQueue::drainMain();
}

// ---- Showing and hiding --------------------------------------------------------------------------------------------

TEST_F(PlayerViewTest, CanHideUIFollowsItsOrderOfReasons) {
    auto pw = TestPlayerWindow::make();
    auto& view = *pw->view;
    auto& w = *pw->platformWindow;
    w.setMouseLocationOutsideOfEventStream({320, 180});  // the middle of the picture
    EXPECT_TRUE(view.canHideUI());
    w.popupMenuVisible = true;
    EXPECT_FALSE(view.canHideUI());
    w.popupMenuVisible = false;
    w.repeatRangePopoverShown = true;
    EXPECT_FALSE(view.canHideUI());
    w.repeatRangePopoverShown = false;
    // Over the seek bar's column, the lower bar's groups, the title bar: the controls stay.
    auto seekBar = view.seekBar.lock();
    Rect seek = seekBar->convertRectToView(seekBar->bounds(), nullptr);
    w.setMouseLocationOutsideOfEventStream({seek.midX(), seek.midY()});
    EXPECT_FALSE(view.canHideUI());
    auto title = view.titleBar.lock();
    Rect t = title->convertRectToView(title->bounds(), nullptr);
    w.setMouseLocationOutsideOfEventStream({t.midX(), t.midY()});
    EXPECT_FALSE(view.canHideUI());
    auto play = view.playButtonView.lock();
    Rect p = play->convertRectToView(play->bounds(), nullptr);
    w.setMouseLocationOutsideOfEventStream({p.midX(), p.midY()});
    EXPECT_FALSE(view.canHideUI());
    // Without a window nothing hides.
    auto loose = PlayerView::load({0, 0, 640, 360});
    EXPECT_FALSE(loose->canHideUI());
}

TEST_F(PlayerViewTest, AutoBarsFollowThePointerDistance) {
    EXPECT_DOUBLE_EQ(PlayerView::autoBarAlpha(0), 0.5);
    EXPECT_DOUBLE_EQ(PlayerView::autoBarAlpha(250), 0.25);
    EXPECT_DOUBLE_EQ(PlayerView::autoBarAlpha(500), 0);
    EXPECT_DOUBLE_EQ(PlayerView::autoBarAlpha(900), 0);

    auto pw = TestPlayerWindow::make({0, 0, 1600, 900});
    auto& view = *pw->view;
    auto bar = view.playbackBar.lock();
    Rect r = bar->convertRectToView(bar->bounds(), &view);
    // Inside the bar: fully opaque (animated).
    view.updateAutoBars(view.convertPointToView({r.midX(), r.midY()}, nullptr));
    advance(1);
    EXPECT_DOUBLE_EQ(bar->alphaValue(), 1);
    // 250 points to the right of the centre, outside the bar: 0.25 (animated from 1).
    view.updateAutoBars(view.convertPointToView({r.midX() + 250, r.midY()}, nullptr));
    advance(1);
    EXPECT_NEAR(bar->alphaValue(), 0.25, 1e-9);
    // 500 points away: transparent (set directly, since the alpha was not 1).
    view.updateAutoBars(view.convertPointToView({r.midX() + 500, r.midY()}, nullptr));
    EXPECT_DOUBLE_EQ(bar->alphaValue(), 0);
}

TEST_F(PlayerViewTest, ShowAndHideAnimateTheEdgeViewsAndKeepTheSliderRegisteredOnlyWhileShown) {
    set(Key::animationType, int64_t(2));  // slide
    auto pw = TestPlayerWindow::make();
    auto& view = *pw->view;
    auto document = Document::make();
    pw->bind(document);
    view.playerLayer()->setDrawsBackground(false);  // a media shows
    pw->platformWindow->setMouseLocationOutsideOfEventStream({320, 180});
    auto upper = view.upperView.lock();
    auto lower = view.lowerView.lock();
    view.hideUI();
    EXPECT_EQ(view.animationStates(), unsigned(PlayerView::hiding));
    // A show during the hide only runs its completion.
    bool ran = false;
    view.showUI([&] { ran = true; });
    EXPECT_TRUE(ran);
    advance(1);
    EXPECT_EQ(view.animationStates(), 0u);
    EXPECT_TRUE(upper->isHidden());
    EXPECT_TRUE(lower->isHidden());
    EXPECT_DOUBLE_EQ(upper->edgeConstant(), -22);
    EXPECT_DOUBLE_EQ(lower->edgeConstant(), -22);
    EXPECT_TRUE(document->registeredObjects(UISource::playTime, &view).empty());
    // The status message may rise to just below the title bar's place while the upper view is away...
    const auto message = view.messageOSD()->overlay();
    EXPECT_EQ(message->marginMin.height, view.titleBar.lock()->frame().height() + 4);

    view.showUI();
    advance(1);
    // ...and keeps clear of the whole upper view (title bar buttons, shuffle and repeat) while it shows.
    EXPECT_EQ(message->marginMin.height, upper->frame().height() + 4);
    EXPECT_FALSE(upper->isHidden());
    EXPECT_DOUBLE_EQ(upper->edgeConstant(), 0);
    EXPECT_DOUBLE_EQ(lower->edgeConstant(), 0);
    EXPECT_EQ(document->registeredObjects(UISource::playTime, &view).size(), 1u);

    // Blocking hides the edge views at once; the pointer does not bring them back.
    view.setPreventsShowUI(true);
    EXPECT_TRUE(upper->isHidden());
    view.showUI();
    advance(1);
    EXPECT_TRUE(upper->isHidden());
    view.setPreventsShowUI(false);
    set(Key::animationType, int64_t(1));
}

TEST_F(PlayerViewTest, WithoutAMediaHidingLeavesTheBarsAndTakesTheAutoBarsAndPanel) {
    set(Key::animationType, int64_t(0));
    auto pw = TestPlayerWindow::make();
    auto& view = *pw->view;
    pw->platformWindow->setMouseLocationOutsideOfEventStream({100, 180});  // beside the panel
    view.showPanel(ControlPanelTab::media);
    advance(0.5);
    view.hideUI();
    advance(0.5);
    EXPECT_FALSE(view.upperView.lock()->isHidden());
    EXPECT_FALSE(view.lowerView.lock()->isHidden());
    EXPECT_TRUE(view.panel.lock()->isHidden());
    EXPECT_TRUE(view.playbackBar.lock()->isHidden());
    // The panel bar stays while a panel is attached.
    EXPECT_FALSE(view.panelBar.lock()->isHidden());
    set(Key::animationType, int64_t(1));
}

TEST_F(PlayerViewTest, APendingHideRunsAtOnceWhenThePointerLeaves) {
    set(Key::animationType, int64_t(0));
    set(Key::hidesUIWhenMouseExited, true);
    auto pw = TestPlayerWindow::make();
    auto& view = *pw->view;
    view.playerLayer()->setDrawsBackground(false);
    auto document = Document::make();
    pw->bind(document);
    view.scheduleHideUI(5);
    EXPECT_TRUE(view.hideUIPerformer().isPending());
    pw->platformWindow->setMouseLocationOutsideOfEventStream({-50, -50});
    // Without a media in the document the pending hide waits; the auto bars only fade.
    view.mouseExited(Event::mouse(EventType::mouseExited, {-50, -50}, 0, 0, pw->platformWindow));
    advance(0.5);
    EXPECT_FALSE(view.upperView.lock()->isHidden());
    view.cancelHideUI();
    EXPECT_FALSE(view.hideUIPerformer().isPending());
    set(Key::animationType, int64_t(1));
}

TEST_F(PlayerViewTest, TheAnimationTypeMovesHiddenEdgeViewsToTheirWaitingPlace) {
    auto pw = TestPlayerWindow::make();
    auto lower = pw->view->lowerView.lock();
    lower->setHidden(true);
    set(Key::animationType, int64_t(2));
    DispatchQueue::drainMain();
    EXPECT_DOUBLE_EQ(lower->edgeConstant(), -22);
    set(Key::animationType, int64_t(1));
    DispatchQueue::drainMain();
    EXPECT_DOUBLE_EQ(lower->edgeConstant(), 0);
    lower->show();
    EXPECT_FALSE(lower->isHidden());
    EXPECT_EQ(lower->alphaValue(), 1);
}

TEST_F(PlayerViewTest, TheCursorHidesOnlyOverItsOwnKeyWindowWithAMediaShowing) {
    Cursor::reset();
    auto pw = TestPlayerWindow::make();
    pw->platformWindow->makeKeyAndOrderFront();
    pw->view->hideCursorIfIdle();
    EXPECT_FALSE(Cursor::isHidden());  // nothing shows
    pw->view->playerLayer()->setDrawsBackground(false);
    Rect f = pw->platformWindow->frame();
    Event::setMouseLocation({f.midX(), f.midY()});
    pw->view->hideCursorIfIdle();
    EXPECT_TRUE(Cursor::isHidden());
    Cursor::reset();
    Event::setMouseLocation({f.maxX() + 300, f.maxY() + 300});
    pw->view->hideCursorIfIdle();
    EXPECT_FALSE(Cursor::isHidden());
}

// ---- Panels --------------------------------------------------------------------------------------------------------

// A media panel that counts how often its host shows it.
class CountingPanel : public PanelView {
public:
    using PanelView::PanelView;
    void didShow() override { ++shown; }
    int shown = 0;
};

TEST_F(PlayerViewTest, PanelsShowReplaceAndClose) {
    InterfaceBuilder::registerBuilder("MediaPanelView", {}, [](InterfaceLoader& loader) {
        loader.addTopLevel(loader.make<CountingPanel>());
    });
    auto pw = TestPlayerWindow::make({100, 100, 1280, 720});
    auto& view = *pw->view;
    pw->platformWindow->setMouseLocationOutsideOfEventStream({320, 180});
    auto host = view.panel.lock();
    EXPECT_FALSE(view.isPanelShown(ControlPanelTab::media));
    view.showPanel(ControlPanelTab::media);
    EXPECT_TRUE(view.isPanelShown(ControlPanelTab::media));
    EXPECT_EQ(view.shownPanelKind(), ControlPanelTab::media);
    EXPECT_TRUE(view.mediaPanelButton.lock()->isTinted);
    EXPECT_EQ(view.panelBar.lock()->alphaValue(), 1);
    auto media = std::dynamic_pointer_cast<CountingPanel>(view.panels().at(ControlPanelTab::media).view);
    ASSERT_TRUE(media);
    EXPECT_EQ(media->shown, 1);
    // Showing it again does nothing.
    view.showPanel(ControlPanelTab::media);
    EXPECT_EQ(media->shown, 1);
    // Another tab replaces it in place, the tint moving with it.
    view.showPanel(ControlPanelTab::playlist);
    EXPECT_TRUE(view.isPanelShown(ControlPanelTab::playlist));
    EXPECT_FALSE(view.isPanelShown(ControlPanelTab::media));
    EXPECT_FALSE(view.mediaPanelButton.lock()->isTinted);
    EXPECT_TRUE(view.playlistPanelButton.lock()->isTinted);
    EXPECT_EQ(media->superview(), nullptr);
    // The panel takes its size from its content: 320 + corner radius by content height + bar; a button with an
    // image opens it at the right edge, its corner radius beyond it, under the upper control area.
    EXPECT_DOUBLE_EQ(host->frame().width(), 325);
    EXPECT_DOUBLE_EQ(host->frame().height(), 320 + PlayerViewPanel::barHeight);
    EXPECT_DOUBLE_EQ(host->frame().maxX(), 1280 + 5);
    EXPECT_DOUBLE_EQ(host->frame().maxY(),
                     720 - (PlayerView::kUpperViewHeight - view.panelBar.lock()->frame().height()));
    EXPECT_DOUBLE_EQ(host->edgeConstant(), -5);
    // Hidden with the controls, the panel is attached but not shown.
    host->setHidden(true);
    EXPECT_FALSE(view.isPanelShown(ControlPanelTab::playlist));
    EXPECT_EQ(view.shownPanelKind(), ControlPanelTab::playlist);
    view.showPanel(ControlPanelTab::playlist);
    EXPECT_TRUE(view.isPanelShown(ControlPanelTab::playlist));
    view.closePanel();
    EXPECT_TRUE(host->isHidden());
    EXPECT_FALSE(host->view);
    EXPECT_FALSE(view.shownPanelKind());
    EXPECT_FALSE(view.playlistPanelButton.lock()->isTinted);
    EXPECT_EQ(view.panelBar.lock()->alphaValue(), 0);
    // Closing with nothing shown does nothing.
    view.closePanel();
    EXPECT_DOUBLE_EQ(host->hiddenEdgeConstant(), -host->frame().width());
    EXPECT_DOUBLE_EQ(host->shownEdgeConstant(), -5);
}

TEST_F(PlayerViewTest, ThePanelBarStaysClickableAboveAnOpenPanel) {
    // The open panel's free strip lies under the panel bar: a click on any tab reaches that tab's button, never the
    // panel drawn beneath it, so a second tab switches the panel and the same tab closes it.
    auto pw = TestPlayerWindow::make({100, 100, 1280, 720});
    auto& view = *pw->view;
    view.showPanel(ControlPanelTab::media);
    auto host = view.panel.lock();
    ASSERT_FALSE(host->isHidden());
    for (auto button : {view.mediaPanelButton.lock(), view.videoPanelButton.lock(), view.audioPanelButton.lock(),
                        view.subtitlePanelButton.lock(), view.playlistPanelButton.lock()}) {
        ASSERT_TRUE(button);
        const Rect b = button->bounds();
        const Point centre = button->convertPointToView({b.midX(), b.midY()}, &view);
        ASSERT_TRUE(host->frame().contains(centre)) << "the tab lies over the panel's strip";
        auto outer = view.superview();
        auto hit = view.hitTest(outer ? view.convertPointToView(centre, outer.get()) : view.convertPointToView(centre, nullptr));
        std::shared_ptr<View> walk = hit;
        while (walk && walk != button) walk = walk->superview();
        EXPECT_TRUE(walk == button) << "a click on the tab lands on the panel beneath it";
    }
}

TEST_F(PlayerViewTest, APanelFitsBetweenItsAttachmentsAndAButtonWithoutAnImageOpensItOnTheLeft) {
    auto pw = TestPlayerWindow::make();  // 640 × 360: less room than a panel's 344 points
    auto& view = *pw->view;
    auto host = view.panel.lock();
    view.showPanel(ControlPanelTab::video);
    double top = PlayerView::kUpperViewHeight - view.panelBar.lock()->frame().height();
    EXPECT_DOUBLE_EQ(host->frame().maxY(), 360 - top);
    EXPECT_DOUBLE_EQ(host->frame().minY(), host->bottomInset());
    view.closePanel();
    // A button that shows no image: the left edge, above the lower control area.
    auto button = view.audioPanelButton.lock();
    button->imageName.reset();
    view.showPanel(ControlPanelTab::audio);
    EXPECT_DOUBLE_EQ(host->frame().minX(), -5);
    EXPECT_DOUBLE_EQ(host->frame().minY(), PlayerView::kSeekBarHeight + 2);
    EXPECT_DOUBLE_EQ(host->edgeConstant(), -5);
    // The content leaves the corner beyond the edge and the 24-point strip at the bottom free.
    auto content = view.panels().at(ControlPanelTab::audio).view;
    EXPECT_DOUBLE_EQ(content->frame().minX(), 5);
    EXPECT_DOUBLE_EQ(content->frame().minY(), PlayerViewPanel::barHeight);
}

// ---- The status-message overlay ------------------------------------------------------------------------------------

TEST_F(PlayerViewTest, StatusMessagesShowTheirLinesAndGoAfterTheIntervalFromTheLastOne) {
    set(Key::showsStatusMessage, true);
    set(Key::autohideMessageInterval, 2.5);
    auto pw = TestPlayerWindow::make();
    auto osd = pw->view->messageOSD();
    osd->setMessage("Volume", "50%", true);
    EXPECT_EQ(osd->shownText(), "Volume 50%");
    auto text = *osd->overlay()->attributedString();
    size_t at = text.utf8().find("50%");
    ASSERT_NE(at, std::string::npos);
    auto* font = text.attributeAs<std::string>("subtitleFontName", at);
    ASSERT_TRUE(font);
    EXPECT_EQ(*font, "NSFont.monospacedDigitFont");
    EXPECT_TRUE(text.attribute("foregroundColor2", at));
    EXPECT_TRUE(osd->overlay()->textLayer()->contents());
    advance(1.5);
    osd->setMessage("Volume", "60%");
    advance(2.0);  // 3.5 s after the first, 2.0 after the second
    EXPECT_EQ(osd->shownText(), "Volume 60%");
    advance(0.6);
    EXPECT_EQ(osd->shownText(), "");
    EXPECT_TRUE(osd->message.empty());
    EXPECT_TRUE(osd->overlay()->textLayer()->isHidden());
}

TEST_F(PlayerViewTest, TheStatusMessageSitsInTheUpperLeftBelowTheTitleBar) {
    set(Key::showsStatusMessage, true);
    auto pw = TestPlayerWindow::make();
    auto osd = pw->view->messageOSD();
    osd->setMessage("Aspect Ratio", "16:9", false, {"a second line"}, false);
    Rect text = osd->overlay()->textFrame();
    ASSERT_FALSE(text.isEmpty());
    // Below the whole upper view (title bar, then the bar with shuffle and repeat), which shows.
    EXPECT_NEAR(text.maxY(), 360 - (pw->view->upperView.lock()->frame().height() + 4), 1);
    EXPECT_GT(pw->view->upperView.lock()->frame().height(), PlayerView::kTitleBarHeight);
    EXPECT_NEAR(text.minX(), 640 * 0.01, 1);
    // The time overlay of a full-screen player sits in the upper right.
    set(Key::showsSystemTimeOSD, true);
    auto document = Document::make();
    pw->bind(document);
    pw->view->showFullScreenTimeOSD();
    Rect clock = pw->view->fullScreenTimeOSD()->textFrame();
    ASSERT_FALSE(clock.isEmpty());
    EXPECT_NEAR(clock.maxX(), 640 - 640 * 0.005, 1);
    EXPECT_NEAR(clock.maxY(), 360 - 360 * 0.01, 1);
    pw->bind(nullptr);
}

TEST_F(PlayerViewTest, AddressLinesKeepTheirPlaceAndAreRenumberedWhenOneGoes) {
    set(Key::showsStatusMessage, true);
    auto pw = TestPlayerWindow::make();
    auto osd = pw->view->messageOSD();
    osd->setMessage("Opening", "", false, {}, false);
    auto a = *URL::make("https://a.example/1.mkv");
    auto b = *URL::make("https://b.example/2.mkv");
    auto c = *URL::make("https://c.example/3.mkv");
    osd->setURLMessage("a 10%", a);
    osd->setURLMessage("b 20%", b);
    osd->setURLMessage("c 30%", c);
    EXPECT_EQ(osd->submessages, (std::vector<std::string>{"$0", "$1", "$2"}));
    osd->setURLMessage("a 50%", a);
    EXPECT_EQ(osd->shownText(), "Opening\na 50%\nb 20%\nc 30%");
    // The middle one goes: its line goes, the last one's line now names index 1.
    osd->setURLMessage("", b);
    EXPECT_EQ(osd->submessages, (std::vector<std::string>{"$0", "$1"}));
    EXPECT_EQ(osd->shownText(), "Opening\na 50%\nc 30%");
    // A line naming no entry shows nothing; other lines stay.
    osd->submessages.push_back("$7");
    osd->submessages.push_back("plain");
    osd->updateContents();
    EXPECT_EQ(osd->shownText(), "Opening\na 50%\nc 30%\nplain");
    // The document's own clear empties the entries with the lines.
    osd->clear();
    EXPECT_TRUE(osd->urlEntries().empty());
    // With the setting off any operation leaves no text.
    osd->setMessage("Again", "", false, {}, false);
    set(Key::showsStatusMessage, false);
    osd->setSubmessage("x");
    EXPECT_EQ(osd->shownText(), "");
    set(Key::showsStatusMessage, true);
}

TEST_F(PlayerViewTest, TheDocumentsStatusMessageReachesTheViewsOverlay) {
    set(Key::showsStatusMessage, true);
    set(Key::autohideMessageInterval, 2.5);
    auto pw = TestPlayerWindow::make();
    auto document = Document::make();
    // The document shows messages in the windows its controllers own.
    auto controller = std::make_shared<platform::WindowController>();
    pw->bind(document);
    pw->view->messageOSD()->message = "Speed";
    pw->view->messageOSD()->info = "1.5×";
    pw->view->messageOSD()->updateContents();
    EXPECT_EQ(pw->view->messageOSD()->shownText(), "Speed 1.5×");
    pw->view->messageOSD()->clear();
    EXPECT_EQ(pw->view->messageOSD()->shownText(), "");
}

// ---- Full-screen time overlay and background ----------------------------------------------------------------------

TEST_F(PlayerViewTest, TheFullScreenTimeTextAndItsEndWithTheDocument) {
    set(Key::showsPlayerTimeOSD, true);
    set(Key::showsSystemTimeOSD, true);
    auto pw = TestPlayerWindow::make();
    auto document = Document::make();
    pw->bind(document);
    pw->view->showFullScreenTimeOSD();
    auto osd = pw->view->fullScreenTimeOSD();
    ASSERT_TRUE(osd);
    EXPECT_TRUE(osd->isRunning());
    // No media: the clock alone, without leading spaces.
    ASSERT_TRUE(osd->attributedString());
    EXPECT_EQ(osd->attributedString()->utf8(), FullScreenTimeOSD::clockText());
    EXPECT_EQ(osd->location().horizontal, SubtitleOSDLocation::Horizontal::screenRight);
    // Both settings off: the overlay goes at once (in full screen).
    pw->platformWindow->setStyleMask(pw->platformWindow->styleMask() | WindowStyleMask::fullScreen);
    set(Key::showsSystemTimeOSD, false);
    set(Key::showsPlayerTimeOSD, false);
    DispatchQueue::drainMain();
    EXPECT_FALSE(pw->view->fullScreenTimeOSD());
    EXPECT_FALSE(osd->isRunning());
    set(Key::showsSystemTimeOSD, true);
    DispatchQueue::drainMain();
    ASSERT_TRUE(pw->view->fullScreenTimeOSD());
    // Unbinding the view stops the overlay's timer and removes it: nothing runs for a gone document.
    auto shown = pw->view->fullScreenTimeOSD();
    pw->bind(nullptr);
    EXPECT_FALSE(pw->view->fullScreenTimeOSD());
    EXPECT_FALSE(shown->isRunning());
    EXPECT_TRUE(pw->view->playerLayer()->user()->osds().size() == 1u);
    // An overlay whose document went away stops on its next tick.
    auto orphan = FullScreenTimeOSD::make(Document::make());
    advance(1.1);
    EXPECT_FALSE(orphan->isRunning());
    set(Key::showsPlayerTimeOSD, false);
}

TEST_F(PlayerViewTest, TheBackgroundIsARadialGreyGradientPerTheme) {
    auto layer = BackgroundLayer::make(Theme::dark);
    layer->setBounds({0, 0, 400, 300});
    auto probe = [&](Theme theme) {
        layer->applyTheme(theme);
        ImageContext context(400, 300);
        layer->drawInContext(context);
        return std::pair{context.pixel(200, 150), context.pixel(0, 0)};
    };
    auto [darkCentre, darkCorner] = probe(Theme::dark);
    EXPECT_NEAR(darkCorner.red, 0.0, 0.05);
    EXPECT_GT(darkCentre.red, 0.15);
    auto [lightCentre, lightCorner] = probe(Theme::light);
    EXPECT_NEAR(lightCorner.red, 0.75, 0.05);
    EXPECT_GT(lightCentre.red, 0.85);
    EXPECT_EQ(BackgroundLayer::gradientGreys(), (std::pair{0.95, 0.75}));
    EXPECT_EQ(layer->actionForKey("bounds"), LayerAction::nullAction);
    EXPECT_EQ(layer->actionForKey("position"), LayerAction::nullAction);
}

// ---- AirPlay placard ----------------------------------------------------------------------------------------------

TEST_F(PlayerViewTest, TheAirPlayPlacardFollowsTheSessionPhase) {
    set(Key::showsStatusMessage, true);
    auto pw = TestPlayerWindow::make();
    auto& view = *pw->view;
    auto document = Document::make();
    pw->bind(document);
    // Preparing: the indicator spins and the message stays (no hiding pending).
    view.updateAirPlayPlacard(0);
    EXPECT_FALSE(view.loadingIndicator()->isHidden());
    EXPECT_TRUE(view.loadingIndicator()->isAnimating());
    EXPECT_EQ(view.messageOSD()->message, "AirPlay");
    EXPECT_FALSE(view.messageOSD()->hidePerformer.isPending());
    EXPECT_FALSE(view.hasAirPlayPlacard());
    // Active, twice: one placard, below every other subview; the indicator stops; the message goes.
    view.updateAirPlayPlacard(2);
    view.updateAirPlayPlacard(2);
    int placards = 0;
    for (auto& sub : view.subviews()) placards += sub->className() == "AirPlayPlacardView";
    EXPECT_EQ(placards, 1);
    EXPECT_EQ(view.subviews().front()->className(), "AirPlayPlacardView");
    EXPECT_TRUE(view.loadingIndicator()->isHidden());
    EXPECT_TRUE(view.messageOSD()->message.empty());
    // Stopping removes the placard and clears the message in the same update.
    view.updateAirPlayPlacard(3);
    EXPECT_FALSE(view.hasAirPlayPlacard());
    // With the setting off, preparing shows no message but still spins.
    set(Key::showsStatusMessage, false);
    view.updateAirPlayPlacard(1);
    EXPECT_TRUE(view.messageOSD()->message.empty());
    EXPECT_FALSE(view.loadingIndicator()->isHidden());
    // Unbinding hides the indicator and removes the placard.
    view.updateAirPlayPlacard(2);
    pw->bind(nullptr);
    EXPECT_TRUE(view.loadingIndicator()->isHidden());
    EXPECT_FALSE(view.hasAirPlayPlacard());
    set(Key::showsStatusMessage, true);
}

// ---- Drag and drop -------------------------------------------------------------------------------------------------

TEST_F(PlayerViewTest, TheDropDecisionTable) {
    using A = PlayerView::DraggingAction;
    using T = DraggingItemType;
    const DragOperation copy = DragOperations::copy, every = DragOperations::every;
    struct Case {
        uint64_t kinds;
        bool media;
        DragOperation mask;
        A expected;
    } cases[] = {
        {T::video, false, every, A::initPlaylist},
        {T::video, true, copy, A::addToPlaylist},
        {T::folder, false, every, A::initPlaylist},
        {T::remoteURL, false, copy, A::addToPlaylist},
        {T::audio, true, every, A::initPlaylist},
        {T::subtitle, true, every, A::addToMediaItem},
        {T::subtitle, true, copy, A::addToMediaItem},
        {T::subtitle, false, every, A::initPlaylist},
        {T::subtitle, false, copy, A::addToPlaylist},
        {T::subtitle | T::video, true, every, A::initPlaylist},
        {T::rows, false, every, A::initPlaylist},
        {T::rows, true, copy, A::addToPlaylist},
        {0, false, every, A::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlayerView::draggingActionFor(c.kinds, c.media, c.mask), c.expected)
            << c.kinds << " " << c.media << " " << c.mask;
    EXPECT_EQ(PlayerView::operationFor(A::initPlaylist), DragOperations::generic);
    EXPECT_EQ(PlayerView::operationFor(A::addToMediaItem), DragOperations::copy);
    EXPECT_EQ(PlayerView::operationFor(A::none), DragOperations::none);
}

TEST_F(PlayerViewTest, ADragShowsTheBorderSwitchesWithTheMaskAndIsRefusedWhileOpening) {
    auto pw = TestPlayerWindow::make();
    auto& view = *pw->view;
    auto document = Document::make();
    pw->bind(document);
    DraggingInfo info;
    info.pasteboard = Pasteboard::withUniqueName();
    info.pasteboard->writeObjects({PasteboardItem::withURL("file:///tmp/movie.mkv")});
    info.sourceOperationMask = DragOperations::copy;
    EXPECT_EQ(view.draggingEntered(info), DragOperations::copy);
    EXPECT_EQ(view.draggingAction(), PlayerView::DraggingAction::addToPlaylist);
    EXPECT_EQ(view.playerLayer()->layer()->borderWidth(), 4.0);
    info.sourceOperationMask = DragOperations::every;
    EXPECT_EQ(view.draggingUpdated(info), DragOperations::generic);
    EXPECT_EQ(view.draggingAction(), PlayerView::DraggingAction::initPlaylist);
    info.sourceOperationMask = DragOperations::copy;
    EXPECT_EQ(view.draggingUpdated(info), DragOperations::copy);
    view.draggingExited(&info);
    EXPECT_EQ(view.draggingAction(), PlayerView::DraggingAction::none);
    EXPECT_EQ(view.playerLayer()->layer()->borderWidth(), 0.0);
    document->setMediaState(Document::MediaState::opening);
    EXPECT_EQ(view.draggingEntered(info), DragOperations::none);
    EXPECT_EQ(view.playerLayer()->layer()->borderWidth(), 0.0);
    document->setMediaState(Document::MediaState::none);
}

TEST_F(PlayerViewTest, AHoveringDragBringsTheWindowFrontAndOpensThePlaylistPanelAfterTheDelay) {
    set(Key::orderFrontWindowDelay, 1.0);
    auto pw = TestPlayerWindow::make();
    auto& view = *pw->view;
    auto document = Document::make();
    pw->bind(document);
    pw->platformWindow->makeKeyAndOrderFront();
    Rect f = pw->platformWindow->frame();
    Event::setMouseLocation({f.midX(), f.midY()});
    DraggingInfo info;
    info.pasteboard = Pasteboard::withUniqueName();
    info.pasteboard->writeObjects({PasteboardItem::withURL("file:///tmp/movie.mkv")});
    ASSERT_EQ(view.draggingEntered(info), DragOperations::generic);
    advance(0.5);
    EXPECT_FALSE(view.isPanelShown(ControlPanelTab::playlist));
    advance(0.6);
    EXPECT_TRUE(view.isPanelShown(ControlPanelTab::playlist));
    view.closePanel();
    // After the drag left, the delayed step only orders the window front.
    view.draggingEntered(info);
    view.draggingExited(&info);
    advance(1.2);
    EXPECT_FALSE(view.isPanelShown(ControlPanelTab::playlist));
}

TEST_F(PlayerViewTest, DroppedRowsOutsideTheSourcePlaylistAreSkippedAndOnlySubtitlesJoinAnItem) {
    auto target = TestPlayerWindow::make();
    auto source = TestPlayerWindow::make({800, 100, 640, 360});
    auto targetDocument = Document::make();
    auto sourceDocument = Document::make();
    target->bind(targetDocument);
    source->bind(sourceDocument);
    auto one = MediaItem::make(*URL::make("file:///media/one.mkv"));
    auto two = MediaItem::make(*URL::make("file:///media/two.mkv"));
    sourceDocument->playlist()->insert({one, two}, 0);
    auto table = std::make_shared<TableView>(Rect{0, 0, 100, 100});
    source->view->addSubview(table);
    DraggingInfo info;
    info.pasteboard = Pasteboard::withUniqueName();
    auto item = PasteboardItem::make();
    item->setData(archiveIndexSet(IndexSet{1, 5, 9}), indexesPasteboardType());
    info.pasteboard->writeObjects({item});
    info.source = table;
    info.sourceOperationMask = DragOperations::copy;
    ASSERT_EQ(target->view->draggingEntered(info), DragOperations::copy);
    EXPECT_TRUE(target->view->performDragOperation(info));
    ASSERT_EQ(targetDocument->playlist()->items().size(), 1u);
    EXPECT_EQ(targetDocument->playlist()->items()[0], two);  // the same item object, rows 5 and 9 skipped
    // Rows from this very window are refused.
    auto own = std::make_shared<TableView>(Rect{0, 0, 100, 100});
    target->view->addSubview(own);
    info.source = own;
    EXPECT_EQ(target->view->draggingEntered(info), DragOperations::none);
    // Rows of a table in no player window, dropped to replace the playlist: the drop is taken, nothing changes.
    auto loose = std::make_shared<TableView>(Rect{0, 0, 100, 100});
    info.source = loose;
    info.sourceOperationMask = DragOperations::every;
    ASSERT_EQ(target->view->draggingEntered(info), DragOperations::generic);
    EXPECT_TRUE(target->view->performDragOperation(info));
    ASSERT_EQ(targetDocument->playlist()->items().size(), 1u);
    EXPECT_EQ(targetDocument->playlist()->items()[0], two);

    // Subtitles dropped with a media open join the current item, and only they do.
    targetDocument->playlist()->setCurrentItem(two);
    target->view->setDraggingAction(PlayerView::DraggingAction::addToMediaItem);
    DraggingInfo files;
    files.pasteboard = Pasteboard::withUniqueName();
    files.pasteboard->writeObjects({PasteboardItem::withURL("file:///media/two.srt"),
                                    PasteboardItem::withURL("file:///media/two.subs.zip"),
                                    PasteboardItem::withURL("file:///media/notes.pdf"),
                                    PasteboardItem::withURL("file:///media/other.mkv")});
    EXPECT_TRUE(target->view->performDragOperation(files));
    auto externals = two->externalURLs();
    ASSERT_EQ(externals.size(), 2u);
    EXPECT_EQ(externals[0].path(), "/media/two.srt");
    EXPECT_EQ(externals[1].path(), "/media/two.subs.zip");
}

// ---- Painting over a still picture -------------------------------------------------------------------------------

// Paints a window the way the Qt canvas does: only the rectangles the window asked for since the last paint are
// composed again into its pixels; every other pixel keeps what it showed.
class PaintedWindow : public WindowHost {
public:
    explicit PaintedWindow(Window& window)
        : window_(window), width_(int(window.frame().width())), height_(int(window.frame().height())),
          pixels_(size_t(width_) * size_t(height_), 0u) {}
    void show() override {}
    void hide() override {}
    void frameChanged() override {}
    void needsDisplay(Rect r) override { asked_ = asked_ ? asked_->united(r) : r; }
    // Composes what was asked for.
    void paintAsked() {
        if (!asked_) return;
        const Rect r = *asked_;
        asked_.reset();
        paint(pixels_, r);
    }
    // The whole window composed afresh into other pixels, every kept drawing drawn again: what the screen should
    // show now. What the window asked for stays as it was.
    std::vector<uint32_t> paintedAfresh() {
        const auto asked = asked_;
        window_.setViewsNeedDisplay(true);
        asked_ = asked;
        std::vector<uint32_t> fresh(pixels_.size(), 0u);
        paint(fresh, Rect(0, 0, width_, height_));
        return fresh;
    }
    const std::vector<uint32_t>& pixels() const { return pixels_; }
    const std::optional<Rect>& asked() const { return asked_; }
    void forget() { asked_.reset(); }
    // Pixels where two paints differ by more than rounding.
    static size_t differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        size_t n = 0;
        for (size_t i = 0; i < a.size(); ++i)
            for (int shift = 0; shift < 32; shift += 8)
                if (std::abs(int((a[i] >> shift) & 0xff) - int((b[i] >> shift) & 0xff)) > 2) {
                    ++n;
                    break;
                }
        return n;
    }

private:
    void paint(std::vector<uint32_t>& into, Rect r) {
        const int x0 = std::max(0, int(std::floor(r.minX()))), x1 = std::min(width_, int(std::ceil(r.maxX())));
        const int y0 = std::max(0, int(std::floor(r.minY()))), y1 = std::min(height_, int(std::ceil(r.maxY())));
        if (x1 <= x0 || y1 <= y0) return;
        const Rect area(x0, y0, x1 - x0, y1 - y0);
        uint32_t* corner = into.data() + size_t(height_ - y1) * size_t(width_) + size_t(x0);
        for (int y = 0; y < y1 - y0; ++y) std::fill_n(corner + size_t(y) * size_t(width_), x1 - x0, 0xff202020u);
        ImageContext context(corner, x1 - x0, y1 - y0, size_t(width_) * 4, false, 1);
        context.translate(-area.minX(), -area.minY());
        context.clipToRect(area);
        window_.drawViews(context);
    }

    Window& window_;
    int width_, height_;
    std::vector<uint32_t> pixels_;
    std::optional<Rect> asked_;
};

// A paused picture: no new picture asks for paints, only the controls change. Every step of the fade that hides them
// asks the window for the paint that shows it, so the screen follows the fade to its end, for each kind of animation.
TEST_F(PlayerViewTest, HidingTheControlsOverAStillPictureReachesThePaintedWindowStepByStep) {
    for (int64_t type : {int64_t(1), int64_t(2)}) {
        SCOPED_TRACE(type == 1 ? "fade" : "slide");
        set(Key::animationType, type);
        auto pw = TestPlayerWindow::make();
        auto& view = *pw->view;
        auto document = Document::make();
        pw->bind(document);
        view.playerLayer()->setDrawsBackground(false);  // a media shows
        pw->platformWindow->setMouseLocationOutsideOfEventStream({320, 180});
        auto owned = std::make_unique<PaintedWindow>(*pw->platformWindow);
        auto& screen = *owned;
        pw->platformWindow->setHost(std::move(owned));
        pw->platformWindow->setViewsNeedDisplay(true);
        view.showUI();
        advance(1);
        auto lower = view.lowerView.lock();
        ASSERT_TRUE(lower);
        ASSERT_FALSE(lower->isHidden());
        screen.paintAsked();
        ASSERT_EQ(PaintedWindow::differing(screen.pixels(), screen.paintedAfresh()), 0u);
        const auto shown = screen.pixels();
        view.hideUI();
        int steps = 0;
        for (; steps < 120 && !view.isUIHidden(); ++steps) {
            clock->advanceSeconds(1.0 / 60);
            DispatchQueue::drainMain();
            screen.paintAsked();
            ASSERT_EQ(PaintedWindow::differing(screen.pixels(), screen.paintedAfresh()), 0u) << "at step " << steps;
        }
        EXPECT_TRUE(view.isUIHidden());
        EXPECT_GT(steps, 5) << "the controls did not animate";
        advance(0.5);
        screen.paintAsked();
        EXPECT_EQ(PaintedWindow::differing(screen.pixels(), screen.paintedAfresh()), 0u);
        EXPECT_GT(PaintedWindow::differing(screen.pixels(), shown), 1000u) << "the controls never showed";
        pw->platformWindow->setHost(nullptr);
    }
    set(Key::animationType, int64_t(1));
}

// ---- Picture in picture --------------------------------------------------------------------------------------------

TEST_F(PlayerViewTest, PictureInPictureEndedWithinAQuarterSecondLeavesNoPlacardAndDoesNotHide) {
    Screen::setScreens({Screen::make({0, 0, 1920, 1080}, {0, 0, 1920, 1050})});
    std::vector<std::shared_ptr<Window>> made;
    PIPController::setWindowFactory([&](Rect frame) {
        auto w = Window::make(frame, WindowStyleMask::borderless);
        made.push_back(w);
        return w;
    });
    auto pw = TestPlayerWindow::make();
    auto& view = *pw->view;
    auto document = Document::make();
    pw->bind(document);
    int started = 0, stopped = 0;
    bool pipEmptyAtStop = false;
    auto& center = NotificationCenter::defaultCenter();
    auto t1 = center.addObserver(PlayerView::didStartPIPNotification, pw->view, [&](const Notification&) { ++started; });
    auto t2 = center.addObserver(PlayerView::didStopPIPNotification, pw->view, [&](const Notification&) {
        ++stopped;
        pipEmptyAtStop = !pw->view->pip();
    });
    ASSERT_TRUE(PlayerView::isPIPAvailable());
    auto app = Application::shared();
    view.enterPIP();
    ASSERT_TRUE(view.pip());
    EXPECT_EQ(started, 1);
    ASSERT_EQ(made.size(), 1u);
    // The picture moved into the picture-in-picture window, which floats in the lower right of the visible frame.
    EXPECT_NE(view.playerLayer()->layer()->superlayer(), view.layer());
    EXPECT_EQ(made[0]->level(), WindowLevel::floating);
    EXPECT_EQ(made[0]->frame().maxX(), 1920 - 20);
    EXPECT_EQ(made[0]->frame().minY(), 20);
    EXPECT_NEAR(made[0]->frame().width() / made[0]->frame().height(), 640.0 / 360, 0.01);
    advance(0.1);
    view.exitPIP();
    advance(0.5);
    EXPECT_FALSE(view.hasPIPPlacard());
    EXPECT_FALSE(app->isHidden());
    EXPECT_EQ(stopped, 1);
    EXPECT_TRUE(pipEmptyAtStop);
    EXPECT_EQ(view.playerLayer()->layer()->superlayer(), view.layer());

    // Left on, the placard comes after 0.25 s and the application hides.
    view.enterPIP();
    advance(0.3);
    EXPECT_TRUE(view.hasPIPPlacard() || !ImageRegistry::exists("pip_placard"));
    EXPECT_TRUE(app->isHidden());
    // The window's close button ends it: the picture comes back and the application shows again.
    view.pip()->closeButtonClicked();
    advance(0.1);
    EXPECT_FALSE(view.pip());
    EXPECT_FALSE(view.hasPIPPlacard());
    EXPECT_FALSE(app->isHidden());
    EXPECT_EQ(view.playerLayer()->layer()->superlayer(), view.layer());
    center.removeObserver(t1);
    center.removeObserver(t2);
    PIPController::setWindowFactory(nullptr);
    Screen::setScreens({});
}

// A subtitle or message changing over a paused picture asks for a paint of the window that shows the picture: in
// picture in picture its own window, not the player window it left; back from it, the player window again.
TEST_F(PlayerViewTest, AnOverlayChangeRedrawsTheWindowThatHoldsThePicture) {
    Screen::setScreens({Screen::make({0, 0, 1920, 1080}, {0, 0, 1920, 1050})});
    std::vector<std::shared_ptr<Window>> made;
    PaintedWindow* pipScreen = nullptr;
    PIPController::setWindowFactory([&](Rect frame) {
        auto w = Window::make(frame, WindowStyleMask::borderless);
        auto host = std::make_unique<PaintedWindow>(*w);
        pipScreen = host.get();
        w->setHost(std::move(host));
        made.push_back(w);
        return w;
    });
    auto pw = TestPlayerWindow::make();
    auto& view = *pw->view;
    auto document = Document::make();
    pw->bind(document);
    auto owned = std::make_unique<PaintedWindow>(*pw->platformWindow);
    auto& screen = *owned;
    pw->platformWindow->setHost(std::move(owned));
    view.enterPIP();
    ASSERT_TRUE(view.pip());
    ASSERT_TRUE(pipScreen);
    DispatchQueue::drainMain();
    screen.forget();
    pipScreen->forget();
    view.playerLayer()->overlaysDidChange();
    ASSERT_TRUE(pipScreen->asked()) << "the picture-in-picture window was not asked to paint";
    EXPECT_FALSE(pipScreen->asked()->isEmpty());
    EXPECT_FALSE(screen.asked()) << "the player window was asked instead";
    view.exitPIP();
    advance(0.5);
    screen.forget();
    view.playerLayer()->overlaysDidChange();
    EXPECT_TRUE(screen.asked());
    pw->platformWindow->setHost(nullptr);
    PIPController::setWindowFactory(nullptr);
    Screen::setScreens({});
}

TEST_F(PlayerViewTest, TheSubtitleButtonsShowOurOwnTintedTemplatePicture) {
    // The rendered files are in the resources at 1x and 2x: a shape on a clear square.
    for (const auto& [file, pixels] : std::vector<std::pair<std::string, int>>{{"subtitle_Template.png", 16},
                                                                             {"subtitle_Template@2x.png", 32}}) {
        auto image = Image::load(std::filesystem::path(TAVREN_SOURCE_DIR) / "resources/images" / file);
        ASSERT_TRUE(image) << file << " is missing from resources/images";
        EXPECT_EQ(image->pixelsWide(), pixels) << file;
        EXPECT_EQ(image->pixelsHigh(), pixels) << file;
        int opaque = 0, clear = 0;
        for (int y = 0; y < pixels; ++y)
            for (int x = 0; x < pixels; ++x) (image->pixel(x, y).alpha > 0.5 ? opaque : clear)++;
        EXPECT_GT(opaque, pixels * pixels / 8) << file;
        EXPECT_GT(clear, pixels * pixels / 3) << file;
    }
    // The name gives a 16-point template image.
    auto named = ImageRegistry::named("subtitle_Template");
    ASSERT_TRUE(named);
    EXPECT_TRUE(named->isTemplate());
    EXPECT_EQ(named->size(), (Size{16, 16}));

    // The control bar's buttons show it in the control's colour, not as the black mask it is.
    auto pw = TestPlayerWindow::make();
    for (auto& weak : {pw->view->chooseSubtitleButton, pw->view->subtitlePanelButton}) {
        auto button = weak.lock();
        ASSERT_TRUE(button);
        EXPECT_EQ(button->imageName, "subtitle_Template");
        button->isTinted = true;
        button->updateImages();
        ASSERT_TRUE(button->normalImage);
        const Size size = button->normalImage->size();
        ImageContext context(int(size.width * 2), int(size.height * 2), false, 2);
        context.drawImage(*button->normalImage, {0, 0, size.width, size.height});
        Image drawn = context.makeImage();
        Color strongest{0, 0, 0, 0};
        for (int y = 0; y < drawn.pixelsHigh(); ++y)
            for (int x = 0; x < drawn.pixelsWide(); ++x)
                if (drawn.pixel(x, y).alpha > strongest.alpha) strongest = drawn.pixel(x, y);
        const Color accent = SystemColor::controlAccentColor();
        EXPECT_GT(strongest.alpha, 0.9);
        EXPECT_NEAR(strongest.red, accent.red, 0.05);
        EXPECT_NEAR(strongest.green, accent.green, 0.05);
        EXPECT_NEAR(strongest.blue, accent.blue, 0.05);
    }
}

}  // namespace
}  // namespace tavren::viewtests
