/*
 * Drives the player's MPRIS service from outside, with playerctl and dbus-send on a private
 * session bus, and checks both what the desktop is told and what the player is asked to do. Each
 * fixture test starts its own MediaControls with a RecordingHandler: update() publishes a state,
 * and commands from the bus come back as strings in the handler's list. The service lives in this
 * same process, so the outside programs run through runServing and the results are awaited with
 * serveUntil. The last test covers plain arithmetic and needs no bus.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <limits>

#include "SystemTestSupport.h"
#include "platform/system/MediaControls.h"

using platform::MediaControls;
using platform::NowPlayingInfo;

namespace {

// Turns each command into a string with its argument, so that a test can compare the order, the
// number and the values of the calls at once.
struct RecordingHandler : platform::MediaControlsHandler {
    std::vector<std::string> calls;
    std::vector<std::string> events;  // the event each call saw
    // The text is taken during the call, because currentCommandEvent() is null again afterwards.
    // Only play, pause and togglePlayPause record it.
    void note() { events.push_back(currentCommandEvent() ? currentCommandEvent()->description() : "none"); }
    void play() override { calls.push_back("play"); note(); }
    void pause() override { calls.push_back("pause"); note(); }
    void togglePlayPause() override { calls.push_back("toggle"); note(); }
    void stop() override { calls.push_back("stop"); }
    void next() override { calls.push_back("next"); }
    void previous() override { calls.push_back("previous"); }
    void seek(int64_t offset) override { calls.push_back("seek " + std::to_string(offset)); }
    void setPosition(int64_t position) override { calls.push_back("position " + std::to_string(position)); }
    // std::to_string writes six decimals, so 0.25 is recorded as "volume 0.250000".
    void setVolume(double volume) override { calls.push_back("volume " + std::to_string(volume)); }
    void openURI(const std::string& uri) override { calls.push_back("open " + uri); }
    void raise() override { calls.push_back("raise"); }
    void quit() override { calls.push_back("quit"); }
};

class MediaControlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // These are static because QCoreApplication keeps referring to argc and argv for as long
        // as it lives.
        static int argc = 1;
        static char name[] = "platform_system_tests";
        static char* argv[] = {name, nullptr};
        // A process may have only one application object, so one that exists already is kept.
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        bus = systemtests::sharedSessionBus();
        busStarted = bus != nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(testsupport::haveProgram("dbus-daemon")) << "dbus-daemon is not installed";
        ASSERT_TRUE(testsupport::haveProgram("playerctl")) << "playerctl is not installed (scripts/packages/shell.txt)";
        // Must come before the bus address is read below, since bus is null when the bus did not
        // start.
        ASSERT_TRUE(busStarted);
        handler = std::make_shared<RecordingHandler>();
        controls = MediaControls::start(handler);
        ASSERT_TRUE(controls);
        // The exact name matters, because playerctl and dbus-send address the player by it.
        EXPECT_EQ(controls->serviceName(), "org.mpris.MediaPlayer2.tavren");
        // The assignment in front sends playerctl to the private bus instead of the desktop's own.
        playerctl = "DBUS_SESSION_BUS_ADDRESS='" + bus->address() + "' playerctl --player=tavren ";
    }
    // The controls go away after each test, so that the next SetUp() can take the same service
    // name and begin with nothing playing.
    void TearDown() override { controls.reset(); }

    // Returns what playerctl printed without its line ending. The exit status is not looked at, so
    // a failed command shows as an unexpected answer.
    std::string ask(const std::string& command) {
        std::string out;
        systemtests::runServing(playerctl + command, &out);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }

    // The common starting state: a track of 10 seconds at 2.5 seconds, in microseconds. The seek
    // and position cases below rely on this length and track id.
    static NowPlayingInfo playing() {
        NowPlayingInfo info;
        info.status = NowPlayingInfo::Status::playing;
        info.trackId = "/com/tavren/Tavren/Item/7";
        info.title = "Big Buck";
        info.artist = "Tavren Test";
        info.album = "Fixtures";
        info.lengthUs = 10'000'000;
        info.positionUs = 2'500'000;
        info.canSeek = true;
        info.canGoNext = true;
        info.canGoPrevious = true;
        info.volume = 0.5;
        return info;
    }

    // Static, because GoogleTest makes a new fixture object for each test while the bus is shared
    // by the suite.
    static inline systemtests::PrivateSessionBus* bus = nullptr;
    static inline bool busStarted = false;
    std::shared_ptr<RecordingHandler> handler;
    std::unique_ptr<MediaControls> controls;
    std::string playerctl;
};

TEST_F(MediaControlsTest, TheDesktopSeesWhatPlays) {
    EXPECT_EQ(ask("status"), "Stopped");
    controls->update(playing());
    EXPECT_EQ(ask("status"), "Playing");
    EXPECT_EQ(ask("metadata title"), "Big Buck");
    EXPECT_EQ(ask("metadata artist"), "Tavren Test");
    // The raw metadata value is in microseconds, whereas "position" is printed in seconds:
    // 2'500'000 reads as "2.500000".
    EXPECT_EQ(ask("metadata mpris:length"), "10000000");
    EXPECT_EQ(ask("volume"), "0.500000");
    // Paused, so that the position stands still and can be compared exactly.
    auto paused = playing();
    paused.status = NowPlayingInfo::Status::paused;
    controls->update(paused);
    EXPECT_EQ(ask("status"), "Paused");
    EXPECT_EQ(ask("position"), "2.500000");
    // Reports a jump by itself, without a new update(); the desktop must see the new position all
    // the same.
    controls->seeked(7'000'000);
    EXPECT_EQ(ask("position"), "7.000000");
}

TEST_F(MediaControlsTest, CommandsReachThePlayer) {
    controls->update(playing());
    // A sign after the number makes the position relative: "position 5+" becomes a seek by 5 *
    // 1'000'000 microseconds and "position 3-" one by -3'000'000. Without a sign it is an absolute
    // position.
    const struct {
        const char* command;
        const char* call;
    } cases[] = {
        {"play", "play"}, {"pause", "pause"}, {"play-pause", "toggle"}, {"stop", "stop"}, {"next", "next"},
        {"previous", "previous"}, {"position 5+", "seek 5000000"}, {"position 3-", "seek -3000000"},
        {"position 4", "position 4000000"}, {"volume 0.25", "volume 0.250000"},
        {"open file:///media/other.mkv", "open file:///media/other.mkv"},
    };
    for (const auto& c : cases) {
        handler->calls.clear();
        const auto out = ask(c.command);
        // Allows for a command that reaches the handler only after playerctl has ended.
        ASSERT_TRUE(systemtests::serveUntil([&] { return !handler->calls.empty(); }, std::chrono::seconds(5)))
            << c.command << ": " << out;
        EXPECT_EQ(handler->calls, std::vector<std::string>{c.call}) << c.command;
    }
}

// Each call sees the command it answers and who sent it (the bus name and program of the caller); outside a call
// there is none.
TEST_F(MediaControlsTest, EachCommandCarriesItsMethodAndItsSender) {
    controls->update(playing());
    EXPECT_EQ(handler->currentCommandEvent(), nullptr);
    for (const auto& [command, method] : {std::pair{"play-pause", "PlayPause"}, std::pair{"pause", "Pause"}}) {
        handler->events.clear();
        ask(command);
        ASSERT_TRUE(systemtests::serveUntil([&] { return !handler->events.empty(); }, std::chrono::seconds(5)));
        const std::string& event = handler->events.front();
        // rfind with position 0 tests for a prefix. The sender begins with a colon, as the unique
        // names given out by the bus do.
        EXPECT_EQ(event.rfind(std::string("RemoteCommandEvent command=") + method + " sender=:", 0), 0u) << event;
        EXPECT_NE(event.find(" pid="), std::string::npos) << event;
        // Compares the end of the text, so the program name must be exactly "playerctl" and come
        // last.
        EXPECT_EQ(event.substr(event.size() - std::string(" program=playerctl").size()), " program=playerctl") << event;
        EXPECT_EQ(handler->currentCommandEvent(), nullptr);
    }
}

TEST_F(MediaControlsTest, StalePositionsAndOutOfRangeSeeksAreIgnored) {
    controls->update(playing());
    // dbus-send can send values that playerctl would not, such as an old track id or an argument
    // of the wrong type.
    const std::string dbus = "DBUS_SESSION_BUS_ADDRESS='" + bus->address() +
                             "' dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tavren "
                             "/org/mpris/MediaPlayer2 ";
    // The current track is Item/7, 10'000'000 microseconds long. A position for Item/6, one below
    // zero and one a single microsecond past the end are dropped, while the end itself is
    // accepted. The largest Seek offset is passed on unchanged, and one of the wrong type never
    // reaches the handler.
    const struct {
        std::string arguments;
        std::string call;  // empty: ignored
    } cases[] = {
        {"org.mpris.MediaPlayer2.Player.SetPosition objpath:/com/tavren/Tavren/Item/6 int64:1000000", ""},
        {"org.mpris.MediaPlayer2.Player.SetPosition objpath:/com/tavren/Tavren/Item/7 int64:-1", ""},
        {"org.mpris.MediaPlayer2.Player.SetPosition objpath:/com/tavren/Tavren/Item/7 int64:10000001", ""},
        {"org.mpris.MediaPlayer2.Player.SetPosition objpath:/com/tavren/Tavren/Item/7 int64:10000000",
         "position 10000000"},
        {"org.mpris.MediaPlayer2.Player.Seek int64:9223372036854775807", "seek 9223372036854775807"},
        {"org.mpris.MediaPlayer2.Player.Seek string:x", ""},
        {"org.mpris.MediaPlayer2.Raise", "raise"},
        {"org.mpris.MediaPlayer2.Quit", "quit"},
    };
    for (const auto& c : cases) {
        handler->calls.clear();
        std::string out;
        systemtests::runServing(dbus + c.arguments, &out);
        // A later call that is always heard proves the earlier one was handled (or ignored) first.
        systemtests::runServing(dbus + "org.mpris.MediaPlayer2.Player.Stop");
        // Waits for "stop" as the last entry, since the call under test may have put its own entry
        // before it.
        ASSERT_TRUE(systemtests::serveUntil([&] { return !handler->calls.empty() && handler->calls.back() == "stop"; }));
        std::vector<std::string> expected;
        if (!c.call.empty()) expected.push_back(c.call);
        expected.push_back("stop");
        EXPECT_EQ(handler->calls, expected) << c.arguments;
    }
    // Nothing open: seeks go nowhere.
    controls->update(NowPlayingInfo{});
    handler->calls.clear();
    systemtests::runServing(dbus + "org.mpris.MediaPlayer2.Player.Seek int64:5000000");
    systemtests::runServing(dbus + "org.mpris.MediaPlayer2.Player.Stop");
    // The Stop is sent after the Seek, so a Seek that got through would stand first in the list
    // and fail the comparison.
    ASSERT_TRUE(systemtests::serveUntil([&] { return !handler->calls.empty(); }));
    EXPECT_EQ(handler->calls, std::vector<std::string>{"stop"});
}

TEST(MediaControlsArithmetic, SeekOffsetsSaturate) {
    constexpr auto max = std::numeric_limits<int64_t>::max();
    constexpr auto min = std::numeric_limits<int64_t>::min();
    // A plain sum would pass the largest value, and signed overflow is undefined in C++, so the
    // result stays at the limit.
    EXPECT_EQ(platform::saturatingAdd(max - 1, 5), max);
    EXPECT_EQ(platform::saturatingAdd(min + 1, -5), min);
    // Only the limits of the type hold it back, not zero: 2 seconds less 3 seconds gives
    // -1'000'000.
    EXPECT_EQ(platform::saturatingAdd(2'000'000, -3'000'000), -1'000'000);
}

}  // namespace
