#include "application/engine/input/NetworkServers.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace platform;

namespace tavren {

namespace {
std::mutex sharedMutex;
std::shared_ptr<NetworkServers>& sharedStorage() {
    static std::shared_ptr<NetworkServers> servers;
    return servers;
}
std::atomic<double>& timeLimitSlot() {
    static std::atomic<double> seconds{60.0};
    return seconds;
}

// What a waiting caller and a completion share; the completion may come after the caller has given up.
template <typename T>
struct Slot {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;

    void fill(T v) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            value = std::move(v);
        }
        changed.notify_all();
    }
    // Waits in real time: a server answers in wall-clock time whatever clock the rest of the process follows.
    std::optional<T> wait() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::duration<double>(NetworkServers::timeLimit()),
                         [this] { return value.has_value(); });
        return value;
    }
};
}  // namespace

const std::string& NetworkServers::scheme() {
    static const std::string value = "tavren-internal";
    return value;
}

std::shared_ptr<NetworkServers> NetworkServers::shared() {
    std::lock_guard<std::mutex> guard(sharedMutex);
    return sharedStorage();
}

void NetworkServers::setShared(std::shared_ptr<NetworkServers> servers) {
    std::lock_guard<std::mutex> guard(sharedMutex);
    sharedStorage() = std::move(servers);
}

double NetworkServers::timeLimit() { return timeLimitSlot().load(); }
void NetworkServers::setTimeLimit(double seconds) { timeLimitSlot().store(seconds > 0 ? seconds : 60.0); }

std::optional<std::vector<URL>> NetworkServers::listWaiting(const URL& folder) {
    auto slot = std::make_shared<Slot<std::optional<std::vector<URL>>>>();
    contentsOfDirectory(folder, [slot](std::optional<std::vector<URL>> entries) { slot->fill(std::move(entries)); });
    auto answer = slot->wait();
    if (!answer) return std::nullopt;
    return *answer;
}

bool NetworkServers::downloadWaiting(const URL& file, const std::filesystem::path& to) {
    auto slot = std::make_shared<Slot<bool>>();
    download(file, to, [slot](bool succeeded) { slot->fill(succeeded); });
    auto answer = slot->wait();
    return answer && *answer;
}

}  // namespace tavren
