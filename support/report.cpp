#include "support/report.h"

#include <cstdarg>
#include <cstdio>

#include "platform/terminal.h"
#include "support/clock.h"
#include "support/die.h"
#include "support/settings.h"

namespace {

struct report_block {
    int echo_mid_line;
    int progress_on;
    int terminal_shared;  // standard output shows on the progress line's terminal
    int waiting;
    char what[64];
    const char* unit;
    int32_t since;
    int drawn;  // characters of the line on the screen, 0 when none
    int32_t drawn_seconds;
};

report_block report;

void put_err(int c, int count) {
    for (int i = 0; i < count; i++) std::fputc(c, stderr);
}

void erase_progress() {
    if (report.drawn == 0) return;
    std::fputc('\r', stderr);
    put_err(' ', report.drawn);
    std::fputc('\r', stderr);
    std::fflush(stderr);
    report.drawn = 0;
}

void end_echo_line() {
    if (!report.echo_mid_line) return;
    std::fputc('\n', stdout);
    std::fflush(stdout);
    report.echo_mid_line = 0;
}

void draw_progress(int32_t seconds) {
    // Drawn over an echo left mid-line, the line would overwrite it.
    if (report.terminal_shared) end_echo_line();
    char text[96];
    int length = std::snprintf(text, sizeof text, "%s%d%s", report.what, (int)seconds, report.unit);
    if (length < 0) return;
    if (length >= (int)sizeof text) length = (int)sizeof text - 1;
    // A line that wraps cannot be drawn over: it is cut to the width, less
    // the last column, where some terminals wrap at once.
    int columns = platform_terminal_columns();
    if (columns > 1 && length > columns - 1) length = columns - 1;
    text[length] = 0;
    std::fputc('\r', stderr);
    std::fputs(text, stderr);
    // Blanks over the rest of a longer line, and the cursor back after the text.
    if (length < report.drawn) {
        put_err(' ', report.drawn - length);
        put_err('\b', report.drawn - length);
    }
    std::fflush(stderr);
    report.drawn = length;
    report.drawn_seconds = seconds;
}

void echo_text(const char* text) {
    if (*text == 0) return;
    erase_progress();
    std::fputs(text, stdout);
    std::fflush(stdout);
    while (text[1] != 0) text++;
    report.echo_mid_line = *text != '\n';
}

}  // namespace

void progress_start() {
    int terminal = run_options.verbosity != 0 ? platform_terminal() : terminal_none;
    report.progress_on = terminal != terminal_none;
    report.terminal_shared = terminal == terminal_shared;
}

void echo_char(int c) {
    char text[2] = {(char)c, 0};
    if (c == 0) {
        // A zero byte is echoed too, and leaves the cursor where it was.
        erase_progress();
        std::fputc(0, stdout);
        std::fflush(stdout);
        report.echo_mid_line = 1;
        return;
    }
    echo_text(text);
}

void echo_printf(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    echo_text(text);
}

void echo_end_line() {
    erase_progress();
    end_echo_line();
}

void report_line(const char* format, ...) {
    erase_progress();
    if (report.terminal_shared) end_echo_line();
    va_list args;
    va_start(args, format);
    write_program_line(format, args, "\n");
    va_end(args);
}

void progress_wait(int32_t since, const char* unit, const char* format, ...) {
    if (!report.progress_on) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(report.what, sizeof report.what, format, args);
    va_end(args);
    report.unit = unit;
    report.since = since;
    report.waiting = 1;
    // A line on the screen already tells of this wait at once.
    if (report.drawn != 0) draw_progress(elapsed_s(since));
}

void progress_since(int32_t since) { report.since = since; }

int32_t progress_deadline(int32_t deadline) {
    if (!report.progress_on || !report.waiting) return deadline;
    int32_t seconds = elapsed_s(report.since);
    if (report.drawn != 0 ? seconds != report.drawn_seconds : seconds >= 1) draw_progress(seconds);
    int32_t next_second = clock_after(report.since, 1000 * (seconds + 1));
    return (int32_t)((uint32_t)next_second - (uint32_t)deadline) < 0 ? next_second : deadline;
}

void progress_end() {
    erase_progress();
    report.waiting = 0;
}

void reset_report() { report = report_block{}; }
