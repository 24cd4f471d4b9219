#pragma once

// Writes "hopline: ", the message and ".\n" to standard error and ends the
// program with status 2.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// As fatal, then `note` as a line of its own ("hopline: ", the note, "\n"),
// when it is not null: what the user may do about it.
[[noreturn]] void fatal_noted(const char* note, const char* format, ...) __attribute__((format(printf, 2, 3)));
