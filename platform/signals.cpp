// The count of the run's signals, which the handlers (host) and the break
// check (MS-DOS) add to and the waits answer. What the count means for the
// call is support/signals.cpp's.
#include "platform/signals.h"

#include <csignal>

namespace {
volatile sig_atomic_t signals_noted = 0;
volatile sig_atomic_t first_noted = 0;
int answered = 0;
}  // namespace

void note_signal(int number) {
    if (first_noted == 0) first_noted = number;
    signals_noted = signals_noted + 1;
}

int first_signal() { return first_noted; }

int signals_so_far() { return signals_noted; }

int signal_unanswered() { return signals_noted != answered; }

void answer_signals() { answered = signals_noted; }

void reset_signal_count() {
    signals_noted = 0;
    first_noted = 0;
    answered = 0;
}
