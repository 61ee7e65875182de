#pragma once
// Collects the diagnostics lines of a test (without their time stamps) and waits for them.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "application/airplay/tests/support/AirPlayDiagnosticsTestAccess.h"

namespace tavren::testing {

class LogTap {
public:
    LogTap() {
        AirPlayDiagnosticsTestAccess::setLineTap([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            // "2025-01-31T13:25:03.123Z " is 25 characters; the line feed goes too.
            lines_.push_back(line.size() > 25 ? line.substr(25, line.size() - 26) : line);
            changed_.notify_all();
        });
    }
    ~LogTap() { AirPlayDiagnosticsTestAccess::setLineTap({}); }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Lines that begin with `prefix`.
    std::vector<std::string> linesStartingWith(const std::string& prefix) {
        std::vector<std::string> out;
        for (auto& l : lines())
            if (l.starts_with(prefix)) out.push_back(l);
        return out;
    }
    // Waits (generously) until `count` lines begin with `prefix`.
    bool waitFor(const std::string& prefix, size_t count = 1, double seconds = 30) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            size_t n = 0;
            for (auto& l : lines_) n += l.starts_with(prefix);
            return n >= count;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

}  // namespace tavren::testing
