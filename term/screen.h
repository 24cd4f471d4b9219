// The user's screen: what the terminal writes to standard output.
#pragma once
#include <cstddef>
#include <string>

// Nonzero when standard output is a terminal: hopline-term draws the
// BBS's screen there.
int screen_is_terminal();
// The terminal's size; 0 when it does not say.
int screen_size(int* rows, int* columns);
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
