// The keyboard as a script of keys with their times, the screen as a text
// (term/keyboard.h and term/screen.h).
#include <climits>
#include <cstring>
#include <deque>

#include "platform/clock.h"
#include "term/keyboard.h"
#include "term/screen.h"
#include "tests/virtual/virtual_clock.h"
#include "tests/virtual/virtual_keyboard.h"

namespace {

struct typed_keys {
    int32_t at_ms;
    std::string keys;
};

struct virtual_keyboard_block {
    std::deque<typed_keys> script;
    int32_t end_ms = INT32_MAX;
    int32_t resume_ms = INT32_MAX;
    int terminal = 1;
    int at_line_start = 1;
    std::string screen;
};

virtual_keyboard_block board;

int32_t next_key_ms() { return board.script.empty() ? board.end_ms : board.script.front().at_ms; }

// The next moment the keyboard has news: a key, its end, or the return
// from a stop.
int32_t keyboard_news_ms() { return next_key_ms() < board.resume_ms ? next_key_ms() : board.resume_ms; }

}  // namespace

void virtual_keyboard_reset() {
    board = virtual_keyboard_block{};
    virtual_wake_source(keyboard_news_ms);
}

void virtual_keyboard_type(int32_t at_ms, const std::string& keys) {
    if (!board.script.empty() && board.script.back().at_ms > at_ms) at_ms = board.script.back().at_ms;
    board.script.push_back({at_ms, keys});
}

void virtual_keyboard_end_at(int32_t at_ms) { board.end_ms = at_ms; }
void virtual_keyboard_set_terminal(int terminal) { board.terminal = terminal; }
void virtual_keyboard_resume_at(int32_t at_ms) { board.resume_ms = at_ms; }
const std::string& virtual_screen() { return board.screen; }

void keyboard_begin() {}
void keyboard_restore() {}
int keyboard_is_terminal() { return board.terminal; }

int keyboard_read(unsigned char* bytes, size_t capacity) {
    int32_t now = platform_clock_ms();
    size_t count = 0;
    while (count < capacity && !board.script.empty() && board.script.front().at_ms <= now) {
        std::string& keys = board.script.front().keys;
        size_t n = keys.size() < capacity - count ? keys.size() : capacity - count;
        std::memcpy(bytes + count, keys.data(), n);
        count += n;
        keys.erase(0, n);
        if (keys.empty()) board.script.pop_front();
    }
    if (count > 0) return (int)count;
    return board.script.empty() && now >= board.end_ms ? -1 : 0;
}

void keyboard_wait(int ms) {
    int32_t until = platform_clock_ms() + ms;
    int32_t key = next_key_ms();
    virtual_clock_advance_to(key < until ? key : until);
}

// No real descriptor: a wait that names this one ends for the keys
// through the wake source.
int keyboard_fd() { return virtual_wake_fd; }

int keyboard_resumed() {
    if (platform_clock_ms() < board.resume_ms) return 0;
    board.resume_ms = INT32_MAX;
    return 1;
}

// The virtual screen is a text, not a terminal: the session writes the
// line's bytes there as it does to a file, and draws no screen.
int screen_is_terminal() { return 0; }
int screen_size(int*, int*) { return 0; }

void screen_write(const char* bytes, size_t count) {
    if (count == 0) return;
    board.at_line_start = bytes[count - 1] == '\n';
    board.screen.append(bytes, count);
}

void screen_write(const std::string& text) { screen_write(text.data(), text.size()); }

void screen_note(const std::string& text) {
    std::string line = board.at_line_start ? "" : "\r\n";
    line += "[" + text + "]\r\n";
    screen_write(line);
}

void screen_progress(const std::string& text) { screen_write("\r" + text); }
void screen_progress_end() { screen_write("\r\n"); }
