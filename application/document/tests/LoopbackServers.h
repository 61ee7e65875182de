#pragma once
// Peers on 127.0.0.1 for the document's tests, each started by its test and stopped with its object: one that serves
// a file (byte ranges included) and notes the paths asked for, and one that reads a request and never answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testsupport/LoopbackListener.h"

namespace tavren::testing {

// Serves one file on 127.0.0.1 (byte ranges included), one request per connection; stops with the object.
class LoopbackFileServer {
public:
    explicit LoopbackFileServer(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        body_ = s.str();
        fd_ = testsupport::listenOnLoopback(16, &port_);
        thread_ = std::thread([this] { run(); });
    }
    ~LoopbackFileServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }
    std::atomic<int> requests{0};
    // The paths asked for, in order.
    std::vector<std::string> paths() const {
        std::lock_guard<std::mutex> lock(pathsMutex_);
        return paths_;
    }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            serve(client);
            ::close(client);
        }
    }
    void serve(int client) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 && !stop_) {
            pollfd c{client, POLLIN, 0};
            if (::poll(&c, 1, 20) <= 0) continue;
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            request.append(buffer, size_t(n));
        }
        ++requests;
        {
            std::lock_guard<std::mutex> lock(pathsMutex_);
            auto space = request.find(' ');
            auto end = space == std::string::npos ? space : request.find(' ', space + 1);
            if (end != std::string::npos) paths_.push_back(request.substr(space + 1, end - space - 1));
        }
        size_t from = 0, to = body_.size() - 1;
        bool ranged = false;
        auto range = request.find("Range: bytes=");
        if (range == std::string::npos) range = request.find("range: bytes=");
        if (range != std::string::npos) {
            ranged = true;
            from = std::stoull(request.substr(range + 13));
            auto dash = request.find('-', range + 13);
            auto end = request.find("\r\n", range);
            if (dash != std::string::npos && dash + 1 < end && std::isdigit(request[dash + 1]))
                to = std::min<size_t>(std::stoull(request.substr(dash + 1)), body_.size() - 1);
        }
        if (from >= body_.size()) {
            send(client, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        std::string head = std::string(ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n") +
                           "Content-Type: video/mp4\r\nAccept-Ranges: bytes\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(to - from + 1) + "\r\n";
        if (ranged)
            head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                    std::to_string(body_.size()) + "\r\n";
        send(client, head + "\r\n" + body_.substr(from, to - from + 1));
    }
    static void send(int client, const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += size_t(n);
        }
    }
    std::string body_;
    mutable std::mutex pathsMutex_;
    std::vector<std::string> paths_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A peer on 127.0.0.1 that accepts one connection, reads its request and never answers; it notes when the player
// drops the connection. Destroying it drops the connection and stops its thread.
class SilentPeer {
public:
    SilentPeer() {
        fd_ = testsupport::listenOnLoopback(4, &port_);
        thread_ = std::thread([this] { run(); });
    }
    ~SilentPeer() {
        stop_ = true;
        thread_.join();
        if (client_ >= 0) ::close(client_);
        ::close(fd_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    bool waitFor(const std::atomic<bool>& flag) const {
        for (int i = 0; i < 6000 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return flag.load();
    }
    std::atomic<bool> asked{false};    // a request arrived
    std::atomic<bool> dropped{false};  // the asker closed the connection

private:
    void run() {
        while (!stop_ && client_ < 0) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) client_ = ::accept(fd_, nullptr, nullptr);
        }
        std::string request;
        char buffer[2048];
        while (!stop_ && client_ >= 0) {
            pollfd c{client_, POLLIN, 0};
            if (::poll(&c, 1, 20) <= 0) continue;
            const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                dropped = true;
                return;
            }
            request.append(buffer, size_t(n));
            if (request.find("\r\n\r\n") != std::string::npos) asked = true;
        }
    }
    int fd_ = -1;
    int client_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};


}  // namespace tavren::testing
