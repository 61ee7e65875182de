#include "AppKitTestSupport.h"

using namespace platform;
using namespace appkit_test;

namespace {

class AnimationTest : public AppKitTest {
protected:
    void SetUp() override {
        AppKitTest::SetUp();
        clock = std::make_shared<VirtualClock>();
        scoped = std::make_unique<ScopedClock>(clock);
    }
    void TearDown() override {
        AppKitTest::TearDown();
        scoped.reset();
    }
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
    EXPECT_DOUBLE_EQ(view->alphaValue(), 1);
    advance(0.5);
    EXPECT_NEAR(view->alphaValue(), 0.5, 1e-9);
    EXPECT_NEAR(view->frame().origin.x, 50, 1e-9);
    EXPECT_EQ(done, 0);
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
    DispatchQueue::drainMain();
    EXPECT_EQ(done, std::vector<std::string>{"fadeOut"});  // replaced: its group is done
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
    EXPECT_NEAR(panel->frame().size.width, 150, 1e-9);
    advance(0.3);
    EXPECT_DOUBLE_EQ(panel->frame().size.width, 200);
}

}  // namespace
