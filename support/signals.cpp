#include "support/signals.h"

#include <csignal>

namespace {
volatile sig_atomic_t signals_noted = 0;
volatile sig_atomic_t first_noted = 0;
int tolerated = 0;
int answered = 0;
}  // namespace

void note_signal(int number) {
    if (first_noted == 0) first_noted = number;
    signals_noted = signals_noted + 1;
}

int first_signal() { return first_noted; }

int signal_unanswered() { return signals_noted != answered; }

void answer_signals() { answered = signals_noted; }

int waits_cut_short() { return signals_noted > tolerated; }

int sending_cut_short() { return signals_noted > 0 && tolerated == 0; }

void tolerate_signals(int count) { tolerated = count; }

void reset_signals() {
    signals_noted = 0;
    first_noted = 0;
    tolerated = 0;
    answered = 0;
}
