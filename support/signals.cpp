#include "support/signals.h"

namespace {
int tolerated = 0;
}  // namespace

int waits_cut_short() { return signals_so_far() > tolerated; }

int sending_cut_short() { return signals_so_far() > 0 && tolerated == 0; }

void tolerate_signals(int count) { tolerated = count; }

void reset_signals() {
    reset_signal_count();
    tolerated = 0;
}
