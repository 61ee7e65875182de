/*
 * Builds the diagnostic text of a report on a detached worker thread and publishes it through a
 * few globals that one mutex guards. The starting call copies the screen values first, then claims
 * the single run; the worker gathers without holding the lock and takes it just to store the
 * finished text and wake waiters. Readers therefore get either an empty string or the whole text,
 * and are not held up while the tools run. The code-signing lines are separate: they are computed
 * afresh at each call, on the caller's thread.
 */
#include "application/tools/report/IssueDiagnostics.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "application/remote/ToolProcess.h"
#include "platform/appkit/Screen.h"
#include "platform/crypto/Digest.h"
#include "platform/foundation/NumberText.h"

namespace tavren {

namespace {

// 262144 bytes, the default bound of readBounded; callers pass their own where a file needs more
// or less.
constexpr size_t diagnosticsFileLimit = 256 << 10;
constexpr double diagnosticsToolSeconds = 3;

// Guards the text and both flags below. Started is set before the worker exists and finished after
// the text is stored, so finished implies that the text is complete.
std::mutex diagnosticsMutex;
std::condition_variable diagnosticsDone;
std::string diagnosticsText;
bool diagnosticsStarted = false;
bool diagnosticsFinished = false;

// At most `limit` bytes of a (possibly endless) file.
std::string readBounded(const std::filesystem::path& path, size_t limit = diagnosticsFileLimit) {
    // Files under /proc report a size of zero, so the length can't be asked for beforehand: the
    // buffer starts at the full limit and shrinks to what was read. A file that can't be opened
    // gives an empty string.
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// Splitting by lines makes a body with or without a final newline come out the same: "(none)"
// under "Displays" gives "Displays:", then "    (none)", then a blank line. An empty body leaves
// just the title and the blank line.
std::string section(const std::string& title, const std::string& body) {
    std::string out = title + ":\n";
    std::istringstream lines(body);
    for (std::string line; std::getline(lines, line);) out += "    " + line + "\n";
    return out + "\n";
}

std::string processorText() {
    // The list repeats a block for each logical processor, so it gets 1 MiB instead of the default
    // bound. The count comes from lines starting with "processor", the name from the first "model
    // name" line, and a file without one gives "unknown".
    std::istringstream lines(readBounded("/proc/cpuinfo", 1 << 20));
    std::string model;
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("processor", 0) == 0) ++count;
        if (model.empty() && line.rfind("model name", 0) == 0) {
            if (auto colon = line.find(':'); colon != std::string::npos) model = line.substr(colon + 2);
        }
    }
    return "Processor Name: " + (model.empty() ? std::string("unknown") : model) +
           "\nNumber of Processors: " + std::to_string(count) + "\n";
}

std::string memoryText() {
    std::istringstream lines(readBounded("/proc/meminfo"));
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("MemTotal:", 0) == 0 || line.rfind("MemAvailable:", 0) == 0 || line.rfind("SwapTotal:", 0) == 0)
            out += line + "\n";
    }
    return out;
}

std::string soundText() {
    // The sound server's devices, through its own command-line client; bounded by a time-out.
    std::vector<std::string> environment = {"LANG=C", "PATH=/usr/bin:/bin"};
    // Passed on only when set: the client finds the user's sound server through these, and an
    // empty value could mean something else than an absent one.
    for (const char* name : {"XDG_RUNTIME_DIR", "PULSE_SERVER", "HOME"})
        if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    std::string out;
    for (const char* kind : {"sinks", "sources"}) {
        ToolProcessRequest request;
        request.program = "/usr/bin/pactl";
        request.arguments = {"list", "short", kind};
        request.environment = environment;
        request.workingFolder = "/";
        // The limit holds for each of the two runs, so a silent sound server costs about 6 seconds
        // in all. A failed run leaves a note in its place and the other kind is still asked.
        request.timeoutSeconds = diagnosticsToolSeconds;
        request.outputLimit = 64 << 10;
        auto result = runToolProcess(request);
        out += std::string(kind) + ":\n";
        if (result.status == 0) out += result.standardOutput;
        else out += result.timedOut ? "(no answer)\n" : "(not available)\n";
    }
    return out;
}

std::string networkText() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "(not available)\n";
    std::string out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // Entries may have no address at all, and others carry link-layer ones; both are skipped.
        // An interface with several addresses gets one line for each.
        if (!a->ifa_addr || (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6)) continue;
        char host[NI_MAXHOST] = {};
        const socklen_t length = a->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        // The length must match the address family, and the numeric flag keeps this from asking a
        // name server, which could block.
        if (getnameinfo(a->ifa_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) continue;
        out += std::string(a->ifa_name) + ": " + (a->ifa_addr->sa_family == AF_INET ? "IPv4 " : "IPv6 ") + host +
               ((a->ifa_flags & IFF_UP) ? " up" : " down") + "\n";
    }
    freeifaddrs(list);
    return out;
}

}  // namespace

std::string collectSystemInformation(const std::vector<ScreenSummary>& screens) {
    std::string text;
    utsname u{};
    if (uname(&u) == 0) {
        text += section("Software", std::string("Kernel: ") + u.sysname + " " + u.release + "\nKernel Version: " +
                                        u.version + "\nMachine: " + u.machine + "\nHost Name: " + u.nodename);
    }
    text += section("Distribution", readBounded("/etc/os-release", 64 << 10));
    text += section("Hardware", processorText() + memoryText());
    text += section("Audio", soundText());
    std::string displays;
    for (const auto& s : screens) {
        // For a nameless 2560 by 1440 screen the line reads "Screen: 2560 x 1440, scale 1.5, 60
        // Hz, depth 24".
        char line[256];
        platform::cSnprintf(line, sizeof line, "%s: %.0f x %.0f, scale %.2g, %.0f Hz, depth %d\n",
                      s.name.empty() ? "Screen" : s.name.c_str(), s.width, s.height, s.scale, s.refreshRate, s.depth);
        displays += line;
    }
    text += section("Displays", displays.empty() ? "(none)" : displays);
    text += section("Network", networkText());
    // The first screen's depth stands for the whole window system; without screens it is 24, the
    // same default as in ScreenSummary.
    const int depth = screens.empty() ? 24 : screens.front().depth;
    return text + "\nwindow.depthlimit.bpp=" + std::to_string(depth);
}

void startSystemInformationCollection() {
    std::vector<ScreenSummary> screens;
    for (const auto& s : platform::Screen::screens()) {
        if (!s) continue;
        // Filled by position: the first four values are all doubles, so a changed order in
        // ScreenSummary would compile and mix them up silently.
        screens.push_back({s->frame.width(), s->frame.height(), s->backingScaleFactor, s->maximumFramesPerSecond,
                           s->depth, s->localizedName});
    }
    {
        // Test and set happen under one lock, so two calls can't both start a worker.
        std::lock_guard lock(diagnosticsMutex);
        if (diagnosticsStarted) return;
        diagnosticsStarted = true;
    }
    std::thread([screens = std::move(screens)] {
        // Done before taking the lock, since it can last seconds and systemInformation() would
        // wait for it.
        std::string text = collectSystemInformation(screens);
        std::lock_guard lock(diagnosticsMutex);
        diagnosticsText = std::move(text);  // published whole
        diagnosticsFinished = true;
        diagnosticsDone.notify_all();
    }).detach();
}

std::string systemInformation() {
    std::lock_guard lock(diagnosticsMutex);
    return diagnosticsText;
}

bool waitForSystemInformation(double seconds) {
    std::unique_lock lock(diagnosticsMutex);
    // The predicate covers a collection that ended before the wait began as well as spurious
    // wake-ups. False means that the time ran out, which is also the result when nothing was
    // started.
    return diagnosticsDone.wait_for(lock, std::chrono::duration<double>(seconds), [] { return diagnosticsFinished; });
}

std::string codeSigningDescription(const std::string& bundleIdentifier, const std::filesystem::path& executable) {
    // The program's hash, read in pieces (the file is never held whole).
    std::string hash = "-";
    if (std::ifstream in(executable, std::ios::binary); in) {
        platform::Hasher digest(platform::DigestAlgorithm::sha256);
        std::vector<char> buffer(1 << 16);
        // The last piece is usually short: read() then fails, yet gcount() is above zero and the
        // bytes still count. A file of 100000 bytes gives pieces of 65536 and 34464, then a read
        // of 0 that ends the loop. An unreadable file keeps "-" as its hash.
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
            digest.update(std::string_view(buffer.data(), static_cast<size_t>(in.gcount())));
        auto bytes = digest.finish();
        hash = platform::hexString(std::span<const uint8_t>(bytes.data(), bytes.size()));
    }
    char lines[512];
    platform::cSnprintf(lines, sizeof lines,
                  "identifier: %s\nteamIdentifier: -\nauthority: -\nsource: unsigned\nflags: 0x%08x\nstatus: 0x%08x\n"
                  "cdhash: %s\nvalidityStatus: %d",
                  bundleIdentifier.empty() ? "-" : bundleIdentifier.c_str(), 0u, 0u, hash.c_str(),
                  unsignedCodeValidityStatus);
    return lines;
}

}  // namespace tavren
