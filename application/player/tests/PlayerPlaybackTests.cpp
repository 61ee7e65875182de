// Player over the real FFmpeg back end and display-link renderer: a fixture opened through Media and played through
// Player on a virtual clock (the display link follows it, the audio goes to a capture device); and the display
// thread's calls racing the main thread's edits of the routing and observer tables.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "application/engine/playback/tests/AudioTestSupport.h"
#include "application/engine/qtplayer/QTMedia.h"
#include "application/engine/qtplayer/QTPlayer.h"
#include "application/engine/video/FFPlayer.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/player/tests/TestDoubles.h"
#include "application/subtitles/model/SubtitleTrack.h"
#include "platform/avfoundation/SampleBufferDisplay.h"
#include "platform/coremedia/CMTime.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;
using namespace tavren::testing;
using platform::DispatchQueue;

namespace {

class PlayerPlayback : public testaudio::CaptureFixture {
protected:
    void SetUp() override {
        testaudio::CaptureFixture::SetUp();
        DispatchQueue::setMainThread();
    }
    void TearDown() override {
        if (player) player->close();
        player.reset();
        DispatchQueue::drainMain();
        testaudio::CaptureFixture::TearDown();
    }

    // Moves the virtual clock on one audio buffer at a time (the display link and the audio device follow it),
    // running the main queue and giving the engine's threads a moment of real time after each step, until the
    // predicate holds or `seconds` of real time have passed. Virtual time keeps moving while the engine decodes at
    // whatever speed the machine allows, so the display keeps asking for the pictures a seek waits on.
    bool runUntil(const std::function<bool()>& predicate, double seconds = 30) {
        return testaudio::runClockUntil(*clock, predicate, seconds);
    }

    bool seekTo(double time, SeekPrecision precision) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        player->seek(time, precision, SeekDirection::none, [done](bool) { done->store(true); });
        return runUntil([&] { return done->load(); });
    }

    // The file opened through Media on one back end (embedded fonts and subtitles left out).
    static std::shared_ptr<Media> openMediaOn(ImplType type, const std::filesystem::path& path) {
        Media::OpenOptions open;
        open.implType = type;
        open.loadsEmbeddedFonts = open.loadsEmbeddedSubtitles = false;
        return Media::make(fileURL(path), open, nullptr);
    }
    // A Player on the display-link renderer with the media open.
    void openPlayer(const std::shared_ptr<Media>& media) {
        player = Player::make();
        Player::Options options;
        options.rendererMode = RendererMode::displayLink;
        player->open(media, options);
    }

    std::shared_ptr<Track> firstTrack(MediaType kind) const {
        for (const auto& track : player->media()->resources()->front().tracks)
            if (track->impl()->mediaType() == kind) return track;
        return nullptr;
    }

    std::shared_ptr<Player> player;
};

// PSNR of a picture's luma plane against the first width×height bytes of a raw 4:2:0 frame.
double playbackLumaPSNR(const platform::CVPixelBuffer& buffer, const std::vector<uint8_t>& reference, int width,
                        int height) {
    double squares = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double d = double(buffer.baseAddressOfPlane(0)[size_t(y) * buffer.bytesPerRowOfPlane(0) + x]) -
                             reference[size_t(y) * size_t(width) + size_t(x)];
            squares += d * d;
        }
    const double mse = squares / (double(width) * height);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::vector<uint8_t> playbackReadFixture(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST_F(PlayerPlayback, AFixturePlaysThroughMediaAndPlayerOnTheFFmpegBackEnd) {
    const auto path = testsupport::fixture("playback/gop2s_12s.mp4");
    ASSERT_TRUE(std::filesystem::exists(path)) << "missing fixture " << path << " (scripts/make-fixtures.sh)";

    std::vector<Media::Status::Kind> statuses;
    std::optional<ImplType> triedBackEnd;
    auto media = Media::make(fileURL(path), std::nullopt, [&](const Media::Status& status) {
        statuses.push_back(status.kind);
        if (status.kind == Media::Status::Kind::initializing) triedBackEnd = status.implType;
    });
    ASSERT_EQ(statuses, std::vector<Media::Status::Kind>{Media::Status::Kind::initializing});
    EXPECT_EQ(triedBackEnd, ImplType::ff);
    ASSERT_TRUE(media->impl()->isFFmpegBased());
    EXPECT_NEAR(media->impl()->duration(), 12.0, 0.1);

    player = Player::make();
    Player::Options options;
    options.rendererMode = RendererMode::displayLink;
    player->open(media, options);
    ASSERT_TRUE(std::dynamic_pointer_cast<FFPlayer>(player->impl()));
    EXPECT_EQ(player->rendererMode(), RendererMode::displayLink);
    EXPECT_FLOAT_EQ(player->playSpeed(), 1.0f);

    auto video = firstTrack(MediaType::video);
    auto audio = firstTrack(MediaType::audio);
    ASSERT_TRUE(video && audio);
    ASSERT_TRUE(video->isEnabled());
    auto layer = PlayerLayer::make();
    player->addOutlet(layer, video);
    player->addOutlet(layer, audio);
    EXPECT_TRUE(player->isDisplaying(video));

    std::atomic<int> periodicCalls{0};
    auto observer = player->addPeriodicTimeObserver(0.5, DispatchQueue::main(), [&](Time) { ++periodicCalls; });
    std::atomic<int> seekNotices{0};
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        Player::didSeekNotification, player, [&](const platform::Notification&) { ++seekNotices; });

    // Play: the player follows the back end's rate, the renderer shows pictures and the observers hear the time.
    player->play();
    ASSERT_TRUE(runUntil([&] { return player->isPlaying() && player->currentTime() > 3.0; }));
    // Measured against the display's seconds; how many pictures make it depends on how fast this machine decodes
    // next to the virtual clock, never more than the 25 of the file.
    EXPECT_GT(player->fps(video), 1.0f);
    EXPECT_LT(player->fps(video), 30.0f);
    EXPECT_GE(periodicCalls.load(), 3);
    EXPECT_GT(testaudio::peak(hardware->capturedChannel(0)), 0.01);

    player->pause();
    ASSERT_TRUE(runUntil([&] { return !player->isPlaying(); }));

    // A frame-exact seek: the completion comes, the notice goes out once, the time is the target.
    ASSERT_TRUE(seekTo(5.0, SeekPrecision::frame));
    EXPECT_NEAR(player->currentTime(), 5.0, 0.001);
    EXPECT_EQ(seekNotices.load(), 1);

    // Stepping goes to the back end directly and sends no seek notices.
    player->impl()->stepForward();
    ASSERT_TRUE(runUntil([&] { return std::abs(player->currentTime() - 5.04) < 0.001; }));
    EXPECT_EQ(seekNotices.load(), 1);

    // A new speed while paused waits for the next play.
    player->setPlaySpeed(2.0f);
    EXPECT_FLOAT_EQ(player->impl()->rate(), 0.0f);
    player->play();
    ASSERT_TRUE(runUntil([&] { return player->isPlaying(); }));
    EXPECT_FLOAT_EQ(player->impl()->rate(), 2.0f);
    ASSERT_TRUE(runUntil([&] { return player->currentTime() > 6.5; }));
    player->pause();
    ASSERT_TRUE(runUntil([&] { return !player->isPlaying(); }));

    // The seek to the end completes on this back end too.
    auto atEnd = std::make_shared<std::atomic<bool>>(false);
    player->seekToEnd([atEnd](bool) { atEnd->store(true); });
    ASSERT_TRUE(runUntil([&] { return atEnd->load(); }));
    EXPECT_GE(player->currentTime(), 10.9);  // at second precision, the second before the end
    EXPECT_EQ(seekNotices.load(), 2);

    platform::NotificationCenter::defaultCenter().removeObserver(token);
    player->removePeriodicTimeObserver(observer);
    player->close();
    EXPECT_FALSE(player->impl());
    EXPECT_FALSE(player->media());
    EXPECT_FALSE(layer->video()->track());
}

// The display thread reads the routing table, the meters and the observer lists on every refresh while the main
// thread adds and removes outlets and observers and changes delays. Run under ThreadSanitizer, this shows the
// tables guarded; the outlets and handlers are called without the player's lock (a handler that calls back into the
// player would otherwise deadlock).
TEST(PlayerRace, DisplayThreadAgainstMainThreadEdits) {
    DispatchQueue::setMainThread();
    FakeBackEnds backEnds;
    auto subtitles = SubtitleTrack::make();
    subtitles->setSubtitles({Subtitle::text(TimeRange(Time(1), Time(2)), AttributedString(u"one")),
                             Subtitle::text(TimeRange(Time(5), Time(2)), AttributedString(u"two"))});
    backEnds.tracks.push_back(subtitles);
    const auto folder = testsupport::makeTempDir("race");
    auto media = openFakeMedia(folder);
    auto player = Player::make();
    player->open(media, {});
    std::shared_ptr<Track> video, subtitle;
    for (const auto& track : media->resources()->front().tracks) {
        if (track->impl()->mediaType() == MediaType::video) video = track;
        if (track->impl()->mediaType() == MediaType::subtitle) subtitle = track;
    }
    subtitle->setEnabled(true);

    // An outlet that asks the player about the track it is told about, from whatever thread tells it.
    class CallingBack : public RecordingOutlet {
    public:
        void playerSubtitlesDidChange(Player& player, const std::set<int>& indexes, bool changed,
                                      const std::shared_ptr<Track>& track, double time) override {
            (void)player.currentSubtitleIndexes(track);
            (void)player.outlets(track);
            RecordingOutlet::playerSubtitlesDidChange(player, indexes, changed, track, time);
        }
    };

    std::atomic<bool> stop{false};
    std::atomic<int> refreshes{0};
    std::thread display([&] {
        RendererOutput output;
        output.displayTime.videoTimeScale = 600;
        output.hasOutput = true;
        output.displayedTracks = {video};
        for (int i = 0; !stop.load(); ++i) {
            output.displayTime.videoTime = int64_t(i) * 10;
            output.currentTime = Time(0.01 * (i % 800));
            player->rendererDidDisplayFrame(output);
            if (i % 97 == 0) player->rendererTimeDidChange(0.01 * (i % 800));
            ++refreshes;
        }
    });

    for (int round = 0; round < 200; ++round) {
        auto layer = PlayerLayer::make();
        auto speaker = std::make_shared<CallingBack>();
        player->addOutlet(layer, video);
        player->addOutlet(speaker, subtitle);
        player->addOutlet(layer, subtitle);
        player->setSubtitleDelay(subtitle, 0.1 * (round % 5));
        auto periodic = player->addPeriodicTimeObserver(0.1, DispatchQueue::main(), [](Time) {});
        auto boundary = player->addBoundaryTimeObserver({Time(1), Time(4)}, DispatchQueue::main(), [](int64_t, Time) {});
        (void)player->fps(video);
        (void)player->isSpeaking(subtitle);
        (void)player->isDisplaying(video);
        DispatchQueue::drainMain();
        player->removePeriodicTimeObserver(periodic);
        player->removeBoundaryTimeObserver(boundary);
        player->removeOutlets(subtitle);
        player->removeOutlets(video);
    }
    // Let the display thread run at least a little against the last edits, however slowly it was scheduled.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (refreshes.load() < 100 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    display.join();
    DispatchQueue::drainMain();
    EXPECT_GE(refreshes.load(), 100);
    EXPECT_TRUE(player->routedTracks().empty());
    player->close();
}

// The second back end through the real parts: a forced choice and a codec bound to it both open there with no
// fallback in the status; the Player drives QTPlayer's seeks, volume and rate.
TEST_F(PlayerPlayback, MediaMeantForTheSecondBackEndPlaysThere) {
    const auto path = testsupport::fixture("av/multi.mkv");
    ASSERT_TRUE(std::filesystem::exists(path)) << "missing fixture " << path;
    MediaBackEnds::reset();
    Player::setImplFactory(ImplType::qt, nullptr);

    struct Case {
        std::optional<ImplType> forced;
        std::map<std::string, ImplType> bindings;
    };
    for (const auto& c : {Case{ImplType::qt, {}}, Case{std::nullopt, {{"h264", ImplType::qt}}}}) {
        std::vector<std::pair<std::optional<ImplType>, std::optional<ImplType>>> initializing;
        Media::OpenOptions open;
        open.implType = c.forced;
        open.codecBindings = c.bindings;
        open.loadsEmbeddedFonts = open.loadsEmbeddedSubtitles = false;
        auto media = Media::make(fileURL(path), open, [&](const Media::Status& status) {
            if (status.kind == Media::Status::Kind::initializing)
                initializing.emplace_back(status.implType, status.fallbackFrom);
        });
        ASSERT_FALSE(initializing.empty());
        EXPECT_EQ(initializing.back().first, ImplType::qt);
        EXPECT_FALSE(initializing.back().second) << "no fallback";
        ASSERT_FALSE(media->impl()->isFFmpegBased());
        EXPECT_NEAR(media->impl()->duration(), 4.0, 0.05);
        int videos = 0, audios = 0;
        for (const auto& track : media->impl()->tracks()) (track->mediaType() == MediaType::video ? videos : audios)++;
        EXPECT_EQ(videos, 1);
        EXPECT_EQ(audios, 2);

        player = Player::make();
        Player::Options options;
        options.rendererMode = RendererMode::displayLink;
        player->open(media, options);
        ASSERT_TRUE(std::dynamic_pointer_cast<QTPlayer>(player->impl()));
        player->setVolume(0.4f);
        EXPECT_FLOAT_EQ(player->impl()->volume(), 0.4f);
        ASSERT_TRUE(seekTo(2.0, SeekPrecision::frame));
        EXPECT_NEAR(player->impl()->currentTime(), 2.0, 0.05);
        player->play();
        ASSERT_TRUE(runUntil([&] { return player->isPlaying() && player->impl()->currentTime() > 2.5; }));
        player->pause();
        ASSERT_TRUE(runUntil([&] { return !player->isPlaying(); }));
        player->close();
        player.reset();
    }
}

// The audio settings a document gives its Player reach the second back end's output graph: the chosen device with its
// channel count (a 5.1 stream keeps its layout on a six-channel device, its centre tone on the centre channel), the
// equaliser's gains, the delay with the device's own, and back to the default device.
TEST_F(PlayerPlayback, TheSecondBackEndPlaysOnTheChosenDeviceWithTheEqualiserAndDelay) {
    const auto path = testsupport::fixture("av/surround.mkv");
    ASSERT_TRUE(std::filesystem::exists(path)) << "missing fixture " << path;
    MediaBackEnds::reset();
    Player::setImplFactory(ImplType::qt, nullptr);
    AudioDevicePtr six;
    for (const auto& device : manager->devices())
        if (device->name() == "Capture Six") six = device;
    ASSERT_TRUE(six);
    six->setChannelCount(6);
    six->setAudioDelay(0.25);

    Media::OpenOptions open;
    open.implType = ImplType::qt;
    open.loadsEmbeddedFonts = open.loadsEmbeddedSubtitles = false;
    auto media = Media::make(fileURL(path), open, nullptr);
    auto qtMedia = std::dynamic_pointer_cast<QTMedia>(media->impl());
    ASSERT_TRUE(qtMedia);
    const auto engine = qtMedia->player();

    const AudioEQ eq = AudioEQ::builtInPresets().at(3);
    player = Player::make();
    Player::Options options;
    options.rendererMode = RendererMode::displayLink;
    options.audioEQ = eq;
    options.audioDevice = six;
    player->open(media, options);
    ASSERT_TRUE(std::dynamic_pointer_cast<QTPlayer>(player->impl()));
    EXPECT_EQ(player->audioDevice(), six);
    EXPECT_EQ(player->impl()->audioEQ(), eq);
    player->setAudioDelay(0.5);
    EXPECT_DOUBLE_EQ(player->audioDelay(), 0.5);
    EXPECT_DOUBLE_EQ(engine->audioDelay(), 0.75) << "the user's delay and the device's";

    player->play();
    // The centre channel's energy in the device's latest capture; a capture that has only just begun may hold
    // nothing but its first silent buffers on a loaded machine, so the test waits for the tone to reach it.
    auto centreEnergy = [&] {
        const auto all = hardware->captures();
        if (all.empty() || all.back().format.channels != 6) return 0.0;
        double sum = 0;
        for (size_t i = 2; i < all.back().samples.size(); i += 6) sum += double(all.back().samples[i]) * all.back().samples[i];
        return sum;
    };
    ASSERT_TRUE(runUntil([&] {
        auto state = engine->audioOutputState();
        return state.channels == 6 && player->impl()->currentTime() > 1.0 && centreEnergy() > 1.0;
    }));
    const auto state = engine->audioOutputState();
    EXPECT_EQ(state.deviceID, six->deviceID());
    ASSERT_TRUE(state.equaliserGains);
    for (size_t band = 0; band < AudioEQ::bandCount; ++band)
        EXPECT_FLOAT_EQ((*state.equaliserGains)[band], eq.values.at(band)) << "band " << band;

    const auto captures = hardware->captures();
    ASSERT_FALSE(captures.empty());
    const auto& capture = captures.back();
    EXPECT_EQ(capture.deviceID, six->deviceID());
    ASSERT_EQ(capture.format.channels, 6u);
    std::vector<double> energy(6, 0.0);
    for (size_t i = 0; i < capture.samples.size(); ++i) energy[i % 6] += double(capture.samples[i]) * capture.samples[i];
    EXPECT_GT(energy[2], 1.0) << "the centre tone";
    for (size_t channel : {0u, 1u, 3u, 4u, 5u}) EXPECT_LT(energy[channel], energy[2] * 1e-4) << "channel " << channel;

    // Fewer channels mid-play: the sink asks upstream to renegotiate at once, within half a second of playing.
    const double changedAt = player->impl()->currentTime();
    engine->setAudioOutput(six->deviceID(), 2);
    ASSERT_TRUE(runUntil([&] { return engine->audioOutputState().channels == 2; }));
    EXPECT_LT(player->impl()->currentTime() - changedAt, 0.5);
    engine->setAudioOutput(six->deviceID(), 6);

    player->impl()->setAudioEQ(std::nullopt);
    player->setAudioDevice(nullptr);
    const auto after = engine->audioOutputState();
    EXPECT_EQ(after.deviceID, 0u);
    EXPECT_FALSE(after.equaliserGains);
    EXPECT_DOUBLE_EQ(engine->audioDelay(), 0.5) << "the default device adds no delay of its own";
    player->close();
    player.reset();
}

// One fixture through Media on each back end: the same audio and video tracks (kinds and languages in order) and
// durations within a frame; through Player, a frame seek to 2.0 s on the second back end shows the picture the ffmpeg
// tool decodes there (its time and, on the luma plane, a PSNR of at least 40 dB).
TEST_F(PlayerPlayback, BothBackEndsOpenTheSameTracksAndSeekToTheSamePicture) {
    const auto path = testsupport::fixture("av/multi.mkv");
    const auto reference = testsupport::fixture("av/multi-2s.yuv");
    ASSERT_TRUE(std::filesystem::exists(path)) << "missing fixture " << path;
    ASSERT_TRUE(std::filesystem::exists(reference)) << "missing fixture " << reference;
    std::ifstream referenceFile(reference, std::ios::binary);
    const std::vector<uint8_t> referenceBytes((std::istreambuf_iterator<char>(referenceFile)),
                                              std::istreambuf_iterator<char>());
    ASSERT_GE(referenceBytes.size(), size_t(320 * 240));
    MediaBackEnds::reset();
    Player::setImplFactory(ImplType::qt, nullptr);

    struct Opened {
        std::vector<std::pair<MediaType, std::optional<std::string>>> tracks;
        double duration = 0;
    };
    std::map<ImplType, Opened> opened;
    for (const ImplType type : {ImplType::ff, ImplType::qt}) {
        SCOPED_TRACE(type == ImplType::ff ? "FFmpeg back end" : "second back end");
        Media::OpenOptions open;
        open.implType = type;
        open.loadsEmbeddedFonts = open.loadsEmbeddedSubtitles = false;
        auto media = Media::make(fileURL(path), open, nullptr);
        ASSERT_EQ(media->impl()->isFFmpegBased(), type == ImplType::ff);
        Opened& result = opened[type];
        result.duration = media->impl()->duration();
        for (const auto& track : media->impl()->tracks())
            if (track->mediaType() == MediaType::video || track->mediaType() == MediaType::audio)
                // "und" (undetermined) is how one demuxer says there is no language tag.
                result.tracks.emplace_back(track->mediaType(), track->languageCode() == "und"
                                                                   ? std::nullopt
                                                                   : track->languageCode());

        if (type == ImplType::ff) continue;  // its frame seeks are held to the frame's time by the test above

        player = Player::make();
        Player::Options options;
        options.rendererMode = RendererMode::displayLink;
        player->open(media, options);
        auto video = firstTrack(MediaType::video);
        ASSERT_TRUE(video);
        ASSERT_TRUE(seekTo(2.0, SeekPrecision::frame));
        std::optional<PlayerImpl::PixelBufferResult> picture;
        ASSERT_TRUE(runUntil([&] {
            if (!picture) picture = player->impl()->copyPixelBuffer(*video->impl(), platform::CVTimeStamp{});
            return picture.has_value();
        }));
        ASSERT_TRUE(picture->pixelBuffer);
        EXPECT_NEAR(picture->time, 2.0, 0.001);
        const auto& buffer = *picture->pixelBuffer;
        ASSERT_EQ(buffer.width(), 320);
        ASSERT_EQ(buffer.height(), 240);
        double squares = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                const double d = double(buffer.baseAddressOfPlane(0)[size_t(y) * buffer.bytesPerRowOfPlane(0) + x]) -
                                 referenceBytes[size_t(y) * 320 + x];
                squares += d * d;
            }
        const double mse = squares / (320 * 240);
        const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
        EXPECT_GE(psnr, 40.0);
        player->close();
        player.reset();
    }
    EXPECT_EQ(opened[ImplType::qt].tracks, opened[ImplType::ff].tracks);
    EXPECT_EQ(opened[ImplType::qt].tracks.size(), 3u) << "one video and two audio tracks";
    EXPECT_NEAR(opened[ImplType::qt].duration, opened[ImplType::ff].duration, 1.0 / 25);
}

// A frame seek to 10.0 s, between two key frames of a moving pattern, shows on each back end the picture the ffmpeg
// tool decodes there: the player's time is 10.0 s, and the picture on screen is within 40 dB (luma PSNR) of ffmpeg's.
TEST_F(PlayerPlayback, AFrameSeekToTenSecondsShowsFFmpegsPictureOnBothBackEnds) {
    const auto path = testsupport::fixture("av/pattern-12s.mkv");
    const auto reference = testsupport::fixture("av/pattern-12s-10s.yuv");
    ASSERT_TRUE(std::filesystem::exists(path)) << "missing fixture " << path;
    ASSERT_TRUE(std::filesystem::exists(reference)) << "missing fixture " << reference;
    const auto referenceBytes = playbackReadFixture(reference);
    ASSERT_EQ(referenceBytes.size(), size_t(320 * 240 * 3 / 2));
    MediaBackEnds::reset();
    Player::setImplFactory(ImplType::qt, nullptr);

    for (const ImplType type : {ImplType::ff, ImplType::qt}) {
        SCOPED_TRACE(type == ImplType::ff ? "FFmpeg back end" : "second back end");
        auto media = openMediaOn(type, path);
        ASSERT_EQ(media->impl()->isFFmpegBased(), type == ImplType::ff);
        EXPECT_NEAR(media->impl()->duration(), 12.0, 1.0 / 30);
        openPlayer(media);
        auto video = firstTrack(MediaType::video);
        auto audio = firstTrack(MediaType::audio);
        ASSERT_TRUE(video && audio);
        // Through the renderer into a layer: the picture on screen once the seek is done. Its neighbours are some
        // 16 dB from ffmpeg's picture, so 40 dB pins the frame; the player's time is the frame's.
        auto layer = PlayerLayer::make();
        player->addOutlet(layer, video);
        player->addOutlet(layer, audio);
        ASSERT_TRUE(seekTo(10.0, SeekPrecision::frame));
        EXPECT_NEAR(player->currentTime(), 10.0, 0.001);
        platform::CVPixelBufferRef shown;
        double psnr = 0;
        ASSERT_TRUE(runUntil([&] {
            auto display = layer->video()->sampleBufferDisplayLayer();
            auto sample = display ? display->sampleBufferRenderer()->displayedSampleBuffer() : nullptr;
            platform::CVPixelBufferRef now = sample ? sample->imageBuffer() : nullptr;
            if (!now || now == shown) return false;
            shown = now;
            psnr = shown->width() == 320 && shown->height() == 240
                       ? playbackLumaPSNR(*shown, referenceBytes, 320, 240)
                       : 0;
            return psnr >= 40.0;
        })) << "the last picture is " << psnr << " dB from ffmpeg's";
        EXPECT_NEAR(player->currentTime(), 10.0, 0.001);
        player->close();
        player.reset();
    }
}

// Playing to the end through Media and Player gives exactly one end notice on each back end; when the Player (the
// back end's owner) goes while the back end plays, no end reaches anybody.
TEST_F(PlayerPlayback, PlayingToTheEndGivesOneEndNoticeOnEachBackEnd) {
    const auto path = testsupport::fixture("av/multi.mkv");
    ASSERT_TRUE(std::filesystem::exists(path)) << "missing fixture " << path;
    MediaBackEnds::reset();
    Player::setImplFactory(ImplType::qt, nullptr);
    std::atomic<int> ends{0};
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        Player::didPlayToEndTimeNotification, nullptr, [&](const platform::Notification&) { ++ends; });

    for (const ImplType type : {ImplType::ff, ImplType::qt}) {
        for (const bool ownerStays : {true, false}) {
            SCOPED_TRACE(std::string(type == ImplType::ff ? "FFmpeg back end" : "second back end") +
                         (ownerStays ? "" : ", owner gone"));
            ends = 0;
            auto media = openMediaOn(type, path);
            ASSERT_EQ(media->impl()->isFFmpegBased(), type == ImplType::ff);
            const double duration = media->impl()->duration();
            openPlayer(media);
            auto video = firstTrack(MediaType::video);
            auto audio = firstTrack(MediaType::audio);
            ASSERT_TRUE(video && audio);
            auto layer = PlayerLayer::make();
            player->addOutlet(layer, video);
            player->addOutlet(layer, audio);
            ASSERT_TRUE(seekTo(3.0, SeekPrecision::frame));
            player->play();
            if (ownerStays) {
                ASSERT_TRUE(runUntil([&] { return ends.load() > 0; }));
                // More playing time (virtual and real) brings no second notice.
                runUntil([] { return false; }, 1.0);
                EXPECT_EQ(ends.load(), 1);
                player->close();
                player.reset();
                continue;
            }
            // The back end outlives its owner and plays on to its end.
            ASSERT_TRUE(runUntil([&] { return player->impl()->currentTime() > 3.1; }));
            auto impl = player->impl();
            std::weak_ptr<Player> gone = player;
            player.reset();
            DispatchQueue::drainMain();
            ASSERT_TRUE(gone.expired());
            impl->setRate(1.0f);  // the Player paused it as it went
            // The FFmpeg back end may stand still without the owner's renderer pulling its pictures; the second
            // plays on by itself, to its end.
            if (type == ImplType::qt) {
                ASSERT_TRUE(runUntil([&] { return impl->currentTime() >= duration - 0.15; }))
                    << "the back end stopped at " << impl->currentTime();
            }
            runUntil([] { return false; }, 1.0);
            EXPECT_EQ(ends.load(), 0) << "an end after the owner went reached a notice";
            impl.reset();
            DispatchQueue::drainMain();
        }
    }
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}
