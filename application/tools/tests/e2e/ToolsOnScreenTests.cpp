// The real `tavren` program on a real X display (Xvfb, a PulseAudio null sink and a private session bus, all started
// here and stopped by their PIDs): the inspector opens and closes from its key, opens with its strip and its chosen
// panel in sight (the screens kept as PNGs), Space in the inspector pauses the main window, its panel buttons switch
// panels when clicked (the media panel lists the movie's rows), it follows the focused player window, and neither it
// nor the bug report form carries a menu bar; File ▸ New gives a titled window cascaded from the first; a bookmark
// added from the Playback menu's key is still listed after a restart, where a double click seeks to it; and the About
// window, with no window manager to frame it, closes with Escape, Ctrl+W and a close button of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/testsupport/OnScreenSession.h"
#include "platform/coreaudio/PulseAudioServer.h"
#include "platform/testsupport/TestProcess.h"
#include "platform/testsupport/TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& text) { return testsupport::shellQuoted(text); }

class ToolsOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(TAVREN_PROGRAM)) << TAVREN_PROGRAM;
        const auto fixture = testsupport::fixture("airplay/clip_60s.mp4");
        ASSERT_TRUE(fs::exists(fixture)) << "missing fixture (scripts/make-fixtures.sh): " << fixture;
        folder = testsupport::makeTempDir("tools-e2e");
        media = folder / "movie.mp4";
        fs::copy_file(fixture, media);
        std::string error;
        ASSERT_TRUE(session.start(folder, &error)) << error;
        display = session.display();
        environment = session.environment();
        pulse = &session.pulse();
        // The user's own keys for the two bookmark commands, the bug report, About and Jump to Time (the menu's items
        // have none).
        run("python3 -c " +
            quoted("import plistlib,sys; plistlib.dump({'Tavren_userShortcuts': {'addBookmark:0': '\\u2325\\u21e7\\u2318b', "
                   "'editBookmarks:0': '\\u2325\\u21e7\\u2318e', 'sendBugReport:0': '\\u2325\\u21e7\\u2318y', 'showAboutPanel:0': '\\u2325\\u21e7\\u2318a', 'seekToTime:0': '\\u2325\\u21e7\\u2318j'}}, open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY)") +
            " " + quoted((folder / "config/Tavren/com.tavren.Tavren.plist").string()));
    }
    void TearDown() override {
        player.stop();
        session.stop();
    }
    std::string run(const std::string& command) { return session.run(command); }
    template <typename Predicate>
    bool waitUntil(Predicate ok, double seconds = 60) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            if (ok()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    std::string status() { return run("playerctl -p tavren status"); }
    double position() {
        try {
            return std::stod(run("playerctl -p tavren position"));
        } catch (...) {
            return -1;
        }
    }
    // The program's visible X windows, in stacking order of xdotool's answer.
    // Whether the player gave the keyboard focus to this window: keys typed before that reach the one that had it.
    bool takesTheFocus(const std::string& window) {
        return waitUntil([&] { return run("xdotool getwindowfocus") == window; }, 20);
    }
    std::vector<std::string> windows() {
        std::vector<std::string> out;
        for (pid_t pid : player.processTree()) {
            std::istringstream lines(run("xdotool search --onlyvisible --pid " + std::to_string(pid)));
            for (std::string line; std::getline(lines, line);)
                if (!line.empty() && std::all_of(line.begin(), line.end(), ::isdigit)) out.push_back(line);
        }
        return out;
    }
    bool launch() {
        if (!player.start({"sh", "-c", environment + quoted(TAVREN_PROGRAM) + " " + quoted(media.string())},
                          folder / "tavren.log"))
            return false;
        return waitUntil([&] { return status() == "Playing"; }) && waitUntil([&] { return windows().size() == 1; });
    }
    int geometry(const std::string& window, const std::string& key) {
        const auto text = run("xdotool getwindowgeometry --shell " + window);
        auto at = text.find(key + "=");
        return at == std::string::npos ? -1 : std::stoi(text.substr(at + key.size() + 1));
    }
    // The share of lit pixels in the window's area of the screen.
    double litShare(const std::string& window) {
        const auto path = (folder / "grab.gray").string();
        run("ffmpeg -loglevel error -y -f x11grab -video_size " + std::to_string(geometry(window, "WIDTH")) + "x" +
            std::to_string(geometry(window, "HEIGHT")) + " -i " + display + "+" +
            std::to_string(geometry(window, "X")) + "," + std::to_string(geometry(window, "Y")) +
            " -frames:v 1 -f rawvideo -pix_fmt gray " + quoted(path));
        const auto pixels = testsupport::readFile(path);
        if (pixels.empty()) return 0;
        const auto lit = std::count_if(pixels.begin(), pixels.end(), [](char c) { return static_cast<unsigned char>(c) > 24; });
        return double(lit) / double(pixels.size());
    }
    // The lines of text in a part of the screen: bands of pixel rows holding bright (text) pixels, at least 4 rows
    // high, in a grab of that part.
    int textLines(int x, int y, int width, int height) {
        const auto path = (folder / "lines.gray").string();
        run("ffmpeg -loglevel error -y -f x11grab -video_size " + std::to_string(width) + "x" + std::to_string(height) +
            " -i " + display + "+" + std::to_string(x) + "," + std::to_string(y) +
            " -frames:v 1 -f rawvideo -pix_fmt gray " + quoted(path));
        const auto pixels = testsupport::readFile(path);
        if (pixels.size() != size_t(width) * size_t(height)) return -1;
        int lines = 0, band = 0;
        for (int row = 0; row <= height; ++row) {
            int bright = 0;
            for (int column = 0; row < height && column < width; ++column)
                bright += static_cast<unsigned char>(pixels[size_t(row) * size_t(width) + size_t(column)]) > 150;
            if (bright >= 2) {
                ++band;
            } else {
                lines += band >= 4;
                band = 0;
            }
        }
        return lines;
    }
    std::string log() { return testsupport::readFile(folder / "tavren.log"); }
    // The height of the window once it holds for half a second (a window is laid out after it is mapped and passes
    // through other heights on the way), or the last one seen.
    int settledHeight(const std::string& window) {
        int settled = 0;
        waitUntil([&] {
            const int height = geometry(window, "HEIGHT");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return (settled = geometry(window, "HEIGHT")) == height && height >= 84;
        }, 15);
        return settled;
    }
    // A click on one of the inspector's panel buttons (media, video, audio, subtitle, playlist), side by side in the
    // top bar.
    // A click in a window that is not key only activates it, and the X server can report the focus moved before the
    // player has handled the activation: a click that changed nothing is given again (at most three times), once
    // the window is surely key.
    bool clickPanelButton(const std::string& inspector, int index, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            run("xdotool windowfocus --sync " + inspector);
            const int x = geometry(inspector, "X") + 8 + index * 28 + 12;
            const int y = geometry(inspector, "Y") + 14;
            run("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1");
            if (waitUntil(done, attempt == 2 ? 20 : 8)) return true;
        }
        return false;
    }
    // The panel the inspector opens with, as the settings remember it.
    void rememberInspectorPanel(const std::string& panel) {
        run("python3 -c " +
            quoted("import plistlib,sys; p=sys.argv[1]; d=plistlib.load(open(p,'rb')); d['Tavren_inspectorPanel']=sys.argv[2]; "
                   "plistlib.dump(d, open(p,'wb'), fmt=plistlib.FMT_BINARY)") +
            " " + quoted((folder / "config/Tavren/com.tavren.Tavren.plist").string()) + " " + quoted(panel));
    }
    // Media ▸ Show Inspector from its key in the player window: the inspector's X window, or "" when none came.
    std::string showInspector(const std::string& playerWindow) {
        run("xdotool windowfocus --sync " + playerWindow);
        run("xdotool key ctrl+alt+i");
        if (!waitUntil([&] { return windows().size() == 2; }, 20)) return "";
        for (const auto& w : windows())
            if (w != playerWindow) return w;
        return "";
    }

    fs::path folder, media;
    testsupport::OnScreenSession session;
    std::string display, environment;
    platform::PulseAudioServer* pulse = nullptr;
    testsupport::TestProcess player;
};

}  // namespace

TEST_F(ToolsOnScreen, TheInspectorOpensBesideThePlayerAndSpaceThereControlsIt) {
    ASSERT_TRUE(launch()) << log();
    const auto playerWindow = windows().front();
    const auto inspector = showInspector(playerWindow);
    ASSERT_FALSE(inspector.empty()) << log();
    EXPECT_EQ(run("xdotool getwindowname " + inspector), run("xdotool getwindowname " + playerWindow));
    EXPECT_GT(litShare(inspector), 0.01) << "the inspector shows nothing";

    // Space in the inspector pauses the main window.
    run("xdotool windowfocus --sync " + inspector);
    run("xdotool key space");
    EXPECT_TRUE(waitUntil([&] { return status() == "Paused"; }, 20)) << status();

    // The same key now hides it: the item read Hide Inspector.
    run("xdotool windowfocus --sync " + playerWindow);
    run("xdotool key ctrl+alt+i");
    EXPECT_TRUE(waitUntil([&] { return windows().size() == 1; }, 20));

    // File ▸ New: a second, empty player, titled with its document's name and cascaded from the first one, on the
    // screen.
    run("xdotool key ctrl+n");
    ASSERT_TRUE(waitUntil([&] { return windows().size() == 2; }, 20)) << log();
    std::string empty;
    for (const auto& w : windows())
        if (w != playerWindow) empty = w;
    EXPECT_TRUE(waitUntil([&] { return run("xdotool getwindowname " + empty) == "Untitled"; }, 10))
        << run("xdotool getwindowname " + empty);
    std::istringstream screen(run("xdotool getdisplaygeometry"));
    int screenWidth = 0, screenHeight = 0;
    screen >> screenWidth >> screenHeight;
    EXPECT_EQ(geometry(empty, "X"), geometry(playerWindow, "X") + 22);
    EXPECT_LE(geometry(empty, "Y") + geometry(empty, "HEIGHT"), screenHeight);
}

TEST_F(ToolsOnScreen, TheInspectorFollowsTheFocusedWindowAndItsPanelButtonsSwitchPanels) {
    // Each opened file gets a window of its own.
    run("python3 -c " +
        quoted("import plistlib,sys; p=sys.argv[1]; d=plistlib.load(open(p,'rb')); d['Tavren_opensInNewDocument']=True; "
               "plistlib.dump(d, open(p,'wb'), fmt=plistlib.FMT_BINARY)") +
        " " + quoted((folder / "config/Tavren/com.tavren.Tavren.plist").string()));
    ASSERT_TRUE(launch()) << log();
    const auto first = windows().front();
    const auto inspector = showInspector(first);
    ASSERT_FALSE(inspector.empty()) << log();
    const auto firstTitle = run("xdotool getwindowname " + first);
    EXPECT_EQ(run("xdotool getwindowname " + inspector), firstTitle);

    // With no panel shown the X window holds only the inspector's bars, 84 points, with no menu bar above them; the
    // panel buttons sit side by side in the top bar, and a panel opens below the bars.
    const int bare = settledHeight(inspector);
    ASSERT_EQ(bare, 84) << "something above the inspector's bars";
    auto clickPanelButton = [&](int index, const std::function<bool()>& done) {
        return this->clickPanelButton(inspector, index, done);
    };
    // The top of the panel area, in grey levels.
    auto panelArea = [&] {
        const auto path = (folder / "panel.gray").string();
        run("ffmpeg -loglevel error -y -f x11grab -video_size 400x60 -i " + display + "+" +
            std::to_string(geometry(inspector, "X")) + "," + std::to_string(geometry(inspector, "Y") + 85) +
            " -frames:v 1 -f rawvideo -pix_fmt gray " + quoted(path));
        return testsupport::readFile(path);
    };
    auto differing = [](const std::string& a, const std::string& b) {
        if (a.size() != b.size() || a.empty()) return size_t(0);
        size_t changed = 0;
        for (size_t i = 0; i < a.size(); ++i) changed += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i]))) > 24;
        return changed;
    };

    // the media panel
    ASSERT_TRUE(clickPanelButton(0, [&] { return geometry(inspector, "HEIGHT") > bare + 40; }))
        << "no panel opened: " << geometry(inspector, "HEIGHT") << " high, " << bare << " before";
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the fade
    const int mediaHeight = geometry(inspector, "HEIGHT");
    // The media panel's rows show below the bars: its title, the movie's title and file, its video and audio tracks
    // and the two buttons, each a line of text.
    int mediaLines = 0;
    EXPECT_TRUE(waitUntil([&] {
        mediaLines = textLines(geometry(inspector, "X"), geometry(inspector, "Y") + 85,
                               geometry(inspector, "WIDTH"), mediaHeight - 85);
        return mediaLines >= 6;
    }, 10)) << "the media panel shows " << mediaLines << " lines";
    const auto mediaPanel = panelArea();
    // the playlist panel in its place
    EXPECT_TRUE(clickPanelButton(4, [&] { return differing(panelArea(), mediaPanel) > 400; }))
        << "the panel area still shows the media panel";
    EXPECT_TRUE(waitUntil([&] { return geometry(inspector, "HEIGHT") != mediaHeight; }, 20));
    EXPECT_GT(geometry(inspector, "HEIGHT"), bare);

    // A second window, from a second launch, becomes main when focused: the inspector takes its title, and the
    // first one's back when that is focused again.
    const auto other = folder / "other.mp4";
    fs::copy_file(media, other);
    run(quoted(TAVREN_PROGRAM) + " " + quoted(other.string()));
    ASSERT_TRUE(waitUntil([&] { return windows().size() == 3; }, 30)) << log();
    std::string second;
    for (const auto& w : windows())
        if (w != first && w != inspector) second = w;
    // Focused (again, should the window that is still opening take the focus back), the window lends the inspector
    // its title.
    auto followed = [&](const std::string& window) {
        const auto title = run("xdotool getwindowname " + window);
        return waitUntil([&] {
            run("xdotool windowfocus --sync " + window);
            return run("xdotool getwindowname " + inspector) == title;
        }, 20);
    };
    const auto secondTitle = run("xdotool getwindowname " + second);
    EXPECT_NE(secondTitle, firstTitle);
    EXPECT_TRUE(followed(second)) << run("xdotool getwindowname " + inspector) << " / " << secondTitle;
    EXPECT_TRUE(followed(first)) << run("xdotool getwindowname " + inspector) << " / " << firstTitle;

    // The panel last shown is kept for the next run.
    run("xdotool key ctrl+q");
    ASSERT_TRUE(waitUntil([&] { return windows().empty(); }, 30));
    player.stop();
    EXPECT_EQ(run("python3 -c " +
                  quoted("import plistlib,sys; print(plistlib.load(open(sys.argv[1],'rb')).get('Tavren_inspectorPanel'))") +
                  " " + quoted((folder / "config/Tavren/com.tavren.Tavren.plist").string())),
              "playlist");
}

TEST_F(ToolsOnScreen, ABookmarkAddedIsListedAfterARestartAndSeeksToItsTime) {
    ASSERT_TRUE(launch()) << log();
    auto playerWindow = windows().front();
    run("xdotool windowfocus --sync " + playerWindow);
    run("xdotool key space");
    ASSERT_TRUE(waitUntil([&] { return status() == "Paused"; }, 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double marked = position();
    ASSERT_GE(marked, 0);

    // Playback ▸ Add Bookmark…: the sheet edits the new entry's name; Return names it, Return again saves.
    run("xdotool key ctrl+alt+shift+b");
    ASSERT_TRUE(waitUntil([&] { return windows().size() == 2; }, 20)) << log();
    std::string bookmarks;
    for (const auto& w : windows())
        if (w != playerWindow) bookmarks = w;
    ASSERT_TRUE(takesTheFocus(bookmarks)) << "the sheet never took the keyboard";
    run("xdotool type --delay 50 Chorus");
    run("xdotool key Return");
    run("xdotool key Return");
    ASSERT_TRUE(waitUntil([&] { return windows().size() == 1; }, 20)) << "the sheet stays open";
    run("xdotool windowfocus --sync " + playerWindow);
    run("xdotool key ctrl+q");
    ASSERT_TRUE(waitUntil([&] { return windows().empty(); }, 30));
    player.stop();
    // The typed name went into the entry, not to the player window.
    EXPECT_NE(testsupport::readFile(folder / "data/Tavren/Bookmarks").find("Chorus"), std::string::npos);

    // After a restart: the list shows it, a double click on its row seeks there.
    ASSERT_TRUE(launch()) << log();
    playerWindow = windows().front();
    run("xdotool windowfocus --sync " + playerWindow);
    run("xdotool key space");
    ASSERT_TRUE(waitUntil([&] { return status() == "Paused"; }, 20));
    run("xdotool key Right");
    run("xdotool key Right");
    ASSERT_TRUE(waitUntil([&] { return std::fabs(position() - marked) > 4; }, 20)) << position();
    run("xdotool key ctrl+alt+shift+e");  // Playback ▸ Edit Bookmarks…
    ASSERT_TRUE(waitUntil([&] { return windows().size() == 2; }, 20)) << log();
    std::string sheet;
    for (const auto& w : windows())
        if (w != playerWindow) sheet = w;
    // The first row of the list, below the heading, on its time (the name would start editing).
    const int x = geometry(sheet, "X") + 70, y = geometry(sheet, "Y") + 53;
    run("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y));
    run("xdotool click --repeat 2 --delay 80 1");
    EXPECT_TRUE(waitUntil([&] { return std::fabs(position() - marked) < 0.6; }, 20))
        << "at " << position() << ", bookmark at " << marked;
    run("xdotool key Return");  // Close
    EXPECT_TRUE(waitUntil([&] { return windows().size() == 1; }, 20));
}

// Naming the untitled playlist from the inspector's playlist panel: a click on the panel's name button (the row under
// the panel's title: 21 points below the panel's top, 22 high, from 32 points in) brings the add-name sheet, which
// hangs from the bottom of that button, centred on the inspector; the name typed there names the playlist, which is
// filed under it.
TEST_F(ToolsOnScreen, TheInspectorsPlaylistNameButtonHangsTheNameSheetUnderItself) {
    ASSERT_TRUE(launch()) << log();
    const auto playerWindow = windows().front();
    const auto inspector = showInspector(playerWindow);
    ASSERT_FALSE(inspector.empty()) << log();
    const int bare = settledHeight(inspector);
    ASSERT_EQ(bare, 84);
    ASSERT_TRUE(clickPanelButton(inspector, 4, [&] { return geometry(inspector, "HEIGHT") > bare + 40; }))
        << "no playlist panel";
    ASSERT_GT(settledHeight(inspector), bare + 40);

    // The panel's top lies one point below the bars.
    const int panelTop = 85, buttonTop = panelTop + 21, buttonBottom = buttonTop + 22;
    run("xdotool windowfocus --sync " + inspector);
    run("xdotool mousemove --sync " + std::to_string(geometry(inspector, "X") + 32 + 60) + " " +
        std::to_string(geometry(inspector, "Y") + buttonTop + 11) + " click 1");
    ASSERT_TRUE(waitUntil([&] { return windows().size() == 3; }, 20)) << "no name sheet: " << log();
    std::string sheet;
    for (const auto& w : windows())
        if (w != playerWindow && w != inspector) sheet = w;
    ASSERT_FALSE(sheet.empty());
    EXPECT_TRUE(waitUntil([&] {
        return std::abs(geometry(sheet, "Y") - (geometry(inspector, "Y") + buttonBottom)) <= 2;
    }, 10)) << "the sheet's top at " << geometry(sheet, "Y") - geometry(inspector, "Y") << ", the button's bottom at "
            << buttonBottom;
    EXPECT_LE(std::abs((geometry(sheet, "X") + geometry(sheet, "WIDTH") / 2) -
                       (geometry(inspector, "X") + geometry(inspector, "WIDTH") / 2)),
              2);

    ASSERT_TRUE(takesTheFocus(sheet)) << "the sheet never took the keyboard";
    run("xdotool type --delay 50 Evensong");
    run("xdotool key Return");
    ASSERT_TRUE(waitUntil([&] { return windows().size() == 2; }, 20)) << "the sheet stays open";
    // The playlist, named, leaves the untitled ones for the saved playlists, under its new name.
    const auto saved = folder / "data/Tavren/Playlists";
    EXPECT_TRUE(waitUntil([&] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(saved, error))
            if (testsupport::readFile(entry.path()).find("Evensong") != std::string::npos) return true;
        return false;
    }, 20)) << "no saved playlist named Evensong in " << saved;
}

// Help ▸ Send Bug Report…: the form's X window is its whole content, 480 × 444 points, with no menu bar above it
// (the menu bar once took its place and clipped the form's top, the "Description" label).
TEST_F(ToolsOnScreen, TheBugReportFormShowsWholeWithoutAMenuBar) {
    ASSERT_TRUE(launch()) << log();
    const auto playerWindow = windows().front();
    run("xdotool windowfocus --sync " + playerWindow);
    run("xdotool key ctrl+alt+shift+y");
    ASSERT_TRUE(waitUntil([&] { return windows().size() == 2; }, 20)) << log();
    std::string form;
    for (const auto& w : windows())
        if (w != playerWindow) form = w;
    int height = 0;
    waitUntil([&] {
        const int first = geometry(form, "HEIGHT");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return (height = geometry(form, "HEIGHT")) == first;
    }, 15);
    EXPECT_EQ(height, 444);
    EXPECT_EQ(geometry(form, "WIDTH"), 480);
    EXPECT_GT(litShare(form), 0.5) << "the form shows nothing";
}

// Opened while a film plays, with the media panel chosen the last time and the pointer over the player window: the
// inspector shows its strip (the panel buttons, the previous/next and playback bars) and the media panel's rows at
// once, its window sized to the panel; the playlist button puts the playlist panel in its place, at another height;
// with the film closed it shows its empty state, collapsed to its bars. The screens are left as PNGs in
// "tools-screens" beside the test and read back from there.
TEST_F(ToolsOnScreen, TheInspectorOpensWithItsStripAndItsPanelAndItsButtonsSwitchPanels) {
    rememberInspectorPanel("media");
    const auto shots = fs::current_path() / "tools-screens";
    fs::create_directories(shots);
    ASSERT_TRUE(launch()) << log();
    const auto playerWindow = windows().front();
    const auto inspector = showInspector(playerWindow);
    ASSERT_FALSE(inspector.empty()) << log();
    const int opened = settledHeight(inspector);
    ASSERT_GT(opened, 84 + 40) << "the media panel is not under the bars";
    const int width = geometry(inspector, "WIDTH");
    // The inspector as a PNG in the screens folder, read back as grey levels (rows of `width` bytes).
    auto grab = [&](const std::string& name, int height) {
        const auto png = shots / (name + ".png");
        fs::remove(png);
        run("ffmpeg -loglevel error -y -f x11grab -video_size " + std::to_string(width) + "x" + std::to_string(height) +
            " -i " + display + "+" + std::to_string(geometry(inspector, "X")) + "," +
            std::to_string(geometry(inspector, "Y")) + " -frames:v 1 " + quoted(png.string()));
        const auto raw = (folder / (name + ".gray")).string();
        run("ffmpeg -loglevel error -y -i " + quoted(png.string()) + " -f rawvideo -pix_fmt gray " + quoted(raw));
        auto pixels = testsupport::readFile(raw);
        return pixels.size() == size_t(width) * size_t(height) ? pixels : std::string();
    };
    // Drawn pixels in a band of rows: those apart from the band's background (its most common grey).
    auto drawn = [&](const std::string& pixels, int from, int to) {
        const size_t begin = size_t(from) * size_t(width), end = std::min(pixels.size(), size_t(to) * size_t(width));
        std::array<size_t, 256> histogram{};
        for (size_t i = begin; i < end; ++i) ++histogram[static_cast<unsigned char>(pixels[i])];
        const int background = int(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
        size_t count = 0;
        for (size_t i = begin; i < end; ++i) count += std::abs(int(static_cast<unsigned char>(pixels[i])) - background) > 12;
        return count;
    };
    // Lines of text in a band of rows: runs of at least 4 rows with bright pixels.
    auto lines = [&](const std::string& pixels, int from, int to) {
        int found = 0, band = 0;
        for (int row = from; row <= to; ++row) {
            int lit = 0;
            for (int column = 0; row < to && column < width; ++column)
                lit += static_cast<unsigned char>(pixels[size_t(row) * size_t(width) + size_t(column)]) > 150;
            if (lit >= 2) {
                ++band;
            } else {
                found += band >= 4;
                band = 0;
            }
        }
        return found;
    };
    const auto media = grab("inspector-media", opened);
    ASSERT_FALSE(media.empty()) << "no screen grab";
    // The three bars of 28 points each: the panel buttons, previous/next with the times, the playback controls.
    EXPECT_GT(drawn(media, 0, 28), 60u) << "no panel buttons";
    EXPECT_GT(drawn(media, 28, 56), 60u) << "no previous/next bar";
    EXPECT_GT(drawn(media, 56, 84), 60u) << "no playback bar";
    // The media panel's rows: its title, the movie's title and file, its two tracks and its two buttons.
    EXPECT_GE(lines(media, 85, opened), 6) << "the media panel shows too few rows";

    // The playlist panel in its place: other pixels, another height. One click does it, while the player window is
    // still key: the inspector's buttons answer the click that activates it.
    run("xdotool windowfocus --sync " + playerWindow);
    run("xdotool mousemove --sync " + std::to_string(geometry(inspector, "X") + 8 + 4 * 28 + 12) + " " +
        std::to_string(geometry(inspector, "Y") + 14) + " click 1");
    ASSERT_TRUE(waitUntil([&] { return geometry(inspector, "HEIGHT") != opened; }, 10))
        << "one click on the playlist button changed nothing";
    const int switched = settledHeight(inspector);
    EXPECT_GT(switched, 84 + 40);
    EXPECT_NE(switched, opened);
    const auto playlist = grab("inspector-playlist", switched);
    ASSERT_FALSE(playlist.empty()) << "no screen grab";
    EXPECT_GT(drawn(playlist, 0, 28), 60u) << "no panel buttons";
    EXPECT_GE(lines(playlist, 85, switched), 2) << "the playlist panel shows no rows";
    size_t changed = 0;
    for (int row = 85; row < std::min(opened, switched); ++row)
        for (int column = 0; column < width; ++column) {
            const size_t at = size_t(row) * size_t(width) + size_t(column);
            changed += std::abs(int(uint8_t(media[at])) - int(uint8_t(playlist[at]))) > 24;
        }
    EXPECT_GT(changed, 400u) << "the panel area still shows the media panel";

    // The film closed: the inspector stays, in its empty state, collapsed to its bars with the playlist button still
    // lit, under the application's name.
    run("xdotool windowfocus --sync " + playerWindow);
    run("xdotool key ctrl+w");
    ASSERT_TRUE(waitUntil([&] { return windows().size() == 1 && windows().front() == inspector; }, 20))
        << "the player window did not close, or the inspector with it";
    EXPECT_TRUE(waitUntil([&] { return run("xdotool getwindowname " + inspector) == "Tavren"; }, 10))
        << run("xdotool getwindowname " + inspector);
    EXPECT_EQ(settledHeight(inspector), 84) << "the empty inspector keeps a panel's height";
    const auto empty = grab("inspector-empty", 84);
    ASSERT_FALSE(empty.empty()) << "no screen grab";
    EXPECT_GT(drawn(empty, 0, 28), 60u) << "no panel buttons";
}

// The About window on a display without a window manager: no frame is drawn around it, so it brings a close button
// of its own (in its top right corner); that button, Escape and Ctrl+W each close it.
// The window manager resizes the inspector only vertically, between the shown panel's smallest and largest heights
// (the media panel opens at its largest): a resize asked beyond them, or sideways, is held to them.
TEST_F(ToolsOnScreen, TheWindowManagerResizesTheInspectorOnlyWithinItsPanelsHeights) {
    ASSERT_TRUE(testsupport::haveProgram("openbox")) << "openbox is not installed (scripts/packages/shell.txt)";
    testsupport::TestProcess windowManager;
    ASSERT_TRUE(windowManager.start({"sh", "-c", environment + "exec openbox --sm-disable"}, folder / "openbox.log"));
    ASSERT_TRUE(waitUntil([&] { return run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; }, 30))
        << testsupport::readFile(folder / "openbox.log");
    rememberInspectorPanel("media");
    ASSERT_TRUE(launch()) << log();
    const auto inspector = showInspector(windows().front());
    ASSERT_FALSE(inspector.empty()) << log();
    const int opened = settledHeight(inspector);
    ASSERT_GT(opened, 84 + 40) << "no panel under the bars";
    const int width = geometry(inspector, "WIDTH");
    ASSERT_GT(width, 200);
    struct Request {
        const char* what;
        int width, height;
    };
    int smallest = 0;
    for (const auto& r : {Request{"wider and taller", width + 200, opened + 400}, Request{"narrower and shorter", 150, 40},
                          Request{"wider only", width + 200, opened}}) {
        SCOPED_TRACE(r.what);
        run("xdotool windowsize " + inspector + " " + std::to_string(r.width) + " " + std::to_string(r.height));
        const int height = settledHeight(inspector);
        EXPECT_EQ(geometry(inspector, "WIDTH"), width);
        EXPECT_LE(height, opened);
        // Not shorter than the bars and a panel below them.
        EXPECT_GT(height, 84);
        if (r.height < 84) smallest = height;
        if (r.height >= opened) EXPECT_EQ(height, opened);
    }
    EXPECT_GT(smallest, 84);
    player.stop();
    windowManager.stop();
}

TEST_F(ToolsOnScreen, TheAboutWindowClosesWithEscapeCtrlWAndItsOwnButton) {
    ASSERT_TRUE(launch()) << log();
    const auto playerWindow = windows().front();
    // Help ▸ About from its key in the player window, once that window has the keyboard (the key is given again, at
    // most three times, when the window that just closed kept it): the About window's X window, once it is focused.
    auto openAbout = [&] {
        std::string about;
        for (int attempt = 0; attempt < 3 && about.empty(); ++attempt) {
            run("xdotool windowfocus --sync " + playerWindow);
            waitUntil([&] { return run("xdotool getwindowfocus") == playerWindow; }, 2);
            run("xdotool key ctrl+alt+shift+a");
            if (!waitUntil([&] { return windows().size() == 2; }, attempt == 2 ? 20 : 5)) continue;
            for (const auto& w : windows())
                if (w != playerWindow) about = w;
            // On a loaded display the X server can refuse the new window's focus request, timed before the focus
            // the test gave the player; the key then still reaches the player, which brings About to the front again.
            if (attempt < 2 && !waitUntil([&] { return run("xdotool getwindowfocus") == about; }, 5)) about.clear();
        }
        return !about.empty() && takesTheFocus(about) ? about : std::string();
    };
    // The About window gone, the player window left.
    auto closes = [&] { return waitUntil([&] { return windows() == std::vector<std::string>{playerWindow}; }, 20); };
    auto about = openAbout();
    ASSERT_FALSE(about.empty()) << "no About window: " << log();
    run("xdotool key Escape");
    EXPECT_TRUE(closes()) << "Escape left it open";

    about = openAbout();
    ASSERT_FALSE(about.empty()) << "no About window the second time: " << windows().size() << " windows, focus on "
                                << run("xdotool getwindowfocus") << ", player " << playerWindow << "\n" << log();
    run("xdotool key ctrl+w");
    EXPECT_TRUE(closes()) << "Ctrl+W left it open";

    about = openAbout();
    ASSERT_FALSE(about.empty()) << "no About window the third time: " << windows().size() << " windows, focus on "
                                << run("xdotool getwindowfocus") << ", player " << playerWindow << "\n" << log();
    // One click, though the window is not key yet: a frame's close button acts on the click that activates it.
    settledHeight(about);
    run("xdotool windowfocus --sync " + playerWindow);
    const int x = geometry(about, "X") + geometry(about, "WIDTH") - 12, y = geometry(about, "Y") + 12;
    run("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    const bool closed = waitUntil([&] { return windows() == std::vector<std::string>{playerWindow}; }, 10);
    EXPECT_TRUE(closed) << "its close button left it open";
}

// The dialogs on a display without a window manager: Jump to Time and Open URL close with Ctrl+W and with their own
// close button, and open again afterwards (a dialog closed with its run going on left the player waiting for it);
// Ctrl+W over the bookmarks sheet leaves the player window and its sheet, which its Close button (Return) ends.
TEST_F(ToolsOnScreen, TheDialogsCloseWithCtrlWAndTheirOwnButtonAndASheetKeepsItsWindow) {
    ASSERT_TRUE(launch()) << log();
    const auto playerWindow = windows().front();
    // The dialog or sheet a key opens from the player window, once it has the keyboard.
    auto openBy = [&](const std::string& key) {
        std::string opened;
        for (int attempt = 0; attempt < 3 && opened.empty(); ++attempt) {
            run("xdotool windowfocus --sync " + playerWindow);
            waitUntil([&] { return run("xdotool getwindowfocus") == playerWindow; }, 2);
            run("xdotool key " + key);
            if (!waitUntil([&] { return windows().size() == 2; }, attempt == 2 ? 20 : 5)) continue;
            for (const auto& w : windows())
                if (w != playerWindow) opened = w;
        }
        if (opened.empty()) return opened;
        // With no window manager the X focus can go back to the player window after the dialog took it (the one
        // closed before hands it back late on a busy machine): the dialog is then given it, as a click on it would.
        if (waitUntil([&] { return run("xdotool getwindowfocus") == opened; }, 3)) return opened;
        run("xdotool windowfocus --sync " + opened);
        return takesTheFocus(opened) ? opened : std::string();
    };
    auto closes = [&] { return waitUntil([&] { return windows() == std::vector<std::string>{playerWindow}; }, 20); };
    struct Dialog {
        const char* name;
        const char* key;
    };
    for (const Dialog& d : {Dialog{"Jump to Time", "ctrl+alt+shift+j"}, Dialog{"Open URL", "ctrl+u"}}) {
        for (const char* by : {"Ctrl+W", "its close button", "Ctrl+W again"}) {
            const auto dialog = openBy(d.key);
            ASSERT_FALSE(dialog.empty()) << d.name << " did not open before closing by " << by << "\n" << log();
            EXPECT_EQ(run("xdotool getwindowname " + dialog), d.name);
            if (std::string(by) == "its close button") {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                const int x = geometry(dialog, "X") + geometry(dialog, "WIDTH") - 12, y = geometry(dialog, "Y") + 12;
                run("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1");
            } else {
                run("xdotool key ctrl+w");
            }
            ASSERT_TRUE(closes()) << by << " left " << d.name << " open";
        }
    }
    const auto sheet = openBy("ctrl+alt+shift+e");
    ASSERT_FALSE(sheet.empty()) << "no bookmarks sheet\n" << log();
    run("xdotool key ctrl+w");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto shown = windows();
    EXPECT_NE(std::find(shown.begin(), shown.end(), playerWindow), shown.end()) << "Ctrl+W closed the player window";
    EXPECT_NE(std::find(shown.begin(), shown.end(), sheet), shown.end()) << "Ctrl+W took the sheet away";
    run("xdotool key Return");
    EXPECT_TRUE(closes()) << "the sheet's Close button (Return) left it open";
}
