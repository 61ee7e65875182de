#include "application/foundation/KeyEquivalents.h"

#include <array>
#include <atomic>

#include "application/foundation/AppKitExtensions.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Menu.h"
#include "platform/system/KeyboardLayout.h"

namespace tavren {

namespace {

std::atomic<platform::KeyboardLayout*> installedLayout{nullptr};

platform::KeyboardLayout& layout() {
    if (auto* l = installedLayout.load()) return *l;
    return platform::KeyboardLayout::shared();
}

// Key codes whose key equivalent is a fixed special-key character, whatever the layout.
char32_t specialKeyOf(unsigned keyCode) {
    using namespace platform;
    switch (keyCode) {
    case KeyCode::deleteKey: return SpecialKey::deleteForward;  // the Delete key that erases leftwards
    case KeyCode::f17: case KeyCode::f18: case KeyCode::f19: case KeyCode::f20:
    case KeyCode::f5: case KeyCode::f6: case KeyCode::f7: case KeyCode::f3: case KeyCode::f8: case KeyCode::f9:
    case KeyCode::f11: case KeyCode::f13: case KeyCode::f16: case KeyCode::f14: case KeyCode::f10: case KeyCode::f12:
    case KeyCode::f15: case KeyCode::home: case KeyCode::pageUp: case KeyCode::f4: case KeyCode::end:
    case KeyCode::f2: case KeyCode::pageDown: case KeyCode::f1: case KeyCode::leftArrow: case KeyCode::rightArrow:
    case KeyCode::downArrow: case KeyCode::upArrow:
        return specialCharacterForKeyCode(static_cast<uint16_t>(keyCode));
    default: return 0;
    }
}

// The evdev code of each of the platform's key codes (the first evdev key that maps to it).
const std::array<int, 128>& evdevOfKeyCode() {
    static const std::array<int, 128> table = [] {
        std::array<int, 128> t{};
        t.fill(-1);
        for (unsigned evdev = 0; evdev < 256; ++evdev)
            if (auto code = platform::keyCodeFromEvdev(evdev); code && *code < t.size() && t[*code] < 0)
                t[*code] = static_cast<int>(evdev);
        return t;
    }();
    return table;
}

// One character of the Basic Multilingual Plane, no surrogate: the only text a key equivalent of an ordinary key
// may be.
bool isSingleBMPCharacter(const std::string& s) {
    if (s.empty()) return false;
    const auto lead = static_cast<unsigned char>(s[0]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 0;
    return length != 0 && s.size() == length;
}

bool leftToStandardDispatch(uint16_t keyCode) {
    using namespace platform::KeyCode;
    if (keyCode == returnKey || keyCode == space || keyCode == deleteKey || keyCode == escape || keyCode == keypadEnter)
        return true;
    return specialKeyOf(keyCode) != 0;
}

}  // namespace

void setKeyEquivalentLayout(platform::KeyboardLayout* l) { installedLayout.store(l); }

std::string keyEquivalent(unsigned keyCode, uint64_t) {
    if (char32_t special = specialKeyOf(keyCode)) return utf8(special);
    if (keyCode >= evdevOfKeyCode().size()) return {};
    const int evdev = evdevOfKeyCode()[keyCode];
    if (evdev < 0) return {};
    std::string text = layout().characterForEvdevKey(static_cast<unsigned>(evdev));
    return isSingleBMPCharacter(text) ? text : std::string{};
}

bool performMainMenuKeyEquivalent(const platform::Event& event) {
    if (event.type != platform::EventType::keyDown) return false;
    if (leftToStandardDispatch(event.keyCode)) return false;
    const uint64_t flags = event.modifierFlags & Shortcut::modifierMask;
    const std::string key = keyEquivalent(event.keyCode, 0);
    // A key without a character would match the first item that has no key equivalent: an unrelated command.
    if (key.empty()) return false;
    auto application = platform::Application::shared();
    auto menu = application->mainMenu();
    if (!menu) return false;
    auto item = itemWithKeyEquivalent(key, flags, *menu);
    if (!item || item->action().empty()) return false;
    // The item fires whether or not it is enabled (its command decides what it can do now). A key whose command has
    // no receiver at all goes on along the chain rather than vanishing: the window or the standard dispatch may
    // still have a use for it.
    if (!application->targetForAction(item->action(), nullptr, item.get())) return false;
    application->sendAction(item->action(), nullptr, item.get());
    return true;
}

}  // namespace tavren
