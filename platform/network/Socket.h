#pragma once
// TCP on POSIX sockets: a listener bound to one address, connections with bounded sends, a half-close that lets the
// peer read the whole answer, and a poll() loop helper with a wake-up pipe. Every descriptor has one owner.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

struct TCPEndpoint {
    std::string host;  // numeric text: "127.0.0.1", "::1"
    uint16_t port = 0;
};

// An owned descriptor (closed on destruction).
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

class TCPConnection {
public:
    explicit TCPConnection(FileDescriptor fd);
    int fd() const { return fd_.get(); }
    std::optional<TCPEndpoint> peer() const;
    // Non-blocking read: bytes read, 0 when the peer finished sending, -1 with errno EAGAIN when nothing is there,
    // -1 with the error otherwise.
    long receiveSome(std::span<uint8_t> buffer, std::error_code& error);
    // Sends everything, waiting at most `timeoutSeconds` for the peer to make room each time, and never past
    // `deadline` in all (a peer that reads a byte now and then cannot hold the sender longer). False with the error
    // (timed_out for either limit).
    bool sendAll(std::span<const uint8_t> bytes, double timeoutSeconds, std::error_code& error,
                 std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
    // Ends the exchange without a reset: shut down writing, read and drop what the peer still sends (a body, a
    // pipelined request) for at most `drainSeconds` or `drainLimit` bytes, then close. A reset could destroy the
    // answer before the peer has read it.
    void finish(double drainSeconds = 0.5, size_t drainLimit = 1 << 20);
    // The same end in steps, for a poll() loop that lingers over many connections at once without blocking: shut
    // down writing; read and drop what is there now (true once the peer finished, failed, or `drained` reached
    // `drainLimit`: nothing more to wait for); close.
    void shutdownWrite();
    bool drainAvailable(size_t& drained, size_t drainLimit);
    void close();
    // One send that never waits: true when every byte went out (a short answer on a fresh connection always fits
    // the socket's buffer; a peer that cannot take it is not worth waiting for).
    bool sendNow(std::span<const uint8_t> bytes, std::error_code& error);
    // Wakes anything blocked on the connection and refuses further traffic (the descriptor stays open until the
    // owner goes away, so it is never reused under a running send).
    void cancel();

private:
    FileDescriptor fd_;
    std::mutex closeMutex_;  // cancel() never meets a descriptor finish() is closing
};

class TCPListener {
public:
    // Binds a numeric address ("127.0.0.1"; "::" is every interface, IPv4 and IPv6) on `port` (0: the system
    // chooses), non-blocking. Throws std::system_error. Peers over IPv4 are written as IPv4 addresses.
    static std::unique_ptr<TCPListener> listen(const std::string& address, uint16_t port = 0, int backlog = 128);
    uint16_t port() const { return port_; }
    int fd() const { return fd_.get(); }
    // One pending connection, or nothing.
    std::unique_ptr<TCPConnection> accept();

private:
    FileDescriptor fd_;
    uint16_t port_ = 0;
};

// A pipe whose read end a poll() loop watches so another thread can wake it.
class WakePipe {
public:
    WakePipe();
    int readFD() const { return read_.get(); }
    void wake();
    void drain();

private:
    FileDescriptor read_, write_;
};

// A blocking client connection to a numeric address (tests and benchmarks).
std::unique_ptr<TCPConnection> connectTCP(const std::string& address, uint16_t port);

// Whether a server can be reached at all: its name is looked up, then a connection is tried to each of its addresses
// in turn (and closed at once), for at most `timeoutSeconds` in all, `cancelled` asked every tenth of a second while
// it waits. Tells an engine's "the stream failed" apart into the reasons a user can act on.
enum class ServerReachability { reachable, refused, hostUnknown, unreachable, timedOut, cancelled };
ServerReachability probeServer(const std::string& host, uint16_t port, double timeoutSeconds,
                               const std::function<bool()>& cancelled = {});

}  // namespace platform
