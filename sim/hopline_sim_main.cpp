// hopline-sim: runs the simulated world in real time and serves it on a
// loopback port, as a serial port over RFC 2217 or, with --tcp, as the far
// end of a call that a modem emulator places by TCP.
#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/gateway/gateway.h"
#include "sim/gateway/phonebook.h"
#include "sim/gateway/subscribers.h"
#include "sim/hopline_sim.h"
#include "sim/world/sim.h"

namespace {

const char usage[] =
    "usage: hopline-sim [options]\n"
    "Serves the simulated modem, packet network and BBS on a loopback port.\n"
    "\n"
    "  --address ADDR         address to listen on (127.0.0.1); other than\n"
    "                         loopback only with --subscribers\n"
    "  --port N               port to listen on (0: any free one)\n"
    "  --tcp                  plain TCP: each connection is a call that stands,\n"
    "                         beginning at the network's prompt (modem emulators)\n"
    "  --log FILE             log the line here instead of on standard error\n"
    "  -h, --help             show this text and exit\n"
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
    std::string log_path;
    int vanish_at_step = 0;
    int vanish_dialing = 0;
    std::string phonebook_path;
    std::string subscribers_path;
    int credentials_given = 0;  // --user or --password
};

options_block options;
sim_setup chosen_setup;

volatile sig_atomic_t stop_requested = 0;
void on_stop(int) { stop_requested = 1; }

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
    };
    static const option table[] = {
        {"address", required_argument, nullptr, o_address},
        {"port", required_argument, nullptr, o_port},
        {"tcp", no_argument, nullptr, o_tcp},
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
            default: std::fputs(usage, stderr); std::exit(2);
        }
    }
    if (optind < argc) refuse("unexpected argument %s", argv[optind]);
    if (options.port > 65535) refuse("%s: no such port", "--port");
    if (!options.subscribers_path.empty() && options.credentials_given)
        refuse("%s replaces --user and --password", "--subscribers");
    chosen_setup = sim_world_setup;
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
int listen_on_loopback() {
    const char not_loopback[] = "%s is not a loopback address (other machines may call only with --subscribers)";
    int open_to_others = !options.subscribers_path.empty();
    sockaddr_storage address = {};
    socklen_t length;
    sockaddr_in* v4 = (sockaddr_in*)&address;
    sockaddr_in6* v6 = (sockaddr_in6*)&address;
    if (inet_pton(AF_INET, options.address.c_str(), &v4->sin_addr) == 1) {
        if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127 && !open_to_others) refuse(not_loopback, options.address.c_str());
        v4->sin_family = AF_INET;
        v4->sin_port = htons((uint16_t)options.port);
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, options.address.c_str(), &v6->sin6_addr) == 1) {
        if (!IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr) && !open_to_others) refuse(not_loopback, options.address.c_str());
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons((uint16_t)options.port);
        length = sizeof *v6;
    } else {
        refuse("%s is not an IP address", options.address.c_str());
    }
    int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (fd < 0 || bind(fd, (sockaddr*)&address, length) != 0 || listen(fd, 4) != 0)
        refuse("cannot listen: %s", std::strerror(errno));
    length = sizeof address;
    getsockname(fd, (sockaddr*)&address, &length);
    int port = ntohs(address.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    const char* shown = options.address.c_str();
    char where[128];
    if (address.ss_family == AF_INET6) {
        std::snprintf(where, sizeof where, "[%s]:%d", shown, port);
    } else {
        std::snprintf(where, sizeof where, "%s:%d", shown, port);
    }
    std::printf("hopline-sim listening on %s\n", where);
    gateway_set_caller((std::string(options.tcp ? "tcp://" : "line rfc2217://") + where).c_str());
    std::fflush(stdout);
    return fd;
}

// The client of the moment.
struct client_block {
    int fd = -1;
    rfc2217_session session;
    std::string out;  // plain TCP: bytes for the client
};

client_block client;

std::string& client_out() { return options.tcp ? client.out : client.session.out; }

// Blocking writes: a client that reads nothing for long is a client gone.
int flush_client() {
    std::string& out = client_out();
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = send(client.fd, out.data() + done, out.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd entry = {client.fd, POLLOUT, 0};
            if (poll(&entry, 1, 5000) > 0) continue;
        }
        out.clear();
        return 0;
    }
    out.clear();
    return 1;
}

void drop_client(int32_t now, const char* why) {
    sim_log(now, "client %s (dtr %s, carrier %s)", why, sim_dtr() ? "on" : "off", sim_carrier() ? "up" : "down");
    close(client.fd);
    client.fd = -1;
    if (options.tcp) {
        // The emulator hung up: the call that the connection stood for ends.
        sim_reset();
        sim_world_setup = chosen_setup;
    }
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
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    client.fd = fd;
    sim_log(now, "client connected (dtr %s, carrier %s)", sim_dtr() ? "on" : "off", sim_carrier() ? "up" : "down");
    if (options.tcp) {
        char host[INET6_ADDRSTRLEN] = "?";
        int peer_port = 0;
        if (peer.ss_family == AF_INET6) {
            inet_ntop(AF_INET6, &((sockaddr_in6*)&peer)->sin6_addr, host, sizeof host);
            peer_port = ntohs(((sockaddr_in6*)&peer)->sin6_port);
        } else {
            inet_ntop(AF_INET, &((sockaddr_in*)&peer)->sin_addr, host, sizeof host);
            peer_port = ntohs(((sockaddr_in*)&peer)->sin_port);
        }
        gateway_set_caller((std::string("caller ") + host + ":" + std::to_string(peer_port)).c_str());
        client.out.clear();
        sim_reset();
        sim_world_setup = chosen_setup;
        sim_start_online(now);
        sim_log(now, "call stands: carrier up, the network waits for @");
    } else {
        rfc2217_start(client.session, now);
    }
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

// What the world did up to this moment goes to the client and the log. With
// no client the world's bytes wait, as in a serial port nobody reads.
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

void vanish_if_due(int32_t now) {
    if (options.vanish_dialing && sim_stage() == sim_dialing) {
        sim_log(now, "vanishing while the modem dials");
    } else if (options.vanish_at_step == 0 || sim_step_tries(options.vanish_at_step) == 0) {
        return;
    } else {
        sim_log(now, "vanishing at step %d", options.vanish_at_step);
    }
    sim_log_flush();
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    clock_gettime(CLOCK_MONOTONIC, &start_time);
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
    signal(SIGPIPE, SIG_IGN);

    read_files();
    int listener = listen_on_loopback();
    std::string who = options.subscribers_path.empty() ? std::string("user ") + sim_world_setup.user_id
                                                       : "subscribers from " + options.subscribers_path;
    sim_log(now_ms(), "serving %s; access %s, %s%s", options.tcp ? "plain TCP calls" : "a modem over RFC 2217",
            sim_world_setup.access_number, who.c_str(),
            phonebook_in_use() ? ("; phone book " + options.phonebook_path).c_str() : "");

    while (!stop_requested) {
        int32_t now = now_ms();
        catch_up(now);
        gateway_service(now);
        vanish_if_due(now);

        int32_t next = sim_next_event();
        int32_t gateway_next = gateway_next_event(now);
        if (gateway_next < next) next = gateway_next;
        if (client.fd >= 0 && !options.tcp && client.session.holding && client.session.hold_until_ms < next)
            next = client.session.hold_until_ms;
        int timeout = next == INT32_MAX || next - now > 1000 ? 1000 : (next - now < 0 ? 0 : (int)(next - now));
        pollfd entries[3] = {{listener, POLLIN, 0}, {client.fd, POLLIN, 0}, gateway_poll_entry()};
        int ready = poll(entries, 3, timeout);
        if (ready <= 0) continue;
        now = now_ms();
        std::string input;
        const char* why = nullptr;
        if (client.fd >= 0 && (entries[1].revents & (POLLIN | POLLHUP | POLLERR)) && read_client(input, &why)) {
            // Gone: its last words count, and the world keeps what it has for the next client.
            take_from_client(input, now);
            drop_client(now, why);
        }
        catch_up(now);
        if (client.fd >= 0) take_from_client(input, now);
        vanish_if_due(now);
        if (entries[0].revents & POLLIN) accept_client(listener, now);
    }
    gateway_stop(now_ms(), "the gateway stopped");
    sim_log(now_ms(), "stopped");
    sim_log_flush();
    return 0;
}
