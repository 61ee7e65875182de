// The player window on a real X display: an Xvfb server (one 1920×1080 screen) and a PulseAudio daemon with a null
// sink, both started here and stopped by their PIDs. The Qt host runs the product's wiring; the fixture opens through
// the document controller; xdotool clicks the play button and drags the seek bar; ffmpeg grabs the screen where the
// player view reports its picture and compares it with the fixture's own frame; parec records the tone.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <algorithm>
#include <array>
#include <sstream>
#include <thread>

#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/engine/qtplayer/QTPlayer.h"
#include "application/foundation/Settings.h"
#include "application/player/Player.h"
#include "application/shell/AppDelegate.h"
#include "application/shell/Application.h"
#include "application/menus/MainMenu.h"
#include "application/menus/SubMenus.h"
#include "application/window/PlayerWindowControllerImpl.h"
#include "application/window/PlayerWindowImpl.h"
#include "application/window/view/PictureInPicture.h"
#include "application/window/view/PlayerView.h"
#include "application/window/view/PlayerViewTitleBar.h"
#include "application/panels/themed/ImageButton.h"
#include "application/panels/media/MediaPanelView.h"
#include "application/panels/playlist/PlaylistPanelView.h"
#include "application/panels/rows/VideoRows.h"
#include "application/tools/inspector/Inspector.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/Cursor.h"
#include "platform/appkit/Menu.h"
#include "application/wiring/DocumentShell.h"
#include "application/wiring/ProductApplication.h"
#include "application/wiring/ProductWiring.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/qt/QtHost.h"
#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/PulseAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/URL.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageContext.h"
#include "platform/graphics/TextLayout.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/ExpansionToolTip.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testsupport/OnScreenSession.h"
#include "platform/testsupport/RunUntil.h"
#include "platform/testsupport/TestProcess.h"
#include "platform/testsupport/TestSupport.h"
#include "platform/testsupport/XdndDrop.h"

using namespace tavren;
using platform::DispatchQueue;
using platform::Rect;

namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The average PSNR ffmpeg reports between two pictures of one size; -1 when it reports none.
double psnr(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::string out = run("ffmpeg -hide_banner -nostats -i '" + a.string() + "' -i '" + b.string() +
                          "' -lavfi psnr -f null -");
    std::smatch m;
    if (std::regex_search(out, m, std::regex("average:([0-9.]+|inf)"))) {
        if (m[1] == "inf") return 100;
        return std::stod(m[1]);
    }
    return -1;
}

class WindowOnScreen : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new std::filesystem::path(testsupport::makeTempDir("window-e2e"));
        // The display (Xvfb tells its number once it is ready) and the sound: a private daemon with a null sink; the
        // product, in this process, plays to it (and needs no session bus of its own).
        ASSERT_TRUE(testsupport::haveProgram("Xvfb")) << "Xvfb is missing (scripts/packages/window.txt)";
        session = new testsupport::OnScreenSession();
        std::string error;
        ASSERT_TRUE(session->start(*folder, &error, /*bus*/ false)) << error;
        display = new std::string(session->display());
        setenv("DISPLAY", display->c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        pulse = &session->pulse();
        platform::AudioHardware::setShared(platform::AudioHardware::makePulseAudio(pulse->address()));
        // The fixture: 10 s of 640×360 H.264 with a 440 Hz AAC tone.
        fixturePath = new std::filesystem::path(*folder / "av-640x360-10s.mp4");
        run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=25:duration=10 -f lavfi -i "
            "sine=frequency=440:duration=10 -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -shortest '" +
            fixturePath->string() + "'");
        ASSERT_TRUE(std::filesystem::exists(*fixturePath)) << "ffmpeg could not make the fixture";

        static int argc = 1;
        static char name[] = "app_window_e2e_tests";
        static char* argv[] = {name, nullptr};
        platform::QtHost::createApplication(argc, argv);
        installProductWiring();
        auto documents = std::make_shared<DocumentShell>(DocumentController::shared());
        application = new std::shared_ptr<tavren::Application>(tavren::Application::make(documents));
        delegate = new std::shared_ptr<AppDelegate>(std::make_shared<AppDelegate>(*application));
        (*application)->setDelegate(*delegate);
        // File > Open through the platform's panel and the document controller in the responder chain, as the
        // program has them.
        installMediaOpenPanel(*DocumentController::shared());
        (*application)->setDocumentController(DocumentController::shared());
        // Media ▸ Show Inspector, as the program installs it.
        installInspector(**application);
        // The cases close their films: the application stays (ended, it would run no menu or dialog any more).
        platform::UserDefaults::standard()->set("Tavren_quitsWhenLastWindowClosed", platform::PlistValue(false));
        // The menu bar, as the program makes it.
        MainMenu::load(*application);
        platform::QtHost::start(argc, argv, platform::QtHostOptions{false});
        (*application)->finishLaunching();
    }
    static void TearDownTestSuite() {
        if (DocumentController::shared())
            for (auto& d : DocumentController::shared()->documents()) d->close();
        pump(0.3);
        pulse = nullptr;
        if (session) session->stop();
    }

    static void pump(double seconds) {
        testsupport::runEventsUntil([] { return false; }, seconds, {}, std::chrono::milliseconds(5));
    }
    static bool runUntil(const std::function<bool()>& predicate, double seconds = 30) {
        return testsupport::runEventsUntil(predicate, seconds, {}, std::chrono::milliseconds(5));
    }
    // Opens a file through the document controller and waits until it is the one document, shown in a visible player
    // window, and `ready` holds.
    static bool open(const std::filesystem::path& file, std::shared_ptr<tavren::Document>& document,
                     std::shared_ptr<PlayerWindowImpl>& window, const std::function<bool()>& ready,
                     double seconds = 30) {
        DocumentController::shared()->openMediaURLs({platform::URL::fileURL(file)});
        return runUntil([&] {
            const auto& documents = DocumentController::shared()->documents();
            if (documents.size() != 1) return false;
            document = documents.front();
            auto windows = document->playerWindows();
            window = windows.empty() ? nullptr : std::dynamic_pointer_cast<PlayerWindowImpl>(windows.front());
            return window && window->window()->isVisible() && ready();
        }, seconds);
    }
    // A film opened paused in its window, with the Video menu and its aspect-ratio item, the pointer out of the way.
    static void openForTheVideoMenu(std::shared_ptr<tavren::Document>& document,
                                    std::shared_ptr<PlayerWindowImpl>& window, std::shared_ptr<VideoMenu>& videoMenu,
                                    std::shared_ptr<platform::MenuItem>& aspect) {
        ASSERT_TRUE(application && *application);
        ASSERT_FALSE(platform::Application::shared()->isTerminated()) << "an earlier case ended the application";
        for (auto& d : DocumentController::shared()->documents()) d->close();
        pump(0.3);
        platform::UserDefaults::standard()->set(defaults::storedName(defaults::Key::autoPlay),
                                                platform::PlistValue(false));
        ASSERT_TRUE(open(*fixturePath, document, window, [&] {
            return document->mediaState() == tavren::Document::MediaState::readyToPlay && window->videoTrack();
        }));
        auto mainMenu = std::dynamic_pointer_cast<MainMenu>(platform::Application::shared()->mainMenu());
        ASSERT_TRUE(mainMenu);
        videoMenu = mainMenu->videoMenu.lock();
        ASSERT_TRUE(videoMenu);
        aspect = videoMenu->aspectRatioMenuItem.lock();
        ASSERT_TRUE(aspect && aspect->submenu());
        xdotool("mousemove 1900 1060");
        pump(0.2);
    }
    // Closes every document, makes a white 640×360 clip with a tone of the given length, opens it playing and waits
    // for its window at the clip's size.
    static void playWhiteClip(double seconds, std::shared_ptr<tavren::Document>& document,
                              std::shared_ptr<PlayerWindowImpl>& window) {
        for (auto& d : DocumentController::shared()->documents()) d->close();
        pump(0.3);
        const std::string length = std::to_string(int(seconds));
        const auto white = *folder / ("white-640x360-" + length + "s.mp4");
        run("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=white:size=640x360:rate=25:duration=" + length +
            " -f lavfi -i sine=frequency=440:duration=" + length +
            " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest '" + white.string() + "'");
        ASSERT_TRUE(std::filesystem::exists(white)) << "ffmpeg could not make the white clip";
        platform::UserDefaults::standard()->set(defaults::storedName(defaults::Key::autoPlay),
                                                platform::PlistValue(true));
        ASSERT_TRUE(open(white, document, window, [&] { return document->isPlaying(); }))
            << "the white clip did not start playing in a shown window";
        ASSERT_TRUE(runUntil([&] { return window->platformWindow()->frame().size.width == 640; }, 10));
    }
    // Moves the pointer over the middle of a 640×360 window (the controls show), then grabs the window's pixels as
    // grey levels, top row first.
    static std::string greyWindowWithControls(const platform::Window& window, const std::string& name) {
        const auto centre = onScreen(window, {320, 180});
        for (int step = 0; step < 3; ++step) {
            xdotool("mousemove " + std::to_string(centre.first + step * 7) + " " + std::to_string(centre.second));
            pump(0.3);
        }
        pump(0.5);
        const auto corner = onScreen(window, {0, 360});
        const auto grey = *folder / name;
        run("ffmpeg -nostdin -loglevel error -y -f x11grab -video_size 640x360 -i " + *display + "+" +
            std::to_string(corner.first) + "," + std::to_string(corner.second) +
            " -frames:v 1 -pix_fmt gray -f rawvideo '" + grey.string() + "'");
        std::ifstream in(grey, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    // A point of the window (y up) in the X screen's pixels (y down).
    static std::pair<int, int> onScreen(const platform::Window& window, platform::Point p) {
        auto screen = platform::Screen::screens().front();
        double x = window.frame().origin.x + p.x;
        double y = screen->frame.height() - (window.frame().origin.y + p.y);
        return {int(std::lround(x)), int(std::lround(y))};
    }
    static std::string xdotool(const std::string& arguments) { return run("xdotool " + arguments); }
    // Drops one file on the middle of a shown 640×360 player window through the desktop's drag protocol, as a
    // copy-only source or a plain one; the drop runs beside the program's event loop, which answers it.
    static bool dropFile(PlayerWindowImpl& window, const std::filesystem::path& file, bool copy) {
        // The player window's own X window: the shown one of this program with its title (earlier cases leave
        // hidden windows behind).
        std::string xid = run("xdotool search --onlyvisible --pid " + std::to_string(::getpid()) + " --name '^" +
                              window.platformWindow()->title() + "$' | head -1");
        xid.erase(std::remove_if(xid.begin(), xid.end(),
                                 [](char c) { return !std::isdigit(static_cast<unsigned char>(c)); }),
                  xid.end());
        EXPECT_FALSE(xid.empty()) << "no shown window titled " << window.platformWindow()->title();
        if (xid.empty()) return false;
        const auto centre = onScreen(*window.platformWindow(), {320, 180});
        std::string error;
        auto done = std::async(std::launch::async, [&] {
            return testsupport::dropURIs(*display, uint32_t(std::stoul(xid)), centre.first, centre.second,
                                         {platform::URL::fileURL(file).absoluteString()}, copy, &error);
        });
        runUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20);
        const bool ok = done.get();
        EXPECT_TRUE(ok) << error;
        return ok;
    }

    static std::filesystem::path* folder;
    static std::filesystem::path* fixturePath;
    static std::string* display;
    static testsupport::OnScreenSession* session;
    static platform::PulseAudioServer* pulse;
    static std::shared_ptr<tavren::Application>* application;
    static std::shared_ptr<AppDelegate>* delegate;
};

std::filesystem::path* WindowOnScreen::folder = nullptr;
std::filesystem::path* WindowOnScreen::fixturePath = nullptr;
std::string* WindowOnScreen::display = nullptr;
testsupport::OnScreenSession* WindowOnScreen::session = nullptr;
platform::PulseAudioServer* WindowOnScreen::pulse = nullptr;
std::shared_ptr<tavren::Application>* WindowOnScreen::application = nullptr;
std::shared_ptr<AppDelegate>* WindowOnScreen::delegate = nullptr;

}  // namespace

TEST_F(WindowOnScreen, PlaysPictureAndSoundWithWorkingControls) {
    ASSERT_TRUE(application && *application);
    auto store = platform::UserDefaults::standard();
    store->set(defaults::storedName(defaults::Key::autoPlay), platform::PlistValue(false));

    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    ASSERT_TRUE(open(*fixturePath, document, window, [&] {
        return document->mediaState() == tavren::Document::MediaState::readyToPlay && window->videoTrack();
    })) << "the fixture did not open in a shown player window";
    auto platformWindow = window->platformWindow();
    // Sized to the video at actual size.
    ASSERT_TRUE(runUntil([&] { return platformWindow->frame().size.width == 640; }, 10));
    EXPECT_EQ(platformWindow->frame().size.height, 360);
    EXPECT_FALSE(document->isPlaying());
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView());
    ASSERT_TRUE(bridge);
    auto view = bridge->playerView();

    // The pointer over the window shows the controls; a click on the play button starts playback.
    auto recording = pulse->recordMonitor();
    ASSERT_TRUE(recording);
    auto centre = onScreen(*platformWindow, {320, 180});
    xdotool("mousemove " + std::to_string(centre.first) + " " + std::to_string(centre.second));
    pump(0.5);
    auto playButton = view->playButton.lock();
    ASSERT_TRUE(playButton);
    Rect playFrame = playButton->convertRectToView(playButton->bounds(), nullptr);
    auto play = onScreen(*platformWindow, {playFrame.origin.x + playFrame.width() / 2,
                                           playFrame.origin.y + playFrame.height() / 2});
    xdotool("mousemove " + std::to_string(play.first) + " " + std::to_string(play.second) + " click 1");
    ASSERT_TRUE(runUntil([&] { return document->isPlaying(); }, 10)) << "the play button did not start playback";
    ASSERT_TRUE(runUntil([&] { return document->player()->currentTime() > 1.5; }, 20));

    // The played sound is the fixture's 440 Hz tone.
    ASSERT_TRUE(recording->waitUntilFlowing(10));
    pump(1.0);
    auto samples = recording->stop();
    ASSERT_GT(samples.size(), 48000u / 2);
    // The pitch of every loud 0.05 s window (the recording starts before the sound does); their median is the tone.
    std::vector<double> pitches;
    const size_t span = 2400;
    for (size_t start = 0; start + span <= samples.size(); start += span) {
        double energy = 0;
        size_t crossings = 0;
        for (size_t i = start; i < start + span; ++i) {
            energy += double(samples[i]) * samples[i];
            if (i > start && (samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
        }
        if (std::sqrt(energy / span) > 0.05) pitches.push_back(crossings / 2.0 / (double(span) / 48000));
    }
    ASSERT_GT(pitches.size(), 10u) << "the sink heard silence";
    std::sort(pitches.begin(), pitches.end());
    const double frequency = pitches[pitches.size() / 2];
    EXPECT_NEAR(frequency, 440, 40);

    // A drag along the seek bar: the position follows the pointer.
    auto slider = view->seekSlider.lock();
    ASSERT_TRUE(slider);
    xdotool("mousemove " + std::to_string(centre.first) + " " + std::to_string(centre.second));
    pump(0.3);
    Rect bar = slider->convertRectToView(slider->bounds(), nullptr);
    auto from = onScreen(*platformWindow, {bar.origin.x + bar.width() * 0.2, bar.origin.y + bar.height() / 2});
    auto to = onScreen(*platformWindow, {bar.origin.x + bar.width() * 0.8, bar.origin.y + bar.height() / 2});
    xdotool("mousemove " + std::to_string(from.first) + " " + std::to_string(from.second) + " mousedown 1");
    pump(0.1);
    for (int step = 1; step <= 6; ++step) {
        int x = from.first + (to.first - from.first) * step / 6;
        xdotool("mousemove " + std::to_string(x) + " " + std::to_string(to.second));
        pump(0.05);
    }
    xdotool("mouseup 1");
    // The drag pauses the player and the release plays it again; until the release has reached the program a pause
    // would be undone by it, so the test waits for both the new place and the player playing again. (The document
    // goes on saying it plays all through the drag.)
    EXPECT_TRUE(runUntil([&] { return document->player()->currentTime() > 6.0 && document->player()->isPlaying(); },
                         10))
        << "the position did not follow the drag: " << document->player()->currentTime();

    // Seek to 6.0 s and pause: the picture on screen is the fixture's frame at 6.0 s.
    document->player()->pause();
    document->seekToAbsoluteTime(6.0, SeekPrecision::msec);
    ASSERT_TRUE(runUntil([&] { return std::abs(document->player()->currentTime() - 6.0) < 0.05; }, 10));
    // As for a screenshot: no controls, no tool tip, no status message over the picture.
    xdotool("mousemove 5 5");
    view->setPreventsShowUI(true);
    window->playerView()->hideSeekToolTip();
    window->playerLayer()->user()->container()->setHidden(true);
    platformWindow->viewNeedsDisplay(*view, view->bounds());
    pump(0.5);
    auto videoRect = window->playerView()->videoRectInWindow();
    ASSERT_TRUE(videoRect);
    auto topLeft = onScreen(*platformWindow, {videoRect->minX(), videoRect->maxY()});
    const int w = int(std::lround(videoRect->width())), h = int(std::lround(videoRect->height()));
    const auto shot = *folder / "shot.png", at6 = *folder / "at6.png", at7 = *folder / "at7.png";
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    run("ffmpeg -nostdin -loglevel error -y -ss 6.0 -i '" + fixturePath->string() + "' -frames:v 1 -s " + size + " '" +
        at6.string() + "'");
    run("ffmpeg -nostdin -loglevel error -y -ss 7.0 -i '" + fixturePath->string() + "' -frames:v 1 -s " + size + " '" +
        at7.string() + "'");
    // The screen grabbed into `out` until it shows `expected` (a PSNR of 30 dB or more) or ten seconds have passed:
    // on a busy machine the window may take a while to draw the picture a change asked for. The last grab is kept.
    auto grab = [&](const std::filesystem::path& out, const std::filesystem::path& expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            platformWindow->viewNeedsDisplay(*view, view->bounds());
            pump(0.5);
            run("ffmpeg -nostdin -loglevel error -y -f x11grab -video_size " + size + " -i " + *display + "+" +
                std::to_string(topLeft.first) + "," + std::to_string(topLeft.second) + " -frames:v 1 '" +
                out.string() + "'");
        } while (psnr(out, expected) < 30 && std::chrono::steady_clock::now() < deadline);
    };
    grab(shot, at6);
    const double same = psnr(shot, at6), other = psnr(shot, at7);
    EXPECT_GE(same, 30) << "the screen does not show the frame at 6.0 s";
    EXPECT_LT(other, same - 3) << "the frame at 7.0 s matches as well: " << other;
    // The probe saw pictures presented.
    EXPECT_GT(window->picturePresenter()->probe()->presented(), 10u);

    // Video filters change the picture on screen. The inverter is chosen from the Video menu's filter submenu, as the
    // user chooses it; the grabbed picture is then the frame at 6.0 s inverted.
    auto reference = [&](const std::filesystem::path& out, const std::string& filter) {
        run("ffmpeg -nostdin -loglevel error -y -ss 6.0 -i '" + fixturePath->string() + "' -frames:v 1 -vf 'scale=" +
            std::to_string(w) + ":" + std::to_string(h) + "," + filter + "' '" + out.string() + "'");
    };
    auto mainMenu = std::dynamic_pointer_cast<MainMenu>(platform::Application::shared()->mainMenu());
    ASSERT_TRUE(mainMenu);
    auto videoMenu = mainMenu->videoMenu.lock();
    ASSERT_TRUE(videoMenu);
    // Opened as the host opens it: the menu refreshes for the opening, then hears it opens.
    videoMenu->update();
    videoMenu->willOpen();
    videoMenu->didClose();
    auto filterMenuItem = videoMenu->videoEQMenuItem.lock();
    ASSERT_TRUE(filterMenuItem && filterMenuItem->submenu());
    auto filterItem = [&](long tag) -> std::shared_ptr<platform::MenuItem> {
        for (auto& item : filterMenuItem->submenu()->items())
            if (item->action() == "toggleFilter:" && item->tag() == tag) return item;
        return nullptr;
    };
    auto invertItem = filterItem(301);
    ASSERT_TRUE(invertItem);
    EXPECT_EQ(invertItem->state(), 0);
    ASSERT_TRUE(platform::Application::shared()->sendAction(invertItem->action(), nullptr, invertItem.get()));
    view->setPreventsShowUI(true);
    window->playerLayer()->user()->container()->setHidden(true);
    const auto inverted = *folder / "inverted.png", invertedAt6 = *folder / "inverted-at6.png";
    reference(invertedAt6, "negate");
    grab(inverted, invertedAt6);
    EXPECT_GE(psnr(inverted, invertedAt6), 30) << "the inverter did not change the picture";
    EXPECT_LT(psnr(inverted, at6), 20) << "the picture on screen is still the plain frame";
    videoMenu->didClose();
    videoMenu->update();
    videoMenu->willOpen();
    EXPECT_EQ(filterItem(301)->state(), 1);  // the menu shows the filter on
    // Chosen again: the plain picture comes back.
    ASSERT_TRUE(platform::Application::shared()->sendAction("toggleFilter:", nullptr, filterItem(301).get()));
    const auto plainAgain = *folder / "plain-again.png";
    grab(plainAgain, at6);
    EXPECT_GE(psnr(plainAgain, at6), 30) << "removing the filter left the picture changed";
    // The brightness slider of the colour controls, as the video panel moves it: ticked, then raised by 0.2.
    window->applyVideoFilter("CIColorControls", true, "enabled");
    window->applyVideoFilter("CIColorControls", 0.2, "inputBrightness");
    const auto brighter = *folder / "brighter.png", brighterAt6 = *folder / "brighter-at6.png";
    reference(brighterAt6, "format=rgb24,lutrgb=r=val+51:g=val+51:b=val+51"  /* lut clips to 255 */);
    grab(brighter, brighterAt6);
    EXPECT_GE(psnr(brighter, brighterAt6), 30) << "the brightness did not reach the picture";
    EXPECT_LT(psnr(brighter, at6), psnr(brighter, brighterAt6) - 5);
    window->applyVideoFilter("CIColorControls", false, "enabled");
    view->setPreventsShowUI(false);
    window->playerLayer()->user()->container()->setHidden(false);

    // A screenshot goes to the Downloads folder, named after the file and the play time, without the controls.
    const auto downloads = platform::FileManager::defaultManager().directory(platform::SearchPathDirectory::downloads);
    std::filesystem::create_directories(downloads);
    view->setPreventsShowUI(false);
    window->playerLayer()->user()->container()->setHidden(false);
    ASSERT_TRUE(platformWindow->perform("saveScreenshot:", nullptr));
    std::filesystem::path written;
    ASSERT_TRUE(runUntil([&] {
        for (const auto& entry : std::filesystem::directory_iterator(downloads)) written = entry.path();
        return !written.empty();
    }, 5)) << "no screenshot was written";
    EXPECT_TRUE(written.filename().string().starts_with("av-640x360-10s.mp4 - ")) << written;
    EXPECT_EQ(written.extension(), ".png");
    auto image = platform::Image::decode([&] {
        std::ifstream in(written, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelsWide(), 640);
    EXPECT_GE(psnr(written, at6), 30) << "the screenshot is not the picture at 6.0 s";

    // Full screen fills the screen; Escape leaves it. The controller animates the frame itself (the live
    // transition), and the native window follows it to the whole screen and back.
    store->set(defaults::storedName(defaults::Key::animatesWindowResize), platform::PlistValue(true));
    store->set(defaults::storedName(defaults::Key::liveFullScreenTransition), platform::PlistValue(true));
    // The film stays as it is through the transitions (entering full screen would otherwise play it).
    store->set(defaults::storedName(defaults::Key::playsWhenEnterFullScreen), platform::PlistValue(false));
    pump(0.1);
    const Rect windowed = platformWindow->frame();
    auto controller = window->controller();
    ASSERT_TRUE(controller);
    const size_t logged = controller->transitionLog().size();
    // The X window's geometry as xdotool reads it: "x y w h".
    std::string xid = run("xdotool search --pid " + std::to_string(::getpid()) + " | head -1");
    xid.erase(std::remove_if(xid.begin(), xid.end(), [](char c) { return !std::isdigit(static_cast<unsigned char>(c)); }),
              xid.end());
    ASSERT_FALSE(xid.empty()) << "xdotool found no window of the test";
    auto xGeometry = [&] {
        std::string out = xdotool("getwindowgeometry --shell " + xid);
        std::smatch m;
        std::array<int, 4> g{-1, -1, -1, -1};
        const char* keys[] = {"X", "Y", "WIDTH", "HEIGHT"};
        for (int i = 0; i < 4; ++i)
            if (std::regex_search(out, m, std::regex(std::string("(^|\\n)") + keys[i] + "=(-?[0-9]+)")))
                g[size_t(i)] = std::stoi(m[2]);
        return g;
    };
    platformWindow->toggleFullScreen(nullptr);
    ASSERT_TRUE(runUntil([&] { return platformWindow->isFullScreen() && !platformWindow->isInFullScreenTransition(); },
                         10));
    EXPECT_EQ(platformWindow->frame(), Rect(0, 0, 1920, 1080));
    pump(0.5);
    EXPECT_TRUE(runUntil([&] { return xGeometry() == std::array<int, 4>{0, 0, 1920, 1080}; }, 5))
        << "the X window does not cover the screen";
    xdotool("key --window " + xid + " Escape");
    EXPECT_TRUE(runUntil([&] { return !platformWindow->isFullScreen() && !platformWindow->isInFullScreenTransition(); },
                         10))
        << "Escape did not leave full screen";
    EXPECT_EQ(platformWindow->frame(), windowed);
    const std::vector<std::string> expected{"willEnter", "customEnter", "didEnter", "willExit", "customExit", "didExit"};
    EXPECT_EQ(std::vector<std::string>(controller->transitionLog().begin() + long(logged),
                                       controller->transitionLog().end()),
              expected);
    pump(0.5);
    const auto g = xGeometry();
    EXPECT_EQ(g[2], int(windowed.width()));
    EXPECT_EQ(g[3], int(windowed.height()));
    store->removeObject(defaults::storedName(defaults::Key::playsWhenEnterFullScreen));
}

// A 1080p film at 24 pictures a second in a 1280×720 window: what the X server shows in the middle of the picture,
// grabbed at 50 fps for 3 s, changes at least 90% as often as the film does (each picture's hue differs, so every
// picture that reaches the screen is a new hash). The player's own probe agrees: nearly every picture it replaced had
// been drawn into the window.
TEST_F(WindowOnScreen, FullHDFilmReachesTheScreenPictureByPicture) {
    ASSERT_TRUE(application && *application);
    for (auto& d : DocumentController::shared()->documents()) d->close();
    pump(0.3);
    const auto film = *folder / "hue-1080p24-8s.mp4";
    run("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'testsrc2=size=1920x1080:rate=24:duration=8,hue=H=2*PI*t' "
        "-c:v libx264 -preset ultrafast -g 48 -pix_fmt yuv420p '" + film.string() + "'");
    ASSERT_TRUE(std::filesystem::exists(film)) << "ffmpeg could not make the film";
    auto store = platform::UserDefaults::standard();
    store->set(defaults::storedName(defaults::Key::autoPlay), platform::PlistValue(true));
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    ASSERT_TRUE(open(film, document, window, [&] { return document->isPlaying(); }, 60))
        << "the film did not start playing in a shown window";
    auto platformWindow = window->platformWindow();
    platformWindow->setFrame({0, 1080 - 720, 1280, 720});
    ASSERT_TRUE(runUntil([&] { return document->player()->currentTime() > 1.0; }, 20));
    pump(0.3);
    auto videoRect = window->playerView()->videoRectInWindow();
    ASSERT_TRUE(videoRect);
    const int w = int(videoRect->width()) / 4, h = int(videoRect->height()) / 4;
    auto topLeft = onScreen(*platformWindow, {videoRect->midX() - w / 2.0, videoRect->midY() + h / 2.0});
    auto probe = window->picturePresenter()->probe();
    const auto drawn0 = probe->onScreen(), missed0 = probe->neverDrawn();
    const double seconds = 3;
    // The grab runs beside the main loop, which keeps painting.
    auto grab = std::async(std::launch::async, [&] {
        return run("ffmpeg -nostdin -loglevel error -f x11grab -framerate 50 -video_size " + std::to_string(w) + "x" +
                   std::to_string(h) + " -i " + *display + "+" + std::to_string(topLeft.first) + "," +
                   std::to_string(topLeft.second) + " -t " + std::to_string(seconds) + " -f framemd5 -");
    });
    ASSERT_TRUE(runUntil([&] { return grab.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30));
    std::istringstream lines(grab.get());
    std::string line, last;
    int pictures = 0, grabbed = 0;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        ++grabbed;
        const std::string hash = line.substr(line.rfind(',') + 1);
        if (hash != last) ++pictures;
        last = hash;
    }
    EXPECT_GE(grabbed, 50 * seconds * 0.8) << "the grab itself fell behind";
    EXPECT_GE(pictures, int(24 * seconds * 0.9)) << "pictures on screen in " << seconds << " s";
    const auto drawn = probe->onScreen() - drawn0, missed = probe->neverDrawn() - missed0;
    EXPECT_GE(drawn, 10u * missed) << drawn << " drawn, " << missed << " never drawn";
    document->close();
    pump(0.3);
}

// The controls over a playing film are drawn when they change, not with each picture: with the pointer over the window
// (the bars shown), two seconds of pictures draw the play button and the volume slider not once, the play time and
// the remaining time about once a second, while the bars keep what they drew to composite it over each new picture.
TEST_F(WindowOnScreen, TheControlsAreNotDrawnAgainForEachNewPicture) {
    ASSERT_TRUE(application && *application);
    for (auto& d : DocumentController::shared()->documents()) d->close();
    pump(0.3);
    platform::UserDefaults::standard()->set(defaults::storedName(defaults::Key::autoPlay), platform::PlistValue(true));
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    ASSERT_TRUE(open(*fixturePath, document, window, [&] { return document->isPlaying(); }))
        << "the fixture did not start playing in a shown window";
    ASSERT_TRUE(runUntil([&] { return window->platformWindow()->frame().size.width == 640; }, 10));
    // A new document's window is made key a moment after it shows, which draws its controls again in the key
    // window's look: the count starts once that has happened.
    ASSERT_TRUE(runUntil([&] { return window->platformWindow()->isKeyWindow(); }, 10)) << "the window did not become key";
    auto view = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView())->playerView();
    ASSERT_TRUE(view);
    // The bars stay up for the whole count: they would start fading out 2.5 s after the pointer stopped, which on a
    // busy machine falls inside it (each step of a fade draws them again, as it should).
    auto store = platform::UserDefaults::standard();
    const auto hideAfter = defaults::storedName(defaults::Key::autohideUIInterval);
    store->set(hideAfter, platform::PlistValue(60.0));
    struct Restore {
        std::shared_ptr<platform::UserDefaults> store;
        std::string key;
        ~Restore() { store->removeObject(key); }
    } restore{store, hideAfter};
    const auto centre = onScreen(*window->platformWindow(), {320, 180});
    xdotool("mousemove " + std::to_string(centre.first) + " " + std::to_string(centre.second));
    auto lower = view->lowerView.lock();
    ASSERT_TRUE(lower);
    ASSERT_TRUE(runUntil([&] { return !lower->isHidden() && lower->alphaValue() >= 1; }, 10))
        << "the controls did not show";
    pump(0.5);
    auto play = view->playButton.lock();
    auto volume = view->volumeSlider.lock();
    auto duration = view->durationLabel.lock();
    auto time = view->playTimeLabel.lock();
    ASSERT_TRUE(play && volume && duration && time);
    auto probe = window->picturePresenter()->probe();
    const auto pictures0 = probe->onScreen();
    const auto play0 = play->drawCount(), volume0 = volume->drawCount();
    const auto duration0 = duration->drawCount(), time0 = time->drawCount();
    const auto lower0 = lower->drawCount();
    pump(2.0);
    const auto pictures = probe->onScreen() - pictures0;
    EXPECT_GE(pictures, 30u) << "pictures drawn into the window in 2 s";
    EXPECT_TRUE(lower->keepsDrawing());
    EXPECT_LE(play->drawCount() - play0, 1u);
    EXPECT_LE(volume->drawCount() - volume0, 1u);
    EXPECT_LE(duration->drawCount() - duration0, 5u);
    EXPECT_LE(time->drawCount() - time0, 5u);
    EXPECT_LT(lower->drawCount() - lower0, pictures / 4) << "the bar was drawn for " << pictures << " pictures";
    document->close();
    pump(0.3);
}

// Over a white picture the controls stay readable: the bars darken the picture towards the window's edges, so the
// white play time has a dark backdrop around it (pixel probes of a screen grab), as has the title bar's corner.
TEST_F(WindowOnScreen, ControlsStayReadableOverAWhitePicture) {
    ASSERT_TRUE(application && *application);
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    playWhiteClip(8, document, window);
    if (HasFatalFailure()) return;
    auto view = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView())->playerView();
    ASSERT_TRUE(view);
    const std::string pixels = greyWindowWithControls(*window->platformWindow(), "white.gray");
    ASSERT_EQ(pixels.size(), 640u * 360u) << "the grab failed";
    auto level = [&](int x, int y) { return int(static_cast<unsigned char>(pixels[size_t(y) * 640 + size_t(x)])); };
    // Darkest and brightest grey within a rectangle of the window (y up).
    auto range = [&](const Rect& r) {
        int lo = 255, hi = 0;
        for (int y = int(360 - r.maxY()); y < int(360 - r.minY()); ++y)
            for (int x = int(r.minX()); x < int(r.maxX()); ++x)
                if (x >= 0 && y >= 0 && x < 640 && y < 360) {
                    lo = std::min(lo, level(x, y));
                    hi = std::max(hi, level(x, y));
                }
        return std::pair{lo, hi};
    };
    auto label = view->playTimeLabel.lock();
    ASSERT_TRUE(label);
    const Rect labelFrame = label->convertRectToView(label->bounds(), nullptr);
    const auto [labelLow, labelHigh] = range(labelFrame);
    EXPECT_GE(labelHigh, 235) << "no white text in the play time";
    EXPECT_LE(labelLow, 170) << "the play time has no backdrop over the white picture";
    EXPECT_GE(labelHigh - labelLow, 80) << "too little contrast around the play time";
    // The title bar's corner: the picture darkened under it.
    EXPECT_LE(level(320, 2), 170) << "the title bar has no backdrop over the white picture";
    // The middle of the picture stays as it is.
    EXPECT_GE(level(320, 180), 240);
    document->close();
    pump(0.3);
}

// When playback ends the picture leaves the screen as a whole: the window is drawn again in one state, so the bar's
// buttons and labels, repainted as they change, are never black boxes over a stale white picture.
TEST_F(WindowOnScreen, WhenPlaybackEndsTheWholeWindowIsDrawnAgain) {
    ASSERT_TRUE(application && *application);
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    playWhiteClip(2, document, window);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(runUntil([&] { return !document->isPlaying(); }, 20)) << "playback did not end";
    // The pointer over the window: the controls show and repaint. Once the picture went, its place and the bar around
    // the controls show the same: apart from the controls' thin glyphs, nothing in the bar stands out from the
    // picture's place (a white picture left beside black boxes would). The place is read left of the middle, where
    // the big play button that offers to play the film again does not reach. The window is grabbed again until the
    // bar matches or ten seconds have passed: on a busy machine the end reaches the screen a while after playback
    // stopped.
    int place = -1, unlike = 0, samples = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        const std::string pixels = greyWindowWithControls(*window->platformWindow(), "ended.gray");
        ASSERT_EQ(pixels.size(), 640u * 360u) << "the grab failed";
        auto level = [&](int x, int y) { return int(static_cast<unsigned char>(pixels[size_t(y) * 640 + size_t(x)])); };
        place = level(100, 180);
        unlike = samples = 0;
        for (int y = 300; y < 340; ++y)
            for (int x = 0; x < 640; x += 4, ++samples)
                if (std::abs(level(x, y) - place) > 200) ++unlike;
    } while (unlike >= samples / 10 && std::chrono::steady_clock::now() < deadline);
    EXPECT_LT(unlike, samples / 10) << "the bar's controls stand out as boxes against the picture's place (" << place
                                    << ")";
    document->close();
    pump(0.3);
}

// Over a paused picture nothing but the controls changes: once the pointer stays still, the bars fade out and the
// screen follows the fade step by step to its end. Grabs of the window after the bars went show the white picture
// where the bar's backdrop and controls were, and at the title bar's edge.
TEST_F(WindowOnScreen, ControlsFadedOutOverAPausedPictureLeaveTheScreen) {
    ASSERT_TRUE(application && *application);
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    playWhiteClip(8, document, window);
    if (HasFatalFailure()) return;
    auto view = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView())->playerView();
    ASSERT_TRUE(view);
    ASSERT_TRUE(runUntil([&] { return document->player()->currentTime() > 0.5; }, 20)) << "the film did not move on";
    document->togglePlay(nullptr);
    ASSERT_TRUE(runUntil([&] { return !document->isPlaying(); }, 10)) << "the film did not pause";
    // No status message over the picture (it is redrawn with the whole view while it moves): only the bars change.
    auto store = platform::UserDefaults::standard();
    store->set(defaults::storedName(defaults::Key::animationDuration), platform::PlistValue(1.0));
    store->set(defaults::storedName(defaults::Key::showsStatusMessage), platform::PlistValue(false));
    // Both ways the controls leave: fading out, and sliding out with the bars fading.
    for (int64_t type : {int64_t(1), int64_t(2)}) {
        SCOPED_TRACE(type == 1 ? "fade" : "slide");
        store->set(defaults::storedName(defaults::Key::animationType), platform::PlistValue(type));
        auto lower = view->lowerView.lock();
        ASSERT_TRUE(lower);
        // The pointer moves over the picture and stays: the controls show, darkening the picture under the bars.
        const auto away = onScreen(*window->platformWindow(), {280, 150});
        xdotool("mousemove " + std::to_string(away.first) + " " + std::to_string(away.second));
        pump(0.2);
        const std::string shown = greyWindowWithControls(*window->platformWindow(), "paused-shown-" + std::to_string(type) + ".gray");
        ASSERT_EQ(shown.size(), 640u * 360u) << "the grab failed";
        ASSERT_FALSE(lower->isHidden()) << "the controls did not show";
        // Rows of the window (top row first) whose grey levels fall well below the white picture's.
        auto darkRows = [](const std::string& pixels, int top, int bottom) {
            int dark = 0;
            for (int y = top; y < bottom; ++y)
                for (int x = 0; x < 640; ++x)
                    if (static_cast<unsigned char>(pixels[size_t(y) * 640 + size_t(x)]) < 235) ++dark;
            return dark;
        };
        const int barTop = 360 - int(lower->frame().maxY()), titleRows = 12;
        ASSERT_GT(darkRows(shown, barTop, 360), 640 * (360 - barTop) / 4) << "no bar over the paused picture";
        ASSERT_GT(darkRows(shown, 0, titleRows), 640 * titleRows / 4) << "no title bar over the paused picture";
        // The hide delay passes, then the fade (slowed to a second): the screen shows the bar on its way out, grabbed at
        // 25 fps beside the main loop, and at the end the white picture where it was.
        const auto corner = onScreen(*window->platformWindow(), {0, 360});
        const int barRows = 360 - barTop;
        const auto fading = *folder / ("paused-fading-" + std::to_string(type) + ".gray");
        auto grab = std::async(std::launch::async, [&] {
            return run("ffmpeg -nostdin -loglevel error -y -f x11grab -draw_mouse 0 -framerate 25 -video_size 640x" +
                       std::to_string(barRows) + " -i " + *display + "+" + std::to_string(corner.first) + "," +
                       std::to_string(corner.second + barTop) + " -t 5 -pix_fmt gray -f rawvideo '" + fading.string() +
                       "'");
        });
        ASSERT_TRUE(runUntil([&] { return view->isUIHidden(); }, 10)) << "the controls did not hide";
        ASSERT_TRUE(runUntil([&] { return grab.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20));
        grab.get();
        std::ifstream fadingIn(fading, std::ios::binary);
        const std::string frames((std::istreambuf_iterator<char>(fadingIn)), {});
        const size_t frameSize = size_t(640) * size_t(barRows);
        ASSERT_GE(frames.size(), frameSize * 50) << "the grab fell behind";
        // Each grabbed frame's share of dark pixels in the bar: all of them at first, none at the end, and on the way
        // frames in between (the fade reached the screen step by step, not only at its end).
        int between = 0;
        double first = -1, last = -1;
        for (size_t at = 0; at + frameSize <= frames.size(); at += frameSize) {
            const double share = double(darkRows(frames.substr(at, frameSize), 0, barRows)) / double(frameSize);
            if (first < 0) first = share;
            last = share;
            if (share > 0.05 && share < first - 0.05) ++between;
        }
        EXPECT_GT(first, 0.25) << "the bar was not on screen when the grab began";
        EXPECT_LT(last, 0.01) << "the bar stays on screen";
        EXPECT_GE(between, 3) << "the fade did not reach the screen on its way";
        pump(0.3);
        const auto grey = *folder / ("paused-hidden-" + std::to_string(type) + ".gray");
        run("ffmpeg -nostdin -loglevel error -y -f x11grab -draw_mouse 0 -video_size 640x360 -i " + *display + "+" +
            std::to_string(corner.first) + "," + std::to_string(corner.second) + " -frames:v 1 -pix_fmt gray -f rawvideo '" +
            grey.string() + "'");
        std::ifstream in(grey, std::ios::binary);
        const std::string hidden((std::istreambuf_iterator<char>(in)), {});
        ASSERT_EQ(hidden.size(), 640u * 360u) << "the grab failed";
        EXPECT_LT(darkRows(hidden, barTop, 360), 640 * barRows / 100) << "the bar stays on screen";
        EXPECT_LT(darkRows(hidden, 0, titleRows), 640 * titleRows / 100) << "the title bar stays on screen";
    }
    store->removeObject(defaults::storedName(defaults::Key::animationType));
    store->removeObject(defaults::storedName(defaults::Key::animationDuration));
    store->removeObject(defaults::storedName(defaults::Key::showsStatusMessage));
    document->close();
    pump(0.3);
}

// A film started without the pointer anywhere near its window (as from the file manager): once it plays, its bars
// leave the picture after their interval by themselves, and the screen shows the picture where they were.
TEST_F(WindowOnScreen, AfterAnOpenTheControlsLeaveThePictureWithoutThePointerMoving) {
    ASSERT_TRUE(application && *application);
    auto store = platform::UserDefaults::standard();
    store->set(defaults::storedName(defaults::Key::showsStatusMessage), platform::PlistValue(false));
    store->set(defaults::storedName(defaults::Key::autohideUIInterval), platform::PlistValue(1.0));
    xdotool("mousemove 1 1");
    pump(0.2);
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    playWhiteClip(8, document, window);
    if (HasFatalFailure()) return;
    auto view = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView())->playerView();
    ASSERT_TRUE(view);
    auto lower = view->lowerView.lock();
    ASSERT_TRUE(lower);
    const auto corner = onScreen(*window->platformWindow(), {0, 360});
    ASSERT_FALSE(corner.first <= 1 && corner.second <= 1) << "the pointer rests on the window";
    ASSERT_TRUE(runUntil([&] { return view->isUIHidden(); }, 10)) << "the controls stay over the playing film";
    pump(0.5);
    const int barTop = 360 - int(lower->frame().maxY()), barRows = 360 - barTop;
    const auto grey = *folder / "opened-hidden.gray";
    run("ffmpeg -nostdin -loglevel error -y -f x11grab -draw_mouse 0 -video_size 640x360 -i " + *display + "+" +
        std::to_string(corner.first) + "," + std::to_string(corner.second) + " -frames:v 1 -pix_fmt gray -f rawvideo '" +
        grey.string() + "'");
    std::ifstream in(grey, std::ios::binary);
    const std::string pixels((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(pixels.size(), 640u * 360u) << "the grab failed";
    int dark = 0;
    for (int y = barTop; y < 360; ++y)
        for (int x = 0; x < 640; ++x)
            if (static_cast<unsigned char>(pixels[size_t(y) * 640 + size_t(x)]) < 235) ++dark;
    EXPECT_LT(dark, 640 * barRows / 100) << "the bar stays on screen";
    EXPECT_TRUE(document->isPlaying());
    store->removeObject(defaults::storedName(defaults::Key::showsStatusMessage));
    store->removeObject(defaults::storedName(defaults::Key::autohideUIInterval));
    document->close();
    pump(0.3);
}

// A codec binding sends the film to the second back end: in the window it plays as on the first, its pictures reach
// the screen and its time moves.
TEST_F(WindowOnScreen, AFilmBoundToTheSecondBackEndPlaysOnScreen) {
    for (auto& d : DocumentController::shared()->documents()) d->close();
    pump(0.3);
    auto store = platform::UserDefaults::standard();
    const auto bindings = defaults::storedName(defaults::Key::codecBindings);
    store->set(bindings, platform::PlistValue(platform::PlistDictionary{
                             {"h264", platform::PlistValue(std::string("qt"))},
                             {"aac", platform::PlistValue(std::string("qt"))}}));
    store->set(defaults::storedName(defaults::Key::autoPlay), platform::PlistValue(true));
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    const bool opened = open(*fixturePath, document, window, [&] { return document->isPlaying(); });
    store->set(bindings, platform::PlistValue(platform::PlistDictionary{}));
    ASSERT_TRUE(opened) << "the film did not start playing in a shown window";
    EXPECT_TRUE(std::dynamic_pointer_cast<QTPlayer>(document->player()->impl()));
    const std::string startTime = document->playTimeString();
    const auto presentedBefore = window->picturePresenter()->probe()->presented();
    EXPECT_TRUE(runUntil([&] {
        return document->playTimeString() != startTime &&
               window->picturePresenter()->probe()->presented() > presentedBefore + 10;
    }, 20)) << "time " << document->playTimeString() << ", "
            << window->picturePresenter()->probe()->presented() - presentedBefore << " pictures presented";

    // What the screen shows in the picture's place is the film, not black.
    auto videoRect = window->playerView()->videoRectInWindow();
    ASSERT_TRUE(videoRect);
    auto topLeft = onScreen(*window->platformWindow(), {videoRect->minX(), videoRect->maxY()});
    const int w = int(std::lround(videoRect->width())), h = int(std::lround(videoRect->height()));
    const auto grey = *folder / "second-back-end.grey";
    run("ffmpeg -nostdin -loglevel error -y -f x11grab -video_size " + std::to_string(w) + "x" + std::to_string(h) +
        " -i " + *display + "+" + std::to_string(topLeft.first) + "," + std::to_string(topLeft.second) +
        " -frames:v 1 -pix_fmt gray -f rawvideo '" + grey.string() + "'");
    std::ifstream in(grey, std::ios::binary);
    const std::string pixels((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(pixels.size(), size_t(w) * size_t(h));
    double sum = 0;
    for (unsigned char p : pixels) sum += p;
    EXPECT_GT(sum / double(pixels.size()), 40) << "the picture's place is dark";
    document->close();
    pump(0.3);
}

namespace {

// Makes a clip with ffmpeg from a lavfi video source (a tone beside it) and returns its path.
std::filesystem::path makeClip(const std::filesystem::path& folder, const std::string& name, const std::string& video,
                               int seconds) {
    const auto path = folder / name;
    if (!std::filesystem::exists(path))
        run("ffmpeg -nostdin -loglevel error -y -f lavfi -i " + video + ":rate=25:duration=" + std::to_string(seconds) +
            " -f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds) +
            " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -shortest '" + path.string() + "'");
    return path;
}

// Grabs a rectangle of the X screen (top-left corner in X pixels) into a file, as grey levels or RGB.
std::string grabScreen(const std::string& display, int x, int y, int w, int h, const std::filesystem::path& out,
                       const char* pixelFormat = "gray") {
    run("ffmpeg -nostdin -loglevel error -y -f x11grab -draw_mouse 0 -video_size " + std::to_string(w) + "x" +
        std::to_string(h) + " -i " + display + "+" + std::to_string(x) + "," + std::to_string(y) +
        " -frames:v 1 -pix_fmt " + pixelFormat + " -f rawvideo '" + out.string() + "'");
    std::ifstream in(out, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

int countAbove(const std::string& grey, int level) {
    return int(std::count_if(grey.begin(), grey.end(), [&](char c) { return static_cast<unsigned char>(c) > level; }));
}

}  // namespace

// Picture in picture on screen: the floating window holds the whole picture scaled to it (not a corner of it), its
// pictures go on with the pointer away from it, the application hides behind it, and its close button brings the
// player window back with the picture in it.
TEST_F(WindowOnScreen, PictureInPictureShowsTheWholePictureAndKeepsPlaying) {
    ASSERT_TRUE(application && *application);
    for (auto& d : DocumentController::shared()->documents()) d->close();
    pump(0.3);
    platform::UserDefaults::standard()->set(defaults::storedName(defaults::Key::autoPlay), platform::PlistValue(true));
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    ASSERT_TRUE(open(*fixturePath, document, window, [&] { return document->isPlaying() && window->videoTrack(); }));
    ASSERT_TRUE(runUntil([&] { return window->platformWindow()->frame().size.width == 640; }, 10));
    auto view = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView())->playerView();
    // The window offers it (the control bar's button shows from this), and the menu item is enabled.
    EXPECT_TRUE(window->isPIPAvailable());
    platform::MenuItem item("Picture in Picture", "togglePIP:", "");
    EXPECT_TRUE(window->platformWindow()->validateUserInterfaceItem(item));
    EXPECT_FALSE(window->isPIP());
    ASSERT_TRUE(window->platformWindow()->perform("togglePIP:", nullptr));
    ASSERT_TRUE(runUntil([&] { return view->pip() && view->pip()->pipWindow(); }, 5)) << "no picture-in-picture window";
    EXPECT_TRUE(window->isPIP()) << "the window does not know it is in picture in picture";
    auto pipWindow = view->pip()->pipWindow();
    // The application hides behind the floating picture; the floating window stays.
    EXPECT_TRUE(runUntil([&] { return platform::Application::shared()->isHidden(); }, 5));
    EXPECT_TRUE(window->platformWindow()->isMiniaturized());
    EXPECT_TRUE(pipWindow->isVisible());
    xdotool("mousemove 5 5");
    pump(0.5);
    const Rect pf = pipWindow->frame();
    const int w = int(pf.width()), h = int(pf.height());
    ASSERT_GT(w, 100);
    auto corner = onScreen(*pipWindow, {0, pf.height()});
    // With the pointer away, the picture moves on: grabs half a second apart differ.
    const auto a = grabScreen(*display, corner.first, corner.second, w, h, *folder / "pip-a.gray");
    pump(0.6);
    const auto b = grabScreen(*display, corner.first, corner.second, w, h, *folder / "pip-b.gray");
    ASSERT_EQ(a.size(), size_t(w) * size_t(h));
    EXPECT_TRUE(a != b) << "the picture-in-picture window stands still";
    // Paused at 6.0 s through the document: the floating window shows the fixture's frame at 6.0 s, whole, scaled
    // to it.
    document->player()->pause();
    document->seekToAbsoluteTime(6.0, SeekPrecision::msec);
    ASSERT_TRUE(runUntil([&] { return std::abs(document->player()->currentTime() - 6.0) < 0.05; }, 10));
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const auto at6 = *folder / ("pip-at6-" + size + ".png"), shot = *folder / "pip-shot.png";
    run("ffmpeg -nostdin -loglevel error -y -ss 6.0 -i '" + fixturePath->string() + "' -frames:v 1 -s " + size + " '" +
        at6.string() + "'");
    double match = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        pump(0.3);
        run("ffmpeg -nostdin -loglevel error -y -f x11grab -draw_mouse 0 -video_size " + size + " -i " + *display + "+" +
            std::to_string(corner.first) + "," + std::to_string(corner.second) + " -frames:v 1 '" + shot.string() + "'");
        match = psnr(shot, at6);
    } while (match < 25 && std::chrono::steady_clock::now() < deadline);
    EXPECT_GE(match, 25) << "the floating window does not show the whole picture scaled to it";

    // The pointer over the floating window shows its buttons; its close button ends picture in picture.
    auto centre = onScreen(*pipWindow, {pf.width() / 2, pf.height() / 2});
    xdotool("mousemove " + std::to_string(centre.first) + " " + std::to_string(centre.second));
    pump(0.5);
    auto close = onScreen(*pipWindow, {20, pf.height() - 20});
    xdotool("mousemove " + std::to_string(close.first) + " " + std::to_string(close.second) + " click 1");
    ASSERT_TRUE(runUntil([&] { return !view->pip(); }, 10)) << "the close button did not end picture in picture";
    EXPECT_FALSE(window->isPIP());
    EXPECT_FALSE(pipWindow->isVisible());
    EXPECT_FALSE(platform::Application::shared()->isHidden());
    EXPECT_TRUE(runUntil([&] { return !window->platformWindow()->isMiniaturized(); }, 5))
        << "the player window did not come back";
    // The picture is back in the player window.
    auto videoRect = window->playerView()->videoRectInWindow();
    ASSERT_TRUE(videoRect);
    auto topLeft = onScreen(*window->platformWindow(), {videoRect->minX(), videoRect->maxY()});
    const std::string back = std::to_string(int(videoRect->width())) + "x" + std::to_string(int(videoRect->height()));
    const auto backAt6 = *folder / ("pip-back-at6.png"), backShot = *folder / "pip-back.png";
    run("ffmpeg -nostdin -loglevel error -y -ss 6.0 -i '" + fixturePath->string() + "' -frames:v 1 -s " + back + " '" +
        backAt6.string() + "'");
    window->playerView()->setPreventsShowUI(true);
    window->playerLayer()->user()->container()->setHidden(true);
    xdotool("mousemove 5 5");
    double backMatch = -1;
    const auto backDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        window->platformWindow()->viewNeedsDisplay(*view, view->bounds());
        pump(0.4);
        run("ffmpeg -nostdin -loglevel error -y -f x11grab -draw_mouse 0 -video_size " + back + " -i " + *display + "+" +
            std::to_string(topLeft.first) + "," + std::to_string(topLeft.second) + " -frames:v 1 '" +
            backShot.string() + "'");
        backMatch = psnr(backShot, backAt6);
    } while (backMatch < 25 && std::chrono::steady_clock::now() < backDeadline);
    EXPECT_GE(backMatch, 25) << "the player window does not show the picture again";
    window->playerView()->setPreventsShowUI(false);
    window->playerLayer()->user()->container()->setHidden(false);
    document->close();
    pump(0.3);
}

// A film that ends in picture in picture takes the floating window with it.
TEST_F(WindowOnScreen, PictureInPictureClosesWhenTheFilmEnds) {
    ASSERT_TRUE(application && *application);
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    playWhiteClip(2, document, window);
    if (HasFatalFailure()) return;
    auto view = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView())->playerView();
    ASSERT_TRUE(window->platformWindow()->perform("togglePIP:", nullptr));
    ASSERT_TRUE(runUntil([&] { return view->pip() != nullptr; }, 5));
    auto pipWindow = view->pip()->pipWindow();
    ASSERT_TRUE(pipWindow);
    ASSERT_TRUE(runUntil([&] { return !document->isPlaying(); }, 20)) << "playback did not end";
    EXPECT_TRUE(runUntil([&] { return !view->pip(); }, 10)) << "picture in picture stays after the end";
    EXPECT_FALSE(pipWindow->isVisible());
    EXPECT_FALSE(window->isPIP());
    EXPECT_TRUE(runUntil([&] { return !window->platformWindow()->isMiniaturized(); }, 5));
    document->close();
    pump(0.3);
}

// Full screen with both time settings on shows the play time and the clock in the upper right of the screen;
// leaving full screen takes them away.
TEST_F(WindowOnScreen, FullScreenShowsTheTimeAndLeavingRemovesIt) {
    ASSERT_TRUE(application && *application);
    for (auto& d : DocumentController::shared()->documents()) d->close();
    pump(0.3);
    auto store = platform::UserDefaults::standard();
    const auto black = makeClip(*folder, "black-640x360-20s.mp4", "color=black:size=640x360", 20);
    ASSERT_TRUE(std::filesystem::exists(black));
    store->set(defaults::storedName(defaults::Key::autoPlay), platform::PlistValue(true));
    store->set(defaults::storedName(defaults::Key::showsSystemTimeOSD), platform::PlistValue(true));
    store->set(defaults::storedName(defaults::Key::showsPlayerTimeOSD), platform::PlistValue(true));
    store->set(defaults::storedName(defaults::Key::playsWhenEnterFullScreen), platform::PlistValue(false));
    store->set(defaults::storedName(defaults::Key::showsStatusMessage), platform::PlistValue(false));
    struct Restore {
        std::shared_ptr<platform::UserDefaults> store;
        ~Restore() {
            for (auto key : {defaults::Key::showsSystemTimeOSD, defaults::Key::showsPlayerTimeOSD,
                             defaults::Key::playsWhenEnterFullScreen, defaults::Key::showsStatusMessage})
                store->removeObject(defaults::storedName(key));
        }
    } restore{store};
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    ASSERT_TRUE(open(black, document, window, [&] { return document->isPlaying(); }));
    ASSERT_TRUE(runUntil([&] { return window->platformWindow()->frame().size.width == 640; }, 10));
    auto view = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView())->playerView();
    xdotool("mousemove 5 5");
    EXPECT_FALSE(view->fullScreenTimeOSD());
    auto platformWindow = window->platformWindow();
    platformWindow->toggleFullScreen(nullptr);
    ASSERT_TRUE(runUntil([&] { return platformWindow->isFullScreen() && !platformWindow->isInFullScreenTransition(); },
                         10));
    // The upper right of the screen over the black picture: light text.
    auto bright = [&](const std::string& name) {
        return countAbove(grabScreen(*display, 1920 - 600, 0, 600, 140, *folder / name), 60);
    };
    EXPECT_TRUE(runUntil([&] { return view->fullScreenTimeOSD() != nullptr; }, 5)) << "no time over the picture";
    int lit = 0;
    EXPECT_TRUE(runUntil([&] { return (lit = bright("fs-time.gray")) > 100; }, 10))
        << "no time on the screen (" << lit << " bright pixels)";
    if (auto osd = view->fullScreenTimeOSD()) {
        const auto& text = osd->attributedString();
        ASSERT_TRUE(text);
        // The play time (remaining, by default), two spaces, the clock.
        EXPECT_TRUE(std::regex_search(text->utf8(), std::regex("^-?[0-9:]+  [0-9]{1,2}:[0-9]{2}"))) << text->utf8();
    }
    // With "Tavren_autoplaysWhenAppSwitched" on, the application going to the background pauses the film; once
    // the window has left full screen, coming back does not play it again.
    store->set(defaults::storedName(defaults::Key::autoplaysWhenAppSwitched), platform::PlistValue(true));
    auto app = platform::Application::shared();
    app->activate();
    pump(0.2);
    app->deactivate();
    EXPECT_TRUE(runUntil([&] { return !document->player()->isPlaying(); }, 5)) << "going to the background kept playing";
    platformWindow->toggleFullScreen(nullptr);
    ASSERT_TRUE(runUntil([&] { return !platformWindow->isFullScreen() && !platformWindow->isInFullScreenTransition(); },
                         10));
    EXPECT_FALSE(view->fullScreenTimeOSD()) << "leaving full screen kept the time";
    // Back in full screen later, the application's return does not play the film either: leaving full screen
    // forgot the pause.
    platformWindow->toggleFullScreen(nullptr);
    ASSERT_TRUE(runUntil([&] { return platformWindow->isFullScreen() && !platformWindow->isInFullScreenTransition(); },
                         10));
    app->activate();
    pump(0.5);
    EXPECT_FALSE(document->player()->isPlaying()) << "the film played again after leaving full screen";
    platformWindow->toggleFullScreen(nullptr);
    ASSERT_TRUE(runUntil([&] { return !platformWindow->isFullScreen() && !platformWindow->isInFullScreenTransition(); },
                         10));
    store->removeObject(defaults::storedName(defaults::Key::autoplaysWhenAppSwitched));
    // The window's upper right over the black picture, with the controls away: no text.
    pump(0.5);
    auto corner = onScreen(*platformWindow, {340, 360});
    int left = -1;
    EXPECT_TRUE(runUntil([&] {
        left = countAbove(grabScreen(*display, corner.first, corner.second + 24, 300, 60, *folder / "win-time.gray"), 60);
        return left < 10;
    }, 10)) << left << " bright pixels where the time was";
    document->close();
    pump(0.3);
}

// The video panel's size row follows full screen: once the window has settled in full screen, and again once it is
// back in its own frame, the row shows the size the picture is shown at and the size segment that matches it.
TEST_F(WindowOnScreen, TheVideoPanelShowsThePicturesSizeOnceFullScreenSettles) {
    ASSERT_TRUE(application && *application);
    auto store = platform::UserDefaults::standard();
    store->set(defaults::storedName(defaults::Key::showsStatusMessage), platform::PlistValue(false));
    store->set(defaults::storedName(defaults::Key::playsWhenEnterFullScreen), platform::PlistValue(false));
    struct Restore {
        std::shared_ptr<platform::UserDefaults> store;
        ~Restore() {
            for (auto key : {defaults::Key::showsStatusMessage, defaults::Key::playsWhenEnterFullScreen})
                store->removeObject(defaults::storedName(key));
        }
    } restore{store};
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    playWhiteClip(20, document, window);
    ASSERT_TRUE(document && window);
    ASSERT_TRUE(runUntil([&] { return window->platformWindow()->frame().size.width == 640; }, 10));
    auto view = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView())->playerView();
    view->showPanel(ControlPanelTab::video);
    pump(0.3);
    auto entry = view->panels().find(ControlPanelTab::video);
    ASSERT_NE(entry, view->panels().end());
    auto panel = std::dynamic_pointer_cast<MediaPanelView>(entry->second.view);
    ASSERT_TRUE(panel);
    panel->rebuild();
    pump(0.3);
    // What the row shows, and what the window says it should show.
    auto shown = [&] {
        std::string text;
        if (auto cell = std::dynamic_pointer_cast<CurrentSizeCellView>(panel->currentSizeCellView.lock()))
            if (cell->textField) text = cell->textField->stringValue();
        if (auto cell = std::dynamic_pointer_cast<SizeCellView>(panel->sizeCellView.lock()))
            if (auto control = cell->segmentedControl.lock())
                for (long i = control->segmentCount() - 1; i >= 0; --i)
                    if (control->isSelected(i)) return text + " [" + std::to_string(i) + "]";
        return text + " []";
    };
    auto wanted = [&] {
        auto info = window->videoSizeDescription();
        std::string text = info.note.empty() ? info.text : info.text + "  " + info.note;
        // The last matching segment is the one the row shows chosen.
        for (size_t i = info.states.size(); i-- > 0;)
            if (info.states[i]) return text + " [" + std::to_string(i) + "]";
        return text + " []";
    };
    const std::string windowed = wanted();
    auto platformWindow = window->platformWindow();
    platformWindow->toggleFullScreen(nullptr);
    ASSERT_TRUE(runUntil([&] { return platformWindow->isFullScreen() && !platformWindow->isInFullScreenTransition(); },
                         10));
    EXPECT_NE(wanted(), windowed) << "full screen shows the picture at another size";
    EXPECT_TRUE(runUntil([&] { return shown() == wanted(); }, 3)) << shown() << " | " << wanted();
    platformWindow->toggleFullScreen(nullptr);
    ASSERT_TRUE(runUntil([&] { return !platformWindow->isFullScreen() && !platformWindow->isInFullScreenTransition(); },
                         10));
    EXPECT_TRUE(runUntil([&] { return shown() == wanted(); }, 3)) << shown() << " | " << wanted();
    EXPECT_EQ(wanted(), windowed);
    document->close();
    pump(0.3);
}

// The status-message style edited while a film plays reaches its window's message overlay at once.
TEST_F(WindowOnScreen, AnEditedStatusMessageStyleReachesTheOpenWindow) {
    ASSERT_TRUE(application && *application);
    auto store = platform::UserDefaults::standard();
    struct Restore {
        std::shared_ptr<platform::UserDefaults> store;
        ~Restore() { store->removeObject(defaults::storedName(defaults::Key::statusMessageStyle)); }
    } restore{store};
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    playWhiteClip(20, document, window);
    ASSERT_TRUE(document && window);
    auto view = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView())->playerView();
    auto overlay = view->messageOSD()->overlay();
    const double before = overlay->style().fontSize;
    auto edited = defaults::subtitleStyle(*store, defaults::Key::statusMessageStyle);
    edited.fontSize = before + 17;
    defaults::setSubtitleStyle(*store, edited, defaults::Key::statusMessageStyle);
    EXPECT_TRUE(runUntil([&] { return overlay->style().fontSize == before + 17; }, 3))
        << "the window kept the style of " << overlay->style().fontSize;
    document->close();
    pump(0.3);
}

// Float on Top: the Window menu's item carries a tick exactly while the window stands above the others, and the
// title bar's pin is drawn tinted then.
TEST_F(WindowOnScreen, FloatOnTopTicksItsItemAndTintsThePin) {
    ASSERT_TRUE(application && *application);
    auto store = platform::UserDefaults::standard();
    store->set(defaults::storedName(defaults::Key::showsTopmostButton), platform::PlistValue(true));
    store->set(defaults::storedName(defaults::Key::showsStatusMessage), platform::PlistValue(false));
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    playWhiteClip(20, document, window);
    if (HasFatalFailure()) return;
    auto view = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView())->playerView();
    auto bar = view->titleBar.lock();
    ASSERT_TRUE(bar);
    auto pin = bar->topmostButton.lock();
    ASSERT_TRUE(pin);
    auto mainMenu = std::dynamic_pointer_cast<MainMenu>(platform::Application::shared()->mainMenu());
    ASSERT_TRUE(mainMenu);
    auto windows = mainMenu->windowsMenu.lock();
    ASSERT_TRUE(windows);
    std::shared_ptr<platform::MenuItem> item;
    for (auto& i : windows->items())
        if (i->action() == "toggleTopmost:") item = i;
    ASSERT_TRUE(item);
    auto platformWindow = window->platformWindow();
    // The pin's pixels, grabbed in colour with the controls shown.
    auto pinPixels = [&](const std::string& name) {
        const auto centre = onScreen(*platformWindow, {320, 180});
        xdotool("mousemove " + std::to_string(centre.first) + " " + std::to_string(centre.second));
        pump(0.4);
        xdotool("mousemove " + std::to_string(centre.first + 5) + " " + std::to_string(centre.second));
        pump(0.6);
        Rect r = pin->convertRectToView(pin->bounds(), nullptr);
        auto tl = onScreen(*platformWindow, {r.minX(), r.maxY()});
        return grabScreen(*display, tl.first, tl.second, int(r.width()), int(r.height()), *folder / name, "rgb24");
    };
    // The pin's tint is the desktop's blue: pixels clearly bluer than red.
    auto bluePixels = [&](const std::string& name) {
        const std::string rgb = pinPixels(name);
        int blue = 0;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3)
            if (int(static_cast<unsigned char>(rgb[i + 2])) - int(static_cast<unsigned char>(rgb[i])) > 60) ++blue;
        return rgb.empty() ? -1 : blue;
    };
    ASSERT_FALSE(pin->isHidden());
    EXPECT_EQ(bluePixels("pin-before.rgb"), 0) << "the pin is tinted on a plain window";
    EXPECT_TRUE(platformWindow->validateUserInterfaceItem(*item));
    EXPECT_EQ(item->state(), 0);
    ASSERT_TRUE(platform::Application::shared()->sendAction("toggleTopmost:", nullptr, item.get()));
    EXPECT_TRUE(window->isTopmost());
    EXPECT_TRUE(platformWindow->validateUserInterfaceItem(*item));
    EXPECT_EQ(item->state(), 1) << "Float on Top has no tick on a window above the others";
    int blue = 0;
    EXPECT_TRUE(runUntil([&] { return (blue = bluePixels("pin-on.rgb")) > 20; }, 10))
        << "the pin is not tinted above the others (" << blue << " blue pixels)";
    ASSERT_TRUE(platform::Application::shared()->sendAction("toggleTopmost:", nullptr, item.get()));
    EXPECT_FALSE(window->isTopmost());
    EXPECT_TRUE(platformWindow->validateUserInterfaceItem(*item));
    EXPECT_EQ(item->state(), 0);
    EXPECT_TRUE(runUntil([&] { return bluePixels("pin-off.rgb") == 0; }, 10)) << "the pin stays tinted";
    // Topmost mode 2 (above the others while playing): the pin follows the document's playing state too.
    store->set(defaults::storedName(defaults::Key::topmostMode), platform::PlistValue(int64_t(2)));
    EXPECT_TRUE(runUntil([&] { return window->isTopmost() && pin->isTinted; }, 5));
    document->togglePlay(nullptr);
    EXPECT_TRUE(runUntil([&] { return !window->isTopmost() && !pin->isTinted; }, 5));
    store->removeObject(defaults::storedName(defaults::Key::topmostMode));
    store->removeObject(defaults::storedName(defaults::Key::showsTopmostButton));
    store->removeObject(defaults::storedName(defaults::Key::showsStatusMessage));
    document->close();
    pump(0.3);
}

// In full screen a 4:3 film can fill the 16:9 screen: the Video menu's Fill Screen (Stretch), picked as the menu
// sends it (the item itself, no key held), stretches the whole picture over the screen; the aspect-ratio submenu's
// 16:9 item says so with the ratio's title.
TEST_F(WindowOnScreen, FillScreenStretchFromTheMenuStretchesAndAspectMessageNamesTheRatio) {
    ASSERT_TRUE(application && *application);
    for (auto& d : DocumentController::shared()->documents()) d->close();
    pump(0.3);
    auto store = platform::UserDefaults::standard();
    const auto film = makeClip(*folder, "pattern-480x360-10s.mp4", "testsrc2=size=480x360", 10);
    ASSERT_TRUE(std::filesystem::exists(film));
    store->set(defaults::storedName(defaults::Key::autoPlay), platform::PlistValue(false));
    store->set(defaults::storedName(defaults::Key::playsWhenEnterFullScreen), platform::PlistValue(false));
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    ASSERT_TRUE(open(film, document, window, [&] {
        return document->mediaState() == tavren::Document::MediaState::readyToPlay && window->videoTrack();
    }));
    auto view = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView())->playerView();
    auto platformWindow = window->platformWindow();
    document->seekToAbsoluteTime(6.0, SeekPrecision::msec);
    ASSERT_TRUE(runUntil([&] { return std::abs(document->player()->currentTime() - 6.0) < 0.05; }, 10));
    platformWindow->toggleFullScreen(nullptr);
    ASSERT_TRUE(runUntil([&] { return platformWindow->isFullScreen() && !platformWindow->isInFullScreenTransition(); },
                         10));
    xdotool("mousemove 960 540");
    pump(0.3);
    auto mainMenu = std::dynamic_pointer_cast<MainMenu>(platform::Application::shared()->mainMenu());
    ASSERT_TRUE(mainMenu);
    auto videoMenu = mainMenu->videoMenu.lock();
    ASSERT_TRUE(videoMenu);
    videoMenu->update();
    videoMenu->willOpen();
    videoMenu->didClose();
    std::shared_ptr<platform::MenuItem> stretch;
    for (auto& i : videoMenu->items())
        if (i->action() == "toggleFillScreen:" && i->title().find("Stretch") != std::string::npos) stretch = i;
    ASSERT_TRUE(stretch) << "no Fill Screen (Stretch) item";
    ASSERT_TRUE(platformWindow->validateUserInterfaceItem(*stretch));
    ASSERT_TRUE(platform::Application::shared()->sendAction(stretch->action(), nullptr, stretch.get()));
    EXPECT_EQ(window->playerLayer()->video()->layoutType(), VideoLayoutType::resizeFill);
    // The screen shows the whole frame at 6.0 s stretched to 1920×1080 (a crop would lose its top and bottom).
    view->setPreventsShowUI(true);
    view->hideUI(nullptr);
    window->playerLayer()->user()->container()->setHidden(true);
    xdotool("mousemove 5 5");
    const auto stretched = *folder / "stretched-at6.png", cropped = *folder / "cropped-at6.png",
               shot = *folder / "fill-shot.png";
    run("ffmpeg -nostdin -loglevel error -y -ss 6.0 -i '" + film.string() + "' -frames:v 1 -s 1920x1080 '" +
        stretched.string() + "'");
    run("ffmpeg -nostdin -loglevel error -y -ss 6.0 -i '" + film.string() +
        "' -frames:v 1 -vf 'scale=1920:1440,crop=1920:1080' '" + cropped.string() + "'");
    double match = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        platformWindow->viewNeedsDisplay(*view, view->bounds());
        pump(0.5);
        run("ffmpeg -nostdin -loglevel error -y -f x11grab -draw_mouse 0 -video_size 1920x1080 -i " + *display +
            "+0,0 -frames:v 1 '" + shot.string() + "'");
        match = psnr(shot, stretched);
    } while (match < 25 && std::chrono::steady_clock::now() < deadline);
    EXPECT_GE(match, 25) << "the screen does not show the stretched picture";
    EXPECT_LT(psnr(shot, cropped), match - 3) << "the screen shows the cropped picture as well";
    view->setPreventsShowUI(false);
    window->playerLayer()->user()->container()->setHidden(false);

    // The aspect-ratio submenu's 16:9 item: the status message names the ratio by its title, never by a key.
    store->set(defaults::storedName(defaults::Key::showsStatusMessage), platform::PlistValue(true));
    auto ratioItem = videoMenu->aspectRatioMenuItem.lock();
    ASSERT_TRUE(ratioItem && ratioItem->submenu());
    std::shared_ptr<platform::MenuItem> wide;
    for (auto& i : ratioItem->submenu()->items())
        if (i->action() == "changeAspectRatio:" && i->tag() == 178) wide = i;
    ASSERT_TRUE(wide);
    ASSERT_TRUE(platform::Application::shared()->sendAction(wide->action(), nullptr, wide.get()));
    auto osd = window->messageOSD();
    ASSERT_TRUE(osd);
    EXPECT_EQ(osd->message, "Aspect Ratio");
    EXPECT_EQ(osd->info, "1.78:1 (16:9)");
    // A pop-up button sends its selected item's tag (the button's own tag says nothing).
    auto popUp = std::make_shared<platform::PopUpButton>();
    popUp->addItems({"1.78:1 (16:9)", "2.35:1"});
    popUp->itemAt(0)->setTag(178);
    popUp->itemAt(1)->setTag(235);
    popUp->setTag(178);
    ASSERT_TRUE(popUp->selectItemWithTag(235));
    ASSERT_TRUE(platformWindow->perform("changeAspectRatio:", popUp.get()));
    EXPECT_NEAR(window->playerLayer()->video()->aspectRatio(), 2.35, 1e-9);
    EXPECT_EQ(osd->info, "2.35:1");
    store->removeObject(defaults::storedName(defaults::Key::showsStatusMessage));
    store->removeObject(defaults::storedName(defaults::Key::playsWhenEnterFullScreen));
    platformWindow->toggleFullScreen(nullptr);
    runUntil([&] { return !platformWindow->isFullScreen() && !platformWindow->isInFullScreenTransition(); }, 10);
    document->close();
    pump(0.3);
}

// Files dropped on the playing window through the desktop's drag protocol: a source that offers only copying appends
// the file to the playlist (without the series search the opening of a file makes), while a plain drop (a move)
// replaces the playlist with the dropped file and plays it.
TEST_F(WindowOnScreen, ACopyOnlyDropAppendsAndAPlainDropReplaces) {
    ASSERT_TRUE(application && *application);
    for (auto& d : DocumentController::shared()->documents()) d->close();
    pump(0.3);
    auto store = platform::UserDefaults::standard();
    store->set(defaults::storedName(defaults::Key::autoPlay), platform::PlistValue(true));
    store->set(defaults::storedName(defaults::Key::findsSeries), platform::PlistValue(true));
    // Two episodes of one series side by side: the series search would bring the second along with the first.
    const auto series = *folder / "series";
    std::filesystem::create_directories(series);
    const auto first = series / "Show S01E01.mp4", second = series / "Show S01E02.mp4";
    for (const auto& episode : {first, second})
        if (!std::filesystem::exists(episode)) std::filesystem::copy_file(*fixturePath, episode);
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    ASSERT_TRUE(open(*fixturePath, document, window, [&] { return document->isPlaying(); }));
    ASSERT_TRUE(runUntil([&] { return window->platformWindow()->frame().size.width == 640; }, 10));
    auto playlist = document->playlist();
    ASSERT_EQ(playlist->items().size(), 1u);
    const auto playing = playlist->currentItem();
    auto drop = [&](const std::filesystem::path& file, bool copy) { return dropFile(*window, file, copy); };
    ASSERT_TRUE(drop(first, /*copy*/ true));
    EXPECT_TRUE(runUntil([&] { return playlist->items().size() == 2; }, 10))
        << "a copy-only drop did not append: " << playlist->items().size() << " items";
    pump(0.5);
    ASSERT_EQ(playlist->items().size(), 2u) << "the append brought the rest of the series along";
    EXPECT_EQ(playlist->items()[1]->url().path(), first.string());
    EXPECT_EQ(playlist->currentItem(), playing) << "the append changed what plays";
    EXPECT_TRUE(document->isPlaying());

    // A plain drop replaces the playlist and plays the dropped file.
    // (In a folder of its own: replacing the playlist fills it with the file's neighbours.)
    std::filesystem::create_directories(*folder / "alone");
    const auto white = makeClip(*folder / "alone", "white-640x360-6s.mp4", "color=white:size=640x360", 6);
    ASSERT_TRUE(drop(white, /*copy*/ false));
    EXPECT_TRUE(runUntil([&] {
        auto current = document->playlist()->currentItem();
        return document->playlist()->items().size() == 1 && current && current->url().path() == white.string() &&
               document->isPlaying();
    }, 20)) << "a plain drop did not replace the playlist: " << document->playlist()->items().size() << " items";
    store->removeObject(defaults::storedName(defaults::Key::findsSeries));
    document->close();
    pump(0.3);
}

// A subtitle file the film found beside itself on opening, dropped on its window again: the overlay names the file
// and says it is already there (light text over the black picture, in the upper left), then clears by itself.
TEST_F(WindowOnScreen, DroppingASubtitleTheFilmAlreadyHasSaysSo) {
    ASSERT_TRUE(application && *application);
    for (auto& d : DocumentController::shared()->documents()) d->close();
    pump(0.3);
    auto store = platform::UserDefaults::standard();
    store->set(defaults::storedName(defaults::Key::autoPlay), platform::PlistValue(false));
    store->set(defaults::storedName(defaults::Key::autohideMessageInterval), platform::PlistValue(1.0));
    struct Restore {
        std::shared_ptr<platform::UserDefaults> store;
        ~Restore() { store->removeObject(defaults::storedName(defaults::Key::autohideMessageInterval)); }
    } restore{store};
    const auto found = *folder / "found";
    std::filesystem::create_directories(found);
    const auto film = makeClip(found, "film.mp4", "color=black:size=640x360", 10);
    const auto subtitle = found / "film.srt";
    std::ofstream(subtitle) << "1\n00:00:30,000 --> 00:00:31,000\nLater\n";
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    auto hasSubtitle = [&] {
        for (const auto& url : document->externalURLs())
            if (url.path() == subtitle.string()) return true;
        return false;
    };
    ASSERT_TRUE(open(film, document, window, [&] {
        return document->mediaState() == tavren::Document::MediaState::readyToPlay && hasSubtitle();
    })) << "the film did not open with the subtitle beside it";
    ASSERT_TRUE(runUntil([&] { return window->platformWindow()->frame().size.width == 640; }, 10));
    xdotool("mousemove 1900 1070");
    auto view = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView())->playerView();
    // The upper left of the picture, under the title bar.
    auto lit = [&] {
        const auto corner = onScreen(*window->platformWindow(), {0, 360 - 24});
        return countAbove(grabScreen(*display, corner.first, corner.second, 320, 100, *folder / "found.grey"), 128);
    };
    ASSERT_TRUE(runUntil([&] { return view->messageOSD()->shownText().empty() && lit() < 10; }, 15))
        << "the opening's message and the controls did not go: " << view->messageOSD()->shownText();
    const size_t resources = document->playlist()->currentItem()->resources.size();

    ASSERT_TRUE(dropFile(*window, subtitle, /*copy*/ false));
    EXPECT_TRUE(runUntil([&] {
        const std::string text = view->messageOSD()->shownText();
        return text.find("film.srt") != std::string::npos && text.find("Already Added") != std::string::npos;
    }, 10)) << "the overlay says: \"" << view->messageOSD()->shownText() << "\"";
    EXPECT_TRUE(runUntil([&] { return lit() >= 60; }, 10)) << "no text drawn over the picture: " << lit();
    EXPECT_EQ(document->playlist()->currentItem()->resources.size(), resources) << "the file was added again";
    EXPECT_EQ(document->externalURLs().size(), 1u);
    EXPECT_TRUE(runUntil([&] { return view->messageOSD()->shownText().empty() && lit() < 10; }, 10))
        << "the message stayed: " << view->messageOSD()->shownText();
    document->close();
    pump(0.3);
}

// A double click on the title bar zooms the window of a 4:3 film to the largest frame of the film's shape on the
// screen (not the whole screen), and a second one brings the window back.
TEST_F(WindowOnScreen, ZoomingFitsTheFilmsShapeToTheScreen) {
    ASSERT_TRUE(application && *application);
    for (auto& d : DocumentController::shared()->documents()) d->close();
    pump(0.3);
    auto store = platform::UserDefaults::standard();
    store->set(defaults::storedName(defaults::Key::autoPlay), platform::PlistValue(false));
    const auto film = makeClip(*folder, "pattern-480x360-10s.mp4", "testsrc2=size=480x360", 10);
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    ASSERT_TRUE(open(film, document, window, [&] {
        return document->mediaState() == tavren::Document::MediaState::readyToPlay && window->videoTrack();
    }));
    auto platformWindow = window->platformWindow();
    ASSERT_TRUE(runUntil([&] { return platformWindow->frame().size.width == 480; }, 10));
    const Rect before = platformWindow->frame();
    const Rect visible = platform::Screen::screens().front()->visibleFrame;
    auto doubleClickTitleBar = [&] {
        const auto at = onScreen(*platformWindow, {platformWindow->frame().width() / 2, platformWindow->frame().height() - 8});
        xdotool("mousemove " + std::to_string(at.first) + " " + std::to_string(at.second));
        pump(0.5);
        xdotool("click --repeat 2 --delay 80 1");
    };
    doubleClickTitleBar();
    ASSERT_TRUE(runUntil([&] { return platformWindow->frame().height() > before.height() + 100; }, 10))
        << "the double click did not zoom";
    pump(0.5);
    const Rect zoomed = platformWindow->frame();
    EXPECT_NEAR(zoomed.height(), visible.height(), 1);
    EXPECT_NEAR(zoomed.width() / zoomed.height(), 4.0 / 3.0, 0.01) << zoomed.width() << "x" << zoomed.height();
    EXPECT_LT(zoomed.width(), visible.width() - 100);
    doubleClickTitleBar();
    EXPECT_TRUE(runUntil([&] { return platformWindow->frame().size == before.size; }, 10))
        << "a second double click did not bring the window back";

    // "Tavren_supportsTouchBar" off: the window's touch-bar controls go; on: they come back.
    auto controller = window->controller();
    ASSERT_TRUE(controller);
    EXPECT_TRUE(controller->hasTouchBar());
    store->set(defaults::storedName(defaults::Key::supportsTouchBar), platform::PlistValue(false));
    EXPECT_TRUE(runUntil([&] { return !controller->hasTouchBar(); }, 5));
    store->set(defaults::storedName(defaults::Key::supportsTouchBar), platform::PlistValue(true));
    EXPECT_TRUE(runUntil([&] { return controller->hasTouchBar(); }, 5));
    store->removeObject(defaults::storedName(defaults::Key::supportsTouchBar));
    document->close();
    pump(0.3);
}

// The seek tool tip's thumbnail takes the film's shape: a 4:3 picture stored for a 16:9 display shows 16:9, and
// once the picture is turned a quarter the thumbnail is tall and its picture turned too (grabbed from the screen:
// the film's white left half becomes a white top or bottom half).
TEST_F(WindowOnScreen, TheSeekToolTipsThumbnailTakesTheFilmsShapeAndTurn) {
    ASSERT_TRUE(application && *application);
    for (auto& d : DocumentController::shared()->documents()) d->close();
    pump(0.3);
    auto store = platform::UserDefaults::standard();
    store->set(defaults::storedName(defaults::Key::autoPlay), platform::PlistValue(false));
    store->set(defaults::storedName(defaults::Key::showsThumbnailInTimeToolTip), platform::PlistValue(true));
    const auto film = *folder / "half-white-anamorphic-6s.mp4";
    if (!std::filesystem::exists(film))
        run("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=black:size=320x240:rate=25:duration=6 -f lavfi -i "
            "sine=frequency=440:duration=6 -vf 'drawbox=x=0:y=0:w=160:h=240:color=white:t=fill,setsar=4/3' "
            "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -shortest '" + film.string() + "'");
    ASSERT_TRUE(std::filesystem::exists(film));
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    ASSERT_TRUE(open(film, document, window, [&] {
        return document->mediaState() == tavren::Document::MediaState::readyToPlay && window->videoTrack();
    }));
    auto view = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView())->playerView();
    auto slider = view->seekSlider.lock();
    ASSERT_TRUE(slider);
    auto tip = slider->toolTipView();
    // Thumbnails are made at a low priority: on a loaded machine they take a while.
    ASSERT_TRUE(runUntil([&] { return !tip->thumbnails().empty(); }, 60)) << "no thumbnails were made";
    auto platformWindow = window->platformWindow();
    // Hovers the middle of the seek bar until the tool tip shows a thumbnail.
    auto hover = [&] {
        pump(0.5);
        const auto centre = onScreen(*platformWindow, {platformWindow->frame().width() / 2, platformWindow->frame().height() / 2});
        xdotool("mousemove " + std::to_string(centre.first) + " " + std::to_string(centre.second));
        pump(0.5);
        Rect bar = slider->convertRectToView(slider->bounds(), nullptr);
        for (int step = 0; step < 4; ++step) {
            auto at = onScreen(*platformWindow, {bar.midX() + step * 3, bar.midY()});
            xdotool("mousemove " + std::to_string(at.first) + " " + std::to_string(at.second));
            pump(0.2);
        }
        return runUntil([&] { return !tip->isHidden() && tip->thumbnail() && !tip->thumbnailBox().isEmpty(); }, 5);
    };
    ASSERT_TRUE(hover()) << "the tool tip shows no thumbnail";
    Rect box = tip->thumbnailBox();
    EXPECT_NEAR(box.width() / box.height(), 16.0 / 9.0, 0.05) << box.width() << "x" << box.height();

    ASSERT_TRUE(platformWindow->perform("rotateRight:", nullptr));
    ASSERT_TRUE(hover()) << "the tool tip shows no thumbnail once turned";
    EXPECT_TRUE(runUntil([&] { box = tip->thumbnailBox(); return box.height() > box.width(); }, 5))
        << "the turned thumbnail is not tall: " << box.width() << "x" << box.height();
    EXPECT_NEAR(box.height() / box.width(), 16.0 / 9.0, 0.05);
    // The thumbnail on the screen.
    pump(0.5);
    Rect inWindow = tip->convertRectToView(box, nullptr);
    auto topLeft = onScreen(*platformWindow, {inWindow.minX(), inWindow.maxY()});
    const int w = int(inWindow.width()), h = int(inWindow.height());
    const std::string grey = grabScreen(*display, topLeft.first, topLeft.second, w, h, *folder / "tip.gray");
    ASSERT_EQ(grey.size(), size_t(w) * size_t(h));
    auto mean = [&](int x0, int y0, int x1, int y1) {
        double sum = 0;
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x, ++n) sum += static_cast<unsigned char>(grey[size_t(y) * size_t(w) + size_t(x)]);
        return n ? sum / n : 0;
    };
    // Inside the border: the upper and lower thirds differ (the white half is on one of them), the left and right
    // thirds do not.
    const double top = mean(3, 3, w - 3, h / 3), bottom = mean(3, h - h / 3, w - 3, h - 3);
    const double left = mean(3, 3, w / 3, h - 3), right = mean(w - w / 3, 3, w - 3, h - 3);
    EXPECT_GT(std::abs(top - bottom), 100) << "top " << top << ", bottom " << bottom;
    EXPECT_LT(std::abs(left - right), 40) << "left " << left << ", right " << right;
    document->close();
    pump(0.3);
}

// Over a playing film a single click takes the controls away at once and the pointer with them; moving the pointer
// brings both back; leaving the window with a hide pending takes the controls away without waiting for the delay.
TEST_F(WindowOnScreen, AClickOrLeavingTheWindowHidesTheControlsAtOnceAndTheCursorGoesWithThem) {
    ASSERT_TRUE(application && *application);
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    playWhiteClip(8, document, window);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(runUntil([&] { return window->platformWindow()->isKeyWindow(); }, 10)) << "the window did not become key";
    auto view = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView())->playerView();
    ASSERT_TRUE(view);
    auto store = platform::UserDefaults::standard();
    // The delay is far longer than the test: whatever hides the controls here is not the automatic hiding.
    const std::vector<std::string> keys = {defaults::storedName(defaults::Key::autohideUIInterval),
                                           defaults::storedName(defaults::Key::animationType),
                                           defaults::storedName(defaults::Key::hidesUIWhenMouseExited)};
    store->set(keys[0], platform::PlistValue(60.0));
    store->set(keys[1], platform::PlistValue(int64_t(0)));
    store->set(keys[2], platform::PlistValue(true));
    struct Restore {
        std::shared_ptr<platform::UserDefaults> store;
        std::vector<std::string> keys;
        ~Restore() {
            for (const auto& k : keys) store->removeObject(k);
        }
    } restore{store, keys};
    auto lower = view->lowerView.lock();
    ASSERT_TRUE(lower);
    auto moveTo = [&](platform::Point p) {
        const auto at = onScreen(*window->platformWindow(), p);
        xdotool("mousemove " + std::to_string(at.first) + " " + std::to_string(at.second));
    };
    moveTo({300, 170});
    pump(0.2);
    moveTo({320, 180});
    ASSERT_TRUE(runUntil([&] { return !lower->isHidden(); }, 10)) << "the controls did not show";
    EXPECT_FALSE(platform::Cursor::isHidden());
    pump(0.5);

    xdotool("click 1");
    ASSERT_TRUE(runUntil([&] { return view->isUIHidden(); }, 5)) << "a single click did not hide the controls";
    EXPECT_TRUE(runUntil([] { return platform::Cursor::isHidden(); }, 5)) << "the pointer stays over the picture";

    moveTo({330, 190});
    ASSERT_TRUE(runUntil([&] { return !lower->isHidden(); }, 10)) << "moving the pointer did not bring the controls back";
    EXPECT_TRUE(runUntil([] { return !platform::Cursor::isHidden(); }, 5)) << "the pointer did not come back";
    pump(0.5);

    // Out of the window, well away from it.
    moveTo({-200, -200});
    EXPECT_TRUE(runUntil([&] { return view->isUIHidden(); }, 5)) << "leaving the window did not hide the controls";
    document->close();
    pump(0.3);
}

namespace {

// What the picture's place of a window shows, grabbed until it matches `expected` (a PSNR of 30 dB or more) or ten
// seconds have passed, with the controls, tool tip and messages kept off the picture; the PSNR of the last grab.
double grabPictureUntilItShows(const std::filesystem::path& folder, const std::string& display,
                               PlayerWindowImpl& window, const std::filesystem::path& expected,
                               const std::function<void(double)>& pump,
                               const std::function<std::pair<int, int>(platform::Point)>& onScreen) {
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(window.playerView());
    auto view = bridge ? bridge->playerView() : nullptr;
    if (!view) return -1;
    run("xdotool mousemove 5 5");
    view->setPreventsShowUI(true);
    window.playerView()->hideSeekToolTip();
    window.playerLayer()->user()->container()->setHidden(true);
    auto videoRect = window.playerView()->videoRectInWindow();
    if (!videoRect) return -1;
    const auto topLeft = onScreen({videoRect->minX(), videoRect->maxY()});
    const std::string size = std::to_string(int(std::lround(videoRect->width()))) + "x" +
                             std::to_string(int(std::lround(videoRect->height())));
    const auto shot = folder / "picture-shown.png";
    double shown = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        window.platformWindow()->viewNeedsDisplay(*view, view->bounds());
        pump(0.3);
        run("ffmpeg -nostdin -loglevel error -y -f x11grab -draw_mouse 0 -video_size " + size + " -i " + display + "+" +
            std::to_string(topLeft.first) + "," + std::to_string(topLeft.second) + " -frames:v 1 '" + shot.string() +
            "'");
        shown = psnr(shot, expected);
    } while (shown < 30 && std::chrono::steady_clock::now() < deadline);
    view->setPreventsShowUI(false);
    window.playerLayer()->user()->container()->setHidden(false);
    return shown;
}

}  // namespace

// With "Play when opened" off a film opens paused on its first picture, whichever renderer the preferences choose and
// on the second back end a codec binding sends it to: the picture's place shows the film's frame at 0 s, not black,
// and the film neither plays nor moves; a seek made while it stays paused shows the picture of the new place.
TEST_F(WindowOnScreen, AFilmOpenedPausedShowsItsFirstPicture) {
    auto store = platform::UserDefaults::standard();
    const auto autoPlay = defaults::storedName(defaults::Key::autoPlay);
    const auto restores = defaults::storedName(defaults::Key::restoresLastPlayTime);
    const auto renderer = defaults::storedName(defaults::Key::rendererMode);
    const auto bindings = defaults::storedName(defaults::Key::codecBindings);
    struct Restore {
        std::shared_ptr<platform::UserDefaults> store;
        std::vector<std::string> keys;
        ~Restore() {
            for (const auto& key : keys) store->removeObject(key);
        }
    } restore{store, {autoPlay, restores, renderer, bindings}};
    store->set(autoPlay, platform::PlistValue(false));
    // No saved place to go back to: the film opens where it begins.
    store->set(restores, platform::PlistValue(false));

    const auto first = *folder / "first-picture.png";
    run("ffmpeg -nostdin -loglevel error -y -i '" + fixturePath->string() + "' -frames:v 1 '" + first.string() + "'");
    ASSERT_TRUE(std::filesystem::exists(first)) << "ffmpeg could not take the fixture's first frame";
    const auto at6 = *folder / "paused-at6.png";
    run("ffmpeg -nostdin -loglevel error -y -ss 6.0 -i '" + fixturePath->string() + "' -frames:v 1 '" + at6.string() +
        "'");
    ASSERT_TRUE(std::filesystem::exists(at6)) << "ffmpeg could not take the fixture's frame at 6 s";

    struct Case {
        const char* name;
        RendererMode mode;
        bool secondBackEnd;
    };
    const Case cases[] = {
        {"automatic renderer", RendererMode::automatic, false},
        {"display-link renderer", RendererMode::displayLink, false},
        {"synchronizer renderer", RendererMode::synchronizer, false},
        {"second back end", RendererMode::automatic, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& d : DocumentController::shared()->documents()) d->close();
        pump(0.3);
        store->set(renderer, platform::PlistValue(int64_t(c.mode)));
        if (c.secondBackEnd)
            store->set(bindings, platform::PlistValue(platform::PlistDictionary{
                                     {"h264", platform::PlistValue(std::string("qt"))},
                                     {"aac", platform::PlistValue(std::string("qt"))}}));
        else
            store->removeObject(bindings);
        std::shared_ptr<tavren::Document> document;
        std::shared_ptr<PlayerWindowImpl> window;
        ASSERT_TRUE(open(*fixturePath, document, window, [&] {
            return document->mediaState() == tavren::Document::MediaState::readyToPlay && window->videoTrack();
        })) << "the fixture did not open in a shown player window";
        EXPECT_EQ(bool(std::dynamic_pointer_cast<QTPlayer>(document->player()->impl())), c.secondBackEnd);
        ASSERT_TRUE(runUntil([&] { return window->platformWindow()->frame().size.width == 640; }, 10));

        const double shown = grabPictureUntilItShows(*folder, *display, *window, first, pump,
                                                     [&](platform::Point p) { return onScreen(*window->platformWindow(), p); });
        EXPECT_GE(shown, 30) << "the window does not show the film's first picture (PSNR " << shown << " dB)";
        EXPECT_FALSE(document->player()->isPlaying());
        EXPECT_LT(document->player()->currentTime(), 0.1);

        // A seek while it stays paused shows the picture of the new place.
        document->seekToAbsoluteTime(6.0, SeekPrecision::msec);
        ASSERT_TRUE(runUntil([&] { return std::abs(document->player()->currentTime() - 6.0) < 0.05; }, 10));
        const double sought = grabPictureUntilItShows(*folder, *display, *window, at6, pump,
                                                      [&](platform::Point p) { return onScreen(*window->platformWindow(), p); });
        EXPECT_GE(sought, 30) << "the window does not show the picture at 6 s after a paused seek (PSNR " << sought
                              << " dB)";
        EXPECT_FALSE(document->player()->isPlaying());
        document->close();
        pump(0.3);
    }
}

// With "Play when opened" off the playlist's next item opens paused too, on its own first picture: the window shows
// the second film's frame at 0 s, not black and not the first film's last picture.
TEST_F(WindowOnScreen, TheNextItemOfAPlaylistOpensPausedOnItsFirstPicture) {
    for (auto& d : DocumentController::shared()->documents()) d->close();
    pump(0.3);
    auto store = platform::UserDefaults::standard();
    const auto autoPlay = defaults::storedName(defaults::Key::autoPlay);
    const auto restores = defaults::storedName(defaults::Key::restoresLastPlayTime);
    struct Restore {
        std::shared_ptr<platform::UserDefaults> store;
        std::vector<std::string> keys;
        ~Restore() {
            for (const auto& key : keys) store->removeObject(key);
        }
    } restore{store, {autoPlay, restores}};
    store->set(autoPlay, platform::PlistValue(false));
    store->set(restores, platform::PlistValue(false));
    const auto second = makeClip(*folder, "bars-640x360-4s.mp4", "smptebars=size=640x360", 4);
    ASSERT_TRUE(std::filesystem::exists(second)) << "ffmpeg could not make the second film";
    const auto first = *folder / "next-item-first.png";
    run("ffmpeg -nostdin -loglevel error -y -i '" + second.string() + "' -frames:v 1 '" + first.string() + "'");
    ASSERT_TRUE(std::filesystem::exists(first)) << "ffmpeg could not take the second film's first frame";

    DocumentController::shared()->openMediaURLs({platform::URL::fileURL(*fixturePath), platform::URL::fileURL(second)});
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    ASSERT_TRUE(runUntil([&] {
        const auto& documents = DocumentController::shared()->documents();
        if (documents.size() != 1) return false;
        document = documents.front();
        auto windows = document->playerWindows();
        window = windows.empty() ? nullptr : std::dynamic_pointer_cast<PlayerWindowImpl>(windows.front());
        return window && window->window()->isVisible() &&
               document->mediaState() == tavren::Document::MediaState::readyToPlay && window->videoTrack();
    }, 30)) << "the playlist did not open in a shown player window";
    ASSERT_EQ(document->playlist()->items().size(), 2u);
    ASSERT_TRUE(runUntil([&] { return window->platformWindow()->frame().size.width == 640; }, 10));

    document->openNext(nullptr);
    ASSERT_TRUE(runUntil([&] {
        auto item = document->playlist()->currentItem();
        auto windows = document->playerWindows();
        window = windows.empty() ? nullptr : std::dynamic_pointer_cast<PlayerWindowImpl>(windows.front());
        return item && item->url().path() == second.string() && window &&
               document->mediaState() == tavren::Document::MediaState::readyToPlay && window->videoTrack();
    }, 30)) << "the next item did not open";
    const double shown = grabPictureUntilItShows(*folder, *display, *window, first, pump,
                                                 [&](platform::Point p) { return onScreen(*window->platformWindow(), p); });
    EXPECT_GE(shown, 30) << "the window does not show the next item's first picture (PSNR " << shown << " dB)";
    EXPECT_FALSE(document->player()->isPlaying());
    document->close();
    pump(0.3);
}

// Over a playing film, as a person finds it on the X display alone: with the controls gone from over the resting
// pointer, the pointer brought straight onto the seek bar's place brings them back and shows the time tip under it,
// with its thumbnail (the pointer was inside the bar before the bar showed).
TEST_F(WindowOnScreen, ThePointerBroughtStraightOntoTheSeekBarShowsTheTimeTip) {
    ASSERT_TRUE(application && *application);
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    for (auto& d : DocumentController::shared()->documents()) d->close();
    pump(0.3);
    auto store = platform::UserDefaults::standard();
    store->set(defaults::storedName(defaults::Key::autoPlay), platform::PlistValue(true));
    // The controls leave a second after the pointer stops (whatever an earlier case left set), at first.
    const auto hideAfter = defaults::storedName(defaults::Key::autohideUIInterval);
    store->set(hideAfter, platform::PlistValue(1.0));
    const std::shared_ptr<void> restore(nullptr, [&](void*) { store->removeObject(hideAfter); });
    ASSERT_TRUE(open(*fixturePath, document, window, [&] { return document->isPlaying() && window->videoTrack(); }));
    auto view = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView())->playerView();
    auto slider = view->seekSlider.lock();
    ASSERT_TRUE(slider);
    auto tip = slider->toolTipView();
    auto platformWindow = window->platformWindow();
    // The film's thumbnails (made at a low priority: on a loaded machine they take a while), for the tip to show.
    ASSERT_TRUE(runUntil([&] { return !tip->thumbnails().empty(); }, 60)) << "no thumbnails were made";
    // The pointer rests on the picture: the controls come, then leave.
    const auto centre = onScreen(*platformWindow, {platformWindow->frame().width() / 2, platformWindow->frame().height() / 2});
    for (int step = 0; step < 3; ++step) {
        xdotool("mousemove " + std::to_string(centre.first + step * 5) + " " + std::to_string(centre.second));
        pump(0.2);
    }
    ASSERT_TRUE(runUntil([&] { return !view->isUIHidden(); }, 5)) << "the controls did not show";
    pump(0.3);
    // Where the bar stands while shown.
    const Rect bar = slider->convertRectToView(slider->bounds(), nullptr);
    ASSERT_TRUE(runUntil([&] { return view->isUIHidden(); }, 15)) << "the controls did not hide";
    // From now on they stay while the pointer rests.
    store->set(hideAfter, platform::PlistValue(60.0));
    for (int step = 0; step < 4; ++step) {
        auto at = onScreen(*platformWindow, {bar.midX() + step * 3, bar.midY()});
        xdotool("mousemove " + std::to_string(at.first) + " " + std::to_string(at.second));
        pump(0.15);
    }
    EXPECT_TRUE(runUntil([&] { return !view->isUIHidden(); }, 5)) << "the controls did not come back";
    EXPECT_TRUE(runUntil([&] { return !tip->isHidden() && tip->alphaValue() > 0.9 && !tip->text().empty(); }, 5))
        << "no time tip over the seek bar";
    // With the thumbnail of the film at that time in it.
    EXPECT_TRUE(runUntil([&] { return tip->thumbnail() && !tip->thumbnailBox().isEmpty(); }, 5)) << "the tip shows no thumbnail";
    document->close();
    pump(0.3);
}

// A film of four coloured quadrants, turned and mirrored from the keys, the Video menu and the video panel's
// controls: the screen shows the quadrants where ffmpeg's hflip, vflip and transpose put them, in a window of the
// turned shape. Without a film the items are disabled and their keys change nothing.
TEST_F(WindowOnScreen, PictureTransformsShowTheQuadrantsWhereFfmpegPutsThem) {
    ASSERT_TRUE(application && *application);
    auto store = platform::UserDefaults::standard();
    store->set(defaults::storedName(defaults::Key::autoPlay), platform::PlistValue(false));
    store->set(defaults::storedName(defaults::Key::animatesWindowResize), platform::PlistValue(false));
    struct Restore {
        std::shared_ptr<platform::UserDefaults> store;
        ~Restore() { store->removeObject(defaults::storedName(defaults::Key::animatesWindowResize)); }
    } restore{store};
    for (auto& d : DocumentController::shared()->documents()) d->close();
    pump(0.3);
    const auto film = *folder / "quadrants.mp4";
    const std::string quadrants =
        "color=c=red:s=480x270:r=25:d=4,drawbox=x=240:y=0:w=240:h=135:color=lime:t=fill,"
        "drawbox=x=0:y=135:w=240:h=135:color=blue:t=fill,drawbox=x=240:y=135:w=240:h=135:color=yellow:t=fill";
    run("ffmpeg -nostdin -loglevel error -y -f lavfi -i '" + quadrants +
        "' -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + film.string() + "'");
    ASSERT_TRUE(std::filesystem::exists(film)) << "ffmpeg could not make the film";

    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    ASSERT_TRUE(open(film, document, window, [&] {
        return document->mediaState() == tavren::Document::MediaState::readyToPlay && window->videoTrack();
    })) << "the film did not open in a shown player window";
    auto platformWindow = window->platformWindow();
    ASSERT_TRUE(runUntil([&] { return platformWindow->frame().size.width == 480; }, 10));
    auto view = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView())->playerView();
    std::string xid = run("xdotool search --pid " + std::to_string(::getpid()) + " | head -1");
    xid.erase(std::remove_if(xid.begin(), xid.end(), [](char c) { return !std::isdigit(static_cast<unsigned char>(c)); }),
              xid.end());
    ASSERT_FALSE(xid.empty());
    auto mainMenu = std::dynamic_pointer_cast<MainMenu>(platform::Application::shared()->mainMenu());
    ASSERT_TRUE(mainMenu);
    auto videoMenu = mainMenu->videoMenu.lock();
    ASSERT_TRUE(videoMenu);
    auto menuItem = [&](const std::string& action) -> std::shared_ptr<platform::MenuItem> {
        for (auto& item : videoMenu->items())
            if (item->action() == action) return item;
        return nullptr;
    };

    // The picture on screen (no controls, no message) against a reference made by ffmpeg at the picture's size.
    const auto reference = [&](const std::string& filter, int w, int h) {
        const auto out = *folder / ("quadrants-" + std::to_string(w) + "x" + std::to_string(h) + "-" +
                                    (filter.empty() ? std::string("plain") : filter) + ".png");
        run("ffmpeg -nostdin -loglevel error -y -i '" + film.string() + "' -frames:v 1 -vf '" +
            (filter.empty() ? std::string() : filter + ",") + "scale=" + std::to_string(w) + ":" + std::to_string(h) +
            "' '" + out.string() + "'");
        return out;
    };
    const auto shownMatches = [&](const std::string& filter, const std::string& name, double* other) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        double best = -1;
        do {
            xdotool("mousemove 5 5");
            view->setPreventsShowUI(true);
            window->playerLayer()->user()->container()->setHidden(true);
            platformWindow->viewNeedsDisplay(*view, view->bounds());
            pump(0.4);
            auto rect = window->playerView()->videoRectInWindow();
            if (!rect) continue;
            const int w = int(std::lround(rect->width())), h = int(std::lround(rect->height()));
            if (w < 16 || h < 16) continue;
            const auto topLeft = onScreen(*platformWindow, {rect->minX(), rect->maxY()});
            const auto shot = *folder / (name + ".png");
            run("ffmpeg -nostdin -loglevel error -y -f x11grab -draw_mouse 0 -video_size " + std::to_string(w) + "x" +
                std::to_string(h) + " -i " + *display + "+" + std::to_string(topLeft.first) + "," +
                std::to_string(topLeft.second) + " -frames:v 1 '" + shot.string() + "'");
            best = psnr(shot, reference(filter, w, h));
            if (other) *other = psnr(shot, reference("", w, h));
        } while (best < 30 && std::chrono::steady_clock::now() < deadline);
        return best;
    };
    // Back to the plain picture at its actual size.
    const auto revert = [&] {
        ASSERT_TRUE(platform::Application::shared()->sendAction("revertTransform:", nullptr, menuItem("revertTransform:").get()));
        ASSERT_TRUE(platform::Application::shared()->sendAction("sizeToActualSize:", nullptr, nullptr));
        ASSERT_TRUE(runUntil([&] { return platformWindow->frame().size == platform::Size{480, 270}; }, 10));
        ASSERT_EQ(window->playerLayer()->video()->transform(), platform::AffineTransform::identity());
    };
    ASSERT_GE(shownMatches("", "plain", nullptr), 30) << "the plain film is not on screen";

    struct Case {
        std::string action, keys, filter;
        bool turns;
        long segment;  // of the video panel's rotate (true) or flip (false) control
    };
    const std::vector<Case> cases{
        {"flipHorizontal:", "ctrl+shift+h", "hflip", false, 0},
        {"flipVertical:", "ctrl+shift+v", "vflip", false, 1},
        {"rotateRight:", "ctrl+shift+r", "transpose=clock", true, 1},
        {"rotateLeft:", "ctrl+shift+l", "transpose=cclock", true, 0},
    };
    for (const auto& c : cases) {
        for (const std::string route : {"key", "menu", "panel"}) {
            SCOPED_TRACE(c.action + " from the " + route);
            revert();
            if (route == "key") {
                xdotool("key --window " + xid + " " + c.keys);
            } else if (route == "menu") {
                auto item = menuItem(c.action);
                ASSERT_TRUE(item);
                ASSERT_TRUE(platform::Application::shared()->sendAction(item->action(), nullptr, item.get()));
            } else {
                auto control = std::make_shared<platform::SegmentedControl>();
                control->setSegmentCount(2);
                control->setSelectedSegment(c.segment);
                auto action = TransformCellView::segmentAction(control.get(), c.turns);
                ASSERT_EQ(action, c.action);
                ASSERT_TRUE(platform::Application::shared()->sendAction(*action, nullptr, control.get()));
            }
            if (c.turns) {
                EXPECT_TRUE(runUntil([&] { return platformWindow->frame().size.height > platformWindow->frame().size.width; }, 10))
                    << "the window did not take the turned shape: " << platformWindow->frame().size.width << "x"
                    << platformWindow->frame().size.height;
            } else {
                EXPECT_EQ(platformWindow->frame().size.width, 480);
            }
            double plain = 0;
            const double shown = shownMatches(c.filter, "turned", &plain);
            EXPECT_GE(shown, 30) << "the screen does not show ffmpeg's " << c.filter;
            EXPECT_LT(plain, shown - 5) << "the plain picture matches as well";
        }
    }
    revert();
    document->close();
    pump(0.3);

    // No film: the items are disabled and their keys leave the empty window as it is.
    auto empty = DocumentController::shared()->openUntitledDocument();
    ASSERT_TRUE(empty);
    empty->makeWindowControllers();
    empty->showWindows();
    std::shared_ptr<PlayerWindowImpl> emptyWindow;
    ASSERT_TRUE(runUntil([&] {
        auto windows = empty->playerWindows();
        emptyWindow = windows.empty() ? nullptr : std::dynamic_pointer_cast<PlayerWindowImpl>(windows.front());
        return emptyWindow && emptyWindow->window()->isVisible();
    }, 10));
    pump(0.5);
    const Rect before = emptyWindow->platformWindow()->frame();
    const auto transformBefore = emptyWindow->playerLayer()->video()->transform();
    for (const auto& c : cases) {
        auto item = menuItem(c.action);
        ASSERT_TRUE(item);
        EXPECT_FALSE(platform::Menu::validate(*item)) << c.action << " is enabled without a film";
    }
    std::string emptyXid = run("xdotool search --pid " + std::to_string(::getpid()) + " | head -1");
    emptyXid.erase(std::remove_if(emptyXid.begin(), emptyXid.end(),
                                  [](char ch) { return !std::isdigit(static_cast<unsigned char>(ch)); }),
                   emptyXid.end());
    for (const auto& c : cases) xdotool("key --window " + emptyXid + " " + c.keys);
    pump(1.0);
    EXPECT_EQ(emptyWindow->platformWindow()->frame(), before);
    EXPECT_EQ(emptyWindow->playerLayer()->video()->transform(), transformBefore);
    empty->close();
    pump(0.3);
}

namespace {

// An item's title as the model draws it: its pixels (red, green, blue, alpha, unpremultiplied) on one line as high
// as its text or its tallest picture.
struct ModelTitle {
    int width = 0, height = 0;
    std::vector<platform::Color> pixels;
};

ModelTitle modelTitle(const platform::AttributedString& text) {
    ModelTitle title;
    double height = std::ceil(platform::measureText(text).height);
    for (size_t i = 0; i < text.length(); ++i)
        if (auto image = text.attributeAs<platform::Image>(platform::TextAttribute::attachment, i))
            height = std::max(height, std::ceil(image->size().height));
    title.width = std::max(1, int(std::ceil(platform::lineWidthWithAttachments(text))));
    title.height = std::max(1, int(height));
    platform::ImageContext context(title.width, title.height, false, 1);
    {
        platform::CurrentGraphicsContext current(context);
        platform::drawTextInRect(context, text, {0, 0, double(title.width), double(title.height)},
                                 platform::TextAlignment::left);
    }
    for (int y = 0; y < title.height; ++y)
        for (int x = 0; x < title.width; ++x) title.pixels.push_back(context.pixel(x, y));
    return title;
}

// Where in a grabbed row (RGB, top row first) the model's title stands, laid over the row's ground (faded as a
// disabled item is): the best place and its mean difference per channel (0 to 255).
struct Found {
    int x = -1, y = -1;
    double difference = 1e9;
};

Found findTitle(const std::string& rgb, int width, int height, const ModelTitle& title, double opacity) {
    Found best;
    auto at = [&](int x, int y, int c) { return int(static_cast<unsigned char>(rgb[(size_t(y) * width + x) * 3 + c])); };
    // The ground: the row's colour near its right end, where no title reaches.
    const int groundX = width - 3, groundY = height / 2;
    const double ground[3] = {double(at(groundX, groundY, 0)), double(at(groundX, groundY, 1)),
                              double(at(groundX, groundY, 2))};
    std::vector<double> expected;
    for (const auto& p : title.pixels) {
        const double a = p.alpha * opacity;
        expected.push_back(ground[0] * (1 - a) + p.red * 255 * a);
        expected.push_back(ground[1] * (1 - a) + p.green * 255 * a);
        expected.push_back(ground[2] * (1 - a) + p.blue * 255 * a);
    }
    for (int oy = 0; oy + title.height <= height; ++oy)
        for (int ox = 0; ox + title.width <= width; ++ox) {
            double sum = 0;
            for (int y = 0; y < title.height && sum < best.difference * title.width * title.height * 3; ++y)
                for (int x = 0; x < title.width; ++x)
                    for (int c = 0; c < 3; ++c)
                        sum += std::abs(at(ox + x, oy + y, c) - expected[(size_t(y) * title.width + x) * 3 + c]);
            const double mean = sum / (title.width * title.height * 3.0);
            if (mean < best.difference) best = {ox, oy, mean};
        }
    return best;
}

int yellowPixels(const std::string& rgb) {
    int count = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        const int r = static_cast<unsigned char>(rgb[i]), g = static_cast<unsigned char>(rgb[i + 1]),
                  b = static_cast<unsigned char>(rgb[i + 2]);
        if (r > 200 && g > 200 && b < 90) ++count;
    }
    return count;
}

// Calls `look` on the main queue every 0.1 s until it answers true or 20 s pass, then `finish` once; the polling
// owns what it uses, so it may outlive the caller's wait.
std::shared_ptr<bool> pollUntil(std::function<bool()> look, std::function<void()> finish) {
    auto seen = std::make_shared<bool>(false);
    auto poll = std::make_shared<std::function<void()>>();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    *poll = [seen, poll, look, finish, deadline] {
        if (look()) {
            *seen = true;
            finish();
            *poll = nullptr;  // the cycle through the block ends here
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            finish();
            *poll = nullptr;
            return;
        }
        platform::DispatchQueue::main()->asyncAfter(0.1, [poll] { if (*poll) (*poll)(); });
    };
    platform::DispatchQueue::main()->asyncAfter(0.1, [poll] { if (*poll) (*poll)(); });
    return seen;
}

// Pops a menu up over a view through the host and calls `look` with what it shows until `look` answers true (then
// the menu closes) or 20 s pass; whether it did. A menu closed at once (the window it stands over still taking the
// focus the desktop gave it) is popped up again.
bool whileShown(platform::Menu& menu, const std::shared_ptr<platform::View>& view, platform::Point at,
                const std::function<bool(const platform::QtHost::ShownMenu&)>& look) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        auto seen = pollUntil([look] {
            auto shown = platform::QtHost::shownMenu();
            return shown && look(*shown);
        }, [] { platform::QtHost::closeShownMenu(); });
        menu.popUpMenuPositioningItem(nullptr, at, view);
        if (*seen) return true;
        testsupport::runEventsUntil([] { return false; }, 0.2, {}, std::chrono::milliseconds(5));
    }
    return false;
}

// The same through a file panel: `act` is called with the running panel until it answers true, or 20 s pass (then
// the panel is cancelled); the panel's end is waited for.
bool whilePanelShown(const std::function<void()>& open,
                     const std::function<bool(const platform::QtHost::ShownFilePanel&)>& act) {
    auto done = std::make_shared<bool>(false);
    auto acted = std::make_shared<bool>(false);
    // Acted on until it goes (a panel still reading its folder may not take the first press of its button).
    auto seen = pollUntil([act, acted] {
        auto shown = platform::QtHost::shownFilePanel();
        if (!shown) return *acted;
        *acted = act(*shown) || *acted;
        return false;
    }, [done] {
        *done = true;
        platform::QtHost::cancelShownFilePanel();  // one still up after 20 s
    });
    open();
    testsupport::runEventsUntil([&] { return *done && !platform::QtHost::shownFilePanel(); }, 30, {},
                                std::chrono::milliseconds(5));
    if (!*seen) platform::QtHost::cancelShownFilePanel();
    return *seen;
}

}  // namespace

// The Video menu as the host draws it: the track item with its video icon and its codec and size badges, the size
// line centred over its items, the aspect ratio's value boxed while it is the film's own and boxed in yellow once
// another ratio is chosen; each title found in the grab as the model draws it.
TEST_F(WindowOnScreen, TheVideoMenuDrawsItsIconBadgesCentredLineAndAChangedValueBoxedApart) {
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    std::shared_ptr<VideoMenu> videoMenu;
    std::shared_ptr<platform::MenuItem> aspect;
    openForTheVideoMenu(document, window, videoMenu, aspect);
    if (HasFatalFailure()) return;
    auto view = window->platformWindow()->contentView();
    struct Row {
        std::string rgb;
        platform::QtHost::ShownMenuItem at;
    };
    auto grabRow = [&](const platform::QtHost::ShownMenu& menu, const platform::QtHost::ShownMenuItem& item,
                       const std::string& name) {
        return Row{grabScreen(*display, menu.x + item.x, menu.y + item.y, item.width, item.height, *folder / name,
                              "rgb24"),
                   item};
    };
    auto titled = [](const platform::MenuItem* item) { return item && item->attributedTitle(); };
    auto centred = [](const platform::MenuItem* item) {
        if (!item || !item->attributedTitle() || item->attributedTitle()->empty()) return false;
        auto paragraph = item->attributedTitle()->attributeAs<platform::ParagraphStyle>(
            platform::TextAttribute::paragraphStyle, 0);
        return paragraph && paragraph->alignment == platform::TextAlignment::center;
    };
    auto findRow = [&](const Row& row) {
        const ModelTitle title = modelTitle(*row.at.item->attributedTitle());
        return findTitle(row.rgb, row.at.width, row.at.height, title, row.at.enabled ? 1.0 : 0.45);
    };
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "another ratio" : "the film's ratio");
        videoMenu->update();
        Found track, line, ratio;
        std::string ratioRow;
        int lineWidth = 0, lineTitle = 0;
        int looks = 0;
        size_t shownItems = 0;
        const bool seen = whileShown(*videoMenu, view, {20, 340}, [&](const platform::QtHost::ShownMenu& menu) {
            ++looks;
            shownItems = menu.items.size();
            const platform::QtHost::ShownMenuItem *trackItem = nullptr, *lineItem = nullptr, *ratioItem = nullptr;
            for (const auto& i : menu.items) {
                if (!titled(i.item)) continue;
                if (!trackItem && i.item->title().find("h264") != std::string::npos) trackItem = &i;
                if (!lineItem && centred(i.item)) lineItem = &i;
                if (i.item == aspect.get()) ratioItem = &i;
            }
            if (!trackItem || !lineItem || !ratioItem) return false;
            EXPECT_TRUE(platform::hasAttachments(*trackItem->item->attributedTitle()))
                << "the track item's title has no icon or badge";
            const Row trackRow = grabRow(menu, *trackItem, "menu-track.rgb");
            const Row lineRow = grabRow(menu, *lineItem, "menu-size-line.rgb");
            const Row aspectRow = grabRow(menu, *ratioItem, "menu-aspect.rgb");
            track = findRow(trackRow);
            line = findRow(lineRow);
            ratio = findRow(aspectRow);
            ratioRow = aspectRow.rgb;
            lineWidth = lineItem->width;
            lineTitle = modelTitle(*lineItem->item->attributedTitle()).width;
            // A menu still drawing itself is looked at again.
            return track.difference < 12 && line.difference < 12 && ratio.difference < 12;
        });
        EXPECT_TRUE(seen) << "the Video menu's titles were not drawn as the model draws them (track " << track.difference
                          << ", size line " << line.difference << ", aspect ratio " << ratio.difference << "; " << looks
                          << " looks at " << shownItems << " items)";
        // The size line stands in the middle: well right of where left-aligned titles start, with as much room on
        // its right as on its left (the key-equivalent margin aside).
        EXPECT_GT(line.x, track.x + 20) << "the size line is not centred";
        const int leftRoom = line.x - track.x, rightRoom = lineWidth - (line.x + lineTitle);
        EXPECT_LT(std::abs(leftRoom - rightRoom), 24) << "left " << leftRoom << ", right " << rightRoom;
        if (!changed) {
            EXPECT_EQ(yellowPixels(ratioRow), 0) << "the film's own ratio is boxed in yellow";
            std::shared_ptr<platform::MenuItem> wide;
            for (auto& i : aspect->submenu()->items())
                if (i->tag() == 235) wide = i;
            ASSERT_TRUE(wide);
            ASSERT_TRUE(platform::Application::shared()->sendAction("changeAspectRatio:", nullptr, wide.get()));
            pump(0.3);
        } else {
            EXPECT_GT(yellowPixels(ratioRow), 10) << "a ratio other than the film's is not boxed in yellow";
        }
    }
    document->close();
    pump(0.3);
}

// A dark window's menus have light titles, so a menu of them popped up over it stands dark: every title of the
// playlist's menu stands out from its row's ground, as do the main menu's, styled for the desktop's appearance.
TEST_F(WindowOnScreen, MenusPoppedUpOverADarkWindowShowEveryTitle) {
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    std::shared_ptr<VideoMenu> videoMenu;
    std::shared_ptr<platform::MenuItem> aspect;
    openForTheVideoMenu(document, window, videoMenu, aspect);
    if (HasFatalFailure()) return;
    auto view = window->platformWindow()->contentView();
    ASSERT_TRUE(view->effectiveAppearance() && view->effectiveAppearance()->isDark()) << "the window is not dark";
    // How much of a title's label stands out from its row's ground: the share (0 to 100) of the pixels the model
    // inks that are, where the grab shows the label, at least 90 grey levels from the ground.
    auto contrast = [&](const platform::QtHost::ShownMenu& menu, const platform::QtHost::ShownMenuItem& item) {
        const std::string rgb = grabScreen(*display, menu.x + item.x, menu.y + item.y, item.width, item.height,
                                           *folder / "menu-row.rgb", "rgb24");
        if (rgb.size() != size_t(item.width) * item.height * 3) return -1;
        // The label: the title's first words between its icons and badges (a badge's box has colours of its own).
        const platform::AttributedString& whole = *item.item->attributedTitle();
        const std::u16string& text = whole.string();
        const size_t start = std::min(text.size(), text.find_first_not_of(u"\uFFFC "));
        const size_t end = std::min(text.size(), text.find(u'\uFFFC', start));
        if (end <= start) return 100;  // icons and badges only
        const ModelTitle title = modelTitle(whole.substring({start, end - start}));
        const Found at = findTitle(rgb, item.width, item.height, title, 1.0);
        if (at.x < 0) return -1;
        auto grey = [&](int x, int y) {
            const size_t i = (size_t(y) * item.width + x) * 3;
            return (299 * static_cast<unsigned char>(rgb[i]) + 587 * static_cast<unsigned char>(rgb[i + 1]) +
                    114 * static_cast<unsigned char>(rgb[i + 2])) / 1000;
        };
        const int ground = grey(item.width - 3, item.height / 2);
        int ink = 0, seen = 0;
        for (int y = 0; y < title.height; ++y)
            for (int x = 0; x < title.width; ++x) {
                if (title.pixels[size_t(y) * title.width + x].alpha < 0.8) continue;
                ++ink;
                if (std::abs(grey(at.x + x, at.y + y) - ground) >= 90) ++seen;
            }
        return ink ? seen * 100 / ink : -1;
    };
    // The playlist's own menu, made from the dark window's menu styles as a right click on a row makes it.
    auto playerView = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView())->playerView();
    playerView->showPanel(ControlPanelTab::playlist);
    pump(0.3);
    auto entry = playerView->panels().find(ControlPanelTab::playlist);
    ASSERT_NE(entry, playerView->panels().end());
    auto playlistPanel = std::dynamic_pointer_cast<PlaylistPanelView>(entry->second.view);
    ASSERT_TRUE(playlistPanel);
    auto playlistMenu = playlistPanel->playlistMenu();
    ASSERT_TRUE(playlistMenu);
    struct Case {
        const char* name;
        platform::Menu* menu;
    };
    // The main menu's, styled for the desktop's appearance, stay legible on theirs.
    const Case cases[] = {{"playlist menu", playlistMenu.get()},
                          {"aspect-ratio menu", aspect->submenu().get()},
                          {"Video menu", videoMenu.get()}};
    for (const auto& [name, menu] : cases) {
        SCOPED_TRACE(name);
        videoMenu->update();
        std::vector<std::pair<std::string, int>> faint;
        size_t looked = 0;
        const bool seen = whileShown(*menu, view, {20, 340}, [&](const platform::QtHost::ShownMenu& shown) {
            faint.clear();
            looked = 0;
            for (const auto& i : shown.items) {
                if (!i.item || !i.item->attributedTitle() || i.item->attributedTitle()->empty()) continue;
                ++looked;
                // Most of an enabled title's ink stands out (a disabled one is faded, so it is left out).
                if (!i.enabled) continue;
                const int c = contrast(shown, i);
                if (c < 60) faint.emplace_back(i.item->title(), c);
            }
            return looked > 0 && faint.empty();
        });
        std::string names;
        for (const auto& [name, c] : faint) names += " \"" + name + "\" (" + std::to_string(c) + "%)";
        EXPECT_TRUE(seen) << looked << " titles looked at; too faint on their ground:" << names;
    }
    document->close();
    pump(0.3);
}

// The player window's frame has rounded corners: at its very corner the desktop behind it shows, a few pixels in
// the window does (a white film under its title bar).
TEST_F(WindowOnScreen, APlayerWindowsCornerShowsTheDesktopBehindIt) {
    ASSERT_TRUE(application && *application);
    // What stands behind the window: a magenta window over the whole screen, unlike anything the player draws (the
    // bare desktop is black, as the player's own ground may be); the player opens over it.
    auto backdrop = platform::Window::make({0, 0, 1920, 1080}, platform::WindowStyleMask::borderless);
    backdrop->setBackgroundColor(platform::Color::rgb(1, 0, 1, 1));
    backdrop->orderFront();
    struct Closing {
        std::shared_ptr<platform::Window> window;
        ~Closing() { window->close(); }
    } closing{backdrop};
    std::string desktop;
    ASSERT_TRUE(runUntil([&] {
        desktop = grabScreen(*display, 1919, 1079, 1, 1, *folder / "desktop.rgb", "rgb24");
        return desktop == std::string("\xff\x00\xff", 3);
    }, 10)) << "the magenta window behind the player did not show";
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    playWhiteClip(20, document, window);
    if (HasFatalFailure()) return;
    document->togglePlay(nullptr);
    pump(0.5);
    auto platformWindow = window->platformWindow();
    const auto frame = platformWindow->frame();
    struct Case {
        const char* corner;
        platform::Point at;  // the corner, in the window's coordinates (y up)
        int dx, dy;          // towards the window's inside, in X pixels
    };
    const Case cases[] = {
        {"top left", {0, frame.height()}, 1, 1},
        {"top right", {frame.width() - 1, frame.height()}, -1, 1},
        {"bottom left", {0, 1}, 1, -1},
        {"bottom right", {frame.width() - 1, 1}, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.corner);
        const auto corner = onScreen(*platformWindow, c.at);
        std::string outside, inside;
        // The window drawn there first (a film just resized to its window paints a moment later).
        runUntil([&] {
            outside = grabScreen(*display, corner.first, corner.second, 1, 1, *folder / "corner.rgb", "rgb24");
            inside = grabScreen(*display, corner.first + 8 * c.dx, corner.second + 8 * c.dy, 1, 1,
                                *folder / "inside.rgb", "rgb24");
            return inside != desktop;
        }, 10);
        ASSERT_EQ(outside.size(), 3u);
        ASSERT_EQ(desktop.size(), 3u);
        EXPECT_EQ(outside, desktop) << "the window covers its corner";
        EXPECT_NE(inside, desktop) << "the window does not show inside its corner";
    }
    document->close();
    pump(0.3);
}

// File ▸ Open and the playlist's Add choose a folder (its films open, or join the playlist); the external-files
// panel says what it is for and names its button Add.
TEST_F(WindowOnScreen, FileOpenAndThePlaylistsAddTakeAFolderAndTheExternalFilesPanelSaysWhatItAdds) {
    ASSERT_TRUE(application && *application);
    for (auto& d : DocumentController::shared()->documents()) d->close();
    pump(0.3);
    platform::UserDefaults::standard()->set(defaults::storedName(defaults::Key::autoPlay), platform::PlistValue(false));
    const auto first = *folder / "open-folder";
    const auto second = *folder / "add-folder";
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second);
    std::filesystem::copy_file(*fixturePath, first / "first.mp4", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(*fixturePath, second / "second.mp4", std::filesystem::copy_options::overwrite_existing);
    auto app = platform::Application::shared();
    auto choose = [](const std::filesystem::path& path) {
        return [path](const platform::QtHost::ShownFilePanel&) {
            return platform::QtHost::chooseInShownFilePanel(path.string());
        };
    };
    ASSERT_TRUE(whilePanelShown([&] { app->sendAction("openDocument:", nullptr, nullptr); }, choose(first)))
        << "File > Open showed no file panel";
    std::shared_ptr<tavren::Document> document;
    ASSERT_TRUE(runUntil([&] {
        const auto& documents = DocumentController::shared()->documents();
        if (documents.size() != 1) return false;
        document = documents.front();
        const auto& items = document->playlist()->items();
        return items.size() == 1 && !items.front()->resources.empty() &&
               items.front()->resources.front().url.lastPathComponent() == "first.mp4" &&
               !document->playerWindows().empty() && document->playerWindows().front()->window()->isVisible();
    })) << "the chosen folder did not open";
    auto window = document->playerWindows().front();
    window->window()->makeKeyAndOrderFront();
    pump(0.3);
    ASSERT_TRUE(whilePanelShown([&] { app->sendAction("addPlaylistItems:", nullptr, nullptr); }, choose(second)))
        << "the playlist's Add showed no file panel";
    EXPECT_TRUE(runUntil([&] {
        const auto& items = document->playlist()->items();
        return items.size() == 2 && items.back()->resources.front().url.lastPathComponent() == "second.mp4";
    })) << "the chosen folder's film did not join the playlist";
    ASSERT_TRUE(runUntil([&] { return document->hasMedia(); }));
    platform::QtHost::ShownFilePanel external;
    ASSERT_TRUE(whilePanelShown([&] { app->sendAction("addExternalURLs:", nullptr, nullptr); },
                                [&](const platform::QtHost::ShownFilePanel& shown) {
                                    external = shown;
                                    platform::QtHost::cancelShownFilePanel();
                                    return true;
                                }))
        << "the external-files command showed no file panel";
    EXPECT_EQ(external.message, "Choose external files.");
    EXPECT_EQ(external.acceptTitle, "Add");
    // It is a sheet of the player window: it hangs from the bottom of the window's own title bar, centred on the
    // window (the bar stays in sight above it).
    auto impl = std::dynamic_pointer_cast<PlayerWindowImpl>(window);
    ASSERT_TRUE(impl);
    auto view = std::dynamic_pointer_cast<PlayerViewBridge>(impl->playerView())->playerView();
    auto bar = view ? view->titleBar.lock() : nullptr;
    ASSERT_TRUE(bar);
    const auto& frame = window->window()->frame();
    const auto top = onScreen(*window->window(), {frame.width() / 2, frame.height()});
    EXPECT_EQ(external.y, top.second + int(std::lround(bar->frame().height())));
    EXPECT_NEAR(external.x + external.width / 2.0, top.first, 1);
    document->close();
    pump(0.3);
}

// A click on the inspector's media button grows the window at its bottom under a still pointer; once the pointer
// has left, the seek and transport rows are gone from the screen (faded out, as they are whenever the pointer is
// away), not left standing faintly above the panel.
TEST_F(WindowOnScreen, TheInspectorsRowsLeaveWithThePointerAfterAPanelOpens) {
    ASSERT_TRUE(application && *application);
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    playWhiteClip(20, document, window);
    if (HasFatalFailure()) return;
    document->togglePlay(nullptr);
    window->window()->makeKeyAndOrderFront();
    pump(0.3);
    auto app = platform::Application::shared();
    ASSERT_TRUE(app->sendAction("toggleInspectorWindow:", nullptr, nullptr));
    auto inspector = applicationInspector();
    ASSERT_TRUE(inspector && inspector->window());
    auto inspectorWindow = inspector->window();
    ASSERT_TRUE(runUntil([&] { return inspectorWindow->isVisible(); }, 10));
    auto top = inspector->controllerView.lock();
    auto button = inspector->mediaPanelButton.lock();
    ASSERT_TRUE(top && button);
    if (button->isTinted) button->performClick(nullptr);  // an earlier case left the panel open
    ASSERT_TRUE(runUntil([&] { return inspectorWindow->frame().height() == top->frame().height(); }, 10));
    pump(0.3);
    // The media button clicked with the pointer, which then stays on it while the window grows.
    const auto buttonInWindow = button->convertRectToView(button->bounds(), nullptr);
    const auto onButton = onScreen(*inspectorWindow, {buttonInWindow.midX(), buttonInWindow.midY()});
    for (int step = 3; step >= 0; --step) {
        xdotool("mousemove " + std::to_string(onButton.first + step * 6) + " " + std::to_string(onButton.second));
        pump(0.1);
    }
    xdotool("click 1");
    ASSERT_TRUE(runUntil([&] { return button->isTinted && inspectorWindow->frame().height() > top->frame().height() + 40; },
                         10))
        << "the media panel did not open";
    pump(1);  // the window's growth and the panel's fade
    xdotool("mousemove 1900 1060");
    // The rows under the panel bar, on the screen: every pixel the ground's colour once the bars have faded.
    auto prevnext = top->prevnextBar.lock(), playback = top->playbackBar.lock();
    ASSERT_TRUE(prevnext && playback);
    const auto upper = prevnext->convertRectToView(prevnext->bounds(), nullptr);
    const auto lower = playback->convertRectToView(playback->bounds(), nullptr);
    const auto corner = onScreen(*inspectorWindow, {upper.minX(), upper.maxY()});
    const int w = int(std::lround(upper.width())), h = int(std::lround(upper.maxY() - lower.minY()));
    std::string rows;
    int ground = 0, off = 0;
    auto settled = [&] {
        rows = grabScreen(*display, corner.first, corner.second, w, h, *folder / "inspector-rows.gray");
        if (rows.size() != size_t(w) * size_t(h)) return false;
        std::vector<int> counts(256, 0);
        for (char c : rows) ++counts[static_cast<unsigned char>(c)];
        ground = int(std::max_element(counts.begin(), counts.end()) - counts.begin());
        off = 0;
        for (char c : rows) off += std::abs(int(static_cast<unsigned char>(c)) - ground) > 6;
        return off == 0;
    };
    runUntil(settled, 5);
    ASSERT_EQ(rows.size(), size_t(w) * size_t(h));
    // The ground is the inspector's own (the window behind the panel), not the desktop's black.
    EXPECT_GT(ground, 10);
    EXPECT_EQ(off, 0) << "the seek and transport rows still show faintly (" << off << " pixels off the ground "
                      << ground << ")";
    ASSERT_TRUE(app->sendAction("toggleInspectorWindow:", nullptr, nullptr));
    document->close();
    pump(0.3);
}

// Resting on a playlist row whose name is cut shows the whole name in a tip: over a selected row of the focused
// table in the selection's colour, over another row in the panel's tip colour (pixels of the tip on the screen). The
// tip takes no input: a click on it selects the row under it.
TEST_F(WindowOnScreen, APlaylistRowsTipTakesTheSelectionsColoursOverASelectedRow) {
    ASSERT_TRUE(application && *application);
    for (auto& d : DocumentController::shared()->documents()) d->close();
    pump(0.3);
    platform::UserDefaults::standard()->set(defaults::storedName(defaults::Key::autoPlay), platform::PlistValue(false));
    const auto longName = *folder /
        "a film whose name is far too long for the playlist panel of the player window so it is cut in the middle.mp4";
    std::filesystem::copy_file(*fixturePath, longName, std::filesystem::copy_options::overwrite_existing);
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    ASSERT_TRUE(open(longName, document, window, [&] { return document->hasMedia(); }));
    auto platformWindow = window->platformWindow();
    platformWindow->makeKeyAndOrderFront();
    auto playerView = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView())->playerView();
    playerView->showPanel(ControlPanelTab::playlist);
    auto entry = playerView->panels().find(ControlPanelTab::playlist);
    ASSERT_NE(entry, playerView->panels().end());
    auto panel = std::dynamic_pointer_cast<PlaylistPanelView>(entry->second.view);
    ASSERT_TRUE(panel);
    auto table = panel->tableView.lock();
    ASSERT_TRUE(table);
    std::shared_ptr<platform::TextField> field;
    ASSERT_TRUE(runUntil([&] {
        auto cell = table->numberOfRows() > 0
                        ? std::dynamic_pointer_cast<platform::TableCellView>(table->viewAt(0, 0, true))
                        : nullptr;
        field = cell ? cell->textField : nullptr;
        return field && !field->isHiddenOrHasHiddenAncestor() && field->window() == platformWindow;
    }, 10)) << "the playlist panel shows no row";
    pump(0.5);  // the panel's slide
    // The colours as the field's appearance gives them.
    platform::Color selected, other;
    {
        platform::ImageContext scratch(1, 1, false, 1);
        platform::CurrentGraphicsContext current(scratch, field->effectiveAppearance());
        selected = platform::SystemColor::selectedControlColor();
        other = panel->panelStyle->toolTipColors().background;
    }
    struct Case {
        const char* what;
        bool select;
        platform::Color background;
    };
    const Case cases[] = {{"selected row, table focused", true, selected}, {"row not selected", false, other}};
    const auto screenHeight = platform::Screen::screens().front()->frame.height();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Off the field, over the picture: the last tip goes.
        const auto picture = onScreen(*platformWindow, {40, platformWindow->frame().height() / 2});
        for (int step = 0; step < 3; ++step) {
            xdotool("mousemove " + std::to_string(picture.first + step * 5) + " " + std::to_string(picture.second));
            pump(0.1);
        }
        ASSERT_TRUE(runUntil([] { return !platform::expansionToolTips::current(); }, 5)) << "the last tip stayed";
        if (c.select) table->selectRowIndexes(platform::IndexSet::single(0), false);
        else table->deselectAll();
        platformWindow->makeFirstResponder(table);
        ASSERT_EQ(table->selectedRowIndexes().contains(0), c.select);
        const auto inWindow = field->convertRectToView(field->bounds(), nullptr);
        const auto target = onScreen(*platformWindow, {inWindow.midX(), inWindow.midY()});
        std::optional<platform::ExpansionToolTip> tip;
        for (int step = 4; step >= 0 && !tip; --step) {
            xdotool("mousemove " + std::to_string(target.first + step * 5) + " " + std::to_string(target.second));
            runUntil([&] {
                tip = platform::expansionToolTips::current();
                return tip && tip->field.lock() == field;
            }, step == 0 ? 5 : 0.3);
        }
        ASSERT_TRUE(tip && tip->field.lock() == field) << "no tip over the cut name";
        EXPECT_GT(tip->frameInWindow.width(), inWindow.width());
        EXPECT_EQ(tip->frameInWindow.height(), field->frame().height());
        const int x = int(std::lround(tip->screenFrame.minX())) + 1;
        const int y = int(std::lround(screenHeight - tip->screenFrame.maxY())) + 1;
        std::string pixel;
        auto near = [&] {
            pixel = grabScreen(*display, x, y, 1, 1, *folder / "tip.rgb", "rgb24");
            if (pixel.size() != 3) return false;
            const int expected[] = {int(std::lround(c.background.red * 255)), int(std::lround(c.background.green * 255)),
                                    int(std::lround(c.background.blue * 255))};
            for (int i = 0; i < 3; ++i)
                if (std::abs(int(static_cast<unsigned char>(pixel[size_t(i)])) - expected[i]) > 3) return false;
            return true;
        };
        EXPECT_TRUE(runUntil(near, 5)) << "the tip's ground is not the row's colour: "
                                       << (pixel.size() == 3 ? std::to_string(static_cast<unsigned char>(pixel[0])) + "," +
                                                                   std::to_string(static_cast<unsigned char>(pixel[1])) + "," +
                                                                   std::to_string(static_cast<unsigned char>(pixel[2]))
                                                             : std::string("none"));
        if (!c.select) {
            xdotool("click 1");
            EXPECT_TRUE(runUntil([&] { return table->selectedRowIndexes().contains(0); }, 5))
                << "a click on the tip did not reach the row under it";
        }
    }
    xdotool("mousemove 1900 1060");
    document->close();
    pump(0.3);
}
