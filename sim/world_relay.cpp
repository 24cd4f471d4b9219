// One world and its client, in a process of its own: the client's bytes
// to the world, the world's to the client and the log, event by event, and
// the gateway's call beside them.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/gateway/gateway.h"
#include "sim/hopline_sim.h"
#include "sim/world/sim.h"

namespace {

// The client of the moment.
struct client_block {
    int fd = -1;
    rfc2217_session session;
    std::string out;       // plain TCP: bytes for the client
    int32_t heard_ms = 0;  // its last byte came, or it connected
};

client_block client;

// A line with no client keeps the newest bytes the world sends for the next
// client, as a serial port keeps what nobody reads; older ones are dropped.
const int kept_bytes = 4096;
int dropped_unread = 0;
int reported_unread = 0;

std::string& client_out() { return options.tcp ? client.out : client.session.out; }

// Blocking writes: a client that reads nothing for long is a client gone.
int flush_client() {
    std::string& out = client_out();
    size_t done = 0;
    while (done < out.size() && !stop_requested) {
        ssize_t n = send(client.fd, out.data() + done, out.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd entry = {client.fd, POLLOUT, 0};
            if (wait_for(&entry, 1, 5000) > 0) continue;
        }
        break;
    }
    int all = done == out.size();
    out.clear();
    return all;
}

// Bytes go out one by one, as on a line; and what waits for a client that
// does not read stays small (the kernel's own buffer would grow to
// megabytes), so that such a client is soon seen to have stopped reading.
void take_client_socket(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    int room = 16384;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    client.fd = fd;
    client.heard_ms = ms_since_start();
}

void drop_client(int32_t now, const char* why) {
    sim_log(now, "client %s (dtr %s, carrier %s)", why, sim_dtr() ? "on" : "off", sim_carrier() ? "up" : "down");
    close(client.fd);
    client.fd = -1;
    // The emulator hung up: the call that the connection stood for ends.
    if (options.tcp) sim_line_gone(now);
}

// A second client is told why in plain text, which every client can show
// and ours recognises ("in use", as ser2net says it too), and what it sends
// is read away for a while before the close, so that a reset never takes
// the words away before it has read them.
struct turned_away_block {
    int fd = -1;
    int32_t until_ms = 0;
};
const int most_turned_away = 4;
turned_away_block turned_away[most_turned_away];

void turn_away(int fd, int32_t now) {
    static const char why[] = "hopline-sim: the line is in use by another client\r\n";
    send(fd, why, sizeof why - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(fd, SHUT_WR);
    for (turned_away_block& t : turned_away) {
        if (t.fd >= 0) continue;
        t.fd = fd;
        t.until_ms = now + 1000;
        return;
    }
    close(fd);  // too many at once: these go at once
}

void drain_turned_away(int32_t now) {
    for (turned_away_block& t : turned_away) {
        if (t.fd < 0) continue;
        char sink[512];
        ssize_t n;
        while ((n = recv(t.fd, sink, sizeof sink, MSG_DONTWAIT)) > 0) {
        }
        int gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        if (gone || now - t.until_ms >= 0) {
            close(t.fd);
            t.fd = -1;
        }
    }
}

void accept_client(int listener, int32_t now) {
    sockaddr_storage peer = {};
    int fd = accept_caller(listener, peer, now);
    if (fd < 0) return;
    if (client.fd >= 0) {
        sim_log(now, "second client refused: one at a time");
        turn_away(fd, now);
        return;
    }
    take_client_socket(fd);
    sim_log(now, "client connected (dtr %s, carrier %s)", sim_dtr() ? "on" : "off", sim_carrier() ? "up" : "down");
    if (dropped_unread > 0)
        sim_log(now, "%d bytes kept for it, %d older ones dropped", sim_dte_readable(), dropped_unread);
    dropped_unread = 0;
    reported_unread = 0;
    rfc2217_start(client.session, now);
}

// A plain-TCP call: the connection is the call, standing from the start.
void start_call(int fd, int32_t now) {
    take_client_socket(fd);
    client.out.clear();
    sim_log(now, "client connected (dtr %s, carrier %s)", sim_dtr() ? "on" : "off", sim_carrier() ? "up" : "down");
    sim_start_online(now);
    sim_log(now, "call stands: carrier up, the network waits for @");
}

// Everything the client has sent so far, and whether it has gone: read
// before the world is passed on, so that a client that has closed is never
// handed bytes that the next one should see.
int read_client(std::string& input, const char** why) {
    for (;;) {
        uint8_t chunk[4096];
        ssize_t n = recv(client.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            input.append((const char*)chunk, (size_t)n);
            if (input.size() >= 65536) return 0;  // the rest on the next pass
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        *why = n == 0 ? "disconnected" : "lost";
        return 1;
    }
}

void take_from_client(const std::string& input, int32_t now) {
    const uint8_t* bytes = (const uint8_t*)input.data();
    if (!input.empty()) client.heard_ms = now;
    if (options.tcp) {
        // Each byte logged as the world is about to take it: whether it is
        // a password's is the world's to say, byte by byte.
        for (size_t i = 0; i < input.size(); i++) {
            sim_log_bytes(now, "dte", &bytes[i], 1);
            sim_dte_write(bytes[i], now);
        }
    } else {
        rfc2217_take(client.session, bytes, input.size(), now);
    }
}

const char* const stage_names[] = {"idle",           "dialing",       "network attention", "network terminal type",
                                   "network prompt", "outdial modem", "remote BBS"};

struct watch_block {
    int carrier = 0;
    int stage = 0;
};

watch_block watched;

void keep_for_next_client(int32_t t) {
    int over = sim_dte_readable() - kept_bytes;
    if (over > 0) {
        if (dropped_unread == 0) sim_log(t, "no client: only the newest %d bytes are kept", kept_bytes);
        dropped_unread += over;
        while (over-- > 0) sim_dte_read();
    }
    // Once the world has nothing more on its way, the log says what waits.
    int seen = sim_dte_readable() + dropped_unread;
    if (sim_dte_readable() > 0 && seen != reported_unread && sim_next_event() == INT32_MAX) {
        sim_log(t, "no client: %d bytes wait for the next one", sim_dte_readable());
        reported_unread = seen;
    }
}

// What the world did up to this moment goes to the client and the log.
void pass_world_on(int32_t t) {
    int held = client.fd >= 0 && !options.tcp && rfc2217_holds_world(client.session, t);
    while (client.fd >= 0 && !held && sim_dte_readable() > 0) {
        uint8_t b = (uint8_t)sim_dte_read();
        sim_log_bytes(t, "net", &b, 1);
        if (options.tcp) {
            client.out.push_back((char)b);
        } else {
            rfc2217_data(client.session, b);
        }
    }
    if (client.fd < 0 && !options.tcp) keep_for_next_client(t);
    if (sim_carrier() != watched.carrier) {
        watched.carrier = sim_carrier();
        sim_log(t, "carrier %s", watched.carrier ? "up" : "down");
    }
    if (sim_stage() != watched.stage) {
        watched.stage = sim_stage();
        sim_log(t, "world: %s%s", stage_names[watched.stage], sim_call_stands() ? " (call stands)" : "");
    }
    if (client.fd < 0) return;
    if (!options.tcp) rfc2217_report_carrier(client.session);
    if (!client_out().empty() && !flush_client()) {
        drop_client(t, "stopped reading");
        return;
    }
    if (options.tcp && !sim_carrier()) drop_client(t, "hung up: carrier down");
}

// The world up to now, event by event, so that bytes and carrier changes
// reach the client in the order they happened.
void catch_up(int32_t now) {
    for (int32_t t = sim_next_event(); t <= now; t = sim_next_event()) {
        sim_run_until(t);
        pass_world_on(t);
    }
    sim_run_until(now);
    pass_world_on(now);
}

// A caller who says nothing before a call stands holds a line or a call's
// place for nothing: after the limit it is let go.
void let_silent_client_go(int32_t now) {
    if (client.fd < 0 || sim_call_stands() || now - client.heard_ms < options.silent_limit_ms) return;
    char why[80];
    std::snprintf(why, sizeof why, "let go: nothing from it for %d s and no call stands",
                  (int)(options.silent_limit_ms / 1000));
    drop_client(now, why);
}

void vanish_if_due(int32_t now) {
    if (options.vanish_dialing && sim_stage() == sim_dialing) {
        sim_log(now, "vanishing while the modem dials");
    } else if (options.vanish_at_step == 0 || sim_step_tries(options.vanish_at_step) == 0) {
        return;
    } else {
        sim_log(now, "vanishing at step %d", options.vanish_at_step);
    }
    sim_log_flush();
    std::_Exit(vanished_status);
}

// A line's world (listener: its port) or a plain-TCP call's (the client
// already there), until the stop or, for a call, its end.
int serve_world(int listener) {
    while (!stop_requested) {
        if (reload_requested) {
            reload_requested = 0;
            reload_files(1);
        }
        int32_t now = ms_since_start();
        catch_up(now);
        gateway_service(now);
        vanish_if_due(now);
        let_silent_client_go(now);
        if (options.tcp && client.fd < 0) break;

        int32_t next = sim_next_event();
        int32_t gateway_next = gateway_next_event(now);
        if (gateway_next < next) next = gateway_next;
        if (client.fd >= 0 && !options.tcp && client.session.holding && client.session.hold_until_ms < next)
            next = client.session.hold_until_ms;
        if (client.fd >= 0 && !sim_call_stands() && client.heard_ms + options.silent_limit_ms < next)
            next = client.heard_ms + options.silent_limit_ms;
        int timeout = next == INT32_MAX || next - now > 1000 ? 1000 : (next - now < 0 ? 0 : (int)(next - now));
        pollfd entries[3 + most_turned_away];
        int count = 0, client_at = -1, listener_at = -1;
        if (client.fd >= 0) {
            client_at = count;
            entries[count++] = {client.fd, POLLIN, 0};
        }
        int rest = listener_rest_ms(now);
        if (listener >= 0 && rest > 0 && rest < timeout) timeout = rest;
        if (listener >= 0 && rest == 0) {
            listener_at = count;
            entries[count++] = {listener, POLLIN, 0};
        }
        entries[count++] = gateway_poll_entry();
        for (const turned_away_block& t : turned_away)
            if (t.fd >= 0) entries[count++] = {t.fd, POLLIN, 0};
        int ready = wait_for(entries, count, timeout);
        drain_turned_away(ms_since_start());
        if (ready <= 0) continue;
        now = ms_since_start();
        std::string input;
        const char* why = nullptr;
        if (client_at >= 0 && (entries[client_at].revents & (POLLIN | POLLHUP | POLLERR)) && read_client(input, &why)) {
            // Gone: its last words count, and the world keeps what it has for the next client.
            take_from_client(input, now);
            drop_client(now, why);
        }
        catch_up(now);
        if (client.fd >= 0) take_from_client(input, now);
        vanish_if_due(now);
        if (listener_at >= 0 && (entries[listener_at].revents & POLLIN)) accept_client(listener, now);
    }
    if (client.fd >= 0 && options.tcp) drop_client(ms_since_start(), "left: the server stops");
    gateway_stop(ms_since_start(), "the gateway stopped");
    sim_log_flush();
    return 0;
}

}  // namespace

int serve_line(int listener) { return serve_world(listener); }

int serve_call(int fd) {
    start_call(fd, ms_since_start());
    return serve_world(-1);
}
