// The real programs over loopback: hopline calling through hopline-sim, in
// real time, with the world's faults chosen on hopline-sim's command line;
// and a terminal program that comes after hopline on the same port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "line/port_net.h"
#include "line/telnet.h"
#include "platform/clock.h"
#include "tests/count_of.h"
#include "tests/net/child_process.h"
#include "tests/net/loopback.h"
#include "tests/net/terminal_on_the_port.h"
#include "tests/run_program.h"
#include "tests/shown.h"

namespace {

const char banner_end[] = "and leaves the line up for the terminal program after it\n\n";

// How long a test waits for what must come; a wait ends as soon as it has.
const int patience_ms = 10000;

// What comes after the banner on standard error.
std::string after_banner(const std::string& err) {
    size_t at = err.find(banner_end);
    return at == std::string::npos ? err : err.substr(at + sizeof banner_end - 1);
}

struct simulated_call : testing::Test {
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

    // Short think times keep the calls quick; the timeouts are the program's.
    void start_sim(std::vector<std::string> options = {}) {
        options.insert(options.begin(), {"--carrier-delay-ms", "300", "--answer-delay-ms", "50"});
        port = start_simulator(sim, options, log_path);
        ASSERT_NE(port, 0) << sim.seen;
        write_ini_for_simulator(dir, port);
    }
    program_result call(std::vector<std::string> options = {"-f", "-x9", "-b2400"}) {
        std::vector<std::string> argv = {HOPLINE_BINARY};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("GAATL");
        argv.push_back("5550123");
        return run_program(argv, dir);
    }
    std::string sim_log() {
        sim_log_settles();
        return read_file(log_path);
    }
    // Until the simulator has noticed every client gone: each "client
    // connected (dtr ...)" has its "client ... (dtr ...)" of the leaving,
    // or the simulator itself has gone (a zombie until it is reaped).
    void sim_log_settles() {
        EXPECT_TRUE(wait_until(
            [&] {
                std::string stat = read_file("/proc/" + std::to_string(sim.pid) + "/stat");
                size_t paren = stat.rfind(')');
                if (paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0) return true;
                std::string log = read_file(log_path);
                return count_of(log, " (dtr ") == 2 * count_of(log, "client connected");
            },
            patience_ms))
            << read_file(log_path);
    }
    // Waits until the log holds the text.
    bool log_shows(const std::string& text) { return file_shows(log_path, text, patience_ms); }
};

// A terminal program after hopline: opens the port, raises DTR, types a
// line and reads until the text it waits for has come. hopline-sim reports
// the carrier to a new client before any data, so once data has come the
// carrier is the one the port reported. The port is left open.
struct terminal_view {
    int opened;
    int carrier;
    std::string text;
};

terminal_view look_as_a_terminal(int port, const std::string& typed, const std::string& until) {
    terminal_view view = {0, 0, {}};
    std::string where = "127.0.0.1:" + std::to_string(port);
    view.opened = open_net(where.c_str());
    if (!view.opened) return view;
    port_dtr(net_line, 1);
    type_on_the_port(typed);
    view.text = read_as_a_terminal(until);
    view.carrier = port_carrier(net_line);
    return view;
}

TEST_F(simulated_call, ASuccessfulCallLeavesTheLineUpForTheTerminalProgram) {
    start_sim();
    program_result r = call();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.err), "");
    EXPECT_NE(r.out.find("calling 5551234 (0)\nATDT5551234."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("D/GAATL/24 CONNECTED"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("HELLO: I'M READY\r\n*"), std::string::npos) << r.out;
    ASSERT_GE(r.out.size(), 10u);
    EXPECT_EQ(r.out.substr(r.out.size() - 10), "ANSWER TO\n") << "the program ends on the match, on a new line";
    EXPECT_NE(sim_log().find("client disconnected (dtr on, carrier up)"), std::string::npos);

    terminal_view view = look_as_a_terminal(port, "", "Your name? ");
    ASSERT_EQ(view.opened, 1) << net_reason;
    EXPECT_NE(view.text.find("Welcome to the Simulated BBS\r\nYour name? "), std::string::npos) << shown(view.text);
    EXPECT_EQ(view.carrier, 1);
    type_on_the_port("Ada\r");
    std::string answer = read_as_a_terminal("Command? ");
    EXPECT_NE(answer.find("Hello, Ada.\r\nCommand? "), std::string::npos) << shown(answer);

    // The terminal program hangs up by dropping DTR.
    port_dtr(net_line, 0);
    EXPECT_EQ(wait_for_carrier(0), 0);
    if (net_line != nullptr) port_close(net_line);
}

struct failing_step {
    std::vector<std::string> faults;
    const char* tries;  // keeps the slow steps short where the command line can
    int status;
    const char* why;  // the closing line on standard error
};

void PrintTo(const failing_step& c, std::ostream* out) {
    for (const std::string& fault : c.faults) *out << fault << " ";
    *out << c.tries << " -> " << c.status;
}

struct failing_steps : simulated_call, testing::WithParamInterface<failing_step> {};

TEST_P(failing_steps, ASilentStepEndsInItsNumberAfterAHangUp) {
    const failing_step& c = GetParam();
    start_sim(c.faults);
    program_result r = call({"-f", "-x1", "-b2400", c.tries});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(after_banner(r.err), std::string("hopline: hanging up...\nhopline: ") + c.why + ".\n");
    std::string log = sim_log();
    // The hang-up: DTR dropped with the call up, and raised again for the reset.
    size_t dropped = log.find(" dtr off\n");
    EXPECT_NE(dropped, std::string::npos) << log;
    EXPECT_NE(log.find(" carrier down\n", dropped), std::string::npos) << log;
    EXPECT_NE(log.find("client disconnected (dtr on, carrier down)"), std::string::npos) << log;

    // A terminal program afterwards finds the modem taking commands, no call standing.
    terminal_view view = look_as_a_terminal(port, "AT\r", "OK\r\n");
    ASSERT_EQ(view.opened, 1) << net_reason;
    EXPECT_NE(view.text.find("\r\nOK\r\n"), std::string::npos) << shown(view.text);
    EXPECT_EQ(view.carrier, 0) << "no call is left standing";
    if (net_line != nullptr) port_close(net_line);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, failing_steps,
    testing::Values(
        failing_step{{"--silent-step", "1"}, "-r5", 1, "step 1: no @ from the network after 10 tries"},
        failing_step{{"--silent-step", "2"}, "-r1", 2, "step 2: no CONN from the network after 1 try"},
        failing_step{{"--refuse-connect"}, "-r2", 2, "step 2: the network said REFUSED BY HOST (2 tries)"},
        failing_step{{"--silent-step", "3"}, "-r5", 3, "step 3: no OK from the outdial modem after 5 tries"},
        failing_step{{"--silent-step", "4"}, "-r5", 4, "step 4: no * from the outdial modem after 5 tries"},
        failing_step{{"--silent-step", "5"}, "-l1", 5, "step 5: no WER TO from the remote system after 1 try"}),
    [](const testing::TestParamInfo<failing_step>& info) {
        std::string name = "Status" + std::to_string(info.param.status);
        for (const std::string& fault : info.param.faults)
            for (char c : fault)
                if (isalnum((unsigned char)c)) name.push_back(c);
        return name;
    });

// A second hopline after a first one that left its call standing: the BBS
// is on the line and echoes what it gets. hopline-sim reports the carrier
// to a new client before any data, so the second sees it before it dials
// and hangs that call up before it sends anything (a carrier first seen
// during the dial is report_test's), and its connect command goes out only
// after its own dial, at the network's prompt. When the call will not go,
// nothing more is sent.
struct standing_call_case {
    const char* name;
    std::vector<std::string> faults;
    int status;
};

void PrintTo(const standing_call_case& c, std::ostream* out) { *out << c.name; }

struct standing_calls : simulated_call, testing::WithParamInterface<standing_call_case> {};

TEST_P(standing_calls, TheNextHoplineSendsTheBbsNothingOfItsCall) {
    const standing_call_case& c = GetParam();
    start_sim(c.faults);
    program_result first = call({"-f", "-x1", "-b2400"});
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_TRUE(log_shows("client disconnected (dtr on, carrier up)")) << read_file(log_path);
    program_result second = call({"-f", "-x1", "-b2400"});
    EXPECT_EQ(second.status, c.status) << second.err;
    std::string log = sim_log();
    size_t from = log.find("client connected", log.find("client disconnected (dtr on, carrier up)"));
    ASSERT_NE(from, std::string::npos) << log;
    std::string seen = log.substr(from);
    size_t gone = seen.find(" carrier down\n");
    std::string to_the_bbs = seen.substr(0, gone);
    EXPECT_EQ(to_the_bbs.find("dte \"C "), std::string::npos) << to_the_bbs;
    EXPECT_EQ(to_the_bbs.find("dte \"@"), std::string::npos) << to_the_bbs;
    // Usually the report is in before the dial; on a loaded machine (the
    // sanitized build) it can come while the dial goes out. Either way the
    // call is hung up before the BBS gets anything of it.
    std::string err = after_banner(second.err);
    bool before_dialing = err.find("hopline: carrier already up before dialing: hanging up first...\n") == 0;
    bool during_dial = err.find("hopline: carrier up before the dial could be answered: hanging up first...\n") == 0;
    EXPECT_TRUE(before_dialing || during_dial) << err;
    if (before_dialing) {
        EXPECT_EQ(to_the_bbs.find("dte \""), std::string::npos) << to_the_bbs;
    }
    if (c.status == 0) {
        ASSERT_NE(gone, std::string::npos) << seen;
        size_t dialled = seen.find("world: dialing", gone);
        size_t prompt = seen.find("world: network prompt", dialled);
        size_t connect = seen.find("dte \"C ***", gone);
        EXPECT_LT(dialled, prompt) << seen;
        EXPECT_LT(prompt, connect) << seen;
        EXPECT_NE(connect, std::string::npos) << seen;
    } else {
        EXPECT_EQ(gone, std::string::npos) << seen;
        EXPECT_EQ(seen.find("dte \"C "), std::string::npos) << seen;
        std::string closing =
            "hopline: carrier already up before dialing and still up 30 s after dropping DTR; nothing sent.\n";
        ASSERT_GE(err.size(), closing.size()) << err;
        EXPECT_EQ(err.substr(err.size() - closing.size()), closing);
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, standing_calls,
                         testing::Values(standing_call_case{"HangsUp", {}, 0},
                                         standing_call_case{"Stays", {"--carrier-stays"}, 6}),
                         [](const testing::TestParamInfo<standing_call_case>& info) { return info.param.name; });

TEST_F(simulated_call, NoConnectTriesFailsStepTwoWithoutSendingIt) {
    start_sim();
    program_result r = call({"-f", "-x1", "-b2400", "-r0"});
    EXPECT_EQ(r.status, 2);
    std::string log = sim_log();
    EXPECT_NE(log.find("dte \"@\\r\""), std::string::npos) << log;
    EXPECT_EQ(log.find("dte \"C "), std::string::npos) << log;
    EXPECT_NE(log.find(" dtr off\n"), std::string::npos) << "hung up" << log;
}

TEST_F(simulated_call, CarrierLostInTheMiddleOfAnAnswerFailsThatStepAtOnce) {
    // Step 1's answers are 33 bytes; the carrier falls inside "D/GAATL/24 CONNECTED".
    start_sim({"--carrier-lost-at", "40"});
    program_result r = call({"-f", "-x9", "-b2400"});
    EXPECT_EQ(r.status, 2);
    // The loss comes in the port's stream between the answer's first bytes
    // and the modem's NO CARRIER: nothing after it is shown.
    EXPECT_NE(r.out.find("TERMINAL="), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("NO CARRIER"), std::string::npos) << r.out;
    std::string log = sim_log();
    EXPECT_EQ(count_of(log, "dte \"C ***\\r\""), 1) << "not tried again without carrier\n" << log;
    EXPECT_NE(log.find(" carrier down\n"), std::string::npos) << log;
    // The hang-up finds no carrier: a carriage return, then the modem reset.
    EXPECT_EQ(log.find(" dtr off\n"), std::string::npos) << log;
}

TEST_F(simulated_call, TheServerVanishingMidCallIsCarrierLost) {
    start_sim({"--vanish-at-step", "3"});
    program_result r = call({"-f", "-x9", "-b2400"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(after_banner(r.err),
              "hopline: hanging up...\nhopline: step 3: carrier lost while waiting for OK from the outdial modem.\n");
    // Step 2 matched on "CONN". The rest of that answer may arrive together
    // with the lost connection; a byte is shown only while carrier holds, so
    // whether "ECTED" is echoed depends on which the client reads first.
    EXPECT_NE(r.out.find("D/GAATL/24 CONN"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("OK"), std::string::npos) << r.out;
    EXPECT_NE(sim_log().find("vanishing at step 3"), std::string::npos);
}

// A line that is lost while the modem dials can never give carrier: the
// dialing ends there with status 6 instead of waiting out ten attempts.
TEST_F(simulated_call, TheServerVanishingWhileDialingEndsWithStatus6) {
    start_sim({"--no-carrier", "--vanish-dialing"});
    program_result r = call({"-f", "-x1", "-b2400"});
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(after_banner(r.err), "hopline: line lost while dialing the access number (attempt 1 of 10).\n");
    EXPECT_EQ(r.out, "calling 5551234 (0)\n");
    EXPECT_NE(sim_log().find("vanishing while the modem dials"), std::string::npos) << sim_log();
}

TEST_F(simulated_call, NoServerAtThePortCannotInitTheLine) {
    start_sim();
    stop_child(sim);
    program_result r = call();
    EXPECT_EQ(r.status, 2);
    // At -x9, a second line says what is missing there.
    std::string where = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(after_banner(r.err), "hopline: Cannot init COM1 (rfc2217://" + where +
                                       ": connect: Connection refused).\nhopline: nothing listens on " + where +
                                       "; is hopline-sim (or the serial server) running there?\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(simulated_call, AWrongPasswordIsRefusedAtStepTwo) {
    start_sim({"--password", "other", "--no-pacing"});
    program_result r = call({"-f", "-x9", "-b2400", "-r1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.find("CONNECTED"), std::string::npos) << r.out;
}

// On a line too, each failed sign-on is answered later than the one
// before, and past the limit the client's address is refused at accept:
// told why and let go.
TEST_F(simulated_call, FailedSignOnsOnALineAreSlowedThenTheAddressRefused) {
    start_sim({"--password", "other", "--no-pacing", "--fail-delay-ms", "1000", "--fail-limit", "1"});
    for (int n = 1; n <= 2; n++) {
        SCOPED_TRACE(n);
        int32_t started = platform_clock_ms();
        program_result r = call({"-f", "-x9", "-b2400", "-r1"});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.out.find("ACCESS DENIED"), std::string::npos) << r.out;
        EXPECT_GE(platform_clock_ms() - started, 1000 * n) << "the answer waited";
    }
    EXPECT_TRUE(log_shows("from 127.0.0.1, 1 in 600 s from there, answered after 1.000 s\n"));
    EXPECT_TRUE(log_shows("from 127.0.0.1, 2 in 600 s from there, answered after 2.000 s; refused for 600 s\n"));
    int fd = connect_to_loopback(port);
    ASSERT_GE(fd, 0);
    int closed = 0;
    std::string got = read_until(fd, "never said", &closed, patience_ms);
    EXPECT_EQ(got, "hopline-sim: too many failed sign-ons from your address; try again later\r\n");
    EXPECT_EQ(closed, 1);
    close(fd);
    program_result r = call({"-f", "-x9", "-b2400", "-r1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(after_banner(r.err), "hopline: Cannot init COM1 (rfc2217://127.0.0.1:" + std::to_string(port) +
                                       ": connection closed by the server).\n");
}

TEST_F(simulated_call, OnlyOneClientAtATime) {
    start_sim();
    std::string where = "127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(open_net(where.c_str()), 1);
    program_result r = call();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(after_banner(r.err),
              "hopline: Cannot init COM1 (rfc2217://" + where + ": the line is in use by another client).\n");
    if (net_line != nullptr) port_close(net_line);
}

void send_text(int fd, const std::string& text) {
    ASSERT_EQ(send(fd, text.data(), text.size(), 0), (ssize_t)text.size());
}

// A bare client: agrees to BINARY and COM-PORT-OPTION, raises DTR and has
// the modem dial; nothing more.
int dial_bare(int port) {
    int fd = connect_to_loopback(port);
    if (fd < 0) return fd;
    const uint8_t opening[] = {telnet_iac,      telnet_do,  option_binary, telnet_iac,      telnet_will,
                               option_com_port, telnet_iac, telnet_sb,     option_com_port, com_set_control,
                               control_dtr_on,  telnet_iac, telnet_se};
    std::string bytes((const char*)opening, sizeof opening);
    bytes += "ATDT5551234\r";
    if (send(fd, bytes.data(), bytes.size(), 0) != (ssize_t)bytes.size()) {
        close(fd);
        return -1;
    }
    return fd;
}

// Goes as a polite client does: says it has finished, reads until the server
// closes, then closes. DTR stays as it was.
void leave(int fd) {
    shutdown(fd, SHUT_WR);
    int closed = 0;
    read_until(fd, "(nothing)", &closed);
    EXPECT_EQ(closed, 1) << "the server kept the connection";
    close(fd);
}

// The modem's CONNECT comes while no client is there: the next one gets it
// as the world sent it, CR LF with no NVT NUL between, whatever it has
// agreed to by the time the bytes go.
TEST_F(simulated_call, BytesWaitingForTheNextClientComeWithoutNuls) {
    start_sim({"--carrier-delay-ms", "2000"});
    int fd = dial_bare(port);
    ASSERT_GE(fd, 0);
    leave(fd);
    ASSERT_TRUE(log_shows(" carrier up\n")) << read_file(log_path);
    EXPECT_NE(read_file(log_path).find("client disconnected (dtr on, carrier down)"), std::string::npos);

    terminal_view view = look_as_a_terminal(port, "", "CONNECT 2400\r\n");
    ASSERT_EQ(view.opened, 1) << net_reason;
    EXPECT_NE(view.text.find("\r\nCONNECT 2400\r\n"), std::string::npos) << shown(view.text);
    EXPECT_EQ(view.text.find('\0'), std::string::npos) << shown(view.text);
    EXPECT_EQ(view.carrier, 1);
    if (net_line != nullptr) port_close(net_line);
}

// A client that never answers the opening requests is not kept waiting:
// after a while it gets the world, in NVT text as it never took BINARY.
TEST_F(simulated_call, AClientThatNeverAnswersGetsTheWorldAsNvtText) {
    start_sim({"--carrier-delay-ms", "2000"});
    int fd = dial_bare(port);
    ASSERT_GE(fd, 0);
    leave(fd);
    ASSERT_TRUE(log_shows(" carrier up\n")) << read_file(log_path);

    int silent = connect_to_loopback(port);
    ASSERT_GE(silent, 0);
    const std::string nvt("\r\0\nCONNECT 2400\r\0\n", 18);
    std::string got = read_until(silent, nvt);
    EXPECT_NE(got.find(nvt), std::string::npos) << shown(got);
    close(silent);
    EXPECT_TRUE(log_shows("BINARY or COM-PORT-OPTION left unanswered")) << read_file(log_path);
}

// The client leaves while the simulator stands still and the modem's
// CONNECT comes due meanwhile: on waking, the simulator sees that the client
// has gone before it passes anything on, and the next client gets CONNECT.
TEST_F(simulated_call, AClientThatLeftWhileTheSimulatorStoodStillIsHandedNothing) {
    start_sim({"--carrier-delay-ms", "3000"});
    int32_t dialled = platform_clock_ms();
    int fd = dial_bare(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(log_shows("world: dialing")) << read_file(log_path);
    // The line's world runs in a process of its own, named in the log.
    std::string log = read_file(log_path);
    size_t named = log.find("world in process ");
    ASSERT_NE(named, std::string::npos) << log;
    pid_t world = (pid_t)std::atoi(log.c_str() + named + 17);
    ASSERT_GT(world, 0);
    kill(world, SIGSTOP);
    int32_t stopped = platform_clock_ms();
    // The case this test sets up: the world stopped before CONNECT began.
    ASSERT_LT(stopped - dialled, 2500) << "the world was stopped only after CONNECT had begun";
    shutdown(fd, SHUT_WR);
    // The world is stopped, so nothing comes to wait for: past CONNECT's
    // time, counted from the dial at the latest.
    platform_sleep_until(dialled + 3000 + 500);
    kill(world, SIGCONT);
    leave(fd);

    terminal_view view = look_as_a_terminal(port, "", "CONNECT 2400\r\n");
    ASSERT_EQ(view.opened, 1) << net_reason;
    EXPECT_NE(view.text.find("\r\nCONNECT 2400\r\n"), std::string::npos) << shown(view.text);
    EXPECT_EQ(view.carrier, 1);
    if (net_line != nullptr) port_close(net_line);
}

TEST_F(simulated_call, PlainTcpConnectionsStartAtTheNetworkPromptEachTime) {
    start_sim({"--tcp", "--no-pacing"});
    for (int call_number = 0; call_number < 2; call_number++) {
        SCOPED_TRACE(call_number);
        int fd = connect_to_loopback(port);  // plain TCP: the connection is the call
        ASSERT_GE(fd, 0);
        send_text(fd, "@\r");
        EXPECT_NE(read_until(fd, "TERMINAL=").find("HOPNET"), std::string::npos);
        send_text(fd, "\r");
        EXPECT_NE(read_until(fd, "@").find("@"), std::string::npos);
        send_text(fd, "C D/GAATL/24,guest,secret\r");
        EXPECT_NE(read_until(fd, "CONNECTED").find("D/GAATL/24 CONNECTED"), std::string::npos);
        close(fd);  // the emulator hangs up; the next call begins afresh
        sim_log_settles();
    }
    EXPECT_EQ(count_of(sim_log(), "call stands: carrier up"), 2);
}

TEST_F(simulated_call, PlainTcpCarrierLossClosesTheConnection) {
    start_sim({"--tcp", "--no-pacing", "--carrier-lost-at", "10"});
    int fd = connect_to_loopback(port);  // plain TCP: the connection is the call
    ASSERT_GE(fd, 0);
    send_text(fd, "@\r");
    int closed = 0;
    std::string got = read_until(fd, "never", &closed);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(got.find("TERMINAL="), std::string::npos) << got;
    close(fd);
}

// A far end that never stops talking, as a terminal sees it: from step 1's
// text on, garbage at the line's speed and never the prompt.
TEST_F(simulated_call, BabbleNeverStopsAndNeverAnswers) {
    start_sim({"--tcp", "--babble", "1"});
    int fd = connect_to_loopback(port);
    ASSERT_GE(fd, 0);
    send_text(fd, "@\r\r");
    std::string got;
    int32_t deadline = platform_clock_ms() + patience_ms;
    while (got.size() < 600 && platform_clock_ms() - deadline < 0) {
        pollfd entry = {fd, POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0) continue;
        char chunk[256];
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        got.append(chunk, (size_t)n);
    }
    EXPECT_GE(got.size(), 600u) << "the connection stays and the garbage keeps coming";
    for (char c : got) {
        char clear = (char)(c & 0x7F);
        ASSERT_FALSE((clear >= 'A' && clear <= 'Z') || clear == '@' || clear == '*') << shown(got);
    }
    close(fd);
}

// A client we did not write: python3-serial's, which waits for the answers
// to its port commands and polls the modem lines.
TEST_F(simulated_call, PythonSerialsClientDialsThroughIt) {
    program_result probe = run_program({"/usr/bin/python3", "-c", "import serial.rfc2217"}, dir);
    if (probe.status != 0) GTEST_SKIP() << "python3-serial is not installed";
    start_sim();
    program_result r = run_program({"/usr/bin/python3", HOPLINE_SOURCE_DIR "/tests/net/pyserial_client.py",
                                    "rfc2217://127.0.0.1:" + std::to_string(port)},
                                   dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("carrier after dialing: True\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("carrier after dropping DTR: False\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ATDT5551234\r\r\nCONNECT 2400\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("HOPNET\r\n313 12A\r\n\r\nTERMINAL="), std::string::npos) << r.out;
    EXPECT_NE(sim_log().find("speed 2400"), std::string::npos);
}

TEST(HoplineSim, RefusesWhatItCannotServe) {
    struct {
        std::vector<std::string> options;
        const char* message;
    } cases[] = {
        {{"--address", "10.1.2.3"},
         "hopline-sim: 10.1.2.3 is not a loopback address (other machines may call only with --subscribers)\n"},
        {{"--address", "example"}, "hopline-sim: example is not an IP address\n"},
        {{"--silent-step", "6"}, "hopline-sim: --silent-step needs a step from 1 to 5\n"},
        {{"--answer-after", "3"}, "hopline-sim: --answer-after needs STEP:TRIES\n"},
        {{"--port", "x"}, "hopline-sim: --port needs a number of 0 or more\n"},
        {{"--lines", "0"}, "hopline-sim: --lines needs a number from 1 to 1024\n"},
        {{"--tcp", "--max-calls", "2000"}, "hopline-sim: --max-calls needs a number from 1 to 1024\n"},
        {{"--lines", "2", "--port", "65535"}, "hopline-sim: --port: no such port\n"},
        {{"--tcp", "--lines", "2"}, "hopline-sim: --lines: plain TCP serves calls, not lines\n"},
        // Times and counts far from where a sum with the clock overflows.
        {{"--carrier-delay-ms", "2147483647"}, "hopline-sim: --carrier-delay-ms needs a number from 0 to 600000\n"},
        {{"--answer-delay-ms", "600001"}, "hopline-sim: --answer-delay-ms needs a number from 0 to 600000\n"},
        {{"--no-answer-ms", "9999999"}, "hopline-sim: --no-answer-ms needs a number from 0 to 600000\n"},
        {{"--hangup-delay-ms", "600001"}, "hopline-sim: --hangup-delay-ms needs a number from 0 to 600000\n"},
        {{"--split-gap-ms", "2147483647"}, "hopline-sim: --split-gap-ms needs a number from 0 to 600000\n"},
        {{"--carrier-lost-after-ms", "86400001"},
         "hopline-sim: --carrier-lost-after-ms needs a number from 0 to 86400000\n"},
        {{"--carrier-lost-at", "1000000001"}, "hopline-sim: --carrier-lost-at needs a number from 0 to 1000000000\n"},
        {{"--split", "1001"}, "hopline-sim: --split needs a number from 0 to 1000\n"},
        {{"--noise", "65"}, "hopline-sim: --noise needs a number from 0 to 64\n"},
        {{"--answer-after", "3:1001"}, "hopline-sim: --answer-after needs a number from 0 to 1000\n"},
        {{"--silent-limit", "0"}, "hopline-sim: --silent-limit needs seconds from 1 to 604800\n"},
        {{"--signon-limit", "0"}, "hopline-sim: --signon-limit needs seconds from 1 to 604800\n"},
        {{"--signon-limit", "604801"}, "hopline-sim: --signon-limit needs seconds from 1 to 604800\n"},
        {{"--fail-delay-ms", "600001"}, "hopline-sim: --fail-delay-ms needs a number from 0 to 600000\n"},
        {{"--fail-max-delay-ms", "-1"}, "hopline-sim: --fail-max-delay-ms needs a number of 0 or more\n"},
        {{"--fail-limit", "0"}, "hopline-sim: --fail-limit needs a number from 1 to 100\n"},
        {{"--fail-limit", "101"}, "hopline-sim: --fail-limit needs a number from 1 to 100\n"},
        {{"--fail-window", "0"}, "hopline-sim: --fail-window needs seconds from 1 to 604800\n"},
        {{"--fail-ban", "604801"}, "hopline-sim: --fail-ban needs seconds from 1 to 604800\n"},
        {{"extra"}, "hopline-sim: unexpected argument extra\n"},
        // A hopline.ini names one port: without --port there is none to name.
        {{"--print-ini"}, "hopline-sim: --print-ini needs --port N, the port the simulator will listen on\n"},
        {{"--print-ini", "--port", "0"},
         "hopline-sim: --print-ini needs --port N, the port the simulator will listen on\n"},
        {{"--print-ini", "--tcp", "--port", "7320"},
         "hopline-sim: --print-ini: plain TCP is dialled by a modem emulator, whose settings are the DOS kit's "
         "HOPLINE.INI\n"},
    };
    std::string dir = make_temp_dir();
    for (auto& c : cases) {
        std::vector<std::string> argv = {HOPLINE_SIM_BINARY};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        program_result r = run_program(argv, dir);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
    remove_tree(dir);
}

// A port that is taken is named with the address, as the user asked for it.
TEST(HoplineSim, APortInUseIsNamedWithItsAddress) {
    int port = 0;
    int taken = listen_on_loopback(&port);
    ASSERT_GE(taken, 0);
    std::string dir = make_temp_dir();
    struct {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"--port", std::to_string(port)},
         "hopline-sim: cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use\n"},
        {{"--tcp", "--port", std::to_string(port)},
         "hopline-sim: cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use\n"},
        {{"--lines", "2", "--port", std::to_string(port - 1)},
         "hopline-sim: cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use\n"},
    };
    for (auto& c : cases) {
        std::vector<std::string> argv = {HOPLINE_SIM_BINARY};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        program_result r = run_program(argv, dir);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
    close(taken);
    remove_tree(dir);
}

// What --print-ini prints for the options that change it: the address to
// dial, the other lines, and the subscribers' own user ids in place of
// the simulator's.
TEST(HoplineSim, PrintedSettingsFollowTheOptions) {
    std::string dir = make_temp_dir();
    write_file(dir + "/subscribers", "ada lovelace\n");
    chmod((dir + "/subscribers").c_str(), 0600);
    const std::string head = "# It holds the password: keep it readable by you only (chmod 600 hopline.ini).\n";
    const std::string modem = "dialprefix ATDT\nmodeminit  ATZ\n";
    struct {
        std::vector<std::string> options;
        std::string printed;
    } cases[] = {
        {{"--port", "7400"},
         "# hopline.ini for hopline-sim on rfc2217://127.0.0.1:7400 (hopline-sim --print-ini).\n" + head +
             "userid     guest\npassword   secret\naccess     5551234\n" + modem +
             "device     rfc2217://127.0.0.1:7400\n"},
        {{"--address", "::1", "--lines", "3", "--port", "7400", "--access", "5550000"},
         "# hopline.ini for hopline-sim on rfc2217://[::1]:7400 (hopline-sim --print-ini).\n" + head +
             "userid     guest\npassword   secret\naccess     5550000\n" + modem +
             "device     rfc2217://[::1]:7400\n# Each line takes one caller; the others are\n"
             "#   device rfc2217://[::1]:7401\n#   device rfc2217://[::1]:7402\n"},
        {{"--address", "0.0.0.0", "--subscribers", dir + "/subscribers", "--port", "7400"},
         "# hopline.ini for hopline-sim on rfc2217://127.0.0.1:7400 (hopline-sim --print-ini).\n" + head +
             "# One of the subscribers' user ids and passwords (" + dir +
             "/subscribers):\nuserid     YOURID\npassword   YOURPASS\naccess     5551234\n" + modem +
             "device     rfc2217://127.0.0.1:7400\n"},
    };
    for (auto& c : cases) {
        std::vector<std::string> argv = {HOPLINE_SIM_BINARY, "--print-ini"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        program_result r = run_program(argv, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.printed);
        EXPECT_EQ(r.err, "");
    }
    remove_tree(dir);
}

// --print-ini prints, and exits without listening, the settings that call
// the simulator the same options start: written as they come to
// hopline.ini, a whole call stands.
TEST_F(simulated_call, PrintedSettingsMakeAWholeCall) {
    int held = 0;
    int holder = hold_loopback_port(&held);
    ASSERT_GE(holder, 0);
    close(holder);  // free again, for the simulator below
    struct {
        std::vector<std::string> options;
        const char* user_id;
    } cases[] = {
        {{}, "guest"},
        {{"--user", "ada", "--password", "lovelace", "--access", "5559876"}, "ada"},
    };
    for (auto& c : cases) {
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--port", std::to_string(held)});
        std::vector<std::string> argv = {HOPLINE_SIM_BINARY, "--print-ini"};
        argv.insert(argv.end(), options.begin(), options.end());
        program_result printed = run_program(argv, dir);
        ASSERT_EQ(printed.status, 0) << printed.err;
        EXPECT_EQ(printed.err, "");
        EXPECT_NE(printed.out.find("\ndevice     rfc2217://127.0.0.1:" + std::to_string(held) + "\n"),
                  std::string::npos)
            << printed.out;
        EXPECT_NE(printed.out.find(std::string("\nuserid     ") + c.user_id + "\n"), std::string::npos) << printed.out;
        EXPECT_EQ(connect_to_loopback(held), -1) << "--print-ini listens on nothing";
        write_file(dir + "/hopline.ini", printed.out);
        chmod((dir + "/hopline.ini").c_str(), 0600);

        child_process served;
        options.insert(options.begin(), {"--carrier-delay-ms", "300", "--answer-delay-ms", "50"});
        ASSERT_EQ(start_simulator(served, options, log_path), held) << served.seen;
        program_result r = call({"-f", "-x1", "-b2400"});
        stop_child(served);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(after_banner(r.err), "");
        EXPECT_EQ(r.out, "calling " + std::string(c.options.empty() ? "5551234" : "5559876") + " (0)\n");
    }
}

// With an address that is every address, the first line names addresses a
// caller can dial: each of the interfaces', loopback first, every line on
// each. Run in a network namespace of its own whose one interface is
// loopback with a second address, so that nothing listens beyond it.
TEST(HoplineSim, EveryAddressIsShownAsTheAddressesToDial) {
    std::string dir = make_temp_dir();
    if (run_program({"/usr/bin/unshare", "-rn", "true"}, dir).status != 0) {
        remove_tree(dir);
        GTEST_SKIP() << "no network namespace of its own here (unshare -rn)";
    }
    write_file(dir + "/subscribers", "ada lovelace\n");
    struct {
        std::vector<std::string> options;
        const char* shown;  // P and Q: the ports
    } cases[] = {
        {{"--address", "0.0.0.0", "--lines", "2"},
         "rfc2217://127.0.0.1:P rfc2217://127.0.0.1:Q rfc2217://127.0.0.2:P rfc2217://127.0.0.2:Q"},
        {{"--address", "::", "--tcp"}, "127.0.0.1:P 127.0.0.2:P [::1]:P"},
        {{"--address", "127.0.0.2", "--tcp"}, "127.0.0.2:P"},
    };
    for (auto& c : cases) {
        std::vector<std::string> argv = {"/usr/bin/unshare",
                                         "-rn",
                                         "/bin/sh",
                                         "-c",
                                         "PATH=$PATH:/usr/sbin:/sbin; ip link set lo up && "
                                         "ip addr add 127.0.0.2/8 dev lo && exec \"$0\" \"$@\"",
                                         HOPLINE_SIM_BINARY,
                                         "--subscribers",
                                         dir + "/subscribers"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        child_process sim;
        start_child(sim, argv);
        ASSERT_TRUE(wait_for_output(sim, "\n")) << sim.seen;
        stop_child(sim);
        std::string first = sim.seen.substr(0, sim.seen.find('\n'));
        // The ports as P and Q, in the order they first come.
        std::vector<std::string> ports;
        std::string shown;
        std::regex port_at_end(":([0-9]+)( |$)");
        size_t at = 0;
        for (std::sregex_iterator m(first.begin(), first.end(), port_at_end), none; m != none; ++m) {
            std::string port = (*m)[1];
            size_t which = 0;
            while (which < ports.size() && ports[which] != port) which++;
            if (which == ports.size()) ports.push_back(port);
            shown += first.substr(at, (size_t)m->position() - at) + ":" + (which == 0 ? "P" : "Q") + (*m)[2].str();
            at = (size_t)(m->position() + m->length());
        }
        shown += first.substr(at);
        EXPECT_EQ(shown, std::string("hopline-sim listening on ") + c.shown) << first;
    }
    remove_tree(dir);
}

}  // namespace
