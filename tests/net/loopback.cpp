#include "tests/net/loopback.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons((uint16_t)port);
    return address;
}

}  // namespace

int listen_on_loopback(int* port, int backlog) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, (sockaddr*)&address, length) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, (sockaddr*)&address, &length) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

int hold_loopback_port(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, (sockaddr*)&address, length) != 0 || getsockname(fd, (sockaddr*)&address, &length) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

int connect_to_loopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(port);
    if (fd < 0 || connect(fd, (sockaddr*)&address, sizeof address) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

int wait_delivered(int fd) {
    for (int waited = 0; waited < 10000; waited++) {
        int unacknowledged = 0;
        if (ioctl(fd, SIOCOUTQ, &unacknowledged) != 0) return 0;
        if (unacknowledged == 0) return 1;
        poll(nullptr, 0, 1);
    }
    return 0;
}

int hang_up(int fd) {
    int seen = shutdown(fd, SHUT_WR) == 0 && wait_delivered(fd);
    close(fd);
    return seen;
}

int other_end(int fd) {
    // Its own address is our peer's, and its peer's is ours.
    sockaddr_in ours = {}, peer = {};
    socklen_t length = sizeof ours;
    if (getsockname(fd, (sockaddr*)&ours, &length) != 0) return -1;
    length = sizeof peer;
    if (getpeername(fd, (sockaddr*)&peer, &length) != 0) return -1;
    for (int candidate = 0; candidate < 1024; candidate++) {
        sockaddr_in its = {}, its_peer = {};
        length = sizeof its;
        if (candidate == fd || getsockname(candidate, (sockaddr*)&its, &length) != 0) continue;
        length = sizeof its_peer;
        if (getpeername(candidate, (sockaddr*)&its_peer, &length) != 0) continue;
        if (its.sin_family == AF_INET && its.sin_port == peer.sin_port && its.sin_addr.s_addr == peer.sin_addr.s_addr &&
            its_peer.sin_port == ours.sin_port && its_peer.sin_addr.s_addr == ours.sin_addr.s_addr)
            return candidate;
    }
    return -1;
}
