#pragma once
// Peers of the local AirPlay HTTP server in tests: a file source whose answers a test scripts per name, a raw client
// that sends bytes (in pieces, with pauses) and reads until the server closes, and the fixture that starts a server
// over a test folder.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "application/airplay/session/AirPlayHTTPServer.h"
#include "application/airplay/tests/LogTap.h"
#include "platform/network/Socket.h"

namespace tavren::testing {

namespace fs = std::filesystem;

inline fs::path makeFolder(const std::string& name) {
    fs::path folder = fs::path(std::getenv("HOME")) / ("airplay-http-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

inline void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A file source whose answers the test scripts per name.
class FakeHTTPSource : public AirPlayHTTPSource {
public:
    explicit FakeHTTPSource(fs::path folder) : folder_(std::move(folder)) {}
    AirPlayHTTPFileReadiness waitUntilFileReady(const std::string& name, AirPlayHTTPRequestSource source,
                                                double maxWait) override {
        std::unique_lock lock(mutex_);
        asked_.push_back(name);
        sources_.push_back(source);
        lastWait_ = maxWait;
        changed_.notify_all();
        if (held_.count(name)) {
            changed_.wait(lock, [&] { return !held_.count(name); });
        }
        auto it = answers_.find(name);
        if (it != answers_.end()) return it->second;
        return fs::exists(folder_ / name) ? AirPlayHTTPFileReadiness::ready : AirPlayHTTPFileReadiness::missing;
    }
    void httpConnectionDidFail(const std::error_code&) override { ++connectionFailures; }

    void answer(const std::string& name, AirPlayHTTPFileReadiness r) {
        std::lock_guard lock(mutex_);
        answers_[name] = r;
    }
    void hold(const std::string& name) {
        std::lock_guard lock(mutex_);
        held_.insert(name);
    }
    void release(const std::string& name) {
        std::lock_guard lock(mutex_);
        held_.erase(name);
        changed_.notify_all();
    }
    bool waitUntilAsked(const std::string& name) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return std::find(asked_.begin(), asked_.end(), name) != asked_.end(); });
    }
    std::vector<std::string> asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    std::vector<AirPlayHTTPRequestSource> sources() {
        std::lock_guard lock(mutex_);
        return sources_;
    }
    double lastWait() {
        std::lock_guard lock(mutex_);
        return lastWait_;
    }
    std::atomic<int> connectionFailures{0};

private:
    fs::path folder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, AirPlayHTTPFileReadiness> answers_;
    std::set<std::string> held_;
    std::vector<std::string> asked_;
    std::vector<AirPlayHTTPRequestSource> sources_;
    double lastWait_ = 0;
};

struct Exchange {
    std::string response;
    bool reset = false;  // the connection ended with a reset instead of a close
};

// Sends raw bytes (in pieces, with pauses) and reads until the server closes.
inline Exchange exchange(uint16_t port, const std::vector<std::string>& pieces, bool shutdownAfter = false,
                  int pauseMs = 50) {
    auto c = platform::connectTCP("127.0.0.1", port);
    std::error_code error;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        c->sendAll(std::span(reinterpret_cast<const uint8_t*>(pieces[i].data()), pieces[i].size()), 10, error);
    }
    if (shutdownAfter) ::shutdown(c->fd(), SHUT_WR);
    Exchange out;
    uint8_t buffer[65536];
    for (;;) {
        pollfd p{c->fd(), POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) break;
        long n = c->receiveSome(buffer, error);
        if (n < 0 && error == std::errc::resource_unavailable_try_again) continue;
        if (n < 0) {
            out.reset = error == std::errc::connection_reset;
            break;
        }
        if (n == 0) break;
        out.response.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    }
    return out;
}

inline std::string statusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }

// A local HTTP server over the test's own folder, which holds "master.m3u8" and what `addFiles` writes, answering
// through a scripted source; started with the fixture's options by startServer() and stopped at the end of the test.
class HTTPServerFixture : public ::testing::Test {
protected:
    void startServer(const std::function<void(const fs::path& folder)>& addFiles) {
        folder = makeFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        writeFile(folder / "master.m3u8", "#EXTM3U\n");
        addFiles(folder);
        source = std::make_shared<FakeHTTPSource>(folder);
        server = AirPlayHTTPServer::make(folder, "master.m3u8", source, options);
        url = server->start();
        port = static_cast<uint16_t>(*url.port());
        token = server->token();
    }
    void TearDown() override {
        if (server) {
            server->stop();
            // Answers cut off by the stop end and are logged by themselves: wait for them, so no line of this
            // server reaches the next test's log.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (server->answersUnderWay() > 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(server->answersUnderWay(), 0u);
        }
        server.reset();
    }

    AirPlayHTTPServerOptions options;
    LogTap log;
    fs::path folder;
    std::shared_ptr<FakeHTTPSource> source;
    std::shared_ptr<AirPlayHTTPServer> server;
    platform::URL url;
    uint16_t port = 0;
    std::string token;
};

}  // namespace tavren::testing
