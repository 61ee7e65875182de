// The thumbnail maker on generated media: how many pictures it makes for short, long and very long media and how far
// apart, their size, a quit in the middle of a run, and a stream whose pictures change size midway.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <set>
#include <thread>

#include "application/engine/input/FFMovieAsset.h"
#include "application/engine/video/FFThumbnailMaker.h"
#include "platform/graphics/Image.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;

namespace {

std::shared_ptr<FFThumbnailMaker> thumbTestMaker(const std::string& name) {
    const auto path = testsupport::fixture("thumbnails/" + name);
    if (!std::filesystem::exists(path)) return nullptr;
    auto asset = FFMovieAsset::make(platform::URL::fileURL(path), nullptr, false);
    return asset ? FFThumbnailMaker::make(asset) : nullptr;
}

std::vector<Thumbnail> thumbTestRun(const std::shared_ptr<FFThumbnailMaker>& maker) {
    std::promise<std::vector<Thumbnail>> done;
    auto result = done.get_future();
    maker->start([&done](std::vector<Thumbnail> made) { done.set_value(std::move(made)); });
    EXPECT_EQ(result.wait_for(std::chrono::minutes(4)), std::future_status::ready);
    return result.get();
}

TEST(ThumbnailMaker, CountAimedAtGrowsWithTheDurationWithinItsBounds) {
    struct Case {
        double duration;
        int count;
    } cases[] = {{0, 135},      {60, 135},      {600, 135},  {2314, 135}, {2400, 140},   {3600, 210},
                 {4285.9, 249}, {4286, 250},    {10800, 250}, {1e12, 250}, {NAN, 135},   {INFINITY, 135},
                 {-5, 135}};
    for (const auto& c : cases) EXPECT_EQ(FFThumbnailMaker::maxThumbnailCount(c.duration), c.count) << c.duration;
}

TEST(ThumbnailMaker, SizeIsSixtyFourHighAndAsWideAsTheDisplayRatio) {
    struct Case {
        std::optional<platform::Size> natural;
        double width;
    } cases[] = {{platform::Size{1920, 1080}, 113}, {platform::Size{64, 64}, 64}, {platform::Size{720, 576}, 80},
                 {platform::Size{100, 0}, 64},       {std::nullopt, 64},          {platform::Size{0, 1080}, 1},
                 {platform::Size{1e9, 1}, 4096}};
    for (const auto& c : cases) {
        auto size = FFThumbnailMaker::thumbnailSizeFor(c.natural);
        EXPECT_EQ(size.width, c.width);
        EXPECT_EQ(size.height, 64);
    }
}

// The pictures of a run: at most the count aimed at (all when key frames are dense), in time order, each at least
// the interval after the one before, all of the thumbnail size.
TEST(ThumbnailMaker, RunsOverShortLongAndVeryLongMedia) {
    struct Case {
        const char* name;
        double duration;
        size_t fewest, most;
        double width;
    } cases[] = {
        {"hd_60s.mp4", 60, 60, 60, 113},             // one a second, 1920x1080
        {"tiny_10min.mkv", 600, 128, 135, 113},      // about 4.4 s apart
        {"tiny_3h.mkv", 10800, 240, 250, 113},       // about 43 s apart
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto maker = thumbTestMaker(c.name);
        ASSERT_TRUE(maker) << "missing or unreadable fixture " << c.name;
        auto made = thumbTestRun(maker);
        EXPECT_GE(made.size(), c.fewest);
        EXPECT_LE(made.size(), c.most);
        const double interval = std::max(1.0, c.duration / FFThumbnailMaker::maxThumbnailCount(c.duration));
        ASSERT_FALSE(made.empty());
        EXPECT_NEAR(made.front().time.seconds, 0, 1e-6);
        for (size_t i = 0; i < made.size(); ++i) {
            ASSERT_TRUE(made[i].image && made[i].image->isBitmap());
            EXPECT_EQ(made[i].image->pixelsWide(), c.width);
            EXPECT_EQ(made[i].image->pixelsHigh(), 64);
            if (i > 0) {
                EXPECT_GE(made[i].time.seconds - made[i - 1].time.seconds, interval - 1e-3) << i;
            }
            EXPECT_LT(made[i].time.seconds, c.duration);
        }
        ASSERT_TRUE(maker->thumbnailSize());
        EXPECT_EQ(maker->thumbnailSize()->width, c.width);
    }
}

TEST(ThumbnailMaker, AHDPictureIsScaledToItsThumbnail) {
    auto maker = thumbTestMaker("hd_60s.mp4");
    ASSERT_TRUE(maker) << "missing fixture hd_60s.mp4";
    auto made = thumbTestRun(maker);
    ASSERT_EQ(made.size(), 60u);
    for (size_t i = 0; i < made.size(); ++i) EXPECT_NEAR(made[i].time.seconds, double(i), 1e-3);
    // testsrc2's picture is not flat: a scaled picture has many colours, an unscaled buffer would be one.
    const auto& image = *made[10].image;
    std::set<uint32_t> colours;
    for (int y = 0; y < image.pixelsHigh(); y += 4)
        for (int x = 0; x < image.pixelsWide(); x += 4) colours.insert(image.pixels()[y * image.pixelsWide() + x]);
    EXPECT_GT(colours.size(), 8u);
}

TEST(ThumbnailMaker, AQuitInTheMiddleStopsTheRunAndKeepsWhatWasMade) {
    auto maker = thumbTestMaker("tiny_3h.mkv");
    ASSERT_TRUE(maker) << "missing fixture tiny_3h.mkv";
    std::promise<std::vector<Thumbnail>> done;
    auto result = done.get_future();
    maker->start([&done](std::vector<Thumbnail> made) { done.set_value(std::move(made)); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (maker->thumbnails().size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    maker->cancel();
    EXPECT_FALSE(maker->isRunning());  // cancel returns only once the run has ended
    ASSERT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    auto made = result.get();
    EXPECT_GE(made.size(), 3u);
    EXPECT_LT(made.size(), 250u);
    EXPECT_EQ(made.size(), maker->thumbnails().size());

    // The request stays: a later start hands back the same pictures at once.
    auto again = thumbTestRun(maker);
    EXPECT_EQ(again.size(), made.size());
    EXPECT_TRUE(maker->quitRequested());
}

TEST(ThumbnailMaker, APictureSizeChangeMidwayIsScaledFromTheNewSize) {
    auto maker = thumbTestMaker("size_change.ts");
    ASSERT_TRUE(maker) << "missing fixture size_change.ts";
    auto made = thumbTestRun(maker);
    ASSERT_GE(made.size(), 18u);
    int red = 0, blue = 0;
    for (const auto& t : made) {
        ASSERT_EQ(t.image->pixelsWide(), 113);
        ASSERT_EQ(t.image->pixelsHigh(), 64);
        // Every pixel of the picture is the one flat colour of its half of the stream.
        for (int y : {0, 32, 63})
            for (int x : {0, 56, 112}) {
                auto c = t.image->pixel(x, y);
                if (t.time.seconds < 9.9) {
                    EXPECT_GT(c.red, 0.8) << t.time.seconds;
                    EXPECT_LT(c.blue, 0.2) << t.time.seconds;
                } else {
                    EXPECT_GT(c.blue, 0.8) << t.time.seconds;
                    EXPECT_LT(c.red, 0.2) << t.time.seconds;
                }
            }
        (t.time.seconds < 9.9 ? red : blue)++;
    }
    EXPECT_GE(red, 9);
    EXPECT_GE(blue, 9);
}

TEST(ThumbnailMaker, NoMakerForMediaThatCannotBeOpenedAgain) {
    const auto dir = testsupport::makeTempDir("thumb");
    const auto path = dir / "gone.mp4";
    std::filesystem::copy_file(testsupport::fixture("thumbnails/hd_60s.mp4"), path);
    auto asset = FFMovieAsset::make(platform::URL::fileURL(path), nullptr, false);
    ASSERT_TRUE(asset);
    std::filesystem::remove(path);
    EXPECT_EQ(FFThumbnailMaker::make(asset), nullptr);
}

}  // namespace
