/*
 * Reads the default routes, the interface list and the host name from Linux and chooses one host
 * text from them. The choice goes through the provider interface alone, so it makes no system
 * calls of its own beyond turning address bytes into text. It first fetches the interface order
 * and a name to fall back on, then keeps at most one IPv4 and one IPv6 text per interface, and at
 * last walks the order until an interface has one. When the order is empty or the addresses can't
 * be read, the name is what remains.
 */
#include "application/airplay/session/AirPlayAdvertisedHost.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace tavren {
namespace {

class SystemInterfaces : public NetworkInterfaceProvider {
public:
    std::vector<std::string> serviceOrderInterfaceNames() const override {
        // Default routes (destination 0.0.0.0) ordered by metric; each interface once, in that order.
        std::ifstream routes("/proc/net/route");
        std::string line;
        std::getline(routes, line);  // header
        std::vector<std::pair<long, std::string>> defaults;
        while (std::getline(routes, line)) {
            std::istringstream in(line);
            std::string name, destination, gateway, flags, refcnt, use, metric;
            // Only the first seven columns matter, and a shorter row is skipped. If the file can't
            // be opened, no row is read and the order comes back empty.
            if (!(in >> name >> destination >> gateway >> flags >> refcnt >> use >> metric)) continue;
            if (destination != "00000000") continue;
            defaults.emplace_back(std::strtol(metric.c_str(), nullptr, 10), name);
        }
        // The sort is stable, so routes with equal metrics keep the order of the kernel's table.
        // Rows of wlan0 at 600 and eth0 at 100 give eth0, then wlan0.
        std::stable_sort(defaults.begin(), defaults.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::string> names;
        for (const auto& [metric, name] : defaults)
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        return names;
    }
    std::optional<std::vector<NetworkInterfaceAddress>> interfaceAddresses() const override {
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) return std::nullopt;
        std::vector<NetworkInterfaceAddress> out;
        for (ifaddrs* a = list; a; a = a->ifa_next) {
            NetworkInterfaceAddress entry;
            entry.name = a->ifa_name ? a->ifa_name : "";
            entry.up = a->ifa_flags & IFF_UP;
            entry.running = a->ifa_flags & IFF_RUNNING;
            entry.multicast = a->ifa_flags & IFF_MULTICAST;
            entry.loopback = a->ifa_flags & IFF_LOOPBACK;
            entry.pointToPoint = a->ifa_flags & IFF_POINTOPOINT;
            // An interface can be listed without an address. Its entry then keeps family 0 and no
            // bytes, and resolveAdvertisedHost skips it for the empty bytes.
            if (a->ifa_addr) {
                entry.family = a->ifa_addr->sa_family;
                if (entry.family == AF_INET) {
                    auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
                    // The address is stored in network order, so bytes[0] is the leading octet,
                    // which the IPv6 range test relies on.
                    auto* p = reinterpret_cast<const uint8_t*>(&in->sin_addr);
                    entry.bytes.assign(p, p + 4);
                } else if (entry.family == AF_INET6) {
                    auto* in = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
                    auto* p = reinterpret_cast<const uint8_t*>(&in->sin6_addr);
                    entry.bytes.assign(p, p + 16);
                }
            }
            out.push_back(std::move(entry));
        }
        ::freeifaddrs(list);
        return out;
    }
    std::optional<std::string> localHostName() const override {
        // One byte less than the buffer is offered, so the text stays zero-terminated even when a
        // long name is cut.
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return std::nullopt;
        std::string host(name);
        // Only the first label is kept because the caller appends ".local": "studio.lan" becomes
        // "studio" and then "studio.local".
        if (auto dot = host.find('.'); dot != std::string::npos) host = host.substr(0, dot);
        return host;
    }
};

std::optional<std::string> numericText(const NetworkInterfaceAddress& a) {
    char text[INET6_ADDRSTRLEN] = {};
    // The size is checked with the family, since inet_ntop reads 4 or 16 bytes without knowing how
    // many the vector holds.
    if (a.family == AF_INET && a.bytes.size() == 4 && ::inet_ntop(AF_INET, a.bytes.data(), text, sizeof text))
        return std::string(text);
    if (a.family == AF_INET6 && a.bytes.size() == 16 && ::inet_ntop(AF_INET6, a.bytes.data(), text, sizeof text))
        return std::string(text);
    return std::nullopt;
}

}  // namespace

const NetworkInterfaceProvider& systemNetworkInterfaces() {
    static const SystemInterfaces provider;
    return provider;
}

std::optional<std::string> resolveAdvertisedHost(const NetworkInterfaceProvider& provider) {
    auto order = provider.serviceOrderInterfaceNames();
    std::optional<std::string> fallback;
    if (auto name = provider.localHostName(); name && !name->empty()) fallback = *name + ".local";
    auto addresses = provider.interfaceAddresses();
    if (!addresses || addresses->empty()) return fallback;
    std::map<std::string, std::string> v4, v6;
    for (const auto& a : *addresses) {
        if (!a.up || !a.running || !a.multicast || a.loopback || a.pointToPoint) continue;
        if (a.bytes.empty() || std::find(order.begin(), order.end(), a.name) == order.end()) continue;
        if (a.family == AF_INET6) {
            // The first mask keeps the top three bits, so 0x20 to 0x3F pass as global (2000::/3);
            // the second accepts 0xFC and 0xFD (fc00::/7). A link-local fe80:: address gives 0xE0
            // and 0xFE and is skipped, as it means nothing without an interface scope.
            bool global = (a.bytes[0] & 0xE0) == 0x20, uniqueLocal = (a.bytes[0] & 0xFE) == 0xFC;
            if (!global && !uniqueLocal) continue;
        } else if (a.family != AF_INET) {
            continue;
        }
        auto text = numericText(a);
        if (!text) continue;
        auto& slot = a.family == AF_INET ? v4 : v6;
        slot.emplace(a.name, *text);  // the first address of each kind per interface wins
    }
    // The order of interfaces outranks the address family: a first interface with only IPv6 wins
    // over a second one with IPv4.
    for (const auto& name : order) {
        if (auto it = v4.find(name); it != v4.end()) return it->second;
        if (auto it = v6.find(name); it != v6.end()) return it->second;
    }
    return fallback;
}

}  // namespace tavren
