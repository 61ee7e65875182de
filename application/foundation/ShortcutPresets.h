#pragma once
// Shortcut presets: complete tables binding actions (selector name + decimal tag, such as "reopenMedia:0") to
// shortcuts. "Default.V1" and "Default.V2" are built in (their tables are installed by the application shell; until
// then they are empty); any other name is the property-list file "<name>.plist" in the "Shortcuts" folder of the
// application-support folder, a dictionary from action to shortcut text.
#include <map>
#include <stdexcept>
#include <string>

#include "application/foundation/Shortcut.h"

namespace tavren {

inline constexpr const char* kDefaultShortcutPreset = "Default.V2";
inline constexpr const char* kShortcutPresetV1 = "Default.V1";

class ShortcutPresetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Installs the table of a built-in preset ("Default.V1" or "Default.V2").
void setBuiltInShortcutPreset(const std::string& name, std::map<std::string, Shortcut> table);

// The table of a preset; throws ShortcutPresetError when a file preset is missing or cannot be read (the empty name
// included). Built-in names never throw.
std::map<std::string, Shortcut> presetShortcuts(const std::string& name);

}  // namespace tavren
