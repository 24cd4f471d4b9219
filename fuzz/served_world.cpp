#include "fuzz/served_world.h"

#include <fcntl.h>
#include <linux/tcp.h>  // the kernel's tcp_info, with its byte counts
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "line/telnet.h"
#include "platform/clock.h"
#include "platform/socket_wait.h"
#include "sim/log/sim_log.h"
#include "sim/rfc2217_server.h"
#include "sim/world/sim.h"
#include "support/settings.h"
#include "tests/net/loopback.h"

namespace {

// What the kernel does on loopback (a handshake, bytes handed over, the end
// of a connection) is soon done, but later under load: each wait for it
// ends as soon as it is done, and gives up only after this long.
const int patience_ms = 10000;

const long most_filler = 64L << 20;

struct server_block {
    int listener = -1;
    int peer = -1;
    int client = -1;  // the client's end of the connection, in this process
    int accepted = 0;
    served_faults faults;
    served_record record;
    rfc2217_session session;

    int32_t now = 0;  // the virtual clock
    long turns = 0;

    // What goes to the client, and where the pieces of split commands end.
    std::string pending;
    std::vector<size_t> cuts;  // offsets into pending, ascending

    // The client's stream as the loops and the record read it.
    telnet_parser parser = {};
    int set_up = 0;       // the client's SET-DATASIZE has come: the port is open
    int steps_begun = 0;  // a network step has been seen under way

    long client_bytes = 0;  // of the client's own, read so far

    int stalled = 0;
    int32_t stall_ends = INT32_MAX;
    long filler_left = 0;  // bytes of our own still to come ahead of the client's

    int chatter_sent = 0;
    int carrier_seen = 0;
    int carrier_reported = 0;

    FILE* log = nullptr;
    char* log_text = nullptr;
    size_t log_size = 0;
};

server_block server;

void pause_a_millisecond() { poll(nullptr, 0, 1); }

const uint8_t tcp_syn_sent = 2;  // tcpi_state while a connect is under way

int tcp_counts(int fd, tcp_info* info) {
    socklen_t size = sizeof *info;
    *info = {};
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, info, &size) == 0 &&
           size >= offsetof(tcp_info, tcpi_bytes_retrans) + sizeof info->tcpi_bytes_retrans;
}

// Until every byte sent from one end of the connection lies in the other's
// socket, by the kernel's own counts (an ACK could come later).
int until_taken_in(int from, int to) {
    for (int waited = 0; waited < patience_ms; waited++) {
        tcp_info sender, receiver;
        if (!tcp_counts(from, &sender) || !tcp_counts(to, &receiver)) return 0;
        if (receiver.tcpi_bytes_received >= sender.tcpi_bytes_sent - sender.tcpi_bytes_retrans) return 1;
        pause_a_millisecond();
    }
    return 0;
}

int32_t later(int32_t a, int32_t b) { return a - b > 0 ? a : b; }
int32_t earlier(int32_t a, int32_t b) { return a - b < 0 ? a : b; }

int client_there() {
    return server.peer >= 0 && server.client >= 0 && ends_of_one_connection(server.peer, server.client);
}

int phase_now() {
    if (!server.set_up) return phase_opening;
    if (run_options.stage > 0) {
        server.steps_begun = 1;
        return run_options.stage;
    }
    return server.steps_begun ? phase_closing : phase_dialing;
}

void put(std::string& out, uint8_t verb, uint8_t option) {
    out.push_back((char)telnet_iac);
    out.push_back((char)verb);
    out.push_back((char)option);
}

// The looping servers' answers to one of the client's negotiations.
void loop_answer(uint8_t verb, uint8_t option) {
    std::string& out = server.session.out;
    switch (server.faults.loop) {
        case loop_none: break;
        case loop_acknowledges_all: {
            uint8_t mirror = verb == telnet_will   ? telnet_do
                             : verb == telnet_do   ? telnet_will
                             : verb == telnet_wont ? telnet_dont
                                                   : telnet_wont;
            put(out, mirror, option);
            break;
        }
        case loop_asks_after_refusal:
            if (verb == telnet_dont && option == option_echo) put(out, telnet_will, option_echo);
            if (verb == telnet_wont && option == 24) put(out, telnet_do, 24);
            break;
        case loop_contradicts_sga:
            if (option != option_sga) break;
            if (verb == telnet_will) {
                put(out, telnet_dont, option_sga);
                put(out, telnet_do, option_sga);
            } else if (verb == telnet_do) {
                put(out, telnet_wont, option_sga);
                put(out, telnet_will, option_sga);
            }
            break;
    }
}

// Reads the client's stream beside the session: its negotiations, the
// opening's end, its data after the carrier was reported.
void watch_data(void*, uint8_t) {
    if (server.carrier_reported && server.record.first_data_after_carrier_ms < 0)
        server.record.first_data_after_carrier_ms = server.now;
}

void watch_option(void*, uint8_t verb, uint8_t option) {
    server.record.client_negotiations++;
    loop_answer(verb, option);
}

void watch_subnegotiation(void*, const uint8_t* sub, int length) {
    if (length >= 2 && sub[0] == option_com_port && sub[1] == com_set_datasize) server.set_up = 1;
}

const telnet_events watch_events = {nullptr, watch_data, watch_option, watch_subnegotiation, nullptr, nullptr};

void watch_client(const uint8_t* bytes, size_t count) { telnet_feed(server.parser, watch_events, bytes, count); }

// The length of the Telnet command at the start of text, 0 for a data byte.
size_t command_length(const std::string& text, size_t at) {
    if ((uint8_t)text[at] != telnet_iac || at + 1 >= text.size()) return 0;
    uint8_t second = (uint8_t)text[at + 1];
    if (second == telnet_iac) return 2;
    if (second >= telnet_will) return 3;
    if (second != telnet_sb) return 2;
    for (size_t i = at + 2; i + 1 < text.size(); i++) {
        if ((uint8_t)text[i] != telnet_iac) continue;
        if ((uint8_t)text[i + 1] == telnet_se) return i + 2 - at;
        i++;  // a doubled IAC
    }
    return text.size() - at;
}

// The session's output joins what is pending, cut where the faults say.
void take_session_output() {
    std::string& out = server.session.out;
    if (out.empty()) return;
    size_t base = server.pending.size();
    for (size_t at = 0; at < out.size();) {
        size_t length = command_length(out, at);
        if (length == 0) {
            at++;
            continue;
        }
        int cut = server.faults.split_at;
        if (cut > 0 && (size_t)cut < length) server.cuts.push_back(base + at + (size_t)cut);
        at += length;
    }
    server.pending += out;
    out.clear();
}

// What the world did up to t goes to the session, as hopline-sim passes it on.
void pass_world_on(int32_t t) {
    rfc2217_session& s = server.session;
    if (!rfc2217_holds_world(s, t * (int64_t)1000)) {
        if (server.faults.chatter_before_carrier > 0 && !server.chatter_sent && sim_carrier()) {
            server.chatter_sent = 1;
            for (int i = 0; i < server.faults.chatter_before_carrier; i++)
                rfc2217_data(s, (uint8_t) "chatter\r\n"[i % 9]);
        }
        while (sim_dte_readable() > 0) rfc2217_data(s, (uint8_t)sim_dte_read());
    }
    if (sim_carrier() != server.carrier_seen) {
        server.carrier_seen = sim_carrier();
        sim_log(t * (int64_t)1000, "carrier %s", server.carrier_seen ? "up" : "down");
    }
    rfc2217_report_carrier(s);
    if (s.reported_carrier == 1 && !server.carrier_reported) {
        server.carrier_reported = 1;
        server.record.carrier_reported_ms = t;
    }
    take_session_output();
}

void catch_up() {
    for (int32_t t = sim_next_event(); t - server.now <= 0; t = sim_next_event()) {
        sim_run_until(t);
        pass_world_on(t);
    }
    sim_run_until(server.now);
    pass_world_on(server.now);
}

void until_client_sees_the_end() {
    for (int waited = 0; waited < patience_ms && server.client >= 0; waited++) {
        pollfd entry = {server.client, POLLRDHUP, 0};
        int ready = poll(&entry, 1, 0);
        if (ready < 0 || (ready == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)))) return;
        pause_a_millisecond();
    }
}

void close_peer(int with_reset) {
    if (server.peer < 0) return;
    int watching = client_there();
    if (with_reset) {
        linger abrupt = {1, 0};
        setsockopt(server.peer, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
        close(server.peer);
    } else {
        shutdown(server.peer, SHUT_WR);
        close(server.peer);
    }
    server.peer = -1;
    if (watching) until_client_sees_the_end();
}

void lose_connection() {
    // What the client sent is read first, so that an orderly close is one.
    for (;;) {
        uint8_t chunk[4096];
        if (recv(server.peer, chunk, sizeof chunk, MSG_DONTWAIT) <= 0) break;
    }
    server.record.lost_ms = server.now;
    close_peer(server.faults.lost_with_reset);
}

// Sends what is pending, a piece at a time when commands are split: the next
// piece only once the client has read the last.
void send_pending() {
    while (server.peer >= 0 && !server.pending.empty()) {
        size_t length = server.pending.size();
        if (!server.cuts.empty()) {
            int unread = 0;
            if (server.client >= 0 && ioctl(server.client, FIONREAD, &unread) == 0 && unread > 0) return;
            length = server.cuts.front();
        }
        long limit = server.faults.lost_after_byte;
        if (limit > 0 && server.record.sent + (long)length > limit) length = (size_t)(limit - server.record.sent);
        size_t done = 0;
        while (done < length) {
            ssize_t n = send(server.peer, server.pending.data() + done, length - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += (size_t)n;
        }
        if (client_there()) until_taken_in(server.peer, server.client);
        for (size_t i = 0; i < done; i++) {
            server.record.phase_of_byte.push_back(phase_now());
            server.record.turn_of_byte.push_back(server.turns);
        }
        server.record.sent += (long)done;
        server.pending.erase(0, done);
        for (size_t& cut : server.cuts) cut -= done;
        while (!server.cuts.empty() && server.cuts.front() == 0) server.cuts.erase(server.cuts.begin());
        if (limit > 0 && server.record.sent >= limit) {
            lose_connection();
            return;
        }
        if (done < length) return;
        if (!server.cuts.empty()) return;  // one piece per turn
    }
}

// Everything the client has sent lies in our socket first.
void read_client() {
    if (client_there() && !until_taken_in(server.client, server.peer))
        std::fprintf(stderr, "served world: the client's bytes never came\n");
    for (;;) {
        uint8_t chunk[4096];
        ssize_t n = recv(server.peer, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            const uint8_t* bytes = chunk;
            size_t count = (size_t)n;
            long skip = server.filler_left < (long)count ? server.filler_left : (long)count;
            server.filler_left -= skip;
            bytes += skip;
            count -= (size_t)skip;
            server.client_bytes += (long)count;
            watch_client(bytes, count);
            rfc2217_take(server.session, bytes, count, server.now * (int64_t)1000);
            take_session_output();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // The client has gone: what it left is answered no more.
        close_peer(0);
        return;
    }
}

void accept_client() {
    if (server.accepted || server.listener < 0) return;
    pollfd entry = {server.listener, POLLIN, 0};
    if (poll(&entry, 1, patience_ms) != 1) return;
    server.peer = accept4(server.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (server.peer < 0) return;
    server.accepted = 1;
    int on = 1;
    setsockopt(server.peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    server.client = other_end(server.peer);
    rfc2217_start(server.session, server.now * (int64_t)1000);
    if (server.faults.loop == loop_asks_after_refusal) {
        put(server.session.out, telnet_will, option_echo);
        put(server.session.out, telnet_do, 24);
    }
    take_session_output();
}

// A server that stopped reading long ago: the client's socket and ours are
// as full as the kernel lets them be, so the client's next send waits.
void start_stall() {
    server.stalled = 1;
    server.stall_ends = server.faults.stall_ms < 0 ? INT32_MAX : server.now + server.faults.stall_ms;
    if (server.client < 0) return;
    static const char filler[4096] = {};
    long stuffed = 0;
    // As the acknowledgements come, the kernel makes room again: full is
    // full only once it has stayed so for a while.
    for (int no_room = 0; no_room < 20 && stuffed < most_filler;) {
        ssize_t n = send(server.client, filler, sizeof filler, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            stuffed += n;
            no_room = 0;
            continue;
        }
        no_room++;
        pause_a_millisecond();
    }
    server.filler_left = stuffed;
}

void end_stall() {
    server.stalled = 0;
    server.stall_ends = INT32_MAX;
    // Our reading makes room for the client again.
    for (int waited = 0; waited < patience_ms && server.peer >= 0 && server.filler_left > 0; waited++) {
        read_client();
        if (server.filler_left > 0) pause_a_millisecond();
    }
    for (int waited = 0; waited < patience_ms && client_there(); waited++) {
        pollfd entry = {server.client, POLLOUT, 0};
        if (poll(&entry, 1, 0) == 1) break;
        read_client();
        pause_a_millisecond();
    }
}

// One turn of the server at the present moment.
void take_turn(int client_fd) {
    server.turns++;
    if (!server.accepted && client_fd >= 0) accept_client();
    if (server.client >= 0 && !client_there()) server.client = -1;
    if (server.stalled && server.now - server.stall_ends >= 0) end_stall();
    if (!server.stalled && server.peer >= 0) {
        read_client();
        if (server.peer >= 0) catch_up();
        send_pending();
    }
    server.record.turn_phase.push_back(phase_now());
    server.record.turn_client_bytes.push_back(server.client_bytes);
    server.record.turn_ms.push_back(server.now);
    if (server.faults.stall_at_turn == server.turns && server.peer >= 0) start_stall();
}

// The next moment anything happens on the far side, up to the limit.
int32_t next_moment(int32_t limit) {
    int32_t next = limit;
    if (server.stalled) return earlier(next, server.stall_ends);
    if (server.peer >= 0) {
        next = earlier(next, sim_next_event());
        if (server.session.holding) next = earlier(next, (int32_t)((server.session.hold_until_us + 999) / 1000));
    }
    return later(next, server.now + 1);
}

int connecting(int fd) {
    tcp_info info;
    return tcp_counts(fd, &info) && info.tcpi_state == tcp_syn_sent;
}

}  // namespace

int32_t platform_clock_ms() { return server.now; }

void platform_sleep_until(int32_t ms) {
    for (;;) {
        take_turn(-1);
        if (server.now - ms >= 0) return;
        server.now = next_moment(ms);
    }
}

int platform_wait_socket(int fd, int for_writing, int32_t deadline_ms) {
    for (int waited = 0; waited < patience_ms && connecting(fd); waited++) pause_a_millisecond();
    for (;;) {
        take_turn(fd);
        pollfd entry = {fd, (short)(for_writing ? POLLOUT : POLLIN), 0};
        int ready = poll(&entry, 1, 0);
        if (ready > 0) return 1;
        if (ready < 0) return -1;
        if (server.now - deadline_ms >= 0) return 0;
        server.now = next_moment(deadline_ms);
    }
}

// The port's wait on more than its socket (the host tty's carrier events,
// a caller's descriptors): the socket alone here; these
// calls open no tty.
int platform_wait_fds(pollfd* fds, int, int32_t deadline_ms) {
    int ready = platform_wait_socket(fds[0].fd, 0, deadline_ms);
    fds[0].revents = ready == 1 ? POLLIN : 0;
    return ready;
}

int served_world_listen() {
    int port = 0;
    server.listener = listen_on_loopback(&port, 4);
    return server.listener >= 0 ? port : 0;
}

void served_world_reset(const served_faults& faults) {
    int listener = server.listener;
    // Closing the stream settles where its text lies; then it can go.
    if (server.log != nullptr) std::fclose(server.log);
    std::free(server.log_text);
    if (server.peer >= 0) close(server.peer);
    server = server_block{};
    server.listener = listener;
    server.faults = faults;
    server.log = open_memstream(&server.log_text, &server.log_size);
    sim_log_to(server.log);
    sim_reset();
}

const served_record& served_world_finish() {
    close_peer(0);
    sim_log_flush();
    std::fflush(server.log);
    server.record.log.assign(server.log_text, server.log_size);
    return server.record;
}
