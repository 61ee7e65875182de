/*
 * Starts helper programs as child processes, follows their descendants through /proc, and builds a
 * private session bus, a keyring session and an X display on top of that. A TestProcess holds a
 * single pid: start() sets it, stop() reaps the child and puts it back to -1, and the other
 * methods take a value of 0 or less to mean that nothing was started. Since start() returns right
 * after the fork, the bus, keyring and display helpers each poll for a sign of readiness: a socket
 * file, an owned bus name or a number in a log.
 */
#include "platform/testsupport/TestProcess.h"

#include <algorithm>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/testsupport/TestSupport.h"

extern char** environ;

namespace testsupport {
namespace fs = std::filesystem;

TestProcess::~TestProcess() { stop(); }

// True means only that the fork worked. If execve fails, the child exits with 127 and the caller
// learns of it through running() or a readiness check.
bool TestProcess::start(const std::vector<std::string>& argv, const fs::path& log,
                        const std::map<std::string, std::string>& env, const std::string& input) {
    // pid_ stays positive after the child has ended by itself, so a second start() is refused
    // until stop() has reaped the first child.
    if (argv.empty() || pid_ > 0) return false;
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls are made.
    std::vector<std::string> envStrings;
    // Inherited variables that `env` overrides are left out, so each overridden name reaches the
    // child once. With HOME=/root inherited and HOME=/t in `env`, the child sees only HOME=/t.
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos && env.count(entry.substr(0, eq))) continue;
        envStrings.push_back(std::move(entry));
    }
    for (const auto& [key, value] : env) envStrings.push_back(key + "=" + value);
    // These pointers refer into the strings of envStrings, and argp's into args, so neither vector
    // may change before execve.
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);
    std::string program = argv[0];
    // execve does not search PATH, so a bare name is resolved here. For "/a:/b" the loop tries
    // "/a/name", then "/b/name", and the first executable match wins.
    if (program.find('/') == std::string::npos) {
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
        dirs += ":/usr/sbin:/sbin";
        size_t start = 0;
        std::string found;
        while (start <= dirs.size()) {
            size_t end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            std::string candidate = dirs.substr(start, end - start) + "/" + program;
            if (access(candidate.c_str(), X_OK) == 0) {
                found = candidate;
                break;
            }
            start = end + 1;
        }
        if (found.empty()) return false;
        program = found;
    }
    // Append mode keeps the output of an earlier run in the same log. The close-on-exec flag is
    // not copied by dup2, so the child keeps descriptors 0 to 2 while the originals close at
    // execve.
    int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0) return false;
    // Standard input is a pipe carrying `input`, or /dev/null (some servers stop at the end of a piped input).
    int in[2];
    if (input.empty()) {
        in[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
        in[1] = -1;
        if (in[0] < 0) {
            close(logFd);
            return false;
        }
    } else if (pipe2(in, O_CLOEXEC) != 0) {
        close(logFd);
        return false;
    }
    // Taken before the fork so that the child has a value to compare its getppid() with.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        close(logFd);
        close(in[0]);
        if (in[1] >= 0) close(in[1]);
        return false;
    }
    if (pid == 0) {
        setpgid(0, 0);
        // The death signal covers only what happens after this call. A parent that died earlier
        // shows as a changed getppid(), and the child then leaves by itself. Linux ties the signal
        // to the thread that forked, so call start() from a thread that outlives the child.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        dup2(in[0], 0);
        dup2(logFd, 1);
        dup2(logFd, 2);
        // A blocked-signal mask survives both fork and exec. Without this reset, a test thread
        // that blocks SIGTERM would start children that do not react to the SIGTERM in stop().
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(program.c_str(), argp.data(), envp.data());
        _exit(127);
    }
    setpgid(pid, pid);  // also from the parent, so the group exists before anyone signals it
    close(logFd);
    close(in[0]);
    // SIGPIPE becomes ignored for the whole test process, and stays so, because a child that exits
    // before reading would otherwise end the test here. Closing the pipe gives the child its end
    // of input.
    if (in[1] >= 0) {
        signal(SIGPIPE, SIG_IGN);
        ssize_t unused = write(in[1], input.data(), input.size());
        (void)unused;
        close(in[1]);
    }
    pid_ = pid;
    return true;
}

namespace {
// Whether the process has ended, without reaping it: a zombie leader keeps its pid, so the process group cannot be
// taken by an unrelated process before we have signalled what is left of it.
bool hasEnded(pid_t pid) {
    // With WNOHANG, waitid also returns 0 when nothing has ended and leaves si_pid at 0, hence the
    // comparison with pid. ECHILD means there is no such child left to wait for, which counts as
    // ended.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid == pid;
}
}  // namespace

bool TestProcess::running() { return pid_ > 0 && !hasEnded(pid_); }

// Builds a parent-to-children map from one pass over /proc, then walks it from pid_. The result is
// a snapshot: processes may start or end while it is taken.
std::vector<pid_t> TestProcess::processTree() const {
    std::vector<pid_t> tree;
    if (pid_ <= 0) return tree;
    std::map<pid_t, std::vector<pid_t>> children;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process can vanish between the directory listing and this read, so it is skipped.
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: the command may hold spaces and parentheses, so read after the last ')'.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        // For "42 (a) b) S 7 ..." the rest is " S 7 ...", which gives state S and parent 7.
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        children[ppid].push_back(static_cast<pid_t>(std::stol(name)));
    }
    tree.push_back(pid_);
    // The tree grows while it is walked, so it is indexed, not iterated. If 10 started 11 and 12,
    // and 11 started 13, the parents are handled level by level and 13 comes last.
    for (size_t i = 0; i < tree.size(); ++i)
        for (pid_t child : children[tree[i]]) tree.push_back(child);
    return tree;
}

void TestProcess::signalGroup(int signal) const {
    if (pid_ <= 0) return;
    // Collected before any signal goes out: when a parent dies its children get another parent and
    // can no longer be found from pid_.
    std::vector<pid_t> tree = processTree();
    kill(-pid_, signal);
    for (pid_t pid : tree) kill(pid, signal);
    if (signal != SIGKILL && signal != SIGSTOP) return;
    // Signals arrive asynchronously: wait until every process has died (or stopped), so the caller's next step meets
    // the server in that state.
    char wanted = signal == SIGKILL ? 'Z' : 'T';
    // One deadline of 5 seconds is shared by all processes in the tree, and when it passes the
    // method returns without reporting it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (pid_t pid : tree) {
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            if (!std::getline(stat, line)) break;  // gone
            auto close = line.rfind(')');
            char state = close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
            // A zombie ends the wait for SIGSTOP too, since it can no longer enter the stopped
            // state.
            if (state == wanted || state == 'X' || (wanted == 'T' && state == 't') || state == 'Z') break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

void TestProcess::stop(double graceSeconds) {
    if (pid_ <= 0) return;
    std::vector<pid_t> tree = processTree();
    // A process frozen by SIGSTOP does not act on SIGTERM until it is continued, so SIGCONT goes
    // first, also to descendants outside the group.
    for (pid_t pid : tree) kill(pid, SIGCONT);
    kill(-pid_, SIGCONT);
    kill(-pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(graceSeconds);
    while (!hasEnded(pid_) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(-pid_, SIGKILL);  // whatever is left of the group (forked workers), while the leader still holds the id
    for (pid_t pid : tree)
        if (pid != pid_) kill(pid, SIGKILL);  // and workers that left the group
    // Reaping comes last because it frees the pid, after which the group id used above could
    // belong to someone else.
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

// Port 0 makes the kernel choose, and getsockname reads the choice back. The port is not reserved
// once the socket closes, so use it soon. Returns -1 on failure.
int freeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int port = -1;
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// Each attempt uses a new socket, as one whose connect failed cannot be portably reused. The
// successful probe is closed at once, so the server sees one connection without data.
bool waitForPort(int port, double timeoutSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A name with a slash is checked as a path. Others are looked up in PATH and then in four system
// directories, so an unset PATH still finds what is in /usr/bin.
bool haveProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
    std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
    dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (access((dirs.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

bool PrivateSessionBus::start(const fs::path& folder, bool exportAddress) {
    fs::create_directories(folder);
    const fs::path socket = folder / "bus";
    const fs::path config = folder / "bus.conf";
    writeFile(config,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" + socket.string() + "</listen>\n"
              "  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n    <allow eavesdrop=\"true\"/>\n"
              "    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n");
    // --nofork keeps the daemon as the direct child, so that stop() signals and reaps the daemon
    // itself.
    if (!bus_.start({"dbus-daemon", "--config-file=" + config.string(), "--nofork"}, folder / "dbus.log")) return false;
    // Waits up to about 5 seconds (500 times 10 ms) for the socket file, whose presence is what
    // the return value reports.
    for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    address_ = "unix:path=" + socket.string();
    if (exportAddress) setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    return fs::exists(socket);
}

bool SecretServiceSession::start(const fs::path& folder) {
    if (!haveProgram("dbus-daemon") || !haveProgram("gnome-keyring-daemon") || !haveProgram("dbus-send")) {
        error_ = "dbus-daemon, dbus-send or gnome-keyring-daemon is not installed";
        return false;
    }
    // The default exportAddress puts the address into this process's environment, where dbus-send
    // --session looks for it.
    if (!bus_.start(folder)) {
        error_ = "dbus-daemon did not start";
        return false;
    }
    address_ = bus_.address();
    // The keyring is unlocked with a throw-away password; it lives under the test's own XDG_DATA_HOME.
    if (!keyring_.start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                        folder / "keyring.log", {{"DBUS_SESSION_BUS_ADDRESS", address_}}, "test-keyring")) {
        error_ = "gnome-keyring-daemon did not start";
        return false;
    }
    // Asks the bus whether the name has an owner, which does not call the keyring itself. A
    // running daemon is not enough, as clients reach it by this name.
    std::string probe = "dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                        "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null";
    for (int i = 0; i < 250; ++i) {
        std::string out;
        runCommand(probe, &out);
        if (out.find("boolean true") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error_ = "gnome-keyring-daemon did not take the Secret Service name (see " + (folder / "keyring.log").string() + ")";
    return false;
}

// The keyring is a client of the bus, so it goes first. Calling this again is harmless, because
// TestProcess::stop() returns at once when it holds no pid.
void SecretServiceSession::stop() {
    keyring_.stop();
    bus_.stop();
}

std::string startXvfb(TestProcess& xvfb, const std::filesystem::path& log, const std::string& screen) {
    // -noreset: an X server resets itself when its last client leaves, which throws away what a short-lived client
    // (setxkbmap, xdotool) set and refuses whoever connects during the reset.
    if (!xvfb.start({"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, log))
        return {};
    // -displayfd 1 makes the server choose a display and write its number to stdout, which lands
    // in the log among other messages. The first line made only of digits is taken, so "99" gives
    // ":99". Use a fresh log for each start, since output is appended.
    for (int i = 0; i < 1200; ++i) {
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && std::all_of(line.begin(), line.end(), ::isdigit)) return ":" + line;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

// Inside single quotes sh treats everything but the quote itself literally, so each quote closes
// the string, adds an escaped one and reopens it: it's becomes 'it'\''s'. Empty text becomes '',
// which is still one argument.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace testsupport
