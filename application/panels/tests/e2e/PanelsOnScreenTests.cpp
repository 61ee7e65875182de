// The real `tavren` program on a real X display (Xvfb) with a PulseAudio null sink and a private session bus, all
// started here and stopped by their PIDs. The player plays the two-tone film (440 Hz English, 1500 Hz French); a key
// opens the audio panel beside the picture, a click on the second track's box switches the tone the sink hears, and
// each tab is photographed into the test's output folder. The equaliser and filter tests find their controls by the
// frames the product's own panel gives them in this process, over the same file in a window of the same size: the
// equaliser's pop-up gives a custom equaliser whose lowered band quietens the tone at the sink, and the filter row's
// box and brightness slider brighten the picture on the screen, a double click on a line of a subtitle file's list
// plays from that line's start, the playlist's rows take clicks, Shift and Ctrl clicks, a drag, a right click and a
// double click, and the zoom row's move buttons pan a zoomed, paused picture on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/testsupport/OnScreenSession.h"
#include "../PanelTestSupport.h"
#include "application/panels/rows/SubtitleRows.h"
#include "application/panels/rows/VideoRows.h"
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

// The product on the display: the session, the program and the shell commands that drive and watch it.
class ScreenRun {
public:
    bool start(const fs::path& testFolder, std::string* error) {
        folder = testFolder;
        shots = fs::current_path() / "panels-screens";
        fs::create_directories(shots);
        if (!session.start(folder, error)) return false;
        display = session.display();
        environment = session.environment();
        pulse = &session.pulse();
        return true;
    }
    void stop() {
        player.stop();
        session.stop();
    }
    // Starts the program on the files; its first window (empty when none showed).
    std::string launch(const std::vector<fs::path>& files) {
        std::string command = environment + quoted(TAVREN_PROGRAM);
        for (const auto& f : files) command += " " + quoted(f.string());
        if (!player.start({"sh", "-c", command}, folder / "tavren.log")) return {};
        return session.programWindow(player);
    }
    std::string log() const { return testsupport::readFile(folder / "tavren.log"); }
    std::string run(const std::string& command) { return session.run(command); }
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
    // What the sink hears for a while (mono, 48 kHz); empty when the monitor does not flow.
    std::vector<float> record(double seconds) {
        auto recording = pulse->recordMonitor();
        if (!recording || !recording->waitUntilFlowing(30)) return {};
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return recording->stop();
    }
    double listen(double seconds) { return dominantFrequency(record(seconds), 1); }
    // The play position the player reports on the session bus (negative when it reports none).
    double position() {
        const auto text = run("playerctl -p tavren position");
        return !text.empty() && std::isdigit(static_cast<unsigned char>(text[0])) ? std::stod(text) : -1;
    }

    fs::path folder, shots;
    testsupport::OnScreenSession session;
    std::string display, environment;
    platform::PulseAudioServer* pulse = nullptr;
    testsupport::TestProcess player;
};

class PanelsOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(TAVREN_PROGRAM)) << TAVREN_PROGRAM;
        fixture = testsupport::fixture("playback/two_tones_srt.mkv");
        ASSERT_TRUE(fs::exists(fixture)) << "missing fixture (scripts/make-fixtures.sh): " << fixture;
        folder = testsupport::makeTempDir("panels-e2e");
        std::string error;
        ASSERT_TRUE(screen.start(folder, &error)) << error;
        display = screen.display;
        pulse = screen.pulse;
    }
    void TearDown() override { screen.stop(); }
    std::string run(const std::string& command) { return screen.run(command); }
    using Geometry = ScreenRun::Geometry;
    Geometry geometry(const std::string& window) { return screen.geometry(window); }
    std::string grab(const Geometry& g, const std::string& name) { return screen.grab(g, name); }
    double listen(double seconds) { return screen.listen(seconds); }

    fs::path fixture, folder;
    ScreenRun screen;
    std::string display;
    platform::PulseAudioServer* pulse = nullptr;
};

}  // namespace

TEST_F(PanelsOnScreen, TheAudioPanelsSecondTrackBoxSwitchesTheToneAndEveryTabShows) {
    const auto media = folder / "tones.mkv", second = folder / "zzz.mkv";
    fs::copy_file(fixture, media);
    fs::copy_file(fixture, second);
    const auto window = screen.launch({media, second});
    const auto log = [&] { return screen.log(); };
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
        if (std::string(name) != "video-tab") continue;
        // The video track's options button stands over its summary's kind icon, at the row's left after the box: a
        // click there pops the track's options menu up (a window of its own), which Escape closes.
        const auto shown = [&] {
            size_t count = 0;
            for (pid_t pid : screen.player.processTree()) {
                const auto lines = run("xdotool search --onlyvisible --pid " + std::to_string(pid) + " | wc -l");
                count += lines.empty() ? 0 : std::stoul(lines);
            }
            return count;
        };
        const size_t windows = shown();
        const int optionsX = g.x + left + 29, firstRowY = g.y + hostTop + 24 + 20 + 10;
        run("xdotool mousemove " + std::to_string(optionsX) + " " + std::to_string(firstRowY) + " click 1");
        size_t now = windows;
        for (int i = 0; i < 25 && now <= windows; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            now = shown();
        }
        EXPECT_GT(now, windows) << "a click on the video track's options button showed no menu";
        grab(g, "video-track-options");
        run("xdotool key Escape");
        for (int i = 0; i < 25 && shown() > windows; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        run("xdotool mousemove " + std::to_string(g.x + 20) + " " + std::to_string(g.y + g.height / 2));
    }
    // The playlist's search field (over the name, at the panel's top left) narrows its two rows to one.
    const int fieldX = g.x + left + 16, fieldY = g.y + hostTop + 24 + 37;
    run("xdotool mousemove " + std::to_string(fieldX) + " " + std::to_string(fieldY) + " click 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    run("xdotool type --delay 80 zzz");
    // The second row's band (the table starts 44 points under the panel's top; rows of 20 and 2 between) empties.
    const int rowTop = hostTop + 24 + 44 + 22;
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

// With the light theme ("Tavren_theme" 1) the media panel is light and its texts dark: the panels of the player
// window take the window's own styles, not the dark defaults.
TEST_F(PanelsOnScreen, TheLightThemesMediaPanelShowsDarkTextsOnItsLightGround) {
    run("python3 -c " + quoted("import plistlib,sys; plistlib.dump({'Tavren_theme': 1}, open(sys.argv[1], 'wb'), "
                               "fmt=plistlib.FMT_BINARY)") +
        " " + quoted(screen.session.settingsFile().string()));
    const auto media = folder / "film.mkv";
    fs::copy_file(fixture, media);
    const auto window = screen.launch({media});
    const auto log = [&] { return screen.log(); };
    ASSERT_FALSE(window.empty()) << log();
    run("xdotool windowfocus --sync " + window);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    run("xdotool key space");
    const auto g = geometry(window);
    // "i" opens the media panel at the window's right edge, under the upper controls. Under its title stand the
    // media's title and its file name, on the panel's own ground (the track rows below carry boxed values).
    run("xdotool key i");
    const int left = g.width - 320, top = 30 + 24 + 18, bottom = top + 40;
    ASSERT_GT(g.height, bottom + 40) << "the window is too small: " << g.width << "x" << g.height;
    // The ground: the commonest grey of those rows; the texts: pixels far darker than it.
    int ground = 0;
    long dark = 0;
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto shot = grab(g, "media-tab-light-theme");
        ASSERT_EQ(shot.size(), size_t(g.width) * size_t(g.height));
        std::vector<long> counts(256, 0);
        for (int y = top; y < bottom; ++y)
            for (int x = left + 8; x < g.width - 8; ++x) ++counts[uint8_t(shot[size_t(y) * size_t(g.width) + size_t(x)])];
        ground = int(std::max_element(counts.begin(), counts.end()) - counts.begin());
        dark = 0;
        for (int v = 0; v < 100; ++v) dark += counts[size_t(v)];
        if (ground > 150 && dark > 60) break;
    }
    EXPECT_GT(ground, 150) << "the media panel is not light\n" << log();
    EXPECT_GT(dark, 60) << "the file's name is not drawn dark on the light panel (ground " << ground << ")";
}

TEST_F(PanelsOnScreen, RestingOnACutFileNameInTheMediaPanelShowsItsWholeNameInATip) {
    const std::string longName =
        "a film whose name is far too long for the media panel of the player window so it is cut in the middle.mkv";
    const auto media = folder / longName;
    fs::copy_file(fixture, media);
    const auto window = screen.launch({media});
    const auto log = [&] { return screen.log(); };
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

namespace {

using tavren::MediaType;
using RT = tavren::MediaPanelView::RowType;

// The player window draws its own title bar: the display's window is its content.
constexpr int kMenuBar = 0;

// The mean of a recording's squares, rooted.
double level(const std::vector<float>& samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (float s : samples) sum += double(s) * double(s);
    return std::sqrt(sum / double(samples.size()));
}

// The mean grey of a rectangle of a grab `width` pixels wide.
double meanGrey(const std::string& pixels, int width, int x0, int y0, int x1, int y1) {
    double sum = 0;
    long count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const size_t at = size_t(y) * size_t(width) + size_t(x);
            if (at >= pixels.size()) continue;
            sum += uint8_t(pixels[at]);
            ++count;
        }
    return count ? sum / double(count) : 0;
}

// The product on the display beside the same product put together in this process (no display) over the same file
// and a window of the same size: a control's frame in this process's panel is where the display shows it.
class PanelsOnScreenByFrames : public tavren::paneltests::ProductPanels {
protected:
    using Geometry = ScreenRun::Geometry;
    using Point = std::pair<int, int>;

    void SetUp() override {
        ProductPanels::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fs::exists(TAVREN_PROGRAM)) << TAVREN_PROGRAM;
        std::string error;
        const auto screenFolder = testsupport::makeTempDir("panels-e2e");
        ASSERT_TRUE(screen.start(screenFolder, &error)) << error;
    }
    void TearDown() override {
        screen.stop();
        ProductPanels::TearDown();
    }
    std::string run(const std::string& command) { return screen.run(command); }

    // Launches the program on the file; its window, focused, once it plays (the first tone at the sink), paused.
    std::string launchPaused(const fs::path& media) {
        const auto window = screen.launch({media});
        if (window.empty()) return {};
        double tone = 0;
        for (int i = 0; i < 30 && std::fabs(tone - 440) > 15; ++i) {
            playing = screen.record(0.3);
            tone = dominantFrequency(playing, 1);
        }
        run("xdotool windowfocus --sync " + window);
        run("xdotool key space");
        return std::fabs(tone - 440) <= 15 ? window : std::string{};
    }
    // Gives the display's window room for a whole panel beside the picture; its geometry then.
    Geometry enlarge(const std::string& window) {
        run("xdotool windowsize --sync " + window + " 800 618");
        Geometry g;
        for (int i = 0; i < 50 && g.width != 800; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            g = screen.geometry(window);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return screen.geometry(window);
    }
    // Clicks the first word on the display that reads `word` around the window (a menu may reach past it), found by
    // tesseract over a grab enlarged three times; false when none shows.
    bool clickWord(const std::string& word, const Geometry& g, std::string* seen = nullptr) {
        const int x0 = std::max(0, g.x - 300), y0 = std::max(0, g.y - 300);
        const int x1 = std::min(1920, g.x + g.width + 300), y1 = std::min(1080, g.y + g.height + 300);
        const auto image = screen.shots / ("words-" + word + ".png");
        run("ffmpeg -loglevel error -y -f x11grab -video_size " + std::to_string(x1 - x0) + "x" +
            std::to_string(y1 - y0) + " -i " + screen.display + "+" + std::to_string(x0) + "," + std::to_string(y0) +
            " -frames:v 1 -vf scale=iw*3:ih*3:flags=lanczos " + quoted(image.string()));
        std::istringstream tsv(run("OMP_THREAD_LIMIT=1 tesseract " + quoted(image.string()) + " - --psm 11 tsv"));
        std::string line;
        while (std::getline(tsv, line)) {
            std::vector<std::string> fields;
            std::istringstream row(line);
            for (std::string f; std::getline(row, f, '\t');) fields.push_back(f);
            if (fields.size() < 12) continue;
            if (seen) *seen += fields[11] + " ";
            if (fields[11] != word) continue;
            const int left = std::stoi(fields[6]), top = std::stoi(fields[7]);
            const int width = std::stoi(fields[8]), height = std::stoi(fields[9]);
            run("xdotool mousemove " + std::to_string(x0 + (left + width / 2) / 3) + " " +
                std::to_string(y0 + (top + height / 2) / 3) + " click 1");
            return true;
        }
        return false;
    }
    // The same file opened here, its window given the content size of the one on the display.
    std::shared_ptr<tavren::Document> openLike(const fs::path& media, const Geometry& g) {
        auto document = open({media});
        if (!document) return nullptr;
        auto window = windowOf(*document)->window();
        const auto f = window->frame();
        window->setFrame({f.minX(), f.minY(), double(g.width), double(g.height - kMenuBar)});
        platform::DispatchQueue::drainMain();
        return document;
    }
    std::shared_ptr<tavren::MediaPanelView> shownPanel(tavren::Document& document, tavren::ControlPanelTab tab) {
        viewOf(document)->showPanel(tab);
        platform::DispatchQueue::drainMain();
        auto panel = panelOf<tavren::MediaPanelView>(document, tab);
        if (panel) {
            panel->rebuild();
            panel->tableView.lock()->reloadData();
            platform::DispatchQueue::drainMain();
            windowOf(document)->window()->layoutIfNeeded();
        }
        return panel;
    }
    // The film played and paused on the display in a window with room for a panel, one tab opened there by its key
    // (the window grabbed before), and the same film and tab here.
    struct Opened {
        Geometry g;
        std::string before;
        std::shared_ptr<tavren::Document> document;
        std::shared_ptr<tavren::MediaPanelView> panel;
    };
    Opened openTab(const fs::path& media, const std::string& key, tavren::ControlPanelTab tab, const std::string& name) {
        Opened o;
        const auto window = launchPaused(media);
        if (window.empty()) return o;
        o.g = enlarge(window);
        o.before = screen.grab(o.g, name + "-before");
        run("xdotool key " + key);
        o.document = openLike(media, o.g);
        if (o.document) o.panel = shownPanel(*o.document, tab);
        return o;
    }
    // The subtitle tab opened over the film with a subtitle file beside it: the file's track (after the film's own)
    // turned on by its box on the display and here, the tab shown again here; the display's grab once the panel
    // showed.
    void switchOnTheFilesTrack(tavren::Document& document, std::shared_ptr<tavren::MediaPanelView>& panel,
                               const Geometry& g, const std::string& before, const std::string& name,
                               std::shared_ptr<tavren::Track>& track, std::string& shown) {
        const auto subtitles = tracksOf(document, MediaType::subtitle);
        ASSERT_EQ(subtitles.size(), 2u) << kinds(*panel);
        track = subtitles.back();
        ASSERT_TRUE(track->id());
        std::shared_ptr<tavren::TrackCellView> trackCell;
        for (size_t i = 0; i < panel->rows.size(); ++i)
            if (auto t = panel->rows[i].value<std::shared_ptr<tavren::Track>>("track"); t && *t == track)
                trackCell =
                    std::dynamic_pointer_cast<tavren::TrackCellView>(panel->tableView.lock()->viewAt(0, long(i), true));
        ASSERT_TRUE(trackCell && trackCell->checkButton.lock());
        const auto box = centreOnScreen(*trackCell->checkButton.lock(), g);
        shown = waitForChange(g, before, box.first - g.x - 8, box.second - g.y - 8, box.first - g.x + 60,
                              box.second - g.y + 8, name + "-panel", 5);
        ASSERT_FALSE(shown.empty()) << "no subtitle panel\n" << screen.log();
        run("xdotool mousemove " + at(box) + " click 1");
        document.selectTrack(track, true);
        platform::DispatchQueue::drainMain();
        panel = shownPanel(document, tavren::ControlPanelTab::subtitle);
    }
    // The files played and paused on the display in a window with room for a panel, their playlist panel opened there
    // by its key "l" (the window grabbed before), and the same files and panel here in a window of the same size.
    struct ShownPlaylist {
        std::string window;
        Geometry g;
        std::string before;
        std::shared_ptr<tavren::Document> document;
        std::shared_ptr<tavren::PlaylistPanelView> panel;
    };
    ShownPlaylist showPlaylist(const std::vector<fs::path>& files, const std::string& name) {
        ShownPlaylist shown;
        shown.window = screen.launch(files);
        if (shown.window.empty()) return shown;
        double tone = 0;
        for (int i = 0; i < 30 && std::fabs(tone - 440) > 15; ++i) tone = dominantFrequency(screen.record(0.3), 1);
        if (std::fabs(tone - 440) > 15) return shown;
        run("xdotool windowfocus --sync " + shown.window);
        run("xdotool key space");
        shown.g = enlarge(shown.window);
        shown.before = screen.grab(shown.g, name + "-before");
        run("xdotool key l");
        shown.document = open(files);
        if (!shown.document) return shown;
        auto own = windowOf(*shown.document)->window();
        const auto f = own->frame();
        own->setFrame({f.minX(), f.minY(), double(shown.g.width), double(shown.g.height - kMenuBar)});
        viewOf(*shown.document)->showPanel(tavren::ControlPanelTab::playlist);
        platform::DispatchQueue::drainMain();
        own->layoutIfNeeded();
        shown.panel = panelOf<tavren::PlaylistPanelView>(*shown.document, tavren::ControlPanelTab::playlist);
        return shown;
    }
    static std::string kinds(const tavren::MediaPanelView& panel) {
        std::string out;
        for (const auto& row : panel.rows) out += tavren::MediaPanelView::Row::rawValue(row.type) + " ";
        return out;
    }
    template <typename C>
    std::shared_ptr<C> cellOfKind(tavren::MediaPanelView& panel, RT type) {
        auto table = panel.tableView.lock();
        for (size_t i = 0; i < panel.rows.size(); ++i)
            if (panel.rows[i].type == type) return std::dynamic_pointer_cast<C>(table->viewAt(0, long(i), true));
        return nullptr;
    }
    // A point of a view (in its own coordinates) on the display.
    static Point onScreen(platform::View& view, platform::Point p, const Geometry& g) {
        auto content = view.window()->contentView();
        const auto q = content->convertPointFromView(p, &view);
        const double fromTop = content->isFlipped() ? q.y : content->bounds().height() - q.y;
        return {g.x + int(std::lround(q.x)), g.y + kMenuBar + int(std::lround(fromTop))};
    }
    static Point centreOnScreen(platform::View& view, const Geometry& g) {
        const auto b = view.bounds();
        return onScreen(view, {b.midX(), b.midY()}, g);
    }
    // The knob of a slider and the point of its bar nearest a value, on the display.
    static std::pair<Point, Point> knobAndTarget(platform::Slider& slider, double value, const Geometry& g) {
        auto cell = slider.sliderCell();
        const auto best = barPointFor(slider, value);
        const auto knob = cell->knobRectFlipped(slider.isFlipped());
        return {onScreen(slider, {knob.midX(), knob.midY()}, g), onScreen(slider, best, g)};
    }
    static std::string at(Point p) { return std::to_string(p.first) + " " + std::to_string(p.second); }
    // Presses the button at one point, moves in steps to the other and lets go there.
    void drag(Point from, Point to) {
        run("xdotool mousemove " + at(from) + " mousedown 1");
        for (int i = 1; i <= 8; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            run("xdotool mousemove " + std::to_string(from.first + (to.first - from.first) * i / 8) + " " +
                std::to_string(from.second + (to.second - from.second) * i / 8));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        run("xdotool mouseup 1");
    }
    // Waits until the display's grab of the window differs from `before` in the rectangle by more than `pixels`
    // pixels; the last grab.
    std::string waitForChange(const Geometry& g, const std::string& before, int x0, int y0, int x1, int y1,
                              const std::string& name, size_t pixels = 40) {
        std::string shot;
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            shot = screen.grab(g, name);
            size_t changed = 0;
            for (int y = std::max(0, y0); y < std::min(y1, g.height); ++y)
                for (int x = std::max(0, x0); x < std::min(x1, g.width); ++x) {
                    const size_t k = size_t(y) * size_t(g.width) + size_t(x);
                    if (k < shot.size() && k < before.size())
                        changed += std::abs(int(uint8_t(shot[k])) - int(uint8_t(before[k]))) > 30;
                }
            if (changed > pixels) return shot;
        }
        return {};
    }

    ScreenRun screen;
    std::vector<float> playing;  // the sink's first recording of the film
};

}  // namespace

TEST_F(PanelsOnScreenByFrames, DraggingTheAudioPanelsBandUnderTheToneDownQuietensItAtTheSink) {
    const auto media = copyFixture("playback/two_tones_srt.mkv", "tones.mkv");
    // The settings of an earlier run: the media keys' box ticked.
    const auto settings = screen.session.settingsFile();
    fs::create_directories(settings.parent_path());
    run("python3 -c " +
        quoted("import plistlib,sys; plistlib.dump({'Tavren_supportsAppleRemote': True}, open(sys.argv[1], 'wb'), "
               "fmt=plistlib.FMT_BINARY)") +
        " " + quoted(settings.string()));
    auto [g, before, document, panel] = openTab(media, "a", tavren::ControlPanelTab::audio, "audio-eq");
    ASSERT_TRUE(panel) << screen.log();
    const double loud = level(playing);
    ASSERT_GT(loud, 0.05);
    auto eq = cellOfKind<tavren::AudioEQCellView>(*panel, RT::audioEQ);
    ASSERT_TRUE(eq && eq->popUpButton.lock());
    // No equaliser yet: the row holds its pop-up, where "Custom" gives a flat one to edit.
    const auto popUp = centreOnScreen(*eq->popUpButton.lock(), g);
    const auto shown = waitForChange(g, before, popUp.first - g.x - 40, popUp.second - g.y - 6,
                                     popUp.first - g.x + 40, popUp.second - g.y + 6, "audio-eq-panel");
    ASSERT_FALSE(shown.empty()) << "no equaliser pop-up where the panel lays it out\n" << screen.log();
    run("xdotool mousemove " + at(popUp) + " click 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    std::string seen;
    ASSERT_TRUE(clickWord("Custom", g, &seen)) << "no Custom item in the pop-up: " << seen;
    document->applyAudioEQ(tavren::AudioEQ{0, "", std::vector<float>(10, 0.0f)}, false, 10);
    platform::DispatchQueue::drainMain();
    panel = shownPanel(*document, tavren::ControlPanelTab::audio);
    eq = cellOfKind<tavren::AudioEQCellView>(*panel, RT::audioEQ);
    ASSERT_TRUE(eq && eq->editView.lock());
    // The 500 Hz band, near the 440 Hz tone, all the way down.
    auto slider = eq->editView.lock()->sliders[4].lock();
    ASSERT_TRUE(slider);
    const auto [knob, bottom] = knobAndTarget(*slider, tavren::AudioEQCellView::inputValueMin, g);
    const auto sliders = waitForChange(g, shown, knob.first - g.x - 10, knob.second - g.y - 60, knob.first - g.x + 10,
                                       knob.second - g.y + 60, "audio-eq-custom");
    ASSERT_FALSE(sliders.empty()) << "no sliders where the panel lays them out\n" << screen.log();
    drag(knob, bottom);
    const auto dragged = waitForChange(g, sliders, bottom.first - g.x - 10, bottom.second - g.y - 10,
                                       bottom.first - g.x + 10, bottom.second - g.y + 10, "audio-eq-dragged", 10);
    EXPECT_FALSE(dragged.empty()) << "the knob did not follow the drag";
    // Playing on: the same tone, well below its level before.
    run("playerctl -p tavren play");
    double quiet = loud, tone = 0;
    for (int i = 0; i < 12 && !(std::fabs(tone - 440) <= 15 && quiet < loud * 0.5); ++i) {
        const auto heard = screen.record(0.3);
        tone = dominantFrequency(heard, 1);
        quiet = level(heard);
    }
    EXPECT_NEAR(tone, 440, 15) << screen.log();
    EXPECT_LT(quiet, loud * 0.5) << "the band did not reach the sound (" << quiet << " against " << loud << ")";
}

TEST_F(PanelsOnScreenByFrames, TheVideoPanelsFilterTurnedOnAndItsBrightnessDraggedBrightenThePicture) {
    const auto media = copyFixture("playback/two_tones_srt.mkv", "tones.mkv");
    auto [g, before, document, panel] = openTab(media, "v", tavren::ControlPanelTab::video, "video-filter");
    ASSERT_TRUE(panel) << screen.log();
    // A window's filters start with the colour controls, off: the video tab shows their row.
    auto filter = cellOfKind<tavren::FilterCellView>(*panel, RT::filter3);
    ASSERT_TRUE(filter && filter->checkButton.lock()) << kinds(*panel);
    ASSERT_FALSE(filter->isFilterEnabled());
    const auto box = centreOnScreen(*filter->checkButton.lock(), g);
    const auto shown = waitForChange(g, before, box.first - g.x - 8, box.second - g.y - 8, box.first - g.x + 60,
                                     box.second - g.y + 8, "video-filter-panel", 5);
    ASSERT_FALSE(shown.empty()) << "no filter row where the panel lays it out\n" << screen.log();
    run("xdotool mousemove " + at(box) + " click 1");
    filter->checkButton.lock()->performClick();
    ASSERT_TRUE(filter->isFilterEnabled());
    size_t input = filter->inputs.size();
    for (size_t i = 0; i < filter->inputs.size() && i < 3; ++i)
        if (filter->inputs[i].key == "inputBrightness") input = i;
    ASSERT_LT(input, filter->inputs.size());
    auto slider = filter->inputSliders[input].lock();
    ASSERT_TRUE(slider);
    const auto [knob, end] = knobAndTarget(*slider, filter->inputs[input].maximum, g);
    // The picture: the window left of the panel, under its title bar and above its controls.
    const int pictureRight = onScreen(*panel, {panel->bounds().minX(), panel->bounds().midY()}, g).first - g.x;
    const int width = g.width, height = g.height;  // a lambda takes no structured binding (clang)
    const auto picture = [&](const std::string& pixels) {
        return meanGrey(pixels, width, 0, 40, pictureRight - 10, height - 60);
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double grey = picture(screen.grab(g, "video-filter-on"));
    drag(knob, end);
    double brighter = grey;
    for (int i = 0; i < 30 && brighter < grey + 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        brighter = picture(screen.grab(g, "video-filter-brighter"));
    }
    EXPECT_GT(brighter, grey + 30) << "the brightness slider did not reach the picture\n" << screen.log();
}
// A row's value reads as text until clicked: a click into the filter's brightness edits it on a white ground with all
// of it selected (what is typed replaces it), Return applies the typed value to the picture, and the field reads as
// text again.
TEST_F(PanelsOnScreenByFrames, AClickIntoAFiltersValueEditsItAndReturnAppliesTheTypedValueToThePicture) {
    const auto media = copyFixture("playback/two_tones_srt.mkv", "tones.mkv");
    auto [g, before, document, panel] = openTab(media, "v", tavren::ControlPanelTab::video, "video-field");
    ASSERT_TRUE(panel) << screen.log();
    auto filter = cellOfKind<tavren::FilterCellView>(*panel, RT::filter3);
    ASSERT_TRUE(filter && filter->checkButton.lock()) << kinds(*panel);
    const auto box = centreOnScreen(*filter->checkButton.lock(), g);
    const auto shown = waitForChange(g, before, box.first - g.x - 8, box.second - g.y - 8, box.first - g.x + 60,
                                     box.second - g.y + 8, "video-field-panel", 5);
    ASSERT_FALSE(shown.empty()) << "no filter row where the panel lays it out\n" << screen.log();
    run("xdotool mousemove " + at(box) + " click 1");
    filter->checkButton.lock()->performClick();
    size_t input = filter->inputs.size();
    for (size_t i = 0; i < filter->inputs.size() && i < 3; ++i)
        if (filter->inputs[i].key == "inputBrightness") input = i;
    ASSERT_LT(input, filter->inputs.size());
    auto field = filter->inputTextFields[input].lock();
    ASSERT_TRUE(field);
    const auto centre = centreOnScreen(*field, g);
    // The field's left part (its value is set to the right) and the picture left of the panel.
    const int width = g.width, height = g.height;
    const int fx = centre.first - g.x, fy = centre.second - g.y;
    const auto ground = [&](const std::string& pixels) { return meanGrey(pixels, width, fx - 26, fy - 5, fx - 10, fy + 5); };
    const int pictureRight = onScreen(*panel, {panel->bounds().minX(), panel->bounds().midY()}, g).first - g.x;
    const auto picture = [&](const std::string& pixels) {
        return meanGrey(pixels, width, 0, 40, pictureRight - 10, height - 60);
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto on = screen.grab(g, "video-field-on");
    const double grey = picture(on), text = ground(on);
    EXPECT_LT(text, 120) << "the value does not read as text on the panel";
    run("xdotool mousemove " + at(centre) + " click 1");
    double white = text;
    for (int i = 0; i < 25 && white < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        white = ground(screen.grab(g, "video-field-editing"));
    }
    ASSERT_GT(white, 200) << "the click did not edit the field\n" << screen.log();
    run("xdotool type --delay 80 0.6");
    run("xdotool key Return");
    double brighter = grey, after = white;
    for (int i = 0; i < 30 && (brighter < grey + 30 || after > 120); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto shot = screen.grab(g, "video-field-applied");
        brighter = picture(shot);
        after = ground(shot);
    }
    EXPECT_GT(brighter, grey + 30) << "the typed brightness did not reach the picture\n" << screen.log();
    EXPECT_LT(after, 120) << "the field stayed in editing";
}

TEST_F(PanelsOnScreenByFrames, DoubleClickingALineOfTheSubtitleListPlaysFromItsStart) {
    const auto media = copyFixture("playback/two_tones_srt.mkv", "tones.mkv");
    std::ofstream(folder / "tones.en.srt") << "1\n00:00:00,500 --> 00:00:01,500\nOne\n\n"
                                              "2\n00:00:03,000 --> 00:00:03,800\nTwo\n\n"
                                              "3\n00:00:06,000 --> 00:00:06,800\nThree\n\n";
    auto [g, before, document, panel] = openTab(media, "s", tavren::ControlPanelTab::subtitle, "subtitle-list");
    ASSERT_TRUE(panel) << screen.log();
    // The file's track (after the film's own): its box turns it on.
    std::shared_ptr<tavren::Track> track;
    std::string shown;
    ASSERT_NO_FATAL_FAILURE(switchOnTheFilesTrack(*document, panel, g, before, "subtitle-list", track, shown));
    auto outputs = cellOfKind<tavren::SubtitleOutputsCellView>(*panel, RT::subtitleOutputs);
    ASSERT_TRUE(outputs && outputs->listButton.lock()) << kinds(*panel);
    const auto list = centreOnScreen(*outputs->listButton.lock(), g);
    ASSERT_FALSE(waitForChange(g, shown, list.first - g.x - 8, list.second - g.y - 8, list.first - g.x + 8,
                               list.second - g.y + 8, "subtitle-list-track", 5)
                     .empty())
        << "the track's rows did not show\n" << screen.log();
    const auto panelShown = screen.grab(g, "subtitle-list-track");
    run("xdotool mousemove " + at(list) + " click 1");

    // Here the same list; its third line.
    document->setSubtitleListTracks(platform::IndexSet::single(long(*track->id())));
    document->updateUI(tavren::UISource::tracks);
    platform::DispatchQueue::drainMain();
    panel = shownPanel(*document, tavren::ControlPanelTab::subtitle);
    auto cell = cellOfKind<tavren::SubtitleListCellView>(*panel, RT::subtitleList);
    ASSERT_TRUE(cell && cell->tableView.lock());
    auto table = cell->tableView.lock();
    ASSERT_EQ(table->numberOfRows(), 3) << "the file's three lines";
    const auto r = table->rectOfRow(2);
    const auto line = onScreen(*table, {r.midX(), r.midY()}, g);
    ASSERT_FALSE(waitForChange(g, panelShown, line.first - g.x - 40, line.second - g.y - 6, line.first - g.x + 40,
                               line.second - g.y + 6, "subtitle-list-shown", 20)
                     .empty())
        << "no list where the panel lays it out\n" << screen.log();
    const double from = screen.position();
    EXPECT_LT(from, 5.5);
    run("xdotool mousemove " + at(line) + " click --repeat 2 --delay 80 1");
    double now = -1;
    for (int i = 0; i < 100 && std::fabs(now - 6.0) > 0.3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        now = screen.position();
    }
    screen.grab(g, "subtitle-list-chosen");
    EXPECT_NEAR(now, 6.0, 0.3) << "from " << from << "\n" << screen.log();
}

// Three files in the playlist panel: their rows show whole between the name and the count (the grab is kept as
// "playlist-three-rows.png"); with the mouse, a click on a title selects its row, Shift extends the selection, Ctrl
// adds and takes out a row, a click on a row's margin selects it alone, none of them moves the window; a right click
// pops up the playlist menu, a row dragged above the first moves to the top, and a double click opens a row's file.
TEST_F(PanelsOnScreenByFrames, ThePlaylistsThreeRowsShowWholeAndTheMouseSelectsOffersTheMenuOfAndOpensARow) {
    const auto a = copyFixture("playback/two_tones_srt.mkv", "list-a.mkv");
    const auto b = copyFixture("playback/two_tones_srt.mkv", "list-b.mkv");
    const auto c = copyFixture("playback/two_tones_srt.mkv", "list-c.mkv");
    // The three files on the display, played and paused in a window with room for the panel; "l" opens the playlist
    // panel; here the same files and panel in a window of the same size.
    const auto [window, g, before, document, panel] = showPlaylist({a, b, c}, "playlist-rows");
    ASSERT_TRUE(panel) << screen.log();
    auto table = panel->tableView.lock();
    ASSERT_EQ(table->numberOfRows(), 3);
    // Each row's band on the display (top and bottom lines, left and right ends), and the count's and the name's.
    struct Band {
        int x0, y0, x1, y1;
    };
    const auto band = [&](platform::View& view, platform::Rect r) {
        const auto p = onScreen(view, {r.minX(), r.minY()}, g), q = onScreen(view, {r.maxX(), r.maxY()}, g);
        return Band{std::min(p.first, q.first) - g.x, std::min(p.second, q.second) - g.y,
                    std::max(p.first, q.first) - g.x, std::max(p.second, q.second) - g.y};
    };
    std::vector<Band> rows;
    for (long row = 0; row < 3; ++row) rows.push_back(band(*table, table->rectOfRow(row)));
    auto info = panel->infoLabel.lock();
    auto name = panel->nameButton.lock();
    const auto count = band(*info, info->bounds()), header = band(*name, name->bounds());
    const auto shown = waitForChange(g, before, rows[0].x0, rows[0].y0, rows[2].x1, rows[2].y1, "playlist-rows", 200);
    ASSERT_FALSE(shown.empty()) << "no playlist rows where the panel lays them out\n" << screen.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto three = screen.grab(g, "playlist-three-rows");
    // Nothing overlaps: the rows follow each other under the name's row and end above the count.
    EXPECT_LE(header.y1, rows[0].y0) << "the first row lies under the name's row";
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_LE(rows[i - 1].y1, rows[i].y0) << "rows " << i - 1 << " and " << i;
    EXPECT_LE(rows[2].y1, count.y0) << "the last row runs over the count";
    // Every row shows its title whole: text (pixels far from the band's own shade) in its upper and lower half.
    const auto textIn = [&](const std::string& pixels, int x0, int y0, int x1, int y1) {
        std::vector<int> shades;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) shades.push_back(uint8_t(pixels[size_t(y) * size_t(g.width) + size_t(x)]));
        if (shades.empty()) return 0;
        std::nth_element(shades.begin(), shades.begin() + long(shades.size() / 2), shades.end());
        const int ground = shades[shades.size() / 2];
        int text = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) text += std::abs(int(uint8_t(pixels[size_t(y) * size_t(g.width) + size_t(x)])) - ground) > 60;
        return text;
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        const int middle = (r.y0 + r.y1) / 2;
        EXPECT_GT(textIn(three, r.x0 + 22, r.y0 + 2, r.x1 - 4, middle), 8) << "row " << i << " shows no top half";
        EXPECT_GT(textIn(three, r.x0 + 22, middle, r.x1 - 4, r.y1 - 2), 8) << "row " << i << " shows no bottom half";
    }
    EXPECT_GT(textIn(three, count.x0, count.y0, count.x1, count.y1), 8) << "no count under the rows";

    // A click on the second row's title selects it: its band turns to the selection's colour. The window stays.
    const auto at = [](int x, int y) { return std::to_string(x) + " " + std::to_string(y); };
    const auto start = screen.geometry(window);
    run("xdotool mousemove " + at(g.x + rows[1].x0 + 120, g.y + (rows[1].y0 + rows[1].y1) / 2) + " click 1");
    const auto selected = waitForChange(g, three, rows[1].x0 + 2, rows[1].y0 + 1, rows[1].x1 - 2, rows[1].y1 - 1,
                                        "playlist-row-selected", 1000);
    EXPECT_FALSE(selected.empty()) << "a click on the second row's title did not select it\n" << screen.log();
    const auto now = screen.geometry(window);
    EXPECT_EQ(now.x, start.x);
    EXPECT_EQ(now.y, start.y);
    // Which rows show the selection: a row's shade (the median grey inside its band, where its title leaves the
    // background) nearer the selected second row's than the unselected third row's in the grab before.
    const auto shade = [&](const std::string& pixels, const Band& r) {
        std::vector<int> shades;
        for (int y = r.y0 + 3; y < r.y1 - 3; ++y)
            for (int x = r.x0 + 24; x < r.x1 - 4; ++x)
                if (size_t(y) * size_t(g.width) + size_t(x) < pixels.size())
                    shades.push_back(uint8_t(pixels[size_t(y) * size_t(g.width) + size_t(x)]));
        if (shades.empty()) return -1;
        std::nth_element(shades.begin(), shades.begin() + long(shades.size() / 2), shades.end());
        return shades[shades.size() / 2];
    };
    const int selectedShade = shade(selected, rows[1]), plainShade = shade(three, rows[2]);
    ASSERT_GT(std::abs(selectedShade - plainShade), 20) << "the selection does not show";
    const auto selection = [&](const std::string& pixels) {
        std::string marks;
        for (const auto& r : rows)
            marks += std::abs(shade(pixels, r) - selectedShade) < std::abs(shade(pixels, r) - plainShade) ? 'x' : '-';
        return marks;
    };
    // Clicks (with keys held) until the rows show the selection expected, one 'x' per selected row; the last
    // selection seen.
    const auto clickFor = [&](const std::string& keys, int x, int y, const std::string& expected,
                              const std::string& name) {
        std::string seen;
        const std::string hold = keys.empty() ? "" : " keydown " + keys, release = keys.empty() ? "" : " keyup " + keys;
        run("xdotool mousemove --sync " + at(x, y) + hold + " click 1" + release);
        for (int i = 0; i < 25 && seen != expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            seen = selection(screen.grab(g, name));
        }
        return seen;
    };
    const auto title = [&](size_t i) { return std::pair{g.x + rows[i].x0 + 120, g.y + (rows[i].y0 + rows[i].y1) / 2}; };
    // Shift extends the selection to the third row; Ctrl adds the first one, then takes the second one out.
    EXPECT_EQ(clickFor("shift", title(2).first, title(2).second, "-xx", "playlist-rows-shift"), "-xx");
    EXPECT_EQ(clickFor("ctrl", title(0).first, title(0).second, "xxx", "playlist-rows-ctrl"), "xxx");
    EXPECT_EQ(clickFor("ctrl", title(1).first, title(1).second, "x-x", "playlist-rows-ctrl-out"), "x-x");
    // A click on the row's margin, right of its title, selects that row alone; the window stays.
    EXPECT_EQ(clickFor("", g.x + rows[1].x1 - 6, title(1).second, "-x-", "playlist-row-margin"), "-x-");
    const auto stayed = screen.geometry(window);
    EXPECT_EQ(stayed.x, start.x);
    EXPECT_EQ(stayed.y, start.y);
    // A right click on the first row's title pops up the playlist menu (a window of its own), which Escape closes.
    const auto menus = [&] {
        size_t count = 0;
        for (pid_t pid : screen.player.processTree()) {
            const auto lines = run("xdotool search --onlyvisible --pid " + std::to_string(pid) + " | wc -l");
            count += lines.empty() ? 0 : std::stoul(lines);
        }
        return count;
    };
    const size_t windows = menus();
    run("xdotool mousemove " + at(g.x + rows[0].x0 + 120, g.y + (rows[0].y0 + rows[0].y1) / 2) + " click 3");
    size_t popped = windows;
    for (int i = 0; i < 25 && popped <= windows; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        popped = menus();
    }
    screen.grab(g, "playlist-row-menu");
    EXPECT_GT(popped, windows) << "a right click on a row showed no menu";
    run("xdotool key Escape");
    for (int i = 0; i < 25 && menus() > windows; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The third row's title dragged above the first row moves its item to the top, where it is selected alone:
    // the list reads c, a, b.
    drag(title(2), {title(0).first, g.y + rows[0].y0 + 2});
    std::string moved;
    for (int i = 0; i < 25 && moved != "x--"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        moved = selection(screen.grab(g, "playlist-row-dragged"));
    }
    EXPECT_EQ(moved, "x--") << "the dragged row is not selected at the top\n" << screen.log();
    // A double click on the third row's title opens its file, b's since the move: the window takes its name.
    run("xdotool mousemove " + at(title(2).first, title(2).second) + " click --repeat 2 --delay 80 1");
    std::string opened;
    for (int i = 0; i < 50 && opened.find("list-b") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        opened = run("xdotool getwindowname " + window);
    }
    screen.grab(g, "playlist-row-opened");
    EXPECT_NE(opened.find("list-b"), std::string::npos) << "a double click on the third row did not open b: " << opened
                                                       << "\n" << screen.log();
}

// The filter menu, opened from the video tab's equaliser row at the window's right side, stays inside the window's
// right edge on the display (the screen reaches far beyond it).
TEST_F(PanelsOnScreenByFrames, TheFilterMenuOpenedAtTheWindowsRightEdgeStaysInsideIt) {
    const auto media = copyFixture("playback/two_tones_srt.mkv", "tones.mkv");
    auto [g, before, document, panel] = openTab(media, "v", tavren::ControlPanelTab::video, "filter-menu-edge");
    ASSERT_TRUE(panel) << screen.log();
    auto eq = cellOfKind<tavren::VideoEQCellView>(*panel, RT::videoEQ);
    ASSERT_TRUE(eq && eq->actionButton.lock()) << kinds(*panel);
    const auto button = centreOnScreen(*eq->actionButton.lock(), g);
    ASSERT_FALSE(waitForChange(g, before, button.first - g.x - 30, button.second - g.y - 8, button.first - g.x + 8,
                               button.second - g.y + 8, "filter-menu-panel", 5)
                     .empty())
        << "no equaliser row where the panel lays it out\n" << screen.log();
    ASSERT_LT(g.x + g.width, 1900) << "the screen must reach beyond the window";
    auto visible = [&] {
        std::vector<std::string> ids;
        for (pid_t pid : screen.player.processTree()) {
            std::istringstream lines(run("xdotool search --onlyvisible --pid " + std::to_string(pid)));
            for (std::string id; std::getline(lines, id);)
                if (!id.empty()) ids.push_back(id);
        }
        return ids;
    };
    const auto windows = visible();
    run("xdotool mousemove " + at(button) + " click 1");
    std::string popup;
    for (int i = 0; i < 50 && popup.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const auto& id : visible())
            if (std::find(windows.begin(), windows.end(), id) == windows.end()) popup = id;
    }
    ASSERT_FALSE(popup.empty()) << "the action button showed no menu\n" << screen.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto m = screen.geometry(popup);
    screen.grab({0, 0, 1920, 1080}, "filter-menu-shown");
    EXPECT_GT(m.width, 50);
    EXPECT_LE(m.x + m.width, g.x + g.width) << "menu " << m.x << "+" << m.width << ", window " << g.x << "+" << g.width;
    EXPECT_GE(m.x, g.x);
    run("xdotool key Escape");
}

// The playlist panel opened with its key takes the arrow keys at once ("Up and down arrows move the selection" is
// on by default): Down moves the selection, never the volume, and Return opens the highlighted row; after a click on
// a row, the arrow keys move on from it and Return opens the row they reached, not the row clicked.
TEST_F(PanelsOnScreenByFrames, ThePlaylistPanelOpenedByItsKeyMovesItsSelectionWithTheArrowsAndReturnOpensIt) {
    const auto a = copyFixture("playback/two_tones_srt.mkv", "keys-a.mkv");
    const auto b = copyFixture("playback/two_tones_srt.mkv", "keys-b.mkv");
    const auto c = copyFixture("playback/two_tones_srt.mkv", "keys-c.mkv");
    const auto window = screen.launch({a, b, c});
    ASSERT_FALSE(window.empty()) << screen.log();
    double tone = 0;
    for (int i = 0; i < 30 && std::fabs(tone - 440) > 15; ++i) tone = dominantFrequency(screen.record(0.3), 1);
    ASSERT_NEAR(tone, 440, 15) << screen.log();
    run("xdotool windowfocus --sync " + window);
    run("xdotool key space");
    const auto g = enlarge(window);
    const auto before = screen.grab(g, "playlist-keys-before");
    const auto name = [&] { return run("xdotool getwindowname " + window); };
    const auto waitForName = [&](const std::string& part) {
        std::string now;
        for (int i = 0; i < 50 && now.find(part) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            now = name();
        }
        return now;
    };
    ASSERT_NE(waitForName("keys-a").find("keys-a"), std::string::npos);
    const auto volume = [&] { return run("playerctl -p tavren volume"); };
    const std::string volumeBefore = volume();
    run("xdotool key l");
    // The same files and panel here, for the rows' places.
    auto document = open({a, b, c});
    ASSERT_TRUE(document);
    auto own = windowOf(*document)->window();
    const auto f = own->frame();
    own->setFrame({f.minX(), f.minY(), double(g.width), double(g.height - kMenuBar)});
    viewOf(*document)->showPanel(tavren::ControlPanelTab::playlist);
    platform::DispatchQueue::drainMain();
    own->layoutIfNeeded();
    auto panel = panelOf<tavren::PlaylistPanelView>(*document, tavren::ControlPanelTab::playlist);
    ASSERT_TRUE(panel);
    auto table = panel->tableView.lock();
    ASSERT_EQ(table->numberOfRows(), 3);
    std::vector<Point> titles;
    for (long row = 0; row < 3; ++row) {
        const auto r = table->rectOfRow(row);
        titles.push_back(onScreen(*table, {r.minX() + 120, r.midY()}, g));
    }
    ASSERT_FALSE(waitForChange(g, before, titles[0].first - g.x - 40, titles[0].second - g.y - 6,
                               titles[2].first - g.x + 40, titles[2].second - g.y + 6, "playlist-keys-rows", 100)
                     .empty())
        << "no playlist rows\n" << screen.log();
    // The pointer rests over the panel, as a user's does while reading it: the controls (the panel with them) hide
    // a while after each open unless the pointer is over them.
    run("xdotool mousemove " + at(titles[1]));
    // Down twice and Return, with no click: the selection moves past the first row, and Return opens it.
    run("xdotool key Down");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run("xdotool key Down");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(volume(), volumeBefore) << "Down changed the volume";
    run("xdotool key Return");
    std::string opened;
    for (int i = 0; i < 50 && (opened.empty() || opened.find("keys-a") != std::string::npos); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        opened = name();
    }
    EXPECT_EQ(opened.find("keys-a"), std::string::npos) << "Return opened no other row: " << opened << "\n" << screen.log();
    // A click on the third row, then Up twice: Return opens the first row, not the one clicked.
    run("xdotool mousemove " + at(titles[2]) + " click 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    run("xdotool key Up");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run("xdotool key Up");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run("xdotool key Return");
    const auto last = waitForName("keys-a");
    screen.grab(g, "playlist-keys-opened");
    EXPECT_NE(last.find("keys-a"), std::string::npos) << "Return did not open the highlighted first row: " << last
                                                     << "\n" << screen.log();
}

// The playlist's search field on the display, clicked and typed into at once as a user does: the typed text lies
// inside the opened field, clear of its cancel mark (a text recognizer reads it whole there), and the table keeps
// the one matching row.
TEST_F(PanelsOnScreenByFrames, ThePlaylistsSearchFieldClickedAndTypedIntoAtOnceShowsTheWholeText) {
    const auto a = copyFixture("playback/two_tones_srt.mkv", "alpha.mkv");
    const auto b = copyFixture("playback/two_tones_srt.mkv", "bravo.mkv");
    const auto c = copyFixture("playback/two_tones_srt.mkv", "charlie.mkv");
    const auto [window, g, before, document, panel] = showPlaylist({a, b, c}, "playlist-search");
    ASSERT_TRUE(panel) << screen.log();
    auto table = panel->tableView.lock();
    auto search = panel->searchField.lock();
    ASSERT_TRUE(table && search);
    ASSERT_EQ(table->numberOfRows(), 3);
    const auto r = table->rectOfRow(2);
    const auto third = onScreen(*table, {r.minX() + 80, r.midY()}, g);
    ASSERT_FALSE(waitForChange(g, before, third.first - g.x - 40, third.second - g.y - 6, third.first - g.x + 40,
                               third.second - g.y + 6, "playlist-search-rows", 60)
                     .empty())
        << "no playlist rows\n" << screen.log();
    const auto shown = screen.grab(g, "playlist-search-shown");
    const auto sb = search->bounds();
    const auto field = centreOnScreen(*search, g);
    const auto topLeft = onScreen(*search, {sb.minX(), search->isFlipped() ? sb.minY() : sb.maxY()}, g);
    run("xdotool mousemove " + at(field) + " click 1");
    run("xdotool type --delay 60 bravo");
    // The table keeps the one row: the third row's place is emptied.
    ASSERT_FALSE(waitForChange(g, shown, third.first - g.x - 40, third.second - g.y - 6, third.first - g.x + 40,
                               third.second - g.y + 6, "playlist-search-filtered", 60)
                     .empty())
        << "the typed text filtered nothing\n" << screen.log();
    // The pointer off the field, so that its I-beam hides no letter.
    run("xdotool mousemove " + at(third));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The opened field (270 points from its left edge), read by the recognizer.
    const auto image = screen.shots / "playlist-search-field.png";
    run("ffmpeg -loglevel error -y -f x11grab -video_size 270x" + std::to_string(int(sb.height())) + " -i " +
        screen.display + "+" + std::to_string(topLeft.first) + "," + std::to_string(topLeft.second) +
        " -frames:v 1 -vf scale=iw*4:ih*4:flags=lanczos " + quoted(image.string()));
    const auto read = run("OMP_THREAD_LIMIT=1 tesseract " + quoted(image.string()) + " - --psm 7 2>/dev/null");
    EXPECT_NE(read.find("bravo"), std::string::npos) << "the field reads \"" << read << "\"\n" << screen.log();
}

// The playlist panel on the display with Option held: the playing item's row grows and shows its subtitle file's
// line under the name (a text recognizer reads the file's name there), and letting Option go takes the line away.
TEST_F(PanelsOnScreenByFrames, HoldingOptionOverThePlaylistShowsTheItemsExternalFileLine) {
    const auto a = copyFixture("playback/two_tones_srt.mkv", "alpha.mkv");
    const auto b = copyFixture("playback/two_tones_srt.mkv", "bravo.mkv");
    std::ofstream(folder / "alpha.en.srt") << "1\n00:00:30,000 --> 00:00:31,000\nLate\n\n";
    const auto [window, g, before, document, panel] = showPlaylist({a, b}, "playlist-option");
    ASSERT_TRUE(panel) << screen.log();
    auto table = panel->tableView.lock();
    ASSERT_EQ(table->numberOfRows(), 2);
    ASSERT_EQ(document->playlist()->arrangedItems().front()->externalURLs().size(), 1u)
        << "the subtitle file is not the item's";
    const auto r = table->rectOfRow(1);
    const auto second = onScreen(*table, {r.minX() + 80, r.midY()}, g);
    ASSERT_FALSE(waitForChange(g, before, second.first - g.x - 40, second.second - g.y - 6, second.first - g.x + 40,
                               second.second - g.y + 6, "playlist-option-rows", 60)
                     .empty())
        << "no playlist rows\n" << screen.log();
    // The rows' text as the recognizer reads it, from the table's place enlarged four times in grey.
    auto clip = table->superview();
    const auto cb = clip->bounds();
    const auto clipTop = onScreen(*clip, {cb.minX(), clip->isFlipped() ? cb.minY() : cb.maxY()}, g);
    const auto words = [&] {
        const auto image = screen.shots / "playlist-option-rows.png";
        run("ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size " + std::to_string(int(cb.width())) + "x" +
            std::to_string(int(cb.height())) + " -i " + screen.display + "+" + std::to_string(clipTop.first) + "," +
            std::to_string(clipTop.second) + " -frames:v 1 -vf scale=iw*4:ih*4:flags=lanczos,format=gray " +
            quoted(image.string()));
        return run("OMP_THREAD_LIMIT=1 tesseract " + quoted(image.string()) + " - --psm 6 2>/dev/null");
    };
    // The pointer over the panel keeps the controls shown.
    run("xdotool mousemove " + at(second));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(words().find("en.srt"), std::string::npos) << "the file's line shows without Option";
    run("xdotool keydown alt");
    std::string held;
    for (int i = 0; i < 15 && held.find("en.srt") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        held = words();
    }
    screen.grab(g, "playlist-option-held");
    run("xdotool keyup alt");
    EXPECT_NE(held.find("en.srt"), std::string::npos) << "no file line with Option held: " << held << "\n"
                                                            << screen.log();
    std::string released = held;
    for (int i = 0; i < 15 && released.find("en.srt") != std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        released = words();
    }
    EXPECT_EQ(released.find("en.srt"), std::string::npos) << "the file's line stays after Option: " << released;
}

// The subtitle list's rows show their re-time button only under the pointer; a click on the third line's button
// re-times the track so that this line ("Three", due at 6 s) is shown now, on the display.
TEST_F(PanelsOnScreenByFrames, TheSubtitleListsSyncButtonShowsUnderThePointerAndRetimesTheTrack) {
    const auto media = copyFixture("playback/two_tones_srt.mkv", "tones.mkv");
    std::ofstream(folder / "tones.en.srt") << "1\n00:00:00,500 --> 00:00:01,500\nOne\n\n"
                                              "2\n00:00:03,000 --> 00:00:03,800\nTwo\n\n"
                                              "3\n00:00:06,000 --> 00:00:06,800\nThree\n\n";
    auto [g, before, document, panel] = openTab(media, "s", tavren::ControlPanelTab::subtitle, "subtitle-sync");
    ASSERT_TRUE(panel) << screen.log();
    // The file's track (after the film's own): its box turns it on.
    std::shared_ptr<tavren::Track> track;
    std::string shown;
    ASSERT_NO_FATAL_FAILURE(switchOnTheFilesTrack(*document, panel, g, before, "subtitle-sync", track, shown));
    auto outputs = cellOfKind<tavren::SubtitleOutputsCellView>(*panel, RT::subtitleOutputs);
    ASSERT_TRUE(outputs && outputs->listButton.lock()) << kinds(*panel);
    const auto list = centreOnScreen(*outputs->listButton.lock(), g);
    ASSERT_FALSE(waitForChange(g, shown, list.first - g.x - 8, list.second - g.y - 8, list.first - g.x + 8,
                               list.second - g.y + 8, "subtitle-sync-track", 5)
                     .empty())
        << "the track's rows did not show\n" << screen.log();
    const auto panelShown = screen.grab(g, "subtitle-sync-track");
    run("xdotool mousemove " + at(list) + " click 1");

    // Here the same list; its third line.
    document->setSubtitleListTracks(platform::IndexSet::single(long(*track->id())));
    document->updateUI(tavren::UISource::tracks);
    platform::DispatchQueue::drainMain();
    panel = shownPanel(*document, tavren::ControlPanelTab::subtitle);
    auto cell = cellOfKind<tavren::SubtitleListCellView>(*panel, RT::subtitleList);
    ASSERT_TRUE(cell && cell->tableView.lock());
    auto table = cell->tableView.lock();
    ASSERT_EQ(table->numberOfRows(), 3) << "the file's three lines";
    const auto r = table->rectOfRow(2);
    const auto line = onScreen(*table, {r.midX(), r.midY()}, g);
    ASSERT_FALSE(waitForChange(g, panelShown, line.first - g.x - 40, line.second - g.y - 6, line.first - g.x + 40,
                               line.second - g.y + 6, "subtitle-sync-shown", 20)
                     .empty())
        << "no list where the panel lays it out\n" << screen.log();
    // The row's sync button, hidden until the pointer rests on the row.
    auto syncColumn = table->columnWithIdentifier("sync");
    ASSERT_GE(syncColumn, 0);
    const auto cellRect = table->frameOfCellAtColumn(syncColumn, 2);
    const auto button = onScreen(*table, {cellRect.midX(), cellRect.midY()}, g);
    const auto rowShown = screen.grab(g, "subtitle-sync-row");
    run("xdotool mousemove " + at(line));
    ASSERT_FALSE(waitForChange(g, rowShown, button.first - g.x - 8, button.second - g.y - 6, button.first - g.x + 8,
                               button.second - g.y + 6, "subtitle-sync-hover", 3)
                     .empty())
        << "no button appeared under the pointer\n" << screen.log();
    // The subtitle's place on the picture (above the control bar, around the middle): white text shows there only
    // while a line is shown; at the paused time (about 2 s) none is due.
    const int width = g.width;
    const auto whiteIn = [&](const std::string& pixels) {
        int count = 0;
        for (int y = g.height - 95; y < g.height - 52; ++y)
            for (int x = g.width / 2 - 200; x < g.width / 2 + 60; ++x) {
                const size_t k = size_t(y) * size_t(width) + size_t(x);
                count += k < pixels.size() && uint8_t(pixels[k]) > 245;
            }
        return count;
    };
    const int unlit = whiteIn(screen.grab(g, "subtitle-sync-before-click"));
    run("xdotool mousemove " + at(button) + " click 1");
    int after = unlit;
    for (int i = 0; i < 30 && after < unlit + 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        after = whiteIn(screen.grab(g, "subtitle-sync-retimed"));
    }
    EXPECT_GT(after, unlit + 40) << "no line shown after the re-time button (white pixels " << unlit << " -> " << after
                                   << ")\n" << screen.log();
}

// The subtitle tab's speech speed row on the display: with the film's subtitle spoken, the row's stepper is drawn only
// while the pointer rests on the row, and a click on its upper half raises the speed by the unit (5), which the
// product tells in its status message and writes into the row's value.
TEST_F(PanelsOnScreenByFrames, TheSpeechSpeedRowsStepperShowsUnderThePointerAndRaisesTheSpeed) {
    const auto media = copyFixture("playback/two_tones_srt.mkv", "tones.mkv");
    std::ofstream(folder / "tones.en.srt") << "1\n00:00:00,500 --> 00:00:01,500\nOne\n\n";
    auto [g, before, document, panel] = openTab(media, "s", tavren::ControlPanelTab::subtitle, "speech-speed");
    ASSERT_TRUE(panel) << screen.log();
    // The file's track (after the film's own): its box turns it on.
    std::shared_ptr<tavren::Track> track;
    std::string shown;
    ASSERT_NO_FATAL_FAILURE(switchOnTheFilesTrack(*document, panel, g, before, "speech-speed", track, shown));
    auto outputs = cellOfKind<tavren::SubtitleOutputsCellView>(*panel, RT::subtitleOutputs);
    ASSERT_TRUE(outputs && outputs->segmentedControl.lock()) << kinds(*panel);
    auto segments = outputs->segmentedControl.lock();
    ASSERT_GT(segments->segmentCount(), 1) << "the track cannot be spoken";
    const auto speak = segments->rectForSegment(1);
    const auto speakAt = onScreen(*segments, {speak.midX(), speak.midY()}, g);
    ASSERT_FALSE(waitForChange(g, shown, speakAt.first - g.x - 8, speakAt.second - g.y - 8, speakAt.first - g.x + 8,
                               speakAt.second - g.y + 8, "speech-speed-track", 5)
                     .empty())
        << "the track's rows did not show\n" << screen.log();
    const auto trackShown = screen.grab(g, "speech-speed-track");
    run("xdotool mousemove " + at(speakAt) + " click 1");

    // Here the same rows, spoken.
    document->toggleSubtitleSpeech(long(*track->id()));
    platform::DispatchQueue::drainMain();
    panel = shownPanel(*document, tavren::ControlPanelTab::subtitle);
    auto cell = cellOfKind<tavren::SpeechValueCellView>(*panel, RT::speechSpeed);
    ASSERT_TRUE(cell && cell->stepper.lock()) << kinds(*panel);
    auto stepper = cell->stepper.lock();
    const auto field = centreOnScreen(*cell->textField, g);
    ASSERT_FALSE(waitForChange(g, trackShown, field.first - g.x - 20, field.second - g.y - 6, field.first - g.x + 20,
                               field.second - g.y + 6, "speech-speed-rows", 10)
                     .empty())
        << "no speech rows where the panel lays them out\n" << screen.log();
    // The stepper's place: nothing drawn there until the pointer comes onto the row.
    const auto sb = stepper->frame();
    const auto corner = onScreen(*cell, {sb.minX(), cell->isFlipped() ? sb.minY() : sb.maxY()}, g);
    const int x0 = corner.first - g.x - 1, y0 = corner.second - g.y - 1;
    const int x1 = x0 + int(sb.width()) + 2, y1 = y0 + int(sb.height()) + 2;
    const auto away = screen.grab(g, "speech-speed-away");
    const auto label = centreOnScreen(*cell->label.lock(), g);
    run("xdotool mousemove " + at(label));
    const auto hovered = waitForChange(g, away, x0, y0, x1, y1, "speech-speed-hover", 12);
    ASSERT_FALSE(hovered.empty()) << "no stepper drawn under the pointer\n" << screen.log();
    // Its upper half raises the speed by one unit.
    const auto upper = onScreen(*stepper, {sb.width() / 2, stepper->isFlipped() ? 4.0 : sb.height() - 4}, g);
    run("xdotool mousemove " + at(upper) + " click 1");
    std::string seen;
    bool told = false;
    for (int i = 0; i < 20 && !told; ++i) {
        seen.clear();
        clickWord("\x01", g, &seen);
        told = seen.find("185") != std::string::npos;
        if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(told) << "the speed 185 shows nowhere: " << seen << "\n" << screen.log();
    // The pointer gone, the stepper is no longer drawn.
    run("xdotool mousemove " + std::to_string(g.x + 20) + " " + std::to_string(g.y + 60));
    const auto left = waitForChange(g, hovered, x0, y0, x1, y1, "speech-speed-left", 12);
    EXPECT_FALSE(left.empty()) << "the stepper stays after the pointer left\n" << screen.log();
}

// The video panel's zoom row on the display, as a user works it: Shift held on + ten times zooms the picture past the
// window, then each move button pans what the screen shows by a twentieth of the picture's display size at the zoom's
// scale (the left button shows more of the left, so the picture moves right; up shows more of the top).
TEST_F(PanelsOnScreenByFrames, TheZoomRowsMoveButtonsPanTheZoomedPictureOnTheScreen) {
    const auto media = copyFixture("playback/two_tones_srt.mkv", "tones.mkv");
    const auto window = launchPaused(media);
    ASSERT_FALSE(window.empty()) << screen.log();
    run("xdotool windowsize --sync " + window + " 500 380");
    Geometry g;
    for (int i = 0; i < 50 && g.width != 500; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        g = screen.geometry(window);
    }
    ASSERT_EQ(g.width, 500);
    const auto before = screen.grab(g, "zoom-before");
    run("xdotool key v");
    auto document = openLike(media, g);
    ASSERT_TRUE(document);
    auto panel = shownPanel(*document, tavren::ControlPanelTab::video);
    ASSERT_TRUE(panel);
    auto zoom = cellOfKind<tavren::ZoomCellView>(*panel, RT::zoom);
    ASSERT_TRUE(zoom && zoom->increaseSizeButton.lock() && zoom->moveLeftButton.lock());
    const auto plus = centreOnScreen(*zoom->increaseSizeButton.lock(), g);
    const auto shown = waitForChange(g, before, plus.first - g.x - 8, plus.second - g.y - 8, plus.first - g.x + 8,
                                     plus.second - g.y + 8, "zoom-panel", 5);
    ASSERT_FALSE(shown.empty()) << "no zoom row where the panel lays it out\n" << screen.log();
    // The same ten zoom steps here give the ratio the display's picture reaches.
    auto here = windowOf(*document);
    for (int i = 0; i < 10; ++i) here->window()->perform("zoomIn:", nullptr);
    platform::DispatchQueue::drainMain();
    auto layer = here->playerLayer();
    ASSERT_TRUE(layer && layer->video()->isZoomedBeyondBounds());
    const double ratio = layer->video()->zoomRatio();
    const auto display = layer->video()->displaySize();
    run("xdotool keydown shift");
    for (int i = 0; i < 10; ++i) {
        run("xdotool mousemove " + at(plus) + " click 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    run("xdotool keyup shift");
    // The picture: left of the panel, under the title bar and the status message, above the controls.
    const int right = onScreen(*panel, {panel->bounds().minX(), panel->bounds().midY()}, g).first - g.x - 10;
    const int top = 110, bottom = g.height - 80;  // below the zoom's status message
    const int width = g.width;
    // The mean grey difference between `after` and `from` moved by (dx, dy).
    const auto difference = [&](const std::string& from, const std::string& after, int dx, int dy) {
        double sum = 0;
        long count = 0;
        for (int y = top + std::abs(dy); y < bottom - std::abs(dy); ++y)
            for (int x = 10 + std::abs(dx); x < right - std::abs(dx); ++x) {
                const size_t a = size_t(y) * size_t(width) + size_t(x);
                const size_t b = size_t(y - dy) * size_t(width) + size_t(x - dx);
                if (a >= after.size() || b >= from.size()) continue;
                sum += std::abs(int(uint8_t(after[a])) - int(uint8_t(from[b])));
                ++count;
            }
        return count ? sum / double(count) : 1e9;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int stepX = int(std::lround(display.width / 20 * ratio)), stepY = int(std::lround(display.height / 20 * ratio));
    struct Case {
        const char* name;
        std::shared_ptr<platform::Button> button;
        int dx, dy;
    };
    for (const auto& c : std::vector<Case>{{"left", zoom->moveLeftButton.lock(), stepX, 0},
                                           {"right", zoom->moveRightButton.lock(), -stepX, 0},
                                           {"up", zoom->moveUpButton.lock(), 0, stepY},
                                           {"down", zoom->moveDownButton.lock(), 0, -stepY}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.button);
        const auto from = screen.grab(g, std::string("zoom-") + c.name + "-before");
        run("xdotool mousemove " + at(centreOnScreen(*c.button, g)) + " click 1");
        std::string after;
        for (int i = 0; i < 25; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
            after = screen.grab(g, std::string("zoom-") + c.name);
            if (difference(from, after, 0, 0) > 6) break;
        }
        EXPECT_GT(difference(from, after, 0, 0), 6) << "the screen shows the picture where it was\n" << screen.log();
        EXPECT_LT(difference(from, after, c.dx, c.dy), 4) << "not the picture moved by a twentieth";
    }
}
