// The player as the product wires it, end to end on a virtual clock: a movie with two audio tracks of different tones
// and an embedded SRT opened through Media and played through Player on the FFmpeg back end, its video output and a
// display-link renderer, with the player layer composited to an image. Switching the audio track changes the tone,
// the embedded subtitle reaches its track and the screen at its time, and disabling the video keeps the sound.
#include <gtest/gtest.h>
#include "application/subtitles/model/Libass.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>
#include <fstream>
#include <thread>

#include "application/engine/playback/tests/AudioTestSupport.h"
#include "application/engine/playback/FFAudioOutUnit.h"
#include "application/engine/input/FFVTCodec.h"
#include "application/engine/video/FFPlayer.h"
#include "application/engine/qtplayer/QTPlayer.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/media/Track.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/subtitles/model/SubtitleTrack.h"
#include "application/wiring/ProductWiring.h"
#include "application/wiring/SubtitleOverlay.h"
#include "platform/quartzcore/LayerCompositor.h"
#include "platform/avfoundation/SampleBufferDisplay.h"
#include "platform/testsupport/RunUntil.h"
#include "platform/testsupport/TestSupport.h"
#include "platform/testsupport/TestProcess.h"

using namespace tavren;
using platform::DispatchQueue;

namespace {

class ProductPlayback : public testaudio::CaptureFixture {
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
    // One audio buffer of virtual time per step, the main queue drained, until the predicate holds or `seconds` of
    // real time have passed.
    bool runUntil(const std::function<bool()>& predicate, double seconds = 30) {
        // The clock waits for the engine's threads (real time) while the sound output runs short, so a loaded
        // machine leaves no gap in what is heard.
        return testsupport::runUntil(predicate, seconds, [this] {
            const auto pace = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (soundStarved() && std::chrono::steady_clock::now() < pace)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            testaudio::advanceOneBuffer(*clock);
        });
    }
    // Whether a playing sound unit holds less than 0.1 s while its stream has more to give.
    bool soundStarved() const {
        auto ff = player ? std::dynamic_pointer_cast<FFPlayer>(player->impl()) : nullptr;
        if (!ff) return false;
        // While the engine changes tracks it pauses, swaps the decoders and re-seeks: the clock waits for it as a
        // fast machine would, so what is heard measures the engine's hand-over, not this machine's load.
        if (awaitEngine && ff->player()->context->state() != FFMovieState::playing) return true;
        if (ff->player()->context->state() != FFMovieState::playing) return false;
        for (auto& output : ff->player()->audio->audioOut->units()) {
            auto unit = std::dynamic_pointer_cast<FFAudioOutUnit>(output);
            if (!unit || unit->mode() != FFMovieState::playing) continue;
            auto* queue = unit->audioQueue();
            if (!queue || !queue->isInitialized()) continue;
            if (queue->lastTime() >= ff->player()->asset->duration() - 0.05) continue;
            if (queue->lastTime() - queue->firstTime() < 0.1) return true;
        }
        return false;
    }
    std::vector<std::shared_ptr<Track>> tracksOf(MediaType kind) const {
        std::vector<std::shared_ptr<Track>> out;
        for (const auto& resource : *player->media()->resources())
            for (const auto& track : resource.tracks)
                if (track->impl()->mediaType() == kind) out.push_back(track);
        return out;
    }
    // The channel 0 samples of one capture.
    static std::vector<float> channel0(const platform::ClockedAudioHardware::Capture& capture) {
        std::vector<float> out;
        const uint32_t n = capture.format.channels;
        for (size_t i = 0; n && i < capture.samples.size(); i += n) out.push_back(capture.samples[i]);
        return out;
    }
    // Pixels that differ between two images of one size inside a rectangle given in points (y up).
    static int differingPixels(const platform::Image& a, const platform::Image& b, platform::Rect area) {
        int count = 0;
        const int w = a.pixelsWide(), h = a.pixelsHigh();
        if (w != b.pixelsWide() || h != b.pixelsHigh() || !a.pixels() || !b.pixels()) return -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double px = x + 0.5, py = h - y - 0.5;  // y up
                if (px < area.origin.x || px > area.origin.x + area.size.width || py < area.origin.y ||
                    py > area.origin.y + area.size.height)
                    continue;
                count += a.pixels()[y * w + x] != b.pixels()[y * w + x];
            }
        return count;
    }

    // The host time of the first and of the last render cycle of a capture that carries sound.
    static std::pair<uint64_t, uint64_t> audibleCycles(const platform::ClockedAudioHardware::Capture& capture) {
        const size_t perCycle = size_t(512) * capture.format.channels;
        std::pair<uint64_t, uint64_t> out{0, 0};
        bool first = true;
        for (size_t c = 0; c < capture.cycleHostTimes.size() && (c + 1) * perCycle <= capture.samples.size(); ++c) {
            float peak = 0;
            for (size_t i = c * perCycle; i < (c + 1) * perCycle; ++i) peak = std::max(peak, std::fabs(capture.samples[i]));
            if (peak < 0.05f) continue;
            if (first) out.first = capture.cycleHostTimes[c];
            first = false;
            out.second = capture.cycleHostTimes[c];
        }
        return out;
    }

    std::vector<double> hdr10DifferencesFromFFmpegsToneMapping(const Player::Options& options);
    static void expectFFmpegsToneMappedPicture(const std::vector<double>& differences);

    std::shared_ptr<Player> player;
    bool awaitEngine = false;
};

}  // namespace

TEST_F(ProductPlayback, AudioSwitchEmbeddedSubtitlesOnScreenAndVideoOff) {
    const auto path = testsupport::fixture("playback/two_tones_srt.mkv");
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    auto media = Media::make(platform::URL::fileURL(path));
    ASSERT_TRUE(media && media->impl() && media->impl()->isFFmpegBased());
    player = Player::make();
    Player::Options options;
    options.rendererMode = RendererMode::displayLink;
    player->open(media, options);
    ASSERT_TRUE(std::dynamic_pointer_cast<FFPlayer>(player->impl()));

    auto videos = tracksOf(MediaType::video);
    auto audios = tracksOf(MediaType::audio);
    auto subtitles = tracksOf(MediaType::subtitle);
    ASSERT_EQ(videos.size(), 1u);
    ASSERT_EQ(audios.size(), 2u);
    ASSERT_EQ(subtitles.size(), 1u);
    auto video = videos[0], english = audios[0], french = audios[1], subtitle = subtitles[0];
    ASSERT_TRUE(english->isEnabled());
    ASSERT_FALSE(french->isEnabled());

    auto layer = PlayerLayer::make();
    equipPlayerLayer(*layer);
    layer->layer()->setBounds(platform::Rect(0, 0, 320, 240));
    player->addOutlet(layer, video);
    player->addOutlet(layer, english);
    subtitle->setEnabled(true);
    player->addOutlet(layer, subtitle);
    auto overlay = std::dynamic_pointer_cast<SubtitleOverlay>(layer->subtitle()->trackOSD(subtitle));
    ASSERT_TRUE(overlay);

    // Before the cue: no shot on screen.
    player->play();
    ASSERT_TRUE(runUntil([&] { return player->isPlaying() && player->currentTime() > 1.0; }));
    EXPECT_TRUE(overlay->unfixedLayer()->sublayers().empty());
    const size_t englishCapture = hardware->captures().size() - 1;
    EXPECT_NEAR(testaudio::frequency(channel0(hardware->captures()[englishCapture]), 4800), 440, 3);

    // The user switches to the French track.
    awaitEngine = true;
    french->setEnabled(true);
    english->setEnabled(false);
    player->addOutlet(layer, french);
    ASSERT_TRUE(runUntil([&] { return player->currentTime() > 3.0; }));
    awaitEngine = false;
    {
        // The French tone follows the English one after the engine's pause, swap and re-seek: the new unit starts
        // with the first picture after the seek, a few display refreshes later, never half a second later.
        auto captures = hardware->captures();
        ASSERT_GT(captures.size(), englishCapture + 1);
        const auto english = audibleCycles(captures[englishCapture]);
        const auto french = audibleCycles(captures.back());
        ASSERT_GT(english.second, 0u);
        ASSERT_GT(french.first, english.second);
        EXPECT_LE(french.first - english.second, 500'000'000u)
            << "silent for " << (french.first - english.second) / 1e6 << " ms at the switch";
    }

    // The embedded cue reached its track while playing ...
    auto cues = subtitle->impl()->subtitles();
    ASSERT_TRUE(cues);
    ASSERT_EQ(cues->size(), 1u);
    EXPECT_EQ((*cues)[0].plainText(), u"Tavren");
    // ... and the screen: a shot layer in the player layer's tree, composited over the picture.
    layer->layer()->layoutIfNeeded();
    auto shots = overlay->unfixedLayer()->sublayers();
    ASSERT_EQ(shots.size(), 1u);
    const platform::Rect area = shots[0]->frame();
    EXPECT_GT(area.size.width, 10);
    EXPECT_GT(area.size.height, 5);
    auto withText = platform::LayerCompositor::composite(*layer->layer());
    overlay->unfixedLayer()->setHidden(true);
    auto withoutText = platform::LayerCompositor::composite(*layer->layer());
    overlay->unfixedLayer()->setHidden(false);
    EXPECT_GT(differingPixels(withText, withoutText, area), 20);
    EXPECT_EQ(differingPixels(withText, withoutText, platform::Rect(0, 0, 320, 240)),
              differingPixels(withText, withoutText, area));  // nothing of it outside its area

    // The French tone plays now; the English stream has stopped.
    auto captures = hardware->captures();
    auto now = channel0(captures.back());
    ASSERT_GT(now.size(), 9600u);
    EXPECT_NEAR(testaudio::frequency(now, now.size() - 9600), 1500, 5);
    const size_t englishFrames = captures[englishCapture].samples.size();

    // After its time the cue leaves the screen.
    ASSERT_TRUE(runUntil([&] { return player->currentTime() > 4.3; }));
    EXPECT_TRUE(overlay->unfixedLayer()->sublayers().empty());
    EXPECT_EQ(hardware->captures()[englishCapture].samples.size(), englishFrames);

    // Disabling the video keeps the sound playing.
    const size_t capturesBefore = hardware->captures().size();
    const size_t framesBefore = channel0(hardware->captures().back()).size();
    video->setEnabled(false);
    const double before = player->currentTime();
    ASSERT_TRUE(runUntil([&] { return player->currentTime() > before + 1.0; }));
    auto last = channel0(hardware->captures().back());
    // The re-seek may reload the unit: a capture shorter than before is a new one, heard from its start.
    const bool sameCapture = hardware->captures().size() == capturesBefore && last.size() >= framesBefore;
    const size_t from = sameCapture ? framesBefore : 0;
    ASSERT_GT(last.size(), from + 4800);
    EXPECT_GT(testaudio::peak(last, from), 0.3);  // the sound went on after the video was turned off
}

namespace {

class Shown : public platform::AVSampleBufferProbe {
public:
    void didDisplay(const platform::CMSampleBufferRef&, platform::CMTime pts, uint64_t host) override {
        std::lock_guard<std::mutex> lock(mutex);
        shown.emplace_back(platform::CMTimeGetSeconds(pts), host);
    }
    void didDrop(const platform::CMSampleBufferRef&, platform::CMTime) override {}
    std::vector<std::pair<double, uint64_t>> now() {
        std::lock_guard<std::mutex> lock(mutex);
        return shown;
    }
    std::mutex mutex;
    std::vector<std::pair<double, uint64_t>> shown;
};

// A 160×120 player layer showing a video track of the player, with a probe on what its display layer shows.
struct ProbedLayer {
    std::shared_ptr<PlayerLayer> layer;
    std::shared_ptr<platform::AVSampleBufferDisplayLayer> display;
    std::shared_ptr<Shown> probe = std::make_shared<Shown>();
};
ProbedLayer showVideoThroughProbe(Player& player, const std::shared_ptr<Track>& video) {
    ProbedLayer probed;
    probed.layer = PlayerLayer::make();
    equipPlayerLayer(*probed.layer);
    probed.layer->layer()->setBounds(platform::Rect(0, 0, 160, 120));
    player.addOutlet(probed.layer, video);
    probed.display = probed.layer->video()->sampleBufferDisplayLayer();
    if (probed.display) probed.display->sampleBufferRenderer()->setProbe(probed.probe);
    return probed;
}

}  // namespace

// The default renderer of this platform (the sample-buffer renderer over the synchroniser) shows the pictures of the
// real back end in the player layer's display layer, each at its own time on the media's timeline.
TEST_F(ProductPlayback, TheSampleBufferRendererShowsPicturesAtTheirTime) {
    const auto path = testsupport::fixture("playback/gop2s_12s.mp4");
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    auto media = Media::make(platform::URL::fileURL(path));
    ASSERT_TRUE(media && media->impl());
    player = Player::make();
    Player::Options options;
    options.rendererMode = RendererMode::synchronizer;
    player->open(media, options);
    ASSERT_EQ(player->rendererMode(), RendererMode::synchronizer);
    auto video = tracksOf(MediaType::video).at(0);
    const auto probed = showVideoThroughProbe(*player, video);
    const auto& display = probed.display;
    const auto& probe = probed.probe;
    ASSERT_TRUE(display);

    player->play();
    ASSERT_TRUE(runUntil([&] { return player->isPlaying() && player->currentTime() > 2.0 && probe->now().size() > 10; }));
    auto shown = probe->now();
    ASSERT_GT(shown.size(), 10u);
    for (size_t i = 1; i < shown.size(); ++i) {
        EXPECT_GT(shown[i].first, shown[i - 1].first) << i;  // in media order, none twice
        EXPECT_GE(shown[i].second, shown[i - 1].second) << i;
    }
    // The picture on screen is the one of the player's time (within a few frames on a loaded machine).
    EXPECT_NEAR(shown.back().first, player->currentTime(), 0.25);
    ASSERT_TRUE(display->contents());
    EXPECT_EQ(display->contents()->image().pixelsWide(), 160);
}

// A second view of the video attached while the film is paused on the default renderer (another window of the same
// track) shows the paused picture at once, with no new picture decoded for it.
TEST_F(ProductPlayback, AViewAttachedWhilePausedShowsThePausedPicture) {
    const auto path = testsupport::fixture("playback/gop2s_12s.mp4");
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    auto media = Media::make(platform::URL::fileURL(path));
    ASSERT_TRUE(media && media->impl());
    player = Player::make();
    Player::Options options;
    options.rendererMode = RendererMode::synchronizer;
    player->open(media, options);
    ASSERT_EQ(player->rendererMode(), RendererMode::synchronizer);
    auto video = tracksOf(MediaType::video).at(0);
    const auto first = showVideoThroughProbe(*player, video);
    ASSERT_TRUE(first.display);
    player->play();
    ASSERT_TRUE(runUntil([&] { return player->currentTime() > 1.0 && first.probe->now().size() > 5; }));
    player->pause();
    ASSERT_TRUE(runUntil([&] { return !player->isPlaying(); }, 10));
    runUntil([] { return false; }, 0.3);
    const size_t shown = first.probe->now().size();
    ASSERT_TRUE(first.display->contents());

    const auto second = showVideoThroughProbe(*player, video);
    ASSERT_TRUE(second.display);
    ASSERT_TRUE(runUntil([&] { return bool(second.display->contents()); }, 5)) << "the new view stays empty";
    EXPECT_EQ(second.display->contents()->image().pixelsWide(), first.display->contents()->image().pixelsWide());
    EXPECT_EQ(first.probe->now().size(), shown) << "a picture was decoded for the new view";
    EXPECT_FALSE(player->isPlaying());
}

// The default renderer through pause, seek and play speed: paused, no new picture shows and the time stands; a seek
// shows the picture of the new place; at twice the speed the pictures keep up with a time that moves twice as fast.
TEST_F(ProductPlayback, TheSampleBufferRendererFollowsPauseSeekAndSpeed) {
    const auto path = testsupport::fixture("playback/gop2s_12s.mp4");
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    auto media = Media::make(platform::URL::fileURL(path));
    ASSERT_TRUE(media && media->impl());
    player = Player::make();
    Player::Options options;
    options.rendererMode = RendererMode::synchronizer;
    player->open(media, options);
    ASSERT_EQ(player->rendererMode(), RendererMode::synchronizer);
    const auto probed = showVideoThroughProbe(*player, tracksOf(MediaType::video).at(0));
    ASSERT_TRUE(probed.display);
    const auto& probe = probed.probe;

    player->play();
    ASSERT_TRUE(runUntil([&] { return player->currentTime() > 1.0 && probe->now().size() > 5; }));

    // Paused: the time stands and no picture follows.
    player->pause();
    ASSERT_TRUE(runUntil([&] { return !player->isPlaying(); }, 10));
    runUntil([] { return false; }, 0.3);
    const double pausedAt = player->currentTime();
    const size_t shownWhenPaused = probe->now().size();
    runUntil([] { return false; }, 0.5);
    EXPECT_NEAR(player->currentTime(), pausedAt, 0.05);
    EXPECT_EQ(probe->now().size(), shownWhenPaused);

    // A seek while paused: the picture of the new place shows.
    std::atomic<bool> sought{false};
    player->seek(6.0, SeekPrecision::keyframe, SeekDirection::none, [&](bool) { sought.store(true); });
    ASSERT_TRUE(runUntil([&] {
        auto shown = probe->now();
        return sought.load() && !shown.empty() && shown.back().first >= 5.9 && shown.back().first < 7.0;
    }, 20)) << "last picture shown at " << (probe->now().empty() ? -1 : probe->now().back().first) << " s";
    runUntil([] { return false; }, 0.3);
    const size_t shownAfterSeek = probe->now().size();
    const double seekTime = player->currentTime();
    EXPECT_GE(seekTime, 5.9);
    EXPECT_LT(seekTime, 7.0);
    runUntil([] { return false; }, 0.5);
    EXPECT_EQ(probe->now().size(), shownAfterSeek) << "pictures went on after the paused seek";
    EXPECT_NEAR(player->currentTime(), seekTime, 0.05);

    // Twice the speed: the time moves twice as fast as the clock, and the pictures keep up with it.
    // The rate is measured once playback runs: the start after a paused seek (audio device, first pictures) is not
    // part of it, and on a loaded machine it took a third of a second.
    player->setPlaySpeed(2.0f);
    player->play();
    ASSERT_TRUE(runUntil([&] { return player->currentTime() > seekTime + 0.25; }));
    const uint64_t clockFrom = clock->now();
    const double timeFrom = player->currentTime();
    ASSERT_TRUE(runUntil([&] { return player->currentTime() > timeFrom + 2.0; }));
    const double clockSeconds = double(clock->now() - clockFrom) / 1e9;
    EXPECT_NEAR((player->currentTime() - timeFrom) / clockSeconds, 2.0, 0.3);
    EXPECT_NEAR(probe->now().back().first, player->currentTime(), 0.3);
}

// A codec binding sends a film to the second back end, which prerolls its first picture while it opens, before the
// player has a renderer: the display-link renderer the window uses shows that picture while paused, then the pictures
// as it plays, and the player's time observers (the window's time labels) see the time move.
TEST_F(ProductPlayback, AFilmBoundToTheSecondBackEndShowsItsPicturesAndItsTimeMoves) {
    const auto path = testsupport::fixture("playback/gop2s_12s.mp4");
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    Media::OpenOptions open;
    open.codecBindings = {{"h264", ImplType::qt}, {"aac", ImplType::qt}};
    auto media = Media::make(platform::URL::fileURL(path), open, nullptr);
    ASSERT_TRUE(media && media->impl());
    player = Player::make();
    Player::Options options;
    options.rendererMode = RendererMode::displayLink;
    player->open(media, options);
    ASSERT_TRUE(std::dynamic_pointer_cast<QTPlayer>(player->impl()));
    auto video = tracksOf(MediaType::video).at(0);
    const auto probed = showVideoThroughProbe(*player, video);
    const auto& display = probed.display;
    const auto& probe = probed.probe;
    ASSERT_TRUE(display);
    std::atomic<double> observed{0};
    auto observer = player->addPeriodicTimeObserver(0.1, DispatchQueue::main(), [&](Time time) {
        observed.store(time.seconds);
    });

    // Opened paused: the prerolled first picture shows.
    ASSERT_TRUE(runUntil([&] { return !probe->now().empty(); }, 10)) << "no picture while paused";

    player->play();
    ASSERT_TRUE(runUntil([&] { return observed.load() > 1.5 && probe->now().size() > 10; }))
        << "time seen " << observed.load() << " s, " << probe->now().size() << " pictures shown";
    player->removePeriodicTimeObserver(observer);
    ASSERT_TRUE(display->contents());
    EXPECT_EQ(display->contents()->image().pixelsWide(), 160);
}

// The menu's fastest speeds, 6× and 8×, on both back ends: once playing, the film's clock runs at the speed against
// the clock its sound is played by (the tempo changed, the pitch kept).
TEST_F(ProductPlayback, SixAndEightTimesPlayAtTheirRateOnBothBackEnds) {
    const auto path = testsupport::fixture("playback/gop2s_12s.mp4");
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    struct Case {
        const char* backEnd;
        bool second;
        float speed;
    };
    for (const auto& c : std::vector<Case>{{"FFmpeg", false, 6}, {"FFmpeg", false, 8}, {"second", true, 6},
                                           {"second", true, 8}}) {
        SCOPED_TRACE(std::string(c.backEnd) + " at " + std::to_string(c.speed));
        Media::OpenOptions open;
        if (c.second) open.codecBindings = {{"h264", ImplType::qt}, {"aac", ImplType::qt}};
        auto media = Media::make(platform::URL::fileURL(path), open, nullptr);
        ASSERT_TRUE(media && media->impl());
        player = Player::make();
        player->open(media, Player::Options{});
        ASSERT_EQ(bool(std::dynamic_pointer_cast<QTPlayer>(player->impl())), c.second);
        const auto probed = showVideoThroughProbe(*player, tracksOf(MediaType::video).at(0));
        ASSERT_TRUE(probed.display);
        player->setPlaySpeed(c.speed);
        player->play();
        ASSERT_TRUE(runUntil([&] { return player->currentTime() > 1.0; }));
        const uint64_t clockFrom = clock->now();
        const double timeFrom = player->currentTime();
        ASSERT_TRUE(runUntil([&] { return player->currentTime() > timeFrom + 6.0; }));
        const double clockSeconds = double(clock->now() - clockFrom) / 1e9;
        EXPECT_NEAR((player->currentTime() - timeFrom) / clockSeconds, c.speed, c.speed * 0.1);
        player->close();
        player.reset();
        DispatchQueue::drainMain();
    }
}

// Seek to End while paused on the FFmpeg back end: the picture shown is the film's last one (the last frame ffprobe
// lists) and the player's time is that picture's.
TEST_F(ProductPlayback, SeekToEndWhilePausedShowsTheLastPictureAndItsTime) {
    const auto path = testsupport::fixture("playback/gop2s_12s.mp4");
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    std::string frames;
    ASSERT_EQ(testsupport::runCommand("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 " +
                                          testsupport::shellQuoted(path.string()),
                                      &frames),
              0);
    std::istringstream lines(frames);
    double last = -1;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) last = std::max(last, std::stod(line));
    ASSERT_GT(last, 11.5);
    auto media = Media::make(platform::URL::fileURL(path));
    ASSERT_TRUE(media && media->impl());
    player = Player::make();
    player->open(media, Player::Options{});
    const auto probed = showVideoThroughProbe(*player, tracksOf(MediaType::video).at(0));
    ASSERT_TRUE(probed.display);
    const auto& probe = probed.probe;
    player->play();
    ASSERT_TRUE(runUntil([&] { return player->currentTime() > 1.0 && !probe->now().empty(); }));
    player->pause();
    ASSERT_TRUE(runUntil([&] { return !player->isPlaying(); }, 10));
    runUntil([] { return false; }, 0.3);
    std::atomic<bool> done{false};
    player->seekToEnd([&](bool) { done.store(true); });
    const bool shown = runUntil([&] {
        auto now = probe->now();
        return done.load() && !now.empty() && std::fabs(now.back().first - last) < 0.005;
    }, 20);
    EXPECT_TRUE(shown) << "last picture shown at " << (probe->now().empty() ? -1 : probe->now().back().first)
                       << " s, time " << player->currentTime() << ", the film's last at " << last << " s";
    EXPECT_NEAR(player->currentTime(), last, 0.05);
    EXPECT_FALSE(player->isPlaying());
}

// The first picture of the HDR10 fixture (HEVC Main 10, BT.2020, PQ) as the display shows it once paused on it,
// opened with these options, against the picture ffmpeg tone-maps to BT.709 (the hable curve, 100 cd/m² white,
// through BT.709 4:2:0 as the display takes it): the differences of the mean levels of 8×8 blocks (the display's
// 4:2:0 step blurs colour edges), each channel, sorted. Empty when the picture could not be had (with a failure).
std::vector<double> ProductPlayback::hdr10DifferencesFromFFmpegsToneMapping(const Player::Options& options) {
    std::vector<double> differences;
    const auto path = testsupport::fixture("media/hevc_hdr10.mp4");
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    if (!std::filesystem::exists(path)) return differences;
    const auto folder = testsupport::makeTempDir("hdr-tone-mapping");
    const auto reference = folder / "reference.rgb";
    EXPECT_EQ(testsupport::runCommand(
                  "ffmpeg -nostdin -loglevel error -y -i " + testsupport::shellQuoted(path.string()) +
                  " -frames:v 1 -vf zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,"
                  "tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,format=yuv420p,"
                  "scale=in_color_matrix=bt709:in_range=tv:out_range=pc,format=rgb24 -f rawvideo " +
                  testsupport::shellQuoted(reference.string())),
              0);
    const std::string expected = testsupport::readFile(reference);
    std::filesystem::remove_all(folder);
    auto media = Media::make(platform::URL::fileURL(path));
    EXPECT_TRUE(media && media->impl());
    if (!media || !media->impl()) return differences;
    player = Player::make();
    player->open(media, options);
    const auto probed = showVideoThroughProbe(*player, tracksOf(MediaType::video).at(0));
    EXPECT_TRUE(probed.display);
    if (!probed.display) return differences;
    player->play();
    const bool started = runUntil([&] { return !probed.probe->now().empty(); }, 20);
    EXPECT_TRUE(started);
    player->pause();
    const bool paused = runUntil([&] { return !player->isPlaying(); }, 10);
    EXPECT_TRUE(paused);
    std::atomic<bool> sought{false};
    const size_t shownBeforeSeek = probed.probe->now().size();
    player->seek(0, SeekPrecision::frame, SeekDirection::none, [&](bool) { sought.store(true); });
    // The synchroniser's pictures carry their media time; the display link's, the host's: there, the first picture
    // is the last one shown once the seek to it has finished and the paused film shows nothing newer.
    size_t lastCount = 0;
    auto lastChange = std::chrono::steady_clock::now();
    const bool shownFirst = runUntil([&] {
        auto now = probed.probe->now();
        if (!sought.load() || now.empty() || !probed.display->contents()) return false;
        if (options.rendererMode != RendererMode::displayLink) return now.back().first < 0.02;
        if (now.size() != lastCount) {
            lastCount = now.size();
            lastChange = std::chrono::steady_clock::now();
            return false;
        }
        return now.size() > shownBeforeSeek && player->currentTime() < 0.02 &&
               std::chrono::steady_clock::now() - lastChange > std::chrono::milliseconds(300);
    }, 20);
    EXPECT_TRUE(started && paused && shownFirst)
        << "started " << started << ", paused " << paused << ", last picture shown at "
        << (probed.probe->now().empty() ? -1.0 : probed.probe->now().back().first) << " s";
    if (!started || !paused || !shownFirst) return differences;
    const platform::Image shown = probed.display->contents()->image();
    const int w = shown.pixelsWide(), h = shown.pixelsHigh();
    EXPECT_EQ(size_t(w) * size_t(h) * 3, expected.size()) << w << "x" << h;
    if (size_t(w) * size_t(h) * 3 != expected.size()) return differences;
    for (int by = 0; by + 8 <= h; by += 8)
        for (int bx = 0; bx + 8 <= w; bx += 8) {
            double a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x) {
                    const auto p = shown.pixel(x, y);
                    const double got[3] = {p.red * 255, p.green * 255, p.blue * 255};
                    for (int c = 0; c < 3; ++c) {
                        a[c] += got[c] / 64;
                        b[c] += double(uint8_t(expected[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)])) / 64;
                    }
                }
            for (int c = 0; c < 3; ++c) differences.push_back(std::fabs(a[c] - b[c]));
        }
    std::sort(differences.begin(), differences.end());
    return differences;
}

// The picture is within a level or two of ffmpeg's on average, and the colours the BT.2020 film holds beyond
// BT.709's gamut (its fully saturated bars), clipped before the 4:2:0 step here and after it in ffmpeg's chain,
// stay within ten.
void ProductPlayback::expectFFmpegsToneMappedPicture(const std::vector<double>& differences) {
    ASSERT_FALSE(differences.empty());
    double mean = 0;
    for (double d : differences) mean += d / double(differences.size());
    EXPECT_LT(mean, 3.0) << "mean difference from ffmpeg's tone-mapped picture";
    EXPECT_LT(differences[differences.size() / 2], 1.5) << "median";
    EXPECT_LT(differences[differences.size() * 9 / 10], 10.0) << "ninetieth percentile";
}

// An HDR10 film under the default tone mapping ("System Default", the engine handing its pictures on with their HDR
// signal): the display shows the picture ffmpeg tone-maps to BT.709; the signal shown as it is, washed out and dim
// (12 levels off on average), is not.
TEST_F(ProductPlayback, AnHDR10FilmUnderTheDefaultToneMappingShowsFFmpegsToneMappedPicture) {
    Player::Options options;
    ASSERT_EQ(options.hdrToneMapping, HDRToneMapping::bypass);
    expectFFmpegsToneMappedPicture(hdr10DifferencesFromFFmpegsToneMapping(options));
}

// An HDR10 film under "BT709" tone mapping (the engine converting its pictures to BT.709 itself) shows the same
// picture ffmpeg tone-maps, on either renderer, with deep colour on or off: a conversion that only clips the PQ
// levels at 100 cd/m² (grey and every bright colour blown out, about 47 levels off) is not.
TEST_F(ProductPlayback, AnHDR10FilmUnderBT709ToneMappingShowsFFmpegsToneMappedPicture) {
    struct Case {
        RendererMode renderer;
        DeepColorMode deepColor;
    };
    for (const auto& c : std::vector<Case>{{RendererMode::displayLink, DeepColorMode::off},
                                           {RendererMode::displayLink, DeepColorMode::on},
                                           {RendererMode::synchronizer, DeepColorMode::off},
                                           {RendererMode::synchronizer, DeepColorMode::on}}) {
        SCOPED_TRACE(std::string(c.renderer == RendererMode::displayLink ? "display link" : "synchroniser") +
                     (c.deepColor == DeepColorMode::on ? ", deep colour" : ", 8-bit"));
        Player::Options options;
        options.hdrToneMapping = HDRToneMapping::bt709;
        options.rendererMode = c.renderer;
        options.deepColorMode = c.deepColor;
        expectFFmpegsToneMappedPicture(hdr10DifferencesFromFFmpegsToneMapping(options));
        if (player) player->close();
        player.reset();
        DispatchQueue::drainMain();
    }
}

// The hardware decode mode goes through the product's hardware codec first. On a machine without a render node its
// session cannot be made (no VA-API device), the decoder falls back to FFmpeg in software, the decode status says so,
// and the pictures play.
TEST_F(ProductPlayback, TheHardwareModeTriesTheHardwareCodecThenPlaysWithFFmpegInSoftware) {
    const auto path = testsupport::fixture("playback/gop2s_12s.mp4");
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    const auto product = FFVTCodec::installedFactory();
    ASSERT_TRUE(product);
    auto attempts = std::make_shared<std::atomic<int>>(0);
    struct RestoreFactory {
        FFVTCodec::Factory factory;
        ~RestoreFactory() { FFVTCodec::setFactory(factory); }
    } restore{product};
    FFVTCodec::setFactory([product, attempts](AVStream* stream, std::weak_ptr<FFVTCodecDelegate> delegate) {
        attempts->fetch_add(1);
        return product(stream, std::move(delegate));
    });
    auto media = Media::make(platform::URL::fileURL(path));
    ASSERT_TRUE(media && media->impl());
    player = Player::make();
    Player::Options options;
    options.rendererMode = RendererMode::synchronizer;
    player->open(media, options);
    auto video = tracksOf(MediaType::video).at(0);
    const auto probed = showVideoThroughProbe(*player, video);
    const auto& display = probed.display;
    const auto& probe = probed.probe;
    ASSERT_TRUE(display);

    player->setVideoDecodeMode(VideoDecodeMode::hardware_retry, video);
    player->play();
    ASSERT_TRUE(runUntil([&] {
        return attempts->load() > 0 && player->isPlaying() && player->currentTime() > 2.0 && probe->now().size() > 10;
    }));
    if (!std::filesystem::exists("/dev/dri")) {
        auto status = player->videoDecodeStatus(video);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->description(), "FFmpeg (software)");
    }
    const auto shown = probe->now();
    ASSERT_GT(shown.size(), 10u);
    EXPECT_NEAR(shown.back().first, player->currentTime(), 0.25);
}

// A subtitle file added to the media plays with it on the virtual clock into a 4:3 root with a wide picture: the band
// under the video is sized for three lines, the cue shows in it while it lasts and nowhere before or after; with the
// line count at −1 a track added then shows in the band above it.
TEST_F(ProductPlayback, ASubtitleFileShowsInTheLetterBoxBandDuringItsCue) {
    const auto path = testsupport::fixture("playback/gop2s_12s.mp4");
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    const auto srt = testsupport::makeTempDir("srt") / "movie.srt";
    {
        std::ofstream out(srt);
        out << "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n2\n00:00:03,000 --> 00:00:04,000\nWorld\n";
    }
    auto media = Media::make(platform::URL::fileURL(path));
    ASSERT_TRUE(media && media->impl());
    media->addURL(platform::URL::fileURL(srt.string()), std::nullopt, std::nullopt, {}, nullptr);
    player = Player::make();
    Player::Options options;
    options.rendererMode = RendererMode::displayLink;
    player->open(media, options);
    auto videos = tracksOf(MediaType::video);
    auto subtitles = tracksOf(MediaType::subtitle);
    ASSERT_EQ(videos.size(), 1u);
    ASSERT_EQ(subtitles.size(), 1u);
    auto subtitle = subtitles[0];
    subtitle->setEnabled(true);

    auto layer = PlayerLayer::make();
    equipPlayerLayer(*layer);
    layer->layer()->setBounds(platform::Rect(0, 0, 640, 480));
    layer->setLetterBoxLineCount(3);
    player->addOutlet(layer, videos[0]);
    for (auto& audio : tracksOf(MediaType::audio)) player->addOutlet(layer, audio);
    layer->video()->setAspectRatio(16.0 / 9.0);  // 640 × 360 in the 640 × 480 root
    player->addOutlet(layer, subtitle);
    layer->layout();
    const platform::Rect video = layer->video()->videoLayer()->frame();
    ASSERT_EQ(video.size.height, 360);
    const double lower = video.minY(), upper = 480 - video.maxY();
    EXPECT_GT(lower, 60);  // three lines of the style's tallest line need more than the natural band of 60
    // Lit pixels in a band of the composited tree (the picture itself left out).
    auto lit = [&](double from, double to) {
        layer->layer()->layoutIfNeeded();
        auto image = platform::LayerCompositor::composite(*layer->layer());
        int count = 0;
        const int h = image.pixelsHigh();
        for (int y = int(from); y < int(to); ++y)
            for (int x = 0; x < image.pixelsWide(); ++x) {
                auto c = image.pixel(x, h - 1 - y);
                count += (c.red + c.green + c.blue) > 0.3;
            }
        return count;
    };

    player->play();
    ASSERT_TRUE(runUntil([&] { return player->currentTime() > 0.5; }));
    EXPECT_EQ(lit(0, lower), 0);
    ASSERT_TRUE(runUntil([&] { return player->currentTime() > 1.3 && lit(0, lower) > 20; }));
    EXPECT_EQ(lit(480 - upper, 480), 0);
    auto overlay = std::dynamic_pointer_cast<SubtitleOverlay>(layer->subtitle()->trackOSD(subtitle));
    ASSERT_TRUE(overlay);
    ASSERT_EQ(overlay->unfixedShots().shotLayers().size(), 1u);
    EXPECT_LE(overlay->unfixedShots().shotLayers()[0].frame.minY(), lower);
    ASSERT_TRUE(runUntil([&] { return player->currentTime() > 2.3; }));
    ASSERT_TRUE(runUntil([&] { return lit(0, lower) == 0; }, 5));

    // The line count at −1: the track's overlay, made again, serves the upper band.
    player->removeOutlets(subtitle);
    layer->setLetterBoxLineCount(-1);
    player->addOutlet(layer, subtitle);
    layer->layout();
    const double upperNow = 480 - layer->video()->videoLayer()->frame().maxY();
    EXPECT_EQ(upperNow, 60);  // one line fits in the natural band
    ASSERT_TRUE(runUntil([&] { return player->currentTime() > 3.3 && lit(480 - upperNow, 480) > 20; }));
    EXPECT_EQ(lit(0, 480 - 360 - upperNow), 0);
    ASSERT_TRUE(runUntil([&] { return player->currentTime() > 4.3; }));
    ASSERT_TRUE(runUntil([&] { return lit(480 - upperNow, 480) == 0; }, 5));
}

// An ASS stream with its font attached, played by the product: the overlay draws it through libass (the stream's
// header and packets fed to the track's processor as they are read), its lines placed over the picture as the script
// places them.
TEST_F(ProductPlayback, AnEmbeddedASSScriptIsDrawnByLibassOverThePicture) {
    const auto path = testsupport::fixture("libass/styled-font.mkv");
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    auto media = Media::make(platform::URL::fileURL(path));
    ASSERT_TRUE(media && media->impl());
    player = Player::make();
    Player::Options options;
    options.rendererMode = RendererMode::displayLink;
    player->open(media, options);
    auto subtitles = tracksOf(MediaType::subtitle);
    ASSERT_EQ(subtitles.size(), 1u);
    auto subtitle = subtitles[0];
    ASSERT_TRUE(std::dynamic_pointer_cast<libass::Processor>(subtitle->impl()->processor()));

    auto layer = PlayerLayer::make();
    equipPlayerLayer(*layer);
    layer->layer()->setBounds(platform::Rect(0, 0, 640, 360));
    player->addOutlet(layer, tracksOf(MediaType::video).at(0));
    subtitle->setEnabled(true);
    player->addOutlet(layer, subtitle);
    auto overlay = std::dynamic_pointer_cast<SubtitleOverlay>(layer->subtitle()->trackOSD(subtitle));
    ASSERT_TRUE(overlay);
    ASSERT_TRUE(std::dynamic_pointer_cast<libass::Renderer>(overlay->renderer()));

    player->play();
    ASSERT_TRUE(runUntil([&] { return player->currentTime() > 2.2; }));
    // The overlay draws on its own queue and drops requests the playback has left behind: paused, the last one stands
    // and its pictures arrive.
    player->pause();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        DispatchQueue::drainMain();
        layer->layer()->layoutIfNeeded();
        if (overlay->fixedLayer()->sublayers().size() >= 3) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    layer->layer()->layoutIfNeeded();
    // Three lines far apart: three placed pictures, none left to the overlay's own layout.
    auto shots = overlay->fixedLayer()->sublayers();
    ASSERT_EQ(shots.size(), 3u);
    EXPECT_TRUE(overlay->unfixedLayer()->sublayers().empty());
    auto withText = platform::LayerCompositor::composite(*layer->layer());
    overlay->fixedLayer()->setHidden(true);
    auto withoutText = platform::LayerCompositor::composite(*layer->layer());
    overlay->fixedLayer()->setHidden(false);
    for (const auto& shot : shots) EXPECT_GT(differingPixels(withText, withoutText, shot->frame()), 50);
}
