#pragma once
// The application bundle: its name ("Tavren"), identifier ("com.tavren.Tavren"), information dictionary and
// resources, and the localized string tables.
//
// - Resources live in one folder: $TAVREN_RESOURCES_DIR when set, else "resources" beside the executable (or
//   ../share/tavren/resources), else the source tree's resources/ folder.
// - A string table named T in language L is the file <resources>/<L>.lproj/T.strings: lines `"key" = "value";`
//   with /* */ and // comments and the escapes \" \\ \n \t \r \uXXXX \UXXXX (a property-list dictionary is accepted
//   too). The language is the first of $LANGUAGE, $LC_ALL, $LC_MESSAGES, $LANG that has tables, else "en".
//   Tables registered in code are searched before files.
// - localizedString(key, value, table): the table's text for the key; when it has none, the value if one is given,
//   else the key itself.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/PropertyList.h"

namespace platform {

class Bundle {
public:
    static Bundle& main();

    std::string name() const;        // CFBundleName
    std::string identifier() const;  // CFBundleIdentifier
    std::string version() const;     // CFBundleShortVersionString
    // CFBundleName, CFBundleDisplayName, CFBundleIdentifier, CFBundleShortVersionString, CFBundleVersion, merged with
    // the resources folder's Info.plist when there is one.
    PlistDictionary infoDictionary() const;
    std::optional<PlistValue> objectForInfoDictionaryKey(const std::string& key) const;

    std::filesystem::path resourcesDirectory() const;
    void setResourcesDirectory(const std::filesystem::path& directory);  // forgets loaded tables
    // A resource file by name and extension (optionally in a sub-folder), if it exists.
    std::optional<std::filesystem::path> pathForResource(const std::string& name, const std::string& extension,
                                                         const std::string& subdirectory = {}) const;

    std::string localizedString(const std::string& key, const std::string& value = {},
                                const std::string& table = "Localizable") const;
    // Adds entries to a table in code (they win over the table's file).
    void registerStringTable(const std::string& table, const std::map<std::string, std::string>& strings);
    // The language whose tables are used ("en" unless the environment asks for another that exists).
    std::string preferredLocalization() const;

    // Parses the text of a .strings file; entries read before a syntax error are kept (the error is reported in
    // *error when given).
    static std::map<std::string, std::string> parseStringsFile(std::string_view text, std::string* error = nullptr);

    Bundle();
    ~Bundle();
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
