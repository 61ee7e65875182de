// The playlist commands through the real parts (FFmpeg back end, capture audio device, virtual clock): an address on
// a loopback HTTP server becomes the current item at once and opens; one episode of a season folder opened through
// the document controller fills the playlist in order and plays, its end opens the next, deleting that one moves on
// to the third, and the playlist saved under a name comes back with the same items.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "application/document/tests/DocumentTestSupport.h"
#include "application/document/tests/LoopbackServers.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/foundation/SupportFolders.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;
using namespace tavren::testing;
using platform::DispatchQueue;
using platform::PlistValue;
using platform::URL;
namespace fs = std::filesystem;

namespace {

using tavren::Document;
using tavren::DocumentPtr;
using defaults::Key;

class PlaylistLayerWindow : public FakePlayerWindow {
public:
    PlaylistLayerWindow() { layer = PlayerLayer::make(); }
};

class PlaylistLayerWindowController : public PlayerWindowController {
public:
    static std::shared_ptr<PlaylistLayerWindowController> make() {
        auto c = std::make_shared<PlaylistLayerWindowController>();
        c->setWindow(c->window_->window());
        return c;
    }
    std::shared_ptr<PlayerWindow> playerWindow() const override { return window_; }
    std::shared_ptr<PlaylistLayerWindow> window_ = std::make_shared<PlaylistLayerWindow>();
};

class PlaylistEndToEnd : public testaudio::CaptureFixture {
protected:
    void SetUp() override {
        testaudio::CaptureFixture::SetUp();
        DispatchQueue::setMainThread();
        defaults::registerAppDefaults(*platform::UserDefaults::standard());
        setPlayerWindowControllerFactory([] { return PlaylistLayerWindowController::make(); });
        hooks.savedPlaylistsDidChange = [this] { ++reloads; };
        setDocumentHooks(hooks);
        DocumentController::setShared(std::make_shared<DocumentController>());
        folder = testsupport::makeTempDir("playlist-e2e");
    }
    void TearDown() override {
        for (const auto& d : std::vector<DocumentPtr>(DocumentController::shared()->documents())) d->close();
        DispatchQueue::drainMain();
        setPlayerWindowControllerFactory(nullptr);
        setDocumentHooks({});
        DocumentController::setShared(nullptr);
        testaudio::CaptureFixture::TearDown();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    bool runUntil(const std::function<bool()>& predicate, double seconds = 60) {
        return testaudio::runClockUntil(*clock, predicate, seconds, std::chrono::microseconds(300));
    }
    static std::vector<std::string> names(const DocumentPtr& d) {
        std::vector<std::string> out;
        for (const auto& i : d->playlist()->items()) out.push_back(i->url().lastPathComponent());
        return out;
    }
    static std::string current(const DocumentPtr& d) {
        auto c = d->playlist()->currentItem();
        return c ? c->url().lastPathComponent() : "";
    }
    static bool ready(const DocumentPtr& d) { return d->mediaState() == Document::MediaState::readyToPlay; }

    DocumentHooks hooks;
    int reloads = 0;
    fs::path folder;
};

TEST_F(PlaylistEndToEnd, AnAddressBecomesTheCurrentItemAtOnceAndOpens) {
    const auto fixture = testsupport::fixture("media/h264_aac.mp4");
    ASSERT_TRUE(fs::exists(fixture)) << "missing fixture " << fixture;
    LoopbackFileServer server(fixture);
    auto document = Document::make();
    DocumentController::shared()->addDocument(document);
    document->makeWindowControllers();
    const URL address = *URL::make(server.url("clip.mp4"));
    document->buildPlaylist({address});
    // Before the main queue turns: no folder listing, the item is there and current.
    ASSERT_EQ(document->playlist()->items().size(), 1u);
    EXPECT_EQ(document->playlist()->currentItem(), document->playlist()->items().front());
    EXPECT_EQ(document->playlist()->currentItem()->url(), address);
    ASSERT_TRUE(runUntil([&] { return ready(document) && document->player()->isPlaying(); })) << document->lastOpenError();
    EXPECT_GT(server.requests(), 0);
    EXPECT_NEAR(document->mediaDuration(), 2.0, 0.1);
}

TEST_F(PlaylistEndToEnd, AnEpisodeOfASeasonPlaysOnDeletesAndSavesItsPlaylist) {
    const auto season = testsupport::fixture("season");
    for (const char* name : {"Show S01E01.mp4", "Show S01E02.mp4", "Show S01E10.mp4", "Show S01E01.srt"})
        ASSERT_TRUE(fs::exists(season / name)) << "missing fixture " << (season / name);
    // A copy: the test deletes one of its files.
    fs::copy(season, folder / "season");
    const auto dir = folder / "season";
    auto controller = DocumentController::shared();

    controller->openMediaURLs({URL::fileURL(dir / "Show S01E01.mp4")});
    ASSERT_EQ(controller->documents().size(), 1u);
    auto document = controller->documents().front();
    ASSERT_TRUE(runUntil([&] { return ready(document); })) << document->lastOpenError();
    EXPECT_EQ(names(document), (std::vector<std::string>{"Show S01E01.mp4", "Show S01E02.mp4", "Show S01E10.mp4"}));
    EXPECT_EQ(current(document), "Show S01E01.mp4");
    auto externals = document->playlist()->currentItem()->externalURLs();
    ASSERT_EQ(externals.size(), 1u);
    EXPECT_EQ(externals.front().lastPathComponent(), "Show S01E01.srt");
    EXPECT_TRUE(document->player()->isPlaying());

    // Its end opens the next episode.
    ASSERT_TRUE(runUntil([&] { return current(document) == "Show S01E02.mp4" && ready(document); }));
    EXPECT_EQ(document->player()->media()->resources()->front().url.lastPathComponent(), "Show S01E02.mp4");

    // Deleting it moves on to the third; the file is in the Trash. The Trash answers later, and the short episode
    // may end by itself meanwhile: the test waits for the playlist without it as well as for the third one open.
    ASSERT_TRUE(document->perform("deleteFile:", nullptr));
    const std::vector<std::string> remaining{"Show S01E01.mp4", "Show S01E10.mp4"};
    ASSERT_TRUE(runUntil([&] {
        return current(document) == "Show S01E10.mp4" && ready(document) && names(document) == remaining;
    })) << "current " << current(document) << ", " << names(document).size() << " items";
    EXPECT_EQ(names(document), remaining);
    EXPECT_FALSE(fs::exists(dir / "Show S01E02.mp4"));
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_TRUE(data);
    EXPECT_TRUE(fs::exists(fs::path(data) / "Trash" / "files" / "Show S01E02.mp4"));

    // Saved under a name and opened again in another document: the same items.
    document->savePlaylistAs("Show");
    document->waitForPlaylistSave();
    ASSERT_TRUE(runUntil([&] { return reloads == 1; }));
    const URL saved = document->playlistURL();
    EXPECT_TRUE(saved.path().starts_with(supportFolderURLs().playlists.path()));
    auto other = controller->openUntitledDocument();
    other->openPlaylist(saved);
    EXPECT_EQ(other->playlist()->name(), "Show");
    EXPECT_EQ(names(other), names(document));
    ASSERT_TRUE(runUntil([&] { return ready(other); }));
    EXPECT_EQ(current(other), "Show S01E10.mp4");
}

// An item change in a large playlist costs the main thread no more than in a small one: the playlist is not encoded
// nor written as the media closes, but a moment later, its encoding and write off the main thread. The closing of
// an item played in a 100,000-item playlist is timed (CPU of the main thread, best of three) beside a 100-item one;
// the playlist still reaches its file.
TEST_F(PlaylistEndToEnd, AnItemChangeInALargePlaylistCostsTheMainThreadWhatASmallOneDoes) {
    const auto fixture = testsupport::fixture("media/h264_aac.mp4");
    ASSERT_TRUE(fs::exists(fixture)) << "missing fixture " << fixture;
    platform::UserDefaults::standard()->set(defaults::kQuitAlwaysKeepsWindows, PlistValue(true));
    const auto threadCpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    auto closing = [&](size_t count) {
        auto document = Document::make();
        DocumentController::shared()->addDocument(document);
        document->makeWindowControllers();
        document->buildPlaylist({URL::fileURL(fixture)});
        EXPECT_TRUE(runUntil([&] { return ready(document); })) << document->lastOpenError();  // the folder is in
        std::vector<MediaItemPtr> more;
        for (size_t i = 1; i < count; ++i) more.push_back(MediaItem::make(URL::fileURL("/nowhere/film " + std::to_string(i) + ".mp4")));
        document->playlist()->append(more, document->playlist()->currentItem());
        const size_t total = document->playlist()->items().size();  // with the fixture's neighbours
        EXPECT_GE(total, count);
        double best = 1e9;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0) document->openCurrentItem(Document::MediaOpenType::normal);
            EXPECT_TRUE(runUntil([&] { return ready(document); })) << document->lastOpenError();
            document->seekClamped(0.5 + 0.25 * attempt, SeekPrecision::msec);
            runUntil([&] { return document->player()->impl() && document->player()->impl()->currentTime() > 0.4; });
            document->setNeedsSavePlaylist(true);
            const double start = threadCpu();
            document->closeMedia();
            best = std::min(best, threadCpu() - start);
        }
        EXPECT_EQ(document->playlist()->items().size(), total);
        const URL saved = document->playlistURL();
        document->close();
        const auto contents = Playlist::readContents(saved.filePath());
        EXPECT_EQ(contents.items.size(), total);
        return best;
    };
    const double small = closing(100), large = closing(100000);
    std::printf("closing an item of 100 items: %.4f s, of 100,000: %.4f s\n", small, large);
    EXPECT_LT(large, 10 * small + 0.05);
}

}  // namespace
