// The player layer's overlays as the product makes them: track overlays drawn on their render queue, the subtitle and
// user parts filing and stacking them, user messages, and the layer tree composited to an image.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>

#include "application/engine/video/PlayerLayer.h"
#include "application/subtitles/model/SubtitleTrack.h"
#include "application/wiring/LetterBoxLineMeasurer.h"
#include "application/wiring/ProductWiring.h"
#include "application/wiring/SubtitleOverlay.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/PreferredLanguages.h"
#include "platform/foundation/StringEncoding.h"
#include "platform/graphics/TextAttributes.h"
#include "platform/quartzcore/LayerCompositor.h"

using namespace tavren;
using platform::DispatchQueue;
using V = SubtitleOSDLocation::Vertical;

namespace {

std::shared_ptr<Track> textTrack(std::vector<std::tuple<double, double, std::string>> cues,
                                 const std::string& codec = "subrip", Size natural = {640, 480}) {
    auto track = SubtitleTrack::make();
    track->setCodec(Codec(codec));
    track->setNaturalSize(natural);
    for (auto& [start, duration, text] : cues)
        track->addSubtitle(Subtitle::text(TimeRange{Time(start), Time(duration)}, AttributedString::fromUtf8(text)));
    return Track::make(track);
}

// A renderer whose picture depends on the time: each draw gives one shot whose width tells the request's time.
class TimedRenderer : public SubtitleRenderer {
public:
    std::shared_ptr<Track> track() const override { return track_; }
    void attachTrack(const std::shared_ptr<Track>& track) override { track_ = track; }
    void detachTrack() override { track_.reset(); }
    Size frameSize() const override { return frame_; }
    void setFrameSize(Size size) override { frame_ = size; }
    Size screenSize() const override { return screen_; }
    void setScreenSize(Size size) override { screen_ = size; }
    Size screenMargin() const override { return margin_; }
    void setScreenMargin(Size size) override { margin_ = size; }
    double contentsScale() const override { return 1; }
    void setContentsScale(double) override {}
    SubtitleStyle subtitleStyle() const override { return style_; }
    void setSubtitleStyle(const SubtitleStyle& style) override { style_ = style; }
    bool rendersIndexedSubtitles() const override { return false; }
    std::optional<std::vector<SubtitleShot>> render(const IndexSet&, Time time) override {
        {
            std::unique_lock<std::mutex> lock(mutex);
            ++entered;
            cv.notify_all();
            cv.wait(lock, [&] { return !blocked; });
        }
        ++draws;
        SubtitleShot shot;
        const int width = 10 + static_cast<int>(std::lround(time.seconds * 10));
        shot.image = platform::Image::bitmap(width, 10);
        shot.baseSize = screen_;
        shot.alignmentRect = {0, 0, double(width), 10};
        return std::vector<SubtitleShot>{shot};
    }
    void block(bool on) {
        std::lock_guard<std::mutex> lock(mutex);
        blocked = on;
        cv.notify_all();
    }

    // Waits until `count` draws have begun.
    void waitEntered(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return entered >= count; });
    }

    std::atomic<int> draws{0};
    int entered = 0;
    std::mutex mutex;
    std::condition_variable cv;
    bool blocked = false;

private:
    std::shared_ptr<Track> track_;
    Size frame_, screen_, margin_;
    SubtitleStyle style_;
};

class Overlays : public ::testing::Test {
protected:
    void SetUp() override {
        DispatchQueue::setMainThread();
        installProductWiring();
        pl = PlayerLayer::make();
        pl->layer()->setBounds({0, 0, 640, 480});
        equipPlayerLayer(*pl);
    }
    void TearDown() override {
        for (auto& [track, osd] : std::vector(pl->subtitle()->trackOSDs()))
            if (auto o = std::dynamic_pointer_cast<SubtitleOverlay>(osd)) o->waitForRenderQueue();
        DispatchQueue::drainMain();
        pl.reset();
        DispatchQueue::drainMain();
    }
    std::shared_ptr<SubtitleOverlay> overlayOf(const std::shared_ptr<Track>& track) {
        return std::dynamic_pointer_cast<SubtitleOverlay>(pl->subtitle()->trackOSD(track));
    }
    // Sends a subtitle change as the player does and waits for its result on the main queue.
    void change(const std::shared_ptr<Track>& track, std::set<int> indexes, double time) {
        pl->subtitlesDidChange(indexes, true, track, time);
        overlayOf(track)->waitForRenderQueue();
        DispatchQueue::drainMain();
    }
    static bool inList(const std::vector<PlayerLayer::SubtitleOSDPtr>& list, const PlayerLayer::SubtitleOSDPtr& osd) {
        return std::find(list.begin(), list.end(), osd) != list.end();
    }
    // Pixels that are not the root's black in a rectangle of the composited tree (y up).
    int litPixels(const platform::Image& image, platform::Rect r) {
        int lit = 0;
        const int h = image.pixelsHigh();
        for (int y = int(r.minY()); y < int(r.maxY()); ++y)
            for (int x = int(r.minX()); x < int(r.maxX()); ++x) {
                auto c = image.pixel(x, h - 1 - y);
                lit += (c.red + c.green + c.blue) > 0.3;
            }
        return lit;
    }

    std::shared_ptr<PlayerLayer> pl;
};

}  // namespace

TEST_F(Overlays, ATimeDependentRendererDrawsOnlyWithinItsWindows) {
    auto renderer = std::make_shared<TimedRenderer>();
    pl->subtitle()->setOverlayFactory([renderer](PlayerLayer& owner, const std::shared_ptr<Track>& track) {
        return std::static_pointer_cast<PlayerLayer::SubtitleOSD>(SubtitleOverlay::make(owner, track, renderer));
    });
    auto track = textTrack({{0, 100, "x"}});
    pl->addTrack(track);
    auto overlay = overlayOf(track);
    ASSERT_TRUE(overlay);
    EXPECT_FALSE(overlay->rendererIsStatic());
    struct Case {
        double requested, latestWhenDrawn, latestWhenShown;
        bool drawn, shown;
    } cases[] = {
        {10.0, 10.1, 10.2, true, true},
        {20.0, 20.3, 20.3, false, false},   // 0.25 s late when its turn came: skipped
        {30.0, 29.0, 29.0, false, false},   // a backward seek in between: skipped
        {40.0, 40.2, 40.6, true, false},    // drawn, but 0.5 s old when it reached the layers: discarded
    };
    double shownTime = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        const int before = renderer->draws.load();
        renderer->block(true);
        pl->subtitle()->setTime(c.requested - 5);
        const int enteredBefore = renderer->entered;
        overlay->render(c.requested - 5);  // holds the queue while the request below waits behind it
        renderer->waitEntered(enteredBefore + 1);
        pl->subtitle()->setTime(c.requested);
        overlay->render(c.requested);
        pl->subtitle()->setTime(c.latestWhenDrawn);
        renderer->block(false);
        overlay->waitForRenderQueue();
        EXPECT_EQ(renderer->draws.load() - before, c.drawn ? 2 : 1);
        pl->subtitle()->setTime(c.latestWhenShown);
        DispatchQueue::drainMain();
        if (c.shown) shownTime = c.requested;
        // The layers show the last result that survived, whatever came after.
        const auto& shots = overlay->unfixedShots().shotLayers();
        ASSERT_EQ(shots.size(), 1u);
        EXPECT_EQ(shots[0].shot.image.pixelsWide(), 10 + std::lround(shownTime * 10));
    }
}

TEST_F(Overlays, NothingIsDrawnBeforeTheFirstTimeAndTheBuiltInRendererDropsEndedSubtitles) {
    auto track = textTrack({{1.0, 1.0, "Hello"}, {2.0, 1.0, "World"}});
    pl->addTrack(track);
    auto overlay = overlayOf(track);
    ASSERT_TRUE(overlay);
    EXPECT_TRUE(std::isnan(pl->subtitle()->time()));
    overlay->setIndexes({0});
    overlay->setNeedsRender(true);  // before any time update: nothing
    overlay->waitForRenderQueue();
    DispatchQueue::drainMain();
    EXPECT_TRUE(overlay->unfixedShots().shotLayers().empty());

    change(track, {0}, 1.5);
    EXPECT_EQ(overlay->unfixedShots().shotLayers().size(), 1u);
    // A request for a subtitle that has ended by the time the queue runs it draws without it.
    overlay->setIndexes({0, 1});
    pl->subtitle()->setTime(2.5);  // the player moved on before the queue took the request of 1.9
    overlay->render(1.9);
    overlay->waitForRenderQueue();
    DispatchQueue::drainMain();
    ASSERT_EQ(overlay->unfixedShots().shotLayers().size(), 1u);
    EXPECT_EQ(overlay->unfixedShots().shotLayers()[0].shot.timeRange->start.seconds, 2.0);

    // A disabled overlay empties its layers on its next render.
    overlay->setEnabled(false);
    change(track, {1}, 2.5);
    EXPECT_TRUE(overlay->unfixedShots().shotLayers().empty());

    // When the last overlay goes, the time is unknown again.
    pl->removeTrack(track);
    EXPECT_TRUE(std::isnan(pl->subtitle()->time()));
}

TEST_F(Overlays, TracksAreFiledByLocationAndBitmapOrScriptTracksStayOutside) {
    struct Case {
        int lineCount;
        const char* codec;
        const char* list;  // "upper", "lower" or "none"
    } cases[] = {{-1, "subrip", "upper"}, {0, "subrip", "lower"}, {2, "subrip", "lower"},
                 {-1, "ass", "none"},     {2, "pgs", "none"},     {2, "vobsub", "none"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.lineCount));
        pl->setLetterBoxLineCount(c.lineCount);
        auto track = textTrack({{0, 1, "x"}}, c.codec);
        pl->addTrack(track);
        auto osd = pl->subtitle()->trackOSD(track);
        ASSERT_TRUE(osd);
        EXPECT_EQ(inList(pl->subtitle()->upperOSDs(), osd), std::string(c.list) == "upper");
        EXPECT_EQ(inList(pl->subtitle()->lowerOSDs(), osd), std::string(c.list) == "lower");
        if (std::string(c.list) != "none") {
            EXPECT_EQ(osd->location().vertical, c.lineCount < 0 ? V::upperLetterBox : V::lowerLetterBox);
        }
        // The letter box serves the first upper overlay in the upper band for counts up to 0, the first lower one
        // in the lower band for positive counts; a track outside the lists serves none.
        const bool served = std::string(c.list) == (c.lineCount > 0 ? "lower" : "upper");
        EXPECT_EQ(pl->letterBox()->track() == track, served);
        pl->removeTrack(track);
    }

    // Moving to the centre keeps the list; to the top of the screen moves it up.
    pl->setLetterBoxLineCount(2);
    auto track = textTrack({{0, 1, "x"}});
    pl->addTrack(track);
    auto overlay = overlayOf(track);
    overlay->setLocation({SubtitleOSDLocation::Horizontal::videoCenter, V::videoCenter});
    EXPECT_TRUE(inList(pl->subtitle()->lowerOSDs(), overlay));
    overlay->setLocation({SubtitleOSDLocation::Horizontal::videoCenter, V::screenTop});
    EXPECT_TRUE(inList(pl->subtitle()->upperOSDs(), overlay));
    overlay->setLocation({SubtitleOSDLocation::Horizontal::videoCenter, V::videoCenter});
    EXPECT_TRUE(inList(pl->subtitle()->upperOSDs(), overlay));
}

TEST_F(Overlays, MarginsAndStacking) {
    pl->layer()->setBounds({0, 0, 1280, 720});
    auto first = textTrack({{0, 10, "First line"}});
    auto second = textTrack({{0, 10, "Second line"}});
    pl->addTrack(first);
    pl->addTrack(second);
    auto a = overlayOf(first);
    Size size, margin;
    a->screenGeometry(&size, &margin);
    EXPECT_EQ(size, (Size{1280, 720}));
    EXPECT_EQ(margin, (Size{13, 36}));
    a->setMarginMin({20, 20});
    a->screenGeometry(&size, &margin);
    EXPECT_EQ(margin, (Size{20, 36}));

    // Two lower overlays stack: the second sits above the first.
    change(first, {0}, 1);
    change(second, {0}, 1);
    pl->layout();
    auto b = overlayOf(second);
    ASSERT_EQ(a->unfixedShots().shotLayers().size(), 1u);
    ASSERT_EQ(b->unfixedShots().shotLayers().size(), 1u);
    const auto fa = a->unfixedShots().shotLayers()[0].frame, fb = b->unfixedShots().shotLayers()[0].frame;
    EXPECT_GE(fb.minY(), fa.minY() + 1);

    // Two user overlays at the same place do not push each other.
    auto u1 = UserOverlay::show(*pl);
    auto u2 = UserOverlay::show(*pl);
    u1->setAttributedString(AttributedString::fromUtf8("One"));
    u2->setAttributedString(AttributedString::fromUtf8("Two"));
    pl->layout();
    ASSERT_EQ(u1->unfixedShots().shotLayers().size(), 1u);
    ASSERT_EQ(u2->unfixedShots().shotLayers().size(), 1u);
    EXPECT_EQ(u1->unfixedShots().shotLayers()[0].frame.minY(), u2->unfixedShots().shotLayers()[0].frame.minY());
    EXPECT_FALSE(pl->user()->addOSD(u1));  // already there
}

TEST_F(Overlays, AUserMessageIsDrawnAtItsPlace) {
    auto message = UserOverlay::show(*pl);
    EXPECT_FALSE(message->attributedString());
    auto blank = platform::LayerCompositor::composite(*pl->layer());
    EXPECT_EQ(litPixels(blank, {0, 0, 640, 480}), 0);

    message->setAttributedString(AttributedString::fromUtf8("Volume 50%"));
    ASSERT_TRUE(message->attributedString());
    // A user overlay's track has no natural size: the renderer keeps a real frame.
    const Size frame = message->renderer()->frameSize();
    EXPECT_TRUE(std::isfinite(frame.width) && frame.width > 0);
    auto shown = platform::LayerCompositor::composite(*pl->layer());
    // Bottom centre, above the margin, and nowhere else.
    EXPECT_GT(litPixels(shown, {160, 0, 320, 120}), 20);
    EXPECT_EQ(litPixels(shown, {0, 240, 640, 240}), 0);
    EXPECT_EQ(litPixels(shown, {0, 0, 640, 4}), 0);

    // At the top of the screen instead.
    message->setLocation({SubtitleOSDLocation::Horizontal::videoCenter, V::screenTop});
    pl->layout();
    shown = platform::LayerCompositor::composite(*pl->layer());
    EXPECT_GT(litPixels(shown, {160, 360, 320, 120}), 20);
    EXPECT_EQ(litPixels(shown, {0, 0, 640, 240}), 0);

    // Cleared: nothing left, at once.
    message->setAttributedString(std::nullopt);
    EXPECT_FALSE(message->attributedString());
    shown = platform::LayerCompositor::composite(*pl->layer());
    EXPECT_EQ(litPixels(shown, {0, 0, 640, 480}), 0);
}

TEST_F(Overlays, HidingAPartDisablesItsOverlaysAndShowingItDrawsThemAgain) {
    auto track = textTrack({{0, 10, "Shown"}});
    pl->addTrack(track);
    auto overlay = overlayOf(track);
    change(track, {0}, 1);
    ASSERT_EQ(overlay->unfixedShots().shotLayers().size(), 1u);

    pl->subtitle()->setIsHidden(true);
    EXPECT_TRUE(pl->subtitle()->isHidden());
    EXPECT_TRUE(pl->subtitle()->unfixedContainer()->isHidden());
    EXPECT_FALSE(overlay->isEnabled());
    change(track, {0}, 2);
    EXPECT_TRUE(overlay->unfixedShots().shotLayers().empty());
    // A track added while hidden starts disabled.
    auto later = textTrack({{0, 10, "Later"}});
    pl->addTrack(later);
    EXPECT_FALSE(overlayOf(later)->isEnabled());
    pl->removeTrack(later);

    pl->subtitle()->setIsHidden(false);
    EXPECT_TRUE(overlay->isEnabled());
    overlay->waitForRenderQueue();
    DispatchQueue::drainMain();
    EXPECT_EQ(overlay->unfixedShots().shotLayers().size(), 1u);  // drawn again for the part's time

    auto message = UserOverlay::show(*pl);
    message->setAttributedString(AttributedString::fromUtf8("Paused"));
    ASSERT_EQ(message->unfixedShots().shotLayers().size(), 1u);
    pl->user()->setIsHidden(true);
    EXPECT_TRUE(pl->user()->container()->isHidden());
    EXPECT_FALSE(message->isEnabled());
    message->setNeedsRender(false);
    EXPECT_TRUE(message->unfixedShots().shotLayers().empty());
    pl->user()->setIsHidden(false);
    EXPECT_TRUE(message->isEnabled());
    EXPECT_EQ(message->unfixedShots().shotLayers().size(), 1u);
}

TEST_F(Overlays, NewTrackOverlaysTakeTheSubtitlePartsMargin) {
    pl->layer()->setBounds({0, 0, 1280, 720});
    auto before = textTrack({{0, 10, "Before"}});
    pl->addTrack(before);
    pl->subtitle()->setMargin({2, 10});
    auto after = textTrack({{0, 10, "After"}});
    pl->addTrack(after);
    Size size, margin;
    overlayOf(before)->screenGeometry(&size, &margin);
    EXPECT_EQ(margin, (Size{13, 36}));  // (1, 5) percent: the part's own start
    overlayOf(after)->screenGeometry(&size, &margin);
    EXPECT_EQ(margin, (Size{26, 72}));
    EXPECT_EQ(overlayOf(after)->margin(), (Size{2, 10}));

    // The margin reaches the placement: the lower overlay's shot sits 72 points above the video's bottom.
    pl->removeTrack(before);
    change(after, {0}, 1);
    pl->layout();
    ASSERT_EQ(overlayOf(after)->unfixedShots().shotLayers().size(), 1u);
    const auto& shot = overlayOf(after)->unfixedShots().shotLayers()[0];
    EXPECT_NEAR(shot.frame.minY() + shot.shot.alignmentRect.minY(), 72, 1);
}

// A side-by-side film with its depth chosen before a subtitle track is shown: the track's overlay, made later, takes
// the layer's stereo state and draws each line twice, the second copy shifted by the depth; a user message likewise.
TEST_F(Overlays, ALaterTrackOfAStereoFilmIsDrawnTwiceAtTheChosenDepth) {
    pl->setOsdType(OSDType::sideBySide);
    pl->setOsdDepth(12);
    auto track = textTrack({{0, 10, "Later"}});
    pl->addTrack(track);
    change(track, {0}, 1);
    pl->layout();
    const auto& shots = overlayOf(track)->unfixedShots();
    EXPECT_EQ(shots.osdType(), OSDType::sideBySide);
    EXPECT_EQ(shots.osdDepth(), 12);
    ASSERT_EQ(shots.shotLayers().size(), 1u);
    const auto& layer = shots.shotLayers()[0];
    ASSERT_TRUE(layer.duplicate) << "the line is drawn once";
    EXPECT_NEAR(layer.duplicate->minX(), shots.bounds().width() * 0.5 - 12, 1e-9);

    // The depth changed later reaches the overlay already made.
    pl->setOsdDepth(6);
    EXPECT_EQ(overlayOf(track)->unfixedShots().osdDepth(), 6);
}

TEST_F(Overlays, ReplacedShotsFadeOnlyWhenThePlayerLayerFadesOutsideALiveResizeAndNeverForScripts) {
    struct Case {
        bool fades, drawsInLiveResize;
        const char* codec;
        bool fadeExpected;
    } cases[] = {{true, true, "subrip", true},  {false, true, "subrip", false}, {true, false, "subrip", false},
                 {true, true, "ass", false},    {true, true, "pgs", true},      {false, false, "ass", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + (c.fades ? " fading" : " not fading") +
                     (c.drawsInLiveResize ? "" : ", live resize"));
        pl->setFadesInOutOSDs(c.fades);
        pl->setDrawsOSDsInLiveResize(c.drawsInLiveResize);
        auto track = textTrack({{0, 10, "Faded"}}, c.codec);
        pl->addTrack(track);
        auto overlay = overlayOf(track);
        ASSERT_TRUE(overlay);
        EXPECT_EQ(overlay->isAnimatable(), std::string(c.codec) != "ass");
        overlay->fixedLayer()->removeAllAnimations();
        overlay->unfixedLayer()->removeAllAnimations();
        change(track, {0}, 1);
        for (const auto& carrier : {overlay->fixedLayer(), overlay->unfixedLayer()}) {
            bool faded = false, moved = false;
            for (const auto& animation : carrier->animations()) {
                faded |= animation.key == "sublayers";
                moved |= animation.key != "sublayers";
            }
            EXPECT_EQ(faded, c.fadeExpected);
            EXPECT_FALSE(moved);  // nothing but the shot change animates
        }
        pl->removeTrack(track);
        overlay->waitForRenderQueue();
        DispatchQueue::drainMain();
    }

    // A user message fades in and out the same way.
    pl->setFadesInOutOSDs(true);
    pl->setDrawsOSDsInLiveResize(true);
    auto message = UserOverlay::show(*pl);
    message->unfixedLayer()->removeAllAnimations();
    message->setAttributedString(AttributedString::fromUtf8("Volume 50%"));
    ASSERT_FALSE(message->unfixedLayer()->animations().empty());
    EXPECT_EQ(message->unfixedLayer()->animations().front().key, "sublayers");
    pl->setFadesInOutOSDs(false);
    message->unfixedLayer()->removeAllAnimations();
    message->setAttributedString(std::nullopt);
    EXPECT_TRUE(message->unfixedLayer()->animations().empty());
}

TEST(LetterBoxLines, ARightToLeftTrackIsMeasuredRightToLeftOnALeftToRightSystem) {
    struct Case {
        const char* language;
        std::optional<uint64_t> encoding;
        bool rightToLeft;
    } cases[] = {{"en-US", uint64_t(platform::StringEncoding::windowsHebrew), true},
                 {"en-US", uint64_t(platform::StringEncoding::windowsArabic), true},
                 {"en-US", uint64_t(platform::StringEncoding::utf8), false},
                 {"en-US", std::nullopt, false},
                 {"he-IL", uint64_t(platform::StringEncoding::windowsHebrew), false}};  // the system reads that way
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + (c.encoding ? " encoding " + std::to_string(*c.encoding) : " none"));
        platform::setPreferredLanguagesProvider([language = std::string(c.language)] {
            return std::vector<std::string>{language};
        });
        auto text = letterBoxLinesText(u"\u05E9\u05DC\u05D5\u05DD, world", 2, SubtitleStyle(), {1280, 720},
                                       c.encoding);
        EXPECT_EQ(text.string(), u"\u05E9\u05DC\u05D5\u05DD, world\n\u05E9\u05DC\u05D5\u05DD, world");
        int rtl = 0, other = 0;
        text.enumerateAttribute(platform::TextAttribute::paragraphStyle, text.fullRange(),
                                [&](const platform::AttributeValue* v, platform::TextRange, bool&) {
                                    const auto* style = v ? v->get<platform::ParagraphStyle>() : nullptr;
                                    if (style && style->baseWritingDirection == platform::WritingDirection::rightToLeft)
                                        ++rtl;
                                    else
                                        ++other;
                                });
        EXPECT_EQ(rtl > 0 && other == 0, c.rightToLeft);
        EXPECT_EQ(rtl == 0, !c.rightToLeft);
    }
    platform::setPreferredLanguagesProvider({});
}
