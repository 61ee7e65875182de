#include "AppKitTestSupport.h"

#include "platform/appkit/Button.h"
#include "platform/appkit/Controllers.h"
#include "platform/appkit/KeyCodes.h"

using namespace platform;
using namespace appkit_test;

namespace {

class TrackingView : public View {
public:
    TrackingView(Rect frame, unsigned options) : View(frame), options(options) {}
    unsigned options;
    std::vector<std::string> log;
    int updates = 0;
    TrackingAreaPtr area;
    void updateTrackingAreas() override {
        ++updates;
        if (area) removeTrackingArea(area);
        area = TrackingArea::make(bounds(), options, std::static_pointer_cast<Responder>(shared_from_this()));
        addTrackingArea(area);
    }
    void mouseEntered(const Event& e) override {
        log.push_back("entered");
        EXPECT_EQ(e.trackingArea.lock(), area);
    }
    void mouseExited(const Event&) override { log.push_back("exited"); }
    void mouseMoved(const Event& e) override {
        if (e.trackingArea.lock()) log.push_back("moved");
    }
};

TEST_F(AppKitTest, TrackingAreasReportEnterExitAndMoveOnlyOnChanges) {
    auto window = makeWindow({0, 0, 300, 200});
    using namespace TrackingAreaOptions;
    auto a = std::make_shared<TrackingView>(Rect{10, 10, 100, 50}, mouseEnteredAndExited | mouseMoved | activeAlways);
    window->contentView()->addSubview(a);
    auto move = [&](double x, double y) { app->sendEvent(Event::mouse(EventType::mouseMoved, {x, y}, 0, 0, window)); };
    move(5, 5);
    EXPECT_TRUE(a->log.empty());
    move(20, 20);
    move(30, 20);
    move(200, 150);
    move(20, 20);
    EXPECT_EQ(a->log, (std::vector<std::string>{"entered", "moved", "exited", "entered"}));
    // The pointer leaving the window exits every area it was in.
    a->log.clear();
    app->sendEvent(Event::mouse(EventType::mouseExited, {-1, -1}, 0, 0, window));
    EXPECT_EQ(a->log, std::vector<std::string>{"exited"});

    // After a geometry change the view rebuilds its area; with the pointer already inside, the new area starts
    // inside and reports nothing until the pointer leaves and enters again.
    move(20, 20);
    a->log.clear();
    int before = a->updates;
    a->setFrame({10, 10, 120, 60});
    move(21, 21);
    EXPECT_GT(a->updates, before);
    EXPECT_EQ(a->log, std::vector<std::string>{"moved"});
    // Hidden views do not track.
    a->log.clear();
    a->setHidden(true);
    move(22, 22);
    move(250, 150);
    EXPECT_TRUE(a->log.empty());
}

TEST_F(AppKitTest, TrackingAreasActiveInKeyWindowOnlyFollowKeyStatus) {
    auto window = makeWindow({0, 0, 300, 200});
    auto a = std::make_shared<TrackingView>(Rect{0, 0, 100, 100}, TrackingAreaOptions::mouseEnteredAndExited |
                                                                        TrackingAreaOptions::activeInKeyWindow);
    window->contentView()->addSubview(a);
    auto other = makeWindow({500, 500, 100, 100});  // now key
    EXPECT_FALSE(window->isKeyWindow());
    app->sendEvent(Event::mouse(EventType::mouseMoved, {10, 10}, 0, 0, window));
    EXPECT_TRUE(a->log.empty());
    window->makeKeyWindow();
    app->sendEvent(Event::mouse(EventType::mouseMoved, {11, 11}, 0, 0, window));
    EXPECT_EQ(a->log, std::vector<std::string>{"entered"});
}

TEST_F(AppKitTest, SheetsEndWithTheirResponseCodesInOrder) {
    auto window = makeWindow();
    auto sheetA = Window::make({0, 0, 200, 100}, WindowStyleMask::titled);
    auto sheetB = Window::make({0, 0, 200, 100}, WindowStyleMask::titled);
    std::vector<std::pair<std::string, long>> ended;
    window->beginSheet(sheetA, [&](long code) { ended.push_back({"A", code}); });
    window->beginSheet(sheetB, [&](long code) { ended.push_back({"B", code}); });
    EXPECT_EQ(window->attachedSheet(), sheetA);
    EXPECT_TRUE(sheetA->isVisible());
    EXPECT_FALSE(sheetB->isVisible());  // queued behind A
    EXPECT_TRUE(sheetA->isKeyWindow());
    EXPECT_EQ(sheetA->sheetParent(), window);
    // The sheet hangs from the top of the parent's content, centred.
    EXPECT_DOUBLE_EQ(sheetA->frame().maxY(), window->frame().maxY());
    EXPECT_DOUBLE_EQ(sheetA->frame().midX(), window->frame().midX());

    window->endSheet(sheetA, ModalResponse::ok);
    EXPECT_EQ(ended, (std::vector<std::pair<std::string, long>>{{"A", 1}}));
    EXPECT_FALSE(sheetA->isVisible());
    EXPECT_EQ(window->attachedSheet(), sheetB);
    EXPECT_TRUE(sheetB->isVisible());
    window->endSheet(sheetB, 0);
    window->endSheet(sheetB, 5);  // already ended: nothing
    EXPECT_EQ(ended, (std::vector<std::pair<std::string, long>>{{"A", 1}, {"B", 0}}));
    EXPECT_EQ(window->attachedSheet(), nullptr);
    EXPECT_TRUE(window->isKeyWindow());
    // The default code is "stop".
    window->beginSheet(sheetA, [&](long code) { ended.push_back({"A", code}); });
    window->endSheet(sheetA);
    EXPECT_EQ(ended.back().second, ModalResponse::stop);
}

// The window's delegate says where a sheet hangs: it gets the top of the content area across the window (window
// coordinates) and answers the line the sheet's top edge takes, the sheet centred on it.
TEST_F(AppKitTest, TheDelegatePlacesTheLineASheetHangsFrom) {
    struct Placing : WindowDelegate {
        std::vector<Rect> proposed;
        std::optional<Rect> answer;
        Rect windowWillPositionSheet(Window&, Window&, Rect rect) override {
            proposed.push_back(rect);
            return answer.value_or(rect);
        }
    };
    auto placing = std::make_shared<Placing>();
    auto window = Window::make({300, 200, 400, 300}, WindowStyleMask::titled);
    window->setDelegate(placing);
    auto sheet = Window::make({0, 0, 200, 100}, WindowStyleMask::titled);
    placing->answer = Rect(40, 120, 100, 0);
    window->beginSheet(sheet);
    ASSERT_EQ(placing->proposed.size(), 1u);
    EXPECT_EQ(placing->proposed[0], Rect(0, 300, 400, 0));
    EXPECT_EQ(sheet->frame(), Rect(300 + 90 - 100, 200 + 120 - 100, 200, 100));
    window->endSheet(sheet);
    // Left as proposed, the sheet hangs from the content's top, centred.
    placing->answer.reset();
    window->beginSheet(sheet);
    EXPECT_EQ(sheet->frame(), Rect(400, 400, 200, 100));
    window->endSheet(sheet);
}

TEST_F(AppKitTest, AWindowWithASheetUpLeavesTheKeysToTheSheet) {
    auto window = makeWindow();
    window->makeKeyAndOrderFront();
    auto sheet = Window::make({0, 0, 200, 100}, WindowStyleMask::titled);
    int saved = 0;
    auto save = Button::make("Save", "save:", {100, 10, 80, 24});
    save->setKeyEquivalent("\r");
    auto target = std::make_shared<ActionObject>();
    target->addAction("save:", [&](Object*) { ++saved; });
    save->setTarget(target);
    sheet->contentView()->addSubview(save);
    window->beginSheet(sheet, nullptr);
    ASSERT_TRUE(sheet->isKeyWindow());

    // The parent shown again (or activated by the system, or clicked) keeps the sheet key.
    window->makeKeyAndOrderFront();
    EXPECT_TRUE(sheet->isKeyWindow());
    EXPECT_FALSE(window->isKeyWindow());
    EXPECT_TRUE(window->isMainWindow());
    app->sendEvent(Event::mouse(EventType::leftMouseDown, {5, 5}, 0, 1, window));
    app->sendEvent(Event::mouse(EventType::leftMouseUp, {5, 5}, 0, 1, window));
    EXPECT_TRUE(sheet->isKeyWindow());

    // Return is the sheet's default button, not a key of the parent's.
    app->sendEvent(Event::key(EventType::keyDown, KeyCode::returnKey, "\r", "\r", 0, window));
    EXPECT_EQ(saved, 1);

    // Once the sheet ends the parent is key again.
    window->endSheet(sheet);
    EXPECT_TRUE(window->isKeyWindow());
    window->makeKeyAndOrderFront();
    EXPECT_TRUE(window->isKeyWindow());
}

TEST_F(AppKitTest, FullScreenToggleSetsTheStyleBitAndPostsWillThenDidLater) {
    auto window = makeWindow({100, 100, 640, 360});
    notifications.clear();
    window->toggleFullScreen();
    EXPECT_TRUE(window->styleMask() & WindowStyleMask::fullScreen);
    EXPECT_EQ(window->frame(), (Rect{0, 0, 1920, 1080}));
    auto has = [&](const std::string& n) { return std::find(notifications.begin(), notifications.end(), n) != notifications.end(); };
    EXPECT_TRUE(has("NSWindowWillEnterFullScreenNotification"));
    EXPECT_FALSE(has("NSWindowDidEnterFullScreenNotification"));
    window->toggleFullScreen();  // ignored during the transition
    DispatchQueue::drainMain();
    EXPECT_EQ(notifications.back(), "NSWindowDidEnterFullScreenNotification");
    window->toggleFullScreen();
    DispatchQueue::drainMain();
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_EQ(window->frame(), (Rect{100, 100, 640, 360}));
    EXPECT_EQ(notifications.back(), "NSWindowDidExitFullScreenNotification");
    EXPECT_EQ(WindowStyleMask::fullScreen, 0x4000u);
    EXPECT_EQ(WindowStyleMask::fullSizeContentView, 0x8000u);
}

TEST_F(AppKitTest, ScreensLevelsAndResizeRules) {
    Screen::setScreens({Screen::make({0, 0, 1920, 1080}, {0, 40, 1920, 1015}, 1, 60),
                        Screen::make({1920, 0, 2560, 1440}, {1920, 0, 2560, 1440}, 2, 144)});
    auto window = makeWindow({100, 100, 400, 300});
    EXPECT_EQ(window->screen()->maximumFramesPerSecond, 60);
    EXPECT_EQ(window->backingScaleFactor(), 1);
    notifications.clear();
    window->setFrameOrigin({2000, 100});
    EXPECT_EQ(window->screen()->maximumFramesPerSecond, 144);
    EXPECT_EQ(window->backingScaleFactor(), 2);
    EXPECT_NE(std::find(notifications.begin(), notifications.end(), "NSWindowDidChangeBackingPropertiesNotification"),
              notifications.end());

    window->setContentMinSize({200, 100});
    window->setContentAspectRatio({16, 9});
    EXPECT_EQ(window->sizeForUserResize({320, 1000}), (Size{320, 180}));
    EXPECT_EQ(window->sizeForUserResize({100, 1000}), (Size{200, 100}));

    // Levels order the windows front to back; the point test finds the frontmost.
    auto floating = makeWindow({150, 150, 100, 100});
    floating->setLevel(WindowLevel::floating);
    auto normal = makeWindow({150, 150, 100, 100});
    EXPECT_EQ(app->orderedWindows().front(), floating);
    EXPECT_EQ(app->windowNumberAtPoint({160, 160}), floating->windowNumber());
    EXPECT_EQ(app->windowNumberAtPoint({160, 160}, floating->windowNumber()), normal->windowNumber());
    EXPECT_EQ(app->windowNumberAtPoint({5000, 5000}), 0);
}

TEST_F(AppKitTest, ATitledWindowComesOnScreenWithItsTopInsideTheVisibleFrame) {
    // A window whose content grew upwards before it was first shown (a tall preferences page) must not open with its
    // top, and the controls there, above the screen: without a window manager nothing else would bring it back.
    Screen::setScreens({Screen::make({0, 0, 1600, 1000}, {0, 0, 1600, 1000}, 1, 60)});
    auto tall = Window::make({200, 200, 760, 893}, WindowStyleMask::titled | WindowStyleMask::closable);
    tall->makeKeyAndOrderFront();
    EXPECT_EQ(tall->frame(), (Rect{200, 107, 760, 893}));
    // One on screen already stays where it is; a window without a title is placed as asked.
    auto placed = Window::make({300, 100, 400, 300}, WindowStyleMask::titled);
    placed->makeKeyAndOrderFront();
    EXPECT_EQ(placed->frame(), (Rect{300, 100, 400, 300}));
    auto borderless = Window::make({0, 900, 400, 300}, WindowStyleMask::borderless);
    borderless->orderFront(nullptr);
    EXPECT_EQ(borderless->frame(), (Rect{0, 900, 400, 300}));
}

TEST_F(AppKitTest, ClosingTheLastWindowOfADocumentClosesIt) {
    class Doc : public Document {
    public:
        int closes = 0;
        void close() override {
            ++closes;
            Document::close();
        }
    };
    auto doc = std::make_shared<Doc>();
    auto controller = std::make_shared<WindowController>(nullptr);
    auto window = makeWindow();
    controller->setWindow(window);
    doc->addWindowController(controller);
    EXPECT_EQ(window->document(), doc);
    notifications.clear();
    window->performClose();
    EXPECT_TRUE(window->isClosed());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(notifications.front(), "NSWindowWillCloseNotification");
    EXPECT_GE(doc->closes, 1);
    EXPECT_TRUE(doc->windowControllers().empty());
    EXPECT_EQ(app->keyWindow(), nullptr);
}

TEST_F(AppKitTest, ViewGeometryConversionsAndHitTesting) {
    class Flipped : public View {
    public:
        using View::View;
        bool isFlipped() const override { return true; }
    };
    auto window = makeWindow({0, 0, 400, 300});
    auto box = std::make_shared<View>(Rect{50, 40, 200, 100});
    auto flipped = std::make_shared<Flipped>(Rect{10, 10, 100, 60});
    auto leaf = std::make_shared<View>(Rect{5, 5, 20, 10});
    window->contentView()->addSubview(box);
    box->addSubview(flipped);
    flipped->addSubview(leaf);
    // Flipped: y grows downwards from the top of the view.
    EXPECT_EQ(flipped->convertPointToView({0, 0}, nullptr), (Point{60, 110}));
    EXPECT_EQ(leaf->convertPointToView({0, 0}, nullptr), (Point{65, 95}));  // leaf's bottom-left
    EXPECT_EQ(leaf->convertPointFromView({65, 95}, nullptr), (Point{0, 0}));
    EXPECT_EQ(box->convertRectToView({0, 0, 10, 10}, flipped.get()), (Rect{-10, 60, 10, 10}));
    EXPECT_EQ(window->frameView()->hitTest({70, 100}), leaf);
    EXPECT_EQ(window->frameView()->hitTest({70, 60}), flipped);
    EXPECT_EQ(window->frameView()->hitTest({55, 45}), box);
    leaf->setHidden(true);
    EXPECT_EQ(window->frameView()->hitTest({70, 100}), flipped);
    // mouse:inRect: owns the top edge of an unflipped rectangle and the top (minY) edge of a flipped one.
    EXPECT_TRUE(box->mouseInRect({0, 10}, {0, 0, 10, 10}));
    EXPECT_FALSE(box->mouseInRect({0, 0}, {0, 0, 10, 10}));
    EXPECT_TRUE(flipped->mouseInRect({0, 0}, {0, 0, 10, 10}));
    EXPECT_FALSE(flipped->mouseInRect({0, 10}, {0, 0, 10, 10}));
    // Visible rectangle clipped by the superview.
    leaf->setHidden(false);
    leaf->setFrame({90, 5, 20, 10});
    EXPECT_EQ(leaf->visibleRect(), (Rect{0, 0, 10, 10}));
}

TEST_F(AppKitTest, AutoresizingAndConstraintsFollowTheSuperview) {
    auto window = makeWindow({0, 0, 400, 300});
    auto bar = std::make_shared<View>(Rect{0, 0, 400, 40});
    bar->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::maxYMargin);
    auto corner = std::make_shared<View>(Rect{380, 280, 20, 20});
    corner->setAutoresizingMask(AutoresizingMask::minXMargin | AutoresizingMask::minYMargin);
    window->contentView()->addSubview(bar);
    window->contentView()->addSubview(corner);
    auto panel = std::make_shared<View>(Rect{0, 0, 10, 10});
    window->contentView()->addSubview(panel);
    auto content = window->contentView();
    using A = LayoutConstraint::Attribute;
    content->addConstraint(LayoutConstraint::make(panel, A::trailing, content, A::trailing, -10));
    content->addConstraint(LayoutConstraint::make(panel, A::top, content, A::top, -10));
    auto width = LayoutConstraint::makeConstant(panel, A::width, 120);
    width->setIdentifier("width");
    panel->addConstraint(width);
    content->addConstraint(LayoutConstraint::makeConstant(panel, A::height, 80));
    EXPECT_EQ(panel->frame(), (Rect{270, 210, 120, 80}));
    window->setFrame({0, 0, 600, 400});
    EXPECT_EQ(bar->frame(), (Rect{0, 0, 600, 40}));
    EXPECT_EQ(corner->frame(), (Rect{580, 380, 20, 20}));
    EXPECT_EQ(panel->frame(), (Rect{470, 310, 120, 80}));
    EXPECT_EQ(panel->constraintWithIdentifier("width"), width);
    width->setConstant(0);
    EXPECT_EQ(panel->frame(), (Rect{590, 310, 0, 80}));
    width->setActive(false);
    width->setConstant(50);
    EXPECT_EQ(panel->frame().size.width, 0);
}

}  // namespace

namespace {

// A host on a display whose window system frames windows or does not (no window manager).
class FramingHost : public WindowHost {
public:
    explicit FramingHost(bool frames) : frames_(frames) {}
    void show() override {}
    void hide() override {}
    void frameChanged() override {}
    void needsDisplay(Rect) override {}
    bool drawsFrame() const override { return frames_; }

private:
    bool frames_;
};

}  // namespace

TEST_F(AppKitTest, AWindowShownWithoutASystemFrameBringsACloseButtonOfItsOwn) {
    namespace S = WindowStyleMask;
    struct Case {
        const char* name;
        uint64_t style;
        bool framed, sheet, expected;
    };
    const Case cases[] = {
        {"titled and closable, no frame", S::titled | S::closable, false, false, true},
        {"titled and closable, framed", S::titled | S::closable, true, false, false},
        {"not closable", S::titled, false, false, false},
        {"its own title bar", S::titled | S::closable | S::fullSizeContentView, false, false, false},
        {"borderless", S::borderless, false, false, false},
        {"a sheet", S::titled | S::closable, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = Window::make({100, 100, 300, 200}, c.style);
        window->setHost(std::make_unique<FramingHost>(c.framed));
        std::shared_ptr<Window> parent;
        // Another window is key: the click on the close button is also the one that makes this window key.
        auto other = makeWindow({700, 100, 200, 100});
        if (c.sheet) {
            parent = makeWindow({0, 0, 600, 400});
            parent->beginSheet(window, nullptr);
        } else {
            window->orderFront(nullptr);
            other->makeKeyAndOrderFront(nullptr);
            ASSERT_FALSE(window->isKeyWindow());
        }
        auto button = window->ownCloseButton();
        ASSERT_EQ(button != nullptr, c.expected);
        if (!button) continue;
        // In the top right corner, over the content; a click closes the window.
        const Rect at = button->convertRectToView(button->bounds(), nullptr);
        EXPECT_NEAR(at.maxX(), 300, 4);
        EXPECT_NEAR(at.maxY(), 200, 4);
        EXPECT_EQ(window->contentView()->frame().size, (Size{300, 200}));  // the content keeps its room
        app->sendEvent(Event::mouse(EventType::leftMouseDown, {at.midX(), at.midY()}, 0, 1, window));
        app->sendEvent(Event::mouse(EventType::leftMouseUp, {at.midX(), at.midY()}, 0, 1, window));
        EXPECT_FALSE(window->isVisible());
        // Shown again on a display that frames it: no button of its own.
        window->setHost(std::make_unique<FramingHost>(true));
        window->makeKeyAndOrderFront(nullptr);
        EXPECT_FALSE(window->ownCloseButton());
        EXPECT_FALSE(button->superview());
        window->close();
    }
}

// The click that makes a window key: in a floating utility panel it reaches its button at once; in a plain window it
// only makes the window key.
TEST_F(AppKitTest, TheActivatingClickActsInAFloatingUtilityPanelOnly) {
    namespace S = WindowStyleMask;
    for (const bool palette : {true, false}) {
        SCOPED_TRACE(palette ? "a floating utility panel" : "a plain window");
        auto window = Window::make({100, 100, 300, 200}, S::titled | S::closable | (palette ? S::utilityWindow : 0));
        if (palette) window->setFloatingPanel(true);
        int clicks = 0;
        auto target = std::make_shared<ActionObject>();
        target->addAction("clicked:", [&](Object*) { ++clicks; });
        auto button = Button::make("Go", "clicked:", {20, 20, 80, 24});
        button->setTarget(target);
        window->contentView()->addSubview(button);
        window->orderFront(nullptr);
        auto other = makeWindow({700, 100, 200, 100});
        other->makeKeyAndOrderFront(nullptr);
        app->sendEvent(Event::mouse(EventType::leftMouseDown, {60, 32}, 0, 1, window));
        app->sendEvent(Event::mouse(EventType::leftMouseUp, {60, 32}, 0, 1, window));
        EXPECT_TRUE(window->isKeyWindow());
        EXPECT_EQ(clicks, palette ? 1 : 0);
        // Once key, a click acts in both.
        app->sendEvent(Event::mouse(EventType::leftMouseDown, {60, 32}, 0, 1, window));
        app->sendEvent(Event::mouse(EventType::leftMouseUp, {60, 32}, 0, 1, window));
        EXPECT_EQ(clicks, palette ? 2 : 1);
        window->close();
        other->close();
    }
}
