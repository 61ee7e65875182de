#pragma once
// The player's one road to the network server library: the internal URL scheme of saved servers, the client of the
// server an internal URL names (that server's own address of a file and its credentials), whether the library
// streams a URL itself (SMB, SFTP), and listing a server folder or copying a server file to a local path.
//
// The product's composition root installs the server library's adapter; tests install their own. With none
// installed no server is known: internal URLs do not open, list or download.
//
// Listings and downloads complete on the server client's queue (or at once on the caller's thread when no server
// answers for the URL). The blocking forms wait at most timeLimit() seconds, so an opening never hangs on a dead
// server; a late completion after the time limit is dropped safely.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/media/MediaImpl.h"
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
    // The host the server was saved with (without a scheme), to name it to the user also when its files have no
    // address of their own; none when unknown (the default).
    virtual std::optional<std::string> savedHost() { return std::nullopt; }
};

// Random-access reading of a file the server library streams itself (saved SMB and SFTP servers). One reader is used
// by one thread at a time (the media input's).
class NetworkFileReader {
public:
    virtual ~NetworkFileReader() = default;
    virtual int64_t size() const = 0;
    // At most `size` bytes from `offset` (fewer at the end of the file); none on failure.
    virtual std::optional<std::vector<uint8_t>> read(int64_t offset, int64_t size) = 0;
};

class NetworkServers {
public:
    using ListCompletion = std::function<void(std::optional<std::vector<platform::URL>> entries)>;
    using DownloadCompletion = std::function<void(bool succeeded)>;

    virtual ~NetworkServers() = default;
    // "tavren-internal".
    static const std::string& scheme();
    // The live client of the saved server an internal URL names, or none.
    virtual std::shared_ptr<NetworkServerClient> serverClient(const platform::URL& internalURL) = 0;
    // Whether the library reads the URL itself (saved SMB and SFTP servers).
    virtual bool isResponsibleForStreaming(const platform::URL& url) = 0;
    // Whether a server client answers for an internal URL.
    virtual bool hasClient(const platform::URL& url) { return serverClient(url) != nullptr; }
    // The internal URLs of the files of a server folder; none when it cannot be listed (the default: no listing).
    virtual void contentsOfDirectory(const platform::URL& folder, ListCompletion completion) { completion(std::nullopt); }
    // Copies a whole server file to a local path (the default: no copy).
    virtual void download(const platform::URL& file, const std::filesystem::path& to, DownloadCompletion completion) {
        completion(false);
    }

    // An open reader of a file the library streams (isResponsibleForStreaming); none when it cannot be opened (the
    // default: none). Blocks while the client logs in.
    virtual std::shared_ptr<NetworkFileReader> openReader(const platform::URL& internalURL) { return nullptr; }

    // Blocking forms with the time limit. Never call them on a server client's queue.
    std::optional<std::vector<platform::URL>> listWaiting(const platform::URL& folder);
    bool downloadWaiting(const platform::URL& file, const std::filesystem::path& to);
    // Seconds a blocking listing or download may take (60 unless changed).
    static double timeLimit();
    static void setTimeLimit(double seconds);

    // The back-end options that carry a saved server's credentials to the media input apart from the address: for
    // an HTTP(S) address (WebDAV) an "Authorization" header in "http_headers"; none for other servers (FTP takes its
    // credentials as protocol options) or without credentials. Never put into a URL, an argument list or a log.
    static std::optional<MediaOptions> credentialOptions(const platform::URL& internalURL);

    // The process-wide adapter; none until the composition root (or a test) installs one.
    static std::shared_ptr<NetworkServers> shared();
    static void setShared(std::shared_ptr<NetworkServers> servers);
};

}  // namespace tavren
