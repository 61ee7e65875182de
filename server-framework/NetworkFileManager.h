#pragma once
// The framework's registry: the saved servers the application gives it, at most one live client per server
// identifier, and the internal URL scheme "tavren-internal" that names a file on a saved server (host = the server's
// identifier, path = the file's path on the server).
//
// Used from the main thread and from the media threads at once: both lists are guarded. Completions of
// contentsOfDirectory() and downloadFile() run on the client's queue, or at once on the caller's thread for
// "server not found"; a caller that waits for one must not wait on that client's queue.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/URL.h"
#include "server-framework/FarshoreClient.h"

namespace farshore {

class NetworkFileManager {
public:
    static constexpr const char* scheme = "tavren-internal";
    // The one process-wide manager, made on first use.
    static NetworkFileManager& shared();

    NetworkFileManager() = default;
    virtual ~NetworkFileManager() = default;
    NetworkFileManager(const NetworkFileManager&) = delete;
    NetworkFileManager& operator=(const NetworkFileManager&) = delete;

    // The saved servers. Writing stores the list and nothing else: no client is made, changed or dropped.
    virtual std::vector<FarshoreInfo> serverInfos() const;
    virtual void setServerInfos(std::vector<FarshoreInfo> infos);

    // The live client of the record's identifier; else a new one made by the record's type (and kept) when asked.
    FarshoreClientPtr serverClient(const FarshoreInfo& info, bool createIfNeed);
    // The live client of the server an internal URL names, else a new client for a saved server of that identifier.
    virtual FarshoreClientPtr serverClient(const platform::URL& url);
    // Every live client, in the order they were made.
    std::vector<FarshoreClientPtr> liveClients() const;
    // Forgets the live client of the record's identifier; whoever still holds it can go on using it.
    void close(const FarshoreInfo& info);
    // The internal URL of a node of the client's tree; directories (and links to directories) end with "/".
    virtual platform::URL url(const FarshorePathComponent& path, const FarshoreClient& client);
    bool canHandle(const platform::URL& url);
    // True for internal URLs of SMB and SFTP servers: those files are read through NetworkFileHandle.
    bool isResponsibleForStreaming(const platform::URL& url);

    using URLsCompletion = std::function<void(std::optional<std::vector<platform::URL>>, std::optional<FarshoreError>)>;
    // The internal URLs of the files (not folders) of a remote folder, logging in first when needed.
    virtual void contentsOfDirectory(const platform::URL& url, URLsCompletion completion);
    virtual void downloadFile(const platform::URL& url, const std::filesystem::path& to, DownloadCompletion completion);

    // The server path an internal URL names: its percent-decoded path.
    static std::string path(const platform::URL& url);
    // Whether a URL uses the internal scheme (compared exactly, case included), and its host.
    static std::optional<std::string> internalHost(const platform::URL& url);

private:
    std::optional<FarshoreInfo> serverInfo(const platform::URL& url);
    static FarshoreClientPtr makeClient(const FarshoreInfo& info);
    mutable std::mutex mutex_;
    std::vector<FarshoreInfo> serverInfos_;
    std::vector<FarshoreClientPtr> serverClients_;
};

}  // namespace farshore
