// The terminal session on the line once it is open: keyboard to line,
// line to screen, the escape commands, auto-ZMODEM, and the ends of the
// non-interactive use. Returns the exit status.
#pragma once
#include "line/port.h"
#include "term/term_options.h"

int run_session(port* line, const term_options* options);
