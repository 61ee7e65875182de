#include "platform/appkit/KeyCodes.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <map>

#include "platform/appkit/Event.h"

namespace platform {

namespace {

constexpr uint16_t kNone = 0xFFFF;

// Indexed by evdev key code.
constexpr std::array<uint16_t, 256> makeEvdevTable() {
    std::array<uint16_t, 256> t{};
    for (auto& v : t) v = kNone;
    using namespace KeyCode;
    t[1] = escape;
    t[2] = ansi1; t[3] = ansi2; t[4] = ansi3; t[5] = ansi4; t[6] = ansi5; t[7] = ansi6; t[8] = ansi7; t[9] = ansi8;
    t[10] = ansi9; t[11] = ansi0; t[12] = ansiMinus; t[13] = ansiEqual; t[14] = deleteKey; t[15] = tab;
    t[16] = ansiQ; t[17] = ansiW; t[18] = ansiE; t[19] = ansiR; t[20] = ansiT; t[21] = ansiY; t[22] = ansiU;
    t[23] = ansiI; t[24] = ansiO; t[25] = ansiP; t[26] = ansiLeftBracket; t[27] = ansiRightBracket;
    t[28] = returnKey; t[29] = command;  // left Ctrl
    t[30] = ansiA; t[31] = ansiS; t[32] = ansiD; t[33] = ansiF; t[34] = ansiG; t[35] = ansiH; t[36] = ansiJ;
    t[37] = ansiK; t[38] = ansiL; t[39] = ansiSemicolon; t[40] = ansiQuote; t[41] = ansiGrave; t[42] = shift;
    t[43] = ansiBackslash; t[44] = ansiZ; t[45] = ansiX; t[46] = ansiC; t[47] = ansiV; t[48] = ansiB; t[49] = ansiN;
    t[50] = ansiM; t[51] = ansiComma; t[52] = ansiPeriod; t[53] = ansiSlash; t[54] = rightShift;
    t[55] = keypadMultiply; t[56] = option;  // left Alt
    t[57] = space; t[58] = capsLock;
    t[59] = f1; t[60] = f2; t[61] = f3; t[62] = f4; t[63] = f5; t[64] = f6; t[65] = f7; t[66] = f8; t[67] = f9;
    t[68] = f10; t[69] = keypadClear;  // Num Lock sits where Clear is
    t[71] = keypad7; t[72] = keypad8; t[73] = keypad9; t[74] = keypadMinus; t[75] = keypad4; t[76] = keypad5;
    t[77] = keypad6; t[78] = keypadPlus; t[79] = keypad1; t[80] = keypad2; t[81] = keypad3; t[82] = keypad0;
    t[83] = keypadDecimal; t[86] = isoSection; t[87] = f11; t[88] = f12;
    t[96] = keypadEnter; t[97] = rightCommand;  // right Ctrl
    t[98] = keypadDivide; t[100] = rightOption;  // right Alt (AltGr)
    t[102] = home; t[103] = upArrow; t[104] = pageUp; t[105] = leftArrow; t[106] = rightArrow; t[107] = end;
    t[108] = downArrow; t[109] = pageDown; t[110] = help;  // Insert
    t[111] = forwardDelete; t[113] = mute; t[114] = volumeDown; t[115] = volumeUp; t[117] = keypadEquals;
    t[121] = keypadDecimal;  // keypad comma
    t[125] = control; t[126] = rightControl;  // Super keys
    t[138] = help; t[183] = f13; t[184] = f14; t[185] = f15; t[186] = f16; t[187] = f17; t[188] = f18; t[189] = f19;
    t[190] = f20;
    return t;
}

constexpr auto kEvdevTable = makeEvdevTable();

}  // namespace

std::optional<uint16_t> keyCodeFromEvdev(unsigned evdevCode) {
    if (evdevCode >= kEvdevTable.size() || kEvdevTable[evdevCode] == kNone) return std::nullopt;
    return kEvdevTable[evdevCode];
}

std::optional<uint16_t> keyCodeFromX11(unsigned x11KeyCode) {
    if (x11KeyCode < 8) return std::nullopt;
    return keyCodeFromEvdev(x11KeyCode - 8);
}

char32_t specialCharacterForKeyCode(uint16_t keyCode) {
    using namespace KeyCode;
    switch (keyCode) {
    case upArrow: return SpecialKey::upArrow;
    case downArrow: return SpecialKey::downArrow;
    case leftArrow: return SpecialKey::leftArrow;
    case rightArrow: return SpecialKey::rightArrow;
    case f1: return SpecialKey::f1;
    case f2: return SpecialKey::f1 + 1;
    case f3: return SpecialKey::f1 + 2;
    case f4: return SpecialKey::f1 + 3;
    case f5: return SpecialKey::f1 + 4;
    case f6: return SpecialKey::f1 + 5;
    case f7: return SpecialKey::f1 + 6;
    case f8: return SpecialKey::f1 + 7;
    case f9: return SpecialKey::f1 + 8;
    case f10: return SpecialKey::f1 + 9;
    case f11: return SpecialKey::f1 + 10;
    case f12: return SpecialKey::f1 + 11;
    case f13: return SpecialKey::f1 + 12;
    case f14: return SpecialKey::f1 + 13;
    case f15: return SpecialKey::f1 + 14;
    case f16: return SpecialKey::f1 + 15;
    case f17: return SpecialKey::f1 + 16;
    case f18: return SpecialKey::f1 + 17;
    case f19: return SpecialKey::f1 + 18;
    case f20: return SpecialKey::f1 + 19;
    case help: return SpecialKey::help;
    case home: return SpecialKey::home;
    case end: return SpecialKey::end;
    case pageUp: return SpecialKey::pageUp;
    case pageDown: return SpecialKey::pageDown;
    case forwardDelete: return SpecialKey::deleteForward;
    case keypadClear: return 0xF739;  // clear line
    case returnKey: return SpecialKey::carriageReturn;
    case keypadEnter: return SpecialKey::enter;
    case tab: return SpecialKey::tab;
    case escape: return SpecialKey::escape;
    case deleteKey: return SpecialKey::deleteBackward;
    default: return 0;
    }
}

bool isModifierKeyCode(uint16_t keyCode) {
    using namespace KeyCode;
    switch (keyCode) {
    case command: case rightCommand: case shift: case rightShift: case option: case rightOption: case control:
    case rightControl: case capsLock: case function:
        return true;
    default:
        return false;
    }
}

uint64_t modifierFlagsFromPC(bool ctrl, bool alt, bool shift, bool super, bool capsLock, bool keypad) {
    uint64_t flags = 0;
    if (ctrl) flags |= ModifierFlags::command;
    if (alt) flags |= ModifierFlags::option;
    if (shift) flags |= ModifierFlags::shift;
    if (super) flags |= ModifierFlags::control;
    if (capsLock) flags |= ModifierFlags::capsLock;
    if (keypad) flags |= ModifierFlags::numericPad;
    return flags;
}

std::string modifierKeyNames(uint64_t mask) {
    std::string text;
    if (mask & ModifierFlags::control) text += "Super+";
    if (mask & ModifierFlags::option) text += "Alt+";
    if (mask & ModifierFlags::shift) text += "Shift+";
    if (mask & ModifierFlags::command) text += "Ctrl+";
    return text;
}

std::string keyName(const std::string& key) {
    static const std::map<std::string, std::string> names = [] {
        std::map<std::string, std::string> m{
            {" ", "Space"},
            {"\r", "Return"},
            {"\x03", "Enter"},
            {"\t", "Tab"},
            {"\x19", "Tab"},
            {"\x1b", "Esc"},
            {"\x7f", "Backspace"},
            {"\b", "Backspace"},
            {utf8(SpecialKey::leftArrow), "Left"},
            {utf8(SpecialKey::rightArrow), "Right"},
            {utf8(SpecialKey::upArrow), "Up"},
            {utf8(SpecialKey::downArrow), "Down"},
            {utf8(SpecialKey::insert), "Ins"},
            {utf8(SpecialKey::deleteForward), "Del"},
            {utf8(SpecialKey::home), "Home"},
            {utf8(SpecialKey::begin), "Begin"},
            {utf8(SpecialKey::end), "End"},
            {utf8(SpecialKey::pageUp), "PgUp"},
            {utf8(SpecialKey::pageDown), "PgDown"},
            {utf8(SpecialKey::printScreen), "Print"},
            {utf8(SpecialKey::scrollLock), "ScrollLock"},
            {utf8(SpecialKey::pause), "Pause"},
            {utf8(SpecialKey::menu), "Menu"},
            {utf8(SpecialKey::help), "Help"},
        };
        for (int i = 0; i < 35; ++i) m[utf8(SpecialKey::f1 + char32_t(i))] = "F" + std::to_string(i + 1);
        return m;
    }();
    if (auto it = names.find(key); it != names.end()) return it->second;
    if (key.size() == 1) return std::string(1, char(std::toupper(static_cast<unsigned char>(key[0]))));
    // Any other character of the private-use area has no glyph to show: its code stands in.
    if (key.size() == 3 && static_cast<unsigned char>(key[0]) == 0xEF &&
        (static_cast<unsigned char>(key[1]) >= 0x9C && static_cast<unsigned char>(key[1]) <= 0xA3)) {
        const char32_t code = (char32_t(key[0] & 0x0F) << 12) | (char32_t(key[1] & 0x3F) << 6) | char32_t(key[2] & 0x3F);
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(code));
        return buffer;
    }
    return key;
}

KeyEquivalentNames keyEquivalentNames(const std::string& key, uint64_t mask) {
    KeyEquivalentNames names;
    if (key.empty()) return names;
    const bool upper = key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z';
    names.modifiers = modifierKeyNames(upper ? mask | ModifierFlags::shift : mask);
    names.key = keyName(key);
    return names;
}

}  // namespace platform
