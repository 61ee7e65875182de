// The touch bar's seek item as a model drawn into images.
#include "application/window/view/TouchBarSeekBar.h"
#include "application/window/view/tests/ViewTestSupport.h"
#include "platform/graphics/ImageContext.h"

namespace tavren::viewtests {
namespace {

using namespace platform;

std::shared_ptr<const Image> solid(Color color) {
    return std::make_shared<const Image>(Image::drawn({160, 90}, false, [color](GraphicsContext& c, const Rect& b) {
        c.setFillColor(color);
        c.fillRect(b);
    }));
}

TEST_F(PlayerViewTest, TouchBarLabelsAreWiderFromOneHourOnAndTheSliderSitsBetweenThem) {
    auto bar = TouchBarSeekBar::make({0, 0, 600, 30});
    auto slider = bar->seekSlider();
    slider->setDuration(3599);
    EXPECT_DOUBLE_EQ(bar->playTimeLabel()->frame().width(), 53);
    EXPECT_DOUBLE_EQ(bar->durationLabel()->frame().width(), 53);
    EXPECT_EQ(bar->playTimeLabel()->frame(), (Rect{0, 5, 53, 20}));
    EXPECT_DOUBLE_EQ(slider->frame().minX(), 53 + 6 - 35);
    EXPECT_DOUBLE_EQ(slider->frame().maxX(), 600 - 53 - 6 + 35);
    // The inherited range is wider by the time 35 points stand for.
    double m = 3599 * 35 / slider->bounds().width();
    EXPECT_NEAR(slider->minValue(), -m, 1e-9);
    EXPECT_NEAR(slider->maxValue(), 3599 + m, 1e-9);
    slider->setDuration(3600);
    EXPECT_DOUBLE_EQ(bar->playTimeLabel()->frame().width(), 76);
    slider->setDuration(0);
    EXPECT_EQ(slider->frame(), Rect{});
    EXPECT_TRUE(slider->knobLayer()->isHidden());
}

TEST_F(PlayerViewTest, TouchBarValueRangeWaitsForTheBarsLayoutWithoutRequeueing) {
    auto bar = TouchBarSeekBar::make({0, 0, 600, 0});
    auto slider = bar->seekSlider();
    slider->setDuration(100);
    EXPECT_TRUE(slider->needsValueRangeUpdate());
    // Nothing spins on the main queue while the bar has no height.
    EXPECT_EQ(DispatchQueue::drainMain(), 0u);
    EXPECT_EQ(DispatchQueue::drainMain(), 0u);
    bar->setFrame({0, 0, 600, 30});
    EXPECT_FALSE(slider->needsValueRangeUpdate());
    EXPECT_GT(slider->maxValue(), 100);
}

TEST_F(PlayerViewTest, TouchBarSlotsShowThumbnailsOrThePlaceholder) {
    auto bar = TouchBarSeekBar::make({0, 0, 600, 30});
    auto slider = bar->seekSlider();
    slider->setDuration(100);
    Rect barRect = slider->sliderCell()->barRectFlipped(false);
    EXPECT_DOUBLE_EQ(barRect.minX(), 35);
    EXPECT_DOUBLE_EQ(barRect.height(), 22);
    size_t expected = size_t(std::ceil(barRect.width() / 3));
    ASSERT_EQ(slider->slotLayers().size(), expected);
    EXPECT_EQ(slider->slotLayers()[1]->frame(), (Rect{38, barRect.minY(), 2, 22}));
    for (auto& s : slider->slotLayers()) {
        ASSERT_TRUE(s->image);
        EXPECT_EQ(s->image->size(), (Size{2, 22}));
    }
    // Each slot shows the last thumbnail earlier than its own start, the first slot the first thumbnail. The pictures
    // come as the document hands them to the touch bar's slider.
    std::shared_ptr<TouchBarThumbnailStrip> strip = slider;
    strip->setThumbnails({{Time(0), solid(Color::rgb(1, 0, 0))}, {Time(50), solid(Color::rgb(0, 0, 1))}});
    EXPECT_EQ(slider->slotLayers().front()->image->size(), (Size{160, 90}));
    Image picture = bar->renderImage(1);
    Color left = picture.pixel(int(barRect.minX() + slider->frame().minX() + 10), 15);
    Color right = picture.pixel(int(barRect.maxX() + slider->frame().minX() - 10), 15);
    EXPECT_GT(left.red, 0.8);
    EXPECT_GT(right.blue, 0.8);
}

TEST_F(PlayerViewTest, TouchBarPreviewStaysInsideAndTheTouchPhasesReachTheAction) {
    auto bar = TouchBarSeekBar::make({0, 0, 600, 30});
    auto slider = bar->seekSlider();
    slider->setDuration(100);
    slider->sliderCell()->barRectFlipped(false);
    std::vector<std::pair<ThumbnailSeekSlider::TouchState, double>> seen;
    auto target = std::make_shared<ActionObject>();
    target->addAction("seekTo:", [&](Object*) { seen.push_back({slider->touchState(), slider->doubleValue()}); });
    slider->setTarget(target);
    slider->touchesBegan(0);
    // A touch at the far left keeps the 70-point preview inside the slider.
    EXPECT_DOUBLE_EQ(slider->knobRect().width(), 70);
    EXPECT_GE(slider->knobRect().minX(), slider->bounds().minX());
    EXPECT_TRUE(slider->knobLayer()->image);  // the placeholder under the finger
    slider->touchesMoved(-5);  // below 0: sent as 0
    slider->touchesMoved(150);  // beyond the duration: sent as the duration
    slider->touchesCancelled(40);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].first, ThumbnailSeekSlider::TouchState::begin);
    EXPECT_EQ(seen[1], (std::pair{ThumbnailSeekSlider::TouchState::moved, 0.0}));
    EXPECT_EQ(seen[2], (std::pair{ThumbnailSeekSlider::TouchState::moved, 100.0}));
    EXPECT_EQ(seen[3].first, ThumbnailSeekSlider::TouchState::ended);
    EXPECT_EQ(slider->touchState(), ThumbnailSeekSlider::TouchState::none);
    // After the touch the knob is the thin playhead again, without a picture.
    EXPECT_DOUBLE_EQ(slider->knobRect().width(), 6);
    EXPECT_FALSE(slider->knobLayer()->image);
}

}  // namespace
}  // namespace tavren::viewtests
