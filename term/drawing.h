// The BBS's screen in the user's terminal while the session runs: the
// line's bytes read into hopline-term's own screen (term/bbs_screen.h),
// drawn (term/screen_draw.h) at most every 20 ms while bytes keep coming,
// at once after a pause; our notes and prompts on the status line; the
// scrollback view; the terminal given back at the end, the last screen left
// in view. Only when standard output is a terminal and --passthrough is off.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "term/term_options.h"

// Starts the drawing when it is to be; nonzero when it runs. `line` and
// `speed_bps` (0: not known) are for the status line.
int drawing_begin(const term_options* options, const std::string& line, long speed_bps, int32_t now);
int drawing_on();
// A descriptor that turns readable when the terminal has changed size:
// for the session's wait. -1 when drawing is off.
int drawing_wake_fd();

// The line's bytes, into the screen.
void drawing_take_line(const uint8_t* bytes, size_t count, int32_t now);
// What the screen answers the BBS (the cursor report), taken.
std::string drawing_take_reply();
// Nonzero with `when` set while an update is due: at that moment or now.
int drawing_due(int32_t* when);
// Draws what changed when the update is due (or `force`), after a change
// of size everything. Bells rung are rung with it.
void drawing_update(int32_t now, int force);

// A note of ours ("[text]"; lines split at CR LF): on the status line, or
// over the screen's last rows, for a moment.
void drawing_note(const std::string& text, int32_t now);
// The prompt being answered on the status line; empty when none.
void drawing_prompt(const std::string& line);
// A key typed: the notes of the moment give way.
void drawing_key_typed();
// The capture file for the status line, nullptr when off.
void drawing_capture(const char* path);

// The scrollback view (Ctrl-A v): begun, and its keys. Returns how many of
// the keys it took; the view ends with the key that is not its own, which
// it takes too.
void drawing_view_begin();
int drawing_viewing();
size_t drawing_view_keys(const uint8_t* keys, size_t count);

// The terminal for a moment to someone else (a stop, Ctrl-Z): the cursor
// below the screen, the colours and the cursor as they were, by a write
// that a signal's handler may make; and back, everything drawn again.
void drawing_pause();
void drawing_resume();
// Others wrote to the terminal (rz and sz say why they fail): everything
// drawn again.
void drawing_redraw();
// The end: the last screen drawn, our notes of the moment below it, the
// terminal's colours and cursor as they were. The session's last notes
// follow as lines of their own.
void drawing_end();
// What drawing_end does to the terminal, from a fatal signal's handler:
// only a prepared write.
void drawing_give_back_now();
