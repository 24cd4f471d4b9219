// hopline-term on a serial line (the modemline test line: a pty whose
// modem signals a supervisor answers, the simulated world behind it),
// run on a terminal of its own (tmux) right after hopline, as a user's
// "hopline ... && hopline-term".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/modemline/line_run.h"
#include "tests/net/telnet_bbs.h"
#include "tests/run_program.h"
#include "tests/tmux/tmux_screen.h"
#include "tests/zmodem/zmodem_bbs.h"
#include "tests/zmodem/zmodem_bbs_steps.h"

namespace {

struct term_tty : testing::Test {
    std::string dir;
    telnet_bbs bbs;  // stopped however the test ends, so no acceptor outlives it
    void SetUp() override {
        if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
        dir = make_temp_dir();
        write_file(dir + "/hopline.ini", "userid guest\npassword secret\naccess 5551234\ndialprefix ATDT\n");
    }
    void TearDown() override {
        if (bbs.pid > 0) stop_telnet_bbs(bbs);
        if (!dir.empty()) remove_tree(dir);
    }
    void start(tmux_screen& t, const std::vector<std::string>& world = {},
               const std::vector<std::string>& term_args = {}) {
        std::string journey = std::string(HOPLINE_BINARY) + " -f -b2400 GAATL 5550123 && exec " + HOPLINE_TERM_BINARY;
        for (const std::string& a : term_args) journey += " " + a;
        std::vector<std::string> argv = {MODEMLINE_BINARY,
                                         "--log",
                                         dir + "/line.log",
                                         "--dir",
                                         dir,
                                         "--device-into",
                                         dir + "/hopline.ini",
                                         "--set",
                                         "carrier_delay_ms=300",
                                         "--set",
                                         "answer_delay_ms=20"};
        argv.insert(argv.end(), world.begin(), world.end());
        argv.insert(argv.end(), {"--", "/bin/sh", "-c", journey});
        ASSERT_TRUE(t.start(dir, argv));
        wait_for_the_banner(t);
    }
};

// The greeting that came while hopline ended is there, typing reaches the
// BBS, Ctrl-A c captures, Ctrl-A b sends a break, and Ctrl-A h drops DTR
// until the carrier falls.
TEST_F(term_tty, TakesTheCallOverAndHangsUp) {
    tmux_screen t;
    start(t);
    ASSERT_TRUE(t.wait_for("Welcome to the Simulated BBS\nYour name? ")) << t.screen();
    escape_command(t, "c");
    ASSERT_TRUE(t.wait_for("[capture to file:]")) << t.screen();
    type_line(t, "cap");
    ASSERT_TRUE(t.wait_for("[capture to cap on]")) << t.screen();
    type_line(t, "Ada");
    EXPECT_TRUE(t.wait_for("Hello, Ada.\nCommand? ")) << t.screen();
    escape_command(t, "c");
    EXPECT_TRUE(t.wait_for("[capture to cap off]")) << t.screen();
    EXPECT_EQ(read_file(dir + "/cap"), "Ada\r\nHello, Ada.\r\nCommand? ") << "the BBS's echo and answer, raw";
    escape_command(t, "b");
    EXPECT_TRUE(t.wait_for("[break sent]")) << t.screen();
    escape_command(t, "h");
    EXPECT_TRUE(t.wait_for("[call ended]")) << t.screen();
    EXPECT_EQ(t.wait_for_exit(), 0) << t.screen();
    std::vector<line_event> events = read_line_log(dir + "/line.log");
    const line_event* hello = find_event(events, "rx", "2e");  // the '.' of "Hello, Ada."
    ASSERT_NE(hello, nullptr);
    const line_event* dropped = find_event(events, "dtr", "0", index_of(events, hello));
    ASSERT_NE(dropped, nullptr) << "DTR never dropped";
    EXPECT_NE(find_event(events, "carrier", "0", index_of(events, dropped)), nullptr) << "the call did not end";
    EXPECT_EQ(find_event(events, "purge", "", index_of(events, hello)), nullptr);
    EXPECT_EQ(last_value(events, "hupcl"), "0") << "closing the line would hang it up";
    const line_event* break_on = find_event(events, "break", "1", index_of(events, hello));
    ASSERT_NE(break_on, nullptr) << "no break";
    const line_event* break_off = find_event(events, "break", "0", index_of(events, break_on));
    ASSERT_NE(break_off, nullptr);
    EXPECT_GE(break_off->ms - break_on->ms, 250) << "a break of about 300 ms";
}

TEST_F(term_tty, TheBbsHangingUpShowsCarrierLost) {
    tmux_screen t;
    start(t);
    ASSERT_TRUE(t.wait_for("Your name? ")) << t.screen();
    type_line(t, "BYE");
    EXPECT_TRUE(t.wait_for("Goodbye.")) << t.screen();
    EXPECT_TRUE(t.wait_for("[carrier lost]")) << t.screen();
    EXPECT_EQ(t.wait_for_exit(), 1) << t.screen();
}

// Every time a thread of the process slept or was put off: the
// voluntary and involuntary context switches of all of them.
long switches_of(pid_t pid) {
    long total = 0;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    program_result r = run_program({"/bin/ls", tasks}, "/");
    size_t from = 0;
    while (from < r.out.size()) {
        size_t end = r.out.find('\n', from);
        if (end == std::string::npos) end = r.out.size();
        std::ifstream status(tasks + r.out.substr(from, end - from) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::atol(line.substr(line.find(':') + 1).c_str());
        from = end + 1;
    }
    return total;
}

// An idle session on a serial line with the carrier helper in its wait:
// nothing on the line, nothing typed, the banner's moment over. It looks
// for a carrier change the driver's wait missed 1, 2, 4, 8 ... s into it,
// and sleeps otherwise; a look every second woke it some 18 times in these
// 6 s.
TEST_F(term_tty, AnIdleSessionSleepsOnTheTtyLine) {
    tmux_screen t;
    start(t, {"--tiocmiwait", "serial"});
    ASSERT_TRUE(t.wait_for("Your name? ")) << t.screen();
    pid_t term = program_pid(read_line_log(dir + "/line.log"));
    ASSERT_GT(term, 0);
    usleep(6 * 1000 * 1000);  // the banner note's 5 s and the first looks
    long before = switches_of(term);
    usleep(6 * 1000 * 1000);  // the idle stretch measured
    long after = switches_of(term);
    EXPECT_LT(after - before, 8) << "times it woke in 6 s of nothing";
    type_line(t, "BYE");
    EXPECT_TRUE(t.wait_for("[carrier lost]")) << t.screen();
    EXPECT_EQ(t.wait_for_exit(), 1) << t.screen();
}

// ZMODEM both ways on the tty, to a telnetd BBS behind the world's
// gateway: the relay writes through the tty port as it does through the
// network one.
TEST_F(term_tty, ZmodemBothWaysOnTheTty) {
    if (!telnetd_available()) GTEST_SKIP() << telnetd_program << " is not installed (inetutils-telnetd)";
    if (!lrzsz_available()) GTEST_SKIP() << "lrzsz is not installed";
    ASSERT_NO_FATAL_FAILURE(start_zmodem_bbs_in_book(bbs, dir));
    mkdir((dir + "/downloads").c_str(), 0755);
    std::string upload = every_byte().substr(7) + every_byte();
    write_file(dir + "/upload.bin", upload);
    tmux_screen t;
    start(t, {"--phonebook", dir + "/book", "--sim-log", dir + "/sim.log"}, {"--download-dir", "downloads"});
    ASSERT_NO_FATAL_FAILURE(log_in_as_ada(t));
    ASSERT_NO_FATAL_FAILURE(send_upload_by_zmodem(t, dir, "upload.bin", upload));
    receive_offer_by_zmodem(t, dir);
    escape_command(t, "h");
    EXPECT_EQ(t.wait_for_exit(), 0) << t.screen();
    if (HasFailure()) std::printf("the world's log:\n%s\n", read_file(dir + "/sim.log").c_str());
}

}  // namespace
