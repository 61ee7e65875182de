#include <gtest/gtest.h>

#include "application/foundation/Settings.h"
#include "application/window/MouseActionController.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren {
namespace {

using Strings = std::vector<std::string>;
using platform::EventType;
namespace Phase = platform::EventPhase;

struct FakeWindow : MouseActionTarget {
    bool document = true, media = true, view = true, fullScreen = false, animating = false;
    Strings calls;
    double frameWidth() const override { return 800; }
    bool hasDocument() const override { return document; }
    bool hasMedia() const override { return media; }
    bool hasPlayerView() const override { return view; }
    bool isFullScreen() const override { return fullScreen; }
    bool isAnimatingUI() const override { return animating; }
    void hideUI(std::function<void()> completion) override {
        calls.push_back("hideUI");
        completion();
    }
    void toggleFullScreen() override { calls.push_back("toggleFullScreen:"); }
    void popUpMainMenu(const platform::Event&) override { calls.push_back("mainMenu"); }
    void seekForEvent(Direction d) override { calls.push_back(d == Direction::forward ? "seek +" : d == Direction::backward ? "seek -" : "seek 0"); }
    void seekContinuously(GesturePhase p, double delta) override {
        calls.push_back(std::string(p == GesturePhase::began ? "began " : p == GesturePhase::changed ? "changed " : "ended ") +
                        std::to_string(delta));
    }
    void togglePlay() override { calls.push_back("togglePlay"); }
    void perform(const std::string& action, std::optional<int> steps) override {
        calls.push_back(action + (steps ? " " + std::to_string(*steps) : ""));
    }
    Strings take() {
        auto out = std::move(calls);
        calls.clear();
        return out;
    }
};

class MouseActionTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto store = platform::UserDefaults::standard();
        defaults::registerAppDefaults(*store);
        for (auto key : {defaults::Key::leftClickAction, defaults::Key::leftClickDirection,
                         defaults::Key::leftDoubleClickAction, defaults::Key::middleClickAction,
                         defaults::Key::rightClickAction, defaults::Key::rightClickDirection,
                         defaults::Key::vScrollAction, defaults::Key::hScrollAction, defaults::Key::vScrollReversed,
                         defaults::Key::hScrollReversed})
            store->removeObject(defaults::storedName(key));
        platform::DispatchQueue::drainMain();
    }
    void set(defaults::Key key, int64_t value) {
        platform::UserDefaults::standard()->set(defaults::storedName(key), platform::PlistValue(value));
    }
    void click(EventType type, int count, double x = 100) {
        controller->mouseUp(platform::Event::mouse(type, {x, 50}, 0, count));
    }
    void pass(double seconds) {
        clock->advanceSeconds(seconds);
        platform::DispatchQueue::drainMain();
    }
    void scroll(double dx, double dy, bool precise, unsigned phase = Phase::none, unsigned momentum = Phase::none,
                bool inverted = false) {
        auto e = platform::Event::scroll({10, 10}, dx, dy, precise, phase, momentum);
        if (!precise) {
            e.deltaX = dx;
            e.deltaY = dy;
        }
        e.isDirectionInvertedFromDevice = inverted;
        controller->scrollWheel(e);
    }

    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    platform::ScopedClock scoped{clock};
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    std::shared_ptr<MouseActionController> controller = std::make_shared<MouseActionController>(window);
};

TEST_F(MouseActionTest, ClicksWithTheDefaults) {
    click(EventType::leftMouseUp, 1);
    pass(1);
    EXPECT_EQ(window->take(), Strings{});
    click(EventType::leftMouseUp, 2);
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(window->take(), (Strings{"hideUI", "toggleFullScreen:"}));
    // Without media full screen cannot be entered by the mouse, but it can be left.
    window->media = false;
    click(EventType::leftMouseUp, 2);
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(window->take(), Strings{});
    window->fullScreen = true;
    click(EventType::leftMouseUp, 2);
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(window->take(), (Strings{"hideUI", "toggleFullScreen:"}));
    // While the controls animate, the toggle waits the animation's duration.
    window->media = true;
    window->animating = true;
    click(EventType::leftMouseUp, 2);
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(window->take(), Strings{});
    pass(0.3);
    EXPECT_EQ(window->take(), Strings{"toggleFullScreen:"});
    click(EventType::leftMouseUp, 0);
    pass(1);
    EXPECT_EQ(window->take(), Strings{});
}

TEST_F(MouseActionTest, ARightClickWithoutAnActionOpensTheMainMenuAndOnlyThen) {
    const struct {
        EventType type;
        int64_t rightClickAction;  // none: the default
        Strings calls;
    } cases[] = {
        {EventType::rightMouseUp, -1, {"mainMenu"}},
        {EventType::rightMouseUp, static_cast<int64_t>(MouseEventAction::none), {"mainMenu"}},
        {EventType::rightMouseUp, static_cast<int64_t>(MouseEventAction::play_pause), {"togglePlay"}},
        {EventType::otherMouseUp, -1, {}},
        {EventType::leftMouseUp, -1, {}},
    };
    for (const auto& c : cases) {
        if (c.rightClickAction >= 0) set(defaults::Key::rightClickAction, c.rightClickAction);
        else platform::UserDefaults::standard()->removeObject(defaults::storedName(defaults::Key::rightClickAction));
        click(c.type, 1);
        pass(1);
        EXPECT_EQ(window->take(), c.calls) << int(c.type) << " " << c.rightClickAction;
    }
}

TEST_F(MouseActionTest, ASingleClickWaitsForAPossibleDoubleClick) {
    set(defaults::Key::leftClickAction, static_cast<int64_t>(MouseEventAction::play_pause));
    const double interval = platform::Event::doubleClickInterval();
    click(EventType::leftMouseUp, 1);
    pass(interval / 2);
    EXPECT_EQ(window->take(), Strings{});
    pass(interval);
    EXPECT_EQ(window->take(), Strings{"togglePlay"});
    // A double click supersedes the waiting single click.
    click(EventType::leftMouseUp, 1);
    click(EventType::leftMouseUp, 2);
    pass(0);
    EXPECT_EQ(window->take(), (Strings{"hideUI", "toggleFullScreen:"}));
    pass(interval * 2);
    EXPECT_EQ(window->take(), Strings{});
    EXPECT_FALSE(controller->reservedAction());
    // Without a double-click action the single click acts at once, once per mouse-up.
    set(defaults::Key::leftDoubleClickAction, 0);
    click(EventType::leftMouseUp, 1);
    click(EventType::leftMouseUp, 2);
    pass(0);
    EXPECT_EQ(window->take(), (Strings{"togglePlay", "togglePlay"}));
}

TEST_F(MouseActionTest, DirectionalClicksFollowTheHalfOfTheWindowOrTheSetting) {
    set(defaults::Key::leftClickAction, static_cast<int64_t>(MouseEventAction::seekByInterval));
    set(defaults::Key::rightClickAction, static_cast<int64_t>(MouseEventAction::stepFrame));
    set(defaults::Key::middleClickAction, static_cast<int64_t>(MouseEventAction::seekSubtitle));
    const struct {
        EventType type;
        int count;
        double x;
        Strings calls;
    } cases[] = {
        {EventType::leftMouseUp, 1, 401, {"seek +"}},
        {EventType::leftMouseUp, 1, 400, {"seek -"}},  // the exact middle
        {EventType::leftMouseUp, 1, 10, {"seek -"}},
        {EventType::rightMouseUp, 1, 700, {"stepForward:"}},
        {EventType::otherMouseUp, 1, 100, {"seekToBackwardSubtitle:"}},
    };
    for (const auto& c : cases) {
        click(c.type, c.count, c.x);
        pass(0);
        EXPECT_EQ(window->take(), c.calls) << c.x;
    }
    set(defaults::Key::leftClickDirection, 2);
    click(EventType::leftMouseUp, 1, 700);
    pass(0);
    EXPECT_EQ(window->take(), Strings{"seek -"});
    window->media = false;  // seeking needs media
    click(EventType::leftMouseUp, 1, 700);
    pass(0);
    EXPECT_EQ(window->take(), Strings{});
}

TEST_F(MouseActionTest, WheelAndTrackpadVolume) {
    // Wheel with the defaults: one step per event; reversed and inverted change the direction.
    scroll(0, 1, false);
    scroll(0, -1, false);
    scroll(0, 1, false, Phase::none, Phase::none, /*inverted*/ true);
    EXPECT_EQ(window->take(), (Strings{"increaseVolume:", "decreaseVolume:", "decreaseVolume:"}));
    set(defaults::Key::vScrollReversed, 1);
    scroll(0, 1, false);
    EXPECT_EQ(window->take(), Strings{"decreaseVolume:"});
    set(defaults::Key::vScrollReversed, 0);

    // Trackpad: small deltas gather into whole steps.
    const struct {
        std::vector<double> deltas;
        Strings calls;
    } cases[] = {
        {{3, 3, 3, 3}, {"increaseVolume: 1"}},
        {{40}, {"increaseVolume: 2"}},
        {{90}, {"increaseVolume: 3"}},
        {{9.9, 0.05}, {}},
        {{-40}, {"decreaseVolume: 2"}},
    };
    for (const auto& c : cases) {
        for (size_t i = 0; i < c.deltas.size(); ++i)
            scroll(0, c.deltas[i], true, i == 0 ? Phase::began : Phase::changed);
        scroll(0, 0, true, Phase::ended);
        EXPECT_EQ(window->take(), c.calls) << c.deltas.front();
        EXPECT_EQ(controller->trackpadScroll(), MouseActionController::TrackpadScroll::none);
    }
}

TEST_F(MouseActionTest, TrackpadGesturesLockToTheirFirstAxis) {
    set(defaults::Key::hScrollAction, static_cast<int64_t>(MouseEventAction::seekByInterval));
    scroll(8, 8, true, Phase::began);  // equal magnitudes: horizontal
    EXPECT_EQ(controller->trackpadScroll(), MouseActionController::TrackpadScroll::horizontal);
    scroll(1, 30, true, Phase::changed);  // mostly vertical, but the gesture stays horizontal
    scroll(-2, 0, true, Phase::none, Phase::changed);  // momentum
    scroll(0, 0, true, Phase::ended);
    EXPECT_EQ(window->take(), (Strings{"began 4.000000", "changed 0.500000", "changed -1.000000", "ended 0.000000"}));
    // A wheel seek steps once per event; the horizontal value ignores the device's inversion.
    scroll(-1, 0, false, Phase::none, Phase::none, true);
    EXPECT_EQ(window->take(), Strings{"seek -"});
    scroll(0, 0, false);  // nothing moved: nothing happens
    EXPECT_EQ(window->take(), Strings{});
}

}  // namespace
}  // namespace tavren
