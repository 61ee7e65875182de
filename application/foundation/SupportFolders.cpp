#include "application/foundation/SupportFolders.h"

#include "platform/foundation/FileManager.h"

namespace tavren {

platform::URL supportFolderURL(const std::string& name) {
    auto folder = platform::FileManager::defaultManager().directory(platform::SearchPathDirectory::applicationSupport) /
                  "Tavren";
    if (!name.empty()) folder /= name;
    return platform::URL::fileURL(folder);
}

const SupportFolderURLs& supportFolderURLs() {
    static const SupportFolderURLs urls{
        supportFolderURL("Playlists"),    supportFolderURL("Untitled"),       supportFolderURL("InetURLs"),
        supportFolderURL("MediaStates"),  supportFolderURL("MediaAccess"),    supportFolderURL("MediaStates_"),
        supportFolderURL("Bookmarks"),    supportFolderURL("VideoEQPresets"), supportFolderURL("AudioEQPresets"),
        supportFolderURL("InetHistories"),
    };
    return urls;
}

}  // namespace tavren
