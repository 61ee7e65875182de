/*
 * Checks the translation of evdev key codes into characters under a keyboard layout. The first
 * tests give the layout by name; the last starts an X server of its own, changes the server's
 * layout with setxkbmap and expects the translation to follow. A rising generation() is the sign
 * that the keymap was renewed.
 */
#include <gtest/gtest.h>

#include "platform/system/KeyboardLayout.h"

using platform::KeyboardLayout;
using platform::KeyboardLayoutNames;

namespace {

// An evdev code names a position on the keyboard, not a letter, so one code gives different
// characters from layout to layout.
struct LayoutCase {
    const char* layout;
    unsigned evdev;
    const char* character;
};

TEST(KeyboardLayout, CharactersFollowTheLayout) {
    // Position 21 is Y and 44 is Z on a US keyboard; German swaps the two. The code 200000 lies
    // beyond any real key and must give an empty text as well.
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
        // The names stand in XKB's order: rules, model, layout, variant, options.
        KeyboardLayout layout({"evdev", "pc105", c.layout, "", ""});
        // Stops here without a keymap, because the cases that expect an empty text would then pass
        // for the wrong reason.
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
    // A failed change does not fall back on the "us" keymap: that one is dropped, and keys give
    // nothing until valid names are set.
    EXPECT_FALSE(layout.setNames({"evdev", "pc105", "no-such-layout-name", "", ""}));
    EXPECT_FALSE(layout.hasKeymap());
    EXPECT_EQ(layout.characterForEvdevKey(30), "");
}

}  // namespace

#include <chrono>
#include <thread>

#include "platform/testsupport/TestProcess.h"
#include "platform/testsupport/TestSupport.h"

namespace {

// An X server of the test's own; its display number comes back through -displayfd.
class XServer {
public:
    // An empty display name means that the server did not start; otherwise it is what setLayout()
    // and followX11Display() connect to.
    bool start() {
        folder_ = testsupport::makeTempDir("x");
        display_ = testsupport::startXvfb(server_, folder_ / "xvfb.log", "640x480x24");
        return !display_.empty();
    }
    const std::string& display() const { return display_; }
    // Returns the exit status of setxkbmap, 0 on success. The display is named outright, so the
    // DISPLAY of the environment plays no part.
    int setLayout(const std::string& layout) {
        return testsupport::runCommand("setxkbmap -display " + display_ + " " + layout + " 2>&1");
    }

private:
    testsupport::TestProcess server_;
    std::filesystem::path folder_;
    std::string display_;
};

TEST(KeyboardLayout, TheXDisplaysLayoutIsFollowedWhenItChanges) {
    ASSERT_TRUE(testsupport::haveProgram("Xvfb")) << "xvfb is not installed (scripts/packages/shell.txt)";
    ASSERT_TRUE(testsupport::haveProgram("setxkbmap")) << "x11-xkb-utils is not installed";
    XServer x;
    ASSERT_TRUE(x.start()) << "Xvfb did not give its display number within a minute";
    ASSERT_EQ(x.setLayout("us"), 0);
    // Starts with a layout other than the server's, so that following shows: position 21 gives "z"
    // under "de" and "y" once the display's "us" is taken over.
    KeyboardLayout layout({"evdev", "pc105", "de", "", ""});
    EXPECT_FALSE(layout.followX11Display(":9999"));  // nobody there: the layout stays as it was
    EXPECT_EQ(layout.characterForEvdevKey(21), "z");
    ASSERT_TRUE(layout.followX11Display(x.display()));
    EXPECT_TRUE(layout.isFollowingX11Display());
    EXPECT_EQ(layout.characterForEvdevKey(30), "a");
    EXPECT_EQ(layout.characterForEvdevKey(21), "y");

    // Another layout chosen on the display: the next translation uses it.
    const auto before = layout.generation();
    ASSERT_EQ(x.setLayout("fr"), 0);
    // The news of the change takes time to arrive, so the key is asked again every 10 ms, with
    // 2000 waits or about 20 seconds at most.
    for (int i = 0; i < 2000 && layout.characterForEvdevKey(30) != "q"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Asked once more, because the loop also ends when its tries run out.
    EXPECT_EQ(layout.characterForEvdevKey(30), "q");
    EXPECT_EQ(layout.characterForEvdevKey(16), "a");
    EXPECT_GT(layout.generation(), before);
    layout.stopFollowing();
    EXPECT_FALSE(layout.isFollowingX11Display());
    EXPECT_EQ(layout.characterForEvdevKey(30), "q");  // the last keymap stays
}

}  // namespace
