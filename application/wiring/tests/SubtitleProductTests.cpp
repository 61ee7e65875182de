// Subtitles in the product: a film with a subtitle track opened behind the application delegate. Its speech switched
// on through the document, with a synthesizer that records what it is told in place of espeak-ng: the document's
// speech volume and the speaker's mute reach the voice, a change of the speech mode reaches the speaker already made,
// the speaker's implementation knows the player that calls it. The libass resolution setting reaches the open
// window's overlays; a file whose name names a 3-D layout opens with its overlays in that layout. A QuickTime film's
// closed captions show as it plays, on either back end, and are not doubled by a seek back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>

#include "../../../platform/system/tests/SystemTestSupport.h"
#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/document/PlayerWindow.h"
#include "application/engine/qtplayer/QTPlayer.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "application/foundation/Settings.h"
#include "application/media/Track.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/shell/AppDelegate.h"
#include "application/shell/Application.h"
#include "application/shell/NowPlaying.h"
#include "application/speech/SubtitleSpeaker.h"
#include "application/wiring/DocumentShell.h"
#include "application/wiring/ProductApplication.h"
#include "application/wiring/ProductWiring.h"
#include "platform/appkit/Screen.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/QtSupport.h"
#include "platform/speech/fake/FakeSpeechSynthesizer.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;
using platform::DispatchQueue;

namespace {

class ProductSubtitles : public testaudio::CaptureFixture {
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
        // The voice: a recording synthesizer, each one made kept here.
        platform::SpeechSynthesizer::setFactory([this] {
            auto synthesizer = std::make_shared<platform::FakeSpeechSynthesizer>();
            std::lock_guard<std::mutex> lock(mutex);
            made.push_back(synthesizer);
            return std::static_pointer_cast<platform::SpeechSynthesizer>(synthesizer);
        });
        auto product = makeProductApplication();
        controller = DocumentController::shared();
        documents = product.documents;
        app = product.application;
        delegate = product.delegate;
        app->finishLaunching();
    }
    void TearDown() override {
        for (auto& document : controller->documents()) document->close();
        DispatchQueue::drainMain();
        delegate->nowPlaying()->end();
        platform::UserDefaults::standard()->removeObject(defaults::storedName(defaults::Key::subtitleSpeechMode));
        installProductWiring();
        testaudio::CaptureFixture::TearDown();
    }
    bool runUntil(const std::function<bool()>& predicate, double seconds = 60) {
        return testaudio::runClockUntil(*clock, predicate, seconds);
    }
    std::shared_ptr<tavren::Document> onlyDocument() const {
        return controller->documents().size() == 1 ? controller->documents().front() : nullptr;
    }
    // The synthesizers made so far.
    std::vector<std::shared_ptr<platform::FakeSpeechSynthesizer>> synthesizers() {
        std::lock_guard<std::mutex> lock(mutex);
        return made;
    }
    float lastVolume() {
        auto all = synthesizers();
        return all.empty() ? -1 : all.back()->volume();
    }

    std::shared_ptr<DocumentController> controller;
    std::shared_ptr<DocumentShell> documents;
    std::shared_ptr<tavren::Application> app;
    std::shared_ptr<AppDelegate> delegate;
    std::mutex mutex;
    std::vector<std::shared_ptr<platform::FakeSpeechSynthesizer>> made;
};

}  // namespace

TEST_F(ProductSubtitles, TheSpeechVolumeMuteAndModeReachTheVoiceOfTheSpeakerTheDocumentMade) {
    const auto media = testsupport::fixture("playback/two_tones_srt.mkv");
    ASSERT_TRUE(std::filesystem::exists(media)) << media;
    delegate->openURLs(*app, {media.string()});
    ASSERT_TRUE(runUntil([&] { return onlyDocument() && onlyDocument()->hasMedia(); }));
    auto document = onlyDocument();
    std::shared_ptr<Track> subtitle;
    for (const auto& resource : *document->player()->media()->resources())
        for (const auto& track : resource.tracks)
            if (track->impl()->mediaType() == MediaType::subtitle) subtitle = track;
    ASSERT_TRUE(subtitle);

    // The track chosen, then its speech on, as the Subtitle menu's items do it.
    ASSERT_TRUE(subtitle->id());
    subtitle->setEnabled(true);
    document->toggleSubtitleSpeech(long(*subtitle->id()));
    ASSERT_EQ(document->subtitleSpeakers().size(), 1u);
    auto speaker = std::dynamic_pointer_cast<SpeechSubtitleSpeaker>(document->subtitleSpeakers().front());
    ASSERT_TRUE(speaker);
    ASSERT_FALSE(synthesizers().empty());

    // The speech volume command: the voice speaks at the new volume.
    document->changeSubtitleSpeechVolume(0.4f);
    EXPECT_FLOAT_EQ(speaker->volume(), 0.4f);
    EXPECT_FLOAT_EQ(lastVolume(), 0.4f);
    // Muted, the voice is silent; unmuted, it speaks at the volume again.
    speaker->setMuted(true);
    EXPECT_FLOAT_EQ(lastVolume(), 0.0f);
    speaker->setMuted(false);
    EXPECT_FLOAT_EQ(lastVolume(), 0.4f);

    // The speech mode changes in the preferences: the speaker already made takes it, with its volume.
    EXPECT_EQ(speaker->mode(), SubtitleSpeaker::Mode::queued);
    platform::UserDefaults::standard()->set(defaults::storedName(defaults::Key::subtitleSpeechMode),
                                            platform::PlistValue(int64_t(1)));
    ASSERT_TRUE(runUntil([&] { return speaker->mode() == SubtitleSpeaker::Mode::autosync; }, 10));
    EXPECT_FLOAT_EQ(lastVolume(), 0.4f);

    // Playing through the cue: the implementation knows the player that called it (autosync holds its picture).
    document->player()->play();
    ASSERT_TRUE(runUntil([&] { return document->player()->currentTime() > 3.5; }));
    EXPECT_EQ(speaker->impl()->player(), document->player());
    bool spoke = false;
    for (const auto& synthesizer : synthesizers())
        for (const auto& text : synthesizer->spoken()) spoke = spoke || text == "Tavren";
    EXPECT_TRUE(spoke);
}

// "supportsLibassHiDPI" changed while a film is open: the document hands it to its window's player layer, whose track
// overlays take it (each draws again at the new resolution).
TEST_F(ProductSubtitles, TheLibassResolutionSettingReachesTheOpenWindowsOverlays) {
    const auto media = testsupport::fixture("playback/two_tones_srt.mkv");
    ASSERT_TRUE(std::filesystem::exists(media)) << media;
    delegate->openURLs(*app, {media.string()});
    ASSERT_TRUE(runUntil([&] { return onlyDocument() && onlyDocument()->hasMedia(); }));
    auto document = onlyDocument();
    ASSERT_FALSE(document->playerWindows().empty());
    auto layer = std::dynamic_pointer_cast<PlayerLayer>(document->playerWindows().front()->playerOutlet());
    ASSERT_TRUE(layer);
    EXPECT_TRUE(layer->subtitle()->supportsLibassHiDPI());
    const std::string name = defaults::storedName(defaults::Key::supportsLibassHiDPI);
    platform::UserDefaults::standard()->set(name, platform::PlistValue(false));
    const bool followed = runUntil([&] { return !layer->subtitle()->supportsLibassHiDPI(); }, 10);
    for (const auto& [track, osd] : layer->subtitle()->trackOSDs()) EXPECT_FALSE(osd->supportsLibassHiDPI());
    platform::UserDefaults::standard()->removeObject(name);
    EXPECT_TRUE(followed) << "the window's layer kept the old resolution";
}

// A file named as a side-by-side film opens with its window's overlays side by side; the next file, with a plain
// name, in 2-D.
TEST_F(ProductSubtitles, AFileNamedAsSideBySideOpensWithItsOverlaysSideBySide) {
    const auto fixture = testsupport::fixture("playback/two_tones_srt.mkv");
    ASSERT_TRUE(std::filesystem::exists(fixture)) << fixture;
    const auto folder = testsupport::makeTempDir("stereo");
    const auto stereo = folder / "Movie.3D.SBS.mkv", plain = folder / "Movie.mkv";
    std::filesystem::copy_file(fixture, stereo);
    std::filesystem::copy_file(fixture, plain);
    delegate->openURLs(*app, {stereo.string()});
    ASSERT_TRUE(runUntil([&] { return onlyDocument() && onlyDocument()->hasMedia(); }));
    auto document = onlyDocument();
    auto layer = std::dynamic_pointer_cast<PlayerLayer>(document->playerWindows().front()->playerOutlet());
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->osdType(), OSDType::sideBySide);
    document->close();
    DispatchQueue::drainMain();
    ASSERT_TRUE(runUntil([&] { return controller->documents().empty(); }));

    delegate->openURLs(*app, {plain.string()});
    ASSERT_TRUE(runUntil([&] { return onlyDocument() && onlyDocument()->hasMedia(); }));
    layer = std::dynamic_pointer_cast<PlayerLayer>(onlyDocument()->playerWindows().front()->playerOutlet());
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->osdType(), OSDType::_2D);
}

// A film that a codec binding sends to the second back end: its embedded subtitle track, once chosen, gets its texts
// (read from the file beside the playing engine) and shows the current one while the film plays through its cue.
TEST_F(ProductSubtitles, AnEmbeddedSubtitleTrackShowsItsTextsOnTheSecondBackEnd) {
    const auto bindingsKey = defaults::storedName(defaults::Key::codecBindings);
    platform::UserDefaults::standard()->set(
        bindingsKey, platform::PlistValue(platform::PlistDictionary{{"h264", platform::PlistValue(std::string("qt"))}}));
    struct Unbind {
        std::string key;
        ~Unbind() { platform::UserDefaults::standard()->removeObject(key); }
    } unbind{bindingsKey};
    const auto media = testsupport::fixture("playback/two_tones_srt.mkv");
    ASSERT_TRUE(std::filesystem::exists(media)) << media;
    delegate->openURLs(*app, {media.string()});
    ASSERT_TRUE(runUntil([&] { return onlyDocument() && onlyDocument()->hasMedia(); }));
    auto document = onlyDocument();
    ASSERT_TRUE(std::dynamic_pointer_cast<QTPlayer>(document->player()->impl()));
    std::shared_ptr<Track> subtitle;
    for (const auto& resource : *document->player()->media()->resources())
        for (const auto& track : resource.tracks)
            if (track->impl()->mediaType() == MediaType::subtitle) subtitle = track;
    ASSERT_TRUE(subtitle);
    ASSERT_TRUE(subtitle->id());
    document->selectTrack(subtitle, true);
    ASSERT_TRUE(subtitle->isEnabled());

    const auto texts = [&] {
        std::vector<std::u16string> all;
        if (auto list = subtitle->impl()->subtitles())
            for (const auto& s : *list) all.push_back(s.plainText());
        return all;
    };
    ASSERT_TRUE(runUntil([&] { return texts() == std::vector<std::u16string>{u"Tavren"}; }, 20))
        << "the track got " << texts().size() << " texts";
    document->player()->play();
    ASSERT_TRUE(runUntil([&] {
        const double t = document->player()->currentTime();
        return t > 2.3 && t < 3.7 && !document->player()->currentSubtitleIndexes(subtitle).empty();
    }, 30));
    EXPECT_EQ(document->player()->currentSubtitleIndexes(subtitle), std::set<int>{0});
}

// A QuickTime film with a closed-caption track, on either back end: the caption track is offered, and once chosen its
// pop-on captions reach the track as the film plays and each shows from its start to its erasure.
TEST_F(ProductSubtitles, AQuickTimeFilmsClosedCaptionsShowWhileItPlays) {
    const auto fixture = testsupport::fixture("captions/captions.mov");
    ASSERT_TRUE(std::filesystem::exists(fixture)) << fixture;
    const auto folder = testsupport::makeTempDir("captions");
    const auto bindingsKey = defaults::storedName(defaults::Key::codecBindings);
    struct Unbind {
        std::string key;
        ~Unbind() { platform::UserDefaults::standard()->removeObject(key); }
    } unbind{bindingsKey};
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "the second back end" : "the default back end");
        // A copy of its own each time, so that the second opening does not resume where the first one stopped.
        const auto media = folder / (second ? "second.mov" : "default.mov");
        std::filesystem::copy_file(fixture, media);
        if (second)
            platform::UserDefaults::standard()->set(
                bindingsKey,
                platform::PlistValue(platform::PlistDictionary{{"mpeg4", platform::PlistValue(std::string("qt"))}}));
        delegate->openURLs(*app, {media.string()});
        ASSERT_TRUE(runUntil([&] { return onlyDocument() && onlyDocument()->hasMedia(); }));
        auto document = onlyDocument();
        EXPECT_EQ(bool(std::dynamic_pointer_cast<QTPlayer>(document->player()->impl())), second);
        std::shared_ptr<Track> captions;
        for (const auto& resource : *document->player()->media()->resources())
            for (const auto& track : resource.tracks)
                if (track->impl()->mediaType() == MediaType::subtitle) captions = track;
        ASSERT_TRUE(captions) << "the caption track is offered";
        EXPECT_EQ(captions->impl()->codec().id, "eia608");
        ASSERT_TRUE(captions->id());
        document->selectTrack(captions, true);
        ASSERT_TRUE(captions->isEnabled());

        const auto shown = [&]() -> std::string {
            auto list = captions->impl()->subtitles();
            std::string text;
            for (int index : document->player()->currentSubtitleIndexes(captions))
                if (list && index >= 0 && size_t(index) < list->size())
                    text += platform::toUtf8((*list)[size_t(index)].plainText());
            return text;
        };
        document->player()->play();
        ASSERT_TRUE(runUntil([&] {
            const double t = document->player()->currentTime();
            return t > 1.2 && t < 3.3 && shown() == "Hello";
        }, 30)) << "the first caption shows from 1 s to its erasure at 3.5 s";
        ASSERT_TRUE(runUntil([&] {
            const double t = document->player()->currentTime();
            return t > 5.2 && t < 7.8 && shown() == "World\nA!";
        }, 30)) << "the second caption shows from 5 s";
        // Back to the start: the captions read again are not added twice, and the first one shows again.
        bool sought = false;
        document->player()->seekToBeginning([&](bool) { sought = true; });
        ASSERT_TRUE(runUntil([&] { return sought; }, 30));
        document->player()->play();
        ASSERT_TRUE(runUntil([&] {
            const double t = document->player()->currentTime();
            return t > 1.2 && t < 3.3 && shown() == "Hello";
        }, 30)) << "the first caption shows again after the seek";
        auto list = captions->impl()->subtitles();
        ASSERT_TRUE(list);
        ASSERT_EQ(list->size(), 2u);
        EXPECT_NEAR((*list)[0].duration(), 2.5, 0.05) << "the first caption ends where it was erased";
        document->close();
        DispatchQueue::drainMain();
        ASSERT_TRUE(runUntil([&] { return controller->documents().empty(); }));
    }
}
