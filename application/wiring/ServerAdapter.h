#pragma once
// The player's adapter to the network server library: internal URLs of saved servers resolve to their client's
// direct address and credentials (which stay apart from the address), and server folders list and files download
// through the library's shared manager. Installed by the composition root as NetworkServers::shared().
#include "application/engine/input/NetworkServers.h"

namespace tavren {

class FarshoreServers : public NetworkServers {
public:
    std::shared_ptr<NetworkServerClient> serverClient(const platform::URL& internalURL) override;
    bool isResponsibleForStreaming(const platform::URL& url) override;
    bool hasClient(const platform::URL& url) override;
    void contentsOfDirectory(const platform::URL& folder, ListCompletion completion) override;
    void download(const platform::URL& file, const std::filesystem::path& to, DownloadCompletion completion) override;
    // Through the library's file handle (its login waits at most the login time-out).
    std::shared_ptr<NetworkFileReader> openReader(const platform::URL& internalURL) override;
};

}  // namespace tavren
