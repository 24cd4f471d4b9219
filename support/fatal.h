#pragma once

// Writes "hopline: ", the message and ".\n" to standard error and ends the
// program with status 2.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
