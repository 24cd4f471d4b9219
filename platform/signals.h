// From the opening of the port to the exit, interrupt, terminate and hang-up
// only note themselves; before that they end the program.
//
// The platform is below support/: this header is its seam. The platform's
// handlers and waits call the notes below, which support/signals.cpp keeps
// (support/signals.h has the rest of what it tells the program), so no
// platform file includes a support header.
#pragma once

void catch_run_signals();

// Safe to call from a signal handler.
void note_signal(int number);
// For the host's waits, which each end on one signal: nonzero while one has
// come that no wait has ended on yet, and the mark that one has.
int signal_unanswered();
void answer_signals();
// Nonzero when more signals have come than the waits now tolerate.
int waits_cut_short();
