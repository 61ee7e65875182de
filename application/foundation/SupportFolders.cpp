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

const SupportFolderURLs& supportFolderURLs() {
    static const SupportFolderURLs urls{
        applicationSupportURL("Playlists"),      applicationSupportURL("Untitled"),
        applicationSupportURL("InetURLs"),       applicationSupportURL("MediaStates"),
        applicationSupportURL("MediaAccess"),    applicationSupportURL("MediaStates_"),
        applicationSupportURL("Bookmarks"),      applicationSupportURL("VideoEQPresets"),
        applicationSupportURL("AudioEQPresets"), applicationSupportURL("InetHistories"),
    };
    return urls;
}

}  // namespace tavren
