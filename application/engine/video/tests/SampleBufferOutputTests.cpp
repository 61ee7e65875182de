// The sample-buffer renderer's output controller on a virtual clock: buffers go to every attached renderer and are
// shown at their time (the older of two due dropped), a full renderer is waited for and the ready handler called, a
// failed renderer is flushed before the next buffer, checks that keep failing flush every renderer, and a renderer
// attached while paused shows the last picture at once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "application/engine/video/SampleBufferOutputController.h"
#include "platform/coremedia/CMImageDescription.h"
#include "platform/dispatch/Clock.h"

using namespace tavren;
using namespace platform;

namespace {

class Recorder : public AVSampleBufferProbe {
public:
    void didDisplay(const CMSampleBufferRef&, CMTime pts, uint64_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        shown.push_back(CMTimeGetSeconds(pts));
    }
    void didDrop(const CMSampleBufferRef&, CMTime pts) override {
        std::lock_guard<std::mutex> lock(mutex);
        dropped.push_back(CMTimeGetSeconds(pts));
    }
    std::vector<double> shownNow() {
        std::lock_guard<std::mutex> lock(mutex);
        return shown;
    }
    std::vector<double> droppedNow() {
        std::lock_guard<std::mutex> lock(mutex);
        return dropped;
    }
    std::mutex mutex;
    std::vector<double> shown, dropped;
};

CMSampleBufferRef picture(double seconds) {
    CVPixelBufferRef pixels;
    EXPECT_EQ(CVPixelBuffer::create(16, 16, kCVPixelFormatType_32BGRA, nullptr, &pixels), kCVReturnSuccess);
    CMFormatDescriptionRef format;
    EXPECT_EQ(CMVideoFormatDescriptionCreateForImageBuffer(pixels, &format), 0);
    CMSampleTimingInfo timing;
    timing.presentationTimeStamp = CMTimeMakeWithSeconds(seconds, 600000);
    CMSampleBufferRef sample;
    EXPECT_EQ(CMSampleBuffer::createForImageBuffer(pixels, format, timing, &sample), 0);
    return sample;
}

bool waitFor(const std::function<bool()>& predicate, double seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return predicate();
}

class SampleBufferOutput : public ::testing::Test {
protected:
    void SetUp() override {
        controller->add(renderer);
        renderer->setProbe(probe);
        controller->setRendererReadyHandler([this] { ++readyCalls; });
    }
    void TearDown() override { controller->teardown(); }
    void advance(double seconds) {
        clock->advanceSeconds(seconds);
        renderer->present();
    }
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>(1'000'000'000ULL);
    ScopedClock scoped{clock};
    std::shared_ptr<SampleBufferOutputController> controller = SampleBufferOutputController::make();
    std::shared_ptr<AVSampleBufferDisplayLayer> layer = AVSampleBufferDisplayLayer::make();
    std::shared_ptr<AVSampleBufferVideoRenderer> renderer = layer->sampleBufferRenderer();
    std::shared_ptr<Recorder> probe = std::make_shared<Recorder>();
    std::atomic<int> readyCalls{0};
};

}  // namespace

TEST_F(SampleBufferOutput, BuffersAreShownAtTheirTimeAndAFullRendererIsWaitedFor) {
    controller->synchronizer()->setRate(1, CMTimeMakeWithSeconds(0, 600));
    for (double t : {0.1, 0.2, 0.3}) EXPECT_TRUE(controller->enqueueIfReady(picture(t))) << t;
    EXPECT_FALSE(controller->enqueueIfReady(picture(0.4)));  // full: refused, and waited for
    EXPECT_TRUE(controller->waitingForRendererReady());
    EXPECT_EQ(renderer->queuedCount(), 3u);

    advance(0.05);
    EXPECT_TRUE(probe->shownNow().empty());  // not yet due
    advance(0.1);                             // 0.15: the first is due
    EXPECT_EQ(probe->shownNow(), std::vector<double>{0.1});
    // Room again: the ready handler runs once on the controller's queue.
    ASSERT_TRUE(waitFor([&] { return readyCalls.load() == 1; }));
    EXPECT_FALSE(controller->waitingForRendererReady());

    advance(0.2);  // 0.35: both due, the newer is shown and the older dropped as late
    EXPECT_EQ(probe->shownNow(), (std::vector<double>{0.1, 0.3}));
    EXPECT_EQ(probe->droppedNow(), std::vector<double>{0.2});
    EXPECT_TRUE(controller->checkReady());
    EXPECT_EQ(controller->consecutiveNotReadyChecks(), 0);
}

TEST_F(SampleBufferOutput, AFailedRendererIsFlushedBeforeTheNextBuffer) {
    CMSampleBufferRef empty;
    ASSERT_EQ(CMSampleBuffer::create(nullptr, nullptr, 0, {}, {}, &empty), 0);
    controller->enqueueImmediately(empty);
    EXPECT_EQ(renderer->status(), AVQueuedSampleBufferRenderingStatus::failed);
    EXPECT_FALSE(layer->isReadyForMoreMediaData());
    // The controller recovers it (a flush) before it hands on the next buffer, which then plays.
    controller->synchronizer()->setRate(1, CMTimeMakeWithSeconds(0, 600));
    EXPECT_TRUE(controller->enqueueIfReady(picture(0.1)));
    EXPECT_NE(renderer->status(), AVQueuedSampleBufferRenderingStatus::failed);
    advance(0.2);
    EXPECT_EQ(probe->shownNow(), std::vector<double>{0.1});
}

TEST_F(SampleBufferOutput, ChecksThatKeepFailingFlushEveryRenderer) {
    controller->synchronizer()->setRate(0, CMTimeMakeWithSeconds(0, 600));
    for (double t : {0.1, 0.2, 0.3}) ASSERT_TRUE(controller->enqueueIfReady(picture(t)));
    for (int i = 1; i < SampleBufferOutputController::kFlushAfterNotReadyChecks; ++i) {
        EXPECT_FALSE(controller->checkReady()) << i;
        EXPECT_EQ(controller->consecutiveNotReadyChecks(), i);
    }
    EXPECT_EQ(renderer->queuedCount(), 3u);
    // The last allowed check flushes: the queued buffers go (dropped), and the renderer takes buffers again.
    EXPECT_TRUE(controller->checkReady());
    EXPECT_EQ(renderer->queuedCount(), 0u);
    EXPECT_EQ(probe->droppedNow().size(), 3u);
    controller->flushAll(true);
    EXPECT_EQ(controller->consecutiveNotReadyChecks(), 0);
}

TEST_F(SampleBufferOutput, ARendererAttachedWhilePausedShowsTheLastPictureAtOnce) {
    controller->synchronizer()->setRate(0, CMTimeMakeWithSeconds(2.0, 600));
    controller->setLastDisplayed(picture(2.0), 2.0);
    auto second = AVSampleBufferDisplayLayer::make();
    auto secondRenderer = second->sampleBufferRenderer();
    auto secondProbe = std::make_shared<Recorder>();
    secondRenderer->setProbe(secondProbe);
    controller->add(secondRenderer);
    EXPECT_EQ(controller->rendererCount(), 2u);
    secondRenderer->present();
    EXPECT_EQ(secondProbe->shownNow(), std::vector<double>{2.0});
    ASSERT_TRUE(second->contents());
    controller->remove(secondRenderer);
    EXPECT_EQ(controller->rendererCount(), 1u);
}
