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
    std::string out;  // plain TCP: bytes for the client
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
}

void drop_client(int64_t now, const char* why) {
    sim_log(now, "client %s (dtr %s, carrier %s)", why, sim_dtr() ? "on" : "off", sim_carrier() ? "up" : "down");
    close(client.fd);
    client.fd = -1;
    // The emulator hung up: the call that the connection stood for ends.
    if (options.tcp) sim_line_gone_us(now);
}

void accept_client(int listener, int64_t now) {
    sockaddr_storage peer = {};
    socklen_t length = sizeof peer;
    int fd = accept4(listener, (sockaddr*)&peer, &length, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (client.fd >= 0) {
        sim_log(now, "second client refused: one at a time");
        close(fd);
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
void start_call(int fd, int64_t now) {
    take_client_socket(fd);
    client.out.clear();
    sim_log(now, "client connected (dtr %s, carrier %s)", sim_dtr() ? "on" : "off", sim_carrier() ? "up" : "down");
    sim_start_online_us(now);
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

void take_from_client(const std::string& input, int64_t now) {
    const uint8_t* bytes = (const uint8_t*)input.data();
    if (options.tcp) {
        sim_log_bytes(now, "dte", bytes, input.size());
        for (size_t i = 0; i < input.size(); i++) sim_dte_write_us(bytes[i], now);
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

// What the world did up to this moment goes to the client and the log.
void pass_world_on(int64_t t) {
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
void catch_up(int64_t now) {
    for (int64_t t = sim_next_event_us(); t <= now; t = sim_next_event_us()) {
        sim_run_until_us(t);
        pass_world_on(t);
    }
    sim_run_until_us(now);
    pass_world_on(now);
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
        int64_t now = us_since_start();
        catch_up(now);
        gateway_service(now);
        vanish_if_due(now);
        if (options.tcp && client.fd < 0) break;

        int64_t next = sim_next_event_us();
        int64_t gateway_next = gateway_next_event(now);
        if (gateway_next < next) next = gateway_next;
        if (client.fd >= 0 && !options.tcp && client.session.holding && client.session.hold_until_us < next)
            next = client.session.hold_until_us;
        int64_t timeout = next - now > 1000000 ? 1000000 : (next - now < 0 ? 0 : next - now);
        pollfd entries[3];
        int count = 0, client_at = -1, listener_at = -1;
        if (client.fd >= 0) {
            client_at = count;
            entries[count++] = {client.fd, POLLIN, 0};
        }
        if (listener >= 0) {
            listener_at = count;
            entries[count++] = {listener, POLLIN, 0};
        }
        entries[count++] = gateway_poll_entry();
        if (wait_for(entries, count, timeout) <= 0) continue;
        now = us_since_start();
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
    if (client.fd >= 0 && options.tcp) drop_client(us_since_start(), "left: the server stops");
    gateway_stop(us_since_start(), "the gateway stopped");
    sim_log_flush();
    return 0;
}

}  // namespace

int serve_line(int listener) { return serve_world(listener); }

int serve_call(int fd) {
    start_call(fd, us_since_start());
    return serve_world(-1);
}
