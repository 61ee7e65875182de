#include "application/engine/playback/EngineLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <unistd.h>

#include "platform/coreaudio/CoreAudioTypes.h"

namespace tavren {

void engineLog(const std::string& line) {
    static std::mutex mutex;
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::lock_guard<std::mutex> lock(mutex);
    std::fprintf(stderr, "%s.%03lld Tavren[%d] %s\n", stamp, static_cast<long long>(millis), static_cast<int>(getpid()),
                 line.c_str());
}

void logAudioStatus(const char* function, int line, int32_t status) {
    engineLog(platform::formatAudioStatus(function, line, status));
}

}  // namespace tavren
