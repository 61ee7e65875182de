#include "application/subtitles/model/SubtitleLayer.h"

#include <gtest/gtest.h>

using namespace tavren;
using H = SubtitleOSDLocation::Horizontal;
using V = SubtitleOSDLocation::Vertical;

namespace {

// A letter box that gives a fixed height for the lines of any shot.
struct FixedLetterBox : SubtitleLayer::LetterBox {
    double leading = 0, trailing = 0;
    bool live = false;
    double leadingLinesHeight(const std::vector<Rect>&, double scale) const override { return leading * scale; }
    double trailingLinesHeight(const std::vector<Rect>&, double scale) const override { return trailing * scale; }
    bool isLiveResizing() const override { return live; }
};

// A shot whose picture is `size` with the aligned text at `aligned` inside it, drawn for `base`.
SubtitleShot shot(Size size, Rect aligned, Size base, std::optional<Point> position = std::nullopt) {
    SubtitleShot s;
    s.image = Image::bitmap(int(size.width), int(size.height));
    s.alignmentRect = aligned;
    s.baseSize = base;
    s.lineRects = std::vector<Rect>{Rect{0, 0, aligned.width(), aligned.height()}};
    s.position = position;
    return s;
}

const Rect bounds{0, 0, 1000, 800};
const Rect video{0, 100, 1000, 500};  // y 100...600

}  // namespace

TEST(SubtitleLayer, PlacesUnpositionedShotsByTheLocation) {
    struct Case {
        const char* name;
        H h;
        V v;
        FixedLetterBox box;
        Rect expected;  // the whole picture's frame
    };
    // The picture is 120 × 50 with the text at (10, 5, 100, 40): 10 left, 5 below, 10 right, 5 above.
    const Size margin{20, 20};
    FixedLetterBox none;
    FixedLetterBox thirty;
    thirty.leading = thirty.trailing = 30;
    FixedLetterBox live = thirty;
    live.live = true;
    const Case cases[] = {
        {"screen left / screen top", H::screenLeft, V::screenTop, none, {20 - 10, 800 - 40 - 20 - 5, 120, 50}},
        {"video left / video top", H::videoLeft, V::videoTop, none, {10, 600 - 40 - 20 - 5, 120, 50}},
        {"video center / video center", H::videoCenter, V::videoCenter, none, {450 - 10, 100 + 230 - 5, 120, 50}},
        {"video right / video bottom", H::videoRight, V::videoBottom, none, {1000 - 100 - 20 - 10, 120 - 5, 120, 50}},
        {"screen right / screen bottom", H::screenRight, V::screenBottom, none, {880 - 10, 20 - 5, 120, 50}},
        {"upper letter box without room is video top", H::videoCenter, V::upperLetterBox, none, {440, 535, 120, 50}},
        {"upper letter box", H::videoCenter, V::upperLetterBox, thirty, {440, 600 + 30 - 40 - 5, 120, 50}},
        {"lower letter box without room is video bottom", H::videoCenter, V::lowerLetterBox, none, {440, 115, 120, 50}},
        {"lower letter box", H::videoCenter, V::lowerLetterBox, thirty, {440, 100 - 30 - 5, 120, 50}},
        // During a live resize the text stays inside the screen, short of the margin.
        {"upper letter box, live", H::videoCenter, V::upperLetterBox, live, {440, 630 - 40 - 5, 120, 50}},
        {"lower letter box, live", H::videoCenter, V::lowerLetterBox, live, {440, 70 - 5, 120, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SubtitleLayer layer;
        layer.setBounds(bounds);
        layer.setShots({shot({120, 50}, {10, 5, 100, 40}, {1000, 800})});
        double edge = -1;
        layer.layout({c.h, c.v}, c.box, edge, video, {1000, 800}, margin);
        EXPECT_EQ(layer.shotLayers()[0].frame, c.expected);
    }
}

TEST(SubtitleLayer, ShotsStackOnTheRunningEdge) {
    FixedLetterBox box;
    SubtitleLayer first, second, upper;
    for (auto* layer : {&first, &second, &upper}) layer->setBounds(bounds);
    first.setShots({shot({100, 30}, {0, 0, 100, 30}, {1000, 800})});
    second.setShots({shot({100, 40}, {0, 0, 100, 40}, {1000, 800})});
    double edge = -1;
    first.layout({H::videoCenter, V::videoBottom}, box, edge, video, {1000, 800}, {0, 20});
    EXPECT_EQ(first.shotLayers()[0].frame.y(), 120);
    EXPECT_EQ(edge, 150);
    second.layout({H::videoCenter, V::videoBottom}, box, edge, video, {1000, 800}, {0, 20});
    EXPECT_EQ(second.shotLayers()[0].frame.y(), 150);  // directly above the first
    EXPECT_EQ(edge, 190);

    // Above the video the stack grows downward.
    double top = -1;
    upper.setShots({shot({100, 30}, {0, 0, 100, 30}, {1000, 800}), shot({100, 30}, {0, 0, 100, 30}, {1000, 800})});
    upper.layout({H::videoCenter, V::videoTop}, box, top, video, {1000, 800}, {0, 20});
    EXPECT_EQ(upper.shotLayers()[0].frame.y(), 550);
    EXPECT_EQ(upper.shotLayers()[1].frame.y(), 520);
    EXPECT_EQ(top, 520);
}

TEST(SubtitleLayer, ShotsDrawnForAnotherWidthAreScaled) {
    FixedLetterBox box;
    SubtitleLayer layer;
    layer.setBounds({0, 0, 500, 400});
    layer.setShots({shot({240, 100}, {20, 10, 200, 80}, {1000, 800})});
    double edge = -1;
    layer.layout({H::screenLeft, V::screenBottom}, box, edge, {0, 0, 500, 400}, {500, 400}, {0, 0});
    EXPECT_EQ(layer.shotLayers()[0].frame, (Rect{-10, -5, 120, 50}));  // size and room halved
}

TEST(SubtitleLayer, PositionedShots) {
    SubtitleLayer layer;
    layer.setBounds({0, 0, 1280, 720});
    layer.setShots({shot({120, 50}, {10, 5, 100, 40}, {1280, 720}, Point{300, 200}),
                    shot({120, 50}, {10, 5, 100, 40}, {640, 360}, Point{300, 200}),
                    shot({120, 50}, {10, 5, 100, 40}, {1280, 720})});
    layer.layoutShots();
    const auto& l = layer.shotLayers();
    EXPECT_EQ(l[0].frame, (Rect{290, 195, 120, 50}));   // unscaled: position minus the alignment origin
    EXPECT_EQ(l[1].frame, (Rect{580, 390, 240, 100}));  // drawn for half the size: doubled
    EXPECT_EQ(l[2].frame, Rect{});                       // no position: left alone
}

TEST(SubtitleLayer, StereoLayoutsShowEveryShotTwice) {
    FixedLetterBox box;
    SubtitleLayer layer;
    layer.setBounds({0, 0, 1000, 800});
    layer.setOsdType(OSDType::sideBySide);
    layer.setShots({shot({200, 50}, {0, 0, 200, 50}, {1000, 800})});
    ASSERT_TRUE(layer.shotLayers()[0].duplicate);
    layer.setShotFrame(layer.shotLayer(0), {400, 100, 200, 50});
    EXPECT_EQ(layer.shotLayers()[0].frame, (Rect{200, 100, 100, 50}));
    EXPECT_EQ(layer.shotLayers()[0].duplicate, (Rect{500 - 4, 0, 100, 50}));

    layer.setOsdType(OSDType::topAndBottom);  // the duplicate is reused, never doubled
    layer.setShotFrame(layer.shotLayer(0), {400, 100, 200, 50});
    EXPECT_EQ(layer.shotLayers()[0].frame, (Rect{400, 50, 200, 25}));
    EXPECT_EQ(layer.shotLayers()[0].duplicate, (Rect{0, 400 + 4, 200, 25}));

    layer.setOsdType(OSDType::_2D);
    EXPECT_FALSE(layer.shotLayers()[0].duplicate);
    layer.setShots({shot({200, 50}, {0, 0, 200, 50}, {1000, 800})});
    EXPECT_FALSE(layer.shotLayers()[0].duplicate);

    layer.setContentsScale(2);
    layer.updateContentsScale();
    EXPECT_EQ(layer.shotLayers()[0].contentsScale, 2);
}
