#include "application/media/player/ServerFiles.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/dispatch/Dispatch.h"
#include "server-framework/NetworkFileManager.h"

using namespace platform;

namespace tavren {

namespace {

std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<ServerFiles>& sharedSlot() {
    static std::shared_ptr<ServerFiles> files = std::make_shared<FarshoreServerFiles>();
    return files;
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
        changed.wait_for(lock, std::chrono::duration<double>(ServerFiles::timeLimit()), [this] { return value.has_value(); });
        return value;
    }
};

}  // namespace

std::shared_ptr<ServerFiles> ServerFiles::shared() {
    std::lock_guard<std::mutex> lock(sharedMutex());
    return sharedSlot();
}

void ServerFiles::setShared(std::shared_ptr<ServerFiles> files) {
    std::lock_guard<std::mutex> lock(sharedMutex());
    sharedSlot() = files ? std::move(files) : std::make_shared<FarshoreServerFiles>();
}

double ServerFiles::timeLimit() { return timeLimitSlot().load(); }
void ServerFiles::setTimeLimit(double seconds) { timeLimitSlot().store(seconds > 0 ? seconds : 60.0); }

std::optional<std::vector<URL>> ServerFiles::listWaiting(const URL& folder) {
    auto slot = std::make_shared<Slot<std::optional<std::vector<URL>>>>();
    contentsOfDirectory(folder, [slot](std::optional<std::vector<URL>> entries) { slot->fill(std::move(entries)); });
    auto answer = slot->wait();
    if (!answer) return std::nullopt;
    return *answer;
}

bool ServerFiles::downloadWaiting(const URL& file, const std::filesystem::path& to) {
    auto slot = std::make_shared<Slot<bool>>();
    download(file, to, [slot](bool succeeded) { slot->fill(succeeded); });
    auto answer = slot->wait();
    return answer && *answer;
}

bool FarshoreServerFiles::hasClient(const URL& url) {
    return farshore::NetworkFileManager::shared().serverClient(url) != nullptr;
}

void FarshoreServerFiles::contentsOfDirectory(const URL& folder, ListCompletion completion) {
    farshore::NetworkFileManager::shared().contentsOfDirectory(
        folder, [completion](std::optional<std::vector<URL>> urls, std::optional<farshore::FarshoreError>) {
            completion(std::move(urls));
        });
}

void FarshoreServerFiles::download(const URL& file, const std::filesystem::path& to, DownloadCompletion completion) {
    farshore::NetworkFileManager::shared().downloadFile(
        file, to, [completion](std::optional<farshore::FarshoreError> error) { completion(!error); });
}

}  // namespace tavren
