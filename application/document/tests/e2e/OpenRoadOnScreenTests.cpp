// The real `tavren` program on a real X display (Xvfb, a PulseAudio null sink and a private session bus, all started
// here and stopped by their PIDs), opening what cannot be played as a user's launch does: the alert the open ends
// with is read off the screen (a grab of its window, read by tesseract), nothing plays, and the back end's own
// words are in the player's log.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/testsupport/OnScreenSession.h"
#include "platform/testsupport/TestProcess.h"
#include "platform/testsupport/TestSupport.h"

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

    // Starts the program on the argument (with a command in front of it and more environment, when given).
    void launch(const std::string& argument, const std::string& environment = "", const std::string& prefix = "") {
        player.stop(1);
        ASSERT_TRUE(player.start({"sh", "-c", screen.environment() + environment + prefix + shellQuoted(TAVREN_PROGRAM) +
                                                  " " + shellQuoted(argument)},
                                 folder / "tavren.log"));
        mainWindow = screen.programWindow(player);
        ASSERT_FALSE(mainWindow.empty()) << log();
    }

    // The text of the alert that came up beside the player window, read off the screen; empty when none came within
    // the time.
    std::string alertText(double seconds = 30) {
        std::string alert;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (alert.empty() && std::chrono::steady_clock::now() < end) {
            for (pid_t pid : player.processTree()) {
                const auto windows = run("xdotool search --onlyvisible --pid " + std::to_string(pid));
                size_t at = 0;
                while (at < windows.size()) {
                    const auto next = windows.find('\n', at);
                    const auto window = windows.substr(at, next == std::string::npos ? std::string::npos : next - at);
                    at = next == std::string::npos ? windows.size() : next + 1;
                    if (!window.empty() && window != mainWindow &&
                        std::all_of(window.begin(), window.end(), ::isdigit))
                        alert = window;
                }
            }
            if (alert.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (alert.empty()) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // drawn
        const auto geometry = run("xdotool getwindowgeometry --shell " + alert);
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

TEST_F(OpenRoadOnScreen, AFilmWithNothingToShowAndAPipeWithoutDataEndTheirOpenWithAnAlert) {
    const auto empty = testsupport::fixture("playback/no_frame.mkv");
    ASSERT_TRUE(fs::exists(empty)) << "missing fixture (scripts/make-fixtures.sh): " << empty;
    const auto fifo = folder / "x.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string argument, environment, alert;
    } cases[] = {
        {empty.string(), "", "\"no_frame.mkv\" has no picture or sound to play."},
        // The time a silent server is given, shortened: 1 s to connect and 1 s to read.
        {fifo.string(), "TAVREN_NETWORK_TIMEOUTS=1,1 ", "The file \"x.mp4\" gave no data in time."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        launch(c.argument, c.environment);
        EXPECT_NE(alertText().find(c.alert), std::string::npos) << "read: " << alertText(1) << "\n" << log();
        EXPECT_FALSE(plays());
    }
}
