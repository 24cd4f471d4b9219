// The network serial port's side of the benchmark: hopline calls
// hopline-sim over RFC 2217 through a relay of ours on loopback, which
// notes every byte, carrier report and DTR or break command with its time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

#include "bench/bench.h"
#include "line/telnet.h"
#include "tests/net/child_process.h"
#include "tests/net/loopback.h"
#include "tests/run_program.h"

namespace {

// One direction of the Telnet stream, read by the Telnet layer as far as
// the line is concerned: data bytes (a NUL after CR is NVT's, not the
// line's), and the COM-PORT-OPTION commands the line's events come from.
struct telnet_reader {
    telnet_parser parser;
    int from_server = 0;
    int after_cr = 0;
    int carrier = 0;
    int64_t t = 0;  // when the bytes being read were handed on
    std::vector<wire_event>* out = nullptr;
};

void reader_data(void* context, uint8_t b) {
    telnet_reader& r = *(telnet_reader*)context;
    if (!(r.after_cr && b == 0)) r.out->push_back({r.t, r.from_server ? "rx" : "tx", b});
    r.after_cr = b == '\r';
}

void reader_option(void*, uint8_t, uint8_t) {}

void reader_sub(void* context, const uint8_t* sub, int length) {
    telnet_reader& r = *(telnet_reader*)context;
    if (length < 3 || sub[0] != option_com_port) return;
    uint8_t command = sub[1], value = sub[2];
    if (r.from_server && command == com_notify_modemstate + com_server_offset) {
        int carrier = (value & modemstate_carrier) != 0;
        if (carrier != r.carrier) r.out->push_back({r.t, "carrier", carrier});
        r.carrier = carrier;
    } else if (!r.from_server && command == com_set_control) {
        if (value == control_dtr_on || value == control_dtr_off)
            r.out->push_back({r.t, "dtr", value == control_dtr_on});
        if (value == control_break_on || value == control_break_off)
            r.out->push_back({r.t, "break", value == control_break_on});
    } else if (!r.from_server && command == com_purge_data) {
        r.out->push_back({r.t, "purge", 0});
    }
}

void start_reader(telnet_reader& r, int from_server, std::vector<wire_event>& out) {
    telnet_parser_start(r.parser);
    r.from_server = from_server;
    r.out = &out;
}

void read_telnet(telnet_reader& r, const uint8_t* bytes, size_t count, int64_t t) {
    const telnet_events events = {&r, reader_data, reader_option, reader_sub, nullptr, nullptr};
    r.t = t;
    telnet_feed(r.parser, events, bytes, count);
}

void no_delay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int send_all(int fd, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        ssize_t n = send(fd, bytes, count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        bytes += n;
        count -= (size_t)n;
    }
    return 1;
}

}  // namespace

call_result net_call(const call_setup& setup) {
    call_result result;
    std::string dir = make_temp_dir();
    child_process sim;
    int sim_port = start_simulator(sim, setup.world, dir + "/sim.log");
    int relay_port = 0;
    int listener = listen_on_loopback(&relay_port);
    if (sim_port == 0 || listener < 0) {
        std::fprintf(stderr, "hopline-bench: hopline-sim did not start\n");
        remove_tree(dir);
        return result;
    }
    write_file(dir + "/hopline.ini", setup.ini + "device rfc2217://127.0.0.1:" + std::to_string(relay_port) + "\n");

    std::vector<std::string> argv = setup.wrapper;
    argv.push_back(hopline_program);
    argv.insert(argv.end(), setup.args.begin(), setup.args.end());
    call_trace& trace = result.trace;
    trace.spawn_us = now_us();
    pid_t pid = spawn(argv, dir, setup.env);
    int exited = pid_fd(pid);
    process_watch watch;
    watch.pid = pid;
    watch.program = real_path(hopline_program);
    for (int64_t ms : setup.cpu_at_ms) watch_at(watch, trace.spawn_us + ms * 1000);
    int64_t signal_at = setup.signal_at_ms < 0 ? -1 : trace.spawn_us + setup.signal_at_ms * 1000;

    int client = -1, server = -1;
    int client_open = 0, server_open = 0;
    telnet_reader from_client, from_server;
    start_reader(from_client, 0, trace.events);
    start_reader(from_server, 1, trace.events);
    int64_t give_up = -1;
    for (;;) {
        watch_tick(watch);
        if (signal_at >= 0 && now_us() >= signal_at) {
            kill(pid, SIGTERM);
            signal_at = -1;
        }
        if (trace.exit_us != 0 && ((!client_open && !server_open) || now_us() > give_up)) break;
        pollfd fds[4] = {{listener, POLLIN, 0},
                         {client_open ? client : -1, POLLIN, 0},
                         {server_open ? server : -1, POLLIN, 0},
                         {trace.exit_us == 0 ? exited : -1, POLLIN, 0}};
        int timeout = watch_wait_ms(watch);
        if (timeout > 20) timeout = 20;
        if (poll(fds, 4, timeout) < 0 && errno != EINTR) break;
        if ((fds[0].revents & POLLIN) && client < 0) {
            client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            server = connect_to_loopback(sim_port);
            no_delay(client);
            client_open = server_open = client >= 0 && server >= 0;
        }
        uint8_t chunk[4096];
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = recv(client, chunk, sizeof chunk, 0);
            if (n > 0) {
                int64_t t = now_us();
                read_telnet(from_client, chunk, (size_t)n, t);
                send_all(server, chunk, (size_t)n);
            } else {
                client_open = 0;
                shutdown(server, SHUT_WR);
            }
        }
        if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = recv(server, chunk, sizeof chunk, 0);
            if (n > 0) {
                // On the line as it is handed to the program's side: the
                // program may answer before send returns.
                read_telnet(from_server, chunk, (size_t)n, now_us());
                send_all(client, chunk, (size_t)n);
            } else {
                server_open = 0;
                shutdown(client, SHUT_WR);
            }
        }
        if (fds[3].revents & POLLIN) {
            trace.exit_us = now_us();
            trace.status = reap_counting(pid, trace);
            trace.peak_rss_kb = watch.peak_rss_kb;
            trace.peak_private_kb = watch.peak_private_kb;
            trace.peak_dirty_kb = watch.peak_dirty_kb;
            give_up = trace.exit_us + 500000;
        }
    }
    for (size_t i = 0; i < watch.cpu_ns.size(); i++) {
        result.cpu_ns.push_back(watch.cpu_ns[i]);
        result.switches.push_back(watch.switches[i]);
        result.cpu_at_us.push_back(watch.cpu_read_us[i] < 0 ? -1 : watch.cpu_read_us[i] - trace.spawn_us);
    }
    if (client >= 0) close(client);
    if (server >= 0) close(server);
    close(listener);
    close(exited);
    stop_child(sim);
    remove_tree(dir);
    return result;
}

void net_probe(const std::string& kind, int count) {
    std::string dir = make_temp_dir();
    child_process sim;
    int port = start_simulator(
        sim, {"--carrier-delay-ms", "100", "--no-pacing", "--carrier-stays", "--no-answer-ms", "600000"},
        dir + "/sim.log");
    if (port == 0) {
        std::fprintf(stderr, "hopline-bench: hopline-sim did not start\n");
        remove_tree(dir);
        return;
    }
    write_ini_for_simulator(dir, port);
    std::string out = dir + "/samples";
    pid_t pid = spawn({probe_program, kind, out, std::to_string(count)}, dir);
    if (reap(pid) != 0) std::fprintf(stderr, "hopline-bench: the probe on the network port failed\n");
    probe_figures(out, "net");
    stop_child(sim);
    remove_tree(dir);
}

void delay_probe(int hundredths, int count) {
    std::string dir = make_temp_dir();
    std::string out = dir + "/samples";
    pid_t pid = spawn({probe_program, "delay" + std::to_string(hundredths), out, std::to_string(count)}, dir);
    if (reap(pid) != 0) std::fprintf(stderr, "hopline-bench: the delay probe failed\n");
    probe_figures(out, "-");
    remove_tree(dir);
}
