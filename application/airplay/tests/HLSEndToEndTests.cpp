// End to end: remuxed presentations of real files served on 127.0.0.1 and read by real HLS clients (ffprobe, ffmpeg,
// the loopback receiver through the AirPlay session), with the product's own stream factory.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "application/airplay/hls/AirPlayHLSStreamImpl.h"
#include "application/airplay/session/AirPlayPlayerSource.h"
#include "application/airplay/session/LoopbackReceiverRoute.h"
#include "application/airplay/tests/FakeMedia.h"
#include "application/airplay/tests/LogTap.h"
#include "application/engine/input/FFMedia.h"
#include "platform/testsupport/TestSupport.h"

namespace tavren {
namespace {

namespace fs = std::filesystem;
using testing::FakeSource;
using testing::LogTap;

// Standard output and error of a command, and whether it succeeded.
std::pair<bool, std::string> capture(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return {false, ""};
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    int status = ::pclose(pipe);
    return {status == 0, out};
}

fs::path media(const std::string& name) {
    fs::path p = testsupport::fixture("airplay/" + name);
    EXPECT_TRUE(fs::exists(p)) << "missing fixture " << p;
    return p;
}

AirPlaySourceSnapshot probe(const fs::path& file, double startTime = 0) {
    auto m = FFMedia::make(platform::URL::fileURL(file), {});
    std::vector<std::shared_ptr<Track>> tracks;
    for (const auto& impl : m->tracks()) tracks.push_back(Track::make(impl));
    return makeAirPlaySourceSnapshot(platform::URL::fileURL(file), tracks, m, true, Time(startTime));
}

AirPlayPlaybackPlan remuxPlan(const fs::path& file, double startTime = 0) {
    AirPlayPlaybackPlan plan;
    plan.snapshot = probe(file, startTime);
    plan.mode = AirPlayMode::remuxAV;
    return plan;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first "tfdt" decode time of a segment file.
std::optional<uint64_t> firstDecodeTime(const fs::path& file) {
    std::string d = readFile(file);
    size_t p = d.find("tfdt");
    if (p == std::string::npos || p + 16 > d.size()) return std::nullopt;
    uint64_t v = 0;
    int bytes = d[p + 4] == 1 ? 8 : 4;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | uint8_t(d[p + 8 + size_t(i)]);
    return v;
}

class Delegate : public AirPlayHLSStreamDelegate {
public:
    void hlsStreamDidFail(const std::shared_ptr<AirPlayHLSStream>&, const AirPlayError& e) override { errors.push_back(e); }
    std::vector<AirPlayError> errors;
};

TEST(HLSEndToEnd, RemuxedMP4IsReadByFFprobeAndDecodedByFFmpegWithoutTimestampWarnings) {
    for (std::string name : {"clip_60s.mp4", "clip_60s.mkv"}) {
        SCOPED_TRACE(name);
        auto delegate = std::make_shared<Delegate>();
        auto stream = AirPlayHLSStreamImpl::make(remuxPlan(media(name)), delegate);
        platform::URL url = stream->start();
        std::string master = url.absoluteString();
        ASSERT_TRUE(master.starts_with("http://127.0.0.1:")) << master;
        ASSERT_TRUE(master.ends_with("/master.m3u8")) << master;

        auto [probed, streams] = capture("ffprobe -v error -show_entries stream=codec_name,codec_type -of csv '" + master + "'");
        ASSERT_TRUE(probed) << streams;
        EXPECT_NE(streams.find("h264,video"), std::string::npos) << streams;
        EXPECT_NE(streams.find("aac,audio"), std::string::npos) << streams;

        auto [decoded, log] = capture("ffmpeg -nostdin -v warning -i '" + master + "' -map 0 -f null -");
        EXPECT_TRUE(decoded) << log;
        for (const char* warning : {"DTS", "dts", "timestamp", "Non-monoton", "Invalid", "corrupt"})
            EXPECT_EQ(log.find(warning), std::string::npos) << warning << " in: " << log;
        auto [framesOk, frames] = capture("ffprobe -v error -select_streams v -count_frames -show_entries "
                                          "stream=nb_read_frames -of csv=p=0 '" + master + "'");
        ASSERT_TRUE(framesOk) << frames;
        EXPECT_EQ(std::stoi(frames), 1800);  // every frame of the 60 s at 30 fps, none lost at a boundary
        EXPECT_TRUE(delegate->errors.empty());
        stream->stop(true);
        EXPECT_FALSE(fs::exists(stream->outputDirectory()->url()));
    }
}

// A number field of the driver's one-line JSON report ("name":value).
std::optional<double> reportNumber(const std::string& report, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(report, m, std::regex("\"" + name + "\":(-?[0-9.eE+-]+)"))) return std::nullopt;
    return std::stod(m[1].str());
}

// hls.js in Debian's headless Chromium (scripts/fixtures/hlsjs.sh installs the pinned hls.js and puppeteer-core): the
// page runs at the server's origin, plays from 0, seeks to 40 s and plays on, then plays through the end, with no
// error event from hls.js or the video element.
TEST(HLSEndToEnd, HlsJsInHeadlessChromiumPlaysSeeksAndReachesTheEnd) {
    fs::path driver = testsupport::fixture("hlsjs/play.mjs");
    ASSERT_TRUE(fs::exists(driver)) << "missing fixture " << driver;
    ASSERT_TRUE(fs::exists(driver.parent_path() / "node_modules" / "hls.js")) << "hls.js is not installed";
    ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "Debian's chromium is not installed";
    for (std::string name : {"clip_60s.mp4", "clip_60s.mkv"}) {
        SCOPED_TRACE(name);
        auto delegate = std::make_shared<Delegate>();
        auto stream = AirPlayHLSStreamImpl::make(remuxPlan(media(name)), delegate);
        std::string master = stream->start().absoluteString();
        auto [played, output] = capture("node '" + driver.string() + "' '" + driver.parent_path().string() + "' '" +
                                        master + "'");
        std::string report = output.substr(output.rfind("{\"ok\"") == std::string::npos ? 0 : output.rfind("{\"ok\""));
        EXPECT_TRUE(played) << output;
        EXPECT_NE(report.find("\"steps\":[\"played\",\"seeked\",\"ended\"]"), std::string::npos) << report;
        EXPECT_NE(report.find("\"errors\":[]"), std::string::npos) << report;
        EXPECT_NE(report.find("\"levels\":1"), std::string::npos) << report;
        auto first = reportNumber(report, "firstTime");
        auto afterSeek = reportNumber(report, "afterSeek");
        auto duration = reportNumber(report, "duration");
        auto end = reportNumber(report, "endTime");
        ASSERT_TRUE(first && afterSeek && duration && end) << report;
        EXPECT_LT(*first, 0.5) << report;  // it started at the beginning
        EXPECT_GE(*afterSeek, 40.0) << report;
        EXPECT_LT(*afterSeek, 41.0) << report;
        EXPECT_NEAR(*duration, 60.0, 0.2) << report;
        EXPECT_GE(*end, *duration - 0.5) << report;
        EXPECT_NE(report.find("\"main:20\""), std::string::npos) << report;  // the segment at 40 s
        EXPECT_TRUE(delegate->errors.empty());
        stream->stop(true);
    }
}

TEST(HLSEndToEnd, AnHDR10SourceListsTwoVariantsAndItsBaseOneIsRead) {
    auto stream = AirPlayHLSStreamImpl::make(remuxPlan(media("../media/hevc_hdr10.mp4")), {});
    platform::URL url = stream->start();
    std::string master = readFile(stream->outputDirectory()->url() / "master.m3u8");
    std::regex variant("#EXT-X-STREAM-INF:[^\n]*\n(video(-sdr)?\\.m3u8)");
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(master.begin(), master.end(), variant); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
    EXPECT_EQ(names, (std::vector<std::string>{"video.m3u8", "video-sdr.m3u8"})) << master;
    EXPECT_NE(master.find("VIDEO-RANGE=PQ"), std::string::npos) << master;
    EXPECT_NE(master.find("CODECS=\"hvc1.2.4.L"), std::string::npos) << master;
    std::string base = url.absoluteString();
    base.replace(base.size() - std::string("master.m3u8").size(), std::string::npos, "video.m3u8");
    auto [ok, out] = capture("ffprobe -v error -show_entries stream=codec_name,codec_tag_string,color_transfer -of csv '" + base + "'");
    ASSERT_TRUE(ok) << out;
    EXPECT_NE(out.find("hevc,hvc1,smpte2084"), std::string::npos) << out;
    auto [decoded, log] = capture("ffmpeg -nostdin -v warning -i '" + base + "' -f null -");
    EXPECT_TRUE(decoded) << log;
    stream->stop(true);
}

// A Dolby Vision film compatible with HDR10 is announced as HEVC with its Dolby Vision layer beside it, and its base
// rendition is read as HDR10.
TEST(HLSEndToEnd, ADolbyVisionSourceIsAnnouncedAsHEVCWithItsSupplementalCodec) {
    AirPlayPlaybackPlan plan = remuxPlan(media("dolby_vision_p81.mp4"));
    plan.settings.transcodeVideoCodec = HLSVideoCodec::hevc;  // the tone-mapped rendition is HEVC as well
    auto stream = AirPlayHLSStreamImpl::make(plan, {});
    platform::URL url = stream->start();
    std::string master = readFile(stream->outputDirectory()->url() / "master.m3u8");
    EXPECT_NE(master.find("CODECS=\"hvc1.2.4.L"), std::string::npos) << master;
    EXPECT_NE(master.find(",SUPPLEMENTAL-CODECS=\"dvh1.08.06/db1p\","), std::string::npos) << master;
    EXPECT_NE(master.find("VIDEO-RANGE=PQ"), std::string::npos) << master;
    std::string base = url.absoluteString();
    base.replace(base.size() - std::string("master.m3u8").size(), std::string::npos, "video.m3u8");
    auto [ok, out] = capture("ffprobe -v error -show_entries stream=codec_name,codec_tag_string,color_transfer -of csv '" + base + "'");
    ASSERT_TRUE(ok) << out;
    EXPECT_NE(out.find("hevc,hvc1,smpte2084"), std::string::npos) << out;
    // The served init segment carries the Dolby Vision configuration record the master playlist announces.
    std::string init = base.substr(0, base.size() - std::string("video.m3u8").size()) + "video-init.mp4";
    std::string first = base.substr(0, base.size() - std::string("video.m3u8").size()) + "video-000000.m4s";
    const std::string fields = "stream_side_data=dv_version_major,dv_profile,dv_level,rpu_present_flag,el_present_flag,"
                               "bl_present_flag,dv_bl_signal_compatibility_id -of default=nw=1 ";
    auto [recordOk, record] = capture("ffprobe -v error -protocol_whitelist concat,http,tcp -show_entries " + fields +
                                      "'concat:" + init + "|" + first + "'");
    ASSERT_TRUE(recordOk) << record;
    EXPECT_NE(record.find("dv_profile=8"), std::string::npos) << record;
    auto [sourceOk, sourceRecord] = capture("ffprobe -v error -show_entries " + fields + "'" +
                                            media("dolby_vision_p81.mp4").string() + "'");
    ASSERT_TRUE(sourceOk) << sourceRecord;
    EXPECT_EQ(record, sourceRecord);
    // The tone-mapped rendition is a new picture with no Dolby Vision layer, so it carries no record.
    std::string folder = base.substr(0, base.size() - std::string("video.m3u8").size());
    auto [sdrOk, sdrRecord] = capture("ffprobe -v error -protocol_whitelist concat,http,tcp -show_entries " + fields +
                                      "'concat:" + folder + "video-sdr-init.mp4|" + folder + "video-sdr-000000.m4s'");
    ASSERT_TRUE(sdrOk) << sdrRecord;
    EXPECT_EQ(sdrRecord, "") << sdrRecord;
    stream->stop(true);
}

TEST(HLSEndToEnd, ATruncatedFileFailsItsMissingSegmentsOnceAndAtOnce) {
    // The index promises 60 s; the data stops after about a third.
    fs::path whole = media("clip_60s.mp4");
    fs::path cut = testsupport::makeTempDir("truncated") / "cut.mp4";
    {
        std::string bytes = readFile(whole);
        std::ofstream(cut, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() / 3));
    }
    auto delegate = std::make_shared<Delegate>();
    auto stream = AirPlayHLSStreamImpl::make(remuxPlan(cut), delegate);
    stream->start();  // the first segments are there
    EXPECT_EQ(stream->waitUntilFileReady("video-000001.m4s", AirPlayHTTPRequestSource::remote, 20),
              AirPlayHTTPFileReadiness::ready);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(stream->waitUntilFileReady("video-000025.m4s", AirPlayHTTPRequestSource::remote, 20),
              AirPlayHTTPFileReadiness::timedOut);
    EXPECT_EQ(stream->waitUntilFileReady("video-000026.m4s", AirPlayHTTPRequestSource::remote, 20),
              AirPlayHTTPFileReadiness::timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(35));  // not two full 20 s waits
    platform::DispatchQueue::runMainUntil([&] { return !delegate->errors.empty(); }, 10);
    platform::DispatchQueue::runMainUntil([] { return false; }, 0.2);
    ASSERT_EQ(delegate->errors.size(), 1u);
    EXPECT_EQ(delegate->errors[0].code(), AirPlayError::Code::segmentGenerationFailed) << delegate->errors[0].printed();
    stream->stop(true);
}

TEST(HLSEndToEnd, AudioThatEndsBeforeTheVideoEndsItsSegmentsInsteadOfWaitingForever) {
    // 12 s of video, audio up to 5 s. Segment 2 ([4 s, 6 s)) is made from the audio there is; segment 3 has no
    // audio at all, which an audio segment cannot be, so the start fails with that at once (before, the segment
    // task waited at its read limit for audio that never comes, and the start ran into its 30 s limit).
    auto stream = AirPlayHLSStreamImpl::make(remuxPlan(media("short_audio.mkv")), {});
    auto begin = std::chrono::steady_clock::now();
    try {
        stream->start();
        ADD_FAILURE() << "started";
    } catch (const AirPlayError& e) {
        EXPECT_EQ(e.context(), "HLSMediaSegmenter.finishSegment.cannotFinish kind=audio index=3 appended=0 started=false");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(25));  // well inside the 30 s start limit
    EXPECT_FALSE(fs::exists(stream->outputDirectory()->url()));
}

TEST(HLSEndToEnd, OutOfOrderRequestsKeepContinuousDecodeTimesAndSequentialSegmentsDoNotSeek) {
    auto stream = AirPlayHLSStreamImpl::make(remuxPlan(media("clip_60s.mp4")), {});
    stream->start();
    auto generator = stream->mediaGenerator();
    ASSERT_TRUE(generator);
    fs::path folder = stream->outputDirectory()->url();
    auto request = [&](const std::string& name) {
        ASSERT_EQ(stream->waitUntilFileReady(name, AirPlayHTTPRequestSource::remote, 20), AirPlayHTTPFileReadiness::ready)
            << name;
    };
    request("video-000020.m4s");
    // The read-ahead after 20 runs on its own; let it end, so the source is not pulled back there in between.
    auto readAheadDone = [&](int from, int to) {
        for (int i = from; i <= to; ++i)
            if (!fs::exists(folder / HLSFileCatalog::segmentName(HLSFileKind::video, i)) ||
                !fs::exists(folder / HLSFileCatalog::segmentName(HLSFileKind::audio, i)))
                return false;
        return true;
    };
    for (int i = 0; i < 400 && !readAheadDone(21, 27); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(readAheadDone(21, 27));
    // 9 lies past what the start read ahead (0–7, which may or may not be done by now): its request is the one that
    // moves the source there, before its files exist.
    for (std::string name : {"video-000009.m4s", "audio-000009.m4s"}) request(name);
    // From 9 on the segments follow each other: the source reads on without seeking.
    int seeks = generator->sourceSeekCount();
    for (int i = 10; i <= 16; ++i) request(HLSFileCatalog::segmentName(HLSFileKind::video, i));
    EXPECT_EQ(generator->sourceSeekCount(), seeks);
    request("video-000028.m4s");  // a jump: the source stands before 20 and nothing read ahead reaches 28
    EXPECT_GT(generator->sourceSeekCount(), seeks);
    request("video-000021.m4s");
    // Key frames every 2 s in a 1/15360 track time scale: segment N starts at N × 30720.
    auto timescaleOf = [&](const std::string& init) {
        std::string d = readFile(folder / init);
        size_t p = d.find("mdhd");
        uint32_t v = 0;
        size_t at = p + 4 + 4 + (d[p + 4] == 1 ? 16 : 8);
        for (int i = 0; i < 4; ++i) v = (v << 8) | uint8_t(d[at + size_t(i)]);
        return v;
    };
    uint32_t videoScale = timescaleOf("video-init.mp4");
    ASSERT_GT(videoScale, 0u);
    for (int index : {9, 10, 20, 21}) {
        auto tfdt = firstDecodeTime(folder / HLSFileCatalog::segmentName(HLSFileKind::video, index));
        ASSERT_TRUE(tfdt) << index;
        double seconds = double(*tfdt) / videoScale;
        EXPECT_NEAR(seconds, 2.0 * index, 0.1) << index;
    }
    auto audioTfdt = firstDecodeTime(folder / "audio-000009.m4s");
    ASSERT_TRUE(audioTfdt);
    EXPECT_NEAR(double(*audioTfdt) / timescaleOf("audio-init.mp4"), 18.0, 0.1);
    // The segments decode in a row: init + 9 + 10 gives 120 frames, continuous.
    {
        std::ofstream joined(folder / "joined.mp4", std::ios::binary);
        joined << readFile(folder / "video-init.mp4") << readFile(folder / "video-000009.m4s")
               << readFile(folder / "video-000010.m4s");
    }
    auto [ok, out] = capture("ffprobe -v error -select_streams v -show_entries packet=dts_time -of csv=p=0 '" +
                             (folder / "joined.mp4").string() + "'");
    ASSERT_TRUE(ok) << out;
    std::vector<double> dts;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);)
        if (!l.empty()) dts.push_back(std::stod(l));
    ASSERT_EQ(dts.size(), 120u);
    for (size_t i = 1; i < dts.size(); ++i) EXPECT_NEAR(dts[i] - dts[i - 1], 1.0 / 30, 0.002) << i;
    stream->stop(true);
}

TEST(HLSEndToEnd, AnAirPlaySessionOfAMatroskaFilePlaysTheRemuxedPresentationOnTheLoopbackReceiver) {
    LogTap log;
    auto source = std::make_shared<FakeSource>();
    source->snapshot = probe(media("cues_end.mkv"));
    source->time = Time(0);
    source->duration = Time(12);
    struct Host : AirPlayHost {
        void airPlayActiveStateDidChange() override {}
        void airPlayCurrentTimeDidChange(Time) override {}
        void airPlayPlayingDidChange(bool) override {}
        void playerDidPlayToEndTime() override { ++ends; }
        int ends = 0;
    };
    auto host = std::make_shared<Host>();
    std::vector<AirPlaySessionEndContext> ends;
    auto controller = std::make_shared<AirPlayController>(source, host, [&](const AirPlaySessionEndContext& c) { ends.push_back(c); });
    setAirPlayHLSStreamFactory(makeAirPlayHLSStreamFactory());
    auto route = makeLoopbackReceiverRoute();
    controller->routeSelected(route, AirPlaySettings{});  // Matroska never plays directly: it is remuxed
    auto session = controller->session();
    ASSERT_TRUE(session);
    auto until = [](const std::function<bool()>& p) { return platform::DispatchQueue::runMainUntil(p, 60); };
    ASSERT_TRUE(until([&] { return session->phase() == AirPlaySessionPhase::active; }));
    ASSERT_TRUE(until([&] { return session->currentTime().seconds > 0.3; }));
    session->seek(Time(6.5));
    ASSERT_TRUE(until([&] { return route->currentTime().seconds >= 6.5; }));
    ASSERT_TRUE(until([&] { return host->ends > 0; }));
    controller->endSession({AirPlaySessionEndReason::Kind::host, "closeMedia", {}});
    setAirPlayHLSStreamFactory({});
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].reason.text(), "host(closeMedia)");
    auto prepared = log.linesStartingWith("session prepare plan mode=");
    ASSERT_FALSE(prepared.empty());
    EXPECT_TRUE(prepared[0].starts_with("session prepare plan mode=remuxAV")) << prepared[0];
    EXPECT_FALSE(log.linesStartingWith("hls video-000003.m4s done").empty());
}

}  // namespace
}  // namespace tavren
