#include "application/remote/ToolProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>

namespace tavren {

namespace {

struct ToolPipe {
    int fds[2] = {-1, -1};
    bool open() { return ::pipe2(fds, O_CLOEXEC) == 0; }
    void closeBoth() {
        for (int& fd : fds)
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
    }
    ~ToolPipe() { closeBoth(); }
};

// The children running now, by process id (each leads its own process group).
std::mutex runningMutex;
std::set<pid_t>& running() {
    static std::set<pid_t> pids;
    return pids;
}

// Registers a spawned child and forgets it once it was waited for.
struct RunningChild {
    explicit RunningChild(pid_t pid) : pid(pid) {
        std::lock_guard<std::mutex> lock(runningMutex);
        running().insert(pid);
    }
    ~RunningChild() { forget(); }
    // Called once the child was waited for: its process id may be used again from then on.
    void forget() {
        std::lock_guard<std::mutex> lock(runningMutex);
        running().erase(pid);
    }
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;
    pid_t pid;
};

}  // namespace

void endRunningToolProcesses() {
    std::lock_guard<std::mutex> lock(runningMutex);
    for (pid_t pid : running()) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
}

size_t runningToolProcessCount() {
    std::lock_guard<std::mutex> lock(runningMutex);
    return running().size();
}

ToolProcessResult runToolProcess(const ToolProcessRequest& request) {
    ToolProcessResult result;
    ToolPipe out, err;
    if (!out.open() || !err.open()) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
    if (!request.workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, request.workingFolder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with default signal handling and its own process group (killed as a whole at the time-out).
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> argvText{request.program.string()};
    argvText.insert(argvText.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv, envp;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText = request.environment;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, request.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out.fds[1]);
    out.fds[1] = -1;
    ::close(err.fds[1]);
    err.fds[1] = -1;
    if (spawned != 0) return result;
    // Known until it was waited for, so that a kill at quit never reaches a process id used again.
    RunningChild child(pid);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(request.timeoutSeconds);
    pollfd fds[2] = {{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.standardOutput, &result.standardError};
    int openStreams = 2;
    char buffer[65536];
    while (openStreams > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            break;
        }
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                const size_t room = request.outputLimit > sinks[i]->size() ? request.outputLimit - sinks[i]->size() : 0;
                sinks[i]->append(buffer, std::min(static_cast<size_t>(n), room));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;
                --openStreams;
            }
        }
    }
    // A child that closed both streams may still run on: it is waited for until the same deadline, then killed.
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, result.timedOut ? 0 : WNOHANG);
        if (ended == pid) break;
        if (ended < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timedOut = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            continue;
        }
        // No child-exit notice is taken over from the rest of the process: short steps, each far below the limit.
        ::poll(nullptr, 0, 20);
    }
    child.forget();
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
    return result;
}

}  // namespace tavren
