#pragma once
// The surroundings of the on-screen tests: an Xvfb display, a PulseAudio daemon with a null sink and (unless the test
// runs the product in its own process) a private session bus, started in a test folder (stopped by their PIDs when
// the session goes), the environment the real program runs in (private XDG folders and HOME in that folder), and the
// shell commands the tests drive it with. Header only: the test program links the sound layer it already uses.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/coreaudio/PulseAudioServer.h"
#include "platform/testsupport/TestProcess.h"
#include "platform/testsupport/TestSupport.h"

namespace testsupport {

class OnScreenSession {
public:
    ~OnScreenSession() { stop(); }

    // Starts the display (one screen of the size given, "WIDTHxHEIGHTxDEPTH"), the sound daemon and (with `bus`) the
    // bus in the folder; on failure, `error` says which.
    bool start(const std::filesystem::path& folder, std::string* error, bool bus = true,
               const std::string& screen = "1920x1080x24") {
        folder_ = folder;
        if (!haveProgram("Xvfb")) return fail(error, "Xvfb is missing");
        display_ = startXvfb(xvfb_, folder / "xvfb.log", screen);
        if (display_.empty()) return fail(error, "Xvfb did not start");
        std::string pulseError;
        pulse_ = platform::PulseAudioServer::start((folder / "pulse").string(), &pulseError);
        if (!pulse_) return fail(error, pulseError);
        if (bus && !bus_.start(folder / "bus", /*exportAddress*/ false)) return fail(error, "dbus-daemon did not start");
        const auto runtime = folder / "runtime";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        for (const char* sub : {"config/Tavren", "data"}) std::filesystem::create_directories(folder / sub);
        environment_ = "DISPLAY=" + display_ + " QT_QPA_PLATFORM=xcb PULSE_SERVER=" + shellQuoted(pulse_->address()) +
                       " XDG_RUNTIME_DIR=" + shellQuoted(runtime.string()) +
                       (bus ? " DBUS_SESSION_BUS_ADDRESS=" + shellQuoted(bus_.address()) : std::string()) +
                       " XDG_CONFIG_HOME=" + shellQuoted((folder / "config").string()) +
                       " XDG_DATA_HOME=" + shellQuoted((folder / "data").string()) +
                       " HOME=" + shellQuoted(folder.string()) + " ";
        return true;
    }
    void stop() {
        pulse_.reset();
        xvfb_.stop();
    }

    const std::string& display() const { return display_; }
    // "NAME=value … " for a command line.
    const std::string& environment() const { return environment_; }
    platform::PulseAudioServer& pulse() { return *pulse_; }
    std::filesystem::path settingsFile() const { return folder_ / "config" / "Tavren" / "com.tavren.Tavren.plist"; }

    // Runs a command in the session's environment; its output without the trailing blank.
    std::string run(const std::string& command, int* status = nullptr) const {
        std::string out;
        const int rc = runCommand(environment_ + command + " 2>&1", &out);
        if (status) *status = rc;
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }
    // Polls a command until its output satisfies the predicate (generous bound for a loaded machine).
    template <typename Predicate>
    std::string waitFor(const std::string& command, Predicate ok, double seconds = 60) const {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            out = run(command);
            if (ok(out)) return out;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < end);
        return out;
    }
    // The first visible X window of the program started under a wrapper shell (its PID is the wrapper's child).
    std::string programWindow(const TestProcess& program) const {
        for (int i = 0; i < 600; ++i) {
            for (pid_t pid : program.processTree()) {
                if (pid == program.pid()) continue;
                auto window = run("xdotool search --onlyvisible --pid " + std::to_string(pid) + " | head -1");
                if (!window.empty() && std::all_of(window.begin(), window.end(), ::isdigit)) return window;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return {};
    }
    // The exit status the wrapper shell wrote to the file, once it is there.
    static int exitStatus(const std::filesystem::path& file) {
        for (int i = 0; i < 1500; ++i) {
            auto text = readFile(file);
            if (!text.empty() && text.back() == '\n') return std::stoi(text);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    static bool fail(std::string* error, const std::string& text) {
        if (error) *error = text;
        return false;
    }
    std::filesystem::path folder_;
    TestProcess xvfb_;
    std::unique_ptr<platform::PulseAudioServer> pulse_;
    PrivateSessionBus bus_;
    std::string display_, environment_;
};

}  // namespace testsupport
