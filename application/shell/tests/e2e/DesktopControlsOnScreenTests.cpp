// The real `tavren` program on an Xvfb display (with a PulseAudio null sink and a private session bus, all started
// here): the desktop's media controls (playerctl, dbus-send) drive the film that plays with the default settings,
// whichever window is key; a minimised player comes back for a second launch and for the desktop's Raise; and the
// player window, drawn without the window manager's frame, is resized by its own edges and corner, with no window
// manager and under openbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/coreaudio/PulseAudioServer.h"
#include "platform/testsupport/OnScreenSession.h"
#include "platform/testsupport/TestProcess.h"
#include "platform/testsupport/TestSupport.h"

namespace {

namespace fs = std::filesystem;

using testsupport::shellQuoted;

class DesktopControlsOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(TAVREN_PROGRAM)) << TAVREN_PROGRAM;
        fixture = testsupport::fixture("airplay/clip_60s.mp4");
        ASSERT_TRUE(fs::exists(fixture)) << "missing fixture (scripts/make-fixtures.sh): " << fixture;
        folder = testsupport::makeTempDir("desktop-e2e");
        std::string error;
        ASSERT_TRUE(screen.start(folder, &error)) << error;
        environment = screen.environment();
    }
    void TearDown() override {
        player.stop();
        windowManager.stop();
        screen.stop();
    }

    std::string run(const std::string& command, int* status = nullptr) { return screen.run(command, status); }
    template <typename Predicate>
    std::string waitFor(const std::string& command, Predicate ok, double seconds = 60) {
        return screen.waitFor(command, ok, seconds);
    }
    double position() {
        const auto text = run("playerctl -p tavren position");
        try {
            return std::stod(text);
        } catch (...) {
            return -1;
        }
    }
    bool startProgram(const std::string& arguments) {
        return player.start({"sh", "-c", environment + shellQuoted(TAVREN_PROGRAM) + arguments + "; echo $? > " +
                                             shellQuoted((folder / "rc").string())},
                            folder / "tavren.log");
    }
    std::string log() const { return testsupport::readFile(folder / "tavren.log"); }
    int exitStatus() { return testsupport::OnScreenSession::exitStatus(folder / "rc"); }
    std::string playerWindow() { return screen.programWindow(player); }
    // A copy of the fixture in the test folder under the name.
    fs::path film(const std::string& name) {
        const auto path = folder / name;
        fs::copy_file(fixture, path);
        return path;
    }
    // The window's geometry on the root window: x, y, width, height.
    std::map<std::string, int> geometry(const std::string& window) {
        const auto text = run("xdotool getwindowgeometry --shell " + window);
        std::map<std::string, int> values;
        for (const char* key : {"X", "Y", "WIDTH", "HEIGHT"}) {
            const auto at = text.find(std::string(key) + "=");
            values[key] = at == std::string::npos ? -1 : std::stoi(text.substr(at + std::string(key).size() + 1));
        }
        return values;
    }
    std::string mapState(const std::string& window) { return run("xwininfo -id " + window + " | grep 'Map State'"); }
    bool waitMapped(const std::string& window, bool mapped) {
        const std::string wanted = mapped ? "IsViewable" : "IsUnMapped";
        return waitFor("xwininfo -id " + window + " | grep 'Map State'",
                       [&](auto& s) { return s.find(wanted) != std::string::npos; }, 30)
                   .find(wanted) != std::string::npos;
    }
    // The window's area of the screen, grey, one byte a pixel.
    std::string grab(const std::string& window, const std::string& name) {
        auto g = geometry(window);
        const auto path = (folder / name).string();
        run("ffmpeg -loglevel error -y -f x11grab -video_size " + std::to_string(g["WIDTH"]) + "x" +
            std::to_string(g["HEIGHT"]) + " -i " + screen.display() + "+" + std::to_string(g["X"]) + "," +
            std::to_string(g["Y"]) + " -frames:v 1 -f rawvideo -pix_fmt gray " + shellQuoted(path));
        return testsupport::readFile(path);
    }
    static size_t differing(const std::string& a, const std::string& b) {
        size_t changed = 0;
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            changed += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i]))) > 24;
        return changed;
    }
    // Starts openbox on the display and waits until it says it manages the screen.
    bool startWindowManager() {
        if (!testsupport::haveProgram("openbox")) return false;
        if (!windowManager.start({"sh", "-c", environment + "exec openbox --sm-disable"}, folder / "openbox.log"))
            return false;
        return waitFor("xprop -root _NET_SUPPORTING_WM_CHECK",
                       [](auto& s) { return s.find("window id") != std::string::npos; }, 30)
                   .find("window id") != std::string::npos;
    }

    fs::path fixture, folder;
    std::string environment;
    testsupport::OnScreenSession screen;
    testsupport::TestProcess player, windowManager;
};

}  // namespace

// With the settings as installed (the remote-control setting off), the desktop's Play, Pause, Next, Previous and
// Seek reach the playing film's document, even while another (empty) player window is key; the loop status and
// shuffle follow the playlist's repeat mode and order, and set them.
TEST_F(DesktopControlsOnScreen, TheDesktopsMediaControlsDriveTheFilmWithTheDefaultSettings) {
    const auto first = film("first.mp4"), second = film("second.mp4");
    ASSERT_TRUE(startProgram(" " + shellQuoted(first.string()) + " " + shellQuoted(second.string())));
    ASSERT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }), "Playing") << log();
    const auto window = playerWindow();
    ASSERT_FALSE(window.empty()) << log();
    ASSERT_EQ(waitFor("playerctl -p tavren metadata title", [](auto& s) { return s.find("first") == 0; }, 20)
                  .find("first"),
              0u)
        << log();
    // The item's own address, and the MIME types the player opens (those its desktop entry names).
    EXPECT_EQ(run("playerctl -p tavren metadata xesam:url"), "file://" + first.string());
    const auto types = run("dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tavren "
                           "/org/mpris/MediaPlayer2 org.freedesktop.DBus.Properties.Get "
                           "string:org.mpris.MediaPlayer2 string:SupportedMimeTypes");
    for (const char* type : {"\"video/x-matroska\"", "\"video/mp4\"", "\"audio/flac\""})
        EXPECT_NE(types.find(type), std::string::npos) << type << " in " << types;
    // Pause: the status says so, the position and the picture stand still.
    run("playerctl -p tavren pause");
    ASSERT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Paused"; }, 20), "Paused") << log();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double paused = position();
    const auto still1 = grab(window, "still1.gray");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const auto still2 = grab(window, "still2.gray");
    ASSERT_FALSE(still1.empty());
    EXPECT_NEAR(position(), paused, 0.05);
    EXPECT_LT(differing(still1, still2), still1.size() / 1000) << "the picture moves while paused";
    // Play: it moves again.
    run("playerctl -p tavren play");
    ASSERT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }, 20), "Playing") << log();
    const auto moving = waitFor("playerctl -p tavren position", [&](auto& s) {
        return !s.empty() && std::isdigit(static_cast<unsigned char>(s[0])) && std::stod(s) > paused + 0.5;
    }, 20);
    EXPECT_GT(std::stod(moving), paused + 0.5);
    const auto moving1 = grab(window, "moving1.gray");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const auto moving2 = grab(window, "moving2.gray");
    EXPECT_GT(differing(moving1, moving2), moving1.size() / 100) << "the picture stands still while playing";

    // The loop status follows the repeat mode (⌥⌘R, Alt+Ctrl+R here, turns it: off, all, one, off).
    EXPECT_EQ(run("playerctl -p tavren loop"), "None");
    for (const char* loop : {"Playlist", "Track", "None"}) {
        run("xdotool windowfocus --sync " + window);
        run("xdotool key ctrl+alt+r");
        EXPECT_EQ(waitFor("playerctl -p tavren loop", [&](auto& s) { return s == loop; }, 20), loop) << log();
    }
    // The desktop sets them too: the loop status and shuffle.
    for (const char* loop : {"Track", "Playlist", "None"}) {
        run(std::string("playerctl -p tavren loop ") + loop);
        EXPECT_EQ(waitFor("playerctl -p tavren loop", [&](auto& s) { return s == loop; }, 20), loop) << log();
    }
    for (const char* shuffle : {"On", "Off"}) {
        run(std::string("playerctl -p tavren shuffle ") + shuffle);
        EXPECT_EQ(waitFor("playerctl -p tavren shuffle", [&](auto& s) { return s == shuffle; }, 20), shuffle) << log();
    }

    // A second, empty player window becomes key: the desktop's commands still go to the film's document.
    pid_t pid = 0;
    for (pid_t p : player.processTree())
        if (p != player.pid() && !run("xdotool search --pid " + std::to_string(p)).empty()) pid = p;
    ASSERT_NE(pid, 0);
    const auto shown = "xdotool search --onlyvisible --pid " + std::to_string(pid);
    const auto before = run(shown);
    run("xdotool windowfocus --sync " + window);
    run("xdotool key ctrl+n");
    std::string empty;
    waitFor(shown, [&](auto& s) {
        std::istringstream lines(s);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && before.find(line) == std::string::npos) empty = line;
        return !empty.empty();
    }, 20);
    ASSERT_FALSE(empty.empty()) << log();
    const auto emptyName = run("xdotool getwindowname " + empty);
    run("xdotool windowfocus --sync " + empty);
    run("playerctl -p tavren pause");
    EXPECT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Paused"; }, 20), "Paused") << log();
    run("playerctl -p tavren play");
    EXPECT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }, 20), "Playing") << log();
    run("playerctl -p tavren next");
    EXPECT_EQ(waitFor("playerctl -p tavren metadata title", [](auto& s) { return s.find("second") == 0; }, 30)
                  .find("second"),
              0u)
        << log();
    ASSERT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }, 30), "Playing") << log();
    const double from = position();
    run("playerctl -p tavren position 10+");
    const auto sought = waitFor("playerctl -p tavren position", [&](auto& s) {
        return !s.empty() && std::isdigit(static_cast<unsigned char>(s[0])) && std::stod(s) > from + 8;
    }, 20);
    EXPECT_GT(std::stod(sought), from + 8) << "from " << from;
    run("playerctl -p tavren previous");
    EXPECT_EQ(waitFor("playerctl -p tavren metadata title", [](auto& s) { return s.find("first") == 0; }, 30)
                  .find("first"),
              0u)
        << log();
    // The empty window is still the one with the keys; nothing was opened in it.
    EXPECT_EQ(run("xdotool getwindowname " + empty), emptyName);
    // With the film closed (Escape in its window) the playlist stays: Next still reaches it and opens its next item.
    run("xdotool windowfocus --sync " + window);
    run("xdotool key Escape");
    ASSERT_NE(waitFor("playerctl -p tavren status", [](auto& s) { return s != "Playing"; }, 20), "Playing") << log();
    run("playerctl -p tavren next");
    EXPECT_EQ(waitFor("playerctl -p tavren metadata title", [](auto& s) { return s.find("second") == 0; }, 30)
                  .find("second"),
              0u)
        << log();

    run("dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tavren /org/mpris/MediaPlayer2 "
        "org.mpris.MediaPlayer2.Quit");
    EXPECT_EQ(exitStatus(), 0) << log();
}

// With no window manager, Minimize takes the player window off the screen (under openbox, the manager iconifies it); a
// bare second launch, the desktop's Raise and a second launch handing over a file each show it again and give it the
// keys.
TEST_F(DesktopControlsOnScreen, AMinimisedPlayerComesBackForASecondLaunchAndForRaise) {
    for (bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "under openbox" : "without a window manager");
        if (managed) {
            ASSERT_TRUE(testsupport::haveProgram("openbox")) << "openbox is not installed (scripts/packages/shell.txt)";
            ASSERT_TRUE(startWindowManager()) << testsupport::readFile(folder / "openbox.log");
        }
        const std::string tag = managed ? "managed" : "bare";
        const auto media = film(tag + "-clip.mp4");
        ASSERT_TRUE(startProgram(" " + shellQuoted(media.string())));
        ASSERT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }), "Playing") << log();
        const auto window = playerWindow();
        ASSERT_FALSE(window.empty()) << log();
        const auto minimise = [&] {
            // The manager gives the keys to the window it activates; without one, focus is set directly.
            if (managed) run("xdotool windowactivate --sync " + window);
            run("xdotool windowfocus --sync " + window);
            run("xdotool key ctrl+m");
            return waitMapped(window, false);
        };
        const auto other = film(tag + "-other.mp4");
        const struct {
            const char* how;
            std::string command;
        } ways[] = {
            {"a bare second launch", shellQuoted(TAVREN_PROGRAM)},
            {"the desktop's Raise", "dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tavren "
                                    "/org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Raise"},
            {"a second launch with a file", shellQuoted(TAVREN_PROGRAM) + " " + shellQuoted(other.string())},
        };
        for (const auto& way : ways) {
            SCOPED_TRACE(way.how);
            ASSERT_TRUE(minimise()) << mapState(window);
            // Sound and the media controls go on while it is away.
            EXPECT_EQ(run("playerctl -p tavren status"), "Playing");
            int status = -1;
            const auto out = run(way.command, &status);
            EXPECT_EQ(status, 0) << out;
            EXPECT_TRUE(waitMapped(window, true)) << mapState(window) << "\n" << log();
            // A launch with a file opens it in the window: the keys below are for that film, once it plays (a key
            // pressed while it still opens is overtaken by its start).
            if (way.command.find(other.filename().string()) != std::string::npos) {
                // The desktop hears of the new film once it is open.
                EXPECT_NE(waitFor("playerctl -p tavren metadata title",
                                  [](auto& s) { return s.find("other") != std::string::npos; }, 20)
                              .find("other"),
                          std::string::npos)
                    << log();
                EXPECT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }, 20), "Playing")
                    << log();
            }
            // It has the keys again: Space pauses it.
            run("xdotool key space");
            EXPECT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Paused"; }, 20), "Paused")
                << log();
            run("playerctl -p tavren play");
            ASSERT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }, 20), "Playing")
                << log();
        }
        // The last one opened its file in the window that came back.
        EXPECT_NE(waitFor("xdotool getwindowname " + window,
                          [](auto& s) { return s.find("other") != std::string::npos; }, 20)
                      .find("other"),
                  std::string::npos)
            << log();
        run("dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tavren /org/mpris/MediaPlayer2 "
            "org.mpris.MediaPlayer2.Quit");
        EXPECT_EQ(exitStatus(), 0) << log();
        player.stop();
        fs::remove(folder / "rc");
    }
}

namespace {

// Drags from one point of the screen to another with the left button, in steps, as a hand does.
void drag(testsupport::OnScreenSession& screen, int x, int y, int dx, int dy) {
    screen.run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    screen.run("xdotool mousedown 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    for (int step = 1; step <= 6; ++step) {
        screen.run("xdotool mousemove " + std::to_string(x + dx * step / 6) + " " + std::to_string(y + dy * step / 6));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    screen.run("xdotool mouseup 1");
}

}  // namespace

// The player window moves by its picture: a drag that starts on the video, away from every control, carries the
// window with it (under openbox, which moves windows for the programs that ask).
TEST_F(DesktopControlsOnScreen, ThePlayerWindowMovesWhenItsPictureIsDragged) {
    ASSERT_TRUE(testsupport::haveProgram("openbox")) << "openbox is not installed (scripts/packages/shell.txt)";
    ASSERT_TRUE(startWindowManager()) << testsupport::readFile(folder / "openbox.log");
    const auto media = film("moved.mp4");
    ASSERT_TRUE(startProgram(" " + shellQuoted(media.string())));
    ASSERT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }), "Playing") << log();
    const auto window = playerWindow();
    ASSERT_FALSE(window.empty()) << log();
    auto before = geometry(window);
    ASSERT_GT(before["WIDTH"], 200);
    // A third of the way down the picture, in the middle: below the title bar, above the controls.
    drag(screen, before["X"] + before["WIDTH"] / 2, before["Y"] + before["HEIGHT"] / 3, 90, 60);
    // The window manager takes the window from the first step of the drag on: it follows the rest of the way.
    const auto followed = [&](std::map<std::string, int> g) {
        return g["X"] - before["X"] >= 90 - 90 / 6 - 3 && g["X"] - before["X"] <= 93 &&
               g["Y"] - before["Y"] >= 60 - 60 / 6 - 3 && g["Y"] - before["Y"] <= 63;
    };
    waitFor("true", [&](auto&) { return followed(geometry(window)); }, 10);
    auto after = geometry(window);
    EXPECT_TRUE(followed(after)) << "the window went from " << before["X"] << "," << before["Y"] << " to " << after["X"]
                                 << "," << after["Y"] << " for a drag of 90,60";
    EXPECT_EQ(after["WIDTH"], before["WIDTH"]);
    run("dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tavren /org/mpris/MediaPlayer2 "
        "org.mpris.MediaPlayer2.Quit");
    EXPECT_EQ(exitStatus(), 0) << log();
    player.stop();
}

// The player window has no frame of the window manager's: its right edge, bottom edge and bottom-right corner
// resize it, keeping the film's shape, with no window manager and under openbox; the picture fills the new size.
TEST_F(DesktopControlsOnScreen, ThePlayerWindowIsResizedByItsOwnEdgesAndCorner) {
    for (bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "under openbox" : "without a window manager");
        if (managed) {
            ASSERT_TRUE(testsupport::haveProgram("openbox")) << "openbox is not installed (scripts/packages/shell.txt)";
            ASSERT_TRUE(startWindowManager()) << testsupport::readFile(folder / "openbox.log");
        }
        const auto media = film(managed ? "managed.mp4" : "bare.mp4");
        ASSERT_TRUE(startProgram(" " + shellQuoted(media.string())));
        ASSERT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }), "Playing") << log();
        const auto window = playerWindow();
        ASSERT_FALSE(window.empty()) << log();
        // The window's content is its own: no frame of the manager's around it.
        auto start = geometry(window);
        ASSERT_GT(start["WIDTH"], 200);
        const struct {
            const char* edge;
            int x, y;  // the press, from the window's top left (negative: from its right or bottom)
            int dx, dy;
        } edges[] = {
            {"right edge", -2, 0, 90, 0},
            {"bottom edge", 0, -2, 0, 70},
            // A corner keeps the picture's shape when the window does: the width follows the pointer, the height
            // the width.
            // (pressed on the right edge a little above the bottom: the rounded corner itself shows the desktop)
            {"bottom-right corner", -2, -10, -120, -80},
        };
        for (const auto& edge : edges) {
            SCOPED_TRACE(edge.edge);
            auto before = geometry(window);
            const int x = before["X"] + (edge.x < 0 ? before["WIDTH"] + edge.x : before["WIDTH"] / 2 + edge.x);
            const int y = before["Y"] + (edge.y < 0 ? before["HEIGHT"] + edge.y : before["HEIGHT"] / 2 + edge.y);
            drag(screen, x, y, edge.dx, edge.dy);
            const auto size = [&] {
                auto g = geometry(window);
                return std::to_string(g["WIDTH"]) + "x" + std::to_string(g["HEIGHT"]);
            };
            const bool corner = edge.dx != 0 && edge.dy != 0;
            waitFor("true", [&](auto&) {
                auto g = geometry(window);
                return edge.dx != 0 ? std::abs(g["WIDTH"] - before["WIDTH"] - edge.dx) <= 4
                                    : std::abs(g["HEIGHT"] - before["HEIGHT"] - edge.dy) <= 4;
            }, 10);
            auto after = geometry(window);
            if (edge.dx != 0) EXPECT_NEAR(after["WIDTH"], before["WIDTH"] + edge.dx, 4) << size();
            if (edge.dy != 0 && !corner) EXPECT_NEAR(after["HEIGHT"], before["HEIGHT"] + edge.dy, 4) << size();
            if (corner) EXPECT_LT(after["HEIGHT"], before["HEIGHT"] - 20) << size();
            // The window keeps the film's shape (the setting is on as installed), whoever resizes it.
            EXPECT_NEAR(after["HEIGHT"], double(after["WIDTH"]) * start["HEIGHT"] / start["WIDTH"], 2) << size();
            // The edge opposite the one dragged stays where it was.
            EXPECT_NEAR(after["X"], before["X"], 2);
            EXPECT_NEAR(after["Y"], before["Y"], 2);
        }
        // The picture fills the window at its new size: its middle row is lit across the width.
        std::string shot;
        const auto lit = [&] {
            shot = grab(window, managed ? "managed.gray" : "bare.gray");
            auto g = geometry(window);
            if (shot.size() != size_t(g["WIDTH"]) * size_t(g["HEIGHT"])) return false;
            const size_t row = size_t(g["HEIGHT"] / 2) * size_t(g["WIDTH"]);
            size_t bright = 0;
            for (int i = 0; i < g["WIDTH"]; ++i) bright += uint8_t(shot[row + size_t(i)]) > 24;
            return bright > size_t(g["WIDTH"]) * 8 / 10;
        };
        EXPECT_EQ(waitFor("true", [&](auto&) { return lit(); }, 10), "") ;
        EXPECT_TRUE(lit()) << "the picture does not fill the resized window";
        run("dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tavren /org/mpris/MediaPlayer2 "
            "org.mpris.MediaPlayer2.Quit");
        EXPECT_EQ(exitStatus(), 0) << log();
        player.stop();
        fs::remove(folder / "rc");
    }
}
