/*
 * Checks how shortcut presets are built, read and turned into text, down to the key code
 * translation beneath them. A built-in table is made on its first request from the keyboard layout
 * set at that moment, so each test must choose its layout before asking for a table. Other presets
 * come from property list files in the support folder, which one test writes itself. The builders
 * and the current layout are state shared beyond a single test, so the fixture sets them afresh
 * each time.
 */
#include <gtest/gtest.h>

#include <set>

#include "application/foundation/KeyEquivalents.h"
#include "application/foundation/ShortcutPresets.h"
#include "application/foundation/SupportFolders.h"
#include "application/shell/ShortcutTables.h"
#include "platform/appkit/Event.h"
#include "platform/foundation/PropertyList.h"
#include "platform/system/KeyboardLayout.h"
#include "platform/testsupport/TestSupport.h"

namespace tavren {
namespace {

using platform::KeyboardLayout;
using platform::PlistValue;

// Encodes one character as three UTF-8 bytes, which is right for U+0800 to U+FFFF, the range of
// the function-key characters used here. For 0xF702 the top four bits give EF, the middle six 9C
// and the low six 82.
std::string special(char32_t c) {
    std::string s;
    s.push_back(static_cast<char>(0xE0 | (c >> 12)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    return s;
}

// Gives each test unbuilt V1 and V2 tables and a US layout, with a French one at hand for
// comparison.
class PresetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before the two builder calls, which then replace the builders for the same presets;
        // in the other order the installation could override them.
        installBuiltInShortcutPresets();
        // Fresh builders for each test (each table is built on its first request and then kept).
        setBuiltInShortcutPresetBuilder(kShortcutPresetV1, [] { return makeShortcutTable(defaultBindingsV1()); });
        setBuiltInShortcutPresetBuilder(kDefaultShortcutPreset, [] { return makeShortcutTable(defaultBindingsV2()); });
        // Setting the layout builds nothing yet, so a test can still switch to another one before
        // its first request.
        setKeyEquivalentLayout(&us);
    }
    // The layouts are members of the fixture and end with it, so the pointer passed in SetUp is
    // withdrawn first.
    void TearDown() override { setKeyEquivalentLayout(nullptr); }
    KeyboardLayout us{{"evdev", "pc105", "us", "", ""}};
    KeyboardLayout fr{{"evdev", "pc105", "fr", "", ""}};
};

// Pins the size of both tables, the uniqueness of their shortcuts and the exact text of selected
// bindings, including actions whose keys differ between V1 and V2.
TEST_F(PresetsTest, TheBuiltInTablesHoldTheirBindingsWithoutDuplicates) {
    const auto v1 = presetShortcuts("Default.V1");
    const auto v2 = presetShortcuts("Default.V2");
    EXPECT_EQ(v1.size(), 52u);
    EXPECT_EQ(v2.size(), 82u);
    for (const auto* table : {&v1, &v2}) {
        // Begins empty for each table: the same shortcut may occur in both V1 and V2, but not
        // twice within one.
        std::set<std::string> seen;
        for (const auto& [action, shortcut] : *table) {
            EXPECT_FALSE(shortcut.event.keyEquivalent.empty()) << action;
            EXPECT_TRUE(seen.insert(shortcut.description()).second) << "two actions on " << shortcut.description();
        }
    }
    const struct {
        const std::map<std::string, Shortcut>* table;
        const char* action;
        std::string text;  // the stored text form
    } cases[] = {
        {&v2, "togglePlay:0", " "},
        {&v2, "toggleFullScreen:0", "\r"},
        {&v2, "toggleDesktopBackground:0", "\u21E7\r"},
        {&v2, "reopenMedia:0", "\u2325o"},
        {&v1, "reopenMedia:0", "\u2325\u2318o"},
        {&v2, "selectPreviousTrack:1", "\u2303\u21E7\u2318v"},
        {&v2, "pullAudioSync:0", "\u2303\u2325\u21E7" + special(0xF702)},
        {&v1, "increasePlaySpeed:0", "\u21E7\u2318" + special(0xF702)},  // the left arrow in V1
        {&v1, "decreasePlaySpeed:0", "\u21E7\u2318" + special(0xF703)},
        {&v1, "fitToScreen:0", "\u23183"},
        {&v1, "sizeToUserSize:0", "\u23184"},
        {&v2, "sizeToUserSize:0", "3"},
        {&v2, "fitToScreen:0", "4"},
        {&v2, "seekToEnd:0", special(0xF72B)},
        {&v2, "seekToBeginning:0", special(0xF729)},
        {&v2, "changePlaySpeed:50", "\u2325`"},
        {&v2, "stepBackward:0", ","},
        {&v2, "revertSubtitleSync:0", "\u2303\u21E7\\"},
        {&v1, "revertSubtitleSync:0", "\u2303\u21E7="},
        {&v1, "setRepeatOne:0", "\u2303\u2318r"},
        {&v2, "toggleAudioPanel:0", "a"},
        {&v2, "increaseVolume:0", special(0xF700)},
    };
    for (const auto& c : cases) {
        // Stops with the action's name when a binding is absent; at() on the next line would throw
        // instead.
        ASSERT_TRUE(c.table->count(c.action)) << c.action;
        EXPECT_EQ(c.table->at(c.action).description(), c.text) << c.action;
    }
    // Absence matters as well: these actions must have no binding in the given version.
    EXPECT_EQ(v2.count("setRepeatOff:0"), 0u);
    EXPECT_EQ(v1.count("toggleFillScreen:0"), 0u);
}

// Shows that the layout counts only at the first request of each table, and that V1 and V2 are
// built independently.
TEST_F(PresetsTest, TablesFollowTheLayoutOfTheirFirstBuildAndKeepIt) {
    // Must precede the first request for V2, or the table would be built and kept with the US
    // letters.
    setKeyEquivalentLayout(&fr);
    const auto azerty = presetShortcuts("Default.V2");
    EXPECT_EQ(azerty.at("toggleAudioPanel:0").event.keyEquivalent, "q");  // key code 0 on AZERTY
    // This letter comes out as on a US keyboard, and the arrow and End keys below keep their
    // function-key characters, so only some bindings move with the layout.
    EXPECT_EQ(azerty.at("toggleSubtitlePanel:0").event.keyEquivalent, "s");
    EXPECT_EQ(azerty.at("seekForward:0").event.keyEquivalent, special(0xF703));
    EXPECT_EQ(azerty.at("seekToEnd:0").event.keyEquivalent, special(0xF72B));
    setKeyEquivalentLayout(&us);
    // Kept: a later layout change does not rebuild it.
    EXPECT_EQ(presetShortcuts("Default.V2").at("toggleAudioPanel:0").event.keyEquivalent, "q");
    // V1 is built on its own first request, in the layout of that moment.
    EXPECT_EQ(presetShortcuts("Default.V1").at("togglePlaylistPanel:0").event.keyEquivalent, "l");
}

// Covers the text forms a preset file may hold, files that parse but hold no usable table, and
// names that must be refused.
TEST_F(PresetsTest, PresetFilesAreReadFromTheShortcutsFolder) {
    const std::filesystem::path folder = applicationSupportURL("Shortcuts").path();
    // Appends the extension to the name, so an empty name produces a file called just ".plist".
    auto write = [&](const std::string& name, const PlistValue& value) {
        platform::PropertyListSerialization::writeFile(folder / (name + ".plist"), value);
    };
    write("Mine", PlistValue(platform::PlistDictionary{{"togglePlay:0", PlistValue("\u2325p")},
                                                       {"toggleMute:0", PlistValue("pressure")},
                                                       {"closeMedia:0", PlistValue("\u2318Tap")}}));
    // An array at the root, and below it a number where text belongs: both files are valid
    // property lists, so they yield an empty table rather than an error.
    write("List", PlistValue(platform::PlistArray{PlistValue("togglePlay:0")}));
    write("Mixed", PlistValue(platform::PlistDictionary{{"togglePlay:0", PlistValue(3)}}));
    write("", PlistValue(platform::PlistDictionary{{"stop:0", PlistValue("x")}}));
    // Written as raw text because the property list writer would not produce a document cut off in
    // the middle of a key.
    testsupport::writeFile(folder / "Broken.plist", "<plist><dict><key>a");
    testsupport::writeFile(folder.parent_path() / "Outside.plist", "");

    auto mine = presetShortcuts("Mine");
    EXPECT_EQ(mine.at("togglePlay:0"), Shortcut(Shortcut::optionKey, Shortcut::Event::key("p")));
    EXPECT_EQ(mine.at("toggleMute:0"), Shortcut(0, Shortcut::Event::of(Shortcut::Event::Kind::pressure)));
    EXPECT_EQ(mine.at("closeMedia:0"), Shortcut(Shortcut::commandKey, Shortcut::Event::key("")));
    EXPECT_TRUE(presetShortcuts("List").empty());   // no error: no fallback either
    EXPECT_TRUE(presetShortcuts("Mixed").empty());
    EXPECT_EQ(presetShortcuts("").size(), 1u);       // the file ".plist"

    // These must throw, which lets a caller tell a preset that cannot be loaded from one that is
    // merely empty. "default.v2" shows that case matters in built-in names, "Broken" has a file
    // that does not parse, and the last four contain path parts instead of a plain name.
    const char* missing[] = {"default.v2", "Nothing", "Broken", "../Outside", "..", ".", "a/b"};
    for (const char* name : missing) EXPECT_THROW(presetShortcuts(name), ShortcutPresetError) << name;
}

// Key codes name positions on the keyboard, so the letter depends on the layout: "a" is code 0 on
// the US layout but code 12 on the French one.
TEST_F(PresetsTest, KeyEquivalentsOfKeyCodes) {
    const struct {
        KeyboardLayout* layout;
        unsigned keyCode;
        std::string expected;
    } cases[] = {
        {&us, 1, "s"}, {&us, 0, "a"}, {&fr, 0, "q"}, {&fr, 12, "a"}, {&us, 49, " "}, {&us, 36, "\r"},
        {&us, 50, "`"}, {&us, 42, "\\"}, {&us, 123, special(0xF702)}, {&fr, 126, special(0xF700)},
        {&us, 51, special(0xF728)},  // Delete gives the forward-delete character
        {&us, 96, special(0xF708)},  // F5
        {&us, 115, special(0xF729)}, {&us, 0xFFFF, ""}, {&us, 0x34, ""},  // a code no key has
    };
    for (const auto& c : cases) {
        // Unlike the built tables, a single lookup follows the current layout at once, so each
        // case sets its own.
        setKeyEquivalentLayout(c.layout);
        EXPECT_EQ(keyEquivalent(c.keyCode), c.expected) << c.keyCode;
    }
    // With a layout that does not exist, a letter key gives an empty string, while the right arrow
    // still gives its character because it does not depend on the layout.
    KeyboardLayout none{{"evdev", "pc105", "no-such-layout-name", "", ""}};
    setKeyEquivalentLayout(&none);
    EXPECT_EQ(keyEquivalent(1), "");
    EXPECT_EQ(keyEquivalent(124), special(0xF703));
}

}  // namespace
}  // namespace tavren
