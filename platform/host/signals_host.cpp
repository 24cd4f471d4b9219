#include <csignal>

#include "platform/signals.h"
#include "support/signals.h"

namespace {

void on_signal(int number) { note_signal(number); }

}  // namespace

void catch_run_signals() {
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a wait in poll or sleep wakes at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}
