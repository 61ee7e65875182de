// The sample-buffer display models on a virtual clock: the synchroniser's media clock, a renderer that shows each
// buffer when that clock reaches it (the newest of several due, the older dropped), its bound and failure state, and
// the display layer taking the picture on screen as its contents.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/avfoundation/SampleBufferDisplay.h"
#include "platform/coremedia/CMImageDescription.h"
#include "platform/dispatch/Clock.h"
#include "platform/system/ProcessMemory.h"

using namespace platform;

namespace {

class Recorder : public AVSampleBufferProbe {
public:
    void didDisplay(const CMSampleBufferRef&, CMTime pts, uint64_t host) override {
        std::lock_guard<std::mutex> lock(mutex);
        shown.emplace_back(CMTimeGetSeconds(pts), host);
    }
    void didDrop(const CMSampleBufferRef&, CMTime pts) override {
        std::lock_guard<std::mutex> lock(mutex);
        dropped.push_back(CMTimeGetSeconds(pts));
    }
    std::vector<std::pair<double, uint64_t>> shownNow() {
        std::lock_guard<std::mutex> lock(mutex);
        return shown;
    }
    std::vector<double> droppedNow() {
        std::lock_guard<std::mutex> lock(mutex);
        return dropped;
    }
    std::mutex mutex;
    std::vector<std::pair<double, uint64_t>> shown;
    std::vector<double> dropped;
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

class SampleBufferDisplay : public ::testing::Test {
protected:
    // Moves the clock and lets the renderer show what fell due.
    void advance(double seconds) {
        clock->advanceSeconds(seconds);
        renderer->present();
    }
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>(1'000'000'000ULL);
    ScopedClock scoped{clock};
    std::shared_ptr<AVSampleBufferDisplayLayer> layer = AVSampleBufferDisplayLayer::make();
    std::shared_ptr<AVSampleBufferVideoRenderer> renderer = layer->sampleBufferRenderer();
    std::shared_ptr<Recorder> probe = std::make_shared<Recorder>();

    static constexpr int64_t kPicture720p = 1280 * 720 * 4;

    // Draws the layer's picture filling a width × height bitmap.
    void drawFilling(int width, int height) {
        std::vector<uint32_t> bitmap(size_t(width) * size_t(height), 0);
        GraphicsContext::DirectTarget target;
        target.pixels = reinterpret_cast<uint8_t*>(bitmap.data());
        target.width = width;
        target.height = height;
        target.stride = size_t(width) * 4;
        target.clip = Rect(0, 0, width, height);
        auto contents = layer->contents();
        ASSERT_TRUE(contents && contents->drawDirect(target, Rect(0, 0, width, height)));
    }
    // Waits until the preparer has made `count` pictures in all (the drawing side would wait only briefly).
    void waitUntilPrepared(uint64_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (layer->picturePreparer()->preparedCount() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(layer->picturePreparer()->preparedCount(), count);
    }
};

TEST_F(SampleBufferDisplay, TheSynchronisersClockRunsAtItsRateFromItsAnchor) {
    auto sync = AVSampleBufferRenderSynchronizer::make();
    sync->setRate(2, CMTimeMakeWithSeconds(10, 600));
    EXPECT_DOUBLE_EQ(sync->mediaTime(1'500'000'000ULL), 11.0);
    EXPECT_EQ(sync->hostTime(12.0), 2'000'000'000ULL);
    clock->advanceSeconds(1);
    sync->setRate(0);  // stops where it is
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(sync->currentTime()), 12.0);
    EXPECT_EQ(sync->hostTime(11.0), 2'000'000'000ULL);  // behind a stopped clock: due now
    EXPECT_FALSE(sync->hostTime(13.0));                  // ahead of it: never
}

TEST_F(SampleBufferDisplay, BuffersAreShownWhenTheClockReachesThemAndLateOnesDropped) {
    auto sync = AVSampleBufferRenderSynchronizer::make();
    sync->addRenderer(renderer);
    renderer->setProbe(probe);
    sync->setRate(1, CMTimeMakeWithSeconds(0, 600));
    for (double t : {0.1, 0.2, 0.3}) layer->enqueue(picture(t));
    EXPECT_FALSE(layer->isReadyForMoreMediaData());  // three is the bound
    advance(0.05);
    EXPECT_TRUE(probe->shownNow().empty());
    advance(0.1);  // 0.15: the first is due
    ASSERT_EQ(probe->shownNow().size(), 1u);
    EXPECT_DOUBLE_EQ(probe->shownNow()[0].first, 0.1);
    EXPECT_EQ(probe->shownNow()[0].second, 1'100'000'000ULL);  // shown at its own time
    EXPECT_TRUE(layer->isReadyForMoreMediaData());
    advance(0.2);  // 0.35: both due, the newer one wins
    ASSERT_EQ(probe->shownNow().size(), 2u);
    EXPECT_DOUBLE_EQ(probe->shownNow()[1].first, 0.3);
    EXPECT_EQ(probe->droppedNow(), std::vector<double>{0.2});
    // The layer shows the picture on screen.
    ASSERT_TRUE(layer->contents());
    EXPECT_EQ(layer->contents()->image().pixelsWide(), 16);
    // Stopped: nothing more is shown, whatever the host clock does.
    sync->setRate(0);
    layer->enqueue(picture(0.4));
    advance(1);
    EXPECT_EQ(probe->shownNow().size(), 2u);
    // A flush drops what is queued; the picture on screen stays.
    layer->flush();
    EXPECT_EQ(probe->droppedNow().back(), 0.4);
    EXPECT_TRUE(renderer->displayedSampleBuffer());
}

TEST_F(SampleBufferDisplay, ABufferWithoutAPictureFailsTheRendererUntilFlushed) {
    CMSampleBufferRef empty;
    ASSERT_EQ(CMSampleBuffer::create(nullptr, nullptr, 0, {}, {}, &empty), 0);
    layer->enqueue(empty);
    EXPECT_EQ(renderer->status(), AVQueuedSampleBufferRenderingStatus::failed);
    EXPECT_FALSE(layer->isReadyForMoreMediaData());
    layer->enqueue(picture(0));  // refused while failed
    EXPECT_EQ(renderer->queuedCount(), 0u);
    layer->flush();
    EXPECT_TRUE(layer->isReadyForMoreMediaData());
    // Without a synchroniser presentation times are host times.
    renderer->setProbe(probe);
    layer->enqueue(picture(1.5));
    advance(0.4);
    EXPECT_TRUE(probe->shownNow().empty());
    advance(0.2);
    ASSERT_EQ(probe->shownNow().size(), 1u);
    EXPECT_EQ(probe->shownNow()[0].second, 1'500'000'000ULL);
}

}  // namespace

// Once the layer's picture was drawn at a size, the next picture is converted and scaled at that size ahead of its
// time (off the thread that draws); drawing it then copies the same pixels a conversion in place would write. A draw
// at another size converts in place and the pictures after it are prepared at the new size.
TEST_F(SampleBufferDisplay, TheNextPictureIsPreparedAtTheSizeLastDrawn) {
    auto sync = AVSampleBufferRenderSynchronizer::make();
    sync->addRenderer(renderer);
    sync->setRate(1, CMTimeMakeWithSeconds(0, 600));
    auto coloured = [](double seconds, uint32_t bgra) {
        CMSampleBufferRef sample = picture(seconds);
        const CVPixelBufferRef& pixels = sample->imageBuffer();
        for (int y = 0; y < 16; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(pixels->baseAddress() + size_t(y) * pixels->bytesPerRow());
            for (int x = 0; x < 16; ++x) row[x] = x < 8 ? bgra : 0xff000000u;  // the left half coloured
        }
        return sample;
    };
    // Draws the layer's picture into a 64×48 bitmap at a destination; the bitmap.
    auto draw = [&](const Rect& destination) {
        std::vector<uint32_t> bitmap(64 * 48, 0);
        GraphicsContext::DirectTarget target;
        target.pixels = reinterpret_cast<uint8_t*>(bitmap.data());
        target.width = 64;
        target.height = 48;
        target.stride = 64 * 4;
        target.clip = Rect(0, 0, 64, 48);
        auto contents = layer->contents();
        EXPECT_TRUE(contents && contents->drawDirect(target, destination));
        return bitmap;
    };
    auto converted = [&](const CMSampleBufferRef& sample, const Rect& destination) {
        std::vector<uint32_t> bitmap(64 * 48, 0);
        const int x = int(destination.minX()), y = int(destination.minY());
        EXPECT_TRUE(convertPixelBuffer(*sample->imageBuffer(), reinterpret_cast<uint8_t*>(&bitmap[size_t(y) * 64 + x]),
                                       64 * 4, int(destination.width()), int(destination.height())));
        return bitmap;
    };
    auto prepared = [&] {
        auto contents = std::dynamic_pointer_cast<const PixelBufferContents>(layer->contents());
        return contents && contents->isPrepared();
    };
    const Rect small(8, 8, 32, 24), large(0, 0, 64, 48);
    const auto first = coloured(0.1, 0xff0000ffu);
    layer->enqueue(first);
    advance(0.15);
    EXPECT_FALSE(prepared());  // no size known yet
    EXPECT_EQ(draw(small), converted(first, small));
    const struct {
        double time;
        uint32_t colour;
        Rect drawnAt;
        bool prepared;
    } steps[] = {
        {0.2, 0xff00ff00u, small, true},
        {0.3, 0xffff0000u, large, true},   // prepared at the small size: converted in place instead
        {0.4, 0xff808080u, large, true},
    };
    double now = 0.15;
    uint64_t made = 0;
    for (const auto& step : steps) {
        const auto sample = coloured(step.time, step.colour);
        layer->enqueue(sample);
        // The drawing side waits only briefly for a picture being made (it converts in place after that); here the
        // preparation is let finish first, however slow the machine, so what is checked is the size it was made at.
        ASSERT_NO_FATAL_FAILURE(waitUntilPrepared(++made)) << step.time;
        advance(step.time + 0.05 - now);
        now = step.time + 0.05;
        EXPECT_EQ(prepared(), step.prepared) << step.time;
        EXPECT_EQ(draw(step.drawnAt), converted(sample, step.drawnAt)) << step.time;
    }
    EXPECT_EQ(layer->picturePreparer()->preparedCount(), 3u);
}

// The preparer keeps pictures at the size the layer is drawn at, and only at that size: once the window is made
// smaller, what it made or kept at the former size (megabytes a picture) is let go, and the pictures it holds from
// then on are the small ones.
TEST_F(SampleBufferDisplay, PicturesPreparedAtAFormerSizeAreLetGo) {
    const int64_t before = allocatedBytes();
    ASSERT_GE(before, 0) << "the allocator does not tell what it handed out";
    auto sync = AVSampleBufferRenderSynchronizer::make();
    sync->addRenderer(renderer);
    sync->setRate(1, CMTimeMakeWithSeconds(0, 600));
    double now = 0;
    uint64_t made = 0;
    // Shows the next picture once it is prepared, and draws it.
    auto show = [&](int width, int height) {
        now += 0.1;
        layer->enqueue(picture(now));
        if (layer->contents()) waitUntilPrepared(++made);
        advance(0.1);
        drawFilling(width, height);
    };
    for (int i = 0; i < 4; ++i) show(1280, 720);  // 3.69 MB a picture
    EXPECT_GT(allocatedBytes() - before, 2 * kPicture720p);
    for (int i = 0; i < 4; ++i) show(160, 90);  // 57.6 KB a picture
    EXPECT_LT(allocatedBytes() - before, 1'000'000) << "pictures at the former size are kept";
}

// A picture prepared for its turn and then passed over by the renderer (due at the same refresh as a newer one) is
// not kept: the pictures held are those shown, not those skipped.
TEST_F(SampleBufferDisplay, APicturePassedOverIsNotKeptPrepared) {
    const int64_t before = allocatedBytes();
    ASSERT_GE(before, 0) << "the allocator does not tell what it handed out";
    auto sync = AVSampleBufferRenderSynchronizer::make();
    sync->addRenderer(renderer);
    renderer->setProbe(probe);
    sync->setRate(1, CMTimeMakeWithSeconds(0, 600));
    layer->enqueue(picture(0.1));
    advance(0.15);
    drawFilling(1280, 720);  // from now on pictures are prepared at this size
    layer->enqueue(picture(0.2));
    waitUntilPrepared(1);
    layer->enqueue(picture(0.25));
    advance(0.15);  // 0.3: both due, the newer one shown, the prepared one dropped
    EXPECT_EQ(probe->droppedNow(), std::vector<double>{0.2});
    drawFilling(1280, 720);
    for (int i = 0; i < 3; ++i) {
        layer->enqueue(picture(0.4 + 0.1 * i));
        waitUntilPrepared(2 + i);
        advance(0.1);
        drawFilling(1280, 720);
    }
    // The picture shown and the spare the next one is made in; nothing of the one passed over.
    EXPECT_GT(allocatedBytes() - before, kPicture720p * 3 / 2);
    EXPECT_LT(allocatedBytes() - before, kPicture720p * 5 / 2) << "the picture passed over is kept";
}

// In steady playback the preparer holds two pictures at the window's size: the one on screen and the next, made in
// the buffer of the one shown before it. The next picture is announced only once the layer has let its former
// picture go; announced earlier, a preparation quick enough to start first took a third buffer (8 MB at 1080p),
// kept in turn from then on. A probe that lingers over each display gives the preparation all the time it needs.
TEST_F(SampleBufferDisplay, SteadyPlaybackHoldsThePictureShownAndTheNextOnly) {
    class Lingering : public AVSampleBufferProbe {
    public:
        explicit Lingering(std::shared_ptr<PicturePreparer> preparer) : preparer(std::move(preparer)) {}
        void didDisplay(const CMSampleBufferRef&, CMTime, uint64_t) override {
            const uint64_t target = preparer->preparedCount() + 1;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
            while (preparer->preparedCount() < target && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::shared_ptr<PicturePreparer> preparer;
    };
    const int64_t before = allocatedBytes();
    ASSERT_GE(before, 0) << "the allocator does not tell what it handed out";
    auto sync = AVSampleBufferRenderSynchronizer::make();
    sync->addRenderer(renderer);
    sync->setRate(1, CMTimeMakeWithSeconds(0, 600));
    layer->enqueue(picture(0.1));
    advance(0.15);
    drawFilling(1280, 720);  // from now on pictures are prepared at this size
    renderer->setProbe(std::make_shared<Lingering>(layer->picturePreparer()));
    // Two pictures queued ahead, as in playback: each shown one announces the next.
    layer->enqueue(picture(0.2));
    waitUntilPrepared(1);
    layer->enqueue(picture(0.3));
    uint64_t made = 1;
    for (int i = 0; i < 5; ++i) {
        layer->enqueue(picture(0.4 + 0.1 * i));
        advance(0.1);
        ASSERT_NO_FATAL_FAILURE(waitUntilPrepared(++made)) << i;
        ASSERT_TRUE(std::dynamic_pointer_cast<const PixelBufferContents>(layer->contents())->isPrepared()) << i;
        drawFilling(1280, 720);
    }
    EXPECT_GT(allocatedBytes() - before, kPicture720p * 3 / 2);
    EXPECT_LT(allocatedBytes() - before, kPicture720p * 5 / 2) << "a third picture at the window's size is kept";
}
