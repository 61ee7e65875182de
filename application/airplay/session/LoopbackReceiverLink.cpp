/*
 * Relays TCP connections from a listener on a free loopback port to the server of one URL. make()
 * resolves the server, opens the listener and starts the accept thread, which gives each
 * connection a thread of its own running carry(). through() and original() swap the origin at the
 * front of a URL, so callers can move between the two addresses. The descriptors and carrier
 * threads are shared under mutex_, and the destructor relies on a strict order: stop accepting,
 * shut the sockets down, join the carriers, then close the listener and the pipe.
 */
#include "application/airplay/session/LoopbackReceiverLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tavren {
namespace {

// send() may take only part of the buffer: if 40000 of 65536 bytes go out, the loop comes round
// for the other 25536. MSG_NOSIGNAL turns a closed peer into an error return, where SIGPIPE would
// by default end the process.
bool sendAll(int fd, const unsigned char* bytes, size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Whether a URL's host names this machine by its own name: what the server advertises when no interface of the
// default routes has an address (its name with ".local"). The stand-in lives on this machine, so it reaches that
// host on the loopback rather than asking a name service that may know nothing of it.
bool namesThisMachine(const std::string& host) {
    // One byte longer than the size passed on and zeroed, so a name cut to fit still ends in a
    // null.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return false;
    std::string own(name);
    // Only the first label counts: on a machine called "studio.lan", both "studio" and
    // "studio.local" match.
    if (auto dot = own.find('.'); dot != std::string::npos) own = own.substr(0, dot);
    auto lower = [](std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    };
    const std::string wanted = lower(host);
    own = lower(own);
    return wanted == own || wanted == own + ".local";
}

}  // namespace

std::shared_ptr<LoopbackReceiverLink> LoopbackReceiverLink::make(const std::string& url) {
    constexpr std::string_view scheme = "http://";
    if (!url.starts_with(scheme)) return nullptr;
    size_t end = url.find_first_of("/?#", scheme.size());
    std::string authority = url.substr(scheme.size(), end == std::string::npos ? std::string::npos : end - scheme.size());
    // A leading bracket marks an IPv6 literal and '@' marks user information; neither is handled
    // by the split below.
    if (authority.empty() || authority.front() == '[' || authority.find('@') != std::string::npos) return nullptr;
    std::string host = authority, port = "80";
    if (size_t colon = authority.rfind(':'); colon != std::string::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    addrinfo hints{};
    // IPv4 only, because target_ holds exactly four address bytes.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string reached = namesThisMachine(host) ? std::string("127.0.0.1") : host;
    if (host.empty() || ::getaddrinfo(reached.c_str(), port.c_str(), &hints, &found) != 0 || !found) return nullptr;
    // The constructor is private, so std::make_shared can't reach it. From here on an early return
    // destroys the link, and its destructor closes whatever was already opened.
    auto link = std::shared_ptr<LoopbackReceiverLink>(new LoopbackReceiverLink());
    auto* address = reinterpret_cast<sockaddr_in*>(found->ai_addr);
    auto* raw = reinterpret_cast<const unsigned char*>(&address->sin_addr);
    // Copied before the result list is freed. The address stays in network order, while the port
    // is kept in host order and converted back in carry().
    link->target_.assign(raw, raw + 4);
    link->targetPort_ = ntohs(address->sin_port);
    ::freeaddrinfo(found);
    // Kept as the URL spelled it, without adding a default ":80", because through() compares it as
    // text.
    link->origin_ = url.substr(0, scheme.size() + authority.size());

    link->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (link->listener_ < 0) return nullptr;
    // The port is left at 0, so the system picks a free one and getsockname() reads it back for
    // linkOrigin_.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (::bind(link->listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(link->listener_, 64) != 0 ||
        ::getsockname(link->listener_, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        ::pipe2(link->wake_, O_CLOEXEC) != 0)
        return nullptr;
    link->linkOrigin_ = "http://127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    // Started last, since the loop uses the listener and the pipe at once. It captures a plain
    // pointer: a shared_ptr would keep the link alive from its own thread, and the destructor that
    // stops that thread would never run.
    link->acceptThread_ = std::thread([l = link.get()] { l->acceptLoop(); });
    return link;
}

LoopbackReceiverLink::~LoopbackReceiverLink() {
    stopping_ = true;
    // The accept loop polls without a time-out, so setting the flag alone would not wake it.
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    // Joined first, so that no carrier can be added after the list is taken below.
    if (acceptThread_.joinable()) acceptThread_.join();
    std::vector<Carrier> carriers;
    {
        std::lock_guard lock(mutex_);
        // Shut down but not closed: this ends a blocked read or write, while each carrier still
        // closes its own descriptors.
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        carriers.swap(carriers_);
    }
    // Joined without the lock, because carry() takes mutex_ before it ends and would otherwise
    // deadlock with this thread.
    for (auto& c : carriers) c.thread.join();
    for (int fd : {listener_, wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
}

std::string LoopbackReceiverLink::through(const std::string& url) const {
    return url.starts_with(origin_) ? linkOrigin_ + url.substr(origin_.size()) : url;
}

std::string LoopbackReceiverLink::original(const std::string& url) const {
    return url.starts_with(linkOrigin_) ? origin_ + url.substr(linkOrigin_.size()) : url;
}

void LoopbackReceiverLink::acceptLoop() {
    while (!stopping_) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (stopping_ || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::lock_guard lock(mutex_);
        // Carriers that finished are joined here, so a long film leaves no finished threads behind.
        for (auto it = carriers_.begin(); it != carriers_.end();) {
            // The flag is set after carry() has returned and released mutex_, so joining under the
            // lock can't deadlock.
            if (*it->done) {
                it->thread.join();
                it = carriers_.erase(it);
            } else {
                ++it;
            }
        }
        // Listed before its thread starts, so the destructor can reach the socket from the
        // beginning.
        open_.push_back(client);
        // Shared by the thread and its Carrier, since the vector may move or erase the Carrier
        // while the thread runs.
        auto done = std::make_shared<std::atomic<bool>>(false);
        carriers_.push_back({std::thread([this, client, done] {
                                 carry(client);
                                 *done = true;
                             }),
                             done});
    }
}

void LoopbackReceiverLink::carry(int client) {
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    {
        std::lock_guard lock(mutex_);
        if (server >= 0) open_.push_back(server);
        // The destructor may have gone through open_ before this socket was listed, so the flag is
        // checked again under the same lock.
        if (stopping_ && server >= 0) ::shutdown(server, SHUT_RDWR);
    }
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, loopbackReceiverDeviceAddress, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(targetPort_);
    std::memcpy(&to.sin_addr, target_.data(), 4);
    // Binding before connecting fixes the source address the server sees; the port stays 0 for the
    // system to choose. If any step fails, the loop is skipped and the cleanup at the end still
    // runs.
    bool connected = server >= 0 && ::bind(server, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                     ::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    // Each direction runs until its sender finishes; the receiving end is then told so by a half-close.
    bool clientOpen = connected, serverOpen = connected;
    unsigned char buffer[65536];
    while ((clientOpen || serverOpen) && !stopping_) {
        pollfd fds[2] = {{client, static_cast<short>(clientOpen ? POLLIN : 0), 0},
                         {server, static_cast<short>(serverOpen ? POLLIN : 0), 0}};
        // The time-out lets an idle connection notice stopping_ within about 250 ms.
        if (::poll(fds, 2, 250) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        bool failed = false;
        for (int side = 0; side < 2 && !failed; ++side) {
            // A hang-up or error is also answered with a read, so bytes still queued are passed on
            // before recv() reports the end.
            if (!(side == 0 ? clientOpen : serverOpen) || !(fds[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            int from = side == 0 ? client : server, onto = side == 0 ? server : client;
            ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                failed = !sendAll(onto, buffer, static_cast<size_t>(n));
                continue;
            }
            // A read of 0 closes just this direction and the other goes on; a read error ends
            // both.
            if (n < 0) failed = true;
            ::shutdown(onto, SHUT_WR);
            (side == 0 ? clientOpen : serverOpen) = false;
        }
        if (failed) break;
    }
    // Unlisting and closing happen under one lock, so the destructor can't shut down a descriptor
    // number already closed and reused elsewhere.
    std::lock_guard lock(mutex_);
    for (int fd : {client, server}) {
        if (fd < 0) continue;
        open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
        ::close(fd);
    }
}

}  // namespace tavren
