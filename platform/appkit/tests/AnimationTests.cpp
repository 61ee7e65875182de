/*
 * Tests animation timing without real waiting: each test starts property changes through animator
 * proxies inside an animation group, moves a virtual clock by hand, then reads the values back.
 * Completions arrive through the main dispatch queue, so a test must drain that queue before it
 * can expect one. The same clock drives constraint constants and window frames, which lets the
 * last test step through full-screen transitions. There a delegate and a host write down the
 * events they receive, and the test compares the exact order for each kind of delegate answer.
 */
#include "AppKitTestSupport.h"

using namespace platform;
using namespace appkit_test;

namespace {

class AnimationTest : public AppKitTest {
protected:
    void SetUp() override {
        AppKitTest::SetUp();
        clock = std::make_shared<VirtualClock>();
        // Animations follow the virtual clock while this object exists, so time moves only when a
        // test calls advance().
        scoped = std::make_unique<ScopedClock>(clock);
    }
    void TearDown() override {
        // The base teardown runs while the virtual clock is still in place; the scoped clock is
        // released only afterwards.
        AppKitTest::TearDown();
        scoped.reset();
    }
    // Time moves first and the queue is drained second, so work queued on the main queue runs
    // against the new time.
    void advance(double seconds) {
        clock->advanceSeconds(seconds);
        DispatchQueue::drainMain();
    }
    std::shared_ptr<VirtualClock> clock;
    std::unique_ptr<ScopedClock> scoped;
};

TEST_F(AnimationTest, CompletionRunsLaterOnTheMainQueueEvenAtDurationZero) {
    auto view = std::make_shared<View>(Rect{0, 0, 10, 10});
    int done = 0;
    AnimationContext::runAnimationGroup(
        [&](AnimationContext& context) {
            context.setDuration(0);
            view->animator().setAlphaValue(0.25);
        },
        [&] { ++done; });
    EXPECT_DOUBLE_EQ(view->alphaValue(), 0.25);  // set at once
    EXPECT_EQ(done, 0);                           // but the completion waits for the main queue
    DispatchQueue::drainMain();
    EXPECT_EQ(done, 1);
    // An empty group completes later too.
    AnimationContext::runAnimationGroup([](AnimationContext&) {}, [&] { ++done; });
    EXPECT_EQ(done, 1);
    DispatchQueue::drainMain();
    EXPECT_EQ(done, 2);
}

TEST_F(AnimationTest, ValuesMoveOverTheDurationOnTheVirtualClock) {
    auto view = std::make_shared<View>(Rect{0, 0, 100, 100});
    int done = 0;
    AnimationContext::runAnimationGroup(
        [&](AnimationContext& context) {
            context.setDuration(1.0);
            context.setTimingFunction(TimingFunction::linear);
            view->animator().setAlphaValue(0);
            view->animator().setFrame({100, 0, 200, 100});
        },
        [&] { ++done; });
    // Starting the group leaves the view at its old value; the target 0 is reached only as the
    // clock moves.
    EXPECT_DOUBLE_EQ(view->alphaValue(), 1);
    advance(0.5);
    // Linear timing at half of 1.0 s: alpha goes 1 to 0 and is 0.5, while x goes 0 to 100 and is
    // 50.
    EXPECT_NEAR(view->alphaValue(), 0.5, 1e-9);
    EXPECT_NEAR(view->frame().origin.x, 50, 1e-9);
    EXPECT_EQ(done, 0);
    // Total is now 0.99 s, just short of the end; the next step makes it 1.01 s and must land
    // exactly on the targets, not beyond them.
    advance(0.49);
    EXPECT_EQ(done, 0);
    advance(0.02);
    EXPECT_DOUBLE_EQ(view->alphaValue(), 0);
    EXPECT_EQ(view->frame(), (Rect{100, 0, 200, 100}));
    DispatchQueue::drainMain();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(AnimationContext::runningCount(), 0u);
}

TEST_F(AnimationTest, ANewerAnimationReplacesTheOlderAndBothCompletionsRun) {
    auto view = std::make_shared<View>(Rect{0, 0, 100, 100});
    std::vector<std::string> done;
    AnimationContext::runAnimationGroup(
        [&](AnimationContext& c) {
            c.setDuration(1);
            view->animator().setAlphaValue(0);
        },
        [&] { done.push_back("fadeOut"); });
    advance(0.3);
    AnimationContext::runAnimationGroup(
        [&](AnimationContext& c) {
            c.setDuration(1);
            view->animator().setAlphaValue(1);
        },
        [&] { done.push_back("fadeIn"); });
    // Only the queue is drained here. The clock stands at 0.3 s of the first group's 1 s, so its
    // completion can come only from being replaced.
    DispatchQueue::drainMain();
    EXPECT_EQ(done, std::vector<std::string>{"fadeOut"});  // replaced: its group is done
    // The second group started at 0.3 s and has its own full second, which 1.1 s more covers.
    advance(1.1);
    EXPECT_DOUBLE_EQ(view->alphaValue(), 1);
    EXPECT_EQ(done, (std::vector<std::string>{"fadeOut", "fadeIn"}));
}

TEST_F(AnimationTest, ConstraintConstantsAnimate) {
    auto window = makeWindow({0, 0, 400, 300});
    auto panel = std::make_shared<View>(Rect{0, 0, 100, 50});
    window->contentView()->addSubview(panel);
    auto width = LayoutConstraint::makeConstant(panel, LayoutConstraint::Attribute::width, 100);
    panel->addConstraint(width);
    AnimationContext::runAnimationGroup([&](AnimationContext& c) {
        c.setDuration(0.5);
        c.setTimingFunction(TimingFunction::linear);
        width->animator().setConstant(200);
    });
    advance(0.25);
    // Half of 0.5 s takes the constant from 100 to 150. Reading the panel's frame rather than the
    // constant shows that layout follows each step too.
    EXPECT_NEAR(panel->frame().size.width, 150, 1e-9);
    advance(0.3);
    EXPECT_DOUBLE_EQ(panel->frame().size.width, 200);
}

}  // namespace

namespace {

// A delegate that animates full-screen transitions itself when asked to (or answers another window's list), and
// a host that records what the window tells it.
struct CustomFullScreenDelegate : WindowDelegate {
    // The three cases are no answer at all (nullopt), a list holding the window itself, and a list
    // holding only an unrelated window.
    enum class Answer { none, window, otherWindow } answer = Answer::window;
    std::shared_ptr<Window> other = Window::make({0, 0, 10, 10});
    std::vector<std::string> log;
    // Equal to the frame the default transition also ends at, so the test can use one expected
    // full-screen frame for all answers.
    Rect target{0, 0, 1920, 1080};
    Rect windowed{100, 100, 640, 360};
    std::optional<std::vector<std::shared_ptr<Window>>> customWindows(Window& window) {
        if (answer == Answer::none) return std::nullopt;
        if (answer == Answer::otherWindow) return std::vector<std::shared_ptr<Window>>{other};
        // shared_from_this() needs a window already owned by a shared_ptr, otherwise it throws;
        // the cast brings the result to the list's element type.
        return std::vector<std::shared_ptr<Window>>{std::static_pointer_cast<Window>(window.shared_from_this())};
    }
    std::optional<std::vector<std::shared_ptr<Window>>> customWindowsToEnterFullScreenForWindow(Window& w) override {
        return customWindows(w);
    }
    std::optional<std::vector<std::shared_ptr<Window>>> customWindowsToExitFullScreenForWindow(Window& w) override {
        return customWindows(w);
    }
    void animate(Window& window, Rect to, double duration) {
        // The body captures parameters by reference, which relies on it running before
        // runAnimationGroup returns. The frame itself moves later, with the clock.
        AnimationContext::runAnimationGroup([&](AnimationContext& context) {
            context.setDuration(duration);
            window.animator().setFrame(to);
        });
    }
    void windowStartCustomAnimationToEnterFullScreenWithDuration(Window& w, double duration) override {
        // std::to_string(0.5) gives "0.500000"; the first three characters keep "0.5" for the log.
        log.push_back("customEnter " + std::to_string(duration).substr(0, 3));
        animate(w, target, duration);
    }
    void windowStartCustomAnimationToExitFullScreenWithDuration(Window& w, double duration) override {
        log.push_back("customExit " + std::to_string(duration).substr(0, 3));
        animate(w, windowed, duration);
    }
    void windowWillEnterFullScreen(Window&) override { log.push_back("willEnter"); }
    void windowDidEnterFullScreen(Window&) override { log.push_back("didEnter"); }
    void windowWillExitFullScreen(Window&) override { log.push_back("willExit"); }
    void windowDidExitFullScreen(Window&) override { log.push_back("didExit"); }
};

struct RecordingWindowHost : WindowHost {
    // Not owned: the vector must outlive every call the window makes on this host.
    std::vector<std::string>* log;
    explicit RecordingWindowHost(std::vector<std::string>* l) : log(l) {}
    // These stay silent so that the many frame changes of an animation don't disturb the exact
    // comparison of full-screen events.
    void show() override {}
    void hide() override {}
    void frameChanged() override {}
    void needsDisplay(Rect) override {}
    void fullScreenChanged(bool on) override { log->push_back(on ? "host full screen" : "host windowed"); }
    void customFullScreenTransitionWillStart(bool entering) override {
        log->push_back(entering ? "host starts entering" : "host starts exiting");
    }
    void customFullScreenTransitionDidEnd(bool entering) override {
        log->push_back(entering ? "host entered" : "host exited");
    }
};

}  // namespace

TEST_F(AnimationTest, ADelegateThatAnswersItsWindowAnimatesTheFullScreenTransition) {
    using Answer = CustomFullScreenDelegate::Answer;
    // An answer that lists only another window must behave like no answer: both take the default
    // transition.
    for (Answer answer : {Answer::window, Answer::none, Answer::otherWindow}) {
        SCOPED_TRACE(int(answer));
        const bool custom = answer == Answer::window;
        auto window = Window::make({100, 100, 640, 360});
        auto delegate = std::make_shared<CustomFullScreenDelegate>();
        delegate->answer = answer;
        window->setDelegate(delegate);
        std::vector<std::string> hostLog;
        window->setHost(std::make_unique<RecordingWindowHost>(&hostLog));
        window->toggleFullScreen();
        // The full-screen state flips as soon as the transition starts, before the frame has
        // reached its new size.
        EXPECT_TRUE(window->isFullScreen());
        EXPECT_TRUE(window->isInFullScreenTransition());
        window->toggleFullScreen();  // ignored during the transition
        if (custom) {
            EXPECT_EQ(delegate->log, (std::vector<std::string>{"willEnter", "customEnter 0.5"}));
            EXPECT_EQ(window->frame(), (Rect{100, 100, 640, 360}));
            // The did step waits for the transition's time.
            advance(0.45);
            // At 0.45 s of 0.5 s there is still no "didEnter", and the second toggle has added
            // nothing to the log.
            EXPECT_EQ(delegate->log.size(), 2u);
            EXPECT_TRUE(window->isInFullScreenTransition());
        }
        // Steps one frame at a time, for at most one virtual second, so a transition that never
        // ends fails the next check instead of hanging the test.
        for (int i = 0; i < 60 && window->isInFullScreenTransition(); ++i) advance(1.0 / 60);
        EXPECT_FALSE(window->isInFullScreenTransition());
        EXPECT_EQ(window->frame(), (Rect{0, 0, 1920, 1080}));
        window->toggleFullScreen();
        for (int i = 0; i < 60 && window->isInFullScreenTransition(); ++i) advance(1.0 / 60);
        EXPECT_FALSE(window->isFullScreen());
        EXPECT_EQ(window->frame(), (Rect{100, 100, 640, 360}));
        if (custom) {
            EXPECT_EQ(delegate->log, (std::vector<std::string>{"willEnter", "customEnter 0.5", "didEnter", "willExit",
                                                               "customExit 0.5", "didExit"}));
            EXPECT_EQ(hostLog, (std::vector<std::string>{"host starts entering", "host entered", "host starts exiting",
                                                         "host exited"}));
        } else {
            EXPECT_EQ(delegate->log, (std::vector<std::string>{"willEnter", "didEnter", "willExit", "didExit"}));
            // The host hears of a transition in one of two ways: a single fullScreenChanged call
            // by default, or a start and end pair when the delegate animates.
            EXPECT_EQ(hostLog, (std::vector<std::string>{"host full screen", "host windowed"}));
        }
        // hostLog is declared after window and so is destroyed before it; detaching the host first
        // keeps closing from writing through its pointer.
        window->setHost(nullptr);
        window->close();
    }
}
