// hopline-term as a user runs it after hopline, in real time on a terminal
// of its own (tmux): hopline calls a real telnet BBS (inetutils telnetd)
// through hopline-sim's gateway, then hopline-term takes the call over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/net/child_process.h"
#include "tests/net/loopback.h"
#include "tests/net/telnet_bbs.h"
#include "tests/run_program.h"
#include "tests/shown.h"
#include "tests/tmux/tmux_screen.h"
#include "tests/zmodem/zmodem_bbs.h"
#include "tests/zmodem/zmodem_bbs_steps.h"

namespace {

const int patience_ms = 20000;

// The process below `top` (its child, grandchild, ...) that runs `program`.
pid_t program_under(pid_t top, const std::string& program) {
    std::vector<pid_t> look = {top};
    for (size_t i = 0; i < look.size() && i < 16; i++) {
        char exe[4096];
        ssize_t n = readlink(("/proc/" + std::to_string(look[i]) + "/exe").c_str(), exe, sizeof exe - 1);
        if (n > 0 && std::string(exe, (size_t)n) == program) return look[i];
        for (pid_t child : children_of(look[i])) look.push_back(child);
    }
    return -1;
}

struct term_call : testing::Test {
    std::string dir;
    std::string log_path;
    child_process sim;
    telnet_bbs bbs;
    int port = 0;

    void SetUp() override {
        if (!telnetd_available()) GTEST_SKIP() << telnetd_program << " is not installed (inetutils-telnetd)";
        if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
        if (!lrzsz_available()) GTEST_SKIP() << "lrzsz is not installed";
        dir = make_temp_dir();
        log_path = dir + "/sim.log";
        ASSERT_NO_FATAL_FAILURE(start_zmodem_bbs_in_book(bbs, dir));
        port = start_simulator(
            sim, {"--carrier-delay-ms", "300", "--answer-delay-ms", "20", "--phonebook", dir + "/book"}, log_path);
        ASSERT_NE(port, 0) << sim.seen;
        write_ini_for_simulator(dir, port);
        program_result r = run_program({HOPLINE_BINARY, "-f", "-b2400", "GAATL", "5550123"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void TearDown() override {
        if (dir.empty()) return;
        stop_child(sim);
        stop_telnet_bbs(bbs);
        if (HasFailure()) std::printf("hopline-sim's log:\n%s\n", read_file(log_path).c_str());
        remove_tree(dir);
    }
    bool log_shows(const std::string& text, int ms = patience_ms) { return file_shows(log_path, text, ms); }
    // hopline-term on a terminal, with the hopline.ini of dir.
    void start_term(tmux_screen& t, std::vector<std::string> args = {}, const std::vector<std::string>& env = {}) {
        args.insert(args.begin(), HOPLINE_TERM_BINARY);
        ASSERT_TRUE(t.start(dir, args, env));
        // Keys typed before the terminal is raw would be the tty's, not ours.
        wait_for_the_banner(t);
    }
};

// The whole greeting, sent while hopline was still on the line, is there:
// nothing was purged; CP437's box drawing and blocks show as themselves.
TEST_F(term_call, ShowsTheWholeGreetingInUtf8AndTypingReachesTheBbs) {
    tmux_screen t;
    start_term(t);
    ASSERT_TRUE(t.wait_for("Name? ")) << t.screen();
    std::string screen = t.screen();
    EXPECT_NE(screen.find("ON LINE\n"), std::string::npos) << "the outdial's last words too: " << screen;
    EXPECT_NE(screen.find("Welcome to the Z BBS\n\u2554\u2550\u2550\u2557 \u2593\u2588\n"), std::string::npos)
        << screen;
    log_in_as_ada(t);
    type_line(t, "hello there");
    EXPECT_TRUE(t.wait_for("You said hello there.\nCommand? ")) << "one Enter, one answer: " << t.screen();
    escape_command(t, "q");
    EXPECT_TRUE(t.wait_for("[carrier up: the call stands]")) << t.screen();
    EXPECT_EQ(t.wait_for_exit(), 0) << t.screen();
}

// Ctrl-A q leaves the call up, and the next hopline-term goes on with it;
// Ctrl-A h ends it, and the gateway sees the caller hang up.
TEST_F(term_call, QuitLeavesTheCallForTheNextTerminalAndHangUpEndsIt) {
    {
        tmux_screen first;
        start_term(first);
        log_in_as_ada(first);
        escape_command(first, "q");
        ASSERT_EQ(first.wait_for_exit(), 0) << first.screen();
    }
    EXPECT_EQ(read_file(log_path).find("ended:"), std::string::npos) << read_file(log_path);
    tmux_screen second;
    start_term(second);
    type_line(second, "still here");
    EXPECT_TRUE(second.wait_for("You said still here.")) << second.screen();
    escape_command(second, "h");
    EXPECT_TRUE(second.wait_for("[call ended]")) << second.screen();
    EXPECT_EQ(second.wait_for_exit(), 0) << second.screen();
    EXPECT_TRUE(log_shows("ended: the caller hung up")) << read_file(log_path);
}

TEST_F(term_call, TheBbsHangingUpShowsCarrierLostAndEndsWithStatus1) {
    tmux_screen t;
    start_term(t);
    log_in_as_ada(t);
    type_line(t, "q");
    EXPECT_TRUE(t.wait_for("Goodbye.")) << t.screen();
    EXPECT_TRUE(t.wait_for("[carrier lost]")) << t.screen();
    // Both NO CARRIERs before it: the outdial modem's, and the local
    // modem's own once the network's carrier has fallen.
    std::string shown = t.screen();
    size_t first = shown.find("NO CARRIER");
    ASSERT_NE(first, std::string::npos) << shown;
    size_t second = shown.find("NO CARRIER", first + 1);
    ASSERT_NE(second, std::string::npos) << shown;
    EXPECT_LT(second, shown.find("[carrier lost]")) << shown;
    EXPECT_EQ(t.wait_for_exit(), 1) << t.screen();
}

// Ctrl-A s sends a file to the BBS's rz; then the BBS's sz starts a
// download, received at once: both byte for byte, and the session goes on.
TEST_F(term_call, ZmodemBothWaysCarriesEveryByteValue) {
    mkdir((dir + "/downloads").c_str(), 0755);
    std::string upload = every_byte() + every_byte().substr(100);
    write_file(dir + "/upload.bin", upload);
    tmux_screen t;
    start_term(t, {"--download-dir", dir + "/downloads"});
    log_in_as_ada(t);
    ASSERT_NO_FATAL_FAILURE(send_upload_by_zmodem(t, dir, dir + "/upload.bin", upload));
    receive_offer_by_zmodem(t, dir);
    type_line(t, "after");
    EXPECT_TRUE(t.wait_for("after.\nCommand? ")) << "the session goes on: " << t.screen();
}

// A BBS that sends a setuid world-writable file, a dotfile and a path gets
// only the plain file into the download folder, with a safe mode: rz's
// restricted mode ends the transfer at the dotfile, and the far end is
// cancelled with it.
TEST_F(term_call, AHostileDownloadIsKeptToTheFolder) {
    std::string downloads = dir + "/downloads";
    mkdir(downloads.c_str(), 0755);
    mode_t mask = umask(022);
    umask(mask);
    tmux_screen t;
    start_term(t, {"--download-dir", downloads});
    log_in_as_ada(t);
    type_line(t, "e");
    EXPECT_TRUE(t.wait_for("[zmodem: received " + downloads + "/plain.txt]", 60000)) << t.screen();
    EXPECT_TRUE(t.wait_for("[zmodem receive failed: rz ended with status")) << t.screen();
    // The abort's bytes reach the BBS's next line; the one after is clean.
    type_line(t, "after");
    type_line(t, "again");
    EXPECT_TRUE(t.wait_for("You said again.")) << "the BBS's sz stopped: " << t.screen();
    EXPECT_EQ(access((downloads + "/.bash_profile").c_str(), F_OK), -1);
    EXPECT_EQ(access((downloads + "/.ssh").c_str(), F_OK), -1);
    EXPECT_EQ(access((dir + "/.bash_profile").c_str(), F_OK), -1);
    struct stat st;
    ASSERT_EQ(stat((downloads + "/plain.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644 & ~mask);
    EXPECT_EQ(read_file(downloads + "/plain.txt"), "plain\n");
    escape_command(t, "q");
    EXPECT_EQ(t.wait_for_exit(), 0) << t.screen();
}

// Stopped by SIGTSTP and brought back with fg: the terminal is raw again
// (Ctrl-A ? answers without Enter) and the session says so.
TEST_F(term_call, AfterStopAndFgTheTerminalIsRawAgain) {
    tmux_screen t;
    ASSERT_TRUE(t.start(dir, {"/bin/bash", "--norc", "--noprofile", "-i"}, {"PS1=$ "}));
    type_line(t, HOPLINE_TERM_BINARY);
    ASSERT_NO_FATAL_FAILURE(wait_for_the_banner(t));
    log_in_as_ada(t);
    pid_t term = program_under(t.pane_pid(), HOPLINE_TERM_BINARY);
    ASSERT_GT(term, 0);
    kill(term, SIGTSTP);
    ASSERT_TRUE(t.wait_for("Stopped")) << t.screen();
    type_line(t, "fg");
    EXPECT_TRUE(t.wait_for("[continued: Ctrl-A ? lists the commands]")) << t.screen();
    escape_command(t, "?");
    EXPECT_TRUE(t.wait_for("[escape commands, after Ctrl-A:")) << "raw: no Enter needed: " << t.screen();
    type_line(t, "hello");
    EXPECT_TRUE(t.wait_for("You said hello.")) << t.screen();
    escape_command(t, "q");
    EXPECT_TRUE(t.wait_for("[carrier up: the call stands]")) << t.screen();
    type_line(t, "exit");
}

// --crlf: Enter is CR LF, which the BBS's line discipline takes as two
// lines (one answer more); --escape ]: Ctrl-] is the prefix, Ctrl-A goes
// to the line as any key.
TEST_F(term_call, CrlfAndAnotherEscapePrefix) {
    tmux_screen t;
    ASSERT_TRUE(t.start(dir, {HOPLINE_TERM_BINARY, "--crlf", "--escape", "]"}));
    ASSERT_TRUE(t.wait_for("[hopline-term: Ctrl-] ? lists the commands, Ctrl-] q quits")) << t.screen();
    ASSERT_TRUE(t.wait_for("Name? ")) << t.screen();
    type_line(t, "Ada");
    EXPECT_TRUE(t.wait_for("Name? Ada\n\nHello, Ada.\nCommand? You said .\nCommand? ")) << t.screen();
    t.key("C-]");
    t.type("?");
    EXPECT_TRUE(t.wait_for("[escape commands, after Ctrl-]:")) << t.screen();
    t.key("C-a");
    t.type("q");
    t.key("C-]");
    t.key("C-]");
    t.key("Enter");
    EXPECT_TRUE(t.wait_for("^Aq^]\n\nYou said")) << "Ctrl-A and Ctrl-] itself reach the BBS: " << t.screen();
    t.key("C-]");
    t.type("q");
    EXPECT_TRUE(t.wait_for("[carrier up: the call stands]")) << t.screen();
    EXPECT_EQ(t.wait_for_exit(), 0) << t.screen();
}

// Mistakes at the keyboard are said on the screen and the session goes
// on: an unknown command, a file that cannot be read, no lrzsz.
TEST_F(term_call, MistakesAreSaidAndTheSessionGoesOn) {
    std::string empty_path = dir + "/no-programs";
    mkdir(empty_path.c_str(), 0755);
    tmux_screen t;
    start_term(t, {}, {"PATH=" + empty_path});
    log_in_as_ada(t);
    escape_command(t, "z");
    EXPECT_TRUE(t.wait_for("[no escape command 'z'; Ctrl-A ? lists them]")) << t.screen();
    escape_command(t, "?");
    EXPECT_TRUE(t.wait_for("h  hang up and exit")) << t.screen();
    escape_command(t, "s");
    ASSERT_TRUE(t.wait_for("[send by zmodem, file:]")) << t.screen();
    type_line(t, dir + "/nothing-here");
    EXPECT_TRUE(t.wait_for("[cannot send " + dir + "/nothing-here: No such file or directory]")) << t.screen();
    escape_command(t, "r");
    EXPECT_TRUE(t.wait_for("[rz not found on PATH: install lrzsz for ZMODEM]")) << t.screen();
    t.key("C-a");
    t.key("C-a");  // the prefix twice is the prefix itself, sent on
    type_line(t, "ok");
    EXPECT_TRUE(t.wait_for("^Aok\nYou said")) << "the BBS echoes it as ^A: " << t.screen();
    escape_command(t, "q");
    EXPECT_EQ(t.wait_for_exit(), 0) << t.screen();
}

// A signal ends the session, the call left up, and the terminal is given
// back in the mode it had: the shell after it finds it canonical again.
TEST_F(term_call, ASignalEndsTheSessionAndTheTerminalIsGivenBack) {
    tmux_screen t;
    ASSERT_TRUE(t.start(dir, {"/bin/sh", "-c",
                              std::string(HOPLINE_TERM_BINARY) +
                                  "; status=$?; stty -a | tr ' ;' '\\n\\n' | grep -x -e icanon -e -icanon -e echo "
                                  "-e -echo; exit $status"}));
    ASSERT_NO_FATAL_FAILURE(wait_for_the_banner(t));
    ASSERT_TRUE(t.wait_for("Name? ")) << t.screen();
    pid_t term = program_under(t.pane_pid(), HOPLINE_TERM_BINARY);
    ASSERT_GT(term, 0);
    kill(term, SIGTERM);
    EXPECT_TRUE(t.wait_for("[ended by signal 15]\n[carrier up: the call stands]\nicanon\necho\n")) << t.screen();
    EXPECT_EQ(t.wait_for_exit(), 0) << t.screen();
}

// A signal that ends the program outright (its default, not the session's
// own end) still gives the terminal back as it was; the call stays up for
// the next terminal.
TEST_F(term_call, ASignalThatKillsItGivesTheTerminalBackToo) {
    const int signals[] = {SIGUSR1, SIGALRM, SIGQUIT};
    for (int number : signals) {
        tmux_screen t;
        ASSERT_TRUE(t.start(dir, {"/bin/sh", "-c",
                                  std::string(HOPLINE_TERM_BINARY) +
                                      "; echo status $?; stty -a | tr ' ;' '\\n\\n' | grep -x -e icanon -e -icanon "
                                      "-e echo -e -echo; exit 0"}));
        ASSERT_NO_FATAL_FAILURE(wait_for_the_banner(t));
        pid_t term = program_under(t.pane_pid(), HOPLINE_TERM_BINARY);
        ASSERT_GT(term, 0);
        kill(term, number);
        EXPECT_TRUE(t.wait_for("status " + std::to_string(128 + number) + "\nicanon\necho\n"))
            << "signal " << number << ": " << t.screen();
        EXPECT_EQ(t.wait_for_exit(), 0) << t.screen();
    }
    tmux_screen next;
    start_term(next);
    type_line(next, "still up");
    EXPECT_TRUE(next.wait_for("Hello, still up.")) << "the BBS still asks for the name: " << next.screen();
}

// Without a terminal: the capture keeps the line's bytes as they came,
// the screen shows them in UTF-8, and --until ends the look.
TEST_F(term_call, TheCaptureKeepsTheRawBytesAndTheLookEndsAtItsText) {
    program_result r = run_program(
        {HOPLINE_TERM_BINARY, "--capture", "cap", "--for", "15", "--type", "Ada", "--until", "Command? "}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Welcome to the Z BBS\r\r\n\u2554\u2550\u2550\u2557 \u2593\u2588\r\r\nName? "),
              std::string::npos)
        << shown(r.out);
    EXPECT_NE(r.out.find("Hello, Ada.\r\r\nCommand? \r\n[carrier up: the call stands]\r\n"), std::string::npos)
        << shown(r.out);
    std::string captured = read_file(dir + "/cap");
    EXPECT_NE(captured.find("Welcome to the Z BBS\r\r\n\xc9\xcd\xcd\xbb \xb2\xdb\r\r\nName? "), std::string::npos)
        << shown(captured);
    EXPECT_EQ(captured.find("[carrier"), std::string::npos) << "the capture holds the line alone";
}

}  // namespace
