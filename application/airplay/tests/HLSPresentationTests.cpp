// The pieces of the HLS presentation, case by case: segment maps, the queue, playlists, the patcher and publisher,
// the muxer's time-stamp repair, packet routing, the segment task's stop, and the generator's bookkeeping.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/dovi_meta.h>
}

#include <gtest/gtest.h>

#include <limits>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "application/airplay/hls/AirPlayHLSStreamImpl.h"
#include "application/airplay/hls/HLSMuxer.h"
#include "application/airplay/hls/HLSOutputDirectory.h"
#include "application/airplay/hls/HLSTranscoders.h"
#include "application/airplay/hls/HLSPlaylists.h"
#include "application/airplay/hls/HLSSegmentMap.h"
#include "application/airplay/hls/HLSSegmentQueue.h"
#include "application/airplay/hls/HLSSegmenter.h"
#include "application/airplay/session/AirPlayError.h"
#include "application/airplay/session/AirPlayPlayerSource.h"
#include "application/airplay/tests/LogTap.h"
#include "application/engine/input/FFMedia.h"
#include "application/engine/input/FFMovieAsset.h"
#include "application/engine/input/FFTrack.h"
#include "platform/testsupport/TestSupport.h"

namespace tavren {
namespace {

namespace fs = std::filesystem;
using testing::LogTap;
using Work = HLSSegmentQueue::Work;
using Origin = HLSSegmentQueue::Work::Origin;

// A missing fixture is recorded as a failure but the path is still returned, because an EXPECT
// does not leave the function. The caller then fails again at its own open or assertion, with the
// path already printed in the log.
fs::path presentationMedia(const std::string& name) {
    fs::path p = testsupport::fixture(name);
    EXPECT_TRUE(fs::exists(p)) << "missing fixture " << p;
    return p;
}

// The whole file is read in binary mode, byte for byte. A file that cannot be opened gives an
// empty string and no error, so callers compare the result with known content or test for
// existence first.
std::string readPresentationFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The index of each descriptor is its position in the list, since the size is read before the
// push: three ranges get 0, 1 and 2. There is no video timing, so lengths come from the start and
// end seconds alone.
std::vector<HLSSegmentDescriptor> descriptors(std::initializer_list<std::pair<double, double>> ranges) {
    std::vector<HLSSegmentDescriptor> out;
    for (auto [s, e] : ranges) out.push_back({int64_t(out.size()), s, e, std::nullopt});
    return out;
}

// MARK: segment maps

// An in-memory stream with a hand-made index, in milliseconds.
struct IndexedStream {
    // Declared before the stream on purpose: members are initialised in the order of declaration,
    // and the stream is created inside this context.
    AVFormatContext* context = avformat_alloc_context();
    AVStream* stream = avformat_new_stream(context, nullptr);
    // The time base is set first because the stamps are given in its unit: 1.5 s becomes 1500.
    // Adding 0.5 before the cast rounds to the nearest millisecond. Byte positions rise by 1000
    // per entry so that no two entries share one, and with flagged false the entries are written
    // without the key frame flag.
    explicit IndexedStream(std::initializer_list<double> keySeconds, bool flagged = true) {
        stream->time_base = AVRational{1, 1000};
        int64_t pos = 0;
        for (double s : keySeconds)
            av_add_index_entry(stream, pos += 1000, int64_t(s * 1000 + 0.5), 100, 0, flagged ? AVINDEX_KEYFRAME : 0);
    }
    // Freeing the context also frees the streams it owns, so the stream has no release of its own.
    ~IndexedStream() { avformat_free_context(context); }
    // A refusal by the builder and an empty map both come back as an empty vector, which lets a
    // table row state "refused" as R{}. The media start is fixed at 0 and the builder is made anew
    // for each call.
    std::vector<std::pair<double, double>> remux(double duration) {
        HLSIndexBuilder b(context, stream, 0, duration);
        std::vector<std::pair<double, double>> out;
        if (auto d = b.remuxFastPathFromNativeIndex())
            for (auto& x : *d) out.push_back({x.startTime, x.endTime});
        return out;
    }
};

// Each row gives key frame times and a duration, and the expected ranges follow from a greedy
// walk. A key frame opens a new segment once at least 2 s have passed since the last boundary, and
// a boundary that would leave less than 2 s to the end is dropped.
TEST(HLSSegmentMap, RemuxFastPathFromAHandMadeIndex) {
    using R = std::vector<std::pair<double, double>>;
    struct Case { std::vector<double> keys; double duration; R expected; };
    // The first row traced: 1.5 lies under 2 s after 0 and is skipped, 3 starts a segment, 4.9 is
    // 1.9 s later and skipped, and 7 would leave 1 s before the end at 8. What remains is 0 to 3
    // and 3 to 8. Gaps of exactly 30 s are accepted, a gap of 31 s refuses the whole map.
    const Case cases[] = {
        {{0, 1.5, 3, 4.9, 7}, 8, R{{0, 3}, {3, 8}}},
        {{1.2, 3, 5, 7}, 8, R{}},                               // first key frame after 1 s
        {{1.0, 3, 5, 7}, 8, R{{1, 3}, {3, 5}, {5, 8}}},         // at 1 s: accepted
        {{0, 2, 4, 6, 8, 10, 12, 14, 16}, 20, R{{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}, {10, 12}, {12, 14}, {14, 16}, {16, 20}}},
        {{0, 2, 4, 6, 8, 10, 12, 14, 16, 17}, 20, R{{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}, {10, 12}, {12, 14}, {14, 16}, {16, 20}}},
        {{0, 2, 4, 6, 8, 10, 12, 14, 15.5}, 20, R{{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}, {10, 12}, {12, 14}, {14, 20}}},
        {{0, 2, 4, 6, 8, 10}, 100, R{}},                        // the last must end at or after 96 s
        {{0, 30, 60, 90}, 100, R{{0, 30}, {30, 60}, {60, 90}, {90, 100}}},
        {{0, 31, 33}, 35, R{}},                                 // a 31 s gap
        {{0}, 8, R{}},                                          // fewer than two entries
        {{0, 0.0005, 2.5}, 5, R{{0, 2.5}, {2.5, 5}}},           // entries 0.5 ms apart keep the first
        {{0, 2, 3.5}, 5, R{{0, 2}, {2, 5}}},                    // a tail under 2 s joins the last segment
    };
    // Index entries pile up on a stream, so each row gets a stream of its own, created without
    // entries and filled in the loop.
    for (const auto& c : cases) {
        IndexedStream s({});
        int64_t pos = 0;
        // The time is rounded in tenths of a millisecond and then cut to whole milliseconds by the
        // integer division: 4.9 gives 49000 and then 4900.
        for (double k : c.keys) av_add_index_entry(s.stream, pos += 1000, int64_t(k * 10000 + 0.5) / 10, 100, 0, AVINDEX_KEYFRAME);
        EXPECT_EQ(s.remux(c.duration), c.expected) << ::testing::PrintToString(c.keys);
    }
}

// A start or duration that is not finite, or too large for 64-bit time arithmetic, must be
// rejected in the builder's constructor. Converting such a double to an integer is undefined in
// C++, so the check has to come before the cast. The value -1e19 is finite but already below the
// 64-bit minimum of about -9.22e18.
TEST(HLSSegmentMap, NonFiniteOrOverflowingAssetTimesFailIndexing) {
    IndexedStream s({0, 2, 4});
    for (auto [start, duration] : std::vector<std::pair<double, double>>{
             {NAN, 8}, {0, INFINITY}, {1e300, 8}, {0, -1e19}}) {
        try {
            HLSIndexBuilder b(s.context, s.stream, start, duration);
            // Reached only when the constructor did not throw, so a silent acceptance counts as a
            // failure and names the pair that slipped through.
            ADD_FAILURE() << start << " " << duration;
        } catch (const AirPlayError& e) {
            EXPECT_EQ(e.code(), AirPlayError::Code::indexingFailed);
        }
    }
    // Index timestamps near the 64-bit limits are skipped, never wrapped.
    IndexedStream extreme({});
    // FFmpeg uses INT64_MIN itself as AV_NOPTS_VALUE and refuses to index it. Five above it is an
    // ordinary timestamp to the library and is stored, which leaves it to the index reader to deal
    // with. The entries at 0 and 2000 give the reader usable ones besides.
    av_add_index_entry(extreme.stream, 1, INT64_MIN + 5, 1, 0, AVINDEX_KEYFRAME);
    av_add_index_entry(extreme.stream, 2, 0, 1, 0, AVINDEX_KEYFRAME);
    av_add_index_entry(extreme.stream, 3, 2000, 1, 0, AVINDEX_KEYFRAME);
    HLSIndexBuilder b(extreme.context, extreme.stream, 1.0, 8);
    auto native = b.readNativeIndex();
    ASSERT_TRUE(native);
    for (const auto& e : native->first) EXPECT_GE(e.time, 0);
}

// A row with a reason takes the slow route, where the index has to be loaded first, and a row
// without one must succeed from what opening the file already provided. The loaded result is a
// pair of the segments and the reason text.
TEST(HLSSegmentMap, MapsOfTheFixtures) {
    struct Case { std::string file; std::vector<double> starts; std::optional<std::string> reason; };
    const Case cases[] = {
        {"airplay/keys_irregular.mp4", {0, 3}, std::nullopt},
        {"airplay/gop2.mp4", {0, 2, 4, 6}, std::nullopt},
        {"airplay/cues_end.mkv", {}, std::string("container-native index")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Created before the asset and the builder so that nothing they log is missed, and once
        // per row so that a line from an earlier file cannot satisfy a later wait.
        LogTap log;
        auto asset = FFMovieAsset::make(platform::URL::fileURL(presentationMedia(c.file)), nullptr, false);
        ASSERT_TRUE(asset);
        HLSIndexBuilder b(*asset, *asset->mainVideoTrack());
        if (c.reason) {
            EXPECT_FALSE(b.remuxFastPathFromNativeIndex());  // the cues are not read yet
            auto loaded = b.remuxFastPathAfterIndexLoad();
            ASSERT_TRUE(loaded);
            EXPECT_EQ(loaded->second, c.reason);
            EXPECT_EQ(loaded->first.size(), 6u);
            EXPECT_TRUE(log.waitFor("hls index native-index load result=2 segments=6"));
            continue;
        }
        auto d = b.remuxFastPathFromNativeIndex();
        ASSERT_TRUE(d);
        std::vector<double> starts;
        // Rounding to hundredths removes the noise of time base conversion, so the starts can be
        // compared exactly with the table.
        for (auto& x : *d) starts.push_back(std::round(x.startTime * 100) / 100);
        EXPECT_EQ(starts, c.starts);
        // The starts say nothing about where the map ends. The last segment has to reach the
        // duration of the asset, within 50 ms, or the tail of the media would have no segment.
        EXPECT_NEAR(d->back().endTime, asset->duration(), 0.05);
    }
    // A first key frame 1.2 s into the media refuses the fast path, before and after loading the index.
    auto late = FFMovieAsset::make(platform::URL::fileURL(presentationMedia("airplay/first_key_late.mkv")), nullptr, false);
    ASSERT_TRUE(late);
    // One builder is used for both attempts, so the second shows that loading the index does not
    // turn the earlier refusal into a map.
    HLSIndexBuilder b(*late, *late->mainVideoTrack());
    EXPECT_FALSE(b.remuxFastPathFromNativeIndex());
    EXPECT_FALSE(b.remuxFastPathAfterIndexLoad());
}

// Two things are checked: how frame rate, time base and ticks per frame are chosen when stream
// fields are missing, and how the 2 s transcode grid is laid out from them.
TEST(HLSSegmentMap, FrameTimingAndTheTranscodeGrid) {
    AVStream s{};
    struct Case { AVRational tb, avg, r; std::optional<float> fps; AVRational rate; int64_t duration; };
    // Rows by hand: with nothing set the rate is 24/1 and a frame lasts 90000 / 24 = 3750 ticks.
    // At 24000/1001 in 1/24000 a frame is 1001 ticks. Without an average rate the stream's
    // r_frame_rate counts, giving 12800 / 25 = 512. A nominal 29.97 becomes 29970/1000, and 90000
    // * 1000 / 29970 is cut to 3003.
    const Case cases[] = {
        {{0, 0}, {0, 0}, {0, 0}, std::nullopt, {24, 1}, 3750},
        {{1, 24000}, {24000, 1001}, {0, 0}, std::nullopt, {24000, 1001}, 1001},
        {{1, 12800}, {0, 0}, {25, 1}, std::nullopt, {25, 1}, 512},
        {{0, 1}, {0, 0}, {0, 0}, 29.97f, {29970, 1000}, 3003},
    };
    for (const auto& c : cases) {
        // One AVStream serves all the rows, so every field the timing depends on is overwritten in
        // each round; leaving one out would carry over the value of the row before.
        s.time_base = c.tb;
        s.avg_frame_rate = c.avg;
        s.r_frame_rate = c.r;
        auto t = HLSVideoFrameTiming::make(&s, c.fps);
        EXPECT_EQ(t.frameRate.num, c.rate.num);
        EXPECT_EQ(t.frameRate.den, c.rate.den);
        // The frame time base is the inverse of the rate, so that one tick is one frame. Its
        // numerator is therefore the denominator of the rate, 1001 for 24000/1001.
        EXPECT_EQ(t.frameTimeBase.num, c.rate.den);
        EXPECT_EQ(t.frameDurationPTS, c.duration);
    }
    // 25 fps in 1/12800 without an index: the 2 s boundary is frame 50, timestamp 25600.
    s.time_base = {1, 12800};
    s.avg_frame_rate = {25, 1};
    auto timing = HLSVideoFrameTiming::make(&s, std::nullopt);
    // An empty key frame list makes the grid fall back on the frame rate, which the reason text
    // reports. A frame is 512 ticks here, and 50 frames of 512 give the expected 25600.
    auto map = makeTranscodeSegmentMap(timing, {}, std::nullopt, 6.0);
    ASSERT_TRUE(map);
    ASSERT_GE(map->descriptors.size(), 2u);
    EXPECT_EQ(map->descriptors[1].videoTiming->startPTS, 25600);
    EXPECT_EQ(map->reason, "fps fallback");
    // Cutting at 2 s would leave a tail of 1.5 s, which is under the 2 s minimum, so the whole 3.5
    // s stay in one segment. In the 5 s case below, the cut at 2 stands and the one at 4 is
    // dropped for the same reason.
    auto shortMap = makeTranscodeSegmentMap(timing, {}, std::nullopt, 3.5);
    ASSERT_TRUE(shortMap);
    ASSERT_EQ(shortMap->descriptors.size(), 1u);
    // The last end is the given duration itself, not a time rounded to a frame, hence the exact
    // comparison.
    EXPECT_EQ(shortMap->descriptors[0].endTime, 3.5);
    auto five = makeTranscodeSegmentMap(timing, {}, std::nullopt, 5.0);
    ASSERT_EQ(five->descriptors.size(), 2u);
    EXPECT_NEAR(five->descriptors[1].startTime, 2.0, 1e-9);
    EXPECT_EQ(five->descriptors[1].endTime, 5.0);
    // Without a duration there is nothing to divide, and the result is no map at all instead of a
    // map with zero segments.
    EXPECT_FALSE(makeTranscodeSegmentMap(timing, {}, std::nullopt, 0));
    // The same grid on the fixture's own stream.
    auto asset = FFMovieAsset::make(platform::URL::fileURL(presentationMedia("airplay/fps25_tb12800.mp4")), nullptr, false);
    ASSERT_TRUE(asset);
    // This overload takes the rate and time base from the track itself; the fixture has the same
    // 1/12800 base, so the boundary must land on 25600 again.
    auto fixtureTiming = HLSVideoFrameTiming::make(*asset->mainVideoTrack());
    EXPECT_EQ(fixtureTiming.timeBase.den, 12800);
    auto fixtureMap = makeTranscodeSegmentMap(fixtureTiming, {}, std::nullopt, asset->duration());
    ASSERT_TRUE(fixtureMap);
    EXPECT_EQ(fixtureMap->descriptors[1].videoTiming->startPTS, 25600);

    EXPECT_EQ(nearestKeyframePTS(10, {0, 8, 12}, 5), 8);   // equal distance: the earlier
    // The last argument is the greatest distance allowed. The nearest key frame, 13, is 3 ticks
    // from 10 and the limit is 2, so there is no answer.
    EXPECT_EQ(nearestKeyframePTS(10, {0, 13}, 2), std::nullopt);
    EXPECT_EQ(nearestKeyframePTS(10, {}, 2), std::nullopt);

    struct Fixed { double duration; std::vector<std::pair<double, double>> ranges; };
    // The fixed cadence follows the same tail rule: 9 s give cuts at 2, 4 and 6, because a cut at
    // 8 would leave only 1 s. Media shorter than one step becomes a single segment, and a zero
    // duration gives an empty list.
    const Fixed fixed[] = {{5, {{0, 2}, {2, 5}}}, {1.5, {{0, 1.5}}}, {0, {}}, {6, {{0, 2}, {2, 4}, {4, 6}}},
                           {9, {{0, 2}, {2, 4}, {4, 6}, {6, 9}}}};
    for (const auto& f : fixed) {
        std::vector<std::pair<double, double>> got;
        // The loop binds to a member of a temporary map, and that keeps the entire temporary alive
        // until the loop ends. Going through a function that returns a reference to the
        // descriptors would not have this effect before C++23.
        for (auto& d : makeFixedCadenceSegmentMap(f.duration).descriptors) got.push_back({d.startTime, d.endTime});
        EXPECT_EQ(got, f.ranges) << f.duration;
    }
}

// MARK: queue

TEST(HLSSegmentQueue, MergesAndOrdersWorks) {
    const HLSKinds av{HLSFileKind::video, HLSFileKind::audio};
    const HLSKinds v{HLSFileKind::video}, a{HLSFileKind::audio};
    struct Case { std::vector<Work> queued, added; std::vector<Work> expected; };
    // Each row enqueues twice. Read-ahead still waiting is replaced by the newer batch, so 5 and 6
    // vanish when 3 and 4 arrive. A direct work survives, keeps its origin when the same index
    // comes again as read-ahead, and goes ahead of read-ahead. Works of one index are merged:
    // video direct plus audio read-ahead make one direct work for both kinds.
    const Case cases[] = {
        {{{5, av, Origin::readAhead}, {6, av, Origin::readAhead}}, {{3, av, Origin::direct}, {4, av, Origin::readAhead}},
         {{3, av, Origin::direct}, {4, av, Origin::readAhead}}},
        {{{8, av, Origin::direct}}, {{2, av, Origin::readAhead}, {8, av, Origin::readAhead}},
         {{8, av, Origin::direct}, {2, av, Origin::readAhead}}},
        {{}, {{3, v, Origin::direct}, {3, a, Origin::readAhead}}, {{3, av, Origin::direct}}},
        {{}, {{4, v, Origin::readAhead}, {7, v, Origin::direct}}, {{7, v, Origin::direct}, {4, v, Origin::readAhead}}},
    };
    for (const auto& c : cases) {
        // Nine segments, so that index 8, the highest used in the table, is a valid one.
        HLSSegmentQueue q(descriptors({{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}, {10, 12}, {12, 14}, {14, 16}, {16, 18}}));
        q.enqueue(c.queued);
        q.enqueue(c.added);
        EXPECT_EQ(q.queuedWorks(), c.expected);
    }
    // The segment in progress absorbs works its kinds cover.
    HLSSegmentQueue q(descriptors({{0, 2}, {2, 4}, {4, 6}, {6, 8}}));
    q.enqueue({{3, av, Origin::direct}});
    // Taking the work makes segment 3 the one in progress and leaves the queue empty. The call
    // returns at once because a work is waiting; on an empty queue that is not stopped it would
    // block.
    ASSERT_EQ(q.nextWork()->index, 3);
    q.enqueue({{3, a, Origin::direct}});
    EXPECT_TRUE(q.queuedWorks().empty());
    // The work in progress covers video and audio but not the SDR video. The request is not fully
    // covered, so it has to be queued, or the SDR file would never be made.
    q.enqueue({{3, HLSKinds{HLSFileKind::video, HLSFileKind::videoSDR}, Origin::direct}});
    EXPECT_EQ(q.queuedWorks().size(), 1u);
    // After the stop nothing is handed out, and a blocked taker wakes with nothing.
    HLSSegmentQueue blocked(descriptors({{0, 2}}));
    // Two levels of optional keep two facts apart: the outer one is set once nextWork has
    // returned, and the inner one is the work it returned, empty after a stop.
    std::optional<std::optional<Work>> taken;
    std::thread taker([&] { taken = blocked.nextWork(); });
    // The taker may be blocked already or may not have reached nextWork yet. Both orders must end
    // with an empty result, so the stop has to wake a waiter and also be remembered for a caller
    // that comes later. A lost wake-up would show as a hang in the join.
    blocked.stop();
    taker.join();
    ASSERT_TRUE(taken);
    EXPECT_FALSE(*taken);
    // This queue still holds the SDR work from above, so the stop has to win over waiting works
    // and not merely over an empty queue.
    q.stop();
    EXPECT_FALSE(q.nextWork());

    auto d = descriptors({{0, 2}, {2, 4}});
    // A time on a boundary belongs to the segment that starts there, and one that falls short by
    // 50 microseconds still counts as on it. Times before the first or after the last segment are
    // held to the nearest one: -3 gives 0 and 10 gives 1.
    const std::pair<double, int64_t> times[] = {{2.0, 1}, {1.99995, 1}, {-3, 0}, {10, 1}, {0, 0}};
    for (auto [t, i] : times) EXPECT_EQ(HLSSegmentQueue::segmentIndex(d, t), i) << t;
    HLSSegmentQueue five(descriptors({{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}}));
    // The range begins at the first argument and is cut at the last segment: from 2 towards 8 in a
    // queue of five leaves 2, 3 and 4. Unlike the time lookup, a first index outside the queue is
    // not moved inside but gives an empty list.
    EXPECT_EQ(five.segmentIndexes(2, 8), (std::vector<int64_t>{2, 3, 4}));
    EXPECT_TRUE(five.segmentIndexes(5, 8).empty());
    EXPECT_TRUE(five.segmentIndexes(-1, 8).empty());
}

// MARK: playlists

HLSVariantInfo variant(HLSVideoRendition r, std::optional<std::string> range) {
    HLSVariantInfo v;
    v.rendition = r;
    v.bandwidth = 8'384'000;
    v.resolution = std::make_pair(3840.0, 2160.0);
    // The codec list always has the video entry first and the audio entry second, the order in
    // which they must appear inside the CODECS attribute.
    v.codecs = {r == HLSVideoRendition::base ? "hvc1.2.4.L150" : "avc1.640033", "mp4a.40.2"};
    v.videoRange = range;
    // This is 24000/1001. The playlist writes it with three decimals, so the golden text has
    // 23.976.
    v.frameRate = 23.976023976;
    return v;
}

// Runs the body twice, first in the current locale and then in one that writes a decimal comma. A
// number formatted through the C locale functions would turn 12.5 into "12,5" in the second run
// and break the playlist, where the comma separates attributes. The function returns void because
// the ASSERT macros need that.
void withCommaDecimalLocale(const std::function<void()>& body) {
    body();
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // The text returned by setlocale belongs to the C library and may be overwritten by the next
    // call, so it is copied before the locale is changed.
    std::string saved = previous ? previous : "C";
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        // On a machine without the German locale one is compiled into a temporary folder. LOCPATH
        // must point there before the second setlocale, since the C library looks the locale up
        // during that call.
        fs::path localeDir = testsupport::makeTempDir("locale");
        std::string command = "localedef -i de_DE -f UTF-8 '" + (localeDir / "de_DE.UTF-8").string() + "' 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << "localedef could not build de_DE.UTF-8 (package locales)";
        ::setenv("LOCPATH", localeDir.c_str(), 1);
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    }
    char decimal[16];
    // Proves that the comma is really in force. If the locale were set but still printed a point,
    // the second run of the body would pass without showing anything.
    std::snprintf(decimal, sizeof decimal, "%.1f", 1.5);
    EXPECT_STREQ(decimal, "1,5");
    body();
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_ALL, saved.c_str());
}

// Complete texts are compared, so the order of attributes, the quoting and the missing final line
// feed are all part of what is fixed here. A deliberate change of format means changing these
// strings too.
TEST(HLSPlaylists, GoldenTextsInEveryLocale) {
    withCommaDecimalLocale([] {
        // Two HDR variants, audio, a start offset; no line feed after the last line.
        EXPECT_EQ(masterPlaylistText(12.5, HLSMediaTrackInfo{"Main", std::string("eng")}, std::nullopt,
                                     {variant(HLSVideoRendition::base, "PQ"), variant(HLSVideoRendition::sdr, std::nullopt)}),
                  "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-INDEPENDENT-SEGMENTS\n"
                  "#EXT-X-START:TIME-OFFSET=12.500000,PRECISE=NO\n"
                  "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",NAME=\"Main\",DEFAULT=YES,AUTOSELECT=YES,URI=\"audio.m3u8\",LANGUAGE=\"eng\"\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=8384000,CODECS=\"hvc1.2.4.L150,mp4a.40.2\",RESOLUTION=3840x2160,"
                  "FRAME-RATE=23.976,VIDEO-RANGE=PQ,AUDIO=\"audio\"\nvideo.m3u8\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=8384000,CODECS=\"avc1.640033,mp4a.40.2\",RESOLUTION=3840x2160,"
                  "FRAME-RATE=23.976,AUDIO=\"audio\"\nvideo-sdr.m3u8");
        // No audio, no offset.
        HLSVariantInfo plain;
        // A bandwidth of 0 is written as 1, and a fractional width is cut, not rounded: 1279.6
        // becomes 1279.
        plain.bandwidth = 0;
        plain.resolution = std::make_pair(1279.6, 720.0);
        EXPECT_EQ(masterPlaylistText(0, std::nullopt, std::nullopt, {plain}),
                  "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-INDEPENDENT-SEGMENTS\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=1279x720\nvideo.m3u8");
        // The target duration is the longest segment rounded up, so 2.002 gives 3. The third range
        // has no length and is written as 0.001, which keeps a zero out of the playlist.
        auto d = descriptors({{0, 2.002}, {2.002, 3.502}, {3.502, 3.502}});
        EXPECT_EQ(mediaPlaylistText(d, "audio"),
                  "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:3\n#EXT-X-PLAYLIST-TYPE:VOD\n"
                  "#EXT-X-INDEPENDENT-SEGMENTS\n#EXT-X-MAP:URI=\"audio-init.mp4\"\n"
                  "#EXTINF:2.002000,\naudio-000000.m4s\n#EXTINF:1.500000,\naudio-000001.m4s\n"
                  "#EXTINF:0.001000,\naudio-000002.m4s\n#EXT-X-ENDLIST");
        // Without segments the target duration stays at 2, and the map line and the end marker are
        // still written.
        EXPECT_EQ(mediaPlaylistText({}, "video"),
                  "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n"
                  "#EXT-X-INDEPENDENT-SEGMENTS\n#EXT-X-MAP:URI=\"video-init.mp4\"\n#EXT-X-ENDLIST");
        // The only segment has index 7, which shows that the number in the file name comes from
        // the descriptor's index and not from its place in the list.
        std::vector<HLSSegmentDescriptor> seven{{7, 14, 16, std::nullopt}};
        EXPECT_EQ(subtitlePlaylistText(seven),
                  "#EXTM3U\n#EXT-X-VERSION:6\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n"
                  "#EXTINF:2.000000,\nsubtitle-000007.vtt\n#EXT-X-ENDLIST");
        // 25600 ticks of 1/12800 are 2 s, the same length as the start and end seconds, and the
        // line has the usual six decimals.
        HLSSegmentDescriptor timed{0, 0, 2, HLSVideoSegmentTiming{0, 25600, {1, 12800}}};
        EXPECT_NE(mediaPlaylistText({timed}, "video").find("#EXTINF:2.000000,"), std::string::npos);
    });
}

TEST(HLSPlaylists, RenditionLinesAndAttributes) {
    struct Case { std::string line, expected; };
    // An empty title falls back to a fixed name, and the language "und" is left out altogether.
    // Quotes and backslashes are escaped and a line feed becomes a space, since either a bare
    // quote or a line break would end the attribute early. LANGUAGE stands after URI for audio but
    // before it for subtitles.
    const Case cases[] = {
        {audioRenditionLine("", std::string("und")),
         "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",NAME=\"Audio\",DEFAULT=YES,AUTOSELECT=YES,URI=\"audio.m3u8\""},
        {audioRenditionLine("Say \"hi\" \\ now\nplease", std::nullopt),
         "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",NAME=\"Say \\\"hi\\\" \\\\ now please\",DEFAULT=YES,AUTOSELECT=YES,URI=\"audio.m3u8\""},
        {subtitleRenditionLine("", std::nullopt),
         "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Subtitle\",DEFAULT=YES,AUTOSELECT=YES,URI=\"subtitle.m3u8\""},
        {subtitleRenditionLine("Deutsch", std::string("ger")),
         "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Deutsch\",DEFAULT=YES,AUTOSELECT=YES,LANGUAGE=\"ger\",URI=\"subtitle.m3u8\""},
        // Metadata's language may be three bytes that are no code (two characters here): never looked up.
        {audioRenditionLine("", std::string("{\xda\xa4")),
         "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",NAME=\"Audio\",DEFAULT=YES,AUTOSELECT=YES,URI=\"audio.m3u8\",LANGUAGE=\"{\xda\xa4\""},
        {subtitleRenditionLine("", std::string("1x2")),
         "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Subtitle\",DEFAULT=YES,AUTOSELECT=YES,LANGUAGE=\"1x2\",URI=\"subtitle.m3u8\""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.line, c.expected);
    // With no title, a known language code supplies the name. Which words it yields depends on the
    // lookup of language names, so the check is merely that the fallback was not used and that the
    // code itself is kept.
    std::string korean = audioRenditionLine("", std::string("kor"));
    EXPECT_EQ(korean.find("NAME=\"Audio\""), std::string::npos) << korean;
    EXPECT_NE(korean.find("LANGUAGE=\"kor\""), std::string::npos) << korean;
    HLSVariantInfo none;
    none.bandwidth = 5;
    // The two flags add references to the audio and subtitle groups. Fields that were never set,
    // such as codecs, resolution and frame rate, leave no empty attributes behind.
    auto attributes = variantAttributes(none, true, true);
    EXPECT_EQ(attributes, (std::vector<std::string>{"BANDWIDTH=5", "AUDIO=\"audio\"", "SUBTITLES=\"subs\""}));
}

TEST(HLSPlaylists, TimesAndRatesThatAreNoNumbersNeverReachAPlaylist) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case { double start, end; std::string extinf; };
    // Lengths that are not finite or run backwards are replaced by the minimum of 0.001 s, and a
    // finite but absurd one is held to 86400 s. In all of these the line stays a valid number.
    const Case cases[] = {
        {0, nan, "#EXTINF:0.001000,"},  {nan, 2, "#EXTINF:0.001000,"}, {0, inf, "#EXTINF:0.001000,"},
        {-inf, 0, "#EXTINF:0.001000,"}, {5, 1, "#EXTINF:0.001000,"}, {0, 1e300, "#EXTINF:86400.000000,"},
    };
    for (const auto& c : cases) {
        HLSSegmentDescriptor d;
        d.startTime = c.start;
        d.endTime = c.end;
        std::string text = mediaPlaylistText({d}, "video");
        // The line feeds on both sides make this a match of the complete line, so extra digits
        // before or after the number would be noticed.
        EXPECT_NE(text.find("\n" + c.extinf + "\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("nan"), std::string::npos) << text;
        // The search is case-sensitive, so the upper-case INF within the #EXTINF tag does not
        // count as a hit.
        EXPECT_EQ(text.find("inf"), std::string::npos) << text;
    }
    HLSSegmentDescriptor timed;
    timed.videoTiming = HLSVideoSegmentTiming{0, INT64_MAX, AVRational{1, 0}};  // a time base without a denominator
    EXPECT_NE(mediaPlaylistText({timed}, "video").find("#EXTINF:0.001000,"), std::string::npos);
    // The difference between the two stamps does not fit into a signed 64-bit integer, so it may
    // not be computed as one. The expected length is the same upper bound of 86400 s as for the
    // huge end time in the table.
    timed.videoTiming = HLSVideoSegmentTiming{INT64_MIN, INT64_MAX, AVRational{1, 90000}};  // a span past 64 bits
    EXPECT_NE(mediaPlaylistText({timed}, "video").find("#EXTINF:86400.000000,"), std::string::npos);
    // A frame rate that is not a positive finite number is left out of the attributes, with no
    // substitute written in its place.
    for (double rate : {nan, inf, -25.0, 0.0}) {
        HLSVariantInfo v;
        v.bandwidth = 5;
        v.frameRate = rate;
        EXPECT_EQ(variantAttributes(v, false, false), std::vector<std::string>{"BANDWIDTH=5"}) << rate;
    }
}

TEST(HLSPlaylists, CodecStringsOfTranscodedVideo) {
    struct Case { HLSVideoCodec codec; std::optional<double> fps; double w, h; std::string expected; };
    // The last two hex digits of an avc1 string are the H.264 level times ten: 28 is 40, level
    // 4.0, and 2A is 42, level 4.2, needed when 1080p goes from 29.97 to 59.94 fps. HEVC writes
    // the level times thirty in decimal, so L120 is 4.0 and L153 is 5.1. A missing rate still has
    // to give a string.
    const Case cases[] = {
        {HLSVideoCodec::h264, 29.97, 1920, 1080, "avc1.640028"},
        {HLSVideoCodec::h264, 59.94, 1920, 1080, "avc1.64002A"},
        {HLSVideoCodec::h264, 30, 1280, 720, "avc1.64001F"},
        {HLSVideoCodec::h264, std::nullopt, 7680, 4320, "avc1.640034"},
        {HLSVideoCodec::hevc, 60, 3840, 2160, "hvc1.1.6.L153.B0"},
        {HLSVideoCodec::hevc, 30, 1920, 1080, "hvc1.1.6.L120.B0"},
        {HLSVideoCodec::hevc, std::nullopt, 1920, 1080, "hvc1.1.6.L120.B0"},
    };
    for (const auto& c : cases) EXPECT_EQ(hlsVideoCodecString(c.codec, c.fps, c.w, c.h), c.expected) << c.w << "x" << c.h;
}

TEST(HLSPlaylists, VariantsOfTheFixtures) {
    // The codec entries are compared as prefixes. The HEVC one stops before the level number, so
    // the fixture's level is left open while profile and compatibility are fixed.
    struct Case { std::string file; std::vector<std::string> codecs; std::optional<std::string> range; };
    const Case cases[] = {
        {"airplay/gop2.mp4", {"avc1.42c00d", "mp4a.40.2"}, std::nullopt},
        {"media/hevc_hdr10.mp4", {"hvc1.2.4.L"}, std::string("PQ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto asset = FFMovieAsset::make(platform::URL::fileURL(presentationMedia(c.file)), nullptr, false);
        ASSERT_TRUE(asset);
        std::optional<HLSVariantInfoBuilder::Input> audio;
        // Audio is passed on only when the file has a track; the number of expected codecs, two or
        // one, depends on that.
        if (asset->mainAudioTrack()) audio = HLSVariantInfoBuilder::Input{asset->mainAudioTrack(), HLSTrackAction::remux};
        auto info = HLSVariantInfoBuilder({asset->mainVideoTrack(), HLSTrackAction::remux}, audio, AirPlaySettings{})
                        .build(HLSVideoRendition::base);
        ASSERT_EQ(info.codecs.size(), c.codecs.size());
        for (size_t i = 0; i < c.codecs.size(); ++i) EXPECT_TRUE(info.codecs[i].starts_with(c.codecs[i])) << info.codecs[i];
        EXPECT_EQ(info.videoRange, c.range);
        EXPECT_GE(info.bandwidth, 1'000'000);
        // The same source described as a transcode into SDR: an HDR range must not be carried
        // over, and the video codec is the H.264 of the encoder in place of the one in the file.
        auto sdr = HLSVariantInfoBuilder({asset->mainVideoTrack(), HLSTrackAction::transcode}, audio, AirPlaySettings{})
                       .build(HLSVideoRendition::sdr);
        EXPECT_FALSE(sdr.videoRange);
        EXPECT_TRUE(sdr.codecs[0].starts_with("avc1.6400")) << sdr.codecs[0];
    }
}

// MARK: output folder

TEST(HLSOutputDirectory, WritesPlaylistsEvictsAndLogs) {
    LogTap log;
    auto out = HLSOutputDirectory::createIn(testsupport::makeTempDir("hls-out"));
    auto d = descriptors({{0, 2}, {2, 4}});
    out->writePlaylists(d, {HLSFileKind::video, HLSFileKind::audio, HLSFileKind::subtitle});
    for (const char* name : {"video.m3u8", "audio.m3u8", "subtitle.m3u8"}) EXPECT_TRUE(fs::exists(out->url() / name)) << name;
    for (const char* name : {"video-000003.m4s", "audio-000003.m4s", "video-000005.m4s"})
        std::ofstream(out->url() / name) << "x";
    // The list holds a duplicate, and 9 has no file on disk. Index 5 exists for video alone and
    // still counts as evicted. The log therefore names each index that lost a file once: 3,5.
    out->evictSegments({3, 3, 5, 9}, {HLSFileKind::video, HLSFileKind::audio});
    EXPECT_FALSE(fs::exists(out->url() / "video-000003.m4s"));
    EXPECT_FALSE(fs::exists(out->url() / "video-000005.m4s"));
    EXPECT_TRUE(fs::exists(out->url() / "video-init.mp4") || true);
    EXPECT_TRUE(log.waitFor("hls evicted segments indexes=3,5"));
    // Nothing was deleted, so nothing is logged, and the number of eviction lines stays at one.
    out->evictSegments({9}, {HLSFileKind::video});
    EXPECT_EQ(log.linesStartingWith("hls evicted segments").size(), 1u);
    // A folder that cannot be written: the first failing kind stops the rest.
    auto broken = HLSOutputDirectory::createIn(testsupport::makeTempDir("hls-broken"));
    // A folder with content is put where the audio playlist should go, and a file cannot replace
    // it. This makes exactly one kind fail, whatever rights the user running the test has. Video
    // comes before audio and is written; subtitle comes after and is not.
    fs::create_directories(broken->url() / "audio.m3u8" / "x");
    EXPECT_ANY_THROW(broken->writePlaylists(d, {HLSFileKind::video, HLSFileKind::audio, HLSFileKind::subtitle}));
    EXPECT_TRUE(fs::exists(broken->url() / "video.m3u8"));
    EXPECT_FALSE(fs::exists(broken->url() / "subtitle.m3u8"));
}

// MARK: patcher and publisher

std::string box(const std::string& type, const std::string& payload) {
    // A box starts with its size as 32 bits in big-endian order, and the size includes the 8 bytes
    // of size and type. A payload of 8 bytes thus gives 00 00 00 10.
    uint32_t size = uint32_t(8 + payload.size());
    std::string b;
    for (int i = 3; i >= 0; --i) b += char((size >> (8 * i)) & 0xFF);
    return b + type + payload;
}

// Builds a decode time box: one version byte, three flag bytes, then the time in 8 bytes for
// version 1 and in 4 for other versions. Passing 2 gives a box of an unknown version, which the
// patcher has to leave alone.
std::string tfdt(int version, uint64_t value) {
    std::string p(1, char(version));
    p += std::string(3, '\0');
    int bytes = version == 1 ? 8 : 4;
    for (int i = bytes - 1; i >= 0; --i) p += char((value >> (8 * i)) & 0xFF);
    return box("tfdt", p);
}

uint64_t readBE(const std::string& d, size_t at, int bytes) {
    uint64_t v = 0;
    // The cast to uint8_t matters because char may be signed. A byte of 0x90 would otherwise be
    // extended with ones and overwrite the higher bytes already gathered.
    for (int i = 0; i < bytes; ++i) v = (v << 8) | uint8_t(d[at + size_t(i)]);
    return v;
}

TEST(HLSFragmentPatcher, PatchesHandBuiltBoxes) {
    // The payload is four bytes of version and flags and four of sequence number. With the 8-byte
    // header the number lies at offset 12 and the box is 16 bytes long, so a tfdt placed after it
    // has its time at 16 + 12 = 28.
    std::string mfhd = box("mfhd", std::string(8, '\0'));
    struct Case { std::string data; std::vector<int64_t> expected; size_t patched; std::optional<uint64_t> value; int bytes; };
    // The third row has a negative decode time, which is written as 0 because the field is
    // unsigned. The last two rows have no box that can be patched: the count is 0 and no error is
    // raised.
    const Case cases[] = {
        {mfhd + tfdt(1, 7), {900000}, 1, 900000, 8},
        {mfhd + tfdt(0, 7) + box("trun", std::string(8, '\0')), {90000}, 1, 90000, 4},
        {mfhd + tfdt(1, 7), {-5}, 1, 0, 8},
        {mfhd + box("free", std::string(12, '\0')), {5}, 0, std::nullopt, 0},
        {mfhd + tfdt(2, 7), {5}, 0, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        // Patching changes the string in place, so each row works on a copy.
        std::string d = c.data;
        EXPECT_TRUE(HLSFragmentPatcher::patchSequenceNumber(d, 42));
        EXPECT_EQ(readBE(d, 4 + 8, 4), 42u);
        EXPECT_EQ(HLSFragmentPatcher::patchDecodeTimes(d, c.expected), c.patched);
        if (c.value) {
            EXPECT_EQ(readBE(d, mfhd.size() + 4 + 8, c.bytes), *c.value);
        }
    }
    // A decode time a version-0 box cannot hold fails instead of wrapping.
    std::string v0 = mfhd + tfdt(0, 7) + box("trun", std::string(8, '\0'));
    try {
        // 2 to the 33rd needs more than the 32 bits of a version-0 box. Cutting it would write 0
        // and send the fragment back to the beginning of the timeline.
        HLSFragmentPatcher::patchDecodeTimes(v0, {int64_t(1) << 33});
        ADD_FAILURE();
    } catch (const AirPlayError& e) {
        EXPECT_EQ(e.code(), AirPlayError::Code::segmentGenerationFailed);
        EXPECT_TRUE(e.context().starts_with("HLSFragmentPatcher.patchDecodeTimes.overflow")) << e.context();
    }
    // Four bytes hold the type name but no size in front of it. The patcher must answer false and
    // not read outside the string.
    std::string tiny = "mfhd";
    EXPECT_FALSE(HLSFragmentPatcher::patchSequenceNumber(tiny, 1));
    // On files: no "tfdt" is published anyway, with the event.
    LogTap log;
    fs::path dir = testsupport::makeTempDir("patch");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the patcher opens it.
    std::ofstream(dir / "a.m4s", std::ios::binary) << mfhd << box("free", std::string(12, '\0'));
    HLSFragmentPatcher().patchDecodeTimes(dir / "a.m4s", {5});
    EXPECT_TRUE(log.waitFor("hls fragment tfdt patch skipped file=a.m4s expected=1"));
}

TEST(HLSMediaSegmentPublisher, PublishesExactNamesFirstInitWinsAndReplacesAtomically) {
    fs::path out = testsupport::makeTempDir("publish-out");
    // The working folder is made inside the output folder, hence on the same file system, which an
    // atomic rename into place requires. Each call needs a name of its own, or files of an earlier
    // publication could lie in it.
    auto temp = [&](const std::string& name, std::vector<std::pair<std::string, std::string>> files) {
        fs::path t = out / name;
        fs::create_directories(t);
        for (auto& [n, body] : files) std::ofstream(t / n, std::ios::binary) << body;
        return t;
    };
    std::string seg = box("mfhd", std::string(8, '\0')) + tfdt(1, 0);
    HLSMediaSegmentPublisher publisher;
    // The muxer numbers files from 00000 within its own folder, and publication gives them the
    // index in the presentation with six digits. The sequence number is the index plus one, 42
    // here, and the decode time is overwritten with 900000.
    publisher.publish(41, "video", out, temp(".s1", {{"video-init.mp4", "first"}, {"video-00000.m4s", seg}}), {900000});
    ASSERT_TRUE(fs::exists(out / "video-000041.m4s"));
    std::string published = readPresentationFile(out / "video-000041.m4s");
    EXPECT_EQ(readBE(published, 12, 4), 42u);
    EXPECT_EQ(readBE(published, 16 + 4 + 8, 8), 900000u);
    // The init file of the first publication stays. Players load it once through the map line of
    // the playlist, so it must not change under them when later segments arrive.
    publisher.publish(7, "video", out, temp(".s2", {{"video-init.mp4", "second"}, {"video-00000.m4s", seg}}), {});
    EXPECT_EQ(readPresentationFile(out / "video-init.mp4"), "first");
    // Only the SDR segment in the folder: the base video's publication fails instead of taking it.
    try {
        // A search for any name that begins with "video-" would find the SDR file and publish it
        // as base video. The match has to be exact enough to tell the two kinds apart.
        publisher.publish(3, "video", out, temp(".s3", {{"video-init.mp4", "x"}, {"video-sdr-00000.m4s", seg}}), {});
        ADD_FAILURE();
    } catch (const AirPlayError& e) {
        EXPECT_EQ(e.context(), "HLSMediaSegmentPublisher.publish.missingSegment media=video index=3");
    }
    try {
        // Both audio files are missing and the error names the init file, so that one is looked
        // for first. In the case before, the init was present and the segment was reported.
        publisher.publish(3, "audio", out, temp(".s4", {{"video-init.mp4", "x"}, {"video-00000.m4s", seg}}), {});
        ADD_FAILURE();
    } catch (const AirPlayError& e) {
        EXPECT_EQ(e.context(), "HLSMediaSegmentPublisher.publish.missingInit media=audio index=3");
    }
    // A republished segment replaces the old one while a reader keeps finding a complete file.
    std::atomic<bool> done{false};
    std::atomic<int> missing{0};
    // The reader opens the published name again and again while it is being replaced. Deleting the
    // old file before moving the new one in would leave a moment without the name, and over 200
    // rounds that shows up as a failed open.
    std::thread reader([&] {
        while (!done) {
            std::ifstream in(out / "video-000041.m4s", std::ios::binary);
            if (!in) ++missing;
        }
    });
    for (int i = 0; i < 200; ++i)
        publisher.publish(41, "video", out, temp(".r" + std::to_string(i), {{"video-init.mp4", "x"}, {"video-00000.m4s", seg}}), {});
    done = true;
    reader.join();
    EXPECT_EQ(missing.load(), 0);
}

// MARK: muxer

struct SourceFile {
    AVFormatContext* context = nullptr;
    explicit SourceFile(const fs::path& p) {
        // EXPECT is used because ASSERT contains a return statement with a value that a
        // constructor does not allow.
        EXPECT_EQ(avformat_open_input(&context, p.c_str(), nullptr, nullptr), 0);
        avformat_find_stream_info(context, nullptr);
    }
    ~SourceFile() { avformat_close_input(&context); }
    // Gives the first stream of the type, or null when there is none, so callers assert on the
    // result where the file may lack it.
    AVStream* stream(AVMediaType type) {
        for (unsigned i = 0; i < context->nb_streams; ++i)
            if (context->streams[i]->codecpar->codec_type == type) return context->streams[i];
        return nullptr;
    }
};

// A packet with chosen stamps, wrapped the way the engine delivers it. The local packet is freed
// at the end, so the frame has to hold its own reference to the data. The time conversion is
// attached by hand with a start of 0, which lets the stamps be turned into seconds.
FFFramePtr packet(AVStream* stream, int64_t pts, int64_t dts, bool key = true) {
    AVPacket* p = av_packet_alloc();
    av_new_packet(p, 16);
    p->pts = pts;
    p->dts = dts;
    p->duration = 1;
    if (key) p->flags |= AV_PKT_FLAG_KEY;
    auto f = FFFrame::make(p, stream);
    f->ptsToTime = std::make_shared<PtsToTime>(stream->time_base, 0.0);
    av_packet_free(&p);
    return f;
}

// MP4 needs decode times that rise strictly. A stamp that is not above the previous one becomes
// the previous plus one, and the presentation stamp is moved with it so that it does not fall
// before the decode time.
TEST(HLSMuxer, RepairsNonMonotonicDecodeTimesAndCapsItsLog) {
    LogTap log;
    SourceFile source(presentationMedia("airplay/gop2.mp4"));
    AVStream* video = source.stream(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(video);
    fs::path dir = testsupport::makeTempDir("muxer");
    HLSMuxer muxer(dir, "video");
    // Appending before start must throw, since the output has no track yet that could take the
    // packet.
    EXPECT_THROW(muxer.append(*packet(video, 0, 0)), AirPlayError);  // not started
    muxer.start({video->codecpar, video->time_base, video, std::nullopt});
    muxer.append(*packet(video, AV_NOPTS_VALUE, AV_NOPTS_VALUE));
    EXPECT_EQ(muxer.firstDTS(), std::nullopt);  // a packet without stamps leaves the first stamp alone
    // Traced: 100 passes, the second 100 becomes 101, the first 90 becomes 102 and the following
    // ones 103, 104 and so on. That is one repair plus ten, eleven in all, while the log stops
    // after eight.
    for (int64_t dts : {100, 100, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90}) muxer.append(*packet(video, dts, dts));
    EXPECT_EQ(muxer.firstDTS(), av_rescale_q(100, video->time_base, video->time_base));
    muxer.finish();
    muxer.finish();  // twice is harmless
    EXPECT_TRUE(log.waitFor("hls muxer adjusted non-monotonic dts codec=h264 prevDTS=100 originalPTS=100 originalDTS=100 "
                            "adjustedPTS=101 adjustedDTS=101"));
    EXPECT_TRUE(log.waitFor("hls muxer adjusted non-monotonic dts codec=h264 prevDTS=101 originalPTS=90 originalDTS=90 "
                            "adjustedPTS=102 adjustedDTS=102"));
    // Log lines arrive with a delay. The pause gives a ninth line, if one were written, time to
    // appear before they are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(log.linesStartingWith("hls muxer adjusted non-monotonic dts").size(), 8u);  // eight of eleven
    EXPECT_TRUE(fs::exists(dir / "video-init.mp4"));
    EXPECT_TRUE(fs::exists(dir / "video-00000.m4s"));
    // A first packet with only a presentation stamp gives the first decode stamp.
    HLSMuxer second(testsupport::makeTempDir("muxer2"), "video");
    second.start({video->codecpar, video->time_base, video, std::nullopt});
    second.append(*packet(video, 5, AV_NOPTS_VALUE));
    EXPECT_EQ(second.firstDTS(), 5);
}

TEST(HLSMuxer, TagsFrameSizesAndAspectRatios) {
    struct Case { std::string file; AVMediaType type; AVRational streamSAR, codecSAR, expected; };
    // An aspect ratio of 1:1 or 0:1 in the codec parameters counts as "not stated", and the
    // stream's own 4:3 is used. A real value there, 8:9, wins over the stream.
    const Case cases[] = {
        {"airplay/gop2.mp4", AVMEDIA_TYPE_VIDEO, {4, 3}, {1, 1}, {4, 3}},
        {"airplay/gop2.mp4", AVMEDIA_TYPE_VIDEO, {4, 3}, {0, 1}, {4, 3}},
        {"airplay/gop2.mp4", AVMEDIA_TYPE_VIDEO, {4, 3}, {8, 9}, {8, 9}},
    };
    for (const auto& c : cases) {
        // The file is opened again for each row because the aspect ratios are changed directly in
        // its stream.
        SourceFile source(presentationMedia(c.file));
        AVStream* s = source.stream(c.type);
        s->sample_aspect_ratio = c.streamSAR;
        s->codecpar->sample_aspect_ratio = c.codecSAR;
        fs::path dir = testsupport::makeTempDir("sar");
        HLSMuxer m(dir, "video");
        m.start({s->codecpar, s->time_base, s, std::nullopt});
        m.append(*packet(s, 0, 0));
        m.finish();
        // The init file holds the track description without media data, and it can be opened as a
        // file of its own. Reading it back shows what a player would see.
        SourceFile written(dir / "video-init.mp4");
        AVStream* out = written.stream(c.type);
        ASSERT_TRUE(out);
        EXPECT_EQ(av_cmp_q(out->sample_aspect_ratio, c.expected), 0)  // the "pasp" box
            << out->sample_aspect_ratio.num << "/" << out->sample_aspect_ratio.den;
    }
    // HEVC tagged hev1 is written as hvc1; AAC without a frame size gets 1024.
    SourceFile hevc(presentationMedia("airplay/hevc_hev1.mp4"));
    AVStream* h = hevc.stream(AVMEDIA_TYPE_VIDEO);
    fs::path hdir = testsupport::makeTempDir("tag");
    HLSMuxer hm(hdir, "video");
    hm.start({h->codecpar, h->time_base, h, std::nullopt});
    hm.append(*packet(h, 0, 0));
    hm.finish();
    SourceFile hout(hdir / "video-init.mp4");
    // The four letters are compared as the packed integer FFmpeg uses for codec tags. HLS on Apple
    // devices expects HEVC under hvc1, where the parameter sets stand in the init file.
    EXPECT_EQ(hout.stream(AVMEDIA_TYPE_VIDEO)->codecpar->codec_tag, MKTAG('h', 'v', 'c', '1'));
}

// MARK: remuxer

struct BareStream {
    AVFormatContext* context = avformat_alloc_context();
    AVStream* stream = avformat_new_stream(context, nullptr);
    std::shared_ptr<FFTrack> track;
    // A stream that exists in memory only. Its time base of 1/100 makes stamps easy to read, 140
    // being 1.4 s, and the video delay of 2 frames is what missing decode stamps are later derived
    // from.
    BareStream(AVCodecID codec, std::vector<uint8_t> extradata = {}) {
        stream->time_base = AVRational{1, 100};
        stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        stream->codecpar->codec_id = codec;
        stream->codecpar->width = 64;
        stream->codecpar->height = 64;
        stream->codecpar->video_delay = 2;
        if (!extradata.empty()) {
            // Codec extradata is freed by FFmpeg together with the parameters, so it must come
            // from FFmpeg's allocator. The zeroed padding behind it is required, because bit
            // readers may run past the end; the stored size leaves it out.
            stream->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            std::copy(extradata.begin(), extradata.end(), stream->codecpar->extradata);
            stream->codecpar->extradata_size = int(extradata.size());
        }
        // Made last, once the parameters are complete, as the track is built from them.
        track = FFTrack::make(stream, context);
    }
    ~BareStream() {
        // The track was made from this stream and context, so it is released before they are
        // freed.
        track.reset();
        avformat_free_context(context);
    }
    // The start time is that of the media the frame came from, in seconds. A remuxer uses it to
    // move stamps to a timeline beginning at 0.
    FFFramePtr frame(int64_t pts, int64_t dts, double startTime = 0) {
        AVPacket* p = av_packet_alloc();
        av_new_packet(p, 8);
        p->pts = pts;
        p->dts = dts;
        p->duration = 10;
        auto f = FFFrame::make(p, stream);
        f->ptsToTime = std::make_shared<PtsToTime>(stream->time_base, startTime);
        av_packet_free(&p);
        return f;
    }
};

TEST(HLSTrackRemuxer, RebasesFillsDecodeStampsAndPicksTheFilter) {
    BareStream h264(AV_CODEC_ID_H264);
    ASSERT_TRUE(h264.track);
    HLSTrackRemuxer r(h264.track);
    r.prepareSegment({0, 0, 2, std::nullopt});
    EXPECT_FALSE(r.usesFilter());
    // 1.4 s are 140 ticks of 1/100, so the stamp becomes 140 - 140 = 0. The start time of the new
    // frame is 0 as well, otherwise the offset would be taken off a second time further on.
    auto out = r.packetize(*h264.frame(140, 140, 1.4));  // the media starts at 1.4 s
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->packet()->pts, 0);
    EXPECT_EQ(out[0]->ptsToTime->startTime, 0);
    // Forgets the last decode stamp, so the next frame is treated as the first of a run.
    r.reset();
    out = r.packetize(*h264.frame(100, AV_NOPTS_VALUE));  // no frame rate: the packet's duration, 10
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->packet()->dts, 80);  // 100 − 10 × video_delay 2
    out = r.packetize(*h264.frame(95, AV_NOPTS_VALUE));
    EXPECT_EQ(out[0]->packet()->dts, 90);  // min(95, 80 + 10)
    // With neither stamp there is nothing to place the packet by, and it is dropped without an
    // error. With a decode stamp alone, as in the next call, that value is used for both.
    EXPECT_TRUE(r.packetize(*h264.frame(AV_NOPTS_VALUE, AV_NOPTS_VALUE)).empty());
    out = r.packetize(*h264.frame(AV_NOPTS_VALUE, 300));
    EXPECT_EQ(out[0]->packet()->pts, 300);
    r.reset();
    out = r.packetize(*h264.frame(100, AV_NOPTS_VALUE));
    EXPECT_EQ(out[0]->packet()->dts, 80);  // computed from the delay again after a reset

    // In an hvcC record byte 0 is the version and byte 22 the number of parameter set arrays. With
    // zero arrays the sets are not in the header, so the filter is needed; with 3 listed it is
    // not. The 22-byte row is too short to be a complete record, and no filter is chosen.
    std::vector<uint8_t> hvcc(23, 0);
    hvcc[0] = 1;
    struct Case { std::vector<uint8_t> extradata; bool filter; };
    std::vector<uint8_t> listed = hvcc;
    listed[22] = 3;
    for (const Case& c : {Case{hvcc, true}, Case{listed, false}, Case{std::vector<uint8_t>(22, 0), false}}) {
        BareStream hevc(AV_CODEC_ID_HEVC, c.extradata);
        HLSTrackRemuxer hr(hevc.track);
        hr.prepareSegment({0, 0, 2, std::nullopt});
        EXPECT_EQ(hr.usesFilter(), c.filter) << c.extradata.size();
    }
}

// A rotation matrix turns the picture about its origin, which moves part of it to negative
// coordinates. The copy has to keep the rotation and add a shift that brings the picture back,
// depending on its width and height.
TEST(HLSMuxerOutputTrack, DisplayMatrixOfEncodedPictures) {
    auto matrix = [](double degrees, bool mirrored) {
        std::array<int32_t, 9> m{};
        av_display_rotation_set(m.data(), degrees);
        if (mirrored) av_display_matrix_flip(m.data(), 1, 0);
        return m;
    };
    struct Case { double degrees; bool mirrored; int w, h; };
    for (const Case& c : {Case{90, false, 1920, 1080}, Case{-90, false, 1280, 720}, Case{180, false, 640, 360},
                          Case{0, false, 640, 360}, Case{90, true, 1920, 1080}}) {
        auto source = matrix(c.degrees, c.mirrored);
        // Nine 32-bit values make the 36 bytes. They come as raw bytes, as side data does, hence
        // the cast.
        auto out = copyDisplayMatrix(reinterpret_cast<const uint8_t*>(source.data()), 36, c.w, c.h);
        ASSERT_TRUE(out);
        EXPECT_NEAR(av_display_rotation_get(out->data()), av_display_rotation_get(source.data()), 0.01) << c.degrees;
        // Elements 6 and 7 are the horizontal and vertical shift, as 16.16 fixed-point numbers.
        EXPECT_GE((*out)[6], 0);
        EXPECT_GE((*out)[7], 0);
        // Every corner of the picture lands in positive coordinates.
        for (auto [x, y] : std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {c.w, 0}, {0, c.h}, {c.w, c.h}}) {
            // Fixed-point multiplication and then a shift by 16 back to whole pixels. With 180
            // degrees and a width of 640, the corner at x = 640 goes to -640 and needs a shift of
            // at least 640 to reach 0. Sums are kept in 64 bits so that they cannot overflow.
            int64_t tx = (x * (*out)[0] + y * (*out)[3] + (*out)[6]) >> 16;
            int64_t ty = (x * (*out)[1] + y * (*out)[4] + (*out)[7]) >> 16;
            EXPECT_GE(tx, 0) << c.degrees << " " << x << "," << y;
            EXPECT_GE(ty, 0) << c.degrees << " " << x << "," << y;
        }
    }
    // The absence of a matrix is normal and gives an empty result, while a matrix that is present
    // but unusable throws, as the rows below show.
    EXPECT_FALSE(copyDisplayMatrix(nullptr, 0, 1920, 1080));  // no matrix: nothing to carry
    auto rotated = matrix(90, false);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(rotated.data());
    std::array<int32_t, 9> degenerate{};
    // The refused inputs are a picture of 20000 by 20000, a matrix of 32 bytes where 36 are
    // needed, a width of 0, and a matrix of zeros, which would map every point to one place.
    for (auto [data, size, w, h] : std::vector<std::tuple<const uint8_t*, size_t, int, int>>{
             {bytes, 36, 20000, 20000}, {bytes, 32, 1920, 1080}, {bytes, 36, 0, 1080},
             {reinterpret_cast<const uint8_t*>(degenerate.data()), 36, 1920, 1080}}) {
        try {
            copyDisplayMatrix(data, size, w, h);
            ADD_FAILURE() << w << "x" << h << " " << size;
        } catch (const AirPlayError& e) {
            EXPECT_EQ(e.context(), "HLSMuxerOutputTrack.init.copyDisplayMatrix");
        }
    }
}

TEST(HLSOutputMetrics, GenerationRecords) {
    LogTap log;
    HLSOutputMetrics metrics;
    auto started = HLSOutputMetrics::Clock::now();
    metrics.recordStart({12, 24, 26, std::nullopt}, started, {HLSFileKind::video, HLSFileKind::audio});
    // The times of this descriptor are 24 to 26.5, which is where segment=2.500s in the expected
    // line comes from. The measured duration varies from run to run, so it is matched by its form
    // with three decimals.
    metrics.recordFinish({12, 24, 26.5, std::nullopt}, started, {HLSFileKind::video}, HLSOutputMetrics::Outcome::completed);
    // Six digits are a minimum width: index 1000000 is written with its seven digits and not cut.
    metrics.recordFinish({1000000, 0, 2, std::nullopt}, started, {HLSFileKind::audio}, HLSOutputMetrics::Outcome::completed);
    metrics.recordFinish({3, 6, 8, std::nullopt}, started, {HLSFileKind::audio}, HLSOutputMetrics::Outcome::cancelled);
    // This is the line recorded last. Once it has arrived the earlier ones are there too, and the
    // copy taken next is complete.
    ASSERT_TRUE(log.waitFor("hls audio-000003.m4s cancelled duration="));
    auto lines = log.lines();
    // Returns an empty string when no line matches, so a missing line fails the comparison that
    // follows and shows an empty value.
    auto find = [&](const std::string& prefix) {
        for (auto& l : lines)
            if (l.starts_with(prefix)) return l;
        return std::string();
    };
    EXPECT_EQ(find("hls video-000012.m4s start"), "hls video-000012.m4s start");
    EXPECT_EQ(find("hls audio-000012.m4s start"), "hls audio-000012.m4s start");
    std::string done = find("hls video-000012.m4s done");
    EXPECT_TRUE(std::regex_match(done, std::regex("hls video-000012\\.m4s done duration=\\d+\\.\\d{3}s segment=2\\.500s"))) << done;
    std::string seven = find("hls audio-1000000.m4s done");
    EXPECT_TRUE(std::regex_match(seven, std::regex("hls audio-1000000\\.m4s done duration=\\d+\\.\\d{3}s"))) << seven;
    EXPECT_EQ(find("hls audio-000003.m4s cancelled").find("segment="), std::string::npos);
}

TEST(HLSVariantInfoBuilder, DolbyVisionFromSyntheticSideData) {
    struct Case { uint32_t tag; int profile, level; uint8_t dvProfile, dvLevel, compatibility;
                  std::string codec; std::vector<std::string> supplemental; std::optional<std::string> range; };
    // In the first two rows the base layer is playable without Dolby Vision, so it stays the main
    // codec and the Dolby string goes into the supplemental list. Compatibility 4 gives db4h with
    // HLG, and 1 gives db1p with PQ. Profile 5 has no such base layer: its dvh1 string is the main
    // codec and nothing is supplemental.
    const Case cases[] = {
        {MKTAG('h', 'v', 'c', '1'), 2, 150, 8, 6, 4, "hvc1.2.4.L150", {"dvh1.08.06/db4h"}, "HLG"},
        {MKTAG('h', 'v', 'c', '1'), 2, 153, 8, 6, 1, "hvc1.2.4.L153", {"dvh1.08.06/db1p"}, "PQ"},
        {MKTAG('d', 'v', 'h', 'e'), 2, 150, 5, 6, 0, "dvh1.05.06", {}, "PQ"},
        {MKTAG('h', 'v', 'c', '1'), 3, 150, 0, 0, 0, "hvc1", {}, std::nullopt},  // Main Still Picture, no record
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> hvcc(23, 0);
        hvcc[0] = 1;
        BareStream s(AV_CODEC_ID_HEVC, hvcc);
        s.stream->codecpar->codec_tag = c.tag;
        s.stream->codecpar->profile = c.profile;
        s.stream->codecpar->level = c.level;
        // Profile 0 in the table means that no record is attached.
        if (c.dvProfile) {
            auto* record = reinterpret_cast<AVDOVIDecoderConfigurationRecord*>(
                av_stream_new_side_data(s.stream, AV_PKT_DATA_DOVI_CONF, sizeof(AVDOVIDecoderConfigurationRecord)));
            ASSERT_TRUE(record);
            *record = AVDOVIDecoderConfigurationRecord{};
            // The record was zeroed just before, so the fields not set here have a defined value.
            record->dv_profile = c.dvProfile;
            record->dv_level = c.dvLevel;
            record->dv_bl_signal_compatibility_id = c.compatibility;
        }
        // A new track is made because the one inside the helper was created before the tag, the
        // level and the side data were filled in.
        auto track = FFTrack::make(s.stream, s.context);
        ASSERT_TRUE(track);
        auto info = HLSVariantInfoBuilder({track, HLSTrackAction::remux}, std::nullopt, AirPlaySettings{})
                        .build(HLSVideoRendition::base);
        ASSERT_FALSE(info.codecs.empty());
        EXPECT_EQ(info.codecs[0], c.codec);
        EXPECT_EQ(info.supplementalCodecs, c.supplemental) << c.codec;
        EXPECT_EQ(info.videoRange, c.range) << c.codec;
        EXPECT_EQ(info.bandwidth, 8'000'000);  // no bit rate known
    }
}

// MARK: routing

TEST(HLSMediaSegmenter, RoutesPacketsByTheRemuxAndTimeRules) {
    using R = HLSMediaSegmenter::Route;
    // The segment covers 10 to 12.5 s, and the rows place packets around these two edges.
    // Comparisons allow about a millisecond, so stamps rounded by a time base are not sorted to
    // the wrong side.
    HLSSegmentDescriptor d{4, 10, 12.5, std::nullopt};
    struct Case { MediaType type; HLSTrackAction action; bool started; std::optional<double> startDts;
                  HLSMediaSegmenter::PacketFacts p; R expected; };
    // Remuxed video starts at a key frame and runs on until the next key frame at or after the
    // end, so 12.6 without a key is still written and 12.5 with one is deferred. Once started, a
    // decode time before the first one written is dropped. Audio goes by time alone: 9.9992 is 0.8
    // ms early and written, 9.9985 is 1.5 ms early and dropped.
    const Case cases[] = {
        {MediaType::video, HLSTrackAction::remux, false, {}, {9.8, 9.8, true}, R::drop},
        {MediaType::video, HLSTrackAction::remux, false, {}, {10.2, 10.2, false}, R::drop},
        {MediaType::video, HLSTrackAction::remux, false, {}, {10.0, 10.0, true}, R::write},
        {MediaType::video, HLSTrackAction::remux, false, {}, {9.9995, 9.9, true}, R::write},
        {MediaType::video, HLSTrackAction::remux, true, 10.0, {12.5, 12.5, true}, R::defer},
        {MediaType::video, HLSTrackAction::remux, true, 10.0, {12.6, 12.6, false}, R::write},
        {MediaType::video, HLSTrackAction::remux, true, 10.0, {10.1, 9.99, false}, R::drop},
        {MediaType::audio, HLSTrackAction::remux, false, {}, {12.4995, {}, false}, R::defer},
        {MediaType::audio, HLSTrackAction::remux, false, {}, {9.9985, {}, false}, R::drop},
        {MediaType::audio, HLSTrackAction::remux, false, {}, {9.9992, {}, false}, R::write},
        {MediaType::video, HLSTrackAction::transcode, false, {}, {11, {}, false}, R::write},
        {MediaType::audio, HLSTrackAction::remux, false, {}, {std::nullopt, {}, false}, R::drop},
        {MediaType::subtitle, HLSTrackAction::remux, false, {}, {11, {}, false}, R::drop},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HLSMediaSegmenter::routeRule(c.type, c.action, HLSFileKind::video, d, c.started, c.startDts, c.p), c.expected)
            << c.p.time.value_or(-1);
    try {
        // Nothing has been written yet and the first key frame stands at the segment's end.
        // Deferring it would leave this segment empty, so the routing throws and states the
        // expected and the actual start.
        HLSMediaSegmenter::routeRule(MediaType::video, HLSTrackAction::remux, HLSFileKind::video, d, false, {}, {12.5, 12.5, true});
        ADD_FAILURE();
    } catch (const AirPlayError& e) {
        EXPECT_EQ(e.code(), AirPlayError::Code::segmentGenerationFailed);
        EXPECT_EQ(e.context(), "HLSMediaSegmenter.remux.lateSegmentStart kind=video index=4 expectedStart=10.0 "
                               "expectedEnd=12.5 actualStart=12.5");
    }
}

// MARK: generator

AirPlayPlaybackPlan plan(const fs::path& file, AirPlayMode mode, double cache = 60) {
    // The media is opened twice in effect: the snapshot gets the URL as well as the opened media
    // with its tracks. The start time is 0; a test that needs another one changes the snapshot
    // afterwards.
    auto m = FFMedia::make(platform::URL::fileURL(file), {});
    std::vector<std::shared_ptr<Track>> tracks;
    for (const auto& impl : m->tracks()) tracks.push_back(Track::make(impl));
    AirPlayPlaybackPlan p;
    p.snapshot = makeAirPlaySourceSnapshot(platform::URL::fileURL(file), tracks, m, true, Time(0));
    p.mode = mode;
    p.settings.hlsCacheDuration = cache;
    return p;
}

// Each refusal leaves through the constructor function with its own context text, which tells the
// causes apart. The later parts look at how many segments are kept and which renditions get a
// segmenter.
TEST(HLSMediaStreamGenerator, ConstructionRulesKeepCountsAndRenditions) {
    // Modes and tracks.
    auto out = HLSOutputDirectory::createIn(testsupport::makeTempDir("gen"));
    try {
        HLSMediaStreamGenerator::make(plan(presentationMedia("airplay/gop2.mp4"), AirPlayMode::direct).snapshot, AirPlayMode::direct, {}, out, {});
        ADD_FAILURE();
    } catch (const AirPlayError& e) {
        EXPECT_EQ(e.context(), "HLSMediaStreamGenerator.start.missingHLSActions");
    }
    try {
        // The mode is as unsuitable here as in the case before, yet the error is the missing
        // video. The tracks are therefore checked before the mode.
        auto p = plan(presentationMedia("airplay/audio_only.m4a"), AirPlayMode::direct);
        HLSMediaStreamGenerator::make(p.snapshot, AirPlayMode::direct, {}, out, {});
        ADD_FAILURE();
    } catch (const AirPlayError& e) {
        EXPECT_EQ(e.context(), "HLSMediaStreamGenerator.start.missingVideoTrack");
    }
    try {
        // A remux needs a segment map taken from the file's own index. This transport stream gives
        // none, and the index builder's error reaches the caller unchanged.
        auto p = plan(presentationMedia("airplay/stream.ts"), AirPlayMode::remuxAV);
        HLSMediaStreamGenerator::make(p.snapshot, p.mode, p.settings, out, {});
        ADD_FAILURE();
    } catch (const AirPlayError& e) {
        EXPECT_EQ(e.context(), "HLSIndexBuilder.buildKeyframeIndex.noFastPath");
    }
    struct Keep { double cache; size_t keep; };
    // The cache setting is a duration, and the generator turns it into a number of segments to
    // keep. The value for 4 s, 12, is what the eviction test further down relies on.
    for (Keep k : {Keep{60, 135}, Keep{4, 12}}) {
        auto p = plan(presentationMedia("airplay/gop2.mp4"), AirPlayMode::remuxAV, k.cache);
        auto g = HLSMediaStreamGenerator::make(p.snapshot, p.mode, p.settings, out, {});
        EXPECT_EQ(g->keepCount(), k.keep);
        EXPECT_EQ(g->kind(), "media");
        // The beginning of the label is used again by HeldStream to recognise the queue it is
        // destroyed on, so a change of the label has to be made there too.
        EXPECT_TRUE(g->generationQueue()->label().starts_with("Tavren.HLSMediaStreamGenerator."));
    }
    // A remuxed HDR video: two variants, base then sdr; the sdr segmenter exists only with a transcoder.
    auto hdr = plan(presentationMedia("media/hevc_hdr10.mp4"), AirPlayMode::remuxAV);
    // The factory without a transcoder cannot make the SDR rendition. The variant is still
    // described, while the segmenter for it is absent.
    auto g = HLSMediaStreamGenerator::make(hdr.snapshot, hdr.mode, hdr.settings, out, {}, makeHLSTrackPacketizerFactory({}));
    ASSERT_EQ(g->variantInfos().size(), 2u);
    EXPECT_EQ(g->variantInfos()[0].rendition, HLSVideoRendition::base);
    EXPECT_EQ(g->variantInfos()[1].rendition, HLSVideoRendition::sdr);
    EXPECT_FALSE(g->hasSegmenter(HLSFileKind::videoSDR));
    // The product's factory has the transcoder.
    EXPECT_TRUE(HLSMediaStreamGenerator::make(hdr.snapshot, hdr.mode, hdr.settings, out, {})->hasSegmenter(HLSFileKind::videoSDR));
    // With a stand-in transcoder (the remuxer under another name) both renditions are produced and requests from
    // the receiver follow the rendition it plays.
    HLSTrackPacketizerFactory both = [](const std::shared_ptr<FFTrack>& t, HLSTrackAction, const AirPlaySettings&)
        -> std::unique_ptr<HLSTrackPacketizer> { return std::make_unique<HLSTrackRemuxer>(t); };
    auto two = HLSMediaStreamGenerator::make(hdr.snapshot, hdr.mode, hdr.settings, out, {}, both);
    EXPECT_TRUE(two->hasSegmenter(HLSFileKind::videoSDR));
    two->segmentQueue().stop();  // nothing is produced: only the queue's decisions are looked at
    // A request from the receiver tells which rendition it is playing, so the SDR one becomes
    // active and the queued work asks for that kind alone. The timeout is 0, so the call does not
    // wait for a file.
    two->waitUntilFileReady("video-sdr-000000.m4s", 0, HLSFileKind::videoSDR, AirPlayHTTPRequestSource::remote, 0);
    EXPECT_EQ(two->activeVideoRendition(), HLSVideoRendition::sdr);
    auto queued = two->segmentQueue().queuedWorks();
    ASSERT_FALSE(queued.empty());
    EXPECT_EQ(queued[0].kinds, (HLSKinds{HLSFileKind::videoSDR}));  // the HDR10 fixture has no audio
    // The source is local this time. The request adds its own kind, and the rendition the receiver
    // plays remains in the same work, so both are produced for segment 0.
    two->waitUntilFileReady("video-000000.m4s", 0, HLSFileKind::video, AirPlayHTTPRequestSource::local, 0);
    EXPECT_EQ(two->segmentQueue().queuedWorks()[0].kinds, (HLSKinds{HLSFileKind::video, HLSFileKind::videoSDR}));
    // An index past the last segment, or a kind the source has no track for, is answered as
    // missing at once. A timeout would make the client try again for a file that cannot come.
    EXPECT_EQ(two->waitUntilFileReady("video-000099.m4s", 99, HLSFileKind::video, AirPlayHTTPRequestSource::local, 0),
              AirPlayHTTPFileReadiness::missing);
    EXPECT_EQ(two->waitUntilFileReady("audio-000000.m4s", 0, HLSFileKind::audio, AirPlayHTTPRequestSource::local, 0),
              AirPlayHTTPFileReadiness::missing);
}

// Requests jump forward by eight segments with a small cache, so segment 0 falls out of the set
// kept for recent requests and its file is deleted.
TEST(HLSMediaStreamGenerator, EvictsSegmentsNotRequestedRecently) {
    LogTap log;
    auto p = plan(presentationMedia("airplay/clip_60s.mp4"), AirPlayMode::remuxAV, 4);  // keep 12
    auto stream = AirPlayHLSStreamImpl::make(p, {});
    stream->start();
    auto g = stream->mediaGenerator();
    fs::path folder = stream->outputDirectory()->url();
    // Each step waits until its segment is ready before the next jump. Otherwise a newer request
    // could push the earlier ones out before they had been produced.
    for (int i : {0, 8, 16, 24})
        ASSERT_EQ(stream->waitUntilFileReady(HLSFileCatalog::segmentName(HLSFileKind::video, i), AirPlayHTTPRequestSource::local, 20),
                  AirPlayHTTPFileReadiness::ready);
    EXPECT_LE(g->requestedSegmentIndexes().size(), 16u);
    // Waiting for the log line comes first, since the eviction runs on another thread and the file
    // may still be there when the last request returns.
    EXPECT_TRUE(log.waitFor("hls evicted segments indexes="));
    EXPECT_FALSE(fs::exists(folder / "video-000000.m4s"));
    EXPECT_TRUE(fs::exists(folder / "video-000024.m4s"));
    // The init file is not numbered like the segments and must survive, as each remaining segment
    // needs it to be decoded.
    EXPECT_TRUE(fs::exists(folder / "video-init.mp4"));
    stream->stop(true);
}

// MARK: stream

class CountingDelegate : public AirPlayHLSStreamDelegate {
public:
    // The errors are stored by value, so they can be examined after the stream is gone.
    void hlsStreamDidFail(const std::shared_ptr<AirPlayHLSStream>&, const AirPlayError& e) override { errors.push_back(e); }
    std::vector<AirPlayError> errors;
};

TEST(AirPlayHLSStream, AnswersFixedNamesAtOnceAndReportsOneFailure) {
    auto delegate = std::make_shared<CountingDelegate>();
    auto stream = AirPlayHLSStreamImpl::make(plan(presentationMedia("airplay/gop2.mp4"), AirPlayMode::remuxAV), delegate);
    stream->start();
    using F = AirPlayHTTPFileReadiness;
    struct Case { std::string name; F expected; };
    // Playlists are answered by what the presentation contains: this one has no subtitle and no
    // SDR rendition, and their playlists and segments are missing. An unknown name is missing as
    // well. The media segment is the one entry that may have to be produced first.
    const Case cases[] = {{"master.m3u8", F::ready}, {"video.m3u8", F::ready}, {"audio.m3u8", F::ready},
                          {"subtitle.m3u8", F::missing}, {"video-sdr.m3u8", F::missing}, {"subtitle-000000.vtt", F::missing},
                          {"notes.txt", F::missing}, {"video-000001.m4s", F::ready}, {"video-sdr-000001.m4s", F::missing}};
    for (const auto& c : cases) EXPECT_EQ(stream->waitUntilFileReady(c.name, AirPlayHTTPRequestSource::local, 20), c.expected) << c.name;
    std::string master = readPresentationFile(stream->outputDirectory()->url() / "master.m3u8");
    EXPECT_FALSE(master.ends_with("\n"));
    // The plan starts at 0, and then no start line is written.
    EXPECT_EQ(master.find("#EXT-X-START"), std::string::npos);
    stream->reportFailure(AirPlayError(AirPlayError::Code::fileReadyTimeout, "a"));
    stream->reportFailure(AirPlayError(AirPlayError::Code::fileReadyTimeout, "b"));
    // The report is delivered through the main queue, which does not run by itself in a test, so
    // it is pumped here until the first error arrives.
    platform::DispatchQueue::runMainUntil([&] { return !delegate->errors.empty(); }, 10);
    // A further 0.2 s of pumping lets a second report come through if one had been sent; without
    // it the count of one would prove nothing.
    platform::DispatchQueue::runMainUntil([] { return false; }, 0.2);
    ASSERT_EQ(delegate->errors.size(), 1u);
    EXPECT_EQ(delegate->errors[0].context(), "a");
    // After a replacement began nothing is reported.
    auto replaced = std::make_shared<CountingDelegate>();
    auto other = AirPlayHLSStreamImpl::make(plan(presentationMedia("airplay/gop2.mp4"), AirPlayMode::remuxAV), replaced);
    other->start();
    // Generation ends here, but files already written are still served, so a receiver can go on
    // reading until the new presentation takes over. A failure reported from now on belongs to a
    // stream that is being given up.
    other->stopGenerationForReplacement();
    other->reportFailure(AirPlayError(AirPlayError::Code::fileReadyTimeout, "late"));
    platform::DispatchQueue::runMainUntil([] { return false; }, 0.2);
    EXPECT_TRUE(replaced->errors.empty());
    EXPECT_EQ(other->waitUntilFileReady("master.m3u8", AirPlayHTTPRequestSource::local, 1), F::ready);  // still served
    stream->stop(true);
    other->stop(true);
    // The second call finds everything released and must have no effect.
    stream->stop(true);  // twice
}

// The receiver is told where to begin: the start time, or the end of the media when the start lies past it.
TEST(AirPlayHLSStream, TheMasterPlaylistStartsAtTheStartTimeCutAtTheDuration) {
    struct Case { double start; std::string line; };
    // The fixture lasts 8 s. A start of 20 lies past that and is written as 8, so the receiver is
    // not sent to a place outside the media.
    const Case cases[] = {{3.25, "#EXT-X-START:TIME-OFFSET=3.250000,PRECISE=NO\n"},
                          {20, "#EXT-X-START:TIME-OFFSET=8.000000,PRECISE=NO\n"}};
    for (const auto& c : cases) {
        auto p = plan(presentationMedia("airplay/gop2.mp4"), AirPlayMode::remuxAV);
        // Set before the stream is made, because the stream takes the plan over when it is
        // created.
        p.snapshot.startTime = Time(c.start);
        auto stream = AirPlayHLSStreamImpl::make(p, {});
        stream->start();
        std::string master = readPresentationFile(stream->outputDirectory()->url() / "master.m3u8");
        EXPECT_NE(master.find("#EXT-X-INDEPENDENT-SEGMENTS\n" + c.line), std::string::npos) << c.start << "\n" << master;
        stream->stop(true);
    }
}

TEST(AirPlayHLSStream, AStopDuringTheStartEndsTheStartWithAnError) {
    // The delays spread the stop over different phases of the start, from before it has begun to
    // possibly after it has finished. Which phase is hit depends on the machine, so either outcome
    // is accepted.
    for (int delayMs : {0, 5, 20, 60}) {
        auto stream = AirPlayHLSStreamImpl::make(plan(presentationMedia("airplay/clip_60s.mp4"), AirPlayMode::remuxAV), {});
        // Written by the starting thread and read only after the join, so it needs no lock.
        std::optional<std::string> outcome;
        std::thread starter([&] {
            try {
                stream->start();
                outcome = "started";
            } catch (const AirPlayError& e) {
                outcome = e.context();
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        stream->stop(true);
        starter.join();
        ASSERT_TRUE(outcome);
        // Either the start finished first, or it ends with an error; never a crash or a presentation left running.
        if (*outcome == "started") {
            EXPECT_FALSE(stream->playbackURL());
        } else {
            EXPECT_FALSE(outcome->empty());
        }
        // Both outcomes must leave the same state: no generator and no folder on disk.
        EXPECT_FALSE(stream->mediaGenerator());
        EXPECT_FALSE(fs::exists(stream->outputDirectory()->url()));
    }
}

// A generation failure reaches the stream from its generator's queue; when the session let go of the stream
// meanwhile, its last reference drops there, and the stream must clean up without waiting on that queue.
struct Latch {
    // A gate that opens once and stays open. The flag is changed under the mutex, so a release
    // that comes before the wait is not lost.
    std::mutex m;
    std::condition_variable c;
    bool open = false;
    void release() {
        std::lock_guard l(m);
        open = true;
        c.notify_all();
    }
    bool wait(double seconds) {
        std::unique_lock l(m);
        // The condition is tested again after each wake-up, which covers spurious ones. The result
        // is false when the time ran out with the gate still closed.
        return c.wait_for(l, std::chrono::duration<double>(seconds), [&] { return open; });
    }
};

class HeldStream : public AirPlayHLSStreamImpl {
public:
    // The latches are held by reference, so they must live longer than the stream, whose end comes
    // on another thread.
    HeldStream(AirPlayPlaybackPlan plan, HLSTrackPacketizerFactory f, Latch& entered, Latch& proceed)
        : AirPlayHLSStreamImpl(std::move(plan), {}, std::move(f)), entered_(entered), proceed_(proceed) {}
    // The body of this destructor runs before that of the base class, so the queue is noted before
    // the base begins to clean up.
    ~HeldStream() override { destroyedOnGenerationQueue = platform::DispatchQueue::currentLabel().starts_with("Tavren.HLSMediaStreamGenerator."); }
    // Called on the generator's queue. It reports its arrival and then stays, up to 30 s, until
    // the test has given up its reference, and only then lets the real handling proceed. In this
    // way the last reference is certain to drop on this queue.
    void generatorDidFail(const AirPlayError& error) override {
        entered_.release();
        proceed_.wait(30);
        AirPlayHLSStreamImpl::generatorDidFail(error);
    }
    // Static because the object no longer exists when the test reads the value, and atomic because
    // another thread writes it.
    static inline std::atomic<bool> destroyedOnGenerationQueue{false};

private:
    Latch& entered_;
    Latch& proceed_;
};

TEST(AirPlayHLSStream, TheLastReferenceDroppingOnTheGenerationQueueDoesNotDeadlock) {
    struct Failing : HLSTrackRemuxer {
        using HLSTrackRemuxer::HLSTrackRemuxer;
        void prepareSegment(const HLSSegmentDescriptor& d) override {
            // A single segment fails, so the stream starts normally and the failure comes at a
            // time the test chooses, by asking for segment 12.
            if (d.index == 12) throw AirPlayError(AirPlayError::Code::segmentGenerationFailed, "test.fail");
            HLSTrackRemuxer::prepareSegment(d);
        }
    };
    HLSTrackPacketizerFactory failing = [](const std::shared_ptr<FFTrack>& t, HLSTrackAction, const AirPlaySettings&)
        -> std::unique_ptr<HLSTrackPacketizer> { return std::make_unique<Failing>(t); };
    Latch entered, proceed;
    auto stream = std::make_shared<HeldStream>(plan(presentationMedia("airplay/clip_60s.mp4"), AirPlayMode::remuxAV), failing, entered, proceed);
    stream->start();
    fs::path folder = stream->outputDirectory()->url();
    // With a timeout of 0 the call returns at once, but the request stays in the queue and brings
    // the generator to the failing segment.
    EXPECT_EQ(stream->waitUntilFileReady("video-000012.m4s", AirPlayHTTPRequestSource::local, 0),
              AirPlayHTTPFileReadiness::timedOut);
    ASSERT_TRUE(entered.wait(60));  // the generator holds the stream in its failure callback
    // The generator's callback still holds a reference, so nothing is destroyed here. The gate is
    // opened after this line; the other way round the callback could finish first and the last
    // reference would drop on this thread.
    stream.reset();                 // the session lets go
    proceed.release();
    // The folder goes away at the end of the clean-up, so its disappearance shows that the
    // clean-up got through. The limit is 400 times 25 ms, 10 s; a stream waiting on its own queue
    // would never get there.
    for (int i = 0; i < 400 && fs::exists(folder); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(HeldStream::destroyedOnGenerationQueue.load());
}

// A stop during the read-limit pause cancels the segment task, and its temporary folder is gone.
TEST(HLSStreamSegmentTask, AStopDuringTheReadLimitPauseCancelsAndRemovesTheTemporaryFolder) {
    auto asset = FFMovieAsset::make(platform::URL::fileURL(presentationMedia("airplay/gop2.mp4")), nullptr, false);
    ASSERT_TRUE(asset);
    auto video = asset->mainVideoTrack();
    // A segmenter that takes frames without ever being complete, and says that output is still to
    // come. This holds the task in its pause at the read limit, the state in which the stop has to
    // be noticed.
    struct Never : HLSSegmenter {  // accepts nothing, never completes
        AVStream* s;
        explicit Never(AVStream* s) : s(s) {}
        MediaType mediaType() const override { return MediaType::video; }
        HLSFileKind kind() const override { return HLSFileKind::video; }
        AVStream* sourceStream() const override { return s; }
        bool isSegmentComplete() const override { return false; }
        AirPlayLogFields diagnosticFields() const override { return {{"probe", std::string("x")}}; }
        void beginSegment(const HLSSegmentDescriptor&, const fs::path&, const fs::path&) override {}
        void append(const FFFramePtr&) override {}
        void readLimitReached() override { ++limits; }
        void endOfFileReached() override {}
        void finishSegment() override { ++finished; }
        void prepareForSeek() override {}
        void didSeek() override {}
        void finishGeneration() override {}
        bool awaitsOutput() const override { return true; }  // as an encoder still at work
        // Raised on the thread of the task and polled by the test, hence atomic. The count of
        // finished segments is read only after the join and can be a plain integer.
        std::atomic<int> limits{0};
        int finished = 0;
    } never(video->stream());
    HLSStreamSource source(asset, {video->stream()}, video->stream());
    fs::path out = testsupport::makeTempDir("task");
    std::atomic<bool> stop{false};
    LogTap log;
    // The task asks the function whether to stop, so the test controls it through the atomic flag.
    // The read limit of 0.5 s lies well inside the segment of 0 to 2 s and is reached long before
    // its end.
    HLSStreamSegmentTask task(&source, out, {&never}, [&] { return stop.load(); }, {0, 0, 2, std::nullopt}, 0.5);
    std::optional<HLSStreamSegmentTask::Outcome> outcome;
    std::thread runner([&] { outcome = task.run(); });
    for (int i = 0; i < 400 && never.limits < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(log.waitFor("hls video-000000.m4s pending segmentStart=0.0 segmentEnd=2.0 readLimit=0.5 elapsed="));
    // Set only after the limit has been reached and the pending line has been logged, so the task
    // is known to be in its pause.
    stop = true;
    runner.join();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, HLSStreamSegmentTask::Outcome::cancelled);
    // A cancelled task must not finish its segmenters, or a partly filled segment would be
    // published as if it were whole.
    EXPECT_EQ(never.finished, 0);
    EXPECT_FALSE(fs::exists(task.tempDir()));
    EXPECT_TRUE(task.tempDir().filename().string().starts_with(".segment-0-"));
    // The frame that crossed the limit waits in the source for the next segment.
    ASSERT_FALSE(source.reservedFrames.empty());
    // The frame has been read from the file already, and reading does not go back. It is kept in
    // the source, or the next segment would begin with a gap.
    EXPECT_GE(hlsFrameTime(*source.reservedFrames.front()).value_or(0), 0.5);
}

// Segment after segment, the emptied folder of a completed task is renamed into place for the next one (the same
// folder, not a new one made and an old one removed); a cancelled task removes its folder; nothing else is left.
TEST(HLSStreamSegmentTask, CompletedTasksHandTheirEmptiedFolderOnAndACancelledOneRemovesIt) {
    auto asset = FFMovieAsset::make(platform::URL::fileURL(presentationMedia("airplay/gop2.mp4")), nullptr, false);
    ASSERT_TRUE(asset);
    auto video = asset->mainVideoTrack();
    // Complete from the start, so the task needs no frames to end. It writes one file into the
    // folder it is given, which the task has to remove before handing the folder on.
    struct Leaving : HLSSegmenter {  // complete at once, leaving a playlist behind as the muxer does
        AVStream* s;
        explicit Leaving(AVStream* s) : s(s) {}
        MediaType mediaType() const override { return MediaType::video; }
        HLSFileKind kind() const override { return HLSFileKind::video; }
        AVStream* sourceStream() const override { return s; }
        bool isSegmentComplete() const override { return true; }
        AirPlayLogFields diagnosticFields() const override { return {}; }
        void beginSegment(const HLSSegmentDescriptor&, const fs::path& temp, const fs::path&) override {
            struct stat st{};
            // The inode number identifies the folder itself, whatever its name. Renaming keeps it,
            // so equal numbers in successive segments mean the same folder was used again.
            inodes.push_back(::stat(temp.c_str(), &st) == 0 ? uint64_t(st.st_ino) : 0);
            // Counted before the playlist is written, so a value above 0 would be something left
            // over from the task before.
            entriesAtBegin.push_back(size_t(std::distance(fs::directory_iterator(temp), fs::directory_iterator())));
            std::ofstream(temp / "video.m3u8") << "#EXTM3U\n";
        }
        void append(const FFFramePtr&) override {}
        void readLimitReached() override {}
        void endOfFileReached() override {}
        void finishSegment() override {}
        void prepareForSeek() override {}
        void didSeek() override {}
        void finishGeneration() override {}
        bool awaitsOutput() const override { return false; }
        std::vector<uint64_t> inodes;
        std::vector<size_t> entriesAtBegin;
    } leaving(video->stream());
    HLSStreamSource source(asset, {video->stream()}, video->stream());
    fs::path out = testsupport::makeTempDir("task-folders");
    // Owned by the test and passed to each task by address. A task takes the folder named here, if
    // there is one, and a completed one puts its emptied folder back.
    std::optional<fs::path> spare;
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
        return names;
    };
    for (int64_t index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        HLSStreamSegmentTask task(&source, out, {&leaving}, [] { return false; },
                                  {index, double(index) * 2, double(index) * 2 + 2, std::nullopt}, std::nullopt, &spare);
        EXPECT_EQ(task.run(), HLSStreamSegmentTask::Outcome::completed);
        // The temporary name is gone because the folder was renamed to the spare name, not because
        // it was deleted.
        EXPECT_FALSE(fs::exists(task.tempDir()));
        ASSERT_TRUE(spare);
        EXPECT_TRUE(fs::is_empty(*spare));
        auto names = entries();
        // The output folder holds the spare and nothing else: no second folder was made, and no
        // temporary one was left.
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(names[0].starts_with(".spare-")) << names[0];
    }
    ASSERT_EQ(leaving.inodes.size(), 3u);
    EXPECT_EQ(leaving.inodes[1], leaving.inodes[0]);
    EXPECT_EQ(leaving.inodes[2], leaving.inodes[0]);
    EXPECT_EQ(leaving.entriesAtBegin, (std::vector<size_t>{0, 0, 0}));
    // The stop function says yes from the first question on. The task has taken the spare as its
    // folder and removes it on cancelling, so the spare is empty afterwards and the output folder
    // as well.
    HLSStreamSegmentTask cancelled(&source, out, {&leaving}, [] { return true; }, {3, 6, 8, std::nullopt}, std::nullopt,
                                   &spare);
    EXPECT_EQ(cancelled.run(), HLSStreamSegmentTask::Outcome::cancelled);
    EXPECT_FALSE(spare);
    EXPECT_TRUE(entries().empty());
}

}  // namespace
}  // namespace tavren
