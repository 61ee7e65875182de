#pragma once
// One entry point for listing a folder on the local disk or on a saved network server, and the test of whether a
// URL is such a folder or file. It is also the process's DirectoryListing once installed (installAsSharedListing),
// so the playlist's folder scans list server folders through it.
#include <optional>
#include <vector>

#include "application/media/DirectoryListing.h"
#include "platform/foundation/URL.h"

namespace tavren {

// True for file URLs and for URLs of the server library's scheme (compared exactly); false otherwise.
bool isUnifiedFileURL(const platform::URL& url);

class UnifiedFileManger {
public:
    // The folder's entries (hidden ones skipped), or none when it cannot be listed. Blocks the caller: a server
    // folder is listed through NetworkServers and waited for at most NetworkServers::timeLimit() seconds. Never call it
    // on the main queue or on a server client's queue.
    static std::optional<std::vector<platform::URL>> contentsOfDirectory(const platform::URL& folder);

    // Makes the unified listing the shared DirectoryListing.
    static void installAsSharedListing();
};

class UnifiedDirectoryListing : public DirectoryListing {
public:
    std::optional<std::vector<platform::URL>> contentsOfDirectory(const platform::URL& folder) override {
        return UnifiedFileManger::contentsOfDirectory(folder);
    }
};

}  // namespace tavren
