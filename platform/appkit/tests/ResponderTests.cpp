#include "AppKitTestSupport.h"

#include "platform/appkit/Controllers.h"

using namespace platform;
using namespace appkit_test;

namespace {

class LoggingObject : public Responder {
public:
    LoggingObject(std::string n, std::vector<std::string>* l) : name(std::move(n)), log(l) {}
    void handles(const std::string& selector) {
        addAction(selector, [this, selector](Object*) { log->push_back(name + ":" + selector); });
    }
    std::string name;
    std::vector<std::string>* log;
    bool valid = true;
    bool validateUserInterfaceItem(const UserInterfaceItem&) override { return valid; }
};

class LoggingDelegate : public ActionObject, public ApplicationDelegate {
public:
    explicit LoggingDelegate(std::vector<std::string>* l) : log(l) {}
    void handles(const std::string& selector) {
        addAction(selector, [this, selector](Object*) { log->push_back("delegate:" + selector); });
    }
    std::vector<std::string>* log;
};

class ChainTest : public AppKitTest {
protected:
    void SetUp() override {
        AppKitTest::SetUp();
        window = makeWindow();
        outer = std::make_shared<Recorder>("outer", Rect{0, 0, 400, 300});
        inner = std::make_shared<Recorder>("inner", Rect{10, 10, 100, 100});
        outer->log = inner->log = &log;
        window->contentView()->addSubview(outer);
        outer->addSubview(inner);
        controller = std::make_shared<WindowController>();
        controller->setWindow(window);
        document = std::make_shared<Document>();
        document->addWindowController(controller);
        delegate = std::make_shared<LoggingDelegate>(&log);
        app->setDelegate(delegate);
        ASSERT_TRUE(window->makeFirstResponder(inner));
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<Recorder> outer, inner;
    std::shared_ptr<WindowController> controller;
    std::shared_ptr<Document> document;
    std::shared_ptr<LoggingDelegate> delegate;
    std::vector<std::string> log;
};

// Each object of the chain answers an action named after it; a targetless action reaches exactly the first one
// that implements it, walking first responder → superviews → window → controller → document → app → delegate.
TEST_F(ChainTest, TargetlessActionsWalkTheChainInOrderAndStopAtTheFirstHandler) {
    std::vector<std::pair<std::shared_ptr<Object>, std::string>> chain;
    auto addTo = [&](ActionObject& o, const std::string& who) {
        // Every link implements "shared:" and its own action; only the first implementer of "shared:" must run.
        o.addAction("shared:", [this, who](Object*) { log.push_back(who + ":shared:"); });
        o.addAction(who + "Only:", [this, who](Object*) { log.push_back(who + ":" + who + "Only:"); });
    };
    addTo(*inner, "inner");
    addTo(*outer, "outer");
    addTo(*window, "window");
    addTo(*controller, "controller");
    addTo(*document, "document");
    addTo(*app, "app");
    addTo(*delegate, "delegate");

    EXPECT_TRUE(app->sendAction("shared:", nullptr, nullptr));
    EXPECT_EQ(log, std::vector<std::string>{"inner:shared:"});

    const char* order[] = {"inner", "outer", "window", "controller", "document", "app", "delegate"};
    for (const char* who : order) {
        log.clear();
        std::string selector = std::string(who) + "Only:";
        EXPECT_TRUE(app->sendAction(selector, nullptr, nullptr)) << selector;
        EXPECT_EQ(log, std::vector<std::string>{std::string(who) + ":" + selector});
    }
    // The chain itself, in the order it is asked.
    auto objects = app->responderChainForAction();
    std::vector<Object*> expected = {inner.get(), outer.get(), window->contentView().get(), window->frameView().get(),
                                     window.get(), controller.get(), document.get(), app.get(), delegate.get()};
    ASSERT_EQ(objects.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(objects[i].get(), expected[i]) << i;

    log.clear();
    EXPECT_FALSE(app->sendAction("nobodyDoesThis:", nullptr, nullptr));
    EXPECT_TRUE(log.empty());
}

TEST_F(ChainTest, AnExplicitTargetIsAskedAloneAndTheSenderIsPassedOn) {
    Object* seen = nullptr;
    outer->addAction("togglePlay:", [&](Object* sender) { seen = sender; });
    inner->handles("other:");
    auto item = MenuItem::make("Play", "togglePlay:");
    EXPECT_TRUE(app->sendAction("togglePlay:", outer, item.get()));
    EXPECT_EQ(seen, item.get());
    // A target that does not implement the action does not fall back to the chain.
    EXPECT_FALSE(app->sendAction("other:", outer, nullptr));
    EXPECT_TRUE(log.empty());
}

TEST_F(ChainTest, MainWindowChainFollowsTheKeyWindowChain) {
    // A floating panel is key; the player window stays main and still answers.
    auto panel = Window::make({0, 0, 200, 200}, WindowStyleMask::titled | WindowStyleMask::utilityWindow);
    panel->makeKeyAndOrderFront();
    EXPECT_TRUE(panel->isKeyWindow());
    EXPECT_TRUE(window->isMainWindow());
    auto panelView = std::make_shared<Recorder>("panelView", Rect{0, 0, 50, 50});
    panelView->log = &log;
    panel->contentView()->addSubview(panelView);
    panel->makeFirstResponder(panelView);
    panelView->handles("seekForward:");
    inner->handles("seekForward:");
    inner->handles("toggleFullScreen:");
    app->sendAction("seekForward:", nullptr, nullptr);
    app->sendAction("toggleFullScreen:", nullptr, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"panelView:seekForward:", "inner:toggleFullScreen:"}));
}

TEST_F(ChainTest, MenuItemsValidateThroughTheSameChain) {
    auto menu = Menu::make("Playback");
    auto play = menu->addItem("Play", "togglePlay:", " ");
    auto nobody = menu->addItem("Nobody", "nobody:", "");
    auto vetoed = menu->addItem("Step", "stepForward:", "");
    auto noAction = menu->addItem("Header", "", "");
    auto sub = menu->addItem("Speed", "", "");
    sub->setSubmenu(Menu::make("Speed"));
    document->addAction("togglePlay:", [](Object*) {});
    auto validator = std::make_shared<LoggingObject>("validator", &log);
    inner->handles("stepForward:");
    inner->valid = false;  // the first implementer vetoes
    outer->handles("stepForward:");
    menu->update();
    EXPECT_TRUE(play->isEnabled());
    EXPECT_FALSE(nobody->isEnabled());
    EXPECT_FALSE(vetoed->isEnabled());
    EXPECT_FALSE(noAction->isEnabled());
    EXPECT_TRUE(sub->isEnabled());
    // Choosing a vetoed item through its key equivalent sends nothing.
    vetoed->setKeyEquivalent("s");
    EXPECT_FALSE(menu->performKeyEquivalent(Event::key(EventType::keyDown, 1, "s", "s", ModifierFlags::command)));
    EXPECT_TRUE(log.empty());
    inner->valid = true;
    EXPECT_TRUE(menu->performKeyEquivalent(Event::key(EventType::keyDown, 1, "s", "s", ModifierFlags::command)));
    EXPECT_EQ(log, std::vector<std::string>{"inner:stepForward:"});
    // Without auto-enabling the flags stay as set.
    menu->setAutoenablesItems(false);
    nobody->setEnabled(true);
    menu->update();
    EXPECT_TRUE(nobody->isEnabled());
}

TEST_F(AppKitTest, FirstResponderVetoes) {
    auto window = makeWindow();
    auto a = std::make_shared<Recorder>("a", Rect{0, 0, 10, 10});
    auto b = std::make_shared<Recorder>("b", Rect{20, 0, 10, 10});
    window->contentView()->addSubview(a);
    window->contentView()->addSubview(b);
    auto windowAsResponder = std::static_pointer_cast<Responder>(window);

    ASSERT_TRUE(window->makeFirstResponder(a));
    EXPECT_EQ(window->firstResponder(), a);

    // A view that does not accept first-responder status is refused; nothing changes.
    b->accepts = false;
    EXPECT_FALSE(window->makeFirstResponder(b));
    EXPECT_EQ(window->firstResponder(), a);

    // The current first responder refuses to resign: nothing changes.
    b->accepts = true;
    a->resigns = false;
    EXPECT_FALSE(window->makeFirstResponder(b));
    EXPECT_EQ(window->firstResponder(), a);

    // The new one refuses to become first responder: the window takes the status.
    a->resigns = true;
    b->becomes = false;
    EXPECT_FALSE(window->makeFirstResponder(b));
    EXPECT_EQ(window->firstResponder(), windowAsResponder);

    // Null gives the status to the window; a view of another window is refused.
    b->becomes = true;
    EXPECT_TRUE(window->makeFirstResponder(b));
    EXPECT_TRUE(window->makeFirstResponder(nullptr));
    EXPECT_EQ(window->firstResponder(), windowAsResponder);
    auto other = makeWindow();
    auto stranger = std::make_shared<Recorder>("s", Rect{0, 0, 10, 10});
    other->contentView()->addSubview(stranger);
    EXPECT_FALSE(window->makeFirstResponder(stranger));

    // Removing or hiding the first responder hands the status back to the window.
    EXPECT_TRUE(window->makeFirstResponder(a));
    a->removeFromSuperview();
    EXPECT_EQ(window->firstResponder(), windowAsResponder);
    EXPECT_TRUE(window->makeFirstResponder(b));
    b->setHidden(true);
    EXPECT_EQ(window->firstResponder(), windowAsResponder);
}

TEST_F(AppKitTest, ClickMakesTheHitViewFirstResponderWhenItAcceptsAndAncestorsAgree) {
    class Picky : public View {
    public:
        using View::View;
        bool allow = true;
        bool validateProposedFirstResponder(Responder& r, const Event* e) override {
            return allow && View::validateProposedFirstResponder(r, e);
        }
    };
    auto window = makeWindow();
    auto table = std::make_shared<Picky>(Rect{0, 0, 200, 200});
    auto field = std::make_shared<Recorder>("field", Rect{10, 10, 50, 20});
    window->contentView()->addSubview(table);
    table->addSubview(field);
    table->allow = false;
    app->sendEvent(Event::mouse(EventType::leftMouseDown, {20, 20}, 0, 1, window));
    app->sendEvent(Event::mouse(EventType::leftMouseUp, {20, 20}, 0, 1, window));
    EXPECT_NE(window->firstResponder(), field);
    table->allow = true;
    app->sendEvent(Event::mouse(EventType::leftMouseDown, {20, 20}, 0, 1, window));
    app->sendEvent(Event::mouse(EventType::leftMouseUp, {20, 20}, 0, 1, window));
    EXPECT_EQ(window->firstResponder(), field);
}

}  // namespace
