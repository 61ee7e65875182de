// A flood of wrong-token requests whose peers keep their connections open, against the AirPlay HTTP server and
// against python's http.server and nginx serving the same folder: the receiver's request latency (p50/p95) alone and
// during the flood, and their ratio; for the AirPlay server also how long a block on another queue of the process
// waited to run meanwhile.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application/airplay/session/AirPlayHTTPServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/network/Socket.h"

namespace fs = std::filesystem;
using namespace tavren;
using Clock = std::chrono::steady_clock;

namespace {

// Answers at once from whether the file exists, ignoring who asks and the time allowed, so the
// measured latency includes no wait for a file to be produced.
class ReadySource : public AirPlayHTTPSource {
public:
    explicit ReadySource(fs::path folder) : folder_(std::move(folder)) {}
    AirPlayHTTPFileReadiness waitUntilFileReady(const std::string& name, AirPlayHTTPRequestSource, double) override {
        return fs::exists(folder_ / name) ? AirPlayHTTPFileReadiness::ready : AirPlayHTTPFileReadiness::missing;
    }
    void httpConnectionDidFail(const std::error_code&) override {}

private:
    fs::path folder_;
};

// Opens a blocking loopback connection, or returns an empty descriptor when connecting fails,
// which callers test as a bool. SOCK_CLOEXEC keeps these sockets out of the python and nginx
// children.
platform::FileDescriptor connectTo(uint16_t port) {
    platform::FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A server that stops accepting (or answering) costs the bench two seconds per connection at most.
    timeval limit{2, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    return fd;
}

// One GET read to its end; its time in ms, or a negative number when it failed.
double timedGet(uint16_t port, const std::string& path) {
    // The clock starts before connecting, so time spent waiting for a busy server to take the
    // connection counts as latency.
    auto start = Clock::now();
    auto fd = connectTo(port);
    if (!fd) return -1;
    // "Connection: close" is what ends the read loop below: there is no parsing of Content-Length,
    // so the answer is complete when the server closes.
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return -1;
    std::string answer;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        // Zero is the server's close, negative an error or the two-second receive timeout. If
        // nothing arrived by then, the status check below turns it into a failure.
        if (n <= 0) break;
        answer.append(buffer, size_t(n));
    }
    // Both versions are accepted because python's http.server answers with HTTP/1.0 by default.
    if (!answer.starts_with("HTTP/1.1 200") && !answer.starts_with("HTTP/1.0 200")) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes its own copy to sort, so the caller's samples keep their order. An empty set gives 0.
double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // The index is truncated, then clamped to the last element. With 10 values, 0.5 gives index 5,
    // 0.95 gives 9 (from 9.5), and 1.0 gives 10, clamped to 9, which is the maximum.
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

// The percentiles are in milliseconds and cover successful requests only; count includes the
// failed ones.
struct Latency {
    double p50 = 0, p95 = 0;
    size_t failed = 0, count = 0;
};

// Sends one request at a time with a 5 ms pause, so it acts as a single receiver and not as extra
// load. goOn is asked only between requests, so the last one may run past the deadline. If every
// request fails, both percentiles are 0 and only the failed count shows it.
Latency measure(uint16_t port, const std::string& path, const std::function<bool()>& goOn) {
    std::vector<double> times;
    Latency out;
    while (goOn()) {
        double ms = timedGet(port, path);
        ++out.count;
        if (ms < 0)
            ++out.failed;
        else
            times.push_back(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    out.p50 = percentile(times, 0.5);
    out.p95 = percentile(times, 0.95);
    return out;
}

struct FloodResult {
    Latency alone, flooded;
    size_t held = 0;
    double floodSeconds = 0;
};

// The receiver's latency for a second alone, then while `peers` connections send a wrong-token request each and
// keep their connections open (all held until the flood's end; a flood still connecting after 20 s stops there).
FloodResult flood(uint16_t port, const std::string& goodPath, const std::string& badPath, size_t peers) {
    FloodResult r;
    auto until = Clock::now() + std::chrono::seconds(1);
    r.alone = measure(port, goodPath, [&] { return Clock::now() < until; });
    // One slot per peer, sized up front and never resized, so the threads can fill different slots
    // without a lock. Destroying the vector on return releases the connections before the next
    // server is measured.
    std::vector<platform::FileDescriptor> held(peers);
    std::atomic<size_t> done{0};
    std::vector<std::thread> threads;
    auto started = Clock::now();
    for (size_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            std::string request = "GET " + badPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            // Each thread strides by 4 from its own number: with 10 peers, thread 0 takes 0, 4 and
            // 8, and thread 3 takes 3 and 7. No index is shared or skipped.
            for (size_t i = t; i < peers; i += 4) {
                if (Clock::now() - started > std::chrono::seconds(20)) {  // a server too slow to take them all
                    // Skipped and failed peers count as done too. The measuring loop waits for
                    // done to reach peers and would otherwise never end.
                    ++done;
                    continue;
                }
                auto fd = connectTo(port);
                if (fd && ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()))
                    held[i] = std::move(fd);
                ++done;
            }
        });
    // Through the flood, and at least two seconds: the peers keep their connections meanwhile.
    r.flooded = measure(port, goodPath, [&] { return done < peers || Clock::now() - started < std::chrono::seconds(2); });
    // The slots may be read only after the joins.
    for (auto& thread : threads) thread.join();
    r.floodSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    for (auto& fd : held) r.held += bool(fd);
    return r;
}

// Starts a program found through PATH, with dir as its working directory and its output discarded.
// The caller must end and reap the returned pid.
pid_t spawn(const std::vector<std::string>& args, const fs::path& dir) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // The child leaves through _exit, so it doesn't run the parent's exit handlers or flush
        // its copied stdio buffers.
        if (::chdir(dir.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        // execvp needs a null-terminated array; its pointers refer to the strings in args, which
        // outlive the call.
        argv.push_back(nullptr);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Polls until something accepts a connection. Refused attempts return at once, so giving up takes
// about ten seconds. A program that failed to start ends here as false, and its row is left out.
bool waitForPort(uint16_t port) {
    for (int i = 0; i < 100; ++i) {
        if (connectTo(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Port 0 lets the kernel pick an unused port; the listener is a temporary, gone before the child
// is told to bind that number.
uint16_t freePort() { return platform::TCPListener::listen("127.0.0.1", 0)->port(); }

void print(const char* name, const FloodResult& r) {
    std::printf("%-8s alone p50 %7.2f p95 %7.2f ms | flooded p50 %7.2f p95 %7.2f ms (%zu of %zu failed) | "
                "ratio p95 %6.2f | %zu held, flood %.1f s\n",
                name, r.alone.p50, r.alone.p95, r.flooded.p50, r.flooded.p95, r.flooded.failed, r.flooded.count,
                r.alone.p95 > 0 ? r.flooded.p95 / r.alone.p95 : 0, r.held, r.floodSeconds);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    size_t peers = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // Raising the soft limit to the hard one needs no privilege, and the child servers inherit it.
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    // Leaves 4000 descriptors for everything besides the peers: a limit of 8192 allows at most
    // 4192. The fallback for small limits also keeps the unsigned subtraction from wrapping.
    peers = std::min<size_t>(peers, files.rlim_cur > 4000 ? files.rlim_cur - 4000 : 1000);
    ::signal(SIGPIPE, SIG_IGN);

    fs::path root = fs::temp_directory_path() / ("airplay-flood-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::path presentation = root / "presentation";
    fs::create_directories(presentation);
    // The temporary stream closes at the end of this statement, so the playlist is fully on disk
    // before the server starts.
    std::ofstream(presentation / "master.m3u8") << "#EXTM3U\n#EXT-X-VERSION:7\n";
    auto source = std::make_shared<ReadySource>(presentation);
    auto server = AirPlayHTTPServer::make(presentation, "master.m3u8", source);
    auto url = server->start();
    std::string token = server->token();
    fs::create_directories(root / "www");
    // The link is named after the token, so the same good path resolves under www for python and
    // nginx, while the bad one finds nothing there.
    fs::create_directory_symlink(presentation, root / "www" / token);
    const std::string good = "/" + token + "/master.m3u8", bad = "/00000000-0000-4000-8000-000000000000/master.m3u8";
    std::printf("%zu peers, each a wrong-token request on a connection it keeps open\n", peers);

    // Our process: another queue's block delay during the flood.
    auto other = platform::DispatchQueue::makeConcurrent("Bench.Other");
    std::atomic<bool> probing{true};
    std::vector<double> delays;
    std::thread prober([&] {
        while (probing) {
            // Shared between prober and block, so the promise outlives set_value even if the
            // prober has already moved on.
            auto ran = std::make_shared<std::promise<double>>();
            auto asked = Clock::now();
            other->async([ran, asked] {
                ran->set_value(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
            });
            // Waiting for each block before queuing the next means one long stall gives one large
            // sample, not a backlog of them.
            delays.push_back(ran->get_future().get());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    auto ours = flood(static_cast<uint16_t>(*url.port()), good, bad, peers);
    probing = false;
    // delays belongs to the prober thread until this join; only then can the percentiles read it.
    prober.join();
    print("airplay", ours);
    std::printf("         another queue's block delay during it: p95 %.2f ms, max %.2f ms (%zu blocks)\n",
                percentile(delays, 0.95), percentile(delays, 1.0), delays.size());
    server->stop();
    server.reset();
    std::this_thread::sleep_for(std::chrono::seconds(1));

    uint16_t pythonPort = freePort();
    pid_t python = spawn({"python3", "-m", "http.server", "--bind", "127.0.0.1", std::to_string(pythonPort)},
                         root / "www");
    if (waitForPort(pythonPort)) print("python", flood(pythonPort, good, bad, peers));
    ::kill(python, SIGTERM);
    ::waitpid(python, nullptr, 0);

    uint16_t nginxPort = freePort();
    fs::create_directories(root / "nginx");
    // "daemon off" keeps nginx as the spawned pid, so the signal and wait below reach it. The pid,
    // log and temp paths all lie under root, so no system directories are needed. The connection
    // limit applies per worker, so either worker alone could hold all the peers.
    std::ofstream(root / "nginx" / "nginx.conf")
        << "daemon off;\nworker_processes 2;\nworker_rlimit_nofile " << peers + 2000 << ";\npid "
        << (root / "nginx" / "pid").string() << ";\nerror_log " << (root / "nginx" / "error.log").string()
        << ";\nevents { worker_connections " << peers + 1000 << "; }\nhttp {\n access_log off;\n client_body_temp_path "
        << (root / "nginx").string() << ";\n proxy_temp_path " << (root / "nginx").string() << ";\n fastcgi_temp_path "
        << (root / "nginx").string() << ";\n uwsgi_temp_path " << (root / "nginx").string() << ";\n scgi_temp_path "
        << (root / "nginx").string() << ";\n server {\n  listen 127.0.0.1:" << nginxPort << ";\n  root "
        << (root / "www").string() << ";\n }\n}\n";
    pid_t nginx = spawn({"nginx", "-c", (root / "nginx" / "nginx.conf").string(), "-p", (root / "nginx").string()},
                        root);
    if (waitForPort(nginxPort)) print("nginx", flood(nginxPort, good, bad, peers));
    ::kill(nginx, SIGTERM);
    ::waitpid(nginx, nullptr, 0);
    fs::remove_all(root);
    return 0;
}
