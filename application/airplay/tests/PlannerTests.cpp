/*
 * Checks how an AirPlay plan is chosen for a media snapshot and how the settings behind that
 * choice are computed and stored. Table rows become snapshots, which go straight to the planner's
 * `plan`; the resulting plan is then handed back to `replan` to walk the chain of fallbacks. Only
 * `makePlan` draws on a source, so the other planners are built without one. The settings test
 * covers bit rates and fitted sizes first, then values read back from a defaults file, where each
 * stage builds on what the earlier ones stored.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "application/airplay/session/AirPlayPlan.h"
#include "application/airplay/tests/FakeMedia.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren {
namespace {

using testing::FakeSource;
using testing::track;
// FFmpeg names a demuxer by the whole comma-separated list of its aliases, so MP4 and MOV share
// this one string.
constexpr const char* kMP4 = "mov,mp4,m4a,3gp,3g2,mj2";
constexpr const char* kMKV = "matroska,webm";

// One planner case. Each track is a codec name with an optional codec tag: an empty outer optional
// means no such track, an empty inner one a track without a tag. An empty `expected` means that no
// plan may come out.
struct Row {
    std::string name;
    std::string formatType;
    std::optional<std::pair<std::string, std::optional<std::string>>> video, audio;
    bool subtitle = false;
    size_t additionalInputs = 0;
    std::optional<AirPlayMode> expected;
};

// The URL is the same for every row, MKV ones included, so a row's result must come from its
// format, tracks and input count and not from the file extension. Start time and playing state
// keep their defaults.
AirPlaySourceSnapshot snapshotOf(const Row& r) {
    AirPlaySourceSnapshot s;
    s.url = *platform::URL::make("file:///media/movie.mp4");
    s.formatType = r.formatType;
    if (r.video) s.videoTrack = track(MediaType::video, r.video->first, r.video->second);
    if (r.audio) s.audioTrack = track(MediaType::audio, r.audio->first, r.audio->second);
    if (r.subtitle) s.subtitleTrack = track(MediaType::subtitle, "subrip");
    s.additionalInputCount = r.additionalInputs;
    return s;
}

TEST(AirPlayPlaybackPlanner, ChoosesTheLightestPlanThatFits) {
    using V = std::pair<std::string, std::optional<std::string>>;
    // Read the rows as departures from the first, which plays directly. A tag such as avc3 or
    // hev1, a missing tag, a subtitle or an extra input costs a remux. A codec that cannot be
    // copied costs a transcode of that track alone: dts gives transcodeAudio, vp9 transcodeVideo,
    // and both together transcodeAV.
    const Row rows[] = {
        {"mp4 h264/avc1 aac/mp4a", kMP4, V{"h264", "avc1"}, V{"aac", "mp4a"}, false, 0, AirPlayMode::direct},
        {"mp4 h264/avc3", kMP4, V{"h264", "avc3"}, V{"aac", "mp4a"}, false, 0, AirPlayMode::remuxAV},
        {"mp4 hevc/hev1", kMP4, V{"hevc", "hev1"}, V{"aac", "mp4a"}, false, 0, AirPlayMode::remuxAV},
        {"mp4 hevc/dvh1 eac3/ec-3", kMP4, V{"hevc", "dvh1"}, V{"eac3", "ec-3"}, false, 0, AirPlayMode::direct},
        {"mp4 with subtitle", kMP4, V{"h264", "avc1"}, V{"aac", "mp4a"}, true, 0, AirPlayMode::remuxAV},
        {"mp4 with external audio", kMP4, V{"h264", "avc1"}, V{"aac", "mp4a"}, false, 1, AirPlayMode::remuxAV},
        {"mp4 tag upper case", kMP4, V{"H264", "AVC1"}, V{"AAC", "MP4A"}, false, 0, AirPlayMode::direct},
        {"mp4 no audio", kMP4, V{"h264", "avc1"}, std::nullopt, false, 0, AirPlayMode::direct},
        {"mp4 h264 without tag", kMP4, V{"h264", std::nullopt}, std::nullopt, false, 0, AirPlayMode::remuxAV},
        {"mkv h264 ac3", kMKV, V{"h264", std::nullopt}, V{"ac3", std::nullopt}, false, 0, AirPlayMode::remuxAV},
        {"mkv h264 dts", kMKV, V{"h264", std::nullopt}, V{"dts", std::nullopt}, false, 0, AirPlayMode::transcodeAudio},
        {"mkv vp9 aac", kMKV, V{"vp9", std::nullopt}, V{"aac", std::nullopt}, false, 0, AirPlayMode::transcodeVideo},
        {"mkv vp9 dts", kMKV, V{"vp9", std::nullopt}, V{"dts", std::nullopt}, false, 0, AirPlayMode::transcodeAV},
        {"mp4 audio only", kMP4, std::nullopt, V{"aac", "mp4a"}, false, 0, std::nullopt},
    };
    AirPlayPlaybackPlanner planner(AirPlaySettings{}, nullptr);
    for (const auto& r : rows) {
        auto plan = planner.plan(snapshotOf(r));
        // Stops the test on a mismatch, which also makes `*r.expected` below valid whenever there
        // is a plan.
        ASSERT_EQ(plan.has_value(), r.expected.has_value()) << r.name;
        if (plan) {
            EXPECT_EQ(airPlayModeName(plan->mode), airPlayModeName(*r.expected)) << r.name;
        }
    }

    AirPlaySettings upper;
    // Track names are lower-cased before the lookup but the configured set is not, so "H264" here
    // no longer matches the h264 track. The row that was direct becomes transcodeVideo, which
    // shows that the set limits direct play too, while its aac audio is still copied.
    upper.remuxVideoCodecs = {"H264"};
    AirPlayPlaybackPlanner upperPlanner(upper, nullptr);
    EXPECT_EQ(upperPlanner.plan(snapshotOf(rows[0]))->mode, AirPlayMode::transcodeVideo);
    AirPlaySettings empty;
    empty.remuxVideoCodecs.clear();
    empty.remuxAudioCodecs.clear();
    AirPlayPlaybackPlanner emptyPlanner(empty, nullptr);
    // Empty remux sets: everything with video and audio is transcoded whole (without audio, the video alone is).
    for (const auto& r : rows) {
        // Without video there is no plan under these settings either, and `->mode` on an empty
        // optional would be undefined.
        if (!r.video) continue;
        EXPECT_EQ(emptyPlanner.plan(snapshotOf(r))->mode, r.audio ? AirPlayMode::transcodeAV : AirPlayMode::transcodeVideo)
            << r.name;
    }
}

TEST(AirPlayPlaybackPlanner, WebMediaAndFallbackChains) {
    AirPlayPlaybackPlanner planner(AirPlaySettings{}, nullptr);
    AirPlaySourceSnapshot web;
    // The flag and the remote URL are enough for a direct plan: no format or track is given.
    web.isRemoteWebMedia = true;
    web.remotePlaybackURL = platform::URL::make("https://example.test/v.m3u8");
    EXPECT_EQ(planner.plan(web)->mode, AirPlayMode::direct);
    auto webPlan = planner.plan(web);
    using K = AirPlayRestartReason::Kind;
    // A web plan has nothing to fall back to, so a failed direct play yields no further plan.
    EXPECT_FALSE(planner.replan({K::directPlayFallback, "", {}}, true, webPlan, Time(1)));
    web.remotePlaybackURL.reset();
    EXPECT_FALSE(planner.plan(web));

    using V = std::pair<std::string, std::optional<std::string>>;
    auto direct = planner.plan(snapshotOf({"", kMP4, V{"h264", "avc1"}, V{"aac", "mp4a"}, false, 0, std::nullopt}));
    ASSERT_EQ(direct->mode, AirPlayMode::direct);
    // The two arguments around the old plan replace its playing state and start time: false and 7
    // s show up in the new snapshot, while the media itself is carried over.
    auto remux = planner.replan({K::directPlayFallback, "", {}}, false, direct, Time(7));
    ASSERT_TRUE(remux);
    EXPECT_EQ(remux->mode, AirPlayMode::remuxAV);
    EXPECT_EQ(remux->snapshot.startTime, Time(7));
    EXPECT_FALSE(remux->snapshot.isPlaying);
    EXPECT_EQ(planner.replan({K::remuxFailureFallback, "", {}}, true, remux, Time(8))->mode, AirPlayMode::transcodeAV);
    auto full = planner.replan({K::remuxFailureFallback, "", {}}, true, remux, Time(8));
    // transcodeAV is the end of the chain: direct, remuxAV, transcodeAV, then nothing. The next
    // two lines show that a remux failure does not apply to a direct plan, and that no fallback
    // exists without a previous plan.
    EXPECT_FALSE(planner.replan({K::remuxFailureFallback, "", {}}, true, full, Time(9)));
    EXPECT_FALSE(planner.replan({K::remuxFailureFallback, "", {}}, true, direct, Time(9)));
    EXPECT_FALSE(planner.replan({K::directPlayFallback, "", {}}, true, std::nullopt, Time(9)));

    auto source = std::make_shared<FakeSource>();
    // Paused on purpose, so that the playing state expected below cannot have been copied from the
    // source.
    source->playing = false;
    source->snapshot = snapshotOf({"", kMKV, V{"h264", std::nullopt}, V{"dts", std::nullopt}, false, 0, std::nullopt});
    AirPlayPlaybackPlanner sourced(AirPlaySettings{}, source);
    auto first = sourced.makePlan();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->snapshot.isPlaying);  // the first plan always asks the receiver to play
    EXPECT_EQ(first->snapshot.startTime, Time(12));
    // A reload takes the time passed in, 3 s, and not the 12 s of the first plan.
    EXPECT_EQ(sourced.replan({K::reload, "set subtitle delay", {}}, false, first, Time(3))->snapshot.startTime, Time(3));
}

TEST(AirPlaySettings, BitRatesFittedSizesAndDefaults) {
    AirPlaySettings s;
    struct B { HLSVideoCodec codec; int64_t configured; double w, h; int64_t expected; };
    // A positive configured rate wins whatever the size; 0 or a negative one picks a rate by codec
    // and frame size. Orientation does not matter, so 1080x1920 gets the rate of 1920x1080. One
    // row past 1280x720 moves h264 from 4 to 8 Mbit/s, and a NaN side lands in the highest tier.
    const B bitrates[] = {
        {HLSVideoCodec::h264, 0, 1280, 720, 4000000},   {HLSVideoCodec::h264, 0, 1920, 1080, 8000000},
        {HLSVideoCodec::h264, 0, 1080, 1920, 8000000},  {HLSVideoCodec::h264, 0, 1280, 721, 8000000},
        {HLSVideoCodec::h264, 0, 3840, 2160, 24000000}, {HLSVideoCodec::hevc, 0, 3840, 2160, 16000000},
        {HLSVideoCodec::hevc, 0, 1280, 720, 3000000},   {HLSVideoCodec::hevc, 0, NAN, 720, 16000000},
        {HLSVideoCodec::h264, 6000000, 640, 360, 6000000}, {HLSVideoCodec::h264, -1, 1920, 1080, 8000000},
    };
    for (const auto& b : bitrates) {
        s.transcodeVideoCodec = b.codec;
        s.videoBitrate = b.configured;
        EXPECT_EQ(s.resolvedVideoBitrate(b.w, b.h), b.expected) << b.w << "x" << b.h;
    }
    using R = AirPlayTranscodeResolution;
    struct F { R r; platform::Size in, out; };
    // The source keeps its shape inside the chosen box, which is turned for portrait: 1080x1920 at
    // p720 gives 720x1280. Results are not rounded, so 1920x800 gives a height of about 533.33. A
    // zero or NaN size yields the full box.
    const F fits[] = {
        {R::p1080, {3840, 2160}, {1920, 1080}}, {R::p1080, {1440, 1080}, {1440, 1080}},
        {R::p720, {1920, 800}, {1280, 1280.0 * 800 / 1920}}, {R::p720, {1080, 1920}, {720, 1280}},
        {R::p2160, {4096, 2160}, {3840, 3840.0 * 2160 / 4096}}, {R::p720, {0, 0}, {1280, 720}},
        {R::p2160, {NAN, 10}, {3840, 2160}},
    };
    for (const auto& f : fits) {
        auto out = fittedSize(f.r, f.in);
        EXPECT_DOUBLE_EQ(out.width, f.out.width);
        EXPECT_DOUBLE_EQ(out.height, f.out.height);
    }

    std::string file = (std::filesystem::path(std::getenv("HOME")) / "airplay-defaults.plist").string();
    // A file left by an earlier run would hide the registered defaults read below. A missing file
    // only makes `remove` fail, which is harmless here. HOME must be set for the path to be built.
    std::remove(file.c_str());
    auto defaults = platform::UserDefaults::open(file);
    AirPlaySettings::registerDefaults(*defaults);
    auto fromDefaults = AirPlaySettings::fromDefaults(*defaults);
    EXPECT_EQ(fromDefaults.remuxVideoCodecs, (std::set<std::string>{"h264", "hevc"}));
    EXPECT_EQ(fromDefaults.remuxAudioCodecs, (std::set<std::string>{"aac", "ac3", "eac3"}));
    EXPECT_EQ(fromDefaults.transcodeResolution, R::p1080);
    EXPECT_EQ(fromDefaults.audioBitrate, 192000);
    EXPECT_EQ(fromDefaults.videoBitrate, 0);
    // Unrecognised text falls back to the default, and matching is by exact spelling: "4K" gives
    // p1080 and "HEVC" gives h264, while "2160" and "hevc" further down are accepted.
    defaults->set(AirPlaySettings::transcodeResolutionKey, platform::PlistValue(std::string("4K")));
    defaults->set(AirPlaySettings::transcodeVideoCodecKey, platform::PlistValue(std::string("HEVC")));
    // A stored empty list counts as a choice and is not replaced by the registered codecs.
    defaults->set(AirPlaySettings::remuxAudioCodecsKey, platform::PlistValue(platform::PlistArray{}));
    auto changed = AirPlaySettings::fromDefaults(*defaults);
    EXPECT_EQ(changed.transcodeResolution, R::p1080);
    EXPECT_EQ(changed.transcodeVideoCodec, HLSVideoCodec::h264);
    EXPECT_TRUE(changed.remuxAudioCodecs.empty());
    defaults->set(AirPlaySettings::transcodeResolutionKey, platform::PlistValue(std::string("2160")));
    defaults->set(AirPlaySettings::transcodeVideoCodecKey, platform::PlistValue(std::string("hevc")));
    EXPECT_EQ(AirPlaySettings::fromDefaults(*defaults).transcodeResolution, R::p2160);
    EXPECT_EQ(AirPlaySettings::fromDefaults(*defaults).transcodeVideoCodec, HLSVideoCodec::hevc);

    // Duplicates collapse and the case stays (a stored "H264" never matches a track's lower-cased name); rates the
    // page does not offer, negative ones included, pass unchanged.
    struct Row {
        platform::PlistArray remuxVideo;
        int64_t videoBitrate;
        std::set<std::string> expectedVideo;
    };
    const Row rows[] = {
        {{platform::PlistValue("hevc"), platform::PlistValue("hevc"), platform::PlistValue("H264")}, 7000000, {"hevc", "H264"}},
        {{platform::PlistValue("h264")}, -2500000, {"h264"}},
        {{}, 0, {}},
    };
    for (const auto& row : rows) {
        // Both keys are overwritten for each row, so nothing carries over between rows. In the
        // first, three stored names become a set of two.
        defaults->set(AirPlaySettings::remuxVideoCodecsKey, platform::PlistValue(row.remuxVideo));
        defaults->set(AirPlaySettings::transcodeVideoBitrateKey, platform::PlistValue(row.videoBitrate));
        const auto settings = AirPlaySettings::fromDefaults(*defaults);
        EXPECT_EQ(settings.remuxVideoCodecs, row.expectedVideo);
        EXPECT_EQ(settings.remuxVideoCodecs.count("h264"), row.expectedVideo.count("h264"));
        EXPECT_EQ(settings.videoBitrate, row.videoBitrate);
    }
}

}  // namespace
}  // namespace tavren
