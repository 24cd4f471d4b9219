#include "tests/net/loopback.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

int ends_of_one_connection(int a, int b) {
    // Each one's own address is the other's peer.
    sockaddr_in a_self = {}, a_peer = {}, b_self = {}, b_peer = {};
    socklen_t length = sizeof a_self;
    if (getsockname(a, (sockaddr*)&a_self, &length) != 0) return 0;
    length = sizeof a_peer;
    if (getpeername(a, (sockaddr*)&a_peer, &length) != 0) return 0;
    length = sizeof b_self;
    if (getsockname(b, (sockaddr*)&b_self, &length) != 0) return 0;
    length = sizeof b_peer;
    if (getpeername(b, (sockaddr*)&b_peer, &length) != 0) return 0;
    return a_self.sin_family == AF_INET && b_self.sin_family == AF_INET && b_self.sin_port == a_peer.sin_port &&
           b_self.sin_addr.s_addr == a_peer.sin_addr.s_addr && b_peer.sin_port == a_self.sin_port &&
           b_peer.sin_addr.s_addr == a_self.sin_addr.s_addr;
}

int other_end(int fd) {
    for (int candidate = 0; candidate < 1024; candidate++)
        if (candidate != fd && ends_of_one_connection(fd, candidate)) return candidate;
    return -1;
}

void send_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += (size_t)n;
    }
}

std::string read_until(int fd, const std::string& text, int* closed, int ms) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd entry = {fd, POLLIN, 0};
        int ready = poll(&entry, 1, (int)left.count());
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char chunk[4096];
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            if (closed) *closed = 1;
            break;
        }
        got.append(chunk, (size_t)n);
    }
    return got;
}
