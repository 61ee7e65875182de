#include "application/subtitles/model/SubtitleTracker.h"
#include "ModelTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tavren;
using tavren::testing::textSubtitle;
using tavren::testing::wrappedTrack;

namespace {

struct Step {
    double time;
    std::vector<long> indexes;
    bool changed;
    float position;
};

IndexSet indexSet(const std::vector<long>& v) {
    IndexSet set;
    for (long i : v) set.insert(i);
    return set;
}

void play(SubtitleTracker& tracker, const std::vector<Step>& steps) {
    for (const auto& step : steps) {
        SCOPED_TRACE("at " + std::to_string(step.time));
        auto result = tracker.update(Time(step.time));
        EXPECT_EQ(result.indexes, indexSet(step.indexes));
        EXPECT_EQ(result.changed, step.changed);
        EXPECT_FLOAT_EQ(tracker.currentPosition(), step.position);
    }
}

}  // namespace

TEST(SubtitleTracker, FollowsTheTimeline) {
    auto [track, impl] = wrappedTrack({{1, 2}, {5, 1}});
    auto tracker = SubtitleTracker::make(track);
    ASSERT_TRUE(tracker);
    play(*tracker, {
                       {0.5, {}, false, -0.5f},
                       {2, {0}, true, 0},
                       {2.5, {0}, false, 0},
                       {4, {}, true, 0.5f},
                       {4.5, {}, false, 0.5f},
                       {5.5, {1}, true, 1},
                       {7, {}, true, 1},  // nothing after the last one to look at: the position stays
                       // A jump back starts again from the first subtitle.
                       {2, {0}, true, 0},
                       {2, {0}, false, 0},
                       {5.5, {1}, true, 1},
                       {0, {}, true, -0.5f},
                   });
}

TEST(SubtitleTracker, ReportsOverlappingSubtitles) {
    auto [track, impl] = wrappedTrack({{0, 10}, {2, 1}});
    auto tracker = SubtitleTracker::make(track);
    play(*tracker, {{2.5, {0, 1}, true, 1}, {4, {0}, true, 1}, {10, {}, true, 1}});
}

TEST(SubtitleTracker, ShiftsByTheDelay) {
    auto [track, impl] = wrappedTrack({{1, 2}});
    auto tracker = SubtitleTracker::make(track);
    tracker->setDelay(1);
    auto r = tracker->update(Time(2));
    EXPECT_EQ(tracker->currentTime().seconds, 1);
    EXPECT_EQ(r.indexes, IndexSet{0});
    tracker->setDelay(-2);  // subtitles earlier: the player updates at once after writing the delay
    r = tracker->update(Time(2));
    EXPECT_TRUE(r.indexes.empty());
    EXPECT_TRUE(r.changed);
}

TEST(SubtitleTracker, ReloadsTheListAfterTheTrackChanges) {
    auto [track, impl] = wrappedTrack({{1, 2}});
    auto tracker = SubtitleTracker::make(track);
    tracker->update(Time(1.5));
    // A packet loader adds subtitles while the media plays, on its own thread.
    std::thread loader([impl = impl] {
        impl->addSubtitle(textSubtitle(2, 2));
        impl->addSubtitle(textSubtitle(0.5, 3));
    });
    loader.join();
    EXPECT_EQ(tracker->subtitles()->size(), 1u);  // nothing reloaded before the next update
    auto r = tracker->update(Time(2.5));
    EXPECT_EQ(tracker->subtitles()->size(), 3u);
    // Index 0 is now the subtitle added at 0.5 s: current by time, it stays; the two after it are current too.
    EXPECT_EQ(r.indexes, (IndexSet{0, 1, 2}));
    EXPECT_TRUE(r.changed);
    // A tracker that is gone no longer observes the track.
    tracker.reset();
    EXPECT_EQ(ObservationCenter::shared().observerCount(track.get(), "subtitles"), 0u);
    impl->addSubtitle(textSubtitle(9, 1));
}

TEST(SubtitleTracker, OnlyForSubtitleTracks) {
    class AudioImpl : public TrackImpl {
    public:
        MediaType mediaType() const override { return MediaType::audio; }
        Codec codec() const override { return {}; }
        std::optional<std::string> title() const override { return std::nullopt; }
        std::optional<std::string> languageCode() const override { return std::nullopt; }
        bool isEmbedded() const override { return true; }
        bool isEnabled() const override { return true; }
        void setEnabled(bool) override {}
        int audioChannels() const override { return 2; }
        float audioSampleRate() const override { return 48000; }
        float preferredVolume() const override { return 1; }
        bool isAttachedPicture() const override { return false; }
        std::shared_ptr<const Image> attachedPicture() const override { return nullptr; }
        Size encodedSize() const override { return {}; }
        Size naturalSize() const override { return {}; }
        AffineTransform preferredTransform() const override { return {}; }
        bool isInterlaced() const override { return false; }
        float fps() const override { return 0; }
    };
    EXPECT_FALSE(SubtitleTracker::make(Track::make(std::make_shared<AudioImpl>())));
    EXPECT_FALSE(SubtitleTracker::make(nullptr));
}
