/*
 * Sends a folder listing to the local disk or to the network servers, depending on the kind of
 * URL.
 */
#include "application/player/UnifiedFileManager.h"

#include "application/engine/input/NetworkServers.h"

using namespace platform;

namespace tavren {

bool isUnifiedFileURL(const URL& url) {
    if (url.isFileURL()) return true;
    const auto scheme = url.scheme();
    return !scheme.empty() && scheme == DirectoryListing::serverScheme;
}

std::optional<std::vector<URL>> UnifiedFileManger::contentsOfDirectory(const URL& folder) {
    if (folder.isFileURL()) return LocalDirectoryListing().contentsOfDirectory(folder);
    auto servers = NetworkServers::shared();
    // Without installed servers the answer is none, which a caller can tell from the empty list of
    // an empty folder.
    if (!servers) return std::nullopt;
    return servers->listWaiting(folder);
}

void UnifiedFileManger::installAsSharedListing() { DirectoryListing::setShared(std::make_shared<UnifiedDirectoryListing>()); }

}  // namespace tavren
