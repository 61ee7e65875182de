#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef TAVREN_FIXTURES_DIR
#define TAVREN_FIXTURES_DIR ""
#endif

namespace testsupport {
namespace fs = std::filesystem;

namespace {
fs::path& homeStorage() {
    static fs::path home;
    return home;
}
std::atomic<int> tempCounter{0};
}  // namespace

const fs::path& homeDir() { return homeStorage(); }

fs::path makeTempDir(const std::string& hint) {
    fs::path dir = homeDir() / ("tmp-" + hint + "-" + std::to_string(tempCounter.fetch_add(1)));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

fs::path fixture(const std::string& name) {
    const char* env = std::getenv("TAVREN_FIXTURES_DIR");
    fs::path base = env && *env ? fs::path(env) : fs::path(TAVREN_FIXTURES_DIR);
    return base / name;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int runCommand(const std::string& command, std::string* out) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        if (out) out->append(buffer.data(), n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int closedLoopbackPort() {
    // The port stays bound, never listening, until the program ends: a connection to it is refused, and no other
    // program (a test running beside this one) can take it meanwhile.
    struct Held {
        std::mutex mutex;
        std::vector<int> sockets;
        ~Held() {
            for (int fd : sockets) ::close(fd);
        }
    };
    static Held held;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return 0;
    }
    std::lock_guard lock(held.mutex);
    held.sockets.push_back(fd);
    return ntohs(address.sin_port);
}

}  // namespace testsupport

namespace {
// Whether this process is the child GoogleTest starts again for a death test (the "threadsafe" style), which ends
// in _exit, abort or a signal more often than not.
bool isDeathTestChild(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).rfind("--gtest_internal_run_death_test", 0) == 0) return true;
    return false;
}

// Gives the program a private HOME and XDG folders so no test reads or writes the user's real settings. A death
// test's child gets one of its own too, made inside its parent's (TAVREN_TEST_HOME), so that the parent removes it
// with its own however the child ended.
void setUpPrivateHome(bool deathTestChild) {
    const char* parentHome = std::getenv("TAVREN_TEST_HOME");
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern;
    std::error_code ec;
    if (deathTestChild && parentHome && *parentHome && std::filesystem::is_directory(parentHome, ec))
        pattern = std::string(parentHome) + "/death-test-XXXXXX";
    else
        pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavren-test-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        perror("mkdtemp");
        std::exit(2);
    }
    testsupport::homeStorage() = pattern;
    const auto home = testsupport::homeStorage();
    if (!deathTestChild) setenv("TAVREN_TEST_HOME", home.c_str(), 1);
    std::filesystem::create_directories(home / ".config");
    std::filesystem::create_directories(home / ".local/share");
    std::filesystem::create_directories(home / ".cache");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
}
void removePrivateHome() {
    if (std::getenv("TAVREN_KEEP_TEST_HOME")) return;
    std::error_code ec;
    std::filesystem::remove_all(testsupport::homeStorage(), ec);
}
}  // namespace

int main(int argc, char** argv) {
    const bool deathTestChild = isDeathTestChild(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    setUpPrivateHome(deathTestChild);
    // Removed once the static objects the cases made are destroyed (an exit handler registered before them runs after
    // them): the settings store writes its file as it goes, and would otherwise make the folders again.
    std::atexit(removePrivateHome);
    int result = RUN_ALL_TESTS();
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVREN_TEST_LEAK_CHECKED 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(TAVREN_TEST_LEAK_CHECKED)
    // A program that asks for it ends as the player itself ends, without the static destructors and the libraries'
    // exit handlers: work its cases leave on background threads (encoders, sessions winding down, a second back end
    // still opening a film and loading a plug-in) would otherwise run under them, and a library loaded after its
    // exit handlers ran starts over (GLib's type system then aborts on types it already holds). Only programs that
    // start no process of their own from static objects ask. The AddressSanitizer builds always end normally, so
    // their leak check at exit still runs; races are reported as they happen.
    if (const char* quick = std::getenv("TAVREN_TEST_QUICK_EXIT"); quick && *quick == '1') {
        std::fflush(nullptr);
        removePrivateHome();
        std::_Exit(result);
    }
#endif
    return result;
}
