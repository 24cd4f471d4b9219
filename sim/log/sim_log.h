// hopline-sim's log: what the line carries, with the time, on standard
// error or in a file. The program, its gateway and the fuzz server write it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// What the line carries, with the time, to the log (stderr or a file).
// Times are the clock's microseconds; the log shows milliseconds.
void sim_log_to(FILE* log);
// The log file opened again for appending, in place of the one before
// (which logrotate may have moved away): 0, the one before kept, when it
// cannot be opened.
int sim_log_reopen(const char* path);
// Put before every line from here on: which line or call the world is.
void sim_log_prefix(const char* prefix);
void sim_log(int64_t now_us, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Bytes on the line, gathered into lines of text: who is "dte" (the
// client's side) or "net" (the world's side).
void sim_log_bytes(int64_t now_us, const char* who, const uint8_t* bytes, size_t count);
void sim_log_flush();
