// Whether the user watches standard error on a terminal, where a line can
// be drawn and rewritten in place.
#pragma once

enum {
    terminal_none = 0,    // standard error is a pipe or a file, or cannot tell
    terminal_stderr = 1,  // standard error is a terminal
    terminal_shared = 2,  // and standard output shows on that same terminal
};

int platform_terminal();
// The width of standard error's terminal in columns, 0 when unknown.
int platform_terminal_columns();
