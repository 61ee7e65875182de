#include "application/subtitles/model/SubtitleRenderer.h"
#include "application/subtitles/model/CMTimeDescription.h"
#include "ModelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tavren;
using tavren::testing::textSubtitle;
using tavren::testing::wrappedTrack;

namespace {

// A back end whose subtitles point at a track that is gone.
class OrphanImpl : public TrackImpl {
public:
    OrphanImpl() {
        auto gone = SubtitleTrack::make();
        Subtitle s = textSubtitle(1, 1);
        s.track = gone;
        list_ = std::make_shared<const std::vector<Subtitle>>(std::vector<Subtitle>{s});
    }
    MediaType mediaType() const override { return MediaType::subtitle; }
    Codec codec() const override { return {}; }
    std::optional<std::string> title() const override { return std::nullopt; }
    std::optional<std::string> languageCode() const override { return std::nullopt; }
    bool isEmbedded() const override { return false; }
    bool isEnabled() const override { return true; }
    void setEnabled(bool) override {}
    int audioChannels() const override { return 0; }
    float audioSampleRate() const override { return 0; }
    float preferredVolume() const override { return 0; }
    bool isAttachedPicture() const override { return false; }
    std::shared_ptr<const Image> attachedPicture() const override { return nullptr; }
    Size encodedSize() const override { return {}; }
    Size naturalSize() const override { return {}; }
    AffineTransform preferredTransform() const override { return {}; }
    bool isInterlaced() const override { return false; }
    float fps() const override { return 0; }
    std::shared_ptr<const std::vector<Subtitle>> subtitles() const override { return list_; }

private:
    std::shared_ptr<const std::vector<Subtitle>> list_;
};

DefaultSubtitleRenderer renderer(const std::shared_ptr<Track>& track) {
    DefaultSubtitleRenderer r;
    r.setScreenSize({1280, 720});
    r.setFrameSize({1280, 720});
    r.setRasterizes(false);
    if (track) r.attachTrack(track);
    return r;
}

}  // namespace

TEST(DefaultSubtitleRenderer, StartsEmptyAndDrawsNothingWithoutATrack) {
    DefaultSubtitleRenderer r;
    EXPECT_FALSE(r.track());
    EXPECT_EQ(r.screenSize(), Size{});
    EXPECT_EQ(r.contentsScale(), 1);
    EXPECT_EQ(r.subtitleStyle(), SubtitleStyle());
    EXPECT_TRUE(r.rendersIndexedSubtitles());
    auto shots = r.render(IndexSet{0}, Time(0));
    ASSERT_TRUE(shots);
    EXPECT_TRUE(shots->empty());

    auto [track, impl] = wrappedTrack({{1, 1}});
    r.attachTrack(track);
    EXPECT_EQ(r.render(IndexSet{0}, Time(0))->size(), 1u);
    r.detachTrack();
    EXPECT_TRUE(r.render(IndexSet{0}, Time(0))->empty());
}

TEST(DefaultSubtitleRenderer, DrawsTheListedSubtitlesInOrder) {
    auto [track, impl] = wrappedTrack({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}});
    auto r = renderer(track);
    auto shots = r.render(IndexSet{0, 7}, Time(0));
    ASSERT_EQ(shots->size(), 1u);
    EXPECT_EQ((*shots)[0].timeRange, TimeRange(Time(1), Time(1)));

    // A text and a bitmap in one subtitle: two shots in that order, both with the subtitle's time range.
    impl->addSubtitle(Subtitle(TimeRange(Time(6), Time(2)),
                               {std::make_shared<SubtitleString>(AttributedString::fromUtf8("both")),
                                std::make_shared<SubtitleImage>(Image::bitmap(10, 10))}));
    shots = r.render(IndexSet{5}, Time(0));
    ASSERT_EQ(shots->size(), 2u);
    EXPECT_TRUE((*shots)[0].lineRects);
    EXPECT_FALSE((*shots)[1].lineRects);
    for (const auto& shot : *shots) EXPECT_EQ(shot.timeRange, TimeRange(Time(6), Time(2)));

    // A new screen size gives new base sizes.
    r.setScreenSize({640, 360});
    EXPECT_EQ(r.render(IndexSet{0}, Time(0))->front().baseSize, (Size{640, 360}));
}

TEST(DefaultSubtitleRenderer, SubtitlesOfATrackThatIsGoneGiveNothing) {
    auto r = renderer(Track::make(std::make_shared<OrphanImpl>()));
    EXPECT_TRUE(r.render(IndexSet{0}, Time(0))->empty());
}

TEST(DefaultSubtitleRenderer, RasterizesAtTheContentsScale) {
    auto [track, impl] = wrappedTrack({{1, 1}});
    auto r = renderer(track);
    auto drawn = r.render(IndexSet{0}, Time(0))->front();
    r.setRasterizes(true);
    r.setContentsScale(2);
    auto shot = r.render(IndexSet{0}, Time(0))->front();
    ASSERT_TRUE(shot.image.isBitmap());
    EXPECT_EQ(shot.image.pixelsWide(), int(std::ceil(drawn.image.size().width * 2)));
    EXPECT_EQ(shot.image.pixelsHigh(), int(std::ceil(drawn.image.size().height * 2)));
    // Something was drawn: the white text shows in the middle of the aligned rectangle's rows.
    bool ink = false;
    for (int x = 0; x < shot.image.pixelsWide() && !ink; ++x)
        for (int y = 0; y < shot.image.pixelsHigh() && !ink; ++y) ink = shot.image.pixel(x, y).alpha > 0.5;
    EXPECT_TRUE(ink);
}

TEST(CMTimeDescription, Texts) {
    using namespace platform;
    EXPECT_EQ(description(kCMTimeInvalid), "invalid");
    EXPECT_EQ(description(kCMTimeIndefinite), "indefinite");
    EXPECT_EQ(description(kCMTimePositiveInfinity), "+∞");
    EXPECT_EQ(description(kCMTimeNegativeInfinity), "-∞");
    EXPECT_EQ(description(CMTimeMake(55, 10)), "5.50");
    EXPECT_EQ(description(CMTimeMake(-125, 1)), "-02:5.00");
    EXPECT_EQ(description(CMTimeMake(37255, 10)), "01:02:5.50");
    EXPECT_EQ(description(CMTimeMake(0, 1)), "0.00");
}
