// The real `tavren` program on a real X display: an Xvfb server, a PulseAudio daemon with a null sink and a private
// session bus, all started here and stopped by their PIDs. Preferences (⌘, that is Ctrl+,) opens on the page stored
// before launch; each page is shown by a click on its toolbar item and grabbed (PNG files in the test's folder);
// controls changed by real clicks and keys are in the settings file, read back by python3's plistlib, after ⌘Q; on
// the keyboard page the recorder takes ⌘Q while the player keeps running.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "../../../../platform/system/tests/OnScreenSession.h"
#include "platform/testsupport/TestProcess.h"
#include "platform/testsupport/TestSupport.h"

namespace {

namespace fs = std::filesystem;

using systemtests::shellQuoted;

// Where the toolbar items and the rows sit in the window (points = pixels at scale 1): the band is 54 high, items
// 61 wide from x 8; a page's rows run from its top.
// The host shows the main menu as a menu bar at the top of every window (18 pixels here).
constexpr int kMenuBar = 18;
constexpr int kBand = 54;
int itemX(int index) { return 8 + 61 * index + 30; }
constexpr int kItemY = kMenuBar + kBand / 2;
// A point of the shown page (its y from the page's top) in the window.
int pageY(int y) { return kMenuBar + kBand + y; }

const char* kPages[] = {"general", "mediaOpen", "video", "audio", "subtitle", "playlist",
                        "fullScreen", "playback", "keyboard", "mouse", "defaultApp"};

class PreferencesOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(TAVREN_PROGRAM)) << TAVREN_PROGRAM;
        fixture = testsupport::fixture("airplay/clip_60s.mp4");
        ASSERT_TRUE(fs::exists(fixture)) << "missing fixture (scripts/make-fixtures.sh): " << fixture;
        folder = testsupport::makeTempDir("prefs-e2e");
        std::string error;
        ASSERT_TRUE(screen.start(folder, &error)) << error;
        display = screen.display();
        environment = screen.environment() + "QT_SCALE_FACTOR=1 ";
    }
    void TearDown() override {
        player.stop();
        screen.stop();
    }
    std::string run(const std::string& command) { return screen.run("QT_SCALE_FACTOR=1 " + command); }
    template <typename Predicate>
    std::string waitFor(const std::string& command, Predicate ok, double seconds = 60) {
        return screen.waitFor(command, ok, seconds);
    }
    // The visible X window whose name is the title.
    std::string windowNamed(const std::string& title) {
        return waitFor("xdotool search --onlyvisible --name '^" + title + "$' | head -1",
                       [](const std::string& s) { return !s.empty() && std::all_of(s.begin(), s.end(), ::isdigit); }, 30);
    }
    std::map<std::string, int> geometry(const std::string& window) {
        const auto text = run("xdotool getwindowgeometry --shell " + window);
        std::map<std::string, int> values;
        for (const char* key : {"X", "Y", "WIDTH", "HEIGHT"}) {
            auto at = text.find(std::string(key) + "=");
            values[key] = at == std::string::npos ? 0 : std::stoi(text.substr(at + std::strlen(key) + 1));
        }
        return values;
    }
    // Grabs the window (its part on the screen) into a PNG kept in the test's output folder
    // ("preferences-screens" in the folder the test runs in); the file's size (0 when nothing was written).
    size_t grab(const std::string& window, const std::string& name) {
        auto g = geometry(window);
        g["X"] = std::max(0, g["X"]);
        g["Y"] = std::max(0, g["Y"]);
        g["WIDTH"] = std::min(g["WIDTH"], 1920 - g["X"]);
        g["HEIGHT"] = std::min(g["HEIGHT"], 1080 - g["Y"]);
        const auto shots = fs::current_path() / "preferences-screens";
        fs::create_directories(shots);
        const auto path = shots / (name + ".png");
        run("ffmpeg -loglevel error -y -f x11grab -video_size " + std::to_string(g["WIDTH"]) + "x" +
            std::to_string(g["HEIGHT"]) + " -i " + display + "+" + std::to_string(g["X"]) + "," + std::to_string(g["Y"]) +
            " -frames:v 1 " + shellQuoted(path.string()));
        std::error_code error;
        return fs::exists(path) ? static_cast<size_t>(fs::file_size(path, error)) : 0;
    }
    void click(const std::string& window, int x, int y) {
        run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::string setting(const std::string& key) {
        return run("python3 -c " +
                   shellQuoted("import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); print(repr(d.get(sys.argv[2])))") +
                   " " + shellQuoted(settingsFile().string()) + " " + key);
    }
    fs::path settingsFile() const { return screen.settingsFile(); }
    int exitStatus() { return systemtests::OnScreenSession::exitStatus(folder / "rc"); }
    bool running() { return testsupport::readFile(folder / "rc").empty(); }

    fs::path fixture, folder;
    std::string display, environment;
    systemtests::OnScreenSession screen;
    testsupport::TestProcess player;
};

}  // namespace

TEST_F(PreferencesOnScreen, PagesShowTakeClicksAndKeysAndKeepWhatTheUserSet) {
    // The settings of an earlier run: the preferences were last on the playback page; a seek interval of 42.
    run("python3 -c " + shellQuoted("import plistlib,sys; plistlib.dump({'Tavren_preferencesPage': 'playback', "
                                    "'Tavren_seekInterval1': 42, 'Tavren_transparentTitleBar': False}, "
                                    "open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY)") +
        " " + shellQuoted(settingsFile().string()));
    const auto media = folder / "clip.mp4";
    fs::copy_file(fixture, media);
    ASSERT_TRUE(player.start({"sh", "-c", environment + shellQuoted(TAVREN_PROGRAM) + " " + shellQuoted(media.string()) +
                                              "; echo $? > " + shellQuoted((folder / "rc").string())},
                             folder / "tavren.log"));
    const auto log = [&] { return testsupport::readFile(folder / "tavren.log"); };
    ASSERT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }), "Playing") << log();
    const auto playerWindow = screen.programWindow(player);
    ASSERT_FALSE(playerWindow.empty()) << log();
    run("xdotool windowfocus --sync " + playerWindow);
    run("xdotool key ctrl+comma");

    // It opens on the stored page: the window is titled with the page's label.
    auto window = windowNamed("Playback");
    ASSERT_FALSE(window.empty()) << log() << run("xdotool search --onlyvisible --name . getwindowname %@");
    EXPECT_EQ(geometry(window)["WIDTH"], 760);
    run("xdotool windowfocus --sync " + window);

    // Every page: a click on its toolbar item shows it (the window takes its title), and it is grabbed.
    const char* titles[] = {"General", "Media Open", "Video", "Audio", "Subtitle", "Playlist",
                            "Full Screen", "Playback", "Keyboard", "Mouse", "Default App"};
    for (int i = 0; i < 11; ++i) {
        const int index = i < 8 ? i : i + 1;  // AirPlay sits after playback (the product installs its controller)
        click(window, itemX(index), kItemY);
        auto shown = waitFor("xdotool getwindowname " + window, [&](const std::string& s) { return s == titles[i]; }, 10);
        EXPECT_EQ(shown, titles[i]);
        EXPECT_GT(grab(window, std::string("page-") + kPages[i]), 1000u) << kPages[i];
    }
    EXPECT_EQ(setting("Tavren_preferencesPage"), "'defaultApp'");
    click(window, itemX(8), kItemY);
    EXPECT_EQ(waitFor("xdotool getwindowname " + window, [](const std::string& s) { return s == "AirPlay"; }, 10), "AirPlay");
    EXPECT_GT(grab(window, "page-airPlay"), 1000u);

    // General: the first check box under the theme (transparent title bar) by a click.
    click(window, itemX(0), kItemY);
    waitFor("xdotool getwindowname " + window, [](const std::string& s) { return s == "General"; }, 10);
    click(window, 285 + 8, pageY(20 + 24 + 28 + 10));
    grab(window, "general-after-click");

    // Playback: the medium seek interval (third row) typed over.
    click(window, itemX(7), kItemY);
    waitFor("xdotool getwindowname " + window, [](const std::string& s) { return s == "Playback"; }, 10);
    const int mediumY = pageY(20 + 24 + 28 + 12);
    click(window, 285 + 45, mediumY);
    run("xdotool key --clearmodifiers ctrl+a BackSpace BackSpace BackSpace 7 5 Return");
    grab(window, "playback-after-typing");

    // Keyboard: the recorder takes ⌘Q (Ctrl+Q) and the player keeps running; the next key replaces it; a click
    // elsewhere ends the edit and stores the override.
    click(window, itemX(9), kItemY);
    ASSERT_EQ(waitFor("xdotool getwindowname " + window, [](const std::string& s) { return s == "Keyboard"; }, 10), "Keyboard");
    const int firstItemY = pageY(110 + 22 + 11);  // the row under the first group's title
    click(window, 20 + 460 + 90, firstItemY);
    run("xdotool key ctrl+q");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_TRUE(running()) << "⌘Q quit instead of being recorded\n" << log();
    grab(window, "keyboard-recorded");
    // Space is recorded too: the movie keeps playing.
    run("xdotool key space");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(run("playerctl -p tavren status"), "Playing");
    run("xdotool key ctrl+shift+j");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    click(window, 100, pageY(80 + 11));  // the search field: the recorder ends editing
    grab(window, "keyboard-committed");

    // ⌘Q now quits (from the player window), and what was changed is in the settings file.
    run("xdotool windowfocus --sync " + playerWindow);
    run("xdotool key ctrl+q");
    ASSERT_EQ(exitStatus(), 0) << log();
    EXPECT_EQ(setting("Tavren_transparentTitleBar"), "True");
    EXPECT_EQ(setting("Tavren_seekInterval1"), "75");
    const auto shortcuts = setting("Tavren_userShortcuts");
    EXPECT_NE(shortcuts.find("'showAboutPanel:0': '⇧⌘j'"), std::string::npos) << shortcuts;
    EXPECT_EQ(shortcuts.find("⌘Q"), std::string::npos) << shortcuts;
}
