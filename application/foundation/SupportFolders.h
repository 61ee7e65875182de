#pragma once
// The fixed places inside the application-support folder ($XDG_DATA_HOME/Tavren) that the stores use. Nothing is
// created here.
#include <string>

#include "platform/foundation/URL.h"

namespace tavren {

// The application-support folder, or a location of that name inside it.
platform::URL supportFolderURL(const std::string& name = {});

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
