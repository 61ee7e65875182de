#pragma once
// The application's folders: its application-support folder ($XDG_DATA_HOME/Tavren) and the user's library folder
// ($XDG_DATA_HOME), each optionally with a name appended (a name may hold several components, such as
// "Temp/issue"), and the fixed places inside the support folder that the stores use. Nothing is created on disk.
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

}  // namespace tavren
