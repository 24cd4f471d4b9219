// The user's keyboard: standard input in raw mode while the terminal
// runs, given back as it was on every way out.
#pragma once
#include <cstddef>

// Raw mode when standard input is a terminal; the old mode comes back at
// exit, at keyboard_restore, and before a fatal signal ends the program.
void keyboard_begin();
void keyboard_restore();
// Nonzero when standard input is a terminal.
int keyboard_is_terminal();
// Reads what has been typed, without waiting: the count, 0 for nothing,
// -1 once standard input has ended.
int keyboard_read(unsigned char* bytes, size_t capacity);
// Waits up to `ms` for a key (or a signal), for a prompt that holds the
// line meanwhile.
void keyboard_wait(int ms);
// Nonzero once after the program was stopped (SIGTSTP, SIGSTOP) and
// continued: the terminal is raw again, and the screen is to be drawn anew.
int keyboard_resumed();
// The descriptor to wait on for keys, -1 once standard input has ended.
int keyboard_fd();
