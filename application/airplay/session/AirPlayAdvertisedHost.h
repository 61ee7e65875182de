#pragma once
// The address a receiver on the local network would reach this computer at: a usable address of the first interface
// in service order that has one (IPv4 before IPv6; global or unique-local IPv6 only), else the local host name with
// ".local". The interfaces come from a provider, so the rules are tested on made-up machines. Service order on Linux:
// the interfaces of the default routes, lowest metric first.
#include <optional>
#include <string>
#include <vector>

namespace tavren {

struct NetworkInterfaceAddress {
    std::string name;            // "eth0"
    bool up = false, running = false, multicast = false, loopback = false, pointToPoint = false;
    int family = 0;              // AF_INET, AF_INET6, other
    std::vector<uint8_t> bytes;  // the raw address (4 or 16 bytes)
};

class NetworkInterfaceProvider {
public:
    virtual ~NetworkInterfaceProvider() = default;
    virtual std::vector<std::string> serviceOrderInterfaceNames() const = 0;
    // Nothing when the list cannot be read.
    virtual std::optional<std::vector<NetworkInterfaceAddress>> interfaceAddresses() const = 0;
    virtual std::optional<std::string> localHostName() const = 0;
};

// getifaddrs, /proc/net/route and the host name.
const NetworkInterfaceProvider& systemNetworkInterfaces();

std::optional<std::string> resolveAdvertisedHost(const NetworkInterfaceProvider& provider);

}  // namespace tavren
