// The player layer tree: display size from the track's size, aspect ratio and rotation; the four layout types and the
// letter box; zoom clamping; which changes animate; tracks coming and going with the background; overlay settings
// spread to the overlays; and the composited picture showing the video where the layer says.
#include <gtest/gtest.h>

#include <climits>

#include <cmath>

#include "application/engine/video/PlayerLayer.h"
#include "application/engine/video/tests/VideoTestSupport.h"
#include "platform/coremedia/CMImageDescription.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/quartzcore/LayerCompositor.h"

using namespace tavren;
using namespace platform;
using LayoutType = PlayerLayer::Video::LayoutType;

namespace {

// A track implementation made by hand.
class FakeTrack : public TrackImpl {
public:
    FakeTrack(MediaType type, Size size = {}, AffineTransform transform = {}, bool attached = false)
        : type_(type), size_(size), transform_(transform), attached_(attached) {}
    MediaType mediaType() const override { return type_; }
    Codec codec() const override { return Codec("h264"); }
    std::optional<std::string> title() const override { return std::nullopt; }
    std::optional<std::string> languageCode() const override { return std::nullopt; }
    bool isEmbedded() const override { return true; }
    bool isEnabled() const override { return true; }
    void setEnabled(bool) override {}
    int audioChannels() const override { return 2; }
    float audioSampleRate() const override { return 48000; }
    float preferredVolume() const override { return 1; }
    bool isAttachedPicture() const override { return attached_; }
    std::shared_ptr<const Image> attachedPicture() const override { return nullptr; }
    Size encodedSize() const override { return size_; }
    Size naturalSize() const override { return size_; }
    AffineTransform preferredTransform() const override { return transform_; }
    bool isInterlaced() const override { return false; }
    float fps() const override { return 25; }

private:
    MediaType type_;
    Size size_;
    AffineTransform transform_;
    bool attached_;
};

std::shared_ptr<Track> videoTrack(Size size, AffineTransform transform = {}, bool attached = false) {
    return Track::make(std::make_shared<FakeTrack>(MediaType::video, size, transform, attached));
}
std::shared_ptr<Track> audioTrack() { return Track::make(std::make_shared<FakeTrack>(MediaType::audio)); }

std::shared_ptr<PlayerLayer> playerLayer(Size size) {
    auto layer = PlayerLayer::make();
    layer->layer()->setFrame({0, 0, size.width, size.height});
    return layer;
}

TEST(PlayerLayerVideo, DisplaySizeTable) {
    struct Row {
        Size natural;
        double aspectRatio;  // 0: the track's own
        AffineTransform transform;
        Size expected;
    };
    const Row rows[] = {
        {{1920, 1080}, 0, {}, {1920, 1080}},
        {{1920, 1080}, 4.0 / 3, {}, {1920, 1440}},
        {{1920, 1080}, 0, AffineTransform::rotation(M_PI / 2), {1080, 1920}},
        {{720, 576}, 16.0 / 9, {}, {720, 405}},
    };
    for (const auto& row : rows) {
        auto pl = playerLayer({640, 480});
        pl->addTrack(videoTrack(row.natural, row.transform));
        if (row.aspectRatio != 0) pl->video()->setAspectRatio(row.aspectRatio);
        Size d = pl->video()->displaySize();
        EXPECT_EQ(d.width, row.expected.width) << row.natural.width << "x" << row.natural.height;
        EXPECT_EQ(d.height, row.expected.height);
    }
    // A track without a height gets the ratio 1 (its size is taken at least 1 high by the back end).
    auto pl = playerLayer({640, 480});
    pl->addTrack(videoTrack({100, 0}));
    EXPECT_EQ(pl->video()->aspectRatio(), 1);
}

TEST(PlayerLayerVideo, LayoutTypesAndTheLetterBox) {
    auto pl = playerLayer({400, 300});  // 4:3 view
    pl->addTrack(videoTrack({1600, 900}));  // 16:9 picture
    auto& video = *pl->video();
    auto frame = [&] {
        pl->layout();
        return video.videoLayer()->frame();
    };
    // Fit: 400×225 with the band below the picture as tall as the letter box (no subtitles: half the bands).
    pl->setLetterBoxLineCount(2);
    EXPECT_EQ(frame(), (Rect{0, 38, 400, 225}));  // band 75, half rounded away from zero: 38
    EXPECT_EQ(pl->letterBox()->height(), 38);
    pl->setLetterBoxLineCount(-2);  // the band above
    EXPECT_EQ(frame(), (Rect{0, 300 - 38 - 225, 400, 225}));
    video.setLayoutType(LayoutType::aspectFill);
    EXPECT_EQ(frame(), (Rect{-67, 0, 534, 300}));  // 533.33 made integral, centred
    video.setLayoutType(LayoutType::resizeFill);
    EXPECT_EQ(frame(), (Rect{0, 0, 400, 300}));
    EXPECT_EQ(pl->letterBox()->height(), 0);
    // Zoom: a picture larger than the view never shows a gap past its edges.
    video.setLayoutType(LayoutType::zoom);
    video.setZoomRatio(0.5);  // 800×450: larger than the view
    EXPECT_TRUE(video.isZoomedBeyondBounds());
    video.setZoomCenter({0, 0});  // clamped to the corner of the visible part
    EXPECT_EQ(video.zoomCenter(), (Point{400, 300}));
    auto f = frame();
    EXPECT_LE(f.minX(), 0);
    EXPECT_LE(f.minY(), 0);
    video.setZoomCenter({1600, 900});
    f = frame();
    EXPECT_GE(f.maxX(), 400);
    EXPECT_GE(f.maxY(), 300);
    // Smaller than the view: centred whatever the zoom centre.
    video.setZoomRatio(0.1);  // 160×90
    video.setZoomCenter({10, 10});
    f = frame();
    EXPECT_EQ(f.midX(), 200);
    // Leaving zoom resets the ratio and centres the zoom centre.
    video.setLayoutType(LayoutType::aspectFit);
    EXPECT_EQ(video.zoomRatio(), 1);
    EXPECT_EQ(video.zoomCenter(), (Point{800, 450}));
    // A zoom ratio set outside zoom layout is only stored.
    video.setZoomRatio(3);
    EXPECT_EQ(video.layoutType(), LayoutType::aspectFit);
    EXPECT_EQ(video.zoomRatio(), 3);
}

TEST(PlayerLayerLetterBox, AStoredLineCountIsHeldToTheMenusRange) {
    auto pl = playerLayer({400, 300});
    pl->addTrack(videoTrack({1600, 900}));
    const struct {
        int64_t stored;
        int used;
    } cases[] = {{0, 0}, {3, 3}, {-3, -3}, {4, 3}, {2'000'000'000, 3}, {INT32_MIN, -3}, {INT64_MIN, -3}, {INT64_MAX, 3}};
    for (const auto& c : cases) {
        pl->setLetterBoxLineCount(c.stored);
        EXPECT_EQ(pl->letterBoxLineCount(), c.used) << c.stored;
        pl->layout();
        // Three lines' band at most: the picture keeps most of the view.
        EXPECT_LE(pl->letterBox()->height(), 150) << c.stored;
    }
}

TEST(PlayerLayerLetterBox, BandsAndMeasuredLines) {
    PlayerLayer::LetterBox box;
    box.update(2, {400, 400}, {400, 300});  // taller than the screen
    EXPECT_EQ(box.height(), 0);
    box.update(2, {400, 199}, {400, 300});  // band of 101
    EXPECT_EQ(box.height(), 51);
    // With a served track and a measurer: two lines 62 points tall in all.
    auto track = Track::make(std::make_shared<FakeTrack>(MediaType::subtitle));
    box.setTrack(track);
    box.setSubtitleStyle(SubtitleStyle());
    box.setLineMeasurer([](const std::shared_ptr<Track>&, const SubtitleStyle&, int lines, Size) {
        std::vector<Rect> rects;
        for (int i = 0; i < lines; ++i) rects.push_back({0, 31.0 * i, 300, 31});
        return std::optional<std::vector<Rect>>(rects);
    });
    box.update(2, {400, 100}, {400, 300});  // band 200: 62 fits in half
    EXPECT_EQ(box.height(), 100);
    box.update(2, {400, 200}, {400, 300});  // band 100: 62 > 50
    EXPECT_EQ(box.height(), 64);
    // The same inputs again, nothing pending: left alone.
    box.setLineMeasurer(nullptr);
    box.update(2, {400, 200}, {400, 300});
    EXPECT_EQ(box.height(), 64);
    // A new font name asks for a new search and computation.
    SubtitleStyle other;
    other.fontName = "Other";
    box.setSubtitleStyle(other);
    box.update(2, {400, 200}, {400, 300});
    EXPECT_EQ(box.height(), 50);  // no measurer now: half the band
}

TEST(PlayerLayerVideo, OnlyTransformChangesAnimateAndTheAudioLayerNever) {
    auto clock = std::make_shared<VirtualClock>();
    ScopedClock scoped(clock);
    auto pl = playerLayer({400, 300});
    pl->addTrack(videoTrack({160, 120}));
    pl->addTrack(audioTrack());
    auto layer = pl->video()->videoLayer();
    layer->removeAllAnimations();
    pl->video()->setTransform(AffineTransform::rotation(M_PI));
    layer->setBounds({0, 0, 10, 10});
    layer->setHidden(true);
    ASSERT_EQ(layer->animations().size(), 1u);
    EXPECT_EQ(layer->animations()[0].key, "transform");
    auto audio = pl->audio()->layer();
    ASSERT_TRUE(audio);
    audio->setBounds({0, 0, 20, 20});
    EXPECT_TRUE(audio->animations().empty());
    // The layout runs with actions switched off.
    layer->removeAllAnimations();
    pl->video()->setTransform(AffineTransform::identity());
    layer->removeAllAnimations();
    pl->layout();
    EXPECT_TRUE(layer->animations().empty());
}

TEST(PlayerLayer, TracksComeAndGoWithTheBackground) {
    auto pl = playerLayer({400, 300});
    auto background = Layer::make();
    pl->setBackgroundLayer(background);
    EXPECT_EQ(pl->layer()->sublayers().front(), background);
    EXPECT_FALSE(background->isHidden());
    // Audio twice: one entry, one layer; the background goes with the first.
    auto audio = audioTrack();
    pl->addTrack(audio);
    pl->addTrack(audio);
    EXPECT_EQ(pl->audio()->tracks().size(), 1u);
    EXPECT_TRUE(background->isHidden());
    EXPECT_EQ(pl->layer()->sublayers()[1], pl->audio()->layer());  // above the background
    // A video track hides the audio layer; a second one changes nothing.
    auto video = videoTrack({320, 240});
    pl->addTrack(video);
    EXPECT_TRUE(pl->audio()->layer()->isHidden());
    EXPECT_EQ(pl->subtitle()->fixedContainer()->superlayer(), pl->video()->videoLayer());
    auto other = videoTrack({640, 480});
    pl->addTrack(other);
    EXPECT_EQ(pl->video()->track(), video);
    pl->removeTrack(other);  // not the shown one: nothing
    EXPECT_EQ(pl->video()->track(), video);
    pl->removeTrack(video);
    EXPECT_FALSE(pl->audio()->layer()->isHidden());
    EXPECT_FALSE(pl->video()->videoLayer());
    EXPECT_EQ(pl->video()->aspectRatio(), 0);
    // The last audio track out, no video: the background comes back (it may be drawn).
    pl->removeTrack(audio);
    EXPECT_FALSE(pl->audio()->layer());
    EXPECT_FALSE(background->isHidden());
    // When it may not be drawn it stays hidden.
    pl->addTrack(audio);
    pl->setDrawsBackground(false);
    pl->removeTrack(audio);
    EXPECT_TRUE(background->isHidden());
}

TEST(PlayerLayer, ShowingAndHidingTheBackgroundQuicklyEndsInTheLaterState) {
    auto clock = std::make_shared<VirtualClock>();
    ScopedClock scoped(clock);
    auto pl = playerLayer({400, 300});
    auto background = Layer::make();
    pl->setBackgroundLayer(background);
    pl->setBackgroundHidden(false);
    clock->advanceSeconds(0.1);
    pl->setBackgroundHidden(true);
    clock->advanceSeconds(0.15);  // the show's delayed step
    DispatchQueue::drainMain();
    clock->advanceSeconds(0.2);   // the hide's delayed step
    DispatchQueue::drainMain();
    EXPECT_TRUE(background->isHidden());
}

// An overlay that records what the tree asks of it.
class RecordingOSD : public PlayerLayer::SubtitleOSD {
public:
    RecordingOSD(std::shared_ptr<Track> track, bool isStatic, SubtitleOSDLocation::Vertical vertical)
        : track_(std::move(track)), static_(isStatic) {
        location_.vertical = vertical;
    }
    std::shared_ptr<Track> track() const override { return track_; }
    std::set<int> indexes() const override { return indexes_; }
    void setIndexes(const std::set<int>& indexes) override { indexes_ = indexes; }
    void render(double time) override { renders.push_back(time); }
    void setNeedsRender(bool) override { ++needsRender; }
    bool rendererIsStatic() const override { return static_; }
    void setOSDType(OSDType type) override { osdType = type; }
    void setOSDDepth(double depth) override { osdDepth = depth; }
    double contentsScale() const override { return scale; }
    void setContentsScale(double s) override { scale = s; }
    std::optional<SubtitleStyle> subtitleStyle() const override { return SubtitleStyle(); }
    SubtitleOSDLocation location() const override { return location_; }

    std::vector<double> renders;
    int needsRender = 0;
    OSDType osdType = OSDType::_2D;
    double osdDepth = 0;
    double scale = 1;

private:
    std::shared_ptr<Track> track_;
    bool static_;
    SubtitleOSDLocation location_;
    std::set<int> indexes_;
};

TEST(PlayerLayer, SubtitleOverlaysAreFedThroughTheHook) {
    auto pl = playerLayer({400, 300});
    std::vector<std::shared_ptr<RecordingOSD>> made;
    pl->subtitle()->setOverlayFactory([&](PlayerLayer&, const std::shared_ptr<Track>& track) {
        bool isStatic = made.empty();
        auto osd = std::make_shared<RecordingOSD>(track, isStatic,
                                                  isStatic ? SubtitleOSDLocation::Vertical::lowerLetterBox
                                                           : SubtitleOSDLocation::Vertical::upperLetterBox);
        made.push_back(osd);
        return osd;
    });
    auto builtIn = Track::make(std::make_shared<FakeTrack>(MediaType::subtitle));
    auto script = Track::make(std::make_shared<FakeTrack>(MediaType::subtitle));
    pl->addTrack(builtIn);
    pl->addTrack(script);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(pl->letterBox()->track(), builtIn);  // lower band for a positive line count
    pl->setLetterBoxLineCount(0);
    pl->updateLetterBox();
    EXPECT_EQ(pl->letterBox()->track(), script);  // 0 follows the upper band, as negative counts do
    // A change re-renders; an unchanged static renderer does not, a time-dependent one does.
    pl->subtitlesDidChange({1, 2}, true, builtIn, 5.0);
    pl->subtitlesDidChange({1, 2}, false, builtIn, 5.5);
    pl->subtitlesDidChange({}, false, script, 6.0);
    EXPECT_EQ(made[0]->renders, std::vector<double>{5.0});
    EXPECT_EQ(made[0]->indexes(), (std::set<int>{1, 2}));
    EXPECT_EQ(made[1]->renders, std::vector<double>{6.0});
    EXPECT_EQ(pl->subtitle()->time(), 6.0);
    pl->subtitlesDidChange({3}, true, Track::make(std::make_shared<FakeTrack>(MediaType::subtitle)), 9.0);
    EXPECT_EQ(pl->subtitle()->time(), 6.0);  // no overlay: nothing, the time stays
    // Overlay settings reach every overlay; the depth lays out only for stereo.
    pl->layer()->layoutIfNeeded();
    pl->setOsdDepth(7);
    EXPECT_FALSE(pl->layer()->needsLayout());
    pl->setOsdType(OSDType::sideBySide);
    pl->setOsdDepth(8);
    EXPECT_TRUE(pl->layer()->needsLayout());
    EXPECT_EQ(made[1]->osdType, OSDType::sideBySide);
    EXPECT_EQ(made[1]->osdDepth, 8);
    pl->layer()->setContentsScale(2);
    pl->updateContentsScale();
    EXPECT_EQ(made[0]->scale, 2);
    // The root's resize re-renders the overlays (through the unfixed container's bounds).
    const int before = made[0]->needsRender;
    pl->layer()->setBounds({0, 0, 800, 600});
    EXPECT_GT(made[0]->needsRender, before);
    pl->removeTrack(builtIn);
    EXPECT_FALSE(pl->subtitle()->trackOSD(builtIn));
}

TEST(PlayerLayer, TheCompositedImageShowsThePictureWhereTheVideoLayerIs) {
    auto pl = playerLayer({200, 100});
    pl->addTrack(videoTrack({100, 100}));
    pl->layout();
    EXPECT_EQ(pl->video()->videoLayer()->frame(), (Rect{50, 0, 100, 100}));
    // A bright picture handed to the display layer, shown at once.
    auto picture = videotest::grayBuffer(100, 100, 235);
    CMFormatDescriptionRef description;
    ASSERT_EQ(CMVideoFormatDescriptionCreateForImageBuffer(picture, &description), 0);
    CMSampleTimingInfo timing;
    timing.presentationTimeStamp = kCMTimeZero;
    CMSampleBufferRef sample;
    ASSERT_EQ(CMSampleBuffer::createForImageBuffer(picture, description, timing, &sample), 0);
    auto display = pl->video()->sampleBufferDisplayLayer();
    display->enqueue(sample);
    display->sampleBufferRenderer()->present();
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return display->contents() != nullptr; }, 5));
    Image image = LayerCompositor::composite(*pl->layer());
    ASSERT_EQ(image.pixelsWide(), 200);
    EXPECT_GT(image.pixel(100, 50).red8(), 240);  // the picture
    EXPECT_EQ(image.pixel(20, 50), Color::black());  // the bars beside it
    EXPECT_EQ(image.pixel(180, 50), Color::black());
}

}  // namespace

// An animated resize: the letter box keeps the ratios of its height to the screen at both ends and interpolates.
TEST(PlayerLayerLetterBox, ALiveResizeInterpolatesBetweenTheHeightsAtBothEnds) {
    auto measure = [](const std::shared_ptr<Track>&, const SubtitleStyle&, int lines, Size) {
        std::vector<Rect> rects;
        for (int i = 0; i < std::abs(lines); ++i) rects.push_back({0, 40.0 * i, 300, 40});
        return std::optional<std::vector<Rect>>(rects);
    };
    struct Case {
        Size to;
        bool prepared;
    } cases[] = {
        {{640, 480}, false},  // the current height
        {{640, 0}, false},    // no height
        {{320, 240}, true},   // shrinking
        {{1280, 960}, true},  // growing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to.height);
        auto pl = playerLayer({640, 480});
        pl->addTrack(videoTrack({1600, 900}));  // 640 × 360: a band of 120
        auto box = pl->letterBox();
        box->setLineMeasurer(measure);
        // Without a served track nothing is prepared.
        pl->prepareForResize(c.to);
        EXPECT_FALSE(box->liveResize());
        pl->setDrawsOSDsInLiveResize(true);
        auto served = Track::make(std::make_shared<FakeTrack>(MediaType::subtitle));  // the box holds it weakly
        box->setTrack(served);
        box->setSubtitleStyle(SubtitleStyle());
        pl->layout();
        const double before = box->height();
        EXPECT_EQ(before, 82);  // two 40-point lines: 80 > 60, plus 2
        pl->prepareForResize(c.to);
        EXPECT_EQ(box->liveResize().has_value(), c.prepared);
        EXPECT_FALSE(pl->drawsOSDsInLiveResize());  // overlays wait for the end of the resize
        if (!c.prepared) continue;
        const auto r = *box->liveResize();
        const double small = std::min(480.0, c.to.height), large = std::max(480.0, c.to.height);
        EXPECT_EQ(r.sh, small);
        EXPECT_EQ(r.base, large - small);
        // Both ends give the height computed for their size.
        EXPECT_NEAR(r.heightFor(480), before, 1e-9);
        // The stored sizes are those of the larger end.
        EXPECT_EQ(box->screenSize().height, large);
        EXPECT_GT(r.heightFor(large), 0);
        EXPECT_NEAR(r.heightFor((small + large) / 2), (small + large) / 2 * (r.sr + r.er) / 2, 1e-9);
    }
}
