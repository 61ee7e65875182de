// Text read back from lines drawn at test time with the player's own text drawing, the settings that change what is
// read, and the failures that give no text (with one report each) against the blank picture that gives neither.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

#include "platform/foundation/AttributedString.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/ImageContext.h"
#include "platform/graphics/TextAttributes.h"
#include "platform/graphics/TextLayout.h"
#include "platform/testsupport/TestSupport.h"
#include "platform/vision/ImageRecognizer.h"
#include "platform/vision/tests/support/ImageRecognizerTestAccess.h"

namespace platform {
namespace {

// White lines on a transparent ground, as subtitle bitmaps come; each line of `lines` at its own point size.
Image visionTestPicture(const std::vector<std::pair<std::u16string, double>>& lines) {
    // Two passes are needed: the first measures each line so that the canvas size is known, the
    // second draws into that canvas.
    std::vector<AttributedString> texts;
    double width = 0, height = 0;
    for (const auto& [line, size] : lines) {
        AttributedString s{std::u16string(line)};
        s.addAttribute(TextAttribute::font, Font::systemFont(size), s.fullRange());
        s.addAttribute(TextAttribute::foregroundColor, Color::whiteColor(), s.fullRange());
        Size measured = measureText(s);
        width = std::max(width, measured.width);
        // Each line adds a gap of 0.4 of its point size, so a 30 point line takes its measured
        // height plus 12. The drawing loop has to step by the same amount, or the lines would
        // overlap or leave the canvas.
        height += measured.height + size * 0.4;
        texts.push_back(std::move(s));
    }
    // The extra 24 leaves a margin of 12 on each side, matching the 12 that both x and y start
    // from.
    ImageContext context(int(width) + 24, int(height) + 24);
    double y = 12;
    // The condition tests i before lowering it, so the body sees the last index down to 0, the
    // unsigned index never wraps inside it, and an empty list draws nothing.
    for (size_t i = texts.size(); i-- > 0;) {  // y grows upward: the last line first
        double size = lines[i].second;
        // The text is placed by its baseline, so the font's descent is added to keep the tails of
        // letters such as g and y above the bottom of the line's band.
        drawText(context, texts[i], {12, y + Font::systemFont(size).descent()});
        y += measureText(texts[i]).height + size * 0.4;
    }
    return context.makeImage();
}

std::string visionJoined(const std::vector<ImageRecognizeResult>& results) {
    std::string s;
    for (const auto& r : results) s += (s.empty() ? "" : "\n") + r.string;
    return s;
}

// Levenshtein distance over bytes, keeping one row of the table instead of all of it. Before each
// outer pass, row[j] holds the cost of turning the letters of a read so far into the first j of b.
// For "cat" and "cut" the row goes 0 1 2 3, then 1 0 1 2, then 2 1 1 2, then 3 2 2 1, and the
// answer is the last entry, 1.
size_t visionEditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // The upper-left neighbour has to be saved before row[0] is overwritten; the inner loop
        // then carries it along through `up`.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The same words, case aside, each at most one letter off.
::testing::AssertionResult visionReadsAs(const std::string& got, const std::string& expected) {
    // Splitting on whitespace treats a line break like a space, so this comparison says nothing
    // about how the words were spread over lines.
    auto words = [](const std::string& s) {
        std::vector<std::string> out;
        std::istringstream in(s);
        for (std::string w; in >> w;) {
            // The unsigned char parameter matters: std::tolower is undefined for negative values,
            // which bytes of non-ASCII text can be where char is signed.
            std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            out.push_back(w);
        }
        return out;
    };
    auto g = words(got), e = words(expected);
    // A word split in two or run together with its neighbour fails here, even if every letter was
    // read correctly. The check also keeps the index loop below within both lists.
    if (g.size() != e.size()) return ::testing::AssertionFailure() << "read \"" << got << "\" for \"" << expected << "\"";
    for (size_t i = 0; i < g.size(); ++i)
        if (visionEditDistance(g[i], e[i]) > 1)
            return ::testing::AssertionFailure() << "word \"" << g[i] << "\" for \"" << e[i] << "\" in \"" << got << "\"";
    return ::testing::AssertionSuccess();
}

TEST(ImageRecognizer, ReadsDrawnSubtitleLines) {
    struct Case {
        std::vector<std::pair<std::u16string, double>> lines;
        std::string expected;
    };
    const std::vector<Case> cases{
        {{{u"Hello world", 28}}, "Hello world"},
        {{{u"Where are you going", 18}}, "Where are you going"},  // small: enlarged inside
        {{{u"The quick brown fox", 30}, {u"jumps over the lazy dog", 30}}, "The quick brown fox\njumps over the lazy dog"},
    };
    int failures = 0;
    // One recognizer serves all the cases, so this also covers repeated calls on an engine that is
    // already set up.
    ImageRecognizer recognizer({}, [&](const std::string&) { ++failures; });
    for (const auto& c : cases) {
        auto results = recognizer.recognize(visionTestPicture(c.lines));
        EXPECT_TRUE(visionReadsAs(visionJoined(results), c.expected));
        // The word comparison ignores line breaks, so the number of lines is checked separately.
        EXPECT_EQ(results.size(), c.lines.size()) << visionJoined(results);
    }
    EXPECT_EQ(failures, 0);
}

TEST(ImageRecognizer, ABlankOrDrawnPictureGivesNoTextAndNoReport) {
    int failures = 0;
    ImageRecognizer recognizer({}, [&](const std::string&) { ++failures; });
    EXPECT_TRUE(recognizer.recognize(Image::bitmap(300, 60)).empty());
    ImageContext black(200, 50);
    black.fillAll(Color::black());
    EXPECT_TRUE(recognizer.recognize(black.makeImage()).empty());
    EXPECT_TRUE(recognizer.recognize(Image()).empty());
    EXPECT_TRUE(recognizer.recognize(Image::drawn({100, 20}, false, [](GraphicsContext&, const Rect&) {})).empty());
    EXPECT_EQ(failures, 0);
}

TEST(ImageRecognizer, MissingLanguageDataFailsEveryCallWithAReportAndNoText) {
    auto empty = testsupport::makeTempDir("no-tessdata");
    std::vector<ImageRecognizerSettings> settings(3);
    settings[0].recognitionLanguages = std::vector<std::string>{"en"};
    settings[0].dataFolder = empty;
    settings[1].automaticallyDetectsLanguage = true;
    // An empty list rather than an unset one: with detection on, it asks for every installed
    // language, and this folder has none.
    settings[1].recognitionLanguages = std::vector<std::string>{};
    settings[1].dataFolder = empty;
    // No folder is set here, so the system's own data is searched for a code that has no known
    // data name.
    settings[2].recognitionLanguages = std::vector<std::string>{"xx"};
    Image picture = visionTestPicture({{u"Hello world", 28}});
    for (const auto& s : settings) {
        // Declared before the recognizer because the handler holds a reference to it and must not
        // outlive it.
        std::vector<std::string> reports;
        ImageRecognizer recognizer(s, [&](const std::string& e) { reports.push_back(e); });
        EXPECT_TRUE(recognizer.recognize(picture).empty());
        // The second call shows that a failed setup is reported again rather than only the first
        // time.
        EXPECT_TRUE(recognizer.recognize(picture).empty());
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_NE(reports[0].find("language data"), std::string::npos) << reports[0];
    }
}

TEST(ImageRecognizer, SettingsReachTheEngine) {
    Image picture = visionTestPicture({{u"Large heading", 44}, {u"small print below", 14}});
    // Automatic detection with every installed language, no dictionaries, a custom word: both lines.
    ImageRecognizerSettings every;
    every.automaticallyDetectsLanguage = true;
    every.recognitionLanguages = std::vector<std::string>{};
    every.usesLanguageCorrection = false;
    every.customWords = std::vector<std::string>{"Tavren"};
    ImageRecognizer all(every);
    // No failure handler is given; a failure would still show here, as empty text has the wrong
    // number of words.
    EXPECT_TRUE(visionReadsAs(visionJoined(all.recognize(picture)), "Large heading small print below"));
    // Lines lower than a fifth of the picture are dropped.
    ImageRecognizerSettings large;
    // If a line measures about its point size, the picture is int(58 + 23.2) + 24 = 105 high and a
    // fifth of it is 21, which lies between the small print at 14 and the heading at 44. Changing
    // the sizes or the margins moves this limit.
    large.minimumTextHeightFraction = 0.2f;
    large.recognitionLevel = ImageRecognizeLevel::fast;
    large.recognitionLanguages = std::vector<std::string>{"en-US"};
    ImageRecognizer tall(large);
    EXPECT_TRUE(visionReadsAs(visionJoined(tall.recognize(picture)), "Large heading"));
}

TEST(ImageRecognizer, LanguagesAreTheInstalledData) {
    auto languages = ImageRecognizer::supportedRecognitionLanguages();
    EXPECT_NE(std::find(languages.begin(), languages.end(), "en"), languages.end());
    // Tesseract's osd data file serves orientation and script detection and is not a language, so
    // it must not be listed even when installed.
    EXPECT_EQ(std::find(languages.begin(), languages.end(), "osd"), languages.end());
    EXPECT_TRUE(ImageRecognizer::supportedRecognitionLanguages(testsupport::makeTempDir("none")).empty());
    // The pairs cover a plain code, a region after a hyphen or an underscore, upper case, Chinese
    // told apart by script, and an unknown code that comes back unchanged.
    const std::vector<std::pair<std::string, std::string>> names{
        {"en", "eng"}, {"en-US", "eng"}, {"DE", "deu"}, {"fr_CA", "fra"}, {"zh-Hans", "chi_sim"}, {"zh-Hant", "chi_tra"},
        {"xx", "xx"}};
    for (const auto& [code, name] : names) EXPECT_EQ(ImageRecognizer::dataNameForLanguage(code), name) << code;
}

TEST(ImageRecognizer, PicturesAreGreyDarkOnLightAndTurnedUpright) {
    // 3×2: a white pixel at the top left on black; the ground is dark, so the picture is inverted.
    std::vector<uint32_t> pixels{0xffffffffu, 0xff000000u, 0xff000000u, 0xff000000u, 0xff000000u, 0x00000000u};
    // The last argument is the length of a row in bytes: 3 pixels of 4 bytes.
    Image image = Image::fromPixels(3, 2, pixels.data(), 12);
    auto up = ImageRecognizer::preparedPicture(image);
    ASSERT_EQ(up.width, 3);
    ASSERT_EQ(up.height, 2);
    // The white pixel goes from 255 to 0 and the black ones from 0 to 255. The last pixel is fully
    // transparent, so it counts as black once composited and also ends at 255.
    EXPECT_EQ(up.pixels, (std::vector<uint8_t>{0, 255, 255, 255, 255, 255}));
    struct Case {
        ImageOrientation orientation;
        int width;
        size_t darkIndex;  // where the white (now dark) pixel lands
    };
    // The index is y * width + x of the turned picture. Down moves the top left pixel to (2, 1),
    // so 1 * 3 + 2 = 5; mirrored, it lands at (2, 0), so 2. Right and left swap the sides to 2
    // wide and 3 high: a clockwise turn puts it at (1, 0), so 1, and a counter-clockwise one at
    // (0, 2), so 2 * 2 + 0 = 4.
    for (const Case& c : {Case{ImageOrientation::down, 3, 5}, Case{ImageOrientation::upMirrored, 3, 2},
                          Case{ImageOrientation::right, 2, 1}, Case{ImageOrientation::left, 2, 4}}) {
        auto p = ImageRecognizer::preparedPicture(image, c.orientation);
        EXPECT_EQ(p.width, c.width) << int(c.orientation);
        ASSERT_EQ(p.pixels.size(), 6u);
        // With no dark pixel at all the search ends at 6, which matches none of the expected
        // positions.
        EXPECT_EQ(std::find(p.pixels.begin(), p.pixels.end(), 0) - p.pixels.begin(), long(c.darkIndex)) << int(c.orientation);
    }
}


// libtesseract is opened at the first recognition: without it (or with a library lacking its calls) every call reports
// why and gives no text; the installed library reads again afterwards.
TEST(ImageRecognizer, AMissingOrUnusableLibraryIsReportedOnEveryCall) {
    struct LibraryCase {
        const char* soname;
        const char* expected;
    };
    // The first name cannot be opened at all; the second is a real library that opens but has none
    // of the engine's functions, so the two cases reach different reports.
    const LibraryCase cases[] = {
        {"libtesseract-not-installed.so.5", "cannot open libtesseract: "},
        {"libc.so.6", "libtesseract lacks an expected function"},
    };
    Image picture = visionTestPicture({{u"Hello world", 28}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.soname);
        ImageRecognizerTestAccess::setLibraryName(c.soname);
        std::vector<std::string> reports;
        ImageRecognizer recognizer({}, [&](const std::string& e) { reports.push_back(e); });
        EXPECT_TRUE(recognizer.recognize(picture).empty());
        EXPECT_TRUE(recognizer.recognize(picture).empty());
        ASSERT_EQ(reports.size(), 2u);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; the rest of the message, such as the loader's own reason, is left free.
        EXPECT_EQ(reports[0].rfind(c.expected, 0), 0u) << reports[0];
    }
    // The name is set for the whole class, not for one recognizer, so it outlasts the loop and has
    // to be put back before the final reading and any later test.
    ImageRecognizerTestAccess::setLibraryName("");
    std::vector<std::string> reports;
    ImageRecognizer recognizer({}, [&](const std::string& e) { reports.push_back(e); });
    auto lines = recognizer.recognize(picture);
    EXPECT_TRUE(reports.empty());
    ASSERT_FALSE(lines.empty());
}

}  // namespace
}  // namespace platform
