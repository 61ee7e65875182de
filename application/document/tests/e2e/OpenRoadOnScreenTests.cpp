// The real `tavren` program on a real X display (Xvfb, a PulseAudio null sink and a private session bus, all started
// here and stopped by their PIDs), opening what cannot be played as a user's launch does: the alert the open ends
// with is read off the screen (a grab of its window, read by tesseract), nothing plays, and the back end's own
// words are in the player's log. Also the other alert of a user's first minutes: a screenshot with no folder to go to.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/testsupport/LoopbackHTTPServer.h"
#include "platform/testsupport/LoopbackListener.h"
#include "platform/testsupport/OnScreenSession.h"
#include "platform/testsupport/TestProcess.h"
#include "platform/testsupport/TestSupport.h"
#include "platform/testsupport/XdndDrop.h"

namespace {

namespace fs = std::filesystem;

using testsupport::shellQuoted;

// Text as read off the screen, compared without the difference of straight and curly quotes or of line breaks.
std::string plain(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto rest = std::string_view(text).substr(i);
        if (rest.rfind("“", 0) == 0 || rest.rfind("”", 0) == 0) {
            out += '"';
            i += 3;
        } else if (rest.rfind("‘", 0) == 0 || rest.rfind("’", 0) == 0) {
            out += '\'';
            i += 3;
        } else if (std::isspace(static_cast<unsigned char>(text[i]))) {
            if (!out.empty() && out.back() != ' ') out += ' ';
            ++i;
        } else {
            out += text[i++];
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

class OpenRoadOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(TAVREN_PROGRAM)) << TAVREN_PROGRAM;
        ASSERT_TRUE(testsupport::haveProgram("tesseract")) << "tesseract is missing (scripts/setup-debian.sh)";
        folder = testsupport::makeTempDir("openroad-e2e");
        std::string error;
        ASSERT_TRUE(screen.start(folder, &error)) << error;
    }
    void TearDown() override {
        player.stop(1);
        screen.stop();
    }

    std::string run(const std::string& command) { return screen.run(command); }
    std::string log() { return testsupport::readFile(folder / "tavren.log"); }

    // Starts the program on the arguments (with a command in front of it and more environment, when given).
    void launchWith(const std::vector<std::string>& arguments, const std::string& environment = "",
                    const std::string& prefix = "") {
        player.stop(1);
        std::string command = screen.environment() + environment + prefix + shellQuoted(TAVREN_PROGRAM);
        for (const auto& argument : arguments) command += " " + shellQuoted(argument);
        ASSERT_TRUE(player.start({"sh", "-c", command}, folder / "tavren.log"));
        mainWindow = screen.programWindow(player);
        ASSERT_FALSE(mainWindow.empty()) << log();
    }
    void launch(const std::string& argument, const std::string& environment = "", const std::string& prefix = "") {
        launchWith({argument}, environment, prefix);
    }

    // The program's first visible window other than the main one (an alert, a dialog) that came within the time;
    // empty when none came.
    std::string otherWindow(double seconds = 30) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            for (pid_t pid : player.processTree()) {
                const auto windows = run("xdotool search --onlyvisible --pid " + std::to_string(pid));
                size_t at = 0;
                while (at < windows.size()) {
                    const auto next = windows.find('\n', at);
                    const auto window = windows.substr(at, next == std::string::npos ? std::string::npos : next - at);
                    at = next == std::string::npos ? windows.size() : next + 1;
                    if (!window.empty() && window != mainWindow &&
                        std::all_of(window.begin(), window.end(), ::isdigit))
                        return window;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < end);
        return {};
    }

    // The text of a window, read off the screen.
    std::string textOf(const std::string& window) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // drawn
        const auto geometry = run("xdotool getwindowgeometry --shell " + window);
        auto value = [&](const std::string& key) {
            auto at = geometry.find(key + "=");
            return at == std::string::npos ? 0 : std::stoi(geometry.substr(at + key.size() + 1));
        };
        const auto shot = (folder / "alert.png").string();
        run("ffmpeg -loglevel error -y -f x11grab -video_size " + std::to_string(value("WIDTH")) + "x" +
            std::to_string(value("HEIGHT")) + " -i " + screen.display() + "+" + std::to_string(value("X")) + "," +
            std::to_string(value("Y")) + " -frames:v 1 -vf scale=iw*3:ih*3:flags=bicubic,format=gray " +
            shellQuoted(shot));
        const auto text = folder / "alert";
        run("tesseract " + shellQuoted(shot) + " " + shellQuoted(text.string()));
        return plain(testsupport::readFile(text.string() + ".txt"));
    }

    // The text of the alert that came up beside the player window, read off the screen; empty when none came within
    // the time.
    std::string alertText(double seconds = 30) {
        const auto alert = otherWindow(seconds);
        return alert.empty() ? std::string() : textOf(alert);
    }

    // Reads the alert that came, answers it with Return and waits until it is gone; its text.
    std::string answerAlert() {
        const auto alert = otherWindow();
        if (alert.empty()) return {};
        const auto text = textOf(alert);
        run("xdotool windowfocus --sync " + alert);
        run("xdotool key Return");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (otherWindow(0) == alert && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return text;
    }

    // Whether the desktop's media controls see the player playing.
    bool plays() { return run("playerctl -p tavren status") == "Playing"; }

    fs::path folder;
    testsupport::OnScreenSession screen;
    testsupport::TestProcess player;
    std::string mainWindow;
};

}  // namespace

TEST_F(OpenRoadOnScreen, AMissingFileAnUnreadableFileAndARefusedAddressEachSayWhyAndNothingPlays) {
    // The missing film's folder holds other films: none of them plays in its place.
    const auto film = testsupport::fixture("airplay/clip_60s.mp4");
    ASSERT_TRUE(fs::exists(film)) << "missing fixture (scripts/make-fixtures.sh): " << film;
    const auto films = folder / "films";
    fs::create_directories(films);
    fs::copy_file(film, films / "other.mp4");
    fs::copy_file(testsupport::fixture("media/random.bin"), films / "broken.mkv");
    const auto locked = folder / "locked.mp4";
    fs::copy_file(film, locked);
    fs::permissions(locked, fs::perms::none);
    // Root reads any file: the player runs without that power, as a user would.
    const std::string asUser = ::geteuid() == 0 ? "setpriv --inh-caps=-dac_override,-dac_read_search "
                                                  "--bounding-set=-dac_override,-dac_read_search "
                                                : "";
    const struct {
        std::string argument, prefix, alert, logged;
    } cases[] = {
        {(films / "does-not-exist.mkv").string(), "", "The file \"does-not-exist.mkv\" doesn't exist.",
         "No such file or directory"},
        {locked.string(), asUser,
         "The file \"locked.mp4\" couldn't be opened because you don't have permission to read it.",
         "Permission denied"},
        {"http://127.0.0.1:" + std::to_string(testsupport::closedLoopbackPort()) + "/x.mp4", "",
         "The server at 127.0.0.1 refused the connection.", "FFmpeg: Connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        launch(c.argument, "", c.prefix);
        // The sentence, whole (the icon beside it may read as a letter or two).
        EXPECT_NE(alertText().find(c.alert), std::string::npos) << "read: " << alertText(1) << "\n" << log();
        EXPECT_FALSE(plays());
        // No other film of the folder stands in: the window is not titled with one.
        const auto title = run("xdotool getwindowname " + mainWindow);
        EXPECT_EQ(title.find("other.mp4"), std::string::npos) << title;
        EXPECT_EQ(title.find("broken.mkv"), std::string::npos) << title;
        EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    }
}

TEST_F(OpenRoadOnScreen, AFilmWithNothingToShowAPipeWithoutDataAndASilentServerEndTheirOpenWithAnAlert) {
    const auto empty = testsupport::fixture("playback/no_frame.mkv");
    ASSERT_TRUE(fs::exists(empty)) << "missing fixture (scripts/make-fixtures.sh): " << empty;
    const auto fifo = folder / "x.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A server that takes connections and never answers, for either back end (a playlist address is the GStreamer
    // back end's).
    int port = 0;
    const int silent = testsupport::listenOnLoopback(8, &port);
    ASSERT_GE(silent, 0);
    const std::string server = "http://127.0.0.1:" + std::to_string(port);
    const struct {
        std::string argument, environment, alert;
    } cases[] = {
        {empty.string(), "", "\"no_frame.mkv\" has no picture or sound to play."},
        // The time a silent server is given, shortened: 1 s to connect and 1 s to read.
        {fifo.string(), "TAVREN_NETWORK_TIMEOUTS=1,1 ", "The file \"x.mp4\" gave no data in time."},
        {server + "/film.mp4", "TAVREN_NETWORK_TIMEOUTS=1,1 ", "The server at 127.0.0.1 didn't answer in time."},
        {server + "/live.m3u8", "TAVREN_NETWORK_TIMEOUTS=1,1 ", "The server at 127.0.0.1 didn't answer in time."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        launch(c.argument, c.environment);
        EXPECT_NE(alertText().find(c.alert), std::string::npos) << "read: " << alertText(1) << "\n" << log();
        EXPECT_FALSE(plays());
    }
    ::close(silent);
}

// The other roads a user opens by: two files on the command line of which the first is missing (in an empty folder),
// an address typed into File ▸ Open URL whose server refuses (the GStreamer back end's road, for a playlist), files
// and addresses handed over to the running player by a second launch, and dropped on its window. Each open ends with
// its own alert, and nothing else opens in place of what was asked for.
TEST_F(OpenRoadOnScreen, TheOpenURLWindowAHandOverADropAndASecondFileEachEndWithTheAlertOfWhatWasAskedFor) {
    const auto film = testsupport::fixture("airplay/clip_60s.mp4");
    ASSERT_TRUE(fs::exists(film)) << "missing fixture (scripts/make-fixtures.sh): " << film;
    const auto empty = folder / "empty", films = folder / "films";
    fs::create_directories(empty);
    fs::create_directories(films);
    fs::copy_file(film, films / "other.mp4");
    fs::copy_file(film, folder / "second.mp4");
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(testsupport::closedLoopbackPort()) + "/live.m3u8";
    // The address, in the dialog's history: one typed letter completes it (a long text typed by xdotool on a loaded
    // machine can gain auto-repeated letters).
    fs::create_directories(folder / "data" / "Tavren");
    run("python3 -c " + shellQuoted("import plistlib,sys; plistlib.dump(sys.argv[2:], open(sys.argv[1], 'wb'))") + " " +
        shellQuoted((folder / "data" / "Tavren" / "InetHistories").string()) + " " + shellQuoted(refused));
    testsupport::LoopbackHTTPServer server([](const auto&, auto& connection) {
        connection.send("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    const auto title = [&] { return run("xdotool getwindowname " + mainWindow); };

    // The missing file first, the good film second: the missing one is the one that fails, and the film waits in the
    // playlist, unopened.
    launchWith({(empty / "nothing.mkv").string(), (folder / "second.mp4").string()});
    EXPECT_NE(answerAlert().find("The file \"nothing.mkv\" doesn't exist."), std::string::npos) << log();
    EXPECT_FALSE(plays());
    EXPECT_EQ(title().find("second"), std::string::npos) << title();

    // File ▸ Open URL… (Ctrl+U), the refused address completed from the history, Return.
    run("xdotool windowfocus --sync " + mainWindow);
    run("xdotool key ctrl+u");
    const auto dialog = screen.waitFor("xdotool search --onlyvisible --name '^Open URL$' | head -1",
                                       [](auto& s) { return !s.empty() && std::all_of(s.begin(), s.end(), ::isdigit); },
                                       20);
    ASSERT_FALSE(dialog.empty() || !std::all_of(dialog.begin(), dialog.end(), ::isdigit)) << log();
    run("xdotool windowfocus --sync " + dialog);
    run("xdotool type h");
    run("xdotool key Return");
    screen.waitFor("xdotool search --onlyvisible --name '^Open URL$'", [](auto& s) { return s.empty(); }, 20);
    EXPECT_NE(answerAlert().find("The server at 127.0.0.1 refused the connection."), std::string::npos) << log();
    EXPECT_NE(log().find("GStreamer: "), std::string::npos) << log();
    EXPECT_FALSE(plays());

    // Handed over by a second launch: a missing file in a folder of films, an address the server has no file for,
    // and a missing file of no media kind whose name starts with "-", given after "--".
    const struct {
        std::string arguments, alert;
    } handed[] = {
        {shellQuoted((films / "gone.mkv").string()), "The file \"gone.mkv\" doesn't exist."},
        {shellQuoted(server.origin("/x.mp4")), "The server at 127.0.0.1 has no file \"x.mp4\"."},
        {"-- " + shellQuoted((films / "--help").string()), "The file \"--help\" doesn't exist."},
    };
    for (const auto& c : handed) {
        SCOPED_TRACE(c.arguments);
        int status = -1;
        screen.run(shellQuoted(TAVREN_PROGRAM) + " " + c.arguments, &status);
        EXPECT_EQ(status, 0);
        EXPECT_NE(answerAlert().find(c.alert), std::string::npos) << log();
        EXPECT_FALSE(plays());
        EXPECT_EQ(title().find("other.mp4"), std::string::npos) << title();
    }

    // A film plays, then a missing file of no media kind is handed over: the alert names the file, and the film
    // plays on in its window, which still names it.
    screen.run(shellQuoted(TAVREN_PROGRAM) + " " + shellQuoted((folder / "second.mp4").string()));
    ASSERT_EQ(screen.waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }), "Playing") << log();
    EXPECT_NE(title().find("second.mp4"), std::string::npos) << title();
    screen.run(shellQuoted(TAVREN_PROGRAM) + " -- " + shellQuoted((films / "-x").string()));
    EXPECT_NE(answerAlert().find("The file \"-x\" doesn't exist."), std::string::npos) << log();
    EXPECT_EQ(screen.waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }), "Playing") << log();
    EXPECT_NE(title().find("second.mp4"), std::string::npos) << title();
    // The film stops for what follows, from the desktop's media controls.
    screen.run("playerctl -p tavren stop");
    EXPECT_NE(screen.waitFor("playerctl -p tavren status", [](auto& s) { return s != "Playing"; }), "Playing") << log();

    // Dropped on the middle of the window, as from a file manager or a browser: a film of the folder that has gone
    // meanwhile, then the refused address.
    const auto geometry = run("xdotool getwindowgeometry --shell " + mainWindow);
    auto value = [&](const std::string& key) {
        auto at = geometry.find(key + "=");
        return at == std::string::npos ? 0 : std::stoi(geometry.substr(at + key.size() + 1));
    };
    const int x = value("X") + value("WIDTH") / 2, y = value("Y") + value("HEIGHT") / 2;
    const struct {
        std::string uri, alert;
    } dropped[] = {
        {"file://" + (films / "went.mkv").string(), "The file \"went.mkv\" doesn't exist."},
        {refused, "The server at 127.0.0.1 refused the connection."},
    };
    for (const auto& c : dropped) {
        SCOPED_TRACE(c.uri);
        std::string error;
        ASSERT_TRUE(testsupport::dropURIs(screen.display(), uint32_t(std::stoul(mainWindow)), x, y, {c.uri}, false,
                                          &error))
            << error << "\n" << log();
        EXPECT_NE(answerAlert().find(c.alert), std::string::npos) << log();
        EXPECT_FALSE(plays());
        EXPECT_EQ(title().find("other.mp4"), std::string::npos) << title();
    }
}

// Alt+S in a new user's home that has no downloads folder yet: an alert says there is no screenshot folder and
// nothing is written; once the folder exists, the same key saves the picture into it.
TEST_F(OpenRoadOnScreen, AScreenshotWithNoFolderToGoToSaysSoAndOnceTheFolderExistsItIsSaved) {
    const auto film = testsupport::fixture("airplay/clip_60s.mp4");
    ASSERT_TRUE(fs::exists(film)) << "missing fixture (scripts/make-fixtures.sh): " << film;
    const auto downloads = folder / "Downloads";
    ASSERT_FALSE(fs::exists(downloads));
    launch(film.string());
    ASSERT_EQ(screen.waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }), "Playing") << log();
    run("xdotool windowfocus --sync " + mainWindow);
    run("xdotool key alt+s");
    EXPECT_NE(answerAlert().find("Screenshot folder is not specified."), std::string::npos) << log();
    EXPECT_FALSE(fs::exists(downloads));

    fs::create_directories(downloads);
    run("xdotool windowfocus --sync " + mainWindow);
    run("xdotool key alt+s");
    std::vector<fs::path> saved;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (saved.empty() && std::chrono::steady_clock::now() < end) {
        // The picture is written under a hidden temporary name and renamed when whole: only the renamed file counts.
        for (const auto& entry : fs::directory_iterator(downloads))
            if (entry.path().filename().string().rfind(".", 0) != 0) saved.push_back(entry.path());
        if (saved.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(saved.size(), 1u) << log();
    EXPECT_EQ(saved[0].filename().string().rfind("clip_60s.mp4 - ", 0), 0u) << saved[0];
    EXPECT_EQ(saved[0].extension(), ".png");
    EXPECT_GT(fs::file_size(saved[0]), 1000u);
    EXPECT_TRUE(otherWindow(1).empty()) << "an alert came for a saved screenshot";
}
