#pragma once
// Helpers for tests that talk to real peers (servers, a D-Bus session, a keyring): they start the peer as a child
// process in its own process group, on 127.0.0.1 only, and stop it again. A peer started here also dies with the
// test program (parent-death signal), so nothing outlives a crashed test.
#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class TestProcess {
public:
    TestProcess() = default;
    ~TestProcess();
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    // Starts argv[0] (a path or a name looked up in PATH) with the test's environment plus `env`, stdout and stderr
    // appended to `log`, and `input` written to its standard input (which is then closed). False when it cannot start.
    bool start(const std::vector<std::string>& argv, const std::filesystem::path& log,
               const std::map<std::string, std::string>& env = {}, const std::string& input = {});
    // Sends SIGTERM to the process group, then SIGKILL after `graceSeconds`, and reaps the process.
    void stop(double graceSeconds = 3.0);
    // Sends a signal to the process and everything it started, also children that left its process group (a server's
    // per-connection processes): SIGSTOP / SIGCONT to freeze a server, SIGKILL to kill it.
    void signalGroup(int signal) const;
    // The process and all its descendants.
    std::vector<pid_t> processTree() const;
    bool running();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Starts an X server (Xvfb, one screen of `screen` (width×height×depth), no TCP) and waits until it is ready (up to a
// minute): its display (":N"), or "" when it did not start. Its output goes to `log`.
std::string startXvfb(TestProcess& xvfb, const std::filesystem::path& log, const std::string& screen = "1920x1080x24");
// The text quoted for sh.
std::string shellQuoted(const std::string& text);

// A TCP port on 127.0.0.1 that was free a moment ago (bind to port 0, read, close).
int freeLoopbackPort();
// Waits until something accepts TCP connections on 127.0.0.1:port.
bool waitForPort(int port, double timeoutSeconds = 10.0);
// Whether an executable is on PATH (or is an existing executable path).
bool haveProgram(const std::string& name);

// A private D-Bus session bus (dbus-daemon on a socket in a folder of the test's, no service activation: nothing runs on
// it but what the test starts), stopped with the object.
class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    ~PrivateSessionBus() { stop(); }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    // Starts dbus-daemon on a socket in `folder` and waits (a few seconds) for the socket; with `exportAddress`,
    // points this process's DBUS_SESSION_BUS_ADDRESS at it.
    bool start(const std::filesystem::path& folder, bool exportAddress = true);
    void stop() { bus_.stop(); }
    const std::string& address() const { return address_; }

private:
    TestProcess bus_;
    std::string address_;
};

// A private D-Bus session bus with gnome-keyring's Secret Service on it, for keychain tests. The bus address is put in
// the process environment (DBUS_SESSION_BUS_ADDRESS) so libsecret finds it; the keyring lives in the test's
// XDG_DATA_HOME. Start it before the first keychain call of the process.
class SecretServiceSession {
public:
    SecretServiceSession() = default;
    ~SecretServiceSession() { stop(); }
    // False (with the reason in `error()`) when dbus-daemon or gnome-keyring-daemon is missing or does not come up.
    bool start(const std::filesystem::path& folder);
    void stop();
    const std::string& error() const { return error_; }
    const std::string& address() const { return address_; }

private:
    PrivateSessionBus bus_;
    TestProcess keyring_;
    std::string address_;
    std::string error_;
};

}  // namespace testsupport
