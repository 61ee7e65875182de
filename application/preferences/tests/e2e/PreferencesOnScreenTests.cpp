// The real `tavren` program on a real X display: an Xvfb server, a PulseAudio daemon with a null sink and a private
// session bus, all started here and stopped by their PIDs. Preferences (⌘, that is Ctrl+,) opens on the page stored
// before launch; each page is shown by a click on its toolbar item and grabbed (PNG files in the test's folder);
// controls changed by real clicks and keys are in the settings file, read back by python3's plistlib, after ⌘Q; on
// the keyboard page the recorder takes ⌘Q while the player keeps running, a clash shows its conflict mark and the
// main menu's item shows the recorded key; a style edited in the subtitle page's style sheet restyles the subtitle
// of a paused player window; unticking "Use AirPlay" takes the playing window's AirPlay button away and ticking it
// brings it back. Controls are found by their frames: the test lays the same pages (the style window, the player
// view's tool bar) out with the product's own builders and reads the frames off them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/testsupport/OnScreenSession.h"
#include "application/media/EQPresets.h"
#include "platform/coreimage/CIFilter.h"
#include "application/foundation/Settings.h"
#include "application/foundation/SubtitleOutputs.h"
#include "application/preferences/AirPlayPage.h"
#include "application/preferences/AudioPage.h"
#include "application/preferences/KeyboardPage.h"
#include "application/preferences/PageIcons.h"
#include "application/preferences/Pages.h"
#include "application/preferences/SubtitlePage.h"
#include "application/tools/style/SubtitleStyleWindow.h"
#include "application/window/view/PlayerView.h"
#include "application/shell/ShortcutTables.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/Slider.h"
#include "platform/appkit/Toolbar.h"
#include "platform/appkit/Window.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/graphics/ImageContext.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testsupport/TestProcess.h"
#include "platform/testsupport/TestSupport.h"

namespace {

namespace fs = std::filesystem;

using testsupport::shellQuoted;

// The host shows the main menu as a menu bar at the top of every titled window (18 pixels here), then the toolbar's
// band; the page shown fills the rest, from its top.
constexpr int kMenuBar = 18;
int pageTop() { return kMenuBar + static_cast<int>(platform::ToolbarView::height); }

// A toolbar item's centre in the window.
std::pair<int, int> itemCentre(size_t index) {
    platform::ToolbarView band({0, 0, 760, platform::ToolbarView::height});
    const auto r = band.rectOfItem(index);
    return {static_cast<int>(r.midX()), kMenuBar + static_cast<int>(r.midY())};
}

// The pages laid out by the product's builders in this process (no display), over the registered defaults: a
// control's frame on its page is where the product shows it.
class PageLayouts {
public:
    PageLayouts() {
        platform::DispatchQueue::setMainThread();
        app_ = std::make_shared<platform::Application>();
        platform::Application::setShared(app_);
        platform::Screen::setScreens({platform::Screen::make({0, 0, 1920, 1080}, {0, 0, 1920, 1055}, 1, 60)});
        auto store = platform::UserDefaults::standard();
        tavren::defaults::registerAppDefaults(*store);
        tavren::installBuiltInShortcutPresets();
    }
    ~PageLayouts() { platform::Application::setShared(nullptr); }
    platform::UserDefaults& store() { return *platform::UserDefaults::standard(); }
    // The rectangle of a view of the page, in the window (from its top-left corner).
    static platform::Rect inWindow(platform::View& page, platform::View& view) {
        auto r = page.convertRectFromView(view.bounds(), &view);
        r.origin.y += pageTop();
        return r;
    }
    static platform::Rect controlFrame(tavren::PreferencePageView& page, const std::string& identifier) {
        auto view = page.controlWithIdentifier(identifier);
        return view ? inWindow(page, *view) : platform::Rect{};
    }
    // The keyboard page over a main menu whose first menu holds the About item, filtered by its title as the test
    // filters the product's: the About row is the same row there.
    std::shared_ptr<tavren::KeyboardPageView> keyboardPage() {
        auto bar = platform::Menu::make("");
        auto first = bar->addItem("Tavren", "", "");
        auto menu = platform::Menu::make("Tavren");
        menu->addItem("About Tavren", "showAboutPanel:", "");
        first->setSubmenu(menu);
        app_->setMainMenu(bar);
        auto page = tavren::KeyboardPageView::make(store());
        window_ = platform::Window::make({0, 0, 760, page->frame().height()}, platform::WindowStyleMask::titled);
        window_->contentView()->addSubview(page);
        page->awakeFromNib();
        page->searchField->setStringValue("About");
        page->controlTextDidChange(*page->searchField);
        return page;
    }

    // The subtitle page with its rows over the stored outputs, in a window (its table shows rows only there).
    std::shared_ptr<tavren::SubtitlePageView> subtitlePage() {
        auto page = std::static_pointer_cast<tavren::SubtitlePageView>(tavren::makeSubtitlePage(store()));
        subtitleWindow_ = platform::Window::make({0, 0, 760, page->frame().height()}, platform::WindowStyleMask::titled);
        subtitleWindow_->contentView()->addSubview(page);
        page->awakeFromNib();
        return page;
    }
    // The audio page as the product lays it out.
    std::shared_ptr<tavren::AudioPageView> audioPage() {
        auto page = tavren::AudioPageView::make(store());
        audioWindow_ = platform::Window::make({0, 0, 760, page->frame().height()}, platform::WindowStyleMask::titled);
        audioWindow_->contentView()->addSubview(page);
        page->awakeFromNib();
        return page;
    }
    // Where the player window's AirPlay button stands (in a window of that size, from its top-left corner): the
    // tool bar's place after the picture-in-picture button (shown wherever picture in picture is available), as the
    // product's player-view builder lays the bar out (a film without subtitles, HDR or a remote format shows no
    // other button of the bar before it, and a window that is not in full screen no fill-screen button).
    static platform::Rect airPlayButtonFrame(double width, double height) {
        auto view = tavren::PlayerView::load({0, 0, width, height});
        if (!view) return {};
        auto host = view->airPlayRoutePickerHostView.lock();
        auto tools = view->avsToolBar.lock();
        auto pip = view->pipButton.lock();
        if (!host || !tools || !pip) return {};
        auto spot = host->frame();
        spot.origin.x = 2;
        if (tavren::PlayerView::isPIPAvailable()) spot.origin.x += pip->frame().width() + 2;
        auto r = view->convertRectFromView(spot, tools.get());
        if (!view->isFlipped()) r.origin.y = height - r.maxY();
        return r;
    }
    // Where the player window's play button stands (in a window of that size, from its top-left corner).
    static platform::Rect playButtonFrame(double width, double height) {
        auto view = tavren::PlayerView::load({0, 0, width, height});
        auto play = view ? view->playButton.lock() : nullptr;
        if (!play || !play->superview()) return {};
        auto r = view->convertRectFromView(play->frame(), play->superview().get());
        if (!view->isFlipped()) r.origin.y = height - r.maxY();
        return r;
    }
    // The point of a page's slider (in the window, from its top-left corner) where the knob's centre stands for the
    // value.
    static std::pair<int, int> sliderPoint(tavren::PreferencePageView& page, platform::Slider& slider, double value) {
        const auto r = inWindow(page, slider);
        const double knob = slider.knobThickness();
        const double f = (value - slider.minValue()) / (slider.maxValue() - slider.minValue());
        return {static_cast<int>(std::lround(r.minX() + knob / 2 + (r.width() - knob) * f)), static_cast<int>(std::lround(r.midY()))};
    }
    // Where a click sets the slider of the style window's row (found by its value label) to a value: the point, in
    // the window from its top-left corner, where the knob's centre stands for the value.
    std::pair<int, int> styleSliderPoint(const std::string& key, double value) {
        if (!styleWindow_) {
            tavren::SubtitleStyleWindowController::registerInterfaceBuilder();
            styleWindow_ = tavren::SubtitleStyleWindowController::make();
        }
        auto window = styleWindow_->window();
        std::shared_ptr<platform::TextField> label;
        if (key == "outlineWidth") label = styleWindow_->outlineWidthTextField.lock();
        if (!window || !label) return {-1, -1};
        for (const auto& view : window->contentView()->subviews()) {
            auto slider = std::dynamic_pointer_cast<platform::Slider>(view);
            if (!slider || std::abs(slider->frame().midY() - label->frame().midY()) >= 6) continue;
            const auto b = slider->bounds();
            const double knob = slider->knobThickness();
            const double f = (value - slider->minValue()) / (slider->maxValue() - slider->minValue());
            const auto p = slider->convertPointToView({b.minX() + knob / 2 + (b.width() - knob) * f, b.midY()}, nullptr);
            const double height = window->contentView()->bounds().height();
            return {static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(height - p.y))};
        }
        return {-1, -1};
    }

    // The centre of the style window's box pop-up (its one pop-up button), in the window from its top-left corner.
    std::pair<int, int> styleBoxPopUpPoint() {
        if (!styleWindow_) {
            tavren::SubtitleStyleWindowController::registerInterfaceBuilder();
            styleWindow_ = tavren::SubtitleStyleWindowController::make();
        }
        auto window = styleWindow_->window();
        if (!window) return {-1, -1};
        for (const auto& view : window->contentView()->subviews()) {
            auto popUp = std::dynamic_pointer_cast<platform::PopUpButton>(view);
            if (!popUp) continue;
            const auto b = popUp->bounds();
            const auto p = popUp->convertPointToView({b.midX(), b.midY()}, nullptr);
            const double height = window->contentView()->bounds().height();
            return {static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(height - p.y))};
        }
        return {-1, -1};
    }

private:
    std::shared_ptr<tavren::SubtitleStyleWindowController> styleWindow_;
    std::shared_ptr<platform::Application> app_;
    std::shared_ptr<platform::Window> window_;
    std::shared_ptr<platform::Window> subtitleWindow_;
    std::shared_ptr<platform::Window> audioWindow_;
};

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
        ASSERT_TRUE(screen.start(folder, &error, true, screenSize)) << error;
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
    void click(const std::string& window, std::pair<int, int> at) { click(window, at.first, at.second); }
    // A click at the middle of a rectangle of the window (or at a point this far from its left edge).
    void click(const std::string& window, const platform::Rect& r, double fromLeft = -1) {
        ASSERT_FALSE(r.isEmpty());
        click(window, static_cast<int>(fromLeft < 0 ? r.midX() : r.minX() + fromLeft), static_cast<int>(r.midY()));
    }
    // A rectangle of the window as grey pixels (one byte each, rows from the top).
    std::string greyPixels(const std::string& window, const platform::Rect& r, const std::string& name) {
        auto g = geometry(window);
        const auto path = folder / (name + ".gray");
        run("ffmpeg -loglevel error -y -f x11grab -video_size " + std::to_string(int(r.width())) + "x" +
            std::to_string(int(r.height())) + " -i " + display + "+" + std::to_string(g["X"] + int(r.minX())) + "," +
            std::to_string(g["Y"] + int(r.minY())) + " -frames:v 1 -f rawvideo -pix_fmt gray " + shellQuoted(path.string()));
        return testsupport::readFile(path);
    }
    // The text shown in a rectangle of the screen (tesseract over a grab enlarged three times), blanks removed.
    std::string readText(int x, int y, int width, int height, const std::string& name) {
        const auto shots = fs::current_path() / "preferences-screens";
        fs::create_directories(shots);
        const auto path = shots / (name + ".png");
        run("ffmpeg -loglevel error -y -f x11grab -video_size " + std::to_string(width) + "x" + std::to_string(height) +
            " -i " + display + "+" + std::to_string(x) + "," + std::to_string(y) +
            " -frames:v 1 -vf scale=iw*3:ih*3:flags=lanczos " + shellQuoted(path.string()));
        std::string text = run("OMP_THREAD_LIMIT=1 tesseract " + shellQuoted(path.string()) + " - --psm 6 2>/dev/null");
        std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
        return text;
    }
    std::string readText(const std::string& window, const platform::Rect& r, const std::string& name) {
        auto g = geometry(window);
        return readText(g["X"] + int(r.minX()), g["Y"] + int(r.minY()), int(r.width()), int(r.height()), name);
    }
    // The count in a category button's title ("Conflicts (3)"), or -1 when it cannot be read.
    long countIn(const std::string& text) {
        auto open = text.rfind('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close <= open + 1) return -1;
        const auto digits = text.substr(open + 1, close - open - 1);
        if (!std::all_of(digits.begin(), digits.end(), ::isdigit)) return -1;
        return std::stol(digits);
    }
    std::string setting(const std::string& key) {
        return run("python3 -c " +
                   shellQuoted("import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); print(repr(d.get(sys.argv[2])))") +
                   " " + shellQuoted(settingsFile().string()) + " " + key);
    }
    // The setting once it reads `expected`, or what it reads after `seconds`: the program writes its settings a moment
    // after a change, later still on a loaded machine.
    std::string settingOnceSaved(const std::string& key, const std::string& expected, double seconds = 15) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        std::string value = setting(key);
        while (value != expected && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            value = setting(key);
        }
        return value;
    }
    // A data setting's bytes as hexadecimal digits (empty when absent or of another kind).
    std::string settingHex(const std::string& key) {
        return run("python3 -c " +
                   shellQuoted("import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')).get(sys.argv[2]); "
                               "print(d.hex() if isinstance(d, bytes) else '')") +
                   " " + shellQuoted(settingsFile().string()) + " " + key);
    }
    // The centres of the words on the screen (tesseract over a grab enlarged three times: a pop-up menu is a window
    // of its own), by word, first occurrence.
    std::map<std::string, std::pair<int, int>> wordsOnScreen(const std::string& name, std::string* seen = nullptr) {
        const auto shots = fs::current_path() / "preferences-screens";
        fs::create_directories(shots);
        const auto image = shots / (name + ".png");
        run("ffmpeg -loglevel error -y -f x11grab -video_size 1920x1080 -i " + display +
            "+0,0 -frames:v 1 -vf scale=iw*3:ih*3:flags=lanczos " + shellQuoted(image.string()));
        std::istringstream tsv(run("OMP_THREAD_LIMIT=1 tesseract " + shellQuoted(image.string()) + " - --psm 11 tsv 2>/dev/null"));
        std::map<std::string, std::pair<int, int>> words;
        std::string line;
        while (std::getline(tsv, line)) {
            std::vector<std::string> fields;
            std::istringstream row(line);
            for (std::string f; std::getline(row, f, '\t');) fields.push_back(f);
            if (fields.size() < 12 || fields[11].empty() || !std::isdigit(static_cast<unsigned char>(fields[6][0]))) continue;
            if (seen) *seen += fields[11] + " ";
            const int left = std::stoi(fields[6]), top = std::stoi(fields[7]);
            const int width = std::stoi(fields[8]), height = std::stoi(fields[9]);
            words.emplace(fields[11], std::pair<int, int>{(left + width / 2) / 3, (top + height / 2) / 3});
        }
        return words;
    }
    // The program's visible windows: its menus and sheets are windows of their own here.
    std::string programWindowsCommand(const std::string& perWindow = "") {
        std::string pids;
        for (pid_t pid : player.processTree()) pids += " " + std::to_string(pid);
        if (perWindow.empty())
            return "sh -c " + shellQuoted("for p in" + pids + "; do xdotool search --onlyvisible --pid $p 2>/dev/null; "
                                          "done | sort -u | wc -l");
        return "sh -c " + shellQuoted("for p in" + pids + "; do for w in $(xdotool search --onlyvisible --pid $p "
                                      "2>/dev/null); do " + perWindow + "; done; done | head -1");
    }
    int programWindowCount() { return std::atoi(run(programWindowsCommand()).c_str()); }
    // The count of the program's visible windows once `holds` is true of it, or after `seconds`.
    int waitForProgramWindowCount(const std::function<bool(int)>& holds, double seconds = 5) {
        return std::atoi(
            waitFor(programWindowsCommand(), [&](const std::string& n) { return holds(std::atoi(n.c_str())); }, seconds)
                .c_str());
    }
    // Clicks `frame` of `window` until a new window of the program (a menu) shows, three times at most (a loaded
    // machine can lose a click); `before` is the count of its windows before the first click.
    bool clickUntilAWindowShows(const std::string& window, const platform::Rect& frame, int before) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            click(window, frame);
            if (waitForProgramWindowCount([&](int n) { return n > before; }) > before) return true;
        }
        return false;
    }
    // The style sheet (a window of its own here, 480 × 616) once it shows, or "" after 20 s.
    std::string styleSheetWindow() {
        return waitFor(programWindowsCommand("xdotool getwindowgeometry $w | grep -q 'Geometry: 480x616' && echo $w"),
                       [](const std::string& s) { return !s.empty(); }, 20);
    }
    // Chooses a pop-up's item with the keyboard: the menu is a window of its own that opens with no item chosen, so
    // the first Down goes to its first item. The pointer then rests on the toolbar's band, out of the looks at the
    // page.
    void choosePopUpItem(const std::string& window, const platform::Rect& popUp, int item) {
        const int before = programWindowCount();
        ASSERT_TRUE(clickUntilAWindowShows(window, popUp, before)) << "the pop-up showed no menu";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::string keys;
        for (int i = 0; i <= item; ++i) keys += " Down";
        run("xdotool key" + keys + " Return");
        waitForProgramWindowCount([&](int n) { return n <= before; });
        run("xdotool mousemove --window " + window + " 700 20");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    fs::path settingsFile() const { return screen.settingsFile(); }
    std::string log() const { return testsupport::readFile(folder / "tavren.log"); }
    // Writes the settings of an earlier run (the entries of a python dict), starts the program on a copy of the clip
    // ("clip.mp4" in the test's folder) and waits until it plays: the player window (empty when it does not play).
    std::string launch(const std::string& settings) {
        run("python3 -c " + shellQuoted("import plistlib,sys; plistlib.dump({" + settings +
                                        "}, open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY)") +
            " " + shellQuoted(settingsFile().string()));
        const auto media = folder / "clip.mp4";
        fs::copy_file(fixture, media);
        if (!player.start({"sh", "-c", environment + shellQuoted(TAVREN_PROGRAM) + " " + shellQuoted(media.string()) +
                                           "; echo $? > " + shellQuoted((folder / "rc").string())},
                          folder / "tavren.log"))
            return "";
        if (waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }) != "Playing") return "";
        return screen.programWindow(player);
    }
    int exitStatus() { return testsupport::OnScreenSession::exitStatus(folder / "rc"); }
    // Preferences opened with its key from the player window: the window titled with the page, moved to (x, y) and
    // given the keyboard; empty when it never showed.
    std::string openPreferences(const std::string& playerWindow, const std::string& title, int x, int y) {
        run("xdotool windowfocus --sync " + playerWindow);
        run("xdotool key ctrl+comma");
        auto window = windowNamed(title);
        if (window.empty()) return window;
        run("xdotool windowmove --sync " + window + " " + std::to_string(x) + " " + std::to_string(y));
        run("xdotool windowfocus --sync " + window);
        return window;
    }
    // Ctrl+Q from the player window; the program's exit status.
    int quitFrom(const std::string& playerWindow) {
        run("xdotool windowfocus --sync " + playerWindow);
        run("xdotool key ctrl+q");
        return exitStatus();
    }
    bool running() { return testsupport::readFile(folder / "rc").empty(); }

    fs::path fixture, folder;
    std::string display, environment;
    std::string screenSize = "1920x1080x24";
    PageLayouts layouts;
    testsupport::OnScreenSession screen;
    testsupport::TestProcess player;
};

// A laptop's screen, 1366 × 768, under openbox: the manager's title bar and borders go around the window.
class PreferencesOnASmallManagedScreen : public PreferencesOnScreen {
protected:
    PreferencesOnASmallManagedScreen() { screenSize = "1366x768x24"; }
    void TearDown() override {
        player.stop();
        windowManager.stop();
        PreferencesOnScreen::TearDown();
    }
    bool startWindowManager() {
        if (!windowManager.start({"sh", "-c", environment + "exec openbox --sm-disable"}, folder / "openbox.log"))
            return false;
        return waitFor("xprop -root _NET_SUPPORTING_WM_CHECK",
                       [](auto& s) { return s.find("window id") != std::string::npos; }, 30)
                   .find("window id") != std::string::npos;
    }
    // The window's rectangle on the screen with the manager's frame around it (x, y, width, height).
    std::array<int, 4> framedRect(const std::string& window) {
        const auto info = run("xwininfo -id " + window);
        auto number = [&](const std::string& label) {
            const auto at = info.find(label);
            return at == std::string::npos ? -100000 : std::stoi(info.substr(at + label.size()));
        };
        const int x = number("Absolute upper-left X:"), y = number("Absolute upper-left Y:");
        const int width = number("Width:"), height = number("Height:");
        // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
        const auto extents = run("xprop -id " + window + " _NET_FRAME_EXTENTS");
        int left = 0, right = 0, top = 0, bottom = 0;
        const auto equals = extents.find('=');
        if (equals != std::string::npos)
            std::sscanf(extents.c_str() + equals + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom);
        return {x - left, y - top, width + left + right, height + top + bottom};
    }
    testsupport::TestProcess windowManager;
};

}  // namespace

// Opened on a 1366 × 768 screen under openbox, the window with its bar, the manager's title bar and its borders lies
// inside the screen: its title bar is there to drag it, and the tall General page scrolls inside it. Every other page
// keeps it inside the screen too.
TEST_F(PreferencesOnASmallManagedScreen, TheWindowWithItsTitleBarAndBordersFitsTheScreen) {
    ASSERT_TRUE(testsupport::haveProgram("openbox")) << "openbox is not installed (scripts/packages/shell.txt)";
    ASSERT_TRUE(testsupport::haveProgram("xwininfo") && testsupport::haveProgram("xprop")) << "x11-utils is not installed";
    ASSERT_TRUE(startWindowManager()) << testsupport::readFile(folder / "openbox.log");
    const auto playerWindow = launch("");
    ASSERT_FALSE(playerWindow.empty()) << log();
    run("xdotool windowactivate --sync " + playerWindow);
    run("xdotool key ctrl+comma");
    const auto window = windowNamed("General");
    ASSERT_FALSE(window.empty()) << log();
    // The manager has framed it once it says how wide the frame is.
    waitFor("xprop -id " + window + " _NET_FRAME_EXTENTS", [](auto& s) { return s.find('=') != std::string::npos; }, 20);
    auto inside = [](const std::array<int, 4>& r) {
        return r[0] >= 0 && r[1] >= 0 && r[0] + r[2] <= 1366 && r[1] + r[3] <= 768;
    };
    auto describe = [](const std::array<int, 4>& r) {
        return std::to_string(r[0]) + "," + std::to_string(r[1]) + " " + std::to_string(r[2]) + "x" + std::to_string(r[3]);
    };
    const auto opened = framedRect(window);
    EXPECT_TRUE(inside(opened)) << describe(opened);
    // The General page is taller than the room: the window takes the screen's height, less nothing but its frame.
    EXPECT_GE(opened[3], 768 - 40) << describe(opened);
    // Another page, and back: the window stays inside the screen each time.
    run("xdotool windowactivate --sync " + window);
    for (auto [index, title] : {std::pair<size_t, const char*>{9, "Keyboard"}, {2, "Video"}, {0, "General"}}) {
        click(window, itemCentre(index));
        EXPECT_EQ(waitFor("xdotool getwindowname " + window, [&](const std::string& s) { return s == title; }, 10), title);
        const auto shown = framedRect(window);
        EXPECT_TRUE(inside(shown)) << title << ": " << describe(shown);
    }
    EXPECT_EQ(quitFrom(playerWindow), 0) << log();
}

// Each toolbar item shows its page's own icon: the ink of every item's icon on the screen matches the page's icon
// rendered alone here far better than any other page's icon (or a mark in a disc).
TEST_F(PreferencesOnScreen, EveryToolbarItemShowsItsPagesOwnIcon) {
    const auto playerWindow = launch("'Tavren_preferencesPage': 'general'");
    ASSERT_FALSE(playerWindow.empty()) << log();
    run("xdotool windowfocus --sync " + playerWindow);
    run("xdotool key ctrl+comma");
    const auto window = windowNamed("General");
    ASSERT_FALSE(window.empty()) << log();
    // Moves the pointer off the band, so no item is drawn pressed.
    run("xdotool mousemove --window " + window + " 380 300");

    constexpr int side = 24;
    using Mask = std::vector<bool>;
    // The page's icon alone: its ink where the drawing covers more than half a pixel.
    auto reference = [&](tavren::PreferencesPage page) {
        platform::ImageContext context(side, side);
        context.drawImage(tavren::preferencesPageIcon(page), {0, 0, side, side}, 1, platform::Color::black());
        Mask mask(size_t(side) * side);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) mask[size_t(y) * side + size_t(x)] = context.pixel(x, y).alpha > 0.5;
        return mask;
    };
    // A disc with a mark in it, the toolbar's old stand-in for an icon.
    Mask disc(size_t(side) * side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) disc[size_t(y) * side + size_t(x)] = std::hypot(x + 0.5 - 12, y + 0.5 - 12) < 10;
    // How much two masks share of what either covers, at the best shift of up to two pixels (the screen's pixel grid
    // need not fall where the reference's does).
    auto overlap = [](const Mask& a, const Mask& b) {
        double best = 0;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                size_t both = 0, either = 0;
                for (int y = 0; y < side; ++y)
                    for (int x = 0; x < side; ++x) {
                        const int bx = x + dx, by = y + dy;
                        const bool inB = bx >= 0 && by >= 0 && bx < side && by < side && b[size_t(by) * side + size_t(bx)];
                        const bool inA = a[size_t(y) * side + size_t(x)];
                        both += inA && inB;
                        either += inA || inB;
                    }
                if (either) best = std::max(best, double(both) / double(either));
            }
        return best;
    };
    const auto& pages = tavren::allPreferencesPages();
    std::vector<Mask> references;
    for (auto page : pages) references.push_back(reference(page));
    // The band as grey pixels, once the window shows it.
    const platform::Rect band{0, double(kMenuBar), 760, platform::ToolbarView::height};
    std::string grey;
    waitFor("true", [&](const std::string&) {
        grey = greyPixels(window, band, "toolbar");
        return grey.size() == size_t(760) * size_t(band.height());
    }, 10);
    ASSERT_EQ(grey.size(), size_t(760) * size_t(band.height()));
    grab(window, "toolbar-icons");
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(tavren::rawValue(pages[i]));
        // The icon's square: centred over the item, 6 points under the band's top edge.
        platform::ToolbarView view({0, 0, 760, platform::ToolbarView::height});
        const int left = int(view.rectOfItem(i).midX()) - side / 2, top = 6;
        int darkest = 255, lightest = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const int v = static_cast<unsigned char>(grey[size_t(top + y) * 760 + size_t(left + x)]);
                darkest = std::min(darkest, v);
                lightest = std::max(lightest, v);
            }
        ASSERT_GT(lightest - darkest, 80) << "no icon drawn";
        Mask shown(size_t(side) * side);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                shown[size_t(y) * side + size_t(x)] =
                    static_cast<unsigned char>(grey[size_t(top + y) * 760 + size_t(left + x)]) < (darkest + lightest) / 2;
        const double own = overlap(shown, references[i]);
        EXPECT_GT(own, 0.6);
        EXPECT_LT(overlap(shown, disc), own);
        for (size_t j = 0; j < pages.size(); ++j)
            if (j != i) EXPECT_LT(overlap(shown, references[j]), own) << "looks like " << tavren::rawValue(pages[j]);
    }
    EXPECT_EQ(quitFrom(playerWindow), 0) << log();
}

TEST_F(PreferencesOnScreen, PagesShowTakeClicksAndKeysAndKeepWhatTheUserSet) {
    // The settings of an earlier run: the preferences were last on the playback page; a seek interval of 42.
    const auto playerWindow = launch("'Tavren_preferencesPage': 'playback', 'Tavren_seekInterval1': 42, "
                                     "'Tavren_transparentTitleBar': False, 'Tavren_repeatMode': 2");
    ASSERT_FALSE(playerWindow.empty()) << log();
    run("xdotool windowfocus --sync " + playerWindow);
    run("xdotool key ctrl+comma");

    // It opens on the stored page: the window is titled with the page's label.
    auto window = windowNamed("Playback");
    ASSERT_FALSE(window.empty()) << log() << run("xdotool search --onlyvisible --name . getwindowname %@");
    EXPECT_EQ(geometry(window)["WIDTH"], 760);
    const int openedHeight = geometry(window)["HEIGHT"];
    run("xdotool windowfocus --sync " + window);

    // Every page: a click on its toolbar item shows it (the window takes its title), and it is grabbed.
    const char* titles[] = {"General", "Media Open", "Video", "Audio", "Subtitle", "Playlist",
                            "Full Screen", "Playback", "Keyboard", "Mouse", "Default App"};
    for (size_t i = 0; i < 11; ++i) {
        const size_t index = i < 8 ? i : i + 1;  // AirPlay sits after playback (the product installs its controller)
        click(window, itemCentre(index));
        auto shown = waitFor("xdotool getwindowname " + window, [&](const std::string& s) { return s == titles[i]; }, 10);
        EXPECT_EQ(shown, titles[i]);
        if (i == 7) {
            // The page it opened on has the same height shown again (nothing of it was cut off at first).
            const auto height = waitFor("xdotool getwindowgeometry --shell " + window, [&](const std::string& s) {
                return s.find("HEIGHT=" + std::to_string(openedHeight) + "\n") != std::string::npos;
            }, 5);
            EXPECT_NE(height.find("HEIGHT=" + std::to_string(openedHeight) + "\n"), std::string::npos)
                << height << "\nopened " << openedHeight << " high";
        }
        EXPECT_GT(grab(window, std::string("page-") + kPages[i]), 1000u) << kPages[i];
    }
    EXPECT_EQ(setting("Tavren_preferencesPage"), "'defaultApp'");
    click(window, itemCentre(8));
    EXPECT_EQ(waitFor("xdotool getwindowname " + window, [](const std::string& s) { return s == "AirPlay"; }, 10), "AirPlay");
    EXPECT_GT(grab(window, "page-airPlay"), 1000u);

    // General: the transparent-title-bar check box, clicked on its mark.
    click(window, itemCentre(0));
    waitFor("xdotool getwindowname " + window, [](const std::string& s) { return s == "General"; }, 10);
    auto general = tavren::makeGeneralPage(layouts.store());
    click(window, PageLayouts::controlFrame(*general, "Tavren_transparentTitleBar"), 8);
    grab(window, "general-after-click");

    // Playback: the medium seek interval typed over.
    click(window, itemCentre(7));
    waitFor("xdotool getwindowname " + window, [](const std::string& s) { return s == "Playback"; }, 10);
    auto playback = tavren::makePlaybackPage(layouts.store());
    click(window, PageLayouts::controlFrame(*playback, "Tavren_seekInterval1"));
    run("xdotool key --clearmodifiers ctrl+a BackSpace BackSpace BackSpace 7 5 Return");
    grab(window, "playback-after-typing");

    // Keyboard: the list filtered to the About item; its shortcut field records.
    click(window, itemCentre(9));
    ASSERT_EQ(waitFor("xdotool getwindowname " + window, [](const std::string& s) { return s == "Keyboard"; }, 10), "Keyboard");
    auto keyboard = layouts.keyboardPage();
    const auto search = PageLayouts::controlFrame(*keyboard, "shortcutSearchField");
    const auto conflicts = PageLayouts::controlFrame(*keyboard, "conflictsButton");
    const long aboutRow = keyboard->outlineView->rowForItem(keyboard->filteredGroups().at(0)->items.at(0));
    ASSERT_EQ(aboutRow, 1);
    auto aboutCell = keyboard->outlineView->viewAt(0, aboutRow, true);
    ASSERT_TRUE(aboutCell);
    const auto aboutField = PageLayouts::inWindow(*keyboard, *aboutCell->viewWithIdentifier("shortcutTextField"));
    const auto aboutInfo = PageLayouts::inWindow(*keyboard, *aboutCell->viewWithIdentifier("infoButton"));
    click(window, search);
    run("xdotool type --delay 60 About");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long conflictsBefore = countIn(readText(window, conflicts, "conflicts-before"));
    const auto infoHidden = greyPixels(window, aboutInfo, "info-hidden");
    grab(window, "keyboard-filtered");

    // The recorder takes ⌘Q (Ctrl+Q) and the player keeps running; Space while the movie plays does not pause it;
    // the last key, ⌘O, is Open's: a click elsewhere ends the edit, stores it, and the clash shows its mark.
    click(window, aboutField);
    run("xdotool key ctrl+q");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_TRUE(running()) << "⌘Q quit instead of being recorded\n" << log();
    grab(window, "keyboard-recorded");
    run("xdotool key space");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(run("playerctl -p tavren status"), "Playing");
    run("xdotool key ctrl+o");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    click(window, search);
    const auto infoConflict = greyPixels(window, aboutInfo, "info-conflict");
    grab(window, "keyboard-conflict");
    EXPECT_NE(infoConflict, infoHidden) << "no mark beside the clashing row";
    const long conflictsAfter = countIn(readText(window, conflicts, "conflicts-after"));
    EXPECT_GE(conflictsBefore, 0);
    EXPECT_GE(conflictsAfter, conflictsBefore + 1) << "the conflicts count did not grow";

    // ⇧⌘J instead: the mark changes from the clash to a plain customisation, and the main menu's About item shows
    // the key (the menu bar's first menu, opened from the preferences window, read off the screen).
    click(window, aboutField);
    run("xdotool key ctrl+shift+j");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    click(window, search);
    const auto infoCustomized = greyPixels(window, aboutInfo, "info-customized");
    EXPECT_NE(infoCustomized, infoConflict);
    EXPECT_NE(infoCustomized, infoHidden);
    grab(window, "keyboard-committed");
    click(window, 20, kMenuBar / 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    auto g = geometry(window);
    // The menu's own width only: the toolbar's icons beside it are no text.
    const auto menuText = readText(g["X"], g["Y"] + kMenuBar, 340, 260, "app-menu");
    // The key as the host writes it beside the title ("Shift+Ctrl+J"; the reader may take "l" for "i").
    const auto about = menuText.find("AboutTavren");
    ASSERT_NE(about, std::string::npos) << menuText;
    const auto aboutLine = menuText.substr(about + 11, 14);
    EXPECT_EQ(aboutLine.rfind("Shift+Ctr", 0), 0u) << menuText;
    EXPECT_NE(aboutLine.find("+J"), std::string::npos) << menuText;
    run("xdotool key Escape");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // ⌘Q now quits (from the player window), and what was changed is in the settings file.
    ASSERT_EQ(quitFrom(playerWindow), 0) << log();
    EXPECT_EQ(setting("Tavren_transparentTitleBar"), "True");
    EXPECT_EQ(setting("Tavren_seekInterval1"), "75");
    const auto shortcuts = setting("Tavren_userShortcuts");
    EXPECT_NE(shortcuts.find("'showAboutPanel:0': '⇧⌘j'"), std::string::npos) << shortcuts;
    EXPECT_EQ(shortcuts.find("⌘Q"), std::string::npos) << shortcuts;
}

// A movie with an .srt beside it plays, paused on a subtitle; Preferences ▸ Subtitle, the default row's Style…, and a
// click on the outline-width slider of the style sheet: the subtitle on the player window is drawn again with the
// wider dark outline.
TEST_F(PreferencesOnScreen, AStyleEditedInTheSheetRestylesThePlayingWindowsSubtitle) {
    testsupport::writeFile(folder / "clip.srt", "1\n00:00:00,000 --> 00:00:59,000\nWWW MMM WWW MMM\n");
    const auto playerWindow = launch("'Tavren_preferencesPage': 'general', 'Tavren_supportsAppleRemote': True");
    ASSERT_FALSE(playerWindow.empty()) << log();
    // In the screen's corner, the pointer away from it (its controls fade out), paused.
    run("xdotool windowmove --sync " + playerWindow + " 0 0 mousemove 1900 1060");
    run("playerctl -p tavren pause");
    ASSERT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Paused"; }), "Paused") << log();

    // The lower part of the picture, where the subtitle stands, once two grabs in a row agree.
    auto g = geometry(playerWindow);
    const platform::Rect band{0, g["HEIGHT"] * 0.55, static_cast<double>(g["WIDTH"]), g["HEIGHT"] * 0.4};
    const auto dark = [](const std::string& grey) {
        return std::count_if(grey.begin(), grey.end(), [](char c) { return static_cast<unsigned char>(c) < 40; });
    };
    std::string before;
    for (int i = 0; i < 50; ++i) {
        auto first = greyPixels(playerWindow, band, "band-a");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        before = greyPixels(playerWindow, band, "band-b");
        if (!before.empty() && first == before) break;
    }
    ASSERT_FALSE(before.empty());
    grab(playerWindow, "subtitle-before");

    // Preferences, its subtitle page (the toolbar's fifth item).
    run("xdotool windowfocus --sync " + playerWindow);
    run("xdotool key ctrl+comma");
    auto window = windowNamed("General");
    ASSERT_FALSE(window.empty()) << log();
    // Beside the player window, so that the subtitle stays in sight.
    run("xdotool windowmove --sync " + window + " " + std::to_string(g["X"] + g["WIDTH"] + 40) + " 100");
    run("xdotool windowfocus --sync " + window);
    click(window, itemCentre(4));
    ASSERT_EQ(waitFor("xdotool getwindowname " + window, [](const std::string& s) { return s == "Subtitle"; }, 10),
              "Subtitle");
    auto page = layouts.subtitlePage();
    const long defaultRow = static_cast<long>(page->rows().size()) - 1;
    const auto styleButton = PageLayouts::controlFrame(*page, "style." + std::to_string(defaultRow));
    click(window, styleButton);

    // The style window hangs from the preferences window as a sheet (a window of its own here, 480 × 616).
    const auto sheet = styleSheetWindow();
    ASSERT_FALSE(sheet.empty()) << log();
    auto sheetAt = geometry(sheet);
    ASSERT_GE(sheetAt["X"], g["X"] + g["WIDTH"]) << "the sheet covers the player window";
    grab(sheet, "style-sheet");
    const auto slider = layouts.styleSliderPoint("outlineWidth", 9.8);
    ASSERT_GE(slider.first, 0);
    click(sheet, slider);
    grab(sheet, "style-sheet-after");

    // The player window's subtitle is drawn again with the wider outline: more dark pixels around its letters (the
    // controls fading out over the same rows can only lighten them).
    std::string after;
    waitFor("true", [&](const std::string&) {
        after = greyPixels(playerWindow, band, "band-after");
        return !after.empty() && dark(after) > dark(before) + 200;
    }, 20);
    grab(playerWindow, "subtitle-after");
    EXPECT_GT(dark(after), dark(before) + 200) << "the player window's subtitle kept its outline (" << dark(before)
                                               << " dark pixels before)\n" << log();

    // What the player shows is what is kept: the settings file holds the edited default outputs.
    ASSERT_EQ(quitFrom(playerWindow), 0) << log();
    EXPECT_EQ(setting(tavren::defaults::storedName(tavren::defaults::Key::defaultSubtitleOutputs)).rfind("b'", 0), 0u);
}

// A film plays, paused, with a status message up ("Volume", from the Up key). Preferences ▸ General, "Edit Style…":
// the style window hangs from the preferences window, and "Line" chosen from its Box pop-up (with the keyboard)
// draws the player window's message again on a dark box; the style is stored.
TEST_F(PreferencesOnScreen, TheStatusMessageStyleEditedFromTheGeneralPageRestylesThePlayersMessages) {
    const auto playerWindow = launch("'Tavren_preferencesPage': 'general', 'Tavren_autohideMessageInterval': 60.0, "
                                     "'Tavren_autohideUIInterval': 0.5");
    ASSERT_FALSE(playerWindow.empty()) << log();
    run("xdotool windowmove --sync " + playerWindow + " 1100 300");
    run("xdotool windowfocus --sync " + playerWindow);
    run("xdotool key space");
    ASSERT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Paused"; }), "Paused") << log();
    auto g = geometry(playerWindow);
    // The upper left of the picture, where the message stands, once the controls have faded (the pointer is away).
    const platform::Rect band{0, 0, g["WIDTH"] / 2.0, g["HEIGHT"] / 3.0};
    // The pixels a box drew darker (by more than a faint difference of the grab).
    const auto darkened = [](const std::string& from, const std::string& to) {
        long n = 0;
        for (size_t i = 0; i < std::min(from.size(), to.size()); ++i)
            n += static_cast<unsigned char>(from[i]) > static_cast<unsigned char>(to[i]) + 16 ? 1 : 0;
        return n;
    };
    const auto steadyBand = [&](const std::string& name) {
        std::string previous, shown;
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            shown = greyPixels(playerWindow, band, name);
            if (!shown.empty() && shown == previous) break;
            previous = shown;
        }
        return shown;
    };
    const auto showMessage = [&] {
        // In and out again: the controls go when the pointer leaves the window.
        run("xdotool windowfocus --sync " + playerWindow);
        run("xdotool mousemove --window " + playerWindow + " " + std::to_string(g["WIDTH"] / 2) + " " +
            std::to_string(g["HEIGHT"] / 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        run("xdotool mousemove 1900 1060");
        run("xdotool key Up");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    };
    showMessage();
    const auto before = steadyBand("message-before");
    ASSERT_FALSE(before.empty());
    grab(playerWindow, "status-message-before");

    run("xdotool key ctrl+comma");
    auto window = windowNamed("General");
    ASSERT_FALSE(window.empty()) << log();
    run("xdotool windowmove --sync " + window + " 0 0");
    run("xdotool windowfocus --sync " + window);
    auto general = tavren::makeGeneralPage(layouts.store());
    click(window, PageLayouts::controlFrame(*general, "statusMessageStyleButton"));
    const auto sheet = styleSheetWindow();
    ASSERT_FALSE(sheet.empty()) << "no style window\n" << log();
    EXPECT_LT(geometry(sheet)["X"], 760) << "the style window does not hang from the preferences window";
    grab(sheet, "status-style-sheet");
    const auto box = layouts.styleBoxPopUpPoint();
    ASSERT_GE(box.first, 0);
    click(sheet, box);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    run("xdotool key Down Down Return");  // None, then Line
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    grab(sheet, "status-style-sheet-after");

    // The message as the player shows it now: on its box, many more dark pixels.
    std::string after;
    waitFor("true", [&](const std::string&) {
        showMessage();
        after = steadyBand("message-after");
        return after.size() == before.size() && darkened(before, after) > 300;
    }, 20);
    grab(playerWindow, "status-message-after");
    EXPECT_EQ(after.size(), before.size());
    EXPECT_GT(darkened(before, after), 300) << "the status message shows no box\n" << log();
    EXPECT_LT(darkened(after, before), 50) << "the message changed otherwise";

    ASSERT_EQ(quitFrom(playerWindow), 0) << log();
    EXPECT_EQ(setting("Tavren_statusMessageStyle").rfind("b'", 0), 0u);
}

// Preferences ▸ Mouse, with the pop-ups driven by clicks and the keyboard: seek by interval for the right click
// shows its direction pop-up at once, where there was nothing; a direction chosen there stays stored while full
// screen for the right click hides the pop-up again; step frame for the middle click shows the middle one.
TEST_F(PreferencesOnScreen, TheMouseDirectionPopUpsShowOnlyWhileTheirClickHasAnActionWithADirection) {
    const auto playerWindow = launch("'Tavren_preferencesPage': 'mouse'");
    ASSERT_FALSE(playerWindow.empty()) << log();
    run("xdotool windowmove --sync " + playerWindow + " 1100 300");
    auto window = openPreferences(playerWindow, "Mouse", 0, 0);
    ASSERT_FALSE(window.empty()) << log();
    auto page = tavren::makeMousePage(layouts.store());
    const auto rightAction = PageLayouts::controlFrame(*page, "Tavren_rightClickAction");
    const auto rightDirection = PageLayouts::controlFrame(*page, "Tavren_rightClickDirection");
    const auto middleAction = PageLayouts::controlFrame(*page, "Tavren_middleClickAction");
    const auto middleDirection = PageLayouts::controlFrame(*page, "Tavren_middleClickDirection");
    ASSERT_FALSE(rightDirection.isEmpty());
    const auto choose = [&](const platform::Rect& popUp, int item) { choosePopUpItem(window, popUp, item); };
    run("xdotool mousemove --window " + window + " 700 20");
    const auto hidden = greyPixels(window, rightDirection, "right-direction-hidden");
    const auto middleHidden = greyPixels(window, middleDirection, "middle-direction-hidden");
    grab(window, "mouse-defaults");

    choose(rightAction, 1);  // seek by interval
    EXPECT_TRUE(greyPixels(window, rightDirection, "right-direction-shown") != hidden) << "no direction pop-up";
    EXPECT_NE(readText(window, rightDirection, "right-direction-text").find("Auto"), std::string::npos);
    grab(window, "mouse-right-seeks");
    choose(rightDirection, 2);  // backward
    EXPECT_NE(readText(window, rightDirection, "right-direction-backward").find("Backward"), std::string::npos);
    choose(rightAction, 4);  // full screen
    grab(window, "mouse-right-full-screen");
    EXPECT_TRUE(greyPixels(window, rightDirection, "right-direction-hidden-again") == hidden) << "the pop-up stayed";
    EXPECT_TRUE(greyPixels(window, middleDirection, "middle-direction-still-hidden") == middleHidden);
    choose(middleAction, 3);  // step frame
    EXPECT_TRUE(greyPixels(window, middleDirection, "middle-direction-shown") != middleHidden);
    grab(window, "mouse-middle-steps");

    ASSERT_EQ(quitFrom(playerWindow), 0) << log();
    EXPECT_EQ(setting("Tavren_rightClickAction"), "10");
    EXPECT_EQ(setting("Tavren_rightClickDirection"), "2");
    EXPECT_EQ(setting("Tavren_middleClickAction"), "3");
}

// Preferences ▸ Media Open: a language pop-up's menu offers "None", a separator, then the languages; Arabic, the
// first language, chosen with the keyboard, is stored as its code and shown; "None" stores the empty string; English
// for the subtitles stores "eng".
TEST_F(PreferencesOnScreen, TheMediaOpenLanguagePopUpsOfferNoneThenTheLanguagesAndStoreTheChosenCode) {
    const auto playerWindow = launch("'Tavren_preferencesPage': 'mediaOpen'");
    ASSERT_FALSE(playerWindow.empty()) << log();
    run("xdotool windowmove --sync " + playerWindow + " 1100 600");
    auto window = openPreferences(playerWindow, "Media Open", 0, 0);
    ASSERT_FALSE(window.empty()) << log();
    auto page = tavren::makeMediaOpenPage(layouts.store());
    const auto audio = PageLayouts::controlFrame(*page, "Tavren_audiovisualLanguage");
    const auto subtitle = PageLayouts::controlFrame(*page, "Tavren_subtitleLanguage");
    ASSERT_FALSE(audio.isEmpty());
    // The open menu, as the user sees it: None above the separator, Arabic and Catalan below.
    click(window, audio);
    std::string seen;
    std::map<std::string, std::pair<int, int>> words;
    waitFor("true", [&](const std::string&) {
        seen.clear();
        words = wordsOnScreen("media-open-language-menu", &seen);
        return words.count("Arabic") && words.count("Catalan");
    }, 10);
    ASSERT_TRUE(words.count("None") && words.count("Arabic") && words.count("Catalan")) << seen;
    EXPECT_LT(words.at("None").second, words.at("Arabic").second);
    EXPECT_GT(words.at("Arabic").second - words.at("None").second, words.at("Catalan").second - words.at("Arabic").second)
        << "no separator between None and the languages";
    run("xdotool key Escape");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));

    choosePopUpItem(window, audio, 1);  // Arabic (the separator is passed over)
    EXPECT_NE(readText(window, audio, "media-open-audio-arabic").find("Arabic"), std::string::npos);
    grab(window, "media-open-arabic");
    choosePopUpItem(window, audio, 0);  // None
    EXPECT_NE(readText(window, audio, "media-open-audio-none").find("None"), std::string::npos);
    choosePopUpItem(window, subtitle, 8);  // English, the eighth language
    grab(window, "media-open-english-subtitles");

    ASSERT_EQ(quitFrom(playerWindow), 0) << log();
    EXPECT_EQ(setting("Tavren_audiovisualLanguage"), "''");
    EXPECT_EQ(setting("Tavren_subtitleLanguage"), "'eng'");
}

// Preferences ▸ Keyboard: the search typed in another case and with accents ("àBôUT") still finds About Tavren, and
// nothing else; with the search cleared, the Alt filter lists the items whose keys hold Alt, the medium seek among
// them.
TEST_F(PreferencesOnScreen, TheKeyboardSearchIgnoresCaseAndAccentsAndTheModifierFilterNarrowsTheList) {
    const auto playerWindow = launch("'Tavren_preferencesPage': 'keyboard'");
    ASSERT_FALSE(playerWindow.empty()) << log();
    run("xdotool windowmove --sync " + playerWindow + " 1100 600");
    auto window = openPreferences(playerWindow, "Keyboard", 0, 0);
    ASSERT_FALSE(window.empty()) << log();
    auto keyboard = layouts.keyboardPage();
    const auto search = PageLayouts::controlFrame(*keyboard, "shortcutSearchField");
    ASSERT_FALSE(search.isEmpty());
    ASSERT_EQ(keyboard->modifierButtons.size(), 4u);
    const auto alt = PageLayouts::inWindow(*keyboard, *keyboard->modifierButtons[1]);
    const platform::Rect list{search.minX(), search.maxY() + 4, search.width(), 90};
    run("xdotool windowfocus --sync " + window);
    click(window, search);
    run("xdotool type --delay 60 àBôUT");
    std::string found;
    waitFor("true", [&](const std::string&) {
        found = readText(window, list, "keyboard-accented-search");
        return found.find("AboutTavren") != std::string::npos;
    }, 10);
    grab(window, "keyboard-accented-search");
    EXPECT_NE(found.find("AboutTavren"), std::string::npos) << found;
    EXPECT_EQ(found.find("Preferences"), std::string::npos) << found;

    // The field's clear button, at its right end, empties it (the preferences window in front: a first click on a
    // window in the back only brings it forward).
    run("xdotool windowfocus --sync " + window);
    click(window, static_cast<int>(search.maxX()) - 11, static_cast<int>(search.midY()));
    run("xdotool mousemove --window " + window + " 700 20");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    grab(window, "keyboard-search-cleared");
    EXPECT_NE(readText(window, list, "keyboard-search-cleared-list").find("CheckforUpdates"), std::string::npos)
        << "the clear button left the search";
    run("xdotool windowfocus --sync " + window);
    click(window, alt);
    std::string filtered;
    waitFor("true", [&](const std::string&) {
        filtered = readText(window, {search.minX(), search.maxY() + 4, search.width(), 400}, "keyboard-alt-filter");
        return filtered.find("Alt+C") != std::string::npos;
    }, 10);
    grab(window, "keyboard-alt-filter");
    // The first rows of the narrowed list (the commands of the submenus take rows of their own, so the Playback
    // menu's seeks lie further down).
    EXPECT_NE(filtered.find("CloseMediaAlt+C"), std::string::npos) << filtered;
    EXPECT_EQ(filtered.find("Preferences"), std::string::npos) << filtered;
    EXPECT_EQ(filtered.find("Ctrl+N"), std::string::npos) << filtered;

    ASSERT_EQ(quitFrom(playerWindow), 0) << log();
}

// Preferences ▸ Playback: the longer seek intervals' labels name their modifier keys as the menus do, and a speed
// step typed into its field shows beside it as a factor ("1.5×") and is stored.
TEST_F(PreferencesOnScreen, ThePlaybackPageNamesTheSeekKeysAndShowsTheTypedSpeedStepAsAFactor) {
    const auto playerWindow = launch("'Tavren_preferencesPage': 'playback'");
    ASSERT_FALSE(playerWindow.empty()) << log();
    run("xdotool windowmove --sync " + playerWindow + " 1100 600");
    run("xdotool windowfocus --sync " + playerWindow);
    run("xdotool key ctrl+comma");
    auto window = windowNamed("Playback");
    ASSERT_FALSE(window.empty()) << log();
    run("xdotool windowmove --sync " + window + " 0 0");
    auto page = tavren::makePlaybackPage(layouts.store());
    const auto medium = PageLayouts::controlFrame(*page, "seekInterval1SecLabel");
    const auto longer = PageLayouts::controlFrame(*page, "seekInterval2SecLabel");
    const auto speedField = PageLayouts::controlFrame(*page, "Tavren_playSpeedUnit");
    const auto speedText = PageLayouts::controlFrame(*page, "speedUnitTextField");
    ASSERT_FALSE(medium.isEmpty() || speedField.isEmpty() || speedText.isEmpty());
    std::string mediumText;
    waitFor("true", [&](const std::string&) {
        mediumText = readText(window, medium, "playback-medium-label");
        return mediumText == "seconds:Alt";
    }, 10);
    EXPECT_EQ(mediumText, "seconds:Alt");
    EXPECT_EQ(readText(window, longer, "playback-long-label"), "seconds:Alt+Shift");
    run("xdotool windowfocus --sync " + window);
    click(window, speedField);
    run("xdotool key --clearmodifiers ctrl+a BackSpace BackSpace BackSpace 1 period 5 Return");
    std::string factor;
    waitFor("true", [&](const std::string&) {
        factor = readText(window, speedText, "playback-speed-factor");
        return factor.rfind("1.5", 0) == 0;
    }, 10);
    grab(window, "playback-speed-typed");
    // The factor sign after it (the reader may take it for an x).
    EXPECT_TRUE(factor == "1.5\u00D7" || factor == "1.5x") << factor;
    ASSERT_EQ(quitFrom(playerWindow), 0) << log();
    EXPECT_EQ(setting("Tavren_playSpeedUnit"), "1.5");
}

namespace {

std::string hexOf(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::vector<uint8_t> bytesOf(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The stored form of language outputs as a python bytes literal, for the settings file of a launch.
std::string outputsLiteral(platform::UserDefaults& store, const std::map<tavren::LanguageCode, tavren::SubtitleOutputs>& outputs) {
    const std::string key = tavren::defaults::storedName(tavren::defaults::Key::languageSubtitleOutputs);
    tavren::defaults::setLanguageSubtitleOutputs(store, outputs);
    const auto encoded = store.data(key);
    store.removeObject(key);
    if (!encoded) return "b''";
    std::string literal = "b'";
    for (uint8_t b : *encoded) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", b);
        literal += hex;
    }
    return literal + "'";
}

// Danish has a row of the user's own (spoken, at the screen's top left, 250 words a minute). Preferences ▸ Subtitle,
// Add Language…: the menu offers Danish disabled; a click on it adds nothing, and after quitting the row is stored
// as it was.
TEST_F(PreferencesOnScreen, AddLanguageOnALanguageThatHasARowLeavesTheRowAsItWas) {
    tavren::SubtitleOutputs own;
    own.display.location.vertical = tavren::SubtitleOSDLocation::Vertical::screenTop;
    own.display.location.horizontal = tavren::SubtitleOSDLocation::Horizontal::screenLeft;
    own.display.style.fontSize = 40;
    own.speech.isEnabled = true;
    own.speech.speed = 250;
    const std::map<tavren::LanguageCode, tavren::SubtitleOutputs> before{{tavren::LanguageCode("dan"), own}};
    const std::string key = tavren::defaults::storedName(tavren::defaults::Key::languageSubtitleOutputs);
    tavren::defaults::setLanguageSubtitleOutputs(layouts.store(), before);
    const auto encoded = layouts.store().data(key);
    ASSERT_TRUE(encoded);
    std::string literal = "b'";
    for (uint8_t b : *encoded) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", b);
        literal += hex;
    }
    literal += "'";
    const auto playerWindow = launch("'Tavren_preferencesPage': 'subtitle', '" + key + "': " + literal);
    ASSERT_FALSE(playerWindow.empty()) << log();
    // The playing window away from where the preferences window will stand.
    run("xdotool windowmove --sync " + playerWindow + " 1100 300");
    auto window = openPreferences(playerWindow, "Subtitle", 100, 40);
    ASSERT_FALSE(window.empty()) << log();
    // The page as the product lays it out over the same outputs: Danish in the first row, the default row after it.
    auto page = layouts.subtitlePage();
    ASSERT_EQ(page->languageCodes(), std::vector<tavren::LanguageCode>{tavren::LanguageCode("dan")});
    grab(window, "subtitle-with-danish");
    // The table as it stands, the pointer away from it.
    const auto table = PageLayouts::inWindow(*page, *page->tableScrollView);
    run("xdotool mousemove 1900 1060");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto tableBefore = greyPixels(window, table, "table-before");
    ASSERT_FALSE(tableBefore.empty());
    // The row's remove button shows only while the pointer is over the row.
    const auto remove = PageLayouts::controlFrame(*page, "remove.0");
    const auto display = PageLayouts::controlFrame(*page, "display.0");
    ASSERT_FALSE(remove.isEmpty());
    const auto away = greyPixels(window, remove, "remove-away");
    run("xdotool mousemove --window " + window + " " + std::to_string(int(display.midX())) + " " + std::to_string(int(display.midY())));
    std::string over;
    waitFor("true", [&](const std::string&) {
        over = greyPixels(window, remove, "remove-over");
        return !over.empty() && over != away;
    }, 10);
    EXPECT_NE(over, away) << "the remove button did not show on hover";
    grab(window, "subtitle-row-hovered");
    const auto add = PageLayouts::controlFrame(*page, "addLanguageButton");
    ASSERT_FALSE(add.isEmpty());
    // The menu is a window of its own, shown once the click is handled (clicked again when a loaded machine lost it).
    ASSERT_TRUE(clickUntilAWindowShows(window, add, programWindowCount())) << "Add Language… showed no menu";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Danish stands between Czech and Dutch in the menu (drawn disabled, too faint to be read off the screen).
    std::string seen;
    const auto words = wordsOnScreen("add-language-words", &seen);
    ASSERT_TRUE(words.count("Czech") && words.count("Dutch")) << "the add menu is not on the screen: " << seen;
    const auto czech = words.at("Czech"), dutch = words.at("Dutch");
    ASSERT_GT(dutch.second, czech.second);
    ASSERT_LT(dutch.second - czech.second, 60) << "Czech and Dutch are not one item apart";
    run("xdotool mousemove " + std::to_string(czech.first) + " " + std::to_string((czech.second + dutch.second) / 2) + " click 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    grab(window, "add-language-danish-clicked");
    run("xdotool key Escape");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // On the screen the table is as it was: Danish's row with its values, the default row, no row added.
    run("xdotool mousemove 1900 1060");
    std::string tableAfter;
    waitFor("true", [&](const std::string&) {
        tableAfter = greyPixels(window, table, "table-after");
        return tableAfter == tableBefore;
    }, 10);
    grab(window, "add-language-danish-after");
    EXPECT_TRUE(tableAfter == tableBefore) << "the table changed on the screen after the click on Danish";
    ASSERT_EQ(quitFrom(playerWindow), 0) << log();
    // The stored row is the user's, unchanged.
    const auto hex = settingHex(key);
    ASSERT_FALSE(hex.empty());
    layouts.store().set(key, platform::PlistValue(bytesOf(hex)));
    const auto after = tavren::defaults::languageSubtitleOutputs(layouts.store());
    layouts.store().removeObject(key);
    ASSERT_EQ(after.size(), 1u) << hex;
    EXPECT_EQ(after.begin()->second, own) << "stored " << hex << ", launched with " << hexOf(*encoded);
}

// Four languages have rows of their own (250, 260, 270 and 280 words a minute, Danish in yellow in a box), the table
// shows three rows at a time. Preferences ▸ Subtitle: Danish's preview is drawn in its yellow style; Add Language… ▸
// Vietnamese adds a row after Italian's and scrolls the table down to it; the "Go to Language" pull-down's Danish
// item scrolls back to the first row. After quitting the four rows are stored as they were and Vietnamese has the
// default outputs.
TEST_F(PreferencesOnScreen, AddLanguageScrollsToTheNewRowAndTheRowsPullDownScrollsBack) {
    std::map<tavren::LanguageCode, tavren::SubtitleOutputs> stored;
    float speed = 250;
    for (const char* code : {"dan", "fra", "deu", "ita"}) {  // in row order: Danish, French, German, Italian
        tavren::SubtitleOutputs o;
        o.speech.speed = speed;
        speed += 10;
        stored[tavren::LanguageCode(code)] = o;
    }
    auto& danish = stored[tavren::LanguageCode("dan")].display.style;
    danish.textColor = platform::Color::rgb(1, 1, 0);
    danish.boxStyle = tavren::SubtitleStyle::BoxStyle::bounds;
    danish.boxColor = platform::Color::rgb(0, 0, 0.6);
    const std::string key = tavren::defaults::storedName(tavren::defaults::Key::languageSubtitleOutputs);
    const auto playerWindow = launch("'Tavren_preferencesPage': 'subtitle', '" + key + "': " + outputsLiteral(layouts.store(), stored));
    ASSERT_FALSE(playerWindow.empty()) << log();
    run("xdotool windowmove --sync " + playerWindow + " 1100 300");
    auto window = openPreferences(playerWindow, "Subtitle", 100, 40);
    ASSERT_FALSE(window.empty()) << log();
    tavren::defaults::setLanguageSubtitleOutputs(layouts.store(), stored);
    auto page = layouts.subtitlePage();
    layouts.store().removeObject(key);
    ASSERT_EQ(page->languageCodes().size(), 4u);
    ASSERT_EQ(page->languageCodes().front(), tavren::LanguageCode("dan"));
    run("xdotool mousemove 1900 1060");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    grab(window, "subtitle-four-languages");

    // Danish's preview: yellow letters on a dark blue box, as its style says.
    const auto preview = PageLayouts::controlFrame(*page, "preview.0");
    ASSERT_FALSE(preview.isEmpty());
    const auto rgb = [&](const platform::Rect& r, const std::string& name) {
        auto g = geometry(window);
        const auto path = folder / (name + ".rgb");
        run("ffmpeg -loglevel error -y -f x11grab -video_size " + std::to_string(int(r.width())) + "x" +
            std::to_string(int(r.height())) + " -i " + display + "+" + std::to_string(g["X"] + int(r.minX())) + "," +
            std::to_string(g["Y"] + int(r.minY())) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + shellQuoted(path.string()));
        return testsupport::readFile(path);
    };
    const auto pixels = rgb(preview, "danish-preview");
    ASSERT_EQ(pixels.size(), size_t(preview.width()) * size_t(preview.height()) * 3);
    size_t yellow = 0, blue = 0;
    for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
        const int r = static_cast<unsigned char>(pixels[i]), g = static_cast<unsigned char>(pixels[i + 1]),
                  b = static_cast<unsigned char>(pixels[i + 2]);
        if (r > 200 && g > 200 && b < 80) ++yellow;
        if (r < 40 && g < 40 && b > 110 && b < 190) ++blue;
    }
    EXPECT_GT(yellow, 150u) << "no yellow letters in Danish's preview";
    EXPECT_GT(blue, 300u) << "no box behind Danish's preview";

    // The speeds the table shows, read off the screen.
    const auto speedColumn = PageLayouts::controlFrame(*page, "speedText.0");
    const auto table = PageLayouts::inWindow(*page, *page->tableScrollView);
    ASSERT_FALSE(speedColumn.isEmpty());
    const platform::Rect speeds{speedColumn.minX() - 4, table.minY(), speedColumn.width() + 8, table.height()};
    const auto shown = [&](const std::string& name) { return readText(window, speeds, name); };
    auto before = shown("speeds-first-rows");
    EXPECT_NE(before.find("250"), std::string::npos) << before;
    EXPECT_EQ(before.find("280"), std::string::npos) << before;

    // Add Language… ▸ Vietnamese.
    const auto openMenu = [&](const platform::Rect& button) {
        if (!clickUntilAWindowShows(window, button, programWindowCount())) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return true;
    };
    ASSERT_TRUE(openMenu(PageLayouts::controlFrame(*page, "addLanguageButton"))) << "Add Language… showed no menu";
    std::string seen;
    auto words = wordsOnScreen("add-language-menu", &seen);
    ASSERT_TRUE(words.count("Vietnamese")) << seen;
    run("xdotool mousemove " + std::to_string(words.at("Vietnamese").first) + " " + std::to_string(words.at("Vietnamese").second) +
        " click 1");
    run("xdotool mousemove 1900 1060");
    std::string after;
    waitFor("true", [&](const std::string&) {
        after = shown("speeds-after-adding");
        return after.find("280") != std::string::npos;
    }, 10);
    grab(window, "subtitle-vietnamese-added");
    // The table scrolled down: the new row (180) under Italian's (280); Danish's row is out of sight.
    EXPECT_NE(after.find("280"), std::string::npos) << after;
    EXPECT_NE(after.find("180"), std::string::npos) << after;
    EXPECT_EQ(after.find("250"), std::string::npos) << after;

    // The pull-down lists the rows; its Danish item scrolls back to the first row.
    tavren::SubtitleOutputs fresh;
    stored[tavren::LanguageCode("vie")] = fresh;
    ASSERT_TRUE(openMenu(PageLayouts::controlFrame(*page, "showLanguagePopUp"))) << "the rows' pull-down showed no menu";
    seen.clear();
    words = wordsOnScreen("rows-menu", &seen);
    ASSERT_TRUE(words.count("Dansk")) << seen;
    run("xdotool mousemove " + std::to_string(words.at("Dansk").first) + " " + std::to_string(words.at("Dansk").second) + " click 1");
    run("xdotool mousemove 1900 1060");
    std::string back;
    waitFor("true", [&](const std::string&) {
        back = shown("speeds-back-at-the-top");
        return back.find("250") != std::string::npos;
    }, 10);
    grab(window, "subtitle-back-at-danish");
    EXPECT_NE(back.find("250"), std::string::npos) << back;
    EXPECT_EQ(back.find("280"), std::string::npos) << back;

    ASSERT_EQ(quitFrom(playerWindow), 0) << log();
    const auto hex = settingHex(key);
    ASSERT_FALSE(hex.empty());
    layouts.store().set(key, platform::PlistValue(bytesOf(hex)));
    const auto kept = tavren::defaults::languageSubtitleOutputs(layouts.store());
    layouts.store().removeObject(key);
    EXPECT_EQ(kept, stored);
}

// Danish has a row (250 words a minute). Preferences ▸ Subtitle: the row's voice pop-up offers the system default
// and Danish's voices, no other language's; the row's speed slider dragged to its end reads "400 words/min."; the
// delay step typed as 0.25 reads "0.25 sec.". After quitting the row's speed is 400.
TEST_F(PreferencesOnScreen, ARowsVoicesSpeedAndTheDelayStepShowAsThePageSays) {
    const std::string key = tavren::defaults::storedName(tavren::defaults::Key::languageSubtitleOutputs);
    std::map<tavren::LanguageCode, tavren::SubtitleOutputs> stored{{tavren::LanguageCode("dan"), tavren::SubtitleOutputs{}}};
    stored.begin()->second.speech.speed = 250;
    const auto playerWindow = launch("'Tavren_preferencesPage': 'subtitle', 'Tavren_subtitleDelayUnit': 0.1, '" + key +
                                     "': " + outputsLiteral(layouts.store(), stored));
    ASSERT_FALSE(playerWindow.empty()) << log();
    run("xdotool windowmove --sync " + playerWindow + " 1100 300");
    auto window = openPreferences(playerWindow, "Subtitle", 100, 40);
    ASSERT_FALSE(window.empty()) << log();
    tavren::defaults::setLanguageSubtitleOutputs(layouts.store(), stored);
    auto page = layouts.subtitlePage();
    layouts.store().removeObject(key);

    // The speed slider's knob dragged from 250 to the end.
    auto slider = std::dynamic_pointer_cast<platform::Slider>(page->controlWithIdentifier("speed.0"));
    ASSERT_TRUE(slider);
    const auto from = PageLayouts::sliderPoint(*page, *slider, 250);
    const auto to = PageLayouts::sliderPoint(*page, *slider, 400);
    run("xdotool mousemove --window " + window + " " + std::to_string(from.first) + " " + std::to_string(from.second) +
        " mousedown 1");
    for (int x = from.first; x <= to.first + 20; x += 4)
        run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(from.second));
    run("xdotool mouseup 1");
    run("xdotool mousemove 1900 1060");
    const auto speedText = PageLayouts::controlFrame(*page, "speedText.0");
    std::string speed;
    waitFor("true", [&](const std::string&) {
        speed = readText(window, {speedText.minX() - 2, speedText.minY() - 2, speedText.width() + 4, speedText.height() + 4}, "speed-400");
        return speed.find("400") != std::string::npos;
    }, 10);
    EXPECT_NE(speed.find("400words/min."), std::string::npos) << speed;

    // The voice pop-up of Danish's row.
    const int windowsBefore = programWindowCount();
    ASSERT_TRUE(clickUntilAWindowShows(window, PageLayouts::controlFrame(*page, "voice.0"), windowsBefore))
        << "the voice pop-up showed no menu";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string seen;
    const auto words = wordsOnScreen("danish-voices", &seen);
    EXPECT_TRUE(words.count("System") && words.count("Default")) << seen;
    EXPECT_TRUE(words.count("Danish")) << seen;
    for (const char* other : {"French", "German", "English", "Vietnamese", "Afrikaans"})
        EXPECT_FALSE(words.count(other)) << other << " offered in Danish's row: " << seen;
    run("xdotool key Escape");
    EXPECT_EQ(waitForProgramWindowCount([&](int n) { return n == windowsBefore; }), windowsBefore)
        << "Escape left the voice menu open";
    // The player window's delayed first showing can make it the key window while the menu is up; the preferences
    // window gets the focus back before the next click.
    run("xdotool windowfocus --sync " + window);

    // The delay step typed into its field.
    const auto field = PageLayouts::controlFrame(*page, tavren::defaults::storedName(tavren::defaults::Key::subtitleDelayUnit));
    const auto label = PageLayouts::controlFrame(*page, "subtitleDelayUnitText");
    ASSERT_FALSE(field.isEmpty());
    ASSERT_FALSE(label.isEmpty());
    click(window, field);
    run("xdotool key ctrl+a type 0.25");
    run("xdotool key Return");
    std::string delay;
    waitFor("true", [&](const std::string&) {
        delay = readText(window, {label.minX() - 2, label.minY() - 2, label.width() + 4, label.height() + 4}, "delay-0.25");
        return delay.find("0.25") != std::string::npos;
    }, 10);
    grab(window, "subtitle-speed-and-delay");
    EXPECT_NE(delay.find("0.25sec."), std::string::npos) << delay;

    ASSERT_EQ(quitFrom(playerWindow), 0) << log();
    const auto hex = settingHex(key);
    ASSERT_FALSE(hex.empty());
    layouts.store().set(key, platform::PlistValue(bytesOf(hex)));
    const auto kept = tavren::defaults::languageSubtitleOutputs(layouts.store());
    layouts.store().removeObject(key);
    ASSERT_EQ(kept.count(tavren::LanguageCode("dan")), 1u);
    EXPECT_FLOAT_EQ(kept.at(tavren::LanguageCode("dan")).speech.speed, 400);
    EXPECT_EQ(setting("Tavren_subtitleDelayUnit"), "0.25");
}

// In the dark appearance: the rows' frames and previews stand on the dark window colour, and the remove button that
// shows on hover is the stop template in the appearance's light label colour (in the light appearance it is a
// light-grey copy, dark on nothing: the test above sees it appear).
TEST_F(PreferencesOnScreen, InTheDarkAppearanceTheRowsAndTheirRemoveButtonAreDrawnForIt) {
    const std::string key = tavren::defaults::storedName(tavren::defaults::Key::languageSubtitleOutputs);
    const std::map<tavren::LanguageCode, tavren::SubtitleOutputs> stored{{tavren::LanguageCode("dan"), tavren::SubtitleOutputs{}}};
    const auto playerWindow = launch("'Tavren_preferencesPage': 'subtitle', 'AppleInterfaceStyle': 'Dark', '" + key +
                                     "': " + outputsLiteral(layouts.store(), stored));
    ASSERT_FALSE(playerWindow.empty()) << log();
    run("xdotool windowmove --sync " + playerWindow + " 1100 300");
    auto window = openPreferences(playerWindow, "Subtitle", 100, 40);
    ASSERT_FALSE(window.empty()) << log();
    tavren::defaults::setLanguageSubtitleOutputs(layouts.store(), stored);
    auto page = layouts.subtitlePage();
    layouts.store().removeObject(key);
    const auto rgbOf = [&](const platform::Rect& r, const std::string& name) {
        auto g = geometry(window);
        const auto path = folder / (name + ".rgb");
        run("ffmpeg -loglevel error -y -f x11grab -video_size " + std::to_string(int(r.width())) + "x" +
            std::to_string(int(r.height())) + " -i " + display + "+" + std::to_string(g["X"] + int(r.minX())) + "," +
            std::to_string(g["Y"] + int(r.minY())) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + shellQuoted(path.string()));
        return testsupport::readFile(path);
    };
    const auto brightest = [](const std::string& pixels) {
        int best = 0;
        for (unsigned char c : pixels) best = std::max(best, int(c));
        return best;
    };
    const auto remove = PageLayouts::controlFrame(*page, "remove.0");
    const auto display = PageLayouts::controlFrame(*page, "display.0");
    const auto preview = PageLayouts::controlFrame(*page, "preview.0");
    ASSERT_FALSE(remove.isEmpty());
    run("xdotool mousemove 1900 1060");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto away = rgbOf(remove, "dark-remove-away");
    // The cell's own colour, left of its preview: dark.
    const auto cellColour = rgbOf({preview.minX() - 4, preview.midY(), 2, 2}, "dark-cell");
    ASSERT_FALSE(cellColour.empty());
    EXPECT_LT(brightest(cellColour), 90) << "the row is not drawn in the dark appearance";
    EXPECT_LT(brightest(away), 90) << "the remove button shows with the pointer away";
    run("xdotool mousemove --window " + window + " " + std::to_string(int(display.midX())) + " " + std::to_string(int(display.midY())));
    std::string over;
    waitFor("true", [&](const std::string&) {
        over = rgbOf(remove, "dark-remove-over");
        return brightest(over) > 150;
    }, 10);
    grab(window, "subtitle-dark-hovered");
    EXPECT_GT(brightest(over), 150) << "the remove button is not drawn light on the dark row";
    ASSERT_EQ(quitFrom(playerWindow), 0) << log();
}

// Preferences ▸ Audio: the delay-step slider's knob dragged with the pointer from the step 0.1 to the position 0,
// which stands for 0.05 seconds: 0.05 is stored.
TEST_F(PreferencesOnScreen, TheDelayStepSliderDraggedStoresTheStepItsPositionStandsFor) {
    const auto playerWindow = launch("'Tavren_preferencesPage': 'audio', 'Tavren_audioDelayUnit': 0.1");
    ASSERT_FALSE(playerWindow.empty()) << log();
    auto window = openPreferences(playerWindow, "Audio", 200, 40);
    ASSERT_FALSE(window.empty()) << log();
    layouts.store().set("Tavren_audioDelayUnit", platform::PlistValue(0.1));
    auto page = layouts.audioPage();
    ASSERT_TRUE(page->delayUnitSlider);
    const auto from = PageLayouts::sliderPoint(*page, *page->delayUnitSlider, 0.1);
    const auto to = PageLayouts::sliderPoint(*page, *page->delayUnitSlider, 0.0);
    ASSERT_LT(to.first, from.first);
    // Press on the knob, move in small steps, release.
    run("xdotool mousemove --window " + window + " " + std::to_string(from.first) + " " + std::to_string(from.second) +
        " mousedown 1");
    for (int x = from.first; x >= to.first; x -= 2)
        run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(from.second));
    run("xdotool mousemove --window " + window + " " + std::to_string(to.first) + " " + std::to_string(to.second) + " mouseup 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    grab(window, "audio-delay-step-dragged");
    ASSERT_EQ(quitFrom(playerWindow), 0) << log();
    EXPECT_EQ(setting("Tavren_audioDelayUnit"), "0.05") << log();
}

// Preferences ▸ Audio stays open while a second output device (a PulseAudio null sink of the test's own daemon) is
// added and then removed: its row shows in the device table and leaves it again, the first device's row stays, and
// the entry made for the new device is still stored after it went.
TEST_F(PreferencesOnScreen, AnOutputDeviceAddedAndRemovedWhileTheAudioPageIsOpenShowsInTheTableAndLeavesIt) {
    const auto playerWindow = launch("'Tavren_preferencesPage': 'audio'");
    ASSERT_FALSE(playerWindow.empty()) << log();
    run("xdotool windowmove --sync " + playerWindow + " 1100 300");
    run("xdotool windowfocus --sync " + playerWindow);
    run("xdotool key ctrl+comma");
    auto window = windowNamed("Audio");
    ASSERT_FALSE(window.empty()) << log();
    run("xdotool windowmove --sync " + window + " 100 40");
    // The rows of the table's first column (the device's name and maker), where the product lays them.
    auto page = layouts.audioPage();
    auto& table = *page->devicesTableView;
    const auto tableRect = PageLayouts::inWindow(*page, table);
    const auto firstColumn = table.rectOfColumn(0);
    ASSERT_FALSE(firstColumn.isEmpty());
    const double rowPitch = table.rowHeight() + table.intercellSpacing().height;
    const auto rowRect = [&](int row) {
        return platform::Rect{tableRect.minX() + firstColumn.minX(), tableRect.minY() + row * rowPitch, firstColumn.width(),
                              table.rowHeight()};
    };
    const auto rowText = [&](int row, const std::string& name) { return readText(window, rowRect(row), name); };
    std::string first;
    waitFor("true", [&](const std::string&) {
        first = rowText(0, "audio-row0");
        return first.find("NullOutput") != std::string::npos;
    }, 10);
    ASSERT_NE(first.find("NullOutput"), std::string::npos) << first;
    EXPECT_EQ(rowText(1, "audio-row1-before").find("Second"), std::string::npos);
    grab(window, "audio-one-device");

    const auto module = run("pactl load-module module-null-sink sink_name=second sink_properties=device.description=Second");
    ASSERT_FALSE(module.empty());
    ASSERT_TRUE(std::all_of(module.begin(), module.end(), ::isdigit)) << module;
    std::string added;
    waitFor("true", [&](const std::string&) {
        added = rowText(1, "audio-row1-added");
        return added.find("Second") != std::string::npos;
    }, 20);
    grab(window, "audio-device-added");
    EXPECT_NE(added.find("Second"), std::string::npos) << "the new device's row did not show: " << added;
    EXPECT_NE(rowText(0, "audio-row0-added").find("NullOutput"), std::string::npos);

    run("pactl unload-module " + module);
    std::string removed;
    waitFor("true", [&](const std::string&) {
        removed = rowText(1, "audio-row1-removed");
        return removed.find("Second") == std::string::npos;
    }, 20);
    grab(window, "audio-device-removed");
    EXPECT_EQ(removed.find("Second"), std::string::npos) << "the removed device's row stayed: " << removed;
    EXPECT_NE(rowText(0, "audio-row0-removed").find("NullOutput"), std::string::npos);

    ASSERT_EQ(quitFrom(playerWindow), 0) << log();
    // Both devices' entries are stored, the absent one's too.
    const auto stored = run("python3 -c " +
                            shellQuoted("import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')).get(sys.argv[2], b''); "
                                        "print(int(b'Null Output' in d), int(b'Second' in d))") +
                            " " + shellQuoted(settingsFile().string()) + " Tavren_audioDeviceInfo");
    EXPECT_EQ(stored, "1 1") << log();
}

}  // namespace

// A film plays in the player window; Preferences (⌘,) ▸ AirPlay, and a click on "Use AirPlay": the player window's
// AirPlay button is gone (a click where it stood opens no route picker); a second click brings it back (the same click
// opens the picker's menu). The controls fade while the preferences window has the focus, so each look at the button
// first gives the player window the focus and the pointer, and waits until the bar stands still.
TEST_F(PreferencesOnScreen, UntickingUseAirPlayTakesThePlayingWindowsAirPlayButtonAwayAndTickingBringsItBack) {
    const auto playerWindow = launch("'Tavren_preferencesPage': 'general', 'Tavren_usesAirPlay': True");
    ASSERT_FALSE(playerWindow.empty()) << log();
    run("xdotool windowmove --sync " + playerWindow + " 0 0");
    auto g = geometry(playerWindow);
    const auto button = PageLayouts::airPlayButtonFrame(g["WIDTH"], g["HEIGHT"]);
    ASSERT_FALSE(button.isEmpty());
    const platform::Rect spot{button.minX() - 4, button.minY() - 4, button.width() + 8, button.height() + 8};
    const int x = static_cast<int>(button.midX()), y = static_cast<int>(button.midY());
    // The lower bar shows when the play button's white glyph does (the test film has no white of its own there).
    const auto play = PageLayouts::playButtonFrame(g["WIDTH"], g["HEIGHT"]);
    ASSERT_FALSE(play.isEmpty());
    const auto barShows = [&] {
        const auto pixels = greyPixels(playerWindow, play, "airplay-play-button");
        return std::count_if(pixels.begin(), pixels.end(), [](char c) { return static_cast<unsigned char>(c) >= 250; }) >= 8;
    };

    // The player window in front with the pointer moved over it onto the button's place (the controls show while the
    // pointer moves and stay while it rests over the bar), once the bar shows and two grabs of the place in a row
    // agree.
    const auto showControls = [&](const std::string& name) {
        run("xdotool windowfocus --sync " + playerWindow);
        run("xdotool mousemove --window " + playerWindow + " " + std::to_string(g["WIDTH"] / 2) + " " +
            std::to_string(g["HEIGHT"] / 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        run("xdotool mousemove --window " + playerWindow + " " + std::to_string(x) + " " + std::to_string(y));
        std::string previous, shown;
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            shown = greyPixels(playerWindow, spot, name);
            const bool bar = barShows();
            if (!shown.empty() && shown == previous && bar) break;
            previous = shown;
            // Not shown yet: the pointer moves over the window again.
            if (!bar) {
                run("xdotool mousemove --window " + playerWindow + " " + std::to_string(x - 40) + " " + std::to_string(y - 40));
                run("xdotool mousemove --window " + playerWindow + " " + std::to_string(x) + " " + std::to_string(y));
            }
        }
        return shown;
    };
    // A click on the button's place: whether a new window of the program (the route picker's menu) shows.
    const auto clickOpensAMenu = [&](double seconds) {
        const int before = programWindowCount();
        run("xdotool click 1");
        if (waitForProgramWindowCount([&](int n) { return n > before; }, seconds) <= before) return false;
        run("xdotool key Escape");
        waitForProgramWindowCount([&](int n) { return n <= before; });
        return true;
    };

    // Playing, the button is there: a click on it opens the route picker.
    const auto offered = showControls("airplay-spot-offered");
    ASSERT_FALSE(offered.empty());
    grab(playerWindow, "airplay-offered");
    ASSERT_TRUE(clickOpensAMenu(10)) << "no route picker at the AirPlay button's place\n" << log();

    // Preferences, its AirPlay page (the toolbar's ninth item), beside the player window.
    run("xdotool windowfocus --sync " + playerWindow);
    run("xdotool key ctrl+comma");
    auto window = windowNamed("General");
    ASSERT_FALSE(window.empty()) << log();
    run("xdotool windowmove --sync " + window + " " + std::to_string(g["X"] + g["WIDTH"] + 40) + " 40");
    run("xdotool windowfocus --sync " + window);
    click(window, itemCentre(8));
    ASSERT_EQ(waitFor("xdotool getwindowname " + window, [](const std::string& s) { return s == "AirPlay"; }, 10), "AirPlay");
    auto page = tavren::AirPlayPageView::make(layouts.store());
    const auto useAirPlay = PageLayouts::controlFrame(*page, "Tavren_usesAirPlay");
    ASSERT_FALSE(useAirPlay.isEmpty());

    // Unticked: the bar shows no button where it stood, and a click there opens nothing.
    run("xdotool windowfocus --sync " + window);
    click(window, useAirPlay, 8);
    grab(window, "airplay-page-unticked");
    const auto withdrawn = showControls("airplay-spot-withdrawn");
    grab(playerWindow, "airplay-withdrawn");
    EXPECT_TRUE(withdrawn != offered) << "the AirPlay button still shows after unticking";
    EXPECT_FALSE(clickOpensAMenu(2)) << "a click on the AirPlay button's place still opens the route picker";
    EXPECT_EQ(run("playerctl -p tavren status"), "Playing");

    // Ticked again: the button is back and opens the route picker.
    run("xdotool windowfocus --sync " + window);
    click(window, useAirPlay, 8);
    const auto restored = showControls("airplay-spot-restored");
    grab(playerWindow, "airplay-restored");
    EXPECT_TRUE(!restored.empty() && restored != withdrawn) << "the AirPlay button did not come back";
    EXPECT_TRUE(clickOpensAMenu(10)) << "no route picker at the AirPlay button's place after ticking again\n" << log();

    ASSERT_EQ(quitFrom(playerWindow), 0) << log();
    EXPECT_EQ(setting("Tavren_usesAirPlay"), "True");
}

// Number fields typed over with 0, a negative and an absurd number, each ended with Return or Tab: the field shows
// the stored value again (its pixels are those it had before the edit) and the settings file keeps what was there;
// a number within the range is taken.
TEST_F(PreferencesOnScreen, ANumberOutsideItsFieldsRangeIsRefusedAndTheFieldShowsTheStoredValueAgain) {
    const auto playerWindow = launch("'Tavren_preferencesPage': 'video', 'Tavren_userVideoSize': 1920");
    ASSERT_FALSE(playerWindow.empty()) << log();
    run("xdotool windowfocus --sync " + playerWindow);
    run("xdotool key ctrl+comma");
    auto window = windowNamed("Video");
    ASSERT_FALSE(window.empty()) << log();
    run("xdotool windowfocus --sync " + window);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto video = tavren::makeVideoPage(layouts.store());
    const struct {
        const char* name;
        std::vector<const char*> refused;
    } fields[] = {
        {"Tavren_userVideoSize", {"0", "minus 1 9 2 0", "1 e 9"}},
        {"Tavren_animationDuration", {"minus 1", "9 9", "1 e 9"}},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.name);
        const auto frame = PageLayouts::controlFrame(*video, f.name);
        ASSERT_FALSE(frame.isEmpty());
        const auto before = greyPixels(window, frame, std::string(f.name) + "-before");
        ASSERT_FALSE(before.empty());
        for (size_t i = 0; i < f.refused.size(); ++i) {
            click(window, frame);
            run(std::string("xdotool key --clearmodifiers ctrl+a BackSpace ") + f.refused[i] + (i % 2 ? " Tab" : " Return"));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // Away from the field (a click on the page's empty corner), it shows what it showed before.
            click(window, 5, geometry(window)["HEIGHT"] - 5);
            const auto after = greyPixels(window, frame, std::string(f.name) + "-after-" + std::to_string(i));
            grab(window, std::string(f.name) + "-refused-" + std::to_string(i));
            EXPECT_TRUE(after == before) << f.refused[i] << ": the field does not show the stored value again";
        }
    }
    // Within the range: taken.
    click(window, PageLayouts::controlFrame(*video, "Tavren_userVideoSize"));
    run("xdotool key --clearmodifiers ctrl+a BackSpace 1 2 8 0 Tab");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    grab(window, "user-size-taken");

    ASSERT_EQ(quitFrom(playerWindow), 0) << log();
    EXPECT_EQ(setting("Tavren_userVideoSize"), "1280");
    EXPECT_EQ(setting("Tavren_animationDuration"), "None");
}

// A saved filter preset that inverts the colours, picked with real clicks as the media-open page's default video
// filter: the setting is stored, and the film opened next (the program started anew on it) shows its red bar in the
// inverted colour, cyan; the film before it showed red.
TEST_F(PreferencesOnScreen, TheDefaultVideoFilterPresetPickedOnTheMediaOpenPageIsOnTheNextFilmsPicture) {
    int64_t presetId = 0;
    {
        // Saved where the program reads its presets (the support folder of the session's data folder).
        tavren::VideoEQPresetStore presets(folder / "data" / "Tavren" / "VideoEQPresets");
        auto invert = platform::CIFilter::make("CIColorInvert");
        ASSERT_TRUE(invert);
        presetId = presets.addPreset("Negative", {invert}).id;
    }
    auto playerWindow = launch("'Tavren_preferencesPage': 'mediaOpen', 'Tavren_restoresLastPlayTime': False");
    ASSERT_FALSE(playerWindow.empty()) << log();
    // A point of the picture's red bar (the clip's left bar, under no overlay), as red, green and blue.
    const auto barColour = [&](const std::string& window, const std::string& name) {
        run("xdotool mousemove 1900 1070");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        auto g = geometry(window);
        const auto path = folder / (name + ".rgb");
        run("ffmpeg -loglevel error -y -f x11grab -video_size 1x1 -i " + display + "+" + std::to_string(g["X"] + g["WIDTH"] / 12) +
            "," + std::to_string(g["Y"] + g["HEIGHT"] / 2) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + shellQuoted(path.string()));
        grab(window, name);
        const auto bytes = testsupport::readFile(path);
        return bytes.size() == 3 ? std::array<int, 3>{uint8_t(bytes[0]), uint8_t(bytes[1]), uint8_t(bytes[2])}
                                 : std::array<int, 3>{-1, -1, -1};
    };
    const auto before = barColour(playerWindow, "filter-before");
    EXPECT_TRUE(before[0] > 180 && before[1] < 80 && before[2] < 80) << before[0] << " " << before[1] << " " << before[2];

    auto window = openPreferences(playerWindow, "Media Open", 0, 0);
    ASSERT_FALSE(window.empty()) << log();
    auto mediaOpen = tavren::makeMediaOpenPage(layouts.store());
    const auto popUp = PageLayouts::controlFrame(*mediaOpen, "Tavren_defaultVideoEQPresetId");
    ASSERT_FALSE(popUp.isEmpty());
    std::map<std::string, std::pair<int, int>> words;
    std::string seen;
    for (int attempt = 0; attempt < 3 && !words.count("Negative"); ++attempt) {
        click(window, popUp);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        seen.clear();
        words = wordsOnScreen("filter-preset-menu", &seen);
        if (!words.count("Negative")) run("xdotool key Escape");
    }
    ASSERT_TRUE(words.count("Negative")) << "the pop-up offers no saved preset: " << seen;
    run("xdotool mousemove " + std::to_string(words["Negative"].first) + " " + std::to_string(words["Negative"].second) +
        " click 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    grab(window, "filter-preset-chosen");
    EXPECT_EQ(settingOnceSaved("Tavren_defaultVideoEQPresetId", std::to_string(presetId)), std::to_string(presetId));

    // The next film: the program quit and started again on the clip.
    ASSERT_EQ(quitFrom(playerWindow), 0) << log();
    fs::remove(folder / "rc");
    const auto media = folder / "clip.mp4";
    testsupport::TestProcess next;
    ASSERT_TRUE(next.start({"sh", "-c", environment + shellQuoted(TAVREN_PROGRAM) + " " + shellQuoted(media.string()) +
                                            "; echo $? > " + shellQuoted((folder / "rc").string())},
                           folder / "tavren-2.log"));
    ASSERT_EQ(waitFor("playerctl -p tavren status", [](auto& s) { return s == "Playing"; }), "Playing");
    playerWindow = screen.programWindow(next);
    ASSERT_FALSE(playerWindow.empty());
    const auto after = barColour(playerWindow, "filter-after");
    EXPECT_TRUE(after[0] < 80 && after[1] > 180 && after[2] > 180)
        << "the red bar is not inverted: " << after[0] << " " << after[1] << " " << after[2];
    run("xdotool windowfocus --sync " + playerWindow);
    run("xdotool key ctrl+q");
    ASSERT_EQ(exitStatus(), 0) << testsupport::readFile(folder / "tavren-2.log");
}

// The full-screen page and the media-key box, changed with real clicks while a film plays, change what the player
// does at once. With the defaults, entering full screen (Return) plays a paused film, leaving it does not pause, the
// menu bar is hidden in full screen, and neither a media key nor the desktop's MPRIS command drives playback. Then
// "Pause when leaving full screen" ticked, "Play when entering full screen" unticked and the menu bar's choice Off:
// entering leaves the film paused, the menu bar stays over the picture, leaving pauses the playing film; and with
// "Control playback with the media keys" ticked the media key and the desktop's command play and pause it.
TEST_F(PreferencesOnScreen, TheFullScreenChoicesAndTheMediaKeyBoxActOnThePlayingFilmAtOnce) {
    const auto playerWindow = launch("'Tavren_preferencesPage': 'fullScreen', 'Tavren_restoresLastPlayTime': False");
    ASSERT_FALSE(playerWindow.empty()) << log();
    const auto status = [&] { return run("playerctl -p tavren status"); };
    const auto becomes = [&](const std::string& state) {
        return waitFor("playerctl -p tavren status", [&](const std::string& s) { return s == state; }, 5) == state;
    };
    const auto key = [&](const std::string& keys) {
        run("xdotool windowfocus --sync " + playerWindow);
        run("xdotool key " + keys);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
    };
    const auto fullScreen = [&](bool on) {
        key("Return");
        const std::string width = on ? "WIDTH=1920" : "WIDTH=640";
        return waitFor("xdotool getwindowgeometry --shell " + playerWindow,
                       [&](const std::string& s) { return s.find(width + "\n") != std::string::npos; }, 10)
                   .find(width + "\n") != std::string::npos;
    };
    // The words of the screen's top band once the pointer has rested in the middle of the picture for a while.
    const auto topBand = [&](const std::string& name) {
        run("xdotool mousemove 960 600");
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
        return readText(0, 0, 600, 18, name);
    };

    key("space");
    ASSERT_TRUE(becomes("Paused"));
    ASSERT_TRUE(fullScreen(true));
    EXPECT_TRUE(becomes("Playing")) << "entering full screen did not play";
    EXPECT_EQ(topBand("fullscreen-bar-hidden").find("Playback"), std::string::npos) << "the menu bar shows";
    ASSERT_TRUE(fullScreen(false));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(status(), "Playing") << "leaving full screen paused";
    key("XF86AudioPlay");
    EXPECT_EQ(status(), "Playing") << "a media key drove playback with the box unticked";
    // The desktop's media controls act whatever the box says.
    run("playerctl -p tavren pause");
    EXPECT_TRUE(becomes("Paused")) << "the desktop's command did not pause with the box unticked";
    run("playerctl -p tavren play");
    ASSERT_TRUE(becomes("Playing")) << "the desktop's command did not play with the box unticked";

    // The full-screen page: two boxes clicked, the menu bar's Off picked.
    key("ctrl+comma");
    auto window = windowNamed("Full Screen");
    ASSERT_FALSE(window.empty()) << log();
    run("xdotool windowmove --sync " + window + " 0 0");
    run("xdotool windowfocus --sync " + window);
    auto page = tavren::makeFullScreenPage(layouts.store());
    click(window, PageLayouts::controlFrame(*page, "Tavren_pausesWhenExitFullScreen"), 8);
    click(window, PageLayouts::controlFrame(*page, "Tavren_playsWhenEnterFullScreen"), 8);
    std::map<std::string, std::pair<int, int>> words;
    std::string seen;
    for (int attempt = 0; attempt < 3 && !words.count("Off"); ++attempt) {
        click(window, PageLayouts::controlFrame(*page, "Tavren_autoHidesMenuBarInFullScreen"));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        seen.clear();
        words = wordsOnScreen("menu-bar-choices", &seen);
        if (!words.count("Off")) run("xdotool key Escape");
    }
    ASSERT_TRUE(words.count("Off")) << seen;
    run("xdotool mousemove " + std::to_string(words["Off"].first) + " " + std::to_string(words["Off"].second) + " click 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    grab(window, "fullscreen-page-changed");
    EXPECT_EQ(setting("Tavren_autoHidesMenuBarInFullScreen"), "2");

    key("space");
    ASSERT_TRUE(becomes("Paused"));
    ASSERT_TRUE(fullScreen(true));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(status(), "Paused") << "entering full screen played with its box unticked";
    EXPECT_NE(topBand("fullscreen-bar-shown").find("Playback"), std::string::npos) << "no menu bar over the picture";
    key("space");
    ASSERT_TRUE(becomes("Playing"));
    ASSERT_TRUE(fullScreen(false));
    EXPECT_TRUE(becomes("Paused")) << "leaving full screen did not pause";

    // The general page: the media-key box ticked; the key and the desktop's command now play and pause.
    run("xdotool windowfocus --sync " + window);
    click(window, itemCentre(0));
    ASSERT_EQ(waitFor("xdotool getwindowname " + window, [](const std::string& s) { return s == "General"; }, 10), "General");
    auto general = tavren::makeGeneralPage(layouts.store());
    click(window, PageLayouts::controlFrame(*general, "Tavren_supportsAppleRemote"), 8);
    key("XF86AudioPlay");
    EXPECT_TRUE(becomes("Playing")) << "the media key did not play";
    run("playerctl -p tavren pause");
    EXPECT_TRUE(becomes("Paused")) << "the desktop's command did not pause";

    key("ctrl+q");
    ASSERT_EQ(exitStatus(), 0) << log();
    EXPECT_EQ(setting("Tavren_pausesWhenExitFullScreen"), "True");
    EXPECT_EQ(setting("Tavren_playsWhenEnterFullScreen"), "False");
    EXPECT_EQ(setting("Tavren_supportsAppleRemote"), "True");
}
