// The user's keyboard and screen: standard input in raw mode while the
// terminal runs, given back as it was on every way out.
#pragma once
#include <cstddef>
#include <string>

// Raw mode when standard input is a terminal; the old mode comes back at
// exit, at keyboard_restore, and before a fatal signal ends the program.
void keyboard_begin();
void keyboard_restore();
// Nonzero when standard input is a terminal.
int keyboard_is_terminal();
// Reads what has been typed, without waiting: the count, 0 for nothing,
// -1 once standard input has ended.
int keyboard_read(unsigned char* bytes, size_t capacity);

// Writes to the screen (standard output) in full.
void screen_write(const char* bytes, size_t count);
void screen_write(const std::string& text);
// A note of ours on a line of its own: "[text]"; on the status line while
// the BBS's screen is drawn.
void screen_note(const std::string& text);
// A line of ours that changes in place (a transfer's progress, a prompt
// being answered), and its end.
void screen_progress(const std::string& text);
void screen_progress_end();
