#include "call/dial.h"

#include <cstdio>

#include "line/modem.h"
#include "line/port.h"
#include "support/clock.h"
#include "support/settings.h"
#include "support/signals.h"

namespace {

// The carrier test for one attempt: the time first, then the carrier, and a
// purge after every test that finds none.
int carrier_came(int32_t start) {
    int32_t deadline = clock_after(start, 1000 * (int32_t)settings.carrier_wait);
    for (;;) {
        if (elapsed_s(start) >= (int32_t)settings.carrier_wait) return 0;
        if (port_carrier()) return 1;
        if (port_lost()) return 0;
        port_purge();
        if (waits_cut_short()) return 0;
        port_idle(deadline);
    }
}

// DTR down until the carrier goes, for 30 seconds at most.
void drop_line() {
    port_dtr(0);
    mark_time();
    int32_t deadline = clock_after(clock_ms(), 30000);
    while (port_carrier() && seconds_since_mark() < 30) {
        if (waits_cut_short()) break;
        port_idle(deadline);
    }
}

}  // namespace

int dial_access(const char* access_number) {
    port_dtr(1);
    port_set_speed(settings.line_speed);
    for (int attempt = 0; attempt < 10; attempt++) {
        if (waits_cut_short()) return 0;
        if (run_options.verbosity != 0) {
            std::printf("calling %s (%d)\n", access_number, attempt);
            std::fflush(stdout);
        }
        modem_command(dial_prefix());
        modem_command(access_number);
        modem_command(dial_suffix());
        if (carrier_came(clock_ms())) return 1;
        if (waits_cut_short() || port_lost()) return 0;
        modem_out('\r');
        port_dtr(0);
        delay_cs(200);  // DTR held low for two whole seconds
        port_dtr(1);
        modem_out('\r');
    }
    return 0;
}

void hang_up() {
    if (port_carrier()) {
        drop_line();
    } else {
        modem_command("\r%5%");
        // A dial that connected just before the carriage return reached the
        // modem has a carrier now, and the call would stay up.
        if (port_carrier()) drop_line();
    }
    reset_modem();
}

void reset_modem() {
    port_dtr(1);
    port_set_speed(settings.line_speed);
    modem_command(modem_init());
}
