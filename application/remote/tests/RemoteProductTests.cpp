// Remote sources through the product put together: the menu's "Open URL…" runs the dialog and the chosen loopback
// address plays in a document (and joins the history); a "tavrenpro" link hands a web address to the player, and its
// play command reaches that document.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <thread>

#include "../../../platform/system/tests/SystemTestSupport.h"
#include "application/airplay/session/AirPlayPlayerSource.h"
#include "application/document/Addresses.h"
#include "application/document/Document.h"
#include "application/document/OpenFailureText.h"
#include "application/player/Media.h"
#include "application/document/DocumentController.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "application/airplay/session/AirPlayPlayerSource.h"
#include "application/remote/OpenURLWindowController.h"
#include "application/remote/YTDLPController.h"
#include "application/shell/AppDelegate.h"
#include "application/shell/Application.h"
#include "application/shell/NowPlaying.h"
#include "application/wiring/DocumentShell.h"
#include "application/wiring/ProductWiring.h"
#include "platform/appkit/Screen.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/QtSupport.h"
#include "application/remote/tests/SignedTools.h"
#include "platform/testsupport/TestSupport.h"
#include "server-framework/tests/servers/TestServers.h"

using namespace tavren;
using farshore::testservers::ScriptedHTTPServer;
using platform::DispatchQueue;

namespace {

// Serves one file with byte ranges, as a web server does.
ScriptedHTTPServer::Response rangedFileResponse(const std::string& bytes, const ScriptedHTTPServer::Request& request) {
    ScriptedHTTPServer::Response response;
    if (request.target.starts_with("/frag/")) {
        // A fragment named by its byte numbers: that range of the file.
        const std::string name = request.target.substr(6);
        const auto dash = name.find('-');
        const size_t first = std::stoul(name.substr(0, dash)), last = std::stoul(name.substr(dash + 1));
        response.body = bytes.substr(first, last - first + 1);
        return response;
    }
    if (request.target != "/media/tone.flac") {
        response.status = 404;
        response.reason = "Not Found";
        return response;
    }
    size_t from = 0, to = bytes.size() - 1;
    if (auto it = request.headers.find("range"); it != request.headers.end() && it->second.starts_with("bytes=")) {
        const std::string spec = it->second.substr(6);
        const auto dash = spec.find('-');
        from = std::stoul(spec.substr(0, dash));
        if (dash + 1 < spec.size()) to = std::min<size_t>(std::stoul(spec.substr(dash + 1)), bytes.size() - 1);
        if (from >= bytes.size()) {
            response.status = 416;
            response.reason = "Range Not Satisfiable";
            return response;
        }
        response.status = 206;
        response.reason = "Partial Content";
        response.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                                                         std::to_string(bytes.size())});
    }
    response.headers.push_back({"Accept-Ranges", "bytes"});
    response.headers.push_back({"Content-Type", "audio/flac"});
    response.body = request.method == "HEAD" ? "" : bytes.substr(from, to - from + 1);
    return response;
}

class RemoteProduct : public testaudio::CaptureFixture {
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
        media = testsupport::readFile(testsupport::fixture("playback/sine_1k_3s.flac"));
        server = std::make_unique<ScriptedHTTPServer>(
            [this](const ScriptedHTTPServer::Request& request) { return rangedFileResponse(media, request); });
        address = "http://127.0.0.1:" + std::to_string(server->port()) + "/media/tone.flac";
        installProductWiring();
        controller = DocumentController::shared();
        documents = std::make_shared<DocumentShell>(controller);
        app = tavren::Application::make(documents);
        delegate = std::make_shared<AppDelegate>(app);
        app->setDelegate(delegate);
        app->setDocumentController(controller);  // as the program's entry does
        app->finishLaunching();
    }
    void TearDown() override {
        auto open = controller->documents();
        for (auto& document : open) document->close();
        DispatchQueue::drainMain();
        delegate->nowPlaying()->end();
        server.reset();
        testaudio::CaptureFixture::TearDown();
    }
    bool runUntil(const std::function<bool()>& predicate, double seconds = 60) {
        return testaudio::runClockUntil(*clock, predicate, seconds);
    }
    std::shared_ptr<tavren::Document> onlyDocument() const {
        return controller->documents().size() == 1 ? controller->documents().front() : nullptr;
    }
    bool playsTheAddress() const {
        auto document = onlyDocument();
        return document && document->hasMedia() && document->player()->currentTime() >= 0.3;
    }

    std::string media;
    std::unique_ptr<ScriptedHTTPServer> server;
    std::string address;
    std::shared_ptr<DocumentController> controller;
    std::shared_ptr<DocumentShell> documents;
    std::shared_ptr<tavren::Application> app;
    std::shared_ptr<AppDelegate> delegate;
};

TEST_F(RemoteProduct, TheOpenURLCommandPlaysTheTypedAddressAndKeepsItInTheHistory) {
    saveInetHistories({"http://127.0.0.1:9/older.mp4"});
    auto item = platform::MenuItem::make("Open URL…", "openURL:");
    auto target = app->targetForAction("openURL:");
    ASSERT_EQ(target, controller);
    EXPECT_TRUE(controller->validateUserInterfaceItem(*item));

    // Inside the dialog's modal run: the history is listed, the address is typed with stray spaces, Open is clicked.
    std::vector<std::string> listed;
    DispatchQueue::main()->async([&] {
        auto window = app->modalWindow();
        auto dialog = window ? std::dynamic_pointer_cast<OpenURLWindowController>(window->windowController()) : nullptr;
        ASSERT_TRUE(dialog);
        listed = dialog->histories;
        dialog->comboBox.lock()->setEditedText("  " + address + " ");
        dialog->openButton.lock()->performClick(nullptr);
    });
    EXPECT_TRUE(app->sendAction("openURL:", nullptr, nullptr));
    EXPECT_EQ(listed, std::vector<std::string>{"http://127.0.0.1:9/older.mp4"});
    ASSERT_TRUE(runUntil([&] { return playsTheAddress(); }));
    EXPECT_EQ(onlyDocument()->playlist()->currentItem()->url().absoluteString(), address);
    EXPECT_FALSE(server->requests().empty());
    EXPECT_EQ(readInetHistories(), (std::vector<std::string>{"http://127.0.0.1:9/older.mp4", address}));
}

TEST_F(RemoteProduct, ATavrenproLinkOpensItsWebAddressAndItsPlayCommandTogglesPlayback) {
    const std::string json = R"({"command":"open","title":"Tone","url":")" + address + R"("})";
    delegate->openURLs(*app, {"tavrenpro:" + platform::URL::percentEncode(json, "")});
    ASSERT_TRUE(runUntil([&] { return playsTheAddress(); }));
    auto document = onlyDocument();
    EXPECT_EQ(document->playlist()->currentItem()->url().absoluteString(), address);
    ASSERT_TRUE(document->isPlaying());
    document->currentWindow()->window()->makeKeyAndOrderFront(nullptr);
    delegate->openURLs(*app, {"tavrenpro:" + platform::URL::percentEncode(R"({"command":"play"})", "")});
    EXPECT_TRUE(runUntil([&] { return !document->isPlaying(); }));

    // A link that adds to the playlist adds to the current document's.
    delegate->openURLs(*app, {"tavrenpro:" + platform::URL::percentEncode(
                                                 R"({"command":"addtoplaylist","videos":[")" + address + R"(?second"]})", "")});
    ASSERT_TRUE(runUntil([&] { return document->playlist()->items().size() == 2; }));
    EXPECT_EQ(document->playlist()->items()[1]->url().absoluteString(), address + "?second");
    EXPECT_EQ(controller->documents().size(), 1u);

    // A link never opens a local file, whatever its JSON says.
    const std::string local = platform::URL::fileURL(testsupport::fixture("playback/sine_1k_3s.flac")).absoluteString();
    delegate->openURLs(*app, {"tavrenpro:" + platform::URL::percentEncode(R"({"videos":[")" + local + R"("]})", "")});
    DispatchQueue::drainMain();
    EXPECT_EQ(controller->documents().size(), 1u);
    EXPECT_EQ(document->playlist()->items().size(), 2u);
}

// A web page resolves through the installed tool (a stand-in that prints the description yt-dlp prints for a page
// whose one format is the loopback file) and its format plays; the page address is what the playlist keeps.
TEST_F(RemoteProduct, AWebPageResolvesThroughTheInstalledToolAndItsFormatPlays) {
    const auto records = testsupport::makeTempDir("tool-records");
    const auto tool = YTDLPController::installedToolPath();
    std::filesystem::create_directories(tool.parent_path());
    const std::string description = R"({"title":"Loopback tone","formats":[{"url":")" + address +
                                    R"(","vcodec":"h264","acodec":"aac","width":640,"height":360,"ext":"mp4"}]})";
    testsupport::writeFile(records / "result.json", description);
    signedtools::installAsVerified(tool,
                                   "#!/bin/sh\nfor last; do :; done\necho \"$last\" > '" + (records / "page").string() +
                                       "'\ncat '" + (records / "result.json").string() + "'\n#" +
                                       std::string(1100000, 'x') + "\n",
                                   YTDLPController::checkFilePath());
    const std::string page = "http://127.0.0.1:" + std::to_string(server->port()) + "/watch?v=tone";

    delegate->openURLs(*app, {page});
    ASSERT_TRUE(runUntil([&] { return playsTheAddress(); }));
    auto document = onlyDocument();
    EXPECT_EQ(document->playlist()->currentItem()->url().absoluteString(), page);
    EXPECT_EQ(testsupport::readFile(records / "page"), page + "\n");
    auto format = document->player()->media() ? document->player()->media()->remoteFormat() : std::nullopt;
    ASSERT_TRUE(format);
    EXPECT_EQ(format->resolvedURL->absoluteString(), address);
    // The page itself was never fetched as media: only the format's address was asked of the server.
    for (const auto& request : server->requests()) EXPECT_EQ(request.target, "/media/tone.flac");
    std::filesystem::remove(tool);
}

// A page with several formats and an HLS rendition is offered to AirPlay, which would play the rendition.
TEST_F(RemoteProduct, AWebPageWithAnHLSRenditionIsOfferedToAirPlayWithThatRendition) {
    const auto tool = YTDLPController::installedToolPath();
    std::filesystem::create_directories(tool.parent_path());
    const std::string manifest = "http://127.0.0.1:" + std::to_string(server->port()) + "/media/master.m3u8";
    const std::string description =
        R"({"title":"Loopback tone","formats":[{"url":")" + address +
        R"(","vcodec":"h264","acodec":"aac","width":1280,"height":720,"ext":"mp4","protocol":"m3u8_native","manifest_url":")" +
        manifest + R"("},{"url":")" + address + R"(","vcodec":"h264","acodec":"aac","width":640,"height":360,"ext":"mp4"}]})";
    const auto records = testsupport::makeTempDir("tool-records");
    testsupport::writeFile(records / "result.json", description);
    signedtools::installAsVerified(tool,
                                   "#!/bin/sh\ncat '" + (records / "result.json").string() + "'\n#" +
                                       std::string(1100000, 'x') + "\n",
                                   YTDLPController::checkFilePath());
    const std::string page = "http://127.0.0.1:" + std::to_string(server->port()) + "/watch?v=hls";
    delegate->openURLs(*app, {page});
    ASSERT_TRUE(runUntil([&] { return playsTheAddress(); }));
    auto media = onlyDocument()->player()->media();
    ASSERT_TRUE(media && media->remoteInfo());
    ASSERT_EQ(media->remoteInfo()->formats.size(), 2u);
    EXPECT_TRUE(mediaSupportsAirPlay(media));
    auto snapshot = makeAirPlaySourceSnapshot(media, true, Time(0));
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->isRemoteWebMedia);
    ASSERT_TRUE(snapshot->remotePlaybackURL);
    EXPECT_EQ(snapshot->remotePlaybackURL->absoluteString(), manifest);
    std::filesystem::remove(tool);
}

// A page whose one format comes in fragments (byte ranges of the loopback file) plays through the fragment reader.
TEST_F(RemoteProduct, AFragmentedFormatOfAWebPagePlaysThroughItsFragments) {
    const auto records = testsupport::makeTempDir("tool-records");
    const auto tool = YTDLPController::installedToolPath();
    std::filesystem::create_directories(tool.parent_path());
    std::string fragments;
    const size_t piece = 16384;
    for (size_t first = 0; first < media.size(); first += piece) {
        if (!fragments.empty()) fragments += ",";
        fragments += R"({"path":")" + std::to_string(first) + "-" + std::to_string(std::min(first + piece, media.size()) - 1) + R"("})";
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(server->port()) + "/frag/";
    const std::string description = R"({"title":"Fragments","formats":[{"url":")" + base +
                                    R"(manifest.mpd","protocol":"http_dash_segments","fragment_base_url":")" + base +
                                    R"(","fragments":[)" + fragments +
                                    R"(],"vcodec":"h264","acodec":"aac","width":640,"height":360}]})";
    testsupport::writeFile(records / "result.json", description);
    signedtools::installAsVerified(tool,
                                   "#!/bin/sh\ncat '" + (records / "result.json").string() + "'\n#" +
                                       std::string(1100000, 'x') + "\n",
                                   YTDLPController::checkFilePath());
    const std::string page = "http://127.0.0.1:" + std::to_string(server->port()) + "/watch?v=fragments";

    delegate->openURLs(*app, {page});
    ASSERT_TRUE(runUntil([&] { return playsTheAddress(); }));
    auto document = onlyDocument();
    auto format = document->player()->media() ? document->player()->media()->remoteFormat() : std::nullopt;
    ASSERT_TRUE(format);
    EXPECT_EQ(format->resolvedURL->scheme(), "tavren-fragments");
    size_t fragmentRequests = 0;
    for (const auto& request : server->requests()) {
        EXPECT_TRUE(request.target.starts_with("/frag/")) << request.target;
        fragmentRequests += request.target.starts_with("/frag/") && request.target != "/frag/manifest.mpd";
    }
    EXPECT_GE(fragmentRequests, 1u);
    std::filesystem::remove(tool);
}

}  // namespace

namespace {
// Sets PATH for one test and puts the earlier one back after it.
class ScopedPath {
public:
    explicit ScopedPath(const std::string& path) {
        if (const char* old = std::getenv("PATH")) saved_ = old;
        ::setenv("PATH", path.c_str(), 1);
    }
    ~ScopedPath() { ::setenv("PATH", saved_.c_str(), 1); }

private:
    std::string saved_;
};

// The loopback server with a page besides the film: "/watch?v=tone" answers with HTML, as a video site's page does.
std::unique_ptr<ScriptedHTTPServer> pageAndFilmServer(const std::string& media) {
    return std::make_unique<ScriptedHTTPServer>([&media](const ScriptedHTTPServer::Request& request) {
        if (request.target.rfind("/watch", 0) == 0) {
            ScriptedHTTPServer::Response page;
            page.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
            page.body = "<!DOCTYPE html><html><head><title>Tone</title></head><body><p>A tone.</p></body></html>";
            return page;
        }
        return rangedFileResponse(media, request);
    });
}
}  // namespace

// No verified download and no signing key, but the desktop's own yt-dlp on the path (a script stands in for it): a
// page address plays the film the tool names.
TEST_F(RemoteProduct, AWebPageResolvesThroughTheYtDlpOnTheSystemsPath) {
    server = pageAndFilmServer(media);
    address = "http://127.0.0.1:" + std::to_string(server->port()) + "/media/tone.flac";
    ASSERT_FALSE(std::filesystem::exists(YTDLPController::installedToolPath()));
    const auto bin = testsupport::makeTempDir("system-bin"), records = testsupport::makeTempDir("tool-records");
    const std::string description = R"({"title":"Loopback tone","formats":[{"url":")" + address +
                                    R"(","vcodec":"none","acodec":"flac","ext":"flac"}]})";
    testsupport::writeFile(records / "result.json", description);
    testsupport::writeFile(bin / "yt-dlp", "#!/bin/sh\nfor last; do :; done\necho \"$last\" > '" +
                                               (records / "page").string() + "'\ncat '" +
                                               (records / "result.json").string() + "'\n");
    std::filesystem::permissions(bin / "yt-dlp", std::filesystem::perms::owner_all);
    platform::UserDefaults::standard()->removeObject(YTDLPInstallSettings::signingKeyKey);  // no verified download
    ScopedPath path(bin.string() + ":/usr/bin:/bin");
    const std::string page = "http://127.0.0.1:" + std::to_string(server->port()) + "/watch?v=tone";

    delegate->openURLs(*app, {page});
    ASSERT_TRUE(runUntil([&] { return playsTheAddress(); }));
    EXPECT_EQ(testsupport::readFile(records / "page"), page + "\n");
    auto document = onlyDocument();
    auto format = document->player()->media() ? document->player()->media()->remoteFormat() : std::nullopt;
    ASSERT_TRUE(format);
    EXPECT_EQ(format->resolvedURL->absoluteString(), address);
    for (const auto& request : server->requests()) EXPECT_EQ(request.target, "/media/tone.flac");
}

// A page that answers with HTML is told as a web page, not as a server out of reach; without any tool the sentence
// says which one is missing, with one that found nothing it says so.
TEST_F(RemoteProduct, AWebPageThatIsNoFilmIsToldAsAWebPageAndWhyNoToolReadIt) {
    server = pageAndFilmServer(media);
    const std::string page = "http://127.0.0.1:" + std::to_string(server->port()) + "/watch?v=tone";
    const auto bin = testsupport::makeTempDir("system-bin");
    platform::UserDefaults::standard()->removeObject(YTDLPInstallSettings::signingKeyKey);  // no verified download
    // The second back end tried on the page reads the desktop's settings through the test's own session bus, which
    // ends before the program does; kept in memory, they never end the program with it.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    struct Case {
        std::string tool;  // the system tool's script; empty: none on the path
        std::string expected;
    } cases[] = {
        {"", "The address “" + page + "” is a web page, not a film. Tavren finds the films of web pages with yt-dlp, "
             "which isn't installed: install the “yt-dlp” package of your system to play them."},
        {"#!/bin/sh\necho 'ERROR: Unsupported URL' >&2\nexit 1\n",
         "The address “" + page + "” is a web page, not a film, and no film was found in it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        std::filesystem::remove(bin / "yt-dlp");
        if (!c.tool.empty()) {
            testsupport::writeFile(bin / "yt-dlp", c.tool);
            std::filesystem::permissions(bin / "yt-dlp", std::filesystem::perms::owner_all);
        }
        ScopedPath path(c.tool.empty() ? bin.string() : bin.string() + ":/usr/bin:/bin");
        // Opened as the user opens it; the sentence is the one the alert and the window's message show.
        delegate->openURLs(*app, {page});
        std::shared_ptr<tavren::Document> document;
        ASSERT_TRUE(runUntil([&] {
            document = onlyDocument();
            return document && !document->lastOpenError().empty();
        }));
        EXPECT_EQ(document->lastOpenError(), c.expected);
        document->close();
        DispatchQueue::drainMain();
    }
}
