// Player on fake back ends: the open state machine, values kept across back ends, play speed, seeks, outlets,
// time observers and the frame-rate meter.
#include <gtest/gtest.h>

#include "application/values/OmbrelError.h"
#include "application/player/tests/TestDoubles.h"
#include "application/subtitles/model/SubtitleTrack.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;
using namespace tavren::testing;
using platform::DispatchQueue;

namespace {

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        DispatchQueue::setMainThread();
        folder = testsupport::makeTempDir("player");
    }
    void TearDown() override { DispatchQueue::drainMain(); }

    std::shared_ptr<Media> openMedia(const std::string& name = "movie.mp4") { return openFakeMedia(folder, name); }
    std::shared_ptr<Track> trackOfKind(const std::shared_ptr<Media>& media, MediaType kind) {
        for (const auto& track : media->resources()->front().tracks)
            if (track->impl()->mediaType() == kind) return track;
        return nullptr;
    }

    FakeBackEnds backEnds;
    std::filesystem::path folder;
};

platform::CVTimeStamp displayAt(int64_t seconds, int64_t frame = 0) {
    platform::CVTimeStamp stamp;
    stamp.videoTimeScale = 600;
    stamp.videoTime = seconds * 600 + frame * 10;
    return stamp;
}

}  // namespace

TEST_F(PlayerTest, OpenStateMachine) {
    auto player = Player::make();
    auto media = openMedia();

    player->open(media, {});
    ASSERT_TRUE(player->impl());
    ASSERT_TRUE(player->renderer());
    EXPECT_EQ(player->media(), media);
    auto firstImpl = backEnds.lastPlayerImpl;

    // The same media again: nothing happens, no error, even though a back end exists.
    EXPECT_NO_THROW(player->open(media, {}));
    EXPECT_EQ(backEnds.lastPlayerImpl, firstImpl);

    // Another media while one is open: playerInUse, and nothing changes.
    auto other = openMedia("other.mp4");
    try {
        player->open(other, {});
        FAIL() << "expected playerInUse";
    } catch (const OmbrelError& e) {
        EXPECT_EQ(e.code(), OmbrelError::playerInUse);
    }
    EXPECT_EQ(player->media(), media);

    player->close();
    EXPECT_FALSE(player->impl());
    EXPECT_FALSE(player->renderer());
    EXPECT_FALSE(player->media());
    EXPECT_EQ(backEnds.renderer->invalidations.load(), 1);

    // A back end whose prepare fails: mediaNotPlayable, closed, no back end.
    backEnds.prepareResult = false;
    try {
        player->open(other, {});
        FAIL() << "expected mediaNotPlayable";
    } catch (const OmbrelError& e) {
        EXPECT_EQ(e.code(), OmbrelError::mediaNotPlayable);
    }
    EXPECT_FALSE(player->impl());
    EXPECT_FALSE(player->media());

    // A renderer that cannot be made: its error passes through and the back end is dropped.
    backEnds.prepareResult = true;
    backEnds.rendererThrows = true;
    try {
        player->open(other, {});
        FAIL() << "expected displayLinkFailed";
    } catch (const OmbrelError& e) {
        EXPECT_EQ(e.code(), OmbrelError::displayLinkFailed);
    }
    EXPECT_FALSE(player->impl());
    EXPECT_FALSE(player->media());

    // And then it opens.
    backEnds.rendererThrows = false;
    player->open(other, {});
    EXPECT_EQ(player->media(), other);
}

TEST_F(PlayerTest, MediaOfABackEndWithoutFactoryIsNotPlayable) {
    backEnds.enableQT();
    auto player = Player::make();
    Media::OpenOptions options;
    options.implType = ImplType::qt;
    options.loadsEmbeddedFonts = options.loadsEmbeddedSubtitles = false;
    writeText(folder / "q.mov", "x");
    auto media = Media::make(fileURL(folder / "q.mov"), options);
    ASSERT_FALSE(media->impl()->isFFmpegBased());
    EXPECT_THROW(player->open(media, {}), OmbrelError);
    EXPECT_FALSE(player->impl());
}

TEST_F(PlayerTest, VolumeAndMuteCarriedAcrossBackEnds) {
    auto player = Player::make();
    player->setVolume(0.3f);
    player->setMuted(true);
    player->open(openMedia(), {});
    EXPECT_FLOAT_EQ(backEnds.lastPlayerImpl->volume(), 0.3f);
    EXPECT_TRUE(backEnds.lastPlayerImpl->isMuted());
    player->close();

    player->setVolume(0.7f);
    player->setMuted(false);
    EXPECT_FLOAT_EQ(player->volume(), 0.7f);  // stored while closed
    player->open(openMedia("second.mp4"), {});
    EXPECT_FLOAT_EQ(backEnds.lastPlayerImpl->volume(), 0.7f);
    EXPECT_FALSE(backEnds.lastPlayerImpl->isMuted());
}

TEST_F(PlayerTest, PlaySpeed) {
    struct Case {
        std::optional<float> option;
        std::optional<float> preferred;
        float expected;
    };
    for (const auto& c : std::vector<Case>{{2.0f, 1.25f, 2.0f}, {std::nullopt, 1.25f, 1.25f}, {std::nullopt, std::nullopt, 1.0f}}) {
        auto player = Player::make();
        auto media = openMedia();
        backEnds.lastMedia->preferredRate_ = c.preferred;
        Player::Options options;
        options.playSpeed = c.option;
        player->open(media, options);
        EXPECT_FLOAT_EQ(player->playSpeed(), c.expected);
    }

    auto player = Player::make();
    player->open(openMedia(), {});
    auto& impl = *backEnds.lastPlayerImpl;
    // Set while paused: stored, playback does not start; the next play uses it.
    player->setPlaySpeed(1.5f);
    EXPECT_EQ(impl.rate(), 0);
    EXPECT_FALSE(player->isPlaying());
    player->play();
    EXPECT_FLOAT_EQ(impl.rate(), 1.5f);
    EXPECT_TRUE(player->isPlaying());  // follows the back end's rate report
    // While playing, a new speed goes to the back end at once; the renderer hears every rate change.
    player->setPlaySpeed(2.0f);
    EXPECT_FLOAT_EQ(impl.rate(), 2.0f);
    player->pause();
    EXPECT_FALSE(player->isPlaying());
    ASSERT_FALSE(backEnds.renderer->rates.empty());
    EXPECT_EQ(backEnds.renderer->rates.back(), std::make_pair(false, 0.0f));
}

TEST_F(PlayerTest, ClosedPlayerForwardsNothing) {
    auto player = Player::make();
    bool called = false;
    player->seek(3, SeekPrecision::frame, SeekDirection::none, [&](bool) { called = true; });
    player->seekToBeginning([&](bool) { called = true; });
    player->seekToEnd([&](bool) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_TRUE(std::isnan(player->currentTime()));
    EXPECT_EQ(player->audioDelay(), 0);
    player->play();
    EXPECT_FALSE(player->isPlaying());
    player->setPlaySpeed(1.5f);
    EXPECT_FLOAT_EQ(player->playSpeed(), 1.5f);
}

namespace {
class CountingLoader : public SubtitleLoader {
public:
    std::atomic<int> resets{0};
    void reset() override { ++resets; }
};
}  // namespace

TEST_F(PlayerTest, SeekNotificationsOutletsAndLoaderReset) {
    auto player = Player::make();
    auto media = openMedia();
    player->open(media, {});
    auto layer = std::make_shared<RecordingOutlet>();
    auto list = std::make_shared<RecordingOutlet>();
    auto video = trackOfKind(media, MediaType::video);
    auto audio = trackOfKind(media, MediaType::audio);
    player->addOutlet(layer, video);
    player->addOutlet(layer, audio);  // one outlet on two tracks is told once
    player->addOutlet(list, audio);

    int posted = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        Player::didSeekNotification, player, [&](const platform::Notification&) { ++posted; });

    bool finished = false;
    player->seek(12.5, SeekPrecision::frame, SeekDirection::forward, [&](bool f) { finished = f; });
    EXPECT_TRUE(finished);
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(backEnds.renderer->willSeeks.load(), 1);
    EXPECT_EQ(backEnds.renderer->didSeeks.load(), 1);
    auto count = [](const std::vector<std::string>& events, const std::string& what) {
        return std::count(events.begin(), events.end(), what);
    };
    EXPECT_EQ(count(layer->recorded(), "willSeek"), 1);
    EXPECT_EQ(count(layer->recorded(), "didSeek"), 1);
    EXPECT_EQ(count(list->recorded(), "didSeek"), 1);
    EXPECT_EQ(backEnds.lastPlayerImpl->recorded().back(), "seek 12.500000 3");
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    player->close();

    // Embedded subtitle loaders go to an FFmpeg back end at open and are reset after every seek.
    auto loader = std::make_shared<CountingLoader>();
    auto second = openMedia("second.mkv");
    second->setEmbeddedSubtitleLoaders(std::map<int, std::shared_ptr<SubtitleLoader>>{{2, loader}});
    player->open(second, {});
    EXPECT_TRUE(backEnds.lastPlayerImpl->loadersAttached);
    player->seekToBeginning();
    player->seek(3, SeekPrecision::keyframe, SeekDirection::none);
    EXPECT_EQ(loader->resets.load(), 2);
    player->close();
    EXPECT_FALSE(backEnds.lastPlayerImpl->loadersAttached);
}

TEST_F(PlayerTest, SeekToEndGoesThroughTheSeekNotices) {
    auto player = Player::make();
    player->open(openMedia(), {});
    bool finished = false;
    player->seekToEnd([&](bool f) { finished = f; });
    EXPECT_TRUE(finished);
    EXPECT_EQ(backEnds.lastPlayerImpl->recorded().back(), "seekToEnd");
    EXPECT_EQ(backEnds.renderer->willSeeks.load(), 1);
    EXPECT_EQ(backEnds.renderer->didSeeks.load(), 1);
}

TEST_F(PlayerTest, OutletRouting) {
    auto player = Player::make();
    auto picture = std::make_shared<FakeTrack>(MediaType::video, Codec("mjpeg"));
    picture->attachedPicture_ = true;
    picture->picture_ = std::make_shared<platform::Image>(platform::Image::bitmap(4, 4));
    auto disabledAudio = std::make_shared<FakeTrack>(MediaType::audio, Codec("aac"), false);
    backEnds.tracks.push_back(picture);
    backEnds.tracks.push_back(disabledAudio);
    auto media = openMedia();
    player->open(media, {});
    const auto& tracks = media->resources()->front().tracks;
    auto video = tracks[0];
    auto audio = tracks[1];
    auto art = tracks[2];
    auto disabled = tracks[3];
    auto layer = PlayerLayer::make();

    player->addOutlet(layer, video);
    player->addOutlet(layer, video);  // twice: one entry
    EXPECT_EQ(player->outlets(video).size(), 1u);
    EXPECT_EQ(backEnds.renderer->layers.size(), 1u);
    EXPECT_TRUE(player->isDisplaying(video));
    EXPECT_TRUE(player->isDisplaying(video, layer.get()));

    EXPECT_EQ(layer->video()->track(), video);  // the layer took the track

    // An attached picture: an entry, no renderer layer, no meter; a layer without a moving picture shows it.
    auto artLayer = PlayerLayer::make();
    player->addOutlet(artLayer, art);
    EXPECT_EQ(player->outlets(art).size(), 1u);
    EXPECT_EQ(backEnds.renderer->layers.size(), 1u);
    EXPECT_EQ(player->fps(art), 0);
    ASSERT_TRUE(artLayer->video()->artworkLayer());
    EXPECT_TRUE(artLayer->video()->artworkLayer()->contents());

    player->addOutlet(layer, disabled);  // disabled: nothing
    EXPECT_TRUE(player->outlets(disabled).empty());

    player->addOutlet(layer, audio);
    EXPECT_FALSE(player->isDisplaying(audio));  // audio is never displayed

    // A track of another media is not routed.
    auto stranger = Track::make(std::make_shared<FakeTrack>(MediaType::video));
    player->addOutlet(layer, stranger);
    EXPECT_TRUE(player->outlets(stranger).empty());

    // Disabling a routed track later does not remove its routing.
    audio->setEnabled(false);
    EXPECT_EQ(player->outlets(audio).size(), 1u);

    auto list = std::make_shared<RecordingOutlet>();
    player->addOutlet(list, video);
    EXPECT_TRUE(player->isDisplaying(video, list.get()));
    player->removeOutlets(video);
    EXPECT_TRUE(player->outlets(video).empty());
    EXPECT_TRUE(backEnds.renderer->layers.empty());
    EXPECT_FALSE(layer->video()->track());  // the layer let the track go
    EXPECT_EQ(list->recorded().back(), "remove");

    // Closing removes every routing.
    player->close();
    EXPECT_TRUE(player->routedTracks().empty());
}

TEST_F(PlayerTest, SubtitleRoutingAndDelay) {
    auto subtitleTrack = SubtitleTrack::make();
    subtitleTrack->setSubtitles({Subtitle::text(TimeRange(Time(1), Time(2)), AttributedString(u"one")),
                                 Subtitle::text(TimeRange(Time(5), Time(2)), AttributedString(u"two"))});
    backEnds.tracks.push_back(subtitleTrack);
    auto player = Player::make();
    auto media = openMedia();
    player->open(media, {});
    auto track = trackOfKind(media, MediaType::subtitle);
    ASSERT_TRUE(track);
    track->setEnabled(true);

    auto speakerLike = std::make_shared<RecordingOutlet>();
    auto layer = std::make_shared<RecordingOutlet>();
    backEnds.lastPlayerImpl->time = 1.5;
    player->addOutlet(speakerLike, track);
    player->addOutlet(layer, track);
    EXPECT_EQ(player->outlets(track).size(), 2u);
    // Paused: each new outlet gets the subtitles at the current time at once.
    ASSERT_FALSE(layer->subtitleIndexes.empty());
    EXPECT_EQ(layer->subtitleIndexes.back(), std::set<int>{0});
    EXPECT_EQ(player->currentSubtitleIndexes(track), std::set<int>{0});

    int posted = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        Player::didChangeSubtitleDelayNotification, player, [&](const platform::Notification& n) {
            ++posted;
            EXPECT_EQ(n.info<std::shared_ptr<Track>>("track"), track);
        });
    backEnds.lastPlayerImpl->time = 5.5;
    player->setSubtitleDelay(track, 4.0);  // 5.5 − 4 = 1.5: the first subtitle again, re-rendered once
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(layer->recorded().back(), "subtitles changed");
    EXPECT_EQ(layer->subtitleIndexes.back(), std::set<int>{0});
    platform::NotificationCenter::defaultCenter().removeObserver(token);

    // Display refreshes update the tracker and tell every outlet.
    RendererOutput output;
    output.displayTime = displayAt(1);
    output.currentTime = Time(9.5);  // − 4 → 5.5: the second subtitle
    output.hasOutput = true;
    player->rendererDidDisplayFrame(output);
    EXPECT_EQ(layer->subtitleIndexes.back(), std::set<int>{1});
    EXPECT_EQ(speakerLike->subtitleIndexes.back(), std::set<int>{1});
}

TEST_F(PlayerTest, PeriodicTimeObserver) {
    auto player = Player::make();
    player->open(openMedia(), {});
    std::vector<double> calls;
    auto token = player->addPeriodicTimeObserver(1.0, DispatchQueue::main(), [&](Time t) { calls.push_back(t.seconds); });
    DispatchQueue::drainMain();
    EXPECT_EQ(calls, std::vector<double>{0});  // the first call, at once

    auto refresh = [&](double t) {
        player->updatePlayTime(t);
        DispatchQueue::drainMain();
    };
    refresh(0.5);
    refresh(1.0);  // not more than 1.0 away from 0
    EXPECT_EQ(calls.size(), 1u);
    refresh(1.02);
    EXPECT_EQ(calls.back(), 1.02);
    refresh(2.0);
    EXPECT_EQ(calls.size(), 2u);
    refresh(2.1);
    EXPECT_EQ(calls.back(), 2.1);
    refresh(std::nan(""));
    EXPECT_EQ(calls.size(), 3u);

    // End of media: every periodic observer hears the duration, even a time it was last called with.
    player->didPlayToEndTime();
    EXPECT_EQ(calls.back(), 60);
    player->didPlayToEndTime();
    EXPECT_EQ(calls.back(), 60);
    EXPECT_EQ(calls.size(), 5u);

    player->removeBoundaryTimeObserver(token);  // wrong kind: ignored
    refresh(10);
    EXPECT_EQ(calls.size(), 6u);
    player->removePeriodicTimeObserver(token);
    refresh(20);
    EXPECT_EQ(calls.size(), 6u);
}

TEST_F(PlayerTest, BoundaryTimeObserver) {
    auto player = Player::make();
    player->open(openMedia(), {});
    backEnds.lastPlayerImpl->time = 25;
    std::vector<std::pair<int64_t, double>> calls;
    auto token = player->addBoundaryTimeObserver({Time(30), Time(10), Time(20)}, DispatchQueue::main(),
                                                 [&](int64_t index, Time t) { calls.emplace_back(index, t.seconds); });
    DispatchQueue::drainMain();
    using Calls = std::vector<std::pair<int64_t, double>>;
    EXPECT_EQ(calls, (Calls{{1, 20}}));
    auto refresh = [&](double t) {
        player->updatePlayTime(t);
        DispatchQueue::drainMain();
    };
    refresh(26);
    refresh(31);
    EXPECT_EQ(calls, (Calls{{1, 20}, {2, 30}}));
    refresh(5);  // back before the first boundary: no call
    EXPECT_EQ(calls.size(), 2u);
    refresh(10.5);
    EXPECT_EQ(calls.back(), (std::pair<int64_t, double>{0, 10}));
    refresh(35);  // several boundaries at once: only the last
    EXPECT_EQ(calls.back(), (std::pair<int64_t, double>{2, 30}));
    EXPECT_EQ(calls.size(), 4u);
    player->removeBoundaryTimeObserver(token);

    // An empty list never fires.
    calls.clear();
    player->addBoundaryTimeObserver({}, DispatchQueue::main(), [&](int64_t index, Time t) { calls.emplace_back(index, t.seconds); });
    refresh(100);
    EXPECT_TRUE(calls.empty());
}

TEST_F(PlayerTest, FrameRateMeter) {
    auto player = Player::make();
    auto media = openMedia();
    player->open(media, {});
    auto video = trackOfKind(media, MediaType::video);
    player->addOutlet(PlayerLayer::make(), video);

    RendererOutput output;
    output.displayedTracks = {video};
    // The first refresh after routing measures from 0: a huge elapsed time, the meter stays near 0.
    output.displayTime = displayAt(100);
    player->rendererDidDisplayFrame(output);
    EXPECT_NEAR(player->fps(video), 0.01f, 0.001f);
    // The meter advances once per display second: the first refresh of second 101 measures (one picture in one
    // second), the other 29 of that second only count.
    for (int frame = 0; frame < 30; ++frame) {
        output.displayTime = displayAt(101, frame);
        player->rendererDidDisplayFrame(output);
        EXPECT_FLOAT_EQ(player->fps(video), 1.0f);
    }
    // The first refresh of second 102 measures the 30 pictures since.
    output.displayTime = displayAt(102);
    player->rendererDidDisplayFrame(output);
    EXPECT_FLOAT_EQ(player->fps(video), 30.0f);
    // A picture not displayed for the track is not counted.
    output.displayedTracks.clear();
    for (int frame = 0; frame < 10; ++frame) {
        output.displayTime = displayAt(103, frame);
        player->rendererDidDisplayFrame(output);
    }
    EXPECT_FLOAT_EQ(player->fps(video), 0.0f);
    output.displayedTracks = {video};

    // A time stamp without a time scale leaves the meter alone.
    platform::CVTimeStamp broken;
    output.displayTime = broken;
    player->rendererDidDisplayFrame(output);
    EXPECT_FLOAT_EQ(player->fps(video), 0.0f);

    // The renderer going idle zeroes the meters and tells the periodic observers the time.
    std::vector<double> calls;
    player->addPeriodicTimeObserver(1.0, DispatchQueue::main(), [&](Time t) { calls.push_back(t.seconds); });
    player->rendererTimeDidChange(42);
    DispatchQueue::drainMain();
    EXPECT_EQ(player->fps(video), 0);
    EXPECT_EQ(calls.back(), 42);
}

TEST_F(PlayerTest, ThumbnailsOnlyForLocalFiles) {
    auto player = Player::make();
    Player::Options options;
    options.thumbnails = true;
    player->open(openMedia(), options);
    EXPECT_TRUE(backEnds.lastPlayerImpl->thumbnailsLoaded);
    player->close();

    // A media whose first resource is a network URL gets none.
    Media::OpenOptions pageOptions;
    pageOptions.loadsEmbeddedFonts = pageOptions.loadsEmbeddedSubtitles = pageOptions.loadsRemoteSubtitles = false;
    auto page = Media::make(*platform::URL::make("http://127.0.0.1:9/video.mp4"), pageOptions);
    player->open(page, options);
    EXPECT_FALSE(backEnds.lastPlayerImpl->thumbnailsLoaded);
}

TEST_F(PlayerTest, TrackControlsNeedAnEnabledTrackOfTheirKind) {
    auto player = Player::make();
    auto media = openMedia();
    player->open(media, {});
    auto audio = trackOfKind(media, MediaType::audio);
    auto video = trackOfKind(media, MediaType::video);
    EXPECT_TRUE(player->isDigitalAudioOut(audio));
    EXPECT_FALSE(player->isDigitalAudioOut(video));
    audio->setEnabled(false);
    EXPECT_FALSE(player->isDigitalAudioOut(audio));  // without asking the back end
    EXPECT_FALSE(player->hdrBrightnessLevel());
}
