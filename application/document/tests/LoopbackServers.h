#pragma once
// Peers on 127.0.0.1 for the document's tests, each started by its test and stopped with its object: one that serves
// a file (byte ranges included) and notes the paths asked for, and one that reads a request and never answers.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "application/engine/input/tests/RangeServer.h"
#include "platform/testsupport/LoopbackHTTPServer.h"
#include "platform/testsupport/TestSupport.h"

namespace tavren::testing {

// Serves one file on 127.0.0.1 as "video/mp4" (byte ranges included); stops with the object.
class LoopbackFileServer : public cachetest::RangeServer {
public:
    explicit LoopbackFileServer(const std::filesystem::path& file)
        : RangeServer(testsupport::readFile(file), {.dropFirstAt = std::nullopt, .contentType = "video/mp4"}) {}
    // The paths asked for, in order.
    std::vector<std::string> paths() const { return targets(); }
};

// A peer on 127.0.0.1 that reads each request and never answers; it notes when the player drops the connection.
// Destroying it drops the connection and stops its threads.
class SilentPeer {
public:
    std::string url(const std::string& path) const { return server_.origin(path); }
    bool waitFor(const std::atomic<bool>& flag) const {
        for (int i = 0; i < 6000 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return flag.load();
    }
    std::atomic<bool> asked{false};    // a request arrived
    std::atomic<bool> dropped{false};  // the asker closed the connection

private:
    testsupport::LoopbackHTTPServer server_{[this](const auto&, auto& connection) {
        asked = true;
        if (connection.waitForPeerToClose()) dropped = true;
    }};
};

}  // namespace tavren::testing
