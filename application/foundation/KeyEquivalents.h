#pragma once
// Key equivalents from key codes in the keyboard layout in use, and the main-menu key dispatch that runs before the
// standard dispatch of a key-down.
#include <cstdint>
#include <string>

namespace platform {
class Event;
class KeyboardLayout;
}

namespace tavren {

// The key equivalent of a key: the special-key character for arrows, function keys, Home, End, Page Up/Down and
// Delete (which gives the forward-delete character); otherwise the one character the key gives in the current layout
// without modifiers (empty when it gives none, several, or there is no layout). The modifier state is accepted for
// the callers' sake; every caller passes 0.
std::string keyEquivalent(unsigned keyCode, uint64_t modifierState = 0);
// The layout keyEquivalent reads (the shared one unless a test installs another; null restores the shared one).
void setKeyEquivalentLayout(platform::KeyboardLayout* layout);

// Fires the main-menu item bound to the key-down's key equivalent and exact ⌃⌥⇧⌘ mask, sending its action along the
// responder chain with the item as sender, whether or not the item is enabled or validates. False for key-ups, for
// Return, Space, Delete, Escape, keypad Enter, arrows and function keys, for a key without a key equivalent, without
// a main menu, when the item found has no action, and when nothing along the chain answers its action.
bool performMainMenuKeyEquivalent(const platform::Event& event);

}  // namespace tavren
