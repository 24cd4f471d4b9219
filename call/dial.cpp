// The local modem's own commands. The dial: the prefix, the access number
// and the suffix, then the carrier waited for (the modem's words purged
// meanwhile), up to ten attempts with DTR dropped between them; a carrier
// already up, or up before the dial could be answered, is a call someone
// left standing and is hung up first. The hang-up drops DTR until the
// carrier goes, or sends the modem its escape when there is none; the reset
// gives the modem its init string.
#include "call/dial.h"

#include "line/modem.h"
#include "line/port.h"
#include "support/clock.h"
#include "support/report.h"
#include "support/settings.h"
#include "support/signals.h"

dial_record last_dial;

namespace {

// The carrier test for one attempt: the time first, then the carrier, and a
// purge after every test that finds none. A carrier at the first test,
// just as the dial's carriage return went out, cannot be the modem's answer
// to it: -1.
int carrier_came(port* line, int32_t start) {
    int32_t deadline = clock_after(start, 1000 * (int32_t)settings.carrier_wait);
    for (int first = 1;; first = 0) {
        if (elapsed_s(start) >= (int32_t)settings.carrier_wait) return 0;
        if (port_carrier(line)) return first ? -1 : 1;
        if (port_lost(line)) return 0;
        port_purge(line);
        if (waits_cut_short()) return 0;
        port_idle(line, progress_deadline(deadline));
    }
}

int dial_ends(dial_ending why) {
    last_dial.ending = why;
    return why == dial_carrier;
}

// DTR down until the carrier goes, for 30 seconds at most.
void drop_line(port* line) {
    port_dtr(line, 0);
    mark_time();
    int32_t start = clock_ms();
    int32_t deadline = clock_after(start, 30000);
    progress_wait(start, " s", "hanging up, ");
    while (port_carrier(line) && seconds_since_mark() < 30) {
        if (waits_cut_short()) break;
        port_idle(line, progress_deadline(deadline));
    }
    progress_end();
}

const char* const standing_call_seen[2] = {"carrier already up before dialing",
                                           "carrier up before the dial could be answered"};

// A carrier up before this run's dial could have been answered is a call
// someone left standing (a terminal program that kept DTR up): whatever
// answers there is not the network, and takes what is sent for it, the
// password too. It is hung up as the hang-up does before anything more goes
// out. 1 once it has gone (DTR still down); otherwise 0 with the ending,
// and DTR raised again when the call stays.
int standing_call_gone(port* line, int dialled) {
    if (run_options.verbosity != 0) report_line("%s: hanging up first...", standing_call_seen[dialled]);
    drop_line(line);
    if (waits_cut_short()) {
        last_dial.ending = dial_cut_short;
        return 0;
    }
    if (!port_carrier(line)) return 1;
    port_dtr(line, 1);
    last_dial.ending = dial_call_stays;
    return 0;
}

}  // namespace

const char* standing_call_text() { return standing_call_seen[last_dial.attempts != 0]; }

int dial_access(port* line, const char* access_number) {
    last_dial = dial_record{0, dial_no_carrier};
    if (port_carrier(line) && !standing_call_gone(line, 0)) return 0;
    port_dtr(line, 1);
    port_set_speed(line, settings.line_speed);
    for (int attempt = 0; attempt < 10; attempt++) {
        if (waits_cut_short()) return dial_ends(dial_cut_short);
        last_dial.attempts = attempt + 1;
        if (run_options.verbosity != 0) echo_printf("calling %s (%d)\n", access_number, attempt);
        modem_command(line, dial_prefix());
        modem_command(line, access_number);
        modem_command(line, dial_suffix());
        int32_t start = clock_ms();
        progress_wait(start, " s", "attempt %d of 10, carrier wait ", attempt + 1);
        int came = carrier_came(line, start);
        progress_end();
        if (came < 0) {
            if (!standing_call_gone(line, 1)) return 0;
            port_dtr(line, 1);
            continue;
        }
        if (came) return dial_ends(dial_carrier);
        if (waits_cut_short()) return dial_ends(dial_cut_short);
        if (port_lost(line)) return dial_ends(dial_line_lost);
        modem_out(line, '\r');
        port_dtr(line, 0);
        delay_cs(200);  // DTR held low for two whole seconds
        port_dtr(line, 1);
        modem_out(line, '\r');
    }
    return dial_ends(dial_no_carrier);
}

void hang_up(port* line) {
    if (port_carrier(line)) {
        drop_line(line);
    } else {
        modem_command(line, "\r%5%");
        // A dial that connected just before the carriage return reached the
        // modem has a carrier now, and the call would stay up.
        if (port_carrier(line)) drop_line(line);
    }
    reset_modem(line);
}

void reset_modem(port* line) {
    port_dtr(line, 1);
    port_set_speed(line, settings.line_speed);
    modem_command(line, modem_init());
}
