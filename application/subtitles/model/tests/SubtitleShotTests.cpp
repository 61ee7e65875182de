// Shots of text and bitmaps, and the drawing side of styles, checked on the recording context at the sizes the
// player draws for.
#include "application/subtitles/model/Subtitle.h"
#include "application/subtitles/model/SubtitleTrack.h"
#include "ModelTestSupport.h"

#include "application/foundation/SubtitleText.h"
#include "platform/foundation/PreferredLanguages.h"
#include "platform/graphics/RecordingContext.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tavren;
using Op = RecordingContext::Op;
using Kind = RecordingContext::OpKind;

namespace {

const Size screen1280{1280, 720};

std::vector<Op> draw(const SubtitleShot& shot) {
    RecordingContext context(shot.image.size(), false);
    context.drawImage(shot.image, Rect{Point{}, shot.image.size()});
    return context.ops();
}

std::vector<Op> opsOf(const std::vector<Op>& ops, Kind kind) {
    std::vector<Op> out;
    for (const auto& op : ops)
        if (op.kind == kind) out.push_back(op);
    return out;
}

std::shared_ptr<SubtitleTrack> trackWithEncodedSize(Size size) {
    auto track = SubtitleTrack::make();
    track->setEncodedSize(size);
    return track;
}

SubtitleStyle plainStyle() {
    SubtitleStyle style;
    style.shadowRadius = 0;
    style.shadowOffset = 0;
    return style;
}

}  // namespace

TEST(SubtitleStyleDrawing, FontSizeFollowsTheReferenceWidthWithinItsLimits) {
    SubtitleStyle style;
    EXPECT_DOUBLE_EQ(style.font(1280).pointSize(), 48);
    EXPECT_DOUBLE_EQ(style.font(320).pointSize(), 15);
    EXPECT_DOUBLE_EQ(style.font(3840).pointSize(), 100);
    EXPECT_DOUBLE_EQ(style.font(std::nan("")).pointSize(), 15);
    style.fontName = SubtitleStyle::monospacedDigitFontName;
    EXPECT_TRUE(style.font(640).hasMonospacedDigits());
    style.fontName = "No Such Font Anywhere";
    Font fallback = style.font(640);
    EXPECT_DOUBLE_EQ(fallback.pointSize(), 24);
    EXPECT_EQ(fallback.familyName(), Font::systemFont(24).familyName());
}

TEST(SubtitleStyleDrawing, RoomForShadowAndBox) {
    struct Case {
        const char* name;
        double radius, offset, angle;
        SubtitleStyle::BoxStyle box;
        double width;
        EdgeInsets expected;  // top, left, bottom, right
    };
    const double d = 3 * std::sqrt(0.5);
    const Case cases[] = {
        {"default at 640", 2, 0, 315, SubtitleStyle::BoxStyle::none, 640, {2, 2, 2, 2}},
        {"line box at 1280", 2, 0, 315, SubtitleStyle::BoxStyle::line, 1280, {4, 10, 4, 10}},
        {"offset down right", 0, 3, 315, SubtitleStyle::BoxStyle::none, 640, {0, 0, d, d}},
        {"offset up left", 1, 3, 135, SubtitleStyle::BoxStyle::none, 640, {1 + d, 1 + d, 0, 0}},
        {"negative offset without radius", 0, -3, 315, SubtitleStyle::BoxStyle::none, 640, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SubtitleStyle style;
        style.shadowRadius = c.radius;
        style.shadowOffset = c.offset;
        style.shadowAngle = c.angle;
        style.boxStyle = c.box;
        EdgeInsets room = style.drawingInsets(c.width);
        EXPECT_NEAR(room.top, c.expected.top, 1e-9);
        EXPECT_NEAR(room.left, c.expected.left, 1e-9);
        EXPECT_NEAR(room.bottom, c.expected.bottom, 1e-9);
        EXPECT_NEAR(room.right, c.expected.right, 1e-9);
    }
}

TEST(SubtitleStyleDrawing, Boxes) {
    SubtitleStyle style;
    style.boxColor = Color::white(0, 0.5);
    const std::vector<Rect> lines{{0, 0, 0, 20}, {10, 0, 100, 20}, {0, 20, 0, 20}, {20, 40, 80, 20}, {0, 60, 0, 20}};
    const Rect textRect{30, 5, 120, 80};
    auto boxes = [&](SubtitleStyle::BoxStyle kind, double width) {
        style.boxStyle = kind;
        RecordingContext context({400, 200}, true);
        style.drawBox(context, lines, textRect, width);
        return opsOf(context.ops(), Kind::fillPath);
    };

    EXPECT_TRUE(boxes(SubtitleStyle::BoxStyle::none, 640).empty());

    // One rounded box around the block (origin of the line space included, blank first and last lines left out).
    auto bounds = boxes(SubtitleStyle::BoxStyle::bounds, 640);
    ASSERT_EQ(bounds.size(), 1u);
    Rect block = bounds[0].path.boundingBox();
    EXPECT_EQ(block, (Rect{25, 5, 120, 60}));
    EXPECT_EQ(bounds[0].state.fillColor, style.boxColor);

    // At twice the width the margin doubles; the corner radius does not scale.
    auto wide = boxes(SubtitleStyle::BoxStyle::bounds, 1280);
    EXPECT_EQ(wide[0].path.boundingBox(), (Rect{20, 5, 130, 60}));

    // One path of a box per line with text.
    auto line = boxes(SubtitleStyle::BoxStyle::line, 640);
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].path.boundingBox(), (Rect{35, 5, 110, 60}));

    // Two tone: the block and then the lines, each at half the box alpha.
    auto twotone = boxes(SubtitleStyle::BoxStyle::twotone, 640);
    ASSERT_EQ(twotone.size(), 2u);
    EXPECT_DOUBLE_EQ(twotone[0].state.fillColor.alpha, 0.25);
    EXPECT_DOUBLE_EQ(twotone[1].state.fillColor.alpha, 0.25);
    EXPECT_EQ(twotone[1].path.boundingBox(), line[0].path.boundingBox());

    // Only blank lines: nothing.
    RecordingContext context({400, 200}, true);
    style.boxStyle = SubtitleStyle::BoxStyle::line;
    style.drawBox(context, {Rect{0, 0, 0, 20}}, textRect, 640);
    EXPECT_TRUE(opsOf(context.ops(), Kind::fillPath).empty());
}

TEST(SubtitleShot, TextAt1280HasRoomAndBlurForTheWidth) {
    auto track = trackWithEncodedSize({});
    SubtitleString content(AttributedString::fromUtf8("Hello there"));
    SubtitleStyle style;  // shadow radius 2, depth 4
    SubtitleShot shot = content.makeShot(style, *track, screen1280, screen1280, {0, 0});
    EXPECT_EQ(shot.baseSize, screen1280);
    EXPECT_FALSE(shot.position);
    ASSERT_TRUE(shot.lineRects);
    EXPECT_EQ(shot.lineRects->size(), 1u);
    // Room: the shadow's 4 points at 1280 on every side, and 10 more left and right.
    EXPECT_DOUBLE_EQ(shot.alignmentRect.x(), 14);
    EXPECT_DOUBLE_EQ(shot.alignmentRect.y(), 4);
    EXPECT_DOUBLE_EQ(shot.image.size().width, shot.alignmentRect.width() + 28);
    EXPECT_DOUBLE_EQ(shot.image.size().height, shot.alignmentRect.height() + 8);

    // Each shadowed pass casts the shadow of the text as a whole (a layer composited with the shadow), then one
    // plain pass follows.
    auto ops = draw(shot);
    int shadowed = 0;
    for (const auto& op : opsOf(ops, Kind::endLayer))
        if (op.state.shadow && op.state.shadow->blurRadius > 0) {
            ++shadowed;
            EXPECT_DOUBLE_EQ(op.state.shadow->blurRadius, 4);
        }
    EXPECT_EQ(shadowed, 4);
    auto glyphs = opsOf(ops, Kind::drawGlyphs);
    EXPECT_GT(glyphs.size(), 4u);
    EXPECT_EQ(glyphs.back().text(), "Hello there");
    EXPECT_FALSE(glyphs.back().state.shadow && glyphs.back().state.shadow->blurRadius > 0);
    EXPECT_DOUBLE_EQ(glyphs.front().glyphs.font.pointSize(), 48);
}

TEST(SubtitleShot, NoShadowWithoutRadiusOrOffset) {
    auto track = trackWithEncodedSize({});
    SubtitleStyle style = plainStyle();
    style.shadowDepth = 7;
    SubtitleShot shot = SubtitleString(AttributedString::fromUtf8("Plain")).makeShot(style, *track, screen1280, screen1280, {});
    auto ops = draw(shot);
    for (const auto& op : ops)
        EXPECT_FALSE(op.state.shadow && op.state.shadow->blurRadius > 0);
    EXPECT_FALSE(opsOf(ops, Kind::drawGlyphs).empty());
    EXPECT_DOUBLE_EQ(shot.alignmentRect.x(), 10);
}

TEST(SubtitleShot, PositionedTextIsPlacedInFrameCoordinates) {
    auto track = trackWithEncodedSize({640, 360});
    SubtitleStyle style;
    SubtitleString content(AttributedString::fromUtf8("Placed"), Point{100, -20});
    SubtitleShot shot = content.makeShot(style, *track, {1280, 720}, {1600, 900}, {20, 0});
    EXPECT_EQ(shot.baseSize, (Size{1280, 720}));
    ASSERT_TRUE(shot.position);
    // The top sits 20 encoded points below the top: y = 360 − he − 20, with he the height at the encoded width.
    double he = layoutLines(content.styledText(style, *track, {640, 360}), 640).height;
    EXPECT_EQ(shot.position->x, 200);
    EXPECT_EQ(shot.position->y, std::trunc((360 - he - 20) * 2));

    SubtitleString below(AttributedString::fromUtf8("Placed"), Point{33, 10});
    SubtitleShot up = below.makeShot(style, *track, {1280, 720}, {1600, 900}, {20, 0});
    EXPECT_EQ(up.position->x, 66);
    EXPECT_EQ(up.position->y, 20);

    // Without an encoded area a position cannot be measured: the text is placed like unpositioned text.
    auto unmeasured = trackWithEncodedSize({});
    SubtitleShot loose = content.makeShot(style, *unmeasured, {1280, 720}, {1600, 900}, {20, 0});
    EXPECT_FALSE(loose.position);
    EXPECT_EQ(loose.baseSize, (Size{1600, 900}));
}

TEST(SubtitleShot, WrapWidthDependsOnThePosition) {
    auto track = trackWithEncodedSize({1280, 720});
    SubtitleStyle style = plainStyle();
    std::string words;
    for (int i = 0; i < 40; ++i) words += "subtitle ";
    Size margin{300, 0};
    SubtitleShot loose = SubtitleString(AttributedString::fromUtf8(words)).makeShot(style, *track, screen1280, screen1280, margin);
    SubtitleShot placed =
        SubtitleString(AttributedString::fromUtf8(words), Point{0, 0}).makeShot(style, *track, screen1280, screen1280, margin);
    EXPECT_LE(loose.alignmentRect.width(), 1280 - 2 * margin.width);
    EXPECT_GT(placed.alignmentRect.width(), 1280 - 2 * margin.width);
    EXPECT_LE(placed.alignmentRect.width(), 1280);
    EXPECT_GT(loose.lineRects->size(), placed.lineRects->size());
}

TEST(SubtitleShot, RightToLeftEncodingsSetTheBaseDirection) {
    platform::setPreferredLanguagesProvider([] { return std::vector<std::string>{"en-US"}; });
    auto direction = [](const AttributedString& text) {
        const auto* style = text.attributeAs<ParagraphStyle>(TextAttribute::paragraphStyle, 0);
        return style ? style->baseWritingDirection : platform::WritingDirection::natural;
    };
    SubtitleString content(AttributedString::fromUtf8("שלום"));
    auto track = trackWithEncodedSize({});
    EXPECT_EQ(direction(content.styledText(SubtitleStyle(), *track, screen1280)), platform::WritingDirection::natural);
    track->setStringEncoding(StringEncoding::windowsHebrew);
    EXPECT_EQ(direction(content.styledText(SubtitleStyle(), *track, screen1280)), platform::WritingDirection::rightToLeft);
    track->setStringEncoding(StringEncoding::windowsCP1251);
    EXPECT_EQ(direction(content.styledText(SubtitleStyle(), *track, screen1280)), platform::WritingDirection::natural);
    // A reader whose own language reads right to left already gets that direction.
    platform::setPreferredLanguagesProvider([] { return std::vector<std::string>{"he-IL"}; });
    track->setStringEncoding(StringEncoding::windowsHebrew);
    EXPECT_EQ(direction(content.styledText(SubtitleStyle(), *track, screen1280)), platform::WritingDirection::natural);
    platform::setPreferredLanguagesProvider(nullptr);
}

TEST(SubtitleShot, BitmapsScaleToTheAreaAndDrawOncePerShadowPass) {
    auto track = trackWithEncodedSize({640, 360});
    SubtitleImage content(Image::bitmap(100, 20), Point{40, 30});
    SubtitleStyle style;
    style.shadowDepth = 4;
    SubtitleShot shot = content.makeShot(style, *track, {1280, 720}, screen1280, {});
    EXPECT_FALSE(shot.lineRects);
    EXPECT_EQ(shot.alignmentRect, (Rect{4, 4, 200, 40}));  // no extra room for bitmaps
    EXPECT_EQ(shot.position, (Point{80, 60}));
    auto images = opsOf(draw(shot), Kind::drawImage);
    int withShadow = 0;
    for (const auto& op : images)
        if (op.image.isBitmap()) {
            EXPECT_TRUE(op.state.shadow);
            ++withShadow;
        }
    EXPECT_EQ(withShadow, 4);

    style.shadowDepth = 0;
    shot = content.makeShot(style, *track, {1280, 720}, screen1280, {});
    int bitmaps = 0;
    for (const auto& op : opsOf(draw(shot), Kind::drawImage)) bitmaps += op.image.isBitmap();
    EXPECT_EQ(bitmaps, 1);

    // A negative y counts from the top, by the bitmap's own height.
    SubtitleImage top(Image::bitmap(100, 20), Point{0, -10});
    EXPECT_EQ(top.makeShot(style, *track, {1280, 720}, screen1280, {}).position, (Point{0, (360 - 20 - 10) * 2}));
}

TEST(SubtitleShot, TheLinesAreDrawnWhereTheyWereMeasured) {
    // Texts whose last glyph reaches past its advance: laid out again at the width of their widest line, they used
    // to break sooner, and the word pushed down fell outside the picture. Each is drawn in the lines it was measured
    // in, whatever the width and the alignment.
    struct Case {
        const char* text;
        Size screen;
        double fontSize;
    };
    auto track = trackWithEncodedSize({});
    for (const auto& c : std::vector<Case>{{"Dansk", {205, 80}, 110},
                                           {"Default Style", {205, 80}, 110},
                                           {"WWW MMM WWW MMM", {1280, 720}, 48},
                                           {"WWW MMM", {205, 80}, 110},
                                           {"Italic overhang f", {640, 360}, 40}}) {
        for (int64_t alignment : {SubtitleStyle::left, SubtitleStyle::center, SubtitleStyle::right}) {
            SubtitleStyle style;
            style.fontSize = c.fontSize;
            style.textAlignment = alignment;
            SubtitleString content(AttributedString::fromUtf8(c.text));
            SubtitleShot shot = content.makeShot(style, *track, c.screen, c.screen, {0, 0});
            ASSERT_TRUE(shot.lineRects);
            const auto measured = layoutLines(content.styledText(style, *track, c.screen), c.screen.width);
            ASSERT_EQ(shot.lineRects->size(), measured.rects.size());
            // The plain pass (the last drawn lines, one glyph run each here) holds as many lines as were measured,
            // and together they hold the whole text.
            auto glyphs = opsOf(draw(shot), Kind::drawGlyphs);
            ASSERT_GE(glyphs.size(), measured.rects.size()) << c.text;
            std::string drawn;
            for (size_t i = glyphs.size() - measured.rects.size(); i < glyphs.size(); ++i) drawn += glyphs[i].text();
            std::string whole = c.text;
            std::erase(whole, ' ');
            std::erase(drawn, ' ');
            EXPECT_EQ(drawn, whole) << c.text << " at " << c.screen.width << ", alignment " << alignment;
            // Every line lies inside the picture, from its top to its bottom.
            for (size_t i = glyphs.size() - measured.rects.size(); i < glyphs.size(); ++i) {
                const Rect r = glyphs[i].state.ctm.apply(glyphs[i].rect).standardized();
                EXPECT_GE(r.minY(), -1) << c.text;
                EXPECT_LE(r.maxY(), shot.image.size().height + 1) << c.text;
            }
        }
    }
}
