// The AVI indexer: which indexes count as incomplete, an AVI without any index made seekable to the frame through the
// engine, a file followed while it is written, a network AVI left alone, and a stop during a pause for more data.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "application/engine/input/tests/RangeServer.h"
#include "application/engine/playback/FFAVIIndexer.h"
#include "application/engine/playback/tests/EngineTestSupport.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace tavren;
using namespace testengine;

namespace {

constexpr int kAviFrames = 1220;  // 48.8 s at 25 fps, a key frame every second

bool aviIndexerWait(const std::function<bool()>& predicate, double seconds = 120) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return predicate();
}

struct AviVideoIndex {
    int entries = 0, keys = 0;
};
AviVideoIndex aviVideoIndex(const std::shared_ptr<FFMovieAsset>& asset) {
    AviVideoIndex result;
    AVStream* st = asset->mainVideoTrack()->stream();
    std::lock_guard<std::mutex> demux(asset->formatContext()->demuxMutex());
    result.entries = avformat_index_get_entries_count(st);
    for (int i = 0; i < result.entries; ++i)
        if (avformat_index_get_entry(st, i)->flags & AVINDEX_KEYFRAME) ++result.keys;
    return result;
}

TEST(AVIIndexerDecision, AnIndexCountsAsIncompleteWhenManyOrMostEntriesAreMissing) {
    struct Case {
        int64_t entries, frames;
        bool index;
    } cases[] = {{1220, 1220, false}, {1200, 1220, false}, {900, 950, true},   {0, 1220, true},
                 {999, 1020, true},   {1000, 1030, false}, {1000, 1031, true}, {5, 0, false},
                 {0, 0, false},       {1300, 1220, false}};
    for (const auto& c : cases)
        EXPECT_EQ(FFAVIIndexer::needsIndexing(c.entries, c.frames), c.index) << c.entries << "/" << c.frames;
}

class AVIIndexer : public EngineFixture {
protected:
    bool seekTo(double time, FFSeekInfo::Precision precision) {
        std::atomic<bool> done{false};
        player->seek(time, precision, std::nullopt, [&](bool) { done = true; });
        return runUntil([&] { return done.load() && player->context->commandCount.load() == 0; }, 2, 10);
    }
};

TEST_F(AVIIndexer, AnAVIWithoutIndexBecomesSeekableToTheFrame) {
    if (!open("noindex_1220.avi")) GTEST_FAIL() << "fixture playback/noindex_1220.avi missing";
    EXPECT_LE(aviVideoIndex(player->asset).entries, 1);  // FFmpeg knows at most where the first picture is
    auto indexer = FFAVIIndexer::make(player->asset);
    player->indexer = indexer;
    indexer->start();
    EXPECT_TRUE(indexer->needIndexing());
    // Seeks while the index grows: the engine's demuxer calls and the additions take turns (checked under the
    // ThreadSanitizer); where such a seek lands depends on how far indexing got.
    for (double t : {20.0, 40.0, 5.0}) ASSERT_TRUE(seekTo(t, FFSeekInfo::Precision::keyframe));
    ASSERT_TRUE(aviIndexerWait([&] { return !indexer->isIndexing(); }));
    const auto index = aviVideoIndex(player->asset);
    EXPECT_EQ(index.entries, kAviFrames);
    EXPECT_EQ(index.keys, 49);  // 0, 1, ... 48 s

    sink->clearRecords();
    ASSERT_TRUE(seekTo(30.2, FFSeekInfo::Precision::frame));
    // The pictures reach the sink from the output's own thread (late on a slow machine).
    runUntil([&] { return !sink->shown().empty() && std::fabs(sink->shown().back().time - 30.2) < 0.001; }, 0, 10);
    auto received = sink->received();
    ASSERT_FALSE(received.empty());
    EXPECT_NEAR(received.front().time, 30.0, 0.001);  // decoding starts at the key frame before
    EXPECT_TRUE(received.front().keyFrame);
    auto shown = sink->shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_NEAR(shown.back().time, 30.2, 0.001);
    EXPECT_NEAR(player->currentTime(), 30.2, 0.001);
}

// A copy of the fixture written in pieces while it is open: the indexer waits for each piece and indexes it.
TEST(AVIIndexerFile, AFileIsFollowedWhileItIsWrittenAndAStopEndsAPause) {
    const auto source = testsupport::fixture("playback/noindex_1220.avi");
    ASSERT_TRUE(std::filesystem::exists(source)) << "missing fixture " << source;
    const std::string bytes = testsupport::readFile(source);
    const auto path = testsupport::makeTempDir("avi") / "growing.avi";
    std::ofstream out(path, std::ios::binary);
    const size_t first = bytes.size() * 4 / 10;
    out.write(bytes.data(), std::streamsize(first));
    out.flush();

    auto asset = FFMovieAsset::make(platform::URL::fileURL(path), nullptr, false);
    ASSERT_TRUE(asset);
    auto indexer = FFAVIIndexer::make(asset);
    indexer->start();
    ASSERT_TRUE(indexer->isIndexing());
    // The first 40 % is indexed, and the indexer then waits for more.
    ASSERT_TRUE(aviIndexerWait([&] { return aviVideoIndex(asset).entries > kAviFrames / 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int partial = aviVideoIndex(asset).entries;
    EXPECT_LT(partial, kAviFrames / 2);
    EXPECT_TRUE(indexer->isIndexing());

    for (size_t at = first; at < bytes.size();) {
        const size_t piece = std::min(bytes.size() - at, bytes.size() / 5);
        out.write(bytes.data() + at, std::streamsize(piece));
        out.flush();
        at += piece;
        const int before = aviVideoIndex(asset).entries;
        ASSERT_TRUE(aviIndexerWait([&] { return aviVideoIndex(asset).entries > before || !indexer->isIndexing(); }));
    }
    ASSERT_TRUE(aviIndexerWait([&] { return !indexer->isIndexing(); }));
    EXPECT_EQ(aviVideoIndex(asset).entries, kAviFrames);
    EXPECT_EQ(aviVideoIndex(asset).keys, 49);

    // A second file cut short: the indexer pauses for more, and a stop ends the pause.
    const auto cut = testsupport::makeTempDir("avi") / "cut.avi";
    testsupport::writeFile(cut, bytes.substr(0, bytes.size() / 2));
    auto cutAsset = FFMovieAsset::make(platform::URL::fileURL(cut), nullptr, false);
    ASSERT_TRUE(cutAsset);
    auto waiting = FFAVIIndexer::make(cutAsset);
    waiting->start();
    ASSERT_TRUE(aviIndexerWait([&] { return aviVideoIndex(cutAsset).entries > kAviFrames / 3; }));
    EXPECT_TRUE(waiting->isIndexing());
    waiting->stop();
    EXPECT_FALSE(waiting->isIndexing());
    const int stoppedAt = aviVideoIndex(cutAsset).entries;
    EXPECT_LT(stoppedAt, kAviFrames * 6 / 10);
}

TEST(AVIIndexerFile, ANetworkAVIIsNeverIndexed) {
    const auto source = testsupport::fixture("playback/noindex_1220.avi");
    ASSERT_TRUE(std::filesystem::exists(source)) << "missing fixture " << source;
    cachetest::RangeServer server(testsupport::readFile(source), {});
    auto url = platform::URL::make(server.url("movie.avi"));
    ASSERT_TRUE(url);
    auto asset = FFMovieAsset::make(*url, nullptr, false);
    ASSERT_TRUE(asset);
    auto indexer = FFAVIIndexer::make(asset);
    indexer->start();
    EXPECT_TRUE(indexer->needIndexing());
    EXPECT_FALSE(indexer->isIndexing());
    EXPECT_EQ(indexer->addedEntries(), 0);
}

TEST(AVIIndexerFile, AnAVIWithItsIndexIsLeftAlone) {
    const auto dir = testsupport::makeTempDir("avi");
    const auto path = dir / "indexed.avi";
    ASSERT_EQ(testsupport::runCommand("ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "
                                      "testsrc2=size=64x48:rate=25:duration=4 -c:v mpeg4 -g 25 '" +
                                      path.string() + "'"),
              0);
    auto asset = FFMovieAsset::make(platform::URL::fileURL(path), nullptr, false);
    ASSERT_TRUE(asset);
    auto indexer = FFAVIIndexer::make(asset);
    indexer->start();
    EXPECT_FALSE(indexer->needIndexing());
    EXPECT_FALSE(indexer->isIndexing());
}

}  // namespace
