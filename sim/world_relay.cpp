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
#include <cstring>
#include <string>

#include "sim/gateway/gateway.h"
#include "sim/gateway/signon_guard.h"
#include "sim/hopline_sim.h"
#include "sim/rfc2217_server.h"
#include "sim/world/sim.h"

namespace {

// The client of the moment.
struct client_block {
    int fd = -1;
    rfc2217_session session;
    std::string out;       // plain TCP: bytes for the client
    int64_t heard_us = 0;  // its last byte came, or it connected
    // By when it must have signed on (0: it has, and its call goes on):
    // from its connecting, and again from the end of each call.
    int64_t signon_due_us = 0;
    // What it sent and the world has not yet taken: while any waits,
    // nothing more is read, so that TCP holds the client back as a modem's
    // flow control would, and nothing it sends is lost.
    std::string in;
};

const size_t most_read = 65536;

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
            if (wait_for(&entry, 1, 5000000) > 0) continue;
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
    client.heard_us = us_since_start();
    client.signon_due_us = client.heard_us + options.signon_limit_ms * (int64_t)1000;
}

void drop_client(int64_t now, const char* why) {
    sim_log(now, "client %s (dtr %s, carrier %s)", why, sim_dtr() ? "on" : "off", sim_carrier() ? "up" : "down");
    close(client.fd);
    client.fd = -1;
    client.in.clear();
    // The emulator hung up: the call that the connection stood for ends.
    if (options.tcp) sim_line_gone_us(now);
}

void accept_client(int listener, int64_t now) {
    sockaddr_storage peer = {};
    int fd = accept_caller(listener, peer, now);
    if (fd < 0) return;
    if (client.fd >= 0) {
        sim_log(now, "second client refused: one at a time");
        // Told why in plain text, which every client can show and ours
        // recognises ("in use", as ser2net says it too).
        turn_away(fd, "hopline-sim: the line is in use by another client\r\n", now);
        return;
    }
    signon_set_source(peer);
    take_client_socket(fd);
    sim_log(now, "client connected (dtr %s, carrier %s)", sim_dtr() ? "on" : "off", sim_carrier() ? "up" : "down");
    if (dropped_unread > 0)
        sim_log(now, "%d bytes kept for it, %d older ones dropped", sim_dte_readable(), dropped_unread);
    dropped_unread = 0;
    reported_unread = 0;
    rfc2217_start(client.session, now);
}

// A plain-TCP call: the connection is the call, standing from the start.
void start_call(int fd, int64_t now) {
    take_client_socket(fd);
    client.out.clear();
    sim_log(now, "client connected (dtr %s, carrier %s)", sim_dtr() ? "on" : "off", sim_carrier() ? "up" : "down");
    sim_start_online_us(now);
    sim_log(now, "call stands: carrier up, the network waits for @");
}

// What the client has sent, as far as the world can take it now, and
// whether it has gone: read before the world is passed on, so that a client
// that has closed is never handed bytes that the next one should see.
int read_client(short seen, const char** why) {
    int room = sim_dte_room();
    if ((client.in.size() >= most_read || (int)client.in.size() >= room) && (seen & (POLLHUP | POLLERR))) {
        *why = "lost";
        return 1;
    }
    while (client.in.size() < most_read && (int)client.in.size() < room) {
        size_t want = most_read - client.in.size();
        if ((size_t)room - client.in.size() < want) want = (size_t)room - client.in.size();
        char chunk[most_read];
        ssize_t n = recv(client.fd, chunk, want, MSG_DONTWAIT);
        if (n > 0) {
            client.in.append(chunk, (size_t)n);
            client.heard_us = us_since_start();
            if ((size_t)n < want) return 0;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        *why = n == 0 ? "disconnected" : "lost";
        return 1;
    }
    return 0;
}

// As much of what was read as the world takes now. A raw byte is at most
// one data byte, so the room for data bounds the Telnet stream too.
void take_from_client(int64_t now) {
    int room = sim_dte_room();
    size_t count = client.in.size() < (size_t)room ? client.in.size() : (size_t)room;
    if (count == 0) return;
    const uint8_t* bytes = (const uint8_t*)client.in.data();
    // Before the call reaches its system, byte by byte: a refused sign-on
    // holds back what comes after it until its answer.
    if (sim_stage() != sim_remote) {
        size_t taken = 0;
        for (; taken < count && sim_dte_room() > 0; taken++) {
            if (options.tcp) {
                // Each byte logged as the world is about to take it: whether
                // it is a connect command's is the world's to say.
                sim_log_bytes(now, "dte", &bytes[taken], 1);
                sim_dte_write_us(bytes[taken], now);
            } else {
                rfc2217_take(client.session, &bytes[taken], 1, now);
            }
        }
        count = taken;
    } else if (options.tcp) {
        for (size_t i = 0; i < count; i++) {
            sim_log_bytes(now, "dte", &bytes[i], 1);
            sim_dte_write_us(bytes[i], now);
        }
    } else {
        rfc2217_take(client.session, bytes, count, now);
    }
    client.in.erase(0, count);
}

const char* const stage_names[] = {"idle",           "dialing",       "network attention", "network terminal type",
                                   "network prompt", "outdial modem", "remote BBS"};

struct watch_block {
    int carrier = 0;
    int stage = 0;
};

watch_block watched;

void keep_for_next_client(int64_t t) {
    int over = sim_dte_readable() - kept_bytes;
    if (over > 0) {
        if (dropped_unread == 0) sim_log(t, "no client: only the newest %d bytes are kept", kept_bytes);
        dropped_unread += over;
        while (over-- > 0) sim_dte_read();
    }
    // Once the world has nothing more on its way, the log says what waits.
    int seen = sim_dte_readable() + dropped_unread;
    if (sim_dte_readable() > 0 && seen != reported_unread && sim_next_event_us() == INT64_MAX) {
        sim_log(t, "no client: %d bytes wait for the next one", sim_dte_readable());
        reported_unread = seen;
    }
}

// What the world did up to this moment goes to the client's buffer and the
// log; sent once all that is due now is there.
void pass_world_on(int64_t t) {
    int held = client.fd >= 0 && !options.tcp && rfc2217_holds_world(client.session, t);
    while (client.fd >= 0 && !held && sim_dte_readable() > 0) {
        uint8_t bytes[8192];
        int n = sim_dte_read_some(bytes, sizeof bytes);
        sim_log_bytes(t, "net", bytes, (size_t)n);
        if (options.tcp) {
            client.out.append((const char*)bytes, (size_t)n);
        } else {
            for (int i = 0; i < n; i++) rfc2217_data(client.session, bytes[i]);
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
    if (options.tcp && !sim_carrier()) {
        if (!client_out().empty()) flush_client();
        drop_client(t, "hung up: carrier down");
    }
}

void send_to_client(int64_t t) {
    if (client.fd >= 0 && !client_out().empty() && !flush_client()) drop_client(t, "stopped reading");
}

// The world up to now, event by event, so that bytes and carrier changes
// reach the client in the order they happened; then one send for them all.
void catch_up(int64_t now) {
    for (int64_t t = sim_next_event_us(); t <= now; t = sim_next_event_us()) {
        sim_run_until_us(t);
        pass_world_on(t);
    }
    sim_run_until_us(now);
    pass_world_on(now);
    send_to_client(now);
}

// A caller who says nothing before a call stands holds a line or a call's
// place for nothing: after the limit it is let go.
void let_silent_client_go(int64_t now) {
    if (client.fd < 0 || sim_call_stands()) return;
    // While a refused sign-on's answer waits, the caller waits on us: no silence of its own.
    if (sim_dte_room() == 0) client.heard_us = now;
    if (now - client.heard_us < options.silent_limit_ms * (int64_t)1000) return;
    char why[80];
    std::snprintf(why, sizeof why, "let go: nothing from it for %d s and no call stands",
                  (int)(options.silent_limit_ms / 1000));
    drop_client(now, why);
}

// A caller who has not signed on within the limit is let go, whatever it
// sends: a byte now and then keeps the silent limit away, not this one.
void let_slow_client_go(int64_t now) {
    if (client.fd < 0) return;
    if (sim_stage() >= sim_outdial) {
        client.signon_due_us = 0;
        return;
    }
    if (client.signon_due_us == 0) client.signon_due_us = now + options.signon_limit_ms * (int64_t)1000;
    if (now < client.signon_due_us) return;
    char why[80];
    std::snprintf(why, sizeof why, "let go: not signed on within %d s", (int)(options.signon_limit_ms / 1000));
    drop_client(now, why);
}

void vanish_if_due(int64_t now) {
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
        int64_t now = us_since_start();
        catch_up(now);
        if (client.fd >= 0) take_from_client(now);
        gateway_service(now);
        // What the system sent just now may be due at once (unpaced): out with it before the wait.
        if (sim_next_event_us() <= now) catch_up(now);
        vanish_if_due(now);
        let_silent_client_go(now);
        let_slow_client_go(now);
        if (options.tcp && client.fd < 0) break;

        int64_t next = sim_next_event_us();
        int64_t gateway_next = gateway_next_event(now);
        if (gateway_next < next) next = gateway_next;
        if (client.fd >= 0 && !options.tcp && client.session.holding && client.session.hold_until_us < next)
            next = client.session.hold_until_us;
        if (client.fd >= 0 && !sim_call_stands() && client.heard_us + options.silent_limit_ms * (int64_t)1000 < next)
            next = client.heard_us + options.silent_limit_ms * (int64_t)1000;
        if (client.fd >= 0 && client.signon_due_us != 0 && client.signon_due_us < next) next = client.signon_due_us;
        if (client.fd >= 0 && !client.in.empty() && sim_dte_room() > 0) next = now;
        int64_t timeout = next - now > 1000000 ? 1000000 : (next - now < 0 ? 0 : next - now);
        std::vector<pollfd> entries;
        int client_at = -1, listener_at = -1;
        if (client.fd >= 0) {
            client_at = (int)entries.size();
            // Nothing asked while the world cannot take more: the caller waits.
            short events = client.in.empty() && sim_dte_room() > 0 ? POLLIN : 0;
            entries.push_back({client.fd, events, 0});
        }
        int64_t rest = listener_rest_us(now);
        if (listener >= 0 && rest > 0 && rest < timeout) timeout = rest;
        if (listener >= 0 && rest == 0) {
            listener_at = (int)entries.size();
            entries.push_back({listener, POLLIN, 0});
        }
        entries.push_back(gateway_poll_entry(now));
        size_t turned_away_at = entries.size();
        turned_away_entries(entries, now, timeout);
        int ready = wait_for(entries.data(), (int)entries.size(), timeout);
        drain_turned_away(entries.data() + turned_away_at, us_since_start());
        if (ready <= 0) continue;
        now = us_since_start();
        const char* why = nullptr;
        if (client_at >= 0 && (entries[client_at].revents & (POLLIN | POLLHUP | POLLERR)) &&
            read_client(entries[client_at].revents, &why)) {
            // Gone: its last words count, and the world keeps what it has for the next client.
            take_from_client(now);
            drop_client(now, why);
        }
        catch_up(now);
        if (client.fd >= 0) take_from_client(now);
        vanish_if_due(now);
        if (listener_at >= 0 && (entries[listener_at].revents & POLLIN)) accept_client(listener, now);
    }
    if (client.fd >= 0 && options.tcp) drop_client(us_since_start(), "left: the server stops");
    gateway_stop(us_since_start(), "the gateway stopped");
    sim_log_flush();
    return 0;
}

}  // namespace

int serve_line(int listener) { return serve_world(listener); }

int serve_call(int fd, const sockaddr_storage& peer) {
    signon_set_source(peer);
    start_call(fd, us_since_start());
    return serve_world(-1);
}
