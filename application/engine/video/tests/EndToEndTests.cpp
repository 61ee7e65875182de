// The FFmpeg back end end to end: an H.264/AAC file played through FFPlayer with sound to the null audio device and
// pictures through the display-link renderer into a player layer on a virtual 60 Hz display. Every picture the
// display layer shows is recorded with the host time it was shown at; the picture's time against the audio clock at
// that moment must stay within a few milliseconds through pause, double speed and a frame-exact seek, and the end of
// the media is reported once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include "application/engine/playback/AudioDevice.h"
#include "application/engine/playback/AudioOutControlCenter.h"
#include "application/engine/video/DisplayLinkRenderer.h"
#include "application/engine/video/FFPlayer.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/engine/video/RendererFactory.h"
#include "platform/coreaudio/AudioHardware.h"
#include "platform/corevideo/CVDisplayLink.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;
using namespace platform;

namespace {

constexpr double kAudioStep = 512.0 / 48000;

// The back end with every picture it hands out recorded by pixel buffer.
class RecordingImpl : public PlayerImpl {
public:
    explicit RecordingImpl(std::shared_ptr<FFPlayer> p) : ff(std::move(p)) {}
    std::shared_ptr<FFPlayer> ff;

    std::optional<double> timeOf(const CVPixelBuffer* buffer) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = times_.find(buffer);
        if (it == times_.end()) return std::nullopt;
        return it->second;
    }

    bool prepare(const PlayerOptions& o) override { return ff->prepare(o); }
    std::vector<TimeRange> loadedTimeRanges() const override { return ff->loadedTimeRanges(); }
    std::vector<TimeRange> seekableTimeRanges() const override { return ff->seekableTimeRanges(); }
    std::optional<std::vector<Thumbnail>> thumbnails(const TrackImpl& t) const override { return ff->thumbnails(t); }
    void loadThumbnails() override { ff->loadThumbnails(); }
    void cancelThumbnails() override { ff->cancelThumbnails(); }
    double currentTime() const override { return ff->currentTime(); }
    float rate() const override { return ff->rate(); }
    void setRate(float r) override { ff->setRate(r); }
    void seekToBeginning(Completion c) override { ff->seekToBeginning(std::move(c)); }
    void seekToEnd(Completion c) override { ff->seekToEnd(std::move(c)); }
    void seek(double t, SeekPrecision p, SeekDirection d, Completion c) override { ff->seek(t, p, d, std::move(c)); }
    void stepBackward() override { ff->stepBackward(); }
    void stepForward() override { ff->stepForward(); }
    bool isDigitalAudioOut(const TrackImpl& t) const override { return ff->isDigitalAudioOut(t); }
    void setDigitalAudioOut(bool e, const TrackImpl& t) override { ff->setDigitalAudioOut(e, t); }
    float volume() const override { return ff->volume(); }
    void setVolume(float v) override { ff->setVolume(v); }
    bool isMuted() const override { return ff->isMuted(); }
    void setMuted(bool m) override { ff->setMuted(m); }
    std::optional<AudioEQ> audioEQ() const override { return ff->audioEQ(); }
    void setAudioEQ(std::optional<AudioEQ> eq) override { ff->setAudioEQ(std::move(eq)); }
    double audioDelay() const override { return ff->audioDelay(); }
    void setAudioDelay(double s) override { ff->setAudioDelay(s); }
    std::shared_ptr<AudioDevice> audioDevice() const override { return ff->audioDevice(); }
    void setAudioDevice(std::shared_ptr<AudioDevice> d) override { ff->setAudioDevice(std::move(d)); }
    std::optional<PixelBufferResult> copyPixelBuffer(const TrackImpl& t, const CVTimeStamp& ts) override {
        auto result = ff->copyPixelBuffer(t, ts);
        if (result) {
            std::lock_guard<std::mutex> lock(mutex_);
            times_[result->pixelBuffer.get()] = result->time;
        }
        return result;
    }
    std::optional<VideoDecodeStatus> videoDecodeStatus(const TrackImpl& t) const override { return ff->videoDecodeStatus(t); }
    void setVideoDecodeMode(VideoDecodeMode m, const TrackImpl& t) override { ff->setVideoDecodeMode(m, t); }
    void setVideoOutOption(std::optional<Deinterlacer> d, const TrackImpl& t) override { ff->setVideoOutOption(d, t); }
    void attachEmbeddedSubtitleLoaders(std::map<int, std::shared_ptr<SubtitleLoader>> l) override {
        ff->attachEmbeddedSubtitleLoaders(std::move(l));
    }
    void detachEmbeddedSubtitleLoaders() override { ff->detachEmbeddedSubtitleLoaders(); }
    void requestOutputMediaDataChange() override { ff->requestOutputMediaDataChange(); }

private:
    std::mutex mutex_;
    std::map<const CVPixelBuffer*, double> times_;
};

// The little of a Player the back end and the renderer need.
class TestPlayer : public PlayerImplOwner, public PlayerRendererDelegate {
public:
    std::shared_ptr<RecordingImpl> recording;
    std::shared_ptr<FFMedia> media;
    std::shared_ptr<PlayerRenderer> renderer;
    std::atomic<bool> playing{false};
    std::atomic<int> ends{0};
    std::atomic<int> timeChanges{0};

    // PlayerImplOwner
    void implRateDidChange() override {
        const float rate = recording ? recording->rate() : 0;
        playing = rate != 0;
        if (renderer) renderer->setRate(playing, rate);
    }
    void implOutputMediaDataWillChange(const std::optional<std::string>& reason) override {
        if (renderer) renderer->outputMediaDataWillChange(reason);
    }
    void didPlayToEndTime() override { ++ends; }
    std::atomic<int> thumbnailLoads{0};
    void thumbnailsDidLoad(const TrackImpl&) override { ++thumbnailLoads; }
    void videoDecodeStatusDidChange(const TrackImpl&) override {}
    void implRangesWillChange(const std::string&) override {}
    void implRangesDidChange(const std::string&) override {}
    // PlayerRendererDelegate
    std::shared_ptr<PlayerImpl> impl() const override { return recording; }
    std::shared_ptr<MediaImpl> mediaImpl() const override { return media; }
    bool isPlaying() const override { return playing; }
    float playSpeed() const override { return 1; }
    void rendererDidDisplayFrame(const RendererOutput&) override {}
    void rendererTimeDidChange(double) override { ++timeChanges; }
};

struct Shown {
    double pictureTime;
    uint64_t hostTime;
    double audioClock;  // media time the audio clock read at that host time
    double rate;        // the clock's rate then
    bool anchored;
    // How far, in real time, the picture is from the sound heard with it.
    double offsetSeconds() const { return (pictureTime - audioClock) / (rate > 0 ? rate : 1); }
};

class ScreenProbe : public AVSampleBufferProbe {
public:
    ScreenProbe(std::shared_ptr<RecordingImpl> impl, std::shared_ptr<FFAVSyncer> syncer)
        : impl_(std::move(impl)), syncer_(std::move(syncer)) {}
    void didDisplay(const CMSampleBufferRef& buffer, CMTime, uint64_t hostTime) override {
        auto time = impl_->timeOf(buffer->imageBuffer().get());
        if (!time) return;
        const bool anchored = syncer_->hostTime0.load() != 0;
        std::lock_guard<std::mutex> lock(mutex);
        shown.push_back({*time, hostTime, syncer_->hostTimeWithRawValue(hostTime), syncer_->rateValue(), anchored});
    }
    void didDrop(const CMSampleBufferRef&, CMTime) override { ++drops; }

    std::mutex mutex;
    std::vector<Shown> shown;
    std::atomic<int> drops{0};

private:
    std::shared_ptr<RecordingImpl> impl_;
    std::shared_ptr<FFAVSyncer> syncer_;
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        CVSetActiveDisplays({CVDisplayDescription{1, 60}});
        AudioHardware::setShared(AudioHardware::makeNull());
        AudioOutControlCenter::resetShared();
        AudioDeviceManager::resetSharedManager();
    }
    void TearDown() override {
        if (player.renderer) player.renderer->invalidate();
        player.renderer.reset();
        if (player.recording) player.recording->ff->player()->close();
        player.recording.reset();
        AudioOutControlCenter::resetShared();
        AudioDeviceManager::resetSharedManager();
        AudioHardware::setShared(nullptr);
    }

    bool open(const std::string& name) {
        auto path = testsupport::fixture("playback/" + name);
        if (!std::filesystem::exists(path)) return false;
        player.media = FFMedia::make(URL::fileURL(path), {});
        auto owner = std::shared_ptr<TestPlayer>(&player, [](TestPlayer*) {});
        auto ff = FFPlayer::make(std::weak_ptr<PlayerImplOwner>(owner), player.media);
        owners = owner;
        player.recording = std::make_shared<RecordingImpl>(ff);
        if (!ff->prepare(PlayerOptions())) return false;
        player.renderer = makePlayerRenderer(RendererMode::displayLink, owner);
        layer = PlayerLayer::make();
        layer->layer()->setFrame({0, 0, 320, 240});
        for (auto& impl : player.media->tracks()) {
            if (impl->mediaType() != MediaType::video || !impl->isEnabled()) continue;
            videoTrack = Track::make(impl);
            layer->addTrack(videoTrack);
            player.renderer->addVideoLayer(layer, videoTrack);
        }
        if (!videoTrack) return false;
        probe = std::make_shared<ScreenProbe>(player.recording, ff->player()->avSyncer);
        layer->video()->sampleBufferDisplayLayer()->sampleBufferRenderer()->setProbe(probe);
        return true;
    }

    // Moves the clock one audio buffer at a time, with the main queue drained after each step, until the predicate
    // holds or `seconds` of virtual time went by. Before each step the test waits (in real time, bounded) for the
    // engine to be ready for it: playback started with sound queued, and pictures decoded ahead of the clock. After
    // each step the display layer shows what fell due. A busy machine so slows the test down instead of making
    // pictures late.
    bool run(double seconds, const std::function<bool()>& until = nullptr) {
        const int steps = int(seconds / kAudioStep);
        for (int i = 0; i < steps; ++i) {
            if (until && until()) return true;
            waitForEngine();
            clock->advance(uint64_t(kAudioStep * 1e9));
            DispatchQueue::drainMain();
            // The display layer presents on its own queue at each picture's time; presenting here as well keeps two
            // pictures from falling due before that queue gets to run.
            layer->video()->sampleBufferDisplayLayer()->sampleBufferRenderer()->present();
        }
        return until ? until() : true;
    }
    void waitForEngine() {
        auto& ff = *player.recording->ff;
        auto context = ff.player()->context;
        auto syncer = ff.player()->avSyncer;
        auto ready = [&] {
            auto units = ff.videoOut()->units();
            auto queued = [&] { return !units.empty() && !units[0]->queuedImages().empty(); };
            const auto state = context->state();
            // A seek or a step: until its picture is out (the display must go on to show it) or it is over.
            if (state == FFMovieState::seeking || state == FFMovieState::stepping)
                return context->commandCount.load() == 0 || queued();
            if (context->seekCommandCount.load() > 0) return false;  // until the seek gets going
            if (!context->playing.load()) return context->commandCount.load() == 0;  // a command is on its way
            if (state == FFMovieState::paused) return context->commandCount.load() == 0;  // play is on its way
            if (state != FFMovieState::playing || units.empty()) return false;
            if (context->commandCount.load() > 1) return false;  // until the loop gives way to a newer command
            if (syncer->hostTime0.load() == 0)  // starting: sound and a picture ready to go
                return !ff.player()->audio->audioOut->isBufferEmpty() && queued();
            // Playing: pictures decoded well ahead of the clock. Once the decoder has had every packet, the pictures
            // it still holds come out after those queued are shown; with none left, the loop is finishing.
            auto images = units[0]->queuedImages();
            if (images.empty()) return context->commandCount.load() == 0;
            auto decoder = ff.player()->video->mainVideoDecoder();
            if (decoder && decoder->isEmpty()) return true;
            const double now = syncer->hostTimeWithRawValue(clock->now());
            return images.back()->time > now + 0.1 * syncer->rateValue();
        };
        // Generous: on a starved machine the decoder may take seconds of real time to get ahead again, and moving the
        // clock on before it has would show pictures late (or none) where the player itself is on time.
        waitFor(ready, 10);
    }
    // Real time passes, the virtual clock does not.
    static bool waitFor(const std::function<bool()>& predicate, double seconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            DispatchQueue::drainMain();
            if (predicate()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return predicate();
    }
    std::vector<Shown> shownSince(size_t from) {
        std::lock_guard<std::mutex> lock(probe->mutex);
        return std::vector<Shown>(probe->shown.begin() + long(std::min(from, probe->shown.size())), probe->shown.end());
    }
    size_t shownCount() {
        std::lock_guard<std::mutex> lock(probe->mutex);
        return probe->shown.size();
    }
    // The 95th percentile of the A/V offset over samples with an anchored clock (milliseconds of real time).
    static double p95(const std::vector<Shown>& samples, size_t* count) {
        std::vector<double> offsets;
        for (auto& s : samples)
            if (s.anchored) offsets.push_back(std::abs(s.offsetSeconds()) * 1000);
        *count = offsets.size();
        if (offsets.empty()) return 1e9;
        std::sort(offsets.begin(), offsets.end());
        return offsets[std::min(offsets.size() - 1, size_t(std::ceil(0.95 * double(offsets.size()))) - 1)];
    }

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    ScopedClock scopedClock{clock};
    TestPlayer player;
    std::shared_ptr<TestPlayer> owners;
    std::shared_ptr<PlayerLayer> layer;
    std::shared_ptr<Track> videoTrack;
    std::shared_ptr<ScreenProbe> probe;
};

TEST_F(EndToEnd, PlaysToTheEndInSyncThroughPauseDoubleSpeedAndAFrameExactSeek) {
    if (!open("gop2s_12s.mp4")) GTEST_FAIL() << "fixture missing";
    auto& ff = *player.recording->ff;

    // Playing from the start (the rate reaches the engine's loop through its command queue).
    ff.setRate(1);
    ASSERT_TRUE(waitFor([&] { return ff.player()->context->playing.load(); }, 10));
    run(3);
    size_t count = 0;
    const auto firstStretch = shownSince(0);
    EXPECT_LE(p95(firstStretch, &count), 10.0);
    EXPECT_GE(count, 50u);  // about 25 pictures a second
    EXPECT_GT(ff.currentTime(), 2.0);

    // Paused: nothing new is shown, and the idle display link stops.
    ff.setRate(0);
    ASSERT_TRUE(waitFor([&] { return ff.player()->context->commandCount.load() == 0; }, 10));
    const size_t beforePause = shownCount();
    run(1.5);
    EXPECT_LE(shownCount(), beforePause + 2);  // at most the pictures already on their way
    auto link = std::dynamic_pointer_cast<DisplayLinkRenderer>(player.renderer)->displayLink();
    EXPECT_FALSE(CVDisplayLinkIsRunning(link));
    EXPECT_GE(player.timeChanges.load(), 1);

    // Double speed.
    const size_t atDouble = shownCount();
    ff.setRate(2);
    ASSERT_TRUE(waitFor([&] { return ff.player()->context->playing.load(); }, 10));
    run(2);
    const auto doubled = shownSince(atDouble);
    ASSERT_GE(doubled.size(), 20u);
    // Media time runs twice as fast as the display's.
    const double mediaSpan = doubled.back().pictureTime - doubled.front().pictureTime;
    const double hostSpan = double(doubled.back().hostTime - doubled.front().hostTime) / 1e9;
    EXPECT_NEAR(mediaSpan / hostSpan, 2.0, 0.1);
    EXPECT_LE(p95(doubled, &count), 10.0);

    // Back to normal speed, then a frame-exact seek while playing.
    ff.setRate(1);
    run(0.5);
    std::atomic<bool> sought{false};
    const size_t atSeek = shownCount();
    ff.seek(9.0, SeekPrecision::frame, SeekDirection::none, [&](bool) { sought = true; });
    auto reached = [&] {
        for (auto& s : shownSince(atSeek))
            if (s.pictureTime >= 8.5) return true;
        return false;
    };
    ASSERT_TRUE(run(3, [&] { return sought.load() && reached(); }));
    // The first picture shown from the target on is the exact frame (the ones decoded on the way are not shown).
    for (auto& s : shownSince(atSeek))
        if (s.pictureTime >= 8.5) {
            EXPECT_NEAR(s.pictureTime, 9.0, 0.001);
            break;
        }
    run(1.5);
    auto afterSeek = shownSince(atSeek);
    // In sync again once the clock has re-anchored on the new position.
    std::vector<Shown> settled;
    for (auto& s : afterSeek)
        if (s.pictureTime > 9.3) settled.push_back(s);
    EXPECT_LE(p95(settled, &count), 10.0);
    EXPECT_GE(count, 10u);

    // To the end: reported once, with the last picture shown.
    ASSERT_TRUE(run(6, [&] { return player.ends.load() > 0; }));
    run(1);
    EXPECT_EQ(player.ends.load(), 1);
    const auto all = shownSince(0);
    EXPECT_NEAR(all.back().pictureTime, 11.96, 0.001);
    // And over the whole run.
    EXPECT_LE(p95(all, &count), 10.0);
    EXPECT_GE(count, 200u);
    EXPECT_EQ(player.ends.load(), 1);
}

TEST_F(EndToEnd, SeekToEndLandsJustBeforeTheEndAndCompletes) {
    if (!open("gop2s_12s.mp4")) GTEST_FAIL() << "fixture missing";
    auto& ff = *player.recording->ff;
    std::atomic<bool> completed{false};
    ff.seekToEnd([&](bool) { completed = true; });
    // The seek's picture is shown on the next refresh of the display, whatever the clock says.
    ASSERT_TRUE(run(5, [&] { return completed.load() && ff.player()->context->commandCount.load() == 0; }));
    EXPECT_GE(ff.currentTime(), 11.0);  // second precision at duration − 0.1 s
    EXPECT_LE(ff.currentTime(), 12.0);
}

}  // namespace

// Asking for the seek bar's thumbnails returns at once: the maker's own probe of the file and its pictures are made in
// the background, and the owner hears of them when they are there.
TEST_F(EndToEnd, ThumbnailsAreMadeInTheBackgroundAndAnnounced) {
    if (!open("gop2s_12s.mp4")) GTEST_FAIL() << "fixture missing";
    auto ff = player.recording->ff;
    auto main = player.media->asset()->mainVideoTrack();
    ASSERT_TRUE(main);
    ff->loadThumbnails();
    // A generous bound in real time: the pictures are decoded on a background queue of a possibly busy machine.
    for (int i = 0; i < 12000 && player.thumbnailLoads.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(player.thumbnailLoads.load(), 0) << "the thumbnails were never announced";
    EXPECT_EQ(player.thumbnailLoads.load(), 1);
    auto made = ff->thumbnails(*main);
    ASSERT_TRUE(made.has_value());
    EXPECT_FALSE(made->empty());
    ff->cancelThumbnails();
}
