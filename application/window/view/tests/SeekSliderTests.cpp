// The seek slider drawn on the recording context, its seekable locations, the merged ranges and the tool tip.
#include <cmath>

#include "application/window/view/SeekSlider.h"
#include "application/window/view/tests/ViewTestSupport.h"
#include "platform/appkit/Drawing.h"
#include "platform/graphics/RecordingContext.h"

namespace tavren::viewtests {
namespace {

using namespace platform;
using defaults::Key;
using Op = RecordingContext::Op;
using OpKind = RecordingContext::OpKind;

// The second number is a duration, not an end: range(10, 20) runs from 10 to 30.
TimeRange range(double s, double d) { return {Time(s), Time(d)}; }

// A range that starts no later than the end merged so far extends it to the larger end; a later
// start opens a new range. In the fourth case 5...15 carries 0...10 to 15, 14...20 starts before
// 15 and carries it to 20, and 30...31 stays apart. In the third case 11 lies past 10, so the gap
// survives. The inputs are sorted by start.
TEST(MergeTimeRanges, JoinsTouchingAndOverlappingRangesKeepingTheLaterEnd) {
    struct Case {
        std::vector<TimeRange> in, out;
    } cases[] = {
        // A range inside the previous one does not shorten it.
        {{range(0, 100), range(10, 20)}, {range(0, 100)}},
        {{range(0, 10), range(10, 10)}, {range(0, 20)}},
        {{range(0, 10), range(11, 9)}, {range(0, 10), range(11, 9)}},
        {{range(0, 10), range(5, 10), range(14, 6), range(30, 1)}, {range(0, 20), range(30, 1)}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(mergeTimeRanges(c.in), c.out);
}

// The slider maps values 0...100 onto 400 points, so one unit is 4 points and the value 25 lies at
// x 100. The x numbers in the tests follow from that scale. Tool tip checks work in window
// coordinates and add the slider's own x of 240.
struct SliderFixture : PlayerViewTest {
    std::shared_ptr<TestPlayerWindow> pw;
    std::shared_ptr<SeekSlider> slider;
    void SetUp() override {
        PlayerViewTest::SetUp();
        pw = TestPlayerWindow::make();
        slider = std::make_shared<SeekSlider>(Rect{240, 0, 400, 20});
        // The tool tip test measures this gap above the slider, so both numbers have to change
        // together.
        slider->toolTipView()->offsetFromSlider = 2;
        pw->view->addSubview(slider);
        slider->setMinValue(0);
        slider->setMaxValue(100);
        slider->applyTheme(Theme::dark, false);
        // Drawing depends on the application being active: an inactive one halves the alphas.
        // Activating here lets the tests start from full-strength colours.
        pw->platformWindow->makeKeyAndOrderFront();
        Application::shared()->activate();
        set(Key::showsChaptersInSeekSlider, true);
        set(Key::showsBookmarksInSeekSlider, true);
    }
    // Calls the cell directly instead of waiting for a window display pass, so the result reflects
    // the slider's state at the moment of the call. The context matches the slider's size, which
    // makes a full-width clip span 0...400.
    std::unique_ptr<RecordingContext> draw() {
        auto context = std::make_unique<RecordingContext>(Size{400, 20});
        slider->seekCell()->drawWithFrame(*context, slider->bounds(), *slider);
        return context;
    }
    // The filled paths, each with its clip's horizontal extent and its fill colour.
    struct Fill {
        // Clip and path are kept apart because the tests need both: the played, loaded and dimmed
        // parts are recognised by where their clip starts and ends, the marks, handles and knob by
        // the box of their path.
        double x0, x1;
        Color color;
        Rect box;
    };
    // Keeps the drawing order, so index 0 was painted first and back() last, on top. The values
    // are copied out, which lets callers pass a temporary context as in fills(*draw()).
    static std::vector<Fill> fills(const RecordingContext& c) {
        std::vector<Fill> out;
        for (const auto& op : c.opsOf(OpKind::fillPath))
            out.push_back({op.state.clipBoundingBox.minX(), op.state.clipBoundingBox.maxX(), op.state.fillColor,
                           op.path.boundingBox()});
        return out;
    }
};

// At both ends the knob keeps one point from the edge: 1...4 for the value 0, 396...399 for 100.
// Vertically it covers 3...17 and so overhangs the bar's 4...16 by one point on either side.
TEST_F(SliderFixture, TheKnobIsAThreePointBarInsideTheBounds) {
    auto cell = slider->seekCell();
    slider->setDoubleValue(0);
    Rect k = cell->knobRectFlipped(false);
    EXPECT_DOUBLE_EQ(k.minX(), 1);
    EXPECT_DOUBLE_EQ(k.maxX(), 4);
    EXPECT_DOUBLE_EQ(k.minY(), 3);
    EXPECT_DOUBLE_EQ(k.height(), 14);
    slider->setDoubleValue(100);
    k = cell->knobRectFlipped(false);
    EXPECT_DOUBLE_EQ(k.minX(), 400 - 4);
    EXPECT_DOUBLE_EQ(k.maxX(), 400 - 1);
    Rect bar = cell->barRectFlipped(false);
    EXPECT_EQ(bar, (Rect{0, 4, 400, 12}));
    // An empty range or a zero-width slider divides by nothing.
    slider->setMaxValue(0);
    // Minimum and maximum are now both 0, so the span that a value would be divided by is zero.
    k = cell->knobRectFlipped(false);
    EXPECT_TRUE(std::isfinite(k.minX()));
    EXPECT_EQ(slider->xForValue(50), 0);
    slider->setMaxValue(100);
    // With the maximum restored, the width alone is zero, and both conversions have to fall back
    // to 0.
    slider->setFrame({0, 0, 0, 20});
    EXPECT_EQ(slider->xForValue(50), 0);
    EXPECT_EQ(slider->valueForX(10), 0);
    EXPECT_TRUE(std::isfinite(cell->knobRectFlipped(false).minX()));
}

TEST_F(SliderFixture, ALoadedRangeStraddlingTheKnobStartsAtItsRightEdgeAndTheRestIsDimmed) {
    slider->setDoubleValue(25);  // knob at x 99...102
    // The two ranges lie at x 0...40 and 80...200. The knob cuts the second to 102...200, and the
    // first adds no fill between the played part and that one.
    slider->setLoadedRanges(mergeTimeRanges({range(0, 10), range(20, 30)}));
    auto f = fills(*draw());
    Color accent = SystemColor::controlAccentColor();
    // Played part, the loaded range from the knob's right edge, the dimmed tail; the first range lies left of the knob.
    ASSERT_GE(f.size(), 4u);
    EXPECT_EQ(f[0].color, accent);
    EXPECT_DOUBLE_EQ(f[0].x0, 0);
    EXPECT_DOUBLE_EQ(f[0].x1, 99);
    EXPECT_DOUBLE_EQ(f[1].x0, 102);
    EXPECT_DOUBLE_EQ(f[1].x1, 200);
    EXPECT_EQ(f[1].color, Color::white(1, 0.5));
    EXPECT_DOUBLE_EQ(f[2].x0, 200);
    EXPECT_DOUBLE_EQ(f[2].x1, 400);
    EXPECT_DOUBLE_EQ(f[2].color.alpha, 0.1);
    // The knob last: a rounded bar in the knob colour.
    EXPECT_EQ(f.back().box, slider->seekCell()->knobRectFlipped(false));
}

TEST_F(SliderFixture, ChaptersAndBookmarksAreMarkedAndTheInactiveWindowHalvesTheColours) {
    slider->setDoubleValue(50);
    slider->setLoadedRanges({range(0, 100)});
    // The marks are one point wide and start at x 40 (10 × 4) and 320 (80 × 4); the loop finds
    // them by that width and position.
    slider->setChapters({{Time(10), "One"}}, {{Time(10), "One"}});
    slider->setBookmarks({{Time(80), ""}});
    auto active = fills(*draw());
    bool chapter = false, bookmark = false;
    for (auto& fl : active) {
        if (fl.box.minX() == 40 && fl.box.width() == 1) chapter = fl.color == Color::whiteColor();
        if (fl.box.minX() == 320 && fl.box.width() == 1) bookmark = fl.color.alpha == 1;
    }
    EXPECT_TRUE(chapter);
    EXPECT_TRUE(bookmark);
    Application::shared()->deactivate();
    auto inactive = fills(*draw());
    // Reactivated before the checks, because the application object is shared and a failing ASSERT
    // would leave the test with it inactive.
    Application::shared()->activate();
    // Going inactive may change colours but not the number of fills; otherwise comparing first
    // with first and last with last would pair different parts.
    ASSERT_EQ(inactive.size(), active.size());
    EXPECT_DOUBLE_EQ(inactive[0].color.alpha, active[0].color.alpha / 2);
    for (auto& fl : inactive)
        if (fl.box.width() == 1) {
            EXPECT_DOUBLE_EQ(fl.color.alpha, 0.5);
        }
    EXPECT_DOUBLE_EQ(inactive.back().color.alpha, active.back().color.alpha / 2);
}

TEST_F(SliderFixture, TheRepeatRangeDrawsItsBoxAndHandlesAndBoundsTheSeekableLocations) {
    slider->setDoubleValue(30);
    // Start 20 and duration 40, so the range ends at 60.
    slider->setRepeatRange(range(20, 40));  // x 80...240
    // Without a repeat range this chapter would be marked at x 40; it is set here so that the loop
    // can notice a mark that should be absent.
    slider->setChapters({{Time(10), "One"}}, {});
    auto context = draw();
    auto f = fills(*context);
    // Dimmed before and after the range, the yellow box, two handles, the played and remaining parts, the knob.
    bool box = false;
    int handles = 0;
    // The box is 160 points wide, so it cannot be counted as one of the 6-point handles. The alpha
    // is compared with a tolerance because 0.7 has no exact binary form.
    for (auto& fl : f) {
        if (fl.box.width() == 1) ADD_FAILURE() << "a mark is drawn over a repeat range";
        if (std::abs(fl.color.alpha - 0.7) < 1e-9 && fl.box.minX() == 80 && fl.box.maxX() == 240) box = true;
        if (std::abs(fl.color.alpha - 0.7) < 1e-9 && fl.box.width() == 6) ++handles;
    }
    EXPECT_TRUE(box);
    EXPECT_EQ(handles, 2);
    EXPECT_EQ(context->opsOf(OpKind::strokePath).size() >= 3, true);
    // The range is half open: its start 20 is seekable, its end 60 is not.
    EXPECT_TRUE(slider->isSeekableTime(20));
    EXPECT_TRUE(slider->isSeekableTime(59.9));
    EXPECT_FALSE(slider->isSeekableTime(60));
    EXPECT_FALSE(slider->isSeekableTime(10));
    // Removing the repeat range does not open up the whole bar; a time then has to lie in one of
    // the seekable ranges.
    slider->setRepeatRange(std::nullopt);
    EXPECT_FALSE(slider->isSeekableTime(10));  // no seekable ranges known
    slider->setSeekableRanges({range(0, 50)});
    EXPECT_TRUE(slider->isSeekableTime(10));
    EXPECT_FALSE(slider->isSeekableTime(70));
}

TEST_F(SliderFixture, AnEmptyRangeDrawsTheWholeBarDimmedAndNoKnob) {
    slider->setMaxValue(0);
    auto f = fills(*draw());
    // The exact count is what shows that the knob is missing, since it would be a second fill.
    ASSERT_EQ(f.size(), 1u);
    EXPECT_DOUBLE_EQ(f[0].color.alpha, 0.1);
    EXPECT_DOUBLE_EQ(f[0].x1 - f[0].x0, 400);
}

TEST_F(SliderFixture, ClicksOutsideTheSeekableRangesAreIgnored) {
    std::vector<double> sent;
    auto target = std::make_shared<ActionObject>();
    // The sender is cast without a check, so this action must be sent by a Slider.
    target->addAction("seekTo:", [&](Object* sender) { sent.push_back(static_cast<Slider*>(sender)->doubleValue()); });
    slider->setTarget(target);
    slider->setAction("seekTo:");
    slider->setSeekableRanges({range(0, 50)});
    // Mouse events carry window coordinates, hence the conversion to a null view. At 4 points a
    // unit x 100 is inside 0...50 and x 300 is beyond it.
    Point inside = slider->convertPointToView({100, 10}, nullptr);   // t = 25
    Point outside = slider->convertPointToView({300, 10}, nullptr);  // t = 75
    slider->mouseDown(Event::mouse(EventType::leftMouseDown, outside, 0, 1, pw->platformWindow));
    slider->mouseUp(Event::mouse(EventType::leftMouseUp, outside, 0, 1, pw->platformWindow));
    EXPECT_TRUE(sent.empty());
    // This release has no press before it, so the release by itself must send the action.
    slider->mouseUp(Event::mouse(EventType::leftMouseUp, inside, 0, 1, pw->platformWindow));
    ASSERT_FALSE(sent.empty());
}

TEST_F(SliderFixture, TheToolTipFitsItsThumbnailAndStaysTwoPointsInside) {
    // A ratio of 0 keeps the image's own: 64 × 1920 / 1080 = 113.8. The room of 1000 does not
    // limit it.
    Size wide = SeekSliderToolTipView::fittedThumbnailSize({1920, 1080}, 0, false, 64, 1000);
    EXPECT_NEAR(wide.width, 113.8, 0.05);
    EXPECT_DOUBLE_EQ(wide.height, 64);
    // A quarter turn makes it tall: at most 64 wide and no higher than the room above the slider.
    Size tall = SeekSliderToolTipView::fittedThumbnailSize({1920, 1080}, 0, true, 64, 100);
    // At 64 wide the turned picture would be 113.8 high; the room of 100 limits it, so the width
    // shrinks to about 56 to keep the proportions.
    EXPECT_LE(tall.width, 64);
    EXPECT_LE(tall.height, 100);
    EXPECT_NEAR(tall.height / tall.width, 1920.0 / 1080, 0.01);
    // A display ratio overrides the image's own.
    Size anamorphic = SeekSliderToolTipView::fittedThumbnailSize({720, 576}, 16.0 / 9, false, 64, 1000);
    // The pixels alone, 720 / 576 = 1.25, would give a width of 80.
    EXPECT_NEAR(anamorphic.width, 113.8, 0.05);

    auto tip = slider->toolTipView();
    // Being a subview of the content view puts the tip's frame in the space that the converted
    // points are compared with.
    ASSERT_EQ(tip->superview(), pw->platformWindow->contentView());
    tip->setChapters({{Time(0), ""}, {Time(50), "Second"}});
    tip->update(slider->convertPointToView({0.5, 10}, nullptr));
    // The tip is centred on the pointer at window x 240.5 unless that would bring its left edge
    // below 2.
    EXPECT_DOUBLE_EQ(tip->frame().minX(), 240 + 0.5 - std::round(tip->frame().width() / 2) < 2
                                              ? 2
                                              : std::round(240.5 - tip->frame().width() / 2));
    EXPECT_NE(tip->text().find("00:00"), std::string::npos);
    // The pointer is at window x 639, where a centred tip would run past the right margin, so its
    // right edge is pinned instead.
    tip->update(slider->convertPointToView({399, 10}, nullptr));
    auto content = pw->platformWindow->contentView()->bounds();
    EXPECT_DOUBLE_EQ(tip->frame().maxX(), content.maxX() - 2);
    // The tool tip stands 2 points above the slider.
    EXPECT_DOUBLE_EQ(tip->frame().minY(), slider->convertRectToView(slider->bounds(), nullptr).maxY() + 2);
    // A thumbnail nearest before the time, wider than the text: the text box is centred over it.
    auto picture = std::make_shared<const Image>(Image::drawn({1920, 1080}, false, [](GraphicsContext&, const Rect&) {}));
    tip->setThumbnails({{Time(10), picture}});
    tip->update(slider->convertPointToView({20, 10}, nullptr));  // t = 5: before the first thumbnail
    EXPECT_FALSE(tip->thumbnail());
    // The thumbnail at 10 serves later times too, as no newer one precedes 50.
    tip->update(slider->convertPointToView({200, 10}, nullptr));  // t = 50
    ASSERT_TRUE(tip->thumbnail());
    EXPECT_NEAR(tip->thumbnailBox().width(), 113.8, 0.05);
    // The boxes are in the tip's own coordinates, so the picture starts at 0. The height of 64
    // checked below equals the picture's, so the text adds nothing to it.
    EXPECT_DOUBLE_EQ(tip->thumbnailBox().minX(), 0);
    EXPECT_NEAR(tip->timeBox().midX(), tip->thumbnailBox().midX(), 0.01);
    EXPECT_DOUBLE_EQ(tip->frame().height(), 64);
    // Outside the slider's width nothing changes.
    Rect before = tip->frame();
    // This is window x 220, left of the slider's edge at 240.
    tip->update(slider->convertPointToView({-20, 10}, nullptr));
    EXPECT_EQ(tip->frame(), before);
}

// The document hands the slider its thumbnails through the marks interface; they reach the tool tip.
TEST_F(SliderFixture, ThumbnailsHandedToTheSliderReachItsToolTip) {
    auto picture = std::make_shared<const Image>(Image::bitmap(113, 64));
    // Calling through the interface reference checks the path the document uses, not a method of
    // the slider's own.
    SeekSliderMarks& marks = *slider;
    marks.setThumbnails({{Time(10), picture}, {Time(20), picture}});
    ASSERT_EQ(slider->toolTipView()->thumbnails().size(), 2u);
    EXPECT_EQ(slider->toolTipView()->thumbnails()[1].time.seconds, 20);
    // A new list replaces the old one, so an empty list clears the thumbnails instead of adding
    // nothing.
    marks.setThumbnails({});
    EXPECT_TRUE(slider->toolTipView()->thumbnails().empty());
}

}  // namespace
}  // namespace tavren::viewtests
