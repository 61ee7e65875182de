/*
 * Checks how resolveAdvertisedHost() chooses between the addresses of the network interfaces and
 * the machine's ".local" name. A fake provider holds the service order, the addresses and the host
 * name as plain fields, and address() builds its entries from text. A table covers the choice
 * among addresses, then one fake is changed step by step to reach the fall-backs. The last check
 * asks the real machine, so it accepts whatever answer that machine can give.
 */
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "application/airplay/session/AirPlayAdvertisedHost.h"

namespace tavren {
namespace {

// By default the listing succeeds but is empty, and the host has a name. An empty optional in
// `addresses` means that the listing itself failed, which is a different case from an empty list.
struct FakeInterfaces : NetworkInterfaceProvider {
    std::vector<std::string> order;
    std::optional<std::vector<NetworkInterfaceAddress>> addresses = std::vector<NetworkInterfaceAddress>{};
    std::optional<std::string> hostName = "studio";
    std::vector<std::string> serviceOrderInterfaceNames() const override { return order; }
    std::optional<std::vector<NetworkInterfaceAddress>> interfaceAddresses() const override { return addresses; }
    std::optional<std::string> localHostName() const override { return hostName; }
};

// Sets up, running and multicast, so an entry is usable unless its address, its kind or a later
// change to a flag rules it out.
NetworkInterfaceAddress address(std::string name, const std::string& text, bool pointToPoint = false,
                                bool loopback = false) {
    NetworkInterfaceAddress a;
    a.name = std::move(name);
    a.up = a.running = a.multicast = true;
    a.pointToPoint = pointToPoint;
    a.loopback = loopback;
    uint8_t bytes[16];
    // inet_pton returns 1 only when the text parses, so a failed IPv4 attempt falls through to
    // IPv6. The bytes are in network order, 4 or 16 of them.
    if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) {
        a.family = AF_INET;
        a.bytes.assign(bytes, bytes + 4);
    } else if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
        a.family = AF_INET6;
        a.bytes.assign(bytes, bytes + 16);
    }
    return a;
}

TEST(AirPlayAdvertisedHost, PicksTheFirstServiceWithAUsableAddress) {
    struct Case {
        std::string name;
        std::vector<std::string> order;
        std::vector<NetworkInterfaceAddress> addresses;
        std::optional<std::string> expected;
    };
    auto wired = std::vector<NetworkInterfaceAddress>{address("eth0", "2001:db8::5"), address("eth0", "192.168.1.5"),
                                                      address("wlan0", "10.0.0.7")};
    // The service order decides before the address family does: eth0 with only a link-local
    // address is passed over for wlan0, while within eth0 the IPv4 address wins although its IPv6
    // address is listed first. An interface missing from the order does not count, which leaves
    // "studio" plus ".local".
    const Case cases[] = {
        {"wired first, IPv4 before IPv6", {"eth0", "wlan0"}, wired, "192.168.1.5"},
        {"wireless first", {"wlan0", "eth0"}, wired, "10.0.0.7"},
        {"link-local only is skipped", {"eth0", "wlan0"}, {address("eth0", "fe80::1"), address("wlan0", "10.0.0.7")}, "10.0.0.7"},
        {"unique-local IPv6", {"eth0"}, {address("eth0", "fd00::9")}, "fd00::9"},
        {"tunnel and loopback never", {"tun0", "lo", "wlan0"},
         {address("tun0", "10.8.0.2", true), address("lo", "127.0.0.1", false, true), address("wlan0", "10.0.0.7")},
         "10.0.0.7"},
        {"not in the service order", {"wlan0"}, {address("eth0", "192.168.1.5")}, "studio.local"},
        {"first address per interface wins", {"eth0"}, {address("eth0", "192.168.1.5"), address("eth0", "192.168.1.6")},
         "192.168.1.5"},
    };
    for (const auto& c : cases) {
        FakeInterfaces f;
        f.order = c.order;
        f.addresses = c.addresses;
        EXPECT_EQ(resolveAdvertisedHost(f), c.expected) << c.name;
    }
    // An interface that is not running has no usable address, so the name is the answer; without a
    // name there is none. A failed listing still falls back to the name.
    FakeInterfaces down;
    down.order = {"eth0"};
    auto a = address("eth0", "192.168.1.5");
    a.running = false;
    down.addresses = std::vector<NetworkInterfaceAddress>{a};
    EXPECT_EQ(resolveAdvertisedHost(down), "studio.local");
    down.hostName.reset();
    EXPECT_EQ(resolveAdvertisedHost(down), std::nullopt);
    down.addresses.reset();
    down.hostName = "studio";
    EXPECT_EQ(resolveAdvertisedHost(down), "studio.local");
    // The real machine answers something (an address or its name) without failing.
    EXPECT_TRUE(resolveAdvertisedHost(systemNetworkInterfaces()).has_value() ||
                !systemNetworkInterfaces().localHostName());
}

}  // namespace
}  // namespace tavren
