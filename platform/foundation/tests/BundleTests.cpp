#include <gtest/gtest.h>

#include "platform/foundation/Bundle.h"
#include "platform/testsupport/TestSupport.h"

using namespace platform;
namespace fs = std::filesystem;

TEST(Bundle, NameIdentifierAndInfoDictionary) {
    Bundle& bundle = Bundle::main();
    EXPECT_EQ(bundle.name(), "Tavren");
    EXPECT_EQ(bundle.identifier(), "com.tavren.Tavren");
    EXPECT_EQ(*bundle.objectForInfoDictionaryKey("CFBundleName")->asString(), "Tavren");
    EXPECT_FALSE(bundle.objectForInfoDictionaryKey("NoSuchKey"));
}

TEST(Bundle, StringTablesFromFilesAndCode) {
    fs::path resources = testsupport::makeTempDir("resources");
    testsupport::writeFile(resources / "en.lproj/Localizable.strings",
                           "/* Buttons */\n\"Button > OK\" = \"OK\";\n// states\n"
                           "\"State > Opening with %@…\" = \"Opening with %@…\";\n"
                           "\"Quote \\\"x\\\"\" = \"line\\none \\U00e9\\uD83D\\uDE00\";\n"
                           "PlainKey = PlainValue;\n\"Self\";\n");
    testsupport::writeFile(resources / "de.lproj/Localizable.strings", "\"Button > OK\" = \"Gut\";\n");
    testsupport::writeFile(resources / "en.lproj/Broken.strings", "\"a\" = \"1\";\n\"b\" = \"2\"\n\"c\" = \"3\";");
    Bundle bundle;
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    bundle.setResourcesDirectory(resources);
    EXPECT_EQ(bundle.preferredLocalization(), "en");
    EXPECT_EQ(bundle.localizedString("Button > OK"), "OK");
    EXPECT_EQ(bundle.localizedString("State > Opening with %@…"), "Opening with %@…");
    EXPECT_EQ(bundle.localizedString("Quote \"x\""), "line\none é😀");
    EXPECT_EQ(bundle.localizedString("PlainKey"), "PlainValue");
    EXPECT_EQ(bundle.localizedString("Self"), "Self");
    // Fallbacks: the given value, else the key; a missing table is no error.
    EXPECT_EQ(bundle.localizedString("Menu > Unknown"), "Menu > Unknown");
    EXPECT_EQ(bundle.localizedString("Menu > Unknown", "Shown"), "Shown");
    EXPECT_EQ(bundle.localizedString("Button > OK", "", "Missing"), "Button > OK");
    // A broken table keeps what came before the error.
    EXPECT_EQ(bundle.localizedString("a", "", "Broken"), "1");
    EXPECT_EQ(bundle.localizedString("c", "", "Broken"), "c");
    // Tables registered in code win over files.
    bundle.registerStringTable("Localizable", {{"Button > OK", "Okay"}, {"PlaylistEndedAction.closeWindow", "Close Window"}});
    EXPECT_EQ(bundle.localizedString("Button > OK"), "Okay");
    EXPECT_EQ(bundle.localizedString("PlaylistEndedAction.closeWindow"), "Close Window");

    setenv("LANG", "de_DE.UTF-8", 1);
    Bundle german;
    german.setResourcesDirectory(resources);
    EXPECT_EQ(german.preferredLocalization(), "de");
    EXPECT_EQ(german.localizedString("Button > OK"), "Gut");
    EXPECT_EQ(german.localizedString("PlainKey"), "PlainValue");  // falls back to the English table
    setenv("LANG", "C.UTF-8", 1);

    EXPECT_TRUE(bundle.pathForResource("Localizable", "strings", "en.lproj"));
    EXPECT_FALSE(bundle.pathForResource("passwd", "", "../../../../etc"));
}
