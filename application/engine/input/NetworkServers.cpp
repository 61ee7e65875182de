#include "application/engine/input/NetworkServers.h"

#include <mutex>

namespace tavren {

namespace {
std::mutex sharedMutex;
std::shared_ptr<NetworkServers>& sharedStorage() {
    static std::shared_ptr<NetworkServers> servers;
    return servers;
}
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

}  // namespace tavren
