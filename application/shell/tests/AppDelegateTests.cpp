#include <gtest/gtest.h>

#include <QCoreApplication>

#include "../../../platform/system/tests/SystemTestSupport.h"
#include "ShellTestSupport.h"
#include "application/foundation/Localization.h"
#include "application/foundation/SupportFolders.h"
#include "platform/appkit/Menu.h"
#include "application/shell/AppDelegate.h"
#include "application/shell/Application.h"
#include "application/shell/NowPlaying.h"
#include "platform/foundation/URL.h"
#include "platform/appkit/Screen.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/PropertyList.h"
#include "platform/graphics/QtSupport.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testsupport/TestProcess.h"
#include "platform/testsupport/TestSupport.h"

namespace tavren {
namespace {

using shelltests::FakeDocuments;
using Strings = std::vector<std::string>;

TEST(OpenRequests, ArgumentsBecomeAbsolutePathsOrStayURLs) {
    const struct {
        const char* argument;
        const char* expected;
    } cases[] = {
        {"movie.mkv", "/home/u/movie.mkv"},
        {"../v/a b.mkv", "/home/v/a b.mkv"},
        {"/media/x.mp4", "/media/x.mp4"},
        {"./--help", "/home/u/--help"},
        {"--help", "/home/u/--help"},  // given after "--": a file of that name
        {"http://127.0.0.1:8080/a.mkv", "http://127.0.0.1:8080/a.mkv"},
        {"file:///media/x.mp4", "file:///media/x.mp4"},
        {"tavrenpro://open?x", "tavrenpro://open?x"},
        {"a:b.mkv", "a:b.mkv"},
        {"1:2.mkv", "/home/u/1:2.mkv"},
        {"dir/c:d", "/home/u/dir/c:d"},
    };
    for (const auto& c : cases) EXPECT_EQ(AppDelegate::openRequestOf(c.argument, "/home/u"), c.expected) << c.argument;
}

class AppDelegateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The drawing layer's Qt application (offscreen) also carries the session bus connection.
        platform::qtsupport::ensureGui();
        bus = systemtests::sharedSessionBus();
        busStarted = bus != nullptr;
    }
    void SetUp() override {
        platform::DispatchQueue::drainMain();
        platform::Screen::setScreens({platform::Screen::make({0, 0, 1920, 1080}, {0, 0, 1920, 1055}, 1, 60)});
        documents = std::make_shared<FakeDocuments>();
        app = Application::make(documents);
        app->activate();
        delegate = std::make_shared<AppDelegate>(app);
        app->setDelegate(delegate);
        documents->take();
    }
    void TearDown() override {
        for (auto& w : windows) w->close();
        delegate->nowPlaying()->end();
    }
    std::shared_ptr<platform::Window> playerWindow() {
        auto w = platform::Window::make({0, 0, 640, 360});
        documents->playerWindows.insert(w.get());
        documents->documents = 1;
        windows.push_back(w);
        return w;
    }

    static inline systemtests::PrivateSessionBus* bus = nullptr;
    static inline bool busStarted = false;
    std::shared_ptr<FakeDocuments> documents;
    std::shared_ptr<Application> app;
    std::shared_ptr<AppDelegate> delegate;
    std::vector<std::shared_ptr<platform::Window>> windows;
};

TEST_F(AppDelegateTest, OpenRequestsWaitForTheLaunchAndForADocumentLayer) {
    delegate->openURLs(*app, {"/m/a.mkv"});
    EXPECT_EQ(documents->take(), Strings{});
    delegate->setOpensUntitledDocumentAtLaunch(true);
    app->finishLaunching();
    EXPECT_EQ(documents->take(), Strings{"open file:///m/a.mkv"});
    EXPECT_EQ(documents->untitledOpened, 0u);  // the files' document is the player shown
    // A later launch's hand-over arrives on another thread and is opened on the main queue, its files together.
    auto clock = std::make_shared<platform::VirtualClock>();
    platform::ScopedClock scoped(clock);
    std::thread([this] { delegate->receiveOpenRequests({"/m/b.mkv", "/m/c.mkv"}); }).join();
    EXPECT_EQ(documents->take(), Strings{});
    platform::DispatchQueue::drainMain();
    clock->advanceSeconds(0.2);
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(documents->take(), (Strings{"open file:///m/b.mkv", "open file:///m/c.mkv"}));
    // Without documents the requests are kept.
    app->setDocuments(nullptr);
    delegate->openURLs(*app, {"/m/d.mkv"});
    EXPECT_EQ(delegate->pendingOpenRequests(), Strings{"file:///m/d.mkv"});
}

// A launch with nothing to open and nothing restored shows an empty player; so does a second launch with nothing
// to open once every document is closed. Files to open, or a document already there, make none.
TEST_F(AppDelegateTest, ALaunchOrHandOverWithNothingToOpenShowsAnEmptyPlayerWhenNoneIsLeft) {
    delegate->setOpensUntitledDocumentAtLaunch(true);
    app->finishLaunching();
    EXPECT_EQ(documents->untitledOpened, 1u);
    auto clock = std::make_shared<platform::VirtualClock>();
    platform::ScopedClock scoped(clock);
    auto handOver = [&](std::vector<std::string> arguments) {
        std::thread([&] { delegate->receiveOpenRequests(arguments); }).join();
        for (int i = 0; i < 3; ++i) {
            platform::DispatchQueue::drainMain();
            clock->advanceSeconds(0.2);
        }
        platform::DispatchQueue::drainMain();
    };
    handOver({});  // the launch's player is still there
    EXPECT_EQ(documents->untitledOpened, 1u);
    documents->documents = 0;  // the user closed it
    handOver({"/m/a.mkv"});
    EXPECT_EQ(documents->untitledOpened, 1u);
    EXPECT_EQ(documents->take(), Strings{"open file:///m/a.mkv"});
    handOver({});
    EXPECT_EQ(documents->untitledOpened, 2u);
}

TEST_F(AppDelegateTest, ALaunchWithRestoredWindowsOpensNoEmptyPlayer) {
    delegate->setOpensUntitledDocumentAtLaunch(true);
    documents->documents = 1;  // a restored window
    app->finishLaunching();
    EXPECT_EQ(documents->untitledOpened, 0u);
}

// Requests kept for lack of a player window are said on standard error, but never with the secrets an address may
// carry.
TEST_F(AppDelegateTest, KeptRequestsAreLoggedWithoutTheirSecrets) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://user:s3cret@media.example:8443/a/b.mkv?token=t0ken#f", "https://media.example:8443/a/b.mkv"},
        {"smb://guest:pw@nas/share/c.mkv", "smb://nas/share/c.mkv"},
        {"file:///m/d.mkv", "/m/d.mkv"},
        {"not a url", "an address that is no URL"},
    };
    for (const auto& [given, logged] : cases) EXPECT_EQ(AppDelegate::addressForLog(given), logged) << given;

    app->finishLaunching();
    app->setDocuments(nullptr);
    testing::internal::CaptureStderr();
    delegate->openURLs(*app, {"https://user:s3cret@media.example/e.mkv?token=t0ken"});
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("media.example/e.mkv"), std::string::npos) << said;
    for (const char* secret : {"user", "s3cret", "t0ken"}) EXPECT_EQ(said.find(secret), std::string::npos) << said;
    EXPECT_EQ(delegate->pendingOpenRequests().size(), 1u);
}

TEST_F(AppDelegateTest, QuitSavesPlayStatesAndSettingsAndClearsTheTemporaryFolders) {
    const std::filesystem::path temp = applicationSupportURL("Temp").path();
    const std::filesystem::path inet = supportFolderURLs().inetURLs.path();
    testsupport::writeFile(temp / "cover.png", "png");
    testsupport::writeFile(inet / "a.inetloc", "x");
    auto defaults = platform::UserDefaults::standard();
    defaults->set("Tavren_clearsRecentDocumentsWhenQuit", platform::PlistValue(true));
    defaults->set("Tavren_volume", platform::PlistValue(0.25));
    std::filesystem::remove(platform::UserDefaults::standardFilePath());
    app->finishLaunching();
    app->terminate();
    EXPECT_TRUE(app->isTerminated());
    EXPECT_EQ(documents->take(), (Strings{"save", "clear recent"}));
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_FALSE(std::filesystem::exists(inet));
    const auto stored = platform::PropertyListSerialization::readFile(platform::UserDefaults::standardFilePath());
    ASSERT_TRUE(stored.asDictionary());
    EXPECT_DOUBLE_EQ(*stored.asDictionary()->at("Tavren_volume").asReal(), 0.25);
}

TEST_F(AppDelegateTest, FilesAreGatheredForAFifthOfASecondAndWebAddressFilesOpenTheirAddress) {
    app->finishLaunching();
    documents->take();
    auto clock = std::make_shared<platform::VirtualClock>();
    platform::ScopedClock scoped(clock);
    delegate->openFiles({"/m/1", "/m/2", "/m/3"});
    clock->advanceSeconds(0.1);
    platform::DispatchQueue::drainMain();
    delegate->openFiles({"/m/4", "/m/5"});
    delegate->openFiles({"/m/lone"});  // a single file opens at once, apart from the batch
    EXPECT_EQ(documents->take(), Strings{"open file:///m/lone"});
    clock->advanceSeconds(0.1);  // the first check: a later request is pending
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(documents->take(), Strings{});
    clock->advanceSeconds(0.1);
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(documents->take(), (Strings{"open file:///m/1", "open file:///m/2", "open file:///m/3", "open file:///m/4",
                                          "open file:///m/5"}));

    const std::filesystem::path inet = supportFolderURLs().inetURLs.path();
    platform::PropertyListSerialization::writeFile(inet / "site.inetloc", platform::PlistValue("http://127.0.0.1:9/a.m3u8"));
    testsupport::writeFile(inet / "broken.inetloc", "no plist");
    const std::filesystem::path sibling = inet.string() + "-old";
    platform::PropertyListSerialization::writeFile(sibling / "x", platform::PlistValue("http://127.0.0.1:9/old"));
    const struct {
        std::string path;
        std::string opened;
    } cases[] = {
        {(inet / "site.inetloc").string(), "http://127.0.0.1:9/a.m3u8"},
        {(inet / "broken.inetloc").string(), platform::URL::fileURL(inet / "broken.inetloc").absoluteString()},
        {(sibling / "x").string(), platform::URL::fileURL(sibling / "x").absoluteString()},  // not inside "InetURLs"
        {(inet / ".." / "InetURLs-old" / "x").string(),
         platform::URL::fileURL(inet / ".." / "InetURLs-old" / "x").absoluteString()},
    };
    for (const auto& c : cases) {
        delegate->openFiles({c.path});
        EXPECT_EQ(documents->take(), Strings{"open " + c.opened}) << c.path;
    }
    EXPECT_TRUE(AppDelegate::isInetURLFile((inet / "a" / ".." / "b").string()));
    EXPECT_FALSE(AppDelegate::isInetURLFile(inet.string()));
    EXPECT_FALSE(AppDelegate::isInetURLFile((inet / "..").string()));

    // URLs: web addresses open; file URLs are files; the player's own links open the web address they carry (an
    // unreadable one, or one naming a local file, opens nothing), and add to the playlist.
    auto link = [](const std::string& json) { return "tavrenpro:" + platform::URL::percentEncode(json, ""); };
    delegate->openURLs(*app, {"http://127.0.0.1:9/v.mkv", "tavrenpro://open?url=x", "file:///m/f.mkv",
                              link(R"({"url":"http://127.0.0.1:9/w.mkv"})"), link(R"({"videos":["file:///etc/passwd"]})"),
                              link(R"({"command":"addtoplaylist","videos":["http://127.0.0.1:9/p.mkv"]})")});
    EXPECT_EQ(documents->take(), (Strings{"open http://127.0.0.1:9/v.mkv", "open file:///m/f.mkv",
                                          "open http://127.0.0.1:9/w.mkv", "open http://127.0.0.1:9/p.mkv"}));
}

TEST_F(AppDelegateTest, QuitKeepsRecentDocumentsUnlessAskedAndQuittingAfterTheLastWindowFollowsTheSetting) {
    const std::filesystem::path inet = supportFolderURLs().inetURLs.path();
    testsupport::writeFile(inet / "a.inetloc", "x");
    auto defaults = platform::UserDefaults::standard();
    defaults->set("Tavren_clearsRecentDocumentsWhenQuit", platform::PlistValue(false));
    EXPECT_TRUE(delegate->applicationShouldTerminateAfterLastWindowClosed(*app));  // on by default
    defaults->set("Tavren_quitsWhenLastWindowClosed", platform::PlistValue(false));
    EXPECT_FALSE(delegate->applicationShouldTerminateAfterLastWindowClosed(*app));
    app->finishLaunching();
    app->terminate();
    EXPECT_EQ(documents->take(), Strings{"save"});
    EXPECT_TRUE(std::filesystem::exists(inet / "a.inetloc"));
}

TEST_F(AppDelegateTest, TheUntitledSweepKeepsWhatDocumentsUseAndHiddenFiles) {
    const std::filesystem::path untitled = supportFolderURLs().untitled.path();
    for (const char* name : {"used.plist", "orphan.plist", ".hidden", "orphan2.plist"})
        testsupport::writeFile(untitled / name, "x");
    documents->playlistURLs = {platform::URL::fileURL(untitled / "used.plist").absoluteString()};
    bool done = false;
    delegate->sweepUntitledPlaylists([&] { done = true; });
    // The documents were asked on this thread; later changes do not reach the sweep.
    documents->playlistURLs.clear();
    ASSERT_TRUE(platform::DispatchQueue::runMainUntil([&] { return done; }, 20));
    EXPECT_TRUE(std::filesystem::exists(untitled / "used.plist"));
    EXPECT_TRUE(std::filesystem::exists(untitled / ".hidden"));
    EXPECT_FALSE(std::filesystem::exists(untitled / "orphan.plist"));
    EXPECT_FALSE(std::filesystem::exists(untitled / "orphan2.plist"));
}

TEST_F(AppDelegateTest, TheDesktopDrivesTheMainPlayerWindowsDocument) {
    ASSERT_TRUE(busStarted);
    ASSERT_TRUE(testsupport::haveProgram("playerctl")) << "playerctl is not installed (scripts/packages/shell.txt)";
    auto window = playerWindow();
    ShellDocuments::NowPlaying now;
    now.playing = true;
    now.itemID = "item-42";
    now.title = "Fixture";
    now.duration = 60;
    now.position = 10;
    now.seekable = true;
    documents->playing[window.get()] = now;
    app->finishLaunching();
    ASSERT_TRUE(delegate->nowPlaying()->isStarted());
    const std::string playerctl = "DBUS_SESSION_BUS_ADDRESS='" + bus->address() + "' playerctl --player=tavren ";
    auto ask = [&](const std::string& command) {
        std::string out;
        systemtests::runServing(playerctl + command, &out);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    };
    EXPECT_EQ(ask("status"), "Stopped");  // no main player window yet
    window->makeKeyAndOrderFront();
    EXPECT_EQ(ask("status"), "Playing");
    EXPECT_EQ(ask("metadata title"), "Fixture");
    EXPECT_EQ(ask("metadata mpris:trackid"), "'/com/tavren/Tavren/Item/item42'");
    ask("play-pause");
    ASSERT_TRUE(systemtests::serveUntil([&] { return !documents->calls.empty(); }));
    EXPECT_EQ(documents->take(), Strings{"togglePlay:"});
    EXPECT_EQ(ask("status"), "Paused");
    ask("position 5+");
    ASSERT_TRUE(systemtests::serveUntil([&] { return !documents->calls.empty(); }));
    EXPECT_EQ(documents->take(), Strings{"skip 5.000000"});
    EXPECT_EQ(ask("position"), "15.000000");
    ask("open http://127.0.0.1:9/other.mkv");
    ASSERT_TRUE(systemtests::serveUntil([&] { return !documents->calls.empty(); }));
    EXPECT_EQ(documents->take(), Strings{"open http://127.0.0.1:9/other.mkv"});
    ask("stop");  // does nothing
    systemtests::runServing("DBUS_SESSION_BUS_ADDRESS='" + bus->address() +
                            "' dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tavren "
                            "/org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Quit");
    ASSERT_TRUE(systemtests::serveUntil([&] { return app->isTerminated(); }));
    EXPECT_EQ(documents->take(), Strings{"save"});
}

// The desktop's transport commands (its media keys among them) drive the now-playing document whatever the remote
// setting says: off (the default), on, and off again. Next and previous go to that document, not to the key window.
TEST_F(AppDelegateTest, TheDesktopsTransportCommandsActWhateverTheRemoteSetting) {
    ASSERT_TRUE(busStarted);
    ASSERT_TRUE(testsupport::haveProgram("playerctl")) << "playerctl is not installed (scripts/packages/shell.txt)";
    auto store = platform::UserDefaults::standard();
    store->removeObject("Tavren_supportsAppleRemote");
    auto window = playerWindow();
    ShellDocuments::NowPlaying now;
    now.playing = true;
    now.itemID = "item-7";
    now.duration = 60;
    now.position = 10;
    now.seekable = true;
    now.hasNext = now.hasPrevious = true;
    documents->playing[window.get()] = now;
    app->finishLaunching();
    ASSERT_TRUE(delegate->nowPlaying()->isStarted());
    window->makeKeyAndOrderFront();
    const std::string playerctl = "DBUS_SESSION_BUS_ADDRESS='" + bus->address() + "' playerctl --player=tavren ";
    auto ask = [&](const std::string& command) {
        std::string out;
        systemtests::runServing(playerctl + command, &out);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    };
    const auto obeyed = [&](const std::string& command, const Strings& calls) {
        SCOPED_TRACE(command);
        ask(command);
        ASSERT_TRUE(systemtests::serveUntil([&] { return documents->calls.size() >= calls.size(); }));
        EXPECT_EQ(documents->take(), calls);
    };
    // Off (the default): every transport command is obeyed.
    obeyed("pause", {"pause"});
    EXPECT_EQ(ask("status"), "Paused");
    obeyed("play", {"play"});
    EXPECT_EQ(ask("status"), "Playing");
    obeyed("play-pause", {"togglePlay:"});
    obeyed("next", {"openNext:"});
    obeyed("previous", {"openPrevious:"});
    obeyed("position 5+", {"skip 5.000000"});
    // On, and off again: the same.
    store->set("Tavren_supportsAppleRemote", platform::PlistValue(true));
    obeyed("play-pause", {"togglePlay:"});
    store->set("Tavren_supportsAppleRemote", platform::PlistValue(false));
    obeyed("play-pause", {"togglePlay:"});
    EXPECT_EQ(ask("status"), "Paused");  // three toggles from playing
    store->removeObject("Tavren_supportsAppleRemote");
}

// With no main player window (all minimised, say), the desktop's media controls see the first document whose media
// is ready, else the first document, and their commands go to it.
TEST_F(AppDelegateTest, WithoutAMainWindowTheDesktopSeesTheFirstReadyDocument) {
    ASSERT_TRUE(busStarted);
    ASSERT_TRUE(testsupport::haveProgram("playerctl")) << "playerctl is not installed (scripts/packages/shell.txt)";
    auto opening = playerWindow();
    auto ready = playerWindow();
    documents->documents = 2;
    documents->windowsInOrder = {opening, ready};
    documents->ready = {ready.get()};
    ShellDocuments::NowPlaying now;
    now.playing = true;
    now.itemID = "second";
    now.title = "Second Film";
    now.duration = 60;
    now.hasNext = true;
    documents->playing[ready.get()] = now;
    app->finishLaunching();
    ASSERT_TRUE(delegate->nowPlaying()->isStarted());
    ASSERT_EQ(app->mainPlayerWindow(), nullptr);
    const std::string playerctl = "DBUS_SESSION_BUS_ADDRESS='" + bus->address() + "' playerctl --player=tavren ";
    auto ask = [&](const std::string& command) {
        std::string out;
        systemtests::runServing(playerctl + command, &out);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    };
    delegate->nowPlaying()->update();
    EXPECT_EQ(ask("status"), "Playing");
    EXPECT_EQ(ask("metadata title"), "Second Film");
    ask("play-pause");
    ASSERT_TRUE(systemtests::serveUntil([&] { return !documents->calls.empty(); }));
    EXPECT_EQ(documents->take(), Strings{"togglePlay:"});
    EXPECT_FALSE(documents->playing[ready.get()].playing);
    EXPECT_FALSE(documents->playing.count(opening.get()));
    ask("next");
    ASSERT_TRUE(systemtests::serveUntil([&] { return !documents->calls.empty(); }));
    EXPECT_EQ(documents->take(), Strings{"openNext:"});
}

TEST_F(AppDelegateTest, TheDisplayStaysAwakeWhilePlayingAndIsReleasedWhenNothingPlays) {
    ASSERT_TRUE(busStarted);
    const auto folder = testsupport::makeTempDir("saver");
    testsupport::TestProcess saver;
    ASSERT_TRUE(saver.start({FAKE_SCREENSAVER, (folder / "calls.log").string()}, folder / "saver.log",
                            {{"DBUS_SESSION_BUS_ADDRESS", bus->address()}}));
    documents->anyPlaying = true;
    for (int i = 0; i < 500 && app->displaySleepAssertionID == 0; ++i) {
        app->updateSleepAssertions();  // until the screen saver is on the bus: each update tries again
        if (app->displaySleepAssertionID == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const uint32_t cookie = app->displaySleepAssertionID;
    EXPECT_EQ(cookie, 41u);
    app->updateSleepAssertions();  // still playing: the same assertion, no second one
    EXPECT_EQ(app->displaySleepAssertionID, cookie);
    documents->anyPlaying = false;
    app->updateSleepAssertions();
    EXPECT_EQ(app->displaySleepAssertionID, 0u);
    EXPECT_EQ(testsupport::readFile(folder / "calls.log"), "inhibit 41 Tavren Tavren Playing\nuninhibit 41\n");
    // Quit releases what is held.
    documents->anyPlaying = true;
    app->updateSleepAssertions();
    EXPECT_EQ(app->displaySleepAssertionID, 42u);
    app->finishLaunching();
    app->terminate();
    EXPECT_EQ(app->displaySleepAssertionID, 0u);
    EXPECT_NE(testsupport::readFile(folder / "calls.log").find("uninhibit 42"), std::string::npos);
    saver.stop();
}

TEST_F(AppDelegateTest, TheDockMenuFollowsTheCurrentDocument) {
    auto titles = [](const platform::Menu& menu) {
        Strings out;
        for (auto& item : menu.items()) out.push_back(item->isSeparatorItem() ? "-" : item->action());
        return out;
    };
    auto menu = delegate->applicationDockMenu(*app);
    EXPECT_EQ(titles(*menu), Strings{"newDocument:"});  // no player document: the new-player item alone

    ShellDocuments::DockState state;
    state.playing = true;
    state.muted = true;
    state.shuffled = true;
    state.repeatMode = 2;
    state.itemTitles = {"One", "Two"};
    state.currentItem = 1;
    documents->dock = state;
    menu = delegate->applicationDockMenu(*app);
    EXPECT_EQ(titles(*menu), (Strings{"newDocument:", "-", "togglePlay:", "openNext:", "openPrevious:", "-",
                                      "toggleFullScreen:", "toggleMute:", "-", "toggleShuffle:", "", ""}));
    EXPECT_EQ(menu->items()[2]->title(), localized("Playback > Pause"));
    EXPECT_EQ(menu->items()[7]->title(), localized("Audio > Unmute"));
    EXPECT_EQ(menu->items()[9]->state(), 1);
    const auto& repeat = *menu->items()[10]->submenu();
    EXPECT_EQ(titles(repeat), (Strings{"setRepeatOff:", "setRepeatAll:", "setRepeatOne:"}));
    EXPECT_EQ(repeat.items()[2]->state(), 1);
    EXPECT_EQ(repeat.items()[0]->state(), 0);
    const auto& items = *menu->items()[11]->submenu();
    ASSERT_EQ(items.items().size(), 2u);
    EXPECT_EQ(items.items()[1]->title(), "Two");
    EXPECT_EQ(items.items()[1]->tag(), 1);
    EXPECT_EQ(items.items()[1]->state(), 1);
    EXPECT_EQ(items.items()[0]->action(), "openPlaylistItem:");
    EXPECT_EQ(documents->take(), Strings{"validate dock"});

    state.itemTitles.clear();
    state.playing = false;
    documents->dock = state;
    menu = delegate->applicationDockMenu(*app);
    EXPECT_EQ(menu->items()[2]->title(), localized("Playback > Play"));
    ASSERT_EQ(menu->items()[11]->submenu()->items().size(), 1u);
    EXPECT_EQ(menu->items()[11]->submenu()->items()[0]->action(), "");
}

TEST(NowPlayingInfo, TheDesktopsFormOfADocumentsState) {
    EXPECT_EQ(NowPlaying::infoOf(std::nullopt).status, platform::NowPlayingInfo::Status::stopped);
    ShellDocuments::NowPlaying odd;
    odd.itemID = "../é/";
    odd.duration = 1e300;
    odd.position = -3;
    odd.volume = 7;
    odd.rate = std::numeric_limits<double>::quiet_NaN();
    odd.coverPath = "/tmp/Temp/cover.png";
    const auto info = NowPlaying::infoOf(odd);
    EXPECT_EQ(info.status, platform::NowPlayingInfo::Status::paused);
    EXPECT_EQ(info.trackId, "/com/tavren/Tavren/Item/current");
    EXPECT_EQ(info.lengthUs, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(info.positionUs, 0);
    EXPECT_EQ(info.volume, 1.0);
    EXPECT_EQ(info.rate, 1.0);
    odd.duration = std::numeric_limits<double>::infinity();  // unknown
    EXPECT_EQ(NowPlaying::infoOf(odd).lengthUs, 0);
    EXPECT_EQ(info.artURL, "file:///tmp/Temp/cover.png");
}

}  // namespace
}  // namespace tavren
