// The text formats one by one: each hand-written sample file, and the edge cases of its grammar.
#include "application/subtitles/loaders/ASSLoader.h"
#include "application/subtitles/loaders/TextLoaders.h"
#include "LoaderTestSupport.h"

#include "platform/foundation/FileManager.h"

#include <gtest/gtest.h>

using namespace tavren;
using namespace tavren::testing;
namespace Key = SubtitleAttributeKey;

namespace {

// A file that can't be read fails the test here but does not stop it: empty text goes on to the
// caller, whose own ASSERT on the number of tracks has to end the test before a track is indexed.
std::u16string readData(const char* name) {
    auto bytes = platform::FileManager::defaultManager().readFile(dataFile(name));
    EXPECT_TRUE(bytes) << name;
    return platform::toUtf16(bytes.value_or(""));
}

// Makes a fresh loader for one call and destroys it on return, so nothing carries over between
// cases. A test that looks at what the loader itself keeps, such as its styles or canvas size, has
// to make its own loader instead of calling this.
template <class Loader>
std::vector<std::shared_ptr<SubtitleTrack>> load(std::u16string_view text, const SubtitleLoader::Options* options = nullptr) {
    Loader loader;
    return loader.load(text, options);
}

// Looks at the first track only. No track and a track without cues both come back as an empty
// list, so a case that expects {} does not tell the two apart.
template <class Loader>
std::vector<Cue> cuesOf(const char* text) {
    auto tracks = load<Loader>(u16(text));
    if (tracks.empty()) return {};
    return cues(*tracks.front());
}

}  // namespace

// SubRip

TEST(SubRip, SampleFile) {
    std::u16string text = readData("sample.srt");
    EXPECT_TRUE(SubtitleLoader_SubRip::canLoad(text));
    auto tracks = load<SubtitleLoader_SubRip>(text);
    ASSERT_EQ(tracks.size(), 1u);
    const auto& track = *tracks[0];
    EXPECT_EQ(track.codec().id, "subrip");
    // A cue is start, duration and text, not start and end: {62.5, 1.5} runs from 62.5 s to 64 s.
    EXPECT_EQ(cues(track), (std::vector<Cue>{{1, 1.5, "Hello, world!"},
                                             {3, 2, "Two lines,\nin italic"},
                                             {5.5, 1.5, "Red & bold"},
                                             {62.5, 1.5, "Coordinates after the times are ignored"}}));
    const auto& list = *track.subtitles();
    // Ranges are written start-end with the end left out, counted in the plain text after the
    // markup is gone. In "Hello, world!" the word "world" fills positions 7 to 11, hence "7-12".
    EXPECT_EQ(keyRanges(firstText(list[0]), Key::bold), "7-12");
    // The line break counts as one position: 10 for "Two lines,", 1 for the break and 9 for "in
    // italic" make 20, so one italic run covers both lines.
    EXPECT_EQ(keyRanges(firstText(list[1]), Key::italic), "0-20");
    EXPECT_EQ(colorAt(firstText(list[2]), 0), Color::rgb8(255, 0, 0));
    EXPECT_EQ(keyRanges(firstText(list[2]), Key::bold), "6-10");
    // A subtitle refers back to its track through a weak pointer, so this holds only while the
    // tracks vector keeps the track alive.
    for (const auto& s : list) EXPECT_EQ(s.track.lock(), tracks[0]);
}

TEST(SubRip, LenientGrammar) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<Cue> expected;
    };
    // Some results need working out. A fraction is a count of thousandths, not a decimal: ",5" is
    // 0.005 and ",50" is 0.050, so 2.050 - 1.005 gives 1.045. An overlapping cue starts where the
    // earlier one ends but keeps its own end: 3 to 7 after a cue ending at 5 becomes 5 to 7, and 3
    // to 4 becomes 5 to 4, a duration of -1. A cue of zero length is stretched to the next start,
    // 1 to 3.
    const Case cases[] = {
        {"one block", "1\n00:00:01,000 --> 00:00:02,500\nHello\n\n", {{1, 1.5, "Hello"}}},
        {"no blank lines, no indexes", "00:00:01,000 --> 00:00:02,000\nA\n00:00:03,000 --> 00:00:04,000\nB",
         {{1, 1, "A"}, {3, 1, "B"}}},
        {"no hours, dots", "01:02,500 --> 01:04.000\nX", {{62.5, 1.5, "X"}}},
        {"negative", "-00:00:01,000 --> 00:00:01,000\nNeg", {{-1, 2, "Neg"}}},
        {"short fractions count thousandths", "00:00:01,5 --> 00:00:02,50\nA", {{1.005, 1.045, "A"}}},
        {"over a day", "25:00:00,000 --> 25:00:01,000\nLate", {{90000, 1, "Late"}}},
        {"overlap moves the later cue", "00:00:01,000 --> 00:00:05,000\nA\n\n00:00:03,000 --> 00:00:07,000\nB",
         {{1, 4, "A"}, {5, 2, "B"}}},
        {"overlap past the end", "00:00:01,000 --> 00:00:05,000\nA\n\n00:00:03,000 --> 00:00:04,000\nB",
         {{1, 4, "A"}, {5, -1, "B"}}},
        {"zero duration lasts until the next", "00:00:01,000 --> 00:00:01,000\nA\n\n00:00:03,000 --> 00:00:04,000\nB",
         {{1, 2, "A"}, {3, 1, "B"}}},
        {"a bare number is an index", "00:00:01,000 --> 00:00:02,000\n42\n\n00:00:03,000 --> 00:00:04,000\nx\n42\ny",
         {{3, 1, "x\n42\ny"}}},
        {"blank lines inside a cue stay", "00:00:01,000 --> 00:00:02,000\nA\n\n\nB\n", {{1, 1, "A\n\n\nB"}}},
        {"leading blanks go", "00:00:01,000 --> 00:00:02,000\n   indented\t\n", {{1, 1, "indented"}}},
        {"time line without text", "00:00:01,000 --> 00:00:02,000\n00:00:03,000 --> 00:00:04,000\nB", {{3, 1, "B"}}},
        {"CR, LF and CR LF mixed", "1\r00:00:01,000 --> 00:00:02,000\r\nA\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\rB\r",
         {{1, 1, "A"}, {3, 1, "B"}}},
        {"text before the first time line", "junk\nmore junk\n00:00:01,000 --> 00:00:02,000\nA", {{1, 1, "A"}}},
        {"the time line must be whole", "00:00:01,000\n--> 00:00:02,000\nA", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = cuesOf<SubtitleLoader_SubRip>(c.text);
        // Stops this test on a wrong count, because the loop below indexes both lists by the size
        // of the one that was read.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            // Times are compared with a tolerance since values such as 1.045 come from subtracting
            // fractions that a double can't hold exactly.
            EXPECT_NEAR(got[i].start, c.expected[i].start, 1e-9);
            EXPECT_NEAR(got[i].duration, c.expected[i].duration, 1e-9);
            EXPECT_EQ(got[i].text, c.expected[i].text);
        }
    }
}

TEST(SubRip, TagsAcrossLinesAndBothMarkups) {
    auto tracks = load<SubtitleLoader_SubRip>(u"00:00:01,000 --> 00:00:02,000\n<i>one\ntwo</i>\n\n"
                                              u"00:00:03,000 --> 00:00:04,000\n{\\an8}{y:i}<b>x</b>");
    ASSERT_EQ(tracks.size(), 1u);
    const auto& list = *tracks[0]->subtitles();
    // "one", the line break and "two" make 7 positions: a tag opened on one line stays open until
    // it is closed on the next.
    EXPECT_EQ(keyRanges(firstText(list[0]), Key::italic), "0-7");
    // Both kinds of markup leave the text, so positions count from "x". The brace tag {y:i} gives
    // the italic and the angle tag <b> the bold, over the same single character.
    EXPECT_EQ(list[1].plainText(), u"x");
    EXPECT_EQ(keyRanges(firstText(list[1]), Key::italic), "0-1");
    EXPECT_EQ(keyRanges(firstText(list[1]), Key::bold), "0-1");
    EXPECT_FALSE(SubtitleLoader_SubRip::canLoad(u"no times here"));
    // Lines that are all indexes give no track at all, rather than a track with no cues.
    EXPECT_TRUE(load<SubtitleLoader_SubRip>(u"1\n2\n3\n").empty());
}

// WebVTT

TEST(WebVTT, SampleFile) {
    std::u16string text = readData("sample.vtt");
    EXPECT_TRUE(SubtitleLoader_WebVTT::canLoad(text));
    // The loader is kept in a variable because the style rules it collected are checked after the
    // load.
    SubtitleLoader_WebVTT loader;
    auto tracks = loader.load(text, nullptr);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]->codec().id, "webvtt");
    // The second cue runs from 2.5 to 4 and the third starts at 3. Overlapping times stay as
    // written here, whereas SubRip would move the later cue.
    EXPECT_EQ(cues(*tracks[0]), (std::vector<Cue>{{1, 1, "Hi there"},
                                                  {2.5, 1.5, "Bold and italic <tags>"},
                                                  {3, 2, "Overlapping\nsecond line"}}));
    const auto& list = *tracks[0]->subtitles();
    EXPECT_EQ(colorAt(firstText(list[0]), 0), Color::rgb8(255, 255, 0));
    // The colour ends with its tag: position 3 is the "t" of "there", after "Hi" and the space.
    EXPECT_FALSE(colorAt(firstText(list[0]), 3));
    EXPECT_EQ(keyRanges(firstText(list[1]), Key::bold), "");
    EXPECT_EQ(colorAt(firstText(list[2]), 0), Color::rgb8(0, 0, 255));
    EXPECT_EQ(loader.styles.size(), 2u);
}

TEST(WebVTT, Grammar) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<Cue> expected;
    };
    // Stricter than SubRip in several ways: a time without hours is no time line, a blank line
    // closes the cue so that "B" is lost, and a time line inside a NOTE block is part of the note.
    // In the entities case "&lt;" and the unfinished "&GT" are decoded, while "&amp;" stays as
    // written.
    const Case cases[] = {
        {"final blank line", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHello\n\n", {{1, 1, "Hello"}}},
        {"no final blank line", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHello", {{1, 1, "Hello"}}},
        {"no hours", "WEBVTT\n\n00:01.000 --> 00:02.000\nSkipped\n", {}},
        {"identifier, note and header fields",
         "WEBVTT\nKind: captions\n\nNOTE a note\n00:00:05.000 --> 00:00:06.000\nin the note\n\ncue-1\n"
         "00:00:01.000 --> 00:00:02.000 align:start position:10%\nA\n",
         {{1, 1, "A"}}},
        {"a blank line ends the cue", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA\n\nB\n", {{1, 1, "A"}}},
        {"overlapping cues keep their times",
         "WEBVTT\n\n00:00:01.000 --> 00:00:05.000\nA\n\n00:00:02.000 --> 00:00:03.000\nB\n", {{1, 4, "A"}, {2, 1, "B"}}},
        {"entities", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n1 &lt; 2 &amp; 3 &GT 0&nbsp;!\n", {{1, 1, "1 < 2 &amp; 3 > 0!"}}},
        {"not WebVTT", "00:00:01.000 --> 00:00:02.000\nA\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Exact comparison is enough here because the times in the table are whole seconds.
        EXPECT_EQ(cuesOf<SubtitleLoader_WebVTT>(c.text), c.expected);
    }
}

TEST(WebVTT, StyleRules) {
    // Wraps one style block and one cue into a small file and returns the colour at a position of
    // the cue's plain text, with tags not counted. Both "no track" and "no colour there" come back
    // as nullopt, so an EXPECT_FALSE on the result can't tell them apart.
    auto colourOfFirstCue = [](const char* style, const char* cue, size_t at) {
        std::string text = std::string("WEBVTT\n\nSTYLE\n") + style + "\n\n00:00:01.000 --> 00:00:02.000\n" + cue + "\n";
        SubtitleLoader_WebVTT loader;
        auto tracks = loader.load(u16(text), nullptr);
        return tracks.empty() ? std::nullopt : colorAt(firstText(tracks[0]->subtitles()->front()), at);
    };
    EXPECT_EQ(colourOfFirstCue("::cue(c.yellow) { color: yellow; }", "<c.yellow>Hi</c.yellow> there", 0), Color::rgb8(255, 255, 0));
    EXPECT_FALSE(colourOfFirstCue("::cue(c.yellow) { color: yellow; }", "<c.yellow>Hi</c.yellow> there", 3));
    // "</c>" names no rule: the colour runs to the end.
    EXPECT_EQ(colourOfFirstCue("::cue(c.yellow) { color: yellow; }", "<c.yellow>Hi</c> there", 5), Color::rgb8(255, 255, 0));
    // ".red" is not "c.red"; a colour without its ";" is dropped.
    EXPECT_FALSE(colourOfFirstCue("::cue(.red) { color: rgb(255, 0, 0); }", "<c.red>x</c.red>", 0));
    EXPECT_FALSE(colourOfFirstCue("::cue(c.red) { color: red }", "<c.red>x</c.red>", 0));
    // "::CUE", "COLOR" and "RGB" match in capitals too, and the rule may spread over several lines
    // with other properties before the colour.
    EXPECT_EQ(colourOfFirstCue("::CUE(c.red) {\n  font-weight: bold;\n  COLOR: RGB(255, 0, 0);\n}", "<c.red>x</c.red>", 0),
              Color::rgb8(255, 0, 0));
    SubtitleLoader_WebVTT loader;
    loader.load(u"WEBVTT\n\nSTYLE\n::cue(.red) { color: rgb(255, 0, 0); }\n", nullptr);
    // The rule is stored under its selector as written, even though it colours no <c.red> text.
    // The count comes first because operator[] below would add a missing entry instead of showing
    // that it is absent.
    ASSERT_EQ(loader.styles.count(u".red"), 1u);
    EXPECT_EQ(loader.styles[u".red"]["color"], Color::rgb8(255, 0, 0));
}

// SAMI

TEST(SAMI, SampleFileGivesOneTrackPerClass) {
    std::u16string text = readData("sample.smi");
    EXPECT_TRUE(SubtitleLoader_SAMI::canLoad(text));
    auto tracks = load<SubtitleLoader_SAMI>(text);
    ASSERT_EQ(tracks.size(), 2u);
    // A track's title, language and extra info come from its class. The extra info joins the class
    // name and the language as declared, while languageCode holds the three-letter form: "ko-KR"
    // becomes "kor".
    EXPECT_EQ(tracks[0]->title(), "Korean");
    EXPECT_EQ(tracks[0]->languageCode(), "kor");
    EXPECT_EQ(tracks[0]->extraInfo(), "KRCC, ko-KR");
    EXPECT_EQ(tracks[1]->title(), "English");
    EXPECT_EQ(tracks[1]->languageCode(), "eng");
    EXPECT_EQ(tracks[1]->extraInfo(), "ENCC, en-US");
    EXPECT_EQ(tracks[0]->codec().id, "sami");
    // "&nbsp;" ends the subtitle before it; the last one lasts 5 s.
    EXPECT_EQ(cues(*tracks[0]), (std::vector<Cue>{{1, 2, "안녕하세요"}, {4, 5, "둘째 줄\n입니다"}}));
    EXPECT_EQ(cues(*tracks[1]), (std::vector<Cue>{{1, 2, "Hello"}, {4, 2, "Line one\ngreen"}, {6, 1.5, "Last"}}));
    // "Line one" takes positions 0 to 7 and the line break 8, so 9 is the first letter of "green".
    EXPECT_EQ(colorAt(firstText((*tracks[1]->subtitles())[1]), 9), Color::rgb8(0, 255, 0));
}

TEST(SAMI, Grammar) {
    struct Case {
        const char* name;
        const char* text;
        // One list of cues for each expected track. An empty outer list means no track, while {{}}
        // means one track that has no cues.
        std::vector<std::vector<Cue>> tracks;
    };
    // Start and End are milliseconds: 1000 to 2500 gives {1, 1.5}. Without an End a cue lasts
    // until the next SYNC, and the last one gets 5 s. A Start that is not the first attribute is
    // not read, so that cue begins at 0. A newline in the source adds nothing to the text, which
    // is why "Line one" and "Line two" run together.
    const Case cases[] = {
        {"end time", "<SYNC Start=1000 End=2500><P Class=A>x", {{{1, 1.5, "x"}}}},
        {"start must come first", "<SYNC Class=X Start=1000><P Class=A>x", {{{0, 5, "x"}}}},
        {"quoted attributes", "<SYNC Start=\"1000\"><P Class=\"A\">x", {{{1, 5, "x"}}}},
        {"line breaks only from markup", "<SYNC Start=1000><P Class=A>Line one\nLine two", {{{1, 5, "Line oneLine two"}}}},
        {"no class, no style", "<SYNC Start=1000><P>Text", {{{1, 5, "Text"}}}},
        {"no class after a line break", "<SYNC Start=1000>\n<P>Text", {}},
        {"one space is nothing", "<SYNC Start=1000><P Class=A> ", {{}}},
        {"an undeclared class gets its own track", "<SYNC Start=1000><P Class=A>a<P Class=B>b",
         {{{1, 5, "a"}}, {{1, 5, "b"}}}},
        {"closing tags", "<SYNC Start=1000><P Class=A>a</P></SYNC><SYNC Start=2000><P Class=A>b</P>",
         {{{1, 1, "a"}, {2, 5, "b"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tracks = load<SubtitleLoader_SAMI>(u16(c.text));
        // The track counts must agree before the loop, which uses the same index on both sides.
        ASSERT_EQ(tracks.size(), c.tracks.size());
        for (size_t i = 0; i < tracks.size(); ++i) EXPECT_EQ(cues(*tracks[i]), c.tracks[i]);
    }
    auto undeclared = load<SubtitleLoader_SAMI>(u"<SYNC Start=1000><P Class=XYZ>a");
    // With no style declaration to draw on, the class name alone becomes the extra info and the
    // title stays empty.
    EXPECT_EQ(undeclared[0]->extraInfo(), "XYZ");
    EXPECT_EQ(undeclared[0]->title(), "");
    // The tag by itself is not enough to recognise the format: it needs a start attribute, in
    // capitals or not, and may stand after other text.
    EXPECT_FALSE(SubtitleLoader_SAMI::canLoad(u"<SYNC>"));
    EXPECT_TRUE(SubtitleLoader_SAMI::canLoad(u"x <sync start=1>"));
}

// MicroDVD, MPL2, TMPlayer, TTML

TEST(MicroDVD, SampleFileWithAFrameRateLine) {
    std::u16string text = readData("sample.sub");
    EXPECT_TRUE(SubtitleLoader_MicroDVD::canLoad(text));
    // Without a rate from the media the file's own "{1}{1}25" line gives it; that line is still a subtitle.
    auto tracks = load<SubtitleLoader_MicroDVD>(text);
    ASSERT_EQ(tracks.size(), 1u);
    // Times are frames divided by 25. The "{1}{1}25" line starts at 1/25 = 0.04 and has no length,
    // so it lasts until the next cue at 1, which gives 0.96.
    EXPECT_EQ(cues(*tracks[0]), (std::vector<Cue>{{0.04, 0.96, "25"},
                                                  {1, 1, "Hello"},
                                                  {3, 1, "Two\nlines"},
                                                  {5, 1, "First italic\nsecond plain"},
                                                  {8, 2, "Red "}}));
    const auto& list = *tracks[0]->subtitles();
    EXPECT_EQ(keyRanges(firstText(list[2]), Key::italic), "0-9");
    // The italic stops at the line break: "First italic" is 12 positions long and the second line
    // stays plain. In the cue before, it covers both lines, 3 + 1 + 5 = 9.
    EXPECT_EQ(keyRanges(firstText(list[3]), Key::italic), "0-12");
    EXPECT_EQ(colorAt(firstText(list[4]), 0), Color::rgb8(255, 0, 0));
    auto* content = dynamic_cast<const SubtitleString*>(list[4].contents.front().get());
    // The vertical coordinate is held as a negative number, so a subtitle 20 down from the top has
    // y = -20.
    EXPECT_EQ(content->position(), (Point{100, -20}));

    // The media's rate wins.
    SubtitleLoader::Options options;
    options.fps = 50;
    tracks = load<SubtitleLoader_MicroDVD>(text, &options);
    // The cue that started at 1 s with 25 frames a second starts at frame 25, and 25 / 50 = 0.5.
    EXPECT_EQ((*tracks[0]->subtitles())[1].start(), 0.5);
}

TEST(MicroDVD, WithoutAnyRateTimesStayFinite) {
    // No rate from the media and none in the file: a common rate, never infinite or not-a-number times.
    auto tracks = load<SubtitleLoader_MicroDVD>(u"{0}{24}Zero\n{20}{10}Back\n{10}{20}\n");
    ASSERT_EQ(tracks.size(), 1u);
    auto got = cues(*tracks[0]);
    // Three lines but two cues: "{10}{20}" has no text and gives none.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NEAR(got[0].start, 0, 1e-12);
    EXPECT_NEAR(got[0].duration, 24 / SubtitleLoader_MicroDVD::fallbackFrameRate, 1e-12);
    EXPECT_LT(got[1].duration, 0);  // "{20}{10}" runs backwards, as written
    // A rate of zero in the options counts as no rate. It must not be used as a divisor, so frame
    // 25 is divided by the fallback rate instead.
    SubtitleLoader::Options zero;
    zero.fps = 0;
    EXPECT_EQ(cues(*load<SubtitleLoader_MicroDVD>(u"{25}{50}x", &zero)[0]).front().start, 25 / SubtitleLoader_MicroDVD::fallbackFrameRate);
    // The format is recognised from the beginning of the text only: frame numbers that come after
    // 64 spaces are not found.
    EXPECT_FALSE(SubtitleLoader_MicroDVD::canLoad(u16(std::string(64, ' ') + "{1}{2}late")));
}

TEST(LineFormats, MPL2AndTMPlayer) {
    std::u16string mpl2 = readData("mpl2.txt");
    EXPECT_TRUE(SubtitleLoader_MPL2::canLoad(mpl2));
    auto tracks = load<SubtitleLoader_MPL2>(mpl2);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]->codec().id, "mpl2");
    auto got = cues(*tracks[0]);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NEAR(got[0].start, 1.0, 1e-12);
    EXPECT_NEAR(got[0].duration, 1.5, 1e-12);
    EXPECT_EQ(got[1].text, "Hi\nthere");
    // The style covers the first line alone, the two letters of "Hi".
    EXPECT_EQ(keyRanges(firstText((*tracks[0]->subtitles())[1]), Key::italic), "0-2");

    std::u16string tmp = readData("tmplayer.txt");
    EXPECT_TRUE(SubtitleLoader_TMPlayer::canLoad(tmp));
    tracks = load<SubtitleLoader_TMPlayer>(tmp);
    ASSERT_EQ(tracks.size(), 1u);
    // The format gives start times without ends, so a cue lasts until the next one: 1 to 4 is 3 s
    // and 4 to 10 is 6 s. The last has no successor and gets 5 s.
    EXPECT_EQ(cues(*tracks[0]), (std::vector<Cue>{{1, 3, "Hello"}, {4, 6, "World\nagain"}, {10, 5, "Last"}}));
    // A SubRip time line also begins with hours, minutes and seconds, and must not be taken for
    // this format.
    EXPECT_FALSE(SubtitleLoader_TMPlayer::canLoad(u"00:00:01,000 --> 00:00:02,000"));
    // Times past 64 bits are no times.
    EXPECT_TRUE(load<SubtitleLoader_TMPlayer>(u"9999999999999999:0:0:overflow").empty());

    std::u16string ttml = readData("sample.ttml");
    // The TTML loader declines the sample and also gives no track when called directly. Support
    // for the format would change both of these checks.
    EXPECT_FALSE(SubtitleLoader_TTML::canLoad(ttml));
    EXPECT_TRUE(load<SubtitleLoader_TTML>(ttml).empty());
}

// TTXT

TEST(TTXT, SampleFile) {
    std::u16string text = readData("sample.ttxt");
    EXPECT_TRUE(SubtitleLoader_TTXT::canLoad(text));
    auto tracks = load<SubtitleLoader_TTXT>(text);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]->codec().id, "ttxt");
    EXPECT_EQ(cues(*tracks[0]), (std::vector<Cue>{{1, 2.5, "Hello world"}, {3.5, 1.5, "Second"}}));
    // A reference into the first subtitle, so the tracks must stay alive and unchanged while it is
    // used.
    const auto& first = firstText(tracks[0]->subtitles()->front());
    EXPECT_EQ(keyRanges(first, Key::bold), "0-5");
    EXPECT_EQ(colorAt(first, 0), Color::rgb8(255, 0, 0));  // the header's first style
    EXPECT_EQ(colorAt(first, 6), Color::rgb8(0, 255, 0));  // the highlight, cut to the text
    // Position 10 is the last of the 11 characters in "Hello world", so the highlight reaches the
    // very end.
    EXPECT_EQ(colorAt(first, 10), Color::rgb8(0, 255, 0));
}

TEST(TTXT, SamplesAndRanges) {
    // The body goes between the stream tags as it stands. Each line in it must end with its own
    // line break, because one element is read from a line.
    auto load1 = [](const char* body) {
        return load<SubtitleLoader_TTXT>(u16(std::string("<TextStream>\n") + body + "</TextStream>\n"));
    };
    auto tracks = load1("<TextSample sampleTime=\"00:01:02.250\" text=\"late\"/>\n"
                        "<TextSample sampleTime=\"-00:00:01.000\" text=\"early\"/>\n");
    ASSERT_EQ(tracks.size(), 1u);
    // Durations are worked out in file order and the cues sorted afterwards. "late" at 62.25 is
    // followed in the file by "early" at -1, so it gets -1 - 62.25 = -63.25, while "early", last
    // in the file, gets the default 5 s.
    EXPECT_EQ(cues(*tracks[0]), (std::vector<Cue>{{-1, 5, "early"}, {62.25, -63.25, "late"}}));

    // toChar is part of the range, so the end is one past it: -3 to 1 is cut to 0 and becomes
    // "0-2". The range 3 to 999999 is cut to the five characters of "Hello" and becomes "3-5".
    tracks = load1("<TextSample sampleTime=\"00:00:01.000\" text=\"Hello\">\n"
                   "<Style styles=\"Bold Italic \" fromChar=\"0\" toChar=\"4\"/>\n"
                   "<Highlight fromChar=\"0\" toChar=\"4\"/>\n"
                   "<Style styles=\"Underlined \" fromChar=\"-3\" toChar=\"1\"/>\n"
                   "<Style styles=\"Italic \" fromChar=\"4\" toChar=\"2\"/>\n"
                   "<Style styles=\"Bold \" fromChar=\"3\" toChar=\"999999\"/> <Style styles=\"Italic \" fromChar=\"0\" toChar=\"4\"/>\n");
    ASSERT_EQ(tracks.size(), 1u);
    const auto& text = firstText(tracks[0]->subtitles()->front());
    EXPECT_EQ(keyRanges(text, Key::italic), "");        // "Bold Italic " names no style; a reversed range fits nothing
    EXPECT_FALSE(colorAt(text, 0));                      // a highlight without highlightColor
    EXPECT_EQ(keyRanges(text, Key::underline), "0-2");   // cut at the start
    EXPECT_EQ(keyRanges(text, Key::bold), "3-5");        // cut at the end; the second element of the line is not read
    EXPECT_EQ(cues(*tracks[0]).front().duration, 5);
}

// ASS as text

TEST(ASS, SampleFileAsText) {
    std::u16string text = readData("sample.ass");
    EXPECT_TRUE(SubtitleLoader_ASS::canLoad(text));
    SubtitleLoader_ASS loader;
    auto tracks = loader.load(text, nullptr);
    ASSERT_EQ(tracks.size(), 1u);
    // The wait comes before the track is inspected, so that no background load is still running
    // during the checks.
    SubtitleLoader_ASS::backgroundLoads().wait();
    EXPECT_EQ(tracks[0]->codec().id, "ass");
    EXPECT_EQ(tracks[0]->encodedSize(), (Size{1920, 1440}));
    EXPECT_EQ(cues(*tracks[0]), (std::vector<Cue>{{1, 2, "Bold plain\nsecond line"},
                                                  {4, 1.5, "Blue, with commas, in the text"},
                                                  {9, 1, "placed"}}));
    const auto& list = *tracks[0]->subtitles();
    EXPECT_EQ(keyRanges(firstText(list[0]), Key::bold), "0-4");
    // Asserted first because the next line dereferences the result.
    ASSERT_TRUE(firstText(list[0]).attribute(Key::strokeWidth, 0));
    EXPECT_EQ(firstText(list[0]).attribute(Key::strokeWidth, 0)->asDouble(), 2);
    EXPECT_FALSE(firstText(list[1]).attribute(Key::strokeWidth, 0));  // "1.5" is not a whole number
    ASSERT_TRUE(firstText(list[0]).attributeAs<Shadow>(Key::shadow, 0));
    EXPECT_EQ(firstText(list[0]).attributeAs<Shadow>(Key::shadow, 0)->blurRadius, 1);
    EXPECT_EQ(colorAt(firstText(list[1]), 0), Color::rgb8(0, 0, 255));
    // The text is 30 positions long, so the bold covers all of it. Its commas belong to the text
    // and don't end the field.
    EXPECT_EQ(keyRanges(firstText(list[1]), Key::bold), "0-30");
    // A cast to a reference throws if the content is of another type, so the test fails instead of
    // reading through a null pointer.
    EXPECT_EQ(dynamic_cast<const SubtitleString&>(*list[2].contents.front()).position(), (Point{100, -200}));
}

TEST(ASS, CanvasSizes) {
    struct Case {
        const char* header;
        Size size;
    };
    // With neither size given the canvas is 384 x 288. With one, the other follows at 4:3: 1920 *
    // 3 / 4 = 1440 and 1080 * 4 / 3 = 1440. The exception is 1280 with 1024, which imply each
    // other. The table puts the upper limit at 16384: that value is kept and gives 12288, while
    // 16385 counts as not given, as do zero and negative sizes.
    const Case cases[] = {
        {"", {384, 288}},
        {"PlayResX: 1920\n", {1920, 1440}},
        {"PlayResY: 1080\n", {1440, 1080}},
        {"PlayResX: 1280\n", {1280, 1024}},
        {"PlayResY: 1024\n", {1280, 1024}},
        {"PlayResX: 640\nPlayResY: 360\n", {640, 360}},
        // Sizes out of range count as not given (whole-number arithmetic on them would overflow).
        {"PlayResX:9111111111111111120\n", {384, 288}},
        {"PlayResY:9111111111111111120\n", {384, 288}},
        {"PlayResX: -1280\nPlayResY: -720\n", {384, 288}},
        {"PlayResX: 0\nPlayResY: 1080\n", {1440, 1080}},
        {"PlayResX: 1920\nPlayResY: 99999999999999999999\n", {1920, 1440}},
        {"PlayResX: 16384\nPlayResY: 16385\n", {16384, 12288}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        // The styles section after the tested lines closes the script info, as it would in a whole
        // file.
        std::string header = std::string("[Script Info]\n") + c.header + "[V4+ Styles]\n";
        // The file road...
        SubtitleLoader_ASS loader;
        loader.parseScriptHeader(u16(header));
        EXPECT_EQ(loader.encodedSize, c.size);
        // ...and the road of a stream's codec private data, which sizes the embedded track.
        SubtitleLoader_ASS embedded;
        // initWithStream comes before decodeHeader. The header is then passed as bytes, not as the
        // UTF-16 text that parseScriptHeader takes above.
        embedded.initWithStream(nullptr, nullptr, 0);
        embedded.decodeHeader(header);
        EXPECT_EQ(embedded.encodedSize, c.size);
        EXPECT_EQ(embedded.embeddedTrack->encodedSize(), c.size);
    }
    SubtitleLoader_ASS loader;
    loader.parseScriptHeader(u"[V4 Styles]\nFormat: Name, PrimaryColour\nStyle: Red, 255\n");
    // The columns of a Style line are named by the Format line, here just two. The colour is a
    // decimal number with red in its lowest byte, so 255 is pure red and not blue.
    EXPECT_EQ(loader.allStyles[u"Red"][Key::textColor], AttributeValue(Color::rgb8(255, 0, 0)));
    // A drawing gives no event string, so its coordinates can't show up as words on the screen.
    EXPECT_FALSE(SubtitleLoader_ASS::makeEventString(u"{\\p1}m 0 0 l 10 0 10 10{\\p0}", nullptr));
    // A clip drops the whole event, even though "x" would be ordinary text.
    EXPECT_FALSE(SubtitleLoader_ASS::makeEventString(u"{\\clip(0,0,1,1)}x", nullptr));
}
