#pragma once
// Measuring helpers shared by the benchmark programs (header only: each bench is one program of its own).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavren::bench {

inline double timevalSeconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// User plus system time of a resource-usage record (take one before and one after, and subtract).
inline double cpuSeconds(const rusage& usage) { return timevalSeconds(usage.ru_utime) + timevalSeconds(usage.ru_stime); }

// Processor time of the whole process (all its threads) so far.
inline double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct MedianRun {
    double cpu = 0;   // median processor time of the process over the runs
    double wall = 0;  // median wall-clock time
};

// Runs `body` `repeat` times (at least once). Processor time is the figure to compare, since other work on a shared
// machine does not count in it; the wall-clock median is kept beside it.
inline MedianRun medianRun(const std::function<void()>& body, int repeat) {
    std::vector<double> cpus, walls;
    for (int i = 0; i < std::max(repeat, 1); ++i) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu = processCpuSeconds();
        body();
        cpus.push_back(processCpuSeconds() - cpu);
        walls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(cpus.begin(), cpus.end());
    std::sort(walls.begin(), walls.end());
    return {cpus[cpus.size() / 2], walls[walls.size() / 2]};
}

struct ChildRun {
    double wall = 0, cpu = 0;  // seconds; cpu is user plus system time of the child
    long peakKiB = 0;          // the child's peak resident size
    int status = 0;            // as waitpid gives it
    bool succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

enum class ChildOutput { kept, discarded };

// Runs a command line in a child process (exec, so the child starts clean) and waits for it; nothing when it could
// not be started or waited for.
inline std::optional<ChildRun> runChild(const std::vector<std::string>& args, ChildOutput output) {
    if (args.empty()) return std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (output == ChildOutput::discarded) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    ChildRun run;
    rusage usage{};
    if (wait4(pid, &run.status, 0, &usage) != pid) return std::nullopt;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu = cpuSeconds(usage);
    run.peakKiB = usage.ru_maxrss;
    return run;
}

struct MediaBenchArguments {
    std::string path;       // absolute
    bool reference = true;  // false with --no-reference: the reference tool is not run
};

// The arguments of a bench over one media file, "FILE [--no-reference]"; nothing (after saying why on stderr) when
// the file is not given or cannot be read. The file is made by the bench's "<program>_run" target.
inline std::optional<MediaBenchArguments> mediaBenchArguments(int argc, char** argv, const char* program) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [--no-reference]\n", program);
        return std::nullopt;
    }
    MediaBenchArguments arguments;
    arguments.path = std::filesystem::absolute(argv[1]).string();
    arguments.reference = !(argc > 2 && std::strcmp(argv[2], "--no-reference") == 0);
    if (access(arguments.path.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "%s: cannot read %s (make it with the %s_run target)\n", program, arguments.path.c_str(),
                     program);
        return std::nullopt;
    }
    return arguments;
}

}  // namespace tavren::bench
