// A document with a fake window plays the H.264/AAC fixture through its real player on the FFmpeg back end (capture
// audio device, virtual clock): its registered slider and time labels follow the play time, a repeat range loops,
// and closing writes the play time into the media's state file and the playlist, both read back by another program.
#include <atomic>
#include <chrono>
#include <thread>

#include "application/document/tests/DocumentTestSupport.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "application/engine/video/PlayerLayer.h"
#include "platform/appkit/Slider.h"
#include "platform/appkit/TextField.h"
#include "platform/foundation/FileManager.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;
using namespace tavren::testing;
using platform::DispatchQueue;
using platform::PlistValue;
using platform::URL;

namespace {

using tavren::Document;
using defaults::Key;

class DocumentPlayback : public testaudio::CaptureFixture {
protected:
    void SetUp() override {
        testaudio::CaptureFixture::SetUp();
        DispatchQueue::setMainThread();
        defaults::registerAppDefaults(*platform::UserDefaults::standard());
        setPlayerWindowControllerFactory([] { return FakeWindowController::make(); });
        DocumentController::setShared(std::make_shared<DocumentController>());
    }
    void TearDown() override {
        if (document) document->close();
        document.reset();
        DispatchQueue::drainMain();
        setPlayerWindowControllerFactory(nullptr);
        DocumentController::setShared(nullptr);
        testaudio::CaptureFixture::TearDown();
    }
    // Moves the virtual clock one audio buffer at a time, running the main queue, until the predicate holds.
    bool runUntil(const std::function<bool()>& predicate, double seconds = 60) {
        return testaudio::runClockUntil(*clock, predicate, seconds);
    }

    // Opens `url` in the document as its open road would: the item, the media, the player with a layer for each
    // track, and the media states up to ready to play.
    void openByHand(const URL& url) {
        auto item = MediaItem::make(url);
        document->playlist()->append({item}, item);
        auto media = Media::make(url, Media::OpenOptions{});
        Player::Options options;
        options.rendererMode = RendererMode::displayLink;
        document->player()->open(media, options);
        layer = PlayerLayer::make();
        for (const auto& track : media->resources()->front().tracks) document->player()->addOutlet(layer, track);
        document->setMediaState(Document::MediaState::loaded);
        document->setMediaState(Document::MediaState::readyToPlay);
    }

    std::shared_ptr<Document> document;
    std::shared_ptr<PlayerLayer> layer;
};

TEST_F(DocumentPlayback, ControlsFollowARepeatRangeLoopsAndClosingSavesThePlayTime) {
    const auto path = testsupport::fixture("playback/gop2s_12s.mp4");
    ASSERT_TRUE(std::filesystem::exists(path)) << "missing fixture " << path;
    const auto playlistFile = platform::FileManager::defaultManager().temporaryDirectory() /
                              ("e2e-" + std::to_string(::getpid()) + ".tavren");

    document = Document::make();
    document->makeWindowControllers();
    document->setPlaylistURL(URL::fileURL(playlistFile));
    auto window = document->currentWindow();
    ASSERT_TRUE(window);
    auto ui = std::make_shared<RecordingUI>(window);
    auto slider = std::make_shared<platform::Slider>();
    auto playTimeLabel = std::make_shared<platform::TextField>();
    auto durationLabel = std::make_shared<platform::TextField>();
    document->addAutoUIs(ui, {UIObject(UIObjectKind::seekSlider, slider),
                              UIObject(UIObjectKind::playTimeLabel, playTimeLabel),
                              UIObject(UIObjectKind::durationLabel, durationLabel)});

    // The test walks the open road by hand.
    const URL url = URL::fileURL(path);
    openByHand(url);
    EXPECT_NEAR(slider->maxValue(), 12.0, 0.1);
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_EQ(durationLabel->stringValue(), "-00:12");

    document->player()->play();
    std::vector<std::string> seen;
    for (double second : {1.0, 2.0, 3.0}) {
        ASSERT_TRUE(runUntil([&] { return document->playTime().seconds >= second; })) << second;
        EXPECT_NEAR(slider->doubleValue(), document->playTime().seconds, 1e-9);
        EXPECT_NEAR(slider->doubleValue(), document->player()->currentTime(), 0.6);
        EXPECT_EQ(playTimeLabel->stringValue(), document->playTimeString());
        seen.push_back(playTimeLabel->stringValue());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"00:01", "00:02", "00:03"}));
    EXPECT_TRUE(document->isPlaying());

    // A range from 4 s to 5 s: playback jumps back to its start when it passes the end.
    document->setRepeatRange(TimeRange(Time(4), Time(1)), false);
    ASSERT_TRUE(runUntil([&] { return document->player()->currentTime() >= 4.8; }));
    ASSERT_TRUE(runUntil([&] { return document->player()->currentTime() < 4.5; }));
    ASSERT_TRUE(runUntil([&] { return document->player()->currentTime() >= 4.5; }));
    document->setRepeatRange(std::nullopt, false);
    ASSERT_TRUE(runUntil([&] { return document->player()->currentTime() >= 6.0; }));
    document->player()->pause();
    ASSERT_TRUE(runUntil([&] { return !document->player()->isPlaying(); }));
    const double stoppedAt = document->player()->currentTime();

    document->close();
    EXPECT_FALSE(document->hasMedia());
    EXPECT_TRUE(slider->maxValue() == 0 && !slider->isEnabled());
    const auto state = MediaStates::statePath(MediaStates::stateName(url));
    ASSERT_TRUE(std::filesystem::exists(state));
    ASSERT_TRUE(std::filesystem::exists(playlistFile));
    char expected[32];
    std::snprintf(expected, sizeof expected, "%.3f", stoppedAt);
    std::string program =
        "import plistlib,sys\n"
        "s=plistlib.load(open(sys.argv[1],\"rb\"))\n"
        "p=plistlib.load(open(sys.argv[2],\"rb\"))\n"
        "t=s[\"playTime\"][\"seconds\"]\n"
        "assert abs(t-float(sys.argv[3]))<0.01, t\n"
        "assert s[\"resources\"][0][\"url\"][\"relative\"]==sys.argv[4]\n"
        "items=[v for v in p.values() if isinstance(v,list)]\n"
        "assert any(abs(i.get(\"playTime\",{}).get(\"seconds\",-1)-t)<1e-6 for l in items for i in l if isinstance(i,dict)), p\n";
    std::string command = "python3 -c '" + program + "' '" + state.string() + "' '" + playlistFile.string() + "' " +
                          expected + " '" + url.absoluteString() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::filesystem::remove(playlistFile);
}

// A seek's completion comes back on the main thread, where the document and its windows live: callers update the
// document and its controls from it (handing playback back from a route does), and the engine finishes seeks on
// its own queue.
TEST_F(DocumentPlayback, ASeeksCompletionRunsOnTheMainThread) {
    const auto path = testsupport::fixture("playback/gop2s_12s.mp4");
    ASSERT_TRUE(std::filesystem::exists(path)) << "missing fixture " << path;
    document = Document::make();
    document->makeWindowControllers();
    openByHand(URL::fileURL(path));
    document->player()->play();
    ASSERT_TRUE(runUntil([&] { return document->player()->currentTime() >= 0.5; }));

    for (double target : {5.0, 2.0, 8.0}) {
        std::atomic<int> calls{0};
        std::atomic<bool> onMain{false};
        document->seekClamped(target, SeekPrecision::msec, [&](bool) {
            onMain = DispatchQueue::isMainThread();
            ++calls;
        });
        ASSERT_TRUE(runUntil([&] { return calls.load() > 0; })) << target;
        EXPECT_EQ(calls.load(), 1) << target;
        EXPECT_TRUE(onMain.load()) << target;
        EXPECT_NEAR(document->player()->currentTime(), target, 0.6) << target;
    }
}

}  // namespace
