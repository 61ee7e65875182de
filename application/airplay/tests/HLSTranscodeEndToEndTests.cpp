// End to end: transcoded presentations of real files served on 127.0.0.1 by the product's stream factory, read by
// ffprobe and ffmpeg (every segment alone, after its track's init file) and played by hls.js in headless Chromium.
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

// Runs a shell command and returns whether it exited with 0 and what it printed on both output
// streams. Since messages and results share one text, the callers set the tools' log level with -v
// to keep banners out of what they compare. A pipe that can't be opened gives false and empty
// text.
std::pair<bool, std::string> transcodeRunCapture(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return {false, ""};
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // pclose is called after the loop has read to the end of the output, so the command can't be
    // blocked on a full pipe while it is waited for.
    return {::pclose(pipe) == 0, out};
}

// A missing fixture is recorded as a failure but does not stop the test; the path is returned in
// either case.
fs::path transcodeRunMedia(const std::string& name) {
    fs::path p = testsupport::fixture("airplay/" + name);
    EXPECT_TRUE(fs::exists(p)) << "missing fixture " << p;
    return p;
}

// Opens the file, wraps its tracks and takes a snapshot at time 0. The mode is the caller's, so
// the stream tests force a way of presenting the file without asking the planner.
AirPlayPlaybackPlan transcodeRunPlan(const fs::path& file, AirPlayMode mode) {
    auto m = FFMedia::make(platform::URL::fileURL(file), {});
    std::vector<std::shared_ptr<Track>> tracks;
    for (const auto& impl : m->tracks()) tracks.push_back(Track::make(impl));
    AirPlayPlaybackPlan plan;
    plan.snapshot = makeAirPlaySourceSnapshot(platform::URL::fileURL(file), tracks, m, true, Time(0));
    plan.mode = mode;
    return plan;
}

// Reads in binary mode, so the bytes stay unchanged. A file that can't be opened gives an empty
// string, which the check of the init file reports.
std::string transcodeRunRead(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class TranscodeRunDelegate : public AirPlayHLSStreamDelegate {
public:
    // Only records; each test that passes this delegate checks at its end that no error came in.
    void hlsStreamDidFail(const std::shared_ptr<AirPlayHLSStream>&, const AirPlayError& e) override { errors.push_back(e); }
    std::vector<AirPlayError> errors;
};

// Every "<kind>-N.m4s" of the folder decodes on its own after "<kind>-init.mp4" without a message from ffmpeg, and
// (video) opens with a key frame. Returns the number of segments checked.
int checkSegmentsAlone(const fs::path& folder, const std::string& kind, bool video) {
    std::vector<fs::path> segments;
    // The whole file name has to match and digits have to follow the dash, so the kind "video"
    // does not pick up "video-sdr-" segments or its own init file.
    std::regex name(kind + "-[0-9]+\\.m4s");
    for (const auto& entry : fs::directory_iterator(folder))
        if (std::regex_match(entry.path().filename().string(), name)) segments.push_back(entry.path());
    // A directory is listed in no particular order; sorting makes the trace and the failures
    // follow the segment numbers.
    std::sort(segments.begin(), segments.end());
    // A fragmented MP4 segment lacks the codec setup, which is in the init file, so a decoder
    // can't read the segment without these bytes in front.
    const std::string init = transcodeRunRead(folder / (kind + "-init.mp4"));
    EXPECT_FALSE(init.empty()) << kind;
    for (const auto& segment : segments) {
        SCOPED_TRACE(segment.filename().string());
        // The process id keeps test processes that run at the same time apart. Within one process
        // the name is used again for each segment and the file is removed at the end of each
        // round.
        fs::path joined = fs::temp_directory_path() / ("tavren-alone-" + std::to_string(::getpid()) + ".mp4");
        {
            // The inner block closes the stream, so all bytes are in the file before ffmpeg opens
            // it.
            std::ofstream out(joined, std::ios::binary);
            out << init << transcodeRunRead(segment);
        }
        auto [decoded, log] = transcodeRunCapture("ffmpeg -nostdin -v error -i '" + joined.string() + "' -f null -");
        EXPECT_TRUE(decoded) << log;
        // ffmpeg can conceal a decoding error and still exit with 0, so the status alone is not
        // enough and the log has to be empty too.
        EXPECT_EQ(log, "");
        if (video) {
            // The read interval stops after one packet, so what is printed is the first frame:
            // "1,I" means key frame flag 1 and picture type I. Without that a player could not
            // start or seek at this segment.
            auto [probed, first] = transcodeRunCapture("ffprobe -v error -select_streams v -read_intervals %+#1 "
                                                       "-show_entries frame=key_frame,pict_type -of csv=p=0 '" +
                                                       joined.string() + "'");
            EXPECT_TRUE(probed) << first;
            EXPECT_EQ(first.substr(0, 3), "1,I") << first;
        }
        fs::remove(joined);
    }
    return int(segments.size());
}

// The 16 s VP9/Opus WebM transcoded with a video codec: what ffprobe and ffmpeg read of the presentation, and
// every segment decoded alone after its init file.
void checkTranscodedWebM(HLSVideoCodec codec) {
    // The name ffprobe prints for the codec, used to find the video line in its output.
    const std::string codecName = codec == HLSVideoCodec::hevc ? "hevc" : "h264";
    SCOPED_TRACE(codecName);
    auto delegate = std::make_shared<TranscodeRunDelegate>();
    auto plan = transcodeRunPlan(transcodeRunMedia("vp9_opus_16s.webm"), AirPlayMode::transcodeAV);
    // The codec is the only thing that differs between the two tests that call this check.
    plan.settings.transcodeVideoCodec = codec;
    auto stream = AirPlayHLSStreamImpl::make(plan, delegate);
    std::string master = stream->start().absoluteString();
    ASSERT_TRUE(master.starts_with("http://127.0.0.1:")) << master;
    auto [probed, streams] = transcodeRunCapture(
        "ffprobe -v error -show_entries stream=codec_name,codec_type,sample_rate,channels,width,height -of csv=p=0 '" +
        master + "'");
    ASSERT_TRUE(probed) << streams;
    // A stream has no value for the fields of the other type, so the size follows directly on the
    // video type, and sample rate and channel count on the audio type.
    EXPECT_NE(streams.find(codecName + ",video,320,240"), std::string::npos) << streams;
    EXPECT_NE(streams.find("aac,audio,48000,2"), std::string::npos) << streams;
    // -map 0 decodes every stream and not only the default choice. Warnings don't fail this check;
    // they are captured to explain a failed exit status.
    auto [decoded, log] = transcodeRunCapture("ffmpeg -nostdin -v warning -i '" + master + "' -map 0 -f null -");
    EXPECT_TRUE(decoded) << log;
    auto [counted, frames] = transcodeRunCapture("ffprobe -v error -select_streams v -count_frames -show_entries "
                                                 "stream=nb_read_frames -of csv=p=0 '" + master + "'");
    // stoi below throws on text that is not a number, so a failed probe has to end the check here.
    ASSERT_TRUE(counted) << frames;
    EXPECT_EQ(std::stoi(frames), 480);  // 16 s at 30 fps: none lost or doubled at a segment boundary
    fs::path folder = stream->outputDirectory()->url();
    // The files are looked for on disk after the full reads above, which made the server produce
    // the segments up to the end.
    EXPECT_GE(checkSegmentsAlone(folder, "video", true), 7);  // the oldest may have left the cache
    EXPECT_GE(checkSegmentsAlone(folder, "audio", false), 7);
    EXPECT_TRUE(delegate->errors.empty());
    stream->stop(true);
}

TEST(HLSTranscodeEndToEnd, AVP9OpusWebMIsTranscodedToH264AndAACWhoseSegmentsDecodeAlone) {
    checkTranscodedWebM(HLSVideoCodec::h264);
}

TEST(HLSTranscodeEndToEnd, AVP9OpusWebMIsTranscodedToHEVCAndAACWhoseSegmentsDecodeAlone) {
    checkTranscodedWebM(HLSVideoCodec::hevc);
}

// Only the audio is encoded in this mode. The video has to come through as the H.264 it was, and
// the check of single segments is limited to the audio, the part the transcoder made.
TEST(HLSTranscodeEndToEnd, ADTSTrackIsTranscodedToAACBesideTheRemuxedVideo) {
    auto delegate = std::make_shared<TranscodeRunDelegate>();
    auto stream = AirPlayHLSStreamImpl::make(transcodeRunPlan(transcodeRunMedia("dts.mkv"), AirPlayMode::transcodeAudio),
                                             delegate);
    std::string master = stream->start().absoluteString();
    auto [probed, streams] = transcodeRunCapture(
        "ffprobe -v error -show_entries stream=codec_name,codec_type,sample_rate,channels -of csv=p=0 '" + master + "'");
    ASSERT_TRUE(probed) << streams;
    EXPECT_NE(streams.find("h264,video"), std::string::npos) << streams;
    EXPECT_NE(streams.find("aac,audio,48000,2"), std::string::npos) << streams;
    auto [decoded, log] = transcodeRunCapture("ffmpeg -nostdin -v warning -i '" + master + "' -map 0 -f null -");
    EXPECT_TRUE(decoded) << log;
    fs::path folder = stream->outputDirectory()->url();
    // The count is exact here, unlike in the longer WebM test, so all audio segments have to be on
    // disk still.
    EXPECT_EQ(checkSegmentsAlone(folder, "audio", false), 4);
    EXPECT_TRUE(delegate->errors.empty());
    stream->stop(true);
}

// Finds the first "name":number in the driver's JSON. A missing key, or a value such as null,
// gives nullopt, which the caller has to check before use.
std::optional<double> transcodeRunReportNumber(const std::string& report, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(report, m, std::regex("\"" + name + "\":(-?[0-9.eE+-]+)"))) return std::nullopt;
    return std::stod(m[1]);
}

// Plays a 60 s presentation through the node driver and judges it by the JSON report: the steps
// reached, the errors, the position after the seek and the duration.
TEST(HLSTranscodeEndToEnd, HlsJsInHeadlessChromiumPlaysAndSeeksTheTranscodedWebM) {
    fs::path driver = testsupport::fixture("hlsjs/play.mjs");
    ASSERT_TRUE(fs::exists(driver)) << "missing fixture " << driver;
    ASSERT_TRUE(fs::exists(driver.parent_path() / "node_modules" / "hls.js")) << "hls.js is not installed";
    ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "Debian's chromium is not installed";
    auto delegate = std::make_shared<TranscodeRunDelegate>();
    auto stream = AirPlayHLSStreamImpl::make(transcodeRunPlan(transcodeRunMedia("vp9_opus_60s.webm"),
                                                              AirPlayMode::transcodeAV),
                                             delegate);
    std::string master = stream->start().absoluteString();
    auto [played, output] = transcodeRunCapture("node '" + driver.string() + "' '" + driver.parent_path().string() +
                                                "' '" + master + "'");
    // Keeps the text from the last {"ok" on and drops what was printed before it. Without a report
    // the offset is 0 and the whole output is kept, so the checks below fail with the driver's own
    // message.
    std::string report = output.substr(output.rfind("{\"ok\"") == std::string::npos ? 0 : output.rfind("{\"ok\""));
    EXPECT_TRUE(played) << output;
    // The array is compared as text, so the steps have to come in this order with none missing or
    // added.
    EXPECT_NE(report.find("\"steps\":[\"played\",\"seeked\",\"ended\"]"), std::string::npos) << report;
    EXPECT_NE(report.find("\"errors\":[]"), std::string::npos) << report;
    auto afterSeek = transcodeRunReportNumber(report, "afterSeek");
    auto duration = transcodeRunReportNumber(report, "duration");
    // Both values are needed by the checks below, and reading an empty optional would be
    // undefined.
    ASSERT_TRUE(afterSeek && duration) << report;
    // The position has to lie from 40 up to but not including 41 s: a seek that was ignored or
    // fell back to the start is caught, while a little playing after the seek is allowed for.
    EXPECT_GE(*afterSeek, 40.0) << report;
    EXPECT_LT(*afterSeek, 41.0) << report;
    // The tolerance leaves room for encoded frames that don't end exactly at 60 s.
    EXPECT_NEAR(*duration, 60.0, 0.2) << report;
    EXPECT_TRUE(delegate->errors.empty());
    stream->stop(true);
}

// The remuxed HDR10 presentation's SDR rendition is encoded (tone-mapped to BT.709 H.264) and read by ffprobe.
TEST(HLSTranscodeEndToEnd, TheHDR10RemuxGetsItsSDRRendition) {
    auto delegate = std::make_shared<TranscodeRunDelegate>();
    // The path is resolved from the airplay fixtures, so "../media" leads to the folder beside
    // them.
    auto stream = AirPlayHLSStreamImpl::make(transcodeRunPlan(transcodeRunMedia("../media/hevc_hdr10.mp4"),
                                                              AirPlayMode::remuxAV),
                                             delegate);
    std::string url = stream->start().absoluteString();
    // Swaps the file name at the end of the URL, so ffprobe and ffmpeg open the SDR playlist
    // directly and don't choose a variant from the master playlist themselves.
    url.replace(url.size() - std::string("master.m3u8").size(), std::string::npos, "video-sdr.m3u8");
    auto [ok, out] = transcodeRunCapture(
        "ffprobe -v error -show_entries stream=codec_name,color_transfer,color_primaries -of csv=p=0 '" + url + "'");
    ASSERT_TRUE(ok) << out;
    // The fields are codec, transfer and primaries. Both colour values have to be bt709, so the
    // HDR tags of the source must not be carried over.
    EXPECT_NE(out.find("h264,bt709,bt709"), std::string::npos) << out;
    auto [decoded, log] = transcodeRunCapture("ffmpeg -nostdin -v error -i '" + url + "' -f null -");
    EXPECT_TRUE(decoded) << log;
    EXPECT_EQ(log, "");
    fs::path folder = stream->outputDirectory()->url();
    EXPECT_GE(checkSegmentsAlone(folder, "video-sdr", true), 1);
    EXPECT_TRUE(delegate->errors.empty());
    stream->stop(true);
}

// A user's AirPlay of a WebM: the planner picks transcodeAV, the product's transcoders make the presentation, and the
// loopback receiver plays it to the end.
TEST(HLSTranscodeEndToEnd, AnAirPlaySessionOfAWebMPlaysTheTranscodedPresentationOnTheLoopbackReceiver) {
    testing::LogTap log;
    auto source = std::make_shared<testing::FakeSource>();
    fs::path file = testsupport::fixture("media/vp9_opus.webm");
    ASSERT_TRUE(fs::exists(file)) << "missing fixture " << file;
    // Only the snapshot of this plan is used and its mode is dropped, so the mode found in the log
    // below is the session's own choice.
    source->snapshot = transcodeRunPlan(file, AirPlayMode::transcodeAV).snapshot;
    source->time = Time(0);
    source->duration = Time(1);
    // Counts the ends of playback, which the test waits for; the other callbacks need no answer
    // here.
    struct Host : AirPlayHost {
        void airPlayActiveStateDidChange() override {}
        void airPlayCurrentTimeDidChange(Time) override {}
        void airPlayPlayingDidChange(bool) override {}
        void playerDidPlayToEndTime() override { ++ends; }
        int ends = 0;
    };
    auto host = std::make_shared<Host>();
    std::vector<AirPlaySessionEndContext> ends;
    // The callback keeps a reference to the list, which is declared before the controller and so
    // outlives it.
    auto controller = std::make_shared<AirPlayController>(source, host, [&](const AirPlaySessionEndContext& c) { ends.push_back(c); });
    // Has to be in place before the route is selected, as the session makes its stream through it.
    // It is cleared below, so that the next test starts without it.
    setAirPlayHLSStreamFactory(makeAirPlayHLSStreamFactory());
    auto route = makeLoopbackReceiverRoute();
    controller->routeSelected(route, AirPlaySettings{});
    auto session = controller->session();
    ASSERT_TRUE(session);
    // Waits by running the main queue, so the work posted there by session and receiver can
    // proceed.
    auto until = [](const std::function<bool()>& p) { return platform::DispatchQueue::runMainUntil(p, 60); };
    ASSERT_TRUE(until([&] { return session->phase() == AirPlaySessionPhase::active; }));
    // The receiver has to play the whole presentation before the session is ended; ending it
    // earlier would leave the later segments untested.
    ASSERT_TRUE(until([&] { return host->ends > 0; }));
    controller->endSession({AirPlaySessionEndReason::Kind::host, "closeMedia", {}});
    setAirPlayHLSStreamFactory({});
    // One session gives one end report, neither left out nor doubled, although playback had
    // already reached its end before the call.
    ASSERT_EQ(ends.size(), 1u);
    auto prepared = log.linesStartingWith("session prepare plan mode=");
    ASSERT_FALSE(prepared.empty());
    EXPECT_TRUE(prepared[0].starts_with("session prepare plan mode=transcodeAV")) << prepared[0];
    // The first segment of each track has to be logged as done, which shows that video and audio
    // were both produced.
    EXPECT_FALSE(log.linesStartingWith("hls video-000000.m4s done").empty());
    EXPECT_FALSE(log.linesStartingWith("hls audio-000000.m4s done").empty());
}

}  // namespace
}  // namespace tavren
