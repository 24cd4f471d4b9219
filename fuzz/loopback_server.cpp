#include "fuzz/loopback_server.h"

#include <linux/tcp.h>  // the kernel's tcp_info, with its byte counts
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "fuzz/fuzz_support.h"
#include "platform/clock.h"
#include "platform/socket_wait.h"
#include "tests/net/loopback.h"

namespace {

struct server_block {
    int listener = -1;
    int peer = -1;
    int client = -1;  // the client's socket, as its waits name it
    int facing = 0;   // the client's socket is the other end of this connection
    const uint8_t* greeting = nullptr;
    size_t greeting_length = 0;
    int accepted = 0;  // one connection per expectation
    int greeted = 0;
    long received = 0;
    unsigned long long sent = 0;  // over this connection
    int fell_short = 0;           // a send found the client's buffers full
};

server_block server;

// What the kernel does on loopback (the handshake, handing bytes over, the
// end of a connection) is soon done, but later under load; each wait for it
// ends as soon as it is done, and gives up only after this long.
const int patience_ms = 10000;

void pause_a_millisecond() { poll(nullptr, 0, 1); }

void take_connection() {
    if (server.accepted || server.listener < 0) return;
    // Called only while the client connects, or has: it is on its way.
    pollfd entry = {server.listener, POLLIN, 0};
    if (poll(&entry, 1, patience_ms) != 1) return;
    server.peer = accept4(server.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    server.accepted = server.peer >= 0;
    // Small writes go out at once rather than waiting for the client's ACK.
    int on = 1;
    if (server.accepted) setsockopt(server.peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The client's socket is the other end of the server's connection. Once it
// is, it stays so until the client closes it (the client opens no other).
int client_is_there() {
    return server.peer >= 0 && server.client >= 0 && ends_of_one_connection(server.peer, server.client);
}

// Bytes the client's socket has taken in over the connection, read or not.
long long client_took_in() {
    tcp_info info = {};
    socklen_t size = sizeof info;
    if (getsockopt(server.client, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return -1;
    return (long long)info.tcpi_bytes_received;
}

// Until every byte the server sent lies in the client's socket. Counted
// over the whole connection, so what the client has read does not matter.
void until_client_has_all() {
    if (server.fell_short || !server.facing) return;
    for (int waited = 0; waited < patience_ms; waited++) {
        long long took = client_took_in();
        if (took < 0 || (unsigned long long)took >= server.sent) return;
        pause_a_millisecond();
    }
}

// Until the client's socket has seen the connection end (or the client has
// let go of it).
void until_client_sees_the_end() {
    for (int waited = 0; waited < patience_ms; waited++) {
        pollfd entry = {server.client, POLLRDHUP, 0};
        int ready = poll(&entry, 1, 0);
        if (ready < 0 || (ready == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)))) return;
        pause_a_millisecond();
    }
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
    int port = 0;
    server.listener = listen_on_loopback(&port, 16);
    fuzz_check(server.listener >= 0, "listening socket");
    return port;
}

void loopback_expect(const uint8_t* greeting, size_t length) {
    loopback_close(1);
    server.greeting = greeting;
    server.greeting_length = length;
    server.accepted = 0;
    server.greeted = 0;
    server.received = 0;
    server.sent = 0;
    server.fell_short = 0;
    server.facing = 0;
}

void loopback_send(const uint8_t* bytes, size_t length) {
    take_connection();
    if (server.peer < 0) return;
    while (length > 0) {
        ssize_t n = send(server.peer, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) {
            // The client's buffer is full or it is gone: what is left is lost,
            // as on a line whose far end stopped reading.
            server.fell_short = 1;
            drain();
            return;
        }
        server.sent += (unsigned long long)n;
        bytes += n;
        length -= (size_t)n;
    }
    // So that what the client sees next does not depend on when the kernel
    // gets round to handing the bytes over.
    until_client_has_all();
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
    if (server.facing) until_client_sees_the_end();
    server.facing = 0;
}

long loopback_received() {
    // The client has let go of its end by now: once its end has come in,
    // so has everything it sent before.
    for (int waited = 0; server.peer >= 0 && waited < patience_ms; waited++) {
        uint8_t chunk[4096];
        ssize_t n = recv(server.peer, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            server.received += n;
            waited--;
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
        pause_a_millisecond();
    }
    return server.received;
}

int platform_wait_socket(int fd, int for_writing, int32_t deadline_ms) {
    server.client = fd;
    take_connection();
    if (!server.facing) server.facing = client_is_there();
    drain();
    if (!for_writing && !server.greeted) {
        server.greeted = 1;
        loopback_send(server.greeting, server.greeting_length);
    }
    pollfd entry = {fd, (short)(for_writing ? POLLOUT : POLLIN), 0};
    // Room to write comes back once the kernel has moved on the bytes that
    // the server's reading made room for; the server never stops reading.
    for (int waited = 0; for_writing && waited < patience_ms && poll(&entry, 1, 0) != 1; waited++) {
        pause_a_millisecond();
        drain();
    }
    if (poll(&entry, 1, 0) == 1) return 1;
    // Everything the server has to say is said: only time can pass.
    platform_sleep_until(deadline_ms);
    return 0;
}

// The port's other wait, for the host tty and its carrier events; the
// targets here open no tty.
int platform_wait_socket_or_event(int fd, int, int32_t deadline_ms) { return platform_wait_socket(fd, 0, deadline_ms); }
