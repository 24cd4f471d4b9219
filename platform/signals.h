// From the opening of the port to the exit, interrupt, terminate and hang-up
// only note themselves (support/signals.h); before that they end the program.
#pragma once

void catch_run_signals();
