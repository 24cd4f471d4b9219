// The gateway beside a socat relay between the same endpoints, in the same
// run: a plain-TCP caller of ours, the relay (hopline-sim --tcp dialing its
// phone book's raw system, or socat), and a system of ours on loopback.
// Prints one table; asserts nothing.
#include "bench/gateway_beside_socat.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/clock_host.h"
#include "tests/net/child_process.h"
#include "tests/net/loopback.h"
#include "tests/run_program.h"

namespace {

const char socat_program[] = "/usr/bin/socat";
// A byte counts as 10 bits on the line, so at 2400 bps it takes about 4166.7 us. The gateway's
// latency figures have this taken off, while socat, which has no modem line, keeps its raw times.
const double wire_us = 10.0 * 1e6 / 2400.0;  // one byte at 2400 bps

int64_t clock_us() { return monotonic_ns() / 1000; }

// The list is a snapshot. It has to be taken after the calls are up, because socat runs with fork
// and serves each connection in a child that does not exist before it.
std::vector<pid_t> tree_of(pid_t top) {
    std::vector<pid_t> all = children_of(top);
    all.insert(all.begin(), top);
    return all;
}

// CPU time (ns) and context switches (each a wake-up) of the processes.
struct usage {
    // Both counters are running totals, so a row takes one reading before its stretch and one
    // after and uses the difference.
    int64_t cpu_ns = 0;
    int64_t switches = 0;
};

usage usage_of(const std::vector<pid_t>& pids) {
    usage u;
    for (pid_t pid : pids) {
        std::string dir = "/proc/" + std::to_string(pid);
        u.cpu_ns += std::atoll(read_file(dir + "/schedstat").c_str());
        std::string status = read_file(dir + "/status");
        // The leading newline ties each name to the start of a line. Without it, the search for
        // voluntary_ctxt_switches could also match inside nonvoluntary_ctxt_switches. The length
        // skipped afterwards includes that newline and ends just past the colon.
        for (const char* field : {"\nvoluntary_ctxt_switches:", "\nnonvoluntary_ctxt_switches:"}) {
            size_t at = status.find(field);
            if (at != std::string::npos) u.switches += std::atoll(status.c_str() + at + std::strlen(field));
        }
    }
    return u;
}

// Sorts its own copy, so the caller's samples keep their order. The rank is rounded to the nearest
// index: of 200 samples, 0.5 gives index 100, 0.99 gives 197 and 1.0 gives 199, the largest. An
// empty set gives -1, which cell() prints as "none measured".
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[(size_t)(p * (double)(v.size() - 1) + 0.5)];
}

// One relay between a port for callers and the system's listener.
struct relay {
    // Nonzero for hopline-sim, 0 for socat. It decides how the relay is started, whether a call
    // must first be dialed, and whether the wire time is taken off the latencies.
    int gateway = 0;
    child_process process;
    int port = 0;
    // A temporary directory holding the gateway's phone book and log. stop_relay removes it
    // together with the process.
    std::string dir;
};

// Returns nonzero once callers can connect to r.port. The paced argument changes only the
// gateway's options; socat is started the same way either way.
int start_relay(relay& r, int gateway, int system_listener, int system_port, int paced) {
    r.gateway = gateway;
    r.dir = make_temp_dir();
    if (gateway) {
        write_file(r.dir + "/book", "GAATL 5550123 127.0.0.1:" + std::to_string(system_port) + " raw\n");
        // The limit of 64 calls leaves room for the 50 that fifty_calls holds open at once. The
        // socat command below has a backlog of the same size.
        std::vector<std::string> options = {"--tcp",        "--max-calls",       "64", "--carrier-delay-ms",
                                            "300",          "--answer-delay-ms", "20", "--phonebook",
                                            r.dir + "/book"};
        if (!paced) options.push_back("--no-pacing");
        r.port = start_simulator(r.process, options, r.dir + "/sim.log");
        return r.port != 0;
    }
    int held = listen_on_loopback(&r.port, 1);
    if (held < 0) return 0;
    close(held);
    start_child(
        r.process,
        {socat_program, "TCP-LISTEN:" + std::to_string(r.port) + ",bind=127.0.0.1,reuseaddr,fork,nodelay,backlog=64",
         "TCP:127.0.0.1:" + std::to_string(system_port) + ",nodelay"});
    // socat needs a moment before it listens, so the connection is tried up to 200 times with 10
    // ms between tries, about two seconds in all.
    for (int i = 0; i < 200; i++) {
        int fd = connect_to_loopback(r.port);
        if (fd >= 0) {
            // socat has relayed this look to the system: taken and let go.
            pollfd waiting = {system_listener, POLLIN, 0};
            // This probe also opens a connection to the system. It has to be accepted here, or it
            // would stay in the listener's queue and the first place_call would take it for its
            // own call.
            if (poll(&waiting, 1, 5000) > 0) close(accept(system_listener, nullptr, nullptr));
            close(fd);
            usleep(20 * 1000);
            return 1;
        }
        usleep(10 * 1000);
    }
    return 0;
}

void stop_relay(relay& r) {
    stop_child(r.process);
    remove_tree(r.dir);
}

std::string read_until_text(int fd, const std::string& text) { return read_until(fd, text, nullptr, 10000); }

// A caller through the relay to the system: both ends, or -1s.
struct call_ends {
    int caller = -1;
    int system = -1;
};

// A caller end and a system end are matched only by order: the next connection waiting at the
// listener is taken as this call's. Calls must therefore be placed one at a time, with no stray
// connection left in the queue.
call_ends place_call(relay& r, int system_listener) {
    call_ends c;
    c.caller = connect_to_loopback(r.port);
    if (c.caller < 0) return c;
    if (r.gateway) {
        // Each pair is what the caller types and the text that must come back before the next pair
        // is sent. If a text does not come, the caller's end is closed and both ends are returned
        // as -1.
        const char* const steps[][2] = {
            {"@\r", "TERMINAL="},  {"\r", "@"},     {"C D/GAATL/24,guest,secret\r", "CONNECTED\r\n"},
            {"ATZ I\r", "OK\r\n"}, {"\x05\r", "*"}, {"D5550123\r", "ON LINE\r\n"}};
        for (const auto& step : steps) {
            send_all(c.caller, step[0]);
            if (read_until_text(c.caller, step[1]).find(step[1]) == std::string::npos) {
                close(c.caller);
                c.caller = -1;
                return c;
            }
        }
    }
    // With socat there is nothing to dial: connecting to its port is enough to make it connect
    // onward to the system.
    pollfd waiting = {system_listener, POLLIN, 0};
    if (poll(&waiting, 1, 10000) > 0) c.system = accept(system_listener, nullptr, nullptr);
    int on = 1;
    // Turns off Nagle's algorithm on the system's end, so that a single echoed byte is sent at
    // once and does not wait for an acknowledgement, which would be counted as the relay's
    // latency.
    if (c.system >= 0) setsockopt(c.system, IPPROTO_TCP, 1 /* TCP_NODELAY */, &on, sizeof on);
    return c;
}

void end_call(call_ends& c) {
    if (c.caller >= 0) close(c.caller);
    if (c.system >= 0) close(c.system);
    // Puts both descriptors back to -1, so ending the same call twice does not close a number that
    // may since belong to another socket.
    c = call_ends();
}

// Waits up to the time for one byte on fd; its arrival time, or -1.
int64_t one_byte(int fd, int64_t limit_us) {
    int64_t end = clock_us() + limit_us;
    while (clock_us() < end) {
        pollfd e = {fd, POLLIN, 0};
        if (poll(&e, 1, 100) <= 0) continue;
        char b;
        if (recv(fd, &b, 1, 0) == 1) return clock_us();
        return -1;
    }
    return -1;
}

// ---- the rows ----

struct figures {
    // The figures start at -1 or as empty vectors, and a row that could not run leaves them so,
    // which cell() turns into "none measured". The core shares are multiplied by 100 only when
    // printed, and -100 is still negative, so the mark survives.
    std::vector<double> round_trip_us;  // beyond the wire
    double paced_core = -1, paced_wakeups = -1;
    double bulk_mb_s = -1;
    // abort_s runs from the Ctrl-C to the last byte of the flood at the caller; abort_seen_ms runs
    // from the Ctrl-C to the system reading it.
    double abort_s = -1, abort_seen_ms = -1;
    long long abort_bytes = -1, abort_between = -1, abort_in_system = -1;
    double fifty_core = -1, fifty_late_max_us = -1, fifty_late_p99_us = -1;
    long long fifty_lost = -1, fifty_reordered = -1, fifty_bytes = 0;
    int fifty_calls = 0;
};

// A byte from the caller, echoed by the system, back at the caller.
void round_trips(relay& r, int listener, figures& f) {
    call_ends c = place_call(r, listener);
    if (c.system < 0) return;
    usleep(300 * 1000);
    for (int i = 0; i < 200; i++) {
        char b = (char)('a' + i % 26);
        int64_t sent = clock_us();
        send(c.caller, &b, 1, MSG_NOSIGNAL);
        if (one_byte(c.system, 2000000) < 0) break;
        send(c.system, &b, 1, MSG_NOSIGNAL);
        int64_t back = one_byte(c.caller, 2000000);
        if (back < 0) break;
        // Through the gateway one byte's time on the line is taken off: a byte back after 5000 us
        // is recorded as about 833 us. Through socat the same byte would be recorded as 5000 us.
        f.round_trip_us.push_back((double)(back - sent) - (r.gateway ? wire_us : 0.0));
        usleep(20 * 1000);
    }
    end_call(c);
}

// The system sends all it can for three seconds; then the caller sends one
// byte (its Ctrl-C), and the system stops on reading it: how long the flood
// goes on reaching the caller, and how much of it (what waited between the
// two).
void abort_a_flood(relay& r, int listener, figures& f) {
    call_ends c = place_call(r, listener);
    if (c.system < 0) return;
    usleep(300 * 1000);
    std::string chunk(1024, 'x');
    char sink[65536];
    int64_t start = clock_us(), stop_sent = -1, last = -1;
    long long after = 0, before = 0, written = 0;
    int stopped = 0;
    for (;;) {
        int64_t now = clock_us();
        if (stop_sent < 0 && now - start >= 3000000) {
            send(c.caller, "\x03", 1, MSG_NOSIGNAL);
            stop_sent = now;
            // What waits between the two: written by the system, out of its socket, not yet at the caller.
            int unsent = 0;
            ioctl(c.system, SIOCOUTQ, &unsent);
            // For example, with 300000 bytes written, 200000 still in the system's socket and 700
            // read by the caller, 99300 are waiting in between. This is taken at the moment of the
            // Ctrl-C; the system goes on writing until it reads that byte.
            f.abort_between = written - unsent - before;
            f.abort_in_system = unsent;
        }
        // The flood counts as over after two seconds of silence, measured from the last byte at
        // the caller, or from the Ctrl-C if nothing has come since.
        if (stop_sent >= 0 && now - (last > stop_sent ? last : stop_sent) > 2000000) break;
        if (stop_sent >= 0 && now - stop_sent > 20000000) break;  // looked at for 20 s at most
        // Once the system has stopped, its socket is no longer polled for writing. It would nearly
        // always be writable, poll would return at once, and the loop would spin through the quiet
        // time and take CPU from the relay.
        pollfd e[2] = {{c.system, (short)(stopped ? POLLIN : POLLIN | POLLOUT), 0}, {c.caller, POLLIN, 0}};
        poll(e, 2, 50);
        if (e[0].revents & POLLIN) {
            ssize_t n = recv(c.system, sink, sizeof sink, MSG_DONTWAIT);
            if (n > 0 && !stopped && std::memchr(sink, 3, (size_t)n) != nullptr) {
                stopped = 1;
                f.abort_seen_ms = (double)(clock_us() - stop_sent) / 1000.0;
            }
        }
        if (!stopped && (e[0].revents & POLLOUT)) {
            ssize_t n = send(c.system, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) written += n;
        }
        if (e[1].revents & POLLIN) {
            ssize_t n = recv(c.caller, sink, sizeof sink, MSG_DONTWAIT);
            if (n > 0 && stop_sent < 0) before += n;
            if (n > 0 && stop_sent >= 0) {
                after += n;
                last = clock_us();
            }
        }
    }
    // If the system never read the Ctrl-C, the time stays -1. If it did and no byte reached the
    // caller after the Ctrl-C, the time is 0.
    f.abort_s = stopped ? (double)((last > stop_sent ? last : stop_sent) - stop_sent) / 1e6 : -1;
    f.abort_bytes = after;
    end_call(c);
}

// 100 bytes a second each way for ten seconds: the relay's CPU and wake-ups.
void paced_call(relay& r, int listener, figures& f) {
    call_ends c = place_call(r, listener);
    if (c.system < 0) return;
    usleep(300 * 1000);
    // Taken with the call already standing, so that the child socat forked for it is counted.
    std::vector<pid_t> pids = tree_of(r.process.pid);
    usage before = usage_of(pids);
    int64_t start = clock_us(), next = start;
    const int64_t stretch = 10 * 1000000LL;
    while (clock_us() - start < stretch) {
        int64_t now = clock_us();
        if (now >= next) {
            send(c.caller, "x", 1, MSG_NOSIGNAL);
            send(c.system, "y", 1, MSG_NOSIGNAL);
            // The next send is set from the schedule and not from the current time, so a late pass
            // is made up for and the rate stays at 100 bytes a second.
            next += 10000;
        }
        pollfd e[2] = {{c.caller, POLLIN, 0}, {c.system, POLLIN, 0}};
        // Rounded up to whole milliseconds: 300 us left gives a wait of 1 ms. Rounding down would
        // give 0, and the loop would spin until the send was due.
        int wait_ms = next > now ? (int)((next - now + 999) / 1000) : 0;
        poll(e, 2, wait_ms);
        char sink[4096];
        for (pollfd& p : e)
            if (p.revents & POLLIN) recv(p.fd, sink, sizeof sink, MSG_DONTWAIT);
    }
    usage after = usage_of(pids);
    double seconds = (double)(clock_us() - start) / 1e6;
    f.paced_core = (double)(after.cpu_ns - before.cpu_ns) / 1e9 / seconds;
    f.paced_wakeups = (double)(after.switches - before.switches) / seconds;
    end_call(c);
}

// The system sends all it can for three seconds (the gateway unpaced).
void bulk(relay& r, int listener, figures& f) {
    call_ends c = place_call(r, listener);
    if (c.system < 0) return;
    usleep(300 * 1000);
    std::string chunk(65536, 'z');
    long long got = 0;
    int64_t start = clock_us();
    while (clock_us() - start < 3000000) {
        pollfd e[2] = {{c.system, POLLOUT, 0}, {c.caller, POLLIN, 0}};
        poll(e, 2, 100);
        // The result can be ignored: a partial or refused send does no harm, since every byte is
        // the same and only what arrives is counted.
        if (e[0].revents & POLLOUT) send(c.system, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (e[1].revents & POLLIN) {
            char sink[65536];
            ssize_t n = recv(c.caller, sink, sizeof sink, MSG_DONTWAIT);
            if (n > 0) got += n;
        }
    }
    // MB here means a million bytes: 600000000 bytes in 3 s come out as 200 MB/s.
    f.bulk_mb_s = (double)got / 1e6 / ((double)(clock_us() - start) / 1e6);
    end_call(c);
}

// 50 calls at once for 20 s: each caller sends a numbered byte every 100
// ms, the system echoes it; every echo checked for loss, order and time.
void fifty_calls(relay& r, int listener, figures& f) {
    std::vector<call_ends> calls;
    for (int i = 0; i < 50; i++) {
        call_ends c = place_call(r, listener);
        if (c.system < 0) break;
        calls.push_back(c);
    }
    f.fifty_calls = (int)calls.size();
    // With fewer than 50 calls the load would not be comparable, so those that stand are ended and
    // nothing is measured. The table still shows how many came about.
    if (calls.size() < 50) {
        for (call_ends& c : calls) end_call(c);
        return;
    }
    usleep(500 * 1000);
    std::vector<pid_t> pids = tree_of(r.process.pid);
    usage before = usage_of(pids);
    // A byte's value is its sequence number and also its slot in sent_at. Ten bytes a second for
    // 20 s make about 200 numbers a call, below the 256 a byte can hold, so no slot is used twice.
    // A longer stretch or a faster rate would break this.
    struct tally {
        uint8_t next_sent = 0, next_expected = 0;
        std::vector<int64_t> sent_at = std::vector<int64_t>(256, 0);
    };
    std::vector<tally> tallies(calls.size());
    std::vector<double> late;
    long long lost = 0, reordered = 0, bytes = 0;
    int64_t start = clock_us(), next = start;
    while (clock_us() - start < 20 * 1000000LL) {
        int64_t now = clock_us();
        if (now >= next) {
            for (size_t i = 0; i < calls.size(); i++) {
                tally& t = tallies[i];
                // Stamped for each call just before its own send. One stamp for the whole round
                // would charge the later calls with the time spent sending for the earlier ones.
                t.sent_at[t.next_sent] = clock_us();
                char b = (char)t.next_sent++;
                send(calls[i].caller, &b, 1, MSG_NOSIGNAL);
            }
            next += 100000;
        }
        std::vector<pollfd> e;
        // Two entries are added for each call, the system's end at 2 * i and the caller's at 2 * i
        // + 1. The loop after the poll relies on this order.
        for (call_ends& c : calls) {
            e.push_back({c.system, POLLIN, 0});
            e.push_back({c.caller, POLLIN, 0});
        }
        poll(e.data(), e.size(), next > now ? (int)((next - now + 999) / 1000) : 0);
        for (size_t i = 0; i < calls.size(); i++) {
            char chunk[256];
            if (e[2 * i].revents & POLLIN) {
                ssize_t n = recv(calls[i].system, chunk, sizeof chunk, MSG_DONTWAIT);
                if (n > 0) send(calls[i].system, chunk, (size_t)n, MSG_NOSIGNAL);
            }
            if (e[2 * i + 1].revents & POLLIN) {
                // One arrival time serves every byte read in this pass, and it is taken before the
                // receive so that the checking below does not add to it.
                int64_t at = clock_us();
                ssize_t n = recv(calls[i].caller, chunk, sizeof chunk, MSG_DONTWAIT);
                for (ssize_t k = 0; k < n; k++) {
                    tally& t = tallies[i];
                    uint8_t b = (uint8_t)chunk[k];
                    bytes++;
                    // A gap counts once as out of order and by its width as lost: if 5 is expected
                    // and 7 comes, reordered grows by 1 and lost by 2, and 8 is expected next.
                    if (b != t.next_expected) {
                        reordered++;
                        lost += (uint8_t)(b - t.next_expected);
                    }
                    t.next_expected = (uint8_t)(b + 1);
                    late.push_back((double)(at - t.sent_at[b]) - (r.gateway ? wire_us : 0.0));
                }
            }
        }
    }
    // Read before the final one-second wait, so the CPU share covers only the stretch with
    // traffic. For example, 2 s of CPU over 20 s is 0.1 of a core, printed as 10 %.
    usage after = usage_of(pids);
    f.fifty_core = (double)(after.cpu_ns - before.cpu_ns) / 1e9 / ((double)(clock_us() - start) / 1e6);
    // Whatever was sent and never came back within a second of the end.
    usleep(1000 * 1000);
    for (size_t i = 0; i < calls.size(); i++) {
        char chunk[256];
        ssize_t n;
        while ((n = recv(calls[i].caller, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) bytes += n;
        lost += (uint8_t)(tallies[i].next_sent - tallies[i].next_expected) - (n > 0 ? n : 0);
    }
    f.fifty_lost = lost;
    f.fifty_reordered = reordered;
    f.fifty_bytes = bytes;
    f.fifty_late_max_us = percentile(late, 1.0);
    f.fifty_late_p99_us = percentile(late, 0.99);
    for (call_ends& c : calls) end_call(c);
}

// Four rows share one paced relay and run one after another, each ending its call before the next
// begins. Bulk needs a relay of its own, because the gateway's pacing is chosen when it starts;
// with pacing on, the row would show the 2400 bps line and not the relay.
figures measure(int gateway) {
    figures f;
    int system_port = 0;
    int listener = listen_on_loopback(&system_port, 64);
    relay paced;
    if (listener >= 0 && start_relay(paced, gateway, listener, system_port, 1)) {
        round_trips(paced, listener, f);
        paced_call(paced, listener, f);
        abort_a_flood(paced, listener, f);
        fifty_calls(paced, listener, f);
    }
    stop_relay(paced);
    relay unpaced;
    if (listener >= 0 && start_relay(unpaced, gateway, listener, system_port, 0)) bulk(unpaced, listener, f);
    stop_relay(unpaced);
    if (listener >= 0) close(listener);
    return f;
}

std::string cell(double v, const char* format) {
    if (v < 0) return "none measured";
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// Still coming when the looking ended: at least that long.
std::string flood_cell(double seconds) {
    // A flood that ends by itself needs two seconds of silence before the 20 s limit, so its last
    // byte comes at about 18 s at the latest. A figure above 19 can therefore only mean that the
    // limit cut the watching short.
    if (seconds > 19.0) return "over 20 s, still coming";
    return cell(seconds, "%.3f s");
}

}  // namespace

// Without socat there is nothing to compare with, so the gateway is not measured here either.
void gateway_beside_socat() {
    if (access(socat_program, X_OK) != 0) {
        std::printf("beside socat: %s is not installed\n", socat_program);
        return;
    }
    // The gateway's relays are stopped before socat's are started, so the two do not compete for
    // the CPU while being measured.
    figures g = measure(1);
    figures s = measure(0);
    std::printf(
        "\nthe gateway beside a socat relay, same endpoints, same run (a plain-TCP caller -> relay -> a raw "
        "system, all loopback):\n");
    std::printf("| measure | gateway | socat | samples |\n|---|---|---|---|\n");
    // The strings from cell() are temporaries that live until the end of the whole printf call.
    // Their c_str() pointers are valid here but would dangle if kept in variables for a later
    // statement.
    std::printf(
        "| byte round trip caller -> system -> caller, us beyond the wire (gateway: 4167 us at 2400 bps), "
        "median | %s | %s | %zu, %zu |\n",
        cell(percentile(g.round_trip_us, 0.5), "%.0f").c_str(), cell(percentile(s.round_trip_us, 0.5), "%.0f").c_str(),
        g.round_trip_us.size(), s.round_trip_us.size());
    std::printf("| the same, p99 | %s | %s | |\n", cell(percentile(g.round_trip_us, 0.99), "%.0f").c_str(),
                cell(percentile(s.round_trip_us, 0.99), "%.0f").c_str());
    std::printf("| CPU of one paced call, 100 bytes/s each way, %% of a core | %s | %s | 10 s each |\n",
                cell(g.paced_core * 100, "%.3f").c_str(), cell(s.paced_core * 100, "%.3f").c_str());
    std::printf("| wake-ups per second for that call (context switches) | %s | %s | 10 s each |\n",
                cell(g.paced_wakeups, "%.0f").c_str(), cell(s.paced_wakeups, "%.0f").c_str());
    std::printf("| unpaced bulk, system -> caller, MB/s | %s | %s | 3 s each |\n", cell(g.bulk_mb_s, "%.0f").c_str(),
                cell(s.bulk_mb_s, "%.0f").c_str());
    std::printf("| a flooding system: the caller's Ctrl-C reaching it, ms | %s | %s | 1 each |\n",
                cell(g.abort_seen_ms, "%.1f").c_str(), cell(s.abort_seen_ms, "%.1f").c_str());
    // These counts are printed as they are, without cell(), so a row that did not run shows -1
    // here and not "none measured".
    std::printf(
        "| at that moment, bytes written by the system waiting on the relay's side / still in the system's own "
        "socket | %lld / %lld | %lld / %lld | 1 each |\n",
        g.abort_between, g.abort_in_system, s.abort_between, s.abort_in_system);
    std::printf("| the flood still reaching the caller after the Ctrl-C (bytes) | %s (%lld) | %s (%lld) | 1 each |\n",
                flood_cell(g.abort_s).c_str(), g.abort_bytes, flood_cell(s.abort_s).c_str(), s.abort_bytes);
    std::printf("| 50 calls echoing 10 bytes/s each for 20 s, %% of a core | %s | %s | %d, %d calls |\n",
                cell(g.fifty_core * 100, "%.2f").c_str(), cell(s.fifty_core * 100, "%.2f").c_str(), g.fifty_calls,
                s.fifty_calls);
    std::printf("| those calls: bytes lost / out of order | %lld / %lld | %lld / %lld | %lld, %lld bytes |\n",
                g.fifty_lost, g.fifty_reordered, s.fifty_lost, s.fifty_reordered, g.fifty_bytes, s.fifty_bytes);
    std::printf("| those calls: echo late beyond the wire, us, p99 / max | %s / %s | %s / %s | |\n",
                cell(g.fifty_late_p99_us, "%.0f").c_str(), cell(g.fifty_late_max_us, "%.0f").c_str(),
                cell(s.fifty_late_p99_us, "%.0f").c_str(), cell(s.fifty_late_max_us, "%.0f").c_str());
}
