// hopline-term's own BBS screen as a user sees it in a terminal of their
// own (tmux): hopline calls a raw BBS of the test's own through
// hopline-sim's gateway, the test sends the BBS's screens and reads what
// the caller sends back, and the pane is read cell by cell with colours.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/net/child_process.h"
#include "tests/net/loopback.h"
#include "tests/run_program.h"
#include "tests/shown.h"
#include "tests/tmux/tmux_screen.h"

namespace {

// One cell of the pane: its glyph and its colours as tmux holds them
// ("r,g,b", or "" for the terminal's own).
struct pane_cell {
    uint32_t glyph = ' ';
    std::string fg, bg;
};

bool operator==(const pane_cell& a, const pane_cell& b) { return a.glyph == b.glyph && a.fg == b.fg && a.bg == b.bg; }

std::string said(const pane_cell& c) {
    char glyph[16];
    std::snprintf(glyph, sizeof glyph, "U+%04X", (unsigned)c.glyph);
    return std::string(glyph) + " fg " + (c.fg.empty() ? "default" : c.fg) + " bg " + (c.bg.empty() ? "default" : c.bg);
}

// tmux's capture with -e: text, and SGR wherever the colours change.
std::vector<std::vector<pane_cell>> pane_cells(const std::string& captured) {
    std::vector<std::vector<pane_cell>> rows(1);
    std::string fg, bg;
    size_t i = 0;
    while (i < captured.size()) {
        unsigned char b = (unsigned char)captured[i];
        if (b == '\n') {
            rows.emplace_back();
            i++;
            continue;
        }
        if (b == 0x1B && i + 1 < captured.size() && captured[i + 1] == '[') {
            size_t end = captured.find_first_not_of("0123456789;:", i + 2);
            if (end == std::string::npos) break;
            std::vector<int> p;
            std::string params = captured.substr(i + 2, end - i - 2);
            size_t from = 0;
            while (from <= params.size()) {
                size_t semi = params.find_first_of(";:", from);
                if (semi == std::string::npos) semi = params.size();
                p.push_back(std::atoi(params.substr(from, semi - from).c_str()));
                from = semi + 1;
            }
            if (captured[end] == 'm') {
                for (size_t k = 0; k < p.size(); k++) {
                    if (p[k] == 0) {
                        fg.clear();
                        bg.clear();
                    } else if ((p[k] == 38 || p[k] == 48) && k + 4 < p.size() && p[k + 1] == 2) {
                        std::string rgb =
                            std::to_string(p[k + 2]) + "," + std::to_string(p[k + 3]) + "," + std::to_string(p[k + 4]);
                        (p[k] == 38 ? fg : bg) = rgb;
                        k += 4;
                    } else if ((p[k] == 38 || p[k] == 48) && k + 2 < p.size() && p[k + 1] == 5) {
                        (p[k] == 38 ? fg : bg) = "256:" + std::to_string(p[k + 2]);
                        k += 2;
                    } else if (p[k] == 39) {
                        fg.clear();
                    } else if (p[k] == 49) {
                        bg.clear();
                    } else if ((p[k] >= 30 && p[k] <= 37) || (p[k] >= 90 && p[k] <= 97)) {
                        fg = "sgr:" + std::to_string(p[k]);
                    } else if ((p[k] >= 40 && p[k] <= 47) || (p[k] >= 100 && p[k] <= 107)) {
                        bg = "sgr:" + std::to_string(p[k]);
                    }
                }
            }
            i = end + 1;
            continue;
        }
        uint32_t g = b;
        int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        if (more) g &= 0x3F >> more;
        i++;
        for (; more > 0 && i < captured.size(); more--) g = (g << 6) | ((unsigned char)captured[i++] & 0x3F);
        pane_cell cell;
        cell.glyph = g;
        cell.fg = fg;
        cell.bg = bg;
        rows.back().push_back(cell);
    }
    return rows;
}

const char grey[] = "170,170,170", black[] = "0,0,0";

// The BBS's 80 x 25 screen as the DOS screen shows it, painted by hand.
struct expected_screen {
    pane_cell cells[25][80];
    expected_screen() {
        for (auto& row : cells)
            for (pane_cell& c : row) c = pane_cell{' ', grey, black};
    }
    void paint(int row, int column, const std::u32string& text, const char* fg, const char* bg) {
        for (char32_t g : text) cells[row][column++] = pane_cell{(uint32_t)g, fg, bg};
    }
};

// A screen with what BBSes send every day: a clear that homes the cursor,
// bold as the bright colours, a full row that moves on at once, a move past
// the edge, iCE colour, reversed colours, CP437's shades, an erased row in
// the current background, the last row, and the size probe at the end.
const std::string bbs_screen_bytes =
    std::string("\x1b[0m\x1b[2J") + "\x1b[1;33;44m\xc9\xcd\xcd\xbb\x1b[0m" +
    "\x1b[3;10H\x1b[31mred \x1b[1mbright\x1b[0m" + "\x1b[5;1H\x1b[32m" + std::string(80, 'x') + "wrapped\x1b[0m" +
    "\x1b[255CE" + "\x1b[8;1H\x1b[?33h\x1b[5;47mice\x1b[0m" + "\x1b[10;1H\x1b[7mrev\x1b[0m" +
    "\x1b[12;5H\xb0\xb1\xb2\xdb" + "\x1b[14;1H\x1b[44m\x1b[K\x1b[0m" + "\x1b[25;1Hbottom" + "\x1b[255;255H\x1b[6n";

expected_screen bbs_screen_seen() {
    expected_screen e;
    e.paint(0, 0, U"\u2554\u2550\u2550\u2557", "255,255,85", "0,0,170");
    e.paint(2, 9, U"red ", "170,0,0", black);
    e.paint(2, 13, U"bright", "255,85,85", black);
    e.paint(4, 0, std::u32string(80, U'x'), "0,170,0", black);
    e.paint(5, 0, U"wrapped", "0,170,0", black);
    e.paint(5, 79, U"E", grey, black);
    e.paint(7, 0, U"ice", grey, "255,255,255");
    e.paint(9, 0, U"rev", black, grey);
    e.paint(11, 4, U"\u2591\u2592\u2593\u2588", grey, black);
    e.paint(13, 0, std::u32string(80, U' '), grey, "0,0,170");
    e.paint(24, 0, U"bottom", grey, black);
    return e;
}

// The first cells of the pane that differ from the screen expected, or ""
// when the pane holds it all (the pane's top left 80 x 25).
std::string differences(const std::vector<std::vector<pane_cell>>& pane, const expected_screen& want) {
    std::string found;
    int shown = 0;
    for (int r = 0; r < 25; r++)
        for (int c = 0; c < 80; c++) {
            pane_cell got;
            if (r < (int)pane.size() && c < (int)pane[r].size()) got = pane[r][c];
            if (got == want.cells[r][c]) continue;
            if (shown++ < 6)
                found += "row " + std::to_string(r + 1) + " column " + std::to_string(c + 1) + ": " + said(got) +
                         ", not " + said(want.cells[r][c]) + "\n";
        }
    return found;
}

// Until the pane holds the screen; the last differences when it does not.
std::string wait_for_screen(tmux_screen& t, const expected_screen& want, int ms = 15000) {
    int32_t deadline = platform_clock_ms() + ms;
    for (;;) {
        std::string found = differences(pane_cells(t.screen_with_colours()), want);
        if (found.empty() || platform_clock_ms() - deadline >= 0) return found;
        usleep(50 * 1000);
    }
}

struct term_screen : testing::Test {
    std::string dir;
    std::string log_path;
    child_process sim;
    int listener = -1;
    int bbs = -1;  // the BBS's end of the call

    void SetUp() override {
        if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
        dir = make_temp_dir();
        log_path = dir + "/sim.log";
        int bbs_port = 0;
        listener = listen_on_loopback(&bbs_port);
        ASSERT_GE(listener, 0);
        write_file(dir + "/book", "GAATL 555-0123 127.0.0.1:" + std::to_string(bbs_port) + " raw\n");
        int port = start_simulator(
            sim, {"--carrier-delay-ms", "300", "--answer-delay-ms", "20", "--no-pacing", "--phonebook", dir + "/book"},
            log_path);
        ASSERT_NE(port, 0) << sim.seen;
        write_ini_for_simulator(dir, port);
        program_result r = run_program({HOPLINE_BINARY, "-f", "-b2400", "GAATL", "5550123"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        pollfd look = {listener, POLLIN, 0};
        ASSERT_EQ(poll(&look, 1, 10000), 1) << "the gateway called the BBS";
        bbs = accept(listener, nullptr, nullptr);
        ASSERT_GE(bbs, 0);
    }
    void TearDown() override {
        if (bbs >= 0) close(bbs);
        if (listener >= 0) close(listener);
        if (dir.empty()) return;
        stop_child(sim);
        if (HasFailure()) std::printf("hopline-sim's log:\n%s\n", read_file(log_path).c_str());
        remove_tree(dir);
    }
    // hopline-term in a pane of the size, in 24-bit colour, once it has
    // taken the terminal.
    void start_term(tmux_screen& t, int columns, int rows, const std::vector<std::string>& args = {}) {
        t.columns = columns;
        t.rows = rows;
        std::vector<std::string> argv = {HOPLINE_TERM_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(t.start(dir, argv, {"COLORTERM=truecolor"}));
        ASSERT_TRUE(t.wait_for("[hopline-term: Ctrl-A ? lists the commands")) << t.screen();
    }
    // What the caller sends, up to and with the text.
    std::string caller_sends(const std::string& text) { return read_until(bbs, text, nullptr, 10000); }
};

TEST_F(term_screen, ThePaneHoldsTheBbssScreenAtEachSizeAndAfterAResize) {
    struct size_case {
        int columns, rows;  // at the start
        int later_columns, later_rows;
    };
    const size_case cases[] = {{80, 25, 100, 30}, {132, 43, 80, 25}};
    expected_screen want = bbs_screen_seen();
    for (const size_case& c : cases) {
        std::string what = std::to_string(c.columns) + "x" + std::to_string(c.rows);
        tmux_screen t;
        ASSERT_NO_FATAL_FAILURE(start_term(t, c.columns, c.rows));
        send_all(bbs, bbs_screen_bytes);
        // The size probe is answered by hopline-term from its own screen.
        EXPECT_EQ(shown(caller_sends("R")), shown("\x1b[25;80R")) << what;
        EXPECT_EQ(wait_for_screen(t, want), "") << what << "\n" << t.screen();
        EXPECT_EQ(t.pane_format("#{cursor_y},#{cursor_x}"), "24,79") << what;
        if (c.rows > 25) {
            EXPECT_TRUE(t.wait_for(" 0:00 on line  capture off  Ctrl-A ? help")) << what << "\n" << t.screen();
        }
        t.resize(c.later_columns, c.later_rows);
        EXPECT_EQ(t.pane_format("#{window_width}x#{window_height}"),
                  std::to_string(c.later_columns) + "x" + std::to_string(c.later_rows));
        EXPECT_EQ(wait_for_screen(t, want), "") << what << " after a resize\n" << t.screen();
        t.key("C-a");
        t.type("q");
        EXPECT_EQ(t.wait_for_exit(), 0) << t.screen();
    }
}

// Ctrl-Z (SIGTSTP) and fg: while stopped the shell has its terminal with
// the cursor shown below the BBS's screen; after fg the screen is drawn
// again whole, the cursor report still answered from it.
TEST_F(term_screen, AfterAStopAndFgTheScreenIsDrawnAgain) {
    tmux_screen t;
    t.columns = 80;
    t.rows = 30;
    ASSERT_TRUE(t.start(dir, {"/bin/bash", "--norc", "--noprofile", "-i"}, {"PS1=$ ", "COLORTERM=truecolor"}));
    t.type(HOPLINE_TERM_BINARY);
    t.key("Enter");
    ASSERT_TRUE(t.wait_for("[hopline-term: Ctrl-A ? lists the commands")) << t.screen();
    send_all(bbs, bbs_screen_bytes);
    EXPECT_EQ(shown(caller_sends("R")), shown("\x1b[25;80R"));
    expected_screen want = bbs_screen_seen();
    ASSERT_EQ(wait_for_screen(t, want), "") << t.screen();
    pid_t term = -1;
    for (int i = 0; i < 100 && term < 0; i++) {
        std::vector<pid_t> look = {t.pane_pid()};
        for (size_t k = 0; k < look.size() && k < 16 && term < 0; k++) {
            char exe[4096];
            ssize_t n = readlink(("/proc/" + std::to_string(look[k]) + "/exe").c_str(), exe, sizeof exe - 1);
            if (n > 0 && std::string(exe, (size_t)n) == HOPLINE_TERM_BINARY) term = look[k];
            for (pid_t child : children_of(look[k])) look.push_back(child);
        }
        if (term < 0) usleep(20 * 1000);
    }
    ASSERT_GT(term, 0);
    kill(term, SIGTSTP);
    ASSERT_TRUE(t.wait_for("Stopped")) << t.screen();
    EXPECT_EQ(t.pane_format("#{cursor_flag}"), "1");
    int stopped_row = std::atoi(t.pane_format("#{cursor_y}").c_str());
    EXPECT_GE(stopped_row, 25) << "the shell's words below the BBS's screen: " << t.screen();
    t.type("fg");
    t.key("Enter");
    EXPECT_TRUE(t.wait_for("[continued: Ctrl-A ? lists the commands]")) << t.screen();
    EXPECT_EQ(wait_for_screen(t, want), "") << "drawn again whole: " << t.screen();
    send_all(bbs, "\x1b[6n");
    EXPECT_EQ(shown(caller_sends("R")), shown("\x1b[25;80R"));
    t.key("C-a");
    t.type("q");
    EXPECT_TRUE(t.wait_for("[carrier up: the call stands]")) << t.screen();
    t.type("exit");
    t.key("Enter");
}

// A hostile BBS: the clipboard asked for, the title set, mouse reporting,
// the other screen, a hidden cursor, insert mode, the keypad, a shifted-out
// character set. None of it reaches the terminal: the BBS gets only the
// cursor report it asked for, and after Ctrl-A q the terminal's modes are
// as they were, the shell's next words in its own colours. On the way the
// keys reach the BBS as a DOS terminal sends them.
TEST_F(term_screen, NothingTheBbsSendsChangesTheTerminal) {
    tmux_screen t;
    t.columns = 80;
    t.rows = 26;
    ASSERT_TRUE(t.start(dir, {"/bin/sh", "-c", std::string(HOPLINE_TERM_BINARY) + "; echo AFTER; read line"},
                        {"COLORTERM=truecolor"}));
    ASSERT_TRUE(t.wait_for("[hopline-term: Ctrl-A ? lists the commands")) << t.screen();
    const std::string modes =
        "#{cursor_flag} #{mouse_any_flag} #{alternate_on} #{insert_flag} #{keypad_flag} #{keypad_cursor_flag} "
        "#{wrap_flag} #{origin_flag} [#{pane_title}]";
    std::string before = t.pane_format(modes);
    send_all(bbs, std::string("\x1b]52;c;?\x07") + "\x1b]0;EVIL TITLE\x07" + "\x1b]2;EVIL\x1b\\" +
                      "\x1b[?1000h\x1b[?1006h\x1b[?1049h\x1b[?25l\x1b[4h\x1b=\x1b[?1h\x0e\x1b(0" + "\x1bP+q544e\x1b\\" +
                      "\x1b[2J\x1b[?25h" + "\x1b[10;1Hplain text\x1b[6n");
    EXPECT_EQ(shown(caller_sends("R")), shown("\x1b[10;11R")) << "the cursor report and nothing more";
    ASSERT_TRUE(t.wait_for("plain text")) << t.screen();
    t.key("Up");
    t.key("Left");
    t.key("Home");
    t.key("End");
    t.key("DC");
    t.key("BSpace");
    t.type("z");
    EXPECT_EQ(shown(caller_sends("z")), shown("\x1b[A\x1b[D\x1b[H\x1b[K\x7f\x08z"));
    t.key("C-a");
    t.type("q");
    ASSERT_TRUE(t.wait_for("AFTER")) << t.screen();
    EXPECT_EQ(t.pane_format(modes), before);
    std::string pane = t.screen_with_colours();
    size_t after = pane.find("AFTER");
    ASSERT_NE(after, std::string::npos);
    size_t line = pane.rfind('\n', after);
    line = line == std::string::npos ? 0 : line + 1;
    EXPECT_EQ(shown(pane.substr(line, after - line)), "") << "the shell's words in the terminal's own colours";
    std::string text = t.screen();
    EXPECT_NE(text.find("plain text\n"), std::string::npos) << "the last screen left in view: " << text;
    EXPECT_NE(text.find("[carrier up: the call stands]\nAFTER"), std::string::npos) << text;
    t.key("Enter");
    EXPECT_EQ(t.wait_for_exit(), 0) << t.screen();
}

// --passthrough: no screen of hopline-term's, the BBS's sequences go to
// the terminal (which answers the cursor report itself, as without the
// screen), but not its strings, title or modes.
TEST_F(term_screen, PassthroughKeepsStringsAndModesFromTheTerminal) {
    tmux_screen t;
    t.columns = 100;
    t.rows = 30;
    ASSERT_TRUE(t.start(dir,
                        {"/bin/sh", "-c", std::string(HOPLINE_TERM_BINARY) + " --passthrough; echo AFTER; read line"},
                        {"COLORTERM=truecolor"}));
    ASSERT_TRUE(t.wait_for("[hopline-term: Ctrl-A ? lists the commands")) << t.screen();
    const std::string modes =
        "#{cursor_flag} #{mouse_any_flag} #{alternate_on} #{insert_flag} #{keypad_flag} #{keypad_cursor_flag} "
        "[#{pane_title}]";
    std::string before = t.pane_format(modes);
    send_all(bbs, std::string("\x1b]52;c;?\x07\x1b]0;EVIL TITLE\x07\x1b[?1000h\x1b[?1049h\x1b[?25l\x1b[4h\x1b=") +
                      "\x1b[?1h\x0e\x1b(0\x1bP+q544e\x1b\\" + "\x1b[2J\x1b[5;3H\x1b[1;33mpassed\x1b[0m\x1b[6n");
    EXPECT_EQ(shown(caller_sends("R")), shown("\x1b[5;9R")) << "the terminal's own cursor report, and nothing more";
    ASSERT_TRUE(t.wait_for("  passed")) << t.screen();
    EXPECT_EQ(t.pane_format(modes), before) << "while it runs";
    t.key("C-a");
    t.type("q");
    ASSERT_TRUE(t.wait_for("AFTER")) << t.screen();
    EXPECT_EQ(t.pane_format(modes), before);
    t.key("Enter");
    EXPECT_EQ(t.wait_for_exit(), 0) << t.screen();
}

// A terminal of fewer than 24 rows shows the top of the BBS's 24 and says
// so on its last row; one narrower than 80 columns the left of them.
TEST_F(term_screen, AShortOrNarrowTerminalShowsThePartThatFits) {
    tmux_screen t;
    ASSERT_NO_FATAL_FAILURE(start_term(t, 60, 20));
    send_all(bbs, std::string("\x1b[2J") + "top row" + "\x1b[19;1Hrow 19" + "\x1b[20;1Hrow 20" +
                      "\x1b[24;1Hrow 24\x1b[1;51H0123456789abcdef");
    ASSERT_TRUE(t.wait_for("[the BBS's screen has 24 rows, this terminal 20]")) << t.screen();
    // Once the banner's moment is over, its row is the screen's again.
    std::string text = t.screen();
    for (int32_t until = platform_clock_ms() + 10000;
         text.find("[hopline-term:") != std::string::npos && platform_clock_ms() - until < 0; text = t.screen())
        usleep(50 * 1000);
    EXPECT_EQ(text.rfind("top row", 0), 0u) << text;
    EXPECT_NE(text.find("row 19\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("row 20"), std::string::npos) << text;
    EXPECT_NE(text.find("0123456789\n"), std::string::npos) << "cut at the 60th column: " << text;
    EXPECT_EQ(text.find("abcdef"), std::string::npos) << text;
    t.key("C-a");
    t.type("q");
    EXPECT_EQ(t.wait_for_exit(), 0) << t.screen();
}

// Ctrl-A v: the rows that left the top, a page at a time, while the live
// screen goes on; any other key returns to it.
TEST_F(term_screen, TheScrollbackViewPagesBackAndReturns) {
    tmux_screen t;
    ASSERT_NO_FATAL_FAILURE(start_term(t, 80, 26));
    std::string lines;
    for (int i = 1; i <= 60; i++) lines += "line " + std::to_string(i) + "\r\n";
    send_all(bbs, lines);
    ASSERT_TRUE(t.wait_for("line 60\n")) << t.screen();
    t.key("C-a");
    t.type("v");
    // 36 rows have left the top; a page back shows rows 12 to 36.
    ASSERT_TRUE(t.wait_for("[scrollback: 25 of 36 rows back")) << t.screen();
    std::string page = t.screen();
    EXPECT_EQ(page.rfind("line 12\nline 13\n", 0), 0u) << page;
    EXPECT_EQ(page.find("line 37"), std::string::npos) << page;
    t.key("PPage");
    ASSERT_TRUE(t.wait_for("[scrollback: 36 of 36 rows back")) << t.screen();
    EXPECT_EQ(t.screen().rfind("line 1\nline 2\n", 0), 0u) << t.screen();
    t.key("Down");
    ASSERT_TRUE(t.wait_for("[scrollback: 35 of 36 rows back")) << t.screen();
    send_all(bbs, "line 61\r\n");
    t.key("NPage");
    ASSERT_TRUE(t.wait_for("[scrollback: 10 of 37 rows back")) << t.screen();
    t.type("x");
    ASSERT_TRUE(t.wait_for("line 61\n")) << "the live screen went on meanwhile: " << t.screen();
    EXPECT_EQ(t.screen().find("scrollback"), std::string::npos) << t.screen();
    t.type("y");
    EXPECT_EQ(shown(caller_sends("y")), "y") << "the key that left the view is not the BBS's";
    t.key("C-a");
    t.type("q");
    EXPECT_EQ(t.wait_for_exit(), 0) << t.screen();
}

}  // namespace
