#include "call/dial.h"
#include "call/plan.h"
#include "call/step.h"
#include "line/port.h"
#include "platform/signals.h"
#include "support/fatal.h"
#include "support/settings.h"
#include "support/signals.h"

namespace {

int run_network_steps(const call_plan* plan) {
    return run_step("@\r", "@", 5, 10) && run_step(plan->connect_text, "CONN", 8, run_options.connect_tries) &&
           run_step("ATZ I", "OK", 5, 5) && run_step("\x05", "*", 5, 5) &&
           run_step(plan->dial_text, "WER TO", 20, run_options.dial_tries);
}

}  // namespace

int run_call(const call_plan* plan) {
    catch_run_signals();
    int opened = port_open(settings.port_index);
    // A signal while the port was being opened ends the program before
    // anything reaches the line; the port is given back unlocked.
    if (first_signal() != 0) {
        if (opened) port_close();
        return 128 + first_signal();
    }
    if (!opened) fatal("Cannot init COM%d%s", settings.port_index + 1, port_failure());
    int status;
    if (!dial_access(settings.access_number)) {
        status = status_no_carrier;
    } else {
        if (run_network_steps(plan)) run_options.stage = 0;
        status = run_options.stage;
    }
    int signal_number = first_signal();
    if (signal_number != 0) {
        // A second signal cuts the hang-up's own waits short.
        tolerate_signals(1);
        hang_up();
        status = 128 + signal_number;
    } else if (status != 0 && status != status_no_carrier) {
        hang_up();
    }
    port_close();
    return status;
}
