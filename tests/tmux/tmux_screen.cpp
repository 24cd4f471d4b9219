#include "tests/tmux/tmux_screen.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "tests/run_program.h"

namespace {

const char tmux_program[] = "/usr/bin/tmux";

std::string quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

program_result tmux(const tmux_screen& t, std::vector<std::string> words) {
    words.insert(words.begin(), {tmux_program, "-u", "-L", t.server, "-f", "/dev/null"});
    return run_program(words, t.dir.empty() ? "/" : t.dir, {"LC_ALL=C.UTF-8"});
}

}  // namespace

bool tmux_available() { return access(tmux_program, X_OK) == 0; }

bool tmux_screen::start(const std::string& in_dir, const std::vector<std::string>& argv,
                        const std::vector<std::string>& env) {
    dir = in_dir;
    server = "hopline-test-" + std::to_string(getpid()) + "-" + std::to_string(rand());
    // The shell writes the program's exit status where the test can wait
    // for it: tmux 3.3 shows no status for a program that exited 0.
    status_path = dir + "/.tmux-status-" + server;
    std::string command = "env LC_ALL=C.UTF-8 TERM=xterm";
    for (const std::string& e : env) command += " " + quoted(e);
    for (const std::string& word : argv) command += " " + quoted(word);
    command += "; echo $? >" + quoted(status_path + ".new") + " && mv " + quoted(status_path + ".new") + " " +
               quoted(status_path);
    program_result r =
        tmux(*this, {"new-session", "-d", "-s", "t", "-x", std::to_string(columns), "-y", std::to_string(rows), "-c",
                     dir, command, ";", "set-option", "-t", "t", "remain-on-exit", "on"});
    started = r.status == 0;
    return started;
}

void tmux_screen::type(const std::string& text) { tmux(*this, {"send-keys", "-t", "t", "-l", text}); }

void tmux_screen::key(const std::string& name) { tmux(*this, {"send-keys", "-t", "t", name}); }

std::string tmux_screen::screen() {
    // -J keeps the blanks a program wrote at a line's end: a drawn screen
    // writes every cell, and its blanks are no text, but on the cursor's
    // line those it has passed (a prompt's last blank) are.
    std::string cursor = tmux(*this, {"display-message", "-p", "-t", "t", "#{cursor_y} #{cursor_x}"}).out;
    int cursor_row = -1, cursor_column = 0;
    if (std::sscanf(cursor.c_str(), "%d %d", &cursor_row, &cursor_column) != 2) cursor_row = -1;
    std::string joined = tmux(*this, {"capture-pane", "-p", "-J", "-t", "t"}).out;
    std::string text;
    size_t from = 0;
    for (int row = 0; from < joined.size(); row++) {
        size_t end = joined.find('\n', from);
        if (end == std::string::npos) end = joined.size();
        size_t last = end;
        size_t keep = row == cursor_row ? from + (size_t)cursor_column : from;
        while (last > from && last > keep && joined[last - 1] == ' ') last--;
        text.append(joined, from, last - from);
        if (end < joined.size()) text.push_back('\n');
        from = end + 1;
    }
    return text;
}

std::string tmux_screen::screen_with_colours() {
    return tmux(*this, {"capture-pane", "-p", "-e", "-N", "-t", "t"}).out;
}

std::string tmux_screen::pane_format(const std::string& format) {
    std::string out = tmux(*this, {"display-message", "-p", "-t", "t", format}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

void tmux_screen::resize(int new_columns, int new_rows) {
    tmux(*this, {"resize-window", "-t", "t", "-x", std::to_string(new_columns), "-y", std::to_string(new_rows)});
    columns = new_columns;
    rows = new_rows;
}

bool tmux_screen::wait_for(const std::string& text, int ms) {
    int32_t deadline = platform_clock_ms() + ms;
    for (;;) {
        if (screen().find(text) != std::string::npos) return true;
        if (platform_clock_ms() - deadline >= 0) return false;
        usleep(50 * 1000);
    }
}

int tmux_screen::pane_pid() {
    return std::atoi(tmux(*this, {"display-message", "-p", "-t", "t", "#{pane_pid}"}).out.c_str());
}

int tmux_screen::wait_for_exit(int ms) {
    int32_t deadline = platform_clock_ms() + ms;
    for (;;) {
        std::string status = read_file(status_path);
        if (!status.empty()) return std::atoi(status.c_str());
        if (platform_clock_ms() - deadline >= 0) return -1;
        usleep(50 * 1000);
    }
}

tmux_screen::~tmux_screen() {
    if (started) tmux(*this, {"kill-server"});
    if (!status_path.empty()) unlink(status_path.c_str());
}
