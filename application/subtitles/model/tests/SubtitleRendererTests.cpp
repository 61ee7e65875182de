#include "application/subtitles/model/SubtitleRenderer.h"
#include "application/subtitles/model/CMTimeDescription.h"
#include "ModelTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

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

std::unique_ptr<DefaultSubtitleRenderer> renderer(const std::shared_ptr<Track>& track) {
    auto r = std::make_unique<DefaultSubtitleRenderer>();
    r->setScreenSize({1280, 720});
    r->setFrameSize({1280, 720});
    r->setRasterizes(false);
    if (track) r->attachTrack(track);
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
    auto shots = r->render(IndexSet{0, 7}, Time(0));
    ASSERT_EQ(shots->size(), 1u);
    EXPECT_EQ((*shots)[0].timeRange, TimeRange(Time(1), Time(1)));

    // A text and a bitmap in one subtitle: two shots in that order, both with the subtitle's time range.
    impl->addSubtitle(Subtitle(TimeRange(Time(6), Time(2)),
                               {std::make_shared<SubtitleString>(AttributedString::fromUtf8("both")),
                                std::make_shared<SubtitleImage>(Image::bitmap(10, 10))}));
    shots = r->render(IndexSet{5}, Time(0));
    ASSERT_EQ(shots->size(), 2u);
    EXPECT_TRUE((*shots)[0].lineRects);
    EXPECT_FALSE((*shots)[1].lineRects);
    for (const auto& shot : *shots) EXPECT_EQ(shot.timeRange, TimeRange(Time(6), Time(2)));

    // A new screen size gives new base sizes.
    r->setScreenSize({640, 360});
    EXPECT_EQ(r->render(IndexSet{0}, Time(0))->front().baseSize, (Size{640, 360}));
}

TEST(DefaultSubtitleRenderer, SubtitlesOfATrackThatIsGoneGiveNothing) {
    auto r = renderer(Track::make(std::make_shared<OrphanImpl>()));
    EXPECT_TRUE(r->render(IndexSet{0}, Time(0))->empty());
}

TEST(DefaultSubtitleRenderer, RasterizesAtTheContentsScale) {
    auto [track, impl] = wrappedTrack({{1, 1}});
    auto r = renderer(track);
    auto drawn = r->render(IndexSet{0}, Time(0))->front();
    r->setRasterizes(true);
    r->setContentsScale(2);
    auto shot = r->render(IndexSet{0}, Time(0))->front();
    ASSERT_TRUE(shot.image.isBitmap());
    EXPECT_EQ(shot.image.pixelsWide(), int(std::ceil(drawn.image.size().width * 2)));
    EXPECT_EQ(shot.image.pixelsHigh(), int(std::ceil(drawn.image.size().height * 2)));
    // Something was drawn: the white text shows in the middle of the aligned rectangle's rows.
    bool ink = false;
    for (int x = 0; x < shot.image.pixelsWide() && !ink; ++x)
        for (int y = 0; y < shot.image.pixelsHigh() && !ink; ++y) ink = shot.image.pixel(x, y).alpha > 0.5;
    EXPECT_TRUE(ink);
}

// The overlay sets a new style on the main thread while the render queue draws: the renderer draws with one whole
// style, taken at the start of the render, never one being replaced under it (the ThreadSanitizer run sees the
// race when the style is read in place).
TEST(DefaultSubtitleRenderer, StyleSetWhileRenderingIsTakenWhole) {
    auto [track, impl] = wrappedTrack({{1, 1}});
    auto r = renderer(track);
    SubtitleStyle small, large;
    small.fontSize = 20;
    large.fontSize = 60;
    r->setSubtitleStyle(small);
    double smallHeight = r->render(IndexSet{0}, Time(0))->front().alignmentRect.height();
    r->setSubtitleStyle(large);
    double largeHeight = r->render(IndexSet{0}, Time(0))->front().alignmentRect.height();
    ASSERT_LT(smallHeight, largeHeight);

    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; !done; ++i) r->setSubtitleStyle(i % 2 ? small : large);
    });
    int rendered = 0;
    for (; rendered < 200; ++rendered) {
        auto shots = r->render(IndexSet{0}, Time(0));
        ASSERT_EQ(shots->size(), 1u);
        double h = shots->front().alignmentRect.height();
        ASSERT_TRUE(h == smallHeight || h == largeHeight) << h;
        SubtitleStyle seen = r->subtitleStyle();
        ASSERT_TRUE(seen == small || seen == large);
    }
    done = true;
    setter.join();
    EXPECT_EQ(rendered, 200);
}

// A cue of hundreds of long lines draws into a picture no larger than the area it is shown in (plus the room for
// outline and shadow), keeping the lines that fit; rasterised, it stays within that area at the contents scale.
TEST(DefaultSubtitleRenderer, ShotsOfHugeCuesAreBoundToTheirArea) {
    std::string lines;
    for (int i = 0; i < 300; ++i) lines += "A long line of a cue that goes on and on across the whole width of the frame " + std::to_string(i) + "\n";
    auto impl = SubtitleTrack::make();
    impl->setSubtitles({Subtitle::text(TimeRange(Time(1), Time(1)), AttributedString::fromUtf8(lines))});
    auto track = Track::make(impl);
    auto r = renderer(track);
    SubtitleStyle style;
    r->setSubtitleStyle(style);
    EdgeInsets room = style.drawingInsets(1280);
    auto shot = r->render(IndexSet{0}, Time(0))->front();
    EXPECT_LE(shot.alignmentRect.height(), 720);
    EXPECT_GT(shot.alignmentRect.height(), 600);  // as many lines as fit
    EXPECT_LE(shot.image.size().height, 720 + room.top + room.bottom);
    EXPECT_LE(shot.image.size().width, 1280 + room.left + room.right + 20);
    ASSERT_TRUE(shot.lineRects);
    EXPECT_GT(shot.lineRects->size(), 5u);
    EXPECT_LT(shot.lineRects->size(), 300u);
    EXPECT_LT(shot.lineRects->back().minY(), 720);

    r->setRasterizes(true);
    r->setContentsScale(2);
    auto bitmap = r->render(IndexSet{0}, Time(0))->front();
    ASSERT_TRUE(bitmap.image.isBitmap());
    EXPECT_LE(bitmap.image.pixelsHigh(), int(std::ceil((720 + room.top + room.bottom) * 2)));
    // The first line is drawn: ink in the top rows of the text.
    bool ink = false;
    int top = int((room.top) * 2), bottom = int((room.top + 60) * 2);
    for (int y = top; y < bottom && !ink; ++y)
        for (int x = 0; x < bitmap.image.pixelsWide() && !ink; ++x) ink = bitmap.image.pixel(x, y).alpha > 0.5;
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
