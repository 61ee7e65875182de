#pragma once
// A loopback HTTP/1.1 server for the disk cache's tests: it serves one body with byte ranges, started by the test and
// stopped when destroyed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/testsupport/LoopbackHTTPServer.h"

namespace cachetest {

// Serves one body over HTTP/1.1 with byte ranges ("bytes=N-" and "bytes=N-M"). Each response may be throttled, the
// first one may be cut (the connection closed) at a byte offset, and every response may stall (hold the connection,
// send nothing) from an offset on. Every request's range start is logged.
class RangeServer {
public:
    struct Behaviour {
        int64_t bytesPerSecond = 0;           // 0: as fast as the socket takes them
        std::optional<int64_t> dropFirstAt;   // the first response ends early there
        std::string contentType = "application/octet-stream";
    };
    RangeServer(std::string body, Behaviour behaviour)
        : body_(std::move(body)), behaviour_(std::move(behaviour)),
          server_([this](const Request& request, Connection& connection) { serve(request, connection); }) {}

    std::string url(const std::string& name) const { return server_.origin("/" + name); }
    // From now on no response sends another byte (connections stay open until the server goes).
    void stall() { stalling_ = true; }
    std::vector<int64_t> requestStarts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return starts_;
    }
    // The targets asked for, in order.
    std::vector<std::string> targets() const { return server_.targets(); }
    int requests() const { return server_.requests(); }

private:
    using Request = testsupport::LoopbackHTTPServer::Request;
    using Connection = testsupport::LoopbackHTTPServer::Connection;

    void serve(const Request& request, Connection& connection) {
        const auto size = int64_t(body_.size());
        const auto range = request.range();
        const int64_t start = range ? range->first : 0;
        const int64_t last = range && range->second ? std::min(*range->second, size - 1) : size - 1;
        bool drop = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            starts_.push_back(start);
            drop = behaviour_.dropFirstAt && !dropped_;
            dropped_ = dropped_ || drop;
        }
        if (start >= size || last < start) {
            connection.send("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
                            "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        const int64_t end = last + 1;
        const std::string head =
            (range ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(start) + "-" +
                         std::to_string(last) + "/" + std::to_string(size) + "\r\n"
                   : std::string("HTTP/1.1 200 OK\r\n")) +
            "Accept-Ranges: bytes\r\nContent-Type: " + behaviour_.contentType +
            "\r\nContent-Length: " + std::to_string(end - start) + "\r\nConnection: close\r\n\r\n";
        if (!connection.send(head)) return;
        int64_t position = start;
        const int64_t piece = 8192;
        while (position < end && !connection.stopping()) {
            int64_t next = std::min(end, position + piece);
            if (drop && position >= *behaviour_.dropFirstAt) {
                connection.drop();
                return;
            }
            if (stalling_) {
                connection.hold();
                return;
            }
            if (drop) next = std::min(next, std::max(position + 1, *behaviour_.dropFirstAt));
            if (!connection.send(body_.data() + position, size_t(next - position))) return;
            position = next;
            if (behaviour_.bytesPerSecond > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(piece * 1000000 / behaviour_.bytesPerSecond));
        }
    }

    std::string body_;
    Behaviour behaviour_;
    std::atomic<bool> stalling_{false};
    mutable std::mutex mutex_;
    std::vector<int64_t> starts_;
    bool dropped_ = false;
    testsupport::LoopbackHTTPServer server_;  // last: its threads go before what they use
};

}  // namespace cachetest
