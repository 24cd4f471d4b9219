// The gateway's one call at a time: the dial, then the bytes both ways.
#include "sim/gateway/gateway.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "sim/gateway/lookup.h"
#include "sim/gateway/phonebook.h"
#include "sim/gateway/telnet_peer.h"
#include "sim/log/sim_log.h"
#include "sim/world/sim.h"

gateway_limits gateway_limit = {30 * 1000, 3600 * 1000, 600 * 1000};

namespace {

// A number nobody answers rings once, as far as the caller can tell.
const int64_t ring_us = 6000000;
// Bytes for the system not yet sent: past this the caller's bytes wait in
// the world, and answers to a system that does not read are dropped.
const size_t out_limit = 16384;
const size_t read_chunk = 16384;
// What is read from the system keeps to the call's pace, whatever it is
// (data, negotiation, a subnegotiation without end): a system that sends
// without pause costs the line's speed, not a core. Reading runs at most
// this far ahead of the line.
const int64_t read_ahead_us = 250000;

enum { call_idle, call_looking_up, call_connecting, call_online };

struct call_block {
    int phase = call_idle;
    int fd = -1;
    uint32_t serial = 0;
    // A copy: a new book read while the call stands leaves it as dialled.
    phonebook_entry dialled_entry;
    const phonebook_entry* entry = nullptr;  // &dialled_entry, or none
    lookup_block lookup;
    telnet_peer telnet;
    std::string out;  // for the system, as it must get it
    std::string city, number, user_id;
    int64_t dialled_us = 0, connected_us = 0, last_traffic_us = 0;
    int64_t read_free_us = 0;  // when what was read so far would have crossed the call's line
    long long to_caller = 0, from_caller = 0;
    int answers_dropped = 0;
};

call_block call;
std::string caller = "caller";

const char* kind_name(const phonebook_entry* entry) { return entry->kind == phonebook_raw ? "raw" : "telnet"; }

// The call's one log line, and the gateway free for the next dial.
void finish(int64_t now_us, const std::string& how) {
    if (call.phase == call_looking_up) lookup_cancel(call.lookup);
    if (call.fd >= 0) close(call.fd);
    call.fd = -1;
    std::string target = call.entry != nullptr ? call.entry->target + " (" + kind_name(call.entry) + ")" : "none";
    int64_t took = (now_us - call.dialled_us) / 1000;
    sim_log(now_us,
            "call: %s, user %s, city %s, number %s, target %s, %lld bytes to the caller, %lld from the caller, "
            "%d.%03d s, ended: %s",
            caller.c_str(), call.user_id.c_str(), call.city.c_str(), call.number.c_str(), target.c_str(),
            call.to_caller, call.from_caller, (int)(took / 1000), (int)(took % 1000), how.c_str());
    if (call.answers_dropped > 0)
        sim_log(now_us, "gateway: %d negotiation answers dropped: the system did not read them", call.answers_dropped);
    call.phase = call_idle;
    call.entry = nullptr;
    call.out.clear();
}

void dial_failed(int64_t now_us, int result, const std::string& how, int64_t answer_us = 0) {
    sim_outdial_result(result, answer_us > now_us ? answer_us : now_us);
    finish(now_us, how);
}

void connected(int64_t now_us) {
    int on = 1;
    setsockopt(call.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    call.phase = call_online;
    call.connected_us = call.last_traffic_us = now_us;
    telnet_peer_start(call.telnet);
    sim_outdial_result(sim_dial_answered, now_us);
    sim_log(now_us, "gateway: %s answers", call.entry->target.c_str());
}

void connect_failed(int64_t now_us, int error) {
    if (error == ECONNREFUSED) {
        dial_failed(now_us, sim_dial_busy, "busy: the connection was refused");
    } else {
        dial_failed(now_us, sim_dial_no_carrier, std::string("no carrier: ") + std::strerror(error));
    }
}

void start_connect(int64_t now_us) {
    call.phase = call_connecting;
    call.fd = socket(call.entry->address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (call.fd < 0) {
        connect_failed(now_us, errno);
        return;
    }
    // What the system has sent and the caller not yet taken waits in the
    // system's own buffers, not in ours: the kernel would let this one grow
    // to megabytes, minutes of a paced line, and a caller who stops a flood
    // would see it go on that long. A quarter second of the line (the
    // kernel keeps its own least), unpaced as the kernel sees fit. Set
    // before the connect, so that the window it offers is small from the
    // first.
    // telnetd sends its Data Mark as urgent data: read in line, the Telnet
    // layer takes IAC DM whole instead of the caller getting a stray byte.
    int inline_urgent = 1;
    setsockopt(call.fd, SOL_SOCKET, SO_OOBINLINE, &inline_urgent, sizeof inline_urgent);
    int64_t byte_us = sim_remote_byte_us();
    if (byte_us > 0) {
        int room = (int)(read_ahead_us / byte_us);
        setsockopt(call.fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        setsockopt(call.fd, IPPROTO_TCP, TCP_WINDOW_CLAMP, &room, sizeof room);
    }
    if (connect(call.fd, (const sockaddr*)&call.entry->address, call.entry->address_length) == 0) {
        connected(now_us);
    } else if (errno != EINPROGRESS) {
        connect_failed(now_us, errno);
    }
}

void begin(const sim_dial& dial, int64_t now_us) {
    call = call_block();
    call.serial = dial.serial;
    call.city = dial.city;
    call.number = dial.number;
    call.user_id = dial.user_id;
    call.dialled_us = now_us;
    const phonebook_entry* found = phonebook_find(dial.city, dial.number);
    if (found == nullptr) {
        // Such a number never becomes an address.
        dial_failed(now_us, sim_dial_no_carrier, "no carrier: not in the phone book", now_us + ring_us);
        return;
    }
    call.dialled_entry = *found;
    call.entry = &call.dialled_entry;
    if (call.entry->address_length != 0) {
        start_connect(now_us);
        return;
    }
    std::string why;
    if (!lookup_start(call.lookup, call.entry->host, why)) {
        sim_log(now_us, "gateway: %s", why.c_str());
        dial_failed(now_us, sim_dial_no_carrier, "no carrier: " + why);
        return;
    }
    call.phase = call_looking_up;
}

// A name not found when the book was read, looked up for this dial.
void check_lookup(int64_t now_us) {
    phonebook_entry& e = call.dialled_entry;
    std::string why;
    int got = lookup_take(call.lookup, e.port, e.address, e.address_length, why);
    if (got == 0 && now_us - call.dialled_us >= lookup_limit_ms * (int64_t)1000) {
        lookup_cancel(call.lookup);
        why = "no answer for host " + e.host + " in " + std::to_string(lookup_limit_ms / 1000) + " s";
        got = -1;
    }
    if (got == 0) return;
    if (got < 0) {
        sim_log(now_us, "gateway: %s", why.c_str());
        dial_failed(now_us, sim_dial_no_carrier, "no carrier: " + why);
        return;
    }
    start_connect(now_us);
}

void check_connect(int64_t now_us) {
    pollfd entry = {call.fd, POLLOUT, 0};
    if (poll(&entry, 1, 0) > 0) {
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(call.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error == 0) {
            connected(now_us);
        } else {
            connect_failed(now_us, error);
        }
    } else if (now_us - call.dialled_us >= gateway_limit.connect_ms * (int64_t)1000) {
        dial_failed(now_us, sim_dial_no_carrier,
                    "no carrier: no answer in " + std::to_string(gateway_limit.connect_ms / 1000) + " s");
    }
}

// The gateway ends a call that stands: the outdial tells the caller.
void hang_up(int64_t now_us, const std::string& how) {
    sim_remote_hung_up(now_us);
    finish(now_us, how);
}

void queue_answers(const std::string& answers) {
    if (answers.empty()) return;
    if (call.out.size() + answers.size() <= out_limit) {
        call.out += answers;
    } else {
        call.answers_dropped++;
    }
}

// How many bytes may be read from the system now: what the world's queue
// has room for, within the call's pace.
size_t read_allowance(int64_t now_us) {
    size_t room = (size_t)sim_remote_room();
    int64_t byte_us = sim_remote_byte_us();
    if (room == 0 || byte_us == 0) return room;
    if (call.read_free_us < now_us) call.read_free_us = now_us;
    int64_t ahead = now_us + read_ahead_us - call.read_free_us;
    size_t paced = ahead > 0 ? (size_t)(ahead / byte_us) : 0;
    return paced < room ? paced : room;
}

// 0 when the call has ended here.
int read_system(int64_t now_us) {
    size_t allowed = read_allowance(now_us);
    if (allowed == 0) return 1;
    uint8_t chunk[read_chunk];
    ssize_t n = recv(call.fd, chunk, allowed < sizeof chunk ? allowed : sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 1;
    if (n <= 0) {
        hang_up(now_us, n == 0 ? "the system hung up" : std::string("the connection failed: ") + std::strerror(errno));
        return 0;
    }
    call.read_free_us += n * sim_remote_byte_us();
    if (call.entry->kind == phonebook_raw) {
        call.last_traffic_us = now_us;
        sim_remote_send(chunk, (int)n, now_us);
        call.to_caller += n;
        return 1;
    }
    std::string data, answers;
    telnet_from_server(call.telnet, chunk, (size_t)n, data, answers);
    queue_answers(answers);
    // Only data is traffic: negotiation alone does not keep a call alive.
    if (!data.empty()) call.last_traffic_us = now_us;
    sim_remote_send((const uint8_t*)data.data(), (int)data.size(), now_us);
    call.to_caller += (long long)data.size();
    return 1;
}

// How many of the caller's bytes were taken.
int take_caller_bytes(int64_t now_us) {
    uint8_t chunk[512];
    int took = 0;
    while (call.out.size() < out_limit) {
        int n = sim_remote_take(chunk, sizeof chunk);
        if (n == 0) break;
        took += n;
        call.from_caller += n;
        call.last_traffic_us = now_us;
        if (call.entry->kind == phonebook_raw) {
            call.out.append((const char*)chunk, (size_t)n);
            continue;
        }
        telnet_to_server(call.telnet, chunk, (size_t)n, call.out);
    }
    return took;
}

int write_system(int64_t now_us) {
    while (!call.out.empty()) {
        ssize_t n = send(call.fd, call.out.data(), call.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            call.out.erase(0, (size_t)n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        hang_up(now_us, std::string("the connection failed: ") + std::strerror(errno));
        return 0;
    }
    return 1;
}

void carry(int64_t now_us) {
    if (!read_system(now_us)) return;
    // The caller's bytes as fast as the system takes them: what it took at
    // once makes room for more at once.
    for (;;) {
        int took = take_caller_bytes(now_us);
        if (!write_system(now_us)) return;
        if (took == 0 || !call.out.empty()) break;
    }
    if (now_us - call.connected_us >= gateway_limit.call_ms * (int64_t)1000) {
        hang_up(now_us, "call limit of " + std::to_string(gateway_limit.call_ms / 1000) + " s");
    } else if (now_us - call.last_traffic_us >= gateway_limit.idle_ms * (int64_t)1000) {
        hang_up(now_us, "idle for " + std::to_string(gateway_limit.idle_ms / 1000) + " s");
    }
}

}  // namespace

void gateway_set_caller(const char* who) { caller = who; }

pollfd gateway_poll_entry(int64_t now_us) {
    pollfd entry = {-1, 0, 0};
    if (call.phase == call_looking_up) {
        entry = {call.lookup.fd, POLLIN, 0};
        return entry;
    }
    if (call.phase == call_connecting) {
        entry.events = POLLOUT;
    } else if (call.phase == call_online) {
        if (read_allowance(now_us) > 0) entry.events |= POLLIN;
        if (!call.out.empty()) entry.events |= POLLOUT;
    }
    // Nothing asked: not even a hang-up may wake the loop over and over.
    if (entry.events != 0) entry.fd = call.fd;
    return entry;
}

int64_t gateway_next_event(int64_t now_us) {
    sim_dial dial;
    if (call.phase == call_idle) return sim_outdial_request(&dial) ? now_us : INT64_MAX;
    if (!sim_outdial_active(call.serial)) return now_us;
    if (call.phase == call_looking_up) return call.dialled_us + lookup_limit_ms * (int64_t)1000;
    if (call.phase == call_connecting) return call.dialled_us + gateway_limit.connect_ms * (int64_t)1000;
    int64_t limit = call.connected_us + gateway_limit.call_ms * (int64_t)1000;
    int64_t idle = call.last_traffic_us + gateway_limit.idle_ms * (int64_t)1000;
    int64_t next = idle < limit ? idle : limit;
    // Held back by the pace alone: reading may go on once a byte's time has passed.
    if (sim_remote_room() > 0 && read_allowance(now_us) == 0) {
        int64_t paced = call.read_free_us - read_ahead_us + sim_remote_byte_us();
        if (paced < next) next = paced;
    }
    return next;
}

void gateway_service(int64_t now_us) {
    if (call.phase != call_idle && !sim_outdial_active(call.serial)) finish(now_us, "the caller hung up");
    sim_dial dial;
    if (call.phase == call_idle && sim_outdial_request(&dial)) begin(dial, now_us);
    if (call.phase == call_looking_up) check_lookup(now_us);
    if (call.phase == call_connecting) check_connect(now_us);
    if (call.phase == call_online) carry(now_us);
}

void gateway_stop(int64_t now_us, const char* why) {
    if (call.phase == call_online) {
        hang_up(now_us, why);
    } else if (call.phase == call_connecting || call.phase == call_looking_up) {
        finish(now_us, why);
    }
}
