// The inspector on the object model: its frame around the shown panel, its size limits, the stored panel, the animated
// panel switch, the empty state, the transport strip, following the main player window from one document's window to
// another's, modifier keys, the active look, Space and scrolling, where sheets hang; the strip and the chosen panel in
// sight on opening, Previous/Next on the main document's playlist, and Play asking for media with nothing to play.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../../../../platform/appkit/tests/AppKitTestSupport.h"
#include "application/document/DocumentController.h"
#include "application/document/tests/DocumentTestSupport.h"
#include "application/foundation/Localization.h"
#include "application/shell/Application.h"
#include "application/tools/NameWindows.h"
#include "application/tools/inspector/Inspector.h"
#include "application/window/RangeRepeatPopover.h"
#include "application/window/view/PlayerView.h"
#include "platform/appkit/Animation.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/TextField.h"
#include "platform/dispatch/Clock.h"

using namespace tavren;
using namespace platform;
using tavren::defaults::Key;
using tavren::testing::FakePlayerWindow;
using tavren::testing::FakeWindowController;

namespace {

class InspectorTest : public appkit_test::AppKitTest {
protected:
    void SetUp() override {
        AppKitTest::SetUp();
        DispatchQueue::setMainThread();
        static bool registered = false;
        if (!registered) {
            defaults::registerAppDefaults(*UserDefaults::standard());
            registered = true;
        }
        setPlayerWindowControllerFactory([] { return FakeWindowController::make(); });
        shell = tavren::Application::make();
        platform::Application::setShared(shell);
        shell->activate();
        setDocumentHooks({});
        auto hooks = documentHooks();
        hooks.mainPlayerWindow = [this] { return main; };
        setDocumentHooks(hooks);
        UserDefaults::standard()->removeObject(defaults::storedName(Key::inspectorPanel));
        installInspector(*shell);
        inspector = InspectorWindowController::make();
        ASSERT_TRUE(inspector->window());
        window = std::dynamic_pointer_cast<InspectorWindow>(inspector->window());
        ASSERT_TRUE(window);
    }
    void TearDown() override {
        inspector.reset();
        window.reset();
        documents.clear();
        setDocumentHooks({});
        setPlayerWindowControllerFactory(nullptr);
        AppKitTest::TearDown();
    }
    // A document with its own (fake) player window; it becomes the main one.
    std::shared_ptr<FakePlayerWindow> openDocumentWindow() {
        auto document = tavren::Document::make();
        document->makeWindowControllers();
        documents.push_back(document);
        return std::dynamic_pointer_cast<FakePlayerWindow>(document->playerWindows().front());
    }
    void makeMain(std::shared_ptr<PlayerWindow> w) {
        NotificationCenter::defaultCenter().post(tavren::Application::willChangeMainPlayerWindowNotification, shell);
        main = std::move(w);
        NotificationCenter::defaultCenter().post(tavren::Application::didChangeMainPlayerWindowNotification, shell);
    }
    double topHeight() { return inspector->controllerView.lock()->frame().height(); }
    // Runs the display ticks and completions of the animations started until then.
    void advance(double seconds) {
        clock->advance(static_cast<uint64_t>(seconds * 1e9));
        DispatchQueue::drainMain();
    }
    void settle() {
        for (int tick = 0; tick < 300 && AnimationContext::runningCount() > 0; ++tick) advance(1.0 / 60);
        advance(0.1);
    }

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    ScopedClock scoped{clock};

    std::shared_ptr<tavren::Application> shell;
    std::shared_ptr<PlayerWindow> main;
    std::vector<std::shared_ptr<tavren::Document>> documents;
    std::shared_ptr<InspectorWindowController> inspector;
    std::shared_ptr<InspectorWindow> window;
};

TEST_F(InspectorTest, FramesFollowThePanelHeightWithTheTopEdgeFixed) {
    const double bars = topHeight();
    window->setFrame({400, 500, 360, bars});
    struct Case {
        double panel, bottom, height;
    };
    const std::vector<Case> cases = {
        {0, 500, bars},                             // only the bars: no separator
        {200, 500 - 201, bars + 201},               // the panel and one separator point
        {900, 10, 500 + bars - 10},                 // below the visible area: 10 points above its bottom
    };
    for (const auto& c : cases) {
        const Rect frame = window->frameForPanelHeight(c.panel);
        EXPECT_DOUBLE_EQ(frame.minY(), c.bottom) << c.panel;
        EXPECT_DOUBLE_EQ(frame.height(), c.height) << c.panel;
        EXPECT_DOUBLE_EQ(frame.maxY(), 500 + bars) << c.panel;  // the top stays
        EXPECT_DOUBLE_EQ(frame.width(), 360);
    }
    // The height it has already: the frame as it is.
    window->setFrame({400, 299, 360, bars + 201});
    EXPECT_EQ(window->frameForPanelHeight(200), window->frame());
}

TEST_F(InspectorTest, SizeLimitsFollowTheShownPanelAndThePanelIsStoredOnlyWhileVisible) {
    main = openDocumentWindow();
    const double bars = topHeight();
    window->setFrame({400, 600, 360, bars});
    auto stored = [] { return UserDefaults::standard()->string(defaults::storedName(Key::inspectorPanel)).value_or(""); };
    // Hidden: the switch is not stored.
    inspector->showPanel(ControlPanelTab::audio);
    EXPECT_EQ(inspector->shownPanel(), ControlPanelTab::audio);
    EXPECT_EQ(stored(), "");
    const double panel = inspector->panels[ControlPanelTab::audio].view->height();
    EXPECT_DOUBLE_EQ(window->frame().height(), bars + panel + 1);
    EXPECT_DOUBLE_EQ(window->minSize().height, bars + panel + 1);
    EXPECT_DOUBLE_EQ(window->maxSize().height, bars + panel + 1);
    EXPECT_DOUBLE_EQ(window->minSize().width, window->frame().width());
    EXPECT_DOUBLE_EQ(inspector->panelContainerHeight, panel);
    EXPECT_FALSE(inspector->panels[ControlPanelTab::audio].view->isHidden());

    inspector->showWindow();
    inspector->showPanel(ControlPanelTab::playlist);
    settle();
    EXPECT_EQ(stored(), "playlist");
    EXPECT_TRUE(inspector->panels[ControlPanelTab::audio].view->isHidden());
    EXPECT_TRUE(inspector->panels[ControlPanelTab::playlist].button->isTinted);
    EXPECT_FALSE(inspector->panels[ControlPanelTab::audio].button->isTinted);
    // Showing it again changes nothing; toggling it hides it, stores "" and the window holds only the bars.
    UserDefaults::standard()->set(defaults::storedName(Key::inspectorPanel), PlistValue("audio"));
    inspector->showPanel(ControlPanelTab::playlist);
    EXPECT_EQ(stored(), "audio");
    inspector->perform("togglePlaylistPanel:", nullptr);
    settle();
    EXPECT_EQ(inspector->shownPanel(), std::nullopt);
    EXPECT_EQ(stored(), "");
    EXPECT_DOUBLE_EQ(window->frame().height(), bars);
    EXPECT_EQ(window->minSize(), window->maxSize());

    // The stored panel comes back with the next inspector.
    UserDefaults::standard()->set(defaults::storedName(Key::inspectorPanel), PlistValue("video"));
    auto next = InspectorWindowController::make();
    ASSERT_TRUE(next->window());
    EXPECT_EQ(next->shownPanel(), ControlPanelTab::video);
    UserDefaults::standard()->set(defaults::storedName(Key::inspectorPanel), PlistValue("nothing"));
    auto other = InspectorWindowController::make();
    ASSERT_TRUE(other->window());
    EXPECT_EQ(other->shownPanel(), std::nullopt);
}

TEST_F(InspectorTest, WithoutAPlayerWindowTheStripIsEmptyAndThePanelCollapses) {
    inspector->showPanel(ControlPanelTab::media);
    inspector->showWindow();
    EXPECT_TRUE(inspector->panels[ControlPanelTab::media].button->isTinted);  // tinted, but no height
    EXPECT_DOUBLE_EQ(window->frame().height(), topHeight());
    EXPECT_TRUE(inspector->playButton.lock()->isEnabled());
    EXPECT_EQ(inspector->playButton.lock()->imageName, "play_Template");
    for (const auto& b : {inspector->previousButton, inspector->nextButton, inspector->shuffleButton, inspector->gotoButton,
                          inspector->seekForwardButton, inspector->rangeRepeatButton})
        EXPECT_FALSE(b.lock()->isEnabled());
    for (const auto& b : {inspector->fillScreenButton, inspector->chooseSubtitleButton, inspector->pipButton})
        EXPECT_TRUE(b.lock()->isHidden());
    EXPECT_FALSE(inspector->seekSlider.lock()->isEnabled());
    for (const auto& weak : {inspector->playTimeLabel, inspector->durationLabel}) {
        auto label = weak.lock();
        EXPECT_TRUE(label->isHidden());
        EXPECT_EQ(label->stringValue(), "");
        auto constraints = label->constraints();
        auto width = std::find_if(constraints.begin(), constraints.end(), [](const auto& c) { return c->identifier() == "width"; });
        ASSERT_NE(width, constraints.end());
        EXPECT_DOUBLE_EQ((*width)->constant(), 0);  // closed: no room kept for an empty time
    }
    EXPECT_EQ(window->title(), "Tavren");
    // The toggle item says what the command will do.
    auto item = std::make_shared<MenuItem>("", "toggleInspectorWindow:", "");
    EXPECT_TRUE(shell->validateUserInterfaceItem(*item));
    EXPECT_EQ(item->title(), std::string("Show Inspector"));
    ASSERT_TRUE(shell->perform("toggleInspectorWindow:", nullptr));
    ASSERT_TRUE(applicationInspector());
    EXPECT_TRUE(applicationInspector()->window()->isVisible());
    EXPECT_EQ(applicationInspector()->window()->className(), "InspectorWindow");
    EXPECT_TRUE(isInspectorWindow(applicationInspector()->window().get()));
    shell->validateUserInterfaceItem(*item);
    EXPECT_EQ(item->title(), std::string("Hide Inspector"));
    shell->perform("toggleInspectorWindow:", nullptr);
    EXPECT_FALSE(applicationInspector()->window()->isVisible());
    shell->validateUserInterfaceItem(*item);
    EXPECT_EQ(item->title(), std::string("Show Inspector"));
}

TEST_F(InspectorTest, ItFollowsTheMainPlayerWindowFromOneDocumentToTheOther) {
    auto first = openDocumentWindow();
    auto second = openDocumentWindow();
    first->window()->setTitle("first.mkv");
    second->window()->setTitle("second.mkv");
    first->panel->text = "alpha";
    second->panel->text = "beta";
    second->isHDR = true;
    makeMain(first);
    inspector->showWindow();
    EXPECT_EQ(window->title(), "first.mkv");
    auto play = std::static_pointer_cast<View>(inspector->playButton.lock());
    auto registeredWith = [&](const std::shared_ptr<tavren::Document>& document) {
        auto objects = document->registeredObjects(UISource::isPlaying, inspector.get());
        return std::any_of(objects.begin(), objects.end(), [&](const UIObject& o) { return o.view() == play; });
    };
    EXPECT_TRUE(registeredWith(documents[0]));
    EXPECT_FALSE(registeredWith(documents[1]));
    for (auto& [tab, entry] : inspector->panels) EXPECT_EQ(entry.view->playerWindow(), first);

    // A repeat-range popover opened from the inspector's button goes with the inspector to the next document.
    auto popover = RangeRepeatViewController::make();
    popover->setDocument(documents[0]);
    window->setRangeRepeatUI(popover);
    EXPECT_EQ(window->rangeRepeatUI(), popover);

    makeMain(second);
    EXPECT_EQ(window->title(), "second.mkv");
    EXPECT_EQ(popover->document(), documents[1]);
    EXPECT_FALSE(registeredWith(documents[0]));
    EXPECT_TRUE(registeredWith(documents[1]));
    for (auto& [tab, entry] : inspector->panels) EXPECT_EQ(entry.view->playerWindow(), second);
    // The HDR button is lit only while the main window's engine tone-maps its HDR picture to BT.709, which no
    // film here does (the second window's picture is HDR, shown with its own signal).
    EXPECT_FALSE(inspector->hdrButton.lock()->isTinted);
    EXPECT_FALSE(inspector->dvButton.lock()->isTinted);

    // No window left: the empty state, the panels attached to nothing.
    makeMain(nullptr);
    EXPECT_EQ(window->title(), "Tavren");
    EXPECT_FALSE(registeredWith(documents[1]));
    for (auto& [tab, entry] : inspector->panels) EXPECT_EQ(entry.view->playerWindow(), nullptr);
    EXPECT_FALSE(inspector->seekSlider.lock()->isEnabled());
}

TEST_F(InspectorTest, SpaceGoesToTheMenuItemAndScrollingChangesTheVolumeWithoutAWindow) {
    auto menu = Menu::make("Main");
    auto playback = Menu::make("Playback");
    int toggles = 0;
    auto target = std::make_shared<ActionObject>();
    target->addAction("togglePlay:", [&](Object*) { ++toggles; });
    auto item = playback->addItem("Play", "togglePlay:", " ");
    item->setKeyEquivalentModifierMask(0);
    item->setTarget(target);
    menu->addItem("Playback", "", "")->setSubmenu(playback);
    shell->setMainMenu(menu);
    inspector->showWindow();
    window->makeKeyWindow();
    // A field of the inspector has the focus: without an item bound to Space the field gets it.
    auto field = std::make_shared<TextField>(Rect{0, 0, 100, 20});
    field->setEditable(true);
    window->contentView()->addSubview(field);
    field->selectText();
    auto space = Event::key(EventType::keyDown, 49, " ", " ", 0, window);
    window->sendEvent(space);
    const std::string typed = field->editedText();
    EXPECT_EQ(typed, " ");
    shell->setSpaceKeyMenuItem(item);
    const int before = toggles;
    window->sendEvent(space);
    EXPECT_EQ(toggles, before + 1);  // the menu item, even while the field has the focus
    EXPECT_EQ(field->editedText(), typed);

    auto& store = *UserDefaults::standard();
    const std::string volume = defaults::storedName(Key::volume);
    store.set(volume, PlistValue(0.5));
    struct Case {
        double dx, dy;
        bool inverted;
        int direction;  // +1 up, -1 down, 0 unchanged
    };
    for (const auto& c : std::vector<Case>{{0, 2, false, 1}, {0, 2, true, -1}, {0, -2, false, -1}, {3, 3, false, 0},
                                           {4, 1, false, 0}, {0, 0, false, 0}}) {
        store.set(volume, PlistValue(0.5));
        auto scroll = Event::scroll({10, 10}, c.dx, c.dy, true);
        scroll.scrollingDeltaX = c.dx;
        scroll.scrollingDeltaY = c.dy;
        scroll.isDirectionInvertedFromDevice = c.inverted;
        window->scrollWheel(scroll);
        const double after = store.doubleValue(volume);
        if (c.direction > 0) { EXPECT_GT(after, 0.5) << c.dx << "," << c.dy; }
        if (c.direction < 0) { EXPECT_LT(after, 0.5) << c.dx << "," << c.dy; }
        if (c.direction == 0) { EXPECT_DOUBLE_EQ(after, 0.5) << c.dx << "," << c.dy; }
    }
}

TEST_F(InspectorTest, AVisibleSwitchFadesThePanelsWhileTheWindowResizesAndHidesTheOldOneWhenDone) {
    main = openDocumentWindow();
    const double bars = topHeight();
    window->setFrame({400, 900, 470, bars});
    inspector->showWindow();
    settle();
    auto audio = inspector->panels[ControlPanelTab::audio].view;
    auto playlist = inspector->panels[ControlPanelTab::playlist].view;
    const double top = window->frame().maxY();
    const double open = bars + audio->height() + 1;

    inspector->showPanel(ControlPanelTab::audio);
    // Under way: the panel fades in while the window grows at its bottom; a resize now is not the user's.
    EXPECT_TRUE(inspector->inInternalLiveResize);
    advance(1.0 / 60);
    advance(1.0 / 60);
    EXPECT_FALSE(audio->isHidden());
    EXPECT_GT(audio->alphaValue(), 0);
    EXPECT_LT(audio->alphaValue(), 1);
    EXPECT_GT(window->frame().height(), bars);
    EXPECT_LT(window->frame().height(), open);
    EXPECT_DOUBLE_EQ(window->frame().maxY(), top);
    settle();
    EXPECT_FALSE(inspector->inInternalLiveResize);
    EXPECT_DOUBLE_EQ(audio->alphaValue(), 1);
    EXPECT_DOUBLE_EQ(window->frame().height(), open);
    EXPECT_DOUBLE_EQ(window->frame().maxY(), top);

    // To another panel: the old one is hidden only when the switch is done.
    inspector->showPanel(ControlPanelTab::playlist);
    EXPECT_FALSE(audio->isHidden());
    settle();
    EXPECT_TRUE(audio->isHidden());
    EXPECT_DOUBLE_EQ(playlist->alphaValue(), 1);

    // Back and forth before the first switch ends: the panel shown last stays, the other one goes.
    inspector->showPanel(ControlPanelTab::audio);
    inspector->showPanel(ControlPanelTab::playlist);
    settle();
    EXPECT_EQ(inspector->shownPanel(), ControlPanelTab::playlist);
    EXPECT_FALSE(playlist->isHidden());
    EXPECT_DOUBLE_EQ(playlist->alphaValue(), 1);
    EXPECT_TRUE(audio->isHidden());

    // Closing the panel: it fades while the window shrinks to the bars, then it goes.
    inspector->togglePanel(ControlPanelTab::playlist);
    advance(1.0 / 60);
    advance(1.0 / 60);
    EXPECT_FALSE(playlist->isHidden());
    EXPECT_LT(playlist->alphaValue(), 1);
    EXPECT_GT(window->frame().height(), bars);
    settle();
    EXPECT_TRUE(playlist->isHidden());
    EXPECT_DOUBLE_EQ(window->frame().height(), bars);
    EXPECT_DOUBLE_EQ(window->frame().maxY(), top);
}

TEST_F(InspectorTest, TheTransportStripCarriesThePlayerViewsControlsAndTheirActions) {
    auto player = openDocumentWindow();
    makeMain(player);
    inspector->showWindow();
    settle();
    // Registered with the main document for the sources that change them.
    auto registered = [&](UISource source, const std::shared_ptr<View>& view) {
        auto objects = documents[0]->registeredObjects(source, inspector.get());
        return std::any_of(objects.begin(), objects.end(), [&](const UIObject& o) { return o.view() == view; });
    };
    auto speed = inspector->playSpeedButton.lock();
    auto fps = inspector->frameRateLabel.lock();
    auto bar = inspector->avsToolBar.lock();
    ASSERT_TRUE(speed && fps && bar);
    EXPECT_TRUE(registered(UISource::playSpeed, speed));
    EXPECT_TRUE(registered(UISource::frameRate, fps));
    EXPECT_TRUE(registered(UISource::tracks, bar));
    EXPECT_TRUE(registered(UISource::layoutType, bar));
    EXPECT_EQ(inspector->uiObjects().size(), 24u);  // the 22 controls and the HDR and Dolby Vision buttons
    // The tool bar holds its buttons under the tags the document places them by.
    const std::vector<std::pair<long, std::weak_ptr<ImageButton>>> tagged = {{2, inspector->fillScreenButton},
                                                                              {3, inspector->chooseSubtitleButton},
                                                                              {4, inspector->pipButton},
                                                                              {5, inspector->hdrButton},
                                                                              {6, inspector->dvButton}};
    for (const auto& [tag, button] : tagged) EXPECT_EQ(bar->viewWithTag(tag), button.lock()) << tag;

    // Every control sends what the player view's control of the same name sends.
    auto view = PlayerView::load({0, 0, 640, 360});
    ASSERT_TRUE(view);
    struct Pair {
        const char* name;
        std::shared_ptr<Control> inspector, player;
    };
    const std::vector<Pair> pairs = {
        {"playSpeedButton", speed, view->playSpeedButton.lock()},
        {"previousButton", inspector->previousButton.lock(), view->previousButton.lock()},
        {"seekBackwardButton", inspector->seekBackwardButton.lock(), view->seekBackwardButton.lock()},
        {"stepForwardButton", inspector->stepForwardButton.lock(), view->stepForwardButton.lock()},
        {"gotoButton", inspector->gotoButton.lock(), view->gotoButton.lock()},
        {"rangeRepeatButton", inspector->rangeRepeatButton.lock(), view->rangeRepeatButton.lock()},
        {"fillScreenButton", inspector->fillScreenButton.lock(), view->fillScreenButton.lock()},
        {"chooseSubtitleButton", inspector->chooseSubtitleButton.lock(), view->chooseSubtitleButton.lock()},
        {"pipButton", inspector->pipButton.lock(), view->pipButton.lock()},
        {"hdrButton", inspector->hdrButton.lock(), view->hdrButton.lock()},
        {"dvButton", inspector->dvButton.lock(), view->dvButton.lock()},
        {"muteButton", inspector->muteButton.lock(), view->muteButton.lock()},
    };
    for (const auto& p : pairs) {
        ASSERT_TRUE(p.inspector && p.player) << p.name;
        EXPECT_EQ(p.inspector->action(), p.player->action()) << p.name;
    }

    // Without a target the click travels to the main player window.
    std::vector<std::string> received;
    for (const char* action : {"playSpeedButtonClicked:", "gotoButtonClicked:"})
        player->window()->addAction(action, [&received, action](Object*) { received.push_back(action); });
    player->window()->makeKeyAndOrderFront();
    window->makeKeyWindow();
    speed->setEnabled(true);
    speed->performClick();
    inspector->gotoButton.lock()->setEnabled(true);
    inspector->gotoButton.lock()->performClick();
    EXPECT_EQ(received, (std::vector<std::string>{"playSpeedButtonClicked:", "gotoButtonClicked:"}));

    // No window left: the play speed is disabled and the frame rate empty.
    fps->setStringValue("23.976");
    speed->setEnabled(true);
    makeMain(nullptr);
    EXPECT_FALSE(speed->isEnabled());
    EXPECT_EQ(fps->stringValue(), "");
}

TEST_F(InspectorTest, ModifierKeysReachTheShownPanelAndTheControlsFollowTheActiveState) {
    main = openDocumentWindow();
    // The application's own inspector, from its command.
    ASSERT_TRUE(shell->perform("toggleInspectorWindow:", nullptr));
    inspector = applicationInspector();
    window = std::dynamic_pointer_cast<InspectorWindow>(inspector->window());
    ASSERT_TRUE(window);
    inspector->showPanel(ControlPanelTab::audio);
    settle();
    window->makeKeyWindow();
    // The shown panel and a hidden one, each recording the modifier keys it is told of.
    class Panel : public PanelView {
    public:
        using PanelView::PanelView;
        void modifierFlagsChanged(uint64_t flags) override { seen.push_back(flags); }
        std::vector<uint64_t> seen;
    };
    auto shown = std::make_shared<Panel>(Rect{0, 0, 320, 100});
    auto hidden = std::make_shared<Panel>(Rect{0, 0, 320, 100});
    inspector->panels[ControlPanelTab::audio].view = shown;
    inspector->panels[ControlPanelTab::video].view = hidden;
    // Shift held and let go in the inspector: the application passes each change on to the shown panel.
    for (uint64_t held : {uint64_t(ModifierFlags::shift), uint64_t(0)}) {
        Event::setCurrentModifierFlags(held);
        window->sendEvent(Event::key(EventType::flagsChanged, 56, "", "", held, window));
    }
    Event::setCurrentModifierFlags(0);
    EXPECT_EQ(shown->seen, (std::vector<uint64_t>{ModifierFlags::shift, 0}));
    EXPECT_TRUE(hidden->seen.empty());

    // The controls are told when the application or the window changes state, to draw their active or inactive look.
    class Recorder : public View {
    public:
        using View::View;
        void activeStateDidChange() override {
            ++changes;
            View::activeStateDidChange();
        }
        int changes = 0;
    };
    auto recorder = std::make_shared<Recorder>(Rect{0, 0, 10, 10});
    window->contentView()->addSubview(recorder);
    shell->deactivate();
    EXPECT_EQ(recorder->changes, 1);
    shell->activate();
    EXPECT_EQ(recorder->changes, 2);
    window->resignKeyWindow();
    EXPECT_GE(recorder->changes, 3);
    shell->perform("toggleInspectorWindow:", nullptr);  // hidden again, as the other tests find it
    EXPECT_FALSE(window->isVisible());
}


// A name sheet on the inspector hangs from the bottom of the control it names, moved right by half the content view's
// left edge; other sheets, and a name sheet without such a control, hang from the top of the content.
TEST_F(InspectorTest, ANameSheetHangsFromTheControlItNames) {
    makeMain(openDocumentWindow());
    inspector->showWindow();
    inspector->showPanel(ControlPanelTab::playlist);
    settle();
    // A control in the shown panel for the sheet to hang from.
    auto panel = inspector->panels[ControlPanelTab::playlist].view;
    ASSERT_TRUE(panel);
    auto name = std::make_shared<View>(Rect{10, panel->bounds().height() - 30, 120, 20});
    panel->addSubview(name);
    const Rect frame = window->frame();
    // The frame a name sheet gets on the inspector, hung from the view given.
    auto nameSheetFrame = [&](const std::shared_ptr<View>& position) {
        auto naming = AddNameWindowController::make();
        naming->beginSheet(window, "Enter a name.", {}, position, nullptr);
        EXPECT_EQ(window->attachedSheet(), naming->window());
        EXPECT_GE(naming->window()->level(), window->level());  // in front of the floating inspector
        const Rect placed = naming->window() ? naming->window()->frame() : Rect();
        naming->cancel(nullptr);
        EXPECT_EQ(window->attachedSheet(), nullptr);
        return placed;
    };
    const Rect nameInWindow = name->convertRectToView(name->bounds(), nullptr);
    ASSERT_LT(nameInWindow.minY() + 1, window->contentView()->frame().maxY());  // below the top of the content
    Rect placed = nameSheetFrame(name);
    EXPECT_DOUBLE_EQ(placed.maxY(), frame.minY() + nameInWindow.minY());
    EXPECT_DOUBLE_EQ(placed.midX(), frame.midX());

    // With the content view moved right by 40 points the sheet moves by half of that.
    auto content = window->contentView();
    content->setFrameOrigin({40, content->frame().minY()});
    const Rect moved = name->convertRectToView(name->bounds(), nullptr);
    placed = nameSheetFrame(name);
    EXPECT_DOUBLE_EQ(placed.maxY(), frame.minY() + moved.minY());
    EXPECT_DOUBLE_EQ(placed.midX(), frame.midX() + 20);
    content->setFrameOrigin({0, content->frame().minY()});

    // No control to hang from, or another kind of sheet: the top of the content, centred.
    placed = nameSheetFrame(nullptr);
    EXPECT_DOUBLE_EQ(placed.maxY(), frame.maxY());
    EXPECT_DOUBLE_EQ(placed.midX(), frame.midX());
    auto other = Window::make({0, 0, 200, 80}, WindowStyleMask::titled);
    window->beginSheet(other);
    EXPECT_DOUBLE_EQ(other->frame().maxY(), frame.maxY());
    EXPECT_DOUBLE_EQ(other->frame().midX(), frame.midX());
    window->endSheet(other);
}

}  // namespace

// The strip's previous and next buttons, clicked in the key inspector, move the main document's playlist.
TEST_F(InspectorTest, ItsPreviousAndNextButtonsMoveTheMainDocumentsPlaylist) {
    auto player = openDocumentWindow();
    makeMain(player);
    auto playlist = documents[0]->playlist();
    std::vector<MediaItemPtr> items;
    for (const char* name : {"/tmp/one.mkv", "/tmp/two.mkv", "/tmp/three.mkv"})
        items.push_back(MediaItem::make(URL::fileURL(name)));
    playlist->append(items, nullptr);
    inspector->showWindow();
    settle();
    player->window()->makeKeyAndOrderFront();
    window->makeKeyWindow();
    struct Case {
        const char* name;
        std::weak_ptr<ImageButton> button;
        size_t from, to;
    };
    const std::vector<Case> cases = {{"next", inspector->nextButton, 0, 1}, {"previous", inspector->previousButton, 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto button = c.button.lock();
        ASSERT_TRUE(button);
        EXPECT_TRUE(button->isEnabled());  // the playlist has items
        // The open of the item before has ended (these files do not exist), so the document takes commands.
        for (int turn = 0; turn < 500 && !documents[0]->isIdle(); ++turn) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            advance(0.01);
        }
        ASSERT_TRUE(documents[0]->isIdle());
        playlist->sequencer()->setCurrentItem(playlist->arrangedItems()[c.from]);
        button->performClick();
        const auto& arranged = playlist->arrangedItems();
        const auto at = std::find(arranged.begin(), arranged.end(), playlist->currentItem());
        EXPECT_EQ(at == arranged.end() ? -1 : at - arranged.begin(), long(c.to));
    }
}

// Opened while a film plays, with the media panel chosen the last time: the strip shows in full at once (the pointer
// is elsewhere) with the panel under it, the window sized to it; once the pointer has come, the bars follow it.
TEST_F(InspectorTest, ItOpensWithItsStripAndTheChosenPanelSizedToIt) {
    UserDefaults::standard()->set(defaults::storedName(Key::inspectorPanel), PlistValue(std::string("media")));
    auto fresh = InspectorWindowController::make();
    main = openDocumentWindow();
    fresh->showWindow();
    settle();
    auto inspectorWindow = fresh->window();
    auto top = fresh->controllerView.lock();
    ASSERT_TRUE(top);
    auto panelBar = top->panelBar.lock(), prevnext = top->prevnextBar.lock(), playback = top->playbackBar.lock();
    ASSERT_TRUE(panelBar && prevnext && playback);
    // The pointer far off the inspector.
    inspectorWindow->sendEvent(Event::mouse(EventType::mouseMoved, {-500, -500}, 0, 0, inspectorWindow));
    for (const auto& bar : {panelBar, prevnext, playback}) EXPECT_DOUBLE_EQ(bar->alphaValue(), 1.0);
    ASSERT_EQ(fresh->shownPanel(), std::optional<ControlPanelTab>(ControlPanelTab::media));
    auto media = fresh->panels[ControlPanelTab::media].view;
    EXPECT_FALSE(media->isHidden());
    EXPECT_DOUBLE_EQ(media->alphaValue(), 1.0);
    ASSERT_GT(media->height(), 0);
    EXPECT_DOUBLE_EQ(fresh->panelContainerHeight, media->height());
    EXPECT_DOUBLE_EQ(inspectorWindow->contentView()->frame().height(), top->frame().height() + media->height() + 1);

    // The pointer over the playback bar: that bar in full, the previous/next bar faint, the panel bar kept while
    // its panel shows; gone again, only the panel bar is left.
    // The window is on screen: the bars fade to their values rather than jump.
    const Rect bar = top->convertRectToView(playback->frame(), nullptr);
    inspectorWindow->sendEvent(Event::mouse(EventType::mouseMoved, {bar.midX(), bar.midY()}, 0, 0, inspectorWindow));
    inspectorWindow->sendEvent(Event::mouse(EventType::mouseMoved, {bar.midX() + 1, bar.midY()}, 0, 0, inspectorWindow));
    EXPECT_TRUE(AnimationContext::isAnimating(prevnext.get(), "alphaValue#1"));
    EXPECT_GT(prevnext->alphaValue(), 0.1);
    settle();
    EXPECT_DOUBLE_EQ(playback->alphaValue(), 1.0);
    EXPECT_DOUBLE_EQ(prevnext->alphaValue(), 0.1);
    EXPECT_DOUBLE_EQ(panelBar->alphaValue(), 1.0);
    inspectorWindow->sendEvent(Event::mouse(EventType::mouseMoved, {-500, -500}, 0, 0, inspectorWindow));
    EXPECT_TRUE(AnimationContext::isAnimating(playback.get(), "alphaValue#1"));
    settle();
    EXPECT_DOUBLE_EQ(playback->alphaValue(), 0.0);
    EXPECT_DOUBLE_EQ(prevnext->alphaValue(), 0.0);
    EXPECT_DOUBLE_EQ(panelBar->alphaValue(), 1.0);
    // Hidden, the window takes the values at once (as after a panel switch): a point in the strip leaves every bar
    // at least faint.
    inspectorWindow->orderOut();
    ASSERT_FALSE(inspectorWindow->isVisible());
    const Rect strip = top->convertRectToView(top->bounds(), nullptr);
    top->updateBarsAlpha({strip.midX(), strip.midY()}, false);
    EXPECT_FALSE(AnimationContext::isAnimating(playback.get(), "alphaValue#1"));
    EXPECT_FALSE(AnimationContext::isAnimating(prevnext.get(), "alphaValue#1"));
    EXPECT_GE(prevnext->alphaValue(), 0.1);
    EXPECT_GE(playback->alphaValue(), 0.1);
    fresh->close();
}

// Play with nothing to play asks for media: the Open panel for a click, the Open URL window for an Option-click,
// with no player window as with an empty playlist.
TEST_F(InspectorTest, PlayWithNothingToPlayOpensThePanelOrWithOptionTheURLWindow) {
    auto controller = std::make_shared<DocumentController>();
    DocumentController::setShared(controller);
    std::vector<std::string> asked;
    controller->setOpenPanelPresenter([&](auto) { asked.push_back("open panel"); });
    controller->setOpenURLRunner([&]() -> std::optional<URL> {
        asked.push_back("open URL");
        return std::nullopt;
    });
    inspector->showWindow();
    window->makeKeyAndOrderFront();
    auto play = inspector->playButton.lock();
    ASSERT_TRUE(play);
    struct Case {
        const char* name;
        bool withWindow;
        uint64_t flags;
        const char* asked;
    };
    const Case cases[] = {
        {"no window, a click", false, 0, "open panel"},
        {"no window, an Option-click", false, ModifierFlags::option, "open URL"},
        {"an empty playlist, an Option-click", true, ModifierFlags::option, "open URL"},
        {"an empty playlist, a click", true, 0, "open panel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeMain(c.withWindow ? openDocumentWindow() : nullptr);
        window->makeKeyAndOrderFront();
        asked.clear();
        ASSERT_TRUE(play->isEnabled());
        const Rect frame = play->convertRectToView(play->bounds(), nullptr);
        const Point at{frame.midX(), frame.midY()};
        shell->sendEvent(Event::mouse(EventType::leftMouseDown, at, c.flags, 1, window));
        shell->sendEvent(Event::mouse(EventType::leftMouseUp, at, c.flags, 1, window));
        EXPECT_EQ(asked, std::vector<std::string>{c.asked});
    }
    DocumentController::setShared(nullptr);
}
