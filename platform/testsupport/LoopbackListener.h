#pragma once
// The listening socket of the loopback servers the tests and benches start: TCP on 127.0.0.1 at a port the system
// chooses. Header only, so programs that do not link the test support library (the benches) can use it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

// The listening socket (written port in *port), or -1 when the system refuses.
inline int listenOnLoopback(int backlog, int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    if (port) *port = ntohs(address.sin_port);
    return fd;
}

}  // namespace testsupport
