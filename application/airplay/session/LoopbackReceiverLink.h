#pragma once
// The loopback receiver's own address on this machine. A device elsewhere on the network reaches a presentation from
// an address of its own, so the server counts its requests as remote; the stand-in does the same from 127.0.0.2 (on
// the loopback, but neither 127.0.0.1 nor an address the server advertises). A link listens on 127.0.0.1 and carries
// each connection made to it on to the presentation's server from that address, bytes unchanged in both directions,
// each end's half-close passed on.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavren {

inline constexpr const char* loopbackReceiverDeviceAddress = "127.0.0.2";

class LoopbackReceiverLink {
public:
    // A link to the origin of an "http://" URL whose host is an IPv4 address or a name with one; nothing for any
    // other URL (an IPv6 host is reached directly).
    static std::shared_ptr<LoopbackReceiverLink> make(const std::string& url);
    ~LoopbackReceiverLink();
    LoopbackReceiverLink(const LoopbackReceiverLink&) = delete;
    LoopbackReceiverLink& operator=(const LoopbackReceiverLink&) = delete;

    // The URL as reached through the link, and a URL of the link written with the server's own origin again.
    std::string through(const std::string& url) const;
    std::string original(const std::string& url) const;

private:
    LoopbackReceiverLink() = default;
    void acceptLoop();
    void carry(int client);

    std::string origin_;      // "http://host:port", as the URL wrote it
    std::string linkOrigin_;  // "http://127.0.0.1:<port of the link>"
    std::vector<unsigned char> target_;  // the server's IPv4 address, network order
    uint16_t targetPort_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    std::mutex mutex_;  // the carrying threads and their descriptors
    struct Carrier {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Carrier> carriers_;
    std::vector<int> open_;
};

}  // namespace tavren
