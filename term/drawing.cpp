/*
 * Keeps a model of the BBS's screen and paints it into the user's terminal with the notes, the
 * prompt and the status line. Incoming bytes only change the model and mark it changed;
 * drawing_due tells the session when to call drawing_update, which composes a whole frame and
 * writes what draw_update makes of it. Everything shares the one global block, and d.on is nonzero
 * only between drawing_begin and drawing_end, so calls that check it return at once outside that
 * span. Signal handlers enter here too: they set flags or write bytes prepared earlier, and leave
 * the real work to the next update.
 */
#include "term/drawing.h"

#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "support/clock.h"
#include "term/bbs_screen.h"
#include "term/keys.h"
#include "term/screen.h"
#include "term/screen_draw.h"

namespace {

// Counted from the latest note: a new one restarts the time for those still up.
const int32_t note_ms = 5000;
const size_t notes_most = 12;

// One per process, and global because signal handlers must reach it without an argument.
struct drawing_block {
    int on;
    // Set from the stop signal's handler, hence the type; while it is set nothing is due and no
    // update draws.
    volatile sig_atomic_t paused;
    bbs_screen screen;
    draw_state state;
    draw_frame frame;
    status_fields fields;
    int rows, columns;  // the terminal's
    int32_t started;
    int32_t last_draw;
    int32_t last_byte;
    int changed;  // the screen changed since the last update
    int bells;
    std::vector<std::string> notes;
    int32_t notes_until;
    std::string prompt;
    // `back` is how many rows the view has gone up into the scrollback, 0 for the live screen.
    int viewing, back;
    int shown_minutes;  // what the status line says
    int wake_read, wake_write;
    char give_back[64];  // for a fatal signal's handler
    size_t give_back_length;
};

drawing_block d;

// Raised by the SIGWINCH handler and by drawing_resume, and lowered in take_resize.
volatile sig_atomic_t resized;

// The flag alone could be missed if the signal came just before the session started to wait; the
// byte in the pipe makes that wait end at once.
void on_resize(int) {
    resized = 1;
    if (d.wake_write >= 0) {
        char byte = 1;
        ssize_t n = write(d.wake_write, &byte, 1);  // a full pipe wakes the wait already
        (void)n;
    }
}

// From one reading of the clock to a later one, across its wrap.
int32_t elapsed_between(int32_t from, int32_t to) { return (int32_t)((uint32_t)to - (uint32_t)from); }

// An unnamed codeset, or the plain ASCII one that the C locale reports, counts as UTF-8; a named
// one such as ISO-8859-1 does not.
int terminal_is_utf8() {
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || codeset[0] == 0 || std::strcmp(codeset, "ANSI_X3.4-1968") == 0) return 1;
    return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0;
}

void read_size() {
    int rows, columns;
    if (screen_size(&rows, &columns)) {
        d.rows = std::min(rows, 500);
        d.columns = std::min(columns, 1000);
    } else {
        d.rows = bbs_rows_most;
        d.columns = bbs_columns;
    }
}

// The BBS's screen has one of two heights whatever the terminal's, so a very small terminal has
// fewer rows than the screen; callers must allow for that.
int screen_rows_for(int terminal_rows) { return terminal_rows >= bbs_rows_most ? bbs_rows_most : bbs_rows_least; }

// The cursor on the BBS's last row shown, the colours and the cursor as
// they were, and a new line: the session's last words go below the screen.
void prepare_give_back() {
    // The escape sequence counts rows from 1. A 24-row screen in a 30-row terminal gives 24; in a
    // 24-row terminal it gives 23, so that the new line still has a row to go to.
    int last = d.screen.rows < d.rows ? d.screen.rows : d.rows - 1;
    if (last < 1) last = 1;
    int n = std::snprintf(d.give_back, sizeof d.give_back, "\x1b[%dH\x1b[0m\x1b[?25h\r\n", last);
    // Length 0 means there is nothing usable prepared, and drawing_give_back_now then writes
    // nothing.
    d.give_back_length = n > 0 && (size_t)n < sizeof d.give_back ? (size_t)n : 0;
}

// The flag goes down before the size is read, so a second change during this work raises it again
// and is not lost. The prepared bytes depend on both heights and must be made anew last.
void take_resize() {
    if (!resized) return;
    resized = 0;
    char bytes[16];
    // Emptied until the non-blocking read fails; a byte left here would keep the descriptor
    // readable and the session's wait would never rest.
    while (read(d.wake_read, bytes, sizeof bytes) > 0) {
    }
    read_size();
    bbs_screen_set_rows(&d.screen, screen_rows_for(d.rows));
    draw_forget(&d.state);
    prepare_give_back();
}

int minutes_on_line(int32_t now) { return (int)(elapsed_between(d.started, now) / 60000); }

// Builds the frame from the model without writing anything. With `with_notes` zero the status
// text, notes and prompt are all left out, as drawing_end needs.
void compose(int32_t now, int with_notes) {
    frame_source source{};
    source.count = d.screen.rows;
    source.ice = d.screen.ice;
    for (int r = 0; r < d.screen.rows; r++) {
        // With `back` 3, rows 0 to 2 come from the scrollback as its rows 3, 2 and 1, and row 3 is
        // the grid's row 0.
        int at = r - d.back;
        source.rows[r] = at >= 0 ? &d.screen.grid[at] : bbs_screen_scrolled_row(&d.screen, -at);
    }
    source.cursor_row = d.screen.row;
    source.cursor_column = d.screen.column;
    source.cursor_shown = d.screen.cursor_shown && !d.viewing;
    d.fields.seconds_on_line = elapsed_between(d.started, now) / 1000;
    std::vector<std::string> notes;
    if (with_notes) {
        notes = d.notes;
        if (d.viewing) {
            char said[160];
            std::snprintf(said, sizeof said,
                          "[scrollback: %d of %d rows back; PgUp, PgDn and the arrows move, any other key goes back]",
                          d.back, d.screen.scrolled);
            notes.push_back(said);
        }
        if (!d.prompt.empty()) notes.push_back(d.prompt);
    }
    frame_compose(&d.frame, source, d.rows, d.columns, with_notes ? status_text(d.fields) : std::string(), notes);
    if (!d.prompt.empty() && with_notes) {
        // The cursor where the answer is typed.
        d.frame.cursor_row = d.screen.rows < d.rows ? d.screen.rows : d.rows - 1;
        d.frame.cursor_column = std::min((int)d.prompt.size(), d.columns - 1);
        d.frame.cursor_shown = 1;
    }
    // Kept so that drawing_due can tell when the status line's figure is next out of date.
    d.shown_minutes = minutes_on_line(now);
}

void draw(int32_t now, int with_notes) {
    compose(now, with_notes);
    std::string out;
    // However many bells came since the last update, one is rung: three in a burst sound once.
    if (d.bells > 0) out.push_back('\a');
    d.bells = 0;
    draw_update(&d.state, d.frame, out);
    screen_write(out);
    d.last_draw = now;
    d.changed = 0;
}

}  // namespace

int drawing_begin(const term_options* options, const std::string& line, long speed_bps, int32_t now) {
    d.on = 0;
    // Descriptor 0 is standard input, so a zeroed block would name the wrong one; -1 stands for no
    // pipe, also when pipe2 fails.
    d.wake_read = d.wake_write = -1;
    if (options->passthrough || !screen_is_terminal()) return 0;
    read_size();
    bbs_screen_reset(&d.screen, screen_rows_for(d.rows), options->charset);
    // A negative option leaves the choice of colours to the environment.
    draw_colours colours = options->colours >= 0
                               ? (draw_colours)options->colours
                               : colours_of_environment(std::getenv("COLORTERM"), std::getenv("TERM"));
    draw_begin(&d.state, colours, terminal_is_utf8(), options->charset == charset_raw);
    d.fields = status_fields{line, speed_bps, 0, nullptr, options->escape};
    d.started = d.last_byte = now;
    d.last_draw = clock_after(now, -update_every_ms);
    d.notes.clear();
    d.prompt.clear();
    d.viewing = d.back = 0;
    d.paused = 0;
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
        d.wake_read = ends[0];
        d.wake_write = ends[1];
    }
    struct sigaction action = {};
    action.sa_handler = on_resize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
    // Must come before d.on is set, since from then on a fatal signal's handler may write these
    // bytes.
    prepare_give_back();
    d.on = 1;
    // What the terminal showed goes up into its own scrollback, not away.
    std::string room(d.rows > 0 ? (size_t)d.rows : 0, '\n');
    screen_write("\r" + room);
    draw(now, 1);
    return 1;
}

int drawing_on() { return d.on; }

int drawing_wake_fd() { return d.on ? d.wake_read : -1; }

void drawing_take_line(const uint8_t* bytes, size_t count, int32_t now) {
    if (!d.on || count == 0) return;
    bbs_screen_feed(&d.screen, bytes, count);
    d.bells += d.screen.bells;
    d.screen.bells = 0;
    d.changed = 1;
    d.last_byte = now;
}

// The swap leaves the screen's reply empty, so the same answer is not sent twice.
std::string drawing_take_reply() {
    std::string reply;
    if (!d.on) return reply;
    reply.swap(d.screen.reply);
    return reply;
}

// Takes the earliest of the moments at which something must change. Comparisons go through
// elapsed_between, as plain ones would fail when the clock wraps.
int drawing_due(int32_t* when) {
    if (!d.on || d.paused) return 0;
    if (resized) {
        *when = platform_clock_ms();
        return 1;
    }
    // The status line's minutes, and the notes' moment, come round too.
    int32_t due = clock_after(d.started, (d.shown_minutes + 1) * 60000);
    // Notes do not run out while a prompt is up, so their end counts only without one.
    if (!d.notes.empty() && d.prompt.empty() && elapsed_between(due, d.notes_until) < 0) due = d.notes_until;
    if (d.changed) {
        int32_t next = update_due(d.last_draw, d.last_byte);
        if (elapsed_between(due, next) < 0) due = next;
    }
    *when = due;
    return 1;
}

// A change of size forces the draw, since the terminal's contents can no longer be relied on.
// Expired notes are dropped before composing, so this same draw removes them.
void drawing_update(int32_t now, int force) {
    if (!d.on || d.paused) return;
    if (resized) {
        take_resize();
        force = 1;
    }
    int32_t when = now;
    if (!force && drawing_due(&when) && elapsed_between(now, when) > 0) return;
    if (!d.notes.empty() && d.prompt.empty() && elapsed_between(d.notes_until, now) >= 0) d.notes.clear();
    draw(now, 1);
}

// The brackets go round the whole note, not each line: "a", CR LF, "b" becomes "[a" and "b]".
void drawing_note(const std::string& text, int32_t now) {
    if (!d.on) return;
    std::vector<std::string> lines;
    size_t from = 0;
    for (;;) {
        size_t end = text.find("\r\n", from);
        lines.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos) break;
        from = end + 2;
    }
    lines.front() = "[" + lines.front();
    lines.back() += "]";
    for (const std::string& line : lines) d.notes.push_back(line);
    // Over the limit the oldest lines go first.
    if (d.notes.size() > notes_most) d.notes.erase(d.notes.begin(), d.notes.end() - (long)notes_most);
    d.notes_until = clock_after(now, note_ms);
    drawing_update(now, 1);
}

void drawing_prompt(const std::string& line) {
    if (!d.on) return;
    d.prompt = line;
    drawing_update(platform_clock_ms(), 1);
}

// While a prompt is up the keys are its answer, so the notes stay.
void drawing_key_typed() {
    if (!d.on || d.notes.empty() || !d.prompt.empty()) return;
    d.notes.clear();
    drawing_update(platform_clock_ms(), 1);
}

void drawing_capture(const char* path) {
    if (!d.on) return;
    d.fields.capture = path;
    drawing_update(platform_clock_ms(), 1);
}

void drawing_view_begin() {
    if (!d.on) return;
    if (d.screen.scrolled == 0) {
        drawing_note("nothing has scrolled off the screen yet", platform_clock_ms());
        return;
    }
    d.notes.clear();
    d.viewing = 1;
    // Opens the view already moved, as if Page Up had been pressed once from the live screen.
    d.back = view_move(0, view_page_up, d.screen.rows, d.screen.scrolled);
    drawing_update(platform_clock_ms(), 1);
}

int drawing_viewing() { return d.on && d.viewing; }

// Stops at the key that ends the view and leaves the rest to the caller: for Page Up (4 bytes),
// "x", "y" it returns 5, and "y" is still to be handled.
size_t drawing_view_keys(const uint8_t* keys, size_t count) {
    size_t taken = 0;
    while (taken < count && d.viewing) {
        key_event key = key_next(keys + taken, count - taken);
        if (key.kind == key_incomplete) return count;  // the rest of a cut sequence is lost with it
        view_key move = key.kind == key_page_up     ? view_page_up
                        : key.kind == key_page_down ? view_page_down
                        : key.kind == key_up        ? view_line_up
                        : key.kind == key_down      ? view_line_down
                                                    : view_other;
        taken += key.length;
        int back = view_move(d.back, move, d.screen.rows, d.screen.scrolled);
        if (back < 0) {
            d.viewing = 0;
            d.back = 0;
        } else {
            d.back = back;
        }
    }
    drawing_update(platform_clock_ms(), 1);
    return taken;
}

// Nothing here formats or allocates, because a handler may have interrupted code doing just that;
// the bytes were prepared beforehand.
void drawing_pause() {
    if (!d.on || d.paused) return;
    d.paused = 1;
    ssize_t n = write(1, d.give_back, d.give_back_length);  // a stop's handler calls it
    (void)n;
}

void drawing_resume() {
    if (!d.on || !d.paused) return;
    d.paused = 0;
    resized = 1;  // it may have changed meanwhile
    draw_forget(&d.state);
    drawing_update(platform_clock_ms(), 1);
}

void drawing_redraw() {
    if (!d.on) return;
    draw_forget(&d.state);
    drawing_update(platform_clock_ms(), 1);
}

// A pending resize is taken first, so the last frame and the prepared bytes fit the terminal. The
// view and prompt are cleared to leave the live screen in sight, and the notes are written as
// ordinary lines after the cursor has gone below it.
void drawing_end() {
    if (!d.on) return;
    int32_t now = platform_clock_ms();
    if (resized) take_resize();
    d.paused = 0;
    d.viewing = d.back = 0;
    d.prompt.clear();
    draw(now, 0);
    std::string out(d.give_back, d.give_back_length);
    for (const std::string& note : d.notes) out += note + "\r\n";
    screen_write(out);
    d.on = 0;
    // The handler goes before the pipe is closed, so it cannot write to a descriptor that is no
    // longer ours.
    signal(SIGWINCH, SIG_DFL);
    if (d.wake_read >= 0) close(d.wake_read);
    if (d.wake_write >= 0) close(d.wake_write);
    d.wake_read = d.wake_write = -1;
}

void drawing_give_back_now() {
    if (!d.on || d.give_back_length == 0) return;
    // Cleared before the write, so a second call, such as the one at exit, does not move the
    // cursor again.
    d.on = 0;
    ssize_t n = write(1, d.give_back, d.give_back_length);
    (void)n;
}
