#include "call/run.h"

#include <csignal>
#include <cstring>

#include "call/dial.h"
#include "call/step.h"
#include "line/port.h"
#include "platform/signals.h"
#include "support/fatal.h"
#include "support/report.h"
#include "support/settings.h"
#include "support/signals.h"

namespace {

int run_network_steps(port* line, const call_plan* plan) {
    return run_step(line, "@\r", "@", 5, 10) &&
           run_step(line, plan->connect_text, "CONN", 8, run_options.connect_tries) &&
           run_step(line, "ATZ I", "OK", 5, 5) && run_step(line, "\x05", "*", 5, 5) &&
           run_step(line, plan->dial_text, "WER TO", 20, run_options.dial_tries);
}

// Who answers each step, and the option that gives its tries.
const char* const answered_by[6] = {
    "", "the network", "the network", "the outdial modem", "the outdial modem", "the remote system"};
const char tries_option[6] = {0, 0, 'r', 0, 0, 'l'};

const char* signal_name(int number) {
    switch (number) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
#ifdef SIGHUP
        case SIGHUP: return "SIGHUP";
#endif
        default: return "a signal";
    }
}

// What a modem says when a dial or a command fails.
int is_modem_result(const char* text) {
    static const char* const results[] = {"BUSY", "NO CARRIER", "NO ANSWER", "NO DIALTONE", "NO DIAL TONE", "ERROR"};
    for (const char* result : results)
        if (std::strcmp(text, result) == 0) return 1;
    return 0;
}

// The far end's last answer, when it says more than "no answer": 0 when
// there is nothing to name.
int report_answer(int step, const step_record& s) {
    const char* tries = s.tries_made == 1 ? "try" : "tries";
    if (s.answer[0] == 0) return 0;
    if (step == 5 && std::strcmp(s.answer, "BUSY") == 0) {
        report_line("step %d: the remote number was BUSY (%d %s).", step, s.tries_made, tries);
    } else if (step >= 3 && step <= 5 && is_modem_result(s.answer)) {
        report_line("step %d: %s from the outdial modem (%d %s).", step, s.answer, s.tries_made, tries);
    } else if (step == 2) {
        report_line("step %d: the network said %s (%d %s).", step, s.answer, s.tries_made, tries);
    } else {
        return 0;
    }
    return 1;
}

void report_failed_step(int step) {
    const step_record& s = last_step;
    int known = step >= 1 && step <= 5;
    const char* who = known ? answered_by[step] : "the far end";
    char option = known ? tries_option[step] : 0;
    if (s.ending == step_silent && report_answer(step, s)) return;
    switch (s.ending) {
        case step_untried:
            if (option != 0) {
                report_line("step %d: not tried (-%c%d).", step, option, s.tries);
            } else {
                report_line("step %d: not tried.", step);
            }
            break;
        case step_carrier_lost:
            report_line("step %d: carrier lost while waiting for %s from %s.", step, s.expect, who);
            break;
        case step_no_carrier:
            report_line("step %d: carrier lost before try %d of %d.", step, s.tries_made + 1, s.tries);
            break;
        default:
            report_line("step %d: no %s from %s after %d %s.", step, s.expect, who, s.tries_made,
                        s.tries_made == 1 ? "try" : "tries");
            break;
    }
}

// The one line that ends every failed run from -x1 on.
void report_outcome(int status, int signal_number, int hung_up) {
    if (status == 0 || run_options.verbosity == 0) return;
    if (signal_number != 0) {
        if (!hung_up) {
            report_line("ended by %s before dialing.", signal_name(signal_number));
        } else if (waits_cut_short()) {
            report_line("ended by %s; hang-up cut short by a second signal.", signal_name(signal_number));
        } else {
            report_line("ended by %s; call hung up.", signal_name(signal_number));
        }
    } else if (status == status_no_carrier) {
        if (last_dial.ending == dial_call_stays) {
            report_line("%s and still up 30 s after dropping DTR; nothing %ssent.", standing_call_text(),
                        last_dial.attempts != 0 ? "more " : "");
        } else if (last_dial.ending == dial_line_lost) {
            report_line("line lost while dialing the access number (attempt %d of 10).", last_dial.attempts);
        } else {
            report_line("no carrier from the access number after 10 attempts.");
        }
    } else {
        report_failed_step(status);
    }
}

void announce_hang_up() {
    if (run_options.verbosity != 0) report_line("hanging up...");
}

}  // namespace

int run_call(const call_plan* plan) {
    catch_run_signals();
    progress_start();
    // The speed is the dial's to set, once it knows no call stands.
    port_options options = {settings.device, settings.port_index, -1, 0, 1};
    char reason[256];
    const char* note = "";
    port* line = port_open(options, reason, sizeof reason, &note);
    // A signal while the port was being opened ends the program before
    // anything reaches the line; the port is given back unlocked.
    if (first_signal() != 0) {
        if (line != nullptr) port_close(line);
        report_outcome(128 + first_signal(), first_signal(), 0);
        return 128 + first_signal();
    }
    if (line == nullptr)
        fatal_noted(run_options.verbosity > 0 && note[0] != 0 ? note : nullptr, "Cannot init COM%d%s",
                    settings.port_index + 1, reason);
    int status;
    if (!dial_access(line, settings.access_number)) {
        status = status_no_carrier;
    } else {
        if (run_network_steps(line, plan)) run_options.stage = 0;
        status = run_options.stage;
    }
    int signal_number = first_signal();
    if (signal_number != 0) {
        // A second signal cuts the hang-up's own waits short.
        tolerate_signals(1);
        announce_hang_up();
        hang_up(line);
        status = 128 + signal_number;
    } else if (status != 0 && status != status_no_carrier) {
        announce_hang_up();
        hang_up(line);
    }
    port_close(line);
    echo_end_line();
    report_outcome(status, signal_number, 1);
    return status;
}
