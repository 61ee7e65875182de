#pragma once
// The two built-in shortcut presets, "Default.V1" (52 bindings) and "Default.V2" (82 bindings), as modifier flags and
// key codes; their key equivalents come from the keyboard layout in use when a table is first asked for.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "application/foundation/Shortcut.h"

namespace tavren {

struct ShortcutBinding {
    std::string action;  // selector and tag, such as "seekForward:1"
    uint64_t modifierFlags;
    uint16_t keyCode;
};

const std::vector<ShortcutBinding>& defaultBindingsV1();
const std::vector<ShortcutBinding>& defaultBindingsV2();

// The table of bindings with each key code turned into its key equivalent (keyEquivalent, no modifier state).
std::map<std::string, Shortcut> makeShortcutTable(const std::vector<ShortcutBinding>& bindings);

// Installs the builders of "Default.V1" and "Default.V2" into the shortcut presets (each table is built on its first
// request and kept). Safe to call more than once.
void installBuiltInShortcutPresets();

}  // namespace tavren
