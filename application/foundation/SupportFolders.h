#pragma once
// The application's folders: its application-support folder ($XDG_DATA_HOME/Tavren) and the user's library folder
// ($XDG_DATA_HOME), each optionally with a name appended (a name may hold several components, such as
// "Temp/issue"), and the fixed places inside the support folder that the stores use. Nothing is created on disk.
// A web address among the recent documents stands as a small file in "InetURLs"; reading one back lives here, for
// the document controller that writes them and the open requests that hand them in.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/URL.h"

namespace tavren {

platform::URL applicationSupportURL(std::string_view name = {});
platform::URL libraryURL(std::string_view name = {});

// The ten locations, each computed once on first use.
struct SupportFolderURLs {
    platform::URL playlists;      // "Playlists"
    platform::URL untitled;       // "Untitled"
    platform::URL inetURLs;       // "InetURLs"
    platform::URL mediaStates;    // "MediaStates" (the older layout)
    platform::URL mediaAccess;    // "MediaAccess"
    platform::URL mediaStates_;   // "MediaStates_" (the current layout)
    platform::URL bookmarks;      // "Bookmarks"
    platform::URL videoEQPresets; // "VideoEQPresets"
    platform::URL audioEQPresets; // "AudioEQPresets"
    platform::URL inetHistories;  // "InetHistories"
};
const SupportFolderURLs& supportFolderURLs();

// Whether the path lies in the "InetURLs" folder.
bool isInetURLFile(const std::filesystem::path& path);
// The address such a file stands for: a property list {"url": address}, or, from an older run, the address as a text
// or keyed as an encoded URL ("relative"); nothing when the file does not read or holds no address with a scheme.
std::optional<platform::URL> inetURLFileAddress(const std::filesystem::path& file);

}  // namespace tavren
