// The engine over a network film read through the disk cache, from a loopback server of the test: closing while the
// server has gone silent returns at once, and a seek stops the read-ahead and restarts it, a moment later, at the
// first byte after the new place that is not cached.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "application/engine/input/FFCache.h"
#include "application/engine/input/tests/RangeServer.h"
#include "application/engine/playback/tests/EngineTestSupport.h"

using namespace tavren;
using namespace testengine;
using Steady = std::chrono::steady_clock;

namespace {

class EngineCache : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        FFMovieAsset::setCacheContextFactory(makeDiskCacheContextFactory());
    }
    void TearDown() override {
        EngineFixture::TearDown();
        FFMovieAsset::setCacheContextFactory(nullptr);
        FFNetworkTimeouts::set(15, 30);
    }
    // Opens the film the server serves, through the disk cache.
    bool openServed(cachetest::RangeServer& server) {
        auto url = platform::URL::make(server.url("film.mp4"));
        if (!url) return false;
        auto asset = FFMovieAsset::make(*url, nullptr, true);
        if (!asset) return false;
        cached = std::dynamic_pointer_cast<FFCacheFormatContext>(asset->formatContext());
        sink = std::make_shared<FFVideoSink>();
        player = FFMoviePlayer::make(asset, sink);
        if (!player->prepare()) return false;
        sink->startDisplay(60);
        return true;
    }
    // Moves the virtual clock on at about real time for `seconds`, whatever the engine does.
    void runFreely(double seconds) {
        const auto end = Steady::now() + std::chrono::duration<double>(seconds);
        while (Steady::now() < end) {
            testaudio::advanceOneBuffer(*clock);
            std::this_thread::sleep_for(std::chrono::microseconds(10700));
        }
    }
    bool seekAndWait(double time) {
        std::atomic<bool> done{false};
        player->seek(time, FFSeekInfo::Precision::keyframe, std::nullopt, [&](bool) { done.store(true); });
        // The seek ends once its picture is shown: the clock moves on meanwhile.
        const bool finished = runUntil([&] { return done.load(); }, 20, 20);
        settle();
        return finished;
    }
    std::shared_ptr<FFCacheFormatContext> cached;
};

std::string film() { return testsupport::readFile(testsupport::fixture("playback/gop2s_12s.mp4")); }

}  // namespace

// The server stops answering while the film plays (the demuxer and the read-ahead wait on it): close still returns
// at once, not after the network time-outs (3 s here; the bound leaves room for a loaded machine under the
// sanitizers).
TEST_F(EngineCache, ClosingWhileTheServerIsSilentReturnsAtOnce) {
    ASSERT_TRUE(std::filesystem::exists(testsupport::fixture("playback/gop2s_12s.mp4")));
    FFNetworkTimeouts::set(3, 3);
    cachetest::RangeServer server(film(), {.bytesPerSecond = 40000, .dropFirstAt = std::nullopt});
    ASSERT_TRUE(openServed(server));
    ASSERT_TRUE(cached) << "the film did not open through the disk cache";
    server.stall();
    player->setRate(1);
    runFreely(1.0);
    ASSERT_LT(cached->cache()->cachedBytes(), cached->cache()->fileSize()) << "the whole film came before the stall";

    const auto start = Steady::now();
    player->close();
    const double took = std::chrono::duration<double>(Steady::now() - start).count();
    EXPECT_LT(took, 2.0) << "close took " << took << " s";
}

// A seek back into what is cached: the read-ahead that was filling further on stops, and 0.3 s after the seek it
// starts again at the first byte after the new place that is not cached.
TEST_F(EngineCache, ASeekRestartsTheReadAheadAtTheNewPlace) {
    ASSERT_TRUE(std::filesystem::exists(testsupport::fixture("playback/gop2s_12s.mp4")));
    const std::string bytes = film();
    cachetest::RangeServer server(bytes, {.bytesPerSecond = 30000, .dropFirstAt = std::nullopt});
    ASSERT_TRUE(openServed(server));
    ASSERT_TRUE(cached) << "the film did not open through the disk cache";
    auto& cache = *cached->cache();

    // Far on first: the read-ahead follows there.
    ASSERT_TRUE(seekAndWait(9.0));
    ASSERT_TRUE(waitFor([&] { return cache.fillPosition() && *cache.fillPosition() > int64_t(bytes.size()) / 2; }, 5))
        << "the read-ahead never went on from the far place";
    auto ranges = cache.loadedByteRanges();
    ASSERT_GE(ranges.size(), 2u);
    ASSERT_EQ(ranges[0].first, 0);

    // Back to the start, which is cached: the first uncached byte after it is the end of the first range.
    const size_t requestsBefore = server.requestStarts().size();
    const auto seekStart = Steady::now();
    ASSERT_TRUE(seekAndWait(0.0));
    const int64_t gap = cache.loadedByteRanges()[0].second;
    ASSERT_LT(gap, int64_t(bytes.size()));
    std::optional<double> restartedAfter;
    ASSERT_TRUE(waitFor([&] {
        const auto starts = server.requestStarts();
        for (size_t i = requestsBefore; i < starts.size(); ++i)
            if (starts[i] == gap) {
                restartedAfter = std::chrono::duration<double>(Steady::now() - seekStart).count();
                return true;
            }
        return false;
    }, 5)) << "no read-ahead from byte " << gap << " after the seek";
    EXPECT_GE(*restartedAfter, 0.29);
    ASSERT_TRUE(cache.fillPosition());
    EXPECT_GE(*cache.fillPosition(), gap);
    EXPECT_LT(*cache.fillPosition(), int64_t(bytes.size()) / 2);
}
