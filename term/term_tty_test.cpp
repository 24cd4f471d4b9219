// hopline-term on a serial line (the modemline test line: a pty whose
// modem signals a supervisor answers, the simulated world behind it),
// run on a terminal of its own (tmux) right after hopline, as a user's
// "hopline ... && hopline-term".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/modemline/line_run.h"
#include "tests/run_program.h"
#include "tests/tmux/tmux_screen.h"

namespace {

struct term_tty : testing::Test {
    std::string dir;
    void SetUp() override {
        if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
        dir = make_temp_dir();
        write_file(dir + "/hopline.ini", "userid guest\npassword secret\naccess 5551234\ndialprefix ATDT\n");
    }
    void TearDown() override {
        if (!dir.empty()) remove_tree(dir);
    }
    void start(tmux_screen& t) {
        std::string journey = std::string(HOPLINE_BINARY) + " -f -b2400 GAATL 5550123 && exec " + HOPLINE_TERM_BINARY;
        ASSERT_TRUE(t.start(
            dir, {MODEMLINE_BINARY, "--log", dir + "/line.log", "--dir", dir, "--device-into", dir + "/hopline.ini",
                  "--set", "carrier_delay_ms=300", "--set", "answer_delay_ms=20", "--", "/bin/sh", "-c", journey}));
        ASSERT_TRUE(t.wait_for("[hopline-term: Ctrl-A ? lists the commands")) << t.screen();
    }
};

// The greeting that came while hopline ended is there, typing reaches the
// BBS, and Ctrl-A h drops DTR until the carrier falls.
TEST_F(term_tty, TakesTheCallOverAndHangsUp) {
    tmux_screen t;
    start(t);
    ASSERT_TRUE(t.wait_for("Welcome to the Simulated BBS\nYour name? ")) << t.screen();
    t.type("Ada");
    t.key("Enter");
    EXPECT_TRUE(t.wait_for("Hello, Ada.")) << t.screen();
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

}  // namespace
