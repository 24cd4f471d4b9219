// A serial port served over TCP by the Telnet COM-PORT-OPTION protocol
// (RFC 2217): ser2net, serial device servers, hopline-sim.
//
// Servers differ in the order they negotiate and in which commands they
// answer (some never answer SET-CONTROL, some answer with the wrong code),
// so no reply is waited for except the one that says the server speaks
// COM-PORT-OPTION at all. The carrier is what NOTIFY-MODEMSTATE last said,
// down until the first one comes and down for good once the connection is
// lost.
#include "line/port_net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "line/port.h"
#include "line/telnet.h"
#include "platform/clock.h"
#include "platform/socket_wait.h"
#include "support/signals.h"

namespace {

const int32_t connect_limit_ms = 5000;
const int32_t answer_limit_ms = 5000;
const int32_t send_limit_ms = 5000;
const int32_t close_limit_ms = 2000;
const int32_t read_limit_ms = 5000;
const int32_t full_ring_nap_ms = 10;
const int32_t purge_limit_ms = 100;
// An honest negotiation of an option needs two or three answers.
const int most_answers = 8;

enum { ring_size = 4096, chunk_size = 512 };

struct net_block {
    int fd = -1;
    int carrier;
    // What the caller has been told: the carrier it last read, and whether
    // data came in since it last asked for some. A wait must not sleep past
    // news that a pump in some other operation has already taken in.
    int carrier_told;
    int fresh;  // data arrived after the caller last asked
    uint8_t ring[ring_size];
    int head, tail;

    telnet_parser parser;
    int after_cr;  // a CR came while the server does not send binary

    telnet_options options;
    int com_port_answered;  // the server agreed to COM-PORT-OPTION
    int com_port_refused;
};

net_block net;

int supported(uint8_t option) { return option == option_binary || option == option_sga || option == option_com_port; }

int ring_count() { return (net.head - net.tail + ring_size) % ring_size; }
int ring_room() { return ring_size - 1 - ring_count(); }

void ring_put(uint8_t byte) {
    if (ring_room() == 0) return;
    net.ring[net.head] = byte;
    net.head = (net.head + 1) % ring_size;
    net.fresh = 1;
}

void connection_lost() {
    if (net.fd >= 0) close(net.fd);
    net.fd = -1;
    net.carrier = 0;
    net.fresh = 1;  // news too: a wait after a send that lost the line must not sleep
}

// Whether something came in that the caller has not been told of; telling
// it once is enough, so a caller that does not look is not woken again.
int news_to_tell() {
    int news = net.fresh || net.carrier != net.carrier_told;
    net.fresh = 0;
    net.carrier_told = net.carrier;
    return news;
}

// Sends all bytes at once; a server that takes nothing for a while, or a
// broken connection, is a lost connection.
void send_bytes(const uint8_t* bytes, size_t count) {
    int32_t deadline = platform_clock_ms() + send_limit_ms;
    while (count > 0 && net.fd >= 0) {
        ssize_t sent = send(net.fd, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes += sent;
            count -= (size_t)sent;
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (platform_clock_ms() - deadline >= 0) {
                connection_lost();
                return;
            }
            platform_wait_socket(net.fd, 1, deadline);
            continue;
        }
        connection_lost();
    }
}

void send_option(uint8_t verb, uint8_t option) {
    uint8_t bytes[3] = {telnet_iac, verb, option};
    send_bytes(bytes, sizeof bytes);
}

void send_com_port(uint8_t command, const uint8_t* value, int length) {
    uint8_t bytes[6 + 2 * 4];
    int n = 0;
    bytes[n++] = telnet_iac;
    bytes[n++] = telnet_sb;
    bytes[n++] = option_com_port;
    bytes[n++] = command;
    for (int i = 0; i < length && i < 4; i++) {
        if (value[i] == telnet_iac) bytes[n++] = telnet_iac;
        bytes[n++] = value[i];
    }
    bytes[n++] = telnet_iac;
    bytes[n++] = telnet_se;
    send_bytes(bytes, (size_t)n);
}

void send_com_port_byte(uint8_t command, uint8_t value) { send_com_port(command, &value, 1); }

// Past a few answers about an option, the server's requests are let be.
void take_option(void*, uint8_t verb, uint8_t option) {
    if (telnet_let_be(net.options, option)) return;
    uint8_t before = net.options.ours[option];
    uint8_t answer = telnet_answer(net.options, verb, option);
    if (answer != 0) send_option(answer, option);
    if (option != option_com_port) return;
    if (verb == telnet_dont && before != telnet_off) net.com_port_refused = 1;
    if (net.options.ours[option] == telnet_on || net.options.theirs[option] == telnet_on) net.com_port_answered = 1;
}

void take_subnegotiation(void*, const uint8_t* sub, int length) {
    if (length < 2 || sub[0] != option_com_port) return;
    net.com_port_answered = 1;
    if (sub[1] == com_server_offset + com_notify_modemstate && length >= 3) {
        net.carrier = (sub[2] & modemstate_carrier) != 0;
    }
}

void take_data(void*, uint8_t byte) {
    if (net.after_cr) {
        net.after_cr = 0;
        if (byte == 0) return;  // NVT's CR NUL stands for CR alone
    }
    if (byte == '\r' && net.options.theirs[option_binary] != telnet_on) net.after_cr = 1;
    ring_put(byte);
}

// Other commands (NOP, GA, DM, ...) mean nothing on a serial line, and no
// subnegotiation the server may send is longer than the buffer.
const telnet_events server_events = {nullptr, take_data, take_option, take_subnegotiation, nullptr, nullptr};

// Takes in what the socket holds now, without waiting. The ring is never
// overrun: what does not fit stays in the socket until it is read.
void pump() {
    while (net.fd >= 0 && ring_room() >= chunk_size) {
        uint8_t chunk[chunk_size];
        ssize_t n = recv(net.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            telnet_feed(net.parser, server_events, chunk, (size_t)n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        connection_lost();
    }
}

// Whether the text the server sent holds the words, letter case aside: a
// server that turns a client away may say why before it closes.
int ring_says(const char* words) {
    size_t length = std::strlen(words);
    int count = ring_count();
    for (int start = 0; start + (int)length <= count; start++) {
        size_t i = 0;
        while (i < length) {
            int c = net.ring[(net.tail + start + (int)i) % ring_size];
            if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
            if (c != words[i]) break;
            i++;
        }
        if (i == length) return 1;
    }
    return 0;
}

void fail(const char* where, const char* reason) {
    std::snprintf(port_failure_text, sizeof port_failure_text, " (rfc2217://%s: %s)", where, reason);
    if (net.fd >= 0) close(net.fd);
    net.fd = -1;
}

// HOST:PORT or [HOST]:PORT; the host is copied into its field.
int split_address(const char* where, char* host, size_t capacity, int* port) {
    const char* colon = std::strrchr(where, ':');
    if (colon == nullptr || colon == where) return 0;
    const char* start = where;
    const char* end = colon;
    if (*start == '[') {
        if (end[-1] != ']') return 0;
        start++;
        end--;
    }
    size_t length = (size_t)(end - start);
    if (length == 0 || length >= capacity) return 0;
    std::memcpy(host, start, length);
    host[length] = 0;
    char* after;
    long value = std::strtol(colon + 1, &after, 10);
    if (colon[1] < '0' || colon[1] > '9' || *after != 0 || value < 1 || value > 65535) return 0;
    *port = (int)value;
    return 1;
}

// Connects within the deadline; 0 with errno set, or ETIMEDOUT.
int connect_to(const sockaddr* address, socklen_t length, int32_t deadline) {
    net.fd = socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (net.fd < 0) return 0;
    if (connect(net.fd, address, length) == 0) return 1;
    if (errno != EINPROGRESS) return 0;
    while (platform_clock_ms() - deadline < 0) {
        if (first_signal() != 0) {
            errno = EINTR;
            return 0;
        }
        int ready = platform_wait_socket(net.fd, 1, deadline);
        if (ready < 0 && first_signal() == 0) return 0;  // the wait itself failed
        if (ready != 1) continue;
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(net.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return 0;
        if (error == 0) return 1;
        errno = error;
        return 0;
    }
    errno = ETIMEDOUT;
    return 0;
}

// Numeric addresses need no resolver; names go through getaddrinfo.
int open_connection(const char* where, const char* host, int port) {
    int32_t deadline = platform_clock_ms() + connect_limit_ms;
    sockaddr_in v4 = {};
    sockaddr_in6 v6 = {};
    if (inet_pton(AF_INET, host, &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons((uint16_t)port);
        if (connect_to((const sockaddr*)&v4, sizeof v4, deadline)) return 1;
    } else if (inet_pton(AF_INET6, host, &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons((uint16_t)port);
        if (connect_to((const sockaddr*)&v6, sizeof v6, deadline)) return 1;
    } else {
        addrinfo hints = {};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        char service[8];
        std::snprintf(service, sizeof service, "%d", port);
        addrinfo* found = nullptr;
        int error = getaddrinfo(host, service, &hints, &found);
        if (error != 0) {
            fail(where, gai_strerror(error));
            return 0;
        }
        errno = ENOENT;
        for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
            if (connect_to(a->ai_addr, a->ai_addrlen, deadline)) {
                freeaddrinfo(found);
                return 1;
            }
            int saved = errno;
            if (net.fd >= 0) close(net.fd);
            net.fd = -1;
            errno = saved;
        }
        freeaddrinfo(found);
    }
    int refused = errno == ECONNREFUSED;
    char reason[128];
    std::snprintf(reason, sizeof reason, "connect: %s", errno == ETIMEDOUT ? "no answer" : std::strerror(errno));
    fail(where, reason);
    if (refused) {
        static char note[300];
        std::snprintf(note, sizeof note, "nothing listens on %s; is hopline-sim (or the serial server) running there?",
                      where);
        port_note_failure(note);
    }
    return 0;
}

// The one reply waited for: does the server speak COM-PORT-OPTION?
int negotiate(const char* where) {
    const uint8_t requests[][2] = {{telnet_will, option_binary},
                                   {telnet_do, option_binary},
                                   {telnet_will, option_sga},
                                   {telnet_do, option_sga},
                                   {telnet_will, option_com_port}};
    for (const auto& r : requests) {
        send_option(r[0], r[1]);
        telnet_ask(net.options, r[0], r[1]);
    }

    int32_t deadline = platform_clock_ms() + answer_limit_ms;
    for (;;) {
        pump();
        if (net.fd < 0) {
            fail(where,
                 ring_says("in use") ? "the line is in use by another client" : "connection closed by the server");
            return 0;
        }
        if (net.com_port_refused) {
            fail(where, "COM-PORT-OPTION refused");
            return 0;
        }
        if (net.com_port_answered) return 1;
        if (first_signal() != 0) {
            fail(where, "interrupted");
            return 0;
        }
        if (platform_clock_ms() - deadline >= 0) {
            fail(where, "no answer to COM-PORT-OPTION");
            return 0;
        }
        platform_wait_socket(net.fd, 0, deadline);
    }
}

}  // namespace

int net_open(const char* where) {
    if (net.fd >= 0) close(net.fd);
    net = net_block{};
    telnet_parser_start(net.parser);
    telnet_options_start(net.options, supported, supported, most_answers);
    char host[256];
    int port = 0;
    if (!split_address(where, host, sizeof host, &port)) {
        fail(where, "not HOST:PORT");
        return 0;
    }
    if (!open_connection(where, host, port)) return 0;
    int on = 1;
    setsockopt(net.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (!negotiate(where)) return 0;
    send_com_port_byte(com_set_datasize, 8);
    send_com_port_byte(com_set_parity, parity_none);
    send_com_port_byte(com_set_stopsize, 1);
    // The delta bit too: some servers send nothing when all masked bits are 0.
    send_com_port_byte(com_set_modemstate_mask, modemstate_carrier | modemstate_carrier_delta);
    return 1;
}

void net_set_speed(int speed_index) {
    uint32_t bps = (uint32_t)speed_bps[speed_index];
    uint8_t value[4] = {(uint8_t)(bps >> 24), (uint8_t)(bps >> 16), (uint8_t)(bps >> 8), (uint8_t)bps};
    send_com_port(com_set_baudrate, value, 4);
}

void net_dtr(int on) { send_com_port_byte(com_set_control, on ? control_dtr_on : control_dtr_off); }

void net_break(int on) { send_com_port_byte(com_set_control, on ? control_break_on : control_break_off); }

int net_carrier() {
    pump();
    net.carrier_told = net.carrier;
    return net.carrier;
}

int net_lost() {
    pump();
    return net.fd < 0;
}

int net_rx_ready() {
    // Bytes already in the ring are ready without asking the socket again.
    if (ring_count() == 0) pump();
    net.fresh = 0;
    return ring_count() != 0;
}

// Callers ask net_rx_ready first; should one not, the wait still ends.
int net_read() {
    int32_t deadline = platform_clock_ms() + read_limit_ms;
    while (ring_count() == 0 && net.fd >= 0 && platform_clock_ms() - deadline < 0) {
        if (platform_wait_socket(net.fd, 0, deadline) < 0) break;  // a signal: the caller looks at it
        pump();
    }
    if (ring_count() == 0) return 0;
    uint8_t byte = net.ring[net.tail];
    net.tail = (net.tail + 1) % ring_size;
    return byte;
}

void net_write(uint8_t byte) {
    uint8_t bytes[2] = {byte, 0};
    size_t count = 1;
    if (byte == telnet_iac) {
        bytes[1] = telnet_iac;
        count = 2;
    } else if (byte == '\r' && net.options.ours[option_binary] != telnet_on) {
        count = 2;  // NVT: CR NUL for a CR alone
    }
    send_bytes(bytes, count);
}

// What has come in so far goes, and the server drops what it holds. A
// server that sends faster than it is read would keep the purge going for
// ever: it ends at its time limit or at a signal, and what is left is the
// next purge's.
void net_purge() {
    int32_t deadline = platform_clock_ms() + purge_limit_ms;
    int filled;
    do {
        pump();
        filled = net.fd >= 0 && ring_room() < chunk_size;  // more may wait in the socket
        net.head = net.tail = 0;
    } while (filled && !waits_cut_short() && platform_clock_ms() - deadline < 0);
    net.fresh = 0;  // dropped unseen; a carrier report taken in here is still news
    send_com_port_byte(com_purge_data, purge_receive);
}

// Half-closes first and reads until the server closes: a socket closed with
// unread input resets the connection, and the server could lose the last
// bytes sent. DTR is left as it is, so a call that stands stays up.
void net_close() {
    if (net.fd < 0) return;
    shutdown(net.fd, SHUT_WR);
    int32_t deadline = platform_clock_ms() + close_limit_ms;
    while (net.fd >= 0 && platform_clock_ms() - deadline < 0) {
        uint8_t chunk[chunk_size];
        ssize_t n = recv(net.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
        if (n < 0) platform_wait_socket(net.fd, 0, deadline);
    }
    if (net.fd >= 0) close(net.fd);
    net.fd = -1;
    net.carrier = 0;
}

// Carrier changes come as data on the socket, so one poll covers both; the
// server's replies to our commands wake the poll but not the caller. News
// that came in before the wait (a report read by a purge) ends it at once.
// A full ring cannot be pumped, so nothing more can come in: the wait
// sleeps a while instead of turning round at once.
void net_idle(int32_t deadline_ms) {
    pump();
    if (news_to_tell()) return;
    if (net.fd < 0) {
        platform_sleep_until(deadline_ms);
        return;
    }
    while (net.fd >= 0) {
        if (ring_room() < chunk_size) {
            int32_t later = platform_clock_ms() + full_ring_nap_ms;
            platform_sleep_until(later - deadline_ms < 0 ? later : deadline_ms);
            return;
        }
        if (platform_wait_socket(net.fd, 0, deadline_ms) != 1) return;
        pump();
        if (news_to_tell()) return;
    }
}
