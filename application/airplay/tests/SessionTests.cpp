#include <gtest/gtest.h>

#include <mutex>

#include "application/airplay/session/AirPlaySession.h"
#include "application/airplay/tests/FakeMedia.h"
#include "application/airplay/tests/LogTap.h"

namespace tavren {
namespace {

using testing::FakeRoute;
using testing::FakeSource;
using testing::LogTap;
using testing::runMainUntil;
using testing::track;

class RecordingHost : public AirPlayHost {
public:
    void airPlayActiveStateDidChange() override { calls.push_back("active"); }
    void airPlayCurrentTimeDidChange(Time t) override { calls.push_back("time " + t.string(Time::StringOptions(8))); }
    void airPlayPlayingDidChange(bool p) override { calls.push_back(p ? "playing" : "paused"); }
    void playerDidPlayToEndTime() override { calls.push_back("end"); }
    std::vector<std::string> calls;
};

class FakeStream : public AirPlayHLSStream {
public:
    FakeStream(AirPlayMode mode, int number) : mode_(mode), number_(number) {}
    AirPlayMode mode() const override { return mode_; }
    platform::URL start() override {
        if (failStart) throw *failStart;
        return *platform::URL::make("http://127.0.0.1:9/T" + std::to_string(number_) + "/master.m3u8");
    }
    void stop(bool) override { stopped = true; }
    void stopGenerationForReplacement() override { replaced = true; }
    std::atomic<bool> stopped{false}, replaced{false};
    std::optional<AirPlayError> failStart;
    std::weak_ptr<AirPlayHLSStreamDelegate> delegate;

private:
    AirPlayMode mode_;
    int number_;
};

struct Fixture {
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    std::shared_ptr<FakeRoute> route = std::make_shared<FakeRoute>();
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    std::vector<AirPlaySessionEndContext> ends;
    std::shared_ptr<AirPlayController> controller;
    std::vector<std::shared_ptr<FakeStream>> streams;
    std::mutex streamsMutex;

    explicit Fixture(std::string formatType, std::string video, std::optional<std::string> videoTag, std::string audio,
                     std::optional<std::string> audioTag) {
        AirPlaySourceSnapshot s;
        s.url = platform::URL::fileURL("/media/Holiday Film.mp4");
        s.formatType = std::move(formatType);
        s.videoTrack = track(MediaType::video, std::move(video), std::move(videoTag));
        s.audioTrack = track(MediaType::audio, std::move(audio), std::move(audioTag));
        source->snapshot = s;
        controller = std::make_shared<AirPlayController>(source, host, [this](const AirPlaySessionEndContext& c) {
            ends.push_back(c);
        });
        setAirPlayHLSStreamFactory([this](const AirPlayPlaybackPlan& plan, std::weak_ptr<AirPlayHLSStreamDelegate> d) {
            std::lock_guard lock(streamsMutex);
            auto stream = std::make_shared<FakeStream>(plan.mode, static_cast<int>(streams.size()) + 1);
            stream->delegate = d;
            streams.push_back(stream);
            return stream;
        });
    }
    ~Fixture() { setAirPlayHLSStreamFactory({}); }
    std::shared_ptr<AirPlaySession> session() { return controller->session(); }
    bool waitForItems(size_t n) { return runMainUntil([&] { return route->items.size() >= n; }); }
    // A playing film sent direct from 5 s (no start seek): the session once its item is in the route.
    std::shared_ptr<AirPlaySession> startPlayingDirectEarly() {
        source->playing = true;
        source->time = Time(5);
        controller->routeSelected(route, AirPlaySettings{});
        return waitForItems(1) ? session() : nullptr;
    }
};

TEST(AirPlaySession, DirectPlayConnectsPlaysAndHandsBack) {
    LogTap log;
    Fixture f("mov,mp4,m4a,3gp,3g2,mj2", "h264", "avc1", "aac", "mp4a");
    f.controller->routeSelected(f.route, AirPlaySettings{});
    EXPECT_EQ(f.source->pauses, 1);
    ASSERT_TRUE(f.waitForItems(1));
    auto session = f.session();
    EXPECT_EQ(session->phase(), AirPlaySessionPhase::connecting);
    EXPECT_EQ(f.route->items[0]->url().path(), "/media/Holiday Film.mp4");
    EXPECT_EQ(f.route->items[0]->forwardPlaybackEndTime, Time(60));
    // Commands while connecting: a pause is only logged, a play waits for the route.
    session->pause();
    session->setPlaying(true);
    session->seek(Time(30));
    EXPECT_EQ(session->currentTime(), Time(12));
    f.route->becomeReady();
    f.route->activateExternal();
    ASSERT_TRUE(runMainUntil([&] { return session->phase() == AirPlaySessionPhase::active; }));
    ASSERT_TRUE(runMainUntil([&] { return f.route->calls().size() >= 4; }));  // the seek runs on the seeker's queue
    // The route pauses before it takes the item (whatever it held goes first); a direct plan starting past 10 s is
    // sought to its start before it plays.
    EXPECT_EQ(f.route->calls(), (std::vector<std::string>{"pause", "replace " + f.route->items[0]->url().absoluteString(),
                                                          "seek 12", "play"}));
    // While active the route's clock drives the session. The route ticks periodically; a tick that lands while the
    // start seek is still finishing is ignored, so keep ticking as a real route does.
    f.route->setTime(Time(20));
    ASSERT_TRUE(runMainUntil([&] {
        if (session->currentTime() == Time(20)) return true;
        f.route->post([](AirPlayRouteDelegate& d) { d.routeTimeTick(); });
        return false;
    }));
    session->setPlaying(false);
    EXPECT_EQ(f.route->calls().back(), "pause");
    f.controller->endSession({AirPlaySessionEndReason::Kind::host, "closeMedia", {}});
    ASSERT_EQ(f.ends.size(), 1u);
    EXPECT_EQ(f.ends[0].playbackTime, Time(20));
    EXPECT_FALSE(f.ends[0].wasPlaying);
    EXPECT_EQ(f.ends[0].reason.text(), "host(closeMedia)");
    EXPECT_EQ(session->phase(), AirPlaySessionPhase::stopping);
    EXPECT_FALSE(session->stop());
    EXPECT_EQ(f.route->calls().back(), "stop");

    auto lines = log.lines();
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_TRUE(has("state phase changed preparing -> connecting"));
    EXPECT_TRUE(has("pause ignored phase=connecting"));
    EXPECT_TRUE(has("state phase changed connecting -> active"));
    EXPECT_TRUE(has("external playback activated"));
    EXPECT_TRUE(has("state phase changed active -> stopping"));
    EXPECT_TRUE(has("session cleanup"));
    EXPECT_TRUE(has("cleanupSession playbackTime=00:20.00 wasPlaying=false reason=host(closeMedia)"));
    EXPECT_TRUE(has("session prepare plan mode=direct startTime=00:12.00 isPlaying=true container=mp4 "
                    "demuxer=mov,mp4,m4a,3gp,3g2,mj2 source=<unknown>/<file>.mp4"))
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(has("session selected track type=video codec=h264(avc1)"));
    for (const auto& l : lines) EXPECT_EQ(l.find("Holiday"), std::string::npos) << l;
    // The host heard the phases, the playing state and the times.
    EXPECT_NE(std::find(f.host->calls.begin(), f.host->calls.end(), "time 00:20.00"), f.host->calls.end());
}

// The route's time control while a session is active: a pause the route makes while its item buffers (not likely to
// keep up, or no item at all) is not the user's and leaves the session playing; any other pause is adopted, and
// waiting counts as playing.
TEST(AirPlaySession, APauseWhileTheRouteBuffersLeavesTheSessionPlaying) {
    LogTap log;
    Fixture f("mov,mp4,m4a,3gp,3g2,mj2", "h264", "avc1", "aac", "mp4a");
    auto session = f.startPlayingDirectEarly();
    ASSERT_TRUE(session);
    f.route->becomeReady();
    f.route->activateExternal();
    ASSERT_TRUE(runMainUntil([&] { return session->phase() == AirPlaySessionPhase::active; }));
    ASSERT_TRUE(runMainUntil([&] { return !f.route->calls().empty() && f.route->calls().back() == "play"; }));
    ASSERT_TRUE(session->isPlaying());
    struct Case {
        bool paused, likelyToKeepUp;
        bool playingAfter;
    };
    const Case cases[] = {
        {true, false, true},   // buffering: ignored
        {false, false, true},  // waiting plays
        {true, true, false},   // the receiver's own pause is adopted
        {false, true, true},   // and so is its play
    };
    size_t told = 0;
    const size_t heardBefore = f.host->calls.size();
    for (const auto& c : cases) {
        f.route->paused = c.paused;
        f.route->likelyToKeepUp = c.likelyToKeepUp;
        f.route->post([](AirPlayRouteDelegate& d) { d.routeTimeControlChanged(); });
        ++told;
        ASSERT_TRUE(runMainUntil([&] { return log.linesStartingWith("time control changed").size() >= told; })) << told;
        EXPECT_EQ(session->isPlaying(), c.playingAfter) << "paused=" << c.paused << " likely=" << c.likelyToKeepUp;
    }
    // The host heard the one real pause and the play after it, never the buffering.
    std::vector<std::string> playing;
    for (size_t i = heardBefore; i < f.host->calls.size(); ++i)
        if (f.host->calls[i] == "playing" || f.host->calls[i] == "paused") playing.push_back(f.host->calls[i]);
    EXPECT_EQ(playing, (std::vector<std::string>{"paused", "playing"})) << ::testing::PrintToString(f.host->calls);
    // The route's item gone, a pause is not the user's either.
    f.route->current.reset();
    f.route->paused = true;
    f.route->post([](AirPlayRouteDelegate& d) { d.routeTimeControlChanged(); });
    ASSERT_TRUE(runMainUntil([&] { return log.linesStartingWith("time control changed").size() > told; }));
    EXPECT_TRUE(session->isPlaying());
}

// A connecting session whose route already plays its ready item externally becomes active when the route's time
// control changes, even when no change of external playback is told.
TEST(AirPlaySession, ATimeControlChangeWhileConnectingMakesAReadyExternalRouteActive) {
    LogTap log;
    Fixture f("mov,mp4,m4a,3gp,3g2,mj2", "h264", "avc1", "aac", "mp4a");
    auto session = f.startPlayingDirectEarly();
    ASSERT_TRUE(session);
    f.route->becomeReady();  // ready while not yet external: still connecting
    ASSERT_TRUE(runMainUntil([&] { return !log.linesStartingWith("currentItem ready observer").empty(); }));
    EXPECT_EQ(session->phase(), AirPlaySessionPhase::connecting);
    f.route->external = true;  // the route plays externally; only its time control is told
    f.route->paused = false;
    f.route->post([](AirPlayRouteDelegate& d) { d.routeTimeControlChanged(); });
    ASSERT_TRUE(runMainUntil([&] { return session->phase() == AirPlaySessionPhase::active; }));
    EXPECT_FALSE(log.linesStartingWith("time control changed status=playing phase=connecting").empty())
        << ::testing::PrintToString(log.lines());
    EXPECT_FALSE(log.linesStartingWith("state phase changed connecting -> active").empty());
    EXPECT_FALSE(log.linesStartingWith("external playback activated").empty());
}

// The route's other news while a session plays: a stall is only recorded; a jump of the current item's time is
// recorded and becomes the session's time, but not for an item of an earlier plan or before the session is active;
// and the end lets go of the route's item with its own command lines, a pause before the item goes.
TEST(AirPlaySession, StallsAreRecordedTimeJumpsAreAdoptedAndTheEndClearsTheRoutesItem) {
    LogTap log;
    Fixture f("mov,mp4,m4a,3gp,3g2,mj2", "h264", "avc1", "aac", "mp4a");
    f.controller->routeSelected(f.route, AirPlaySettings{});
    ASSERT_TRUE(f.waitForItems(1));
    auto session = f.session();
    auto item = f.route->items[0];
    // Before the session is active a jump changes nothing.
    f.route->setTime(Time(5));
    f.route->post([item](AirPlayRouteDelegate& d) { d.routeItemTimeDidJump(item); });
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(session->currentTime(), Time(12));
    f.route->becomeReady();
    f.route->activateExternal();
    ASSERT_TRUE(runMainUntil([&] { return session->phase() == AirPlaySessionPhase::active; }));
    ASSERT_TRUE(runMainUntil([&] { return f.route->calls().size() >= 4; }));  // the start seek to 12
    ASSERT_TRUE(runMainUntil([&] { return session->currentTime() == Time(12); }));

    f.route->post([item](AirPlayRouteDelegate& d) { d.routeItemPlaybackDidStall(item); });
    platform::DispatchQueue::drainMain();
    // The receiver went on from 00:12 to 00:40 by itself.
    f.route->setTime(Time(40));
    f.route->post([item](AirPlayRouteDelegate& d) { d.routeItemTimeDidJump(item); });
    ASSERT_TRUE(runMainUntil([&] { return session->currentTime() == Time(40); }));
    // An item the route no longer plays is not the session's.
    auto stale = std::make_shared<AirPlayRouteItem>(*platform::URL::make("http://127.0.0.1:9/old.mp4"));
    f.route->setTime(Time(50));
    f.route->post([stale](AirPlayRouteDelegate& d) { d.routeItemTimeDidJump(stale); });
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(session->currentTime(), Time(40));

    // A stall of an item that failed names its error, with the receiver's address sanitized away.
    item->setError(AirPlayRouteError{"NSURLErrorDomain", -1004, "Could not connect to http://192.168.7.20:7100/a.m3u8"});
    f.route->post([item](AirPlayRouteDelegate& d) { d.routeItemPlaybackDidStall(item); });
    platform::DispatchQueue::drainMain();
    const auto stalls = log.linesStartingWith("currentItem playback stalled observer");
    ASSERT_EQ(stalls.size(), 2u);
    EXPECT_NE(stalls[1].find("item.status=failed item.error="), std::string::npos) << stalls[1];
    EXPECT_NE(stalls[1].find("Could not connect to"), std::string::npos) << stalls[1];
    EXPECT_EQ(stalls[1].find("192.168.7.20"), std::string::npos) << stalls[1];

    // The first item went in before the route played on the receiver: no play with it. One put in while it does
    // plays at once, and the log says so after its replaceCurrentItem line.
    const std::string play = "route player command command=play from=setPlayerItem(_:playWhenRouteReady:)";
    EXPECT_TRUE(log.linesStartingWith(play).empty());
    ASSERT_TRUE(session->restart({AirPlayRestartReason::Kind::reload, "again", std::nullopt}));
    ASSERT_TRUE(f.waitForItems(2));
    EXPECT_EQ(log.linesStartingWith(play).size(), 1u);

    f.controller->endSession({AirPlaySessionEndReason::Kind::host, "closeMedia", {}});
    const auto calls = f.route->calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()), (std::vector<std::string>{"pause", "stop"}));

    const auto lines = log.lines();
    const auto at = [&](const std::string& start) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(start, 0) == 0) return static_cast<long>(i);
        return -1L;
    };
    EXPECT_GE(at("currentItem playback stalled observer current=00:12.00 item.status=readyToPlay"), 0)
        << ::testing::PrintToString(lines);
    EXPECT_GE(at("route item timeJump time=00:40.00 previous=00:12.00 delta=28.0 paused=false"), 0)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(at("route item timeJump time=00:05.00"), -1);
    EXPECT_EQ(at("route item timeJump time=00:50.00"), -1);
    // Before the item went in, the route's earlier item (none here) went out with the same two lines.
    const long put = at("route player command command=replaceCurrentItem from=setPlayerItem(_:playWhenRouteReady:)");
    EXPECT_GT(put, at("route player command command=replaceCurrentItem from=clearCurrentItem()"))
        << ::testing::PrintToString(lines);
    const long pause = at("route player command command=pause from=clearCurrentItem() timeControl=playing");
    long replace = -1;
    for (size_t i = pause < 0 ? 0 : size_t(pause); i < lines.size() && replace < 0; ++i)
        if (lines[i].rfind("route player command command=replaceCurrentItem from=clearCurrentItem()", 0) == 0)
            replace = long(i);
    EXPECT_GE(pause, 0) << ::testing::PrintToString(lines);
    EXPECT_GT(replace, pause) << ::testing::PrintToString(lines);
}

// A route whose seeks finish only when the test lets them.
class HoldingSeekRoute : public FakeRoute {
public:
    void seek(Time t, std::function<void(std::optional<Time>)> completion) override {
        std::lock_guard lock(heldMutex);
        if (!holding) return FakeRoute::seek(t, std::move(completion));
        held.push_back({t, std::move(completion)});
    }
    void release() {
        std::vector<std::pair<Time, std::function<void(std::optional<Time>)>>> now;
        {
            std::lock_guard lock(heldMutex);
            now.swap(held);
            holding = false;
        }
        for (auto& [t, completion] : now) {
            setTime(t);
            completion(t);
        }
    }
    size_t heldCount() {
        std::lock_guard lock(heldMutex);
        return held.size();
    }
    std::mutex heldMutex;
    bool holding = false;
    std::vector<std::pair<Time, std::function<void(std::optional<Time>)>>> held;
};

// The readiness of an item the route no longer plays for the session (one of an earlier plan) is written down with
// the route's item as it is now, and leaves the session connecting; the current item's readiness is written the same.
TEST(AirPlaySession, EveryItemsReadinessIsLoggedAndOnlyTheCurrentOneCounts) {
    LogTap log;
    Fixture f("mov,mp4,m4a,3gp,3g2,mj2", "h264", "avc1", "aac", "mp4a");
    f.controller->routeSelected(f.route, AirPlaySettings{});
    ASSERT_TRUE(f.waitForItems(1));
    auto session = f.session();
    auto first = f.route->items[0];
    ASSERT_TRUE(session->restart({AirPlayRestartReason::Kind::reload, "again", std::nullopt}));
    ASSERT_TRUE(f.waitForItems(2));
    f.route->external = true;
    f.route->post([first](AirPlayRouteDelegate& d) { d.routeItemBecameReady(first); });
    ASSERT_TRUE(runMainUntil([&] { return !log.linesStartingWith("currentItem ready observer").empty(); }));
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(log.linesStartingWith("currentItem ready observer"),
              std::vector<std::string>{"currentItem ready observer current=00:12.00 item.status=unknown"});
    EXPECT_EQ(session->phase(), AirPlaySessionPhase::connecting);
    f.route->becomeReady();
    ASSERT_TRUE(runMainUntil([&] { return session->phase() == AirPlaySessionPhase::active; }));
    const auto ready = log.linesStartingWith("currentItem ready observer");
    ASSERT_EQ(ready.size(), 2u);
    EXPECT_EQ(ready[1], "currentItem ready observer current=00:12.00 item.status=readyToPlay");
    f.controller->endSession({AirPlaySessionEndReason::Kind::host, "cleanup", {}});
}

// A jump reported while our own seek runs is the seek's doing: the session waits for the seek's answer instead.
TEST(AirPlaySession, TimeJumpsDuringASeekOfOursAreLeftToTheSeek) {
    LogTap log;
    Fixture f("mov,mp4,m4a,3gp,3g2,mj2", "h264", "avc1", "aac", "mp4a");
    auto route = std::make_shared<HoldingSeekRoute>();
    f.route = route;
    f.controller->routeSelected(route, AirPlaySettings{});
    ASSERT_TRUE(f.waitForItems(1));
    auto session = f.session();
    auto item = route->items[0];
    route->becomeReady();
    route->activateExternal();
    ASSERT_TRUE(runMainUntil([&] { return session->phase() == AirPlaySessionPhase::active; }));
    ASSERT_TRUE(runMainUntil([&] { return session->currentTime() == Time(12); }));
    {
        std::lock_guard lock(route->heldMutex);
        route->holding = true;
    }
    session->seek(Time(30));
    ASSERT_TRUE(runMainUntil([&] { return route->heldCount() == 1; }));
    route->setTime(Time(45));
    route->post([item](AirPlayRouteDelegate& d) { d.routeItemTimeDidJump(item); });
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(session->currentTime(), Time(30));
    route->release();
    ASSERT_TRUE(runMainUntil([&] { return session->currentTime() == Time(30); }));
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("route item timeJump time=00:45.00"), std::string::npos) << line;
    f.controller->endSession({AirPlaySessionEndReason::Kind::host, "closeMedia", {}});
}

TEST(AirPlaySession, FallsBackFromDirectToRemuxToFullTranscodeThenFails) {
    LogTap log;
    Fixture f("mov,mp4,m4a,3gp,3g2,mj2", "h264", "avc1", "aac", "mp4a");
    f.controller->routeSelected(f.route, AirPlaySettings{});
    ASSERT_TRUE(f.waitForItems(1));
    auto session = f.session();
    // Step by step: each failure leads to the next heavier plan.
    f.route->failItem("The operation could not be completed");
    ASSERT_TRUE(f.waitForItems(2));
    EXPECT_EQ(session->activePlan()->mode, AirPlayMode::remuxAV);
    EXPECT_EQ(f.route->items[1]->url().absoluteString(), "http://127.0.0.1:9/T1/master.m3u8");
    // A late event about the first item is stale.
    auto first = f.route->items[0];
    f.route->post([first](AirPlayRouteDelegate& d) { d.routeItemFailed(first, AirPlayRouteError{"NSURLErrorDomain", -1, "late"}); });
    // The remuxed presentation fails to make a segment: full transcode.
    auto stream1 = f.streams[0];
    auto delegate = stream1->delegate.lock();
    platform::DispatchQueue::main()->async([delegate, stream1] {
        delegate->hlsStreamDidFail(stream1, AirPlayError(AirPlayError::Code::segmentGenerationFailed, "HLSAudioEncoder.encode.swrConvert"));
    });
    ASSERT_TRUE(f.waitForItems(3));
    EXPECT_EQ(session->activePlan()->mode, AirPlayMode::transcodeAV);
    ASSERT_TRUE(runMainUntil([&] { return stream1->stopped.load(); }));  // the replaced stream goes a second later
    EXPECT_TRUE(stream1->replaced);
    // Nothing is heavier than a full transcode: the next failure ends the session.
    f.route->failItem("-12889");
    ASSERT_TRUE(runMainUntil([&] { return !f.ends.empty(); }));
    EXPECT_EQ(f.ends[0].reason.text(), "failed(The AirPlay playback item failed: -12889)");
    EXPECT_TRUE(f.streams[1]->stopped);
    EXPECT_EQ(f.streams.size(), 2u);

    auto restarts = log.linesStartingWith("restart route item");
    ASSERT_EQ(restarts.size(), 2u);
    EXPECT_EQ(restarts[0], "restart route item reason=\"directPlayFallback(routeItemFailed(context: \\\"The operation "
                           "could not be completed\\\"))\" from=direct to=remuxAV");
    EXPECT_EQ(restarts[1], "restart route item reason=\"remuxFailureFallback(segmentGenerationFailed(context: "
                           "\\\"HLSAudioEncoder.encode.swrConvert\\\"))\" from=remuxAV to=transcodeAV");
    EXPECT_EQ(log.linesStartingWith("session prepare plan mode=transcodeAV video=transcode audio=transcode").size(), 1u);
    auto cleanup = log.linesStartingWith("cleanupSession");
    ASSERT_EQ(cleanup.size(), 1u);
    EXPECT_NE(cleanup[0].find("reason=\"failed(The AirPlay playback item failed: -12889)\""), std::string::npos);
}

TEST(AirPlayRouteError, DescriptionsComeFromTheTableForAVFoundationCodesOnly) {
    const auto& table = avFoundationErrorDescriptions();
    EXPECT_EQ(table.size(), 90u);
    for (int64_t code = -11800; code >= -11896; --code) {
        bool gap = code == -11802 || code == -11816 || code == -11851 || code == -11874 || code == -11888 ||
                   code == -11889 || code == -11893;
        EXPECT_EQ(table.count(code), gap ? 0u : 1u) << code;
    }
    struct Case {
        std::optional<AirPlayRouteError> error;
        std::optional<std::string> description;
    };
    const std::string avf(avFoundationErrorDomain);
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {AirPlayRouteError{avf, -11800, "x"}, "An unknown error occurred."},
        {AirPlayRouteError{avf, -11819, "x"}, "The media services were reset."},
        {AirPlayRouteError{avf, -11828, "x"}, "The file format is not recognized."},
        {AirPlayRouteError{avf, -11829, "x"}, "Failed to parse the file."},
        {AirPlayRouteError{avf, -11849, "x"}, "Failed to load media data."},
        {AirPlayRouteError{avf, -11850, "x"}, "The server is incorrectly configured."},
        {AirPlayRouteError{avf, -11855, "x"}, "The media data is undecodable."},
        {AirPlayRouteError{avf, -11856, "x"}, "The AirPlay controller requires an internet connection."},
        {AirPlayRouteError{avf, -11857, "x"}, "The AirPlay receiver requires an internet connection."},
        {AirPlayRouteError{avf, -11863, "x"}, "The content is unavailable."},
        {AirPlayRouteError{avf, -11864, "x"}, "The format is unsupported."},
        {AirPlayRouteError{avf, -11870, "x"}, "External playback is not supported for the asset."},
        {AirPlayRouteError{avf, -11882, "x"}, "The AirPlay receiver is temporarily unavailable."},
        {AirPlayRouteError{avf, -11802, "Cannot Open"}, "Cannot Open"},  // a number without an entry
        {AirPlayRouteError{"NSURLErrorDomain", -11870, "The request timed out."}, "The request timed out."},
        {AirPlayRouteError{"CoreMediaErrorDomain", -12889, "No response for media file"}, "No response for media file"},
    };
    for (const auto& c : cases) EXPECT_EQ(airPlayErrorDescription(c.error), c.description);
}

TEST(AirPlaySession, TheLastFailureOfAChainIsDescribedByTheReceiversTable) {
    LogTap log;
    Fixture f("matroska,webm", "h264", std::nullopt, "aac", std::nullopt);
    f.controller->routeSelected(f.route, AirPlaySettings{});
    ASSERT_TRUE(f.waitForItems(1));
    auto session = f.session();
    EXPECT_EQ(session->activePlan()->mode, AirPlayMode::remuxAV);
    f.route->failItem(AirPlayRouteError{std::string(avFoundationErrorDomain), -11829, "the media ended at 1.02 s"});
    ASSERT_TRUE(f.waitForItems(2));
    EXPECT_EQ(session->activePlan()->mode, AirPlayMode::transcodeAV);
    // The route gives no error with its report: the item's own is taken.
    auto item = f.route->current;
    item->setError(AirPlayRouteError{std::string(avFoundationErrorDomain), -11870, "Operation Stopped"});
    f.route->post([item](AirPlayRouteDelegate& d) { d.routeItemFailed(item, std::nullopt); });
    ASSERT_TRUE(runMainUntil([&] { return !f.ends.empty(); }));
    EXPECT_EQ(f.ends[0].reason.text(),
              "failed(The AirPlay playback item failed: External playback is not supported for the asset.)");
    EXPECT_EQ(log.linesStartingWith("handleItemFailed"),
              (std::vector<std::string>{
                  "handleItemFailed error=\"Error Domain=AVFoundationErrorDomain Code=-11829 \\\"the media ended at 1.02 "
                  "s\\\"\" description=\"Failed to parse the file.\"",
                  "handleItemFailed error=\"Error Domain=AVFoundationErrorDomain Code=-11870 \\\"Operation Stopped\\\"\" "
                  "description=\"External playback is not supported for the asset.\""}));
    EXPECT_EQ(log.linesStartingWith("restart route item"),
              std::vector<std::string>{"restart route item reason=\"remuxFailureFallback(routeItemFailed(context: "
                                       "\\\"Failed to parse the file.\\\"))\" from=remuxAV to=transcodeAV"});
}

TEST(AirPlaySession, NoPlanEndsAtOnceWithoutPausingTheLocalPlayer) {
    Fixture f("mov", "h264", "avc1", "aac", "mp4a");
    f.source->snapshot->videoTrack.reset();  // audio only
    f.controller->routeSelected(f.route, AirPlaySettings{});
    ASSERT_EQ(f.ends.size(), 1u);
    EXPECT_EQ(f.ends[0].reason.text(), "failed(Unsupported AirPlay media: Session.start.noPlaybackPlan)");
    EXPECT_EQ(f.source->pauses, 0);
    EXPECT_TRUE(f.route->items.empty());
}

TEST(AirPlaySession, AFailedStartOfTheRemuxedPresentationFallsBackAndStaleOnesAreDropped) {
    Fixture f("matroska,webm", "h264", std::nullopt, "aac", std::nullopt);
    setAirPlayHLSStreamFactory([&f](const AirPlayPlaybackPlan& plan, std::weak_ptr<AirPlayHLSStreamDelegate>) {
        std::lock_guard lock(f.streamsMutex);
        auto stream = std::make_shared<FakeStream>(plan.mode, static_cast<int>(f.streams.size()) + 1);
        if (plan.mode == AirPlayMode::remuxAV)
            stream->failStart = AirPlayError(AirPlayError::Code::muxerSetupFailed, "HLSMuxer.start.allocOutputContext");
        f.streams.push_back(stream);
        return stream;
    });
    f.controller->routeSelected(f.route, AirPlaySettings{});
    ASSERT_TRUE(f.waitForItems(1));
    EXPECT_EQ(f.session()->activePlan()->mode, AirPlayMode::transcodeAV);
    EXPECT_TRUE(f.streams[0]->stopped);
    // Two reloads in quick succession: only the second preparation is activated.
    auto session = f.session();
    ASSERT_TRUE(session->restart({AirPlayRestartReason::Kind::reload, "set subtitle delay", {}}));
    ASSERT_TRUE(session->restart({AirPlayRestartReason::Kind::reload, "adjust subtitle sync", {}}));
    // Each reload plans a remux again, whose start fails: the first reload's failure is stale and dropped, the
    // second's falls back to a full transcode (the fifth presentation).
    ASSERT_TRUE(runMainUntil([&] { return f.route->items.size() >= 2 && f.streams.size() >= 5; }));
    ASSERT_TRUE(runMainUntil([&] { return f.streams[2]->stopped.load(); }));
    // Settle: no third item arrives.
    platform::DispatchQueue::runMainUntil([] { return false; }, 0.3);
    EXPECT_EQ(f.route->items.size(), 2u);
    EXPECT_EQ(f.route->items[1]->url().absoluteString(), "http://127.0.0.1:9/T5/master.m3u8");
    f.controller->endSession({AirPlaySessionEndReason::Kind::host, "cleanup", {}});
}

}  // namespace
}  // namespace tavren

#include "application/airplay/session/PlaybackRouter.h"

namespace tavren {
namespace {

TEST(PlaybackRouter, SendsCommandsToTheLiveSessionElseToTheLocalPlayer) {
    LogTap log;
    Fixture f("mov,mp4,m4a,3gp,3g2,mj2", "h264", "avc1", "aac", "mp4a");
    std::vector<std::string> local;
    bool asked = false;
    PlaybackRouter router([&] { asked = true; return f.controller; },
                          {f.source, [&](PlaybackRouter::Completion c) { local.push_back("begin"); if (c) c(true); },
                           [&](PlaybackRouter::Completion c) { local.push_back("end"); if (c) c(true); }});
    // No session yet: the local player.
    EXPECT_FALSE(router.liveAirPlayController());
    EXPECT_TRUE(asked);
    router.pause();
    EXPECT_EQ(f.source->pauses, 1);
    router.seekToEnd();
    EXPECT_EQ(local, std::vector<std::string>{"end"});

    f.controller->routeSelected(f.route, AirPlaySettings{});
    ASSERT_TRUE(f.waitForItems(1));
    ASSERT_TRUE(router.liveAirPlayController());  // connecting counts as live
    int pausesBefore = f.source->pauses;
    router.pause();  // the session only logs it while connecting; the local player is left alone
    EXPECT_EQ(f.source->pauses, pausesBefore);
    EXPECT_EQ(log.linesStartingWith("pause ignored phase=connecting").size(), 1u);
    f.route->becomeReady();
    f.route->activateExternal();
    ASSERT_TRUE(runMainUntil([&] { return f.session()->phase() == AirPlaySessionPhase::active; }));
    std::optional<bool> reported;
    router.seekToEnd([&](bool ok) { reported = ok; });
    EXPECT_EQ(reported, true);
    EXPECT_EQ(f.session()->currentTime(), Time(60));
    f.source->duration.reset();
    router.seekToEnd([&](bool ok) { reported = ok; });
    EXPECT_EQ(reported, false);
    router.seekToBeginning([&](bool ok) { reported = ok; });
    EXPECT_EQ(reported, true);
    EXPECT_EQ(local, std::vector<std::string>{"end"});
    f.controller->endSession({AirPlaySessionEndReason::Kind::host, "cleanup", {}});
    EXPECT_FALSE(router.liveAirPlayController());
}

}  // namespace
}  // namespace tavren

namespace tavren {
namespace {

// A route whose seeks finish only when the test says so.
class HeldSeekRoute : public FakeRoute {
public:
    void seek(Time t, std::function<void(std::optional<Time>)> completion) override {
        std::lock_guard lock(mutex);
        requested.push_back(t.seconds);
        pending.push_back(std::move(completion));
    }
    void finishNext(bool finished) {
        std::function<void(std::optional<Time>)> c;
        {
            std::lock_guard lock(mutex);
            c = std::move(pending.front());
            pending.erase(pending.begin());
        }
        c(finished ? std::optional<Time>(Time(-1)) : std::nullopt);
    }
    size_t pendingCount() {
        std::lock_guard lock(mutex);
        return pending.size();
    }
    // The item gives up the seeks it holds; as a player does, it reports them later, when the test says so.
    void cancelPendingSeeks() override {
        std::lock_guard lock(mutex);
        for (auto& c : pending) givenUp.push_back(std::move(c));
        pending.clear();
    }
    void reportGivenUp(bool finished) {
        std::vector<std::function<void(std::optional<Time>)>> late;
        {
            std::lock_guard lock(mutex);
            late.swap(givenUp);
        }
        for (auto& c : late) c(finished ? std::optional<Time>(Time(-1)) : std::nullopt);
    }
    std::mutex mutex;
    std::vector<double> requested;
    std::vector<std::function<void(std::optional<Time>)>> pending, givenUp;
};

TEST(AirPlayRouteSeeker, RunsOneSeekAndKeepsOnlyTheNewestWaiting) {
    auto route = std::make_shared<HeldSeekRoute>();
    route->current = std::make_shared<AirPlayRouteItem>(*platform::URL::make("http://127.0.0.1:9/T/master.m3u8"));
    auto seeker = AirPlayRouteSeeker::make(route);
    std::mutex m;
    std::map<int, std::optional<Time>> answers;
    auto answer = [&](int n) {
        return [&, n](std::optional<Time> t) {
            std::lock_guard lock(m);
            answers[n] = t;
        };
    };
    auto answered = [&](size_t n) {
        return platform::DispatchQueue::runMainUntil([&] { std::lock_guard lock(m); return answers.size() >= n; }, 30);
    };
    seeker->seek(Time(10), answer(10));
    seeker->seek(Time(20), answer(20));
    seeker->seek(Time(30), answer(30));
    ASSERT_TRUE(answered(1));  // 20 is superseded by 30 while 10 runs
    EXPECT_TRUE(seeker->isSeeking());
    {
        std::lock_guard lock(m);
        EXPECT_EQ(answers.count(20), 1u);
        EXPECT_EQ(answers[20], std::nullopt);
    }
    ASSERT_EQ(route->pendingCount(), 1u);
    route->finishNext(true);  // 10 lands: the requested time is the answer, then 30 starts
    ASSERT_TRUE(answered(2));
    ASSERT_TRUE(platform::DispatchQueue::runMainUntil([&] { return route->pendingCount() == 1; }, 30));
    route->finishNext(true);
    ASSERT_TRUE(answered(3));
    EXPECT_EQ(route->requested, (std::vector<double>{10, 30}));
    std::lock_guard lock(m);
    EXPECT_EQ(answers[10], Time(10));
    EXPECT_EQ(answers[30], Time(30));
    EXPECT_FALSE(seeker->isSeeking());
}

TEST(AirPlayRouteSeeker, CancelAllAnswersEveryoneAndIgnoresLateCompletions) {
    auto route = std::make_shared<HeldSeekRoute>();
    auto seeker = AirPlayRouteSeeker::make(route);
    std::optional<Time> noItem = Time(1);
    bool done = false;
    seeker->seek(Time(5), [&](std::optional<Time> t) { noItem = t; done = true; });
    ASSERT_TRUE(platform::DispatchQueue::runMainUntil([&] { return seeker->isSeeking() || done; }, 30));
    EXPECT_EQ(noItem, std::nullopt);  // no item to seek
    route->current = std::make_shared<AirPlayRouteItem>(*platform::URL::make("file:///x.mp4"));
    std::atomic<int> answers{0};
    seeker->seek(Time(1), [&](std::optional<Time> t) { if (!t) ++answers; });
    seeker->seek(Time(2), [&](std::optional<Time> t) { if (!t) ++answers; });
    ASSERT_TRUE(platform::DispatchQueue::runMainUntil([&] { return route->pendingCount() == 1; }, 30));
    seeker->cancelAll();
    EXPECT_EQ(answers.load(), 2);
    EXPECT_FALSE(seeker->isSeeking());
    EXPECT_EQ(route->pendingCount(), 0u) << "the route's item still runs the seek";
    route->reportGivenUp(true);  // late: ignored
    platform::DispatchQueue::runMainUntil([] { return false; }, 0.2);
    EXPECT_EQ(answers.load(), 2);
    // A seeker that goes away while its seek runs gives that seek up too, and answers its caller.
    seeker->seek(Time(3), [&](std::optional<Time> t) { if (!t) ++answers; });
    ASSERT_TRUE(platform::DispatchQueue::runMainUntil([&] { return route->pendingCount() == 1; }, 30));
    seeker.reset();
    EXPECT_EQ(answers.load(), 3);
    EXPECT_EQ(route->pendingCount(), 0u) << "the route's item still runs the seek of a seeker gone";
}

}  // namespace
}  // namespace tavren
