#pragma once
// Shortcut presets: complete tables binding actions (selector name + decimal tag, such as "reopenMedia:0") to
// shortcuts. "Default.V1" and "Default.V2" are built in (the application shell installs how to build them; each is
// built once, on its first request); any other name is the property-list file "<name>.plist" in the "Shortcuts"
// folder of the application-support folder, a dictionary from action to shortcut text.
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "application/foundation/Shortcut.h"
#include "platform/foundation/PropertyList.h"

namespace tavren {

inline constexpr const char* kDefaultShortcutPreset = "Default.V2";
inline constexpr const char* kShortcutPresetV1 = "Default.V1";

class ShortcutPresetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Installs the table of a built-in preset ("Default.V1" or "Default.V2").
void setBuiltInShortcutPreset(const std::string& name, std::map<std::string, Shortcut> table);
// Installs how a built-in preset is built: the builder runs once, on the first request for that preset, and its
// table is kept for the life of the process.
void setBuiltInShortcutPresetBuilder(const std::string& name, std::function<std::map<std::string, Shortcut>()> builder);

// The table of a preset. Built-in names never throw. A file preset throws ShortcutPresetError when the file is
// missing, unreadable or no property list, and when the name could leave the "Shortcuts" folder (a "/", "." or
// ".."); a file whose top level is not a dictionary of texts gives an empty table.
std::map<std::string, Shortcut> presetShortcuts(const std::string& name);
// The table of a preset file's property list (as presetShortcuts reads it).
std::map<std::string, Shortcut> presetShortcutsOfContents(const platform::PlistValue& contents);

}  // namespace tavren
