#pragma once
// Runs a child program and collects what it writes: argv only (no shell), an exact environment, a working folder,
// standard output and error drained while it runs (a child writing more than a pipe holds never blocks), a limit on
// what is kept, and a time-out after which the child is killed. A program that cannot be started ends as status 127.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace tavren {

struct ToolProcessResult {
    int status = 127;          // the exit status; 128 + the signal for a killed child
    bool timedOut = false;     // killed after the time-out
    std::string standardOutput;
    std::string standardError;
};

struct ToolProcessRequest {
    std::filesystem::path program;
    std::vector<std::string> arguments;    // after argv[0], which is the program's path
    std::vector<std::string> environment;  // "NAME=value", the whole environment of the child
    std::filesystem::path workingFolder;
    double timeoutSeconds = 120;
    size_t outputLimit = 64 << 20;         // bytes kept of each stream; the rest is read and dropped
};

// Blocks until the child ends (or is killed at the time-out, or by endRunningToolProcesses).
ToolProcessResult runToolProcess(const ToolProcessRequest& request);

// Kills every child still running, each with its process group: at quit no tool outlives the player. The calls
// waiting on them return with the signal's status.
void endRunningToolProcesses();
// How many children run now.
size_t runningToolProcessCount();

}  // namespace tavren
