// The real hopline through hopline-sim, in real time, with its standard
// error on a terminal (a pty, read on its master side) or on a pipe: the
// progress line is drawn and erased on the terminal only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/net/child_process.h"
#include "tests/run_program.h"
#include "tests/shown.h"

namespace {

const char banner_end[] = "and leaves the line up for the terminal program after it\n\n";

struct seen_run {
    int status = -1;
    std::string err;  // after the banner
};

// Runs hopline in dir with its standard error on a pty in raw mode (so the
// bytes read are the bytes written), as wide as given, or on a pipe, and
// reads it as it comes.
seen_run run_with_stderr(bool on_pty, const std::vector<std::string>& argv, const std::string& dir,
                         unsigned short columns = 80) {
    seen_run seen;
    int reader = -1, writer = -1;
    std::string err_path;
    if (on_pty) {
        reader = posix_openpt(O_RDWR | O_NOCTTY);
        if (reader < 0 || grantpt(reader) != 0 || unlockpt(reader) != 0) return seen;
        err_path = ptsname(reader);
        // Held open until the end, so the master reads on after the child.
        writer = open(err_path.c_str(), O_RDWR | O_NOCTTY);
        termios mode;
        if (writer < 0 || tcgetattr(writer, &mode) != 0) return seen;
        cfmakeraw(&mode);
        tcsetattr(writer, TCSANOW, &mode);
        winsize size = {};
        size.ws_row = 24;
        size.ws_col = columns;
        ioctl(writer, TIOCSWINSZ, &size);
    } else {
        int ends[2];
        if (pipe(ends) != 0) return seen;
        reader = ends[0];
        writer = ends[1];
        err_path = "/dev/fd/" + std::to_string(writer);
    }
    pid_t child = start_program(argv, dir, {}, dir + "/.stdout", err_path);
    if (!on_pty) close(writer);
    std::string text;
    int raw = 0;
    bool ended = false;
    for (;;) {
        pollfd entry = {reader, POLLIN, 0};
        int ready = poll(&entry, 1, ended ? 0 : 100);
        if (ready > 0) {
            char chunk[512];
            ssize_t n = read(reader, chunk, sizeof chunk);
            if (n > 0) {
                text.append(chunk, (size_t)n);
                continue;
            }
            if (ended) break;  // the pipe's end
        } else if (ended) {
            break;  // the pty has nothing more
        }
        if (!ended && waitpid(child, &raw, WNOHANG) == child) ended = true;
    }
    if (on_pty) close(writer);
    close(reader);
    seen.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    size_t at = text.find(banner_end);
    seen.err = at == std::string::npos ? "<no banner> " + text : text.substr(at + sizeof banner_end - 1);
    return seen;
}

struct terminal_call : testing::Test {
    std::string dir;
    child_process sim;
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override {
        stop_child(sim);
        remove_tree(dir);
    }
    void start_sim(std::vector<std::string> options) {
        options.insert(options.begin(), {"--carrier-delay-ms", "300", "--answer-delay-ms", "50"});
        int port = start_simulator(sim, options, dir + "/sim.log");
        ASSERT_NE(port, 0) << sim.seen;
        write_ini_for_simulator(dir, port);
    }
    std::vector<std::string> hopline(const std::string& verbosity) {
        return {HOPLINE_BINARY, "-f", verbosity, "-b2400", "-r1", "GAATL", "5550123"};
    }
};

const char closing[] = "hopline: hanging up...\nhopline: step 2: no CONN from the network after 1 try.\n";

// Step 2 is silent for its one try of 8 s.
TEST_F(terminal_call, TheProgressLineIsDrawnOnATerminalAndErasedBeforeTheClosingLines) {
    start_sim({"--silent-step", "2"});
    seen_run r = run_with_stderr(true, hopline("-x1"), dir);
    EXPECT_EQ(r.status, 2);
    size_t lines_at = r.err.find(closing);
    ASSERT_NE(lines_at, std::string::npos) << shown(r.err);
    EXPECT_EQ(lines_at + sizeof closing - 1, r.err.size()) << "the closing lines come last: " << shown(r.err);
    std::string drawn = r.err.substr(0, lines_at);

    // Once a second from the first whole second, each drawn over the last.
    std::regex draw("\\rstep 2, try 1 of 1, ([0-9]+) s since the last character");
    int expected_seconds = 1;
    size_t end_of_draws = 0;
    for (std::sregex_iterator m(drawn.begin(), drawn.end(), draw), none; m != none; ++m) {
        EXPECT_EQ((size_t)m->position(), end_of_draws) << shown(drawn);
        EXPECT_EQ(std::stoi((*m)[1]), expected_seconds++) << shown(drawn);
        end_of_draws = (size_t)(m->position() + m->length());
    }
    EXPECT_GE(expected_seconds, 6) << "seconds 1 to 5 at least: " << shown(drawn);
    EXPECT_LE(expected_seconds, 8) << shown(drawn);
    // Then erased: blanks over the last one, and the cursor back at the start.
    size_t last_length = std::string("step 2, try 1 of 1, 7 s since the last character").size();
    EXPECT_EQ(shown(drawn.substr(end_of_draws)), shown("\r" + std::string(last_length, ' ') + "\r"));
}

TEST_F(terminal_call, NoProgressLineOnAPipeOrAtX0) {
    start_sim({"--silent-step", "2"});
    seen_run piped = run_with_stderr(false, hopline("-x1"), dir);
    EXPECT_EQ(piped.status, 2);
    EXPECT_EQ(shown(piped.err), shown(closing));
    seen_run quiet = run_with_stderr(true, hopline("-x0"), dir);
    EXPECT_EQ(quiet.status, 2);
    EXPECT_EQ(shown(quiet.err), "");
}

// On a terminal narrower than the line, the line is cut a column short of
// the edge, so it never wraps and can still be drawn over.
TEST_F(terminal_call, TheProgressLineIsCutToANarrowTerminal) {
    start_sim({"--silent-step", "2"});
    seen_run r = run_with_stderr(true, hopline("-x1"), dir, 30);
    EXPECT_EQ(r.status, 2);
    size_t lines_at = r.err.find(closing);
    ASSERT_NE(lines_at, std::string::npos) << shown(r.err);
    std::string drawn = r.err.substr(0, lines_at);
    std::regex cut("(\\rstep 2, try 1 of 1, [1-7] s since)+\\r {29}\\r");
    EXPECT_TRUE(std::regex_match(drawn, cut)) << shown(drawn);
}

}  // namespace
