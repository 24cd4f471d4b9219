// hopline-sim as a network service under attack, in real time over
// loopback: a modem-line server and a plain-TCP server, both reaching
// systems of the test's own through a phone book, taken at once by
// callers that say nothing, send garbage, flood a subnegotiation or call
// properly with a password typed every way; behind them systems that say
// nothing, flood, or open a subnegotiation and never close it. Bounded in
// time and count. Afterwards: memory flat, descriptors back, no zombies,
// every call ended within its limits, no password in either log.
//
// HOPLINE_SWEEP_SIM names another hopline-sim to sweep (a sanitized build);
// the figures each server ends with are printed.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "line/telnet.h"
#include "platform/clock.h"
#include "tests/net/child_process.h"
#include "tests/net/loopback.h"
#include "tests/run_program.h"

namespace {

const int storm_ms = 20000;
const unsigned calls_per_caller = 40;  // and so 480 connections at most
const int silent_limit_s = 2, call_limit_s = 6, idle_limit_s = 3, connect_limit_s = 3;
// How long past its limit a call may take to be seen ended, on a loaded machine.
const int slack_ms = 4000;

long status_kb(pid_t pid, const char* field) {
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find(field);
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + std::string(field).size());
}

int descriptors_of(pid_t pid) {
    int n = 0;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) return -1;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') n++;
    closedir(dir);
    return n;
}

char state_of(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

// A system of the test's own: every connection it takes is served on a
// thread of its own until the storm is over or the gateway lets it go.
struct system_block {
    int listener = -1;
    int port = 0;
    std::atomic<int> stop{0};
    std::thread thread;
    std::vector<std::thread> calls;

    void start(int kind) {
        listener = listen_on_loopback(&port, 64);
        thread = std::thread([this, kind] {
            pollfd entry = {listener, POLLIN, 0};
            while (!stop) {
                if (poll(&entry, 1, 50) <= 0) continue;
                int fd = accept(listener, nullptr, nullptr);
                if (fd < 0) continue;
                calls.emplace_back([this, fd, kind] { serve(fd, kind); });
            }
        });
    }
    // 0 says nothing; 1 floods; 2 opens a subnegotiation and never closes it.
    void serve(int fd, int kind) {
        std::string flood(4096, 'F');
        if (kind == 2) flood = std::string{(char)telnet_iac, (char)telnet_sb, 24} + std::string(4093, 'S');
        while (!stop) {
            pollfd entry = {fd, (short)(kind == 0 ? POLLIN : POLLIN | POLLOUT), 0};
            if (poll(&entry, 1, 50) <= 0) continue;
            if (entry.revents & POLLIN) {
                char sink[4096];
                if (recv(fd, sink, sizeof sink, MSG_DONTWAIT) == 0) break;
            }
            if ((entry.revents & POLLOUT) && send(fd, flood.data(), flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                errno != EAGAIN)
                break;
            if (kind == 2) flood.assign(4096, 'S');
        }
        close(fd);
    }
    ~system_block() {
        stop = 1;
        if (thread.joinable()) thread.join();
        for (std::thread& t : calls) t.join();
        if (listener >= 0) close(listener);
    }
};

struct server_block {
    child_process child;
    std::string log_path;
    int port = 0;
    std::vector<int> lines;
};

// What the storm saw of the calls that the server has to end.
struct ending_record {
    std::mutex lock;
    std::vector<std::string> overdue;
    std::atomic<int> connections{0};
    void late(const std::string& what) {
        std::lock_guard<std::mutex> hold(lock);
        overdue.push_back(what);
    }
};

// Waits for the server to close the connection, at most `limit_ms` plus
// the slack; says so when it did not.
void expect_closed_within(int fd, int limit_ms, const std::string& what, ending_record& record) {
    int32_t start = platform_clock_ms();
    int closed = 0;
    while (!closed && platform_clock_ms() - start < limit_ms + slack_ms) read_until(fd, "\x01never", &closed, 200);
    if (!closed) record.late(what + ": still up after " + std::to_string(platform_clock_ms() - start) + " ms");
}

const std::string password_forms[] = {"C D/GAATL/24,ada,Lovelace1815\r", "c  d/gaatl/24,ada,Lovelace1815\r",
                                      "C D\b D/GAATL/24,ada,Lovex\blace1815\r", "  c D/GaAtL/12,ada,Lovelace1815\r"};

std::string com_port(std::initializer_list<int> bytes) {
    std::string sb = {(char)telnet_iac, (char)telnet_sb, (char)option_com_port};
    for (int b : bytes) sb.push_back((char)b);
    sb += {(char)telnet_iac, (char)telnet_se};
    return sb;
}

// One caller of the given kind on a plain-TCP server (line < 0) or a line.
void one_caller(int kind, int port, bool line, unsigned seed, ending_record& record) {
    int fd = connect_to_loopback(port);
    if (fd < 0) return;
    record.connections++;
    std::mt19937 random(seed);
    std::string where = (line ? "line " : "tcp ") + std::to_string(port) + " kind " + std::to_string(kind);
    switch (kind) {
        case 0:  // says nothing: let go after the silence limit
            expect_closed_within(fd, silent_limit_s * 1000, where + " (silent)", record);
            break;
        case 1: {  // garbage
            std::string junk(65536, 0);
            for (char& c : junk) c = (char)(random() & 0xFF);
            send_all(fd, junk);
            break;
        }
        case 2: {  // a subnegotiation that never ends: IAC SB 44 and IAC IAC for 4 MiB
            send_all(fd, {(char)telnet_iac, (char)telnet_sb, (char)option_com_port});
            std::string iacs(65536, (char)telnet_iac);
            for (int i = 0; i < 64; i++) send_all(fd, iacs);
            break;
        }
        default: {  // a proper caller, to a system that says nothing, floods, or never closes its subnegotiation
            if (line) {
                send_all(fd, com_port({com_set_control, control_dtr_on}) + "ATDT5551234\r");
                read_until(fd, "CONNECT", nullptr, 5000);
            }
            send_all(fd, "@\r");
            read_until(fd, "TERMINAL=", nullptr, 3000);
            send_all(fd, "\r");
            read_until(fd, "@", nullptr, 3000);
            send_all(fd, password_forms[random() % 4]);
            read_until(fd, "CONNECTED", nullptr, 3000);
            int system = (int)(random() % 3);
            send_all(fd, "D555000" + std::to_string(system) + "\r");
            read_until(fd, "ON LINE", nullptr, (connect_limit_s + 2) * 1000);
            if (!line) {
                // The call ends by the gateway's limits: idle, or the call's own.
                int limit = (system == 0 ? idle_limit_s : call_limit_s) * 1000;
                expect_closed_within(fd, limit, where + " (system " + std::to_string(system) + ")", record);
            } else {
                read_until(fd, "\x01never", nullptr, 1000);
                send_all(fd, com_port({com_set_control, control_dtr_off}));
                read_until(fd, "\x01never", nullptr, 300);
            }
            break;
        }
    }
    close(fd);
}

struct sweep : testing::Test {
    std::string dir = make_temp_dir();
    system_block systems[3];
    server_block lines_server, tcp_server;

    void TearDown() override {
        stop_child(lines_server.child);
        stop_child(tcp_server.child);
        remove_tree(dir);
    }
    void start_server(server_block& s, const std::string& name, std::vector<std::string> options) {
        const char* other = std::getenv("HOPLINE_SWEEP_SIM");
        s.log_path = dir + "/" + name + ".log";
        std::vector<std::string> argv = {other != nullptr ? other : HOPLINE_SIM_BINARY,
                                         "--log",
                                         s.log_path,
                                         "--phonebook",
                                         dir + "/book",
                                         "--subscribers",
                                         dir + "/subscribers",
                                         "--answer-delay-ms",
                                         "10",
                                         "--carrier-delay-ms",
                                         "100",
                                         "--silent-limit",
                                         std::to_string(silent_limit_s),
                                         "--call-limit",
                                         std::to_string(call_limit_s),
                                         "--idle-limit",
                                         std::to_string(idle_limit_s),
                                         "--connect-limit",
                                         std::to_string(connect_limit_s)};
        argv.insert(argv.end(), options.begin(), options.end());
        start_child(s.child, argv);
        ASSERT_TRUE(wait_for_output(s.child, "\n")) << s.child.seen;
        std::string said = s.child.seen;
        for (size_t at = said.find("127.0.0.1:"); at != std::string::npos; at = said.find("127.0.0.1:", at + 1))
            s.lines.push_back(std::atoi(said.c_str() + at + 10));
        ASSERT_FALSE(s.lines.empty()) << said;
        s.port = s.lines[0];
    }
};

// The world processes of a server, with their memory.
std::vector<pid_t> worlds_of(pid_t server) { return children_of(server); }

long total_rss_kb(pid_t server) {
    long total = status_kb(server, "VmRSS:");
    for (pid_t world : worlds_of(server)) total += status_kb(world, "VmRSS:");
    return total;
}

TEST_F(sweep, AStormOfBadCallersAndSystemsLeavesTheServersAsTheyWere) {
    for (int kind = 0; kind < 3; kind++) systems[kind].start(kind);
    std::string book;
    for (int kind = 0; kind < 3; kind++)
        book += "GAATL 555000" + std::to_string(kind) + " 127.0.0.1:" + std::to_string(systems[kind].port) + " raw\n";
    write_file(dir + "/book", book);
    write_file(dir + "/subscribers", "ada Lovelace1815\n");
    start_server(lines_server, "lines", {"--lines", "4"});
    start_server(tcp_server, "tcp", {"--tcp", "--max-calls", "8"});
    pid_t servers[2] = {lines_server.child.pid, tcp_server.child.pid};

    // Warm: one proper call on each, so that what a call costs once is in the "before".
    ending_record warm;
    one_caller(3, tcp_server.port, false, 1, warm);
    for (int line : lines_server.lines) one_caller(3, line, true, 2, warm);
    // Settled: the plain-TCP call's world has ended, and each line's world
    // has seen its client come and go (both lines end in "(dtr ...").
    ASSERT_TRUE(wait_until(
        [&] {
            return worlds_of(tcp_server.child.pid).empty() &&
                   count_in_file(lines_server.log_path, " (dtr ") >= 2 * (int)lines_server.lines.size();
        },
        (call_limit_s * 1000) + slack_ms))
        << read_file(lines_server.log_path);
    long rss_before[2], fds_before[2];
    for (int i = 0; i < 2; i++) {
        rss_before[i] = total_rss_kb(servers[i]);
        fds_before[i] = descriptors_of(servers[i]);
    }

    // The storm: twelve callers at a time, each a kind in turn, for its time
    // or its count of connections.
    ending_record record;
    std::atomic<int> stop{0}, finished{0};
    std::vector<std::thread> callers;
    for (int w = 0; w < 12; w++) {
        callers.emplace_back([&, w] {
            for (unsigned round = 0; !stop && round < calls_per_caller; round++) {
                bool line = w % 2 == 0;
                int port = line ? lines_server.lines[(size_t)(w / 2) % lines_server.lines.size()] : tcp_server.port;
                one_caller((int)((round + (unsigned)w) % 4), port, line, round * 977u + (unsigned)w, record);
            }
            finished++;
        });
    }
    // Every caller through its count, or the storm's time over.
    wait_until([&] { return finished == (int)callers.size(); }, storm_ms);
    stop = 1;
    for (std::thread& t : callers) t.join();
    // The last calls' ends and the BUSY callers' second: every plain-TCP
    // world gone and each server's descriptors back, within the longest
    // limit; what is still off then fails below.
    wait_until(
        [&] {
            if (!worlds_of(tcp_server.child.pid).empty()) return false;
            for (int i = 0; i < 2; i++)
                if (descriptors_of(servers[i]) != fds_before[i]) return false;
            return true;
        },
        call_limit_s * 1000 + 2000 + slack_ms);

    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i == 0 ? "lines" : "plain TCP");
        long rss_after = total_rss_kb(servers[i]);
        long fds_after = descriptors_of(servers[i]);
        std::printf("%s: %d connections; memory %ld kB before, %ld kB after; descriptors %ld, %ld\n",
                    i == 0 ? "lines" : "plain TCP", record.connections.load(), rss_before[i], rss_after, fds_before[i],
                    fds_after);
        // Flat: a world that kept what a flood sent would have grown by
        // megabytes. A sanitized build's allocator holds what is freed.
#ifndef HOPLINE_SANITIZED
        EXPECT_LT(rss_after - rss_before[i], 4096) << "kB grown";
#endif
        EXPECT_EQ(fds_after, fds_before[i]);
        for (pid_t world : worlds_of(servers[i])) EXPECT_NE(state_of(world), 'Z') << "process " << world;
    }
    EXPECT_EQ(worlds_of(tcp_server.child.pid).size(), 0u) << "every plain-TCP call has ended";
    EXPECT_EQ(worlds_of(lines_server.child.pid).size(), 4u) << "each line still has its world";
    EXPECT_GT(record.connections.load(), 100);
    for (const std::string& late : record.overdue) ADD_FAILURE() << late;

    for (server_block* s : {&lines_server, &tcp_server}) {
        stop_child(s->child);
        std::string log = read_file(s->log_path);
        EXPECT_EQ(log.find("Lovelace"), std::string::npos) << "a password in " << s->log_path;
        EXPECT_EQ(log.find("lace1815"), std::string::npos) << "a password in " << s->log_path;
        EXPECT_NE(log.find("let go: nothing from it"), std::string::npos);
        int calls = 0;
        for (size_t at = log.find(", ended: "); at != std::string::npos; at = log.find(", ended: ", at + 1)) calls++;
        std::printf("%s: %d calls to the systems\n", s->log_path.c_str(), calls);
        EXPECT_GT(calls, 0) << "the storm reached the systems";
    }
}

}  // namespace
