// hopline-sim reaching real systems through its phone book, in real time:
// a real telnet BBS (inetutils telnetd) called by hopline itself and then
// used by a terminal program, and the systems that misbehave, each a
// socket of the test's own.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "line/port_net.h"
#include "line/telnet.h"
#include "platform/clock.h"
#include "tests/count_of.h"
#include "tests/net/child_process.h"
#include "tests/net/loopback.h"
#include "tests/net/telnet_bbs.h"
#include "tests/run_program.h"
#include "tests/shown.h"

namespace {

// The network port under test, and why its last open failed.
port* net_line = nullptr;
char net_reason[256];

int open_net(const char* where) {
    net_line = net_open(where, net_reason, sizeof net_reason);
    return net_line != nullptr;
}

const int patience_ms = 10000;

// A system of the test's own on a loopback port: each connection it
// accepts is handed to `serve` on a thread of its own.
struct fake_system {
    int listener = -1;
    int port = 0;
    std::atomic<int> accepted{0};
    std::atomic<int> stop{0};
    std::thread thread;

    void start(std::function<void(fake_system&, int)> serve, int backlog = 4) {
        listener = listen_on_loopback(&port, backlog);
        ASSERT_GE(listener, 0);
        thread = std::thread([this, serve] {
            pollfd entry = {listener, POLLIN, 0};
            while (!stop) {
                if (poll(&entry, 1, 50) <= 0) continue;
                int fd = accept(listener, nullptr, nullptr);
                if (fd < 0) continue;
                accepted++;
                serve(*this, fd);
                close(fd);
            }
        });
    }
    ~fake_system() {
        stop = 1;
        if (thread.joinable()) thread.join();
        if (listener >= 0) close(listener);
    }
};

// What the system read, kept for the test to look at.
struct heard {
    std::mutex lock;
    std::string bytes;
    void add(const char* data, size_t n) {
        std::lock_guard<std::mutex> hold(lock);
        bytes.append(data, n);
    }
    std::string now() {
        std::lock_guard<std::mutex> hold(lock);
        return bytes;
    }
};

// Reads what comes for ms, or until the peer closes.
void listen_for(int fd, int ms, heard& into, fake_system& system) {
    int32_t end = platform_clock_ms() + ms;
    while (!system.stop && platform_clock_ms() - end < 0) {
        pollfd entry = {fd, POLLIN, 0};
        if (poll(&entry, 1, 20) <= 0) continue;
        char chunk[4096];
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        into.add(chunk, (size_t)n);
    }
}

// Sends the chunk again and again, never waiting in send, until `limit`
// bytes have gone or the system stops; `stalled` is set once nothing more
// has gone for stall_ms (the gateway has stopped reading).
void flood(fake_system& system, int fd, const std::string& chunk, size_t limit, int stall_ms,
           std::atomic<size_t>& flooded, std::atomic<int>& stalled) {
    int32_t blocked_since = -1;
    while (!system.stop && flooded < limit) {
        ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            flooded += (size_t)n;
            blocked_since = -1;
            continue;
        }
        if (n < 0 && errno != EAGAIN) return;
        if (blocked_since < 0) blocked_since = platform_clock_ms();
        if (platform_clock_ms() - blocked_since > stall_ms) stalled = 1;
        pollfd entry = {fd, POLLOUT, 0};
        poll(&entry, 1, 50);
    }
}

struct gateway_call : testing::Test {
    std::string dir;
    std::string log_path;
    child_process sim;
    int port = 0;

    void SetUp() override {
        dir = make_temp_dir();
        log_path = dir + "/sim.log";
    }
    void TearDown() override {
        stop_child(sim);
        if (HasFailure()) std::printf("hopline-sim's log:\n%s\n", read_file(log_path).c_str());
        remove_tree(dir);
    }
    void start_sim(const std::string& book, std::vector<std::string> options = {}) {
        write_file(dir + "/book", book);
        options.insert(options.begin(),
                       {"--carrier-delay-ms", "300", "--answer-delay-ms", "20", "--phonebook", dir + "/book"});
        port = start_simulator(sim, options, log_path);
        ASSERT_NE(port, 0) << sim.seen;
    }
    bool log_shows(const std::string& text, int ms = patience_ms) { return file_shows(log_path, text, ms); }
    // A plain-TCP caller (the simulator runs --tcp) at the outdial's "*".
    int reach_outdial(const std::string& speed = "24", const std::string& city = "GAATL") {
        int fd = connect_to_loopback(port);
        if (fd < 0) return fd;
        const char* exchange[][2] = {
            {"@\r", "TERMINAL="}, {"\r", "@"}, {nullptr, "CONNECTED\r\n"}, {"ATZ I\r", "OK\r\n"}, {"\x05\r", "*"}};
        std::string connect = "C D/" + city + "/" + speed + ",guest,secret\r";
        for (auto& step : exchange) {
            send_all(fd, step[0] != nullptr ? step[0] : connect);
            std::string got = read_until(fd, step[1]);
            EXPECT_NE(got.find(step[1]), std::string::npos) << shown(got);
        }
        return fd;
    }
};

// The whole call from hopline over RFC 2217, then a terminal program on
// the standing call logging in to the telnet BBS.
TEST_F(gateway_call, HoplineReachesARealTelnetBbsAndTheTerminalLogsIn) {
    if (!telnetd_available()) GTEST_SKIP() << telnetd_program << " is not installed (inetutils-telnetd)";
    telnet_bbs bbs = start_telnet_bbs(write_bbs_script(dir));
    ASSERT_NE(bbs.port, 0);
    start_sim("# the test's BBS\nGAATL 555-0123 127.0.0.1:" + std::to_string(bbs.port) + "\n");
    write_ini_for_simulator(dir, port);
    program_result r = run_program({HOPLINE_BINARY, "-f", "-b2400", "GAATL", "5550123"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;

    program_result peek = run_program({HOPLINE_TERM_BINARY, "--charset", "raw", "--for", "10", "--type", "Ada lovelace",
                                       "--until", "Command? ", "127.0.0.1:" + std::to_string(port)},
                                      dir);
    stop_telnet_bbs(bbs);
    EXPECT_EQ(peek.status, 0) << peek.err;
    const std::string& seen = peek.out;
    size_t welcome = seen.find("Welcome to the Test BBS");
    size_t hello = seen.find("Hello, Ada.");
    size_t logged_in = seen.find("Logged in.\r\r\nCommand? ");
    EXPECT_NE(seen.find("Name and password? Ada lovelace"), std::string::npos) << "echoed by the BBS: " << shown(seen);
    EXPECT_NE(welcome, std::string::npos) << shown(seen);
    EXPECT_NE(hello, std::string::npos) << shown(seen);
    EXPECT_NE(logged_in, std::string::npos) << shown(seen);
    EXPECT_LT(welcome, hello);
    EXPECT_LT(hello, logged_in);
    EXPECT_EQ(seen.find('\xff'), std::string::npos) << "a telnet byte reached the terminal: " << shown(seen);
    EXPECT_NE(seen.find("[carrier up: the call stands]"), std::string::npos) << shown(seen);

    stop_child(sim);
    std::string log = read_file(log_path);
    EXPECT_NE(log.find("call: line rfc2217://127.0.0.1:" + std::to_string(port) +
                       ", user guest, city GAATL, number 5550123, target 127.0.0.1:" + std::to_string(bbs.port) +
                       " (telnet), "),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("lovelace"), std::string::npos) << "the caller's session stays out of the log";
    EXPECT_EQ(log.find("Welcome to the Test BBS"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos);
}

// Each fault: what the system does, what the caller sees after its dial,
// and how the call's log line says it ended.
struct system_fault {
    const char* name;
    std::function<void(fake_system&, int)> serve;
    const char* number;  // dialled
    const char* caller_sees;
    const char* ended;
    int refused;   // the book's address is a port nobody listens on
    int answered;  // the outdial's answer holding WER TO came first
};

void PrintTo(const system_fault& c, std::ostream* out) { *out << c.name; }

const system_fault faults[] = {
    {"Refuses", nullptr, "5550123", "\r\nBUSY\r\n", "(raw), 0 bytes to the caller, 0 from the caller, 0.", 1, 0},
    {"NotInTheBook", nullptr, "555-9999", "\r\nNO CARRIER\r\n",
     "number 555-9999, target none, 0 bytes to the caller, 0 from the caller, 0.000 s, ended: no carrier: not in the "
     "phone book",
     0, 0},
    {"ClosesAtOnce", [](fake_system&, int) {}, "5550123", "ON LINE\r\n\r\nNO CARRIER\r\n",
     "0 bytes to the caller, 0 from the caller", 0, 1},
    {"SaysGoodbyeAndCloses", [](fake_system&, int fd) { send_all(fd, "Goodbye.\r\n"); }, "5550123",
     "ON LINE\r\nGoodbye.\r\n\r\nNO CARRIER\r\n", "10 bytes to the caller, 0 from the caller", 0, 1},
};

struct misbehaving_system : gateway_call, testing::WithParamInterface<system_fault> {};

TEST_P(misbehaving_system, TheCallerGetsAModemsAnswer) {
    const system_fault& c = GetParam();
    fake_system system;
    int target_port = 0;
    int held = -1;
    if (c.refused) {
        held = hold_loopback_port(&target_port);
    } else {
        system.start(c.serve ? c.serve : [](fake_system&, int) {});
        target_port = system.port;
    }
    start_sim("GAATL 5550123 127.0.0.1:" + std::to_string(target_port) + " raw\n", {"--tcp"});
    int fd = reach_outdial();
    ASSERT_GE(fd, 0);
    send_all(fd, std::string("D") + c.number + "\r");
    int closed = 0;
    std::string got = read_until(fd, c.caller_sees, &closed);
    EXPECT_NE(got.find(c.caller_sees), std::string::npos) << shown(got);
    EXPECT_EQ(got.find("ANSWER TONE") != std::string::npos, c.answered != 0) << shown(got);
    EXPECT_TRUE(log_shows(c.ended)) << read_file(log_path);
    EXPECT_EQ(system.accepted, c.answered) << "only the book's numbers are dialled";
    EXPECT_EQ(read_file(log_path).find("Goodbye"), std::string::npos) << "the system's words stay out of the log";
    close(fd);
    if (held >= 0) close(held);
}

INSTANTIATE_TEST_SUITE_P(Gateway, misbehaving_system, testing::ValuesIn(faults),
                         [](const testing::TestParamInfo<system_fault>& info) { return info.param.name; });

// telnetd sends its Data Mark (IAC DM) with the DM as urgent data. Taken
// in line it is one Telnet command, gone from what the caller sees; taken
// out of the stream it would leave a lone IAC that swallows the next byte,
// or a stray 0xF2 on the caller's screen.
TEST_F(gateway_call, AnUrgentDataMarkFromTheSystemIsTakenWhole) {
    fake_system system;
    system.start([](fake_system&, int fd) {
        send_all(fd, "A");
        usleep(100 * 1000);
        const char iac = (char)telnet_iac, data_mark = (char)242;
        send(fd, &iac, 1, MSG_NOSIGNAL);
        send(fd, &data_mark, 1, MSG_OOB | MSG_NOSIGNAL);
        usleep(100 * 1000);
        send_all(fd, "B\r\n");
        usleep(300 * 1000);
    });
    start_sim("GAATL 5550123 127.0.0.1:" + std::to_string(system.port) + "\n", {"--tcp"});
    int fd = reach_outdial();
    ASSERT_GE(fd, 0);
    send_all(fd, "D5550123\r");
    int closed = 0;
    std::string got = read_until(fd, "NO CARRIER", &closed);
    EXPECT_NE(got.find("AB\r\n"), std::string::npos) << shown(got);
    EXPECT_EQ(got.find((char)242), std::string::npos) << shown(got);
    close(fd);
}

// A system that never takes the call: its listen queue is full, so the
// connect never completes; the dial gives up at the connect limit.
// A listening socket whose queue the test has filled: a connect to it
// never completes.
struct never_accepting {
    int listener = -1;
    int port = 0;
    std::vector<int> queued;
    never_accepting() {
        listener = listen_on_loopback(&port, 0);
        for (int i = 0; listener >= 0 && i < 4; i++) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in to = {};
            to.sin_family = AF_INET;
            to.sin_port = htons((uint16_t)port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            connect(fd, (sockaddr*)&to, sizeof to);
            queued.push_back(fd);
        }
        // The queue is full once the first connection is in it.
        if (!queued.empty()) {
            pollfd first = {queued[0], POLLOUT, 0};
            poll(&first, 1, 5000);
        }
    }
    ~never_accepting() {
        for (int q : queued) close(q);
        if (listener >= 0) close(listener);
    }
};

TEST_F(gateway_call, ASystemThatNeverAcceptsIsNoCarrierAtTheConnectLimit) {
    never_accepting target;
    ASSERT_GE(target.listener, 0);
    start_sim("GAATL 5550123 127.0.0.1:" + std::to_string(target.port) + "\n", {"--tcp", "--connect-limit", "2"});
    int fd = reach_outdial();
    ASSERT_GE(fd, 0);
    send_all(fd, "D5550123\r");
    std::string got = read_until(fd, "NO CARRIER\r\n");
    EXPECT_EQ(got, "\r\nNO CARRIER\r\n") << shown(got);
    EXPECT_TRUE(log_shows("ended: no carrier: no answer in 2 s")) << read_file(log_path);
    send_all(fd, "ATZ I\r");
    got = read_until(fd, "OK\r\n");
    EXPECT_EQ(got, "\r\nOK\r\n") << "the outdial takes commands again: " << shown(got);
    close(fd);
}

// The dial waits up to 30 s, and the world goes on meanwhile: a caller who
// hangs up ends the dial at once.
TEST_F(gateway_call, ACallerWhoHangsUpWhileTheDialWaitsEndsIt) {
    never_accepting target;
    ASSERT_GE(target.listener, 0);
    start_sim("GAATL 5550123 127.0.0.1:" + std::to_string(target.port) + "\n", {"--tcp"});
    int fd = reach_outdial();
    ASSERT_GE(fd, 0);
    send_all(fd, "D5550123\r");
    ASSERT_TRUE(log_shows("dte \"D5550123\\r\"")) << "the dial under way";
    close(fd);
    // Not the connect limit's "no answer in 30 s": the hang-up itself.
    EXPECT_TRUE(log_shows("ended: the caller hung up")) << read_file(log_path);
}

// A system that sends far faster than the call's speed is read only as the
// caller takes its bytes: with a caller that reads nothing, it soon cannot
// send at all, and the caller's hang-up still ends the call at once.
TEST_F(gateway_call, AFloodingSystemIsHeldBackAndTheCallStillEnds) {
    const size_t flood_size = 64u << 20;
    std::atomic<size_t> flooded{0};
    std::atomic<int> stalled{0};
    fake_system system;
    system.start([&](fake_system& self, int fd) {
        flood(self, fd, std::string(65536, 'x'), flood_size, 2000, flooded, stalled);
    });
    start_sim("GAATL 5550123 127.0.0.1:" + std::to_string(system.port) + " raw\n", {"--tcp"});
    int fd = reach_outdial();
    ASSERT_GE(fd, 0);
    send_all(fd, "D5550123\r");
    int32_t deadline = platform_clock_ms() + patience_ms;
    while (!stalled && flooded < flood_size && platform_clock_ms() - deadline < 0) usleep(20 * 1000);
    EXPECT_EQ(stalled, 1) << "the gateway read " << flooded << " bytes without a caller reading them";
    EXPECT_LT(flooded, flood_size);
    std::string got = read_until(fd, "xxxxxxxx");
    EXPECT_NE(got.find("ON LINE\r\nxxxxxxxx"), std::string::npos) << shown(got.substr(0, 200));
    close(fd);
    EXPECT_TRUE(log_shows("ended: the caller hung up")) << read_file(log_path);
    system.stop = 1;
}

// A system that opens a subnegotiation, never ends it and sends on without
// pause: it is read no faster than the call's line carries (it soon cannot
// send), nothing of it reaches the caller, and since none of it is data the
// idle limit ends the call.
TEST_F(gateway_call, AnEndlessSubnegotiationIsReadAtTheCallsPaceAndIsNoTraffic) {
    std::atomic<size_t> flooded{0};
    std::atomic<int> stalled{0};
    fake_system system;
    system.start([&](fake_system& self, int fd) {
        const uint8_t opening[] = {telnet_iac, telnet_sb, 24};
        send_all(fd, std::string((const char*)opening, sizeof opening));
        flood(self, fd, std::string(4096, 'x'), SIZE_MAX, 1000, flooded, stalled);
    });
    start_sim("GAATL 5550123 127.0.0.1:" + std::to_string(system.port) + " telnet\n", {"--tcp", "--idle-limit", "4"});
    int fd = reach_outdial();
    ASSERT_GE(fd, 0);
    send_all(fd, "D5550123\r");
    int closed = 0;
    std::string got = read_until(fd, "(the end)", &closed, 3 * patience_ms);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(got, "\r\nDIALING...\r\nRINGING...\r\nANSWER TONE\r\nON LINE\r\n\r\nNO CARRIER\r\n")
        << shown(got.substr(0, 200));
    EXPECT_TRUE(log_shows("ended: idle for 4 s")) << read_file(log_path);
    EXPECT_EQ(stalled, 1) << "the gateway read " << flooded << " bytes of it";
    close(fd);
    system.stop = 1;
}

// A storm of negotiation: every request gets its one answer, answers get
// none, nothing of it reaches the caller, and once the storm ends the line
// is quiet. Unpaced: at 2400 bps the storm's 180 kB would take the line
// twelve minutes to carry.
TEST_F(gateway_call, ANegotiationStormGetsOneAnswerARequestAndNoLoop) {
    const int requests = 20000;
    heard answers;
    std::atomic<int> listened{0};
    fake_system system;
    system.start([&](fake_system& self, int fd) {
        std::string storm;
        for (int i = 0; i < requests; i++) {
            const uint8_t request[] = {telnet_iac,  telnet_do,  24,          telnet_iac, telnet_will,
                                       option_echo, telnet_iac, telnet_wont, 31};
            storm.append((const char*)request, sizeof request);
        }
        storm += "hello\r\n";
        std::thread reader([&] { listen_for(fd, 3000, answers, self); });
        send_all(fd, storm);
        reader.join();
        listen_for(fd, 500, answers, self);
        listened = 1;
        while (!self.stop) usleep(20 * 1000);
    });
    start_sim("GAATL 5550123 127.0.0.1:" + std::to_string(system.port) + " telnet\n", {"--tcp", "--no-pacing"});
    int fd = reach_outdial();
    ASSERT_GE(fd, 0);
    send_all(fd, "D5550123\r");
    std::string got = read_until(fd, "hello\r\n");
    EXPECT_NE(got.find("ON LINE\r\nhello\r\n"), std::string::npos) << shown(got);
    EXPECT_EQ(got.find('\xff'), std::string::npos) << shown(got);
    // The system has listened through the storm and half a second after it.
    ASSERT_TRUE(wait_until([&] { return listened == 1; }, 3 * patience_ms));
    std::string heard_bytes = answers.now();
    const std::string wont_ttype = {(char)telnet_iac, (char)telnet_wont, 24};
    const std::string do_echo = {(char)telnet_iac, (char)telnet_do, (char)option_echo};
    EXPECT_EQ(count_of(heard_bytes, wont_ttype), requests);
    EXPECT_EQ(count_of(heard_bytes, do_echo), 1);
    EXPECT_EQ(heard_bytes.size(), (size_t)requests * 3 + 3) << "nothing else, and nothing to an answer";
    close(fd);
    system.stop = 1;
}

// A system that reads nothing: the caller's bytes pile up to a bound and
// then wait in the sockets, and the world goes on answering both ways.
TEST_F(gateway_call, ASystemThatStallsItsReadsNeverStallsTheWorld) {
    std::atomic<int> typed{0};
    fake_system system;
    system.start([&](fake_system& self, int fd) {
        send_all(fd, "Name? ");
        // Not a byte read meanwhile: the caller's typing waits in the sockets.
        wait_until([&] { return typed == 1 || self.stop; }, 3 * patience_ms);
        send_all(fd, "still here\r\n");
        while (!self.stop) usleep(20 * 1000);
    });
    start_sim("GAATL 5550123 127.0.0.1:" + std::to_string(system.port) + " raw\n", {"--tcp"});
    int fd = reach_outdial();
    ASSERT_GE(fd, 0);
    send_all(fd, "D5550123\r");
    EXPECT_NE(read_until(fd, "Name? ").find("Name? "), std::string::npos);
    std::string typing(4u << 20, 'a');
    send_all(fd, typing);
    typed = 1;
    std::string got = read_until(fd, "still here\r\n");
    EXPECT_NE(got.find("still here\r\n"), std::string::npos) << shown(got);
    close(fd);
    EXPECT_TRUE(log_shows("ended: the caller hung up")) << read_file(log_path);
    system.stop = 1;
}

// The terminal program hangs up by dropping DTR: the carrier falls and the
// gateway lets the BBS go.
TEST_F(gateway_call, DroppingDtrEndsTheConnectionToTheBbs) {
    if (!telnetd_available()) GTEST_SKIP() << telnetd_program << " is not installed (inetutils-telnetd)";
    telnet_bbs bbs = start_telnet_bbs(write_bbs_script(dir));
    ASSERT_NE(bbs.port, 0);
    start_sim("GAATL 5550123 127.0.0.1:" + std::to_string(bbs.port) + "\n");
    write_ini_for_simulator(dir, port);
    program_result r = run_program({HOPLINE_BINARY, "-f", "-b1200", "GAATL", "5550123"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(log_shows("world: remote BBS (call stands)"));
    std::string where = "127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(open_net(where.c_str()), 1) << net_reason;
    port_dtr(net_line, 1);
    int32_t deadline = platform_clock_ms() + patience_ms;
    while (!port_carrier(net_line) && platform_clock_ms() - deadline < 0) port_idle(net_line, deadline);
    ASSERT_EQ(port_carrier(net_line), 1);
    port_dtr(net_line, 0);
    while (port_carrier(net_line) && platform_clock_ms() - deadline < 0) port_idle(net_line, deadline);
    EXPECT_EQ(port_carrier(net_line), 0);
    EXPECT_TRUE(log_shows("city GAATL, number 5550123, target 127.0.0.1:" + std::to_string(bbs.port) + " (telnet)"))
        << read_file(log_path);
    EXPECT_TRUE(log_shows("ended: the caller hung up")) << read_file(log_path);
    if (net_line != nullptr) port_close(net_line);
    stop_telnet_bbs(bbs);
}

// The data of what a line sends, its Telnet commands taken out.
std::string without_telnet(const std::string& bytes) {
    std::string data;
    int state = 0;  // 0 data, 1 after IAC, 2 option verb, 3 subnegotiation, 4 IAC in it
    for (char c : bytes) {
        uint8_t b = (uint8_t)c;
        if (state == 0) {
            if (b == telnet_iac) {
                state = 1;
            } else {
                data.push_back(c);
            }
        } else if (state == 1) {
            if (b == telnet_iac) data.push_back(c);
            state = b == telnet_iac ? 0 : b == telnet_sb ? 3 : b >= telnet_will ? 2 : 0;
        } else if (state == 2) {
            state = 0;
        } else {
            state = state == 3 ? (b == telnet_iac ? 4 : 3) : (b == telnet_se ? 0 : 3);
        }
    }
    return data;
}

// A caller on a line over RFC 2217 (binary both ways, DTR up) or a
// plain-TCP caller, up to the system's answer.
int call_the_system(gateway_call& g, int line) {
    if (!line) {
        int fd = g.reach_outdial();
        if (fd >= 0) send_all(fd, "D5550123\r");
        return fd;
    }
    int fd = connect_to_loopback(g.port);
    if (fd < 0) return fd;
    const uint8_t opening[] = {telnet_iac,    telnet_do,  option_binary,   telnet_iac,      telnet_will,
                               option_binary, telnet_iac, telnet_do,       option_sga,      telnet_iac,
                               telnet_will,   option_sga, telnet_iac,      telnet_will,     option_com_port,
                               telnet_iac,    telnet_sb,  option_com_port, com_set_control, control_dtr_on,
                               telnet_iac,    telnet_se};
    send_all(fd, std::string((const char*)opening, sizeof opening));
    const char* const steps[][2] = {
        {"ATDT5551234\r", "CONNECT 2400\r\n"},
        {"@\r", "TERMINAL="},
        {"\r", "@"},
        {"C D/GAATL/24,guest,secret\r", "CONNECTED\r\n"},
        {"ATZ I\r", "OK\r\n"},
        {"\x05\r", "*"},
        {"D5550123\r", nullptr},
    };
    for (const auto& step : steps) {
        send_all(fd, step[0]);
        if (step[1] == nullptr) break;
        std::string got;
        int32_t deadline = platform_clock_ms() + patience_ms;
        while (without_telnet(got).find(step[1]) == std::string::npos && platform_clock_ms() - deadline < 0) {
            pollfd entry = {fd, POLLIN, 0};
            if (poll(&entry, 1, 100) <= 0) continue;
            char chunk[1024];
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            got.append(chunk, (size_t)n);
        }
        EXPECT_NE(without_telnet(got).find(step[1]), std::string::npos) << shown(got);
    }
    return fd;
}

// 64 KiB sent at once by the caller, every byte value among them: the
// system gets every byte in order. What the world cannot take yet waits in
// TCP, which holds the caller back.
struct caller_burst : gateway_call, testing::WithParamInterface<int> {};

TEST_P(caller_burst, ReachesTheSystemWholeAndInOrder) {
    int line = GetParam();
    std::string burst;
    for (size_t i = 0; i < 65536; i++) burst.push_back((char)(i * 7 + i / 256));
    heard got;
    fake_system system;
    system.start([&](fake_system& self, int fd) { listen_for(fd, 60000, got, self); });
    start_sim("GAATL 5550123 127.0.0.1:" + std::to_string(system.port) + " raw\n",
              line ? std::vector<std::string>{} : std::vector<std::string>{"--tcp"});
    int fd = call_the_system(*this, line);
    ASSERT_GE(fd, 0);
    int32_t deadline = platform_clock_ms() + patience_ms;
    while (system.accepted == 0 && platform_clock_ms() - deadline < 0) usleep(10 * 1000);
    ASSERT_EQ(system.accepted, 1);
    // From the outdial's ON LINE on, the world carries the caller's bytes.
    std::string answer = read_until(fd, "ON LINE\r\n");
    ASSERT_NE(answer.find("ON LINE\r\n"), std::string::npos) << shown(answer);
    std::string sent = burst;
    if (line) {
        sent.clear();
        for (char c : burst) {
            sent.push_back(c);
            if ((uint8_t)c == telnet_iac) sent.push_back(c);
        }
    }
    send_all(fd, sent);
    deadline = platform_clock_ms() + 3 * patience_ms;
    while (got.now().size() < burst.size() && platform_clock_ms() - deadline < 0) usleep(20 * 1000);
    std::string at_the_system = got.now();
    EXPECT_EQ(at_the_system.size(), burst.size());
    EXPECT_TRUE(at_the_system == burst)
        << "first difference at "
        << std::mismatch(burst.begin(), burst.end(), at_the_system.begin(), at_the_system.end()).first - burst.begin();
    if (line) {
        const uint8_t hang_up[] = {telnet_iac,      telnet_sb,  option_com_port, com_set_control,
                                   control_dtr_off, telnet_iac, telnet_se};
        send_all(fd, std::string((const char*)hang_up, sizeof hang_up));
    } else {
        close(fd);
    }
    EXPECT_TRUE(log_shows(", 65536 from the caller, ")) << read_file(log_path);
    if (line) close(fd);
    system.stop = 1;
}

INSTANTIATE_TEST_SUITE_P(Gateway, caller_burst, testing::Values(1, 0), [](const testing::TestParamInfo<int>& info) {
    return std::string(info.param ? "Rfc2217Line" : "PlainTcp");
});

// The call and idle limits end a call that stands: the caller hears the
// outdial's NO CARRIER and the plain-TCP call closes.
struct call_limit {
    const char* option;
    int chatty;  // the system sends a byte every 100 ms
    const char* ended;
};

void PrintTo(const call_limit& c, std::ostream* out) { *out << c.option; }

struct limited_call : gateway_call, testing::WithParamInterface<call_limit> {};

TEST_P(limited_call, EndsTheCall) {
    const call_limit& c = GetParam();
    fake_system system;
    system.start([&](fake_system& self, int fd) {
        while (!self.stop) {
            if (c.chatty && send(fd, ".", 1, MSG_NOSIGNAL) != 1) return;
            pollfd entry = {fd, POLLIN, 0};
            if (poll(&entry, 1, 100) > 0) {
                char b;
                if (recv(fd, &b, 1, 0) <= 0) return;
            }
        }
    });
    start_sim("GAATL 5550123 127.0.0.1:" + std::to_string(system.port) + " raw\n", {"--tcp", c.option, "1"});
    int fd = reach_outdial();
    ASSERT_GE(fd, 0);
    send_all(fd, "D5550123\r");
    int closed = 0;
    std::string got = read_until(fd, "(the end)", &closed);
    EXPECT_EQ(closed, 1);
    EXPECT_NE(got.find("ON LINE\r\n"), std::string::npos) << shown(got);
    EXPECT_NE(got.find("\r\nNO CARRIER\r\n"), std::string::npos) << shown(got);
    EXPECT_TRUE(log_shows(c.ended)) << read_file(log_path);
    close(fd);
    system.stop = 1;
}

const call_limit limits[] = {
    {"--idle-limit", 0, "ended: idle for 1 s"},
    {"--call-limit", 1, "ended: call limit of 1 s"},
};

INSTANTIATE_TEST_SUITE_P(Gateway, limited_call, testing::ValuesIn(limits),
                         [](const testing::TestParamInfo<call_limit>& info) {
                             return std::string(info.param.option[2] == 'i' ? "Idle" : "Call");
                         });

// hopline's closing line names what the outdial modem answered its dial:
// a system that refuses the connection is BUSY, a number not in the book
// NO CARRIER. The status is step 5's as before.
struct dial_answer {
    const char* name;
    const char* number;
    const char* closing;
};

void PrintTo(const dial_answer& c, std::ostream* out) { *out << c.name; }

struct answered_dial : gateway_call, testing::WithParamInterface<dial_answer> {};

TEST_P(answered_dial, HoplineNamesTheOutdialsAnswer) {
    const dial_answer& c = GetParam();
    int target_port = 0;
    int held = hold_loopback_port(&target_port);
    ASSERT_GE(held, 0);
    start_sim("GAATL 5550123 127.0.0.1:" + std::to_string(target_port) + " raw\n");
    write_ini_for_simulator(dir, port);
    program_result r = run_program({HOPLINE_BINARY, "-f", "-x1", "-b2400", "-l1", "GAATL", c.number}, dir);
    close(held);
    EXPECT_EQ(r.status, 5) << r.err;
    std::string closing = std::string("hopline: hanging up...\nhopline: ") + c.closing + "\n";
    EXPECT_EQ(r.err.size() >= closing.size() ? r.err.substr(r.err.size() - closing.size()) : r.err, closing);
}

const dial_answer dial_answers[] = {
    {"Busy", "5550123", "step 5: the remote number was BUSY (1 try)."},
    {"NoCarrier", "5559999", "step 5: NO CARRIER from the outdial modem (1 try)."},
};

INSTANTIATE_TEST_SUITE_P(Gateway, answered_dial, testing::ValuesIn(dial_answers),
                         [](const testing::TestParamInfo<dial_answer>& info) { return info.param.name; });

// A host the book names that cannot be found does not stop the gateway: a
// warning at start, and its dial, looked up again within the limit, is NO
// CARRIER with a log line; the book's other numbers still dial.
TEST_F(gateway_call, AHostNotFoundIsAWarningAndItsDialIsNoCarrier) {
    fake_system system;
    system.start([](fake_system&, int fd) { send_all(fd, "hello\r\n"); });
    start_sim(
        "GAATL 5550123 no-such-host.invalid:23 raw\nGAATL 5550124 127.0.0.1:" + std::to_string(system.port) + " raw\n",
        {"--tcp"});
    EXPECT_TRUE(log_shows("warning: " + dir + "/book:1: ")) << read_file(log_path);
    EXPECT_NE(read_file(log_path).find("host no-such-host.invalid"), std::string::npos);
    int fd = reach_outdial();
    ASSERT_GE(fd, 0);
    send_all(fd, "D5550123\r");
    std::string got = read_until(fd, "NO CARRIER\r\n", nullptr, 15000);
    EXPECT_EQ(got, "\r\nNO CARRIER\r\n") << shown(got);
    EXPECT_TRUE(log_shows("target no-such-host.invalid:23 (raw)")) << read_file(log_path);
    EXPECT_TRUE(log_shows("gateway: ")) << read_file(log_path);
    EXPECT_TRUE(log_shows("ended: no carrier: ")) << read_file(log_path);
    send_all(fd, "D5550124\r");
    got = read_until(fd, "hello\r\n");
    EXPECT_NE(got.find("ON LINE\r\nhello\r\n"), std::string::npos) << shown(got);
    close(fd);
}

// SIGHUP: the book read again with a call standing. The call goes on with
// the system it dialled; a world waiting at the outdial and a new caller
// both dial from the new book; a bad book is refused with its line in the
// log and the one before kept; the log is opened again (logrotate).
TEST_F(gateway_call, SighupReadsTheBookAgainAndTheCallThatStandsGoesOn) {
    heard at_first;
    fake_system first, second;
    first.start([&](fake_system& self, int fd) {
        send_all(fd, "first system\r\n");
        listen_for(fd, 60000, at_first, self);
    });
    // Its callers hear it and are hung up on, so that it takes the next.
    second.start([](fake_system&, int fd) {
        send_all(fd, "second system\r\n");
        usleep(200 * 1000);
    });
    std::string to_first = " 127.0.0.1:" + std::to_string(first.port) + " raw\n";
    std::string to_second = " 127.0.0.1:" + std::to_string(second.port) + " raw\n";
    start_sim("GAATL 5550123" + to_first, {"--tcp"});
    int standing = reach_outdial();
    ASSERT_GE(standing, 0);
    send_all(standing, "D5550123\r");
    EXPECT_NE(read_until(standing, "first system\r\n").find("first system"), std::string::npos);
    int waiting = reach_outdial();
    ASSERT_GE(waiting, 0);

    write_file(dir + "/book", "GAATL 5550123" + to_second + "GAATL 5550124" + to_second);
    ASSERT_EQ(rename(log_path.c_str(), (log_path + ".1").c_str()), 0);
    kill(sim.pid, SIGHUP);
    EXPECT_TRUE(log_shows("reload: phone book " + dir + "/book read")) << "in the log opened again";
    usleep(200 * 1000);  // the worlds have read it too

    send_all(standing, "still here\r");
    for (int32_t end = platform_clock_ms() + patience_ms;
         at_first.now().find("still here") == std::string::npos && platform_clock_ms() - end < 0;)
        usleep(10 * 1000);
    EXPECT_EQ(at_first.now(), "still here\r") << "the call that stood goes on";
    send_all(waiting, "D5550124\r");
    EXPECT_NE(read_until(waiting, "second system\r\n").find("ON LINE\r\nsecond system"), std::string::npos)
        << "a world that stood at the outdial dials from the new book";
    int fresh = reach_outdial();
    ASSERT_GE(fresh, 0);
    send_all(fresh, "D5550123\r");
    EXPECT_NE(read_until(fresh, "second system\r\n").find("second system"), std::string::npos) << "a new caller too";
    close(fresh);

    write_file(dir + "/book", "GAATL 5550124" + to_first + "# again\nGAATL 555-0124" + to_first);
    kill(sim.pid, SIGHUP);
    EXPECT_TRUE(log_shows("reload: phone book refused, the one before kept: " + dir +
                          "/book:3: GAATL 5550124 is already on line 1"))
        << read_file(log_path);
    fresh = reach_outdial();
    ASSERT_GE(fresh, 0);
    send_all(fresh, "D5550124\r");
    EXPECT_NE(read_until(fresh, "second system\r\n").find("second system"), std::string::npos)
        << "the book before is kept";
    close(fresh);
    EXPECT_EQ(first.accepted, 1);

    send_all(standing, "and now\r");
    for (int32_t end = platform_clock_ms() + patience_ms;
         at_first.now().find("and now") == std::string::npos && platform_clock_ms() - end < 0;)
        usleep(10 * 1000);
    EXPECT_EQ(at_first.now(), "still here\rand now\r");
    close(standing);
    close(waiting);
    EXPECT_TRUE(log_shows("target 127.0.0.1:" + std::to_string(first.port) + " (raw)"))
        << "the standing call's line, in the log opened again";
    first.stop = 1;
    second.stop = 1;
}

// A BBS list beside the book: its systems dial by the numbers the
// directory gives them, its broken entry is a warning in the log, and
// SIGHUP reads the list again as it reads the book.
TEST_F(gateway_call, ABbsListDialsByItsNumbersAndSighupReadsItAgain) {
    fake_system first, second;
    first.start([](fake_system&, int fd) {
        send_all(fd, "first listed\r\n");
        usleep(200 * 1000);
    });
    second.start([](fake_system&, int fd) {
        send_all(fd, "second listed\r\n");
        usleep(200 * 1000);
    });
    auto listed = [](const char* name, int port) {
        return std::string("{\"name\": \"") + name +
               "\", \"service\": [{\"protocol\": \"raw\", \"address\": \"127.0.0.1\", \"port\": " +
               std::to_string(port) + "}]}";
    };
    std::string list = dir + "/sbbslist.json";
    write_file(list, "[" + listed("First", first.port) + ",\n {\"service\": []}]\n");
    start_sim("GAATL 5550123 127.0.0.1:1\n", {"--tcp", "--phonebook", list});
    EXPECT_TRUE(log_shows("warning: " + list + ": 1 entry skipped, not readable: line 2: no name"))
        << read_file(log_path);
    auto number_of = [&](const std::string& name) {
        program_result r =
            run_program({HOPLINE_SIM_BINARY, "--phonebook", dir + "/book", "--phonebook", list, "--directory"}, dir);
        std::smatch found;
        std::regex_search(r.out, found, std::regex(name + " +TELNET +([0-9]{7}) "));
        return found.size() > 1 ? found[1].str() : std::string();
    };
    std::string first_number = number_of("First");
    ASSERT_EQ(first_number.size(), 7u);
    int fd = reach_outdial("24", "telnet");
    ASSERT_GE(fd, 0);
    send_all(fd, "D" + first_number + "\r");
    EXPECT_NE(read_until(fd, "first listed\r\n").find("ON LINE\r\nfirst listed"), std::string::npos);
    close(fd);

    write_file(list, "[" + listed("First", first.port) + ",\n " + listed("Second", second.port) + "]\n");
    kill(sim.pid, SIGHUP);
    EXPECT_TRUE(log_shows("reload: phone book " + dir + "/book, " + list + " read")) << read_file(log_path);
    std::string second_number = number_of("Second");
    ASSERT_EQ(second_number.size(), 7u);
    EXPECT_EQ(number_of("First"), first_number) << "the number stays as the list grows";
    for (const auto& [number, heard] :
         {std::pair{second_number, "second listed\r\n"}, {first_number, "first listed\r\n"}}) {
        fd = reach_outdial("24", "TELNET");
        ASSERT_GE(fd, 0);
        send_all(fd, "D" + number + "\r");
        EXPECT_NE(read_until(fd, heard).find(heard), std::string::npos) << number;
        close(fd);
    }
    first.stop = 1;
    second.stop = 1;
}

// The same on modem lines: a line's world, there before the SIGHUP, dials
// a number only the new book holds, and hopline's call stands.
TEST_F(gateway_call, SighupReachesTheWorldOfEveryLine) {
    fake_system system;
    system.start([](fake_system&, int fd) {
        send_all(fd, "hello\r\n");
        usleep(500 * 1000);
    });
    std::string target = " 127.0.0.1:" + std::to_string(system.port) + " raw\n";
    start_sim("GAATL 5550123" + target, {"--lines", "2"});
    write_file(dir + "/book", "GAATL 5550124" + target);
    kill(sim.pid, SIGHUP);
    ASSERT_TRUE(log_shows("reload: phone book " + dir + "/book read")) << read_file(log_path);
    usleep(200 * 1000);  // the worlds have read it too
    write_ini_for_simulator(dir, port);
    program_result r = run_program({HOPLINE_BINARY, "-f", "-x1", "-b2400", "-l1", "GAATL", "5550124"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(log_shows("line 1: call: line rfc2217://127.0.0.1:" + std::to_string(port) +
                          ", user guest, city GAATL, number 5550124"))
        << read_file(log_path);
}

// The subscribers too: a new one signs on at once, in a call's world that
// was there before; a file refused leaves the ones before.
TEST_F(gateway_call, SighupReadsTheSubscribersAgainAndKeepsThemWhenTheFileIsBad) {
    std::string subscribers = dir + "/subscribers";
    write_file(subscribers, "ada lovelace\n");
    start_sim("GAATL 5550123 127.0.0.1:1\n", {"--tcp", "--subscribers", subscribers});
    auto sign_on = [&](int fd, const std::string& credentials) {
        send_all(fd, "C D/GAATL/24," + credentials + "\r");
        return read_until(fd, "CONNECTED\r\n");
    };
    auto at_prompt = [&]() {
        int fd = connect_to_loopback(port);
        send_all(fd, "@\r");
        read_until(fd, "TERMINAL=");
        send_all(fd, "\r");
        read_until(fd, "@");
        return fd;
    };
    int before = at_prompt();
    ASSERT_GE(before, 0);
    write_file(subscribers, "ada lovelace\nbob builder\n");
    kill(sim.pid, SIGHUP);
    ASSERT_TRUE(log_shows("reload: subscribers " + subscribers + " read")) << read_file(log_path);
    usleep(200 * 1000);
    EXPECT_NE(sign_on(before, "bob,builder").find("CONNECTED"), std::string::npos) << "in a world that was there";
    close(before);

    write_file(subscribers, "carol\n");
    kill(sim.pid, SIGHUP);
    EXPECT_TRUE(log_shows("reload: subscribers refused, the ones before kept: " + subscribers +
                          ":1: a user id without a password"))
        << read_file(log_path);
    int after = at_prompt();
    ASSERT_GE(after, 0);
    EXPECT_NE(sign_on(after, "bob,builder").find("CONNECTED"), std::string::npos) << "the ones before are kept";
    close(after);
    EXPECT_EQ(read_file(log_path).find("builder"), std::string::npos) << "no password in the log";
}

// What stops hopline-sim at start: it says why on standard error, ends
// with status 2, and serves nothing (no listening line on standard output).
TEST(GatewayStart, RefusesABadPhoneBookOrAnUnsafeSubscribersFile) {
    std::string dir = make_temp_dir();
    write_file(dir + "/book", "# ours\nGAATL 5550123 127.0.0.1:2323\n\nCALAN 5550124 127.0.0.1\n");
    write_file(dir + "/open", "ada lovelace\n");
    chmod((dir + "/open").c_str(), 0644);
    write_file(dir + "/closed", "ada lovelace\n");
    chmod((dir + "/closed").c_str(), 0600);
    struct {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"--phonebook", dir + "/book"}, "hopline-sim: " + dir + "/book:4: 127.0.0.1 is not HOST:PORT\n"},
        {{"--phonebook", dir + "/none"},
         "hopline-sim: cannot read the phone book " + dir + "/none: No such file or directory\n"},
        {{"--subscribers", dir + "/open"},
         "hopline-sim: " + dir +
             "/open holds passwords and others may read or "
             "change it: chmod 600 " +
             dir + "/open\n"},
        {{"--subscribers", dir + "/closed", "--password", "x"},
         "hopline-sim: --subscribers replaces --user and --password\n"},
        {{"--idle-limit", "0"}, "hopline-sim: --idle-limit needs seconds from 1 to 604800\n"},
        {{"--address", "192.0.2.1"},
         "hopline-sim: 192.0.2.1 is not a loopback address (other machines may call only with --subscribers)\n"},
        // With subscribers an address of the network is taken; this one is
        // no address of this machine, so nothing listens there either.
        {{"--address", "192.0.2.1", "--subscribers", dir + "/closed"},
         "hopline-sim: cannot listen on 192.0.2.1 (any free port): Cannot assign requested address\n"},
    };
    for (auto& c : cases) {
        std::vector<std::string> argv = {HOPLINE_SIM_BINARY};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        program_result r = run_program(argv, dir);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "") << "nothing is served";
    }
    remove_tree(dir);
}

// Out of descriptors, the reason is that, not the descriptor it never got.
TEST(GatewayStart, OutOfDescriptorsSaysSo) {
    std::string dir = make_temp_dir();
    // The leak check of a sanitized build needs descriptors of its own at the
    // exit, which this run has none of.
    program_result r = run_program(
        {"/bin/sh", "-c", "ulimit -n 16; ASAN_OPTIONS=detect_leaks=0 exec \"$0\" --lines 20", HOPLINE_SIM_BINARY}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "hopline-sim: cannot listen on 127.0.0.1 (any free port): Too many open files\n");
    EXPECT_EQ(r.out, "");
    remove_tree(dir);
}

// With --subscribers the connect command takes any subscriber's user id
// and password, and nothing else; neither the log nor the call's line
// ever shows a password.
TEST_F(gateway_call, SubscribersSignOnWithTheirOwnPasswords) {
    write_file(dir + "/subscribers", "ada lovelace\nbob builder\n");
    chmod((dir + "/subscribers").c_str(), 0600);
    start_sim("GAATL 5550123 127.0.0.1:1\n", {"--tcp", "--subscribers", dir + "/subscribers"});
    struct {
        const char* credentials;
        const char* answer;
    } cases[] = {
        {"ada,lovelace", "D/GAATL/24 CONNECTED"},
        {"bob,builder", "D/GAATL/24 CONNECTED"},
        {"ada,builder", "ACCESS DENIED"},
        {"guest,secret", "ACCESS DENIED"},
    };
    for (auto& c : cases) {
        int fd = connect_to_loopback(port);
        ASSERT_GE(fd, 0);
        send_all(fd, "@\r");
        read_until(fd, "TERMINAL=");
        send_all(fd, "\r");
        read_until(fd, "@");
        send_all(fd, std::string("C D/GAATL/24,") + c.credentials + "\r");
        std::string got = read_until(fd, c.answer);
        EXPECT_NE(got.find(c.answer), std::string::npos) << c.credentials << ": " << shown(got);
        close(fd);
        EXPECT_TRUE(wait_until([&] { return children_of(sim.pid).empty(); }, patience_ms)) << "the call's world ended";
    }
    stop_child(sim);
    std::string log = read_file(log_path);
    EXPECT_NE(log.find("subscribers from " + dir + "/subscribers"), std::string::npos) << log;
    for (const char* password : {"lovelace", "builder", "secret"})
        EXPECT_EQ(log.find(password), std::string::npos) << log;
}

}  // namespace
