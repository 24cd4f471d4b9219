// hopline-sim exposed to callers it cannot trust, in real time over
// loopback: callers that say nothing, a password typed in one piece over
// plain TCP, files that are no small regular files, and the descriptors
// running out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "line/telnet.h"
#include "platform/clock.h"
#include "tests/count_of.h"
#include "tests/net/child_process.h"
#include "tests/net/loopback.h"
#include "tests/run_program.h"
#include "tests/shown.h"

namespace {

struct exposed : testing::Test {
    std::string dir = make_temp_dir();
    std::string log_path = dir + "/sim.log";
    child_process sim;
    int port = 0;

    void TearDown() override {
        stop_child(sim);
        if (HasFailure()) std::printf("hopline-sim's log:\n%s\n", read_file(log_path).c_str());
        remove_tree(dir);
    }
    void start_sim(const std::vector<std::string>& options) {
        port = start_simulator(sim, options, log_path);
        ASSERT_NE(port, 0) << sim.seen;
    }
    bool log_shows(const std::string& text, int ms = 10000) { return file_shows(log_path, text, ms); }
};

// A caller that says nothing before a call stands is let go after the
// limit, on a line as on a plain-TCP call's place; the line then serves the
// next client. One that keeps talking keeps its place.
TEST_F(exposed, ACallerSilentBeforeACallStandsIsLetGo) {
    for (int tcp : {1, 0}) {
        SCOPED_TRACE(tcp ? "plain TCP" : "RFC 2217 line");
        child_process server;
        log_path = dir + (tcp ? "/tcp.log" : "/line.log");
        std::vector<std::string> options = {"--silent-limit", "2"};
        if (tcp) options.push_back("--tcp");
        port = start_simulator(server, options, log_path);
        ASSERT_NE(port, 0) << server.seen;
        int silent = connect_to_loopback(port);
        ASSERT_GE(silent, 0);
        int32_t connected = platform_clock_ms();
        int closed = 0;
        read_until(silent, "never said", &closed, 10000);
        int32_t took = platform_clock_ms() - connected;
        EXPECT_EQ(closed, 1) << "still connected after " << took << " ms";
        EXPECT_GE(took, 1900);
        close(silent);
        EXPECT_TRUE(log_shows("client let go: nothing from it for 2 s and no call stands"));

        int talking = connect_to_loopback(port);
        ASSERT_GE(talking, 0);
        closed = 0;
        std::string first = read_until(talking, tcp ? "never said" : std::string(1, (char)telnet_iac), &closed, 500);
        if (!tcp) {
            EXPECT_EQ(first.substr(0, 1), std::string(1, (char)telnet_iac)) << "the line serves the next client";
        }
        const std::string nop = {(char)telnet_iac, (char)241};
        for (int i = 0; i < 6; i++) {
            send_all(talking, tcp ? std::string("\r") : nop);
            read_until(talking, "never said", &closed, 700);
            ASSERT_EQ(closed, 0) << "a talking caller was let go";
        }
        close(talking);
    }
}

// Over plain TCP a connect command comes in one piece; the password is
// still what the network takes as one, byte by byte, and stays out of the
// log.
TEST_F(exposed, APasswordTypedInOnePieceOverPlainTcpStaysOutOfTheLog) {
    start_sim({"--tcp", "--answer-delay-ms", "10", "--user", "ada", "--password", "Lovelace1815"});
    int fd = connect_to_loopback(port);
    ASSERT_GE(fd, 0);
    send_all(fd, "@\r");
    EXPECT_NE(read_until(fd, "TERMINAL=").find("TERMINAL="), std::string::npos);
    send_all(fd, "\r");
    read_until(fd, "@");
    // A wrong one first, then the right one with a backspace in it.
    send_all(fd, "c  d/gaatl/24,ada,Lovelace1816\rC D/GAATL/24,ada,Lovex\blace1815\r");
    std::string got = read_until(fd, "CONNECTED");
    EXPECT_NE(got.find("D/GAATL/24 CONNECTED"), std::string::npos) << shown(got);
    hang_up(fd);
    stop_child(sim);
    std::string log = read_file(log_path);
    EXPECT_EQ(log.find("Lovelace"), std::string::npos) << log;
    EXPECT_EQ(log.find("lace181"), std::string::npos) << log;
    EXPECT_NE(log.find("dte \"C D/GAATL/24,ada,***\\r\""), std::string::npos) << log;
    EXPECT_NE(log.find("dte \"c  d/gaatl/24,ada,***\\r\""), std::string::npos) << log;
}

// hopline-sim's run, ended by SIGKILL when it has not ended by itself in
// the time: its status (128 + 9 then) and standard error.
program_result run_bounded(const std::vector<std::string>& argv, const std::string& dir, int ms) {
    std::string out = dir + "/out", err = dir + "/err";
    pid_t pid = start_program(argv, dir, {}, out, err);
    int status = 0;
    int32_t deadline = platform_clock_ms() + ms;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (platform_clock_ms() - deadline >= 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(10 * 1000);
    }
    program_result r;
    r.out = read_file(out);
    r.err = read_file(err);
    r.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return r;
}

// The phone book and the subscribers file: a regular file of at most
// 1 MiB, or the start is refused at once with what is wrong; a long bad
// field is cut short in the message.
TEST_F(exposed, OnlySmallRegularFilesAreRead) {
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string big = dir + "/big";
    write_file(big, "# a comment\n" + std::string(2 << 20, '#'));
    std::string long_city = dir + "/long-city";
    write_file(long_city, std::string(100000, 'X') + " 5550123 127.0.0.1:23\n");
    struct file_case {
        const char* option;
        std::string path;
        std::string error;
    } cases[] = {
        {"--phonebook", fifo, fifo + " is not a regular file"},
        {"--subscribers", fifo, fifo + " is not a regular file"},
        {"--phonebook", "/dev/zero", "/dev/zero is not a regular file"},
        {"--subscribers", "/dev/zero", "/dev/zero is not a regular file"},
        {"--phonebook", dir, dir + " is not a regular file"},
        {"--phonebook", big, big + " is larger than 1 MiB"},
        {"--subscribers", big, big + " is larger than 1 MiB"},
        {"--phonebook", long_city,
         long_city + ":1: city " + std::string(60, 'X') + "... (100000 bytes) is longer than 15 letters"},
    };
    for (const file_case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.path);
        program_result r = run_bounded({HOPLINE_SIM_BINARY, "--port", "0", c.option, c.path}, dir, 5000);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "hopline-sim: " + c.error + "\n");
        EXPECT_EQ(r.out, "");
    }
}

// A long phone book (thousands of entries, each host looked up) takes a
// while to read; SIGTERM meanwhile ends the start there and then, as it
// does any program, instead of waiting until the book is read and the
// ports open.
TEST_F(exposed, SigtermWhileTheFilesAreReadEndsTheStart) {
    std::string book;
    for (int i = 0; i < 5000; i++) book += "GAATL " + std::to_string(5550000 + i) + " localhost:23\n";
    write_file(dir + "/book", book);
    std::string out = dir + "/out", err = dir + "/err";
    pid_t pid = start_program({HOPLINE_SIM_BINARY, "--port", "0", "--phonebook", dir + "/book"}, dir, {}, out, err);
    // Under way: the book's names are being looked up, each in a helper.
    EXPECT_TRUE(wait_until([&] { return !children_of(pid).empty(); }, 10000)) << "no look-up seen";
    EXPECT_EQ(read_file(out), "") << "the start was over before the signal";
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_EQ(read_file(out), "") << "nothing served";
}

// CPU time (user and system) the process has had, in ms.
long cpu_ms(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return -1;
    unsigned long user = 0, system = 0;
    // After the name: state, ppid, pgrp, session, tty, tpgid, flags, minflt,
    // cminflt, majflt, cmajflt, utime, stime.
    if (std::sscanf(stat.c_str() + paren + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) !=
        2)
        return -1;
    return (long)((user + system) * 1000 / (unsigned long)sysconf(_SC_CLK_TCK));
}

// Out of descriptors (a low RLIMIT_NOFILE, BUSY callers' sockets held for
// their second), accept fails while callers wait: the listener rests and
// is tried again, the log says so once, and callers are taken again once
// descriptors are free.
TEST_F(exposed, OutOfDescriptorsTheListenerRestsInsteadOfSpinning) {
    start_child(sim, {"/usr/bin/prlimit", "--nofile=12:12", HOPLINE_SIM_BINARY, "--log", log_path, "--tcp",
                      "--max-calls", "1"});
    port = child_listening_port(sim);
    ASSERT_NE(port, 0) << sim.seen;
    std::vector<int> callers;
    for (int i = 0; i < 30; i++) callers.push_back(connect_to_loopback(port));
    ASSERT_TRUE(log_shows("cannot accept a caller: Too many open files; trying again every 100 ms"));
    long before = cpu_ms(sim.pid);
    usleep(2000 * 1000);
    long spent = cpu_ms(sim.pid) - before;
    // A spin takes the whole of the two seconds; resting, next to nothing.
    EXPECT_LT(spent, 500) << "ms of CPU in 2 s";
    int connected = 0;
    for (int fd : callers) connected += fd >= 0;
    for (int fd : callers) close(fd);
    EXPECT_TRUE(log_shows("accepting callers again"));
    // Every caller that waited has been taken, each turned away or its call
    // begun, and the calls' worlds have ended: the next caller is served,
    // not BUSY.
    EXPECT_TRUE(wait_until(
        [&] {
            std::string log = read_file(log_path);
            return count_of(log, "call refused: BUSY") + count_of(log, "client connected") >= connected &&
                   children_of(sim.pid).empty();
        },
        10000))
        << connected << " callers: " << read_file(log_path);
    int fd = connect_to_loopback(port);
    ASSERT_GE(fd, 0);
    send_all(fd, "@\r");
    std::string got = read_until(fd, "TERMINAL=");
    EXPECT_NE(got.find("TERMINAL="), std::string::npos) << "served again: " << shown(got);
    close(fd);
    std::string log = read_file(log_path);
    int rests = count_of(log, "cannot accept a caller"), ends = count_of(log, "accepting callers again");
    EXPECT_GE(rests, 1);
    EXPECT_EQ(rests, ends) << "each rest said once, and its end: " << log;
}

}  // namespace
