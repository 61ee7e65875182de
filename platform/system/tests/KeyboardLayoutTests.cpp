#include <gtest/gtest.h>

#include "platform/system/KeyboardLayout.h"

using platform::KeyboardLayout;
using platform::KeyboardLayoutNames;

namespace {

struct LayoutCase {
    const char* layout;
    unsigned evdev;
    const char* character;
};

TEST(KeyboardLayout, CharactersFollowTheLayout) {
    const LayoutCase cases[] = {
        {"us", 30, "a"}, {"us", 31, "s"}, {"us", 16, "q"}, {"us", 41, "`"}, {"us", 13, "="},
        {"fr", 30, "q"},  // the A position gives q on AZERTY
        {"fr", 16, "a"},  // and the Q position gives a
        {"fr", 44, "w"}, {"fr", 2, "&"}, {"de", 21, "z"}, {"de", 44, "y"},
        {"us", 57, " "},  // Space
        {"us", 105, ""},  // an arrow gives no text
        {"us", 200000, ""},
    };
    for (const auto& c : cases) {
        KeyboardLayout layout({"evdev", "pc105", c.layout, "", ""});
        ASSERT_TRUE(layout.hasKeymap()) << c.layout;
        EXPECT_EQ(layout.characterForEvdevKey(c.evdev), c.character) << c.layout << " " << c.evdev;
    }
}

TEST(KeyboardLayout, RenewingTheNamesChangesTheCharactersAtOnce) {
    KeyboardLayout layout({"evdev", "pc105", "us", "", ""});
    const auto before = layout.generation();
    EXPECT_EQ(layout.characterForEvdevKey(30), "a");
    EXPECT_TRUE(layout.setNames({"evdev", "pc105", "fr", "", ""}));
    EXPECT_GT(layout.generation(), before);
    EXPECT_EQ(layout.names().layout, "fr");
    EXPECT_EQ(layout.characterForEvdevKey(30), "q");
}

TEST(KeyboardLayout, AnUnknownLayoutLeavesNoKeymapAndNoCharacters) {
    KeyboardLayout layout({"evdev", "pc105", "us", "", ""});
    EXPECT_FALSE(layout.setNames({"evdev", "pc105", "no-such-layout-name", "", ""}));
    EXPECT_FALSE(layout.hasKeymap());
    EXPECT_EQ(layout.characterForEvdevKey(30), "");
}

}  // namespace
