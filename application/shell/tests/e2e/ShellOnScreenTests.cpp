// The real `tavren` program on a real X display: an Xvfb server, a PulseAudio daemon with a null sink and a private
// session bus, all started here and stopped by their PIDs. The program opens a fixture as a user's launch does; the
// screen (ffmpeg x11grab) shows its picture moving, the sink's monitor hears it, xdotool's keys pause it, seek it,
// raise its volume and quit it through the main menu's ⌘Q; the desktop's media controls (playerctl) report each step;
// a second launch hands its file to the first; and what the user keeps is on disk afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testsupport/OnScreenSession.h"
#include "platform/coreaudio/PulseAudioServer.h"
#include "platform/testsupport/TestProcess.h"
#include "platform/testsupport/TestSupport.h"

namespace {

namespace fs = std::filesystem;

using testsupport::shellQuoted;

class ShellOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(TAVREN_PROGRAM)) << TAVREN_PROGRAM;
        fixture = testsupport::fixture("airplay/clip_60s.mp4");
        ASSERT_TRUE(fs::exists(fixture)) << "missing fixture (scripts/make-fixtures.sh): " << fixture;
        folder = testsupport::makeTempDir("shell-e2e");
        std::string error;
        ASSERT_TRUE(screen.start(folder, &error)) << error;
        display = screen.display();
        environment = screen.environment();
        pulse = &screen.pulse();
    }
    void TearDown() override {
        player.stop();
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
    std::string playerWindow() { return screen.programWindow(player); }
    // The program's process that shows its windows (under the shell that started it); 0 when none shows any.
    pid_t windowsProcess() {
        pid_t pid = 0;
        for (pid_t p : player.processTree())
            if (p != player.pid() && !run("xdotool search --pid " + std::to_string(p)).empty()) pid = p;
        return pid;
    }
    // The windows of that process on the screen now.
    std::vector<std::string> visibleWindows(pid_t pid) {
        std::vector<std::string> found;
        std::istringstream lines(run("xdotool search --onlyvisible --pid " + std::to_string(pid)));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) found.push_back(line);
        return found;
    }
    // Grabs the window's area of the screen; the mean of its pixels' values.
    std::string grab(const std::string& window, const std::string& name) {
        const auto geometry = run("xdotool getwindowgeometry --shell " + window);
        auto value = [&](const std::string& key) {
            auto at = geometry.find(key + "=");
            return at == std::string::npos ? 0 : std::stoi(geometry.substr(at + key.size() + 1));
        };
        const auto path = (folder / name).string();
        run("ffmpeg -loglevel error -y -f x11grab -video_size " + std::to_string(value("WIDTH")) + "x" +
            std::to_string(value("HEIGHT")) + " -i " + display + "+" + std::to_string(value("X")) + "," +
            std::to_string(value("Y")) + " -frames:v 1 -f rawvideo -pix_fmt gray " + shellQuoted(path));
        return testsupport::readFile(path);
    }
    fs::path settingsFile() const { return screen.settingsFile(); }
    // The settings of an earlier run, as the program stores them: a Python dictionary literal.
    void storeSettings(const std::string& dictionary) {
        run("python3 -c " +
            shellQuoted("import plistlib,sys; plistlib.dump(" + dictionary +
                        ", open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY)") +
            " " + shellQuoted(settingsFile().string()));
    }
    int exitStatus() { return testsupport::OnScreenSession::exitStatus(folder / "rc"); }
    // Starts the program with `arguments` (each quoted, each after a space) under a shell that records its exit
    // status for exitStatus(); `variables` go before it ("NAME=value ").
    bool startProgram(const std::string& arguments, const std::string& variables = "") {
        return player.start({"sh", "-c", environment + variables + shellQuoted(TAVREN_PROGRAM) + arguments +
                                             "; echo $? > " + shellQuoted((folder / "rc").string())},
                            folder / "tavren.log");
    }
    std::string log() const { return testsupport::readFile(folder / "tavren.log"); }
    // The fixture copied into the test's folder under the name, handed to the program at its start; its window once
    // it plays (empty when it does not).
    std::string startPlaying(const std::string& name) {
        const auto media = folder / name;
        fs::copy_file(fixture, media);
        if (!startProgram(" " + shellQuoted(media.string()))) return "";
        if (waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }) != "Playing") return "";
        return playerWindow();
    }

    fs::path fixture, folder;
    std::string display, environment;
    testsupport::OnScreenSession screen;
    testsupport::TestProcess player;
    platform::PulseAudioServer* pulse = nullptr;
};

}  // namespace

TEST_F(ShellOnScreen, ALaunchPlaysTakesKeysHandsOverAndQuitsKeepingWhatTheUserSet) {
    // The settings of an earlier run: half volume.
    storeSettings("{'Tavren_volume': 0.5}");
    // The program runs under a shell that records its exit status; it plays: the desktop's media controls say so,
    // the picture moves and the sink hears it.
    const auto window = startPlaying("first.mp4");
    ASSERT_FALSE(window.empty()) << log();
    auto recording = pulse->recordMonitor();
    ASSERT_TRUE(recording);
    ASSERT_TRUE(recording->waitUntilFlowing(30));
    const auto first = grab(window, "shot1.gray");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const auto second = grab(window, "shot2.gray");
    const auto samples = recording->stop();
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(first.size(), second.size());
    const auto lit = std::count_if(first.begin(), first.end(), [](char c) { return static_cast<unsigned char>(c) > 40; });
    EXPECT_GT(lit, static_cast<long>(first.size() / 4)) << "the window shows no picture";
    size_t changed = 0;
    for (size_t i = 0; i < first.size(); ++i) changed += std::abs(int(uint8_t(first[i])) - int(uint8_t(second[i]))) > 24;
    EXPECT_GT(changed, first.size() / 100) << "the picture does not change while playing";
    float loudest = 0;
    for (float s : samples) loudest = std::max(loudest, std::fabs(s));
    EXPECT_GT(loudest, 0.05f) << "the sink is silent";

    // The desktop's media controls see the item and the stored volume.
    EXPECT_EQ(waitFor("playerctl -p tavren volume", [](auto& s) { return s.rfind("0.5", 0) == 0; }, 20), "0.500000");
    EXPECT_NE(run("playerctl -p tavren metadata mpris:trackid").find("/com/tavren/Tavren/Item/"), std::string::npos);

    // The command line's options are answered by the launch itself: nothing reaches the playing film.
    {
        int helpStatus = -1;
        const auto help = run(shellQuoted(TAVREN_PROGRAM) + " --help", &helpStatus);
        EXPECT_EQ(helpStatus, 0) << help;
        EXPECT_NE(help.find("Usage: tavren"), std::string::npos) << help;
        int unknownStatus = -1;
        const auto unknown = run(shellQuoted(TAVREN_PROGRAM) + " --fullscreen-please 2>&1", &unknownStatus);
        EXPECT_EQ(unknownStatus, 2) << unknown;
        EXPECT_NE(unknown.find("unknown option \"--fullscreen-please\""), std::string::npos) << unknown;
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        EXPECT_EQ(run("playerctl -p tavren status"), "Playing") << log();
        EXPECT_EQ(log().find("--help"), std::string::npos) << log();
        EXPECT_EQ(log().find("--fullscreen-please"), std::string::npos) << log();
    }

    // Keys go to the focused player window.
    run("xdotool windowfocus --sync " + window);
    run("xdotool key space");
    EXPECT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Paused"; }, 20), "Paused");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double paused = position();
    ASSERT_GE(paused, 0);
    run("xdotool key Right");
    const auto moved = waitFor("playerctl -p tavren position", [&](auto& s) {
        return !s.empty() && std::isdigit(static_cast<unsigned char>(s[0])) && std::stod(s) > paused + 1;
    }, 20);
    // 5 s on, or the next key frame after that (the fixture has one every 2 s).
    EXPECT_GE(std::stod(moved), paused + 4) << "before: " << paused;
    EXPECT_LE(std::stod(moved), paused + 7.1) << "before: " << paused;
    // A quick seek lands on a key frame at or after its target; the time the player stands at is what it keeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double seeked = position();
    EXPECT_GE(seeked, paused + 4);
    EXPECT_LE(seeked, paused + 7.1);
    run("xdotool key Up");

    // A second launch hands its file to the first and ends.
    const auto other = folder / "other.mp4";
    fs::copy_file(fixture, other);
    int status = -1;
    const auto out = run(shellQuoted(TAVREN_PROGRAM) + " " + shellQuoted(other.string()), &status);
    EXPECT_EQ(status, 0) << out;
    bool opened = false;
    for (int i = 0; i < 300 && !opened; ++i) {
        opened = log().find("opening \"" + other.string()) != std::string::npos;
        if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(opened) << log();

    // ⌘Q (Ctrl+Q here) quits normally.
    run("xdotool windowfocus --sync " + window);
    run("xdotool key ctrl+q");
    EXPECT_EQ(exitStatus(), 0) << log();

    // The volume raised by ↑ is in the settings, the first file's play time in its media state.
    const auto volume = run("python3 -c " + shellQuoted("import plistlib,sys; print(plistlib.load(open(sys.argv[1], "
                                                        "'rb'))['Tavren_volume'])") +
                            " " + shellQuoted(settingsFile().string()));
    EXPECT_NEAR(std::stod(volume), 0.6, 0.001) << volume;
    const auto states = run(
        "python3 -c " +
        shellQuoted("import plistlib,sys,os\n"
                    "for root, _, files in os.walk(sys.argv[1]):\n"
                    "  for f in files:\n"
                    "    d = plistlib.load(open(os.path.join(root, f), 'rb'))\n"
                    "    if any(r.get('url', {}).get('relative', '').endswith(sys.argv[2]) for r in d.get('resources', [])):\n"
                    "      print(d['playTime']['seconds'])") +
        " " + shellQuoted((folder / "data" / "Tavren" / "MediaStates_").string()) + " /first.mp4");
    ASSERT_FALSE(states.empty()) << "no media state for the first file: "
                                 << run("find " + shellQuoted(folder.string()) + " -path '*Tavren*'");
    EXPECT_NEAR(std::stod(states), seeked, 0.5) << states;
}

TEST_F(ShellOnScreen, TheCoverOfASongReachesTheDesktopsMediaControlsAndGoesAtQuit) {
    const auto cover = testsupport::fixture("media/cover.mp3");
    ASSERT_TRUE(fs::exists(cover)) << "missing fixture (scripts/make-fixtures.sh): " << cover;
    ASSERT_TRUE(startProgram(" " + shellQuoted(cover.string())));
    const auto art = waitFor("playerctl -p tavren metadata mpris:artUrl",
                             [](auto& s) { return s.rfind("file://", 0) == 0; });
    ASSERT_EQ(art.rfind("file://", 0), 0u) << log();
    const fs::path png = art.substr(7);
    // A PNG in the support folder's "Temp", as large as the song's picture.
    EXPECT_EQ(png.parent_path(), folder / "data" / "Tavren" / "Temp");
    EXPECT_EQ(testsupport::readFile(png).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    const auto size = [&](const std::string& path) {
        return run("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " +
                   shellQuoted(path));
    };
    EXPECT_EQ(size(png.string()), size(cover.string()));
    // The desktop's Quit ends it normally, and the temporary folder goes with it.
    run("dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tavren /org/mpris/MediaPlayer2 "
        "org.mpris.MediaPlayer2.Quit");
    EXPECT_EQ(exitStatus(), 0) << log();
    EXPECT_FALSE(fs::exists(png.parent_path()));
}

TEST_F(ShellOnScreen, TheTitleArtistAndAlbumOfAFilmReachTheDesktopsMediaControls) {
    // The film's Matroska tags: a title, an album artist (standing in for the artist) and an album.
    const auto tagged = testsupport::fixture("media/tagged.mkv");
    ASSERT_TRUE(fs::exists(tagged)) << "missing fixture (scripts/make-fixtures.sh): " << tagged;
    ASSERT_TRUE(startProgram(" " + shellQuoted(tagged.string())));
    const auto artist = waitFor("playerctl -p tavren metadata artist", [](auto& s) { return s == "The Fixtures"; });
    EXPECT_EQ(artist, "The Fixtures") << log();
    EXPECT_EQ(run("playerctl -p tavren metadata album"), "Loopback Sessions");
    EXPECT_EQ(run("playerctl -p tavren metadata title"), "Loop Film");
    run("dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tavren /org/mpris/MediaPlayer2 "
        "org.mpris.MediaPlayer2.Quit");
    EXPECT_EQ(exitStatus(), 0) << log();
}

TEST_F(ShellOnScreen, TheMenusAndTheDefaultKeysReachTheirCommandsInThePlayerWindow) {
    const auto media = folder / "clip.mp4";
    fs::copy_file(fixture, media);
    // Subtitles beside the film, one every ten seconds.
    {
        std::ofstream srt(folder / "clip.srt");
        for (int i = 1; i <= 5; ++i)
            srt << i << "\n00:00:" << (i * 10) << ",000 --> 00:00:" << (i * 10 + 2) << ",000\nLine " << i << "\n\n";
    }
    // The settings of an earlier run: half volume.
    storeSettings("{'Tavren_volume': 0.5}");
    ASSERT_TRUE(startProgram(" " + shellQuoted(media.string()), "LANG=en_US.UTF-8 "));
    ASSERT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }), "Playing") << log();
    const auto window = playerWindow();
    ASSERT_FALSE(window.empty()) << log();
    pid_t pid = 0;
    for (pid_t p : player.processTree())
        if (p != player.pid() && !run("xdotool search --pid " + std::to_string(p)).empty()) pid = p;
    ASSERT_NE(pid, 0);
    const auto visibleWindows = [&] {
        const auto out = run("xdotool search --onlyvisible --pid " + std::to_string(pid));
        return static_cast<int>(std::count(out.begin(), out.end(), '\n') + (out.empty() ? 0 : 1));
    };
    const auto geometry = [&](const std::string& w) { return run("xdotool getwindowgeometry " + w + " | tail -1"); };
    const auto focus = [&] { run("xdotool windowfocus --sync " + window); };
    focus();
    run("xdotool key space");
    ASSERT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Paused"; }, 20), "Paused");
    const int shown = visibleWindows();

    // F10 opens the menu bar's first menu (a new window of the player), Escape closes it.
    run("xdotool key F10");
    EXPECT_EQ(waitFor("true", [&](auto&) { return visibleWindows() > shown; }, 20), "") << "F10 opened no menu";
    EXPECT_GT(visibleWindows(), shown);
    run("xdotool key Escape");
    waitFor("true", [&](auto&) { return visibleWindows() == shown; }, 20);
    EXPECT_EQ(visibleWindows(), shown);

    // A right click in the picture opens the main menu as a pop-up.
    focus();
    run("xdotool mousemove --window " + window + " 200 150 click 3");
    waitFor("true", [&](auto&) { return visibleWindows() > shown; }, 20);
    EXPECT_GT(visibleWindows(), shown) << "a right click opened no menu";
    run("xdotool key Escape");
    waitFor("true", [&](auto&) { return visibleWindows() == shown; }, 20);

    // Return enters full screen (the window covers the screen), Escape leaves it.
    focus();
    const auto windowed = geometry(window);
    run("xdotool key Return");
    EXPECT_EQ(waitFor("xdotool getwindowgeometry " + window + " | tail -1",
                      [](auto& s) { return s.find("1920x1080") != std::string::npos; }, 30)
                  .find("1920x1080") != std::string::npos,
              true)
        << geometry(window);
    // Escape while the entering transition still runs (a loaded machine can draw its last steps late) is not taken:
    // a person presses it again, and so does the test, a few times at most.
    std::string left;
    for (int attempt = 0; attempt < 3 && left != windowed; ++attempt) {
        focus();
        run("xdotool key Escape");
        left = waitFor("xdotool getwindowgeometry " + window + " | tail -1", [&](auto& s) { return s == windowed; }, 10);
    }
    EXPECT_EQ(left, windowed);

    // Alt+Down lowers the volume by the fine step (0.01): the stored volume after quitting says so (below).
    focus();
    run("xdotool key alt+Down");

    // The next subtitle (⌃⌥→: Super+Alt+Right on a PC keyboard) jumps to the next line's start.
    focus();
    const double at = position();
    run("xdotool key super+alt+Right");
    const auto jumped = waitFor("playerctl -p tavren position", [&](auto& s) {
        return !s.empty() && std::isdigit(static_cast<unsigned char>(s[0])) && std::stod(s) > at + 1;
    }, 20);
    const double next = std::ceil((at + 0.5) / 10) * 10;
    EXPECT_NEAR(std::stod(jumped), next, 0.6) << "from " << at;

    // Ctrl+N opens a second, empty player window.
    focus();
    const int before2 = visibleWindows();
    run("xdotool key ctrl+n");
    waitFor("true", [&](auto&) { return visibleWindows() > before2; }, 20);
    EXPECT_EQ(visibleWindows(), before2 + 1);

    // Ctrl+W closes the focused (first) window.
    focus();
    run("xdotool key ctrl+w");
    const auto remaining = waitFor("xdotool search --onlyvisible --pid " + std::to_string(pid),
                                   [&](auto& s) { return s.find(window) == std::string::npos; }, 20);
    EXPECT_EQ(remaining.find(window), std::string::npos) << remaining;

    // Ctrl+M minimises the second window: with no window manager to iconify it, it leaves the screen.
    const auto second = remaining.substr(0, remaining.find('\n'));
    ASSERT_FALSE(second.empty());
    run("xdotool windowfocus --sync " + second);
    run("xdotool key ctrl+m");
    EXPECT_NE(waitFor("xwininfo -id " + second + " | grep 'Map State'",
                      [](auto& s) { return s.find("IsUnMapped") != std::string::npos; }, 20)
                  .find("IsUnMapped"),
              std::string::npos);
    run("dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tavren /org/mpris/MediaPlayer2 "
        "org.mpris.MediaPlayer2.Quit");
    EXPECT_EQ(exitStatus(), 0) << log();
    const auto volume = run("python3 -c " + shellQuoted("import plistlib,sys; print(plistlib.load(open(sys.argv[1], "
                                                        "'rb'))['Tavren_volume'])") +
                            " " + shellQuoted(settingsFile().string()));
    EXPECT_NEAR(std::stod(volume), 0.49, 0.0001) << volume;
}

// File ▸ Open URL… (Ctrl+U) over a playing film: the dialog stands over the middle of the player window, an address
// typed into it opens on Return, and Escape cancels it with the film still playing.
TEST_F(ShellOnScreen, TheOpenURLDialogIsCentredOverThePlayerReturnOpensAndEscapeCancels) {
    const auto media = folder / "first.mp4";
    fs::copy_file(fixture, media);
    const auto other = folder / "second.mp4";
    fs::copy_file(fixture, other);
    // The address opened before, in the dialog's history: one typed letter completes it (a long text typed by
    // xdotool on a loaded machine can gain auto-repeated letters).
    fs::create_directories(folder / "data" / "Tavren");
    run("python3 -c " + shellQuoted("import plistlib,sys; plistlib.dump(sys.argv[2:], open(sys.argv[1], 'wb'))") + " " +
        shellQuoted((folder / "data" / "Tavren" / "InetHistories").string()) + " " +
        shellQuoted("file://" + other.string()) + " http://127.0.0.1:9/refused.mp4");
    ASSERT_TRUE(startProgram(" " + shellQuoted(media.string())));
    ASSERT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }), "Playing") << log();
    const auto window = playerWindow();
    ASSERT_FALSE(window.empty()) << log();
    const auto frameOf = [&](const std::string& w) {
        const auto geometry = run("xdotool getwindowgeometry --shell " + w);
        auto value = [&](const std::string& key) {
            auto at = geometry.find(key + "=");
            return at == std::string::npos ? -1 : std::stoi(geometry.substr(at + key.size() + 1));
        };
        return std::array<int, 4>{value("X"), value("Y"), value("WIDTH"), value("HEIGHT")};
    };
    const auto dialog = [&] {
        return waitFor("xdotool search --onlyvisible --name '^Open URL$' | head -1",
                       [](auto& s) { return !s.empty() && std::all_of(s.begin(), s.end(), ::isdigit); }, 20);
    };
    const auto gone = [&] {
        return waitFor("xdotool search --onlyvisible --name '^Open URL$'", [](auto& s) { return s.empty(); }, 20).empty();
    };
    const auto openDialog = [&] {
        run("xdotool windowfocus --sync " + window);
        run("xdotool key ctrl+u");
        return dialog();
    };

    // Centred over the player window (a few pixels of rounding aside), not at a corner of the screen.
    auto shown = openDialog();
    ASSERT_FALSE(shown.empty() || !std::all_of(shown.begin(), shown.end(), ::isdigit)) << "Ctrl+U showed no dialog\n"
                                                                                       << log();
    const auto outer = frameOf(window), inner = frameOf(shown);
    EXPECT_NEAR(inner[0] + inner[2] / 2.0, outer[0] + outer[2] / 2.0, 4) << run("xdotool getwindowgeometry " + shown);
    EXPECT_NEAR(inner[1] + inner[3] / 2.0, outer[1] + outer[3] / 2.0, 4) << run("xdotool getwindowgeometry " + shown);

    // Return opens the typed address in the player window.
    run("xdotool windowfocus --sync " + shown);
    run("xdotool type f");
    run("xdotool key Return");
    EXPECT_TRUE(gone()) << "Return left the dialog open";
    EXPECT_NE(waitFor("xdotool getwindowname " + window, [](auto& s) { return s.find("second") != std::string::npos; },
                      30).find("second"),
              std::string::npos)
        << log();

    // Escape after an address was completed cancels: the dialog goes, nothing opens and the film plays on.
    ASSERT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }), "Playing") << log();
    shown = openDialog();
    ASSERT_FALSE(shown.empty() || !std::all_of(shown.begin(), shown.end(), ::isdigit)) << log();
    run("xdotool windowfocus --sync " + shown);
    run("xdotool type h");  // the refused address: opened, it would end the film with an error
    const size_t logged = log().size();
    run("xdotool key Escape");
    EXPECT_TRUE(gone()) << "Escape left the dialog open";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(log().substr(logged).find("opening"), std::string::npos) << log();
    EXPECT_EQ(run("playerctl -p tavren status"), "Playing");
    EXPECT_NE(run("xdotool getwindowname " + window).find("second"), std::string::npos);

    run("xdotool windowfocus --sync " + window);
    run("xdotool key ctrl+q");
    EXPECT_EQ(exitStatus(), 0) << log();
}

// Started with nothing to open, the player shows an empty window (titled by the program) rather than running unseen;
// a file handed over by a second launch then plays in that window instead of a second one.
TEST_F(ShellOnScreen, ALaunchWithNothingToOpenShowsAnEmptyPlayerThatTakesTheNextFile) {
    ASSERT_TRUE(startProgram(""));
    const auto window = playerWindow();
    ASSERT_FALSE(window.empty()) << "no window after a launch without files\n" << log();
    EXPECT_EQ(waitFor("xdotool getwindowname " + window, [](auto& s) { return s == "Tavren"; }, 20), "Tavren");

    const auto media = folder / "handed.mp4";
    fs::copy_file(fixture, media);
    int status = -1;
    const auto out = run(shellQuoted(TAVREN_PROGRAM) + " " + shellQuoted(media.string()), &status);
    EXPECT_EQ(status, 0) << out;
    ASSERT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }), "Playing") << log();
    EXPECT_EQ(waitFor("xdotool getwindowname " + window, [](auto& s) { return s.find("handed") != std::string::npos; },
                      20).find("handed"),
              0u);
    // Still one player window: the empty one took the file.
    size_t windows = 0;
    for (pid_t pid : player.processTree()) {
        const auto found = run("xdotool search --onlyvisible --pid " + std::to_string(pid));
        for (char c : found) windows += c == '\n';
        if (!found.empty() && found.back() != '\n') ++windows;
    }
    EXPECT_EQ(windows, 1u) << log();

    run("xdotool windowfocus --sync " + window);
    run("xdotool key ctrl+q");
    EXPECT_EQ(exitStatus(), 0) << log();
}

// The menu bar is the application's: after a click into a tool window (the inspector, the preferences, the About
// window, the bug report, the bookmarks, the remote servers, and the modal Jump to Time and Open URL dialogs), which
// has no menu bar of its own, F10 opens the main menu's first menu there, and once Escape has closed it the main
// menu's keys still reach the program: Ctrl+Q quits.
TEST_F(ShellOnScreen, AfterAClickIntoAToolWindowF10AndTheMainMenusKeysStillReachTheProgram) {
    const auto media = folder / "clip.mp4";
    fs::copy_file(fixture, media);
    // The user's own keys for the commands whose menu items have none (Alt+Shift+Ctrl and a letter).
    run("python3 -c " +
        shellQuoted("import plistlib,sys; plistlib.dump({'Tavren_userShortcuts': {'showAboutPanel:0': "
                    "'\\u2325\\u21e7\\u2318a', 'sendBugReport:0': '\\u2325\\u21e7\\u2318y', 'editBookmarks:0': "
                    "'\\u2325\\u21e7\\u2318e', 'openRemoteServer:0': '\\u2325\\u21e7\\u2318r', 'seekToTime:0': "
                    "'\\u2325\\u21e7\\u2318j'}}, open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY)") +
        " " + shellQuoted(settingsFile().string()));
    const auto until = [](const std::function<bool()>& done, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    };
    struct Case {
        const char* name;
        const char* opener;  // the main menu's key that opens the tool window from the player window
    };
    for (const Case& c : {Case{"inspector", "ctrl+alt+i"}, Case{"preferences", "ctrl+comma"},
                          Case{"About window", "alt+shift+ctrl+a"}, Case{"bug report", "alt+shift+ctrl+y"},
                          Case{"bookmarks", "alt+shift+ctrl+e"}, Case{"remote servers", "alt+shift+ctrl+r"},
                          Case{"Jump to Time", "alt+shift+ctrl+j"}, Case{"Open URL", "ctrl+u"}}) {
        SCOPED_TRACE(c.name);
        fs::remove(folder / "rc");
        ASSERT_TRUE(startProgram(" " + shellQuoted(media.string())));
        ASSERT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }), "Playing") << log();
        const auto window = playerWindow();
        ASSERT_FALSE(window.empty()) << log();
        const pid_t pid = windowsProcess();
        ASSERT_NE(pid, 0);
        const auto visible = [&] { return visibleWindows(pid); };
        run("xdotool windowfocus --sync " + window);
        run("xdotool key " + std::string(c.opener));
        ASSERT_TRUE(until([&] { return visible().size() == 2; }, 20)) << "no " << c.name << " window\n" << log();
        std::string tool;
        for (const auto& w : visible())
            if (w != window) tool = w;
        // A click on the window's bottom-left corner, where no control is.
        const auto shell = run("xdotool getwindowgeometry --shell " + tool);
        auto value = [&](const std::string& key) {
            auto at = shell.find(key + "=");
            return at == std::string::npos ? 0 : std::stoi(shell.substr(at + key.size() + 1));
        };
        run("xdotool mousemove --sync " + std::to_string(value("X") + 4) + " " +
            std::to_string(value("Y") + value("HEIGHT") - 4) + " click 1");
        run("xdotool windowfocus --sync " + tool);

        // F10 opens the first menu of the bar (a new window of the player); Escape closes it.
        run("xdotool key F10");
        EXPECT_TRUE(until([&] { return visible().size() > 2; }, 20)) << "F10 opened no menu\n" << log();
        run("xdotool key Escape");
        EXPECT_TRUE(until([&] { return visible().size() == 2; }, 20)) << "Escape left the menu open\n" << log();

        // Ctrl+Q from the tool window quits, as from the player window.
        run("xdotool key ctrl+q");
        EXPECT_TRUE(until([&] { return fs::exists(folder / "rc"); }, 20)) << "Ctrl+Q did not quit\n" << log();
        EXPECT_EQ(exitStatus(), 0) << log();
        player.stop();
    }
}

// Alt is Option, held for the control panel's alternate gestures: pressed and released alone over the player window
// with its panel shown, it opens no menu of the mirrored bar (no popup window), and the next key (Space) still reaches
// the player and pauses it. F10 still opens the bar's first menu, and Escape closes it.
TEST_F(ShellOnScreen, ALoneAltOverThePanelOpensNoMenuAndF10StillDoes) {
    const auto window = startPlaying("alt.mp4");
    ASSERT_FALSE(window.empty()) << log();
    const pid_t pid = windowsProcess();
    ASSERT_NE(pid, 0);
    const auto visible = [&] { return visibleWindows(pid); };
    const auto status = [&](const std::string& wanted) {
        return waitFor("playerctl -p tavren status", [&](auto& s) { return s == wanted; }, 20);
    };
    run("xdotool windowfocus --sync " + window);
    run("xdotool key i");
    run("xdotool keydown alt");
    run("xdotool keyup alt");
    run("xdotool key space");
    EXPECT_EQ(status("Paused"), "Paused") << "Space after a lone Alt did not reach the player\n" << log();
    EXPECT_EQ(visible(), std::vector<std::string>{window}) << "a lone Alt opened a menu\n" << log();
    run("xdotool key F10");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (visible().size() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(visible().size(), 2u) << "F10 opened no menu\n" << log();
    run("xdotool key Escape");
    run("xdotool key space");
    EXPECT_EQ(status("Playing"), "Playing") << "Escape left the menu open\n" << log();
    EXPECT_EQ(visible(), std::vector<std::string>{window}) << log();
}

// With no window manager the inspector still floats: a click into the player window lying over it raises the player
// window, and the inspector stays on top of it.
TEST_F(ShellOnScreen, TheInspectorStaysAboveThePlayerWindowAClickRaises) {
    const auto media = folder / "clip.mp4";
    fs::copy_file(fixture, media);
    ASSERT_TRUE(player.start({"sh", "-c", environment + shellQuoted(TAVREN_PROGRAM) + " " + shellQuoted(media.string())},
                             folder / "tavren.log"));
    ASSERT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }), "Playing") << log();
    const auto window = playerWindow();
    ASSERT_FALSE(window.empty()) << log();
    pid_t pid = 0;
    for (pid_t p : player.processTree())
        if (p != player.pid() && !run("xdotool search --pid " + std::to_string(p)).empty()) pid = p;
    ASSERT_NE(pid, 0);
    run("xdotool windowfocus --sync " + window);
    run("xdotool key ctrl+alt+i");
    const auto two = waitFor("xdotool search --onlyvisible --pid " + std::to_string(pid),
                             [](auto& s) { return std::count(s.begin(), s.end(), '\n') >= 1; }, 20);
    std::string inspector;
    std::istringstream lines(two);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line != window) inspector = line;
    ASSERT_FALSE(inspector.empty()) << "no inspector window\n" << log();
    const auto shell = run("xdotool getwindowgeometry --shell " + inspector);
    auto value = [&](const std::string& key) {
        auto at = shell.find(key + "=");
        return at == std::string::npos ? 0 : std::stoi(shell.substr(at + key.size() + 1));
    };
    const int x = value("X") + 10, y = value("Y") + value("HEIGHT") / 2;
    // The player window laid over the inspector, then a click into the player window where the inspector is not.
    run("xdotool windowmove --sync " + window + " " + std::to_string(x - 20) + " " + std::to_string(y - 20));
    run("xdotool mousemove --sync " + std::to_string(x + 300) + " " + std::to_string(y + 200) + " click 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    run("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y));
    const auto under = run("xdotool getmouselocation --shell");
    EXPECT_NE(under.find("WINDOW=" + inspector), std::string::npos)
        << "the player window covers the inspector: " << under << "\n" << log();
    player.stop();
}

// A film with ASS subtitles beside it, then one with SRT subtitles, played in a home of the test's own, with the
// inspector and the preferences opened over them: the subtitle renderer's fonts are configured for the process, and
// the interface's fonts come from the system's configuration, so nothing of fontconfig's is written into the user's
// folders.
TEST_F(ShellOnScreen, PlayingASSSubtitlesWritesNoFontConfigurationIntoTheHome) {
    const auto media = folder / "clip.mp4";
    fs::copy_file(fixture, media);
    {
        std::ofstream ass(folder / "clip.ass");
        ass << "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\n\n[V4+ Styles]\n"
               "Format: Name, Fontname, Fontsize, PrimaryColour, BackColour, Bold, Italic, BorderStyle, Outline, "
               "Shadow, Alignment, MarginL, MarginR, MarginV\n"
               "Style: Default,DejaVu Sans,40,&H00FFFFFF,&H00000000,0,0,1,2,0,2,20,20,20\n\n[Events]\n"
               "Format: Layer, Start, End, Style, Text\nDialogue: 0,0:00:00.00,0:01:00.00,Default,All the time\n";
    }
    ASSERT_TRUE(startProgram(" " + shellQuoted(media.string())));
    ASSERT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }), "Playing") << log();
    const auto window = playerWindow();
    ASSERT_FALSE(window.empty()) << log();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The SRT film, handed over to the running player.
    const auto second = folder / "second.mp4";
    fs::copy_file(fixture, second);
    testsupport::writeFile(folder / "second.srt", "1\n00:00:00,000 --> 00:01:00,000\nAll the time too\n");
    run(shellQuoted(TAVREN_PROGRAM) + " " + shellQuoted(second.string()));
    EXPECT_NE(waitFor("xdotool getwindowname " + window, [](auto& s) { return s.find("second") != std::string::npos; },
                      30).find("second"),
              std::string::npos)
        << log();
    EXPECT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }), "Playing") << log();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The inspector and the preferences, each drawn with the interface's fonts.
    pid_t pid = 0;
    for (pid_t p : player.processTree())
        if (p != player.pid() && !run("xdotool search --pid " + std::to_string(p)).empty()) pid = p;
    ASSERT_NE(pid, 0);
    const auto windows = [&] {
        std::istringstream lines(run("xdotool search --onlyvisible --pid " + std::to_string(pid)));
        size_t count = 0;
        for (std::string line; std::getline(lines, line);) count += !line.empty();
        return std::to_string(count);
    };
    size_t open = 1;
    for (const char* opener : {"ctrl+alt+i", "ctrl+comma"}) {
        SCOPED_TRACE(opener);
        run("xdotool windowfocus --sync " + window);
        run("xdotool key " + std::string(opener));
        ++open;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (windows() != std::to_string(open) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(windows(), std::to_string(open)) << "the window did not open\n" << log();
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    run("xdotool windowfocus --sync " + window);
    run("xdotool key ctrl+q");
    EXPECT_EQ(exitStatus(), 0) << log();
    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename() == "fonts.conf" || entry.path().filename() == "fontconfig") {
            // fontconfig's own cache (XDG_CACHE_HOME or ~/.cache) is every program's; a configuration is not.
            const auto relative = fs::relative(entry.path(), folder).string();
            if (relative.find("cache") == std::string::npos) written.push_back(relative);
        }
    EXPECT_TRUE(written.empty()) << "written into the home: " << testing::PrintToString(written) << "\n" << log();
}

TEST_F(ShellOnScreen, ATruncatedSettingsFileIsRestoredAndAnAlertOnTheScreenSaysSo) {
    // The settings of an earlier run and the good copy that run kept beside them; then the file is cut short.
    const auto copy = settingsFile().string() + ".last-good";
    run("python3 -c " + shellQuoted("import plistlib,sys\nfor f in sys.argv[1:]: plistlib.dump({'Tavren_volume': 0.5, "
                                    "'Tavren_userMark': 'mine'}, open(f, 'wb'), fmt=plistlib.FMT_BINARY)") +
        " " + shellQuoted(settingsFile().string()) + " " + shellQuoted(copy));
    const auto whole = testsupport::readFile(settingsFile());
    ASSERT_GT(whole.size(), 40u);
    testsupport::writeFile(settingsFile(), whole.substr(0, whole.size() / 2));

    ASSERT_TRUE(startProgram(""));
    const auto visibleWindows = [&] {
        std::vector<std::string> windows;
        for (pid_t pid : player.processTree()) {
            std::istringstream found(run("xdotool search --onlyvisible --pid " + std::to_string(pid)));
            for (std::string line; std::getline(found, line);)
                if (!line.empty() && std::find(windows.begin(), windows.end(), line) == windows.end())
                    windows.push_back(line);
        }
        return windows;
    };
    // The player window and, over it, the alert.
    std::vector<std::string> windows;
    for (int i = 0; i < 300 && windows.size() < 2; ++i) {
        windows = visibleWindows();
        if (windows.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(windows.size(), 2u) << log();
    // Its words, as the alert's hook writes them when it puts the alert up.
    EXPECT_NE(log().find("Your settings were restored from their last good copy."), std::string::npos) << log();
    // The alert is the smaller of the two.
    const auto area = [&](const std::string& window) {
        const auto geometry = run("xdotool getwindowgeometry --shell " + window);
        auto value = [&](const std::string& key) {
            auto at = geometry.find(key + "=");
            return at == std::string::npos ? 0L : std::stol(geometry.substr(at + key.size() + 1));
        };
        return value("WIDTH") * value("HEIGHT");
    };
    const std::string alert = area(windows[0]) < area(windows[1]) ? windows[0] : windows[1];
    const std::string main = alert == windows[0] ? windows[1] : windows[0];
    EXPECT_GT(area(alert), 0);
    // The alert shows something (its words and button), not an empty box.
    const auto pixels = grab(alert, "alert.gray");
    ASSERT_FALSE(pixels.empty());
    const auto [darkest, lightest] = std::minmax_element(pixels.begin(), pixels.end(), [](char a, char b) {
        return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
    });
    EXPECT_GT(static_cast<unsigned char>(*lightest) - static_cast<unsigned char>(*darkest), 100);
    // Return answers it; the player window stays.
    run("xdotool windowfocus --sync " + alert);
    run("xdotool key Return");
    for (int i = 0; i < 100 && visibleWindows().size() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(visibleWindows().size(), 1u) << log();

    run("xdotool windowfocus --sync " + main);
    run("xdotool key ctrl+q");
    EXPECT_EQ(exitStatus(), 0) << log();
    // What the user set is back in the settings file, as another program reads it.
    EXPECT_EQ(run("python3 -c " + shellQuoted("import plistlib,sys; d=plistlib.load(open(sys.argv[1], 'rb'), "
                                              "fmt=plistlib.FMT_BINARY); print(d['Tavren_volume'], d['Tavren_userMark'])") +
                  " " + shellQuoted(settingsFile().string())),
              "0.5 mine");
}

// What the README tells a new user of Escape: in a window, the first press closes the film and leaves the emptied
// window up; a second press closes that window at once, which (with "Quit when the last window is closed", on by
// default) quits the player.
TEST_F(ShellOnScreen, EscapeClosesTheFilmAndASecondEscapeQuits) {
    const auto media = folder / "clip.mp4";
    fs::copy_file(fixture, media);
    ASSERT_TRUE(startProgram(" " + shellQuoted(media.string())));
    ASSERT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }), "Playing") << log();
    const auto window = playerWindow();
    ASSERT_FALSE(window.empty()) << log();
    run("xdotool windowfocus --sync " + window);
    run("xdotool key Escape");
    // The film is closed: nothing plays, the window is titled by the program again, and it stays up.
    EXPECT_EQ(waitFor("xdotool getwindowname " + window, [](auto& s) { return s == "Tavren"; }, 20), "Tavren") << log();
    EXPECT_NE(run("playerctl -p tavren status"), "Playing");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(fs::exists(folder / "rc")) << "the first Escape quit";
    EXPECT_NE(run("xdotool search --onlyvisible --name '^Tavren$'").find(window), std::string::npos);
    run("xdotool windowfocus --sync " + window);
    run("xdotool key Escape");
    EXPECT_EQ(exitStatus(), 0) << log();
}

// A subtitle file handed to the running player joins the film that plays (as a drop onto its window does): the film
// goes on, and the subtitle's box is drawn over it. With no film open, a subtitle file handed over opens nothing and
// an alert says that it needs a film.
TEST_F(ShellOnScreen, ASubtitleFileHandedOverJoinsThePlayingFilmAndAloneAnAlertSaysItNeedsAFilm) {
    const auto media = folder / "film.mp4";
    fs::copy_file(fixture, media);
    // A named subtitle file of another name than the film's (so that nothing loads it with the film), drawing one
    // large box of a colour the test picture does not have.
    const auto subtitle = folder / "handed over.ass";
    testsupport::writeFile(subtitle,
                           "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\n\n[V4+ Styles]\n"
                           "Format: Name, Fontname, Fontsize, PrimaryColour, BackColour, Bold, Italic, BorderStyle, "
                           "Outline, Shadow, Alignment, MarginL, MarginR, MarginV\n"
                           "Style: Default,DejaVu Sans,40,&H00F0C814,&H00000000,0,0,1,0,0,7,0,0,0\n\n[Events]\n"
                           "Format: Layer, Start, End, Style, Text\n"
                           "Dialogue: 0,0:00:00.00,0:10:00.00,Default,{\\pos(40,160)\\p1}m 0 0 l 560 0 560 160 0 160\n");
    ASSERT_TRUE(startProgram(" " + shellQuoted(media.string())));
    ASSERT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }), "Playing") << log();
    const auto window = playerWindow();
    ASSERT_FALSE(window.empty()) << log();
    const std::string title = run("xdotool getwindowname " + window);
    // The share of the window's pixels in the box's colour (red 20, green 200, blue 240).
    const auto boxShare = [&] {
        const auto geometry = run("xdotool getwindowgeometry --shell " + window);
        auto value = [&](const std::string& key) {
            auto at = geometry.find(key + "=");
            return at == std::string::npos ? 0 : std::stoi(geometry.substr(at + key.size() + 1));
        };
        const auto path = (folder / "box.rgb").string();
        run("ffmpeg -loglevel error -y -f x11grab -video_size " + std::to_string(value("WIDTH")) + "x" +
            std::to_string(value("HEIGHT")) + " -i " + display + "+" + std::to_string(value("X")) + "," +
            std::to_string(value("Y")) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + shellQuoted(path));
        const auto pixels = testsupport::readFile(path);
        size_t in = 0;
        for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
            const int r = uint8_t(pixels[i]), g = uint8_t(pixels[i + 1]), b = uint8_t(pixels[i + 2]);
            in += std::abs(r - 20) < 30 && std::abs(g - 200) < 30 && std::abs(b - 240) < 30;
        }
        return pixels.empty() ? 0.0 : double(in) / double(pixels.size() / 3);
    };
    double before = 0;
    for (int i = 0; i < 3; ++i) before = std::max(before, boxShare());

    int status = -1;
    const auto out = run(shellQuoted(TAVREN_PROGRAM) + " " + shellQuoted(subtitle.string()), &status);
    EXPECT_EQ(status, 0) << out;
    double after = 0;
    for (int i = 0; i < 100 && after < before + 0.15; ++i) {
        after = boxShare();
        if (after < before + 0.15) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_GT(after, before + 0.15) << "the subtitle is not drawn over the film (" << before << " before)\n" << log();
    // The same film plays on in the same window.
    EXPECT_EQ(run("xdotool getwindowname " + window), title);
    EXPECT_EQ(run("playerctl -p tavren status"), "Playing") << log();
    EXPECT_EQ(log().find("opening \"" + subtitle.string()), std::string::npos) << log();

    // Without a film: Escape closes it, the window stays, and the subtitle file handed over brings the alert.
    run("xdotool windowfocus --sync " + window);
    run("xdotool key Escape");
    ASSERT_EQ(waitFor("xdotool getwindowname " + window, [](auto& s) { return s == "Tavren"; }, 20), "Tavren") << log();
    run(shellQuoted(TAVREN_PROGRAM) + " " + shellQuoted(subtitle.string()), &status);
    EXPECT_EQ(status, 0);
    const auto visibleWindows = [&] {
        size_t count = 0;
        for (pid_t pid : player.processTree()) {
            std::istringstream found(run("xdotool search --onlyvisible --pid " + std::to_string(pid)));
            for (std::string line; std::getline(found, line);) count += !line.empty();
        }
        return count;
    };
    size_t windows = 0;
    for (int i = 0; i < 200 && windows < 2; ++i) {
        windows = visibleWindows();
        if (windows < 2) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(windows, 2u) << "no alert over the empty window\n" << log();
    EXPECT_NE(log().find("tavren: A subtitle file needs a film."), std::string::npos) << log();
    EXPECT_EQ(run("xdotool getwindowname " + window), "Tavren");
    run("xdotool key Return");
    run("xdotool windowfocus --sync " + window);
    run("xdotool key ctrl+q");
    EXPECT_EQ(exitStatus(), 0) << log();
}

// A film of a single picture ends the moment it starts; it stays on the screen, paused on that picture, where a
// longer film's end would have closed it.
TEST_F(ShellOnScreen, AOneFrameFilmStaysOnTheScreenShowingItsPicture) {
    const auto still = testsupport::fixture("playback/one_frame.mp4");
    ASSERT_TRUE(fs::exists(still)) << "missing fixture (scripts/make-fixtures.sh): " << still;
    const auto media = folder / "still.mp4";
    fs::copy_file(still, media);
    ASSERT_TRUE(startProgram(" " + shellQuoted(media.string())));
    std::string window;
    for (int i = 0; i < 300 && window.empty(); ++i) {
        window = playerWindow();
        if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(window.empty()) << log();
    // Well after its end: the window is still the film's and shows its picture (the test picture's colours, not the
    // empty window's grey).
    EXPECT_NE(waitFor("xdotool getwindowname " + window, [](auto& s) { return s.find("still") != std::string::npos; },
                      20).find("still"),
              std::string::npos)
        << log();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_NE(run("xdotool getwindowname " + window).find("still"), std::string::npos) << "the film was closed\n" << log();
    const auto pixels = grab(window, "still.gray");
    ASSERT_FALSE(pixels.empty());
    std::array<size_t, 8> levels{};
    for (char c : pixels) ++levels[static_cast<unsigned char>(c) / 32];
    const size_t busiest = *std::max_element(levels.begin(), levels.end());
    EXPECT_LT(busiest, pixels.size() * 3 / 4) << "one flat colour: the picture is not shown";
    EXPECT_NE(run("playerctl -p tavren status"), "Playing");
    run("xdotool windowfocus --sync " + window);
    run("xdotool key ctrl+q");
    EXPECT_EQ(exitStatus(), 0) << log();
}

// The desktop entry matches the program's windows to itself (their class is its StartupWMClass), and names the
// icon the installation puts in every size the desktop asks for, a scalable one included.
TEST_F(ShellOnScreen, TheDesktopEntryNamesTheWindowsClassAndItsIconsSizes) {
    const std::string entry = testsupport::readFile(fs::path(TAVREN_SOURCE_DIR) / "resources/com.tavren.Tavren.desktop");
    const auto value = [&](const std::string& key) {
        const auto at = entry.find("\n" + key + "=");
        if (at == std::string::npos) return std::string();
        const auto from = at + key.size() + 2;
        return entry.substr(from, entry.find('\n', from) - from);
    };
    ASSERT_FALSE(value("StartupWMClass").empty()) << entry;
    const auto media = folder / "clip.mp4";
    fs::copy_file(fixture, media);
    ASSERT_TRUE(startProgram(" " + shellQuoted(media.string())));
    ASSERT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }), "Playing") << log();
    const auto window = playerWindow();
    ASSERT_FALSE(window.empty()) << log();
    // WM_CLASS(STRING) = "instance", "Class"
    const auto wmClass = run("xprop -id " + window + " WM_CLASS");
    const auto last = wmClass.rfind('"'), first = wmClass.rfind('"', last - 1);
    ASSERT_NE(first, std::string::npos) << wmClass;
    EXPECT_EQ(wmClass.substr(first + 1, last - first - 1), value("StartupWMClass")) << wmClass;
    EXPECT_EQ(value("Icon"), "com.tavren.Tavren");
    const std::string lists = testsupport::readFile(fs::path(TAVREN_SOURCE_DIR) / "CMakeLists.txt");
    for (const char* size : {"48x48", "128x128", "256x256", "scalable"})
        EXPECT_NE(lists.find("share/icons/hicolor/" + std::string(size) + "/apps"), std::string::npos) << size;
    run("xdotool windowfocus --sync " + window);
    run("xdotool key ctrl+q");
    EXPECT_EQ(exitStatus(), 0) << log();
}

// On the X display alone (no window manager), Alt+Shift+Right and Alt+Shift+Left seek by the interval the Playback
// menu names beside those keys ("Forward 20 sec.", the third interval), Alt+Right and Alt+Left by the second one.
TEST_F(ShellOnScreen, AltShiftArrowsSeekTheIntervalTheMenuNamesBesideThem) {
    storeSettings("{'Tavren_seekInterval1': 5, 'Tavren_seekInterval2': 20}");
    const auto window = startPlaying("clip.mp4");
    ASSERT_FALSE(window.empty()) << log();
    run("xdotool windowfocus --sync " + window);
    run("xdotool key space");
    ASSERT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Paused"; }, 20), "Paused");
    struct Case {
        const char* keys;
        double by;
    };
    for (const Case& c : {Case{"alt+shift+Right", 20}, Case{"alt+Right", 5}, Case{"alt+shift+Left", -20}}) {
        double before = -1;
        // The position stands still while paused: read it until two reads agree.
        waitFor("true", [&](auto&) {
            const double a = position();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            before = position();
            return a >= 0 && std::fabs(a - before) < 0.01;
        }, 20);
        ASSERT_GE(before, 0);
        run("xdotool windowfocus --sync " + window);
        run(std::string("xdotool key ") + c.keys);
        // A quick seek lands on the key frame at or after its target (one every 2 s).
        const double target = std::max(0.0, before + c.by);
        const auto moved = waitFor("playerctl -p tavren position", [&](auto& s) {
            return !s.empty() && std::isdigit(static_cast<unsigned char>(s[0])) && std::fabs(std::stod(s) - before) > 1;
        }, 20);
        ASSERT_FALSE(moved.empty()) << c.keys;
        EXPECT_GE(std::stod(moved), target - 0.6) << c.keys << " from " << before;
        EXPECT_LE(std::stod(moved), target + 2.6) << c.keys << " from " << before;
    }
    run("dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tavren /org/mpris/MediaPlayer2 "
        "org.mpris.MediaPlayer2.Quit");
    EXPECT_EQ(exitStatus(), 0) << log();
}
