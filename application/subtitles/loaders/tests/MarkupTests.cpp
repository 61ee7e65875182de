// The cue-text markup tables: what each parser leaves of the text, and which characters carry which key.
#include "application/subtitles/loaders/SubtitleMarkup.h"
#include "LoaderTestSupport.h"

#include <gtest/gtest.h>


using namespace tavren;
using namespace tavren::testing;
namespace Key = SubtitleAttributeKey;

namespace {

struct MarkupCase {
    const char* input;
    const char* text;
    const char* key;     // a key to check, or null
    const char* ranges;  // its ranges, "from-to" by UTF-16 offsets
};

AttributedString html(const char* input) {
    AttributedString s = AttributedString::fromUtf8(input);
    parseHTMLTags(s);
    return s;
}

AttributedString brace(const char* input, std::optional<Point>* position = nullptr) {
    AttributedString s = AttributedString::fromUtf8(input);
    std::optional<Point> p;
    parseBraceTags(s, p);
    if (position) *position = p;
    return s;
}

AttributedString overrides(const char* input, std::optional<Point>* position = nullptr, const Attributes* style = nullptr) {
    AttributedString s = AttributedString::fromUtf8(input);
    std::optional<Point> p;
    parseOverrideTags(s, style, p);
    if (position) *position = p;
    return s;
}

void check(const std::vector<MarkupCase>& cases, AttributedString (*parse)(const char*)) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        AttributedString s = parse(c.input);
        EXPECT_EQ(s.utf8(), c.text);
        if (c.key) {
            EXPECT_EQ(keyRanges(s, c.key), c.ranges);
        }
    }
}

}  // namespace

TEST(HTMLTags, TextAndAttributeRanges) {
    check({
              {"<b>Hello</b> world", "Hello world", Key::bold, "0-5"},
              {"<i>one<i>two</i>", "onetwo", Key::italic, "0-6"},
              {"<u>under</u>line", "underline", Key::underline, "0-5"},
              {"<s>gone</s>", "gone", Key::strikethrough, "0-4"},
              {"<B>upper</B> case", "upper case", Key::bold, "0-5"},
              {"<i>open to the end", "open to the end", Key::italic, "0-15"},
              {"a < b", "a < b", nullptr, nullptr},
              {"x<>y<b>z</b>", "x<>y<b>z</b>", nullptr, nullptr},
              {"ok <b>x</b> then < >", "ok x then < >", Key::bold, "3-4"},
              {"Line one<br>Line two", "Line one\nLine two", nullptr, nullptr},
              {"Line one<br/>Line two", "Line one\nLine two", nullptr, nullptr},
              {"<p>para</p>", "\npara\n", nullptr, nullptr},
              {"<P Class=X>text", "text", nullptr, nullptr},
              {"<font face=\"Arial\">a</font>b", "ab", Key::fontName, "0-1"},
              {"multi<b\nx>line", "multiline", nullptr, nullptr},
              {"<ruby>base<rp>(</rp><rt>note</rt><rp>)</rp></ruby>", "base", Key::ruby, "0-4"},
              {"<rp>(<b>x</b>)</rp>kept", "kept", Key::bold, ""},
              {"&amp; &AMP; &amp", "& & &", nullptr, nullptr},
              {"a&nbsp;b &lt;&gt; &quot;q&quot; &trade;&copy;", "ab <> \"q\" ™©", nullptr, nullptr},
              {"&euro; gone, AT&T kept", " gone, AT&T kept", nullptr, nullptr},
              {"&a&b;; &lrm;&rlm;x", " x", nullptr, nullptr},
          },
          html);
}

TEST(HTMLTags, FontColourFaceAndRuby) {
    AttributedString s = html("<font color='#ff0000' face='Times New Roman'>text</font> after");
    EXPECT_EQ(s.utf8(), "text after");
    EXPECT_EQ(colorAt(s, 0), Color::rgb8(255, 0, 0));
    EXPECT_FALSE(colorAt(s, 5));
    auto* face = s.attribute(Key::fontName, 0);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->asText(), u"Times");

    s = html("<font color=\"lime\">a<font color=\"blue\">b</font>c");
    EXPECT_EQ(s.utf8(), "abc");
    EXPECT_EQ(colorAt(s, 0), Color::rgb8(0, 255, 0));
    EXPECT_EQ(colorAt(s, 1), Color::rgb8(0, 0, 255));
    EXPECT_FALSE(colorAt(s, 2));

    s = html("<ruby>漢字<rt><b>かん</b>じ</rt></ruby>!");
    EXPECT_EQ(s.utf8(), "漢字!");
    auto* ruby = s.attributeAs<AttributedString>(Key::ruby, 0);
    ASSERT_TRUE(ruby);
    EXPECT_EQ(ruby->utf8(), "かんじ");
    EXPECT_EQ(keyRanges(*ruby, Key::bold), "0-2");
}

TEST(BraceTags, TextAttributesAndPosition) {
    check({
              {"{y:b}Bold{n:b} plain", "Bold plain", Key::bold, "0-4"},
              {"{Y:i}Whole text|next line", "Whole text\nnext line", Key::italic, "0-20"},
              {"{y:u,s}both", "both", Key::strikethrough, "0-4"},
              {"/Italic|Plain", "Italic\nPlain", Key::italic, "0-6"},
              {"  /indented|/too", "  indented\ntoo", Key::italic, "0-10,11-14"},
              {"{\\an8}Top", "{\\an8}Top", nullptr, nullptr},
              {"{:x}", "{:x}", nullptr, nullptr},
              {"Hi {there} you", "Hi ", nullptr, nullptr},
              {"{unknown:1,2}text", "text", nullptr, nullptr},
              {"{f:DejaVu Serif}serif", "serif", Key::fontName, "0-5"},
              {"{c:}no value", "no value", Key::textColor, ""},
              {"{c}no colon", "", nullptr, nullptr},
          },
          [](const char* input) { return brace(input); });

    AttributedString s = brace("{c:$0000FF}Red");
    EXPECT_EQ(colorAt(s, 0), Color::rgb8(255, 0, 0));
    s = brace("{c:$FF}White");
    EXPECT_EQ(colorAt(s, 0), Color::rgb8(255, 255, 255));

    std::optional<Point> p;
    brace("{p:100,20}Text", &p);
    EXPECT_EQ(p, (Point{100, -20}));
    brace("{p:100}Text", &p);
    EXPECT_FALSE(p);
    brace("{p:1.5,2}Text", &p);
    EXPECT_FALSE(p);
    brace("{p:-99999999999999999999,1}Text", &p);
    EXPECT_FALSE(p);

    // A "/" line inside a tag that spans lines: the removals overlap and are made once.
    s = brace("{y:i\n/b}after");
    EXPECT_EQ(s.utf8(), "after");
}

TEST(OverrideTags, TextAttributesAndPosition) {
    check({
              {"{\\b1}bold{\\b0} plain", "bold plain", Key::bold, "0-4"},
              {"{\\i1}a{\\i1}b", "ab", Key::italic, "0-2"},
              {"{\\u1\\s1}both", "both", Key::strikethrough, "0-4"},
              {"{\\fs20\\an8\\bord2}ignored tags", "ignored tags", nullptr, nullptr},
              {"Line one\\NLine two", "Line one\nLine two", nullptr, nullptr},
              {"Line one\\nLine two", "Line one Line two", nullptr, nullptr},
              {"a\\hb", "a b", nullptr, nullptr},
              {"close} before {\\b1}open", "close} before open", Key::bold, "14-18"},
              {"{\\b1 unclosed to the end", "", nullptr, nullptr},
              {"m 0 0 l 10 0", "", nullptr, nullptr},
              {"  {\\p0}l 10 0 20 0", "", nullptr, nullptr},
          },
          [](const char* input) { return overrides(input); });

    AttributedString s = overrides("{\\3c&H0000FF&}text");
    EXPECT_EQ(colorAt(s, 0), Color::rgb8(255, 0, 0));
    // A second colour ends the first where it begins.
    s = overrides("{\\c&HFF0000&}blue{\\c&H00FF00&}green");
    EXPECT_EQ(colorAt(s, 0), Color::rgb8(0, 0, 255));
    EXPECT_EQ(colorAt(s, 4), Color::rgb8(0, 255, 0));

    std::optional<Point> p;
    overrides("{\\pos(100,200)}text", &p);
    EXPECT_EQ(p, (Point{100, -200}));
    overrides("{\\pos(7)}text", &p);
    EXPECT_EQ(p, (Point{7, 0}));

    Attributes style{{Key::italic, true}};
    s = overrides("{\\b1}styled", nullptr, &style);
    EXPECT_EQ(keyRanges(s, Key::italic), "0-6");
    EXPECT_EQ(keyRanges(s, Key::bold), "0-6");
}

TEST(MarkupColours, ASSBraceAndCSS) {
    struct Case {
        const char16_t* text;
        Color expected;
    };
    const Case ass[] = {
        {u"&H00FF0000&", Color::rgb8(0, 0, 255)}, {u"16711680", Color::rgb8(0, 0, 255)},
        {u"&HFF&", Color::rgb8(255, 0, 0)},        {u"&H&", Color::rgb8(0, 0, 0)},
        {u"&HFFFF&", Color::rgb8(255, 255, 0)},    {u"&H0000FF&", Color::rgb8(255, 0, 0)},
        {u"&HZZ0000FF&", Color::rgb8(255, 0, 0)},  {u"255", Color::rgb8(255, 0, 0)},
        {u"white-ish", Color::rgb8(255, 255, 255)}, {u"&H00GG00&", Color::rgb8(0, 0, 0)},
    };
    for (const auto& c : ass) {
        SCOPED_TRACE(u8(c.text));
        EXPECT_EQ(colorFromASS(c.text), c.expected);
    }
    EXPECT_EQ(colorFromBraceColor(u"$00FF00"), Color::rgb8(0, 255, 0));
    EXPECT_EQ(colorFromBraceColor(u"FF0000"), Color::rgb8(0, 0, 255));
    EXPECT_EQ(colorFromBraceColor(u"$zz"), Color::rgb8(255, 255, 255));
}

TEST(SubtitleMarkup, PipelineDropsOneLeadingLineBreak) {
    for (auto [input, text] : {std::pair{"\r\nText", "Text"}, {"\n\nText", "\nText"}, {"\rText", "Text"},
                               {"<i>a</i> {y:b}b {\\u1}c", "a b c"}}) {
        SCOPED_TRACE(input);
        AttributedString s = AttributedString::fromUtf8(input);
        std::optional<Point> p;
        parseSubtitleMarkup(s, p);
        EXPECT_EQ(s.utf8(), text);
    }
}

// Markup in bulk costs time in proportion to the text: a cue of many thousand tags, entities and nested entity
// references is parsed in one go (removing them one at a time, each with a new search, would not end in the test's
// time).
TEST(SubtitleMarkup, LongCuesAreParsedInOnePass) {
    std::string many;
    for (int i = 0; i < 40000; ++i) many += "<b>x</b>{y:i}&amp;&a&b;;{\\i1}|";
    many += std::string(40000, '&') + std::string(40000, ';');
    AttributedString s = AttributedString::fromUtf8(many);
    std::optional<Point> p;
    parseSubtitleMarkup(s, p);
    // "x&\n" each; the nested "&&&...;;;" goes pair by pair from the middle, so all of it.
    EXPECT_EQ(s.length(), size_t(40000 * 3));
    TextRange run;
    ASSERT_TRUE(s.attribute(Key::bold, 0, &run));
    EXPECT_EQ(run, (TextRange{0, 1}));
}
