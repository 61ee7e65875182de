#include "application/foundation/ShortcutPresets.h"

#include <mutex>
#include <optional>

#include "application/foundation/SupportFolders.h"
#include "platform/foundation/PropertyList.h"

namespace tavren {

namespace {
struct BuiltInPreset {
    std::function<std::map<std::string, Shortcut>()> builder;
    std::optional<std::map<std::string, Shortcut>> table;
};
std::mutex presetsMutex;
std::map<std::string, BuiltInPreset>& builtIns() {
    static std::map<std::string, BuiltInPreset> presets{{kShortcutPresetV1, {}}, {kDefaultShortcutPreset, {}}};
    return presets;
}
}  // namespace

void setBuiltInShortcutPreset(const std::string& name, std::map<std::string, Shortcut> table) {
    std::lock_guard lock(presetsMutex);
    auto& preset = builtIns()[name];
    preset.builder = nullptr;
    preset.table = std::move(table);
}

void setBuiltInShortcutPresetBuilder(const std::string& name, std::function<std::map<std::string, Shortcut>()> builder) {
    std::lock_guard lock(presetsMutex);
    auto& preset = builtIns()[name];
    preset.builder = std::move(builder);
    preset.table.reset();
}

std::map<std::string, Shortcut> presetShortcuts(const std::string& name) {
    {
        std::lock_guard lock(presetsMutex);
        auto it = builtIns().find(name);
        if (it != builtIns().end()) {
            auto& preset = it->second;
            if (!preset.table) preset.table = preset.builder ? preset.builder() : std::map<std::string, Shortcut>{};
            return *preset.table;
        }
    }
    // A preset name is a file name inside the presets folder, never a path: one that could leave it counts as missing.
    if (name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        throw ShortcutPresetError("no shortcut preset named \"" + name + "\"");
    const auto file = std::filesystem::path(applicationSupportURL("Shortcuts").path()) / (name + ".plist");
    platform::PlistValue plist;
    try {
        plist = platform::PropertyListSerialization::readFile(file);
    } catch (const std::exception& e) {
        throw ShortcutPresetError("cannot read the shortcut preset \"" + name + "\": " + e.what());
    }
    return presetShortcutsOfContents(plist);
}

std::map<std::string, Shortcut> presetShortcutsOfContents(const platform::PlistValue& plist) {
    // Anything but a dictionary of texts reads as an empty table (no fallback to the default preset).
    std::map<std::string, Shortcut> table;
    const auto* dictionary = plist.asDictionary();
    if (!dictionary) return table;
    for (const auto& [action, value] : *dictionary) {
        const std::string* text = value.asString();
        if (!text) return {};
        table.emplace(action, Shortcut::init(*text));
    }
    return table;
}

}  // namespace tavren
