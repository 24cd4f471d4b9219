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
#include <time.h>

#include <cstdio>
#include <string>

#include "sim/gateway/phonebook.h"
#include "sim/hopline_sim.h"
#include "sim/world/sim.h"

volatile sig_atomic_t stop_requested = 0;

namespace {

void on_stop(int) { stop_requested = 1; }
void on_reload(int) { reload_requested = 1; }
void on_child(int) {}

// The stop signals, SIGHUP and SIGCHLD are blocked except inside the waits, so
// that none comes between a look at what they set and the wait.
sigset_t open_mask;

timespec start_time;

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

int32_t ms_since_start() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int32_t)((t.tv_sec - start_time.tv_sec) * 1000 + (t.tv_nsec - start_time.tv_nsec) / 1000000);
}

int wait_for(pollfd* entries, int count, int timeout_ms) {
    timespec t = {timeout_ms / 1000, (long)(timeout_ms % 1000) * 1000000L};
    return ppoll(entries, (nfds_t)count, timeout_ms < 0 ? nullptr : &t, &open_mask);
}

int main(int argc, char** argv) {
    clock_gettime(CLOCK_MONOTONIC, &start_time);
    parse_options(argc, argv);
    if (!options.log_path.empty()) {
        FILE* log = std::fopen(options.log_path.c_str(), "a");
        if (log == nullptr) refuse("cannot write the log %s", options.log_path.c_str());
        sim_log_to(log);
    }
    // The files are read with the signals as they came: SIGINT or SIGTERM
    // ends a start that a slow name look-up holds up. A SIGHUP meanwhile
    // asks for what is being read anyway.
    signal(SIGHUP, SIG_IGN);
    read_files();
    catch_signals();
    std::string who = options.subscribers_path.empty() ? std::string("user ") + sim_world_setup.user_id
                                                       : "subscribers from " + options.subscribers_path;
    if (phonebook_in_use()) who += "; phone book " + options.phonebook_path;
    int status = options.tcp ? serve_calls(who) : serve_lines(who);
    sim_log(ms_since_start(), "stopped");
    sim_log_flush();
    return status;
}
