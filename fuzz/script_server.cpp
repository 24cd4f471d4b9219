#include "fuzz/script_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "platform/clock.h"
#include "platform/socket_wait.h"

const char script_server_address[] = "rfc2217://127.0.0.1:2217";

namespace {

const uint16_t server_port = 2217;
// The client's socket takes in this much before more is lost, and holds
// this much of its own sending before a send must wait for the server to
// read: small enough that a burst of writes waits.
const size_t inbound_capacity = 1 << 16;
const size_t outbound_capacity = 4096;

struct connection_block {
    int expecting;  // the client's next socket() is this connection
    int fd;         // the client's socket, a real descriptor; -1 once closed
    int connected;
    const uint8_t* greeting;
    size_t greeting_length;
    int greeted;

    // Toward the client: what it has not read yet.
    uint8_t inbound[inbound_capacity];
    size_t inbound_at, inbound_end;
    int server_closed;
    int reset;  // the server's close was abortive and the client has not seen it yet

    // From the client: what the server has not read yet, and what it has.
    size_t outbound;
    long received;
    int client_shut;  // the client shut down its sending, or closed
};

connection_block wire;

int is_client(int fd) { return fd >= 0 && fd == wire.fd; }

// What the client sent is read and counted, so its sends never stall.
void drain() {
    wire.received += (long)wire.outbound;
    wire.outbound = 0;
}

}  // namespace

extern "C" {

int __real_socket(int domain, int type, int protocol);
int __real_connect(int fd, const sockaddr* address, socklen_t length);
ssize_t __real_send(int fd, const void* bytes, size_t length, int flags);
ssize_t __real_recv(int fd, void* bytes, size_t length, int flags);
int __real_shutdown(int fd, int how);
int __real_getsockopt(int fd, int level, int name, void* value, socklen_t* length);
int __real_setsockopt(int fd, int level, int name, const void* value, socklen_t length);
int __real_close(int fd);

int __wrap_socket(int domain, int type, int protocol) {
    if (!wire.expecting) return __real_socket(domain, type, protocol);
    fuzz_check(domain == AF_INET && (type & 0xF) == SOCK_STREAM, "a TCP socket for 127.0.0.1");
    fuzz_check((type & SOCK_NONBLOCK) != 0, "the socket never blocks");
    wire.expecting = 0;
    wire.fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    fuzz_check(wire.fd >= 0, "a descriptor for the client's socket");
    return wire.fd;
}

int __wrap_connect(int fd, const sockaddr* address, socklen_t length) {
    if (!is_client(fd)) return __real_connect(fd, address, length);
    const sockaddr_in* to = (const sockaddr_in*)address;
    fuzz_check(length == sizeof(sockaddr_in) && to->sin_family == AF_INET &&
                   to->sin_addr.s_addr == htonl(INADDR_LOOPBACK) && to->sin_port == htons(server_port),
               "connects to the address it was given");
    fuzz_check(!wire.connected, "connects once");
    wire.connected = 1;
    // As a non-blocking connect over TCP usually goes: under way, and done
    // by the time the client waits to write.
    errno = EINPROGRESS;
    return -1;
}

ssize_t __wrap_send(int fd, const void* bytes, size_t length, int flags) {
    if (!is_client(fd)) return __real_send(fd, bytes, length, flags);
    fuzz_check(wire.connected && !wire.client_shut, "sends only while connected");
    fuzz_check((flags & MSG_NOSIGNAL) != 0, "a send never raises SIGPIPE");
    if (wire.server_closed) {
        errno = wire.reset ? ECONNRESET : EPIPE;
        wire.reset = 0;
        return -1;
    }
    size_t room = outbound_capacity - wire.outbound;
    if (room == 0) {
        errno = EAGAIN;
        return -1;
    }
    size_t taken = length < room ? length : room;
    wire.outbound += taken;
    return (ssize_t)taken;
}

ssize_t __wrap_recv(int fd, void* bytes, size_t length, int flags) {
    if (!is_client(fd)) return __real_recv(fd, bytes, length, flags);
    fuzz_check(wire.connected, "reads only once connected");
    if (wire.reset) {
        wire.reset = 0;
        errno = ECONNRESET;
        return -1;
    }
    size_t waiting = wire.inbound_end - wire.inbound_at;
    if (waiting == 0) {
        if (wire.server_closed) return 0;
        errno = EAGAIN;
        return -1;
    }
    size_t n = length < waiting ? length : waiting;
    std::memcpy(bytes, wire.inbound + wire.inbound_at, n);
    wire.inbound_at += n;
    if (wire.inbound_at == wire.inbound_end) wire.inbound_at = wire.inbound_end = 0;
    return (ssize_t)n;
}

int __wrap_shutdown(int fd, int how) {
    if (!is_client(fd)) return __real_shutdown(fd, how);
    fuzz_check(how == SHUT_WR, "the client only ever shuts down its sending");
    wire.client_shut = 1;
    return 0;
}

int __wrap_getsockopt(int fd, int level, int name, void* value, socklen_t* length) {
    if (!is_client(fd)) return __real_getsockopt(fd, level, name, value, length);
    fuzz_check(level == SOL_SOCKET && name == SO_ERROR && *length >= sizeof(int), "asks only for the socket's error");
    *(int*)value = 0;
    *length = sizeof(int);
    return 0;
}

int __wrap_setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
    if (!is_client(fd)) return __real_setsockopt(fd, level, name, value, length);
    fuzz_check(level == IPPROTO_TCP && name == TCP_NODELAY, "sets only TCP_NODELAY");
    return 0;
}

int __wrap_close(int fd) {
    if (is_client(fd)) {
        wire.client_shut = 1;
        wire.fd = -1;
    }
    return __real_close(fd);
}

}  // extern "C"

void script_server_expect(const uint8_t* greeting, size_t length) {
    script_server_close(1);
    wire.expecting = 1;
    wire.fd = -1;
    wire.connected = 0;
    wire.greeting = greeting;
    wire.greeting_length = length;
    wire.greeted = 0;
    wire.inbound_at = wire.inbound_end = 0;
    wire.server_closed = 0;
    wire.reset = 0;
    wire.outbound = 0;
    wire.received = 0;
    wire.client_shut = 0;
}

void script_server_send(const uint8_t* bytes, size_t length) {
    if (length == 0 || !wire.connected || wire.server_closed || wire.fd < 0) return;
    if (wire.inbound_end + length > inbound_capacity && wire.inbound_at > 0) {
        std::memmove(wire.inbound, wire.inbound + wire.inbound_at, wire.inbound_end - wire.inbound_at);
        wire.inbound_end -= wire.inbound_at;
        wire.inbound_at = 0;
    }
    // What does not fit is lost, as on a line whose far end stopped reading.
    size_t room = inbound_capacity - wire.inbound_end;
    size_t n = length < room ? length : room;
    std::memcpy(wire.inbound + wire.inbound_end, bytes, n);
    wire.inbound_end += n;
}

void script_server_close(int abortive) {
    if (!wire.connected || wire.server_closed) return;
    drain();
    wire.server_closed = 1;
    if (abortive && !wire.client_shut) {
        wire.inbound_at = wire.inbound_end = 0;
        wire.reset = 1;
    }
}

long script_server_received() {
    fuzz_check(!wire.connected || wire.client_shut, "the client has ended its sending");
    drain();
    return wire.received;
}

int platform_wait_socket(int fd, int for_writing, int32_t deadline_ms) {
    fuzz_check(is_client(fd) && wire.connected, "the client waits on its own connected socket");
    drain();
    if (!for_writing && !wire.greeted) {
        wire.greeted = 1;
        script_server_send(wire.greeting, wire.greeting_length);
    }
    int ready =
        wire.server_closed || (for_writing ? wire.outbound < outbound_capacity : wire.inbound_end > wire.inbound_at);
    if (ready) return 1;
    // Everything the server has to say is said: only time can pass.
    platform_sleep_until(deadline_ms);
    return 0;
}

// The port's wait on more than its socket (the host tty's carrier events,
// a caller's descriptors): the socket alone here; the
// target opens no tty.
int platform_wait_fds(pollfd* fds, int, int32_t deadline_ms) {
    int ready = platform_wait_socket(fds[0].fd, 0, deadline_ms);
    fds[0].revents = ready == 1 ? POLLIN : 0;
    return ready;
}
