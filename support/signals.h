// The signals that end a run (interrupt, terminate, hang-up). A handler only
// notes them; the waits look here and end early, so the run can hang up and
// close the port before the program exits.
#pragma once

// Safe to call from a signal handler.
void note_signal(int number);
// The first signal noted, 0 when none.
int first_signal();
// How many have been noted.
int signals_so_far();
// For the host's waits, which each end on one signal: nonzero while one has
// come that no wait has ended on yet, and the mark that one has.
int signal_unanswered();
void answer_signals();
// Nonzero when more signals have come than the waits now tolerate.
int waits_cut_short();
// Nonzero from a signal until the hang-up begins: texts stop going out, so
// nothing reaches the line unpaced. The hang-up's own texts are sent whole.
int sending_cut_short();
// While hanging up after a signal, the waits go on until a further one comes.
void tolerate_signals(int count);
void reset_signals();
