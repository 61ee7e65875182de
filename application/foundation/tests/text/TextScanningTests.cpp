#include "application/foundation/MediaContainer.h"
#include "application/foundation/TextScanning.h"
#include "platform/foundation/StringEncoding.h"
#include "platform/graphics/Font.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

extern "C" {
#include <libavformat/avformat.h>
}

using namespace tavren;

namespace {

TEST(ClockTime, Table) {
    struct Case {
        std::u16string text;
        int64_t divisor;
        bool shortForm;
        std::optional<double> seconds;
        size_t after;  // scanner position afterwards
    };
    const std::vector<Case> cases = {
        {u"01:02:03,456", 1000, false, 3723.456, 12},
        {u"-0:00:01.50", 100, false, -1.5, 11},
        {u"02:03.456", 1000, true, 123.456, 9},
        {u"02:03.456", 1000, false, std::nullopt, 0},
        {u"0:00:01.5", 1000, false, 1.005, 9},  // the fraction counts units, not digits
        {u"01::02:03.4", 10, false, 3723.4, 11},
        {u"--0:00:01.00", 100, false, 1, 12},
        {u"+-0:00:01.00", 100, false, 1, 12},
        {u"0:00:01\n5", 1000, true, 0.001, 7},  // short form: 0 min, 0 s, 1 unit; the next line is not read
        {u"0:00:01\n5", 1000, false, std::nullopt, 0},
        {u"12:ab", 1000, true, std::nullopt, 0},
        {u"  0:01:02.03", 100, false, 62.03, 12},
        {u"0:00:01.5", 0, false, std::nullopt, 0},  // no fraction units: no time
    };
    for (const Case& c : cases) {
        Scanner scanner(c.text);
        auto skip = scanner.charactersToBeSkipped();
        auto t = scanSignedClockTime(scanner, c.divisor, c.shortForm);
        ASSERT_EQ(t.has_value(), c.seconds.has_value()) << toUtf8(c.text);
        if (t) {
            EXPECT_NEAR(*t, *c.seconds, 1e-9) << toUtf8(c.text);
        }
        EXPECT_EQ(scanner.scanLocation(), c.after) << toUtf8(c.text);
        // the skip set is the caller's again: line breaks are skipped after the call
        EXPECT_EQ(scanner.charactersToBeSkipped().has_value(), skip.has_value());
        if (scanner.charactersToBeSkipped()) {
            EXPECT_TRUE(scanner.charactersToBeSkipped()->contains(U'\n'));
        }
    }
    Scanner components(u"1:2:3.4");
    EXPECT_EQ(scanClockComponents(components, 1000, false), (ClockComponents{1, 2, 3, 4}));
}

TEST(Tokens, KeywordsAndTokens) {
    Scanner s(u"  FONT=Arial; fonts");
    EXPECT_TRUE(scanKeyword(s, u"font"));
    EXPECT_EQ(s.scanString(u"="), u"=");
    EXPECT_EQ(scanToken(s), u"Arial");
    EXPECT_EQ(s.scanString(u";"), u";");
    size_t before = s.scanLocation();
    EXPECT_FALSE(scanKeyword(s, u"font"));
    EXPECT_EQ(s.scanLocation(), before);
    EXPECT_TRUE(scanKeyword(s, u"FONTS"));
    EXPECT_FALSE(scanToken(s));
    Scanner digits(u"123abc");
    EXPECT_FALSE(scanToken(digits));  // a digit is a delimiter
    Scanner foreign(u"日本語 x");
    EXPECT_EQ(scanToken(foreign), u"日本語");
    EXPECT_EQ(substringFrom(u"abcdef", 4), u"ef");
    EXPECT_EQ(substringFrom(u"abc", 9), u"");
}

TEST(Replace, CaseInsensitiveFromTheLastAndKeepsTheFirstReplacedAttributes) {
    AttributedString s(u"AbcaB");
    s.addAttribute("k", 1, {0, 1});
    s.addAttribute("k", 2, {3, 2});
    replaceOccurrences(s, u"ab", u"x");
    EXPECT_EQ(s.string(), u"xcx");
    EXPECT_EQ(*s.attribute("k", 0), AttributeValue(1));
    EXPECT_FALSE(s.attribute("k", 1));
    EXPECT_EQ(*s.attribute("k", 2), AttributeValue(2));
    AttributedString same(u"aaa");
    replaceOccurrences(same, u"a", u"aa");
    EXPECT_EQ(same.string(), u"aaaaaa");
    replaceOccurrences(same, u"", u"x");
    EXPECT_EQ(same.string(), u"aaaaaa");
}

TEST(Replace, ExactCaseAndEmptyReplacementKeepTheRunsAround) {
    AttributedString s(u"a\\Nb\\nC");
    s.addAttribute("k", 1, {0, 2});
    s.addAttribute("k", 2, {5, 2});
    replaceOccurrences(s, u"\\n", u"", TextCase::kept);
    EXPECT_EQ(s.string(), u"a\\NbC");
    EXPECT_EQ(*s.attribute("k", 1), AttributeValue(1));
    EXPECT_FALSE(s.attribute("k", 3));
    EXPECT_EQ(*s.attribute("k", 4), AttributeValue(2));
    replaceOccurrences(s, u"\\N", u"\n", TextCase::kept);
    EXPECT_EQ(s.string(), u"a\nbC");
    EXPECT_EQ(*s.attribute("k", 1), AttributeValue(1));
}

TEST(Replace, ManyOccurrencesInLinearTime) {
    std::u16string text;
    for (int i = 0; i < 100000; ++i) text += u"x&LT;";
    AttributedString s(text);
    s.addAttribute("k", 1, {0, 5});
    auto started = std::chrono::steady_clock::now();
    replaceOccurrences(s, u"&lt;", u"<");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 1.0);
    ASSERT_EQ(s.length(), 200000u);
    EXPECT_EQ(s.string().substr(0, 4), u"x<x<");
    EXPECT_EQ(*s.attribute("k", 1), AttributeValue(1));
    EXPECT_FALSE(s.attribute("k", 2));
}

TEST(StereoLayout, FromNames) {
    struct Case {
        std::u16string name;
        std::optional<StereoLayout> layout;
    };
    for (const Case& c : std::vector<Case>{{u"Movie.3D.TAB.mkv", StereoLayout::topAndBottom},
                                          {u"Movie.3D.mkv", StereoLayout::sideBySide},
                                          {u"Movie.Half-SBS.mkv", StereoLayout::sideBySide},
                                          {u"Movie.HALF-TAB.mkv", StereoLayout::topAndBottom},
                                          {u"Movie.SBS.mkv", std::nullopt},
                                          {u"Movie.mkv", std::nullopt},
                                          {u"Movie [tab] (3d) sbs.mkv", StereoLayout::sideBySide},
                                          {u"Movie sbs 3D@TAB.mkv", StereoLayout::topAndBottom},
                                          {u"Movie3D.mkv", std::nullopt}}) {
        EXPECT_EQ(stereoLayoutFromName(c.name), c.layout) << toUtf8(c.name);
    }
}

TEST(SubtitleLoaders, CodecTable) {
    EXPECT_EQ(subtitleLoaderKind(AV_CODEC_ID_DVD_SUBTITLE), SubtitleLoaderKind::vobSub);
    for (auto id : {AV_CODEC_ID_TEXT, AV_CODEC_ID_SRT, AV_CODEC_ID_SUBRIP})
        EXPECT_EQ(subtitleLoaderKind(id), SubtitleLoaderKind::subRip);
    EXPECT_EQ(subtitleLoaderKind(AV_CODEC_ID_SSA), SubtitleLoaderKind::ass);
    EXPECT_EQ(subtitleLoaderKind(AV_CODEC_ID_ASS), SubtitleLoaderKind::ass);
    EXPECT_EQ(subtitleLoaderKind(AV_CODEC_ID_MOV_TEXT), SubtitleLoaderKind::ttxt);
    EXPECT_EQ(subtitleLoaderKind(AV_CODEC_ID_HDMV_PGS_SUBTITLE), SubtitleLoaderKind::pgs);
    EXPECT_EQ(subtitleLoaderKind(AV_CODEC_ID_MICRODVD), SubtitleLoaderKind::microDVD);
    EXPECT_EQ(subtitleLoaderKind(AV_CODEC_ID_EIA_608), SubtitleLoaderKind::eia608);
    EXPECT_EQ(subtitleLoaderKind(AV_CODEC_ID_SAMI), SubtitleLoaderKind::sami);
    EXPECT_EQ(subtitleLoaderKind(AV_CODEC_ID_WEBVTT), SubtitleLoaderKind::webVTT);
    EXPECT_EQ(subtitleLoaderKind(AV_CODEC_ID_MPL2), SubtitleLoaderKind::mpl2);
    for (auto id : {AV_CODEC_ID_DVB_SUBTITLE, AV_CODEC_ID_XSUB, AV_CODEC_ID_DVB_TELETEXT, AV_CODEC_ID_JACOSUB,
                    AV_CODEC_ID_REALTEXT, AV_CODEC_ID_STL, AV_CODEC_ID_SUBVIEWER1, AV_CODEC_ID_SUBVIEWER,
                    AV_CODEC_ID_VPLAYER, AV_CODEC_ID_PJS, AV_CODEC_ID_HDMV_TEXT_SUBTITLE, AV_CODEC_ID_TTML,
                    AV_CODEC_ID_ARIB_CAPTION, AV_CODEC_ID_H264})
        EXPECT_EQ(subtitleLoaderKind(id), std::nullopt) << avcodec_get_name(id);
}

struct FormatContext {
    AVFormatContext* context = nullptr;
    ~FormatContext() { avformat_close_input(&context); }
};

TEST(SubtitleLoaders, StreamsAndFontsOfAMatroskaFile) {
    auto path = testsupport::fixture("text-subtitles-fonts.mkv");
    ASSERT_TRUE(std::filesystem::exists(path)) << "fixture missing (cmake --build build --target fixtures): " << path;
    FormatContext f;
    ASSERT_EQ(avformat_open_input(&f.context, path.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(f.context, nullptr), 0);
    auto streams = embeddedSubtitleStreams(f.context);
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0].index, 1);
    EXPECT_EQ(streams[0].kind, SubtitleLoaderKind::subRip);
    EXPECT_EQ(streams[1].index, 2);
    EXPECT_EQ(streams[1].kind, SubtitleLoaderKind::ass);
    EXPECT_EQ(streams[2].index, 3);
    EXPECT_EQ(streams[2].kind, SubtitleLoaderKind::webVTT);
    EXPECT_EQ(containerStartSeconds(f.context), 3);

    EXPECT_TRUE(hasFontAttachments(f.context));
    auto fonts = fontAttachments(f.context);
    ASSERT_TRUE(fonts);
    ASSERT_EQ(fonts->size(), 1u);  // Font.TTF counts, font.woff does not
    ASSERT_TRUE(fonts->count("Font.TTF"));
    const std::string& bytes = fonts->at("Font.TTF");
    EXPECT_EQ(bytes, testsupport::readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    // the bytes are a usable font
    EXPECT_EQ(platform::Font::registerFontData(bytes), std::vector<std::string>{"DejaVu Sans"});

    EXPECT_FALSE(hasFontAttachments(nullptr));
    EXPECT_FALSE(fontAttachments(nullptr));
    EXPECT_TRUE(embeddedSubtitleStreams(nullptr).empty());
}

}  // namespace
