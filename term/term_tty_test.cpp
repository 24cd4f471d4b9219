// hopline-term on a serial line (the modemline test line: a pty whose
// modem signals a supervisor answers, the simulated world behind it),
// run on a terminal of its own (tmux) right after hopline, as a user's
// "hopline ... && hopline-term".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "term/zmodem_bbs.h"
#include "tests/modemline/line_run.h"
#include "tests/net/telnet_bbs.h"
#include "tests/run_program.h"
#include "tests/tmux/tmux_screen.h"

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
        ASSERT_TRUE(t.wait_for("[hopline-term: Ctrl-A ? lists the commands")) << t.screen();
    }
};

// The greeting that came while hopline ended is there, typing reaches the
// BBS, Ctrl-A c captures, Ctrl-A b sends a break, and Ctrl-A h drops DTR
// until the carrier falls.
TEST_F(term_tty, TakesTheCallOverAndHangsUp) {
    tmux_screen t;
    start(t);
    ASSERT_TRUE(t.wait_for("Welcome to the Simulated BBS\nYour name? ")) << t.screen();
    t.key("C-a");
    t.type("c");
    ASSERT_TRUE(t.wait_for("[capture to file:]")) << t.screen();
    t.type("cap");
    t.key("Enter");
    ASSERT_TRUE(t.wait_for("[capture to cap on]")) << t.screen();
    t.type("Ada");
    t.key("Enter");
    EXPECT_TRUE(t.wait_for("Hello, Ada.\nCommand? ")) << t.screen();
    t.key("C-a");
    t.type("c");
    EXPECT_TRUE(t.wait_for("[capture to cap off]")) << t.screen();
    EXPECT_EQ(read_file(dir + "/cap"), "Ada\r\nHello, Ada.\r\nCommand? ") << "the BBS's echo and answer, raw";
    t.key("C-a");
    t.type("b");
    EXPECT_TRUE(t.wait_for("[break sent]")) << t.screen();
    t.key("C-a");
    t.type("h");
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
    t.type("BYE");
    t.key("Enter");
    EXPECT_TRUE(t.wait_for("Goodbye.")) << t.screen();
    EXPECT_TRUE(t.wait_for("[carrier lost]")) << t.screen();
    EXPECT_EQ(t.wait_for_exit(), 1) << t.screen();
}

// ZMODEM both ways on the tty, to a telnetd BBS behind the world's
// gateway: the relay writes through the tty port as it does through the
// network one.
TEST_F(term_tty, ZmodemBothWaysOnTheTty) {
    if (!telnetd_available()) GTEST_SKIP() << telnetd_program << " is not installed (inetutils-telnetd)";
    if (!lrzsz_available()) GTEST_SKIP() << "lrzsz is not installed";
    bbs = start_telnet_bbs(write_zmodem_bbs(dir));
    ASSERT_NE(bbs.port, 0);
    write_file(dir + "/book", "GAATL 555-0123 127.0.0.1:" + std::to_string(bbs.port) + "\n");
    mkdir((dir + "/downloads").c_str(), 0755);
    std::string upload = every_byte().substr(7) + every_byte();
    write_file(dir + "/upload.bin", upload);
    tmux_screen t;
    start(t, {"--phonebook", dir + "/book", "--sim-log", dir + "/sim.log"}, {"--download-dir", "downloads"});
    ASSERT_TRUE(t.wait_for("Name? ")) << t.screen();
    t.type("Ada");
    t.key("Enter");
    ASSERT_TRUE(t.wait_for("Hello, Ada.")) << t.screen();
    t.type("u");
    t.key("Enter");
    ASSERT_TRUE(t.wait_for("B0100")) << "the BBS's rz is ready: " << t.screen();
    t.key("C-a");
    t.type("s");
    ASSERT_TRUE(t.wait_for("[send by zmodem, file:]")) << t.screen();
    t.type("upload.bin");
    t.key("Enter");
    EXPECT_TRUE(t.wait_for("[zmodem send done]", 60000)) << t.screen();
    EXPECT_TRUE(t.wait_for("Upload ended.")) << t.screen();
    EXPECT_TRUE(read_file(dir + "/inbox/upload.bin") == upload)
        << read_file(dir + "/inbox/upload.bin").size() << " bytes";
    t.type("d");
    t.key("Enter");
    EXPECT_TRUE(t.wait_for("[zmodem receive done]", 60000)) << t.screen();
    EXPECT_TRUE(read_file(dir + "/downloads/offer") == every_byte())
        << read_file(dir + "/downloads/offer").size() << " bytes";
    t.key("C-a");
    t.type("h");
    EXPECT_EQ(t.wait_for_exit(), 0) << t.screen();
    if (HasFailure()) std::printf("the world's log:\n%s\n", read_file(dir + "/sim.log").c_str());
}

}  // namespace
