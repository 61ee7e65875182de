#include "platform/coreaudio/PulseAudioServer.h"


#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/coreaudio/AudioHardware.h"

extern char** environ;

namespace platform {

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
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&server->pid_, "pulseaudio", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        server->pid_ = -1;
        if (error) *error = std::string("cannot run pulseaudio: ") + std::strerror(rc);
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
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, recording->path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&recording->pid_, "parec", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        recording->pid_ = -1;
        if (error) *error = std::string("cannot run parec: ") + std::strerror(rc);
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
