// The disk cache of network media against a loopback HTTP server of the test (ranges, throttling, a dropped
// connection, a stall, a request log).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "application/engine/input/FFCache.h"
#include "application/engine/input/FFMedia.h"
#include "application/engine/input/NetworkServers.h"
#include "application/engine/input/tests/MediaFixtures.h"
#include "application/engine/input/tests/CacheFolderBytes.h"
#include "application/engine/input/tests/RangeServer.h"
#include "platform/testsupport/TestSupport.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace tavren;
using namespace std::chrono_literals;
using cachetest::RangeServer;
using cachetest::folderBytes;

namespace {

// Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
// string instead of an error, so the tests name their fixture with REQUIRE_FIXTURE before calling
// this.
std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The result of make is dereferenced unchecked, so the text has to be a URL that parses.
platform::URL urlOf(const std::string& text) { return *platform::URL::make(text); }

// Waits (generously) until the cache holds the whole file.
bool waitForWholeFile(FFCache& cache) {
    // Polls 3000 times with 10 ms between, so it gives up after 30 seconds at the earliest.
    for (int i = 0; i < 3000; ++i) {
        const auto ranges = cache.loadedByteRanges();
        // Ranges are half-open, so a whole file of 1000 bytes is the single range 0 to 1000. Two
        // or more runs mean that a gap is still to be fetched, even when the last one reaches the
        // end.
        if (ranges.size() == 1 && ranges[0].first == 0 && ranges[0].second == cache.fileSize()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Moves the cache's own read offset to `from` and leaves it at the end of the file. A read may
// return fewer bytes than asked; the loop appends whatever came and asks again.
std::string readAll(FFCache& cache, int64_t from) {
    EXPECT_EQ(cache.seek(from, SEEK_SET), from);
    std::string bytes;
    std::vector<uint8_t> buffer(70000);
    while (true) {
        const int count = cache.read(buffer.data(), int(buffer.size()));
        // Zero and negative counts both end the loop, but only AVERROR_EOF passes. On another
        // error the bytes gathered so far are still returned, so the caller's comparison fails as
        // well.
        if (count <= 0) {
            EXPECT_EQ(count, AVERROR_EOF);
            break;
        }
        bytes.append(reinterpret_cast<const char*>(buffer.data()), size_t(count));
    }
    return bytes;
}

// Whether every cached byte equals the file.
bool cachedBytesMatch(FFCache& cache, const std::string& file) {
    // Reads by position through readCached and goes only over the ranges the cache reports. With
    // no ranges at all the answer is true, so a caller needs its own check that something was
    // cached.
    std::vector<uint8_t> buffer(65536);
    for (const auto& [start, end] : cache.loadedByteRanges())
        for (int64_t at = start; at < end;) {
            // Each request is cut to the buffer: a run from 0 to 150000 is asked for as 65536,
            // 65536 and 18928 bytes when every read comes back full. After a short read the loop
            // simply goes on from where it stopped.
            const int count = cache.readCached(buffer.data(), at, int(std::min<int64_t>(end - at, 65536)));
            // A byte that is listed as cached but can't be read counts as a mismatch, which also
            // keeps the loop from standing still on a count of zero. Bytes past the end of the
            // file differ too, because compare then has fewer characters on the file's side.
            if (count <= 0 || file.compare(size_t(at), size_t(count), reinterpret_cast<const char*>(buffer.data()),
                                           size_t(count)) != 0)
                return false;
            at += count;
        }
    return true;
}

// Reads every packet; the status that ended the run and the packet count.
std::pair<FFReadStatus, int> readEveryPacket(FFFormatContextProtocol& context,
                                             const std::function<void()>& afterEach = {}) {
    int packets = 0;
    // The guard bounds the loop should the context neither deliver an end nor fail; the status
    // returned is then none, which no caller takes for the end of the file.
    for (int guard = 0; guard < 1000000; ++guard) {
        FFReadStatus status = FFReadStatus::none;
        auto frame = context.readFrame(status);
        if (frame) ++packets;
        // Runs on every turn, also on the one that ends the run, so a check made here sees the
        // state after the last read too.
        if (afterEach) afterEach();
        // A turn without a frame ends the run only at the end of the file or on a failure. With
        // another status it is tried again and not counted.
        if (!frame && (status == FFReadStatus::endOfFile || status == FFReadStatus::failed)) return {status, packets};
    }
    return {FFReadStatus::none, packets};
}

// The count expected of cached playback, taken from the same fixture opened as a local file with
// no cache between. If that open fails the result is -1, which no packet count equals or falls
// below, so the comparisons fail instead of passing by chance.
int directPacketCount(const std::string& name) {
    auto plain = FFFormatContext::make(platform::URL::fileURL(mediatest::fixture(name)), nullptr);
    return plain ? readEveryPacket(*plain).second : -1;
}

}  // namespace

TEST(FFCache, SeeksFollowFFmpegsContract) {
    REQUIRE_FIXTURE("h264_aac.mp4");
    const std::string file = fileBytes(mediatest::fixture("h264_aac.mp4"));
    RangeServer server(file, {});
    auto cache = FFCache::make(urlOf(server.url("a.mp4")), nullptr);
    ASSERT_TRUE(cache);
    const auto size = int64_t(file.size());
    ASSERT_EQ(cache->fileSize(), size);
    // `result` is what seek returns, an error code included; `offsetAfter` is where the cache must
    // then stand.
    struct Case {
        int64_t offset;
        int whence;
        int64_t result;
        int64_t offsetAfter;
    };
    // The cases share one cache and run in order, each starting from the offset the one before
    // left. From size - 1, a step of -10 gives size - 11; from there a step of -size would land at
    // -11 and is refused with EINVAL. A refused seek and a size query both leave the offset alone.
    // The end itself is a valid target, one byte further is not.
    const Case cases[] = {
        {0, AVSEEK_SIZE, size, 0},
        {size, SEEK_SET, size, size},
        {size + 1, SEEK_SET, AVERROR_HTTP_OTHER_4XX, size},
        {-1, SEEK_SET, AVERROR(EINVAL), size},
        {-1, SEEK_END, size - 1, size - 1},
        {-10, SEEK_CUR, size - 11, size - 11},
        {-size, SEEK_CUR, AVERROR(EINVAL), size - 11},
        {2, SEEK_END, AVERROR_HTTP_OTHER_4XX, size - 11},
        {5, SEEK_SET, 5, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cache->seek(c.offset, c.whence), c.result) << c.offset << " whence " << c.whence;
        EXPECT_EQ(cache->offset(), c.offsetAfter) << c.offset << " whence " << c.whence;
    }
}

TEST(FFCache, CachedReadsNeverGoBackToTheServer) {
    REQUIRE_FIXTURE("multi.mkv");
    const std::string file = fileBytes(mediatest::fixture("multi.mkv"));
    RangeServer server(file, {});
    auto cache = FFCache::make(urlOf(server.url("m.mkv")), nullptr, nullptr, {std::nullopt, 16384});
    ASSERT_TRUE(cache);
    cache->start();
    ASSERT_TRUE(waitForWholeFile(*cache));
    // Taken once the whole file is cached and compared after three reads that start in the middle,
    // at 0 and at an odd offset. One more request would mean that bytes already on disk were
    // fetched again.
    const auto requests = server.requestStarts().size();
    EXPECT_EQ(readAll(*cache, int64_t(file.size()) / 2), file.substr(file.size() / 2));
    EXPECT_EQ(readAll(*cache, 0), file);
    EXPECT_EQ(readAll(*cache, 1234), file.substr(1234));
    EXPECT_EQ(server.requestStarts().size(), requests);
    EXPECT_TRUE(cachedBytesMatch(*cache, file));
}

TEST(FFCache, AMissRestartsTheFillerThere) {
    REQUIRE_FIXTURE("multi.mkv");
    const std::string file = fileBytes(mediatest::fixture("multi.mkv"));
    // Slow enough that the filler is far from the end when the reader jumps there.
    RangeServer server(file, {.bytesPerSecond = 200000, .dropFirstAt = std::nullopt});
    auto cache = FFCache::make(urlOf(server.url("m.mkv")), nullptr, nullptr, {std::nullopt, 16384});
    ASSERT_TRUE(cache);
    cache->start();
    // Multiplied before it is divided, so the integer division loses less than one byte.
    const int64_t target = int64_t(file.size()) * 7 / 10;
    ASSERT_EQ(cache->seek(target, SEEK_SET), target);
    std::vector<uint8_t> buffer(1000);
    const int count = cache->read(buffer.data(), int(buffer.size()));
    // The read may return fewer than 1000 bytes, so only the `count` bytes that came are compared.
    ASSERT_GT(count, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), size_t(count)),
              file.substr(size_t(target), size_t(count)));
    const auto starts = server.requestStarts();
    // A request has to begin exactly at the jump target. Had the filler just carried on from the
    // head until it got there, the bytes read would be the same but this offset would be missing
    // from the log.
    EXPECT_NE(std::find(starts.begin(), starts.end(), target), starts.end());
    // The bytes before the jump were never all fetched: the cache holds two runs.
    const auto ranges = cache->loadedByteRanges();
    // front() below needs a range to look at, and cachedBytesMatch would accept an empty cache.
    ASSERT_FALSE(ranges.empty());
    EXPECT_TRUE(ranges.front().first > 0 || ranges.size() >= 2);
    EXPECT_TRUE(cachedBytesMatch(*cache, file));
}

TEST(FFCacheRange, TimeRangesOfAConstantRateFile) {
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, double>> keyFrames;
        std::vector<std::pair<int64_t, int64_t>> bytes;
        std::vector<std::pair<double, double>> expected;  // start, end
    };
    // The file is 1000 bytes and 10 seconds, so without key frames 100 bytes are one second and
    // the run 250 to 500 covers 2.5 to 5 s. With byte 100 at 5 s, the run 20 to 80 covers 1 to 4
    // s, at 0.05 s a byte. The run 550 to 1000 already starts at the cap of 10 s, has no length
    // left and gives no range. Overlapping runs come out separately, not merged.
    const Case cases[] = {
        {"half fetched", {}, {{0, 500}}, {{0, 5}}},
        {"two runs", {}, {{250, 500}, {750, 1000}}, {{2.5, 5}, {7.5, 10}}},
        {"the end reaches the duration", {}, {{900, 1000}}, {{9, 10}}},
        {"nothing", {}, {}, {}},
        // Below the first key frame the scale is a straight line; above it the steep slope before the key frame
        // carries on, capped by the next entry.
        {"key frames bend the scale", {{100, 5}}, {{0, 100}, {20, 80}, {550, 1000}}, {{0, 5}, {1, 4}}},
        {"an empty run", {}, {{300, 300}}, {}},
    };
    for (const auto& c : cases) {
        FFCacheRange range(1000, 10);
        for (const auto& [position, time] : c.keyFrames) range.trackKeyFrame(position, time);
        const auto ranges = range.timeRanges(c.bytes);
        // The sizes are asserted first because the loop below indexes both lists with the same
        // `i`.
        ASSERT_EQ(ranges.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < ranges.size(); ++i) {
            EXPECT_NEAR(ranges[i].start.seconds, c.expected[i].first, 1e-9) << c.name;
            EXPECT_NEAR(ranges[i].start.seconds + ranges[i].duration.seconds, c.expected[i].second, 1e-9) << c.name;
        }
    }
    // Key frames out of the file or with no time are ignored.
    FFCacheRange range(1000, 10);
    range.trackKeyFrame(-1, 3);
    range.trackKeyFrame(2000, 3);
    range.trackKeyFrame(100, std::nan(""));
    EXPECT_NEAR(range.timeAt(500), 5, 1e-9);
    // The two entries are the ones a range begins with: byte 0 at 0 s and byte 1000 at 10 s. They
    // alone put byte 500 at 5 s, so the three calls above changed nothing.
    EXPECT_EQ(range.entryCount(), 2u);
}

TEST(FFCacheRange, TheEstimateBlendsTheSlopesAroundTheEntryBelow) {
    struct Case {
        const char* name;
        std::pair<int64_t, double> keyFrame;
        int64_t offset;
        double expected;
    };
    // The blended case in numbers: offset 750 lies between entries 0 and 1000 around the key frame
    // at 500, so the slope before it weighs 0.25 and the one after it 0.75. That makes 0.25 ×
    // 0.004 + 0.75 × 0.016 = 0.013 s a byte, and 2 + 250 × 0.013 = 5.25. In the capped case the
    // same sum comes to about 16.5 s, beyond the next entry's 10 s.
    const Case cases[] = {
        {"below the first key frame: a straight line", {100, 5}, 50, 2.5},
        {"at a key frame: its time", {100, 5}, 100, 5},
        {"capped by the next entry", {100, 5}, 550, 10},
        {"blended", {500, 2}, 750, 5.25},  // slopes 0.004 before and 0.016 after, weighted by the distances
        {"past the end: the duration", {500, 2}, 5000, 10},
    };
    for (const auto& c : cases) {
        FFCacheRange range(1000, 10);
        range.trackKeyFrame(c.keyFrame.first, c.keyFrame.second);
        EXPECT_NEAR(range.timeAt(c.offset), c.expected, 1e-9) << c.name;
    }
}

TEST(FFCacheRange, KeyFramesOfOneWindowAddOneEntryAtMost) {
    // The last argument is the list of cached byte ranges. A key frame inside one of them is
    // learnt only when it adds something to the table, one outside them regardless.
    const std::vector<std::pair<int64_t, int64_t>> whole = {{0, 1000}};
    FFCacheRange range(1000, 100);
    range.trackKeyFrame(100, 30, whole);  // the estimate (10 s) is far off: learnt
    EXPECT_EQ(range.entryCount(), 3u);
    EXPECT_NEAR(range.timeAt(100), 30, 1e-9);
    range.trackKeyFrame(150, 35, whole);  // same 10-second window as the last entry
    EXPECT_EQ(range.entryCount(), 3u);
    // The estimate comes from the entry at byte 100: slopes of 0.3 before and about 0.078 after,
    // weighted 0.4 and 0.6, make about 0.167 s a byte. 30 + 500 × 0.167 is about 113 s, cut to the
    // 100 s of the last entry and so far from 62.
    range.trackKeyFrame(600, 62, whole);  // a new window, estimate 100 s: learnt
    EXPECT_EQ(range.entryCount(), 4u);
    // At 63 s this is only one second after the entry just learnt, so inside a cached range it
    // would fall into that entry's window.
    range.trackKeyFrame(700, 63, {});  // outside every cached range: always learnt
    EXPECT_EQ(range.entryCount(), 5u);

    FFCacheRange close(1000, 100);
    close.trackKeyFrame(500, 52, whole);  // estimate 50 s, within the frame's 5-second window
    EXPECT_EQ(close.entryCount(), 2u);
    close.trackKeyFrame(500, 80, {});  // an offset already in the table keeps its time
    close.trackKeyFrame(500, 90, {});
    // The first call with no cached ranges adds byte 500 at 80 s and the second finds it there.
    // The answer is therefore neither 90 nor the 50 s of the straight line.
    EXPECT_NEAR(close.timeAt(500), 80, 1e-9);
}

TEST(FFCacheFormatContext, DownloadsReportTheirRangesOncePerSecondOfMediaReached) {
    REQUIRE_FIXTURE("h264_aac.mp4");
    const std::string file = fileBytes(mediatest::fixture("h264_aac.mp4"));
    RangeServer::Behaviour slow;
    slow.bytesPerSecond = 200000;  // the download outlasts the open by some tenths of a second
    RangeServer server(file, slow);
    FFCacheOptions options;
    options.chunkSize = 4096;  // some twenty chunks for a two-second film
    auto context = FFCacheFormatContext::make(urlOf(server.url("clip.mp4")), nullptr, nullptr, options);
    ASSERT_TRUE(context);
    // Guards `reports`, which the handler fills while downloads go on and the test reads from its
    // own thread.
    std::mutex mutex;
    std::vector<std::vector<TimeRange>> reports;
    context->setLoadedRangeHandler([&](const std::vector<TimeRange>& ranges) {
        std::lock_guard<std::mutex> guard(mutex);
        reports.push_back(ranges);
    });
    // Nothing here calls start(): the context sets its cache filling itself.
    ASSERT_TRUE(waitForWholeFile(*context->cache()));
    // Held to the end of the test, so a late report can't grow the vector while back() is being
    // looked at.
    std::lock_guard<std::mutex> guard(mutex);
    ASSERT_FALSE(reports.empty());
    // One report when the handler is set, at most one per whole second (0, 1, 2) and one at the end of the file.
    EXPECT_LE(reports.size(), 5u);
    ASSERT_EQ(reports.back().size(), 1u);
    EXPECT_NEAR(reports.back()[0].start.seconds, 0, 1e-9);
    // The duration to compare with comes from a plain open of the local file, so the check doesn't
    // lean on what the cached context says of itself.
    auto plain = FFFormatContext::make(platform::URL::fileURL(mediatest::fixture("h264_aac.mp4")), nullptr);
    ASSERT_TRUE(plain);
    EXPECT_NEAR(reports.back()[0].duration.seconds, plain->duration(), 1e-6);
}

TEST(FFCacheFormatContext, BytesReadWhileASeekPreparesLeaveTheReportedRangesAlone) {
    REQUIRE_FIXTURE("h264_aac.mp4");
    const std::string file = fileBytes(mediatest::fixture("h264_aac.mp4"));
    RangeServer::Behaviour slow;
    slow.bytesPerSecond = 80000;  // the filler is still near the head when the seek begins
    RangeServer server(file, slow);
    FFCacheOptions options;
    options.chunkSize = 4096;
    auto context = FFCacheFormatContext::make(urlOf(server.url("clip.mp4")), nullptr, nullptr, options);
    ASSERT_TRUE(context);
    std::mutex mutex;
    std::vector<std::vector<TimeRange>> reports;
    context->setLoadedRangeHandler([&](const std::vector<TimeRange>& ranges) {
        std::lock_guard<std::mutex> guard(mutex);
        reports.push_back(ranges);
    });
    // The engine's seek holds the cache; a read then goes to the server and its bytes are kept, unreported.
    context->setIgnoreCache(true);
    auto cache = context->cache();
    size_t before;
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Counted only after reports have been held back, so those of the download before the seek
        // are already included and a later difference can only come from the seek's own read.
        before = reports.size();
    }
    // The read takes 4096 of the last 8192 bytes, so it stays clear of the end of the file and of
    // the head that the filler is working on.
    const int64_t far = int64_t(file.size()) - 8192;
    ASSERT_EQ(cache->seek(far, SEEK_SET), far);
    std::vector<uint8_t> buffer(4096);
    const int count = cache->read(buffer.data(), int(buffer.size()));
    ASSERT_GT(count, 0);
    // The bytes must have been kept although they are not reported: readCached has to find all
    // `count` of them at the same position.
    EXPECT_EQ(cache->readCached(buffer.data(), far, count), count);
    {
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_EQ(reports.size(), before);
    }
    // Once the seek is over, downloads report again, up to the whole file.
    context->setIgnoreCache(false);
    ASSERT_TRUE(waitForWholeFile(*cache));
    std::lock_guard<std::mutex> guard(mutex);
    ASSERT_GT(reports.size(), before);
    // A single range from 0 also shows that the gap between the head and the bytes read near the
    // end was closed, not just that the reports came back.
    ASSERT_EQ(reports.back().size(), 1u);
    EXPECT_NEAR(reports.back()[0].start.seconds, 0, 1e-9);
}

TEST(FFCacheFormatContext, AFileThreeTimesTheLimitNeverLeavesTheFolderAboveIt) {
    REQUIRE_FIXTURE("multi.mkv");
    const std::string file = fileBytes(mediatest::fixture("multi.mkv"));
    RangeServer server(file, {});
    // A third of the file can't hold the film, so playing it through forces segments out while
    // others are being written.
    const int64_t limit = int64_t(file.size()) / 3;
    auto context = FFCacheFormatContext::make(urlOf(server.url("m.mkv")), nullptr, nullptr, {limit, 16384});
    ASSERT_TRUE(context);
    const auto folder = *FFCacheFolder::processFolder();
    int64_t most = 0;
    // Runs after every packet and keeps the largest size seen. A measure that gives -1 changes
    // nothing, since `most` starts at 0.
    auto check = [&] { most = std::max(most, folderBytes(folder)); };
    auto [status, packets] = readEveryPacket(*context, check);
    EXPECT_EQ(status, FFReadStatus::endOfFile);
    EXPECT_EQ(packets, directPacketCount("multi.mkv"));
    // Sought back to the start and to the middle: the same packets again, still under the limit.
    for (double seconds : {0.0, 1.0}) {
        // Stream -1 makes the timestamp count in AV_TIME_BASE units, so 1.0 becomes one second.
        // AVSEEK_FLAG_BACKWARD asks for a key frame at or before that time. Evicted bytes have to
        // be fetched again on these passes, which puts the limit to the test from other offsets.
        ASSERT_GE(av_seek_frame(context->avFormatContext(), -1, int64_t(seconds * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD),
                  0);
        auto again = readEveryPacket(*context, check);
        EXPECT_EQ(again.first, FFReadStatus::endOfFile);
        EXPECT_GT(again.second, 0);
    }
    // Without this a folder that was empty or couldn't be measured would meet the upper bound
    // below for nothing.
    EXPECT_GT(most, 0);
    EXPECT_LE(most, limit);
    // The cache's own count is held to the limit as well, apart from the file sizes found on disk.
    EXPECT_LE(context->cache()->cachedBytes(), limit);
    EXPECT_TRUE(cachedBytesMatch(*context->cache(), file));
}

TEST(FFCacheFormatContext, PlaybackSurvivesAConnectionDroppedAtFortyPercent) {
    REQUIRE_FIXTURE("multi.mkv");
    const std::string file = fileBytes(mediatest::fixture("multi.mkv"));
    RangeServer server(file, {.bytesPerSecond = 0, .dropFirstAt = int64_t(file.size()) * 4 / 10});
    auto context = FFCacheFormatContext::make(urlOf(server.url("m.mkv")), nullptr, nullptr, {std::nullopt, 16384});
    ASSERT_TRUE(context);
    auto [status, packets] = readEveryPacket(*context);
    EXPECT_EQ(status, FFReadStatus::endOfFile);
    EXPECT_EQ(packets, directPacketCount("multi.mkv"));
    // The connection that was dropped and at least one more to fetch the rest. If the log showed a
    // single request, the drop would not have been exercised.
    EXPECT_GE(server.requestStarts().size(), 2u);
    ASSERT_TRUE(waitForWholeFile(*context->cache()));
    EXPECT_TRUE(cachedBytesMatch(*context->cache(), file));
}

TEST(FFCacheFormatContext, AStalledServerEndsPlaybackWithAnError) {
    REQUIRE_FIXTURE("multi.mkv");
    const std::string file = fileBytes(mediatest::fixture("multi.mkv"));
    RangeServer server(file, {.bytesPerSecond = 100000, .dropFirstAt = std::nullopt});
    // The open at this pace takes longer than the short time-outs allow a whole open: they are set for the reads.
    auto context = FFCacheFormatContext::make(urlOf(server.url("m.mkv")), nullptr, nullptr, {std::nullopt, 16384});
    ASSERT_TRUE(context);
    FFNetworkTimeouts::set(1, 1);
    // Only after the open, so the header and some packets are already there: playback has to
    // deliver those before it fails, hence the count above 0 and below the full one.
    server.stall();
    auto [status, packets] = readEveryPacket(*context);
    // The time-outs are set through a static call and outlast this context, so they are put back
    // before the checks and later tests get 15 and 30 again.
    FFNetworkTimeouts::set(15, 30);
    EXPECT_EQ(status, FFReadStatus::failed);
    EXPECT_GT(packets, 0);
    EXPECT_LT(packets, directPacketCount("multi.mkv"));
}

TEST(FFCacheFormatContext, ACancelEndsAWaitingRead) {
    REQUIRE_FIXTURE("multi.mkv");
    const std::string file = fileBytes(mediatest::fixture("multi.mkv"));
    RangeServer server(file, {.bytesPerSecond = 100000, .dropFirstAt = std::nullopt});
    auto context = FFCacheFormatContext::make(urlOf(server.url("m.mkv")), nullptr, nullptr, {std::nullopt, 16384});
    ASSERT_TRUE(context);
    server.stall();
    // Cancels from a second thread, since this one is inside readFrame by then. The 300 ms let
    // playback use up what was fetched and come to wait.
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        context->cancel();
    });
    auto [status, packets] = readEveryPacket(*context);  // would wait 30 s per stall without the cancel
    // Joined before the context goes out of scope, because the thread uses it by reference. A
    // std::thread destroyed without a join would end the process.
    canceller.join();
    EXPECT_EQ(status, FFReadStatus::failed);
}

TEST(FFCacheFolder, AStaleFolderGoesAndALiveOneStays) {
    const auto mine = *FFCacheFolder::processFolder();
    const auto root = FFCacheFolder::root();
    // The process's own folder sits directly under the root, so the sweep below does come across
    // it.
    ASSERT_EQ(mine.parent_path(), root);
    // Writes one byte, which is what the size check at the end of the test counts.
    auto touch = [](const std::filesystem::path& path) { std::ofstream(path) << "x"; };
    // Another running player: its lock is held.
    const auto live = root / FFCacheFolder::makeUUID();
    std::filesystem::create_directory(live);
    touch(live / FFCacheFolder::lockFileName);
    // flock ties a lock to the open file description, so one taken here through a separate open
    // stops the sweep's attempt just as another process's lock would. The descriptor has to stay
    // open until the checks are done, as closing it releases the lock.
    const int liveLock = ::open((live / FFCacheFolder::lockFileName).c_str(), O_RDWR);
    ASSERT_EQ(::flock(liveLock, LOCK_EX | LOCK_NB), 0);
    const auto liveSegment = live / FFCacheFolder::makeUUID();
    touch(liveSegment);
    // A player that is gone: nobody holds its lock.
    const auto stale = root / FFCacheFolder::makeUUID();
    std::filesystem::create_directory(stale);
    touch(stale / FFCacheFolder::lockFileName);
    touch(stale / FFCacheFolder::makeUUID());
    const auto staleEmpty = root / FFCacheFolder::makeUUID();
    std::filesystem::create_directory(staleEmpty);
    // Not ours: a folder that is not UUID-named, a file inside a stale folder with another name, a link to a
    // folder elsewhere that holds UUID-named files, a stray UUID-named link.
    const auto other = root / "notes";
    std::filesystem::create_directory(other);
    touch(other / FFCacheFolder::makeUUID());
    // A UUID name and no held lock make this folder look stale, but the file in it has a name the
    // cache doesn't give. That file has to survive.
    const auto strange = root / FFCacheFolder::makeUUID();
    std::filesystem::create_directory(strange);
    touch(strange / "keep.txt");
    const auto outside = root.parent_path() / "outside";
    std::filesystem::create_directory(outside);
    const auto outsideFile = outside / FFCacheFolder::makeUUID();
    touch(outsideFile);
    const auto link = root / FFCacheFolder::makeUUID();
    std::filesystem::create_directory_symlink(outside, link);
    const auto fileLink = root / FFCacheFolder::makeUUID();
    std::filesystem::create_symlink(outsideFile, fileLink);
    // Unlike the links above, this is a plain file with a UUID name lying directly in the root,
    // and it is expected to go.
    const auto strayFile = root / FFCacheFolder::makeUUID();
    touch(strayFile);
    touch(mine / FFCacheFolder::makeUUID());

    // The second argument is the folder to spare, here this process's own.
    FFCacheFolder::sweep(root, mine);

    EXPECT_TRUE(std::filesystem::exists(liveSegment));
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_FALSE(std::filesystem::exists(staleEmpty));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(other), {}), 1);
    EXPECT_TRUE(std::filesystem::exists(strange / "keep.txt"));
    EXPECT_TRUE(std::filesystem::exists(outsideFile));
    // is_symlink looks at the link itself; exists() would follow it and answer for the folder
    // outside.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_FALSE(std::filesystem::exists(strayFile));
    EXPECT_TRUE(std::filesystem::exists(outsideFile));
    EXPECT_EQ(folderBytes(mine), 1);  // our own folder is left alone
    ::close(liveLock);
}

TEST(FFCache, TwoPlayersKeepTheirOwnSegments) {
    REQUIRE_FIXTURE("multi.mkv");
    REQUIRE_FIXTURE("h264_aac.mp4");
    const std::string first = fileBytes(mediatest::fixture("multi.mkv"));
    const std::string second = fileBytes(mediatest::fixture("h264_aac.mp4"));
    RangeServer serverA(first, {}), serverB(second, {});
    auto a = FFCache::make(urlOf(serverA.url("a.mkv")), nullptr, nullptr, {std::nullopt, 16384});
    auto b = FFCache::make(urlOf(serverB.url("b.mp4")), nullptr, nullptr, {std::nullopt, 16384});
    ASSERT_TRUE(a && b);
    a->start();
    ASSERT_TRUE(waitForWholeFile(*a));
    // Starts only when the first cache is complete, so both sets of segments lie in the one
    // process folder while the second fills.
    b->start();
    ASSERT_TRUE(waitForWholeFile(*b));
    EXPECT_TRUE(cachedBytesMatch(*a, first));
    EXPECT_TRUE(cachedBytesMatch(*b, second));
    b.reset();  // the second player closes: its segments go, the first one's stay
    EXPECT_TRUE(cachedBytesMatch(*a, first));
    // An exact figure: with the second player closed, the folder may hold nothing but the first
    // file's bytes, each of them once.
    EXPECT_EQ(folderBytes(*FFCacheFolder::processFolder()), int64_t(first.size()));
}

// Two players starting at once: a folder a player makes is locked before any sweep can see it under its own name, so
// a sweep running all the while never takes a new folder for a stale one.
// The measure the bound tests trust, against a folder kept as the cache keeps it (the oldest segment goes before a
// write that would pass the limit, and a write may go to a segment with room; bursts of writes, then a pause, as
// when read-ahead catches up), read by a reader held up after every file: a segment read before it went and one read
// after it grew never add up past the limit.
TEST(FFCacheFolder, ItsMeasureNeverAddsSizesReadAtDifferentMoments) {
    const auto folder = testsupport::makeTempDir("cache-measure");
    // 16 pieces don't divide by 5, so the full folder is three segments of 5 and one of 1.
    // Evicting the oldest leaves 11 pieces and the newest segment then grows to 5 before another
    // is begun. A single pass that read the oldest before it went and the newest after it grew
    // could add up 5 + 5 + 5 + 5 = 20 pieces, though the folder never held more than 16.
    const int64_t piece = 4096, cap = 5 * piece, limit = 16 * piece;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const std::vector<char> bytes(size_t(piece), 'x');
        struct Segment {
            std::filesystem::path path;
            int fd;
            int64_t size;
        };
        // Oldest first: the front is evicted and the back written to.
        std::vector<Segment> segments;
        int64_t total = 0;
        for (int written = 0; !stop; ++written) {
            // Room is made before the write, not after it, so the files never add up to more than
            // `limit`, not even for a moment.
            if (total + piece > limit) {
                ::unlink(segments.front().path.c_str());
                ::close(segments.front().fd);
                total -= segments.front().size;
                segments.erase(segments.begin());
            }
            if (segments.empty() || segments.back().size >= cap) {
                const auto path = folder / FFCacheFolder::makeUUID();
                segments.push_back({path, ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600), 0});
            }
            // A failed or short write ends the writer, as `total` would no longer match the files.
            if (::write(segments.back().fd, bytes.data(), bytes.size()) != piece) break;
            segments.back().size += piece;
            total += piece;
            // Eight writes make a burst, seven short waits and then 2 ms. The pause is what lets
            // folderBytes see two passes that agree: with four files and 100 us after each, a pass
            // takes at least 0.4 ms, so two can fit.
            std::this_thread::sleep_for(written % 8 == 7 ? 2ms : 20us);
        }
        for (const auto& segment : segments) ::close(segment.fd);
    });
    int64_t most = 0;
    for (int i = 0; i < 5000 && most < limit; ++i) {  // the folder fills first
        most = folderBytes(folder);
        std::this_thread::sleep_for(1ms);
    }
    // The measure must reach the limit exactly once the folder is full. Otherwise the bound at the
    // end would also pass for a measure that reads too low.
    EXPECT_EQ(most, limit);
    for (const auto end = std::chrono::steady_clock::now() + 300ms; std::chrono::steady_clock::now() < end;)
        most = std::max(most, folderBytes(folder, 10, [] { std::this_thread::sleep_for(100us); }));
    // The writer has to be finished before the folder is removed, or it would go on making
    // segments there.
    stop = true;
    writer.join();
    EXPECT_LE(most, limit);
    std::filesystem::remove_all(folder);
}

TEST(FFCacheFolder, ANewFolderIsLockedBeforeASweepCanSeeIt) {
    // A root of its own, so the two sweepers can't touch the folder this process really uses. The
    // prefix keeps the name from being a plain UUID.
    const auto root = FFCacheFolder::root() / ("race-" + FFCacheFolder::makeUUID());
    std::filesystem::create_directories(root);
    std::atomic<bool> stop{false};
    std::vector<std::thread> sweepers;
    // The folder these sweeps are told to spare doesn't exist, so nothing but its lock protects a
    // new folder from them.
    for (int i = 0; i < 2; ++i)
        sweepers.emplace_back([&] {
            while (!stop) FFCacheFolder::sweep(root, root / "none");
        });
    int made = 0, kept = 0;
    std::vector<int> locks;
    const int count = 1500;
    for (int i = 0; i < count; ++i) {
        auto folder = FFCacheFolder::makeLockedFolder(root);
        // A folder that couldn't be made isn't counted, and the check of `made` against `count`
        // then fails.
        if (!folder) continue;
        ++made;
        // The descriptor holds the folder's lock and stays open until the sweepers have stopped;
        // closing it earlier would turn the folder into a stale one.
        locks.push_back(folder->second);
        if (std::filesystem::is_directory(folder->first) &&
            std::filesystem::exists(folder->first / FFCacheFolder::lockFileName))
            ++kept;
    }
    stop = true;
    for (auto& sweeper : sweepers) sweeper.join();
    EXPECT_EQ(made, count);
    EXPECT_EQ(kept, count);
    // Closing the descriptors releases the locks, so the sweep that follows finds the folders
    // stale and may clear them.
    for (int fd : locks) ::close(fd);
    FFCacheFolder::sweep(root, root / "none");
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

// The cache's size limit is the open's own: two opens with different limits, and a process-wide setting that
// says a third thing, each keep theirs.
TEST(FFCache, TheSizeLimitTravelsWithTheOpen) {
    REQUIRE_FIXTURE("h264_aac.mp4");
    RangeServer server(fileBytes(mediatest::fixture("h264_aac.mp4")), {});
    // The setting belongs to the whole process, so it is remembered here and put back at the end.
    const int64_t before = FFCacheSettings::sizeLimit();
    FFCacheSettings::setSizeLimit(int64_t(64) << 20);
    MediaOptions small{{FFFormatContext::cacheSizeLimitKey, int64_t(4) << 20}};
    MediaOptions large{{FFFormatContext::cacheSizeLimitKey, int64_t(8) << 20}};
    auto a = FFCache::make(urlOf(server.url("a.mp4")), &small);
    auto b = FFCache::make(urlOf(server.url("b.mp4")), &large);
    auto c = FFCache::make(urlOf(server.url("c.mp4")), nullptr);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->sizeLimit(), int64_t(4) << 20);
    EXPECT_EQ(b->sizeLimit(), int64_t(8) << 20);
    // An open without options falls back on the process-wide setting. The comparison goes through
    // effectiveSizeLimit, not a fixed 64 MiB, because the limit in force is worked out for the
    // folder too.
    EXPECT_EQ(c->sizeLimit(), FFCacheSettings::effectiveSizeLimit(*FFCacheFolder::processFolder()));
    FFCacheSettings::setSizeLimit(before);
}

TEST(FFMovieAsset, ANetworkFilePlaysFromTheDiskCacheAndReportsItsLoadedRanges) {
    REQUIRE_FIXTURE("h264_aac.mp4");
    const std::string file = fileBytes(mediatest::fixture("h264_aac.mp4"));
    RangeServer server(file, {});
    FFMovieAsset::setCacheContextFactory(makeDiskCacheContextFactory());
    auto asset = FFMovieAsset::make(urlOf(server.url("clip.mp4")), nullptr, true);
    // A local file never goes through the cache.
    auto local = FFMovieAsset::make(platform::URL::fileURL(mediatest::fixture("h264_aac.mp4")), nullptr, true);
    // Taken out before the first assertion: an ASSERT that fails leaves the test at once and would
    // otherwise leave the factory in place for the tests after it.
    FFMovieAsset::setCacheContextFactory(nullptr);
    ASSERT_TRUE(asset && local);
    EXPECT_FALSE(std::dynamic_pointer_cast<FFCacheFormatContext>(local->formatContext()));
    auto cached = std::dynamic_pointer_cast<FFCacheFormatContext>(asset->formatContext());
    ASSERT_TRUE(cached);
    ASSERT_TRUE(waitForWholeFile(*cached->cache()));
    std::vector<TimeRange> ranges;
    // The cache can be complete a moment before the asset's ranges say so, hence a second wait of
    // 5 seconds or more. When it runs out, the assertions below fail on the last ranges seen.
    for (int i = 0; i < 500; ++i) {
        ranges = asset->loadedRanges();
        if (ranges.size() == 1 && std::abs(ranges[0].duration.seconds - asset->duration()) < 1e-6) break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_NEAR(ranges[0].start.seconds, 0, 1e-9);
    EXPECT_NEAR(ranges[0].duration.seconds, asset->duration(), 1e-6);
    EXPECT_EQ(readEveryPacket(*asset->formatContext()).first, FFReadStatus::endOfFile);
}

TEST(FFCacheFormatContext, TheOpensProtocolWhitelistAndCancelHoldForTheCache) {
    REQUIRE_FIXTURE("h264_aac.mp4");
    const std::string file = fileBytes(mediatest::fixture("h264_aac.mp4"));
    RangeServer server(file, {});
    // `opens` and `reachesServer` are separate because a refusal has to come before any request: a
    // context that asked the server and then failed would still be wrong.
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> whitelist;
        bool cancelled;
        bool opens;
        bool reachesServer;
    };
    const Case cases[] = {
        {"no whitelist", std::nullopt, false, true, true},
        {"web page media", FFFormatContext::webProtocolWhitelist(), false, true, true},
        {"files only", std::vector<std::string>{"file"}, false, false, false},
        {"an unreadable whitelist", std::vector<std::string>{""}, false, false, false},
        {"cancelled before the open", std::nullopt, true, false, false},
    };
    for (const auto& c : cases) {
        // The server and its log serve all cases, so each one compares with the count at its own
        // start.
        const auto before = server.requestStarts().size();
        MediaOptions options;
        if (c.whitelist) options[FFFormatContext::protocolWhitelistKey] = *c.whitelist;
        auto cancellation = std::make_shared<FFCancellation>();
        // Cancelled before make is called, so the open finds it already set and must not send a
        // request.
        if (c.cancelled) cancellation->cancel();
        options[FFFormatContext::cancellationKey] = cancellation;
        auto context = FFCacheFormatContext::make(urlOf(server.url("clip.mp4")), &options);
        EXPECT_EQ(bool(context), c.opens) << c.name;
        EXPECT_EQ(server.requestStarts().size() > before, c.reachesServer) << c.name;
        if (context) {
            EXPECT_EQ(readEveryPacket(*context).first, FFReadStatus::endOfFile) << c.name;
        }
    }
}

TEST(FFMedia, NetworkMediaOfTheProductOpenThroughTheDiskCache) {
    REQUIRE_FIXTURE("h264_aac.mp4");
    const std::string file = fileBytes(mediatest::fixture("h264_aac.mp4"));
    RangeServer server(file, {});
    FFMovieAsset::setCacheContextFactory(makeDiskCacheContextFactory());
    std::shared_ptr<FFMedia> media;
    // An exception from make becomes a null `media`, so the factory is taken out in that case as
    // well and the test fails at the assertion below.
    try {
        media = FFMedia::make(urlOf(server.url("clip.mp4")), MediaOptions{});
    } catch (...) {
    }
    FFMovieAsset::setCacheContextFactory(nullptr);
    ASSERT_TRUE(media);
    auto cached = std::dynamic_pointer_cast<FFCacheFormatContext>(media->asset()->formatContext());
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->cache()->fileSize(), int64_t(file.size()));
    EXPECT_GT(media->duration(), 0);
}

namespace {

// A saved server whose files the server library streams itself, read through its reader (one file, every read
// counted).
class CacheTestStreamingServers : public NetworkServers {
public:
    // Holds references to the server's bytes and counter, not copies, so the server object has to
    // outlive its readers. The test declares `servers` before the assets, which are therefore
    // destroyed first.
    class Reader : public NetworkFileReader {
    public:
        Reader(const std::string& file, std::atomic<int>& reads) : file_(file), reads_(reads) {}
        int64_t size() const override { return int64_t(file_.size()); }
        // Counts each call, the refused ones too. A read at the very end gives an empty vector and
        // one beyond it nullopt. The last read is cut short: of 10 bytes, a read of 5 at offset 8
        // gives the 2 that are left.
        std::optional<std::vector<uint8_t>> read(int64_t offset, int64_t size) override {
            ++reads_;
            if (offset < 0 || offset > this->size()) return std::nullopt;
            const auto end = size_t(std::min<int64_t>(offset + size, this->size()));
            return std::vector<uint8_t>(file_.begin() + offset, file_.begin() + int64_t(end));
        }

    private:
        const std::string& file_;
        std::atomic<int>& reads_;
    };
    explicit CacheTestStreamingServers(std::string file) : file(std::move(file)) {}
    std::shared_ptr<NetworkServerClient> serverClient(const platform::URL&) override { return nullptr; }
    // Goes by the host alone, so addresses with different schemes are answered with the same file.
    bool isResponsibleForStreaming(const platform::URL& url) override { return url.host() == "smb-server"; }
    std::shared_ptr<NetworkFileReader> openReader(const platform::URL& url) override {
        if (!isResponsibleForStreaming(url)) return nullptr;
        ++readersOpened;
        return std::make_shared<Reader>(file, reads);
    }
    std::string file;
    std::atomic<int> reads{0}, readersOpened{0};
};

}  // namespace

// A saved server's file and a fragmented web film, both read through the server library's readers.
class StreamedThroughTheCache : public ::testing::TestWithParam<const char*> {};

TEST_P(StreamedThroughTheCache, AFileTheServerLibraryStreamsPlaysThroughTheDiskCache) {
    REQUIRE_FIXTURE("h264_aac.mp4");
    auto servers = std::make_shared<CacheTestStreamingServers>(fileBytes(mediatest::fixture("h264_aac.mp4")));
    NetworkServers::setShared(servers);
    FFMovieAsset::setCacheContextFactory(makeDiskCacheContextFactory());
    const auto address = urlOf(GetParam());
    auto asset = FFMovieAsset::make(address, nullptr, true);
    // Without caching the same file is read straight from the library's reader.
    auto direct = FFMovieAsset::make(address, nullptr, false);
    FFMovieAsset::setCacheContextFactory(nullptr);
    ASSERT_TRUE(asset && direct);
    EXPECT_FALSE(std::dynamic_pointer_cast<FFCacheFormatContext>(direct->formatContext()));
    auto cached = std::dynamic_pointer_cast<FFCacheFormatContext>(asset->formatContext());
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->cache()->fileSize(), int64_t(servers->file.size()));
    const int expected = directPacketCount("h264_aac.mp4");
    EXPECT_EQ(readEveryPacket(*cached).second, expected);
    ASSERT_TRUE(waitForWholeFile(*cached->cache()));
    EXPECT_TRUE(cachedBytesMatch(*cached->cache(), servers->file));
    // Played again from the start: every byte comes from the disk, none from the server.
    const int readsBefore = servers->reads.load();
    ASSERT_GE(av_seek_frame(cached->avFormatContext(), -1, 0, AVSEEK_FLAG_BACKWARD), 0);
    auto again = readEveryPacket(*cached);
    EXPECT_EQ(again.first, FFReadStatus::endOfFile);
    EXPECT_GT(again.second, 0);
    EXPECT_EQ(servers->reads.load(), readsBefore);
    EXPECT_EQ(readEveryPacket(*direct->formatContext()).second, expected);
    // The shared servers are process-wide, so later tests must not find this one still answering.
    NetworkServers::setShared(nullptr);
}

// The two addresses differ in scheme and path but share the host the test's server answers for, so
// both run the same test on the same bytes.
INSTANTIATE_TEST_SUITE_P(Addresses, StreamedThroughTheCache,
                         ::testing::Values("tavren-internal://smb-server/movies/clip.mp4",
                                           "tavren-fragments://smb-server/watch/clip.mp4"));
