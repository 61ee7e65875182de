/*
 * Checks how file extensions map to MIME types and how a user's default applications are read and
 * written, against the player's own desktop entry, its Info.plist and the real xdg-mime. The last
 * test writes a desktop entry under XDG_DATA_HOME and rewrites the list at userListPath(), so the
 * environment must already point both at folders meant for tests. Its steps build on each other:
 * the list written first is edited, queried, deleted and made anew.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/system/DefaultApplications.h"
#include "platform/testsupport/TestProcess.h"
#include "platform/testsupport/TestSupport.h"

using platform::DefaultApplications;

namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(DefaultApplications, TheDesktopEntryIsValidAndListsEveryDeclaredTypesMimeTypes) {
    ASSERT_TRUE(testsupport::haveProgram("desktop-file-validate")) << "desktop-file-utils is not installed";
    const std::string desktop = std::string(TAVREN_SOURCE_DIR) + "/resources/com.tavren.Tavren.desktop";
    std::string out;
    // The validator's messages are folded into its output, so that a failure prints them.
    EXPECT_EQ(testsupport::runCommand("desktop-file-validate '" + desktop + "' 2>&1", &out), 0) << out;
    const std::string text = testsupport::readFile(desktop);
    // The line breaks on both sides make this match the whole line, so an added option or another
    // program name fails.
    EXPECT_NE(text.find("\nExec=tavren %U\n"), std::string::npos);
    for (const char* scheme : {"x-scheme-handler/tavrenpro;", "x-scheme-handler/tavrenpro-debug;"})
        EXPECT_NE(text.find(scheme), std::string::npos) << scheme;
    // Every extension the player declares has one of its MIME types listed.
    const std::string info = testsupport::readFile(std::string(TAVREN_SOURCE_DIR) + "/resources/Info.plist");
    size_t declared = 0;
    // A plain text scan visits each string value in the property list, whatever key it belongs to;
    // the conditions below leave those that look like extensions.
    for (size_t at = info.find("<string>"); at != std::string::npos; at = info.find("<string>", at + 1)) {
        const auto end = info.find("</string>", at);
        // 8 is the length of "<string>". For "<string>mkv</string>" at 100, the end tag is at 111
        // and the value has 111 - 100 - 8 = 3 characters.
        const std::string value = info.substr(at + 8, end - at - 8);
        // Identifiers, paths and phrases fall out by their dots, slashes, blanks or length, and
        // the role names and the player's schemes by name. "mp4" stays, while "100" and an empty
        // value go by the digits test.
        if (value.find_first_of("./ ") != std::string::npos || value.size() > 5 || value == "Video" ||
            value == "Audio" || value == "Viewer" || value.starts_with("tavren") ||
            value.find_first_not_of("0123456789") == std::string::npos)  // version numbers
            continue;
        ++declared;
        bool listed = false;
        // One listed type is enough. The type must stand as a whole item, after "=" or ";" and
        // before ";", so a longer type that merely contains it does not count.
        for (const auto& type : DefaultApplications::mimeTypesForExtension(value))
            listed = listed || text.find("=" + type + ";") != std::string::npos || text.find(";" + type + ";") != std::string::npos;
        EXPECT_TRUE(listed) << value;
    }
    // Guards against a scan that finds nothing, in which case the loop would pass without checking
    // anything.
    EXPECT_GE(declared, 20u);
}

TEST(DefaultApplications, ExtensionsMapToTheirTopWeightedMimeTypes) {
    // "MKV" is there to show that case does not matter.
    const struct {
        const char* extension;
        const char* type;
    } cases[] = {{"mkv", "video/x-matroska"}, {"MKV", "video/x-matroska"}, {"mp4", "video/mp4"},
                 {"srt", "application/x-subrip"}, {"ass", "text/x-ssa"}, {"m3u8", "application/vnd.apple.mpegurl"}};
    for (const auto& c : cases)
        EXPECT_TRUE(contains(DefaultApplications::mimeTypesForExtension(c.extension), c.type)) << c.extension;
    // ".ass" also names an AAC variant at a lower weight: only the top weight counts.
    EXPECT_FALSE(contains(DefaultApplications::mimeTypesForExtension("ass"), "audio/aac"));
    EXPECT_TRUE(DefaultApplications::mimeTypesForExtension("no-such-extension").empty());
}

TEST(DefaultApplications, SettingADefaultKeepsTheRestOfTheListAndXdgMimeAgrees) {
    ASSERT_TRUE(testsupport::haveProgram("xdg-mime")) << "xdg-mime is not installed (scripts/packages/shell.txt)";
    // The player's desktop entry, installed for this user as `make install` would.
    const auto entry = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications" / "com.tavren.Tavren.desktop";
    testsupport::writeFile(entry, testsupport::readFile(std::string(TAVREN_SOURCE_DIR) + "/resources/com.tavren.Tavren.desktop"));
    const std::string list = DefaultApplications::userListPath();
    // The list holds a comment, the same key in another section and an unrelated default, so that
    // an edit reaching too far would show.
    testsupport::writeFile(list,
                           "# mine\n[Added Associations]\nvideo/mp4=other.desktop;\n\n[Default Applications]\n"
                           "video/mp4=other.desktop;\ntext/plain=editor.desktop;\n\n[Removed Associations]\n");
    // The list's closing semicolon is not part of the answer.
    EXPECT_EQ(DefaultApplications::defaultApplication("video/mp4"), "other.desktop");
    // The first call replaces an existing line, the second adds a type the section does not have
    // yet.
    EXPECT_TRUE(DefaultApplications::setDefaultApplication("video/mp4", "com.tavren.Tavren.desktop"));
    EXPECT_TRUE(DefaultApplications::setDefaultApplication("video/x-matroska", "com.tavren.Tavren.desktop"));
    EXPECT_EQ(DefaultApplications::defaultApplication("video/mp4"), "com.tavren.Tavren.desktop");
    EXPECT_EQ(DefaultApplications::defaultApplication("text/plain"), "editor.desktop");
    const std::string text = testsupport::readFile(list);
    // The same key under [Added Associations] keeps its old value: only the line in [Default
    // Applications] may change.
    EXPECT_NE(text.find("# mine\n[Added Associations]\nvideo/mp4=other.desktop;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Removed Associations]"), std::string::npos);
    // xdg-mime takes an entry only when its program is on the PATH: a stand-in "tavren" is.
    const auto bin = testsupport::makeTempDir("bin");
    testsupport::writeFile(bin / "tavren", "#!/bin/sh\n");
    // Without the executable bit the file would not count as a program on the PATH.
    std::filesystem::permissions(bin / "tavren", std::filesystem::perms::owner_all);
    for (const char* type : {"video/mp4", "video/x-matroska"}) {
        std::string out;
        testsupport::runCommand("PATH='" + bin.string() + ":/usr/bin:/bin' XDG_CURRENT_DESKTOP= xdg-mime query default " +
                                    type, &out);
        EXPECT_EQ(out, "com.tavren.Tavren.desktop\n") << type;
    }
    // Fields that could forge lines are refused.
    EXPECT_FALSE(DefaultApplications::setDefaultApplication("video/mp4\n[Default Applications]", "x.desktop"));
    EXPECT_FALSE(DefaultApplications::setDefaultApplication("video/mp4", "x.desktop;evil=y"));
    EXPECT_EQ(DefaultApplications::defaultApplication("video/mp4"), "com.tavren.Tavren.desktop");
    // A user without a list gets one.
    std::filesystem::remove(list);
    // With the list gone there may be no default or one set by the system; either will do, as long
    // as it is not the player, so that the next call has something to change.
    EXPECT_FALSE(DefaultApplications::defaultApplication("video/webm").value_or("") == "com.tavren.Tavren.desktop");
    EXPECT_TRUE(DefaultApplications::setDefaultApplication("video/webm", "com.tavren.Tavren.desktop"));
    // The whole text is compared: a new list holds the section heading and the one entry, nothing
    // more.
    EXPECT_EQ(testsupport::readFile(list), "[Default Applications]\nvideo/webm=com.tavren.Tavren.desktop;\n");
}

}  // namespace
