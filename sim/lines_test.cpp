// hopline-sim's many callers, with the real programs in real time: modem
// lines over RFC 2217, each a world of its own on a port of its own, and
// plain-TCP calls up to a limit. Whatever one caller does, no other caller
// sees a byte of it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "line/port_net.h"
#include "line/telnet.h"
#include "platform/clock.h"
#include "tests/count_of.h"
#include "tests/net/child_process.h"
#include "tests/net/loopback.h"
#include "tests/net/telnet_bbs.h"
#include "tests/net/terminal_on_the_port.h"
#include "tests/run_program.h"
#include "tests/shown.h"

namespace {

// How long a test waits for what must come; a wait ends as soon as it has.
const int patience_ms = 10000;

// A program started beside others; finished when waited for.
struct started {
    pid_t pid;
    std::string dir;
};

started start_in(const std::string& dir, const std::vector<std::string>& argv) {
    return {start_program(argv, dir, {}, dir + "/out", dir + "/err"), dir};
}

program_result finish(const started& s) {
    int raw = 0;
    waitpid(s.pid, &raw, 0);
    program_result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    r.out = read_file(s.dir + "/out");
    r.err = read_file(s.dir + "/err");
    return r;
}

void send_text(int fd, const std::string& text) {
    ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), (ssize_t)text.size());
}

struct many_callers : testing::Test {
    std::string dir;
    std::string log_path;
    child_process sim;
    std::vector<int> ports;

    void SetUp() override {
        dir = make_temp_dir();
        log_path = dir + "/sim.log";
    }
    void TearDown() override {
        if (net_line != nullptr) port_close(net_line);
        stop_child(sim);
        if (HasFailure()) std::printf("hopline-sim's log:\n%s\n", read_file(log_path).c_str());
        remove_tree(dir);
    }

    // Short think times keep the calls quick; the timeouts are the program's.
    void start_sim(std::vector<std::string> options) {
        options.insert(options.begin(), {"--carrier-delay-ms", "300", "--answer-delay-ms", "50"});
        ASSERT_NE(start_simulator(sim, options, log_path, &ports), 0) << sim.seen;
    }

    // A directory for line n's programs, its hopline.ini naming that line.
    std::string line_dir(size_t n) {
        std::string d = dir + "/line" + std::to_string(n);
        mkdir_p(d);
        write_ini_for_simulator(d, ports[n - 1]);
        return d;
    }
    static void mkdir_p(const std::string& d) { ASSERT_EQ(run_program({"/bin/mkdir", "-p", d}, "/").status, 0); }

    std::string where(size_t n) { return "127.0.0.1:" + std::to_string(ports[n - 1]); }

    bool log_shows(const std::string& text) { return file_shows(log_path, text, patience_ms); }

    // The process that serves line n (1 for a single line), from the log.
    pid_t world_process(size_t n) {
        std::string prefix = ports.size() > 1 ? "line " + std::to_string(n) + ": " : "";
        std::smatch m;
        std::string log = read_file(log_path);
        std::regex said(prefix + "world in process ([0-9]+)");
        pid_t pid = -1;
        for (auto it = std::sregex_iterator(log.begin(), log.end(), said); it != std::sregex_iterator(); ++it)
            pid = (pid_t)std::atoi((*it)[1].str().c_str());
        return pid;
    }

    // hopline on each of the first n lines at once, every one to status 0;
    // then a terminal on each, at once, typing its own name to its BBS: each
    // sees its own answer and nobody else's. The simulated BBS, or the
    // telnet one with its password.
    void call_on_lines_at_once(size_t n, int telnet = 0) {
        std::vector<started> calls;
        for (size_t i = 1; i <= n; i++)
            calls.push_back(start_in(line_dir(i), {HOPLINE_BINARY, "-f", "-x1", "-b2400", "GAATL", "5550123"}));
        for (size_t i = 1; i <= n; i++) {
            program_result r = finish(calls[i - 1]);
            EXPECT_EQ(r.status, 0) << "line " << i << ": " << r.out << r.err;
        }
        std::vector<started> terminals;
        for (size_t i = 1; i <= n; i++)
            terminals.push_back(start_in(
                dir + "/line" + std::to_string(i),
                {HOPLINE_TERM_BINARY, "--charset", "raw", "--for", "20", "--type",
                 "CALLER" + std::to_string(i) + (telnet ? " lovelace" : ""), "--until", "Command? ", where(i)}));
        for (size_t i = 1; i <= n; i++) {
            program_result r = finish(terminals[i - 1]);
            std::string own = "Hello, CALLER" + std::to_string(i) + "." +
                              (telnet ? "\r\r\nLogged in.\r\r\nCommand? " : "\r\nCommand? ");
            const char* greeting = telnet ? "Welcome to the Test BBS\r\r\nName and password? "
                                          : "Welcome to the Simulated BBS\r\nYour name? ";
            EXPECT_EQ(r.status, 0) << "line " << i << ": " << shown(r.out) << r.err;
            EXPECT_NE(r.out.find(greeting), std::string::npos) << "line " << i << ": " << shown(r.out);
            EXPECT_NE(r.out.find(own), std::string::npos) << "line " << i << ": " << shown(r.out);
            EXPECT_EQ(r.out.find('\xff'), std::string::npos) << "line " << i << ": a telnet byte: " << shown(r.out);
            EXPECT_EQ(count_of(r.out, "CALLER"), 2) << "line " << i << " saw another line's bytes: " << shown(r.out);
            EXPECT_EQ(count_of(r.out, "Welcome"), 1) << "line " << i << ": " << shown(r.out);
        }
    }
};

TEST_F(many_callers, TheFirstLineOfOutputNamesEveryLineInOrder) {
    start_sim({"--lines", "3"});
    ASSERT_EQ(ports.size(), 3u);
    std::string first = sim.seen.substr(0, sim.seen.find('\n'));
    EXPECT_EQ(first, "hopline-sim listening on rfc2217://127.0.0.1:" + std::to_string(ports[0]) +
                         " rfc2217://127.0.0.1:" + std::to_string(ports[1]) +
                         " rfc2217://127.0.0.1:" + std::to_string(ports[2]));
    // Each port is a line with its own modem: a client there gets its own answer.
    for (size_t n = 1; n <= 3; n++) {
        SCOPED_TRACE(n);
        ASSERT_EQ(open_net(where(n).c_str()), 1) << net_reason;
        port_dtr(net_line, 1);
        type_on_the_port("ATI" + std::to_string(n) + "\r");
        std::string got = read_as_a_terminal("OK\r\n");
        EXPECT_EQ(got, "ATI" + std::to_string(n) + "\r\r\nOK\r\n") << shown(got);
        if (net_line != nullptr) port_close(net_line);
    }
}

TEST_F(many_callers, APortGivenIsTheFirstOfConsecutivePorts) {
    // Ports the kernel has just found free, and the two after: others may
    // take them meanwhile, so a few stretches are tried.
    for (int attempt = 0; attempt < 20 && ports.empty(); attempt++) {
        int first = 0;
        int held = hold_loopback_port(&first);
        ASSERT_GE(held, 0);
        close(held);
        if (first > 65533) continue;
        std::vector<int> got;
        child_process tried;
        if (start_simulator(tried, {"--lines", "3", "--port", std::to_string(first)}, log_path, &got) == 0) continue;
        EXPECT_EQ(got, (std::vector<int>{first, first + 1, first + 2})) << tried.seen;
        ports = got;
    }
    EXPECT_EQ(ports.size(), 3u) << "no free stretch of three ports";
}

TEST_F(many_callers, TwoCallsAtOnceEachOnItsOwnLine) {
    start_sim({"--lines", "2"});
    call_on_lines_at_once(2);
    std::string log = read_file(log_path);
    EXPECT_NE(log.find("line 1: world: remote BBS (call stands)"), std::string::npos) << log;
    EXPECT_NE(log.find("line 2: world: remote BBS (call stands)"), std::string::npos) << log;
}

TEST_F(many_callers, ASecondClientOnALineIsRefusedAndTheFirstKeepsIt) {
    start_sim({"--lines", "2"});
    ASSERT_EQ(open_net(where(1).c_str()), 1) << net_reason;
    port_dtr(net_line, 1);
    type_on_the_port("AT\r");
    ASSERT_NE(read_as_a_terminal("OK\r\n").find("OK"), std::string::npos);

    int second = connect_to_loopback(ports[0]);
    ASSERT_GE(second, 0);
    int closed = 0;
    std::string got = read_until(second, "(nothing)", &closed);
    EXPECT_EQ(closed, 1) << "the second client was kept";
    EXPECT_EQ(got, "hopline-sim: the line is in use by another client\r\n")
        << "told why, in plain text: " << shown(got);
    close(second);

    // The other line is free meanwhile, and the first client still has its modem.
    int other = connect_to_loopback(ports[1]);
    ASSERT_GE(other, 0);
    std::string opening = read_until(other, std::string{(char)telnet_iac, (char)telnet_do, (char)option_com_port});
    EXPECT_NE(opening.find((char)option_com_port), std::string::npos) << "line 2 did not take its client";
    close(other);
    type_on_the_port("ATE1\r");
    EXPECT_EQ(read_as_a_terminal("OK\r\n"), "ATE1\r\r\nOK\r\n");
    EXPECT_EQ(port_lost(net_line), 0);
    EXPECT_TRUE(log_shows("line 1: second client refused: one at a time")) << read_file(log_path);
}

// With no client on the line, what the BBS sends is kept for the next one:
// the newest 4096 bytes, the oldest dropped beyond.
TEST_F(many_callers, BytesWithNoClientAreKeptUpToFourKilobytes) {
    start_sim({});
    ASSERT_EQ(open_net(where(1).c_str()), 1) << net_reason;
    port_set_speed(net_line, 5);  // 38400 bps: the BBS's answers take 1.6 s, not 25
    ASSERT_NO_FATAL_FAILURE(call_by_hand());

    // Sixty lines typed at once, and gone: the BBS answers them to nobody.
    std::string typed, answered;
    for (int i = 0; i < 60; i++) {
        char line[48];
        std::snprintf(line, sizeof line, "line %02d of what the caller typed: ok", i);
        typed += std::string(line) + "\r";
        answered += std::string(line) + "\r\nHello, " + line + ".\r\nCommand? ";
    }
    typed += "END\r";
    answered += "END\r\nHello, END.\r\nCommand? ";
    ASSERT_GT(answered.size(), 4096u + 1000u) << "the first answers may still reach the caller that typed";
    type_on_the_port(typed);
    if (net_line != nullptr) port_close(net_line);
    ASSERT_TRUE(log_shows("no client: 4096 bytes wait for the next one")) << read_file(log_path);

    ASSERT_EQ(open_net(where(1).c_str()), 1) << net_reason;
    std::string got = read_as_a_terminal("Hello, END.\r\nCommand? ");
    EXPECT_EQ(got, answered.substr(answered.size() - 4096)) << shown(got);
    EXPECT_EQ(port_carrier(net_line), 1);
    EXPECT_TRUE(log_shows("4096 bytes kept for it,")) << read_file(log_path);
}

// The BBS hangs up: the caller reads its last words and NO CARRIER, and
// the carrier falls; the modem is back in command mode.
TEST_F(many_callers, TheBbsHangingUpDropsTheCarrier) {
    start_sim({"--no-pacing"});
    ASSERT_EQ(open_net(where(1).c_str()), 1) << net_reason;
    ASSERT_NO_FATAL_FAILURE(call_by_hand());
    type_on_the_port("bye\r");
    std::string got = read_as_a_terminal("Goodbye.\r\n\r\nNO CARRIER\r\n");
    EXPECT_EQ(got, "bye\r\nGoodbye.\r\n\r\nNO CARRIER\r\n") << shown(got);
    EXPECT_EQ(wait_for_carrier(0), 0);
    type_on_the_port("AT\r");
    got = read_as_a_terminal("AT\r\r\nOK\r\n");
    EXPECT_NE(got.find("AT\r\r\nOK\r\n"), std::string::npos) << shown(got);
}

// A plain-TCP call to the BBS, by hand, up to its greeting (or the text
// given).
int tcp_call_to_the_bbs(int port, const char* last = "Your name? ") {
    int fd = connect_to_loopback(port);
    if (fd < 0) return -1;
    const char* const exchange[][2] = {
        {"@\r", "TERMINAL="},  {"\r", "@"},     {"C D/GAATL/24,guest,secret\r", "CONNECTED\r\n"},
        {"ATZ I\r", "OK\r\n"}, {"\x05\r", "*"}, {"D5550123\r", last},
    };
    for (const auto& step : exchange) {
        std::string text = step[0];
        if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) != (ssize_t)text.size() ||
            read_until(fd, step[1]).find(step[1]) == std::string::npos) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

TEST_F(many_callers, PlainTcpTheBbsHangingUpClosesTheConnection) {
    start_sim({"--tcp"});
    int fd = tcp_call_to_the_bbs(ports[0]);
    ASSERT_GE(fd, 0);
    send_text(fd, "bye\r");
    int closed = 0;
    std::string got = read_until(fd, "(nothing)", &closed);
    EXPECT_EQ(got, "bye\r\nGoodbye.\r\n\r\nNO CARRIER\r\n") << shown(got);
    EXPECT_EQ(closed, 1);
    close(fd);
}

// The descriptors a process holds, from /proc.
int descriptors_of(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(path.c_str());
    if (!dir) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') count++;
    closedir(dir);
    return count;
}

// SIGTERM or SIGINT to hopline-sim ends every line's and every call's
// world with it, a call standing or not, and it ends with status 0.
TEST_F(many_callers, StoppingTheServerEndsEveryWorld) {
    struct {
        const char* name;
        int signal;
        int tcp;
    } ways[] = {{"SIGTERM, lines", SIGTERM, 0}, {"SIGINT, lines", SIGINT, 0}, {"SIGTERM, calls", SIGTERM, 1}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        child_process server;
        std::vector<std::string> options = way.tcp ? std::vector<std::string>{"--tcp", "--no-pacing"}
                                                   : std::vector<std::string>{"--lines", "3", "--no-pacing"};
        std::vector<int> listed;
        ASSERT_NE(start_simulator(server, options, log_path, &listed), 0) << server.seen;
        std::vector<int> callers;
        if (way.tcp) {
            for (int i = 0; i < 2; i++) {
                int fd = connect_to_loopback(listed[0]);
                ASSERT_GE(fd, 0);
                send_text(fd, "@\r");
                EXPECT_NE(read_until(fd, "TERMINAL=").find("TERMINAL="), std::string::npos);
                callers.push_back(fd);
            }
        } else {
            ASSERT_EQ(open_net(("127.0.0.1:" + std::to_string(listed[1])).c_str()), 1) << net_reason;
            port_dtr(net_line, 1);
            type_on_the_port("AT\r");
            EXPECT_NE(read_as_a_terminal("OK\r\n").find("OK"), std::string::npos);
        }
        std::vector<pid_t> worlds = children_of(server.pid);
        EXPECT_EQ(worlds.size(), way.tcp ? 2u : 3u);
        ASSERT_EQ(kill(server.pid, way.signal), 0);
        int status = -1;
        ASSERT_EQ(waitpid(server.pid, &status, 0), server.pid);
        server.pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        for (pid_t pid : worlds) {
            errno = 0;
            EXPECT_EQ(kill(pid, 0), -1) << "world " << pid << " lives on";
            EXPECT_EQ(errno, ESRCH);
        }
        if (net_line != nullptr) port_close(net_line);
        for (int fd : callers) close(fd);
    }
}

// A process's resident memory, in kB, from /proc; -1 when unreadable.
long resident_kb(pid_t pid) {
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// A client that opens a subnegotiation and fills it with 512 MiB of doubled
// IACs: the line's process holds none of it, says so in the log, and the
// line serves the next client as ever.
TEST_F(many_callers, AnEndlessSubnegotiationLeavesTheLineFlatAndServed) {
    start_sim({"--no-pacing"});
    int fd = connect_to_loopback(ports[0]);
    ASSERT_GE(fd, 0);
    std::string opening = read_until(fd, std::string{(char)telnet_iac, (char)telnet_do, (char)option_com_port});
    ASSERT_NE(opening.find((char)option_com_port), std::string::npos) << shown(opening);
    std::vector<pid_t> lines = children_of(sim.pid);
    ASSERT_EQ(lines.size(), 1u);
    long before = resident_kb(lines[0]);
    ASSERT_GT(before, 0);

    send_text(fd, std::string{(char)telnet_iac, (char)telnet_sb, (char)option_com_port});
    const size_t total = (size_t)512 << 20;
    const std::string doubled((size_t)1 << 20, (char)telnet_iac);
    const int32_t give_up = platform_clock_ms() + 240000;  // the test's bound, far beyond a loaded machine's need
    size_t sent = 0;
    while (sent < total && platform_clock_ms() - give_up < 0) {
        ssize_t n = send(fd, doubled.data(), doubled.size(), MSG_NOSIGNAL);
        ASSERT_GT(n, 0) << "the line closed after " << sent << " bytes: " << std::strerror(errno);
        sent += (size_t)n;
    }
    ASSERT_EQ(sent, total) << "the line took too long over the subnegotiation";
    send_text(fd, std::string{(char)telnet_iac, (char)telnet_se});
    EXPECT_TRUE(log_shows("subnegotiation of option 44 longer than 64 bytes: dropped")) << read_file(log_path);
    long after = resident_kb(lines[0]);
    // A sanitized build's allocator holds what is freed (its quarantine).
#ifndef HOPLINE_SANITIZED
    EXPECT_LT(after, before + 2048) << "VmRSS " << before << " kB before, " << after << " kB after";
#else
    std::printf("VmRSS %ld kB before, %ld kB after (sanitized: not checked)\n", before, after);
#endif
    EXPECT_EQ(count_of(read_file(log_path), "longer than 64 bytes"), 1);
    close(fd);
    ASSERT_TRUE(log_shows("client disconnected")) << read_file(log_path);

    // The same process serves the line's next client.
    ASSERT_EQ(open_net(where(1).c_str()), 1) << net_reason;
    port_dtr(net_line, 1);
    type_on_the_port("AT\r");
    EXPECT_NE(read_as_a_terminal("OK\r\n").find("OK\r\n"), std::string::npos);
    EXPECT_EQ(children_of(sim.pid), lines);
}

// Up to --max-calls calls at once; the next caller hears BUSY and is let
// go, the calls up never notice, and a call that ends frees its place.
TEST_F(many_callers, PlainTcpCallsBeyondTheLimitGetBusy) {
    start_sim({"--tcp", "--no-pacing", "--max-calls", "2"});
    int held_at_start = descriptors_of(sim.pid);
    int first = connect_to_loopback(ports[0]);
    int second = connect_to_loopback(ports[0]);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    send_text(first, "@\r");
    send_text(second, "@\r");
    EXPECT_NE(read_until(first, "TERMINAL=").find("HOPNET"), std::string::npos);
    EXPECT_NE(read_until(second, "TERMINAL=").find("HOPNET"), std::string::npos);

    int third = connect_to_loopback(ports[0]);
    ASSERT_GE(third, 0);
    send_text(third, "@\r");  // what it says before it has heard is no matter
    int closed = 0;
    EXPECT_EQ(read_until(third, "(nothing)", &closed), "BUSY\r\n");
    EXPECT_EQ(closed, 1);
    close(third);

    send_text(first, "\r");
    send_text(second, "\r");
    EXPECT_NE(read_until(first, "@").find("@"), std::string::npos);
    EXPECT_NE(read_until(second, "@").find("@"), std::string::npos);

    // One caller goes, rudely: the other stays, and its place is taken again.
    send_text(first, std::string("\xff\xfa\x2c garbage \x00\xff", 14));
    linger abrupt = {1, 0};
    setsockopt(first, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
    close(first);
    send_text(second, "C D/GAATL/24,guest,secret\r");
    EXPECT_NE(read_until(second, "CONNECTED").find("D/GAATL/24 CONNECTED"), std::string::npos);
    std::string heard;
    int32_t deadline = platform_clock_ms() + patience_ms;
    for (;;) {  // the place frees once the ended call's process is gone
        int next = connect_to_loopback(ports[0]);
        ASSERT_GE(next, 0);
        send_text(next, "@\r");
        heard = read_until(next, "TERMINAL=");
        close(next);
        if (heard.find("BUSY") == std::string::npos || platform_clock_ms() - deadline >= 0) break;
        usleep(20 * 1000);
    }
    EXPECT_NE(heard.find("HOPNET"), std::string::npos) << shown(heard);
    close(second);

    // Once every call has ended, its process is reaped and the listening
    // process holds what it held at the start.
    int held = descriptors_of(sim.pid);
    size_t calls_up = children_of(sim.pid).size();
    for (deadline = platform_clock_ms() + patience_ms;
         (held != held_at_start || calls_up > 0) && platform_clock_ms() - deadline < 0; usleep(20 * 1000)) {
        held = descriptors_of(sim.pid);
        calls_up = children_of(sim.pid).size();
    }
    EXPECT_EQ(held, held_at_start) << "descriptors left behind by the calls";
    EXPECT_EQ(calls_up, 0u) << "ended calls are reaped";
}

// Hang-ups both ways through the gateway, with a system of the test's own
// behind the phone book: the caller's hang-up (DTR dropped on an RFC 2217
// line, the plain-TCP connection closed) ends the system's connection; the
// system's hang-up gives the caller the outdial's NO CARRIER and the end of
// the carrier (the RFC 2217 modem state, the plain-TCP connection closed).
struct hang_up_way {
    const char* name;
    int tcp;
    int system_hangs_up;
};

void PrintTo(const hang_up_way& w, std::ostream* out) { *out << w.name; }

struct hang_ups : many_callers, testing::WithParamInterface<hang_up_way> {};

TEST_P(hang_ups, EndTheOtherSide) {
    const hang_up_way& way = GetParam();
    int system_port = 0;
    int listener = listen_on_loopback(&system_port, 1);
    ASSERT_GE(listener, 0);
    write_file(dir + "/book", "GAATL 5550123 127.0.0.1:" + std::to_string(system_port) + " raw\n");
    std::vector<std::string> options = {"--phonebook", dir + "/book"};
    if (way.tcp) options.push_back("--tcp");
    start_sim(options);
    int caller = -1;
    if (way.tcp) {
        caller = tcp_call_to_the_bbs(ports[0], "ON LINE\r\n");
        ASSERT_GE(caller, 0) << read_file(log_path);
    } else {
        ASSERT_EQ(open_net(where(1).c_str()), 1) << net_reason;
        ASSERT_NO_FATAL_FAILURE(call_by_hand("ON LINE\r\n"));
    }
    pollfd dialled = {listener, POLLIN, 0};
    ASSERT_EQ(poll(&dialled, 1, patience_ms), 1) << "the outdial never dialled the system";
    int system = accept(listener, nullptr, nullptr);
    ASSERT_GE(system, 0);
    send_text(system, "hello\r\n");
    std::string got = way.tcp ? read_until(caller, "hello\r\n") : read_as_a_terminal("hello\r\n");
    ASSERT_NE(got.find("hello\r\n"), std::string::npos) << shown(got);

    if (way.system_hangs_up) {
        send_text(system, "bye\r\n");
        close(system);
        system = -1;
        if (way.tcp) {
            int closed = 0;
            got = read_until(caller, "(the end)", &closed);
            EXPECT_EQ(closed, 1) << "the plain-TCP call stayed up";
        } else {
            got = read_as_a_terminal("\r\nNO CARRIER\r\n");
            EXPECT_EQ(wait_for_carrier(0), 0) << "the carrier stayed up";
        }
        EXPECT_EQ(got.substr(0, 19), "bye\r\n\r\nNO CARRIER\r\n") << shown(got);
    } else {
        if (way.tcp) {
            close(caller);
            caller = -1;
        } else {
            port_dtr(net_line, 0);
        }
        int closed = 0;
        got = read_until(system, "(the end)", &closed);
        EXPECT_EQ(closed, 1) << "the system's connection stayed up";
        EXPECT_EQ(got, "");
    }
    EXPECT_TRUE(log_shows(way.system_hangs_up ? "ended: the system hung up" : "ended: the caller hung up"))
        << read_file(log_path);
    if (system >= 0) close(system);
    if (caller >= 0) close(caller);
    close(listener);
}

const hang_up_way hang_up_ways[] = {
    {"DtrDroppedOnALine", 0, 0},
    {"PlainTcpCallerCloses", 1, 0},
    {"SystemClosesOnALine", 0, 1},
    {"SystemClosesAPlainTcpCall", 1, 1},
};

std::string hang_up_name(const testing::TestParamInfo<hang_up_way>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Gateway, hang_ups, testing::ValuesIn(hang_up_ways), hang_up_name);

// A plain-TCP call whose world fails: its caller loses the connection, the
// other calls never notice, and the failure is in the log.
TEST_F(many_callers, PlainTcpACallWhoseWorldFailsTakesNoOtherWithIt) {
    start_sim({"--tcp", "--no-pacing"});
    int doomed = connect_to_loopback(ports[0]);
    ASSERT_GE(doomed, 0);
    send_text(doomed, "@\r");
    ASSERT_NE(read_until(doomed, "TERMINAL=").find("TERMINAL="), std::string::npos);
    std::vector<pid_t> first = children_of(sim.pid);
    ASSERT_EQ(first.size(), 1u);
    int other = connect_to_loopback(ports[0]);
    ASSERT_GE(other, 0);
    send_text(other, "@\r");
    ASSERT_NE(read_until(other, "TERMINAL=").find("TERMINAL="), std::string::npos);

    ASSERT_EQ(kill(first[0], SIGKILL), 0);
    int closed = 0;
    read_until(doomed, "(the end)", &closed);
    EXPECT_EQ(closed, 1);
    close(doomed);
    send_text(other, "\r");
    EXPECT_NE(read_until(other, "\r\n@").find("\r\n@"), std::string::npos);
    send_text(other, "C D/GAATL/24,guest,secret\r");
    EXPECT_NE(read_until(other, "CONNECTED").find("D/GAATL/24 CONNECTED"), std::string::npos);
    EXPECT_TRUE(log_shows("call 1: its world ended (signal 9)")) << read_file(log_path);
    close(other);
}

// A fault on line 2 while hopline calls on line 1: the call on line 1
// stands and its terminal sees its own BBS; line 2 serves again after.
enum line_fault { garbage, stalled_socket, world_killed };

struct faulty_neighbour : many_callers, testing::WithParamInterface<line_fault> {};

TEST_P(faulty_neighbour, NeverReachesTheCallOnAnotherLine) {
    start_sim({"--lines", "2"});
    int fd = -1;
    pid_t writer = -1;
    switch (GetParam()) {
        case garbage: {
            fd = connect_to_loopback(ports[1]);
            ASSERT_GE(fd, 0);
            std::string noise;
            uint32_t seed = 7;
            for (int i = 0; i < 65536; i++) {
                seed = seed * 1103515245u + 12345u;
                noise.push_back((char)((seed >> 16) | 0x80));  // never a modem command
            }
            send_text(fd, noise);
            break;
        }
        case stalled_socket: {
            // A client that reads nothing while its modem echoes at 115200 bps.
            fd = socket(AF_INET, SOCK_STREAM, 0);
            int small = 1024;
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            sockaddr_in to = {};
            to.sin_family = AF_INET;
            to.sin_port = htons((uint16_t)ports[1]);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(connect(fd, (sockaddr*)&to, sizeof to), 0);
            const uint8_t opening[] = {telnet_iac,
                                       telnet_will,
                                       option_com_port,
                                       telnet_iac,
                                       telnet_sb,
                                       option_com_port,
                                       com_set_baudrate,
                                       0x00,
                                       0x01,
                                       0xC2,
                                       0x00,
                                       telnet_iac,
                                       telnet_se,
                                       telnet_iac,
                                       telnet_sb,
                                       option_com_port,
                                       com_set_control,
                                       control_dtr_on,
                                       telnet_iac,
                                       telnet_se};
            send_text(fd, std::string((const char*)opening, sizeof opening));
            // It types on, faster than its modem echoes, until it is let go.
            writer = fork();
            if (writer == 0) {
                std::string keys(2048, 'A');
                while (send(fd, keys.data(), keys.size(), MSG_NOSIGNAL) > 0) usleep(100 * 1000);
                _exit(0);
            }
            ASSERT_GT(writer, 0);
            break;
        }
        case world_killed: {
            ASSERT_TRUE(log_shows("line 2: world in process")) << read_file(log_path);
            pid_t pid = world_process(2);
            ASSERT_GT(pid, 0);
            ASSERT_EQ(kill(pid, SIGKILL), 0);
            break;
        }
    }
    call_on_lines_at_once(1);
    if (GetParam() == stalled_socket) {
        EXPECT_TRUE(log_shows("line 2: client stopped reading")) << "the client never stalled its world";
    }
    if (writer > 0) {
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
    }
    if (fd >= 0) close(fd);

    // Line 2 serves a client again: its own modem, answering.
    if (GetParam() == world_killed) {
        EXPECT_TRUE(log_shows("line 2: its world ended (signal 9); a fresh one serves the line"))
            << read_file(log_path);
    }
    std::string got;
    int32_t deadline = platform_clock_ms() + patience_ms;
    do {  // a world that stalled or died takes a moment to come back
        if (open_net(where(2).c_str())) {
            port_dtr(net_line, 1);
            type_on_the_port("\rATE1\r");  // after whatever the last client left half typed
            got = read_as_a_terminal("ATE1\r\r\nOK\r\n");
            if (net_line != nullptr) port_close(net_line);
        }
    } while (got.find("OK\r\n") == std::string::npos && platform_clock_ms() - deadline < 0 && usleep(50000) == 0);
    EXPECT_NE(got.find("ATE1\r\r\nOK\r\n"), std::string::npos) << shown(got);
}

std::string fault_name(const testing::TestParamInfo<line_fault>& info) {
    static const char* const names[] = {"Garbage", "StalledSocket", "WorldKilled"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Faults, faulty_neighbour, testing::Values(garbage, stalled_socket, world_killed), fault_name);

// What one line's world costs in memory, from /proc: resident, its share of
// pages shared with the others, and its own.
struct memory_figures {
    long rss_kb = 0, pss_kb = 0, private_kb = 0;
};

memory_figures memory_of(pid_t pid) {
    memory_figures m;
    std::string rollup = read_file("/proc/" + std::to_string(pid) + "/smaps_rollup");
    auto field = [&](const char* name) {
        size_t at = rollup.find(std::string("\n") + name + ":");
        return at == std::string::npos ? 0L : std::atol(rollup.c_str() + at + std::strlen(name) + 2);
    };
    m.rss_kb = field("Rss");
    m.pss_kb = field("Pss");
    m.private_kb = field("Private_Clean") + field("Private_Dirty");
    return m;
}

// Every call still stands: what each line's world holds now.
void print_memory_per_line(many_callers& t, size_t lines, const char* what) {
    memory_figures total, most;
    for (size_t n = 1; n <= lines; n++) {
        pid_t pid = t.world_process(n);
        ASSERT_GT(pid, 0) << n;
        memory_figures m = memory_of(pid);
        ASSERT_GT(m.rss_kb, 0) << "no memory figures for line " << n;
        total.rss_kb += m.rss_kb;
        total.pss_kb += m.pss_kb;
        total.private_kb += m.private_kb;
        if (m.private_kb > most.private_kb) most = m;
    }
    memory_figures server = memory_of(t.sim.pid);
    std::printf(
        "memory per line, %s (kB, mean of %zu): rss %ld, pss %ld, private %ld; most private %ld; "
        "the listening process: rss %ld, private %ld\n",
        what, lines, total.rss_kb / (long)lines, total.pss_kb / (long)lines, total.private_kb / (long)lines,
        most.private_kb, server.rss_kb, server.private_kb);
    testing::Test::RecordProperty("private_kb_per_line", (int)(total.private_kb / (long)lines));
}

// Fifty lines, fifty hopline runs at once, fifty terminals at once.
TEST_F(many_callers, FiftyLinesAtOnce) {
    const size_t lines = 50;
    start_sim({"--lines", std::to_string(lines)});
    ASSERT_EQ(ports.size(), lines);
    call_on_lines_at_once(lines);
    print_memory_per_line(*this, lines, "the simulated BBS");
}

// The same through the gateway: every line's outdial dials the telnet BBS,
// fifty telnet sessions at once, each terminal logging in to its own.
TEST_F(many_callers, FiftyLinesAtOnceToRealTelnetSessions) {
    if (!telnetd_available()) GTEST_SKIP() << telnetd_program << " is not installed (inetutils-telnetd)";
    telnet_bbs bbs = start_telnet_bbs(write_bbs_script(dir));
    ASSERT_NE(bbs.port, 0);
    write_file(dir + "/book", "GAATL 5550123 127.0.0.1:" + std::to_string(bbs.port) + "\n");
    const size_t lines = 50;
    start_sim({"--lines", std::to_string(lines), "--phonebook", dir + "/book"});
    ASSERT_EQ(ports.size(), lines);
    call_on_lines_at_once(lines, 1);
    print_memory_per_line(*this, lines, "through the gateway to telnetd");
    stop_telnet_bbs(bbs);
}

}  // namespace
