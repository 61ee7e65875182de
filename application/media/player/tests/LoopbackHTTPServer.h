#pragma once
// A tiny HTTP/1.0 server on 127.0.0.1 for tests: it serves fixed responses by path from its own thread, records the
// paths asked for, and stops when destroyed. Each connection carries one request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testsupport/LoopbackListener.h"

namespace tavren::testing {

class LoopbackHTTPServer {
public:
    struct Response {
        int status = 200;
        std::string body;
        std::string location;  // for redirects
    };

    explicit LoopbackHTTPServer(std::map<std::string, Response> routes) : routes_(std::move(routes)) {
        fd_ = testsupport::listenOnLoopback(16, &port_);
        thread_ = std::thread([this] { run(); });
    }
    ~LoopbackHTTPServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void run() {
        // Bounded: polls every 50 ms until stopped, serves one request per connection.
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            serve(client);
            ::close(client);
        }
    }
    void serve(int client) {
        std::string request;
        char buffer[2048];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) return;
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            request.append(buffer, size_t(n));
        }
        const auto first = request.substr(0, request.find("\r\n"));
        const auto start = first.find(' ') + 1;
        const auto path = first.substr(start, first.find(' ', start) - start);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(path);
        }
        Response response{404, "not found", ""};
        if (auto it = routes_.find(path); it != routes_.end()) response = it->second;
        std::string reply = "HTTP/1.0 " + std::to_string(response.status) + " X\r\nContent-Length: " +
                            std::to_string(response.body.size()) + "\r\nConnection: close\r\n";
        if (!response.location.empty()) reply += "Location: " + response.location + "\r\n";
        reply += "\r\n" + response.body;
        ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    std::map<std::string, Response> routes_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace tavren::testing
