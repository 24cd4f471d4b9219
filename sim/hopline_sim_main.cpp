// hopline-sim: runs the simulated world in real time and serves it on
// loopback ports: as modem lines, each a serial port over RFC 2217, or, with
// --tcp, as the far end of the calls that modem emulators place by TCP.
//
// Every line and every call is a world of its own in a process of its own,
// so that nothing one caller does (garbage, a socket that stalls, a world
// that fails) reaches another. The first process only listens, starts the
// worlds, reaps them, serves a failed line afresh, and ends them all when
// it ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/gateway/gateway.h"
#include "sim/gateway/phonebook.h"
#include "sim/gateway/subscribers.h"
#include "sim/hopline_sim.h"
#include "sim/world/sim.h"

namespace {

const char usage[] =
    "usage: hopline-sim [options]\n"
    "Serves the simulated modem, packet network and BBS on loopback ports.\n"
    "\n"
    "  --address ADDR         address to listen on (127.0.0.1); other than\n"
    "                         loopback only with --subscribers\n"
    "  --port N               first port to listen on (0: any free ones)\n"
    "  --lines N              modem lines, each its own port and world (1)\n"
    "  --tcp                  plain TCP: each connection is a call that stands,\n"
    "                         beginning at the network's prompt (modem emulators)\n"
    "  --max-calls N          plain TCP calls at once; beyond, BUSY (32)\n"
    "  --log FILE             log the line here instead of on standard error\n"
    "  -h, --help             show this text and exit\n"
    "  --version              show the version and exit\n"
    "\n"
    "Reaching real systems:\n"
    "  --phonebook FILE       the outdial dials the book's systems over TCP\n"
    "                         (lines: CITY NUMBER HOST:PORT [telnet|raw])\n"
    "  --subscribers FILE     userid password lines, in place of --user/--password\n"
    "  --connect-limit S      a dial that has not connected is NO CARRIER (30)\n"
    "  --call-limit S         the longest call to a system (3600)\n"
    "  --idle-limit S         the longest call with no byte either way (600)\n"
    "\n"
    "What a caller's hopline.ini must match:\n"
    "  --access NUMBER        the network's access number (5551234)\n"
    "  --user ID              user id (guest)\n"
    "  --password TEXT        password (secret)\n"
    "\n"
    "Times, in milliseconds:\n"
    "  --carrier-delay-ms N   from the dial to CONNECT and carrier (2000)\n"
    "  --answer-delay-ms N    the network's and modems' think time (200)\n"
    "  --no-answer-ms N       a dial that does not connect gives up (45000)\n"
    "  --hangup-delay-ms N    from DTR falling to carrier gone (50)\n"
    "  --split-gap-ms N       between the pieces of a split answer (300)\n"
    "  --no-pacing            bytes do not take their time on the line\n"
    "\n"
    "Faults:\n"
    "  --silent-step N        network step N (1-5) never answers\n"
    "  --babble N             from step N's text on, the far end sends garbage\n"
    "                         without end and never answers\n"
    "  --answer-after STEP:N  step STEP answers only from its Nth try on\n"
    "  --no-carrier           the access number never answers\n"
    "  --carrier-lost-at N    carrier falls after the network sent N bytes\n"
    "  --carrier-lost-after-ms N  carrier falls N ms after it rose, nothing said\n"
    "  --refuse-connect       the network refuses every connect command\n"
    "  --split N              answers come N bytes at a time\n"
    "  --noise N              N garbage bytes before every answer\n"
    "  --eight-bit            bit 7 set on every byte the world sends\n"
    "  --wrap                 the expected texts inside longer text\n"
    "  --carrier-stays        dropping DTR does not end the call\n"
    "  --vanish-at-step N     the server goes away when step N's text comes\n"
    "  --vanish-dialing       the server goes away while the modem dials\n";

struct options_block {
    std::string address = "127.0.0.1";
    int port = 0;
    int tcp = 0;
    int lines = 1;
    int max_calls = 32;
    std::string log_path;
    int vanish_at_step = 0;
    int vanish_dialing = 0;
    std::string phonebook_path;
    std::string subscribers_path;
    int credentials_given = 0;  // --user or --password
};

options_block options;
const int max_worlds = 1024;

volatile sig_atomic_t stop_requested = 0;
void on_stop(int) { stop_requested = 1; }
void on_child(int) {}

// The stop signals and SIGCHLD are blocked except inside the waits, so
// that none comes between a look at what they set and the wait.
sigset_t open_mask;

timespec start_time;

int32_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int32_t)((t.tv_sec - start_time.tv_sec) * 1000 + (t.tv_nsec - start_time.tv_nsec) / 1000000);
}

[[noreturn]] void refuse(const char* format, const char* what) {
    std::fprintf(stderr, "hopline-sim: ");
    std::fprintf(stderr, format, what);
    std::fprintf(stderr, "\n");
    std::exit(2);
}

int number(const char* text, const char* option) {
    char* end;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (*text == 0 || *end != 0 || errno != 0 || value < 0 || value > INT_MAX)
        refuse("%s needs a number of 0 or more", option);
    return (int)value;
}

// A limit in seconds, kept in milliseconds.
int32_t seconds(const char* text, const char* option) {
    int value = number(text, option);
    if (value < 1 || value > 86400 * 7) refuse("%s needs seconds from 1 to 604800", option);
    return value * 1000;
}

// Lines and calls: each is a process.
int count_of(const char* text, const char* option) {
    int n = number(text, option);
    if (n < 1 || n > max_worlds) refuse("%s needs a number from 1 to 1024", option);
    return n;
}

int step_number(const char* text, const char* option) {
    int step = number(text, option);
    if (step < 1 || step > 5) refuse("%s needs a step from 1 to 5", option);
    return step;
}

void copy_text(char* field, size_t capacity, const char* text, const char* option) {
    if (std::strlen(text) >= capacity) refuse("%s: too long", option);
    std::strcpy(field, text);
}

void parse_options(int argc, char** argv) {
    enum {
        o_address = 256,
        o_port,
        o_tcp,
        o_lines,
        o_max_calls,
        o_log,
        o_access,
        o_user,
        o_password,
        o_carrier_delay,
        o_answer_delay,
        o_no_answer,
        o_hangup_delay,
        o_split_gap,
        o_no_pacing,
        o_silent_step,
        o_babble,
        o_answer_after,
        o_no_carrier,
        o_carrier_lost_at,
        o_carrier_lost_after,
        o_refuse_connect,
        o_split,
        o_noise,
        o_eight_bit,
        o_wrap,
        o_carrier_stays,
        o_vanish,
        o_vanish_dialing,
        o_phonebook,
        o_subscribers,
        o_connect_limit,
        o_call_limit,
        o_idle_limit,
        o_help,
        o_version,
    };
    static const option table[] = {
        {"address", required_argument, nullptr, o_address},
        {"port", required_argument, nullptr, o_port},
        {"tcp", no_argument, nullptr, o_tcp},
        {"lines", required_argument, nullptr, o_lines},
        {"max-calls", required_argument, nullptr, o_max_calls},
        {"log", required_argument, nullptr, o_log},
        {"access", required_argument, nullptr, o_access},
        {"user", required_argument, nullptr, o_user},
        {"password", required_argument, nullptr, o_password},
        {"carrier-delay-ms", required_argument, nullptr, o_carrier_delay},
        {"answer-delay-ms", required_argument, nullptr, o_answer_delay},
        {"no-answer-ms", required_argument, nullptr, o_no_answer},
        {"hangup-delay-ms", required_argument, nullptr, o_hangup_delay},
        {"split-gap-ms", required_argument, nullptr, o_split_gap},
        {"no-pacing", no_argument, nullptr, o_no_pacing},
        {"silent-step", required_argument, nullptr, o_silent_step},
        {"babble", required_argument, nullptr, o_babble},
        {"answer-after", required_argument, nullptr, o_answer_after},
        {"no-carrier", no_argument, nullptr, o_no_carrier},
        {"carrier-lost-at", required_argument, nullptr, o_carrier_lost_at},
        {"carrier-lost-after-ms", required_argument, nullptr, o_carrier_lost_after},
        {"refuse-connect", no_argument, nullptr, o_refuse_connect},
        {"split", required_argument, nullptr, o_split},
        {"noise", required_argument, nullptr, o_noise},
        {"eight-bit", no_argument, nullptr, o_eight_bit},
        {"wrap", no_argument, nullptr, o_wrap},
        {"carrier-stays", no_argument, nullptr, o_carrier_stays},
        {"vanish-at-step", required_argument, nullptr, o_vanish},
        {"vanish-dialing", no_argument, nullptr, o_vanish_dialing},
        {"phonebook", required_argument, nullptr, o_phonebook},
        {"subscribers", required_argument, nullptr, o_subscribers},
        {"connect-limit", required_argument, nullptr, o_connect_limit},
        {"call-limit", required_argument, nullptr, o_call_limit},
        {"idle-limit", required_argument, nullptr, o_idle_limit},
        {"help", no_argument, nullptr, o_help},
        {"version", no_argument, nullptr, o_version},
        {nullptr, 0, nullptr, 0},
    };
    sim_reset();
    sim_setup& s = sim_world_setup;
    for (;;) {
        int which = 0;
        int c = getopt_long(argc, argv, "h", table, &which);
        if (c == -1) break;
        std::string long_name = std::string("--") + table[which].name;
        const char* name = long_name.c_str();
        switch (c) {
            case o_address: options.address = optarg; break;
            case o_port: options.port = number(optarg, name); break;
            case o_tcp: options.tcp = 1; break;
            case o_lines: options.lines = count_of(optarg, name); break;
            case o_max_calls: options.max_calls = count_of(optarg, name); break;
            case o_log: options.log_path = optarg; break;
            case o_access: copy_text(s.access_number, sizeof s.access_number, optarg, name); break;
            case o_user:
                options.credentials_given = 1;
                copy_text(s.user_id, sizeof s.user_id, optarg, name);
                break;
            case o_password:
                options.credentials_given = 1;
                copy_text(s.password, sizeof s.password, optarg, name);
                break;
            case o_carrier_delay: s.carrier_delay_ms = number(optarg, name); break;
            case o_answer_delay: s.answer_delay_ms = number(optarg, name); break;
            case o_no_answer: s.no_answer_ms = number(optarg, name); break;
            case o_hangup_delay: s.hangup_delay_ms = number(optarg, name); break;
            case o_split_gap: s.split_gap_ms = number(optarg, name); break;
            case o_no_pacing: s.byte_pacing = 0; break;
            case o_silent_step: s.silent_step = step_number(optarg, name); break;
            case o_babble: s.babble_step = step_number(optarg, name); break;
            case o_answer_after: {
                const char* colon = std::strchr(optarg, ':');
                if (colon == nullptr) refuse("%s needs STEP:TRIES", name);
                std::string step(optarg, (size_t)(colon - optarg));
                s.answer_after_tries[step_number(step.c_str(), name)] = number(colon + 1, name);
                break;
            }
            case o_no_carrier: s.never_carrier = 1; break;
            case o_carrier_lost_at: s.carrier_lost_at_byte = number(optarg, name); break;
            case o_carrier_lost_after: s.carrier_lost_after_ms = number(optarg, name); break;
            case o_refuse_connect: s.wrong_city_answer = 1; break;
            case o_split: s.split_reads = number(optarg, name); break;
            case o_noise: s.line_noise = number(optarg, name); break;
            case o_eight_bit: s.eight_bit_noise = 1; break;
            case o_wrap: s.wrap_answers = 1; break;
            case o_carrier_stays: s.carrier_stays_on_hangup = 1; break;
            case o_vanish: options.vanish_at_step = step_number(optarg, name); break;
            case o_vanish_dialing: options.vanish_dialing = 1; break;
            case o_phonebook: options.phonebook_path = optarg; break;
            case o_subscribers: options.subscribers_path = optarg; break;
            case o_connect_limit: gateway_limit.connect_ms = seconds(optarg, name); break;
            case o_call_limit: gateway_limit.call_ms = seconds(optarg, name); break;
            case o_idle_limit: gateway_limit.idle_ms = seconds(optarg, name); break;
            case 'h':
            case o_help: std::fputs(usage, stdout); std::exit(0);
            case o_version: std::puts("hopline-sim " HOPLINE_VERSION); std::exit(0);
            default: std::fputs(usage, stderr); std::exit(2);
        }
    }
    if (optind < argc) refuse("unexpected argument %s", argv[optind]);
    s.modem_is_the_callers = options.tcp;
    if (options.port > 65535 || (options.port != 0 && options.port + options.lines - 1 > 65535))
        refuse("%s: no such port", "--port");
    if (options.tcp && options.lines != 1) refuse("%s: plain TCP serves calls, not lines", "--lines");
    if (!options.subscribers_path.empty() && options.credentials_given)
        refuse("%s replaces --user and --password", "--subscribers");
}

// The phone book and the subscribers, read before anything is served.
void read_files() {
    std::string error;
    if (!options.phonebook_path.empty() && !phonebook_load(options.phonebook_path.c_str(), error))
        refuse("%s", error.c_str());
    if (!options.subscribers_path.empty() && !subscribers_load(options.subscribers_path.c_str(), error))
        refuse("%s", error.c_str());
}

// Only this machine may reach the simulator, unless its callers sign on
// with passwords of their own: the default ones are known to everybody.
// The port it got is given back.
struct listener_block {
    int fd = -1;
    int port = 0;
};

listener_block listen_on_loopback(int port, int backlog) {
    const char not_loopback[] = "%s is not a loopback address (other machines may call only with --subscribers)";
    int open_to_others = !options.subscribers_path.empty();
    sockaddr_storage address = {};
    socklen_t length;
    sockaddr_in* v4 = (sockaddr_in*)&address;
    sockaddr_in6* v6 = (sockaddr_in6*)&address;
    if (inet_pton(AF_INET, options.address.c_str(), &v4->sin_addr) == 1) {
        if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127 && !open_to_others) refuse(not_loopback, options.address.c_str());
        v4->sin_family = AF_INET;
        v4->sin_port = htons((uint16_t)port);
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, options.address.c_str(), &v6->sin6_addr) == 1) {
        if (!IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr) && !open_to_others) refuse(not_loopback, options.address.c_str());
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons((uint16_t)port);
        length = sizeof *v6;
    } else {
        refuse("%s is not an IP address", options.address.c_str());
    }
    int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (fd < 0 || bind(fd, (sockaddr*)&address, length) != 0 || listen(fd, backlog) != 0)
        refuse("cannot listen: %s", std::strerror(errno));
    length = sizeof address;
    getsockname(fd, (sockaddr*)&address, &length);
    listener_block l;
    l.fd = fd;
    l.port = ntohs(address.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    return l;
}

std::string shown_address(int port) {
    int v6 = options.address.find(':') != std::string::npos;
    return (v6 ? "[" + options.address + "]" : options.address) + ":" + std::to_string(port);
}

// Who called, for the log: HOST:PORT.
std::string peer_name(const sockaddr_storage& peer) {
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (peer.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &((const sockaddr_in6*)&peer)->sin6_addr, host, sizeof host);
        port = ntohs(((const sockaddr_in6*)&peer)->sin6_port);
    } else {
        inet_ntop(AF_INET, &((const sockaddr_in*)&peer)->sin_addr, host, sizeof host);
        port = ntohs(((const sockaddr_in*)&peer)->sin_port);
    }
    return std::string(host) + ":" + std::to_string(port);
}

// Waits for the descriptors or the time (-1: no end), the signals let in.
int wait_for(pollfd* entries, int count, int timeout_ms) {
    timespec t = {timeout_ms / 1000, (long)(timeout_ms % 1000) * 1000000L};
    return ppoll(entries, (nfds_t)count, timeout_ms < 0 ? nullptr : &t, &open_mask);
}

// ---- one world and its client, in a process of its own ----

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
}

void drop_client(int32_t now, const char* why) {
    sim_log(now, "client %s (dtr %s, carrier %s)", why, sim_dtr() ? "on" : "off", sim_carrier() ? "up" : "down");
    close(client.fd);
    client.fd = -1;
    // The emulator hung up: the call that the connection stood for ends.
    if (options.tcp) sim_line_gone(now);
}

void accept_client(int listener, int32_t now) {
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
    if (options.tcp) {
        sim_log_bytes(now, "dte", bytes, input.size());
        for (size_t i = 0; i < input.size(); i++) sim_dte_write(bytes[i], now);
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

// A world that vanishes takes the whole server with it.
const int vanished_status = 3;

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
        int32_t now = now_ms();
        catch_up(now);
        gateway_service(now);
        vanish_if_due(now);
        if (options.tcp && client.fd < 0) break;

        int32_t next = sim_next_event();
        int32_t gateway_next = gateway_next_event(now);
        if (gateway_next < next) next = gateway_next;
        if (client.fd >= 0 && !options.tcp && client.session.holding && client.session.hold_until_ms < next)
            next = client.session.hold_until_ms;
        int timeout = next == INT32_MAX || next - now > 1000 ? 1000 : (next - now < 0 ? 0 : (int)(next - now));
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
        now = now_ms();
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
    if (client.fd >= 0 && options.tcp) drop_client(now_ms(), "left: the server stops");
    gateway_stop(now_ms(), "the gateway stopped");
    sim_log_flush();
    return 0;
}

// ---- the first process: the worlds' processes ----

pid_t server_pid;

// A child for one world: it ends when the server does, however that ends.
// Returns in both, as fork does.
pid_t fork_world(const std::string& log_prefix) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != server_pid) std::_Exit(0);
    signal(SIGCHLD, SIG_DFL);
    int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing >= 0) {
        dup2(nothing, 0);
        dup2(nothing, 1);
        close(nothing);
    }
    sim_log_prefix(log_prefix.c_str());
    return 0;
}

[[noreturn]] void end_world(int status) {
    sim_log_flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

std::string how_it_ended(int status) {
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(WEXITSTATUS(status));
}

// SIGTERM to each, then SIGKILL to what is left after a while; all reaped.
void end_all(std::vector<pid_t> pids) {
    for (pid_t pid : pids) kill(pid, SIGTERM);
    int32_t deadline = now_ms() + 3000;
    size_t left = pids.size();
    while (left > 0) {
        int status;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            for (pid_t& p : pids)
                if (p == pid) p = -1, left--;
            continue;
        }
        if (pid < 0 && errno == ECHILD) break;
        if (now_ms() - deadline >= 0) {
            for (pid_t p : pids)
                if (p > 0) kill(p, SIGKILL);
            for (pid_t p : pids)
                if (p > 0) waitpid(p, &status, 0);
            break;
        }
        timespec pause = {0, 10 * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

struct line_block {
    listener_block listener;
    pid_t pid = -1;
    int32_t started_ms = 0;
    int32_t restart_at_ms = 0;
};

std::vector<line_block> lines;

std::string line_prefix(size_t i) { return lines.size() > 1 ? "line " + std::to_string(i + 1) + ": " : ""; }

void start_line(size_t i, int32_t now) {
    pid_t pid = fork_world(line_prefix(i));
    if (pid == 0) {
        for (size_t j = 0; j < lines.size(); j++)
            if (j != i) close(lines[j].listener.fd);
        gateway_set_caller(("line rfc2217://" + shown_address(lines[i].listener.port)).c_str());
        end_world(serve_world(lines[i].listener.fd));
    }
    if (pid < 0) {
        sim_log(now, "%scannot start its world: %s", line_prefix(i).c_str(), std::strerror(errno));
        lines[i].restart_at_ms = now + 1000;
        return;
    }
    lines[i].pid = pid;
    lines[i].started_ms = now;
    sim_log(now, "%sworld in process %d", line_prefix(i).c_str(), (int)pid);
}

// Every line's world runs until the stop; one that fails is served afresh,
// at most once a second, and the others never notice.
int serve_lines() {
    int vanished = 0;
    while (!stop_requested && !vanished) {
        int status;
        for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
            for (size_t i = 0; i < lines.size(); i++) {
                if (lines[i].pid != pid) continue;
                lines[i].pid = -1;
                if (WIFEXITED(status) && WEXITSTATUS(status) == vanished_status) {
                    vanished = 1;
                } else if (!stop_requested) {
                    int32_t now = now_ms();
                    sim_log(now, "%sits world ended (%s); a fresh one serves the line", line_prefix(i).c_str(),
                            how_it_ended(status).c_str());
                    lines[i].restart_at_ms = lines[i].started_ms + 1000 - now > 0 ? lines[i].started_ms + 1000 : now;
                }
            }
        }
        if (vanished || stop_requested) break;
        int32_t now = now_ms();
        int timeout = -1;
        for (size_t i = 0; i < lines.size(); i++) {
            if (lines[i].pid > 0) continue;
            int32_t wait = lines[i].restart_at_ms - now;
            if (wait <= 0) {
                start_line(i, now);
            } else if (timeout < 0 || wait < timeout) {
                timeout = wait;
            }
        }
        wait_for(nullptr, 0, timeout);
    }
    std::vector<pid_t> pids;
    for (line_block& l : lines)
        if (l.pid > 0) pids.push_back(l.pid);
    end_all(pids);
    for (line_block& l : lines) close(l.listener.fd);
    return 0;
}

struct call_block {
    pid_t pid;
    int number;
};

// A caller refused with BUSY: what it sends is read away until it hangs up
// or a second has passed, so that closing never resets the connection
// before it has read the word.
struct refused_block {
    int fd;
    int32_t until_ms;
};

void refuse_call(std::vector<refused_block>& refused, int fd, int32_t now) {
    sim_log(now, "call refused: BUSY, %d calls up", options.max_calls);
    static const char busy[] = "BUSY\r\n";
    send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(fd, SHUT_WR);
    refused.push_back({fd, now + 1000});
}

void drain_refused(std::vector<refused_block>& refused, const pollfd* entries, int32_t now) {
    std::vector<refused_block> waiting;
    for (size_t i = 0; i < refused.size(); i++) {
        int done = now - refused[i].until_ms >= 0;
        if (!done && (entries[i].revents & (POLLIN | POLLHUP | POLLERR))) {
            char sink[512];
            ssize_t n;
            while ((n = recv(refused[i].fd, sink, sizeof sink, MSG_DONTWAIT)) > 0) {
            }
            done = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        }
        if (done) {
            close(refused[i].fd);
        } else {
            waiting.push_back(refused[i]);
        }
    }
    refused.swap(waiting);
}

// Every connection a call in a process of its own, up to --max-calls.
int serve_calls(int listener) {
    std::vector<call_block> calls;
    std::vector<refused_block> refused;
    int numbered = 0;
    int vanished = 0;
    while (!stop_requested && !vanished) {
        int status;
        for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
            for (size_t i = 0; i < calls.size(); i++) {
                if (calls[i].pid != pid) continue;
                if (WIFEXITED(status) && WEXITSTATUS(status) == vanished_status) vanished = 1;
                if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0) && !vanished)
                    sim_log(now_ms(), "call %d: its world ended (%s)", calls[i].number, how_it_ended(status).c_str());
                calls.erase(calls.begin() + (long)i);
                break;
            }
        }
        if (vanished || stop_requested) break;

        std::vector<pollfd> entries;
        int32_t now = now_ms();
        int timeout = -1;
        for (const refused_block& r : refused) {
            entries.push_back({r.fd, POLLIN, 0});
            int wait = r.until_ms - now < 0 ? 0 : (int)(r.until_ms - now);
            if (timeout < 0 || wait < timeout) timeout = wait;
        }
        entries.push_back({listener, POLLIN, 0});
        if (wait_for(entries.data(), (int)entries.size(), timeout) < 0) continue;
        now = now_ms();
        drain_refused(refused, entries.data(), now);
        if (!(entries.back().revents & POLLIN)) continue;
        sockaddr_storage peer = {};
        socklen_t length = sizeof peer;
        int fd = accept4(listener, (sockaddr*)&peer, &length, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if ((int)calls.size() >= options.max_calls) {
            refuse_call(refused, fd, now);
            continue;
        }
        int number = ++numbered;
        pid_t pid = fork_world("call " + std::to_string(number) + ": ");
        if (pid == 0) {
            close(listener);
            for (const refused_block& r : refused) close(r.fd);
            gateway_set_caller(("caller " + peer_name(peer)).c_str());
            start_call(fd, now_ms());
            end_world(serve_world(-1));
        }
        close(fd);
        if (pid < 0) {
            sim_log(now, "call %d: cannot start its world: %s", number, std::strerror(errno));
            continue;
        }
        calls.push_back({pid, number});
    }
    std::vector<pid_t> pids;
    for (const call_block& c : calls) pids.push_back(c.pid);
    end_all(pids);
    for (const refused_block& r : refused) close(r.fd);
    close(listener);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    clock_gettime(CLOCK_MONOTONIC, &start_time);
    server_pid = getpid();
    parse_options(argc, argv);
    if (!options.log_path.empty()) {
        FILE* log = std::fopen(options.log_path.c_str(), "a");
        if (log == nullptr) refuse("cannot write the log %s", options.log_path.c_str());
        sim_log_to(log);
    }
    struct sigaction action = {};
    action.sa_handler = on_stop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = on_child;
    sigaction(SIGCHLD, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGCHLD);
    sigprocmask(SIG_BLOCK, &blocked, &open_mask);
    sigdelset(&open_mask, SIGINT);
    sigdelset(&open_mask, SIGTERM);
    sigdelset(&open_mask, SIGCHLD);

    read_files();
    std::string who = options.subscribers_path.empty() ? std::string("user ") + sim_world_setup.user_id
                                                       : "subscribers from " + options.subscribers_path;
    if (phonebook_in_use()) who += "; phone book " + options.phonebook_path;
    int status;
    if (options.tcp) {
        listener_block listener = listen_on_loopback(options.port, 64);
        std::printf("hopline-sim listening on %s\n", shown_address(listener.port).c_str());
        std::fflush(stdout);
        sim_log(now_ms(), "serving plain TCP calls, up to %d at once; access %s, %s", options.max_calls,
                sim_world_setup.access_number, who.c_str());
        status = serve_calls(listener.fd);
    } else {
        std::string shown;
        for (int i = 0; i < options.lines; i++) {
            line_block line;
            line.listener = listen_on_loopback(options.port == 0 ? 0 : options.port + i, 4);
            lines.push_back(line);
            shown += (i > 0 ? " rfc2217://" : "rfc2217://") + shown_address(line.listener.port);
        }
        if (options.lines > 1) {
            sim_log(now_ms(), "serving %d modem lines over RFC 2217; access %s, %s", options.lines,
                    sim_world_setup.access_number, who.c_str());
        } else {
            sim_log(now_ms(), "serving a modem over RFC 2217; access %s, %s", sim_world_setup.access_number,
                    who.c_str());
        }
        // Every line's world is there by the time the lines are named.
        for (size_t i = 0; i < lines.size(); i++) start_line(i, now_ms());
        std::printf("hopline-sim listening on %s\n", shown.c_str());
        std::fflush(stdout);
        status = serve_lines();
    }
    sim_log(now_ms(), "stopped");
    sim_log_flush();
    return status;
}
