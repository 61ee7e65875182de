// Saved-server media played by the product's wiring: a movie on the loopback WebDAV server behind a password opens
// from its internal URL through Media and plays through Player; the credentials reach the media input apart from the
// server's address, and the password is in no URL the player forms.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <thread>
#include <future>
#include <csignal>
#include <vector>

#include "application/engine/input/NetworkServers.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "application/engine/video/FFPlayer.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/wiring/SubtitleOverlay.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/document/OpenFailureText.h"
#include "application/wiring/ProductWiring.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/testsupport/TestProcess.h"
#include "platform/testsupport/TestSupport.h"
#include "server-framework/NetworkFileManager.h"
#include "server-framework/SSHSession.h"
#include "server-framework/tests/servers/TestServers.h"

using namespace tavren;
namespace fs = std::filesystem;

namespace {

// Everything written to stderr (FFmpeg's and the engine's logs) while it lives, kept in a file.
class StderrCapture {
public:
    StderrCapture() : path_(testsupport::makeTempDir("stderr") / "log") {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path_.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    std::string text() {
        restore();
        std::ifstream in(path_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    fs::path path_;
    int saved_ = -1;
};

// Why opening the URL as the product does failed (none when it opened).
std::exception_ptr failureOfOpening(const platform::URL& url) {
    try {
        auto media = Media::make(url);
        if (!media || !media->impl()) throw std::runtime_error("no back end");
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

bool ensureKeychain() {
    static testsupport::SecretServiceSession* session = [] {
        auto* s = new testsupport::SecretServiceSession();
        if (!s->start(testsupport::makeTempDir("secrets"))) ADD_FAILURE() << "no Secret Service: " << s->error();
        return s;
    }();
    return session->error().empty();
}

class ServerMedia : public testaudio::CaptureFixture {
protected:
    void SetUp() override {
        testaudio::CaptureFixture::SetUp();
        platform::DispatchQueue::setMainThread();
        installProductWiring();
        ASSERT_TRUE(ensureKeychain());
    }
    void TearDown() override {
        if (player) player->close();
        player.reset();
        platform::DispatchQueue::drainMain();
        farshore::NetworkFileManager::shared().close(info);
        farshore::NetworkFileManager::shared().setServerInfos({});
        info.cleanup();
        testaudio::CaptureFixture::TearDown();
    }
    // Saves the loopback server as the user does and hands it to the server library.
    void saveServer(farshore::FarshoreType type, int port, const std::string& user, const std::string& password,
                    std::optional<std::string> baseDir = std::nullopt) {
        info = farshore::FarshoreInfo(type);
        info.host = "127.0.0.1";
        info.port = port;
        info.username = user;
        info.baseDir = std::move(baseDir);
        ASSERT_EQ(info.setPassword(password), platform::KeychainStatus::success);
        farshore::NetworkFileManager::shared().setServerInfos({info});
    }
    // Plays the media to a player layer, as in a document's window, until it is past its first second (or 30 s went).
    void playPastOneSecond(const std::shared_ptr<Media>& media) {
        player = Player::make();
        Player::Options playerOptions;
        playerOptions.rendererMode = RendererMode::displayLink;
        player->open(media, playerOptions);
        auto layer = PlayerLayer::make();
        equipPlayerLayer(*layer);
        for (const auto& track : media->resources()->front().tracks) player->addOutlet(layer, track);
        player->play();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline && player->currentTime() <= 1.0) {
            platform::DispatchQueue::drainMain();
            clock->advance(static_cast<uint64_t>(1e9 * 512 / testaudio::kRate));  // one audio buffer of virtual time
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    std::shared_ptr<Player> player;
    farshore::FarshoreInfo info{farshore::FarshoreType::webdav};
};

}  // namespace

TEST_F(ServerMedia, AMovieOnAPasswordProtectedWebDAVServerOpensAndPlaysFromItsInternalURL) {
    const auto movie = testsupport::fixture("playback/gop2s_12s.mp4");
    ASSERT_TRUE(fs::exists(movie)) << movie;
    farshore::testservers::ServedFolder served;
    fs::create_directories(served.path() / "films");
    fs::copy_file(movie, served.path() / "films" / "movie.mp4");
    const std::string user = "viewer", password = "s3cret-Tavren-pw";
    farshore::testservers::WebDAVServer server;
    if (!server.missing().empty()) GTEST_FAIL() << server.missing();
    ASSERT_TRUE(server.start(served.path(), user, password)) << server.error() << server.missing();

    info.host = "127.0.0.1";
    info.port = server.port();
    info.username = user;
    ASSERT_EQ(info.setPassword(password), platform::KeychainStatus::success);
    farshore::NetworkFileManager::shared().setServerInfos({info});
    const auto url = *platform::URL::make("tavren-internal://" + info.identifier + "/films/movie.mp4");

    // The address the media input opens carries no credentials; they come apart, as a header.
    auto client = NetworkServers::shared()->serverClient(url);
    ASSERT_TRUE(client);
    auto address = client->address(url);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->absoluteString().find(password), std::string::npos);
    EXPECT_EQ(address->absoluteString().find(user), std::string::npos);
    auto options = NetworkServers::credentialOptions(url);
    ASSERT_TRUE(options);
    auto headers = std::any_cast<std::map<std::string, std::string>>(options->at("http_headers"));
    EXPECT_EQ(headers.at("Authorization").rfind("Basic ", 0), 0u);
    EXPECT_EQ(headers.at("Authorization").find(password), std::string::npos);  // encoded, never as it is

    auto log = std::make_unique<StderrCapture>();
    auto media = Media::make(url);
    ASSERT_TRUE(media && media->impl() && media->impl()->isFFmpegBased());
    EXPECT_NEAR(media->impl()->duration(), 12.0, 0.2);
    // The picture goes to a player layer, as in a document's window.
    playPastOneSecond(media);
    ASSERT_TRUE(std::dynamic_pointer_cast<FFPlayer>(player->impl()));
    EXPECT_GT(testaudio::peak(hardware->capturedChannel(0)), 0.01);  // the sound came from the server too
    EXPECT_GT(player->currentTime(), 1.0);
    player->close();
    player.reset();
    // Nothing the player logged while it opened and played carries the password, plain or encoded.
    const std::string logged = log->text();
    EXPECT_EQ(logged.find(password), std::string::npos);
    EXPECT_EQ(logged.find(headers.at("Authorization").substr(6)), std::string::npos);

    // Without the password the server refuses the same movie: the header is what let it through.
    farshore::NetworkFileManager::shared().close(info);
    info.setPassword("wrong");
    EXPECT_ANY_THROW({
        auto refused = Media::make(url);
        if (!refused->impl()) throw std::runtime_error("no back end");
    });
}

// A film missing from a saved WebDAV server: the sentence names the server by its host, never by its internal
// identifier.
TEST_F(ServerMedia, AFailureOnASavedWebDAVServerNamesItsHostNotItsIdentifier) {
    farshore::testservers::ServedFolder served;
    fs::create_directories(served.path() / "films");
    farshore::testservers::WebDAVServer server;
    if (!server.missing().empty()) GTEST_FAIL() << server.missing();
    ASSERT_TRUE(server.start(served.path(), "viewer", "s3cret-Tavren-pw")) << server.error() << server.missing();
    info.host = "127.0.0.1";
    info.port = server.port();
    info.username = "viewer";
    ASSERT_EQ(info.setPassword("s3cret-Tavren-pw"), platform::KeychainStatus::success);
    farshore::NetworkFileManager::shared().setServerInfos({info});
    const auto url = *platform::URL::make("tavren-internal://" + info.identifier + "/films/gone.mp4");
    const std::exception_ptr error = failureOfOpening(url);
    ASSERT_TRUE(error);
    const std::string message = openFailure(url, error).message;
    EXPECT_NE(message.find("The server at 127.0.0.1 "), std::string::npos) << message;
    EXPECT_EQ(message.find(info.identifier), std::string::npos) << message;
}

// A saved WebDAV server that sends a film on to another host (whose port is closed): the alert says that the server
// sent the film on to another server, naming both, never only that a server couldn't be reached or refused.
TEST_F(ServerMedia, AWebDAVFilmSentOnToAnotherHostIsRefusedInWordsOfItsOwn) {
    const int closed = testsupport::closedLoopbackPort();
    const std::string elsewhere = "http://127.0.0.2:" + std::to_string(closed) + "/films/film.mp4";
    const std::string listing =
        "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/films/film.mp4</D:href>"
        "<D:propstat><D:prop><D:resourcetype/><D:getcontentlength>364298</D:getcontentlength></D:prop>"
        "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";
    farshore::testservers::ScriptedHTTPServer dav([&](const farshore::testservers::ScriptedHTTPServer::Request& request) {
        using Response = farshore::testservers::ScriptedHTTPServer::Response;
        if (request.method == "PROPFIND") return Response{207, "Multi-Status", {{"Content-Type", "application/xml"}}, listing};
        return Response{302, "Found", {{"Location", elsewhere}}, ""};
    });
    ASSERT_NO_FATAL_FAILURE(saveServer(farshore::FarshoreType::webdav, dav.port(), "viewer", "s3cret-Tavren-pw"));
    const auto url = *platform::URL::make("tavren-internal://" + info.identifier + "/films/film.mp4");
    const std::exception_ptr error = failureOfOpening(url);
    ASSERT_TRUE(error);
    EXPECT_EQ(openFailure(url, error).message,
              "The server at 127.0.0.1 sent “film.mp4” on to another server, 127.0.0.2, which Tavren doesn't follow "
              "with this server's login.");
}

// A movie on a saved FTP server opens through the disk cache as the saved account: the server sees that user log in
// and never an anonymous login (which a lenient server would take, serving its anonymous root's file).
TEST_F(ServerMedia, AMovieOnASavedFTPServerOpensThroughTheCacheLoggedInOnlyAsItsUser) {
    const auto movie = testsupport::fixture("playback/gop2s_12s.mp4");
    ASSERT_TRUE(fs::exists(movie)) << movie;
    farshore::testservers::ServedFolder served;
    fs::create_directories(served.path() / "films");
    fs::copy_file(movie, served.path() / "films" / "movie.mp4");
    farshore::testservers::FTPServer server;
    if (!server.missing().empty()) GTEST_FAIL() << server.missing();
    ASSERT_TRUE(server.start(served.path(), true)) << server.error() << server.missing();
    const auto& user = farshore::testservers::testUser();
    ASSERT_FALSE(user.name.empty()) << user.error;

    ASSERT_NO_FATAL_FAILURE(saveServer(farshore::FarshoreType::ftp, server.port(), user.name, user.password));
    const auto url = *platform::URL::make("tavren-internal://" + info.identifier + "/films/movie.mp4");

    auto media = Media::make(url);
    ASSERT_TRUE(media && media->impl() && media->impl()->isFFmpegBased());
    EXPECT_NEAR(media->impl()->duration(), 12.0, 0.2);
    media.reset();
    const std::string log = server.commandLog();
    EXPECT_NE(log.find("\"USER " + user.name + "\""), std::string::npos) << log;
    EXPECT_EQ(log.find("\"USER anonymous\""), std::string::npos) << log;
    EXPECT_EQ(log.find("FAIL LOGIN"), std::string::npos) << log;
    // The password is in no line the server logged with the user's commands.
    EXPECT_EQ(log.find("PASS " + user.password), std::string::npos);
}

// A movie on the loopback SFTP server, which the server library streams itself: it opens from its internal URL and
// plays, read through the library's file handle; no address of it is ever formed.
TEST_F(ServerMedia, AMovieOnTheSFTPServerOpensAndPlaysThroughTheFileHandle) {
    const auto movie = testsupport::fixture("playback/gop2s_12s.mp4");
    ASSERT_TRUE(fs::exists(movie)) << movie;
    const auto& user = farshore::testservers::testUser();
    ASSERT_TRUE(user.error.empty()) << user.error;
    farshore::testservers::ServedFolder served;
    fs::create_directories(served.path() / "films");
    fs::copy_file(movie, served.path() / "films" / "movie.mp4");
    fs::permissions(served.path() / "films", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                 fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(served.path() / "films" / "movie.mp4",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    fs::remove(farshore::SSHSession::knownHostsPath());
    farshore::testservers::SSHServer server;
    ASSERT_TRUE(server.start()) << server.error() << server.missing();

    ASSERT_NO_FATAL_FAILURE(
        saveServer(farshore::FarshoreType::sftp, server.port(), user.name, user.password, served.path().string()));
    const auto url = *platform::URL::make("tavren-internal://" + info.identifier + (served.path() / "films" / "movie.mp4").string());
    ASSERT_TRUE(NetworkServers::shared()->isResponsibleForStreaming(url));
    EXPECT_FALSE(NetworkServers::shared()->serverClient(url)->address(url));  // read by the library, never by address
    EXPECT_FALSE(NetworkServers::credentialOptions(url));

    auto media = Media::make(url);
    ASSERT_TRUE(media && media->impl() && media->impl()->isFFmpegBased());
    EXPECT_NEAR(media->impl()->duration(), 12.0, 0.2);
    playPastOneSecond(media);
    EXPECT_GT(player->currentTime(), 1.0);
    EXPECT_GT(testaudio::peak(hardware->capturedChannel(0)), 0.01);
}

namespace {
// Film names a user gives files: a blank, letters beyond ASCII, a percent sign, a hash.
const std::vector<std::string> kAwkwardNames = {"my movie.mp4", "café.mp4", "50%.mp4", "Film#1.mp4", "My Film.mkv"};

// Copies the fixture under every awkward name into `folder` (readable by every account).
void serveAwkwardNames(const fs::path& folder, const fs::path& movie) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    for (const auto& name : kAwkwardNames) {
        fs::copy_file(movie, folder / fs::u8path(name));
        fs::permissions(folder / fs::u8path(name),
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    }
}

// The internal URL of a file on the saved server, its path percent-encoded as the browser makes it.
platform::URL internalURL(const farshore::FarshoreInfo& info, const std::string& path) {
    return *platform::URL::make("tavren-internal://" + info.identifier +
                                platform::URL::percentEncode(path, platform::URL::kPathAllowed));
}

// Each awkward name opens from the saved server with the fixture's own duration (the local file as reference).
void expectAwkwardNamesOpen(const farshore::FarshoreInfo& info, const std::string& folder, const fs::path& movie) {
    auto reference = Media::make(platform::URL::fileURL(movie));
    ASSERT_TRUE(reference && reference->impl());
    const double duration = reference->impl()->duration();
    for (const auto& name : kAwkwardNames) {
        SCOPED_TRACE(name);
        std::shared_ptr<Media> media;
        std::string failure;
        try {
            media = Media::make(internalURL(info, folder + "/" + name));
        } catch (const std::exception& error) {
            failure = error.what();
        }
        ASSERT_TRUE(media && media->impl()) << failure;
        EXPECT_NEAR(media->impl()->duration(), duration, 0.05);
    }
}
}  // namespace

TEST_F(ServerMedia, FilmsWithBlanksLettersBeyondASCIIAndPercentInTheirNamesOpenFromASavedFTPServer) {
    const auto movie = testsupport::fixture("playback/gop2s_12s.mp4");
    ASSERT_TRUE(fs::exists(movie)) << movie;
    farshore::testservers::ServedFolder served;
    serveAwkwardNames(served.path() / "films", movie);
    farshore::testservers::FTPServer server;
    ASSERT_TRUE(server.start(served.path())) << server.error() << server.missing();
    const auto& user = farshore::testservers::testUser();
    ASSERT_FALSE(user.name.empty()) << user.error;
    ASSERT_NO_FATAL_FAILURE(saveServer(farshore::FarshoreType::ftp, server.port(), user.name, user.password));
    expectAwkwardNamesOpen(info, "/films", movie);
}

TEST_F(ServerMedia, FilmsWithBlanksLettersBeyondASCIIAndPercentInTheirNamesOpenFromASavedSFTPServer) {
    const auto movie = testsupport::fixture("playback/gop2s_12s.mp4");
    ASSERT_TRUE(fs::exists(movie)) << movie;
    const auto& user = farshore::testservers::testUser();
    ASSERT_TRUE(user.error.empty()) << user.error;
    farshore::testservers::ServedFolder served;
    serveAwkwardNames(served.path() / "films", movie);
    fs::remove(farshore::SSHSession::knownHostsPath());
    farshore::testservers::SSHServer server;
    ASSERT_TRUE(server.start()) << server.error() << server.missing();
    ASSERT_NO_FATAL_FAILURE(
        saveServer(farshore::FarshoreType::sftp, server.port(), user.name, user.password, served.path().string()));
    expectAwkwardNamesOpen(info, (served.path() / "films").string(), movie);
}

TEST_F(ServerMedia, FilmsWithBlanksLettersBeyondASCIIAndPercentInTheirNamesOpenFromASavedWebDAVServer) {
    const auto movie = testsupport::fixture("playback/gop2s_12s.mp4");
    ASSERT_TRUE(fs::exists(movie)) << movie;
    farshore::testservers::ServedFolder served;
    serveAwkwardNames(served.path() / "films", movie);
    farshore::testservers::WebDAVServer server;
    ASSERT_TRUE(server.start(served.path(), "viewer", "s3cret-Tavren-pw")) << server.error() << server.missing();
    ASSERT_NO_FATAL_FAILURE(saveServer(farshore::FarshoreType::webdav, server.port(), "viewer", "s3cret-Tavren-pw"));
    expectAwkwardNamesOpen(info, "/films", movie);
}

// A WebDAV server that takes only Digest logins: the listing and every read of the film answer its challenge; the
// password is in no request line and no Basic login is ever sent.
TEST_F(ServerMedia, AFilmOpensAndPlaysFromAWebDAVServerThatAsksForDigest) {
    const auto movie = testsupport::fixture("playback/gop2s_12s.mp4");
    ASSERT_TRUE(fs::exists(movie)) << movie;
    farshore::testservers::ServedFolder served;
    serveAwkwardNames(served.path() / "films", movie);
    const std::string user = "viewer", password = "s3cret-Digest-pw";
    farshore::testservers::DigestWebDAVServer server;
    ASSERT_TRUE(server.start(served.path(), user, password)) << server.error() << server.missing();
    ASSERT_NO_FATAL_FAILURE(saveServer(farshore::FarshoreType::webdav, server.port(), user, password));

    // The listing sees the films.
    auto listed = NetworkServers::shared()->listWaiting(internalURL(info, "/films/"));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), kAwkwardNames.size());

    const auto url = internalURL(info, "/films/my movie.mp4");
    auto media = Media::make(url);
    ASSERT_TRUE(media && media->impl() && media->impl()->isFFmpegBased());
    EXPECT_NEAR(media->impl()->duration(), 12.0, 0.2);
    playPastOneSecond(media);
    EXPECT_GT(player->currentTime(), 1.0);
    EXPECT_GT(testaudio::peak(hardware->capturedChannel(0)), 0.01);
    player->close();
    player.reset();
    // A film the server does not have fails, and the password never goes out in the clear on the way.
    bool missingOpened = false;
    try {
        auto missing = Media::make(internalURL(info, "/films/gone.mp4"));
        missingOpened = missing && missing->impl();
    } catch (const std::exception&) {
    }
    EXPECT_FALSE(missingOpened);
    const std::string log = server.requestLog();
    EXPECT_NE(log.find("GET /films/gone.mp4"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /films/my%20movie.mp4 Digest"), std::string::npos) << log;
    EXPECT_EQ(log.find("Basic"), std::string::npos) << log;
    EXPECT_EQ(log.find(password), std::string::npos) << log;
}

namespace {
// The internal URL of `name` in the base folder of the saved server, found by browsing it as the server window does.
std::optional<platform::URL> browsedURL(const farshore::FarshoreInfo& info, const std::string& name) {
    auto client = farshore::NetworkFileManager::shared().serverClient(info, true);
    if (!client) return std::nullopt;
    std::promise<std::optional<farshore::FarshoreError>> loggedIn;
    client->login([&](std::optional<farshore::FarshoreError> error) { loggedIn.set_value(std::move(error)); });
    if (loggedIn.get_future().get()) return std::nullopt;
    std::promise<std::optional<farshore::PathComponentList>> listed;
    client->contents(client->baseDirItem(), [&](std::optional<farshore::PathComponentList> nodes,
                                                std::optional<farshore::FarshoreError>) { listed.set_value(nodes); });
    auto nodes = listed.get_future().get();
    if (!nodes) return std::nullopt;
    for (const auto& node : *nodes)
        if (node->name() == name) return farshore::NetworkFileManager::shared().url(*node, *client);
    return std::nullopt;
}
}  // namespace

// A film read through the disk cache from a saved SFTP or SMB server that stops answering while the cache fills:
// closing it returns at once, whatever the library's read still waits for (its own time-outs end that read later).
TEST_F(ServerMedia, ClosingAFilmOfASilentSFTPOrSMBServerReturnsAtOnce) {
    const auto movie = testsupport::fixture("playback/gop2s_12s.mp4");
    ASSERT_TRUE(fs::exists(movie)) << movie;
    const auto& user = farshore::testservers::testUser();
    ASSERT_TRUE(user.error.empty()) << user.error;
    for (const auto type : {farshore::FarshoreType::sftp, farshore::FarshoreType::smb}) {
        SCOPED_TRACE(farshore::rawValue(type));
        farshore::testservers::ServedFolder served;
        // The film with 2 GiB of nothing after it (sparse, no disk used): the cache has long to read when the server
        // goes silent.
        const auto big = served.path() / "big.mp4";
        fs::copy_file(movie, big);
        fs::resize_file(big, fs::file_size(movie) + (int64_t(2) << 30));
        fs::permissions(big, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        std::unique_ptr<farshore::testservers::Server> server;
        if (type == farshore::FarshoreType::sftp) {
            fs::remove(farshore::SSHSession::knownHostsPath());
            auto sshd = std::make_unique<farshore::testservers::SSHServer>();
            ASSERT_TRUE(sshd->start()) << sshd->error() << sshd->missing();
            ASSERT_NO_FATAL_FAILURE(saveServer(type, sshd->port(), user.name, user.password, served.path().string()));
            server = std::move(sshd);
        } else {
            auto smbd = std::make_unique<farshore::testservers::SambaServer>();
            ASSERT_TRUE(smbd->start(served.path())) << smbd->error() << smbd->missing();
            ASSERT_NO_FATAL_FAILURE(saveServer(type, smbd->port(), smbd->user(), smbd->password(), smbd->share()));
            server = std::move(smbd);
        }
        const auto url = browsedURL(info, "big.mp4");
        ASSERT_TRUE(url);
        auto media = Media::make(*url);
        ASSERT_TRUE(media && media->impl());
        EXPECT_NEAR(media->impl()->duration(), 12.0, 0.2);
        playPastOneSecond(media);
        server->process().signalGroup(SIGSTOP);
        const auto started = std::chrono::steady_clock::now();
        player->close();
        player.reset();
        media.reset();
        platform::DispatchQueue::drainMain();
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, std::chrono::seconds(1)) << std::chrono::duration<double>(took).count() << " s";
        server->process().signalGroup(SIGCONT);
        farshore::NetworkFileManager::shared().close(info);
        info.cleanup();
    }
}
