/*
 * Checks how attributed text is broken into lines, measured and drawn, with expected positions
 * worked out from the metrics of the system font. A test builds a string, adds attributes to
 * ranges of it, then makes a frame and reads its lines, or draws it. Drawing into a recording
 * context shows the runs and the state each was drawn with, while drawing into a bitmap shows the
 * ink itself. Frames measure y upwards but bitmap rows count from the top, so the pixel checks
 * have to convert between the two.
 */
#include "platform/graphics/ImageContext.h"
#include "platform/graphics/RecordingContext.h"
#include "platform/graphics/TextLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <thread>

using namespace platform;

namespace {

// The one font covers the whole string, so the metrics of the system font at the same size predict
// the layout. Tests that leave the size out compare against 20 points.
AttributedString text(std::u16string s, double size = 20) {
    return AttributedString(std::move(s), {{TextAttribute::font, Font::systemFont(size)}});
}

TEST(TextFrame, LinesFromTheTopWithTrailingWhiteSpaceApart) {
    Font font = Font::systemFont(20);
    TextFrame frame = TextFrame::make(text(u"Hello  \nWorld"), {0, 0, 500, 1000});
    ASSERT_EQ(frame.lines().size(), 2u);
    const auto& a = frame.lines()[0];
    const auto& b = frame.lines()[1];
    // Five letters, two spaces and the line break make 8 characters, so the second line starts at
    // index 8.
    EXPECT_EQ(a.range, (TextRange{0, 8}));
    EXPECT_EQ(b.range, (TextRange{8, 5}));
    EXPECT_NEAR(a.ascent, font.ascent(), 0.01);
    EXPECT_NEAR(a.descent, font.descent(), 0.01);
    // The first baseline hangs one ascent below the top edge, which is at y = 1000 in y-up space.
    EXPECT_NEAR(a.origin.y, 1000 - a.ascent, 0.01);
    EXPECT_NEAR(b.origin.y, a.origin.y - a.descent - a.leading - b.ascent, 0.01);
    EXPECT_NEAR(a.typographicWidth - a.trailingWhitespaceWidth, font.advance(u"Hello"), 0.01);
    EXPECT_NEAR(a.trailingWhitespaceWidth, font.advance(u"  "), 0.01);
    EXPECT_EQ(a.origin.x, 0);
}

TEST(TextFrame, WrapsAtWordsAndAligns) {
    AttributedString s = text(u"one two three four five six");
    ParagraphStyle style;
    style.alignment = TextAlignment::right;
    style.lineSpacing = 4;
    s.addAttribute(TextAttribute::paragraphStyle, style, s.fullRange());
    // The spare point keeps rounding from pushing "three" to the next line, yet leaves no room for
    // "four".
    double width = Font::systemFont(20).advance(u"one two three") + 1;
    TextFrame frame = TextFrame::make(s, {0, 0, width, 1000});
    ASSERT_GE(frame.lines().size(), 2u);
    const auto& first = frame.lines()[0];
    // 13 characters of words plus the space at the break, which stays with the line it ends
    // although the width has no room for it.
    EXPECT_EQ(first.range, (TextRange{0, 14}));
    double used = first.typographicWidth - first.trailingWhitespaceWidth;
    // Right alignment puts the end of the last word on the edge, so the trailing space must be
    // taken off the width first.
    EXPECT_NEAR(first.origin.x, width - used, 0.01);
    const auto& second = frame.lines()[1];
    EXPECT_NEAR(first.origin.y - second.origin.y, first.descent + first.leading + 4 + second.ascent, 0.01);
    // Only the lines that fit the height are kept.
    TextFrame short_ = TextFrame::make(s, {0, 0, width, first.ascent + first.descent + 1});
    EXPECT_EQ(short_.lines().size(), 1u);
}

TEST(TextFrame, DrawsRunsWithTheirPaintAndRubyAbove) {
    AttributedString s = text(u"漢字 abc");
    // Ranges are a start and a length: {3, 3} is "abc", after two Han characters and a space.
    s.addAttribute(TextAttribute::foregroundColor, Color::rgb(1, 0, 0), {3, 3});
    // A negative width asks for fill and stroke together; its size is a percentage of the font
    // size.
    s.addAttribute(TextAttribute::strokeWidth, -5.0, {3, 3});
    s.addAttribute(TextAttribute::strokeColor, Color::rgb(0, 0, 1), {3, 3});
    s.addAttribute(TextAttribute::underlineStyle, 1, {3, 3});
    s.addAttribute(TextAttribute::ctRubyAnnotation, RubyAnnotation{u"かんじ"}, {0, 2});
    TextFrame frame = TextFrame::make(s, {0, 0, 500, 200});
    ASSERT_EQ(frame.lines().size(), 1u);
    Font font = Font::systemFont(20);
    // Ruby is set at half the size of its base, here 10 points for 20.
    Font half = font.withSize(10);
    // the ruby raises the line
    EXPECT_NEAR(frame.lines()[0].ascent, font.ascent() + half.ascent() + half.descent(), 0.5);

    RecordingContext rec;
    frame.draw(rec);
    auto glyphs = rec.opsOf(RecordingContext::OpKind::drawGlyphs);
    std::vector<std::string> texts;
    for (const auto& op : glyphs) texts.push_back(op.text());
    // The space is a run of its own because it shares neither the ruby before it nor the colours
    // after it. The ruby comes last, after the runs of the line.
    ASSERT_EQ(texts.size(), 4u) << rec.dump();
    EXPECT_EQ(texts[0], "漢字");
    EXPECT_EQ(texts[1], " ");
    EXPECT_EQ(texts[2], "abc");
    EXPECT_EQ(texts[3], "かんじ");
    const auto& abc = glyphs[2];
    EXPECT_EQ(abc.state.fillColor, Color::rgb(1, 0, 0));
    EXPECT_EQ(abc.state.strokeColor, Color::rgb(0, 0, 1));
    EXPECT_EQ(abc.state.textDrawingMode, TextDrawingMode::fillStroke);
    EXPECT_NEAR(abc.state.lineWidth, 1.0, 1e-9);  // 5 % of 20 points
    EXPECT_EQ(glyphs[0].state.textDrawingMode, TextDrawingMode::fill);
    // the ruby sits above the base: its baseline is the base's ascent plus its own descent higher
    const auto& ruby = glyphs.back();
    EXPECT_NEAR(ruby.origin.y - glyphs[0].origin.y, font.ascent() + half.descent(), 0.5);
    EXPECT_NEAR(ruby.glyphs.font.pointSize(), 10, 1e-9);
    // one underline under "abc"
    auto fills = rec.opsOf(RecordingContext::OpKind::fillPath);
    // Glyphs are recorded as another kind of operation, so the underline is the only filled path.
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_LT(fills[0].path.boundingBox().maxY(), glyphs[2].origin.y);
}

TEST(TextFrame, PixelsOfStrokedTextOnABitmap) {
    AttributedString s = text(u"I", 80);
    s.addAttribute(TextAttribute::foregroundColor, Color::rgb(1, 1, 1), s.fullRange());
    s.addAttribute(TextAttribute::strokeColor, Color::rgb(0, 0, 0), s.fullRange());
    s.addAttribute(TextAttribute::strokeWidth, -5.0, s.fullRange());  // 4 points of outline, half of it inside
    ImageContext ctx(60, 100);
    drawText(ctx, s, {10, 10});
    // the bar of the I is white inside and black at its outline
    double barX = 10 + Font::systemFont(80).advance(u"I") / 2;
    // Row 50 from the top of 100 is about 40 points above the baseline at y = 10, well within the
    // height of the bar.
    Color centre = ctx.pixel(int(barX), 50);
    EXPECT_GT(centre.alpha, 0.9);
    EXPECT_GT(centre.red, 0.5);
    bool sawBlack = false;
    for (int x = 0; x < 60; ++x) {
        Color c = ctx.pixel(x, 50);
        if (c.alpha > 0.9 && c.red < 0.2) sawBlack = true;
    }
    EXPECT_TRUE(sawBlack);
}

TEST(TextFrame, EmptyTextAndMeasuring) {
    TextFrame empty = TextFrame::make(AttributedString(), {0, 0, 100, 100});
    EXPECT_LE(empty.lines().size(), 1u);
    Size size = measureText(text(u"ab\ncd"));
    Font font = Font::systemFont(20);
    // The width is that of the wider line, rounded up to a whole point.
    EXPECT_EQ(size.width, std::ceil(std::max(font.advance(u"ab"), font.advance(u"cd"))));
    EXPECT_GT(size.height, 2 * (font.ascent() + font.descent()) - 1);
}

}  // namespace

namespace {

TEST(TextFrame, ThreadsDrawTheSameFontsAlike) {
    AttributedString s = text(u"Shared fonts, two threads", 30);
    s.addAttribute(TextAttribute::strokeWidth, -4.0, s.fullRange());
    auto render = [&] {
        ImageContext ctx(500, 60, true);
        // Turns the top-left context back to y-up, as drawing a frame expects: y = 0 lands on the
        // bottom edge and y = 60 on the top.
        ctx.translate(0, 60);
        ctx.scale(1, -1);
        TextFrame::make(s, {0, 0, 500, 60}).draw(ctx);
        return ctx.makeImage();
    };
    Image reference = render();
    // Sized before the threads start, so that each thread writes to its own element and nothing is
    // reallocated under them.
    std::vector<Image> results(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 5; ++k) results[i] = render();
        });
    // All threads must have finished before their images are read.
    for (auto& t : threads) t.join();
    for (const auto& r : results)
        ASSERT_EQ(0, std::memcmp(r.pixels(), reference.pixels(), size_t(reference.pixelsWide() * reference.pixelsHigh()) * 4));
}

}  // namespace

namespace {

// The ink of a line drawn on a bitmap, as the extents of its parts left and right of the widest blank gap.
struct InkParts {
    int leftHeight = 0, rightHeight = 0;
};
// Finds the columns that hold ink, splits them at the widest blank gap and measures the height of
// the ink on each side.
InkParts inkOfTwoParts(const AttributedString& s, int width, int height) {
    ImageContext ctx(width, height);
    TextFrame::make(s, {0, 0, double(width), double(height)}).draw(ctx);
    std::vector<bool> column(size_t(width), false);
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y)
            if (ctx.pixel(x, y).alpha > 0.5) column[size_t(x)] = true;
    // The widest run of blank columns between ink.
    int first = -1, last = -1;
    for (int x = 0; x < width; ++x)
        if (column[size_t(x)]) {
            if (first < 0) first = x;
            last = x;
        }
    int gapStart = -1, gapLength = 0;
    for (int x = first, run = 0; x <= last; ++x) {
        run = column[size_t(x)] ? 0 : run + 1;
        // The strict comparison keeps the leftmost of equally wide gaps. With ink at columns 10
        // and 13 only, the run reaches 2 at x = 12 and the gap starts at 12 - 2 + 1 = 11.
        if (run > gapLength) gapLength = run, gapStart = x - run + 1;
    }
    InkParts parts;
    // Ink without a blank column inside it leaves both heights 0, which the caller's minimum
    // height rejects.
    if (gapStart < 0) return parts;
    auto heightBetween = [&](int x0, int x1) {
        int top = height, bottom = -1;
        for (int y = 0; y < height; ++y)
            for (int x = x0; x < x1; ++x)
                if (ctx.pixel(x, y).alpha > 0.5) top = std::min(top, y), bottom = std::max(bottom, y);
        // Both rows count, so ink from row 30 to row 69 is 40 high.
        return bottom < top ? 0 : bottom - top + 1;
    };
    parts.leftHeight = heightBetween(first, gapStart);
    parts.rightHeight = heightBetween(gapStart + gapLength, last + 1);
    return parts;
}

}  // namespace

// Korean and Chinese letters side by side in one line are drawn the same size: the system font has neither, and the
// fonts its fallback takes for them show their ink about as tall (a font chosen for each script by its language
// alone may draw Hangul a good deal smaller or larger than the Han beside it).
TEST(TextFrame, HangulAndHanInOneLineShowInkOfOneHeight) {
    // The four spaces make the gap between the scripts wider than the gaps between letters, so the
    // split falls there.
    const struct {
        const char16_t* line;
    } cases[] = {{u"한국어    中文字"}, {u"中國語    한글"}, {u"대한민국    漢字"}};
    for (const auto& c : cases) {
        const auto parts = inkOfTwoParts(text(c.line, 48), 700, 120);
        ASSERT_GT(parts.leftHeight, 20) << "no ink";
        ASSERT_GT(parts.rightHeight, 20) << "no ink";
        const double ratio = double(parts.leftHeight) / double(parts.rightHeight);
        // Heights of 44 and 40 pass with a ratio of 1.1; 46 and 40 fail with 1.15.
        EXPECT_NEAR(ratio, 1.0, 0.12) << parts.leftHeight << " against " << parts.rightHeight;
        // The font measures the line as it is laid out.
        const TextFrame frame = TextFrame::make(text(c.line, 48), {0, 0, 700, 120});
        ASSERT_EQ(frame.lines().size(), 1u);
        EXPECT_NEAR(Font::systemFont(48).advance(c.line), frame.lines()[0].typographicWidth, 0.5);
    }
}
