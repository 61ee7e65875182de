// The AirPlay HTTP server beside nginx and python's http.server on the same folder, measured with wrk.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "application/airplay/session/AirPlayHTTPServer.h"
#include "platform/network/Socket.h"

namespace fs = std::filesystem;
using namespace tavren;

namespace {

// Ready files are ready; the "video-0001xx.m4s" segments wait until released (at most the server's 20 s).
class BenchSource : public AirPlayHTTPSource {
public:
    explicit BenchSource(fs::path folder) : folder_(std::move(folder)) {}
    AirPlayHTTPFileReadiness waitUntilFileReady(const std::string& name, AirPlayHTTPRequestSource, double wait) override {
        if (name.starts_with("video-0001")) {
            std::unique_lock lock(mutex_);
            ++waiting;
            changed_.wait_for(lock, std::chrono::duration<double>(wait), [&] { return released_; });
            --waiting;
            return AirPlayHTTPFileReadiness::timedOut;
        }
        return fs::exists(folder_ / name) ? AirPlayHTTPFileReadiness::ready : AirPlayHTTPFileReadiness::missing;
    }
    void httpConnectionDidFail(const std::error_code&) override {}
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::atomic<int> waiting{0};

private:
    fs::path folder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
};

struct Figures {
    double rps = 0, p50 = 0, p99 = 0;
};

double toMs(const std::string& value, const std::string& unit) {
    double v = std::stod(value);
    if (unit == "us") return v / 1000;
    if (unit == "s") return v * 1000;
    return v;
}

Figures wrk(const std::string& url, int connections, const std::string& extraHeader = "") {
    int threads = std::min(connections, 2);
    std::string command = "wrk -t" + std::to_string(threads) + " -c" + std::to_string(connections) +
                          " -d3s --timeout 30s --latency -H 'Connection: close' " +
                          (extraHeader.empty() ? "" : "-H '" + extraHeader + "' ") + "'" + url + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    Figures f;
    std::smatch m;
    if (std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) f.rps = std::stod(m[1]);
    if (std::regex_search(out, m, std::regex(R"(50%\s+([0-9.]+)(us|ms|s))"))) f.p50 = toMs(m[1], m[2]);
    if (std::regex_search(out, m, std::regex(R"(99%\s+([0-9.]+)(us|ms|s))"))) f.p99 = toMs(m[1], m[2]);
    return f;
}

uint16_t freePort() {
    auto listener = platform::TCPListener::listen("127.0.0.1", 0);
    return listener->port();
}

pid_t spawn(const std::vector<std::string>& args, const fs::path& dir) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

bool waitForPort(uint16_t port) {
    for (int i = 0; i < 100; ++i) {
        try {
            platform::connectTCP("127.0.0.1", port);
            return true;
        } catch (...) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    return false;
}

}  // namespace

int main() {
    fs::path root = fs::temp_directory_path() / ("airplay-http-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::path presentation = root / "presentation";
    fs::create_directories(presentation);
    std::ofstream(presentation / "master.m3u8") << "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-STREAM-INF:BANDWIDTH=8000000\n"
                                                   "video.m3u8\n";
    {
        std::ofstream segment(presentation / "video-000001.m4s", std::ios::binary);
        std::string block(65536, 'x');
        for (int i = 0; i < 64; ++i) segment << block;  // 4 MiB
    }
    auto source = std::make_shared<BenchSource>(presentation);
    auto server = AirPlayHTTPServer::make(presentation, "master.m3u8", source);
    auto url = server->start();
    std::string token = server->token();
    // nginx and python serve the same folder under the same "/TOKEN/" path.
    fs::create_directories(root / "www");
    fs::create_directory_symlink(presentation, root / "www" / token);

    uint16_t nginxPort = freePort(), pythonPort = freePort();
    fs::create_directories(root / "nginx");
    std::ofstream(root / "nginx" / "nginx.conf")
        << "daemon off;\nworker_processes 2;\npid " << (root / "nginx" / "pid").string() << ";\n"
        << "error_log " << (root / "nginx" / "error.log").string() << ";\nevents { worker_connections 1024; }\n"
        << "http {\n access_log off;\n client_body_temp_path " << (root / "nginx").string() << ";\n"
        << " proxy_temp_path " << (root / "nginx").string() << ";\n fastcgi_temp_path " << (root / "nginx").string()
        << ";\n uwsgi_temp_path " << (root / "nginx").string() << ";\n scgi_temp_path " << (root / "nginx").string()
        << ";\n server {\n  listen 127.0.0.1:" << nginxPort << ";\n  root " << (root / "www").string()
        << ";\n  keepalive_timeout 0;\n }\n}\n";
    pid_t nginx = spawn({"nginx", "-c", (root / "nginx" / "nginx.conf").string(), "-p", (root / "nginx").string()},
                        root);
    pid_t python = spawn({"python3", "-m", "http.server", "--bind", "127.0.0.1", std::to_string(pythonPort)},
                         root / "www");
    if (!waitForPort(nginxPort) || !waitForPort(pythonPort)) {
        std::cerr << "nginx or python did not start\n";
        return 1;
    }

    struct Target {
        std::string name;
        uint16_t port;
    };
    const Target targets[] = {{"airplay", static_cast<uint16_t>(*url.port())}, {"nginx", nginxPort},
                              {"python", pythonPort}};
    struct File {
        std::string name, path, header;
    };
    const File files[] = {{"master", "master.m3u8", ""},
                          {"4MB segment", "video-000001.m4s", ""},
                          {"64KiB range", "video-000001.m4s", "Range: bytes=65536-131071"}};
    std::printf("%-12s %-8s %5s %12s %10s %10s\n", "file", "server", "conns", "requests/s", "p50 ms", "p99 ms");
    for (const auto& file : files)
        for (int connections : {1, 8, 64})
            for (const auto& target : targets) {
                auto f = wrk("http://127.0.0.1:" + std::to_string(target.port) + "/" + token + "/" + file.path,
                             connections, file.header);
                std::printf("%-12s %-8s %5d %12.0f %10.2f %10.2f\n", file.name.c_str(), target.name.c_str(),
                            connections, f.rps, f.p50, f.p99);
                std::fflush(stdout);
            }

    // Ready files while 16 requests wait on segments not yet written.
    std::string readyURL = "http://127.0.0.1:" + std::to_string(*url.port()) + "/" + token + "/master.m3u8";
    auto alone = wrk(readyURL, 8);
    std::vector<std::unique_ptr<platform::TCPConnection>> waiters;
    for (int i = 0; i < 16; ++i) {
        auto c = platform::connectTCP("127.0.0.1", static_cast<uint16_t>(*url.port()));
        char name[32];
        std::snprintf(name, sizeof name, "video-%06d.m4s", 100 + i);
        std::string request = "GET /" + token + "/" + name + " HTTP/1.1\r\nHost: x\r\n\r\n";
        std::error_code error;
        c->sendAll(std::span(reinterpret_cast<const uint8_t*>(request.data()), request.size()), 5, error);
        waiters.push_back(std::move(c));
    }
    for (int i = 0; i < 100 && source->waiting < 16; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto loaded = wrk(readyURL, 8);
    std::printf("\nready master, 8 connections: p99 %.2f ms alone, %.2f ms with %d requests waiting (ratio %.2f, "
                "target 1.2 or less)\n",
                alone.p99, loaded.p99, source->waiting.load(), alone.p99 > 0 ? loaded.p99 / alone.p99 : 0);
    source->release();
    waiters.clear();

    server->stop();
    ::kill(nginx, SIGQUIT);
    ::kill(python, SIGTERM);
    ::waitpid(nginx, nullptr, 0);
    ::waitpid(python, nullptr, 0);
    fs::remove_all(root);
    return 0;
}
