// hopline-gateway-bench: what hopline-sim's modem lines cost and how the
// gateway carries a call, measured on this machine and printed; it asserts
// nothing. Run by scripts/bench-gateway.
//
// - Lines held per core: N lines, each with a call standing at the BBS and a
//   client on it, first idle and then with the BBS's answers filling every
//   line at 2400 bps; the CPU of all of hopline-sim's processes over a
//   stretch of real time, and their memory.
// - Through the gateway (hopline-sim --phonebook), to a system of the
//   benchmark's own on loopback: bytes per second reaching the caller while
//   the system sends all it can, and the latency each byte adds on top of
//   its own time on a 2400 bps line.
// - Hang-ups through the gateway: from the caller's hang-up (DTR dropped on
//   a line, a plain-TCP caller closing) to the system seeing its connection
//   end, and from the system closing to the caller's end of the call.
#include <dirent.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/gateway_beside_socat.h"
#include "line/telnet.h"
#include "platform/host/clock_host.h"
#include "tests/net/call_by_hand.h"
#include "tests/net/child_process.h"
#include "tests/net/loopback.h"
#include "tests/run_program.h"

namespace {

int64_t now_us() { return monotonic_ns() / 1000; }

// ---- hopline-sim's processes: CPU and memory from /proc ----

std::vector<pid_t> process_tree(pid_t top) {
    std::vector<pid_t> all = children_of(top);
    all.insert(all.begin(), top);
    return all;
}

// Time on a CPU, in ns: the first field of schedstat.
int64_t cpu_ns(const std::vector<pid_t>& pids) {
    int64_t total = 0;
    for (pid_t pid : pids) total += std::atoll(read_file("/proc/" + std::to_string(pid) + "/schedstat").c_str());
    return total;
}

long rollup_kb(pid_t pid, const char* field) {
    std::string text = read_file("/proc/" + std::to_string(pid) + "/smaps_rollup");
    size_t at = text.find(std::string("\n") + field + ":");
    return at == std::string::npos ? 0 : std::atol(text.c_str() + at + std::strlen(field) + 2);
}

// ---- a bare RFC 2217 client ----

// The data of what the server sent, its Telnet commands taken out.
struct telnet_reader {
    int state = 0;  // 0 data, 1 after IAC, 2 option verb, 3 subnegotiation, 4 IAC in it
    std::string data;
    void take(const char* bytes, size_t n) {
        for (size_t i = 0; i < n; i++) {
            uint8_t b = (uint8_t)bytes[i];
            switch (state) {
                case 0:
                    if (b == telnet_iac) {
                        state = 1;
                    } else {
                        data.push_back((char)b);
                    }
                    break;
                case 1:
                    if (b == telnet_iac) {
                        data.push_back((char)b);
                        state = 0;
                    } else if (b == telnet_sb) {
                        state = 3;
                    } else {
                        state = b >= telnet_will ? 2 : 0;
                    }
                    break;
                case 2: state = 0; break;
                case 3: state = b == telnet_iac ? 4 : 3; break;
                case 4: state = b == telnet_se ? 0 : 3; break;
            }
        }
    }
};

// One caller: a client on a line (or a plain-TCP call), walking through
// the call by hand.
struct caller {
    int fd = -1;
    int tcp = 0;
    telnet_reader in;
    size_t step = 0;
    size_t looked = 0;  // where the next expected text is looked for
    int64_t bytes_after_bbs = 0;
};

int open_caller(caller& c, int port, int tcp = 0) {
    c.fd = connect_to_loopback(port);
    if (c.fd < 0) return 0;
    c.tcp = tcp;
    if (tcp) {
        c.step = 1;
        send_all(c.fd, call_by_hand_steps[1][0]);
        return 1;
    }
    const uint8_t opening[] = {telnet_iac,    telnet_do,  option_binary,   telnet_iac,      telnet_will,
                               option_binary, telnet_iac, telnet_do,       option_sga,      telnet_iac,
                               telnet_will,   option_sga, telnet_iac,      telnet_will,     option_com_port,
                               telnet_iac,    telnet_sb,  option_com_port, com_set_control, control_dtr_on,
                               telnet_iac,    telnet_se};
    send_all(c.fd, std::string((const char*)opening, sizeof opening));
    send_all(c.fd, call_by_hand_steps[0][0]);
    return 1;
}

// Reads what has come; nonzero when the connection is gone.
int read_caller(caller& c) {
    char chunk[4096];
    ssize_t n = recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return 1;
    if (n > 0) {
        size_t before = c.in.data.size();
        if (c.tcp) {
            c.in.data.append(chunk, (size_t)n);
        } else {
            c.in.take(chunk, (size_t)n);
        }
        if (c.step >= call_by_hand_step_count) c.bytes_after_bbs += (int64_t)(c.in.data.size() - before);
    }
    return 0;
}

// Every caller through its call at once, until each has reached the far
// system (the text holding WER TO), within the time.
int place_calls(std::vector<caller>& callers, int64_t limit_us) {
    int64_t deadline = now_us() + limit_us;
    size_t done = 0;
    while (done < callers.size() && now_us() < deadline) {
        std::vector<pollfd> entries;
        for (caller& c : callers) entries.push_back({c.fd, POLLIN, 0});
        poll(entries.data(), entries.size(), 100);
        for (size_t i = 0; i < callers.size(); i++) {
            caller& c = callers[i];
            if (!(entries[i].revents & (POLLIN | POLLHUP | POLLERR)) || c.step >= call_by_hand_step_count) continue;
            if (read_caller(c)) return 0;
            size_t at = c.in.data.find(call_by_hand_steps[c.step][1], c.looked);
            if (at == std::string::npos) continue;
            c.looked = at + std::strlen(call_by_hand_steps[c.step][1]);
            c.step++;
            if (c.step < call_by_hand_step_count) {
                send_all(c.fd, call_by_hand_steps[c.step][0]);
            } else {
                done++;
            }
        }
    }
    return done == callers.size();
}

// Reads everything that comes on every caller for the time.
void read_for(std::vector<caller>& callers, int64_t us, const std::string& typed_every_ms = "", int every_ms = 0) {
    int64_t end = now_us() + us;
    int64_t next_typing = now_us();
    while (now_us() < end) {
        if (every_ms > 0 && now_us() >= next_typing) {
            for (caller& c : callers) send_all(c.fd, typed_every_ms);
            next_typing += every_ms * 1000;
        }
        std::vector<pollfd> entries;
        for (caller& c : callers) entries.push_back({c.fd, POLLIN, 0});
        poll(entries.data(), entries.size(), 20);
        for (size_t i = 0; i < callers.size(); i++)
            if (entries[i].revents & (POLLIN | POLLHUP | POLLERR)) read_caller(callers[i]);
    }
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t at = (size_t)(p * (double)(v.size() - 1) + 0.5);
    return v[at];
}

const std::vector<std::string> quick_world = {"--carrier-delay-ms", "300", "--answer-delay-ms", "50"};

// ---- lines held per core ----

void lines_per_core(int lines) {
    std::string dir = make_temp_dir();
    child_process sim;
    std::vector<int> ports;
    std::vector<std::string> options = quick_world;
    options.insert(options.end(), {"--lines", std::to_string(lines)});
    if (start_simulator(sim, options, dir + "/sim.log", &ports) == 0 || (int)ports.size() != lines) {
        std::printf("lines per core: hopline-sim did not start\n");
        remove_tree(dir);
        return;
    }
    std::vector<caller> callers((size_t)lines);
    for (int i = 0; i < lines; i++) open_caller(callers[(size_t)i], ports[(size_t)i]);
    if (!place_calls(callers, 60 * 1000000LL)) {
        std::printf("lines per core: not every call reached the BBS within a minute\n");
    } else {
        read_for(callers, 2000000);  // the greetings
        std::vector<pid_t> pids = process_tree(sim.pid);
        const int64_t stretch_us = 10 * 1000000LL;

        int64_t cpu0 = cpu_ns(pids), t0 = now_us();
        read_for(callers, stretch_us);
        double idle = (double)(cpu_ns(pids) - cpu0) / 1000.0 / (double)(now_us() - t0);

        // Each line typed every 400 ms: the echo and the answer, 101 bytes,
        // keep the line toward the caller busy at 2400 bps.
        for (caller& c : callers) c.bytes_after_bbs = 0;
        std::string typed = "a line the caller types, forty bytes ok\r";
        cpu0 = cpu_ns(pids), t0 = now_us();
        read_for(callers, stretch_us, typed, 400);
        int64_t span = now_us() - t0;
        double busy = (double)(cpu_ns(pids) - cpu0) / 1000.0 / (double)span;
        int64_t received = 0;
        for (caller& c : callers) received += c.bytes_after_bbs;
        double per_line_bps = (double)received / (double)lines / ((double)span / 1e6);

        long private_kb = 0, rss_kb = 0;
        for (size_t i = 1; i < pids.size(); i++) {
            private_kb += rollup_kb(pids[i], "Private_Clean") + rollup_kb(pids[i], "Private_Dirty");
            rss_kb += rollup_kb(pids[i], "Rss");
        }
        size_t worlds = pids.size() > 1 ? pids.size() - 1 : 1;
        std::printf("lines held per core (%d lines, each a call standing at the BBS with a client on it):\n", lines);
        std::printf("  idle:                  %6.3f %% of a core for all, %8.0f lines per core\n", idle * 100,
                    idle > 0 ? (double)lines / idle : 0.0);
        std::printf(
            "  BBS sending at 2400:   %6.3f %% of a core for all, %8.0f lines per core "
            "(%.0f bytes/s reached each caller; the line carries 240)\n",
            busy * 100, busy > 0 ? (double)lines / busy : 0.0, per_line_bps);
        std::printf("  memory per line:       %ld kB its own, %ld kB resident\n", private_kb / (long)worlds,
                    rss_kb / (long)worlds);
    }
    for (caller& c : callers)
        if (c.fd >= 0) close(c.fd);
    stop_child(sim);
    remove_tree(dir);
}

// ---- through the gateway ----

// A system of our own behind the phone book: it takes one connection.
struct far_system {
    int listener = -1;
    int port = 0;
    int fd = -1;
};

void through_the_gateway() {
    program_result help = run_program({HOPLINE_SIM_BINARY, "--help"}, "/");
    if (help.out.find("--phonebook") == std::string::npos) {
        std::printf("through the gateway: this hopline-sim has no --phonebook\n");
        return;
    }
    std::string dir = make_temp_dir();
    far_system bbs;
    bbs.listener = listen_on_loopback(&bbs.port, 4);
    write_file(dir + "/phonebook", "GAATL 5550123 127.0.0.1:" + std::to_string(bbs.port) + " raw\n");
    child_process sim;
    std::vector<int> ports;
    std::vector<std::string> options = quick_world;
    options.insert(options.end(), {"--phonebook", dir + "/phonebook"});
    if (start_simulator(sim, options, dir + "/sim.log", &ports) == 0) {
        std::printf("through the gateway: hopline-sim did not start\n");
        remove_tree(dir);
        return;
    }
    std::vector<caller> callers(1);
    caller& c = callers[0];
    open_caller(c, ports[0]);
    int placed = place_calls(callers, 60 * 1000000LL);
    pollfd waiting = {bbs.listener, POLLIN, 0};
    if (placed && poll(&waiting, 1, 5000) > 0) bbs.fd = accept(bbs.listener, nullptr, nullptr);
    if (!placed || bbs.fd < 0) {
        std::printf("through the gateway: the call did not reach the system\n%s\n",
                    read_file(dir + "/sim.log").c_str());
    } else {
        // Latency: one byte every 50 ms, each arrival against its sending,
        // less its own 10 bits at 2400 bps.
        const double byte_ms = 10.0 * 1000.0 / 2400.0;
        std::vector<double> added;
        for (int i = 0; i < 100; i++) {
            size_t before = c.in.data.size();
            int64_t sent = now_us();
            send_all(bbs.fd, std::string(1, (char)('a' + i % 26)));
            while (c.in.data.size() == before && now_us() - sent < 2000000) {
                pollfd e = {c.fd, POLLIN, 0};
                poll(&e, 1, 100);
                if (read_caller(c)) break;
            }
            if (c.in.data.size() > before) added.push_back((double)(now_us() - sent) / 1000.0 - byte_ms);
            usleep(50 * 1000);
        }
        // Throughput: the system sends all it can for ten seconds; the
        // gateway paces it to the line and holds the rest back.
        c.bytes_after_bbs = 0;
        std::string flood(1024, 'x');
        int64_t start = now_us();
        int64_t sent_total = 0;
        while (now_us() - start < 10 * 1000000LL) {
            ssize_t n = send(bbs.fd, flood.data(), flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent_total += n;
            read_for(callers, 20000);
        }
        double seconds = (double)(now_us() - start) / 1e6;
        // What the gateway's side has taken in and not passed on: all the
        // system wrote, less what still waits in the system's own socket and
        // what the caller has read.
        int unsent = 0;
        ioctl(bbs.fd, SIOCOUTQ, &unsent);
        long long held = (long long)sent_total - unsent - c.bytes_after_bbs;
        std::printf("through the gateway (a raw system on loopback, the call at 2400 bps):\n");
        std::printf(
            "  bytes per second to the caller: %.1f (the line carries 240); of the %lld bytes the system "
            "wrote in %.0f s, %lld wait on the gateway's side (%.1f s of the line)\n",
            (double)c.bytes_after_bbs / seconds, (long long)sent_total, seconds, held, (double)held / 240.0);
        std::printf(
            "  latency added per byte (ms, beyond its 4.17 ms on the line): median %.3f, p99 %.3f, "
            "max %.3f, of %zu\n",
            percentile(added, 0.5), percentile(added, 0.99), percentile(added, 1.0), added.size());
    }
    if (bbs.fd >= 0) close(bbs.fd);
    close(bbs.listener);
    if (c.fd >= 0) close(c.fd);
    stop_child(sim);
    remove_tree(dir);
}

// One call through the gateway to a system of our own, and one hang-up:
// how long (ms) until the other side sees the end. -1 when the call did not
// come about or the end was never seen.
double one_hang_up(int tcp, int system_hangs_up) {
    std::string dir = make_temp_dir();
    far_system bbs;
    bbs.listener = listen_on_loopback(&bbs.port, 4);
    write_file(dir + "/phonebook", "GAATL 5550123 127.0.0.1:" + std::to_string(bbs.port) + " raw\n");
    child_process sim;
    std::vector<int> ports;
    std::vector<std::string> options = quick_world;
    options.insert(options.end(), {"--phonebook", dir + "/phonebook"});
    if (tcp) options.push_back("--tcp");
    double took = -1;
    std::vector<caller> callers(1);
    caller& c = callers[0];
    if (start_simulator(sim, options, dir + "/sim.log", &ports) != 0 && open_caller(c, ports[0], tcp) &&
        place_calls(callers, 30 * 1000000LL)) {
        pollfd waiting = {bbs.listener, POLLIN, 0};
        if (poll(&waiting, 1, 5000) > 0) bbs.fd = accept(bbs.listener, nullptr, nullptr);
    }
    if (bbs.fd >= 0) {
        usleep(200 * 1000);
        int64_t start = now_us();
        int watched = system_hangs_up ? c.fd : bbs.fd;
        if (system_hangs_up) {
            close(bbs.fd);
            bbs.fd = -1;
        } else if (tcp) {
            close(c.fd);
            c.fd = -1;
        } else {
            const uint8_t drop[] = {telnet_iac,      telnet_sb,  option_com_port, com_set_control,
                                    control_dtr_off, telnet_iac, telnet_se};
            send_all(c.fd, std::string((const char*)drop, sizeof drop));
        }
        // The end as the other side sees it: the connection closed, or on
        // an RFC 2217 line the outdial's NO CARRIER.
        size_t before = c.in.data.size();
        while (now_us() - start < 5000000) {
            pollfd e = {watched, POLLIN, 0};
            if (poll(&e, 1, 100) <= 0) continue;
            if (watched == c.fd) {
                if (read_caller(c) || (!tcp && c.in.data.find("NO CARRIER\r\n", before) != std::string::npos)) {
                    took = (double)(now_us() - start) / 1000.0;
                    break;
                }
            } else {
                char sink[512];
                ssize_t n = recv(watched, sink, sizeof sink, 0);
                if (n <= 0) {
                    took = (double)(now_us() - start) / 1000.0;
                    break;
                }
            }
        }
    }
    if (bbs.fd >= 0) close(bbs.fd);
    close(bbs.listener);
    if (c.fd >= 0) close(c.fd);
    stop_child(sim);
    remove_tree(dir);
    return took;
}

void hang_ups() {
    program_result help = run_program({HOPLINE_SIM_BINARY, "--help"}, "/");
    if (help.out.find("--phonebook") == std::string::npos) return;
    struct {
        const char* what;
        int tcp, system_hangs_up;
    } ways[] = {
        {"DTR dropped on a line, to the system's end", 0, 0},
        {"plain-TCP caller closes, to the system's end", 1, 0},
        {"system closes, to NO CARRIER on a line", 0, 1},
        {"system closes, to the plain-TCP call's end", 1, 1},
    };
    std::printf("hang-ups through the gateway (ms, 5 calls each; NO CARRIER includes its 58 ms on the line):\n");
    for (const auto& way : ways) {
        std::vector<double> took;
        for (int i = 0; i < 5; i++) {
            double ms = one_hang_up(way.tcp, way.system_hangs_up);
            if (ms >= 0) took.push_back(ms);
        }
        std::printf("  %-48s median %7.1f, max %7.1f, of %zu\n", way.what, percentile(took, 0.5), percentile(took, 1.0),
                    took.size());
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // "socat": only the table beside socat.
    if (argc > 1 && std::strcmp(argv[1], "socat") == 0) {
        gateway_beside_socat();
        return 0;
    }
    int lines = argc > 1 ? std::atoi(argv[1]) : 50;
    if (lines < 1 || lines > 1024) lines = 50;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    lines_per_core(lines);
    through_the_gateway();
    hang_ups();
    gateway_beside_socat();
    return 0;
}
