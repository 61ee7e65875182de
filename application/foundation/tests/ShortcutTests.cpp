#include <gtest/gtest.h>

#include "application/foundation/Shortcut.h"

using namespace tavren;
using Kind = Shortcut::Event::Kind;

TEST(ShortcutText, Reading) {
    struct Case {
        const char* text;
        uint64_t flags;
        Shortcut::Event event;
    };
    const Case cases[] = {
        {"\u2318\u2303k", Shortcut::commandKey | Shortcut::controlKey, Shortcut::Event::key("k")},
        {"\u2325leftMouseDoubleClick", Shortcut::optionKey, Shortcut::Event::of(Kind::leftMouseDoubleClick)},
        {"\u21E7\u21E7tap", Shortcut::shiftKey, Shortcut::Event::of(Kind::tap)},
        {"", 0, Shortcut::Event::key("")},
        {"\u2318", Shortcut::commandKey, Shortcut::Event::key("")},
        {"\u2318Tap", Shortcut::commandKey, Shortcut::Event::key("")},
        {"\u2318ab", Shortcut::commandKey, Shortcut::Event::key("")},
        {"\u2318\u00e9", Shortcut::commandKey, Shortcut::Event::key("\u00e9")},
        {"\u2318e\u0301", Shortcut::commandKey, Shortcut::Event::key("e\u0301")},  // one character
        {" ", 0, Shortcut::Event::key(" ")},
        {"\r", 0, Shortcut::Event::key("\r")},
        {"s\u2318", 0, Shortcut::Event::key("")},  // symbols only lead
    };
    for (const auto& c : cases) {
        const Shortcut s = Shortcut::init(c.text);
        EXPECT_EQ(s.modifierFlags, c.flags) << c.text;
        EXPECT_EQ(s.event, c.event) << c.text;
    }
}

TEST(ShortcutText, WritingKeepsTheFixedModifierOrder) {
    EXPECT_EQ(Shortcut(Shortcut::commandKey | Shortcut::controlKey, Shortcut::Event::key("k")).description(),
              "\u2303\u2318k");
    EXPECT_EQ(Shortcut(Shortcut::commandKey | Shortcut::shiftKey | Shortcut::optionKey, Shortcut::Event::key("s"))
                  .description(),
              "\u2325\u21E7\u2318s");
    EXPECT_EQ(Shortcut(Shortcut::optionKey, Shortcut::Event::of(Kind::rightMouseClick)).description(),
              "\u2325rightMouseClick");
    EXPECT_EQ(Shortcut(0x1, Shortcut::Event::key("x")).description(), "x");  // other bits are not written
    for (const char* text : {"\u2303\u2325\u21E7\u2318pressure", "\u2318,", "x", "\u2303leftMouseClick"})
        EXPECT_EQ(Shortcut::init(text).description(), text);
}

TEST(ShortcutText, Equality) {
    EXPECT_EQ(Shortcut::Event::of(Kind::tap), (Shortcut::Event{Kind::tap, "ignored"}));
    EXPECT_NE(Shortcut(Shortcut::commandKey, Shortcut::Event::key("a")),
              Shortcut(Shortcut::commandKey | 0x1, Shortcut::Event::key("a")));
}
