// The local HTTP server against hostile local peers, at the sizes that show the faults: hundreds of connections that
// never finish their heads, readers that never read or read a byte now and then, and files far larger than memory
// should hold. Kept out of the AddressSanitizer program: the memory bound is about the server's own resident memory.
#include <fcntl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <numeric>
#include <regex>
#include <string>
#include <vector>

#include "application/airplay/session/AirPlayHTTPServer.h"
#include "application/airplay/tests/HTTPTestPeers.h"
#include "application/airplay/tests/LogTap.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/network/Socket.h"

namespace tavren {
namespace {

namespace fs = std::filesystem;
using testing::FakeHTTPSource;
using testing::LogTap;
using testing::exchange;
using testing::makeFolder;
using testing::statusLine;
using testing::writeFile;

constexpr int64_t bigFileBytes = int64_t(64) << 20;
// What sixty-four stalled readers may add to the process: a small buffer each. A sanitizer's shadow memory and
// allocator grow the same buffers several times over, so its builds allow more; a server that kept even one whole file
// per reader (4 GiB) is caught by either bound.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int64_t stalledReadersMemoryBound = int64_t(256) << 20;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr int64_t stalledReadersMemoryBound = int64_t(256) << 20;
#else
constexpr int64_t stalledReadersMemoryBound = int64_t(100) << 20;
#endif
#else
constexpr int64_t stalledReadersMemoryBound = int64_t(100) << 20;
#endif

// A loopback client whose receive buffer is small, so a server cannot park a whole big answer in it.
platform::FileDescriptor connectSmallWindow(uint16_t port) {
    platform::FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int window = 16384;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    return fd;
}

bool sendText(int fd, const std::string& text) {
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Waits (generously) until at least `count` of the descriptors have something to read or were closed.
size_t waitUntilReadable(const std::vector<int>& fds, size_t count, double seconds = 30) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    size_t ready = 0;
    while (std::chrono::steady_clock::now() < until) {
        std::vector<pollfd> polls;
        for (int fd : fds) polls.push_back({fd, POLLIN, 0});
        ::poll(polls.data(), polls.size(), 100);
        ready = 0;
        for (const auto& p : polls) ready += p.revents != 0;
        if (ready >= count) break;
    }
    return ready;
}

// The process's resident memory now ("VmRSS") or at its peak since the last reset ("VmHWM"), in bytes.
int64_t residentBytes(const std::string& which) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(which + ":")) return std::stoll(line.substr(which.size() + 1)) * 1024;
    return -1;
}

void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

class AirPlayHTTPServerHostilePeers : public testing::HTTPServerFixture {
protected:
    void start() {
        startServer([](const fs::path& folder) {
            writeFile(folder / "video-000002.m4s", std::string(1000, 'v'));
            // A sparse segment of 64 MiB: big on the wire, nothing on disk.
            platform::FileDescriptor fd(::open((folder / "video-000001.m4s").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600));
            ASSERT_TRUE(fd);
            ASSERT_EQ(::ftruncate(fd.get(), bigFileBytes), 0);
        });
    }
    void TearDown() override {
        if (source) source->release("video-000003.m4s");
        HTTPServerFixture::TearDown();
    }
    std::string get(const std::string& name) {
        return exchange(port, {"GET /" + token + "/" + name + " HTTP/1.1\r\nHost: x\r\n\r\n"}).response;
    }
};

TEST_F(AirPlayHTTPServerHostilePeers, ThreeHundredIdleHeadsNeverLockTheReceiverOut) {
    // Long enough that no idle head times out during the test: only the cap on receiving connections is at work.
    options.headTimeoutSeconds = 120;
    start();
    std::vector<platform::FileDescriptor> idle;
    std::vector<int> fds;
    for (int i = 0; i < 300; ++i) {
        auto fd = connectSmallWindow(port);
        ASSERT_TRUE(fd) << i;
        ASSERT_TRUE(sendText(fd.get(), "GET /x"));
        fds.push_back(fd.get());
        idle.push_back(std::move(fd));
    }
    // The server holds as many as it receives at once; the others were closed.
    ASSERT_GE(waitUntilReadable(fds, 300 - options.maxReceivingConnections), 300 - options.maxReceivingConnections);

    // The receiver is answered while the idle heads still hold their places.
    EXPECT_EQ(get("master.m3u8"),
              "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nConnection: close\r\nContent-Length: 8\r\n"
              "Content-Type: application/vnd.apple.mpegurl\r\n\r\n#EXTM3U\n");
    pollfd newest{fds.back(), POLLIN, 0};
    EXPECT_EQ(::poll(&newest, 1, 0), 0) << "the newest idle head was closed";
    // The oldest ones made room.
    pollfd oldest{fds.front(), POLLIN, 0};
    EXPECT_EQ(::poll(&oldest, 1, 0), 1);
    EXPECT_FALSE(log.linesStartingWith("http receive failed error=\"head not complete, closed for a newer connection\"")
                     .empty());
}

TEST_F(AirPlayHTTPServerHostilePeers, StalledReadersOfABigFileHoldLittleMemoryAndLeaveThePlaylistServed) {
    start();
    resetPeakResident();
    const int64_t before = residentBytes("VmRSS");
    std::vector<platform::FileDescriptor> readers;
    std::vector<int> fds;
    for (size_t i = 0; i < options.maxRespondingRequests; ++i) {
        auto fd = connectSmallWindow(port);
        ASSERT_TRUE(fd);
        ASSERT_TRUE(sendText(fd.get(), "GET /" + token + "/video-000001.m4s HTTP/1.1\r\n\r\n"));
        fds.push_back(fd.get());
        readers.push_back(std::move(fd));
    }
    // Every answer is under way (its head has arrived) and none can finish: the readers read nothing.
    ASSERT_EQ(waitUntilReadable(fds, fds.size()), fds.size());
    // What the server added to the process (the test's own memory, and a sanitizer's, is not the server's).
    int64_t added = residentBytes("VmHWM") - before;
    EXPECT_GT(before, 0);
    EXPECT_LT(added, stalledReadersMemoryBound) << "the server's resident memory grew by " << (added >> 20) << " MiB";

    // Every response slot is taken: another segment is refused at once, even one that would never be ready...
    source->hold("video-000003.m4s");
    EXPECT_EQ(get("video-000002.m4s"), "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(get("video-000003.m4s"), "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n\r\n");
    // ...while the playlists keep slots of their own.
    EXPECT_EQ(statusLine(get("master.m3u8")), "HTTP/1.1 200 OK");
    EXPECT_EQ(statusLine(get("master.m3u8")), "HTTP/1.1 200 OK");
}

// A stop while a big answer is still going out finishes its request log as "cancelled" at once; the send then ends
// (cut off by the stop) and is logged as well, as the end of that answer.
TEST_F(AirPlayHTTPServerHostilePeers, AnAnswerStillGoingOutAtAStopIsLoggedWhenItsSendEnds) {
    start();
    auto fd = connectSmallWindow(port);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(sendText(fd.get(), "GET /" + token + "/video-000001.m4s HTTP/1.1\r\n\r\n"));
    // Its head has arrived and the reader takes nothing more: the body's send is under way and cannot finish.
    ASSERT_EQ(waitUntilReadable({fd.get()}, 1), 1u);
    server->stop();
    ASSERT_TRUE(log.waitFor("http response result=body-fail", 1, 30)) << ::testing::PrintToString(log.lines());
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "http request file=video-000001.m4s source=local");
    EXPECT_TRUE(lines[1].starts_with("http response result=cancelled file=video-000001.m4s source=local duration="))
        << lines[1];
    EXPECT_TRUE(lines[2].starts_with("http send body failed error=")) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(http response result=body-fail file=video-000001\.m4s )"
                                                      R"(source=local prepare=\d+\.\d{3}s total=\d+\.\d{3}s)")))
        << lines[3];
}

TEST_F(AirPlayHTTPServerHostilePeers, AReaderThatDripsIsCutOffAtTheResponseDeadline) {
    options.responseDeadlineSeconds = 2;
    options.maxRespondingRequests = 1;
    options.playlistReserveRequests = 0;
    start();
    auto reader = connectSmallWindow(port);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(sendText(reader.get(), "GET /" + token + "/video-000001.m4s HTTP/1.1\r\n\r\n"));
    // 4 KiB every 50 ms: always some progress (no progress time-out fires), never the whole 64 MiB in the test's time.
    std::atomic<bool> stop{false};
    auto drip = std::async(std::launch::async, [&] {
        int64_t received = 0;
        uint8_t buffer[4096];
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ssize_t n = ::recv(reader.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) received += n;
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
        }
        return received;
    });
    // The server gives up on the answer at its deadline, long before the drip could finish it.
    EXPECT_TRUE(log.waitFor("http response result=body-fail file=video-000001.m4s", 1, 20));
    stop = true;
    EXPECT_LT(drip.get(), bigFileBytes);
    // Its slot is free again.
    EXPECT_EQ(statusLine(get("video-000002.m4s")), "HTTP/1.1 200 OK");
}

TEST_F(AirPlayHTTPServerHostilePeers, AWholeBigFileIsStreamedExactly) {
    start();
    // A reading client gets every byte of the streamed body, and a range from its middle.
    std::string whole = exchange(port, {"GET /" + token + "/video-000001.m4s HTTP/1.1\r\n\r\n"}).response;
    size_t body = whole.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(whole.substr(0, body + 4),
              "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nConnection: close\r\nContent-Length: 67108864\r\n"
              "Content-Type: video/mp4\r\n\r\n");
    EXPECT_EQ(static_cast<int64_t>(whole.size() - body - 4), bigFileBytes);
    std::string ranged = exchange(port, {"GET /" + token + "/video-000001.m4s HTTP/1.1\r\nRange: bytes=1000-200999\r\n\r\n"})
                             .response;
    EXPECT_EQ(statusLine(ranged), "HTTP/1.1 206 Partial Content");
    EXPECT_EQ(ranged.size() - ranged.find("\r\n\r\n") - 4, 200000u);
}

TEST_F(AirPlayHTTPServerHostilePeers, ControlCharactersInARequestCannotForgeLogLines) {
    start();
    EXPECT_EQ(statusLine(exchange(port, {"GET /x/x%0aFORGED%20event HTTP/1.1\r\n\r\n"}).response),
              "HTTP/1.1 404 Not Found");
    // A method that is no HTTP token is no request at all.
    EXPECT_EQ(statusLine(exchange(port, {"GE%0D%0AT\x1b[2J /" + token + "/%0d%0aFORGED%20x.m4s HTTP/1.1\r\n\r\n"})
                             .response),
              "HTTP/1.1 400 Bad Request");
    ASSERT_TRUE(log.waitFor("http response", 2));
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find_first_of("\r\n\x1b"), std::string::npos) << line;
        EXPECT_FALSE(line.starts_with("FORGED")) << line;
    }
    EXPECT_EQ(log.linesStartingWith("http response status=404 file=\"x\\nFORGED event\" bytes=0").size(), 1u)
        << ::testing::PrintToString(log.lines());
}

// The share of a sorted sample at or below which `fraction` of it lies.
double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    return values[index];
}

TEST_F(AirPlayHTTPServerHostilePeers, AFloodOfBadTokensHoldingTheirConnectionsStallsNeitherTheProcessNorTheReceiver) {
    // Ten thousand peers each send a request with a wrong token and keep their connection open. Both ends of every
    // connection live in this process, so it may open as many descriptors as the system lets it.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    const size_t peers = std::min<size_t>(10000, files.rlim_cur > 6000 ? files.rlim_cur - 6000 : 0);
    ASSERT_GE(peers, 2000u) << "the descriptor limit leaves too little room for a flood";
    start();

    // Another queue of the process: every 10 ms a block measures how long it waited to run.
    auto other = platform::DispatchQueue::makeConcurrent("Tavren.Test.Other");
    std::atomic<bool> flooding{true};
    std::mutex delaysMutex;
    std::vector<double> delays;
    std::thread prober([&] {
        while (flooding) {
            auto ran = std::make_shared<std::promise<double>>();
            auto asked = std::chrono::steady_clock::now();
            other->async([ran, asked] {
                ran->set_value(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
            });
            auto future = ran->get_future();
            double delay = future.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? future.get() : 10;
            {
                std::lock_guard lock(delaysMutex);
                delays.push_back(delay);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    std::vector<platform::FileDescriptor> held(peers);
    std::atomic<size_t> connected{0};
    std::vector<std::thread> flood;
    for (size_t t = 0; t < 4; ++t)
        flood.emplace_back([&, t] {
            for (size_t i = t; i < peers; i += 4) {
                auto fd = connectSmallWindow(port);
                if (!fd || !sendText(fd.get(), "GET /00000000-0000-4000-8000-000000000000/master.m3u8 HTTP/1.1\r\n\r\n"))
                    continue;
                held[i] = std::move(fd);
                ++connected;
            }
        });

    // The receiver's requests meanwhile.
    std::vector<double> latencies;
    size_t answered = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (connected < peers && std::chrono::steady_clock::now() < until) {
        auto asked = std::chrono::steady_clock::now();
        answered += statusLine(get("master.m3u8")) == "HTTP/1.1 200 OK";
        latencies.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto& thread : flood) thread.join();
    flooding = false;
    prober.join();

    EXPECT_GE(connected.load(), peers * 99 / 100);
    ASSERT_GE(latencies.size(), 10u);
    EXPECT_EQ(answered, latencies.size());
    EXPECT_LT(percentile(latencies, 0.95), 0.100) << latencies.size() << " requests";
    std::lock_guard lock(delaysMutex);
    ASSERT_GE(delays.size(), 10u);
    EXPECT_LT(*std::max_element(delays.begin(), delays.end()), 0.050) << delays.size() << " blocks";
    // Every bad token was answered: the first ones logged a line each, the rest counted, and summed up at the latest
    // when the server stops; the log holds a few lines for the whole flood.
    ASSERT_TRUE(log.waitFor("http response status=404", options.refusalLinesLogged, 30));
    const auto answeredBy = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto refusedSoFar = [&] {
        uint64_t refused = log.linesStartingWith("http response status=404").size();
        for (const auto& line : log.linesStartingWith("http refused requests count=")) {
            std::smatch m;
            if (std::regex_search(line, m, std::regex(R"(kinds=(?:[^ ]*,)?404:(\d+))"))) refused += std::stoull(m[1]);
        }
        return refused;
    };
    while (refusedSoFar() < peers * 99 / 100 && std::chrono::steady_clock::now() < answeredBy) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    server->stop();
    ASSERT_TRUE(log.waitFor("http refused requests count=", 1, 30)) << log.lines().size() << " lines";
    EXPECT_GE(refusedSoFar(), peers * 99 / 100);
    EXPECT_EQ(log.linesStartingWith("http response status=404").size(), options.refusalLinesLogged);
    EXPECT_LT(log.lines().size(), latencies.size() * 2 + options.refusalLinesLogged + 50);
}

}  // namespace
}  // namespace tavren
