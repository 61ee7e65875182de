#pragma once
// A loopback HTTP/1.1 server for the disk cache's tests: it serves one body with byte ranges, started by the test and
// stopped when destroyed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/testsupport/LoopbackListener.h"

namespace cachetest {

// Serves one body over HTTP/1.1 with byte ranges. Each response may be throttled, the first one may be cut (the
// connection closed) at a byte offset, and every response may stall (hold the connection, send nothing) from an
// offset on. Every request's range start is logged.
class RangeServer {
public:
    struct Behaviour {
        int64_t bytesPerSecond = 0;           // 0: as fast as the socket takes them
        std::optional<int64_t> dropFirstAt;   // the first response ends early there
    };
    RangeServer(std::string body, Behaviour behaviour) : body_(std::move(body)), behaviour_(behaviour) {
        fd_ = testsupport::listenOnLoopback(16, &port_);
        acceptor_ = std::thread([this] { run(); });
    }
    ~RangeServer() {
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
    std::string url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }
    // From now on no response sends another byte (connections stay open until the server goes).
    void stall() { stalling_ = true; }
    std::vector<int64_t> requestStarts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return starts_;
    }

private:
    void run() {
        while (!stop_) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0) continue;
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            clients_.push_back(client);
            threads_.emplace_back([this, client] { serve(client); });
        }
    }
    void serve(int client) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && !stop_) {
            pollfd entry{client, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0) continue;
            const ssize_t count = ::recv(client, buffer, sizeof buffer, 0);
            if (count <= 0) return;
            request.append(buffer, size_t(count));
        }
        int64_t start = 0;
        if (auto at = request.find("Range: bytes="); at != std::string::npos)
            start = std::stoll(request.substr(at + 13));
        const auto size = int64_t(body_.size());
        bool drop = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            starts_.push_back(start);
            drop = behaviour_.dropFirstAt && !dropped_;
            dropped_ = dropped_ || drop;
        }
        std::string head;
        if (start >= size) {
            head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            send(client, head.data(), head.size());
            return;
        }
        head = (start > 0 ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(start) + "-" +
                                std::to_string(size - 1) + "/" + std::to_string(size) + "\r\n"
                          : std::string("HTTP/1.1 200 OK\r\n")) +
               "Accept-Ranges: bytes\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
               std::to_string(size - start) + "\r\nConnection: close\r\n\r\n";
        if (!send(client, head.data(), head.size())) return;
        int64_t position = start;
        const int64_t piece = 8192;
        while (position < size && !stop_) {
            int64_t end = std::min(size, position + piece);
            if (drop && position >= *behaviour_.dropFirstAt) {
                ::shutdown(client, SHUT_RDWR);
                return;
            }
            if (stalling_) {
                while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return;
            }
            if (drop) end = std::min(end, std::max(position + 1, *behaviour_.dropFirstAt));
            if (!send(client, body_.data() + position, size_t(end - position))) return;
            position = end;
            if (behaviour_.bytesPerSecond > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(piece * 1000000 / behaviour_.bytesPerSecond));
        }
    }
    bool send(int client, const char* data, size_t size) {
        while (size > 0) {
            const ssize_t count = ::send(client, data, size, MSG_NOSIGNAL);
            if (count <= 0) return false;
            data += count;
            size -= size_t(count);
        }
        return true;
    }

    std::string body_;
    Behaviour behaviour_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false}, stalling_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<int> clients_;
    std::vector<std::thread> threads_;
    std::vector<int64_t> starts_;
    bool dropped_ = false;
};

}  // namespace cachetest
