#include <csignal>

#include "platform/host/run_signals_host.h"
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
    for (int number : run_signal_numbers) sigaction(number, &action, nullptr);
}
