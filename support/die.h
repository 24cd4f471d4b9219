// The one way a program ends on a failure it names: its name, ": ", the
// message and the end of the line on standard error, what standard output
// holds written out first; then the status. hopline, hopline-sim and
// hopline-term all end this way.
#pragma once
#include <cstdarg>

// Who the lines say they come from. "hopline" unless the program sets its own.
extern const char* die_program_name;

[[noreturn]] void die(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The line alone, ended by `end`, the program going on: the body of die,
// of hopline's fatal (its messages end in ".\n") and of its report lines.
void write_program_line(const char* format, va_list args, const char* end) __attribute__((format(printf, 1, 0)));
