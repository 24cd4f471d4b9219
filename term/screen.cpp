/*
 * Writes to standard output and remembers whether the last byte ended a line, so that a note can
 * start on a fresh one. Notes and progress go to the drawing instead while it is on, because
 * direct output would upset its copy of the screen.
 */
#include "term/screen.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"
#include "term/drawing.h"

namespace {

int at_line_start = 1;  // the screen's last byte ended a line

}  // namespace

int screen_is_terminal() { return isatty(1); }

int screen_size(int* rows, int* columns) {
    winsize size = {};
    if (ioctl(1, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return 0;
    *rows = size.ws_row;
    *columns = size.ws_col;
    return 1;
}

void screen_write(const char* bytes, size_t count) {
    // The next line reads the last byte, so an empty write must leave first.
    if (count == 0) return;
    at_line_start = bytes[count - 1] == '\n';
    while (count > 0) {
        ssize_t n = write(1, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // Wait up to 100 ms for room, then try again; nothing is skipped.
            pollfd room = {1, POLLOUT, 0};
            poll(&room, 1, 100);
            continue;
        }
        if (n <= 0) return;  // the screen is gone; the line goes on
        bytes += n;
        count -= (size_t)n;
    }
}

void screen_write(const std::string& text) { screen_write(text.data(), text.size()); }

void screen_note(const std::string& text) {
    if (drawing_on()) {
        drawing_note(text, platform_clock_ms());
        return;
    }
    // A note after "abc" goes out as "\r\n[text]\r\n".
    std::string line = at_line_start ? "" : "\r\n";
    line += "[" + text + "]\r\n";
    screen_write(line);
}

void screen_progress(const std::string& text) {
    if (drawing_on())
        drawing_prompt(text);
    else
        screen_write("\r" + text);
}

void screen_progress_end() {
    if (drawing_on())
        drawing_prompt("");
    else
        screen_write("\r\n");
}
