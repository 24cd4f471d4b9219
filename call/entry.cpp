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
    if (!time_window_open(&settings.now)) fatal("bad time to call");
    return run_call(&plan);
}
