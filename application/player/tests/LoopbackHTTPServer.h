#pragma once
// A tiny HTTP server on 127.0.0.1 for tests: it serves fixed responses by path, records the paths asked for, and
// stops when destroyed. Each connection carries one request.
#include <map>
#include <string>
#include <vector>

#include "platform/testsupport/LoopbackHTTPServer.h"

namespace tavren::testing {

class LoopbackHTTPServer {
public:
    struct Response {
        int status = 200;
        std::string body;
        std::string location;  // for redirects
    };

    explicit LoopbackHTTPServer(std::map<std::string, Response> routes)
        : routes_(std::move(routes)),
          server_([this](const testsupport::LoopbackHTTPServer::Request& request,
                         testsupport::LoopbackHTTPServer::Connection& connection) { answer(request, connection); }) {}

    int port() const { return server_.port(); }
    std::string url(const std::string& path) const { return server_.origin(path); }
    std::vector<std::string> requests() { return server_.targets(); }

private:
    void answer(const testsupport::LoopbackHTTPServer::Request& request,
                testsupport::LoopbackHTTPServer::Connection& connection) {
        Response response{404, "not found", ""};
        if (auto it = routes_.find(request.target); it != routes_.end()) response = it->second;
        std::string reply = "HTTP/1.0 " + std::to_string(response.status) + " X\r\nContent-Length: " +
                            std::to_string(response.body.size()) + "\r\nConnection: close\r\n";
        if (!response.location.empty()) reply += "Location: " + response.location + "\r\n";
        connection.send(reply + "\r\n" + response.body);
    }

    const std::map<std::string, Response> routes_;
    testsupport::LoopbackHTTPServer server_;  // last: its threads go before the routes they read
};

}  // namespace tavren::testing
