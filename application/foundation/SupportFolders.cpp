#include "application/foundation/SupportFolders.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"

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

bool isInetURLFile(const std::filesystem::path& path) {
    const auto folder = supportFolderURLs().inetURLs.filePath().lexically_normal();
    const auto relative = path.lexically_normal().lexically_relative(folder);
    if (relative.empty() || relative == ".") return false;
    return *relative.begin() != "..";
}

std::optional<URL> inetURLFileAddress(const std::filesystem::path& file) {
    try {
        const PlistValue value = PropertyListSerialization::readFile(file);
        const std::string* text = value.asString();
        for (const char* key : {"url", "relative"})
            if (const PlistValue* entry = text ? nullptr : value.find(key)) text = entry->asString();
        if (!text) return std::nullopt;
        auto url = URL::make(*text);
        if (!url || url->scheme().empty()) return std::nullopt;
        return url;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace tavren
