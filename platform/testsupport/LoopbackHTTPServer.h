#pragma once
// The HTTP peer the tests and benches start on 127.0.0.1: it accepts every connection on a thread of its own, reads
// the request's head and hands it to the test's handler, which answers through the connection (reads a body, sends,
// holds it open, drops it). Every head is kept. Destroying the server drops every connection and ends its threads. Header only, as
// LoopbackListener.h.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/testsupport/LoopbackListener.h"

namespace testsupport {

class LoopbackHTTPServer {
public:
    struct Request {
        std::string head;       // the request line and the header lines, as received
        std::string target;     // "/path?query"
        std::string bodyStart;  // what came after the head's blank line with it (the start of a body)
        // The value of a header (the name in any case), when present.
        std::optional<std::string> header(const std::string& name) const {
            auto lower = [](std::string text) {
                for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
                return text;
            };
            const std::string all = lower(head), wanted = "\r\n" + lower(name) + ":";
            const auto at = all.find(wanted);
            if (at == std::string::npos) return std::nullopt;
            auto from = at + wanted.size();
            while (from < head.size() && head[from] == ' ') ++from;
            return head.substr(from, head.find("\r\n", from) - from);
        }
        // The first byte of a "Range: bytes=N-…" header, and its last when given.
        std::optional<std::pair<int64_t, std::optional<int64_t>>> range() const {
            const auto value = header("Range");
            if (!value || value->rfind("bytes=", 0) != 0 || value->size() < 7 || !std::isdigit((*value)[6]))
                return std::nullopt;
            const int64_t first = std::stoll(value->substr(6));
            const auto dash = value->find('-');
            if (dash == std::string::npos || dash + 1 >= value->size() || !std::isdigit((*value)[dash + 1]))
                return std::make_pair(first, std::optional<int64_t>());
            return std::make_pair(first, std::optional<int64_t>(std::stoll(value->substr(dash + 1))));
        }
    };

    class Connection {
    public:
        Connection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
        // False once the peer is gone.
        bool send(const char* data, size_t size) {
            while (size > 0) {
                const ssize_t count = ::send(fd_, data, size, MSG_NOSIGNAL);
                if (count <= 0) return false;
                data += count;
                size -= size_t(count);
            }
            return true;
        }
        bool send(const std::string& bytes) { return send(bytes.data(), bytes.size()); }
        // Reads on until `into` holds `size` bytes (true); false when the peer closes first, the server goes, or
        // nothing arrives for `idleSeconds`.
        bool receive(std::string& into, size_t size, double idleSeconds = 5) {
            char buffer[4096];
            auto idleUntil = std::chrono::steady_clock::now() + std::chrono::duration<double>(idleSeconds);
            while (into.size() < size && !stopping_) {
                pollfd entry{fd_, POLLIN, 0};
                if (::poll(&entry, 1, 20) <= 0) {
                    if (std::chrono::steady_clock::now() > idleUntil) return false;
                    continue;
                }
                const ssize_t count = ::recv(fd_, buffer, std::min(sizeof buffer, size - into.size()), 0);
                if (count <= 0) return false;
                into.append(buffer, size_t(count));
                idleUntil = std::chrono::steady_clock::now() + std::chrono::duration<double>(idleSeconds);
            }
            return into.size() >= size;
        }
        // Sends nothing more and keeps the connection open until the server goes.
        void hold() {
            while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Sends nothing and waits until the peer closes the connection (true) or the server goes (false).
        bool waitForPeerToClose() {
            char byte;
            while (!stopping_) {
                pollfd entry{fd_, POLLIN, 0};
                if (::poll(&entry, 1, 20) <= 0) continue;
                if (::recv(fd_, &byte, 1, 0) <= 0) return true;
            }
            return false;
        }
        // Closes the connection at once (the peer sees its answer end there).
        void drop() { ::shutdown(fd_, SHUT_RDWR); }
        bool stopping() const { return stopping_; }

    private:
        int fd_;
        const std::atomic<bool>& stopping_;
    };

    using Handler = std::function<void(const Request&, Connection&)>;

    explicit LoopbackHTTPServer(Handler handler) : handler_(std::move(handler)) {
        fd_ = listenOnLoopback(16, &port_);
        acceptor_ = std::thread([this] { run(); });
    }
    ~LoopbackHTTPServer() {
        stop_ = true;
        acceptor_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int client : clients_) ::shutdown(client, SHUT_RDWR);
        }
        for (auto& thread : threads_) thread.join();
        for (int client : clients_) ::close(client);
        ::close(fd_);
    }
    LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
    LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string origin(const std::string& path = {}) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // The heads of the requests handed to the handler so far, in order.
    std::vector<std::string> heads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return heads_;
    }
    // Requests received so far.
    int requests() const { return int(heads().size()); }
    // Waits (generously, for a loaded machine) until `count` requests were received.
    bool waitForRequests(int count, double seconds = 20) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (requests() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return requests() >= count;
    }
    // The targets of the requests so far, in order.
    std::vector<std::string> targets() const {
        std::vector<std::string> all;
        for (const auto& head : heads()) all.push_back(targetOf(head));
        return all;
    }

private:
    void run() {
        while (!stop_) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0) continue;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            clients_.push_back(client);
            threads_.emplace_back([this, client] { serve(client); });
        }
    }
    void serve(int client) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !stop_) {
            pollfd entry{client, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0) continue;
            const ssize_t count = ::recv(client, buffer, sizeof buffer, 0);
            if (count <= 0) return;
            head.append(buffer, size_t(count));
        }
        if (stop_) return;
        Request request;
        const auto blank = head.find("\r\n\r\n");
        request.head = head.substr(0, blank);
        request.target = targetOf(request.head);
        if (blank != std::string::npos) request.bodyStart = head.substr(blank + 4);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            heads_.push_back(request.head);
        }
        Connection connection(client, stop_);
        handler_(request, connection);
        ::shutdown(client, SHUT_WR);
    }
    static std::string targetOf(const std::string& head) {
        const auto space = head.find(' ');
        if (space == std::string::npos) return {};
        const auto end = head.find_first_of(" \r", space + 1);
        return head.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1);
    }

    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<int> clients_;
    std::vector<std::thread> threads_;
    std::vector<std::string> heads_;
};

// A whole response: the status line, Content-Length, "Connection: close", `headers` (each ending in CRLF), the body.
inline std::string httpResponse(int status, const std::string& headers, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + headers + "\r\n" + body;
}

}  // namespace testsupport
