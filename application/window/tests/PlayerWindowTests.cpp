// The player window and its controller on the model alone (no display): fake screens, a virtual clock, a video
// track of a known size in the player layer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/foundation/SubtitleOutputs.h"
#include "application/foundation/SubtitleText.h"
#include "application/media/Track.h"
#include "application/media/TrackImpl.h"
#include "application/media/EQPresets.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/Appearance.h"
#include "platform/appkit/Popover.h"
#include "platform/foundation/NotificationCenter.h"
#include "application/shell/Application.h"
#include "application/tools/NameWindows.h"
#include "application/window/PlayerWindowControllerImpl.h"
#include "application/window/WindowGeometry.h"
#include "application/window/PlayerWindowImpl.h"
#include "application/window/RangeRepeatPopover.h"
#include "platform/appkit/Animation.h"
#include "platform/appkit/ImageRegistry.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Screen.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"

using namespace tavren;
using namespace platform;
using defaults::Key;

namespace {

class VideoTrackImpl : public TrackImpl {
public:
    explicit VideoTrackImpl(Size size) : size_(size) {}
    MediaType mediaType() const override { return MediaType::video; }
    Codec codec() const override { return Codec("h264"); }
    std::optional<std::string> title() const override { return std::nullopt; }
    std::optional<std::string> languageCode() const override { return std::nullopt; }
    bool isEmbedded() const override { return true; }
    bool isEnabled() const override { return true; }
    void setEnabled(bool) override {}
    int audioChannels() const override { return 0; }
    float audioSampleRate() const override { return 0; }
    float preferredVolume() const override { return 1; }
    bool isAttachedPicture() const override { return false; }
    std::shared_ptr<const Image> attachedPicture() const override { return nullptr; }
    Size encodedSize() const override { return size_; }
    Size naturalSize() const override { return size_; }
    AffineTransform preferredTransform() const override { return {}; }
    bool isInterlaced() const override { return false; }
    float fps() const override { return 25; }

private:
    Size size_;
};

struct Item : UserInterfaceItem {
    Selector a;
    long t = 0;
    explicit Item(Selector s, long tag = 0) : a(std::move(s)), t(tag) {}
    const Selector& action() const override { return a; }
    long tag() const override { return t; }
};

class PlayerWindowModel : public ::testing::Test {
protected:
    void SetUp() override {
        DispatchQueue::setMainThread();
        defaults::registerAppDefaults(*UserDefaults::standard());
        set(Key::animatesWindowResize, PlistValue(false));
        Screen::setScreens({Screen::make({0, 0, 1440, 900}, {0, 0, 1440, 900}, 1, 60),
                            Screen::make({1440, 0, 1920, 1080}, {1440, 0, 1920, 1080}, 1, 60)});
        DocumentController::setShared(std::make_shared<DocumentController>());
        controller = PlayerWindowControllerImpl::make();
        window = controller->playerWindowImpl();
        window->platformWindow()->setFrame({100, 100, 640, 360});
    }
    void TearDown() override {
        controller->removeBlackOutWindows();
        if (document) document->close();
        DispatchQueue::drainMain();
        AnimationContext::reset();
        DocumentController::setShared(nullptr);
        for (Key key : {Key::animatesWindowResize, Key::liveFullScreenTransition, Key::topmostMode,
                        Key::blacksOutOtherScreens, Key::usesPixelMatching})
            UserDefaults::standard()->removeObject(defaults::storedName(key));
    }
    void set(Key key, const PlistValue& value) {
        UserDefaults::standard()->set(defaults::storedName(key), value);
        DispatchQueue::drainMain();
    }
    std::shared_ptr<Track> addVideo(Size size) {
        auto track = Track::make(std::make_shared<VideoTrackImpl>(size));
        track->setId(7);
        window->playerLayer()->addTrack(track);
        window->playerLayer()->layout();
        return track;
    }
    void bindDocument() {
        document = tavren::Document::make();
        auto item = MediaItem::make(URL::fileURL("/tmp/movie.mkv"));
        document->playlist()->append({item}, item);
        document->addWindowController(controller);
        document->attachWindow(window);
    }
    void advance(double seconds) {
        clock->advance(static_cast<uint64_t>(seconds * 1e9));
        DispatchQueue::drainMain();
    }
    // Runs the display ticks of a full-screen transition until its did step (at most two seconds).
    void finishTransition() {
        for (int tick = 0; tick < 120 && window->platformWindow()->isInFullScreenTransition(); ++tick)
            advance(1.0 / 60);
        DispatchQueue::drainMain();
    }

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    ScopedClock scoped{clock};
    std::shared_ptr<PlayerWindowControllerImpl> controller;
    std::shared_ptr<PlayerWindowImpl> window;
    std::shared_ptr<tavren::Document> document;
};

}  // namespace

TEST_F(PlayerWindowModel, ActualSizeOfAWideVideoFitsTheVisibleFrame) {
    addVideo({1920, 1080});
    window->sizeToRatio(1);
    Rect f = window->window()->frame();
    EXPECT_EQ(f.size.width, 1440);
    EXPECT_EQ(f.size.height, 810);
    window->sizeToRatio(0.5);
    EXPECT_EQ(window->window()->frame().size.width, 960);
    // Without a media the size has no description.
    EXPECT_EQ(window->videoSizeInfo().text, localized("State > N/A"));
}

TEST_F(PlayerWindowModel, PixelMatchingOnA2xScreenHalvesThePoints) {
    Screen::setScreens({Screen::make({0, 0, 1440, 900}, {0, 0, 1440, 900}, 2, 60)});
    set(Key::usesPixelMatching, PlistValue(true));
    addVideo({640, 360});
    window->sizeToRatio(1);
    EXPECT_EQ(window->window()->frame().size.width, 360);  // 320 points, held at the minimum width
    EXPECT_DOUBLE_EQ(window->pixelMatchedRatio(1), 0.5);
}

TEST_F(PlayerWindowModel, SizeLimitsFollowTheVideo) {
    bindDocument();
    // No media: 360 × 203 at least.
    EXPECT_EQ(window->window()->minSize().width, 360);
    EXPECT_EQ(window->window()->minSize().height, 203);
}

TEST_F(PlayerWindowModel, ZoomStepsAndRapidPinchesSaveOnce) {
    addVideo({640, 360});
    bindDocument();
    window->sizeToRatio(1);
    const int before = window->trackStateSaveCount();
    // Inside a full-sized window every step zooms; windowed zoomIn: zooms too, without resizing.
    window->window()->perform("zoomIn:", nullptr);
    EXPECT_EQ(window->playerLayer()->video()->layoutType(), VideoLayoutType::zoom);
    EXPECT_DOUBLE_EQ(window->playerLayer()->video()->zoomRatio(), 1.05);
    EXPECT_EQ(window->window()->frame().size.width, 640);
    for (int i = 0; i < 10; ++i) window->magnify(0.01);
    EXPECT_EQ(window->trackStateSaveCount(), before);  // nothing saved yet: the saves are coalesced
    advance(0.3);
    EXPECT_EQ(window->trackStateSaveCount(), before + 1);
    auto infos = document->playlist()->currentItem()->option<std::vector<MediaItem::TrackInfo>>(
        MediaItem::CodingKey::selectedTracks);
    ASSERT_TRUE(infos);
    ASSERT_EQ(infos->size(), 1u);
    EXPECT_EQ(infos->front().id, 7);
    // The pinches left the picture fitted to a resized window: the record holds a zoom only while the picture is
    // zoomed.
    const bool zoomed = window->playerLayer()->video()->layoutType() == VideoLayoutType::zoom;
    EXPECT_EQ(infos->front().option<double>(MediaItem::TrackInfo::CodingKey::zoomRatio).has_value(), zoomed);
    EXPECT_EQ(infos->front().option<VideoLayoutType>(MediaItem::TrackInfo::CodingKey::layoutType).has_value(),
              window->playerLayer()->video()->layoutType() != VideoLayoutType::aspectFit);
    // The limits: zoomIn: is disabled at 4.
    window->zoomInWindow(4);
    EXPECT_EQ(window->validateVideoItem(Item("zoomIn:")), std::optional<bool>(false));
    EXPECT_EQ(window->validateVideoItem(Item("zoomOut:")), std::optional<bool>(true));
    window->window()->perform("quitZoom:", nullptr);
    EXPECT_EQ(window->playerLayer()->video()->layoutType(), VideoLayoutType::aspectFit);
}

// The desktop's gestures, as the host delivers them to the window: a pinch resizes the window (and zooms once it can
// grow no more), a two-finger double tap toggles the magnified size; each only while its setting is on.
TEST_F(PlayerWindowModel, PinchAndDoubleTapGesturesReachTheWindowAsTheirSettingsAllow) {
    addVideo({640, 360});
    bindDocument();
    window->sizeToRatio(1);
    auto platformWindow = window->window();
    platformWindow->makeKeyAndOrderFront();
    const Point middle{platformWindow->frame().size.width / 2, platformWindow->frame().size.height / 2};
    auto gesture = [&](EventType type, double magnification) {
        Event event = Event::mouse(EventType::mouseMoved, middle, 0, 0, platformWindow);
        event.type = type;
        event.magnification = magnification;
        platformWindow->sendEvent(event);
        advance(0.3);
    };
    struct Case {
        bool pinchOn, tapOn;
        bool pinchActs, tapActs;
    };
    for (const auto& c : std::vector<Case>{{true, true, true, true}, {false, false, false, false}}) {
        SCOPED_TRACE(c.pinchOn ? "gestures on" : "gestures off");
        set(Key::supportsMagnifyGesture, PlistValue(c.pinchOn));
        set(Key::supportsSmartMagnifyGesture, PlistValue(c.tapOn));
        set(Key::smartMagnifyRatio, PlistValue(1.5));
        window->sizeToRatio(1);
        const double width = platformWindow->frame().size.width;
        gesture(EventType::magnify, -0.2);
        EXPECT_EQ(platformWindow->frame().size.width < width, c.pinchActs) << platformWindow->frame().size.width;
        window->sizeToRatio(1);
        gesture(EventType::smartMagnify, 0);
        EXPECT_EQ(platformWindow->frame().size.width > width + 1, c.tapActs) << platformWindow->frame().size.width;
    }
}

// A two-finger turn, as the host delivers it (a began event, changes, an ended one): past 45 degrees the picture
// turns a quarter that way (counter-clockwise is left) and the windowed frame swaps its sides; a smaller turn does
// nothing, a turn the other way turns right; with the setting off no turn turns the picture.
TEST_F(PlayerWindowModel, ATwoFingerTurnTurnsThePictureAQuarterPast45DegreesWhileItsSettingIsOn) {
    addVideo({640, 360});
    bindDocument();
    window->sizeToRatio(1);
    auto platformWindow = window->window();
    platformWindow->makeKeyAndOrderFront();
    const Point middle{platformWindow->frame().size.width / 2, platformWindow->frame().size.height / 2};
    auto turn = [&](std::vector<double> steps) {
        for (size_t i = 0; i <= steps.size(); ++i) {
            Event event = Event::mouse(EventType::mouseMoved, middle, 0, 0, platformWindow);
            event.type = EventType::rotate;
            event.rotation = i < steps.size() ? steps[i] : 0;
            event.phase = i == 0 ? EventPhase::began : i < steps.size() ? EventPhase::changed : EventPhase::ended;
            platformWindow->sendEvent(event);
        }
        advance(0.3);
    };
    const auto identity = AffineTransform();
    const auto left = windowgeometry::rotatedQuarter(identity, true);
    const auto right = windowgeometry::rotatedQuarter(identity, false);
    struct Case {
        bool on;
        std::vector<double> steps;
        AffineTransform expected;
        double width;
    };
    const Case cases[] = {
        {true, {20, 20}, identity, 640},       {true, {20, 20, 10}, left, 360},  {true, {-30, -30}, right, 360},
        {true, {60, 60, 30}, windowgeometry::rotatedQuarter(left, true), 640},
        {false, {60}, identity, 640},          {false, {-120, -40}, identity, 640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.on ? "on" : "off") + " " + std::to_string(c.steps.size()) + " steps from " +
                     std::to_string(c.steps.front()));
        set(Key::supportsRotateGesture, PlistValue(c.on));
        window->window()->perform("revertTransform:", nullptr);
        window->sizeToRatio(1);
        ASSERT_TRUE(window->playerLayer()->video()->transform().isIdentity());
        turn(c.steps);
        EXPECT_EQ(window->playerLayer()->video()->transform(), c.expected);
        EXPECT_EQ(platformWindow->frame().size.width, c.width);
        EXPECT_EQ(window->rotationAngle(), 0);
    }
}

TEST_F(PlayerWindowModel, FourLeftTurnsGiveTheIdentityAndSwapTheFrame) {
    addVideo({640, 360});
    window->sizeToRatio(1);
    for (int i = 0; i < 4; ++i) {
        window->window()->perform("rotateLeft:", nullptr);
        Size s = window->window()->frame().size;
        if (i % 2 == 0) EXPECT_EQ(s.width, 360) << i;
        else EXPECT_EQ(s.width, 640) << i;
    }
    EXPECT_TRUE(window->playerLayer()->video()->transform().isIdentity());
}

TEST_F(PlayerWindowModel, ValidationOfThePictureActions) {
    EXPECT_EQ(window->validateVideoItem(Item("sizeToActualSize:")), std::optional<bool>(false));
    EXPECT_EQ(window->validateVideoItem(Item("toggleFillScreen:")), std::optional<bool>(false));
    EXPECT_EQ(window->validateVideoItem(Item("someOtherAction:")), std::nullopt);
    addVideo({640, 360});
    window->sizeToRatio(1);
    EXPECT_EQ(window->validateVideoItem(Item("sizeToActualSize:")), std::optional<bool>(true));
    EXPECT_EQ(window->validateVideoItem(Item("rotateLeft:")), std::optional<bool>(true));
    EXPECT_EQ(window->validateVideoItem(Item("toggleFillScreen:")), std::optional<bool>(false));  // windowed
    EXPECT_EQ(window->validateVideoItem(Item("quitZoom:")), std::optional<bool>(false));
    EXPECT_EQ(window->validateVideoItem(Item("addVideoEQPreset:")), std::optional<bool>(true));
    // The desktop background is declared but never entered: always disabled.
    EXPECT_FALSE(window->window()->validateUserInterfaceItem(Item("toggleDesktopBackground:")));
    // No document: full screen cannot be entered.
    EXPECT_FALSE(window->window()->validateUserInterfaceItem(Item("toggleFullScreen:")));
}

TEST_F(PlayerWindowModel, FullScreenKeepsTheWindowedStateAndAFailedEntryRestoresIt) {
    // The host's own transition: resizes animate and the live transition is off.
    set(Key::animatesWindowResize, PlistValue(true));
    set(Key::liveFullScreenTransition, PlistValue(false));
    window->setTopmost(true);
    auto& w = *window->platformWindow();
    w.toggleFullScreenDirectly(nullptr);
    EXPECT_EQ(controller->windowedStates().level, PlayerWindowImpl::kFloatingLevel);
    EXPECT_EQ(w.level(), PlayerWindowImpl::kNormalLevel);
    EXPECT_EQ(controller->transitionLog(), (std::vector<std::string>{"willEnter"}));
    DispatchQueue::drainMain();
    EXPECT_EQ(controller->transitionLog(), (std::vector<std::string>{"willEnter", "didEnter"}));
    EXPECT_EQ(w.frame().size.width, 1440);
    // In full screen the control areas are taller: 32 points above, 20 below.
    auto view = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView())->playerView();
    EXPECT_EQ(view->upperViewHeightConstraint.lock()->constant(), PlayerView::kUpperViewHeight + 32);
    EXPECT_EQ(view->lowerViewHeightConstraint.lock()->constant(), PlayerView::kLowerViewHeight + 20);
    w.toggleFullScreenDirectly(nullptr);
    DispatchQueue::drainMain();
    EXPECT_EQ(view->upperViewHeightConstraint.lock()->constant(), PlayerView::kUpperViewHeight);
    EXPECT_EQ(view->lowerViewHeightConstraint.lock()->constant(), PlayerView::kLowerViewHeight);
    EXPECT_EQ(controller->transitionLog(),
              (std::vector<std::string>{"willEnter", "didEnter", "willExit", "didExit"}));
    EXPECT_TRUE(window->isTopmost());
    EXPECT_EQ(w.frame(), Rect(100, 100, 640, 360));

    // A transition that fails after its will step: the topmost window keeps its level, layout and frame.
    controller->windowWillEnterFullScreen(w);
    w.setFrame({0, 0, 1440, 900});
    window->playerLayer()->video()->setLayoutType(VideoLayoutType::aspectFill);
    controller->windowDidFailToEnterFullScreen(w);
    EXPECT_EQ(w.level(), PlayerWindowImpl::kFloatingLevel);
    EXPECT_EQ(w.frame(), Rect(100, 100, 640, 360));
    EXPECT_EQ(window->playerLayer()->video()->layoutType(), VideoLayoutType::aspectFit);
}

TEST_F(PlayerWindowModel, BlackOutWindowsCoverTheOtherScreens) {
    set(Key::blacksOutOtherScreens, PlistValue(true));
    window->platformWindow()->toggleFullScreenDirectly(nullptr);
    finishTransition();
    const auto& blacks = controller->blackOutScreenWindows();
    ASSERT_EQ(blacks.size(), 1u);
    EXPECT_EQ(blacks.front()->frame(), Rect(1440, 0, 1920, 1080));
    EXPECT_EQ(blacks.front()->level(), 1000);
    EXPECT_EQ(blacks.front()->styleMask(), WindowStyleMask::borderless);
    EXPECT_EQ(blacks.front()->backgroundColor(), std::optional<Color>(Color::black())) << "a black-out window is not black";
    // The setting turned off removes them at once.
    set(Key::blacksOutOtherScreens, PlistValue(false));
    EXPECT_TRUE(controller->blackOutScreenWindows().empty());
    set(Key::blacksOutOtherScreens, PlistValue(true));
    EXPECT_EQ(controller->blackOutScreenWindows().size(), 1u);
    window->platformWindow()->toggleFullScreenDirectly(nullptr);
    finishTransition();
    EXPECT_TRUE(controller->blackOutScreenWindows().empty());
}

TEST_F(PlayerWindowModel, BlackOutWindowsFadeInAndOutAndGoOnlyAtTheEndOfTheFade) {
    set(Key::blacksOutOtherScreens, PlistValue(true));
    auto& w = *window->platformWindow();
    w.toggleFullScreenDirectly(nullptr);
    finishTransition();
    ASSERT_EQ(controller->blackOutScreenWindows().size(), 1u);
    auto black = controller->blackOutScreenWindows().front();
    EXPECT_TRUE(black->isVisible());
    EXPECT_LT(black->alphaValue(), 1);  // still fading in (1 s)
    advance(0.5);
    advance(0.6);
    EXPECT_EQ(black->alphaValue(), 1);
    // Entering again while they exist adds none.
    controller->blackOutOtherScreens();
    EXPECT_EQ(controller->blackOutScreenWindows().size(), 1u);
    // Leaving: taken from the list at once, on screen until faded out.
    w.toggleFullScreenDirectly(nullptr);
    EXPECT_TRUE(controller->blackOutScreenWindows().empty());
    advance(0.5);
    EXPECT_TRUE(black->isVisible());
    EXPECT_GT(black->alphaValue(), 0);
    EXPECT_LT(black->alphaValue(), 1);
    advance(0.6);
    advance(0.1);
    EXPECT_EQ(black->alphaValue(), 0);
    EXPECT_FALSE(black->isVisible());
    // A failed transition leaves no black window on screen either.
    w.toggleFullScreenDirectly(nullptr);
    finishTransition();
    ASSERT_EQ(controller->blackOutScreenWindows().size(), 1u);
    black = controller->blackOutScreenWindows().front();
    controller->windowDidFailToExitFullScreen(w);
    EXPECT_TRUE(controller->blackOutScreenWindows().empty());
    advance(1.1);
    advance(0.1);
    EXPECT_FALSE(black->isVisible());
}

TEST_F(PlayerWindowModel, TheCustomTransitionAnimatesTheFrameBetweenTheWillAndDidSteps) {
    set(Key::animatesWindowResize, PlistValue(true));
    set(Key::liveFullScreenTransition, PlistValue(true));
    window->setTopmost(true);
    auto& w = *window->platformWindow();
    auto view = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView())->playerView();
    auto upper = view->upperViewHeightConstraint.lock();
    auto lower = view->lowerViewHeightConstraint.lock();
    w.toggleFullScreenDirectly(nullptr);
    EXPECT_EQ(controller->transitionLog(), (std::vector<std::string>{"willEnter", "customEnter"}));
    EXPECT_TRUE(w.isFullScreen());
    EXPECT_EQ(w.level(), PlayerWindowImpl::kNormalLevel);
    EXPECT_EQ(controller->windowedStates().frame, Rect(100, 100, 640, 360));
    EXPECT_TRUE(controller->windowedStates().isValidFrame);
    // Start: the frame has not moved yet.
    EXPECT_EQ(w.frame(), Rect(100, 100, 640, 360));
    // Middle (half the 0.5 s, eased in and out): half way to the screen's frame, and no did step yet.
    advance(0.25);
    EXPECT_NEAR(w.frame().origin.x, 50, 0.5);
    EXPECT_NEAR(w.frame().origin.y, 50, 0.5);
    EXPECT_NEAR(w.frame().size.width, 1040, 0.5);
    EXPECT_NEAR(w.frame().size.height, 630, 0.5);
    EXPECT_GT(upper->constant(), PlayerView::kUpperViewHeight);
    EXPECT_LT(upper->constant(), PlayerView::kUpperViewHeight + 32);
    EXPECT_EQ(controller->transitionLog().size(), 2u);
    // End: the screen's frame, the taller control areas, then the did step.
    finishTransition();
    EXPECT_EQ(w.frame(), Rect(0, 0, 1440, 900));
    EXPECT_EQ(upper->constant(), PlayerView::kUpperViewHeight + 32);
    EXPECT_EQ(lower->constant(), PlayerView::kLowerViewHeight + 20);
    EXPECT_EQ(controller->transitionLog(), (std::vector<std::string>{"willEnter", "customEnter", "didEnter"}));

    // Out again: the kept frame comes back through the same kind of animation.
    w.toggleFullScreenDirectly(nullptr);
    EXPECT_FALSE(w.isFullScreen());
    EXPECT_TRUE(window->isTopmost());
    EXPECT_EQ(w.frame(), Rect(0, 0, 1440, 900));
    advance(0.25);
    EXPECT_NEAR(w.frame().size.width, 1040, 0.5);
    EXPECT_NEAR(w.frame().origin.x, 50, 0.5);
    finishTransition();
    EXPECT_EQ(w.frame(), Rect(100, 100, 640, 360));
    EXPECT_EQ(upper->constant(), PlayerView::kUpperViewHeight);
    EXPECT_EQ(lower->constant(), PlayerView::kLowerViewHeight);
    EXPECT_EQ(controller->transitionLog(), (std::vector<std::string>{"willEnter", "customEnter", "didEnter",
                                                                      "willExit", "customExit", "didExit"}));
}

TEST_F(PlayerWindowModel, TheResizeSettingsChooseWhoAnimatesTheFullScreenFrame) {
    struct Case {
        bool animates, live;
        bool custom;    // the controller animates the transition itself
        bool animated;  // the frame moves over the transition's time (else it jumps)
    } cases[] = {
        {true, false, false, false},  // the host switches at once
        {true, true, true, true},
        {false, true, true, false},
        {false, false, true, false},
    };
    auto& w = *window->platformWindow();
    auto slider = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView())->playerView()->seekSlider.lock();
    ASSERT_TRUE(slider);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "animates " << c.animates << ", live " << c.live);
        set(Key::animatesWindowResize, PlistValue(c.animates));
        set(Key::liveFullScreenTransition, PlistValue(c.live));
        const size_t before = controller->transitionLog().size();
        EXPECT_EQ(controller->customFullScreenWindows(w).has_value(), c.custom);
        slider->toolTipView()->setHidden(false);
        w.toggleFullScreenDirectly(nullptr);
        if (c.animated) {
            EXPECT_EQ(w.frame(), Rect(100, 100, 640, 360));
        } else {
            EXPECT_EQ(w.frame(), Rect(0, 0, 1440, 900));
        }
        if (c.custom && !c.animated) { EXPECT_TRUE(slider->toolTipView()->isHidden()); }
        finishTransition();
        EXPECT_EQ(w.frame(), Rect(0, 0, 1440, 900));
        w.toggleFullScreenDirectly(nullptr);
        if (!c.animated) { EXPECT_EQ(w.frame(), Rect(100, 100, 640, 360)); }
        finishTransition();
        EXPECT_EQ(w.frame(), Rect(100, 100, 640, 360));
        std::vector<std::string> steps(controller->transitionLog().begin() + long(before),
                                       controller->transitionLog().end());
        if (c.custom)
            EXPECT_EQ(steps, (std::vector<std::string>{"willEnter", "customEnter", "didEnter", "willExit",
                                                       "customExit", "didExit"}));
        else
            EXPECT_EQ(steps, (std::vector<std::string>{"willEnter", "didEnter", "willExit", "didExit"}));
    }
}

TEST_F(PlayerWindowModel, AFrameInvalidatedInFullScreenGivesTheDefaultSizeOnTheWayBack) {
    set(Key::animatesWindowResize, PlistValue(true));
    set(Key::liveFullScreenTransition, PlistValue(true));
    addVideo({1920, 1080});
    auto& w = *window->platformWindow();
    for (bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "against the kept frame" : "against the screen's visible frame");
        w.setFrame({100, 100, 640, 360});
        w.toggleFullScreenDirectly(nullptr);
        finishTransition();
        ASSERT_TRUE(w.isFullScreen());
        // The aspect or size action (or another item) while in full screen: the kept frame no longer fits.
        controller->invalidateWindowedFrame(VideoLayoutType::aspectFit);
        if (!stored) controller->windowedStates().frame = {0, 0, 0, 0};
        const Rect expected = window->defaultWindowedFrame(stored ? Rect(100, 100, 640, 360) : Rect(0, 0, 1440, 900));
        EXPECT_NE(expected.size, (Size{640, 360}));
        w.toggleFullScreenDirectly(nullptr);
        finishTransition();
        EXPECT_FALSE(w.isFullScreen());
        EXPECT_EQ(w.frame(), expected);
        EXPECT_EQ(controller->windowedStates().frame, expected);
        EXPECT_TRUE(controller->windowedStates().isValidFrame);
    }
}

TEST_F(PlayerWindowModel, EscapeLeavesFullScreenOrClosesTheMedia) {
    auto escape = Event::key(EventType::keyDown, KeyCode::escape, "\x1b", "\x1b", 0, window->platformWindow(), false);
    auto& w = *window->platformWindow();
    w.toggleFullScreenDirectly(nullptr);
    finishTransition();
    ASSERT_TRUE(w.isFullScreen());
    w.sendEvent(escape);
    finishTransition();
    EXPECT_FALSE(w.isFullScreen());
    EXPECT_EQ(w.frame(), Rect(100, 100, 640, 360));
    EXPECT_FALSE(w.isClosed());
    // Windowed, without media: Escape closes the window.
    w.sendEvent(escape);
    DispatchQueue::drainMain();
    EXPECT_TRUE(w.isClosed());
}

TEST_F(PlayerWindowModel, SpaceGoesToTheMenuItemBoundToItWhateverItAnswers) {
    auto previous = platform::Application::shared();
    auto app = std::make_shared<tavren::Application>();
    platform::Application::setShared(app);
    auto target = std::make_shared<ActionObject>();
    int played = 0, stepped = 0;
    target->addAction("togglePlay:", [&](Object*) { ++played; });
    target->addAction("stepForward:", [&](Object*) { ++stepped; });
    auto mainMenu = Menu::make("Main");
    auto playback = Menu::make("Playback");
    playback->setAutoenablesItems(false);
    auto play = playback->addItem("Play", "togglePlay:", " ");
    play->setTarget(target);
    play->setKeyEquivalentModifierMask(0);
    auto step = playback->addItem("Step", "stepForward:", "");
    step->setTarget(target);
    mainMenu->addItem("Playback", "", "")->setSubmenu(playback);
    app->setMainMenu(mainMenu);
    auto& w = *window->platformWindow();
    // A view of the window that would take Space: it never sees it while a menu item is bound to it.
    struct KeyTaker : View {
        using View::View;
        int keys = 0;
        bool acceptsFirstResponder() const override { return true; }
        void keyDown(const Event&) override { ++keys; }
    };
    auto taker = std::make_shared<KeyTaker>(Rect(0, 0, 10, 10));
    w.contentView()->addSubview(taker);
    ASSERT_TRUE(w.makeFirstResponder(taker));
    auto space = Event::key(EventType::keyDown, KeyCode::space, " ", " ", 0, window->platformWindow(), false);
    // Bound to the play item: each Space plays or pauses once.
    app->setSpaceKeyMenuItem(play);
    w.sendEvent(space);
    w.sendEvent(space);
    EXPECT_EQ(played, 2);
    // Bound to an item whose action nobody takes here: Space is still used up by the menu and reaches nothing else.
    play->setEnabled(false);
    w.sendEvent(space);
    EXPECT_EQ(played, 2);
    EXPECT_EQ(stepped, 0);
    EXPECT_EQ(taker->keys, 0);
    platform::Application::setShared(previous);
}

TEST_F(PlayerWindowModel, SettingsChangedOnAnotherThreadReachTheWindowOnTheMainQueue) {
    std::thread([] {
        UserDefaults::standard()->set(defaults::storedName(Key::topmostMode), PlistValue(int64_t(1)));
    }).join();
    EXPECT_FALSE(window->isTopmost());  // not yet: the reaction waits for the main queue
    DispatchQueue::drainMain();
    EXPECT_TRUE(window->isTopmost());
}

TEST_F(PlayerWindowModel, TheWindowHoldsItsDocumentWeakly) {
    bindDocument();
    std::weak_ptr<tavren::Document> weak = document;
    EXPECT_EQ(window->document(), document);
    document->removeWindowController(controller);
    document.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(window->document(), nullptr);
}

TEST_F(PlayerWindowModel, ATitleNeverShowsAPassword) {
    window->window()->setRepresentedURL("http://user:secret@example.org/live/stream.m3u8");
    const std::string title = controller->windowTitle();
    EXPECT_EQ(title.find("secret"), std::string::npos) << title;
    EXPECT_NE(title.find("example.org"), std::string::npos) << title;
    window->window()->setRepresentedURL("file:///home/u/movie.mkv");
    EXPECT_EQ(controller->windowTitle(), "movie.mkv");
    // The window's own title bar shows the title, without the password as well.
    EXPECT_EQ(window->window()->title(), "movie.mkv");
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView());
    ASSERT_TRUE(bridge);
    auto bar = bridge->playerView()->titleBar.lock();
    ASSERT_TRUE(bar);
    auto label = bar->titleLabel.lock();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->stringValue(), "movie.mkv");
    window->window()->setTitle("Another");
    EXPECT_EQ(label->stringValue(), "Another");
}

TEST_F(PlayerWindowModel, ScreenshotsAreNumberedAndStayInTheFolder) {
    const auto folder = std::filesystem::temp_directory_path() / ("tavren-shots-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::vector<uint8_t> data{1, 2, 3};
    auto a = window->writeScreenshot(data, folder, "file:///movies/movie.mkv", ImageFormat::png);
    auto b = window->writeScreenshot(data, folder, "file:///movies/movie.mkv", ImageFormat::png);
    auto c = window->writeScreenshot(data, folder, "file:///movies/movie.mkv", ImageFormat::jpeg);
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(a->filename().string().starts_with("movie.mkv - "));
    EXPECT_TRUE(b->filename().string().ends_with("#2.png"));
    EXPECT_TRUE(c->filename().string().ends_with(".jpg"));
    // Created with the user's umask, as other programs' pictures are.
    for (mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
        const mode_t previous = ::umask(mask);
        auto shot = window->writeScreenshot(data, folder, "file:///movies/umask.mkv", ImageFormat::png);
        ::umask(previous);
        ASSERT_TRUE(shot);
        EXPECT_EQ(std::filesystem::status(*shot).permissions(),
                  std::filesystem::perms(0666 & ~mask) & std::filesystem::perms::mask)
            << std::oct << mask;
    }
    auto hostile = window->writeScreenshot(data, folder, "http://u:pw@host/%2E%2E/%2E%2E", ImageFormat::png);
    ASSERT_TRUE(hostile);
    EXPECT_EQ(hostile->parent_path(), std::filesystem::weakly_canonical(folder));
    EXPECT_EQ(hostile->filename().string().find("pw"), std::string::npos);
    std::filesystem::remove_all(folder);
}

TEST_F(PlayerWindowModel, TheHDRMenuPopsUpFromTheHDRButtonWithoutAViewSender) {
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView());
    ASSERT_TRUE(bridge);
    auto hdrButton = bridge->playerView()->hdrButton.lock();
    ASSERT_TRUE(hdrButton);
    auto item = MenuItem::make("HDR", "hdrButtonClicked:");
    EXPECT_EQ(window->hdrMenuAnchor(item.get()), hdrButton);
    EXPECT_EQ(window->hdrMenuAnchor(nullptr), hdrButton);
    auto other = bridge->playerView()->playButton.lock();
    ASSERT_TRUE(other);
    EXPECT_EQ(window->hdrMenuAnchor(other.get()), other);
    // Without HDR media the action shows nothing and validation disables the tone-mapping items.
    window->window()->perform("hdrButtonClicked:", item.get());
    EXPECT_EQ(window->validateVideoItem(Item("hdrToneMappingAction:")), std::optional<bool>(false));
}

// The status-message and full-screen time styles edited in the style window (its change notification, named by the
// preview) restyle the open window's overlays, a shown message at once, its info in the new second colour.
TEST_F(PlayerWindowModel, TheEditedStatusMessageAndFullScreenTimeStylesRestyleTheOpenWindowsOverlays) {
    set(Key::showsStatusMessage, PlistValue(true));
    bindDocument();
    auto view = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView())->playerView();
    auto message = view->messageOSD();
    message->setMessage("Volume", "1.0", true, {}, false);
    view->showFullScreenTimeOSD();
    auto time = view->fullScreenTimeOSD();
    ASSERT_TRUE(time);
    const auto post = [](const std::string& name, const SubtitleStyle& style) {
        NotificationCenter::defaultCenter().post(SubtitleStyleDidChangeNotification, nullptr, {{"name", name}, {"style", style}});
        DispatchQueue::drainMain();
    };
    SubtitleStyle edited = message->overlay()->style();
    edited.outlineWidth = 9;
    edited.textColor2 = platform::Color::rgb(0, 1, 0);
    const SubtitleStyle timeBefore = time->style();
    post(localized("Preview > Status Message"), edited);
    EXPECT_EQ(message->overlay()->style(), edited);
    EXPECT_EQ(time->style(), timeBefore);
    const auto& shown = message->overlay()->attributedString();
    ASSERT_TRUE(shown);
    const auto* colour = shown->attributeAs<platform::Color>(SubtitleAttributeKey::foregroundColor2, shown->length() - 1);
    ASSERT_TRUE(colour);
    EXPECT_EQ(*colour, *edited.textColor2);
    // The full-screen time's own name reaches that overlay only.
    SubtitleStyle timeStyle = timeBefore;
    timeStyle.outlineWidth = 4;
    post(localized("Preview > Full Screen Time"), timeStyle);
    EXPECT_EQ(time->style(), timeStyle);
    EXPECT_EQ(message->overlay()->style(), edited);
    view->removeFullScreenTimeOSD();
}

TEST_F(PlayerWindowModel, DecodeModeChoicesOutsideTheTableDoNothing) {
    set(Key::showsStatusMessage, PlistValue(true));
    addVideo({640, 360});
    auto osd = window->messageOSD();
    for (long tag : {-1L, 3L, 100L}) {
        window->changeVideoDecodeMode(tag);
        EXPECT_EQ(osd->message, "") << tag;
    }
    struct Case {
        long tag;
        const char* key;
    } cases[] = {{0, "VideoDecodeMode.software"}, {1, "VideoDecodeMode.hardware"}, {2, "VideoDecodeMode.hardwareRetry"}};
    for (const auto& c : cases) {
        window->changeVideoDecodeMode(c.tag);
        EXPECT_EQ(osd->message, localized("Menu > Video Decode")) << c.tag;
        EXPECT_EQ(osd->info, localized(c.key)) << c.tag;
    }
}

TEST_F(PlayerWindowModel, ADesktopLevelWindowCoversItsScreenAndSwallowsEscape) {
    auto& w = *window->platformWindow();
    // An ordinary window is constrained the platform's way; one at the desktop level takes its screen's whole frame.
    EXPECT_NE(w.constrainFrameRect({10, 10, 200, 100}, nullptr), Rect(0, 0, 1440, 900));
    w.setLevel(PlayerWindowImpl::kDesktopLevel);
    EXPECT_EQ(w.constrainFrameRect({10, 10, 200, 100}, nullptr), Rect(0, 0, 1440, 900));
    EXPECT_FALSE(window->isWindowed());
    EXPECT_FALSE(window->canToggleFullScreen());
    auto escape = Event::key(EventType::keyDown, KeyCode::escape, "\x1b", "\x1b", 0, window->platformWindow(), false);
    w.sendEvent(escape);
    DispatchQueue::drainMain();
    EXPECT_FALSE(w.isClosed());
    // The desktop-background switch stays empty and disabled.
    EXPECT_TRUE(w.perform("toggleDesktopBackground:", nullptr));
    EXPECT_EQ(w.level(), PlayerWindowImpl::kDesktopLevel);
    EXPECT_FALSE(w.validateUserInterfaceItem(Item("toggleDesktopBackground:")));
}

TEST_F(PlayerWindowModel, TouchBarButtonImagesFollowTheirState) {
    struct Case {
        UIObjectKind kind;
        std::any value;
        ButtonImage image;
    } cases[] = {
        {UIObjectKind::shuffleButton, true, {"touchBarShuffle_Template", true}},
        {UIObjectKind::shuffleButton, false, {"touchBarShuffle_Template", false}},
        {UIObjectKind::shuffleButton, std::any(), {"touchBarShuffle_Template", false}},
        {UIObjectKind::repeatModeButton, Playlist::RepeatMode::off, {"touchBarRepeatModeAll_Template", false}},
        {UIObjectKind::repeatModeButton, Playlist::RepeatMode::all, {"touchBarRepeatModeAll_Template", true}},
        {UIObjectKind::repeatModeButton, Playlist::RepeatMode::one, {"touchBarRepeatModeOne_Template", true}},
        {UIObjectKind::repeatModeButton, 3, {"touchBarRepeatModeAll_Template", false}},
        {UIObjectKind::playButton, true, {"NSTouchBarPauseTemplate", false}},
        {UIObjectKind::playButton, false, {"NSTouchBarPlayTemplate", false}},
        {UIObjectKind::muteButton, true, {"empty", false}},
    };
    auto control = std::make_shared<View>(Rect(0, 0, 10, 10));
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        EXPECT_EQ(controller->buttonImage(UIObject(c.kind, control), c.value), c.image);
    }
}

TEST_F(PlayerWindowModel, TouchBarItemsAreBoundToTheDocumentAndDrawnAsImages) {
    EXPECT_FALSE(controller->hasTouchBar());
    bindDocument();
    ASSERT_TRUE(controller->hasTouchBar());
    // Bound: the document keeps them current (the play button shows "play" while paused).
    EXPECT_EQ(document->registeredObjects(UISource::isPlaying, controller.get()).size(), 1u);
    EXPECT_EQ(document->registeredObjects(UISource::playTimeString, controller.get()).size(), 1u);
    auto images = controller->touchBarImages();
    for (const char* name : {"play", "previous", "next", "shuffle", "repeatMode", "seekBar"}) {
        ASSERT_TRUE(images.count(name)) << name;
        EXPECT_TRUE(images[name].isValid()) << name;
    }
    EXPECT_EQ(images["play"].pixelsWide(), 144);
    // Leaving the document drops every binding.
    document->removeWindowController(controller);
    EXPECT_FALSE(controller->hasTouchBar());
    EXPECT_EQ(document->registeredObjects(UISource::isPlaying, controller.get()).size(), 0u);
}

TEST_F(PlayerWindowModel, ADoubleClickOnThePictureLeavesFullScreenButNotOneOnAControl) {
    bindDocument();
    auto& w = *window->platformWindow();
    w.toggleFullScreenDirectly(nullptr);
    finishTransition();
    ASSERT_TRUE(w.isFullScreen());
    auto click = [&](Point p) {
        for (int count = 1; count <= 2; ++count) {
            w.sendEvent(Event::mouse(EventType::leftMouseDown, p, 0, count, window->platformWindow()));
            w.sendEvent(Event::mouse(EventType::leftMouseUp, p, 0, count, window->platformWindow()));
        }
        advance(1.0);
    };
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView());
    ASSERT_TRUE(bridge);
    auto button = bridge->playerView()->playButton.lock();
    ASSERT_TRUE(button);
    Rect onButton = button->convertRectToView(button->bounds(), nullptr);
    click({onButton.midX(), onButton.midY()});
    EXPECT_TRUE(w.isFullScreen());
    // The middle of the picture's left edge: no control there (without media a double click may only leave).
    click({20, w.frame().height() / 2});
    EXPECT_FALSE(w.isFullScreen());
}

namespace {
std::shared_ptr<MenuItem> filterItem(const char* action, long tag) {
    auto item = MenuItem::make("", action);
    item->setTag(tag);
    return item;
}
}  // namespace

TEST_F(PlayerWindowModel, FilterChoicesReachThePlayerLayerAndTheirMessagesSaySo) {
    // Without a video track nothing happens.
    window->window()->perform("toggleFilter:", filterItem("toggleFilter:", 301).get());
    EXPECT_EQ(window->videoEQ().id, -1);
    addVideo({640, 360});
    bindDocument();
    auto video = window->playerLayer()->video();
    EXPECT_FALSE(video->videoEQ());  // the default's colour controls are disabled: no filter on the picture

    // Tag 301 is the colour inverter: added enabled, on the layer, a working copy.
    window->window()->perform("toggleFilter:", filterItem("toggleFilter:", 301).get());
    ASSERT_EQ(window->videoEQ().filters.size(), 2u);
    EXPECT_EQ(window->videoEQ().id, 0);
    EXPECT_EQ(window->videoEQ().filters[1]->name(), "CIColorInvert");
    ASSERT_TRUE(video->videoEQ());
    auto layerFilters = video->videoLayer()->filters();
    ASSERT_TRUE(layerFilters);
    ASSERT_EQ(layerFilters->size(), 1u);  // only the enabled one
    EXPECT_EQ((*layerFilters)[0]->name(), "CIColorInvert");
    EXPECT_EQ(window->messageOSD()->message, localized("State > Add Filter"));
    EXPECT_EQ(window->messageOSD()->info, "Color Invert");
    // Saved with the track.
    auto infos = document->playlist()->currentItem()->option<std::vector<MediaItem::TrackInfo>>(
        MediaItem::CodingKey::selectedTracks);
    ASSERT_TRUE(infos && !infos->empty());
    auto saved = infos->front().option<VideoEQ>(MediaItem::TrackInfo::CodingKey::videoEQ);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->filters.size(), 2u);

    // Chosen again: removed.
    window->window()->perform("toggleFilter:", filterItem("toggleFilter:", 301).get());
    EXPECT_EQ(window->videoEQ().filters.size(), 1u);
    EXPECT_EQ(window->messageOSD()->message, localized("State > Remove Filter"));
    EXPECT_FALSE(video->videoEQ());
    // Tags that name no filter do nothing, not even a message.
    window->messageOSD()->clear();
    for (long tag : {-1L, 5L, 999L, 104L})
        window->window()->perform("toggleFilter:", filterItem("toggleFilter:", tag).get());
    EXPECT_EQ(window->videoEQ().filters.size(), 1u);
    EXPECT_TRUE(window->messageOSD()->message.empty());
    // Remove all leaves an empty working copy; adding a preset is then disabled.
    window->window()->perform("removeAllFilters:", nullptr);
    EXPECT_TRUE(window->videoEQ().filters.empty());
    EXPECT_EQ(window->validateVideoItem(Item("addVideoEQPreset:")), std::optional<bool>(false));
}

TEST_F(PlayerWindowModel, MovingASliderEditsACopyLiveAndTheEnabledSwitchGovernsTheLayer) {
    addVideo({640, 360});
    bindDocument();
    auto video = window->playerLayer()->video();
    // A stored preset with colour controls, turned on from its menu item.
    auto controls = CIFilter::make("CIColorControls");
    auto& store = VideoEQPresetStore::shared();
    auto preset = store.addPreset("Bright", {controls});
    window->window()->perform("toggleVideoEQPreset:", filterItem("toggleVideoEQPreset:", long(preset.id)).get());
    EXPECT_EQ(window->videoEQ().id, preset.id);
    EXPECT_EQ(window->lastAppliedVideoEQId(), std::optional<int64_t>(preset.id));
    EXPECT_EQ(window->messageOSD()->info, "Bright");
    EXPECT_EQ(window->validateVideoItem(Item("updateVideoEQ:", long(preset.id))), std::optional<bool>(false));

    // The brightness slider: the window's equaliser becomes custom, the preset's filter keeps its value, the layer's
    // filter carries the new one.
    window->applyVideoFilter("CIColorControls", 0.3, "inputBrightness");
    EXPECT_EQ(window->videoEQ().id, 0);
    EXPECT_TRUE(window->videoEQ().name.empty());
    EXPECT_EQ(controls->numberValue("inputBrightness"), std::optional<double>(0));
    EXPECT_EQ(std::any_cast<double>(window->videoEQValue("CIColorControls", "inputBrightness")), 0.3);
    auto layerFilters = video->videoLayer()->filters();
    ASSERT_TRUE(layerFilters && layerFilters->size() == 1u);
    EXPECT_EQ((*layerFilters)[0]->numberValue("inputBrightness"), std::optional<double>(0.3));
    EXPECT_EQ(window->changedFilterName(), "CIColorControls");
    EXPECT_EQ(window->validateVideoItem(Item("updateVideoEQ:", long(preset.id))), std::optional<bool>(true));
    // Slider drags save once, a quarter second after the last.
    const int saves = window->trackStateSaveCount();
    window->applyVideoFilter("CIColorControls", 0.35, "inputBrightness");
    window->applyVideoFilter("CIColorControls", 0.4, "inputBrightness");
    advance(0.3);
    EXPECT_EQ(window->trackStateSaveCount(), saves + 1);

    // Unticking the only enabled filter takes the equaliser off the layer; ticking it brings it back.
    window->applyVideoFilter("CIColorControls", false, "enabled");
    EXPECT_FALSE(video->videoEQ());
    EXPECT_EQ(window->messageOSD()->info, localized("State > Off"));
    window->applyVideoFilter("CIColorControls", true, "enabled");
    EXPECT_TRUE(video->videoEQ());

    // Storing the edit into the preset makes it current again.
    window->window()->perform("updateVideoEQ:", filterItem("updateVideoEQ:", long(preset.id)).get());
    EXPECT_EQ(window->videoEQ().id, preset.id);
    auto stored = store.presets();
    auto it = std::find_if(stored.begin(), stored.end(), [&](const VideoEQ& p) { return p.id == preset.id; });
    ASSERT_NE(it, stored.end());
    EXPECT_EQ(it->filters.front()->numberValue("inputBrightness"), std::optional<double>(0.4));
    // Toggling the current preset turns it off: the default equaliser, no filter on the picture.
    window->window()->perform("toggleVideoEQPreset:", filterItem("toggleVideoEQPreset:", long(preset.id)).get());
    EXPECT_EQ(window->videoEQ().id, -1);
    EXPECT_EQ(window->lastAppliedVideoEQId(), std::nullopt);
    EXPECT_EQ(window->messageOSD()->info, localized("State > Off"));
    EXPECT_FALSE(video->videoEQ());
    // Re-applying a preset that is current does nothing, not even a message.
    window->applyVideoEQ(*it, "x");
    window->messageOSD()->clear();
    window->applyVideoEQ(*it, "again");
    EXPECT_TRUE(window->messageOSD()->message.empty());
    store.removePresets({preset});
}

TEST_F(PlayerWindowModel, RevertAndRemoveTakeTheFilterFromTheButtonsTag) {
    addVideo({640, 360});
    bindDocument();
    window->window()->perform("toggleFilter:", filterItem("toggleFilter:", 303).get());  // sepia
    window->applyVideoFilter("CISepiaTone", 0.25, "inputIntensity");
    auto button = std::make_shared<Button>();
    button->setTag(303);
    // A menu item is no button: nothing happens.
    window->window()->perform("revertFilter:", filterItem("revertFilter:", 303).get());
    EXPECT_EQ(std::any_cast<double>(window->videoEQValue("CISepiaTone", "inputIntensity")), 0.25);
    window->window()->perform("revertFilter:", button.get());
    EXPECT_EQ(std::any_cast<double>(window->videoEQValue("CISepiaTone", "inputIntensity")), 1.0);
    EXPECT_EQ(window->messageOSD()->message, localized("State > Revert Filter"));
    window->window()->perform("removeFilter:", button.get());
    EXPECT_FALSE(window->videoEQValue("CISepiaTone", "inputIntensity").has_value());
}

TEST_F(PlayerWindowModel, ASavedTrackStateBringsBackItsEqualiserAndPresentation) {
    auto track = addVideo({640, 360});
    bindDocument();
    window->window()->perform("toggleFilter:", filterItem("toggleFilter:", 301).get());
    window->window()->perform("rotateLeft:", nullptr);
    MediaItem::TrackInfo info(7);
    window->recordVideoState(info, *track);
    window->window()->perform("removeAllFilters:", nullptr);
    window->window()->perform("revertTransform:", nullptr);
    ASSERT_FALSE(window->playerLayer()->video()->videoEQ());

    // Opened again with its record: the inverter is back on the picture, and so is the turn.
    window->applyVideoState(*track, &info, true);
    ASSERT_EQ(window->videoEQ().filters.size(), 2u);
    EXPECT_EQ(window->videoEQ().filters[1]->name(), "CIColorInvert");
    EXPECT_TRUE(window->playerLayer()->video()->videoEQ());
    EXPECT_FALSE(window->playerLayer()->video()->transform().isIdentity());
    // Without a record the default equaliser returns; moving on with the movie settings kept leaves it alone.
    window->applyVideoState(*track, nullptr, false);
    EXPECT_EQ(window->videoEQ().filters.size(), 2u);
    window->applyVideoState(*track, nullptr, true);
    EXPECT_EQ(window->videoEQ().id, -1);
    EXPECT_FALSE(window->playerLayer()->video()->videoEQ());
}

TEST_F(PlayerWindowModel, ControlBarButtonsPopUpTheirMenusAboveTheWindowsBottom) {
    auto presenter = std::make_shared<ScriptedMenuPresenter>();
    Menu::setPresenter(presenter);
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView());
    ASSERT_TRUE(bridge);
    auto speedButton = bridge->playerView()->playSpeedButton.lock();
    auto gotoButton = bridge->playerView()->gotoButton.lock();
    ASSERT_TRUE(speedButton && gotoButton);
    // The buttons send the window's actions.
    EXPECT_EQ(speedButton->action(), "playSpeedButtonClicked:");
    EXPECT_EQ(gotoButton->action(), "gotoButtonClicked:");
    // No document: nothing pops up.
    window->window()->perform("playSpeedButtonClicked:", speedButton.get());
    EXPECT_TRUE(presenter->shown().empty());
    addVideo({640, 360});
    bindDocument();
    // A sender that is no button: nothing.
    window->window()->perform("gotoButtonClicked:", MenuItem::make("x", "gotoButtonClicked:").get());
    EXPECT_TRUE(presenter->shown().empty());

    window->window()->perform("playSpeedButtonClicked:", speedButton.get());
    ASSERT_EQ(presenter->shown().size(), 1u);
    auto menu = window->lastButtonMenu();
    ASSERT_TRUE(menu);
    // A pull-down menu: its first item is the hidden title, then the disabled header and the speeds.
    ASSERT_GE(menu->numberOfItems(), 4);
    EXPECT_EQ(menu->items()[1]->title(), localized("PAy-Nu-Gb7.title", "MainMenu"));
    EXPECT_FALSE(menu->items()[1]->isEnabled());
    bool hasSpeed = false;
    for (auto& item : menu->items()) hasSpeed = hasSpeed || item->action() == "changePlaySpeed:";
    EXPECT_TRUE(hasSpeed);
    // The window's own button confines the menu above the window's bottom edge.
    ASSERT_TRUE(menu->delegate());
    auto screen = Screen::screens().front();
    auto confined = menu->delegate()->confinementRectForMenu(*menu, screen.get());
    ASSERT_TRUE(confined);
    EXPECT_EQ(confined->minY(), window->window()->frame().minY());
    EXPECT_EQ(confined->maxY(), screen->frame.maxY());
    EXPECT_EQ(menu->delegate()->confinementRectForMenu(*menu, nullptr), std::optional<Rect>(Rect{}));

    // The go-to menu: chapters (none), bookmarks (none), then the bookmark commands.
    window->window()->perform("gotoButtonClicked:", gotoButton.get());
    ASSERT_EQ(presenter->shown().size(), 2u);
    menu = window->lastButtonMenu();
    std::vector<std::string> actions;
    int nones = 0;
    for (auto& item : menu->items()) {
        if (!item->action().empty()) actions.push_back(item->action());
        if (item->title() == "(" + localized("State > None") + ")") {
            ++nones;
            EXPECT_FALSE(item->isEnabled());
        }
    }
    EXPECT_EQ(nones, 2);
    EXPECT_EQ(actions, (std::vector<std::string>{"addBookmark:", "editBookmarks:"}));
    // Media without subtitles or remote formats: those buttons show nothing.
    auto subtitleButton = bridge->playerView()->chooseSubtitleButton.lock();
    window->window()->perform("chooseSubtitleButtonClicked:", subtitleButton.get());
    EXPECT_EQ(presenter->shown().size(), 2u);
    Menu::setPresenter(nullptr);
}

TEST_F(PlayerWindowModel, SubtitleDisplayActionsChangeOnlyThisWindowsLayer) {
    set(Key::showsStatusMessage, PlistValue(true));
    addVideo({640, 360});
    auto layer = window->playerLayer();
    // Without media: the hide item says "Hide" and is disabled; the display toggles are disabled.
    auto hide = MenuItem::make("x", "toggleSubtitleHidden:");
    EXPECT_FALSE(window->window()->validateUserInterfaceItem(*hide));
    EXPECT_EQ(hide->title(), localized("Subtitle > Hide Subtitles", "MainMenu"));
    EXPECT_FALSE(window->window()->validateUserInterfaceItem(*MenuItem::make("x", "toggleSubtitleDisplay:")));
    EXPECT_FALSE(window->window()->validateUserInterfaceItem(*MenuItem::make("x", "changeOSDType:")));
    EXPECT_EQ(window->subtitleDisplayState(), 0);

    // The hidden flag flips with its message.
    ASSERT_FALSE(layer->subtitle()->isHidden());
    window->window()->perform("toggleSubtitleHidden:", nullptr);
    EXPECT_TRUE(layer->subtitle()->isHidden());
    EXPECT_EQ(window->messageOSD()->message, localized("Subtitle > Hide Subtitles", "MainMenu"));
    window->window()->perform("toggleSubtitleHidden:", nullptr);
    EXPECT_FALSE(layer->subtitle()->isHidden());
    EXPECT_EQ(window->messageOSD()->message, localized("Subtitle > Show Subtitles", "MainMenu"));

    // OSD types 0 to 2 only.
    for (long tag : {3L, -1L}) {
        window->window()->perform("changeOSDType:", filterItem("changeOSDType:", tag).get());
        EXPECT_EQ(layer->osdType(), PlayerLayer::OSDType::_2D) << tag;
    }
    window->window()->perform("changeOSDType:", filterItem("changeOSDType:", 2).get());
    EXPECT_EQ(layer->osdType(), PlayerLayer::OSDType::topAndBottom);
    // The letter box of this window takes the item's count; the setting reaches every window.
    window->window()->perform("changeLetterBoxLineCount:", filterItem("changeLetterBoxLineCount:", 3).get());
    EXPECT_EQ(layer->letterBoxLineCount(), 3);
    set(Key::letterBoxLineCount, PlistValue(int64_t(1)));
    EXPECT_EQ(layer->letterBoxLineCount(), 1);
    UserDefaults::standard()->removeObject(defaults::storedName(Key::letterBoxLineCount));
    // Display toggles without a document do nothing and say nothing.
    window->messageOSD()->clear();
    window->window()->perform("toggleSubtitleDisplay:", filterItem("toggleSubtitleDisplay:", -1).get());
    EXPECT_TRUE(window->messageOSD()->message.empty());
}

TEST_F(PlayerWindowModel, PanelTogglesShowAndCloseThePlayerViewsPanels) {
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView());
    ASSERT_TRUE(bridge);
    auto view = bridge->playerView();
    ASSERT_FALSE(view->shownPanelKind());
    auto item = MenuItem::make("Video", "toggleVideoPanel:");
    EXPECT_TRUE(window->window()->validateUserInterfaceItem(*item));
    EXPECT_EQ(item->state(), 0);
    window->window()->perform("toggleVideoPanel:", nullptr);
    EXPECT_EQ(view->shownPanelKind(), std::optional<ControlPanelTab>(ControlPanelTab::video));
    EXPECT_TRUE(window->window()->validateUserInterfaceItem(*item));
    EXPECT_EQ(item->state(), 1);
    window->window()->perform("togglePlaylistPanel:", nullptr);
    EXPECT_EQ(view->shownPanelKind(), std::optional<ControlPanelTab>(ControlPanelTab::playlist));
    window->window()->perform("togglePlaylistPanel:", nullptr);
    EXPECT_FALSE(view->shownPanelKind());
}

TEST_F(PlayerWindowModel, TheThemeSettingGivesTheWindowItsAppearance) {
    struct Case {
        int64_t setting;
        const std::string& appearance;
    };
    for (const Case& c : {Case{0, Appearance::vibrantDark}, Case{1, Appearance::vibrantLight}, Case{0, Appearance::vibrantDark}}) {
        set(Key::theme, PlistValue(c.setting));
        ASSERT_TRUE(window->window()->appearance()) << c.setting;
        EXPECT_EQ(window->window()->appearance()->name(), c.appearance) << c.setting;
    }
    // Any other value follows the system's appearance, and a change of it re-themes the window.
    UserDefaults::standard()->set("AppleInterfaceStyle", PlistValue("Dark"));
    set(Key::theme, PlistValue(int64_t(2)));
    EXPECT_EQ(window->window()->appearance()->name(), Appearance::vibrantDark);
    UserDefaults::standard()->removeObject("AppleInterfaceStyle");
    NotificationCenter::distributedCenter().post("AppleInterfaceThemeChangedNotification");
    DispatchQueue::drainMain();
    EXPECT_EQ(window->window()->appearance()->name(), Appearance::vibrantLight);
    UserDefaults::standard()->removeObject(defaults::storedName(Key::theme));
}

TEST_F(PlayerWindowModel, TheRangeRepeatButtonOpensAndClosesItsPopover) {
    addVideo({640, 360});
    bindDocument();
    window->platformWindow()->orderFront(nullptr);
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView());
    ASSERT_TRUE(bridge);
    auto button = bridge->playerView()->rangeRepeatButton.lock();
    ASSERT_TRUE(button);
    EXPECT_EQ(button->action(), "rangeRepeatButtonClicked:");
    // Not a button: nothing.
    window->window()->perform("rangeRepeatButtonClicked:", MenuItem::make("x", "rangeRepeatButtonClicked:").get());
    EXPECT_FALSE(window->rangeRepeatUI());

    window->window()->perform("rangeRepeatButtonClicked:", button.get());
    auto ui = window->rangeRepeatUI();
    ASSERT_TRUE(ui);
    ASSERT_TRUE(ui->popover());
    EXPECT_TRUE(ui->popover()->isShown());
    EXPECT_TRUE(window->platformWindow()->isRepeatRangePopoverShown());
    EXPECT_EQ(ui->document(), document);
    EXPECT_EQ(ui->popover()->behavior(), Popover::Behavior::semitransient);
    // No range yet: both times undefined.
    EXPECT_EQ(ui->setBeginButton.lock()->title(), ui->setEndButton.lock()->title());
    // A range set by the document shows up in the titles.
    document->setRepeatRange(TimeRange{Time(1.5), Time(2.0)}, false);
    ui->refreshTimes();
    EXPECT_NE(ui->setBeginButton.lock()->title(), ui->setEndButton.lock()->title());
    EXPECT_NE(ui->setBeginButton.lock()->title().find("1.5"), std::string::npos) << ui->setBeginButton.lock()->title();
    // The pushpin keeps it on screen.
    ui->perform("toggleKeepPopoverOnScreen:", nullptr);
    EXPECT_EQ(ui->popover()->behavior(), Popover::Behavior::applicationDefined);
    ui->perform("toggleKeepPopoverOnScreen:", nullptr);
    // A second click closes it.
    window->window()->perform("rangeRepeatButtonClicked:", button.get());
    EXPECT_FALSE(window->platformWindow()->isRepeatRangePopoverShown());
}

TEST_F(PlayerWindowModel, TheRangeRepeatPopoverFadesItsGroupsUnderThePointer) {
    // Animations left by earlier tests ran on their own clocks: none of them may hold the display tick.
    AnimationContext::reset();
    addVideo({640, 360});
    bindDocument();
    window->platformWindow()->orderFront(nullptr);
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView());
    ASSERT_TRUE(bridge);
    window->window()->perform("rangeRepeatButtonClicked:", bridge->playerView()->rangeRepeatButton.lock().get());
    auto ui = window->rangeRepeatUI();
    ASSERT_TRUE(ui);
    auto view = ui->rangeRepeatView();
    ASSERT_TRUE(view);
    advance(0.5);
    EXPECT_EQ(AnimationContext::runningCount(), 0u);
    // Every outlet is set, and the image buttons carry their pictures.
    for (const auto* weak : {&view->pushpinButton, &view->subtitleButton, &view->backwardSubtitleButton,
                             &view->forwardSubtitleButton, &view->moveBeginBackwardButton, &view->moveBeginForwardButton,
                             &view->moveBackwardButton, &view->moveForwardButton, &view->moveEndBackwardButton,
                             &view->moveEndForwardButton})
        ASSERT_TRUE(weak->lock());
    EXPECT_EQ(view->pushpinButton.lock()->imageName, std::optional<std::string>("topmost_Template"));
    EXPECT_EQ(view->moveBeginBackwardButton.lock()->imageName, std::optional<std::string>(ImageName::goLeftTemplate));

    auto alphas = [&](int area) {
        std::vector<double> values;
        for (const auto& control : view->areaControls(area)) values.push_back(control->alphaValue());
        return values;
    };
    // Nothing hovered: every group is faded out.
    for (int area = 0; area < RangeRepeatView::areaCount; ++area)
        for (double alpha : alphas(area)) EXPECT_EQ(alpha, 0.0) << "area " << area;

    // Five tracking areas; the pointer over the begin group shows the whole-view controls and the begin group only.
    view->updateTrackingAreas();
    ASSERT_EQ(view->areas.size(), 5u);
    auto hover = [&](Point inView, bool entered) {
        const Point inWindow = view->convertPointToView(inView, nullptr);
        auto w = view->window();
        ASSERT_TRUE(w);
        w->sendEvent(Event::mouse(EventType::mouseMoved, inWindow, 0, 0, w));
        const Event e = Event::mouse(entered ? EventType::mouseEntered : EventType::mouseExited, inWindow, 0, 0, w);
        if (entered) view->mouseEntered(e);
        else view->mouseExited(e);
        advance(0.5);
    };
    const Rect begin = view->setBeginButton.lock()->frame();
    hover({begin.origin.x + 2, begin.origin.y + 2}, true);
    EXPECT_EQ(alphas(0), (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(alphas(1), (std::vector<double>{1.0, 1.0, 1.0}));
    EXPECT_EQ(alphas(2), (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(alphas(3), (std::vector<double>{0.0, 0.0, 0.0}));
    // Moving to the end group: the begin group fades, the end group shows, the view's own controls stay.
    const Rect end = view->setEndButton.lock()->frame();
    hover({end.origin.x + 2, end.origin.y + 2}, false);
    hover({end.origin.x + 2, end.origin.y + 2}, true);
    EXPECT_EQ(alphas(0), (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(alphas(1), (std::vector<double>{0.0, 0.0, 0.0}));
    EXPECT_EQ(alphas(3), (std::vector<double>{1.0, 1.0, 1.0}));
    // Leaving the view fades everything; the subtitle step buttons stay hidden while the range is no subtitle's.
    hover({-50, -50}, false);
    for (int area = 0; area < RangeRepeatView::areaCount; ++area)
        for (double alpha : alphas(area)) EXPECT_EQ(alpha, 0.0) << "area " << area;
    EXPECT_TRUE(view->backwardSubtitleButton.lock()->isHidden());

    // A subtitle range of the document keeps the subtitle button in sight and tinted, and offers the step buttons.
    document->setRepeatRange(TimeRange{Time(1.5), Time(2.0)}, true);
    advance(0.5);  // the popover reads the document's range
    advance(0.5);  // the fade runs
    EXPECT_TRUE(view->isSubtitleRepeatRange());
    EXPECT_TRUE(view->subtitleButton.lock()->isTinted);
    EXPECT_EQ(view->subtitleButton.lock()->alphaValue(), 1.0);
    EXPECT_FALSE(view->backwardSubtitleButton.lock()->isHidden());
    hover({-50, -50}, false);

    EXPECT_EQ(view->subtitleButton.lock()->alphaValue(), 1.0);
    document->setRepeatRange(std::nullopt, false);
    advance(0.5);
    EXPECT_FALSE(view->isSubtitleRepeatRange());
    EXPECT_FALSE(view->subtitleButton.lock()->isTinted);

    // The image buttons follow the window's theme; the pushpin is tinted while pinned.
    view->window()->setAppearance(Appearance::named(Appearance::aqua));
    view->updateTheme();
    EXPECT_EQ(view->moveForwardButton.lock()->theme, Theme::light);
    view->window()->setAppearance(Appearance::named(Appearance::darkAqua));
    view->updateTheme();
    EXPECT_EQ(view->moveForwardButton.lock()->theme, Theme::dark);
    ui->perform("toggleKeepPopoverOnScreen:", nullptr);
    EXPECT_TRUE(view->pushpinButton.lock()->isTinted);
    ui->perform("toggleKeepPopoverOnScreen:", nullptr);
    EXPECT_FALSE(view->pushpinButton.lock()->isTinted);
}

// A name sheet hangs from the bottom of the control it names, moved right by half the panel's left edge; a name sheet
// without such a control, or any other sheet, starts below the window's title bar, centred.
TEST_F(PlayerWindowModel, ANameSheetHangsFromTheControlItNames) {
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView());
    ASSERT_TRUE(bridge);
    auto view = bridge->playerView();
    window->window()->perform("togglePlaylistPanel:", nullptr);
    auto panel = view->panel.lock();
    ASSERT_TRUE(panel);
    view->layoutSubtreeIfNeeded();
    auto anchor = std::make_shared<View>(Rect{12, 30, 120, 22});
    panel->addSubview(anchor);
    const auto parent = window->platformWindow();
    const Rect frame = parent->frame();
    const Rect anchorInWindow = anchor->convertRectToView(anchor->bounds(), nullptr);
    const double panelLeft = panel->convertRectToView(panel->bounds(), nullptr).minX();
    ASSERT_GT(panelLeft, 0) << "the panel lies at the window's left edge: the shift would not show";

    struct Case {
        const char* what;
        bool named;
        std::shared_ptr<View> position;
        double top;      // the sheet's top, in window coordinates
        double centreX;  // the sheet's centre, in window coordinates
    };
    // The composition root tells the window which control a name sheet hangs from: the one it was begun with.
    const DocumentHooks before = documentHooks();
    DocumentHooks hooks = before;
    hooks.nameSheetAnchor = [](const Window& sheet) -> std::shared_ptr<View> {
        auto naming = std::dynamic_pointer_cast<AddNameWindowController>(sheet.windowController());
        return naming ? naming->positionView.lock() : nullptr;
    };
    setDocumentHooks(hooks);
    struct Restore {
        const DocumentHooks& hooks;
        ~Restore() { setDocumentHooks(hooks); }
    } restore{before};
    auto titleBar = view->titleBar.lock();
    ASSERT_TRUE(titleBar);
    const double titleBarBottom = frame.height() - titleBar->frame().height();
    const Case cases[] = {
        {"a name sheet with its control", true, anchor, anchorInWindow.minY(), frame.width() / 2 + panelLeft / 2},
        {"a name sheet without one", true, nullptr, titleBarBottom, frame.width() / 2},
        {"another sheet", false, nullptr, titleBarBottom, frame.width() / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<Window> sheet;
        std::shared_ptr<AddNameWindowController> naming;
        if (c.named) {
            naming = AddNameWindowController::make();
            naming->beginSheet(parent, "Name", {}, c.position, nullptr);
            sheet = naming->window();
        } else {
            sheet = Window::make({0, 0, 200, 80}, WindowStyleMask::titled);
            parent->beginSheet(sheet);
        }
        ASSERT_TRUE(sheet);
        ASSERT_EQ(parent->attachedSheet(), sheet);
        const Rect placed = sheet->frame();
        EXPECT_DOUBLE_EQ(placed.maxY() - frame.minY(), c.top);
        EXPECT_DOUBLE_EQ(placed.midX() - frame.minX(), c.centreX);
        parent->endSheet(sheet, 0);
    }
}

// The previous and next buttons of the player view's bar and of the touch bar, clicked in the key player window, move
// the playlist of its document one item back or on.
TEST_F(PlayerWindowModel, PreviousAndNextButtonsMoveThePlaylist) {
    bindDocument();
    auto playlist = document->playlist();
    auto second = MediaItem::make(URL::fileURL("/tmp/second.mkv"));
    auto third = MediaItem::make(URL::fileURL("/tmp/third.mkv"));
    playlist->append({second, third}, nullptr);
    ASSERT_EQ(playlist->arrangedItems().size(), 3u);
    window->platformWindow()->makeKeyAndOrderFront(nullptr);
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView());
    ASSERT_TRUE(bridge);
    auto view = bridge->playerView();
    struct Case {
        const char* name;
        std::shared_ptr<Button> button;
        size_t from, to;
    };
    const std::vector<Case> cases = {
        {"bar: next", view->nextButton.lock(), 0, 1},
        {"bar: previous", view->previousButton.lock(), 2, 1},
        {"touch bar: next", controller->touchBarNextButton(), 1, 2},
        {"touch bar: previous", controller->touchBarPreviousButton(), 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.button);
        // The open of the item before has ended (these files do not exist), so the document takes commands.
        for (int turn = 0; turn < 500 && !document->isIdle(); ++turn) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            DispatchQueue::drainMain();
        }
        ASSERT_TRUE(document->isIdle());
        playlist->sequencer()->setCurrentItem(playlist->arrangedItems()[c.from]);
        c.button->setEnabled(true);
        c.button->performClick(nullptr);
        // The move is made at once; the item then opens (and, with no such file, fails) on the main queue.
        const auto& arranged = playlist->arrangedItems();
        const auto at = std::find(arranged.begin(), arranged.end(), playlist->currentItem());
        EXPECT_EQ(at == arranged.end() ? -1 : at - arranged.begin(), long(c.to));
        DispatchQueue::drainMain();
    }
}

// "openPrevNext:" from a two-segment control in the key player window: the left segment goes back, the right one on;
// from any other kind of control it does nothing.
TEST_F(PlayerWindowModel, ThePreviousNextSegmentsMoveThePlaylistAndOtherSendersDoNothing) {
    bindDocument();
    auto playlist = document->playlist();
    playlist->append({MediaItem::make(URL::fileURL("/tmp/second.mkv")), MediaItem::make(URL::fileURL("/tmp/third.mkv"))},
                     nullptr);
    window->platformWindow()->makeKeyAndOrderFront(nullptr);
    auto segments = std::make_shared<SegmentedControl>(Rect{0, 0, 60, 24});
    segments->setSegmentCount(2);
    auto button = Button::make("", "openPrevNext:");
    struct Case {
        const char* name;
        Object* sender;
        long segment;
        size_t from, to;
    };
    const std::vector<Case> cases = {
        {"the right segment", segments.get(), 1, 0, 1},
        {"the left segment", segments.get(), 0, 2, 1},
        {"a button", button.get(), 0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int turn = 0; turn < 500 && !document->isIdle(); ++turn) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            DispatchQueue::drainMain();
        }
        ASSERT_TRUE(document->isIdle());
        playlist->sequencer()->setCurrentItem(playlist->arrangedItems()[c.from]);
        segments->setSelectedSegment(c.segment);
        ASSERT_TRUE(platform::Application::shared()->sendAction("openPrevNext:", nullptr, c.sender));
        const auto& arranged = playlist->arrangedItems();
        const auto at = std::find(arranged.begin(), arranged.end(), playlist->currentItem());
        EXPECT_EQ(at == arranged.end() ? -1 : at - arranged.begin(), long(c.to));
        DispatchQueue::drainMain();
    }
}
