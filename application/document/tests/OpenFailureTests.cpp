// Opens that cannot be had end with an alert that names what the user asked for and says why, in sentences of ours:
// a missing file (never another of its folder in its place), an address whose server refuses, a pipe that gives no
// data (abandoned at once when the document closes), a film with nothing to show, bytes that are no media; and the
// back ends' own texts stay in the log.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "application/document/tests/OpenRoadFixture.h"
#include "application/engine/input/FFCache.h"
#include "application/engine/input/FFFormatContext.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;
using namespace tavren::testing;
using platform::DispatchQueue;
using platform::URL;

namespace {

namespace fs = std::filesystem;

class OpenFailures : public OpenRoad {
protected:
    void SetUp() override {
        OpenRoad::SetUp();
        DocumentHooks hooks;
        hooks.showAlert = [this](const std::string& message, const std::string& information,
                                 const std::shared_ptr<platform::Window>&) {
            alerts.push_back(message);
            informations.push_back(information);
        };
        setDocumentHooks(hooks);
        connect = FFNetworkTimeouts::connect();
        io = FFNetworkTimeouts::io();
        folder = testsupport::makeTempDir("open-failures");
    }
    void TearDown() override {
        OpenRoad::TearDown();
        setDocumentHooks({});
        FFNetworkTimeouts::set(connect, io);
    }
    // Opens the URL as the document controller does (the playlist built from it, every media of its folder kept),
    // and waits until the open ended.
    void open(const URL& url) {
        document = Document::make();
        document->makeWindowControllers();
        Playlist::AutofillOptions options;
        options.allMedia = true;
        document->buildPlaylist({url}, options);
        ASSERT_TRUE(runUntil([&] { return document->openRequestCount() > 0 && document->mediaState() == Document::MediaState::none; }, 60));
    }
    std::vector<std::string> alerts, informations;
    double connect = 15, io = 30;
    fs::path folder;
};

TEST_F(OpenFailures, WhatCannotBeOpenedEndsWithAnAlertThatNamesItAndSaysWhy) {
    // A folder of other films beside the missing one: none of them opens in its place.
    fs::copy_file(fixture("media/random.bin"), folder / "broken.mkv");
    fs::copy_file(fixture("media/h264_aac.mp4"), folder / "other.mp4");
    const auto fifo = folder / "x.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FFNetworkTimeouts::set(0.3, 0.4);
    const std::string refused = "http://127.0.0.1:" + std::to_string(testsupport::closedLoopbackPort()) + "/x.mp4";
    const struct {
        URL url;
        std::string alert;
    } cases[] = {
        {URL::fileURL(folder / "does-not-exist.mkv"), "The file “does-not-exist.mkv” doesn't exist."},
        {URL::make(refused).value(), "The server at 127.0.0.1 refused the connection."},
        {URL::fileURL(fifo), "The file “x.mp4” gave no data in time."},
        {URL::fileURL(fixture("playback/no_frame.mkv")), "“no_frame.mkv” has no picture or sound to play."},
        {URL::fileURL(fixture("playback/no_samples.mp4")), "“no_samples.mp4” has no picture or sound to play."},
        {URL::fileURL(folder / "broken.mkv"), "“broken.mkv” is not a film or a sound Tavren can play."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.absoluteString());
        alerts.clear();
        if (document) document->close();
        DispatchQueue::drainMain();
        open(c.url);
        // The item asked for is the current one, and nothing plays.
        ASSERT_TRUE(document->playlist()->currentItem());
        EXPECT_EQ(document->playlist()->currentItem()->url(), c.url);
        EXPECT_FALSE(document->hasMedia());
        ASSERT_EQ(alerts, std::vector<std::string>{c.alert});
        EXPECT_EQ(document->lastOpenError(), c.alert);
    }
}

// A missing path of no media kind (a name with no extension, or one that starts with "-" given after "--") makes no
// playlist item, so no open fails to say why: the building of the playlist says it, naming the path. With the folder's
// media added, or alone, or added to a playlist.
TEST_F(OpenFailures, AMissingPathOfNoMediaKindEndsWithTheAlertThatNamesIt) {
    fs::copy_file(fixture("media/h264_aac.mp4"), folder / "other.mp4");
    const struct {
        fs::path path;
        bool allMedia;
        std::string alert;
    } cases[] = {
        {folder / "--help", true, "The file “--help” doesn't exist."},
        {folder / "film", false, "The file “film” doesn't exist."},
        {folder / "gone" / "film", true, "The file “film” doesn't exist."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        alerts.clear();
        if (document) document->close();
        DispatchQueue::drainMain();
        document = Document::make();
        document->makeWindowControllers();
        Playlist::AutofillOptions options;
        options.allMedia = c.allMedia;
        document->buildPlaylist({URL::fileURL(c.path)}, options);
        EXPECT_TRUE(runUntil([&] { return !alerts.empty(); }, 20));
        EXPECT_EQ(alerts, std::vector<std::string>{c.alert});
        EXPECT_TRUE(document->playlist()->items().empty());
        EXPECT_FALSE(document->hasMedia());
    }
    // Added to a playlist that plays on: the same alert, and the playlist keeps what it had.
    alerts.clear();
    document->close();
    DispatchQueue::drainMain();
    makeDocument({folder / "other.mp4"});
    document->addPlaylistURLs({URL::fileURL(folder / "--version")}, std::nullopt, -1);
    EXPECT_TRUE(runUntil([&] { return !alerts.empty(); }, 20));
    EXPECT_EQ(alerts, std::vector<std::string>{"The file “--version” doesn't exist."});
    EXPECT_EQ(document->playlist()->items().size(), 1u);
    // A file that is there makes no alert of the kind.
    alerts.clear();
    document->addPlaylistURLs({URL::fileURL(folder / "other.mp4")}, std::nullopt, -1);
    EXPECT_TRUE(runUntil([&] { return document->playlist()->items().size() == 2; }, 20));
    DispatchQueue::drainMain();
    EXPECT_TRUE(alerts.empty()) << alerts.front();
}

TEST_F(OpenFailures, ClosingTheDocumentAbandonsAPipeThatGivesNoDataAndOtherOpensGoOn) {
    FFNetworkTimeouts::set(600, 600);
    const auto fifo = folder / "x.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Whether this process holds the pipe open (looked at without touching the pipe itself).
    auto reading = [&] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
            std::error_code unreadable;
            if (fs::read_symlink(entry.path(), unreadable) == fifo) return true;
        }
        return false;
    };
    makeDocument({fifo});
    document->perform("openMedia:", nullptr);
    EXPECT_FALSE(runUntil([&] { return document->mediaState() != Document::MediaState::opening; }, 0.5));
    document->close();
    const auto closed = std::chrono::steady_clock::now();
    EXPECT_TRUE(runUntil([&] { return !reading(); }, 5));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count(), 2.0);
    // Another film opens meanwhile: nothing is left waiting on the pipe.
    makeDocument({fixture("media/h264_aac.mp4")});
    document->perform("openMedia:", nullptr);
    EXPECT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }, 10));
    EXPECT_TRUE(alerts.empty()) << alerts.front();
}

// A download cut short plays what it has and ends at its last picture as any film ends (the default end action
// closes it), then says that the file ended early; a whole film's end says nothing of the kind.
TEST_F(OpenFailures, AFileCutShortEndsAtItsLastPictureAndSaysItEndedEarly) {
    const struct {
        const char* fixture;
        bool early;
    } cases[] = {{"playback/cut_30_percent.mkv", true}, {"media/h264_aac.mp4", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        if (document) document->close();
        DispatchQueue::drainMain();
        makeDocument({fixture(c.fixture)});
        document->perform("openMedia:", nullptr);
        ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }, 30));
        const double duration = document->mediaDuration();
        ASSERT_TRUE(runUntil([&] { return document->didPlayToEndTime(); }, 60))
            << "still playing at " << document->player()->currentTime() << " s of " << duration;
        DispatchQueue::drainMain();
        EXPECT_FALSE(document->hasMedia());
        auto osd = document->currentWindow()->messageOSD();
        if (c.early) {
            EXPECT_EQ(osd->message, "The file ended early");
            // Where it ended: at the last picture, about 30 % into the length the header gives.
            EXPECT_NE(osd->info.find(" / 00:08"), std::string::npos) << osd->info;
            EXPECT_EQ(osd->info.rfind("00:0", 0), 0u) << osd->info;
        } else {
            EXPECT_NE(osd->message, "The file ended early");
        }
        EXPECT_TRUE(alerts.empty());
    }
}

// A subtitle file beside the film that the loaders refuse: the user reads, under the film's name, why it was not
// loaded, never only "no track".
TEST_F(OpenFailures, ASubtitleFileTheLoadersRefuseSaysWhyItWasNotLoaded) {
    set(defaults::Key::usesExternalSubtitles, platform::PlistValue(true));
    const auto refused = fixture("subtitles-refused/broken_bom.srt");
    fs::copy_file(fixture("media/h264_aac.mp4"), folder / "film.mp4");
    fs::copy_file(refused, folder / "film.srt");
    makeDocument({folder / "film.mp4"});
    document->playlist()->items().front()->addResource(URL::fileURL(folder / "film.srt"));
    std::vector<std::string> lines;
    auto osd = document->currentWindow()->messageOSD();
    osd->onChange = [&](const MessageOSD& shown) {
        for (const auto& line : shown.urls)
            if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
    };
    document->perform("openMedia:", nullptr);
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }, 30));
    const std::string expected = "film.srt (The text of “film.srt” is in no encoding Tavren can read.)";
    EXPECT_TRUE(runUntil([&] { return std::find(lines.begin(), lines.end(), expected) != lines.end(); }, 10))
        << ::testing::PrintToString(lines);
    osd->onChange = nullptr;
}

}  // namespace

namespace {

// A source on 127.0.0.1 that breaks as a bad server does: a 200 whose Content-Length is four times the body it sends,
// a file that stops coming half way (every try again stops at the same byte), one sent at 1 KB a second, or one whose
// every byte comes alone, a few a second, from the first (never a stall long enough for a read to give up on it), or
// one that answers every range of its film with the film from its first byte as a part (206) beginning there.
class BrokenSource {
public:
    enum class Kind { longerThanItsBody, stallsHalfWay, slow, trickle, liesAboutItsRange };
    BrokenSource(std::string body, Kind kind) : body_(std::move(body)), kind_(kind) {}
    std::string url(const std::string& name) const { return server_.origin("/" + name); }

private:
    using Request = testsupport::LoopbackHTTPServer::Request;
    using Connection = testsupport::LoopbackHTTPServer::Connection;
    void serve(const Request& request, Connection& connection) {
        const int64_t size = int64_t(body_.size());
        const auto range = request.range();
        const int64_t start = kind_ == Kind::longerThanItsBody || !range ? 0 : std::min(range->first, size);
        if (kind_ == Kind::liesAboutItsRange && start == 0) {
            // From the start: its first 64 kB, then nothing more on this connection (what follows is asked for by
            // range).
            const std::string honest = "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Type: video/mp4\r\nContent-Length: " +
                                       std::to_string(size) + "\r\nConnection: close\r\n\r\n";
            if (connection.send(honest)) connection.send(body_.data(), size_t(std::min<int64_t>(size, 65536)));
            connection.hold();
            return;
        }
        if (kind_ == Kind::liesAboutItsRange) {
            const std::string lie = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-" + std::to_string(size - 1) + "/" +
                                    std::to_string(size) +
                                    "\r\nAccept-Ranges: bytes\r\nContent-Type: video/mp4\r\nContent-Length: " +
                                    std::to_string(size) + "\r\nConnection: close\r\n\r\n";
            if (connection.send(lie)) connection.send(body_.data(), size_t(size));
            connection.hold();
            return;
        }
        // The first: a quarter of the film, declared as the whole of it.
        const int64_t declared = size;
        const std::string head =
            (start > 0 ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(start) + "-" +
                             std::to_string(size - 1) + "/" + std::to_string(size) + "\r\n"
                       : std::string("HTTP/1.1 200 OK\r\n")) +
            (kind_ == Kind::longerThanItsBody ? "" : "Accept-Ranges: bytes\r\n") +
            "Content-Type: video/mp4\r\nContent-Length: " + std::to_string(declared - start) +
            "\r\nConnection: close\r\n\r\n";
        if (kind_ == Kind::trickle) {
            if (!connection.send(head)) return;
            const std::string whole = body_.substr(size_t(start));
            for (size_t at = 0; at < whole.size() && !connection.stopping(); ++at) {
                if (!connection.send(whole.data() + at, 1)) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
            return;
        }
        if (!connection.send(head)) return;
        const int64_t end = kind_ == Kind::stallsHalfWay ? size / 2 : kind_ == Kind::longerThanItsBody ? size / 4 : size;
        // The slow one sends its first eighth (the film's index) at once, then 100 bytes each 0.1 s.
        const int64_t piece = 8192, fast = kind_ == Kind::slow ? size / 8 : size;
        for (int64_t at = start; at < end && !connection.stopping();) {
            const int64_t count = std::min(at < fast ? piece : 100, end - at);
            if (!connection.send(body_.data() + at, size_t(count))) return;
            at += count;
            if (at >= fast) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (kind_ == Kind::longerThanItsBody) {
            connection.drop();
            return;
        }
        connection.hold();
    }
    std::string body_;
    Kind kind_;
    testsupport::LoopbackHTTPServer server_{[this](const Request& r, Connection& c) { serve(r, c); }};
};

// Each broken source ends, within the open's and the reads' time-outs, in an alert that names the server and says
// why; a slow one shows that it is loading meanwhile. One that trickles from its first byte never lets the open end
// by a read that waits too long: the open's own deadline ends it (web films are read through the disk cache here, as
// in the product).
TEST_F(OpenFailures, ABrokenHTTPSourceEndsInAnAlertThatNamesTheServerAndSaysWhy) {
    FFNetworkTimeouts::set(1, 2);
    FFMovieAsset::setCacheContextFactory(makeDiskCacheContextFactory());
    struct Uncached {
        ~Uncached() { FFMovieAsset::setCacheContextFactory(nullptr); }
    } uncached;
    const std::string body = testsupport::readFile(fixture("playback/gop2s_12s.mp4"));
    // A film whose index is at its end: its open asks for a range of it at once.
    const std::string indexLast = testsupport::readFile(fixture("playback/gop2s_index_last_12s.mp4"));
    ASSERT_FALSE(body.empty() || indexLast.empty());
    const struct {
        BrokenSource::Kind kind;
        std::string alert;
    } cases[] = {
        {BrokenSource::Kind::longerThanItsBody, "The server at 127.0.0.1 stopped sending “film.mp4” before its end."},
        {BrokenSource::Kind::stallsHalfWay, "The server at 127.0.0.1 isn't sending “film.mp4” fast enough to play."},
        {BrokenSource::Kind::slow, "The server at 127.0.0.1 isn't sending “film.mp4” fast enough to play."},
        {BrokenSource::Kind::trickle, "The server at 127.0.0.1 didn't answer in time."},
        {BrokenSource::Kind::liesAboutItsRange,
         "The server at 127.0.0.1 sends other parts of “film.mp4” than those asked for, so it can't be played."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alert);
        alerts.clear();
        if (document) document->close();
        DispatchQueue::drainMain();
        BrokenSource source(c.kind == BrokenSource::Kind::liesAboutItsRange ? indexLast : body, c.kind);
        const auto url = URL::make(source.url("film.mp4")).value();
        document = Document::make();
        document->makeWindowControllers();
        document->buildPlaylist({url}, {});
        bool loadingShown = false;
        auto osd = document->currentWindow()->messageOSD();
        osd->onChange = [&](const MessageOSD& shown) { loadingShown = loadingShown || shown.message == "Loading…"; };
        const auto began = std::chrono::steady_clock::now();
        EXPECT_TRUE(runUntil([&] { return !alerts.empty(); }, 40)) << "no alert";
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        osd->onChange = nullptr;
        EXPECT_EQ(alerts, std::vector<std::string>{c.alert});
        EXPECT_LT(took, 20.0);
        if (c.kind == BrokenSource::Kind::slow) {
            EXPECT_TRUE(loadingShown);
        }
        EXPECT_FALSE(document->hasMedia());
    }
}

}  // namespace

namespace {

// A web address whose server sends the player on to a file of this machine (at once, or after a redirect within the
// web), or to another scheme, or round in a loop, on either back end: the player follows it nowhere, and the alert says so,
// naming the server, never only that the film couldn't be opened or the server reached.
TEST_F(OpenFailures, AServerThatRedirectsOffTheWebIsRefusedInWordsOfItsOwn) {
    FFNetworkTimeouts::set(2, 3);
    const auto target = folder / "secret.mp4";
    fs::copy_file(fixture("media/h264_aac.mp4"), target);
    const std::string file = URL::fileURL(target).absoluteString();
    // A file address that names a host: the back end takes the host for a server and is refused by it.
    const std::string hostFile =
        "file://127.0.0.1:" + std::to_string(testsupport::closedLoopbackPort()) + URL::fileURL(target).path();
    std::atomic<int> requests{0};  // counted on the server's thread
    testsupport::LoopbackHTTPServer server([&](const testsupport::LoopbackHTTPServer::Request& request,
                                               testsupport::LoopbackHTTPServer::Connection& connection) {
        ++requests;
        const std::string location = request.target == "/via-web.mp4" ? "/film.mp4"
                                     : request.target == "/loop.mp4"  ? "/round.mp4"
                                     : request.target == "/round.mp4" ? "/loop.mp4"
                                     : request.target.rfind("/on.mp4", 0) == 0 ? request.target + "x"
                                     : request.target == "/ftp.mp4"   ? "ftp://127.0.0.1/film.mp4"
                                     : request.target == "/host.mp4"  ? hostFile
                                                                      : file;
        connection.send("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    const struct {
        std::string path, alert;
    } cases[] = {
        {"/film.mp4", "The server at 127.0.0.1 sent “film.mp4” on to a file of this computer, which Tavren doesn't open from the web."},
        {"/via-web.mp4", "The server at 127.0.0.1 sent “via-web.mp4” on to a file of this computer, which Tavren doesn't open from the web."},
        {"/ftp.mp4", "The server at 127.0.0.1 sent “ftp.mp4” on to an address off the web, which Tavren doesn't follow."},
        // Redirects that come back where they began, or go on for good to ever new addresses.
        {"/loop.mp4", "The server at 127.0.0.1 sends “loop.mp4” round in a loop of redirects that never reaches a file."},
        {"/on.mp4", "The server at 127.0.0.1 sends “on.mp4” round in a loop of redirects that never reaches a file."},
        {"/host.mp4", "The server at 127.0.0.1 sent “host.mp4” on to a file of this computer, which Tavren doesn't open from the web."},
        // A playlist opens on the other back end, which says only that the server couldn't be reached.
        {"/list.m3u8", "The server at 127.0.0.1 sent “list.m3u8” on to a file of this computer, which Tavren doesn't open from the web."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        alerts.clear();
        requests = 0;
        if (document) document->close();
        DispatchQueue::drainMain();
        open(URL::make(server.origin(c.path)).value());
        EXPECT_GT(requests.load(), 0);
        EXPECT_FALSE(document->hasMedia());
        EXPECT_EQ(alerts, std::vector<std::string>{c.alert});
    }
}

}  // namespace
