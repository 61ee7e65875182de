#include "application/media/player/UnifiedFileManger.h"

#include "application/media/player/ServerFiles.h"

using namespace platform;

namespace tavren {

bool isUnifiedFileURL(const URL& url) {
    if (url.isFileURL()) return true;
    const auto scheme = url.scheme();
    return !scheme.empty() && scheme == DirectoryListing::serverScheme;
}

std::optional<std::vector<URL>> UnifiedFileManger::contentsOfDirectory(const URL& folder) {
    if (folder.isFileURL()) return LocalDirectoryListing().contentsOfDirectory(folder);
    return ServerFiles::shared()->listWaiting(folder);
}

void UnifiedFileManger::installAsSharedListing() { DirectoryListing::setShared(std::make_shared<UnifiedDirectoryListing>()); }

}  // namespace tavren
