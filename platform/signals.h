// From the opening of the port to the exit, interrupt, terminate and hang-up
// only note themselves; before that they end the program.
//
// The platform keeps the count of the signals that came; support/signals.h
// says what the count means for the call (the waits cut short, the sending
// stopped).
#pragma once

void catch_run_signals();

// Safe to call from a signal handler.
void note_signal(int number);
// The first signal noted, 0 when none, and how many have been.
int first_signal();
int signals_so_far();
// For the waits, which each end on one signal: nonzero while one has come
// that no wait has ended on yet, and the mark that one has.
int signal_unanswered();
void answer_signals();
// Back to none (tests run many programs in one process).
void reset_signal_count();
