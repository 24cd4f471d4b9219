// The signals that end a run (interrupt, terminate, hang-up). A handler only
// notes them; the waits look here and end early, so the run can hang up and
// close the port before the program exits.
#pragma once
// The count itself (note_signal, first_signal, the waits' answers) is the
// platform's.
#include "platform/signals.h"

// Nonzero when more signals have come than the waits now tolerate.
int waits_cut_short();
// Nonzero from a signal until the hang-up begins: texts stop going out, so
// nothing reaches the line unpaced. The hang-up's own texts are sent whole.
int sending_cut_short();
// While hanging up after a signal, the waits go on until a further one comes.
void tolerate_signals(int count);
void reset_signals();
