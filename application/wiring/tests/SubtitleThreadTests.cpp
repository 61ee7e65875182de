// Subtitle tracks switched on and off while a film plays on a renderer that reports its frames from its own thread
// (the display-link renderer, on either back end): the player layer's overlays are made, fed and removed on the main
// thread only. Run under ThreadSanitizer, where a subtitle call reaching the overlays from the renderer's thread is a
// reported race and fails the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "application/engine/playback/tests/AudioTestSupport.h"
#include "application/engine/qtplayer/QTPlayer.h"
#include "application/engine/video/FFPlayer.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/media/Track.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/wiring/ProductWiring.h"
#include "application/wiring/SubtitleOverlay.h"
#include "platform/testsupport/RunUntil.h"
#include "platform/testsupport/TestSupport.h"

// ThreadSanitizer does not see inside the FFmpeg and GStreamer libraries, nor the codec libraries GStreamer's plugins
// use (libFLAC, liborc): none is instrumented, and their own threads hand buffers over through their own atomics.
// Accesses the libraries make themselves are not reported; everything our code does still is.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libavcodec\n"
           "called_from_lib:libavutil\n"
           "called_from_lib:libswresample\n"
           "called_from_lib:libavformat\n"
           "called_from_lib:libgstreamer-1.0\n"
           "called_from_lib:libgstbase-1.0\n"
           "called_from_lib:libgstvideo-1.0\n"
           "called_from_lib:libgstaudio-1.0\n"
           "called_from_lib:libgstapp-1.0\n"
           "called_from_lib:libgstplayback\n"
           "called_from_lib:libgstcoreelements\n"
           "called_from_lib:libgsttypefindfunctions\n"
           "called_from_lib:libgstisomp4\n"
           "called_from_lib:libgstlibav\n"
           "called_from_lib:libgstmatroska\n"
           "called_from_lib:libgstflac\n"
           "called_from_lib:libFLAC\n"
           "called_from_lib:liborc-0.4\n"
           "called_from_lib:libglib-2.0\n"
           "called_from_lib:libgobject-2.0\n"
           "race:libgst*\n"
           "race:libglib-2.0*\n"
           "mutex:libgst*\n"
           "mutex:libglib-2.0*\n"
           "race:libFLAC*\n"
           "mutex:liborc-0.4*\n";
}

using namespace tavren;
using platform::DispatchQueue;

namespace {

struct Case {
    const char* name;
    const char* fixture;
    bool secondBackEnd;
    RendererMode renderer;
};

class SubtitleSwitching : public testaudio::CaptureFixture, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        testaudio::CaptureFixture::SetUp();
        DispatchQueue::setMainThread();
        installProductWiring();
    }
    void TearDown() override {
        if (player) player->close();
        player.reset();
        DispatchQueue::drainMain();
        testaudio::CaptureFixture::TearDown();
    }
    std::vector<std::shared_ptr<Track>> tracksOf(MediaType kind) const {
        std::vector<std::shared_ptr<Track>> out;
        for (const auto& resource : *player->media()->resources())
            for (const auto& track : resource.tracks)
                if (track->impl()->mediaType() == kind) out.push_back(track);
        return out;
    }
    std::shared_ptr<Player> player;
};

}  // namespace

TEST_P(SubtitleSwitching, TracksSwitchedDuringPlayKeepTheOverlaysOnTheMainThread) {
    const Case& c = GetParam();
    const auto path = testsupport::fixture(c.fixture);
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    const auto folder = testsupport::makeTempDir("srt");
    std::vector<std::filesystem::path> files;
    for (const char* name : {"movie.en.srt", "movie.fr.srt"}) {
        files.push_back(folder / name);
        std::ofstream out(files.back());
        for (int i = 0; i < 40; ++i)
            out << i + 1 << "\n00:00:" << (i / 10) << (i % 10) << ",000 --> 00:00:" << (i / 10) << (i % 10)
                << ",900\nLine " << i << "\n\n";
    }
    Media::OpenOptions open;
    if (c.secondBackEnd) open.codecBindings = {{"h264", ImplType::qt}, {"aac", ImplType::qt}};
    auto media = Media::make(platform::URL::fileURL(path), open, nullptr);
    ASSERT_TRUE(media && media->impl());
    for (const auto& file : files)
        media->addURL(platform::URL::fileURL(file.string()), std::nullopt, std::nullopt, {}, nullptr);
    player = Player::make();
    Player::Options options;
    options.rendererMode = c.renderer;
    player->open(media, options);
    if (c.secondBackEnd) ASSERT_TRUE(std::dynamic_pointer_cast<QTPlayer>(player->impl()));
    else ASSERT_TRUE(std::dynamic_pointer_cast<FFPlayer>(player->impl()));

    auto layer = PlayerLayer::make();
    equipPlayerLayer(*layer);
    layer->layer()->setBounds(platform::Rect(0, 0, 320, 240));
    for (auto& video : tracksOf(MediaType::video)) player->addOutlet(layer, video);
    for (auto& audio : tracksOf(MediaType::audio))
        if (audio->isEnabled()) player->addOutlet(layer, audio);
    auto subtitles = tracksOf(MediaType::subtitle);
    ASSERT_GE(subtitles.size(), 2u);

    // The user flips between the subtitle tracks while the film plays; every flip makes and drops overlays on the
    // main thread while the renderer's thread reports frames. The clock moves on its own thread, so the renderer
    // runs beside the main thread as it does on the system clock.
    player->play();
    std::atomic<bool> ticking{true};
    std::thread ticker([&] {
        while (ticking.load()) {
            testaudio::advanceOneBuffer(*clock);
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    });
    int turns = 0, flips = 0, shown = 0;
    std::shared_ptr<Track> on;
    const bool played = testsupport::runUntil([&] {
        // Quick runs of flips (a user going through the Subtitle menu), then the last track chosen stays and shows
        // its lines.
        if (flips < 400 && turns++ % 8 == 0)
            for (int i = 0; i < 11; ++i) {
                on = subtitles[size_t(flips++) % subtitles.size()];
                for (auto& track : subtitles)
                    if (track != on) {
                        player->removeOutlets(track);
                        track->setEnabled(false);
                    }
                on->setEnabled(true);
                player->addOutlet(layer, on);
            }
        if (auto overlay = std::dynamic_pointer_cast<SubtitleOverlay>(layer->subtitle()->trackOSD(on)))
            shown += !overlay->unfixedShots().shotLayers().empty();
        return flips >= 400 && shown > 0;
    }, 60);
    ticking.store(false);
    ticker.join();
    ASSERT_TRUE(played) << "time " << player->currentTime() << " s, " << flips << " flips, " << shown
                        << " turns with a line shown";
    EXPECT_EQ(layer->subtitle()->trackOSDs().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Renderers, SubtitleSwitching,
                         ::testing::Values(Case{"DisplayLink", "playback/gop2s_12s.mp4", false, RendererMode::displayLink},
                                           Case{"SecondBackEnd", "playback/gop2s_12s.mp4", true, RendererMode::displayLink},
                                           // Its embedded subtitle track read beside the engine.
                                           Case{"SecondBackEndEmbedded", "playback/two_tones_srt.mkv", true,
                                                RendererMode::displayLink},
                                           Case{"SampleBuffer", "playback/gop2s_12s.mp4", false,
                                                RendererMode::synchronizer}),
                         [](const auto& info) { return std::string(info.param.name); });
