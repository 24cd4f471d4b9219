// The tests on the virtual clock raise real signals at the run; they are
// noted as the host notes them, without the host's wait around them.
#include <csignal>

#include "platform/signals.h"

namespace {
const int run_signals[] = {SIGINT, SIGTERM, SIGHUP};
void note(int number) { note_signal(number); }
}  // namespace

void catch_run_signals() {
    struct sigaction action = {};
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    for (int number : run_signals) sigaction(number, &action, nullptr);
}
