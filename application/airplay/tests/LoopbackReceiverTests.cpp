// End to end: the session on the loopback receiver, playing over real HTTP from the local server.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <set>

#include "application/airplay/session/AirPlayHTTPServer.h"
#include "application/airplay/session/AirPlayPlayerSource.h"
#include "application/airplay/session/AirPlayRouteSeeker.h"
#include "application/airplay/session/AirPlaySession.h"
#include "application/engine/input/FFMedia.h"
#include "application/airplay/session/LoopbackReceiverLink.h"
#include "application/airplay/session/LoopbackReceiverRoute.h"
#include "platform/testsupport/TestSupport.h"
#include "application/airplay/tests/FakeMedia.h"
#include "application/airplay/tests/LogTap.h"
#include "platform/network/Socket.h"

namespace tavren {
namespace {

namespace fs = std::filesystem;
using testing::FakeSource;
using testing::FakeTrackImpl;
using testing::LogTap;

fs::path workFolder() {
    static const fs::path folder = [] {
        fs::path f = fs::path(std::getenv("HOME")) / ("airplay-e2e-" + std::to_string(::getpid()));
        fs::remove_all(f);
        fs::create_directories(f);
        return f;
    }();
    return folder;
}

void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// Four seconds of test picture and tone, made by the ffmpeg command line.
fs::path makeMedia(const std::string& name, const std::string& extra) {
    fs::path out = workFolder() / name;
    if (!fs::exists(out))
        run("ffmpeg -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
            "-t 4 -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -b:a 96k " + extra + " '" + out.string() + "'");
    return out;
}

// An fMP4 HLS presentation of a media with the presentation's own file names.
fs::path makePresentation(const fs::path& media, const std::string& name) {
    fs::path folder = workFolder() / name;
    if (fs::exists(folder / "master.m3u8")) return folder;
    fs::create_directories(folder);
    run("cd '" + folder.string() + "' && ffmpeg -nostdin -y -i '" + media.string() +
        "' -c copy -f hls -hls_time 1 -hls_playlist_type vod -hls_segment_type fmp4 -hls_fmp4_init_filename "
        "video-init.mp4 -hls_segment_filename 'video-%06d.m4s' video.m3u8");
    std::ofstream(folder / "master.m3u8") << "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nvideo.m3u8\n";
    return folder;
}

// A snapshot of a real file as the local player gives it: opened by the FFmpeg back end, its tracks in order.
AirPlaySourceSnapshot probeForReceiver(const fs::path& file) {
    auto media = FFMedia::make(platform::URL::fileURL(file), {});
    std::vector<std::shared_ptr<Track>> tracks;
    for (const auto& impl : media->tracks()) tracks.push_back(Track::make(impl));
    return makeAirPlaySourceSnapshot(platform::URL::fileURL(file), tracks, media, true, Time(0));
}

// An HLS stream that serves a ready-made presentation through the real local server; named segments answer 503.
// With an address given, the stream hands out that address instead of its own server's.
class ServedStream : public AirPlayHLSStream,
                     public AirPlayHTTPSource,
                     public std::enable_shared_from_this<ServedStream> {
public:
    ServedStream(AirPlayMode mode, fs::path folder, std::set<std::string> unavailable,
                 std::optional<platform::URL> address = std::nullopt)
        : mode_(mode), folder_(std::move(folder)), unavailable_(std::move(unavailable)), address_(std::move(address)) {}
    AirPlayMode mode() const override { return mode_; }
    platform::URL start() override {
        server_ = AirPlayHTTPServer::make(folder_, "master.m3u8", weak_from_this());
        auto url = server_->start();
        return address_.value_or(url);
    }
    void stop(bool) override {
        if (server_) server_->stop();
    }
    void stopGenerationForReplacement() override {}
    AirPlayHTTPFileReadiness waitUntilFileReady(const std::string& name, AirPlayHTTPRequestSource, double) override {
        if (unavailable_.count(name)) return AirPlayHTTPFileReadiness::timedOut;
        return fs::exists(folder_ / name) ? AirPlayHTTPFileReadiness::ready : AirPlayHTTPFileReadiness::missing;
    }
    void httpConnectionDidFail(const std::error_code&) override {}

private:
    AirPlayMode mode_;
    fs::path folder_;
    std::set<std::string> unavailable_;
    std::optional<platform::URL> address_;
    std::shared_ptr<AirPlayHTTPServer> server_;
};

// A copy of a presentation with one of its files replaced by the given bytes.
fs::path damagedCopy(const fs::path& presentation, const std::string& name, const std::string& file,
                     const std::string& bytes) {
    fs::path folder = workFolder() / name;
    fs::remove_all(folder);
    fs::copy(presentation, folder, fs::copy_options::recursive);
    std::ofstream(folder / file, std::ios::binary | std::ios::trunc) << bytes;
    return folder;
}

// Bytes that are no media at all, the same in every run.
std::string garbage(size_t size) {
    std::mt19937 random(12345);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

class TestHost : public AirPlayHost {
public:
    void airPlayActiveStateDidChange() override {}
    void airPlayCurrentTimeDidChange(Time) override {}
    void airPlayPlayingDidChange(bool) override {}
    void playerDidPlayToEndTime() override { ++ends; }
    int ends = 0;
};

struct ReceiverRun {
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    std::shared_ptr<TestHost> host = std::make_shared<TestHost>();
    std::vector<AirPlaySessionEndContext> ends;
    std::shared_ptr<AirPlayController> controller;
    std::vector<AirPlayMode> streamModes;

    // The full transcode serves `fallbackPresentation` when one is given (a clean twin of a damaged presentation), and
    // remuxed presentations are handed out at `address` when one is given.
    ReceiverRun(AirPlaySourceSnapshot snapshot, fs::path presentation, std::set<std::string> failingInRemux,
                std::optional<fs::path> fallbackPresentation = std::nullopt,
                std::optional<platform::URL> address = std::nullopt) {
        source->snapshot = std::move(snapshot);
        source->time = Time(0);
        source->duration = Time(4);
        controller = std::make_shared<AirPlayController>(source, host,
                                                         [this](const AirPlaySessionEndContext& c) { ends.push_back(c); });
        setAirPlayHLSStreamFactory([this, presentation, failingInRemux, fallbackPresentation, address](
                                       const AirPlayPlaybackPlan& plan, std::weak_ptr<AirPlayHLSStreamDelegate>) {
            streamModes.push_back(plan.mode);
            bool full = plan.mode == AirPlayMode::transcodeAV;
            return std::make_shared<ServedStream>(plan.mode, full ? fallbackPresentation.value_or(presentation) : presentation,
                                                  full ? std::set<std::string>{} : failingInRemux,
                                                  full ? std::nullopt : address);
        });
    }
    ~ReceiverRun() { setAirPlayHLSStreamFactory({}); }
    std::shared_ptr<AirPlaySession> session() { return controller->session(); }
    bool until(const std::function<bool()>& p) { return platform::DispatchQueue::runMainUntil(p, 60); }
};

// Plays on the loopback receiver until active, then checks time, seek, pause, end and the hand-back.
void playThrough(ReceiverRun& r) {
    auto route = makeLoopbackReceiverRoute();
    r.controller->routeSelected(route, AirPlaySettings{});
    auto session = r.session();
    ASSERT_TRUE(session);
    EXPECT_FALSE(route->isPlaybackLikelyToKeepUp());  // nothing shown yet
    ASSERT_TRUE(r.until([&] { return session->phase() == AirPlaySessionPhase::active; }));
    EXPECT_TRUE(route->isExternalPlaybackActive());
    EXPECT_TRUE(route->isPlaybackLikelyToKeepUp());  // its first frames are shown and the reads keep up
    ASSERT_TRUE(r.until([&] { return session->currentTime().seconds > 0.3; }));  // time advances
    session->seek(Time(2.5));
    ASSERT_TRUE(r.until([&] { return route->currentTime().seconds >= 2.5; }));
    session->setPlaying(false);
    EXPECT_TRUE(route->isPaused());
    ASSERT_TRUE(r.until([&] { return !session->isPlaying(); }));
    Time pausedAt = route->currentTime();
    platform::DispatchQueue::runMainUntil([] { return false; }, 0.4);
    EXPECT_EQ(route->currentTime(), pausedAt);  // paused: the receiver's time stands
    session->setPlaying(true);
    ASSERT_TRUE(r.until([&] { return r.host->ends > 0; }));  // plays to the end
    r.controller->endSession({AirPlaySessionEndReason::Kind::host, "closeMedia", {}});
    ASSERT_EQ(r.ends.size(), 1u);
    EXPECT_GE(r.ends[0].playbackTime.seconds, 3.0);
    EXPECT_TRUE(r.ends[0].wasPlaying);
    EXPECT_EQ(r.ends[0].reason.text(), "host(closeMedia)");
    EXPECT_FALSE(route->currentItem());
    EXPECT_FALSE(route->isPlaybackLikelyToKeepUp());
}

TEST(LoopbackReceiver, AnMP4PlaysDirect) {
    LogTap log;
    fs::path mp4 = makeMedia("direct.mp4", "-movflags +faststart");
    ReceiverRun r(probeForReceiver(mp4), {}, {});
    playThrough(r);
    EXPECT_TRUE(r.streamModes.empty());
    EXPECT_EQ(log.linesStartingWith("session prepare plan mode=direct startTime=00:00.00 isPlaying=true container=mp4 "
                                    "demuxer=mov,mp4,m4a,3gp,3g2,mj2 source=<local>/<file>.mp4").size(), 1u)
        << ::testing::PrintToString(log.linesStartingWith("session prepare plan"));
    auto video = log.linesStartingWith("session selected track stream=0 type=video codec=h264(avc1) profile=");
    ASSERT_EQ(video.size(), 1u) << ::testing::PrintToString(log.linesStartingWith("session selected track"));
    EXPECT_NE(video[0].find(" format=yuv420p size=320x240 fps=25.0 "), std::string::npos) << video[0];
    EXPECT_NE(video[0].find(" hdr=false dolbyVision=false"), std::string::npos) << video[0];
    auto audio = log.linesStartingWith("session selected track stream=1 type=audio codec=aac(mp4a) profile=LC ");
    ASSERT_EQ(audio.size(), 1u) << ::testing::PrintToString(log.linesStartingWith("session selected track"));
    EXPECT_NE(audio[0].find(" format=fltp sampleRate=48000.0 channels=1"), std::string::npos) << audio[0];
}

// The log of a session names the Dolby Vision configuration of the film it sends, for the reader of an issue report.
TEST(LoopbackReceiver, ADolbyVisionFilmsSelectedTrackNamesItsConfiguration) {
    LogTap log;
    fs::path film = testsupport::fixture("airplay/dolby_vision_p81.mp4");
    ASSERT_TRUE(fs::exists(film)) << "missing fixture " << film;
    ReceiverRun r(probeForReceiver(film), {}, {});
    r.controller->routeSelected(makeLoopbackReceiverRoute(), AirPlaySettings{});
    auto video = [&] { return log.linesStartingWith("session selected track stream=0 type=video codec=hevc(hvc1)"); };
    ASSERT_TRUE(r.until([&] { return !video().empty(); }))
        << ::testing::PrintToString(log.linesStartingWith("session selected track"));
    std::string line = video()[0];
    EXPECT_NE(line.find(" hdr=true dolbyVision=true dovi=\"v_1.0 p_8 l_6 c_1 rp_1 el_0 bl_1 cm_0 vt_true hdr_true\""),
              std::string::npos) << line;
    r.controller->endSession({AirPlaySessionEndReason::Kind::host, "closeMedia", {}});
}

TEST(LoopbackReceiver, AnMKVPlaysRemuxedOverTheLocalServer) {
    LogTap log;
    fs::path mkv = makeMedia("remux.mkv", "");
    fs::path presentation = makePresentation(mkv, "remux-hls");
    ReceiverRun r(probeForReceiver(mkv), presentation, {});
    playThrough(r);
    EXPECT_EQ(r.streamModes, std::vector<AirPlayMode>{AirPlayMode::remuxAV});
    // Every fetch went over HTTP and was logged without the token or the address.
    auto fetched = log.linesStartingWith("item.accessLog log=\"uri=http://<local-ip>:");
    EXPECT_GE(fetched.size(), 4u);
    // The receiver asks for byte ranges, as a device does.
    // The receiver reaches the server from an address of its own, as a device elsewhere does: its requests are remote.
    EXPECT_FALSE(log.linesStartingWith("http response result=206 file=video-000000.m4s prepare=").empty())
        << ::testing::PrintToString(log.lines());
    // The pause and the play that follows are both recorded as the receiver's time-control changes.
    EXPECT_FALSE(log.linesStartingWith("time control changed status=paused phase=active").empty())
        << ::testing::PrintToString(log.lines());
    EXPECT_FALSE(log.linesStartingWith("time control changed status=playing phase=active").empty());
    // The end of the item is recorded with the item's status.
    auto ended = log.linesStartingWith("currentItem didPlayToEnd current=");
    ASSERT_EQ(ended.size(), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(ended[0].ends_with(" item.status=readyToPlay")) << ended[0];
}

TEST(LoopbackReceiver, ASegmentAnswered503FailsTheItemAndTheSessionTranscodesInstead) {
    LogTap log;
    fs::path mkv = makeMedia("remux.mkv", "");
    fs::path presentation = makePresentation(mkv, "remux-hls");
    ReceiverRun r(probeForReceiver(mkv), presentation, {"video-000001.m4s"});
    auto route = makeLoopbackReceiverRoute();
    r.controller->routeSelected(route, AirPlaySettings{});
    auto session = r.session();
    ASSERT_TRUE(r.until([&] {
        return session->activePlan() && session->activePlan()->mode == AirPlayMode::transcodeAV &&
               session->phase() == AirPlaySessionPhase::active;
    }));
    EXPECT_EQ(r.streamModes, (std::vector<AirPlayMode>{AirPlayMode::remuxAV, AirPlayMode::transcodeAV}));
    EXPECT_GE(log.linesStartingWith("http response result=503 file=video-000001.m4s").size(), 2u);
    EXPECT_FALSE(log.linesStartingWith("item.errorLog log=\"uri=http://<local-ip>:").empty());
    EXPECT_EQ(log.linesStartingWith("restart route item reason=\"remuxFailureFallback").size(), 1u);
    // The new item is put in while the receiver plays, and played at once: the command is logged before it is sent,
    // so it shows the receiver as the item left it (paused, rate 0, not waiting); the receiver then waits for the
    // item's first frames, as its time control says.
    auto play = log.linesStartingWith("route player command command=play from=setPlayerItem(_:playWhenRouteReady:) "
                                      "timeControl=paused current=");
    ASSERT_EQ(play.size(), 1u) << ::testing::PrintToString(log.linesStartingWith("route player command"));
    EXPECT_TRUE(play[0].ends_with(" rate=0.0")) << play[0];
    EXPECT_FALSE(log.linesStartingWith("time control changed status=waiting waiting=ToMinimizeStalls phase=connecting")
                     .empty())
        << ::testing::PrintToString(log.linesStartingWith("time control changed"));
    // Its "current" is the item's media time ("1.25", "01:5.25"), never the clock text of the item fields ("00:01.25").
    {
        const std::string key = " current=";
        const size_t from = play[0].find(key) + key.size(), to = play[0].find(' ', from);
        const std::string current = play[0].substr(from, to - from);
        EXPECT_TRUE(std::regex_match(current, std::regex(R"(\d+\.\d\d|\d\d:\d+\.\d\d)"))) << play[0];
        EXPECT_FALSE(current.starts_with("00:")) << play[0];
    }
    // The failed item's error log names the request that failed, without the address.
    EXPECT_EQ(log.linesStartingWith("handleItemFailed errorLog log=\"uri=http://<local-ip>:").size(), 1u)
        << ::testing::PrintToString(log.linesStartingWith("handleItemFailed"));
    ASSERT_TRUE(r.until([&] { return session->currentTime().seconds > 1.5; }));  // past the segment that failed
    r.controller->endSession({AirPlaySessionEndReason::Kind::host, "cleanup", {}});
    ASSERT_EQ(r.ends.size(), 1u);
    EXPECT_TRUE(r.ends.back().wasPlaying);
}

// A presentation damaged in one file fails its item, never "played to end", and the session falls back to a full
// transcode as it does for a segment answered 503: one segment of garbage in the middle (the receiver's reads end
// early), and a master playlist that is no playlist (the open fails at once).
TEST(LoopbackReceiver, ADamagedPresentationFailsTheItemAndTheSessionTranscodesInstead) {
    fs::path mkv = makeMedia("remux.mkv", "");
    fs::path presentation = makePresentation(mkv, "remux-hls");
    struct Case {
        std::string file;
        size_t size;
        std::string failure;  // the start of the "handleItemFailed" line
        std::string description;
        bool cutInHalf = false;  // the file's own first half instead of garbage
    };
    // The last segment of the presentation (four seconds in segments of one).
    auto segment = [](int index) {
        const std::string number = std::to_string(index);
        return "video-" + std::string(6 - number.size(), '0') + number + ".m4s";
    };
    std::string lastSegment;
    for (int i = 0; fs::exists(presentation / segment(i)); ++i) lastSegment = segment(i);
    ASSERT_EQ(lastSegment, "video-000003.m4s");
    const Case cases[] = {
        {"video-000001.m4s", fs::file_size(presentation / "video-000001.m4s"),
         "handleItemFailed error=\"Error Domain=AVFoundationErrorDomain Code=-11829 \\\"the media ended at ",
         "Failed to parse the file."},
        {"master.m3u8", 4096,
         "handleItemFailed error=\"Error Domain=AVFoundationErrorDomain Code=-11828 \\\"open failed: Invalid data found "
         "when processing input\\\"\"",
         "The file format is not recognized."},
        // Half of the last segment is missing: the film ends half a second early, which is no end.
        {lastSegment, fs::file_size(presentation / lastSegment) / 2,
         "handleItemFailed error=\"Error Domain=AVFoundationErrorDomain Code=-11829 \\\"the media ended at ",
         "Failed to parse the file.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        LogTap log;
        const std::string bytes =
            c.cutInHalf ? testsupport::readFile(presentation / c.file).substr(0, c.size) : garbage(c.size);
        fs::path damaged = damagedCopy(presentation, "remux-hls-garbage-" + c.file, c.file, bytes);
        ReceiverRun r(probeForReceiver(mkv), damaged, {}, presentation);
        auto route = makeLoopbackReceiverRoute();
        r.controller->routeSelected(route, AirPlaySettings{});
        auto session = r.session();
        ASSERT_TRUE(r.until([&] {
            return session->activePlan() && session->activePlan()->mode == AirPlayMode::transcodeAV &&
                   session->phase() == AirPlaySessionPhase::active;
        })) << ::testing::PrintToString(log.lines());
        EXPECT_EQ(r.host->ends, 0);
        EXPECT_TRUE(log.linesStartingWith("currentItem didPlayToEnd").empty());
        EXPECT_EQ(r.streamModes, (std::vector<AirPlayMode>{AirPlayMode::remuxAV, AirPlayMode::transcodeAV}));
        EXPECT_EQ(log.linesStartingWith("restart route item reason=\"remuxFailureFallback(routeItemFailed(context: \\\"" +
                                        c.description + "\\\"))\" from=remuxAV to=transcodeAV").size(), 1u)
            << ::testing::PrintToString(log.linesStartingWith("restart route item"));
        auto failed = log.linesStartingWith(c.failure);
        ASSERT_EQ(failed.size(), 1u) << ::testing::PrintToString(log.linesStartingWith("handleItemFailed"));
        EXPECT_TRUE(failed[0].ends_with("\\\"\" description=\"" + c.description + "\"")) << failed[0];
        ASSERT_TRUE(r.until([&] { return session->currentTime().seconds > 1.5; }));  // past the damaged segment
        r.controller->endSession({AirPlaySessionEndReason::Kind::host, "cleanup", {}});
        ASSERT_EQ(r.ends.size(), 1u);
    }
}

TEST(LoopbackReceiver, ThePlaylistsGiveEachStreamsEndAndLastSegment) {
    using Timing = LoopbackReceiverPlaylistTiming;
    const std::string video = "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6.000,\nvideo-000000.m4s\n#EXTINF:6.0,\n"
                              "video-000001.m4s\r\n#EXTINF:2.5,title\r\nvideo-000002.m4s\n#EXT-X-ENDLIST\n";
    const std::string audio = "#EXTM3U\n#EXTINF:10.0,\naudio-000000.m4s\n#EXTINF:4.25,\naudio-000001.m4s\n";
    std::vector<std::string> fetched;
    auto fetch = [&](const std::string& reference) -> std::optional<std::string> {
        fetched.push_back(reference);
        if (reference == "video.m3u8") return video;
        if (reference == "audio.m3u8") return audio;
        return std::nullopt;
    };
    // A media playlist holds every stream itself.
    auto timing = loopbackReceiverPresentationTiming(video, fetch);
    EXPECT_EQ(timing.video, (Timing{14.5, 2.5}));
    EXPECT_FALSE(timing.audio);
    EXPECT_TRUE(fetched.empty());
    // A master playlist: the first variant, and the audio rendition of its own.
    const std::string master = "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",NAME=\"x\",URI=\"audio.m3u8\"\n"
                               "#EXT-X-STREAM-INF:BANDWIDTH=800000,AUDIO=\"audio\"\nvideo.m3u8\n"
                               "#EXT-X-STREAM-INF:BANDWIDTH=400000\nother.m3u8\n";
    timing = loopbackReceiverPresentationTiming(master, fetch);
    EXPECT_EQ(timing.video, (Timing{14.5, 2.5}));
    EXPECT_EQ(timing.audio, (Timing{14.25, 4.25}));
    EXPECT_EQ(fetched, (std::vector<std::string>{"video.m3u8", "audio.m3u8"}));
    EXPECT_FALSE(loopbackReceiverPresentationTiming("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nmissing.m3u8\n", fetch).video);
    // Without a usable last segment there is nothing to judge by (the file's rule applies).
    for (const char* bad : {"", "#EXTM3U\n", "#EXTINF:abc,\nx.m4s\n", "#EXTINF:-1,\nx.m4s\n", "#EXTINF:nan,\nx\n",
                            "#EXTINF:2,\na\n#EXTINF:zz,\nb\n"})
        EXPECT_FALSE(loopbackReceiverPresentationTiming(bad, fetch).video) << bad;
}

// A presentation whose sound has a playlist of its own, as the player's presentations do: each stream must reach the
// end of its own playlist. The last segment of the picture (or of the sound) cut in half fails the item while the
// other stream plays on to the end; the whole presentation plays to its end.
TEST(LoopbackReceiver, EachStreamOfAPresentationMustReachTheEndOfItsOwnPlaylist) {
    fs::path mkv = makeMedia("remux.mkv", "");
    const fs::path presentation = workFolder() / "split-hls";
    if (!fs::exists(presentation / "master.m3u8")) {
        fs::create_directories(presentation);
        for (const std::string kind : {"video", "audio"})
            run("cd '" + presentation.string() + "' && ffmpeg -nostdin -y -i '" + mkv.string() + "' -c copy " +
                (kind == "video" ? "-an" : "-vn") + " -f hls -hls_time 1 -hls_playlist_type vod -hls_segment_type fmp4 "
                "-hls_fmp4_init_filename " + kind + "-init.mp4 -hls_segment_filename '" + kind + "-%06d.m4s' " + kind + ".m3u8");
        std::ofstream(presentation / "master.m3u8")
            << "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",NAME=\"Main\",DEFAULT=YES,"
               "AUTOSELECT=YES,URI=\"audio.m3u8\"\n#EXT-X-STREAM-INF:BANDWIDTH=800000,AUDIO=\"audio\"\nvideo.m3u8\n";
    }
    auto last = [&](const std::string& kind) {
        std::string name;
        for (int i = 0;; ++i) {
            const std::string number = std::to_string(i);
            const std::string candidate = kind + "-" + std::string(6 - number.size(), '0') + number + ".m4s";
            if (!fs::exists(presentation / candidate)) return name;
            name = candidate;
        }
    };
    ASSERT_EQ(last("video"), "video-000003.m4s");
    struct Case {
        std::string cut;  // empty: the whole presentation
    };
    // The sound's last segment holds only its last few hundredths of a second (past the item's end); the one before
    // it is the sound's last full second.
    ASSERT_EQ(last("audio"), "audio-000004.m4s");
    for (const Case& c : {Case{""}, Case{last("video")}, Case{"audio-000003.m4s"}}) {
        SCOPED_TRACE(c.cut.empty() ? std::string("whole") : c.cut);
        LogTap log;
        fs::path served = presentation;
        if (!c.cut.empty()) {
            const std::string bytes = testsupport::readFile(presentation / c.cut);
            served = damagedCopy(presentation, "split-hls-cut-" + c.cut, c.cut, bytes.substr(0, bytes.size() / 2));
        }
        ReceiverRun r(probeForReceiver(mkv), served, {}, presentation);
        auto route = makeLoopbackReceiverRoute();
        r.controller->routeSelected(route, AirPlaySettings{});
        auto session = r.session();
        ASSERT_TRUE(session);
        if (c.cut.empty()) {
            ASSERT_TRUE(r.until([&] { return r.host->ends > 0; })) << ::testing::PrintToString(log.lines());
            EXPECT_EQ(r.streamModes, std::vector<AirPlayMode>{AirPlayMode::remuxAV});
            EXPECT_TRUE(log.linesStartingWith("handleItemFailed").empty()) << ::testing::PrintToString(log.lines());
        } else {
            ASSERT_TRUE(r.until([&] { return r.streamModes.size() == 2; }))
                << ::testing::PrintToString(log.linesStartingWith("currentItem"));
            EXPECT_EQ(r.host->ends, 0);
            EXPECT_TRUE(log.linesStartingWith("currentItem didPlayToEnd").empty());
            EXPECT_EQ(log.linesStartingWith("handleItemFailed error=\"Error Domain=AVFoundationErrorDomain Code=-11829 "
                                            "\\\"the media ended at ").size(), 1u)
                << ::testing::PrintToString(log.linesStartingWith("handleItemFailed"));
        }
        r.controller->endSession({AirPlaySessionEndReason::Kind::host, "cleanup", {}});
    }
}

// A server that takes the connection and never answers: the item stays connecting (the receiver waits, neither
// failing nor ending), and ending the session does not wait for the receiver's time-out.
// A receiver that gets no response for the presentation while it connects fails the session as a failed connection
// (its error log's "no response for media file"), with no fallback to other plans.
TEST(LoopbackReceiver, NoResponseForThePresentationWhileConnectingFailsTheConnection) {
    LogTap log;
    fs::path mkv = makeMedia("remux.mkv", "");
    fs::path presentation = makePresentation(mkv, "remux-hls");
    uint16_t port = platform::TCPListener::listen("127.0.0.1", 0)->port();  // closed again: connections are refused
    auto address = platform::URL::make("http://127.0.0.1:" + std::to_string(port) + "/T/master.m3u8");
    ASSERT_TRUE(address);
    ReceiverRun r(probeForReceiver(mkv), presentation, {}, std::nullopt, *address);
    auto route = makeLoopbackReceiverRoute();
    r.controller->routeSelected(route, AirPlaySettings{});
    ASSERT_TRUE(r.until([&] { return !r.ends.empty(); }));
    ASSERT_EQ(r.ends.size(), 1u);
    EXPECT_TRUE(r.ends[0].reason.text().starts_with("failed(AirPlay connection failed: uri=http://127.0.0.1:"))
        << r.ends[0].reason.text();
    EXPECT_NE(r.ends[0].reason.text().find("domain=CoreMediaErrorDomain status=-12889 comment=No response for media file"),
              std::string::npos);
    EXPECT_EQ(r.streamModes, std::vector<AirPlayMode>{AirPlayMode::remuxAV});
    EXPECT_FALSE(log.linesStartingWith("item.errorLog log=").empty());
}

// The seeker gives up the receiver's seek when its requests are cancelled and when it goes away: the receiver's item,
// still waiting for its server, answers at once that the seek did not finish.
TEST(LoopbackReceiver, CancelledSeeksAreGivenUpByTheReceiversItem) {
    // The receiver's own answers to the seeks it was asked for, as they come.
    struct AnsweringRoute : testing::ForwardingRoute {
        AnsweringRoute() : ForwardingRoute(makeLoopbackReceiverRoute()) {}
        std::mutex mutex;
        std::vector<std::optional<Time>> answers;
        void seek(Time t, std::function<void(std::optional<Time>)> c) override {
            inner->seek(t, [this, c = std::move(c)](std::optional<Time> reached) {
                {
                    std::lock_guard lock(mutex);
                    answers.push_back(reached);
                }
                c(reached);
            });
        }
        std::vector<std::optional<Time>> heard() {
            std::lock_guard lock(mutex);
            return answers;
        }
    };
    auto silent = platform::TCPListener::listen("127.0.0.1", 0);  // never accepts, never answers
    auto address = platform::URL::make("http://127.0.0.1:" + std::to_string(silent->port()) + "/T/master.m3u8");
    ASSERT_TRUE(address);
    auto route = std::make_shared<AnsweringRoute>();
    route->replaceCurrentItem(std::make_shared<AirPlayRouteItem>(*address), false);
    for (const bool byCancel : {true, false}) {
        SCOPED_TRACE(byCancel ? "cancelAll" : "the seeker goes away");
        const size_t before = route->heard().size();
        auto seeker = AirPlayRouteSeeker::make(route);
        std::atomic<bool> answered{false};
        seeker->seek(Time(4), [&](std::optional<Time> t) {
            EXPECT_EQ(t, std::nullopt);
            answered = true;
        });
        ASSERT_TRUE(testing::runMainUntil([&] { return seeker->isSeeking(); }));
        if (byCancel)
            seeker->cancelAll();
        else
            seeker.reset();
        EXPECT_TRUE(answered.load());
        ASSERT_TRUE(testing::runMainUntil([&] { return route->heard().size() > before; })) << "the receiver still holds the seek";
        EXPECT_EQ(route->heard().back(), std::nullopt);
    }
    route->stop();
}

TEST(LoopbackReceiver, AServerThatNeverAnswersLeavesTheItemConnectingUntilTheSessionEnds) {
    LogTap log;
    fs::path mkv = makeMedia("remux.mkv", "");
    fs::path presentation = makePresentation(mkv, "remux-hls");
    auto silent = platform::TCPListener::listen("127.0.0.1", 0);  // never accepts, never answers
    auto address = platform::URL::make("http://127.0.0.1:" + std::to_string(silent->port()) + "/T/master.m3u8");
    ASSERT_TRUE(address);
    ReceiverRun r(probeForReceiver(mkv), presentation, {}, std::nullopt, *address);
    auto route = makeLoopbackReceiverRoute();
    r.controller->routeSelected(route, AirPlaySettings{});
    auto session = r.session();
    ASSERT_TRUE(r.until([&] { return session->phase() == AirPlaySessionPhase::connecting; }));
    platform::DispatchQueue::runMainUntil([] { return false; }, 2.0);
    EXPECT_EQ(session->phase(), AirPlaySessionPhase::connecting);
    EXPECT_TRUE(r.ends.empty());
    EXPECT_EQ(r.host->ends, 0);
    EXPECT_TRUE(log.linesStartingWith("handleItemFailed").empty());
    EXPECT_EQ(r.streamModes, std::vector<AirPlayMode>{AirPlayMode::remuxAV});
    r.controller->endSession({AirPlaySessionEndReason::Kind::host, "closeMedia", {}});
    ASSERT_EQ(r.ends.size(), 1u);
    EXPECT_EQ(r.ends[0].reason.text(), "host(closeMedia)");
    EXPECT_FALSE(route->currentItem());
    EXPECT_FALSE(route->isPlaybackLikelyToKeepUp());
}

}  // namespace
}  // namespace tavren

namespace tavren {
namespace {

// On a machine with no address on a default route the server advertises this machine's own name with ".local",
// which no name service need know: the stand-in reaches such a URL on the loopback, still from an address of its
// own, so its requests count as remote there too.
TEST(LoopbackReceiver, AURLNamingThisMachineByItsOwnNameIsReachedOnTheLoopbackFromTheReceiversAddress) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    socklen_t length = sizeof at;
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&at), &length), 0);
    char name[256] = {};
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    std::string host(name);
    if (auto dot = host.find('.'); dot != std::string::npos) host = host.substr(0, dot);
    const std::string url = "http://" + host + ".local:" + std::to_string(ntohs(at.sin_port)) + "/p/index.m3u8";

    auto link = LoopbackReceiverLink::make(url);
    ASSERT_TRUE(link) << url;
    const std::string through = link->through(url);
    ASSERT_EQ(through.rfind("http://127.0.0.1:", 0), 0u) << through;
    EXPECT_EQ(link->original(through), url);

    const std::string authority = through.substr(17, through.find('/', 17) - 17);
    sockaddr_in linkAt{};
    linkAt.sin_family = AF_INET;
    linkAt.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    linkAt.sin_port = htons(static_cast<uint16_t>(std::stoi(authority)));
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&linkAt), sizeof linkAt), 0);
    ASSERT_EQ(::send(client, "ping", 4, MSG_NOSIGNAL), 4);

    pollfd waiting{server, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 10000), 1) << "nothing reached the server";
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    const int accepted = ::accept(server, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    ASSERT_GE(accepted, 0);
    char peerText[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, peerText, sizeof peerText);
    EXPECT_STREQ(peerText, loopbackReceiverDeviceAddress);
    std::string received;
    while (received.size() < 4) {
        pollfd readable{accepted, POLLIN, 0};
        if (::poll(&readable, 1, 10000) != 1) break;
        char bytes[8];
        const ssize_t n = ::recv(accepted, bytes, sizeof bytes, 0);
        if (n <= 0) break;
        received.append(bytes, static_cast<size_t>(n));
    }
    EXPECT_EQ(received, "ping");
    ::close(client);
    ::close(accepted);
    ::close(server);
}

TEST(AirPlayPlaybackPlanner, RealFilesMadeByFFmpeg) {
    AirPlayPlaybackPlanner planner(AirPlaySettings{}, nullptr);
    struct Case { std::string name, extra; AirPlayMode mode; };
    const Case cases[] = {
        {"plan-direct.mp4", "-movflags +faststart", AirPlayMode::direct},
        {"plan-hev1.mp4", "-c:v libx265 -tag:v hev1 -x265-params log-level=none", AirPlayMode::remuxAV},
        {"plan-remux.mkv", "", AirPlayMode::remuxAV},
        {"plan-ac3.mkv", "-c:a ac3", AirPlayMode::remuxAV},
        {"plan-mp3.mkv", "-c:a libmp3lame", AirPlayMode::transcodeAudio},
        {"plan-vp9.mkv", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8", AirPlayMode::transcodeVideo},
        {"plan-vp9-mp3.mkv", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libmp3lame", AirPlayMode::transcodeAV},
    };
    for (const auto& c : cases) {
        auto snapshot = probeForReceiver(makeMedia(c.name, c.extra));
        auto plan = planner.plan(snapshot);
        ASSERT_TRUE(plan) << c.name;
        EXPECT_EQ(airPlayModeName(plan->mode), airPlayModeName(c.mode)) << c.name << " " << snapshot.formatType;
    }
}

}  // namespace
}  // namespace tavren
