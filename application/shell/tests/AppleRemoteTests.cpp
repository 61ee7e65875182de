/*
 * Checks how presses of a remote become action messages and when a held button repeats. A fixture
 * puts a recorder where the application expects its document controller, so each action that
 * arrives is kept by name and in order. Time comes from a virtual clock, so repeats are counted
 * without real waiting. Some tests feed button codes straight to a listening controller; the
 * others go through the application delegate, which makes its own controller from a user default
 * and hands media keys to it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ShellTestSupport.h"
#include "application/shell/AppDelegate.h"
#include "application/shell/AppleRemoteController.h"
#include "application/shell/Application.h"
#include "platform/appkit/Screen.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren {
namespace {

// Stands in for the document controller. It takes its action names from the controller's own
// table, so a button code and the action recorded for it cannot drift apart here.
struct Recorder : platform::ActionObject {
    std::vector<std::string> performed;
    Recorder() {
        for (int32_t b : {2, 4, 8, 16, 32, 64, 512, 1024, 2048, 4096}) {
            const auto action = AppleRemoteController::actionOf(b);
            // The name is captured by value because the loop's string is gone after each pass; the
            // recorder itself is captured as a plain pointer, so it must outlive its handlers.
            addAction(action, [this, action](platform::Object*) { performed.push_back(action); });
        }
    }
    size_t count(const std::string& action) const { return std::count(performed.begin(), performed.end(), action); }
};

class RemoteTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs work left on the main queue by an earlier test, so it cannot reach this test's
        // objects.
        platform::DispatchQueue::drainMain();
        documents = std::make_shared<shelltests::FakeDocuments>();
        app = Application::make(documents);
        recorder = std::make_shared<Recorder>();
        app->setDocumentController(recorder);
        remote->startListening();
    }
    // Moves the virtual clock in small steps, running what falls due.
    void pass(double seconds) {
        // The small margin absorbs rounding in the repeated additions, which could otherwise add a
        // step: 0.45 should give 450 steps, not 451.
        for (double t = 0; t < seconds - 1e-9; t += 0.001) {
            clock->advanceSeconds(0.001);
            // Draining after every millisecond lets due work run near its own time instead of all
            // together after one large jump.
            platform::DispatchQueue::drainMain();
        }
    }
    // Declared before the scoped clock that uses it. Members are destroyed in reverse order, so
    // the controller and application go while the virtual clock is still installed.
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    platform::ScopedClock scoped{clock};
    std::shared_ptr<shelltests::FakeDocuments> documents;
    std::shared_ptr<Application> app;
    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<AppleRemoteController> remote = std::make_shared<AppleRemoteController>();
};

TEST_F(RemoteTest, AHeldPlusRepeatsAtHalfASecondThenEveryHundredth) {
    remote->buttonEvent(AppleRemoteController::plus, true);
    EXPECT_EQ(recorder->performed, std::vector<std::string>{"appleRemotePlusAction:"});
    pass(0.45);
    EXPECT_EQ(recorder->performed.size(), 1u);
    pass(0.055);  // 0.505 s
    EXPECT_EQ(recorder->performed.size(), 2u);
    pass(0.495);  // 1.0 s held: about fifty more, 0.01 s apart
    // Exact timing gives 52: the press, the repeat at 0.5 s, then fifty from 0.51 to 1.00 s. The
    // lower bound leaves room for two fewer.
    const size_t held = recorder->performed.size();
    EXPECT_GE(held, 2u + 48u);
    EXPECT_LE(held, 2u + 50u);
    EXPECT_EQ(recorder->count("appleRemotePlusAction:"), held);
    remote->buttonEvent(AppleRemoteController::plus, false);
    EXPECT_FALSE(remote->isRepeating());
    // A repeat still running would add about a hundred actions in this second.
    pass(1);
    EXPECT_EQ(recorder->performed.size(), held);
}

TEST_F(RemoteTest, ButtonsSendTheirActionsOnceOrRepeat) {
    const struct {
        int32_t button;
        double held;
        // Counts the press itself plus any repeats: 0.505 s on a repeating button gives 2, the
        // press and the repeat at 0.5 s.
        size_t sent;
        const char* action;
    } cases[] = {
        {AppleRemoteController::minus, 0.3, 1, "appleRemoteMinusAction:"},     // a short press
        {AppleRemoteController::right, 1.0, 1, "appleRemoteRightAction:"},     // the non-repeating Right
        {AppleRemoteController::rightRepeating, 0.505, 2, "appleRemoteRightAction:"},
        {AppleRemoteController::leftRepeating, 0.2, 1, "appleRemoteLeftAction:"},
        {AppleRemoteController::menuHold, 1.0, 1, "appleRemoteMenuHoldAction:"},
        {AppleRemoteController::playHold, 1.0, 1, "appleRemotePlayHoldAction:"},
        {AppleRemoteController::play, 1.0, 1, "appleRemotePlayAction:"},
        {AppleRemoteController::menu, 0.1, 1, "appleRemoteMenuAction:"},
        {1 << 20, 1.0, 0, ""},
    };
    for (const auto& c : cases) {
        recorder->performed.clear();
        remote->buttonEvent(c.button, true);
        pass(c.held);
        remote->buttonEvent(c.button, false);
        // Longer than the half-second delay before the first repeat, so a repeat left armed after
        // the release would show in the count.
        pass(0.6);
        EXPECT_EQ(recorder->performed.size(), c.sent) << c.button;
        // The unknown code sends nothing and has no action name to count.
        if (c.sent) {
            EXPECT_EQ(recorder->count(c.action), c.sent) << c.button;
        }
    }
    // Plus, then Minus before Plus is released: Minus takes the repeat; either release stops it.
    recorder->performed.clear();
    remote->buttonEvent(AppleRemoteController::plus, true);
    remote->buttonEvent(AppleRemoteController::minus, true);
    pass(0.505);
    EXPECT_EQ(recorder->performed,
              (std::vector<std::string>{"appleRemotePlusAction:", "appleRemoteMinusAction:", "appleRemoteMinusAction:"}));
    // Minus is still down here, yet releasing Plus ends its repeat, so the count stays at three.
    remote->buttonEvent(AppleRemoteController::plus, false);
    pass(0.5);
    EXPECT_EQ(recorder->performed.size(), 3u);
}

TEST_F(RemoteTest, MediaKeysOfAFocusedWindowArePressesOfTheRemote) {
    // Set before launching, so the delegate has the setting on from the start.
    platform::UserDefaults::standard()->set("Tavren_supportsAppleRemote", platform::PlistValue(true));
    auto delegate = std::make_shared<AppDelegate>(app);
    app->setDelegate(delegate);
    app->finishLaunching();
    app->deactivate();
    app->activate();
    // A fatal check, because the next line dereferences the controller.
    ASSERT_TRUE(delegate->remoteController());
    ASSERT_TRUE(delegate->remoteController()->isListening());
    const struct {
        MediaKey key;
        bool taken;
        const char* action;
    } cases[] = {
        {MediaKey::volumeUp, true, "appleRemotePlusAction:"},
        {MediaKey::volumeDown, true, "appleRemoteMinusAction:"},
        {MediaKey::next, true, "appleRemoteRightAction:"},
        {MediaKey::previous, true, "appleRemoteLeftAction:"},
        {MediaKey::playPause, true, "appleRemotePlayAction:"},
        {MediaKey::play, true, "appleRemotePlayAction:"},
        {MediaKey::menu, true, "appleRemoteMenuAction:"},
        {MediaKey::mute, false, ""},
        {MediaKey::stop, false, ""},
    };
    for (const auto& c : cases) {
        recorder->performed.clear();
        EXPECT_EQ(delegate->handleMediaKey(c.key, true), c.taken);
        delegate->handleMediaKey(c.key, false);
        if (c.taken) {
            // Comparing the whole list shows that a press and its release together send one
            // action. The clock stands still here, so no repeat can add to it.
            EXPECT_EQ(recorder->performed, std::vector<std::string>{c.action});
        } else {
            EXPECT_TRUE(recorder->performed.empty());
        }
    }
    // Inactive: the keys take the ordinary road.
    app->deactivate();
    // The setting is still on, so it is the application being inactive that makes the key refused.
    EXPECT_FALSE(delegate->handleMediaKey(MediaKey::volumeUp, true));
    // The standard defaults are shared by the tests in this process, so the key must not stay
    // behind.
    platform::UserDefaults::standard()->removeObject("Tavren_supportsAppleRemote");
}

// The remote (the media keys on this desktop) exists only while its setting is on, and follows the setting at once.
TEST_F(RemoteTest, MediaKeysDriveNothingUntilTheRemoteSettingIsOnAndStopWhenItGoesOff) {
    auto store = platform::UserDefaults::standard();
    // An absent key counts as off, which is the state this test starts from.
    store->removeObject("Tavren_supportsAppleRemote");
    auto delegate = std::make_shared<AppDelegate>(app);
    app->setDelegate(delegate);
    app->finishLaunching();
    app->deactivate();
    app->activate();
    EXPECT_FALSE(delegate->remoteController());
    EXPECT_FALSE(delegate->handleMediaKey(MediaKey::playPause, true));
    delegate->handleMediaKey(MediaKey::playPause, false);
    EXPECT_TRUE(recorder->performed.empty());

    store->set("Tavren_supportsAppleRemote", platform::PlistValue(true));
    // No drain is needed first: a change made on this thread takes effect before the call to set
    // returns.
    ASSERT_TRUE(delegate->remoteController());
    EXPECT_TRUE(delegate->remoteController()->isListening());
    EXPECT_TRUE(delegate->handleMediaKey(MediaKey::playPause, true));
    delegate->handleMediaKey(MediaKey::playPause, false);
    EXPECT_EQ(recorder->performed, std::vector<std::string>{"appleRemotePlayAction:"});
    // Changed on another thread: the adapter goes on the main queue.
    std::thread([&] { store->set("Tavren_supportsAppleRemote", platform::PlistValue(false)); }).join();
    // The join guarantees the value is written; the controller's removal waits on the main queue
    // until this drain.
    platform::DispatchQueue::drainMain();
    EXPECT_FALSE(delegate->remoteController());
    recorder->performed.clear();
    // The application is still active, so only the setting can be the reason for the refusal.
    EXPECT_FALSE(delegate->handleMediaKey(MediaKey::next, true));
    EXPECT_TRUE(recorder->performed.empty());
    // On again: a new adapter.
    store->set("Tavren_supportsAppleRemote", platform::PlistValue(true));
    EXPECT_TRUE(delegate->remoteController());
    // Removing the key works like turning it off, again without a drain, and leaves the shared
    // defaults as the next test expects.
    store->removeObject("Tavren_supportsAppleRemote");
    EXPECT_FALSE(delegate->remoteController());
}

}  // namespace
}  // namespace tavren
