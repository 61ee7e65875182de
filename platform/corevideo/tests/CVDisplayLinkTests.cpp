// The display link on a virtual clock: refreshes on the display's period, run before the clock's move returns, with
// the refresh in progress and the one the output will appear on; stopping from inside a callback; displays that do
// not exist.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/corevideo/CVDisplayLink.h"
#include "platform/dispatch/Clock.h"

using namespace platform;

namespace {

struct Recorder {
    std::mutex mutex;
    std::vector<std::pair<CVTimeStamp, CVTimeStamp>> ticks;
    std::atomic<bool> stopInside{false};
    std::atomic<bool> callbackFinished{false};
    CVDisplayLinkRef link;

    static CVReturn callback(CVDisplayLink*, const CVTimeStamp* now, const CVTimeStamp* out, uint64_t, uint64_t*,
                             void* context) {
        auto* self = static_cast<Recorder*>(context);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->ticks.emplace_back(*now, *out);
        }
        if (self->stopInside) {
            CVDisplayLinkStop(self->link);
            // Work that goes on after the stop, in the same callback.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            self->callbackFinished = true;
        }
        return kCVReturnSuccess;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return ticks.size();
    }
};

class DisplayLink : public ::testing::Test {
protected:
    void SetUp() override { CVSetActiveDisplays({CVDisplayDescription{1, 60}, CVDisplayDescription{2, 50}}); }
    void TearDown() override {
        if (recorder.link) CVDisplayLinkStop(recorder.link);
        recorder.link.reset();
        CVSetActiveDisplays({CVDisplayDescription{1, 60}});
    }
    void make() {
        ASSERT_EQ(CVDisplayLinkCreateWithActiveCGDisplays(&recorder.link), kCVReturnSuccess);
        ASSERT_EQ(CVDisplayLinkSetOutputCallback(recorder.link, &Recorder::callback, &recorder), kCVReturnSuccess);
    }

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>(1'000'000'000ULL);
    ScopedClock scoped{clock};
    Recorder recorder;
};

TEST_F(DisplayLink, RefreshesFollowTheVirtualClockOnTheDisplaysPeriod) {
    make();
    EXPECT_EQ(recorder.link->currentDisplay(), CGMainDisplayID());
    EXPECT_EQ(recorder.link->refreshRate(), 60);
    ASSERT_EQ(CVDisplayLinkStart(recorder.link), kCVReturnSuccess);
    EXPECT_TRUE(CVDisplayLinkIsRunning(recorder.link));
    EXPECT_EQ(recorder.count(), 0u);  // nothing until the clock moves
    clock->advance(100'000'000);       // 0.1 s: six refreshes, all run before the move returns
    ASSERT_EQ(recorder.count(), 6u);
    const uint64_t period = 16'666'667;
    for (size_t i = 0; i < recorder.ticks.size(); ++i) {
        const auto& [now, out] = recorder.ticks[i];
        if (i == 0) {
            EXPECT_GT(now.hostTime, 1'000'000'000u);
            EXPECT_LE(now.hostTime, 1'000'000'000u + period);
        } else {
            EXPECT_EQ(now.hostTime - recorder.ticks[i - 1].first.hostTime, period) << i;
        }
        EXPECT_EQ(out.hostTime - now.hostTime, period);
        EXPECT_EQ(now.videoTimeScale, CVDisplayLink::kVideoTimeScale);
        EXPECT_EQ(now.videoRefreshPeriod, 400'000);  // 24 MHz / 60
        EXPECT_TRUE(now.flags & kCVTimeStampHostTimeValid);
        EXPECT_TRUE(now.flags & kCVTimeStampVideoRefreshPeriodValid);
    }
    // Another display: its own period.
    ASSERT_EQ(CVDisplayLinkStop(recorder.link), kCVReturnSuccess);
    ASSERT_EQ(CVDisplayLinkSetCurrentCGDisplay(recorder.link, 2), kCVReturnSuccess);
    ASSERT_EQ(CVDisplayLinkStart(recorder.link), kCVReturnSuccess);
    const size_t before = recorder.count();
    clock->advance(100'000'000);
    EXPECT_EQ(recorder.count() - before, 5u);
    EXPECT_EQ(recorder.ticks.back().second.hostTime - recorder.ticks.back().first.hostTime, 20'000'000u);
    // Stopped: the clock moves on without it.
    ASSERT_EQ(CVDisplayLinkStop(recorder.link), kCVReturnSuccess);
    EXPECT_FALSE(CVDisplayLinkIsRunning(recorder.link));
    const size_t stopped = recorder.count();
    clock->advance(100'000'000);
    EXPECT_EQ(recorder.count(), stopped);
}

TEST_F(DisplayLink, ACallbackThatStopsTheLinkFinishesBeforeTheClocksMoveReturns) {
    make();
    recorder.stopInside = true;
    ASSERT_EQ(CVDisplayLinkStart(recorder.link), kCVReturnSuccess);
    clock->advance(100'000'000);
    EXPECT_TRUE(recorder.callbackFinished.load());
    EXPECT_EQ(recorder.count(), 1u);  // no refresh after the stop
    EXPECT_FALSE(CVDisplayLinkIsRunning(recorder.link));
    // It starts again.
    recorder.stopInside = false;
    ASSERT_EQ(CVDisplayLinkStart(recorder.link), kCVReturnSuccess);
    clock->advance(50'000'000);
    EXPECT_EQ(recorder.count(), 4u);
}

TEST_F(DisplayLink, DisplaysThatDoNotExist) {
    make();
    EXPECT_EQ(CVDisplayLinkSetCurrentCGDisplay(recorder.link, 77), kCVReturnInvalidDisplay);
    EXPECT_EQ(recorder.link->currentDisplay(), 1u);
    CVSetActiveDisplays({});
    EXPECT_EQ(CGMainDisplayID(), 0u);
    CVDisplayLinkRef none;
    EXPECT_EQ(CVDisplayLinkCreateWithActiveCGDisplays(&none), kCVReturnInvalidDisplay);
    EXPECT_FALSE(none);
    EXPECT_EQ(CVDisplayLinkStart(nullptr), kCVReturnInvalidArgument);
}

}  // namespace
