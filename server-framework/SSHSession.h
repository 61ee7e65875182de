#pragma once
// The SSH/SFTP library of the SFTP client, over libssh2 in blocking mode. Every connect and every call has a time-out
// (NetworkTimeouts), so a dead server ends in an error instead of a hang.
//
// Host keys: the keys of the servers connected to are kept in "known_hosts" (OpenSSH format) in the application-support
// folder. A server met for the first time is trusted once its key is recorded (when the file cannot be written, the
// connection is refused); a server whose key matches none of the keys recorded for it, of whatever type, is refused
// before any password is sent, with an error saying so.
//
// Objects here are used by one thread at a time (the SFTP client's queue). A connection lives as long as anything
// made on it (a channel, an open file) holds it, so a new login never pulls the session from under an open file.
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace farshore {

using Bytes = std::vector<uint8_t>;

// One TCP connection with its libssh2 session.
class SSHConnection {
public:
    ~SSHConnection();
    LIBSSH2_SESSION* session() const { return session_; }
    // Set once the connection is known to be unusable (socket closed, time-out).
    bool isBroken() const { return broken_; }
    // Also shuts the socket down, so that every later call on the session (freeing what it holds) fails at once
    // instead of waiting on a server that stopped answering.
    void markBroken();

private:
    friend class SSHSession;
    SSHConnection() = default;
    int socket_ = -1;
    LIBSSH2_SESSION* session_ = nullptr;
    bool broken_ = false;
};

// The session object of the SFTP client: made for host, port and user name; each connect() makes a new connection.
class SSHSession {
public:
    SSHSession(std::string host, std::optional<int64_t> port, std::string username);

    // TCP connect, SSH handshake and the host-key check. False with lastError() set.
    bool connect();
    // Password authentication on the current connection.
    bool authenticate(const std::string& password);
    bool isConnected() const;
    std::optional<std::string> lastError() const;
    const std::shared_ptr<SSHConnection>& connection() const { return connection_; }

    // The file of known host keys.
    static std::filesystem::path knownHostsPath();
    // The name a host is recorded under: the host, or "[host]:port" for a port other than 22.
    std::string knownHostName() const;

private:
    bool verifyHostKey();
    // Adds the key to the known hosts and writes the file; empty on success, else why not.
    std::string recordHostKey(LIBSSH2_KNOWNHOSTS* hosts, const char* key, size_t keyLength, int typeMask,
                              const std::filesystem::path& path);
    std::string host_;
    int port_;
    std::string username_;
    std::shared_ptr<SSHConnection> connection_;
    std::optional<std::string> error_;
    std::string addressError_;  // set when the typed host is no address this session can reach
};

struct SFTPEntry {
    std::string filename;
    bool isDirectory = false;
    bool isSymbolicLink = false;
    std::optional<int64_t> size;
};

class SFTPChannel {
public:
    explicit SFTPChannel(std::shared_ptr<SSHConnection> connection);
    ~SFTPChannel();
    SFTPChannel(const SFTPChannel&) = delete;
    SFTPChannel& operator=(const SFTPChannel&) = delete;

    bool connect();
    bool isConnected() const;
    // The text of the last failure on this channel (the session's error, with the SFTP status when there is one).
    std::optional<std::string> lastError() const;

    std::optional<std::vector<SFTPEntry>> contentsOfDirectory(const std::string& path);
    // The path a link resolves to, or none.
    std::optional<std::string> destinationOfSymbolicLink(const std::string& path);
    // One item described as a listing would (the item itself, not what it links to).
    std::optional<SFTPEntry> infoForFile(const std::string& path);
    // Copies the whole file into an open file descriptor.
    bool contents(const std::string& path, int fd);
    LIBSSH2_SFTP_HANDLE* openFile(const std::string& path);

    LIBSSH2_SFTP* sftp() const { return sftp_; }
    SSHConnection& connection() const { return *connection_; }
    // Notes a failed libssh2 call: a broken socket or a time-out makes the connection unusable.
    void noteFailure(long result);

private:
    std::shared_ptr<SSHConnection> connection_;
    LIBSSH2_SFTP* sftp_ = nullptr;
    std::optional<std::string> error_;
};

}  // namespace farshore
