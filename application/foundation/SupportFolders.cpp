#include "application/foundation/SupportFolders.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"

namespace tavren {
using namespace platform;

URL applicationSupportURL(std::string_view name) {
    URL url = FileManager::defaultManager().url(SearchPathDirectory::applicationSupport);
    url = url.appendingPathComponent(Bundle::main().name());
    return name.empty() ? url : url.appendingPathComponent(name);
}

URL libraryURL(std::string_view name) {
    URL url = FileManager::defaultManager().url(SearchPathDirectory::library);
    return name.empty() ? url : url.appendingPathComponent(name);
}

URL supportFolderURL(const std::string& name) { return applicationSupportURL(name); }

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
