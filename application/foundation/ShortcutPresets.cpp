#include "application/foundation/ShortcutPresets.h"

#include <mutex>

#include "application/foundation/SupportFolders.h"
#include "platform/foundation/PropertyList.h"

namespace tavren {

namespace {
std::mutex presetsMutex;
std::map<std::string, std::map<std::string, Shortcut>>& builtIns() {
    static std::map<std::string, std::map<std::string, Shortcut>> tables{{kShortcutPresetV1, {}},
                                                                        {kDefaultShortcutPreset, {}}};
    return tables;
}
}  // namespace

void setBuiltInShortcutPreset(const std::string& name, std::map<std::string, Shortcut> table) {
    std::lock_guard lock(presetsMutex);
    builtIns()[name] = std::move(table);
}

std::map<std::string, Shortcut> presetShortcuts(const std::string& name) {
    {
        std::lock_guard lock(presetsMutex);
        auto it = builtIns().find(name);
        if (it != builtIns().end()) return it->second;
    }
    // A preset name is a file name inside the presets folder, never a path.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        throw ShortcutPresetError("no shortcut preset named \"" + name + "\"");
    const auto file = std::filesystem::path(applicationSupportURL("Shortcuts").path()) / (name + ".plist");
    platform::PlistValue plist;
    try {
        plist = platform::PropertyListSerialization::readFile(file);
    } catch (const std::exception& e) {
        throw ShortcutPresetError("cannot read the shortcut preset \"" + name + "\": " + e.what());
    }
    const auto* dictionary = plist.asDictionary();
    if (!dictionary) throw ShortcutPresetError("the shortcut preset \"" + name + "\" is not a dictionary");
    std::map<std::string, Shortcut> table;
    for (const auto& [action, value] : *dictionary) {
        const std::string* text = value.asString();
        if (!text) throw ShortcutPresetError("the shortcut preset \"" + name + "\" holds a value that is not a text");
        table.emplace(action, Shortcut::init(*text));
    }
    return table;
}

}  // namespace tavren
