#pragma once
// A private D-Bus session bus for the tests of this folder, and a way to run a client command while the Qt loop of
// the test keeps serving the bus.
#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "platform/testsupport/TestProcess.h"
#include "platform/testsupport/TestSupport.h"

namespace systemtests {

class PrivateSessionBus {
public:
    ~PrivateSessionBus() { bus_.stop(); }
    // Starts dbus-daemon on a socket in `folder`; with `exportAddress`, points this process's
    // DBUS_SESSION_BUS_ADDRESS at it.
    bool start(const std::filesystem::path& folder, bool exportAddress = true) {
        std::filesystem::create_directories(folder);
        const auto socket = folder / "bus";
        testsupport::writeFile(folder / "bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" + socket.string() + "</listen>\n"
            "  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n");
        if (!bus_.start({"dbus-daemon", "--config-file=" + (folder / "bus.conf").string(), "--nofork"},
                        folder / "dbus.log"))
            return false;
        for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        address_ = "unix:path=" + socket.string();
        if (exportAddress) setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        return std::filesystem::exists(socket);
    }
    const std::string& address() const { return address_; }

private:
    testsupport::TestProcess bus_;
    std::string address_;
};

// The session bus of this test process: Qt connects to the session bus once per process, so every in-process user
// shares this one bus, started on first use and stopped at exit.
inline PrivateSessionBus* sharedSessionBus() {
    static PrivateSessionBus bus;
    static const bool started = bus.start(testsupport::makeTempDir("session-bus"));
    return started ? &bus : nullptr;
}

// Runs a shell command on another thread while this thread serves Qt events; gives its exit status and output.
inline int runServing(const std::string& command, std::string* out = nullptr) {
    auto result = std::async(std::launch::async, [command] {
        std::string text;
        int status = testsupport::runCommand(command + " 2>&1", &text);
        return std::make_pair(status, text);
    });
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents();
    auto [status, text] = result.get();
    QCoreApplication::processEvents();
    if (out) *out = text;
    return status;
}

// Serves Qt events until the predicate holds or a generous bound passes.
template <typename Predicate>
bool serveUntil(Predicate predicate, std::chrono::seconds bound = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace systemtests
