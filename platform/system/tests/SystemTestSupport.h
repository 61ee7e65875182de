#pragma once
// The session bus shared by the in-process users of a test program, and a way to run a client command while the Qt
// loop of the test keeps serving the bus.
#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "platform/testsupport/TestProcess.h"
#include "platform/testsupport/TestSupport.h"

namespace systemtests {

using testsupport::PrivateSessionBus;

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
