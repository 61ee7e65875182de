// The product put together behind the application delegate: an open request reaches the document controller through
// DocumentShell, a document (in its player window) opens the fixture on the FFmpeg back end and plays it to the
// default audio device (capture device, virtual clock), quit saves its play time in the media's state file, and a
// later launch's hand-over reaches the same controller.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../../platform/system/tests/SystemTestSupport.h"
#include "application/airplay/tests/support/AirPlayDiagnosticsTestAccess.h"
#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/document/MediaStates.h"
#include "application/engine/playback/AudioDevice.h"
#include "application/engine/playback/FFMovieAudio.h"
#include "application/engine/playback/FFMoviePlayer.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "application/engine/video/FFPlayer.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/engine/qtplayer/QTPlayer.h"
#include "application/foundation/Settings.h"
#include "application/foundation/SupportFolders.h"
#include "application/playlist/MediaItem.h"
#include "application/playlist/Playlist.h"
#include "application/player/Player.h"
#include "application/player/Media.h"
#include "application/media/TrackImpl.h"
#include "application/media/Track.h"
#include "application/shell/AboutWindowController.h"
#include "application/shell/AppDelegate.h"
#include "application/shell/Application.h"
#include "application/shell/NowPlaying.h"
#include "application/window/PlayerViewAdaptor.h"
#include "application/window/PlayerWindowImpl.h"
#include "application/window/view/PlayerView.h"
#include "application/window/view/PlayerViewTitleBar.h"
#include "application/wiring/DocumentShell.h"
#include "application/wiring/ProductApplication.h"
#include "application/menus/MainMenu.h"
#include "application/menus/URLMenuItems.h"
#include "application/foundation/LocalizedTitles.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Panels.h"
#include "application/wiring/ProductWiring.h"
#include "application/wiring/SubtitleOverlay.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/Window.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/QtSupport.h"
#include "platform/system/RecentlyUsed.h"
#include "platform/graphics/RecordingContext.h"
#include "platform/testsupport/LoopbackListener.h"
#include "platform/testsupport/TestProcess.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;
using platform::DispatchQueue;

namespace {

class ProductOpenRequests : public testaudio::CaptureFixture {
protected:
    static void SetUpTestSuite() {
        platform::qtsupport::ensureGui();
        systemtests::sharedSessionBus();
    }
    void SetUp() override {
        testaudio::CaptureFixture::SetUp();
        DispatchQueue::setMainThread();
        DispatchQueue::drainMain();
        platform::Screen::setScreens({platform::Screen::make({0, 0, 1920, 1080}, {0, 0, 1920, 1055}, 1, 60)});
        installProductWiring();
        launchProduct();
    }
    // The product as a launch makes it, over the shared document controller of the moment.
    void launchProduct() {
        auto product = makeProductApplication();
        controller = DocumentController::shared();
        documents = product.documents;
        app = product.application;
        delegate = product.delegate;
        app->finishLaunching();
    }
    // The process of a quit product ends (what the main queue still holds runs, then nothing of the run is left) and
    // the next launch makes the product over a new document controller.
    void endRunAndLaunchAgain() {
        DispatchQueue::drainMain();
        for (auto& open : std::vector(controller->documents())) open->close();
        DispatchQueue::drainMain();
        delegate->nowPlaying()->end();
        DocumentController::setShared(std::make_shared<DocumentController>());
        launchProduct();
    }
    void TearDown() override {
        auto open = controller->documents();
        for (auto& document : open) document->close();
        DispatchQueue::drainMain();
        delegate->nowPlaying()->end();
        testaudio::CaptureFixture::TearDown();
    }
    // Moves the virtual clock one audio buffer at a time, running the main queue, until the predicate holds.
    bool runUntil(const std::function<bool()>& predicate, double seconds = 60) {
        return testaudio::runClockUntil(*clock, predicate, seconds);
    }
    struct NowPlayingCase {
        const char* fixture;
        const char* title;  // empty: the window's title, the file's name
        const char* artist;
        const char* album;
    };
    // Opens each file as the desktop would and reads what its media controls are given.
    void expectNowPlaying(const std::vector<NowPlayingCase>& cases, bool onSecondBackEnd) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.fixture);
            const auto media = testsupport::fixture(c.fixture);
            ASSERT_TRUE(std::filesystem::exists(media)) << media;
            delegate->openURLs(*app, {media.string()});
            ASSERT_TRUE(runUntil([&] { return onlyDocument() && onlyDocument()->hasMedia(); }));
            auto document = onlyDocument();
            EXPECT_EQ(bool(std::dynamic_pointer_cast<QTPlayer>(document->player()->impl())), onSecondBackEnd);
            auto windows = document->playerWindows();
            ASSERT_FALSE(windows.empty());
            const auto info = documents->nowPlaying(*windows.front()->window());
            ASSERT_TRUE(info);
            EXPECT_EQ(info->title, *c.title ? std::string(c.title) : document->displayName());
            EXPECT_FALSE(info->title.empty());
            EXPECT_EQ(info->artist, c.artist);
            EXPECT_EQ(info->album, c.album);
            document->close();
            DispatchQueue::drainMain();
            ASSERT_TRUE(runUntil([&] { return controller->documents().empty(); }));
        }
    }
    std::shared_ptr<tavren::Document> onlyDocument() const {
        return controller->documents().size() == 1 ? controller->documents().front() : nullptr;
    }

    std::shared_ptr<DocumentController> controller;
    std::shared_ptr<DocumentShell> documents;
    std::shared_ptr<tavren::Application> app;
    std::shared_ptr<AppDelegate> delegate;
};

double savedPlayTime(const std::filesystem::path& media) {
    const auto state = MediaStates::statePath(MediaStates::stateName(platform::URL::fileURL(media)));
    if (!std::filesystem::exists(state)) return -1;
    const auto file = platform::PropertyListSerialization::readFile(state);
    const auto* playTime = file.find("playTime");
    const auto* seconds = playTime ? playTime->find("seconds") : nullptr;
    if (!seconds) return -1;
    if (auto real = seconds->asReal()) return *real;
    return -1;
}

TEST_F(ProductOpenRequests, AFileOpensPlaysInItsWindowAndQuitSavesItsPlayTime) {
    // A 3 s sine: a play time up to 2 s before the end is one to resume.
    const auto media = testsupport::fixture("playback/sine_1k_3s.flac");
    ASSERT_TRUE(std::filesystem::exists(media)) << media;

    delegate->openURLs(*app, {media.string()});
    ASSERT_TRUE(runUntil([&] {
        auto document = onlyDocument();
        return document && document->hasMedia() && document->player()->currentTime() >= 0.5;
    }));
    auto document = onlyDocument();
    EXPECT_TRUE(document->isPlaying());
    EXPECT_TRUE(documents->isAnyDocumentPlaying());
    // The document's window is the product's player window; sound only: a square of the minimum width that cannot
    // be made wider.
    auto windows = document->playerWindows();
    ASSERT_EQ(windows.size(), 1u);
    auto window = std::dynamic_pointer_cast<PlayerWindowImpl>(windows.front());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->window()->frame().size.width, 360);
    EXPECT_EQ(window->window()->frame().size.height, 360);
    EXPECT_EQ(window->window()->maxSize().width, 360);
    // The sound reached the default device: a 1 kHz sine, not silence.
    const auto rendered = hardware->capturedChannel(0);
    double peak = 0;
    for (float sample : rendered) peak = std::max(peak, std::fabs(static_cast<double>(sample)));
    EXPECT_GT(peak, 0.1);

    // Quit: the play time is read, the player paused and the time written to the media's state file.
    app->terminate();
    EXPECT_FALSE(document->player()->isPlaying());
    const double saved = savedPlayTime(media);
    EXPECT_GE(saved, 0.5);
    EXPECT_LT(saved, 1.0);
}

// The audio page stores a delay for the device a film plays on: the film plays on and its sound takes the device's
// new delay at once (and again when it changes back), on either back end.
TEST_F(ProductOpenRequests, ADelayStoredForTheDeviceInUseReachesThePlayingFilm) {
    const auto bindingsKey = defaults::storedName(defaults::Key::codecBindings);
    for (const bool onSecondBackEnd : {false, true}) {
        SCOPED_TRACE(onSecondBackEnd ? "second back end" : "FFmpeg");
        if (onSecondBackEnd)
            UserDefaults::standard()->set(bindingsKey, platform::PlistValue(platform::PlistDictionary{
                                                           {"flac", platform::PlistValue(std::string("qt"))}}));
        const auto media = testsupport::fixture("playback/sine_1k_3s.flac");
        ASSERT_TRUE(std::filesystem::exists(media)) << media;
        delegate->openURLs(*app, {media.string()});
        ASSERT_TRUE(runUntil([&] {
            auto document = onlyDocument();
            return document && document->hasMedia() && document->isPlaying();
        }));
        auto document = onlyDocument();
        auto engine = std::dynamic_pointer_cast<FFPlayer>(document->player()->impl());
        auto second = std::dynamic_pointer_cast<QTPlayer>(document->player()->impl());
        ASSERT_TRUE(onSecondBackEnd ? bool(second) : bool(engine));
        AudioDevicePtr device = engine ? engine->player()->audio->usingAudioDevice()
                                       : AudioDeviceManager::sharedManager()->systemDefaultDevice();
        ASSERT_TRUE(device);
        auto soundDelay = [&] {
            return engine ? engine->player()->avSyncer->audioDeviceDelay.load() : second->soundDelay();
        };
        EXPECT_NEAR(soundDelay(), 0, 1e-6);

        for (const float delay : {0.4f, 0.0f}) {
            SCOPED_TRACE(delay);
            defaults::AudioDeviceInfo entry;
            entry.identifier = device->identifier();
            entry.channelCount = device->channelCount();
            entry.delay = delay;
            defaults::setAudioDeviceInfo(*UserDefaults::standard(), {entry});
            EXPECT_TRUE(runUntil([&] { return std::abs(soundDelay() - delay) < 1e-6; }, 2));
            EXPECT_TRUE(document->isPlaying());
        }
        document->close();
        DispatchQueue::drainMain();
        ASSERT_TRUE(runUntil([&] { return controller->documents().empty(); }));
    }
    UserDefaults::standard()->set(bindingsKey, platform::PlistValue(platform::PlistDictionary{}));
}

TEST_F(ProductOpenRequests, ALaterLaunchsHandOverReachesTheDocumentController) {
    const auto first = testsupport::fixture("playback/sine_1k_3s.flac");
    const auto second = testsupport::fixture("playback/two_tones_srt.mkv");
    ASSERT_TRUE(std::filesystem::exists(first)) << first;
    ASSERT_TRUE(std::filesystem::exists(second)) << second;
    delegate->openURLs(*app, {first.string()});
    ASSERT_TRUE(runUntil([&] { return onlyDocument() && onlyDocument()->hasMedia(); }));

    // The hand-over arrives on the listener's thread; the files gathered for a fifth of a second then open.
    std::thread([&] { delegate->receiveOpenRequests({second.string()}); }).join();
    const auto secondURL = platform::URL::fileURL(second).absoluteString();
    ASSERT_TRUE(runUntil([&] {
        for (const auto& document : controller->documents()) {
            auto item = document->playlist()->currentItem();
            if (item && item->url().absoluteString() == secondURL && document->hasMedia()) return true;
        }
        return false;
    }));
}

TEST_F(ProductOpenRequests, TheDesktopsMediaControlsGetTheSongsTitleArtistAndAlbum) {
    expectNowPlaying({
        {"media/tagged.mp3", "Loop Song", "The Fixtures", "Loopback Sessions"},
        {"media/tagged.ogg", "", "The Fixtures", "Loopback Sessions"},
        {"playback/sine_1k_3s.flac", "", "", ""},
    }, false);
}

// A command from the desktop's media controls that a program relays from an AirPlay device (known by its name) is
// kept in the AirPlay diagnostics as "RemoteCommand" with the event, once there is a document to act on; the desktop's
// own commands, and commands with no document, leave nothing there. Every command still acts.
TEST_F(ProductOpenRequests, ACommandRelayedFromAnAirPlayDeviceIsKeptInTheAirPlayDiagnostics) {
    auto* bus = systemtests::sharedSessionBus();
    ASSERT_TRUE(bus);
    ASSERT_TRUE(delegate->nowPlaying()->isStarted());
    std::string sender;
    testsupport::runCommand("command -v dbus-send", &sender);
    while (!sender.empty() && std::isspace(static_cast<unsigned char>(sender.back()))) sender.pop_back();
    ASSERT_FALSE(sender.empty()) << "dbus-send is not installed";
    const auto folder = testsupport::makeTempDir("airplay-remote");
    const auto relay = folder / "AirPlayRemote";
    std::filesystem::copy_file(sender, relay);
    std::filesystem::permissions(relay, std::filesystem::perms::owner_all);
    std::mutex mutex;
    std::vector<std::string> lines;
    AirPlayDiagnosticsTestAccess::setLineTap([&](const std::string& line) {
        std::lock_guard lock(mutex);
        if (line.find(" RemoteCommand") != std::string::npos) lines.push_back(line);
    });
    struct Untap {
        ~Untap() { AirPlayDiagnosticsTestAccess::setLineTap({}); }
    } untap;
    auto taken = [&] {
        std::lock_guard lock(mutex);
        auto out = lines;
        lines.clear();
        return out;
    };
    auto call = [&](const std::string& program, const std::string& method, const std::string& args = "") {
        std::string out;
        const int status = systemtests::runServing(
            "DBUS_SESSION_BUS_ADDRESS='" + bus->address() + "' '" + program +
                "' --session --print-reply --dest=org.mpris.MediaPlayer2.tavren /org/mpris/MediaPlayer2 "
                "org.mpris.MediaPlayer2.Player." + method + (args.empty() ? "" : " " + args),
            &out);
        EXPECT_EQ(status, 0) << out;
        DispatchQueue::drainMain();
    };

    // No document: nothing is acted on, nothing kept.
    call(relay.string(), "PlayPause");
    EXPECT_TRUE(taken().empty());

    const auto media = testsupport::fixture("playback/sine_1k_3s.flac");
    ASSERT_TRUE(std::filesystem::exists(media)) << media;
    delegate->openURLs(*app, {media.string()});
    ASSERT_TRUE(runUntil([&] { return onlyDocument() && onlyDocument()->hasMedia() && onlyDocument()->isPlaying(); }));
    auto document = onlyDocument();

    // The desktop's own pause: it acts, and the AirPlay diagnostics keep nothing.
    call(sender, "Pause");
    EXPECT_TRUE(runUntil([&] { return !document->isPlaying(); }, 10));
    EXPECT_TRUE(taken().empty());

    // The relay's commands act and are kept, each with its event.
    struct Case {
        const char* method;
        const char* args;
        bool playingAfter;
    };
    for (const Case& c : {Case{"Play", "", true}, Case{"PlayPause", "", false}, Case{"PlayPause", "", true},
                          Case{"Pause", "", false}, Case{"Seek", "int64:1000000", false}}) {
        SCOPED_TRACE(c.method);
        call(relay.string(), c.method, c.args);
        EXPECT_TRUE(runUntil([&] { return document->isPlaying() == c.playingAfter; }, 10));
        const auto kept = taken();
        ASSERT_EQ(kept.size(), 1u);
        const std::string& line = kept.front();
        // "2025-01-31T13:25:03.123Z RemoteCommand event="RemoteCommandEvent command=Play sender=:1.7 pid=… program=…""
        EXPECT_NE(line.find("Z RemoteCommand event=\"RemoteCommandEvent command=" + std::string(c.method) + " sender=:"),
                  std::string::npos) << line;
        EXPECT_NE(line.find(" program=AirPlayRemote\"\n"), std::string::npos) << line;
    }
}

// The same on the second back end, where a codec binding in the preferences sends these files: its tags reach the
// desktop's media controls by the same rules.
TEST_F(ProductOpenRequests, TheSecondBackEndGivesTheMediaControlsTheSameTitleArtistAndAlbum) {
    const auto bindingsKey = defaults::storedName(defaults::Key::codecBindings);
    UserDefaults::standard()->set(bindingsKey, platform::PlistValue(platform::PlistDictionary{
                                                   {"mp3", platform::PlistValue(std::string("qt"))},
                                                   {"vorbis", platform::PlistValue(std::string("qt"))},
                                                   {"h264", platform::PlistValue(std::string("qt"))}}));
    expectNowPlaying({
        {"media/tagged.mp3", "Loop Song", "The Fixtures", "Loopback Sessions"},
        {"media/tagged.ogg", "", "The Fixtures", "Loopback Sessions"},
        {"media/tagged.mkv", "Loop Film", "The Fixtures", "Loopback Sessions"},
    }, true);
    UserDefaults::standard()->set(bindingsKey, platform::PlistValue(platform::PlistDictionary{}));
}

// The desktop's media controls hear every finished seek: a seek of less than a second made while paused is announced
// to the desktop as a seek to its new position (its clients re-read the position only then).
TEST_F(ProductOpenRequests, APausedSeekOfLessThanASecondIsAnnouncedToTheDesktop) {
    ASSERT_TRUE(testsupport::haveProgram("playerctl")) << "playerctl is not installed (scripts/packages/shell.txt)";
    ASSERT_TRUE(testsupport::haveProgram("dbus-monitor")) << "dbus-monitor is not installed";
    auto* bus = systemtests::sharedSessionBus();
    ASSERT_TRUE(bus);
    ASSERT_TRUE(delegate->nowPlaying()->isStarted());
    const std::string playerctl = "DBUS_SESSION_BUS_ADDRESS='" + bus->address() + "' playerctl --player=tavren ";
    const auto position = [&] {
        std::string out;
        if (systemtests::runServing(playerctl + "position", &out) != 0) return -1.0;
        try { return std::stod(out); } catch (...) { return -1.0; }
    };
    // What the desktop hears: every Seeked signal on the bus, with its position in microseconds.
    const auto folder = testsupport::makeTempDir("seeked");
    const auto log = folder / "monitor.log";
    testsupport::TestProcess monitor;
    ASSERT_TRUE(monitor.start({"dbus-monitor", "--address", bus->address(),
                               "type='signal',interface='org.mpris.MediaPlayer2.Player',member='Seeked'"}, log));
    const auto heard = [&] {
        std::ifstream in(log);
        std::vector<double> positions;
        std::string line;
        bool inSeeked = false;
        while (std::getline(in, line)) {
            if (line.find("member=Seeked") != std::string::npos) inSeeked = true;
            else if (inSeeked && line.find("int64 ") != std::string::npos) {
                positions.push_back(std::stod(line.substr(line.find("int64 ") + 6)) / 1e6);
                inSeeked = false;
            }
        }
        return positions;
    };
    ASSERT_TRUE(testsupport::runUntil([&] { return std::filesystem::exists(log) && std::filesystem::file_size(log) > 0; }, 20));

    const auto media = testsupport::fixture("playback/gop2s_12s.mp4");
    ASSERT_TRUE(std::filesystem::exists(media)) << media;
    delegate->openURLs(*app, {media.string()});
    ASSERT_TRUE(runUntil([&] {
        auto document = onlyDocument();
        return document && document->hasMedia() && document->player()->currentTime() >= 1.2;
    }));
    auto document = onlyDocument();
    auto window = document->playerWindows().front()->window();
    documents->setPlaying(*window, false);
    ASSERT_TRUE(runUntil([&] { return !document->player()->isPlaying(); }));
    const double paused = document->player()->currentTime();
    ASSERT_NEAR(position(), paused, 0.1);
    const auto before = heard().size();

    // Within the whole second the play time shows, a third of a second or more away from where it stands.
    const double shown = std::round(paused);
    const double target = shown + (paused < shown ? 0.35 : -0.35);
    document->seekClamped(target, SeekPrecision::msec);
    ASSERT_TRUE(runUntil([&] { return std::fabs(document->player()->currentTime() - target) < 0.05; }));
    const auto announced = [&] {
        const auto positions = heard();
        for (size_t i = before; i < positions.size(); ++i)
            if (std::fabs(positions[i] - target) < 0.05) return true;
        return false;
    };
    EXPECT_TRUE(testsupport::runUntil(announced, 10, [] { QCoreApplication::processEvents(); }))
        << "no seek to " << target << " s announced (" << heard().size() - before << " other announcements)";
    EXPECT_NEAR(position(), target, 0.05);
    EXPECT_FALSE(document->player()->isPlaying());
    monitor.stop();
}

// What the player window's own title bar shows.
std::string titleBarText(const PlayerWindowImpl& window) {
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(window.playerView());
    auto bar = bridge && bridge->playerView() ? bridge->playerView()->titleBar.lock() : nullptr;
    auto label = bar ? bar->titleLabel.lock() : nullptr;
    return label ? label->stringValue() : std::string("(no title bar)");
}

// A film that opened, then a download cut short after 300 kB (before its index) opened in the same window: the
// window shows the error's sentence under the cut file's name, keeps the item, and neither its title bar nor the
// desktop's media controls go on naming the first film.
TEST_F(ProductOpenRequests, AFailedOpenShowsItsSentenceKeepsTheItemAndDropsTheFirstFilmsTitle) {
    const auto good = testsupport::fixture("media/tagged.mkv");
    const auto cut = testsupport::fixture("media/cut_300k.mp4");
    ASSERT_TRUE(std::filesystem::exists(good)) << good;
    ASSERT_TRUE(std::filesystem::exists(cut)) << cut;

    delegate->openURLs(*app, {good.string()});
    ASSERT_TRUE(runUntil([&] {
        auto document = onlyDocument();
        return document && document->mediaState() == tavren::Document::MediaState::readyToPlay;
    }));
    auto document = onlyDocument();
    auto window = std::dynamic_pointer_cast<PlayerWindowImpl>(document->playerWindows().front());
    ASSERT_TRUE(window);
    const auto platformWindow = window->window();
    EXPECT_EQ(platformWindow->title(), "Loop Film");
    EXPECT_EQ(titleBarText(*window), "Loop Film");
    const auto first = documents->nowPlaying(*platformWindow);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "Loop Film");

    delegate->openURLs(*app, {cut.string()});
    const auto cutURL = platform::URL::fileURL(cut);
    ASSERT_TRUE(runUntil([&] {
        auto item = document->playlist()->currentItem();
        return item && item->url() == cutURL && document->mediaState() == tavren::Document::MediaState::none &&
               !document->lastOpenError().empty();
    }));
    EXPECT_EQ(onlyDocument(), document) << "the file opens in the same window";
    // The error's sentence (the last back end's, as the platform describes it), never a key of the strings tables,
    // under the cut file's name, staying up.
    const std::string error = document->lastOpenError();
    EXPECT_EQ(error.find("OmbrelError."), std::string::npos) << error;
    EXPECT_NE(error.find(' '), std::string::npos) << error;
    auto osd = window->messageOSD();
    ASSERT_TRUE(osd);
    EXPECT_EQ(osd->message, "cut_300k.mp4");
    EXPECT_EQ(osd->submessages, std::vector<std::string>{error});
    // The item stays, the current one.
    ASSERT_EQ(document->playlist()->items().size(), 1u);
    EXPECT_EQ(document->playlist()->currentItem()->url(), cutURL);
    EXPECT_FALSE(document->hasMedia());
    EXPECT_TRUE(document->fileURL().empty());
    // No title of the first film: the window is titled as an empty player, and the media controls have nothing.
    DispatchQueue::drainMain();
    EXPECT_EQ(platformWindow->title(), "Tavren");
    EXPECT_EQ(titleBarText(*window), "Tavren");
    EXPECT_TRUE(platformWindow->representedURL().empty());
    EXPECT_FALSE(documents->nowPlaying(*platformWindow));
}

// The menu item sending the action, anywhere in the menu.
std::pair<std::shared_ptr<platform::Menu>, long> findMenuItem(const std::shared_ptr<platform::Menu>& menu,
                                                            const std::string& action) {
    if (!menu) return {nullptr, -1};
    for (long i = 0; i < menu->numberOfItems(); ++i) {
        auto item = menu->itemAt(i);
        if (item->action() == action) return {menu, i};
        if (auto found = findMenuItem(item->submenu(), action); found.first) return found;
    }
    return {nullptr, -1};
}

// File ▸ New and a launch's file, as the windows' titles and places show them: an empty player alone is titled with
// the application's name; a second, empty one with its document's name, cascaded from the film's window, which keeps
// the film's title; when the film's window closes, the empty window left takes the application's name.
TEST_F(ProductOpenRequests, EveryPlayerWindowIsTitledAndPlacedFromTheMomentItIsMade) {
    MainMenu::load(app);
    auto [menu, index] = findMenuItem(app->mainMenu(), "newDocument:");
    ASSERT_TRUE(menu) << "no New item in the menu bar";
    auto titleOf = [](const std::shared_ptr<tavren::Document>& document) {
        auto windows = document->playerWindows();
        return windows.empty() ? std::string("(no window)") : windows.front()->window()->title();
    };
    menu->performActionForItemAt(index);
    DispatchQueue::drainMain();
    auto empty = onlyDocument();
    ASSERT_TRUE(empty);
    EXPECT_EQ(titleOf(empty), "Tavren");
    empty->close();
    DispatchQueue::drainMain();
    ASSERT_TRUE(controller->documents().empty());

    const auto movie = testsupport::fixture("media/multi.mkv");
    ASSERT_TRUE(std::filesystem::exists(movie)) << movie;
    delegate->openURLs(*app, {movie.string()});
    ASSERT_TRUE(runUntil([&] { return onlyDocument() && onlyDocument()->hasMedia(); }));
    auto film = onlyDocument();
    film->player()->pause();
    const std::string filmTitle = film->player()->media()->title();  // the media's title (the setting's default)
    ASSERT_FALSE(filmTitle.empty());
    EXPECT_TRUE(runUntil([&] { return titleOf(film) == filmTitle; }, 20)) << titleOf(film);
    menu->performActionForItemAt(index);
    DispatchQueue::drainMain();
    ASSERT_EQ(controller->documents().size(), 2u);
    auto second = controller->documents().back();
    ASSERT_NE(second, film);
    EXPECT_FALSE(second->playlist()->name().empty());
    EXPECT_EQ(titleOf(second), second->playlist()->name());
    EXPECT_EQ(titleOf(second), second->displayName());
    EXPECT_EQ(titleOf(film), filmTitle);
    // The new window cascades from the film's: 22 points right of and below its top left, on the screen.
    const auto filmFrame = film->playerWindows().front()->window()->frame();
    const auto secondFrame = second->playerWindows().front()->window()->frame();
    EXPECT_DOUBLE_EQ(secondFrame.minX(), filmFrame.minX() + 22);
    EXPECT_DOUBLE_EQ(secondFrame.maxY(), filmFrame.maxY() - 22);
    const auto visible = platform::Screen::main()->visibleFrame;
    EXPECT_TRUE(visible.contains(secondFrame.origin) && secondFrame.maxX() <= visible.maxX() &&
                secondFrame.maxY() <= visible.maxY());

    film->close();
    DispatchQueue::drainMain();
    ASSERT_EQ(onlyDocument(), second);
    EXPECT_EQ(titleOf(second), "Tavren");
}

TEST_F(ProductOpenRequests, FileOpenFromTheMenuBarRunsTheOpenPanelAndPlaysTheChosenFile) {
    const auto media = testsupport::fixture("playback/sine_1k_3s.flac");
    ASSERT_TRUE(std::filesystem::exists(media)) << media;
    auto panels = std::make_shared<platform::ScriptedPanelPresenter>();
    auto previous = platform::PanelPresenter::current();
    platform::PanelPresenter::set(panels);
    MainMenu::load(app);
    auto [menu, index] = findMenuItem(app->mainMenu(), "openDocument:");
    ASSERT_TRUE(menu) << "no Open… item in the menu bar";
    // The document controller answers from the application's responder chain: the item is enabled.
    EXPECT_TRUE(platform::Menu::validate(*menu->itemAt(index)));

    // Cancelled: nothing opens.
    panels->answerPanel(0);
    menu->performActionForItemAt(index);
    DispatchQueue::drainMain();
    EXPECT_TRUE(controller->documents().empty());
    // Chosen: the file opens in a document and plays.
    panels->answerPanel(1, {media});
    menu->performActionForItemAt(index);
    const bool played = runUntil([&] {
        auto document = onlyDocument();
        return document && document->hasMedia() && document->player()->currentTime() >= 0.2;
    });
    platform::PanelPresenter::set(previous);
    ASSERT_TRUE(played);
    ASSERT_EQ(panels->shown().size(), 2u);
    EXPECT_EQ(panels->shown()[1].kind, "open");
}

}  // namespace

namespace {

// The playlists window never goes full screen: while it is key, the menu's full-screen command is disabled, and
// choosing it anyway leaves the window as it is.
TEST_F(ProductOpenRequests, ThePlaylistsWindowNeverGoesFullScreen) {
    MainMenu::load(app);
    auto [manageMenu, manageIndex] = findMenuItem(app->mainMenu(), "showPlaylistsManageWindow:");
    ASSERT_TRUE(manageMenu) << "no Manage Playlists item in the menu bar";
    manageMenu->performActionForItemAt(manageIndex);
    DispatchQueue::drainMain();
    auto manage = app->keyWindow();
    ASSERT_TRUE(manage && manage->isVisible()) << "the playlists window is not key";
    ASSERT_TRUE(manage->styleMask() & platform::WindowStyleMask::resizable);
    auto [videoMenu, fullScreenIndex] = findMenuItem(app->mainMenu(), "toggleFullScreen:");
    ASSERT_TRUE(videoMenu);
    EXPECT_FALSE(platform::Menu::validate(*videoMenu->itemAt(fullScreenIndex)));
    const auto frame = manage->frame();
    // Sent anyway (a key equivalent, the title bar): it reaches the key window, which stays as it is.
    app->sendAction("toggleFullScreen:", nullptr, nullptr);
    DispatchQueue::drainMain();
    EXPECT_FALSE(manage->isFullScreen());
    EXPECT_EQ(manage->frame().size.width, frame.size.width);
    EXPECT_EQ(manage->frame().size.height, frame.size.height);
    manage->close();
}

TEST_F(ProductOpenRequests, AboutFromTheApplicationMenuShowsTheAboutWindowWithItsCredits) {
    MainMenu::load(app);
    auto [menu, index] = findMenuItem(app->mainMenu(), "showAboutPanel:");
    ASSERT_TRUE(menu) << "no About item in the menu bar";
    EXPECT_TRUE(platform::Menu::validate(*menu->itemAt(index)));
    menu->performActionForItemAt(index);
    DispatchQueue::drainMain();
    auto about = app->aboutWindowController();
    ASSERT_TRUE(about);
    auto window = about->windowIfLoaded();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(about->versionTextField.lock()->stringValue(), tavren::Application::aboutVersionText());
    EXPECT_NE(about->creditsTextView->textStorage().utf8().find("FFmpeg"), std::string::npos);
    // Chosen again: the same window comes forward.
    window->orderOut(nullptr);
    menu->performActionForItemAt(index);
    EXPECT_EQ(app->aboutWindowController(), about);
    EXPECT_TRUE(window->isVisible());
    window->close();
}

}  // namespace
namespace {

// A movie whose video track never gives a picture (its sample description zeroed by the fixture script), opened as
// a user opens it: its sound plays, and the time the window's controls and the desktop's media controls show follows
// it instead of standing at 00:00; then it ends as a file ends.
TEST_F(ProductOpenRequests, ThePlayTimeFollowsTheSoundOfAMovieWhoseVideoGivesNoPicture) {
    const auto media = testsupport::fixture("playback/zeroed_tables.mp4");
    ASSERT_TRUE(std::filesystem::exists(media)) << media;
    delegate->openURLs(*app, {media.string()});
    ASSERT_TRUE(runUntil([&] {
        auto document = onlyDocument();
        return document && document->hasMedia() && document->routedCurrentTime() >= 3.0;
    }));
    auto document = onlyDocument();
    EXPECT_TRUE(document->isPlaying());
    // Before the end (which sets the time to the duration), while the sound plays on.
    ASSERT_TRUE(runUntil([&] { return document->playTime().seconds >= 2.0 || document->didPlayToEndTime(); }, 10));
    ASSERT_FALSE(document->didPlayToEndTime()) << "the controls stood at 00:00 until the end";
    EXPECT_LT(document->playTime().seconds, 11.0);
    const auto info = documents->nowPlaying(*document->playerWindows().front()->window());
    ASSERT_TRUE(info);
    EXPECT_GE(info->position, 2.0);
    EXPECT_TRUE(runUntil([&] { return document->didPlayToEndTime(); }, 30));
}

// What a window asks its host to show again.
// The lines of what plays stand under the film's name once it has opened; a second picture switched on opens its own
// window beside the one the user works in, made key in front of it, and the message names that picture.
TEST_F(ProductOpenRequests, AnOpenShowsTheLinesOfItsTracksAndASecondPictureOpensBesideTheKeyWindow) {
    const auto media = testsupport::fixture("media/two_videos.mkv");
    ASSERT_TRUE(std::filesystem::exists(media)) << "missing fixture " << media;
    delegate->openURLs(*app, {media.string()});
    ASSERT_TRUE(runUntil([&] {
        auto document = onlyDocument();
        return document && document->mediaState() == tavren::Document::MediaState::readyToPlay;
    }));
    auto document = onlyDocument();
    auto windows = document->playerWindows();
    ASSERT_EQ(windows.size(), 1u);
    auto first = windows.front();
    auto osd = first->messageOSD();
    ASSERT_TRUE(osd);
    const std::string check = "\u2714\uFE0E";
    const auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = text.find(check); at != std::string::npos; at = text.find(check, at + 1)) ++n;
        return n;
    };
    std::vector<std::shared_ptr<Track>> videos;
    size_t enabled = 0;
    for (auto& track : document->player()->media()->tracksForURL(platform::URL::fileURL(media))) {
        if (track->isEnabled()) ++enabled;
        if (track->impl()->mediaType() == MediaType::video) videos.push_back(track);
    }
    ASSERT_EQ(videos.size(), 2u);
    ASSERT_EQ(enabled, 2u) << "the first picture and the sound";
    // (The window's size may follow the lines.)
    ASSERT_FALSE(osd->submessages.empty()) << "no lines under the film's name";
    EXPECT_EQ(count(osd->submessages[0]), enabled) << osd->submessages[0];
    EXPECT_EQ(std::count(osd->submessages[0].begin(), osd->submessages[0].end(), '\n'), 1) << osd->submessages[0];
    ASSERT_TRUE(first->window()->isKeyWindow());

    ASSERT_FALSE(videos[1]->isEnabled());
    auto item = platform::MenuItem::make("", "toggleTrackAdditional:", "");
    item->setTag(long(*videos[1]->id()));
    document->perform("toggleTrackAdditional:", item.get());
    ASSERT_TRUE(videos[1]->isEnabled());
    windows = document->playerWindows();
    ASSERT_EQ(windows.size(), 2u);
    auto second = windows[0] == first ? windows[1] : windows[0];
    EXPECT_TRUE(second->window()->isVisible());
    // The further picture's window is made key in front of the first (which keeps its lines).
    EXPECT_TRUE(second->window()->isKeyWindow()) << "the second picture's window was left behind";
    EXPECT_FALSE(first->window()->isKeyWindow());
    // The line of the picture switched on, alone, with its check mark.
    ASSERT_FALSE(osd->submessages.empty());
    EXPECT_EQ(count(osd->submessages[0]), 1u) << osd->submessages[0];
    EXPECT_EQ(osd->submessages[0].find('\n'), std::string::npos) << osd->submessages[0];
}

class AskedRects : public platform::WindowHost {
public:
    void show() override {}
    void hide() override {}
    void frameChanged() override {}
    void needsDisplay(platform::Rect r) override { asked.push_back(r); }
    std::vector<platform::Rect> asked;
};

// A film paused in its window with the controls shown: when the time moves on by a second, the remaining time's label
// asks the window for its own rectangle, and a paint of that rectangle draws the picture's view, the bar and the
// label, none of the window's other controls, and nothing outside it.
TEST_F(ProductOpenRequests, TheRemainingTimesChangePaintsOnlyItsLabelAndWhatLiesUnderIt) {
    const auto media = testsupport::fixture("playback/gop2s_12s.mp4");
    ASSERT_TRUE(std::filesystem::exists(media)) << media;
    delegate->openURLs(*app, {media.string()});
    ASSERT_TRUE(runUntil([&] {
        auto document = onlyDocument();
        return document && document->mediaState() == tavren::Document::MediaState::readyToPlay;
    }));
    auto document = onlyDocument();
    document->player()->pause();
    auto window = std::dynamic_pointer_cast<PlayerWindowImpl>(document->playerWindows().front());
    ASSERT_TRUE(window);
    auto view = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView())->playerView();
    view->showUI();
    ASSERT_TRUE(runUntil([&] { return !view->isAnimatingUI(); }, 10));
    auto duration = view->durationLabel.lock();
    ASSERT_TRUE(duration && !duration->isHidden());
    ASSERT_TRUE(document->showsRemainedTime());
    auto platformWindow = window->window();
    platformWindow->layoutIfNeeded();
    auto owned = std::make_unique<AskedRects>();
    auto& host = *owned;
    platformWindow->setHost(std::move(owned));
    const std::string before = duration->stringValue();
    document->setPlayTime(Time(document->playTime().seconds + 1.0));
    DispatchQueue::drainMain();
    ASSERT_NE(duration->stringValue(), before);
    const auto label = duration->convertRectToView(duration->bounds(), nullptr);
    EXPECT_NE(std::find(host.asked.begin(), host.asked.end(), label), host.asked.end());
    for (const auto& r : host.asked) EXPECT_TRUE(r == label || r.intersection(label).isEmpty());
    // The paint of the label's rectangle, as the window's canvas makes it.
    std::vector<std::shared_ptr<platform::View>> all{platformWindow->contentView()};
    for (size_t i = 0; i < all.size(); ++i)
        for (const auto& sub : all[i]->subviews()) all.push_back(sub);
    std::vector<uint64_t> draws;
    for (const auto& v : all) draws.push_back(v->drawCount());
    platform::RecordingContext recording(platformWindow->frame().size);
    recording.translate(-label.minX(), -label.minY());
    recording.clipToRect(label);
    platformWindow->drawViews(recording);
    std::vector<std::string> drawn;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i]->drawCount() == draws[i]) continue;
        const auto frame = all[i]->convertRectToView(all[i]->bounds(), nullptr);
        EXPECT_FALSE(frame.intersection(label).isEmpty()) << all[i]->className() << " drawn for the label's paint";
        drawn.push_back(all[i]->className());
    }
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), duration->className()), drawn.end());
    EXPECT_LE(drawn.size(), 5u) << "the label, its bar, the bar's backdrop, the lower edge and the picture's view";
    const auto texts = recording.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), duration->stringValue()), texts.end());
    platformWindow->setHost(nullptr);
}

}  // namespace
namespace {

// The menu bar's shared text styles follow the system appearance: loading the main menu fills them for the
// appearance of the moment, and a change of appearance refills every list from the new theme's table.
TEST_F(ProductOpenRequests, TheMenuTextStylesFollowTheSystemAppearance) {
    using tavren::TextStyle;
    using tavren::TextStyleKey;
    auto defaults = platform::UserDefaults::standard();
    defaults->set("AppleInterfaceStyle", platform::PlistValue("Dark"));
    MainMenu::load(app);
    DispatchQueue::drainMain();
    auto expect = [](tavren::Theme theme) {
        const auto table = TextStyle::menuStyles(tavren::menuBarFont(), theme);
        const auto& shared = tavren::sharedMenuTextStyles();
        EXPECT_EQ(MainMenu::menuTextStyles().at(TextStyleKey::static_).color, table.at(TextStyleKey::static_).color);
        ASSERT_EQ(MainMenu::menuStaticTextStyles().size(), 2u);
        EXPECT_EQ(MainMenu::menuStaticTextStyles()[1].color, table.at(TextStyleKey::static_).color);
        ASSERT_EQ(shared.menuBoxedStyles.size(), 2u);
        EXPECT_EQ(shared.menuBoxedStyles[1].boxColor, table.at(TextStyleKey::boxed).boxColor);
        ASSERT_EQ(shared.menuEmboxedStyles.size(), 2u);
        EXPECT_EQ(shared.menuEmboxedStyles[1].boxColor, table.at(TextStyleKey::emboxed).boxColor);
        ASSERT_EQ(MainMenu::menuDigitTextStyles().size(), 2u);
        EXPECT_EQ(MainMenu::menuDigitTextStyles()[1].boxColor, table.at(TextStyleKey::boxed).boxColor);
    };
    expect(tavren::Theme::dark);
    defaults->removeObject("AppleInterfaceStyle");
    platform::NotificationCenter::distributedCenter().post("AppleInterfaceThemeChangedNotification");
    DispatchQueue::drainMain();
    expect(tavren::Theme::light);
    EXPECT_NE(TextStyle::menuStyles(tavren::menuBarFont(), tavren::Theme::light).at(TextStyleKey::static_).color,
              TextStyle::menuStyles(tavren::menuBarFont(), tavren::Theme::dark).at(TextStyleKey::static_).color);
}

}  // namespace

namespace {

// The alerts the product shows, as its panel presenter is asked for them.
struct AlertRecorder : platform::ScriptedPanelPresenter {
    std::vector<std::string> messages;
    std::vector<std::string> informations;
    long runAlert(platform::Alert& alert, const std::shared_ptr<platform::Window>& sheetParent) override {
        messages.push_back(alert.messageText);
        informations.push_back(alert.informativeText);
        return platform::ScriptedPanelPresenter::runAlert(alert, sheetParent);
    }
};

// A copy of the 12-second film in a folder of its own, under the given name.
std::filesystem::path filmCopy(const char* name) {
    const auto film = testsupport::fixture("playback/gop2s_12s.mp4");
    EXPECT_TRUE(std::filesystem::exists(film)) << "missing fixture (scripts/make-fixtures.sh): " << film;
    const auto folder = testsupport::makeTempDir("product-state");
    std::filesystem::copy_file(film, folder / name);
    return folder / name;
}

}  // namespace

// With windows kept at quit, a film open at Ctrl+Q is back in its window at the next launch, at the time it was left
// (the players close after the states are written, and nothing they change then is recorded); Control, Option and
// Command held at launch bring the window back without its film.
TEST_F(ProductOpenRequests, AFilmKeptOpenAtQuitComesBackAtItsTimeUnlessTheKeysSayNot) {
    auto defaults = platform::UserDefaults::standard();
    defaults->set(defaults::kQuitAlwaysKeepsWindows, platform::PlistValue(true));
    const auto film = filmCopy("kept.mp4");
    const auto filmURL = platform::URL::fileURL(film);
    delegate->openURLs(*app, {film.string()});
    ASSERT_TRUE(runUntil([&] {
        auto document = onlyDocument();
        return document && document->hasMedia() && document->player()->currentTime() >= 3;
    }));

    struct Case {
        const char* keys;
        uint64_t held;
        bool filmBack;
    };
    constexpr uint64_t withoutFilms = platform::ModifierFlags::control | platform::ModifierFlags::option |
                                      platform::ModifierFlags::command;
    for (const Case& c : {Case{"no keys", 0, true}, Case{"Control and Command", withoutFilms & ~platform::ModifierFlags::option, true},
                          Case{"Control, Option and Command", withoutFilms, false}}) {
        SCOPED_TRACE(c.keys);
        auto document = onlyDocument();
        ASSERT_TRUE(document && document->hasMedia());
        app->terminate();
        const double left = savedPlayTime(film);
        ASSERT_GE(left, 1.0);
        // The process ends, and the next launch comes, with the keys held as it starts.
        endRunAndLaunchAgain();
        platform::Event::setCurrentModifierFlags(c.held);
        documents->restoreAtLaunch();
        platform::Event::setCurrentModifierFlags(0);
        ASSERT_EQ(controller->documents().size(), 1u) << "the window is back";
        auto back = onlyDocument();
        ASSERT_TRUE(back->playlist()->currentItem());
        EXPECT_EQ(back->playlist()->currentItem()->url(), filmURL);
        if (!c.filmBack) {
            DispatchQueue::drainMain();
            EXPECT_FALSE(back->hasMedia());
            // The film opens again for the next round, where it was.
            back->openMedia(static_cast<platform::Object*>(nullptr));
        }
        ASSERT_TRUE(runUntil([&] { return back->mediaState() == tavren::Document::MediaState::readyToPlay; }));
        // The open ends with the seek to the kept time, which a loaded machine may finish a moment after.
        runUntil([&] { return std::fabs(back->player()->currentTime() - left) <= 0.5; }, 10);
        EXPECT_NEAR(back->player()->currentTime(), left, 0.5) << "the film is back where it was left";
    }
    defaults->removeObject(defaults::kQuitAlwaysKeepsWindows);
}

// The subtitle beside a film that began before the time the film was left at is on screen as soon as the film is
// back at that time at the next launch, and after a seek back within it.
TEST_F(ProductOpenRequests, TheSubtitleRunningWhereAKeptFilmComesBackIsShown) {
    auto defaults = platform::UserDefaults::standard();
    defaults->set(defaults::kQuitAlwaysKeepsWindows, platform::PlistValue(true));
    const auto film = filmCopy("kept.mp4");
    const double until = 4;
    const std::u16string line = u"A line that began before";
    testsupport::writeFile(film.parent_path() / "kept.srt",
                           "1\n00:00:01,000 --> 00:00:11,000\nA line that began before\n");
    auto subtitleOf = [](const std::shared_ptr<tavren::Document>& document) -> std::shared_ptr<Track> {
        auto media = document ? document->player()->media() : nullptr;
        if (!media) return nullptr;
        for (const auto& resource : *media->resources())
            for (const auto& track : resource.tracks)
                if (track && track->impl()->mediaType() == MediaType::subtitle && track->isEnabled()) return track;
        return nullptr;
    };
    // The text the film window's overlay of the track is told to draw.
    auto shown = [&](const std::shared_ptr<tavren::Document>& document) {
        auto track = subtitleOf(document);
        if (!track || document->playerWindows().empty()) return std::u16string();
        auto layer = std::dynamic_pointer_cast<PlayerLayer>(document->playerWindows().front()->playerOutlet());
        auto osd = layer ? std::dynamic_pointer_cast<SubtitleOverlay>(layer->subtitle()->trackOSD(track)) : nullptr;
        auto list = track->impl()->subtitles();
        std::u16string text;
        if (osd) osd->waitForRenderQueue();
        // Only what is drawn counts: a line told to the overlay but never drawn is not on screen.
        if (osd && list && osd->fixedShots().shotLayers().size() + osd->unfixedShots().shotLayers().size() == 1)
            for (int index : osd->indexes())
                if (index >= 0 && size_t(index) < list->size()) text += (*list)[size_t(index)].plainText();
        return text;
    };
    delegate->openURLs(*app, {film.string()});
    ASSERT_TRUE(runUntil([&] {
        auto document = onlyDocument();
        return document && document->hasMedia() && document->player()->currentTime() >= until;
    }, 200));
    EXPECT_EQ(shown(onlyDocument()), line) << "the line is on while the film plays";
    app->terminate();
    const double left = savedPlayTime(film);
    ASSERT_GE(left, 3.0);
    endRunAndLaunchAgain();
    documents->restoreAtLaunch();
    auto back = onlyDocument();
    ASSERT_TRUE(back);
    ASSERT_TRUE(runUntil([&] {
        return back->mediaState() == tavren::Document::MediaState::readyToPlay &&
               std::fabs(back->player()->currentTime() - left) <= 0.5;
    }, 20)) << back->player()->currentTime();
    ASSERT_TRUE(subtitleOf(back)) << "the subtitle beside the film is chosen again";
    EXPECT_TRUE(runUntil([&] { return shown(back) == line; }, 5)) << "at the kept time";
    back->seekBy(SeekPrecision::msec, -2);
    ASSERT_TRUE(runUntil([&] { return back->player()->currentTime() < left - 1; }, 10));
    EXPECT_TRUE(runUntil([&] { return shown(back) == line; }, 5)) << "after a seek back";
    defaults->removeObject(defaults::kQuitAlwaysKeepsWindows);
}

// An address kept in the recent documents stands as a file in "InetURLs": that file handed to the player (from the
// command line, or the recent list of the desktop) opens the address, not the file.
TEST_F(ProductOpenRequests, AnAddressFileOfTheRecentDocumentsOpensItsAddress) {
    const auto address = *platform::URL::make("http://127.0.0.1:9/films/kept%20film.mp4");
    controller->noteNewRecentDocumentURL(address);
    const auto recents = controller->recentDocumentURLs();
    ASSERT_FALSE(recents.empty());
    ASSERT_TRUE(recents.front().isFileURL()) << recents.front().absoluteString();
    const auto file = recents.front().filePath();
    ASSERT_TRUE(AppDelegate::isInetURLFile(file.string())) << file;

    delegate->openURLs(*app, {file.string()});
    ASSERT_TRUE(runUntil([&] {
        auto document = onlyDocument();
        return document && document->playlist()->currentItem() &&
               (!document->lastOpenError().empty() || document->hasMedia());
    }));
    auto item = onlyDocument()->playlist()->currentItem();
    EXPECT_EQ(item->url(), address) << item->url().absoluteString();
}

// Several files handed over together (from the command line, or the recent list of the desktop) open as one
// playlist: each address file as its address, each film as itself; an address file that holds no address stays a
// file, which its open tells about as it does for one. (The playlist puts the local files before the addresses, each
// in the order of their names.)
TEST_F(ProductOpenRequests, AddressFilesOpenedTogetherOpenTheirAddresses) {
    const auto first = *platform::URL::make("http://127.0.0.1:9/films/first%20film.mp4");
    const auto second = *platform::URL::make("http://127.0.0.1:9/films/second.mkv");
    const auto addressFile = [&](const platform::URL& address) {
        controller->noteNewRecentDocumentURL(address);
        const auto recents = controller->recentDocumentURLs();
        EXPECT_FALSE(recents.empty());
        const auto file = recents.empty() ? std::filesystem::path() : recents.front().filePath();
        EXPECT_TRUE(AppDelegate::isInetURLFile(file.string())) << file;
        return file;
    };
    const auto firstFile = addressFile(first);
    const auto secondFile = addressFile(second);
    // (Named as a film, so the playlist takes it as one whatever it holds.)
    const auto bad = supportFolderURLs().inetURLs.filePath() / "no address.mp4";
    std::ofstream(bad) << "not an address";
    ASSERT_TRUE(std::filesystem::exists(bad));
    const auto film = filmCopy("third film.mp4");
    ASSERT_TRUE(std::filesystem::exists(film));

    struct Case {
        const char* name;
        std::vector<std::filesystem::path> files;
        std::vector<platform::URL> addresses;
        const char* told;  // what the failed open of the first item names; empty: not checked
    };
    const auto filmURL = platform::URL::fileURL(film);
    const auto badURL = platform::URL::fileURL(bad);
    for (const Case& c : {Case{"two address files", {firstFile, secondFile}, {first, second}, ""},
                          Case{"an address file and a film", {secondFile, film}, {filmURL, second}, ""},
                          Case{"a bad address file among good ones", {firstFile, bad, secondFile},
                               {badURL, first, second}, "no address.mp4"}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> paths;
        for (const auto& file : c.files) paths.push_back(file.string());
        delegate->openURLs(*app, paths);
        ASSERT_TRUE(runUntil([&] {
            auto document = onlyDocument();
            return document && document->playlist()->items().size() == c.addresses.size() &&
                   (!document->lastOpenError().empty() || document->hasMedia());
        })) << "the files did not open as one playlist";
        std::vector<std::string> opened, expected;
        for (const auto& item : onlyDocument()->playlist()->items()) opened.push_back(item->url().absoluteString());
        for (const auto& address : c.addresses) expected.push_back(address.absoluteString());
        EXPECT_EQ(opened, expected);
        if (*c.told) EXPECT_NE(onlyDocument()->lastOpenError().find(c.told), std::string::npos)
            << onlyDocument()->lastOpenError();
        onlyDocument()->close();
        DispatchQueue::drainMain();
        ASSERT_TRUE(runUntil([&] { return controller->documents().empty(); }));
    }
}

// A film opened while play times are not restored still records that its state file was read.
TEST_F(ProductOpenRequests, AFilmOpenedWhilePlayTimesAreNotRestoredIsRecordedInTheAccessList) {
    auto defaults = platform::UserDefaults::standard();
    const auto film = filmCopy("seen.mp4");
    auto earlier = tavren::MediaItem::make(platform::URL::fileURL(film));
    earlier->setOption(tavren::MediaItem::CodingKey::playTime, tavren::Time(4));
    MediaStates::saveMediaStates({earlier});
    const auto name = MediaStates::stateName(platform::URL::fileURL(film));
    ASSERT_TRUE(std::filesystem::exists(MediaStates::statePath(name)));
    defaults->set(defaults::storedName(defaults::Key::restoresLastPlayTime), false);

    delegate->openURLs(*app, {film.string()});
    const bool opened = runUntil([&] { return onlyDocument() && onlyDocument()->hasMedia(); });
    defaults->removeObject(defaults::storedName(defaults::Key::restoresLastPlayTime));
    ASSERT_TRUE(opened);
    EXPECT_FALSE(onlyDocument()->playlist()->currentItem()->option<tavren::Time>(tavren::MediaItem::CodingKey::playTime))
        << "no play time comes back";
    std::ifstream in(supportFolderURLs().mediaAccess.filePath());
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) names.push_back(line);
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << "\"MediaAccess\" lacks " << name;
}

// A file that is not there, handed to the running player by a later launch, is told in an alert; the film that
// plays goes on playing in its window.
TEST_F(ProductOpenRequests, AMissingFileHandedOverLeavesThePlayingFilmPlaying) {
    auto recorder = std::make_shared<AlertRecorder>();
    platform::PanelPresenter::set(recorder);
    const auto film = filmCopy("playing.mp4");
    delegate->openURLs(*app, {film.string()});
    ASSERT_TRUE(runUntil([&] {
        auto document = onlyDocument();
        return document && document->isPlaying() && document->player()->currentTime() >= 0.5;
    }));
    auto document = onlyDocument();
    const auto missing = film.parent_path() / "missing.mp4";
    std::thread([&] { delegate->receiveOpenRequests({missing.string()}); }).join();
    const bool told = runUntil([&] { return !recorder->messages.empty(); }, 10);
    platform::PanelPresenter::set(nullptr);
    ASSERT_TRUE(told) << "no alert";
    EXPECT_NE(recorder->messages.front().find("missing.mp4"), std::string::npos) << recorder->messages.front();
    const double then = document->player()->currentTime();
    ASSERT_TRUE(runUntil([&] { return document->player()->currentTime() >= then + 0.5; }, 10)) << "the film stopped";
    EXPECT_EQ(onlyDocument(), document);
    EXPECT_TRUE(document->hasMedia());
    EXPECT_EQ(document->playlist()->currentItem()->url(), platform::URL::fileURL(film));
}

// A web server that takes each request and holds its answer until released: the whole file, or nothing at all once
// stopped. It stops by itself when it goes out of scope.
class HeldHTTPServer {
public:
    explicit HeldHTTPServer(std::filesystem::path file) : file_(std::move(file)) {
        listener_ = testsupport::listenOnLoopback(8, &port_);
        if (listener_ >= 0) thread_ = std::thread([this] { serve(); });
    }
    ~HeldHTTPServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    std::string url(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
    }
    bool listening() const { return listener_ >= 0; }
    int requests() const { return requests_; }
    void release() { released_ = true; }

private:
    void serve() {
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) continue;
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) continue;
            std::string request;
            char buffer[1024];
            while (!stop_ && request.find("\r\n\r\n") == std::string::npos) {
                pollfd in{connection, POLLIN, 0};
                if (::poll(&in, 1, 20) <= 0) continue;
                const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
            }
            if (request.find("\r\n\r\n") != std::string::npos) ++requests_;
            while (!stop_ && !released_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (released_ && !stop_) {
                std::ifstream in(file_, std::ios::binary);
                const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " +
                                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
                for (size_t sent = 0; sent < answer.size();) {
                    const ssize_t n = ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    sent += static_cast<size_t>(n);
                }
            }
            ::close(connection);
        }
    }

    std::filesystem::path file_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false}, released_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// A later launch's file handed over while an address still opens replaces that open: the new film opens and plays
// under its own name, and nothing of the abandoned open, even once its server answers, reaches the player or the
// new item's records.
TEST_F(ProductOpenRequests, AFileHandedOverWhileAnAddressOpensReplacesThatOpen) {
    const auto served = testsupport::fixture("av-640x360-10s.mp4");
    ASSERT_TRUE(std::filesystem::exists(served)) << "missing fixture: " << served;
    HeldHTTPServer server(served);
    ASSERT_TRUE(server.listening());
    const auto film = filmCopy("long.mp4");

    delegate->openURLs(*app, {server.url("clip.mp4")});
    ASSERT_TRUE(runUntil([&] {
        auto document = onlyDocument();
        return document && document->mediaState() == tavren::Document::MediaState::opening && server.requests() >= 1;
    }));
    auto document = onlyDocument();
    std::thread([&] { delegate->receiveOpenRequests({film.string()}); }).join();
    const bool opened = runUntil(
        [&] { return document->isPlaying() && document->player()->currentTime() >= 0.5; }, 10);
    ASSERT_TRUE(opened) << "the handed-over film did not open";
    ASSERT_EQ(document->playlist()->items().size(), 1u);
    EXPECT_EQ(document->playlist()->currentItem()->url(), platform::URL::fileURL(film));
    EXPECT_NEAR(document->mediaDuration(), 12.0, 0.2);

    // The abandoned open's server answers now: the film that plays goes on, the same one.
    server.release();
    const double then = document->player()->currentTime();
    ASSERT_TRUE(runUntil([&] { return document->player()->currentTime() >= then + 1.0; }, 10)) << "the film stopped";
    EXPECT_EQ(onlyDocument(), document);
    EXPECT_NEAR(document->mediaDuration(), 12.0, 0.2);
    EXPECT_EQ(document->playlist()->currentItem()->url(), platform::URL::fileURL(film));
    const auto windows = document->playerWindows();
    ASSERT_FALSE(windows.empty());
    EXPECT_EQ(windows.front()->window()->title(), "long.mp4");

    // What is kept at the close is the handed-over film's own time.
    const double kept = document->player()->currentTime();
    document->close();
    DispatchQueue::drainMain();
    EXPECT_NEAR(savedPlayTime(film), kept, 0.5);
}

// An external subtitle file read again from its text-encoding menu: every item of the menu rereads it, those whose
// encoding numbers have the high bit as the others, and the automatic one by detection.
TEST_F(ProductOpenRequests, EveryTextEncodingItemRereadsTheExternalSubtitleFile) {
    const auto film = filmCopy("talk.mp4");
    const auto subtitleFile = film.parent_path() / "talk.ru.srt";
    const std::u16string hello = u"Привет, мир! Как дела? Сегодня хорошая погода, и мы идём гулять в парк.";
    delegate->openURLs(*app, {film.string()});
    ASSERT_TRUE(runUntil([&] {
        return onlyDocument() && onlyDocument()->mediaState() == tavren::Document::MediaState::readyToPlay;
    }));
    auto document = onlyDocument();
    auto media = document->player()->media();
    const auto url = platform::URL::fileURL(subtitleFile);
    auto text = [&]() -> std::u16string {
        auto tracks = media->tracksForURL(url);
        if (tracks.size() != 1) return u"(no track)";
        auto subtitles = tracks[0]->impl()->subtitles();
        return subtitles && !subtitles->empty() ? (*subtitles)[0].plainText() : u"(no text)";
    };
    // The file is written in the case's encoding (the automatic case: in Windows Cyrillic, for detection to find).
    struct Case {
        platform::StringEncoding encoding;
        const char* title;  // the item's title; none: the automatic item
    };
    const Case cases[] = {
        {platform::StringEncoding::koi8R, "Cyrillic (KOI8-R)"},
        {platform::StringEncoding::invalid, nullptr},
        {platform::StringEncoding::isoLatinCyrillic, "Cyrillic (ISO 8859-5)"},
    };
    const auto bytesOf = [&](platform::StringEncoding encoding) {
        auto encoded = platform::encodeString(hello, encoding == platform::StringEncoding::invalid
                                                         ? platform::StringEncoding::windowsCP1251
                                                         : encoding);
        return encoded ? *encoded : std::string();
    };
    bool added = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title ? c.title : "automatic");
        const std::string cue = bytesOf(c.encoding);
        ASSERT_FALSE(cue.empty());
        testsupport::writeFile(subtitleFile, "1\n00:00:00,100 --> 00:00:09,500\n" + cue + "\n");
        if (!added) {
            document->addExternalURLsToCurrentItem({url}, document->playlist()->currentItem());
            ASSERT_TRUE(runUntil([&] { return media->tracksForURL(url).size() == 1; }));
            added = true;
        }
        const auto files = document->externalURLs();
        const auto at = std::find(files.begin(), files.end(), url);
        ASSERT_NE(at, files.end());
        auto reopen = [&](platform::StringEncoding encoding) {
            auto submenu = platform::Menu::make(std::to_string(at - files.begin()));
            std::shared_ptr<platform::MenuItem> chosen;
            for (const auto& item : makeTextEncodingMenuItems(std::nullopt)) {
                submenu->addItem(item);
                if (!item->isSeparatorItem() && item->title() == encodingTitle(encoding)) chosen = item;
            }
            if (!chosen) return false;
            return document->perform("reopenSubtitleURL:", chosen.get());
        };
        // Read wrongly first, so that only the item chosen can bring the right text back.
        ASSERT_TRUE(reopen(platform::StringEncoding::windowsCP1252));
        const auto wrong = platform::decodeString(cue, platform::StringEncoding::windowsCP1252);
        ASSERT_TRUE(wrong);
        ASSERT_TRUE(runUntil([&] { return text() == *wrong; }, 10)) << "not reread";
        if (c.title) EXPECT_EQ(encodingTitle(c.encoding), c.title);
        ASSERT_TRUE(reopen(c.encoding));
        EXPECT_TRUE(runUntil([&] { return text() == hello; }, 10));
        if (c.title) EXPECT_EQ(document->playlist()->currentItem()->stringEncoding(url), c.encoding);
    }
}

// A subtitle file's track switched off on the thread that adds or re-reads the film's files, on either back end: an
// index file that takes over the ".sub" file beside it retires the ".sub" file's track there, and a file read again
// from its text-encoding menu is re-read there. Every observer of the track notices (the menus, the panels, the
// window) runs on the main thread, as a test observer on the default notification centre sees them.
TEST_F(ProductOpenRequests, TheTrackNoticesOfAddedAndReopenedSubtitleFilesReachTheirObserversOnTheMainThread) {
    const auto bindingsKey = defaults::storedName(defaults::Key::codecBindings);
    struct Notice {
        std::string name;
        std::shared_ptr<Track> track;
        bool onMain = false;
    };
    std::mutex mutex;
    std::vector<Notice> notices;
    struct Observers {
        std::vector<platform::NotificationToken> tokens;
        ~Observers() {
            for (const auto& token : tokens) platform::NotificationCenter::defaultCenter().removeObserver(token);
        }
    } observers;
    for (const char* name : {Track::willDisableNotification, Track::didDisableNotification,
                             Track::willEnableNotification, Track::didEnableNotification})
        observers.tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [&mutex, &notices](const platform::Notification& n) {
                std::lock_guard<std::mutex> lock(mutex);
                notices.push_back({n.name, n.objectAs<Track>(), DispatchQueue::isMainThread()});
            }));
    enum class Road { indexTakesOver, reopened };
    for (const bool onSecondBackEnd : {false, true})
        for (const Road road : {Road::indexTakesOver, Road::reopened}) {
            SCOPED_TRACE(onSecondBackEnd ? "second back end" : "FFmpeg");
            SCOPED_TRACE(road == Road::reopened ? "reopened" : "index file");
            if (onSecondBackEnd)
                UserDefaults::standard()->set(bindingsKey, platform::PlistValue(platform::PlistDictionary{
                                                               {"h264", platform::PlistValue(std::string("qt"))}}));
            const auto film = filmCopy("talk.mp4");
            const auto subtitleFile = film.parent_path() / "talk.sub";
            testsupport::writeFile(subtitleFile, "{0}{25}Hello\n{50}{75}World\n");
            delegate->openURLs(*app, {film.string()});
            ASSERT_TRUE(runUntil([&] {
                return onlyDocument() && onlyDocument()->mediaState() == tavren::Document::MediaState::readyToPlay;
            }));
            auto document = onlyDocument();
            ASSERT_EQ(bool(std::dynamic_pointer_cast<QTPlayer>(document->player()->impl())), onSecondBackEnd);
            auto media = document->player()->media();
            const auto url = platform::URL::fileURL(subtitleFile);
            document->addExternalURLsToCurrentItem({url}, document->playlist()->currentItem());
            ASSERT_TRUE(runUntil([&] { return media->tracksForURL(url).size() == 1; }));
            const auto first = media->tracksForURL(url).front();
            if (!first->isEnabled()) document->selectTrack(first, true);
            ASSERT_TRUE(first->isEnabled());
            DispatchQueue::drainMain();
            {
                std::lock_guard<std::mutex> lock(mutex);
                notices.clear();
            }
            std::function<bool()> done;
            if (road == Road::indexTakesOver) {
                const auto index = film.parent_path() / "talk.idx";
                testsupport::writeFile(index, "# VobSub index file, v7\nsize: 720x480\n");
                document->addExternalURLsToCurrentItem({platform::URL::fileURL(index)},
                                                       document->playlist()->currentItem());
                done = [&] { return media->tracksForURL(url).empty(); };
            } else {
                const auto files = document->externalURLs();
                const auto at = std::find(files.begin(), files.end(), url);
                ASSERT_NE(at, files.end());
                auto submenu = platform::Menu::make(std::to_string(at - files.begin()));
                std::shared_ptr<platform::MenuItem> chosen;
                for (const auto& item : makeTextEncodingMenuItems(std::nullopt)) {
                    submenu->addItem(item);
                    if (!item->isSeparatorItem() && item->title() == encodingTitle(platform::StringEncoding::utf8))
                        chosen = item;
                }
                ASSERT_TRUE(chosen);
                ASSERT_TRUE(document->perform("reopenSubtitleURL:", chosen.get()));
                done = [&] {
                    auto tracks = media->tracksForURL(url);
                    return tracks.size() == 1 && tracks.front() != first && tracks.front()->isEnabled();
                };
            }
            // The old track is let go and switched off, and its notice has reached the observers.
            ASSERT_TRUE(runUntil([&] {
                if (!done()) return false;
                std::lock_guard<std::mutex> lock(mutex);
                return std::any_of(notices.begin(), notices.end(), [&](const Notice& notice) {
                    return notice.name == Track::didDisableNotification && notice.track == first;
                });
            }, 10));
            EXPECT_FALSE(first->isEnabled());
            EXPECT_FALSE(first->media());
            {
                std::lock_guard<std::mutex> lock(mutex);
                for (const auto& notice : notices) EXPECT_TRUE(notice.onMain) << notice.name << " off the main thread";
            }
            document->close();
            DispatchQueue::drainMain();
            UserDefaults::standard()->removeObject(bindingsKey);
        }
}

// A seek past the data of a file cut short, then play: the film stays at its last picture and says it ended early.
TEST_F(ProductOpenRequests, ASeekPastTheDataOfAFileCutShortStaysAtItsLastPicture) {
    auto defaults = platform::UserDefaults::standard();
    const auto film = filmCopy("cut.mp4");
    std::filesystem::resize_file(film, std::filesystem::file_size(film) / 2);
    defaults->set(defaults::storedName(defaults::Key::autoPlay), false);
    delegate->openURLs(*app, {film.string()});
    const bool opened = runUntil([&] {
        return onlyDocument() && onlyDocument()->mediaState() == tavren::Document::MediaState::readyToPlay;
    });
    defaults->removeObject(defaults::storedName(defaults::Key::autoPlay));
    ASSERT_TRUE(opened);
    auto document = onlyDocument();
    ASSERT_FALSE(document->isPlaying());
    const double duration = document->mediaDuration();
    ASSERT_NEAR(duration, 12.0, 0.2);
    bool sought = false;
    document->seekClamped(10.0, SeekPrecision::msec, [&](bool) { sought = true; });
    ASSERT_TRUE(runUntil([&] { return sought; }, 10));
    document->togglePlay(nullptr);
    ASSERT_TRUE(runUntil([&] { return document->didPlayToEndTime(); }, 20)) << document->player()->currentTime();
    DispatchQueue::drainMain();
    EXPECT_TRUE(document->hasMedia()) << "the film was closed";
    EXPECT_FALSE(document->isPlaying());
    auto osd = document->currentWindow()->messageOSD();
    EXPECT_EQ(osd->message, "The file ended early");
    EXPECT_NE(osd->info.find(" / 00:12"), std::string::npos) << osd->info;
    EXPECT_LT(document->player()->currentTime(), 9.0);
}

// What opens is kept in the recent documents: File ▸ Open Recent lists them (an address under its own form) and opens
// the one chosen, and the desktop's recently-used list gets each of them under the player's name, beside what other
// programs keep there; Clear Menu empties both, taking from the desktop's list only the player's entries.
TEST_F(ProductOpenRequests, RecentDocumentsReachTheFileMenuAndTheDesktopsRecentlyUsedList) {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    ASSERT_TRUE(dataHome && *dataHome) << "the test has no data folder of its own";
    const auto desktopList = std::filesystem::path(dataHome) / "recently-used.xbel";
    ASSERT_EQ(platform::RecentlyUsed::path(), desktopList);
    std::filesystem::create_directories(desktopList.parent_path());
    const std::string otherEntry = "file:///home/someone/notes.txt";
    {
        std::ofstream out(desktopList);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<xbel version=\"1.0\" xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\" "
               "xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
               "  <bookmark href=\"" << otherEntry << "\" added=\"2026-01-01T10:00:00Z\" modified=\"2026-01-01T10:00:00Z\" "
               "visited=\"2026-01-01T10:00:00Z\">\n"
               "    <info><metadata owner=\"http://freedesktop.org\"><mime:mime-type type=\"text/plain\"/>\n"
               "      <bookmark:applications><bookmark:application name=\"Editor\" exec=\"&apos;editor %u&apos;\" "
               "modified=\"2026-01-01T10:00:00Z\" count=\"1\"/></bookmark:applications>\n"
               "    </metadata></info>\n  </bookmark>\n</xbel>\n";
    }
    controller->clearRecentDocuments();
    ASSERT_EQ(platform::RecentlyUsed::uris("Editor"), std::vector<std::string>{otherEntry});

    const auto address = *platform::URL::make("http://127.0.0.1:9/films/web%20film.mp4");
    controller->noteNewRecentDocumentURL(address);
    const auto film = filmCopy("recent film.mp4");
    delegate->openURLs(*app, {film.string()});
    // The film enters the list when its open is complete, not when the player has it.
    ASSERT_TRUE(runUntil([&] {
        return onlyDocument() && onlyDocument()->mediaState() == tavren::Document::MediaState::readyToPlay;
    }));
    const auto filmURL = platform::URL::fileURL(film);
    const auto recents = controller->recentDocumentURLs();
    ASSERT_EQ(recents.size(), 2u);
    EXPECT_EQ(recents[0], filmURL) << recents[0].absoluteString();

    // The desktop's list: both, the film first, under the player's name; the other program's entry as it was.
    EXPECT_EQ(platform::RecentlyUsed::uris(DocumentController::kRecentlyUsedApplication),
              (std::vector<std::string>{filmURL.absoluteString(), recents[1].absoluteString()}));
    EXPECT_EQ(platform::RecentlyUsed::uris("Editor"), std::vector<std::string>{otherEntry});

    // File ▸ Open Recent, as it opens: the film's name, the address, then Clear Menu.
    MainMenu::load(app);
    auto [fileMenu, openRecent] = findMenuItem(app->mainMenu(), "openDocument:");
    ASSERT_TRUE(fileMenu);
    std::shared_ptr<platform::Menu> recentMenu;
    for (long i = 0; i < fileMenu->numberOfItems(); ++i)
        if (auto sub = fileMenu->itemAt(i)->submenu(); sub && fileMenu->itemAt(i)->title() == "Open Recent")
            recentMenu = sub;
    ASSERT_TRUE(recentMenu) << "no Open Recent in the File menu";
    ASSERT_TRUE(recentMenu->delegate());
    recentMenu->delegate()->menuNeedsUpdate(*recentMenu);
    std::vector<std::string> titles;
    for (long i = 0; i < recentMenu->numberOfItems(); ++i)
        titles.push_back(recentMenu->itemAt(i)->isSeparatorItem() ? "-" : recentMenu->itemAt(i)->title());
    EXPECT_EQ(titles, (std::vector<std::string>{"recent film.mp4", "http://127.0.0.1:9/films/web film.mp4", "-",
                                                "Clear Menu"}));
    EXPECT_TRUE(platform::Menu::validate(*recentMenu->itemAt(3)));

    // The address chosen opens the address, in the film's window.
    onlyDocument()->player()->pause();
    recentMenu->performActionForItemAt(1);
    ASSERT_TRUE(runUntil([&] {
        auto document = onlyDocument();
        auto item = document ? document->playlist()->currentItem() : nullptr;
        return item && item->url() == address;
    }));

    // Clear Menu: nothing left of the player's, in either list.
    recentMenu->performActionForItemAt(3);
    EXPECT_TRUE(controller->recentDocumentURLs().empty());
    EXPECT_TRUE(platform::RecentlyUsed::uris(DocumentController::kRecentlyUsedApplication).empty());
    EXPECT_EQ(platform::RecentlyUsed::uris("Editor"), std::vector<std::string>{otherEntry});
    recentMenu->delegate()->menuNeedsUpdate(*recentMenu);
    ASSERT_EQ(recentMenu->numberOfItems(), 1);
    EXPECT_FALSE(platform::Menu::validate(*recentMenu->itemAt(0))) << "an empty list has nothing to clear";
}
