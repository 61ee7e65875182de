#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "../../../platform/system/tests/SystemTestSupport.h"
#include "platform/testsupport/TestProcess.h"
#include "platform/testsupport/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The real program, started as a user would: offscreen, on a private session bus, with its own runtime folder.
class TavrenProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(TAVREN_PROGRAM)) << TAVREN_PROGRAM;
        folder = testsupport::makeTempDir("program");
        runtime = folder / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        ASSERT_TRUE(bus.start(folder / "bus", /*exportAddress*/ false));
        environment = "QT_QPA_PLATFORM=offscreen TAVREN_AUDIO_OUTPUT=null XDG_RUNTIME_DIR='" + runtime.string() +
                      "' DBUS_SESSION_BUS_ADDRESS='" + bus.address() + "' ";
    }
    void TearDown() override { first.stop(); }

    // Starts the first player in the background; its exit status lands in the file "rc".
    void startFirst(const std::string& arguments = "") {
        ASSERT_TRUE(first.start({"sh", "-c", environment + "'" + std::string(TAVREN_PROGRAM) + "' " + arguments +
                                                 "; echo $? > '" + (folder / "rc").string() + "'"},
                                folder / "first.log"));
        // Ready once it holds its media-controls name on the bus.
        const std::string probe = "DBUS_SESSION_BUS_ADDRESS='" + bus.address() +
                                  "' dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                                  "org.freedesktop.DBus.NameHasOwner string:org.mpris.MediaPlayer2.tavren";
        bool ready = false;
        for (int i = 0; i < 1500 && !ready; ++i) {
            std::string out;
            testsupport::runCommand(probe + " 2>/dev/null", &out);
            ready = out.find("boolean true") != std::string::npos;
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(ready) << testsupport::readFile(folder / "first.log");
    }
    // The first player's exit status, once it ended (-1 when it did not end within a generous bound).
    int firstExitStatus() {
        for (int i = 0; i < 1500; ++i) {
            if (fs::exists(folder / "rc")) {
                auto text = testsupport::readFile(folder / "rc");
                if (!text.empty() && text.back() == '\n') return std::stoi(text);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    fs::path settingsFile() const {
        return fs::path(std::getenv("XDG_CONFIG_HOME")) / "Tavren" / "com.tavren.Tavren.plist";
    }

    systemtests::PrivateSessionBus bus;
    testsupport::TestProcess first;
    fs::path folder, runtime;
    std::string environment;
};

TEST_F(TavrenProgramTest, ASecondLaunchHandsItsFilesToTheFirstAndQuitSavesTheSettings) {
    fs::remove(settingsFile());
    startFirst();
    // The lock and the socket are the user's alone.
    struct stat st{};
    ASSERT_EQ(::stat((runtime / "com.tavren.Tavren" / "instance.socket").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A real media file (video and sound, still open at quit), handed over by a second launch started in its folder.
    const auto other = folder / "handed-over.mp4";
    ASSERT_TRUE(fs::exists(testsupport::fixture("playback/gop2s_12s.mp4")));
    fs::copy_file(testsupport::fixture("playback/gop2s_12s.mp4"), other, fs::copy_options::overwrite_existing);
    std::string out;
    const int status = testsupport::runCommand("cd '" + folder.string() + "' && " + environment + "'" +
                                                   TAVREN_PROGRAM + "' handed-over.mp4 2>&1", &out);
    EXPECT_EQ(status, 0) << out;
    // The first player took the request and opens it (it has no player window yet, and says so).
    bool heard = false;
    for (int i = 0; i < 500 && !heard; ++i) {
        heard = testsupport::readFile(folder / "first.log").find("opening \"" + other.string()) != std::string::npos;
        if (!heard) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(heard) << testsupport::readFile(folder / "first.log");

    // The desktop's Quit ends it normally, with the settings saved.
    testsupport::runCommand("DBUS_SESSION_BUS_ADDRESS='" + bus.address() +
                            "' dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tavren "
                            "/org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Quit >/dev/null 2>&1");
    EXPECT_EQ(firstExitStatus(), 0) << testsupport::readFile(folder / "first.log");
    EXPECT_TRUE(fs::exists(settingsFile()));
    // The lock passed on: the next launch is a first one again.
    EXPECT_FALSE(fs::exists(runtime / "com.tavren.Tavren" / "instance.socket"));
}

TEST_F(TavrenProgramTest, TerminationBySignalIsAnOrdinaryQuit) {
    fs::remove(settingsFile());
    startFirst("-- --not-an-option");
    // After "--" the argument is a file to open, not an option (the request is opened once the launch finished).
    bool heard = false;
    for (int i = 0; i < 500 && !heard; ++i) {
        heard = testsupport::readFile(folder / "first.log").find("--not-an-option") != std::string::npos;
        if (!heard) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(heard) << testsupport::readFile(folder / "first.log");
    // The sh wrapper's child is the player: signal it.
    testsupport::runCommand("pkill -TERM -P " + std::to_string(first.pid()));
    EXPECT_EQ(firstExitStatus(), 0) << testsupport::readFile(folder / "first.log");
    EXPECT_TRUE(fs::exists(settingsFile()));
}

// Help, the version and an unknown option are answered by the launch itself, also while a player runs: none of them
// is handed to the running player as a file.
TEST_F(TavrenProgramTest, OptionsAreAnsweredByTheLaunchAndNeverHandedOverAsFiles) {
    startFirst();
    const struct {
        const char* arguments;
        int status;
        const char* output;
    } cases[] = {
        {"--help", 0, "Usage: tavren [OPTION]... [--] [FILE|URL]..."},
        {"-h", 0, "--version  print the version and exit"},
        {"--version", 0, "Tavren 0.1"},
        {"--help --bogus", 2, "unknown option \"--bogus\""},
        {"--bogus", 2, "tavren: unknown option \"--bogus\""},
        {"movie.mkv -x", 2, "unknown option \"-x\""},
        {"-", 2, "unknown option \"-\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string out;
        const int status = testsupport::runCommand(
            "cd '" + folder.string() + "' && " + environment + "'" + TAVREN_PROGRAM + "' " + c.arguments + " 2>&1", &out);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_NE(out.find(c.output), std::string::npos) << out;
    }
    // The first player heard none of them (a handed-over request is logged as it opens).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto log = testsupport::readFile(folder / "first.log");
    EXPECT_EQ(log.find("opening"), std::string::npos) << log;
    for (const char* word : {"--help", "--bogus", "movie.mkv", "/-\""}) EXPECT_EQ(log.find(word), std::string::npos) << word;
}

TEST_F(TavrenProgramTest, QuitWhileMediaOpensOrPlaysEndsNormally) {
    // A quit may come at any moment of an open: the opening job, the player and its queues are still at work while
    // the program ends. Each run quits a little later into the open; every run must end normally with its settings.
    ASSERT_TRUE(fs::exists(testsupport::fixture("playback/gop2s_12s.mp4")));
    const auto media = folder / "quit-while-opening.mp4";
    fs::copy_file(testsupport::fixture("playback/gop2s_12s.mp4"), media, fs::copy_options::overwrite_existing);
    for (int delayMs : {0, 20, 40, 60, 80, 100, 150, 200, 300}) {
        SCOPED_TRACE("quit " + std::to_string(delayMs) + " ms after the open began");
        fs::remove(settingsFile());
        fs::remove(folder / "rc");
        startFirst("'" + media.string() + "'");
        bool opening = false;
        for (int i = 0; i < 500 && !opening; ++i) {
            opening = testsupport::readFile(folder / "first.log").find("opening \"" + media.string()) !=
                      std::string::npos;
            if (!opening) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(opening) << testsupport::readFile(folder / "first.log");
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        testsupport::runCommand("pkill -TERM -P " + std::to_string(first.pid()));
        EXPECT_EQ(firstExitStatus(), 0) << testsupport::readFile(folder / "first.log");
        EXPECT_TRUE(fs::exists(settingsFile()));
        first.stop();
    }
}

TEST_F(TavrenProgramTest, ATruncatedSettingsFileIsRestoredFromItsLastGoodCopyAndTheUserIsTold) {
    const fs::path file = settingsFile();
    fs::create_directories(file.parent_path());
    for (const auto& entry : fs::directory_iterator(file.parent_path())) fs::remove_all(entry.path());
    // The user's settings, as a run of the player keeps them.
    std::string out;
    ASSERT_EQ(testsupport::runCommand("python3 -c 'import plistlib,sys; plistlib.dump({\"Tavren_autohideUIInterval\": 7.5, "
                                      "\"Tavren_quitsWhenLastWindowClosed\": True, \"Tavren_userMark\": \"mine\"}, "
                                      "open(sys.argv[1], \"wb\"), fmt=plistlib.FMT_BINARY)' '" + file.string() + "' 2>&1",
                                      &out), 0) << out;
    startFirst();
    testsupport::runCommand("pkill -TERM -P " + std::to_string(first.pid()));
    ASSERT_EQ(firstExitStatus(), 0) << testsupport::readFile(folder / "first.log");
    first.stop();

    // The file is cut short, as by a crash or a full disk while it was written.
    const std::string whole = testsupport::readFile(file);
    ASSERT_GT(whole.size(), 40u);
    const std::string cut = whole.substr(0, whole.size() / 2);
    testsupport::writeFile(file, cut);
    fs::remove(folder / "rc");
    startFirst();
    // The window says so, in words (the alert's text, as its hook logs it when it puts the alert up).
    bool told = false;
    for (int i = 0; i < 500 && !told; ++i) {
        told = testsupport::readFile(folder / "first.log").find("Your settings were restored from their last good copy") !=
               std::string::npos;
        if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(told) << testsupport::readFile(folder / "first.log");
    testsupport::runCommand("pkill -TERM -P " + std::to_string(first.pid()));
    EXPECT_EQ(firstExitStatus(), 0) << testsupport::readFile(folder / "first.log");

    // The values are back in the settings file, as another program reads it.
    out.clear();
    EXPECT_EQ(testsupport::runCommand("python3 -c 'import plistlib,sys; d=plistlib.load(open(sys.argv[1],\"rb\"), "
                                      "fmt=plistlib.FMT_BINARY); print(d[\"Tavren_autohideUIInterval\"], "
                                      "d[\"Tavren_quitsWhenLastWindowClosed\"], d[\"Tavren_userMark\"])' '" +
                                      file.string() + "' 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "7.5 True mine\n");
    // Nothing was deleted: the cut file is kept beside it.
    int keptAside = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with("com.tavren.Tavren.plist.corrupt-") &&
            testsupport::readFile(entry.path()) == cut)
            ++keptAside;
    EXPECT_EQ(keptAside, 1);
}

// The libraries of single features are opened when the feature is first used, never with the program: neither the
// program nor anything it links brings them in (or start-up pays for them and their own trees of libraries).
TEST(TavrenProgramLibraries, FeatureLibrariesAreNotLoadedWithTheProgram) {
    std::string listing;
    {
        FILE* pipe = ::popen(("ldd '" + std::string(TAVREN_PROGRAM) + "' 2>&1").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) listing.append(chunk, n);
        EXPECT_EQ(::pclose(pipe), 0) << listing;
    }
    ASSERT_NE(listing.find("libQt6Core.so"), std::string::npos) << listing;  // the listing is the program's
    EXPECT_EQ(listing.find("not found"), std::string::npos) << listing;
    for (const char* library : {"libsmbclient.so", "/samba/", "libespeak-ng.so", "libtesseract.so", "libavfilter.so"})
        EXPECT_EQ(listing.find(library), std::string::npos) << library << " is loaded with the program";
}

}  // namespace

namespace {

// The program's folder of the user's application support (as the program names it on this desktop).
fs::path supportFolder() { return fs::path(std::getenv("XDG_DATA_HOME")) / "Tavren"; }

void quitThroughTheDesktop(const systemtests::PrivateSessionBus& bus) {
    testsupport::runCommand("DBUS_SESSION_BUS_ADDRESS='" + bus.address() +
                            "' dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tavren "
                            "/org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Quit >/dev/null 2>&1");
}

}  // namespace

// With windows kept at quit ("NSQuitAlwaysKeepsWindows" on) no sweep runs at launch, but once the windows of the last
// run are restored the untitled playlists none of them uses are deleted (hidden files stay).
TEST_F(TavrenProgramTest, TheUntitledPlaylistsNoRestoredWindowUsesGoAfterTheRestoration) {
    const auto untitled = supportFolder() / "Untitled";
    fs::create_directories(untitled);
    testsupport::writeFile(untitled / "orphan.plist", "x");
    testsupport::writeFile(untitled / ".hidden", "x");
    fs::create_directories(settingsFile().parent_path());
    testsupport::runCommand("python3 -c \"import plistlib,sys; plistlib.dump({'NSQuitAlwaysKeepsWindows': True}, "
                            "open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY)\" '" + settingsFile().string() + "'");
    startFirst();
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = !fs::exists(untitled / "orphan.plist");
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << "an untitled playlist no window uses survived the launch";
    EXPECT_TRUE(fs::exists(untitled / ".hidden"));
    quitThroughTheDesktop(bus);
    EXPECT_EQ(firstExitStatus(), 0) << testsupport::readFile(folder / "first.log");
}

// Quit removes the AirPlay sessions folder (the presentations served during the run), last of all.
TEST_F(TavrenProgramTest, QuitRemovesTheAirPlaySessionsFolder) {
    startFirst();
    const auto sessions = supportFolder() / "airplay" / "sessions";
    fs::create_directories(sessions / "a-session");
    testsupport::writeFile(sessions / "a-session" / "index.m3u8", "#EXTM3U\n");
    quitThroughTheDesktop(bus);
    EXPECT_EQ(firstExitStatus(), 0) << testsupport::readFile(folder / "first.log");
    EXPECT_FALSE(fs::exists(sessions)) << "the AirPlay sessions folder outlived the quit";
    EXPECT_TRUE(fs::exists(settingsFile()));
}
