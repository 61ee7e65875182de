#include "platform/coreaudio/PulseAudioServer.h"


#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/coreaudio/AudioHardware.h"

extern char** environ;

namespace platform {

namespace {
// The program's executable by name, as the shell finds it on PATH; empty when there is none.
std::string findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string candidate = (end > start ? folders.substr(start, end - start) : std::string(".")) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// Starts `argv` with stdin and stderr on /dev/null and stdout on `output` (/dev/null when empty). The process is
// killed when the thread that started it ends, which the program's end is, however it ends: a test killed at its
// timeout, or crashed, leaves no daemon behind, nor a recorder writing its file for ever. Returns the pid, or -1
// with the errno in *failure.
pid_t spawnTied(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& output,
                int* failure) {
    const std::string program = findOnPath(args.front());
    if (program.empty()) {
        *failure = ENOENT;
        return -1;
    }
    // Everything the child uses is made before the fork: between fork and exec it calls only what is safe there.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string out = output.empty() ? "/dev/null" : output;
    const pid_t parent = ::getpid();
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        *failure = errno;
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        *failure = errno;
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        return -1;
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // the parent ended before the line above
        const int in = ::open("/dev/null", O_RDONLY);
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open("/dev/null", O_WRONLY);
        if (in < 0 || outFd < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(err, 2) < 0) {
            const int code = errno;
            (void)!::write(errorPipe[1], &code, sizeof code);
            ::_exit(127);
        }
        ::execve(program.c_str(), argv.data(), envp.data());
        const int code = errno;
        (void)!::write(errorPipe[1], &code, sizeof code);
        ::_exit(127);
    }
    ::close(errorPipe[1]);
    int code = 0;
    ssize_t n;
    do n = ::read(errorPipe[0], &code, sizeof code);
    while (n < 0 && errno == EINTR);
    ::close(errorPipe[0]);
    if (n == static_cast<ssize_t>(sizeof code)) {  // the exec failed: the child has ended
        int status = 0;
        ::waitpid(pid, &status, 0);
        *failure = code;
        return -1;
    }
    return pid;
}

std::vector<std::string> environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    return env;
}
}  // namespace

std::unique_ptr<PulseAudioServer> PulseAudioServer::start(const std::string& folder, std::string* error,
                                                          const std::vector<std::string>& nullSinks) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(fs::path(folder) / "run", ec);
    fs::create_directories(fs::path(folder) / "state", ec);
    if (ec) {
        if (error) *error = "cannot create " + folder + ": " + ec.message();
        return nullptr;
    }
    std::unique_ptr<PulseAudioServer> server(new PulseAudioServer());
    server->folder_ = folder;
    server->socketPath_ = (fs::path(folder) / "native").string();

    // The daemon's own environment: every file it writes stays in the folder.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        for (const char* name : {"HOME=", "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=", "PULSE_RUNTIME_PATH=",
                                 "PULSE_STATE_PATH=", "PULSE_SERVER=", "DBUS_SESSION_BUS_ADDRESS=", "DISPLAY="})
            if (entry.rfind(name, 0) == 0) entry.clear();
        if (!entry.empty()) env.push_back(entry);
    }
    env.push_back("HOME=" + folder);
    env.push_back("XDG_RUNTIME_DIR=" + folder);
    env.push_back("XDG_CONFIG_HOME=" + folder + "/config");
    env.push_back("PULSE_RUNTIME_PATH=" + folder + "/run");
    env.push_back("PULSE_STATE_PATH=" + folder + "/state");
    std::vector<std::string> args = {
        "pulseaudio",
        "--daemonize=no",
        "--exit-idle-time=20",  // a daemon whose test died goes away by itself
        "-n",
        "--use-pid-file=no",
        "--disable-shm=yes",
        "--log-target=file:" + folder + "/pulseaudio.log",
    };
    for (auto& sink : nullSinks) args.push_back("--load=module-null-sink " + sink);
    args.push_back("--load=module-device-restore");  // what `pactl set-sink-formats` talks to
    args.push_back("--load=module-native-protocol-unix socket=" + server->socketPath_ + " auth-anonymous=1");
    int failure = 0;
    server->pid_ = spawnTied(args, env, "", &failure);
    if (server->pid_ < 0) {
        if (error) *error = std::string("cannot run pulseaudio: ") + std::strerror(failure);
        return nullptr;
    }
    // Wait (up to a minute: a loaded machine starts it slowly) until a client can connect.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(server->pid_, &status, WNOHANG) == server->pid_) {
            server->pid_ = -1;
            if (error) *error = "pulseaudio exited at start (see " + folder + "/pulseaudio.log)";
            return nullptr;
        }
        if (fs::exists(server->socketPath_) && AudioHardware::makePulseAudio(server->address(), 1.0)) return server;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (error) *error = "pulseaudio did not answer within 60 s";
    return nullptr;  // the destructor stops it
}

namespace {
// Asks the process to end, waits up to five seconds, then kills it.
void terminate(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
}  // namespace

PulseAudioServer::~PulseAudioServer() { terminate(pid_); }

std::unique_ptr<PulseAudioServer::MonitorRecording> PulseAudioServer::recordMonitor(std::string* error) {
    return recordRaw("null.monitor", "float32le", 48000, 1, error);
}

std::optional<std::string> PulseAudioServer::pactl(const std::string& arguments) const {
    std::string command = "pactl --server=" + address() + " " + arguments + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    int status = pclose(pipe);
    if (status != 0) return std::nullopt;
    return output;
}

std::unique_ptr<PulseAudioServer::MonitorRecording> PulseAudioServer::recordRaw(const std::string& source,
                                                                                const std::string& format, int rate,
                                                                                int channels, std::string* error) {
    auto recording = std::unique_ptr<MonitorRecording>(new MonitorRecording());
    static std::atomic<int> counter{0};
    recording->path_ = folder_ + "/monitor-" + std::to_string(counter.fetch_add(1)) + ".raw";
    std::vector<std::string> args = {"parec",
                                     "--server=" + address(),
                                     "--device=" + source,
                                     "--format=" + format,
                                     "--rate=" + std::to_string(rate),
                                     "--channels=" + std::to_string(channels),
                                     "--raw",
                                     "--latency-msec=20"};
    int failure = 0;
    recording->pid_ = spawnTied(args, environment(), recording->path_, &failure);
    if (recording->pid_ < 0) {
        if (error) *error = std::string("cannot run parec: ") + std::strerror(failure);
        return nullptr;
    }
    return recording;
}

PulseAudioServer::MonitorRecording::~MonitorRecording() { terminate(pid_); }

bool PulseAudioServer::MonitorRecording::waitUntilFlowing(double timeoutSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        if (std::filesystem::file_size(path_, ec) > 0 && !ec) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::vector<uint8_t> PulseAudioServer::MonitorRecording::stopRaw() {
    terminate(pid_);
    pid_ = -1;
    std::vector<uint8_t> bytes;
    FILE* file = std::fopen(path_.c_str(), "rb");
    if (!file) return bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    return bytes;
}

std::vector<float> PulseAudioServer::MonitorRecording::stop() {
    terminate(pid_);
    pid_ = -1;
    std::vector<float> samples;
    FILE* file = std::fopen(path_.c_str(), "rb");
    if (!file) return samples;
    float buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, sizeof(float), 4096, file)) > 0) samples.insert(samples.end(), buffer, buffer + n);
    std::fclose(file);
    return samples;
}

}  // namespace platform
