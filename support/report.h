// What the user sees of the call besides the banner: the echo on standard
// output, the program's own lines on standard error, and, on a terminal,
// one progress line rewritten in place while the call waits.
#pragma once
#include <cstdarg>
#include <cstdint>

// As the call begins: the progress line is shown when -x is not 0 and
// standard error is a terminal, and never otherwise.
void progress_start();

// The echo on standard output. Each erases the progress line first.
void echo_char(int c);
void echo_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A newline on standard output when the echo left the cursor mid-line.
void echo_end_line();

// The program name, ": " and the text as one line on standard error.
void report_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The wait now under way. Its progress line is the text, the whole seconds
// since `since`, and `unit`; it is first drawn a second into the wait.
void progress_wait(int32_t since, const char* unit, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The seconds count again from here (a character came).
void progress_since(int32_t since);
// On each pass of a wait loop, before it idles until `deadline`: draws the
// line when its seconds have changed, and gives the moment to idle until,
// which is the deadline itself whenever the line is not shown.
int32_t progress_deadline(int32_t deadline);
// The wait is over: its line is erased.
void progress_end();

// Back to the start of a program (tests run many in one process).
void reset_report();
