#pragma once
// Real servers for the server-framework tests and benchmark: Samba's smbd, OpenSSH's sshd, vsftpd and rclone's WebDAV
// server, each started on 127.0.0.1 on a port picked for this run, with its configuration, state and logs in a
// temporary folder, and stopped again (they also die with the test program). The served tree lives in a folder under
// /tmp that the test user can read.
#include <cstdint>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/testsupport/LoopbackHTTPServer.h"
#include "platform/testsupport/TestProcess.h"

namespace farshore::testservers {

// The byte at `offset` of every pattern file: any range of such a file can be checked without keeping a copy.
uint8_t patternByte(uint64_t offset);
std::string patternBytes(uint64_t offset, size_t count);
void writePatternFile(const std::filesystem::path& path, uint64_t size);

// A Unix account made for this test program only, with a random password, removed when the program ends (and, should
// a program die before that, by the next one). Servers that authenticate against the system (sshd, vsftpd) use it.
// Empty name when it cannot be made (the reason in `error`), e.g. when the tests do not run as root.
struct TestUser {
    std::string name;
    std::string password;
    std::string error;
};
const TestUser& testUser();

// Fills `root` (a ServedFolder) with the standard served tree:
//   Movies/           a directory holding "a b.mkv" (700 bytes) and the directory "Season 1"
//   a.mkv             700 bytes      b.srt   10 bytes      pattern.bin  3 MiB + 123 bytes
//   .hidden           a hidden file
//   latest -> Movies  a link to a directory     clip -> a.mkv   a link to a file     broken -> missing (dangling)
void fillServedTree(const std::filesystem::path& root);
inline constexpr uint64_t kPatternFileSize = 3 * 1024 * 1024 + 123;

// A folder under /tmp (mode 0755) removed by the destructor.
class ServedFolder {
public:
    ServedFolder();
    ~ServedFolder();
    ServedFolder(const ServedFolder&) = delete;
    ServedFolder& operator=(const ServedFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class Server {
public:
    virtual ~Server() { stop(); }
    int port() const { return port_; }
    // Why the server is not running (empty while it runs).
    const std::string& error() const { return error_; }
    // Set when the server's program is not installed: the test skips with this text.
    const std::string& missing() const { return missing_; }
    testsupport::TestProcess& process() { return process_; }
    const std::filesystem::path& folder() const { return folder_; }
    void stop() { process_.stop(); }

protected:
    bool need(const std::string& program);
    bool launch(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                const std::string& input = {});
    testsupport::TestProcess process_;
    std::filesystem::path folder_;
    int port_ = 0;
    std::string error_;
    std::string missing_;
};

// smbd serving `root` as the share "media" (and the same folder as "guest", open to guests). Its user is the system's
// "nobody" account with a random password kept only in this server's own password database, so no account is made.
class SambaServer : public Server {
public:
    bool start(const std::filesystem::path& root);
    const std::string& share() const { return share_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }

private:
    std::string share_ = "media";
    std::string user_ = "nobody";
    std::string password_;
};

// sshd with a password login for the test user and the internal SFTP server only.
class SSHServer : public Server {
public:
    bool start();
    // Stops and starts again on the same port, with a new host key of the type when asked ("ed25519", "rsa",
    // "ecdsa"); the server then offers that key only.
    bool restart(bool newHostKey, const std::string& keyType = "ed25519");

private:
    bool makeHostKey(const std::string& keyType);
    bool run();
};

// vsftpd serving `root` to the test user, hidden files listed. With `logCommands` every command a client sends is
// written to its log (commandLog()), so a test can see which user logged in.
class FTPServer : public Server {
public:
    bool start(const std::filesystem::path& root, bool logCommands = false);
    std::string commandLog() const;
};

// rclone's WebDAV server for `root` with its own user and password (not a system account); over TLS with a
// self-signed certificate when asked.
class WebDAVServer : public Server {
public:
    bool start(const std::filesystem::path& root, const std::string& user, const std::string& password,
               bool tls = false);
};

// A small WebDAV server (PROPFIND with depth 0 and 1, GET and HEAD with byte ranges) that asks for HTTP Digest
// authentication with a fresh nonce on every request it refuses, as some NAS servers do; it takes no Basic login.
// Every request line and its Authorization scheme go to requestLog().
class DigestWebDAVServer : public Server {
public:
    bool start(const std::filesystem::path& root, const std::string& user, const std::string& password);
    std::string requestLog() const;
};

// A served tree and one server for all the tests of a suite (each suite runs in a process of its own): started by the
// first test that asks for it, started again should it have died, stopped by reset() when the suite ends. Tests that
// kill a server, change its host key or leave it frozen start their own instead.
template <typename S>
class SuiteServer {
public:
    // The running server, started over a fresh served tree with start(server, root) when needed; null when it cannot
    // run (see server()->missing() and error()), and then not tried again until reset().
    template <typename Start>
    S* ensure(Start start) {
        if (server_ && server_->process().running()) return server_.get();
        if (failed_) return nullptr;
        if (!folder_) {
            folder_ = std::make_unique<ServedFolder>();
            fillServedTree(folder_->path());
        }
        server_ = std::make_unique<S>();
        if (start(*server_, folder_->path())) return server_.get();
        failed_ = true;
        return nullptr;
    }
    S* server() const { return server_.get(); }
    const std::filesystem::path& root() const { return folder_->path(); }
    void reset() {
        server_.reset();
        folder_.reset();
        failed_ = false;
    }

private:
    std::unique_ptr<ServedFolder> folder_;
    std::unique_ptr<S> server_;
    bool failed_ = false;
};

// Shortens the network time-outs of the server framework for one test and puts the earlier ones back after it.
class ShortTimeouts {
public:
    ShortTimeouts(double connectSeconds, double ioSeconds);
    ~ShortTimeouts();
    ShortTimeouts(const ShortTimeouts&) = delete;
    ShortTimeouts& operator=(const ShortTimeouts&) = delete;

private:
    double connect_;
    double io_;
};

// A small HTTP server inside the test, for answers a real server will not give on demand: every request is handed to
// the handler, whose answer (status line, headers and body) is sent back before the connection closes.
class ScriptedHTTPServer {
public:
    struct Request {
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };
    struct Response {
        int status = 200;
        std::string reason = "OK";
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // When set, the body goes out one byte at a time with this pause between bytes (a server that trickles), until
        // the client hangs up or the server stops.
        double secondsPerByte = 0;
    };
    using Handler = std::function<Response(const Request&)>;

    explicit ScriptedHTTPServer(Handler handler);
    ~ScriptedHTTPServer();
    ScriptedHTTPServer(const ScriptedHTTPServer&) = delete;
    ScriptedHTTPServer& operator=(const ScriptedHTTPServer&) = delete;
    int port() const { return server_->port(); }
    // Every request received so far.
    std::vector<Request> requests() const;

private:
    void serve(const testsupport::LoopbackHTTPServer::Request& received,
               testsupport::LoopbackHTTPServer::Connection& connection);
    Handler handler_;
    std::mutex serving_;  // one connection at a time, in the order they come: the handlers keep state of their own
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::unique_ptr<testsupport::LoopbackHTTPServer> server_;  // last: its threads go before what they use
};

}  // namespace farshore::testservers
