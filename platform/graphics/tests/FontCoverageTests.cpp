// Font coverage as fontconfig answers it: letters of the system font and of its fallbacks are covered, the
// platform's private-use key characters and unassigned code points are not, each missing character is named once.
#include "platform/testsupport/FontCoverage.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testsupport/TestProcess.h"
#include "platform/testsupport/TestSupport.h"

using namespace platform;

namespace {

TEST(FontCoverage, NamesEachCharacterNoFontCoversOnce) {
    struct Case {
        const char* text;
        std::u32string missing;
    };
    const Case cases[] = {
        {"Seek to Beginning", U""},
        {"Ctrl+Alt+Left", U""},
        {"00:00:30 (25.00%)", U""},
        {"\t\n \u00a0", U""},                                      // not drawn
        {"Home \uF729 End \uF72B \uF729", U"\uF729\uF72B"},         // key characters of the private-use area
        {"a\xF0\xAF\xBF\xBF" "b", U"\U0002FFFF"},                  // unassigned
        {"x\xC3", U""},  // a cut sequence is drawn as the replacement character, which the system font has
    };
    for (const auto& c : cases) EXPECT_EQ(charactersWithoutGlyph(c.text), c.missing) << c.text;
}

TEST(FontCoverage, TheFallbackListCountsNotOnlyTheFamily) {
    // "Sans" is an alias with no font of its own: its fallback list is what draws.
    EXPECT_EQ(charactersWithoutGlyph("Play ▶ ‣ ―", "Sans"), U"");
    // A private-use character past the key characters: some Thai and Myanmar fonts draw U+F700 and its neighbours.
    EXPECT_EQ(charactersWithoutGlyph("\U000F0000", "No Such Family"), U"\U000F0000");
}

// The player's fallback font, as fontconfig reads it, holds the characters of the interface the desktop's fonts lack,
// and is the one its script makes (edited by hand or left behind by the script, it would drift from what it says).
TEST(FontCoverage, TheBundledFallbackFontIsTheScriptsAndDrawsTheFullWidthSolidus) {
    const std::filesystem::path source = TAVREN_SOURCE_DIR;
    const auto font = source / "resources/fontconfig/fonts/TavrenFallback.ttf";
    ASSERT_TRUE(std::filesystem::exists(font)) << font;
    const auto made = testsupport::makeTempDir("fallback-font") / "made.ttf";
    std::string out;
    using testsupport::shellQuoted;
    ASSERT_EQ(testsupport::runCommand("python3 " + shellQuoted((source / "scripts/make-fallback-font.py").string()) +
                                          " " + shellQuoted(made.string()) + " 2>&1",
                                      &out),
              0)
        << out;
    EXPECT_EQ(testsupport::readFile(made), testsupport::readFile(font)) << "run scripts/make-fallback-font.py again";
    ASSERT_EQ(testsupport::runCommand("fc-scan --format '%{family}|%{charset}' " + shellQuoted(font.string()), &out), 0);
    EXPECT_EQ(out, "Tavren Fallback|ff0f");
}

}  // namespace
