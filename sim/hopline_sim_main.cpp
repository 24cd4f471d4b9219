// hopline-sim: runs the simulated world in real time and serves it on
// loopback ports: as modem lines, each a serial port over RFC 2217, or, with
// --tcp, as the far end of the calls that modem emulators place by TCP.
//
// Every line and every call is a world of its own in a process of its own,
// so that nothing one caller does (garbage, a socket that stalls, a world
// that fails) reaches another. The first process only listens, starts the
// worlds, reaps them, serves a failed line afresh, and ends them all when
// it ends. sim/hopline_sim.h lists the program's files and what each gives.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/clock_host.h"
#include "sim/gateway/phonebook.h"
#include "sim/gateway/signon_guard.h"
#include "sim/hopline_sim.h"
#include "sim/world/sim.h"
#include "support/die.h"

volatile sig_atomic_t stop_requested = 0;

namespace {

void on_stop(int) { stop_requested = 1; }
void on_reload(int) { reload_requested = 1; }
void on_child(int) {}

// The stop signals, SIGHUP and SIGCHLD are blocked except inside the waits, so
// that none comes between a look at what they set and the wait.
sigset_t open_mask;

int64_t start_ns;
// What the clock reads at the start: 0, or for a test HOPLINE_SIM_CLOCK_START_MS
// (a run that starts where a shorter clock would have ended).
int64_t start_reading_us = 0;

void set_clock_origin() {
    start_ns = monotonic_ns();
    const char* given = std::getenv("HOPLINE_SIM_CLOCK_START_MS");
    if (given != nullptr) start_reading_us = std::strtoll(given, nullptr, 10) * 1000;
}

void catch_signals() {
    struct sigaction action = {};
    action.sa_handler = on_stop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = on_reload;
    sigaction(SIGHUP, &action, nullptr);
    action.sa_handler = on_child;
    sigaction(SIGCHLD, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGCHLD);
    sigaddset(&blocked, SIGHUP);
    sigprocmask(SIG_BLOCK, &blocked, &open_mask);
    sigdelset(&open_mask, SIGINT);
    sigdelset(&open_mask, SIGTERM);
    sigdelset(&open_mask, SIGCHLD);
    sigdelset(&open_mask, SIGHUP);
}

}  // namespace

int64_t us_since_start() { return start_reading_us + (monotonic_ns() - start_ns) / 1000; }

int wait_for(pollfd* entries, int count, int64_t timeout_us) {
    timespec t = {(time_t)(timeout_us / 1000000), (long)(timeout_us % 1000000) * 1000L};
    return ppoll(entries, (nfds_t)count, timeout_us < 0 ? nullptr : &t, &open_mask);
}

int main(int argc, char** argv) {
    die_program_name = "hopline-sim";
    set_clock_origin();
    // Wake-ups when asked, not up to 50 us later: a byte's time on the line is the world's timing.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    parse_options(argc, argv);
    if (options.print_directory) return print_directory();
    if (options.check_directory) return check_directory();
    if (options.print_ini) {
        print_settings_file();
        return 0;
    }
    if (!options.log_path.empty()) {
        FILE* log = std::fopen(options.log_path.c_str(), "a");
        if (log == nullptr) die(2, "cannot write the log %s", options.log_path.c_str());
        sim_log_to(log);
    }
    // The files are read with the signals as they came: SIGINT or SIGTERM
    // ends a start that a slow name look-up holds up. A SIGHUP meanwhile
    // asks for what is being read anyway.
    signal(SIGHUP, SIG_IGN);
    read_files();
    // Every world reports its callers' failed sign-ons here, and every
    // accept looks.
    signon_shared = signon_table_make();
    if (signon_shared == nullptr) die(2, "cannot keep the failed sign-ons: %s", std::strerror(errno));
    catch_signals();
    std::string who = options.subscribers_path.empty() ? std::string("user ") + sim_world_setup.user_id
                                                       : "subscribers from " + options.subscribers_path;
    if (phonebook_in_use()) who += "; phone book " + phonebook_files_shown();
    int status = options.tcp ? serve_calls(who) : serve_lines(who);
    sim_log(us_since_start(), "stopped");
    sim_log_flush();
    return status;
}
