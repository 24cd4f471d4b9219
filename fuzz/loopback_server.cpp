#include "fuzz/loopback_server.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "platform/clock.h"
#include "platform/socket_wait.h"

namespace {

struct server_block {
    int listener = -1;
    int peer = -1;
    const uint8_t* greeting = nullptr;
    size_t greeting_length = 0;
    int accepted = 0;  // one connection per expectation
    int greeted = 0;
    long received = 0;
};

server_block server;

void take_connection() {
    if (server.accepted || server.listener < 0) return;
    // The handshake is the kernel's, on loopback at once; a moment's grace.
    pollfd entry = {server.listener, POLLIN, 0};
    if (poll(&entry, 1, 100) != 1) return;
    server.peer = accept4(server.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    server.accepted = server.peer >= 0;
    // Small writes go out at once rather than waiting for the client's ACK.
    int on = 1;
    if (server.accepted) setsockopt(server.peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// What the client sent is read and counted, so its sends never stall.
void drain() {
    if (server.peer < 0) return;
    for (;;) {
        uint8_t chunk[4096];
        ssize_t n = recv(server.peer, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n <= 0) return;
        server.received += n;
    }
}

}  // namespace

int loopback_listen() {
    server.listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    fuzz_check(server.listener >= 0, "listening socket");
    int on = 1;
    setsockopt(server.listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    fuzz_check(bind(server.listener, (sockaddr*)&address, sizeof address) == 0, "bind");
    fuzz_check(listen(server.listener, 16) == 0, "listen");
    socklen_t size = sizeof address;
    getsockname(server.listener, (sockaddr*)&address, &size);
    return ntohs(address.sin_port);
}

void loopback_expect(const uint8_t* greeting, size_t length) {
    loopback_close(1);
    server.greeting = greeting;
    server.greeting_length = length;
    server.accepted = 0;
    server.greeted = 0;
    server.received = 0;
}

void loopback_send(const uint8_t* bytes, size_t length) {
    take_connection();
    if (server.peer < 0) return;
    while (length > 0) {
        ssize_t n = send(server.peer, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) {
            // The client's buffer is full or it is gone: what is left is lost,
            // as on a line whose far end stopped reading.
            drain();
            return;
        }
        bytes += n;
        length -= (size_t)n;
    }
    // Loopback hands the bytes over at once, nearly always: wait (a moment
    // at most) until the client's end has them, so that what the client
    // sees does not depend on the scheduler.
    for (int round = 0; round < 50; round++) {
        int unsent = 0;
        if (ioctl(server.peer, SIOCOUTQNSD, &unsent) != 0 || unsent == 0) return;
        pollfd none = {-1, 0, 0};
        poll(&none, 1, 1);
    }
}

void loopback_close(int abortive) {
    if (server.peer < 0) return;
    drain();
    if (abortive) {
        linger hard = {1, 0};
        setsockopt(server.peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    close(server.peer);
    server.peer = -1;
}

long loopback_received() {
    drain();
    return server.received;
}

int platform_wait_socket(int fd, int for_writing, int32_t deadline_ms) {
    take_connection();
    drain();
    if (!for_writing && !server.greeted) {
        server.greeted = 1;
        loopback_send(server.greeting, server.greeting_length);
    }
    pollfd entry = {fd, (short)(for_writing ? POLLOUT : POLLIN), 0};
    if (poll(&entry, 1, 0) == 1) return 1;
    // Everything the server has to say is said: only time can pass.
    platform_sleep_until(deadline_ms);
    return 0;
}
