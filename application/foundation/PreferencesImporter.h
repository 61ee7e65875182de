#pragma once
// Takes over the settings of a sandboxed installation of the player: reads that installation's preferences file
// ("~/Library/Containers/com.tavren.Tavren/Data/Library/Preferences/com.tavren.Tavren.plist" under the home folder)
// and copies every recognised setting, unchanged, into the given store.
#include <filesystem>
#include <string_view>

#include "platform/foundation/UserDefaults.h"

namespace tavren {

class PreferencesImporter {
public:
    // True when the file was read and its top level is a dictionary; false when it cannot be read, is not a
    // property list or holds something else (nothing is written then).
    static bool importPreferences(platform::UserDefaults& store);
    static bool importPreferences();  // into the standard defaults
    // The same for the bytes of such a file.
    static bool importPreferences(platform::UserDefaults& store, std::string_view bytes);

    // The file read, with "~" expanded to the home folder.
    static std::filesystem::path sourceFile();
};

}  // namespace tavren
