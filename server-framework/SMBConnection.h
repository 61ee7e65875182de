#pragma once
// The SMB2/3 library of the SMB client, over libsmbclient (opened at the first connection, not at the player's start): one library context per connection manager, SMB2 and SMB3
// only, no Kerberos, no anonymous fallback (a wrong password fails instead of quietly becoming a guest login), and
// connect and I/O time-outs from NetworkTimeouts. A connection is used by one thread at a time (the SMB client's queue).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _SMBCCTX;
struct _SMBCFILE;

namespace farshore {

using Bytes = std::vector<uint8_t>;
struct SMBClientCalls;

struct SMBEntry {
    enum class Kind { regular, directory, symbolicLink, other };
    std::string name;
    Kind kind = Kind::other;
    std::optional<int64_t> size;
};

class SMBConnection {
public:
    // A connection manager for "smb://host[:port]" with the given domain and credential; none when the URL is not an
    // SMB server address. Nothing is sent yet.
    static std::shared_ptr<SMBConnection> make(const std::string& serverURL, const std::string& domain,
                                               const std::string& user, const std::string& password);
    // Why no connection can be made on this system (libsmbclient missing or unusable), or none. The library is loaded
    // by the first call of this or of make().
    static std::optional<std::string> libraryError();
    ~SMBConnection();
    SMBConnection(const SMBConnection&) = delete;
    SMBConnection& operator=(const SMBConnection&) = delete;

    // Connects to the share (authenticating); the error text, or none on success.
    std::optional<std::string> connectShare(const std::string& share);

    struct Listing {
        std::vector<SMBEntry> entries;  // in the server's order, "." and ".." included as the server sends them
        std::optional<std::string> error;
    };
    // `path` is absolute from the root of the connected share.
    Listing listDirectory(const std::string& path);
    // The whole file into `to`, through a temporary file moved into place once complete; the error text or none.
    std::optional<std::string> download(const std::string& path, const std::filesystem::path& to);

    // An open remote file; closed with closeFile() on the thread that uses the connection.
    _SMBCFILE* openFile(const std::string& path);
    void closeFile(_SMBCFILE* file);
    std::optional<Bytes> read(_SMBCFILE* file, int64_t offset, int64_t count);
    std::optional<int64_t> size(_SMBCFILE* file);

    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    const std::string& domain() const { return domain_; }
    // Set once the server stopped answering or the connection was lost: every later call fails at once.
    bool isBroken() const { return broken_.load(); }

private:
    // Tests reach useLibrary through SMBConnectionTestAccess (server-framework/tests/support).
    friend class SMBConnectionTestAccess;
    // The library to open at the next use instead of libsmbclient's (empty: back to it). Connections already made
    // keep the library they were made with.
    static void useLibrary(const std::string& soname);

    SMBConnection() = default;
    void noteFailure(int error);
    std::atomic<bool> broken_{false};
    std::string urlFor(const std::string& path) const;
    const SMBClientCalls* calls_ = nullptr;  // the library's calls this connection was made with
    _SMBCCTX* context_ = nullptr;
    // Reads land here first: a buffer that is already mapped keeps large reads fast (receiving straight into fresh
    // memory makes every read fault its pages in while the data arrives).
    std::vector<uint8_t> scratch_;
    std::string serverURL_;
    std::string share_;
    std::string domain_;
    std::string user_;
    std::string password_;
};

// Percent-encodes text for an SMB URL path (slashes kept).
std::string smbEncodePath(const std::string& path);

}  // namespace farshore
