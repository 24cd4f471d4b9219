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
#include "support/host_port.h"
#include "support/signals.h"

namespace {

const int32_t connect_limit_ms = 5000;
const int32_t answer_limit_ms = 5000;
const int32_t send_limit_ms = 5000;
const int32_t close_limit_ms = 2000;
const int32_t full_ring_nap_ms = 10;
// A paced wait that has nothing more to read waits at least this long, so
// a server that streams costs some twenty wake-ups a second.
const int32_t paced_nap_ms = 50;
const int64_t byte_allowance = 10000;
const int32_t purge_limit_ms = 100;
// An honest negotiation of an option needs two or three answers.
const int most_answers = 8;

enum { ring_size = 4096, chunk_size = 512 };

struct net_block {
    port base;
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
    uint8_t after_cr;  // a CR came while the server does not send binary

    telnet_options options;
    int com_port_answered;  // the server agreed to COM-PORT-OPTION
    int com_port_refused;
    // While no carrier stands, the line is read no faster than it could
    // carry at its speed: a server that streams without end costs waits,
    // not a core. What may be read builds up as the line's time passes, up
    // to a chunk; in tenths of a millibit, so that a byte is 10000.
    int32_t bps;
    int32_t paced_at_ms;
    int64_t allowance;
    // Where an open writes why it failed, and what the user may do.
    char* reason;
    size_t reason_capacity;
    const char** note;
};

net_block net;

net_block* of(port* p) { return (net_block*)p; }

int supported(uint8_t option) { return option == option_binary || option == option_sga || option == option_com_port; }

int ring_count(net_block* n) { return (n->head - n->tail + ring_size) % ring_size; }
int ring_room(net_block* n) { return ring_size - 1 - ring_count(n); }

void ring_put(net_block* n, uint8_t byte) {
    if (ring_room(n) == 0) return;
    n->ring[n->head] = byte;
    n->head = (n->head + 1) % ring_size;
    n->fresh = 1;
}

void connection_lost(net_block* n) {
    if (n->fd >= 0) close(n->fd);
    n->fd = -1;
    n->carrier = 0;
    n->fresh = 1;  // news too: a wait after a send that lost the line must not sleep
}

// Whether something came in that the caller has not been told of; telling
// it once is enough, so a caller that does not look is not woken again.
int news_to_tell(net_block* n) {
    int news = n->fresh || n->carrier != n->carrier_told;
    n->fresh = 0;
    n->carrier_told = n->carrier;
    return news;
}

// Sends all bytes at once; a server that takes nothing for a while, or a
// broken connection, is a lost connection.
void send_bytes(net_block* n, const uint8_t* bytes, size_t count) {
    int32_t deadline = platform_clock_ms() + send_limit_ms;
    while (count > 0 && n->fd >= 0) {
        ssize_t sent = send(n->fd, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes += sent;
            count -= (size_t)sent;
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (platform_clock_ms() - deadline >= 0) {
                connection_lost(n);
                return;
            }
            platform_wait_socket(n->fd, 1, deadline);
            continue;
        }
        connection_lost(n);
    }
}

void send_option(net_block* n, uint8_t verb, uint8_t option) {
    uint8_t bytes[telnet_option_size];
    send_bytes(n, bytes, telnet_option_frame(verb, option, bytes));
}

void send_com_port(net_block* n, uint8_t command, const uint8_t* value, int length) {
    uint8_t sub[1 + 4];
    sub[0] = command;
    for (int i = 0; i < length && i < 4; i++) sub[1 + i] = value[i];
    uint8_t bytes[telnet_sub_frame_size(sizeof sub)];
    send_bytes(n, bytes, telnet_sub_frame(option_com_port, sub, (size_t)(1 + (length < 4 ? length : 4)), bytes));
}

void send_com_port_byte(net_block* n, uint8_t command, uint8_t value) { send_com_port(n, command, &value, 1); }

// Past a few answers about an option, the server's requests are let be.
void take_option(void* context, uint8_t verb, uint8_t option) {
    net_block* n = (net_block*)context;
    if (telnet_let_be(n->options, option)) return;
    uint8_t before = n->options.ours[option];
    uint8_t answer = telnet_answer(n->options, verb, option);
    if (answer != 0) send_option(n, answer, option);
    if (option != option_com_port) return;
    if (verb == telnet_dont && before != telnet_off) n->com_port_refused = 1;
    if (n->options.ours[option] == telnet_on || n->options.theirs[option] == telnet_on) n->com_port_answered = 1;
}

void take_subnegotiation(void* context, const uint8_t* sub, int length) {
    net_block* n = (net_block*)context;
    if (length < 2 || sub[0] != option_com_port) return;
    n->com_port_answered = 1;
    if (sub[1] == com_server_offset + com_notify_modemstate && length >= 3) {
        n->carrier = (sub[2] & modemstate_carrier) != 0;
        // Unpaced while it stands; a fall starts pacing afresh.
        if (n->carrier) n->allowance = chunk_size * byte_allowance;
    }
}

void take_data(void* context, uint8_t byte) {
    net_block* n = (net_block*)context;
    if (telnet_data_byte(&n->after_cr, byte, n->options.theirs[option_binary] == telnet_on)) ring_put(n, byte);
}

// Takes in what the socket holds now, without waiting. The ring is never
// overrun: what does not fit stays in the socket until it is read.
int paced(const net_block* n) { return !n->carrier; }

// How many bytes the line could have carried that are not read yet.
int64_t paced_bytes(net_block* n) {
    int32_t now = platform_clock_ms();
    int32_t passed = now - n->paced_at_ms;
    n->paced_at_ms = now;
    if (passed > 0) n->allowance += (int64_t)passed * n->bps;
    if (n->allowance > chunk_size * byte_allowance) n->allowance = chunk_size * byte_allowance;
    return n->allowance / byte_allowance;
}

// How long a paced line must wait before it may read a byte; 0 when it
// may now, or when it is not paced.
int32_t paced_wait_ms(net_block* n) {
    if (!paced(n) || paced_bytes(n) > 0) return 0;
    int32_t byte_ms = (int32_t)((byte_allowance - n->allowance + n->bps - 1) / n->bps);
    return byte_ms > paced_nap_ms ? byte_ms : paced_nap_ms;
}

void pump(net_block* n) {
    while (n->fd >= 0 && ring_room(n) >= chunk_size) {
        uint8_t chunk[chunk_size];
        size_t want = sizeof chunk;
        int was_paced = paced(n);  // a report in the chunk may change it
        if (was_paced) {
            int64_t may = paced_bytes(n);
            if (may == 0) return;
            if ((int64_t)want > may) want = (size_t)may;
        }
        ssize_t got = recv(n->fd, chunk, want, MSG_DONTWAIT);
        if (got > 0) {
            if (was_paced) n->allowance -= got * byte_allowance;
            // Other commands (NOP, GA, DM, ...) mean nothing on a serial
            // line, and no subnegotiation the server may send is longer
            // than the buffer.
            const telnet_events events = {n, take_data, take_option, take_subnegotiation, nullptr, nullptr};
            telnet_feed(n->parser, events, chunk, (size_t)got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        connection_lost(n);
    }
}

// Whether the text the server sent holds the words, letter case aside: a
// server that turns a client away may say why before it closes.
int ring_says(net_block* n, const char* words) {
    size_t length = std::strlen(words);
    int count = ring_count(n);
    for (int start = 0; start + (int)length <= count; start++) {
        size_t i = 0;
        while (i < length) {
            int c = n->ring[(n->tail + start + (int)i) % ring_size];
            if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
            if (c != words[i]) break;
            i++;
        }
        if (i == length) return 1;
    }
    return 0;
}

void fail(net_block* n, const char* where, const char* reason) {
    if (n->reason_capacity != 0 &&
        std::snprintf(n->reason, n->reason_capacity, " (rfc2217://%s: %s)", where, reason) < 0)
        n->reason[0] = 0;
    if (n->fd >= 0) close(n->fd);
    n->fd = -1;
}

// HOST:PORT or [HOST]:PORT; the host is copied into its field.
int split_address(const char* where, char* host, size_t capacity, int* port_number) {
    host_port split;
    if (split_host_port(where, std::strlen(where), &split) != host_port_ok || split.host_length >= capacity) return 0;
    std::memcpy(host, split.host, split.host_length);
    host[split.host_length] = 0;
    *port_number = split.port;
    return 1;
}

// Connects within the deadline; 0 with errno set, or ETIMEDOUT.
int connect_to(net_block* n, const sockaddr* address, socklen_t length, int32_t deadline) {
    n->fd = socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (n->fd < 0) return 0;
    if (connect(n->fd, address, length) == 0) return 1;
    if (errno != EINPROGRESS) return 0;
    while (platform_clock_ms() - deadline < 0) {
        if (first_signal() != 0) {
            errno = EINTR;
            return 0;
        }
        int ready = platform_wait_socket(n->fd, 1, deadline);
        if (ready < 0 && first_signal() == 0) return 0;  // the wait itself failed
        if (ready != 1) continue;
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(n->fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return 0;
        if (error == 0) return 1;
        errno = error;
        return 0;
    }
    errno = ETIMEDOUT;
    return 0;
}

// Numeric addresses need no resolver; names go through getaddrinfo.
int open_connection(net_block* n, const char* where, const char* host, int port_number) {
    int32_t deadline = platform_clock_ms() + connect_limit_ms;
    sockaddr_in v4 = {};
    sockaddr_in6 v6 = {};
    if (inet_pton(AF_INET, host, &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons((uint16_t)port_number);
        if (connect_to(n, (const sockaddr*)&v4, sizeof v4, deadline)) return 1;
    } else if (inet_pton(AF_INET6, host, &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons((uint16_t)port_number);
        if (connect_to(n, (const sockaddr*)&v6, sizeof v6, deadline)) return 1;
    } else {
        addrinfo hints = {};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        char service[8];
        std::snprintf(service, sizeof service, "%d", port_number);
        addrinfo* found = nullptr;
        int error = getaddrinfo(host, service, &hints, &found);
        if (error != 0) {
            fail(n, where, gai_strerror(error));
            return 0;
        }
        errno = ENOENT;
        for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
            if (connect_to(n, a->ai_addr, a->ai_addrlen, deadline)) {
                freeaddrinfo(found);
                return 1;
            }
            int saved = errno;
            if (n->fd >= 0) close(n->fd);
            n->fd = -1;
            errno = saved;
        }
        freeaddrinfo(found);
    }
    int refused = errno == ECONNREFUSED;
    char reason[128];
    std::snprintf(reason, sizeof reason, "connect: %s", errno == ETIMEDOUT ? "no answer" : std::strerror(errno));
    fail(n, where, reason);
    if (refused && n->note != nullptr) {
        static char note[300];
        std::snprintf(note, sizeof note, "nothing listens on %s; is hopline-sim (or the serial server) running there?",
                      where);
        *n->note = note;
    }
    return 0;
}

// The one reply waited for: does the server speak COM-PORT-OPTION?
int negotiate(net_block* n, const char* where) {
    const uint8_t requests[][2] = {{telnet_will, option_binary},
                                   {telnet_do, option_binary},
                                   {telnet_will, option_sga},
                                   {telnet_do, option_sga},
                                   {telnet_will, option_com_port}};
    for (const auto& r : requests) {
        send_option(n, r[0], r[1]);
        telnet_ask(n->options, r[0], r[1]);
    }

    int32_t deadline = platform_clock_ms() + answer_limit_ms;
    for (;;) {
        pump(n);
        if (n->fd < 0) {
            fail(n, where,
                 ring_says(n, "in use") ? "the line is in use by another client" : "connection closed by the server");
            return 0;
        }
        if (n->com_port_refused) {
            fail(n, where, "COM-PORT-OPTION refused");
            return 0;
        }
        if (n->com_port_answered) return 1;
        if (first_signal() != 0) {
            fail(n, where, "interrupted");
            return 0;
        }
        if (platform_clock_ms() - deadline >= 0) {
            fail(n, where, "no answer to COM-PORT-OPTION");
            return 0;
        }
        platform_wait_socket(n->fd, 0, deadline);
    }
}

void net_set_speed(port* p, int speed_index) {
    uint32_t bps = (uint32_t)speed_bps[speed_index];
    uint8_t value[4] = {(uint8_t)(bps >> 24), (uint8_t)(bps >> 16), (uint8_t)(bps >> 8), (uint8_t)bps};
    send_com_port(of(p), com_set_baudrate, value, 4);
    paced_bytes(of(p));  // the time so far at the old speed
    of(p)->bps = (int32_t)bps;
}

void net_dtr(port* p, int on) { send_com_port_byte(of(p), com_set_control, on ? control_dtr_on : control_dtr_off); }

void net_break(port* p, int on) {
    send_com_port_byte(of(p), com_set_control, on ? control_break_on : control_break_off);
}

int net_carrier(port* p) {
    net_block* n = of(p);
    pump(n);
    n->carrier_told = n->carrier;
    return n->carrier;
}

int net_lost(port* p) {
    net_block* n = of(p);
    pump(n);
    return n->fd < 0;
}

int net_rx_ready(port* p) {
    net_block* n = of(p);
    // Bytes already in the ring are ready without asking the socket again.
    if (ring_count(n) == 0) pump(n);
    n->fresh = 0;
    return ring_count(n) != 0;
}

// What the ring holds, the socket asked first when it holds nothing.
int net_take(port* p, uint8_t* bytes, int capacity) {
    net_block* n = of(p);
    if (ring_count(n) == 0) pump(n);
    n->fresh = 0;
    int count = 0;
    while (count < capacity && n->tail != n->head) {
        int end = n->head >= n->tail ? n->head : ring_size;
        int piece = end - n->tail;
        if (piece > capacity - count) piece = capacity - count;
        std::memcpy(bytes + count, n->ring + n->tail, (size_t)piece);
        n->tail = (n->tail + piece) % ring_size;
        count += piece;
    }
    return count;
}

// A block goes out in as few sends as the socket takes.
void net_send(port* p, const uint8_t* bytes, int count) {
    net_block* n = of(p);
    int cr_nul = n->options.ours[option_binary] != telnet_on;  // NVT: CR NUL for a CR alone
    while (count > 0 && n->fd >= 0) {
        uint8_t coded[2 * chunk_size];
        int piece = count < chunk_size ? count : chunk_size;
        send_bytes(n, coded, telnet_encode(bytes, (size_t)piece, cr_nul, coded));
        bytes += piece;
        count -= piece;
    }
}

// What has come in so far goes, and the server drops what it holds. A
// server that sends faster than it is read would keep the purge going for
// ever: it ends at its time limit or at a signal, and what is left is the
// next purge's.
void net_purge(port* p) {
    net_block* n = of(p);
    int32_t deadline = platform_clock_ms() + purge_limit_ms;
    int filled;
    do {
        pump(n);
        filled = n->fd >= 0 && ring_room(n) < chunk_size;  // more may wait in the socket
        n->head = n->tail = 0;
    } while (filled && !waits_cut_short() && platform_clock_ms() - deadline < 0);
    n->fresh = 0;  // dropped unseen; a carrier report taken in here is still news
    send_com_port_byte(n, com_purge_data, purge_receive);
}

// Half-closes first and reads until the server closes: a socket closed with
// unread input resets the connection, and the server could lose the last
// bytes sent. DTR is left as it is, so a call that stands stays up.
void net_close(port* p) {
    net_block* n = of(p);
    if (n->fd < 0) return;
    shutdown(n->fd, SHUT_WR);
    int32_t deadline = platform_clock_ms() + close_limit_ms;
    while (n->fd >= 0 && platform_clock_ms() - deadline < 0) {
        uint8_t chunk[chunk_size];
        ssize_t got = recv(n->fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
        if (got < 0) platform_wait_socket(n->fd, 0, deadline);
    }
    if (n->fd >= 0) close(n->fd);
    n->fd = -1;
    n->carrier = 0;
}

// The socket and the caller's descriptors in one poll: 1 when the socket
// is ready, 2 when only one of the caller's is, 0 at the deadline, -1 at a
// signal.
int wait_all(net_block* n, int32_t deadline_ms, port_also* also, int count) {
    enum { most_also = 4 };
    pollfd fds[1 + most_also];
    fds[0] = pollfd{n->fd, POLLIN, 0};
    int used = 1;
    for (int i = 0; i < count && i < most_also; i++) {
        also[i].ready = 0;
        fds[used++] = pollfd{also[i].fd, (short)(also[i].for_writing ? POLLOUT : POLLIN), 0};
    }
    int ready = used == 1 ? platform_wait_socket(n->fd, 0, deadline_ms) : platform_wait_fds(fds, used, deadline_ms);
    if (ready != 1 || used == 1) return ready;
    int result = fds[0].revents != 0 ? 1 : 0;
    for (int i = 1; i < used; i++) {
        if (fds[i].revents == 0) continue;
        also[i - 1].ready = 1;
        if (result == 0) result = 2;
    }
    return result;
}

int any_ready(const port_also* also, int count) {
    for (int i = 0; i < count; i++)
        if (also[i].ready) return 1;
    return 0;
}

// Carrier changes come as data on the socket, so one poll covers both; the
// server's replies to our commands wake the poll but not the caller. News
// that came in before the wait (a report read by a purge) ends it at once.
// A full ring cannot be pumped, so nothing more can come in: the wait
// sleeps a while instead of turning round at once.
int net_wait(port* p, int32_t deadline_ms, port_also* also, int count) {
    net_block* n = of(p);
    for (int i = 0; i < count; i++) also[i].ready = 0;
    pump(n);
    if (news_to_tell(n)) return 0;
    if (n->fd < 0) {
        if (count == 0) {
            platform_sleep_until(deadline_ms);
            return 0;
        }
        pollfd fds[4];
        int used = 0;
        for (int i = 0; i < count && i < 4; i++)
            fds[used++] = pollfd{also[i].fd, (short)(also[i].for_writing ? POLLOUT : POLLIN), 0};
        if (platform_wait_fds(fds, used, deadline_ms) != 1) return 0;
        for (int i = 0; i < used; i++) also[i].ready = fds[i].revents != 0;
        return any_ready(also, count);
    }
    while (n->fd >= 0) {
        int32_t nap = ring_room(n) < chunk_size ? full_ring_nap_ms : paced_wait_ms(n);
        if (nap > 0) {
            // Nothing may be read for now: the socket is let be until then.
            int32_t later = platform_clock_ms() + nap;
            if (later - deadline_ms > 0) later = deadline_ms;
            if (count == 0) {
                platform_sleep_until(later);
                return 0;
            }
            pollfd fds[4];
            int used = 0;
            for (int i = 0; i < count && i < 4; i++)
                fds[used++] = pollfd{also[i].fd, (short)(also[i].for_writing ? POLLOUT : POLLIN), 0};
            if (platform_wait_fds(fds, used, later) != 1) return 0;
            for (int i = 0; i < used; i++) also[i].ready = fds[i].revents != 0;
            return any_ready(also, count);
        }
        int ready = wait_all(n, deadline_ms, also, count);
        if (ready == 2) return 1;
        if (ready != 1) return 0;
        pump(n);
        if (news_to_tell(n) || any_ready(also, count)) return any_ready(also, count);
    }
    return 0;
}

}  // namespace

const port_ops net_port_ops = {net_set_speed, net_dtr,   net_carrier, net_rx_ready, net_take, net_send,
                               net_purge,     net_break, net_close,   net_lost,     net_wait};

port* net_open(const char* where, char* reason, size_t capacity, const char** note) {
    net_block* n = &net;
    if (n->fd >= 0) close(n->fd);
    *n = net_block{};
    n->base.ops = &net_port_ops;
    // Before a speed is set, the fastest the line has.
    n->bps = speed_bps[5];
    n->paced_at_ms = platform_clock_ms();
    n->allowance = chunk_size * byte_allowance;
    n->reason = reason;
    n->reason_capacity = capacity;
    n->note = note;
    if (capacity != 0) reason[0] = 0;
    if (note != nullptr) *note = "";
    telnet_parser_start(n->parser);
    telnet_options_start(n->options, supported, supported, most_answers);
    char host[256];
    int port_number = 0;
    if (!split_address(where, host, sizeof host, &port_number)) {
        fail(n, where, "not HOST:PORT");
        return nullptr;
    }
    if (!open_connection(n, where, host, port_number)) return nullptr;
    int on = 1;
    setsockopt(n->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (!negotiate(n, where)) return nullptr;
    n->reason_capacity = 0;  // the caller's buffers are its own again
    n->note = nullptr;
    send_com_port_byte(n, com_set_datasize, 8);
    send_com_port_byte(n, com_set_parity, parity_none);
    send_com_port_byte(n, com_set_stopsize, 1);
    // The delta bit too: some servers send nothing when all masked bits are 0.
    send_com_port_byte(n, com_set_modemstate_mask, modemstate_carrier | modemstate_carrier_delta);
    return &n->base;
}
