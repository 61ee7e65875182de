// The real `tavren` program on a real X display (Xvfb) with a PulseAudio null sink and a private session bus, all
// started here and stopped by their PIDs. The player plays the two-tone film (440 Hz English, 1500 Hz French); a key
// opens the audio panel beside the picture, a click on the second track's box switches the tone the sink hears, and
// each tab is photographed into the test's output folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <set>
#include <thread>

#include "../../../../platform/system/tests/OnScreenSession.h"
#include "platform/coreaudio/PulseAudioServer.h"
#include "platform/testsupport/TestProcess.h"
#include "platform/testsupport/TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& text) { return testsupport::shellQuoted(text); }

// The tone of a recording: its rate of rising zero crossings on the first channel (the monitor is mono, 48 kHz).
double dominantFrequency(const std::vector<float>& samples, int channels = 2, double rate = 48000) {
    size_t crossings = 0, frames = samples.size() / size_t(channels);
    size_t first = 0, last = 0;
    for (size_t i = 1; i < frames; ++i) {
        float a = samples[(i - 1) * size_t(channels)], b = samples[i * size_t(channels)];
        if (a < 0 && b >= 0) {
            if (!crossings) first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return double(crossings - 1) * rate / double(last - first);
}

class PanelsOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(TAVREN_PROGRAM)) << TAVREN_PROGRAM;
        fixture = testsupport::fixture("playback/two_tones_srt.mkv");
        ASSERT_TRUE(fs::exists(fixture)) << "missing fixture (scripts/make-fixtures.sh): " << fixture;
        folder = testsupport::makeTempDir("panels-e2e");
        shots = fs::current_path() / "panels-screens";
        fs::create_directories(shots);
        std::string error;
        ASSERT_TRUE(session.start(folder, &error)) << error;
        display = session.display();
        environment = session.environment();
        pulse = &session.pulse();
    }
    void TearDown() override {
        player.stop();
        session.stop();
    }
    std::string run(const std::string& command) { return session.run(command); }
    std::string playerWindow() { return session.programWindow(player); }
    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Geometry geometry(const std::string& window) {
        const auto text = run("xdotool getwindowgeometry --shell " + window);
        auto value = [&](const std::string& key) {
            auto at = text.find(key + "=");
            return at == std::string::npos ? 0 : std::stoi(text.substr(at + key.size() + 1));
        };
        return {value("X"), value("Y"), value("WIDTH"), value("HEIGHT")};
    }
    // The window's area as grey bytes, saved as a PNG under the name as well.
    std::string grab(const Geometry& g, const std::string& name) {
        const std::string size = std::to_string(g.width) + "x" + std::to_string(g.height);
        const std::string at = display + "+" + std::to_string(g.x) + "," + std::to_string(g.y);
        run("ffmpeg -loglevel error -y -f x11grab -video_size " + size + " -i " + at + " -frames:v 1 " +
            quoted((shots / (name + ".png")).string()));
        const auto raw = (folder / (name + ".gray")).string();
        run("ffmpeg -loglevel error -y -f x11grab -video_size " + size + " -i " + at +
            " -frames:v 1 -f rawvideo -pix_fmt gray " + quoted(raw));
        return testsupport::readFile(raw);
    }
    double listen(double seconds) {
        auto recording = pulse->recordMonitor();
        if (!recording || !recording->waitUntilFlowing(30)) return 0;
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return dominantFrequency(recording->stop(), 1);
    }

    fs::path fixture, folder, shots;
    systemtests::OnScreenSession session;
    std::string display, environment;
    platform::PulseAudioServer* pulse = nullptr;
    testsupport::TestProcess player;
};

}  // namespace

TEST_F(PanelsOnScreen, TheAudioPanelsSecondTrackBoxSwitchesTheToneAndEveryTabShows) {
    const auto media = folder / "tones.mkv", second = folder / "zzz.mkv";
    fs::copy_file(fixture, media);
    fs::copy_file(fixture, second);
    ASSERT_TRUE(player.start({"sh", "-c", environment + quoted(TAVREN_PROGRAM) + " " + quoted(media.string()) + " " +
                                              quoted(second.string())},
                             folder / "tavren.log"));
    const auto log = [&] { return testsupport::readFile(folder / "tavren.log"); };
    const auto window = playerWindow();
    ASSERT_FALSE(window.empty()) << log();
    // It plays the English track: 440 Hz at the sink.
    double tone = 0;
    for (int i = 0; i < 30 && std::fabs(tone - 440) > 15; ++i) tone = listen(0.3);
    ASSERT_NEAR(tone, 440, 15) << log();

    run("xdotool windowfocus --sync " + window);
    const auto g = geometry(window);
    // Paused while the panel opens (the film is short); Space plays again.
    run("xdotool key space");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    grab(g, "no-panel");
    // "a" opens the audio panel at the window's right edge (the default key table), under the upper controls.
    run("xdotool key a");
    // The panel's rows: the host's 24-point bar and the 20-point title, then one 20-point row per track, the box at
    // the left of each row. The host stands 30 points below the view's top (upper controls 62, panel bar 32).
    const int left = g.width - 320, hostTop = 30;
    // Waits for the panel's title band, drawn dark where the picture was.
    std::string audio;
    int dark = 0;
    for (int i = 0; i < 50 && dark <= 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        audio = grab(g, "audio-tab");
        ASSERT_EQ(audio.size(), size_t(g.width) * size_t(g.height));
        dark = 0;
        for (int x = left + 4; x < left + 60; ++x)
            dark += uint8_t(audio[size_t(hostTop + 30) * size_t(g.width) + size_t(x)]) < 120;
    }
    ASSERT_GT(dark, 20) << "no panel at the right edge";
    const int boxX = g.x + left + 11, secondRowY = g.y + hostTop + 24 + 20 + 20 + 10;
    run("xdotool mousemove " + std::to_string(boxX) + " " + std::to_string(secondRowY) + " click 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    grab(g, "audio-tab-second-track");
    run("xdotool mousemove " + std::to_string(g.x + 20) + " " + std::to_string(g.y + g.height / 2));
    run("xdotool key space");
    tone = 0;
    for (int i = 0; i < 12 && std::fabs(tone - 1500) > 40; ++i) tone = listen(0.4);
    EXPECT_NEAR(tone, 1500, 40) << "the second track's box did not switch the track\n" << log();
    run("xdotool key space");

    // The other tabs, each photographed.
    std::string playlistShot;
    for (auto [key, name] : {std::pair{"v", "video-tab"}, std::pair{"s", "subtitle-tab"}, std::pair{"i", "media-tab"},
                             std::pair{"l", "playlist-panel"}}) {
        run(std::string("xdotool key ") + key);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        const auto shot = grab(g, name);
        size_t changed = 0;
        for (size_t i = 0; i < shot.size() && i < audio.size(); ++i)
            changed += std::abs(int(uint8_t(shot[i])) - int(uint8_t(audio[i]))) > 30;
        EXPECT_GT(changed, size_t(500)) << name << " looks like the audio tab";
        playlistShot = shot;
    }
    // The playlist's search field (over the name, at the panel's top left) narrows its two rows to one.
    const int fieldX = g.x + left + 16, fieldY = g.y + hostTop + 24 + 37;
    run("xdotool mousemove " + std::to_string(fieldX) + " " + std::to_string(fieldY) + " click 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    run("xdotool type --delay 80 zzz");
    // The second row's band (the table starts 50 points under the panel's top; rows of 20 and 2 between) empties.
    const int rowTop = hostTop + 24 + 50 + 22;
    size_t changed = 0;
    for (int i = 0; i < 50 && changed <= 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto searched = grab(g, "playlist-search");
        changed = 0;
        for (int y = rowTop + 3; y < rowTop + 17 && y < g.height; ++y)
            for (int x = left + 24; x < g.width - 4; ++x) {
                size_t at = size_t(y) * size_t(g.width) + size_t(x);
                changed += std::abs(int(uint8_t(searched[at])) - int(uint8_t(playlistShot[at]))) > 40;
            }
    }
    EXPECT_GT(changed, size_t(40)) << "the search did not narrow the rows";
}

TEST_F(PanelsOnScreen, RestingOnACutFileNameInTheMediaPanelShowsItsWholeNameInATip) {
    const std::string longName =
        "a film whose name is far too long for the media panel of the player window so it is cut in the middle.mkv";
    const auto media = folder / longName;
    fs::copy_file(fixture, media);
    ASSERT_TRUE(player.start({"sh", "-c", environment + quoted(TAVREN_PROGRAM) + " " + quoted(media.string())},
                             folder / "tavren.log"));
    const auto log = [&] { return testsupport::readFile(folder / "tavren.log"); };
    const auto window = playerWindow();
    ASSERT_FALSE(window.empty()) << log();
    run("xdotool windowfocus --sync " + window);
    // The film is short: paused once it plays (the window has taken the video's size by then).
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    run("xdotool key space");
    const auto g = geometry(window);
    // "i" opens the media panel at the window's right edge.
    run("xdotool key i");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const auto tips = [&] { return run("xdotool search --onlyvisible --name 'Tavren expansion tip' | wc -l"); };
    grab(g, "media-tab-long-name");
    ASSERT_EQ(tips(), "0");
    // The file's row lies under the panel's title: the pointer goes down the panel until a tip shows.
    const int left = g.width - 320, hostTop = 30;
    bool shown = false;
    for (int y = hostTop + 24; y < hostTop + 24 + 160 && !shown; y += 4) {
        run("xdotool mousemove " + std::to_string(g.x + left + 120) + " " + std::to_string(g.y + y));
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        shown = tips() == "1";
    }
    ASSERT_TRUE(shown) << "no tip over the cut name\n" << log();
    // The tip reaches past the panel (it holds the whole name), and it is drawn: grab the screen there.
    const auto tip = run("xdotool search --onlyvisible --name 'Tavren expansion tip' | head -1");
    const auto tg = geometry(tip);
    EXPECT_GT(tg.width, 320) << "the tip is not wider than the panel";
    const auto pixels = grab(tg, "media-tab-expansion-tip");
    ASSERT_EQ(pixels.size(), size_t(tg.width) * size_t(tg.height));
    std::set<uint8_t> shades(pixels.begin(), pixels.end());
    EXPECT_GT(shades.size(), size_t(3)) << "the tip shows no text";
    // Leaving the field hides it.
    run("xdotool mousemove " + std::to_string(g.x + 20) + " " + std::to_string(g.y + g.height / 2));
    bool hidden = false;
    for (int i = 0; i < 30 && !hidden; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        hidden = tips() == "0";
    }
    EXPECT_TRUE(hidden) << "the tip stayed";
}
