// The signals that end a run on the host: caught from the opening of the
// port on, and let in only while the program waits.
#pragma once
#include <csignal>

const int run_signal_numbers[] = {SIGINT, SIGTERM, SIGHUP};
