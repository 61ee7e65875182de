#pragma once
// What media input needs of the network server library: the internal URL scheme of saved servers, the client of the
// server an internal URL names, that server's own address of a file and its credentials, and whether the library
// streams a URL itself (SMB, SFTP). The library installs its shared manager here; until then no server is known.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/foundation/URL.h"

namespace tavren {

class NetworkServerClient {
public:
    virtual ~NetworkServerClient() = default;
    // The server's own URL of the file an internal URL names (without user and password), or none.
    virtual std::optional<platform::URL> address(const platform::URL& internalURL) = 0;
    // The saved user name and the password of the server, each optional; none when the client keeps no credentials.
    using Credentials = std::pair<std::optional<std::string>, std::optional<std::string>>;
    virtual std::optional<Credentials> userpassword(const platform::URL& url) = 0;
};

class NetworkServers {
public:
    virtual ~NetworkServers() = default;
    // "tavren-internal".
    static const std::string& scheme();
    // The live client of the saved server an internal URL names, or none.
    virtual std::shared_ptr<NetworkServerClient> serverClient(const platform::URL& internalURL) = 0;
    // Whether the library reads the URL itself (saved SMB and SFTP servers).
    virtual bool isResponsibleForStreaming(const platform::URL& url) = 0;

    // The process-wide manager; none until the server library installs one.
    static std::shared_ptr<NetworkServers> shared();
    static void setShared(std::shared_ptr<NetworkServers> servers);
};

}  // namespace tavren
