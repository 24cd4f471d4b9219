#include "call/entry.h"

#include <cstdio>

#include "call/options.h"
#include "call/plan.h"
#include "call/run.h"
#include "support/fatal.h"

namespace {

const char banner[] =
    "\n"
    "                    HOPLINE v2  (91Aug28)\n"
    "           Places a modem call through a packet network's outdial service\n"
    "              and leaves the line up for the terminal program after it\n"
    "\n";

call_plan plan;

}  // namespace

int hopline_entry(int argc, char** argv) {
    std::fputs(banner, stderr);
    std::fflush(stderr);
    load_settings(argc, argv);
    compose_call_plan(&plan);
    read_time_record(&settings.now);
    if (!time_window_open(&settings.now)) {
        // From -x1 on, what the window is and how to call all the same.
        char note[96];
        std::snprintf(note, sizeof note,
                      "it is %02u:%02u here; calls go out from 22:00 to 05:59, or at any hour with -f.",
                      (unsigned)settings.now.hour, (unsigned)settings.now.minute);
        fatal_noted(run_options.verbosity > 0 ? note : nullptr, "bad time to call");
    }
    return run_call(&plan);
}
