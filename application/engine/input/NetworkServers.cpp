#include "application/engine/input/NetworkServers.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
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

namespace {
std::string base64(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 63];
    }
    if (i + 1 == bytes.size()) {
        const uint32_t n = uint8_t(bytes[i]) << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}
}  // namespace

std::optional<MediaOptions> NetworkServers::credentialOptions(const URL& internalURL) {
    if (internalURL.scheme() != scheme()) return std::nullopt;
    auto servers = shared();
    auto client = servers ? servers->serverClient(internalURL) : nullptr;
    if (!client) return std::nullopt;
    auto address = client->address(internalURL);
    if (!address || (address->scheme() != "http" && address->scheme() != "https")) return std::nullopt;
    auto credentials = client->userpassword(internalURL);
    if (!credentials || (!credentials->first && !credentials->second)) return std::nullopt;
    const std::string user = credentials->first.value_or(""), password = credentials->second.value_or("");
    // A user name with a colon cannot be told apart from the password in basic authentication.
    if (user.find(':') != std::string::npos) return std::nullopt;
    std::map<std::string, std::string> headers{{"Authorization", "Basic " + base64(user + ":" + password)}};
    return MediaOptions{{"http_headers", headers}};
}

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
