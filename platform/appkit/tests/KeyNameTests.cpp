// How key equivalents are named beside menu items and on the Keyboard page: PC modifier keys in a fixed order and
// a word for every key that has no printable character, so nothing of the private-use area reaches a font.
#include <gtest/gtest.h>

#include "platform/appkit/Event.h"
#include "platform/appkit/KeyCodes.h"

using namespace platform;

namespace {

TEST(KeyNames, EveryKeyIsNamedInWordsWithItsModifiersInTheMenusOrder) {
    using namespace ModifierFlags;
    struct Case {
        std::string key;
        uint64_t flags;
        const char* text;
    };
    const Case cases[] = {
        {"q", command, "Ctrl+Q"},
        {"Q", command, "Shift+Ctrl+Q"},  // an upper-case letter is typed with Shift
        {"w", option | command, "Alt+Ctrl+W"},
        {"v", control | option | shift | command, "Super+Alt+Shift+Ctrl+V"},
        {utf8(SpecialKey::home), 0, "Home"},
        {utf8(SpecialKey::end), 0, "End"},
        {utf8(SpecialKey::pageUp), shift, "Shift+PgUp"},
        {utf8(SpecialKey::pageDown), 0, "PgDown"},
        {utf8(SpecialKey::deleteForward), command, "Ctrl+Del"},
        {utf8(SpecialKey::leftArrow), option | shift, "Alt+Shift+Left"},
        {utf8(SpecialKey::downArrow), option | command, "Alt+Ctrl+Down"},
        {utf8(SpecialKey::f1), 0, "F1"},
        {utf8(SpecialKey::f1 + 9), 0, "F10"},
        {utf8(SpecialKey::help), 0, "Help"},
        {" ", 0, "Space"},
        {"\r", command, "Ctrl+Return"},
        {"\t", 0, "Tab"},
        {"\x1b", 0, "Esc"},
        {"\x7f", 0, "Backspace"},
        {"\x03", 0, "Enter"},
        {"[", 0, "["},
        {utf8(0xF8F0), 0, "U+F8F0"},  // an unnamed private-use key shows its code, never the character
        {"", command, ""},
    };
    for (const auto& c : cases) {
        const auto names = keyEquivalentNames(c.key, c.flags);
        EXPECT_EQ(names.text(), c.text) << c.text;
        EXPECT_EQ(names.modifiers + keyName(c.key), c.key.empty() ? "" : c.text) << c.text;
    }
    EXPECT_EQ(modifierKeyNames(ModifierFlags::control | ModifierFlags::command), "Super+Ctrl+");
    EXPECT_EQ(modifierKeyNames(0), "");
}

}  // namespace
