#include "platform/network/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform {
namespace {

std::system_error lastError(const char* what) { return std::system_error(errno, std::generic_category(), what); }

void setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

std::optional<TCPEndpoint> endpointOf(const sockaddr_storage& storage) {
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET) {
        auto* a = reinterpret_cast<const sockaddr_in*>(&storage);
        if (!::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) return std::nullopt;
        return TCPEndpoint{text, ntohs(a->sin_port)};
    }
    if (storage.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<const sockaddr_in6*>(&storage);
        // An IPv4 peer of a dual-stack listener is written as the IPv4 address it is.
        if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
            if (!::inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], text, sizeof text)) return std::nullopt;
            return TCPEndpoint{text, ntohs(a->sin6_port)};
        }
        if (!::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text)) return std::nullopt;
        return TCPEndpoint{text, ntohs(a->sin6_port)};
    }
    return std::nullopt;
}

bool makeAddress(const std::string& address, uint16_t port, sockaddr_storage& storage, socklen_t& length) {
    std::memset(&storage, 0, sizeof storage);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

}  // namespace

void FileDescriptor::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

TCPConnection::TCPConnection(FileDescriptor fd) : fd_(std::move(fd)) {
    setNonBlocking(fd_.get());
    int one = 1;
    ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::optional<TCPEndpoint> TCPConnection::peer() const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) return std::nullopt;
    return endpointOf(storage);
}

long TCPConnection::receiveSome(std::span<uint8_t> buffer, std::error_code& error) {
    for (;;) {
        ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        error = std::error_code(errno, std::generic_category());
        return -1;
    }
}

bool TCPConnection::sendAll(std::span<const uint8_t> bytes, double timeoutSeconds, std::error_code& error,
                            std::chrono::steady_clock::time_point deadline) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        if (deadline != std::chrono::steady_clock::time_point::max() && std::chrono::steady_clock::now() >= deadline) {
            error = std::make_error_code(std::errc::timed_out);
            return false;
        }
        ssize_t n = ::send(fd_.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_.get(), POLLOUT, 0};
            long long wait = static_cast<long long>(timeoutSeconds * 1000);
            if (deadline != std::chrono::steady_clock::time_point::max()) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                wait = std::max<long long>(0, std::min<long long>(wait, left.count()));
            }
            int r = ::poll(&p, 1, static_cast<int>(wait));
            if (r == 0) {
                error = std::make_error_code(std::errc::timed_out);
                return false;
            }
            if (r < 0 && errno != EINTR) {
                error = std::error_code(errno, std::generic_category());
                return false;
            }
            if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLOUT)) {
                error = std::make_error_code(std::errc::connection_reset);
                return false;
            }
            continue;
        }
        error = n < 0 ? std::error_code(errno, std::generic_category()) : std::make_error_code(std::errc::io_error);
        return false;
    }
    return true;
}

void TCPConnection::finish(double drainSeconds, size_t drainLimit) {
    if (!fd_) return;
    ::shutdown(fd_.get(), SHUT_WR);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(drainSeconds);
    size_t drained = 0;
    uint8_t sink[16384];
    while (drained < drainLimit) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd_.get(), POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        ssize_t n = ::recv(fd_.get(), sink, sizeof sink, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;  // the peer closed (or the connection failed): nothing left to protect
        drained += static_cast<size_t>(n);
    }
    std::lock_guard lock(closeMutex_);
    fd_.reset();
}

void TCPConnection::shutdownWrite() {
    std::lock_guard lock(closeMutex_);
    if (fd_) ::shutdown(fd_.get(), SHUT_WR);
}

bool TCPConnection::drainAvailable(size_t& drained, size_t drainLimit) {
    if (!fd_) return true;
    uint8_t sink[16384];
    while (drained < drainLimit) {
        ssize_t n = ::recv(fd_.get(), sink, sizeof sink, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        if (n <= 0) return true;
        drained += static_cast<size_t>(n);
    }
    return true;
}

void TCPConnection::close() {
    std::lock_guard lock(closeMutex_);
    fd_.reset();
}

bool TCPConnection::sendNow(std::span<const uint8_t> bytes, std::error_code& error) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd_.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            error = std::make_error_code(std::errc::timed_out);
        else
            error = n < 0 ? std::error_code(errno, std::generic_category()) : std::make_error_code(std::errc::io_error);
        return false;
    }
    return true;
}

void TCPConnection::cancel() {
    std::lock_guard lock(closeMutex_);
    if (fd_) ::shutdown(fd_.get(), SHUT_RDWR);
}

std::unique_ptr<TCPListener> TCPListener::listen(const std::string& address, uint16_t port, int backlog) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (!makeAddress(address, port, storage, length))
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "listen address");
    FileDescriptor fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) throw lastError("socket");
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (storage.ss_family == AF_INET6 &&
        IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr)) {
        int zero = 0;  // "::" listens on IPv4 too, whatever the system's default
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    }
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) throw lastError("bind");
    if (::listen(fd.get(), backlog) != 0) throw lastError("listen");
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0) throw lastError("getsockname");
    auto listener = std::unique_ptr<TCPListener>(new TCPListener());
    listener->fd_ = std::move(fd);
    listener->port_ = endpointOf(bound).value_or(TCPEndpoint{}).port;
    return listener;
}

std::unique_ptr<TCPConnection> TCPListener::accept() {
    for (;;) {
        int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) return std::make_unique<TCPConnection>(FileDescriptor(fd));
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return nullptr;
    }
}

WakePipe::WakePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw lastError("pipe");
    read_ = FileDescriptor(fds[0]);
    write_ = FileDescriptor(fds[1]);
}

void WakePipe::wake() {
    uint8_t one = 1;
    (void)!::write(write_.get(), &one, 1);
}

void WakePipe::drain() {
    uint8_t sink[64];
    while (::read(read_.get(), sink, sizeof sink) > 0) {
    }
}

std::unique_ptr<TCPConnection> connectTCP(const std::string& address, uint16_t port) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (!makeAddress(address, port, storage, length))
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "connect address");
    FileDescriptor fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) throw lastError("socket");
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) throw lastError("connect");
    return std::make_unique<TCPConnection>(std::move(fd));
}

ServerReachability probeServer(const std::string& host, uint16_t port, double timeoutSeconds,
                               const std::function<bool()>& cancelled) {
    if (host.empty() || port == 0) return ServerReachability::hostUnknown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, timeoutSeconds));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    // The name as given only: a text with a NUL in it is no host name.
    if (host.find('\0') != std::string::npos) return ServerReachability::hostUnknown;
    const std::string service = std::to_string(port);
    const int looked = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (looked == EAI_NONAME || looked == EAI_FAIL || looked == EAI_NODATA || looked == EAI_AGAIN)
        return ServerReachability::hostUnknown;
    if (looked != 0 || !found) return ServerReachability::unreachable;
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);
    ServerReachability result = ServerReachability::unreachable;
    bool anyRefused = false, anyTimedOut = false;
    for (const addrinfo* address = found; address; address = address->ai_next) {
        FileDescriptor fd(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                   address->ai_protocol));
        if (!fd) continue;
        int error = 0;
        if (::connect(fd.get(), address->ai_addr, address->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                error = ETIMEDOUT;
                for (;;) {
                    if (cancelled && cancelled()) return ServerReachability::cancelled;
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          deadline - std::chrono::steady_clock::now())
                                          .count();
                    if (left <= 0) break;
                    pollfd waiting{fd.get(), POLLOUT, 0};
                    const int ready = ::poll(&waiting, 1, int(std::min<long long>(left, 100)));
                    if (ready < 0 && errno != EINTR) {
                        error = errno;
                        break;
                    }
                    if (ready > 0) {
                        socklen_t length = sizeof error;
                        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
                        break;
                    }
                }
            }
        }
        if (error == 0) return ServerReachability::reachable;
        if (error == ECONNREFUSED) anyRefused = true;
        else if (error == ETIMEDOUT) anyTimedOut = true;
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    if (anyRefused) result = ServerReachability::refused;
    else if (anyTimedOut) result = ServerReachability::timedOut;
    return result;
}

}  // namespace platform
