#include "application/foundation/Attributer.h"
#include "application/foundation/ColorNames.h"
#include "application/foundation/SubtitleText.h"
#include "platform/foundation/StringEncoding.h"
#include "platform/graphics/RecordingContext.h"

#include <gtest/gtest.h>

using namespace tavren;

namespace {

SubtitleBaseStyle baseStyle(double size = 24) {
    return {Font::systemFont(size), Color::whiteColor(), std::nullopt, Color::black(), 2, TextAlignment::center, 3};
}

const Font& fontAt(const AttributedString& s, size_t i) {
    const Font* f = s.attributeAs<Font>(TextAttribute::font, i);
    EXPECT_TRUE(f);
    static const Font none = Font::systemFont(1);
    return f ? *f : none;
}

TEST(SubtitleStyle, BaseAttributesScaledByTheReferenceLength) {
    AttributedString empty;
    applySubtitleStyle(empty, baseStyle(), 1280);
    applySubtitleAttributes(empty);
    EXPECT_EQ(empty, AttributedString());

    AttributedString s(u"two colours");
    s.addAttribute(SubtitleAttributeKey::foregroundColor2, Color::rgb(0, 1, 0), {4, 7});
    applySubtitleStyle(s, baseStyle(), 1280);
    EXPECT_EQ(*s.attribute(TextAttribute::strokeWidth, 0), AttributeValue(1280 * 2 / -640.0));
    auto paragraph = s.attributeAs<ParagraphStyle>(TextAttribute::paragraphStyle, 0);
    ASSERT_TRUE(paragraph);
    EXPECT_EQ(paragraph->lineSpacing, 6);
    EXPECT_EQ(paragraph->alignment, TextAlignment::center);
    // no second colour: the marker stays and does nothing
    EXPECT_TRUE(s.attribute(SubtitleAttributeKey::foregroundColor2, 5));
    EXPECT_EQ(*s.attributeAs<Color>(TextAttribute::foregroundColor, 5), Color::whiteColor());

    AttributedString t(u"two colours");
    t.addAttribute(SubtitleAttributeKey::foregroundColor2, Color::rgb(0, 1, 0), {4, 7});
    auto style = baseStyle();
    style.textColor2 = Color::rgb(1, 1, 0);
    applySubtitleStyle(t, style, 640);
    EXPECT_EQ(*t.attributeAs<Color>(TextAttribute::foregroundColor, 5), Color::rgb(1, 1, 0));
    EXPECT_EQ(*t.attributeAs<Color>(TextAttribute::foregroundColor, 0), Color::whiteColor());
    EXPECT_FALSE(t.attribute(SubtitleAttributeKey::foregroundColor2, 5));
}

TEST(SubtitleAttributes, ConversionOrderAndTraits) {
    AttributedString s(u"bold named plain under sub");
    applySubtitleStyle(s, baseStyle(30), 640);
    s.addAttribute(SubtitleAttributeKey::bold, true, {0, 10});
    s.addAttribute(SubtitleAttributeKey::fontName, std::string("DejaVu Serif"), {5, 5});
    s.addAttribute(SubtitleAttributeKey::bold, false, {11, 5});
    s.addAttribute(SubtitleAttributeKey::underline, false, {11, 5});
    s.addAttribute(SubtitleAttributeKey::underline, true, {17, 5});
    s.addAttribute(SubtitleAttributeKey::subscript, true, {23, 3});
    s.addAttribute(SubtitleAttributeKey::textColor, Color::rgb(1, 0, 0), {0, 4});
    s.addAttribute(SubtitleAttributeKey::fontName, std::string("No Such Face"), {17, 5});
    applySubtitleAttributes(s);

    EXPECT_TRUE(fontAt(s, 0).isBold());
    EXPECT_EQ(fontAt(s, 0).familyName(), "DejaVu Sans");
    // a later font name wins over the bold face
    EXPECT_EQ(fontAt(s, 6).familyName(), "DejaVu Serif");
    EXPECT_FALSE(fontAt(s, 6).isBold());
    // false leaves the font alone and underlines nothing
    EXPECT_FALSE(fontAt(s, 12).isBold());
    EXPECT_EQ(*s.attribute(TextAttribute::underlineStyle, 12), AttributeValue(0));
    EXPECT_EQ(*s.attribute(TextAttribute::underlineStyle, 18), AttributeValue(1));
    // an unknown font name keeps the run's font
    EXPECT_EQ(fontAt(s, 18), Font::systemFont(30));
    EXPECT_DOUBLE_EQ(fontAt(s, 24).pointSize(), 20);
    // a custom colour beats the style colour
    EXPECT_EQ(*s.attributeAs<Color>(TextAttribute::foregroundColor, 1), Color::rgb(1, 0, 0));
    // every custom key is gone
    for (const char* key : {SubtitleAttributeKey::bold, SubtitleAttributeKey::fontName, SubtitleAttributeKey::underline,
                            SubtitleAttributeKey::subscript, SubtitleAttributeKey::textColor})
        EXPECT_FALSE(s.attribute(key, 0) || s.attribute(key, 12) || s.attribute(key, 24)) << key;
}

TEST(SubtitleAttributes, ItalicFallsBackToASyntheticSlant) {
    auto math = Font::named("DejaVu Math TeX Gyre", 20);
    ASSERT_TRUE(math);
    AttributedString s(u"slanted upright", {{TextAttribute::font, *math}});
    s.addAttribute(SubtitleAttributeKey::italic, true, {0, 7});
    applySubtitleAttributes(s);
    const Font& slanted = fontAt(s, 0);
    EXPECT_EQ(slanted.familyName(), "DejaVu Math TeX Gyre");
    EXPECT_EQ(slanted.matrix(), (AffineTransform{1, 0, 0.2, 1, 0, 0}));
    EXPECT_EQ(slanted.pointSize(), 20);
    EXPECT_TRUE(fontAt(s, 9).matrix().isIdentity());

    // a family with an italic face (DejaVu Sans has its Oblique) gets the face, unslanted
    AttributedString t(u"x", {{TextAttribute::font, Font::systemFont(20)}});
    ASSERT_TRUE(Font::systemFont(20).withSymbolicTraits(Font::italicTrait, Font::italicTrait)) << "DejaVu Sans Oblique missing";
    applyFontTrait(t, Font::italicTrait, t.fullRange());
    const Font& italic = fontAt(t, 0);
    EXPECT_TRUE(italic.isItalic());
    EXPECT_TRUE(italic.matrix().isIdentity());
    EXPECT_EQ(italic.familyName(), "DejaVu Sans");
    // no font at all ends the pass quietly
    AttributedString bare(u"x");
    applyFontTrait(bare, Font::boldTrait, bare.fullRange());
    EXPECT_FALSE(bare.attribute(TextAttribute::font, 0));
}

TEST(SubtitleAttributes, MonospacedDigitFontName) {
    AttributedString s(u"12:34", {{TextAttribute::font, Font::boldSystemFont(18)}});
    s.addAttribute(SubtitleAttributeKey::fontName, std::string(monospacedDigitFontName), s.fullRange());
    applySubtitleAttributes(s);
    EXPECT_TRUE(fontAt(s, 0).hasMonospacedDigits());
    EXPECT_FALSE(fontAt(s, 0).isBold());
    EXPECT_EQ(fontAt(s, 0).pointSize(), 18);
}

TEST(SubtitleAttributes, RubyNarrowsItsBaseAndTakesTheFirstCharactersLook) {
    AttributedString s(u"  abc\tz  \t ");
    applySubtitleStyle(s, baseStyle(), 640);
    s.addAttribute(SubtitleAttributeKey::textColor, Color::rgb(1, 0, 0), {2, 1});
    s.addAttribute(SubtitleAttributeKey::ruby, AttributedString(u" えー "), {0, 6});
    s.addAttribute(SubtitleAttributeKey::ruby, AttributedString(u"x"), {7, 4});
    applySubtitleAttributes(s);
    TextRange range;
    auto ruby = s.attributeAs<RubyAnnotation>(TextAttribute::ctRubyAnnotation, 3, &range);
    ASSERT_TRUE(ruby);
    EXPECT_EQ(range, (TextRange{2, 3}));
    EXPECT_EQ(ruby->above, u"えー");
    EXPECT_EQ(ruby->sizeFactor, 0.5);
    // the base takes its first character's colour, under the lower-level key
    EXPECT_EQ(*s.attributeAs<Color>(TextAttribute::ctForegroundColor, 4), Color::rgb(1, 0, 0));
    EXPECT_FALSE(s.attribute(TextAttribute::foregroundColor, 4));
    // a base of blanks only gets nothing
    EXPECT_FALSE(s.attribute(TextAttribute::ctRubyAnnotation, 8));
    EXPECT_FALSE(s.attribute(TextAttribute::ctRubyAnnotation, 0));
}

AttributedString styled(std::u16string text, TextAlignment alignment = TextAlignment::left) {
    AttributedString s(std::move(text));
    auto style = baseStyle(20);
    style.textAlignment = alignment;
    style.lineSpacing = 0;
    applySubtitleStyle(s, style, 640);
    return s;
}

TEST(SubtitleLayout, LinesTopDownWithStretchAndCeilings) {
    auto one = layoutLines(styled(u"Hello"), 600);
    ASSERT_EQ(one.rects.size(), 1u);
    Font font = Font::systemFont(20);
    EXPECT_EQ(one.width, std::ceil(font.advance(u"Hello")));
    EXPECT_NEAR(one.rects[0].y(), 0, 1e-9);
    EXPECT_EQ(one.height, std::ceil(one.rects[0].height()));

    auto two = layoutLines(styled(u"Hello\nWorld wide"), 600);
    ASSERT_EQ(two.rects.size(), 2u);
    const Rect& first = two.rects[0];
    const Rect& second = two.rects[1];
    // the first rect reaches down to the next line, then its height is raised to a whole number
    EXPECT_GE(first.maxY(), second.minY());
    EXPECT_LT(first.maxY(), second.minY() + 1);
    EXPECT_EQ(first.width(), std::ceil(first.width()));
    EXPECT_EQ(first.height(), std::ceil(first.height()));
    EXPECT_EQ(two.width, std::ceil(font.advance(u"World wide")));

    auto trailing = layoutLines(styled(u"Hello\n"), 600);
    ASSERT_EQ(trailing.rects.size(), 2u);
    EXPECT_EQ(trailing.rects[1].width(), 0);
    EXPECT_EQ(trailing.rects[1].x(), 0);
    EXPECT_NEAR(trailing.rects[1].height(), font.ascent() + font.descent(), 0.01);
    EXPECT_EQ(trailing.height, std::ceil(trailing.rects[0].height() + trailing.rects[1].height()));
    EXPECT_EQ(layoutLines(styled(u"Hello\r\n"), 600).rects.size(), 1u);
    EXPECT_TRUE(layoutLines(AttributedString(), 600).rects.empty());
}

TEST(SubtitleLayout, AlignmentMovesEveryRectSoTheWidestStartsAtZero) {
    for (auto alignment : {TextAlignment::left, TextAlignment::right, TextAlignment::center}) {
        auto lines = layoutLines(styled(u"a much longer line\nshort", alignment), 800);
        ASSERT_EQ(lines.rects.size(), 2u);
        EXPECT_NEAR(lines.rects[0].x(), 0, 1e-9) << int(alignment);
        double shortWidth = Font::systemFont(20).advance(u"short");
        double widest = Font::systemFont(20).advance(u"a much longer line");
        double expected = alignment == TextAlignment::right ? widest - shortWidth
                          : alignment == TextAlignment::center ? (widest - shortWidth) * 0.5 : 0;
        EXPECT_NEAR(lines.rects[1].x(), expected, 0.01) << int(alignment);
    }
}

TEST(SubtitleDrawing, ShadowPassesThenOneMoreWithoutIt) {
    AttributedString s = styled(u"Hi");
    RecordingContext rec({400, 200}, true);
    Shadow shadow{{2, -2}, 3, Color::rgb(0, 0, 0, 0.8)};
    drawSubtitle(s, &rec, shadow, 3, {10, 10, 300, 50}, {0, 0, 400, 200});
    auto glyphs = rec.opsOf(RecordingContext::OpKind::drawGlyphs);
    ASSERT_EQ(glyphs.size(), 4u) << rec.dump();
    // each shadowed pass is one layer that casts the shadow as a whole
    auto layers = rec.opsOf(RecordingContext::OpKind::endLayer);
    ASSERT_EQ(layers.size(), 3u) << rec.dump();
    for (const auto& layer : layers) EXPECT_EQ(layer.state.shadow, shadow);
    for (const auto& op : glyphs) EXPECT_FALSE(op.state.shadow);
    std::vector<RecordingContext::OpKind> order;
    for (const auto& op : rec.ops())
        if (op.kind == RecordingContext::OpKind::drawGlyphs || op.kind == RecordingContext::OpKind::endLayer) order.push_back(op.kind);
    using K = RecordingContext::OpKind;
    EXPECT_EQ(order, (std::vector<K>{K::drawGlyphs, K::endLayer, K::drawGlyphs, K::endLayer, K::drawGlyphs, K::endLayer,
                                     K::drawGlyphs}));
    // the last pass strokes with −0.01 % of the size: filled and stroked, a hair-thin line
    EXPECT_EQ(glyphs[3].state.textDrawingMode, TextDrawingMode::fillStroke);
    EXPECT_NEAR(glyphs[3].state.lineWidth, 0.0001 * 20, 1e-12);
    EXPECT_EQ(*s.attribute(TextAttribute::strokeWidth, 0), AttributeValue(-0.01));
    // flipped into y-up space
    EXPECT_EQ(glyphs[0].state.ctm.d, -1);
    EXPECT_EQ(rec.stateDepth(), 0);

    RecordingContext plain;
    AttributedString t = styled(u"Hi");
    drawSubtitle(t, &plain, std::nullopt, 3, {0, 0, 300, 50}, {0, 0, 300, 50});
    EXPECT_EQ(plain.opsOf(RecordingContext::OpKind::drawGlyphs).size(), 2u);
    drawSubtitle(t, nullptr, shadow, 3, {0, 0, 300, 50}, {0, 0, 300, 50});  // no context: nothing, no crash
}

TEST(SubtitleDrawing, ListTextConvertsWithoutStyle) {
    AttributedString s(u"one\ntwo\r\nthree");
    s.addAttribute(SubtitleAttributeKey::bold, true, {0, 3});
    EXPECT_EQ(subtitleListText(s).string(), u"one / two / three");
    EXPECT_EQ(subtitleListText(AttributedString(u"a\rb\r\n")).string(), u"a / b / ");
    // Runs without a font take the given one before bold restyles them; the bold face covers its run alone.
    const auto listed = subtitleListText(s, Font::systemFont(13));
    const Font* bold = listed.attributeAs<Font>(TextAttribute::font, 0);
    const Font* plain = listed.attributeAs<Font>(TextAttribute::font, 4);
    ASSERT_TRUE(bold && plain);
    EXPECT_TRUE(bold->isBold());
    EXPECT_FALSE(plain->isBold());
    EXPECT_EQ(plain->pointSize(), 13);
}

TEST(ColorNames, TableAndForms) {
    EXPECT_EQ(cssColorNames().size(), 147u);
    EXPECT_FALSE(cssColorNames().count("rebeccapurple"));
    EXPECT_FALSE(cssColorNames().count("transparent"));
    struct Case {
        std::u16string text;
        int r, g, b;
    };
    for (const Case& c : std::vector<Case>{{u"#FF8000", 255, 128, 0},   {u"ff8000", 255, 128, 0},
                                          {u"#ff8000cc", 255, 128, 0}, {u"Red", 255, 0, 0},
                                          {u"RED", 255, 0, 0},         {u"'red'", 255, 0, 0},
                                          {u"\"red'", 255, 0, 0},      {u"LimeGreen", 50, 205, 50},
                                          {u"yellowgreen", 154, 205, 50}, {u"mediumpurple", 147, 112, 219},
                                          {u"palevioletred", 219, 112, 147}, {u"grey", 128, 128, 128},
                                          {u"darkslategray", 47, 79, 79}, {u"#f00", 255, 255, 255},
                                          {u"", 255, 255, 255},        {u"zz80zz", 255, 128, 255},
                                          {u"'red", 255, 255, 255},    {u"0x1234", 0, 18, 52}}) {
        Color color = colorFromCSS(c.text);
        EXPECT_EQ(color.red8(), c.r) << toUtf8(c.text);
        EXPECT_EQ(color.green8(), c.g) << toUtf8(c.text);
        EXPECT_EQ(color.blue8(), c.b) << toUtf8(c.text);
        EXPECT_EQ(color.alpha, 1);
    }
}

TEST(Attributer, OpenCloseAndBounds) {
    AttributedString s(u"0123456789");
    MarkupBuffer buffer(s);
    Attributer a(buffer);
    a.set("k", AttributeValue(1));  // never opened: dropped
    EXPECT_TRUE(a.attrs.empty());
    a.attrs["k"] = {2, std::nullopt};
    a.set("k", AttributeValue(7));
    EXPECT_EQ(a.attrs["k"].start, 2);
    EXPECT_EQ(a.closeKey("k", 2), std::nullopt);   // same position: nothing
    EXPECT_EQ(a.closeKey("k", 11), std::nullopt);  // past the end
    EXPECT_EQ(a.closeKey("k", 5), (TextRange{2, 3}));
    EXPECT_EQ(*buffer.finish().attribute("k", 3), AttributeValue(7));
    EXPECT_TRUE(a.attrs.count("k"));
    a.attrs["empty"] = {6, std::nullopt};
    EXPECT_EQ(a.closeKey("empty", 8), (TextRange{6, 2}));
    EXPECT_FALSE(buffer.finish().attribute("empty", 6));
    a.attrs["j"] = {8, AttributeValue(true)};
    a.attrs["late"] = {-1, AttributeValue(true)};
    a.close(0, true);
    EXPECT_TRUE(a.attrs.empty());
    AttributedString marked = buffer.finish();
    EXPECT_EQ(*marked.attribute("j", 9), AttributeValue(true));
    EXPECT_FALSE(marked.attribute("late", 0));
    EXPECT_EQ(*marked.attribute("k", 9), AttributeValue(7));  // still open: applied to the end
    EXPECT_EQ(a.closeKey("k", 5), std::nullopt);
}

TEST(Attributer, TheLoadersOpenAndCloseTagsOverlapAndReopen) {
    AttributedString s(u"abcdefgh");
    MarkupBuffer buffer(s);
    Attributer a(buffer);
    a.open("b", 1, AttributeValue(true), 0);
    a.open("i", 3, AttributeValue(true), 2);
    a.close("b", 5);                           // overlapping kinds: bold 1-5, italic from 3
    EXPECT_FALSE(a.attrs.count("b"));
    a.open("i", 6, AttributeValue(false), 6);  // italic reopened: the first run ends at the tag
    a.close("nothing", 7);                     // a key never opened changes nothing
    a.close(0, true);
    AttributedString marked = buffer.finish();
    EXPECT_FALSE(marked.attribute("b", 0));
    EXPECT_EQ(*marked.attribute("b", 4), AttributeValue(true));
    EXPECT_FALSE(marked.attribute("b", 5));
    EXPECT_FALSE(marked.attribute("i", 2));
    EXPECT_EQ(*marked.attribute("i", 5), AttributeValue(true));
    EXPECT_EQ(*marked.attribute("i", 7), AttributeValue(false));
    EXPECT_EQ(marked.string(), u"abcdefgh");
}

}  // namespace
