// hopline-sim exposed to callers it cannot trust, in real time over
// loopback: callers that say nothing, a password typed in one piece over
// plain TCP, files that are no small regular files, and the descriptors
// running out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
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
    EXPECT_NE(log.find("dte \"C ***\\r\""), std::string::npos) << log;
    EXPECT_NE(log.find("dte \"c ***\\r\""), std::string::npos) << log;
}

// However long the user id or the password, the connect command is
// hidden whole and refused: one the network's line cannot hold is never
// taken for what it holds.
TEST_F(exposed, ALongConnectCommandIsRefusedAndHiddenWhole) {
    start_sim(
        {"--tcp", "--answer-delay-ms", "10", "--fail-delay-ms", "0", "--user", "ada", "--password", "Lovelace1815"});
    struct long_case {
        const char* name;
        std::string command;
    } cases[] = {
        {"a 300-character user id", "C D/GAATL/24," + std::string(300, 'u') + ",Lovelace1815\r"},
        {"a 300-character password", "C D/GAATL/24,ada,Lovelace1815" + std::string(288, 'x') + "\r"},
        {"the right one, cut where the line is full", "C" + std::string(173, ' ') + "D/GAATL/24,ada,Lovelace1815XYZ\r"},
    };
    for (const long_case& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = connect_to_loopback(port);
        ASSERT_GE(fd, 0);
        send_all(fd, "@\r");
        read_until(fd, "TERMINAL=");
        send_all(fd, "\r");
        read_until(fd, "@");
        send_all(fd, c.command);
        std::string got = read_until(fd, "DENIED");
        EXPECT_NE(got.find("ACCESS DENIED"), std::string::npos) << shown(got);
        EXPECT_EQ(got.find("CONNECTED"), std::string::npos) << shown(got);
        close(fd);
    }
    stop_child(sim);
    std::string log = read_file(log_path);
    EXPECT_EQ(log.find("Lovelace"), std::string::npos) << log;
    EXPECT_EQ(log.find("1815"), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "dte \"C ***\\r\""), 3) << log;
    // The user id as far as the network took it, cut short.
    EXPECT_EQ(count_of(log, "sign-on failed: user \"" + std::string(63, 'u') + "...\" from 127.0.0.1, 1 in 600 s"), 1)
        << log;
    EXPECT_EQ(count_of(log, "sign-on failed: user \"ada\" from 127.0.0.1, "), 2) << log;
}

// A connection to the simulator from another loopback address than
// 127.0.0.1.
int connect_from(const char* source, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote = {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (fd < 0 || bind(fd, (sockaddr*)&local, sizeof local) != 0 ||
        connect(fd, (sockaddr*)&remote, sizeof remote) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// At the network's prompt, from the address.
int at_the_prompt(const char* source, int port) {
    int fd = connect_from(source, port);
    if (fd < 0) return -1;
    send_all(fd, "@\r");
    read_until(fd, "TERMINAL=");
    send_all(fd, "\r");
    read_until(fd, "@");
    return fd;
}

// Each failed sign-on from an address is answered later than the one
// before, each is logged once with the user id and the address and
// never the password, and past the limit the address is refused at
// accept while others are still served.
TEST_F(exposed, SignOnGuessingIsSlowedThenRefusedByAddress) {
    start_sim({"--tcp", "--answer-delay-ms", "10", "--no-pacing", "--user", "ada", "--password", "Lovelace1815",
               "--fail-delay-ms", "300", "--fail-max-delay-ms", "1000", "--fail-limit", "3", "--fail-ban", "600"});
    int fd = at_the_prompt("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    // Two guesses in one piece: the second is taken only after the first's answer.
    int32_t sent = platform_clock_ms();
    send_all(fd, "C D/GAATL/24,ada\"x,guess1\rC D/GAATL/24,ada\"x,guess2\r");
    std::string got = read_until(fd, "DENIED");
    int32_t first = platform_clock_ms() - sent;
    got += read_until(fd, "DENIED");
    int32_t second = platform_clock_ms() - sent;
    EXPECT_EQ(count_of(got, "ACCESS DENIED"), 2) << shown(got);
    EXPECT_GE(first, 300);
    EXPECT_GE(second, 300 + 600);
    close(fd);
    // From other connections, still the same address.
    for (int32_t delay : {1000, 1000}) {
        fd = at_the_prompt("127.0.0.1", port);
        ASSERT_GE(fd, 0);
        sent = platform_clock_ms();
        send_all(fd, "C D/GAATL/24,ada\"x,guess3\r");
        got = read_until(fd, "DENIED");
        EXPECT_NE(got.find("ACCESS DENIED"), std::string::npos) << shown(got);
        EXPECT_GE(platform_clock_ms() - sent, delay);
        close(fd);
    }
    EXPECT_TRUE(log_shows("; refused for 600 s"));

    for (const char* source : {"127.0.0.1", "127.0.0.1"}) {
        fd = connect_from(source, port);
        ASSERT_GE(fd, 0);
        int closed = 0;
        got = read_until(fd, "never said", &closed, 5000);
        EXPECT_EQ(got, "hopline-sim: too many failed sign-ons from your address; try again later\r\n");
        EXPECT_EQ(closed, 1);
        close(fd);
    }
    fd = at_the_prompt("127.0.0.2", port);
    ASSERT_GE(fd, 0) << "another address is served";
    send_all(fd, "C D/GAATL/24,ada,Lovelace1815\r");
    got = read_until(fd, "CONNECTED");
    EXPECT_NE(got.find("D/GAATL/24 CONNECTED"), std::string::npos) << shown(got);
    close(fd);

    stop_child(sim);
    std::string log = read_file(log_path);
    EXPECT_EQ(log.find("guess"), std::string::npos) << log;
    EXPECT_EQ(log.find("Lovelace"), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "sign-on failed:"), 4) << log;
    const char* const lines[] = {
        "sign-on failed: user \"ada\\\"x\" from 127.0.0.1, 1 in 600 s from there, answered after 0.300 s\n",
        "sign-on failed: user \"ada\\\"x\" from 127.0.0.1, 2 in 600 s from there, answered after 0.600 s\n",
        "sign-on failed: user \"ada\\\"x\" from 127.0.0.1, 3 in 600 s from there, answered after 1.000 s\n",
        ("sign-on failed: user \"ada\\\"x\" from 127.0.0.1, 4 in 600 s from there, answered after 1.000 s; "
         "refused for 600 s\n"),
    };
    for (const char* line : lines) EXPECT_EQ(count_of(log, line), 1) << line << log;
}

// The wait for a refused sign-on's answer is the simulator's, not the
// caller's silence: a wait longer than the silent limit still ends in the
// answer.
TEST_F(exposed, AWaitForTheAnswerIsNoSilence) {
    start_sim({"--tcp", "--answer-delay-ms", "10", "--silent-limit", "1", "--fail-delay-ms", "2500"});
    int fd = at_the_prompt("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    send_all(fd, "C D/GAATL/24,guest,wrong\r");
    int closed = 0;
    std::string got = read_until(fd, "DENIED", &closed, 10000);
    EXPECT_NE(got.find("ACCESS DENIED"), std::string::npos) << shown(got);
    close(fd);
}

// A caller who has not signed on within --signon-limit of connecting is
// let go, though it sends a byte now and then (the silent limit never
// comes); one that has signed on stays.
TEST_F(exposed, ACallerNotSignedOnInTimeIsLetGoWhateverItSends) {
    for (int tcp : {1, 0}) {
        SCOPED_TRACE(tcp ? "plain TCP" : "RFC 2217 line");
        child_process server;
        log_path = dir + (tcp ? "/tcp.log" : "/line.log");
        std::vector<std::string> options = {"--signon-limit", "2", "--silent-limit", "60"};
        if (tcp) options.push_back("--tcp");
        port = start_simulator(server, options, log_path);
        ASSERT_NE(port, 0) << server.seen;
        int fd = connect_to_loopback(port);
        ASSERT_GE(fd, 0);
        int32_t connected = platform_clock_ms();
        const std::string nop = {(char)telnet_iac, (char)241};
        int closed = 0;
        while (!closed && platform_clock_ms() - connected < 6000) {
            send_all(fd, tcp ? std::string(" ") : nop);
            read_until(fd, "never said", &closed, 300);
        }
        int32_t took = platform_clock_ms() - connected;
        EXPECT_EQ(closed, 1) << "still connected after " << took << " ms";
        EXPECT_GE(took, 1900);
        close(fd);
        EXPECT_TRUE(file_shows(log_path, "client let go: not signed on within 2 s"));
        if (!tcp) continue;

        fd = connect_to_loopback(port);
        ASSERT_GE(fd, 0);
        send_all(fd, "@\r");
        read_until(fd, "TERMINAL=");
        send_all(fd, "\r");
        read_until(fd, "@");
        send_all(fd, "C D/GAATL/24,guest,secret\r");
        EXPECT_NE(read_until(fd, "CONNECTED").find("CONNECTED"), std::string::npos);
        closed = 0;
        read_until(fd, "never said", &closed, 3000);
        EXPECT_EQ(closed, 0) << "a caller who signed on was let go";
        close(fd);
    }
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
