#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "application/media/PlayerImpl.h"
#include "application/media/Track.h"
#include "application/media/VideoDecodeStatus.h"
#include "platform/foundation/NotificationCenter.h"

using namespace tavren;

namespace {

class FakeTrackImpl : public TrackImpl {
public:
    MediaType mediaType() const override { return MediaType::video; }
    Codec codec() const override { return Codec("h264"); }
    std::optional<std::string> title() const override { return std::nullopt; }
    std::optional<std::string> languageCode() const override { return std::nullopt; }
    bool isEmbedded() const override { return true; }
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool e) override {
        enabled = e;
        ++writes;
    }
    int audioChannels() const override { return 0; }
    float audioSampleRate() const override { return 0; }
    float preferredVolume() const override { return 0; }
    bool isAttachedPicture() const override { return false; }
    std::shared_ptr<const platform::Image> attachedPicture() const override { return nullptr; }
    platform::Size encodedSize() const override { return {}; }
    platform::Size naturalSize() const override { return {}; }
    platform::AffineTransform preferredTransform() const override { return {}; }
    bool isInterlaced() const override { return false; }
    float fps() const override { return 0; }
    void trackDidWrap(const std::weak_ptr<Track>& track) override { owner = track; }

    bool enabled = false;
    int writes = 0;
    std::weak_ptr<Track> owner;
};

struct Recorder {
    std::vector<std::string> names;
    platform::NotificationToken token;
    explicit Recorder(const std::shared_ptr<Track>& track) {
        token = platform::NotificationCenter::defaultCenter().addObserver(
            "", track, [this](const platform::Notification& n) { names.push_back(n.name); });
    }
    ~Recorder() { platform::NotificationCenter::defaultCenter().removeObserver(token); }
};

}  // namespace

TEST(Track, EnablingPostsAroundTheWriteWhileTheMediaLives) {
    auto impl = std::make_shared<FakeTrackImpl>();
    auto track = Track::make(impl);
    Recorder recorder(track);
    auto media = std::make_shared<int>(0);  // stands for the owning media's lifetime
    track->setMediaLifetime(media);

    track->setEnabled(true);
    EXPECT_TRUE(track->isEnabled());
    track->setEnabled(true);  // same value: nothing
    EXPECT_EQ(impl->writes, 1);
    track->setEnabled(false);
    EXPECT_EQ(recorder.names, (std::vector<std::string>{"Track.willEnableNotification", "Track.didEnableNotification",
                                                        "Track.willDisableNotification",
                                                        "Track.didDisableNotification"}));

    recorder.names.clear();
    media.reset();
    track->setEnabled(true);  // the media is gone: silent
    EXPECT_TRUE(impl->enabled);
    EXPECT_TRUE(recorder.names.empty());
}

TEST(Track, IdentityAndWrapping) {
    auto impl = std::make_shared<FakeTrackImpl>();
    auto a = Track::make(impl);
    EXPECT_EQ(impl->owner.lock(), a);
    auto b = Track::make(impl);
    EXPECT_NE(a, b);  // two tracks over one impl are different keys
    EXPECT_FALSE(a->id());
    a->setId(7);
    EXPECT_EQ(a->id(), 7);
    EXPECT_THROW(Track::make(nullptr), std::invalid_argument);
}

TEST(PlayerImpl, SeekValuesAndTolerances) {
    EXPECT_EQ(makeSeekPrecision(3), SeekPrecision::frame);
    EXPECT_FALSE(makeSeekPrecision(4));
    EXPECT_EQ(makeSeekDirection(2), SeekDirection::backward);
    EXPECT_FALSE(makeSeekDirection(3));
    EXPECT_FALSE(makeSeekDirection(-1));

    auto msec = seekTolerance(12.34, SeekPrecision::msec);
    EXPECT_NEAR(12.34 - msec.before, 12.3, 1e-9);
    EXPECT_NEAR(12.34 + msec.after, 12.4, 1e-9);
    auto second = seekTolerance(12.34, SeekPrecision::second);
    EXPECT_NEAR(second.before, 0.34, 1e-9);
    EXPECT_NEAR(second.after, 0.66, 1e-9);
    EXPECT_EQ(seekTolerance(5, SeekPrecision::frame).before, 0);
    EXPECT_TRUE(std::isinf(seekTolerance(5, SeekPrecision::keyframe).after));
}

TEST(VideoDecodeStatus, Description) {
    using S = VideoDecodeStatus;
    EXPECT_EQ((S{S::Engine::ffmpeg, S::Acceleration::software, S::Processing::none}).description(), "FFmpeg (software)");
    EXPECT_EQ((S{S::Engine::videoToolbox, S::Acceleration::hardware, S::Processing::packetProcessor}).description(),
              "VideoToolbox (hardware with packet processor)");
    EXPECT_EQ((S{S::Engine::videoToolbox, S::Acceleration::software, S::Processing::remuxer}).description(),
              "VideoToolbox (software with remux)");
}
