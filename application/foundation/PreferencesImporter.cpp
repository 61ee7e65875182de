#include "application/foundation/PreferencesImporter.h"

#include "application/foundation/Settings.h"
#include "platform/foundation/FileManager.h"

namespace tavren {

std::filesystem::path PreferencesImporter::sourceFile() {
    return platform::FileManager::defaultManager().homeDirectory() /
           "Library/Containers/com.tavren.Tavren/Data/Library/Preferences/com.tavren.Tavren.plist";
}

bool PreferencesImporter::importPreferences() { return importPreferences(*platform::UserDefaults::standard()); }

bool PreferencesImporter::importPreferences(platform::UserDefaults& store) {
    const auto bytes = platform::FileManager::defaultManager().readFile(sourceFile());
    return bytes && importPreferences(store, std::string_view(*bytes));
}

bool PreferencesImporter::importPreferences(platform::UserDefaults& store, std::string_view bytes) {
    platform::PlistValue plist;
    try {
        plist = platform::PropertyListSerialization::read(bytes);
    } catch (const platform::PropertyListError&) {
        return false;
    }
    const platform::PlistDictionary* entries = plist.asDictionary();
    if (!entries) return false;

    for (const auto& [name, value] : *entries) {
        const auto key = defaults::keyOfStoredName(name);
        if (!key || *key == defaults::Key::preferencesPage || *key == defaults::Key::accessibleFolderURLs ||
            *key == defaults::Key::inspectorPanel)
            continue;
        defaults::setSetting(store, value, *key);
    }
    if (const platform::PlistValue* keepsWindows = plist.find(defaults::kQuitAlwaysKeepsWindows))
        if (auto flag = keepsWindows->asBool()) store.set(defaults::kQuitAlwaysKeepsWindows, platform::PlistValue(*flag));
    return true;
}

}  // namespace tavren
