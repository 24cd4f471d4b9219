// The host tty's side of the benchmark: the real binary (or the wait probe)
// on the modemline test line, whose log gives every byte, modem line change
// and carrier test with its time in microseconds.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "bench/bench.h"
#include "tests/modemline/line_run.h"
#include "tests/run_program.h"

namespace {

// "<us> <kind> <value>": bytes in hex, line states and PIDs in decimal.
std::vector<wire_event> read_us_log(const std::string& path, int64_t* start_us, int64_t* exit_us, call_trace* used) {
    std::vector<wire_event> events;
    std::istringstream lines(read_file(path));
    std::string text;
    while (std::getline(lines, text)) {
        std::istringstream fields(text);
        long long us;
        std::string kind, value;
        if (!(fields >> us >> kind)) continue;
        fields >> value;
        int number = (kind == "tx" || kind == "rx") ? (int)std::strtol(value.c_str(), nullptr, 16)
                                                    : (int)std::strtol(value.c_str(), nullptr, 10);
        if (kind == "start") *start_us = us;
        if (kind == "exit") *exit_us = us;
        if (kind == "rusage") {
            // user us, system us, maxrss kB, voluntary, involuntary switches
            long long user = 0, system = 0, maxrss = 0, voluntary = 0, involuntary = 0;
            std::istringstream all(text);
            all >> us >> kind >> user >> system >> maxrss >> voluntary >> involuntary;
            used->cpu_us = (long)(user + system);
            used->maxrss_kb = (long)maxrss;
            used->switches = (long)(voluntary + involuntary);
            continue;
        }
        events.push_back({us, kind, number});
    }
    return events;
}

pid_t program_pid_in(const std::string& log_path) {
    std::istringstream lines(read_file(log_path));
    std::string text;
    while (std::getline(lines, text)) {
        std::istringstream fields(text);
        long long us;
        std::string kind;
        int pid;
        if (fields >> us >> kind >> pid && kind == "start") return pid;
    }
    return -1;
}

}  // namespace

call_result tty_call(const call_setup& setup) {
    call_result result;
    std::string dir = make_temp_dir();
    write_file(dir + "/hopline.ini", setup.ini);
    std::vector<std::string> options = {"--log-us", "1", "--log-checks", "1", "--tiocmiwait", setup.driver};
    options.insert(options.end(), setup.line_options.begin(), setup.line_options.end());
    for (const std::string& assignment : setup.world) {
        options.push_back("--set");
        options.push_back(assignment);
    }
    if (setup.signal_at_ms >= 0) {
        options.push_back("--signal");
        options.push_back("15@" + std::to_string(setup.signal_at_ms));
    }
    // modemline hands its environment on to the program.
    for (const std::string& entry : setup.env) putenv(const_cast<char*>(entry.c_str()));
    std::vector<std::string> command = setup.program;
    if (command.empty()) {
        command = {hopline_program};
        command.insert(command.end(), setup.args.begin(), setup.args.end());
    }
    std::string watched = real_path(command[0]);
    command.insert(command.begin(), setup.wrapper.begin(), setup.wrapper.end());
    int64_t spawned = now_us();
    line_run run = start_line(dir, options, std::vector<std::string>(command.begin() + 1, command.end()), command[0]);
    for (const std::string& entry : setup.env) unsetenv(entry.substr(0, entry.find('=')).c_str());

    int ended = pid_fd(run.supervisor);
    process_watch watch;
    watch.program = setup.wrapper.empty() ? watched : "";
    for (int64_t ms : setup.cpu_at_ms) watch_at(watch, spawned + ms * 1000);
    for (;;) {
        if (watch.pid <= 0) watch.pid = program_pid_in(run.log_path);
        watch_tick(watch);
        pollfd wait = {ended, POLLIN, 0};
        int timeout = watch_wait_ms(watch);
        if (timeout > 20 || watch.pid <= 0) timeout = watch.pid <= 0 ? 2 : 20;
        if (poll(&wait, 1, timeout) > 0) break;
    }
    close(ended);
    program_result ran = finish_line(run);
    call_trace& trace = result.trace;
    trace.events = read_us_log(run.log_path, &trace.spawn_us, &trace.exit_us, &trace);
    trace.status = ran.status;
    trace.peak_rss_kb = watch.peak_rss_kb;
    trace.peak_private_kb = watch.peak_private_kb;
    trace.peak_dirty_kb = watch.peak_dirty_kb;
    for (size_t i = 0; i < watch.cpu_ns.size(); i++) {
        result.cpu_ns.push_back(watch.cpu_ns[i]);
        result.switches.push_back(watch.switches[i]);
        result.cpu_at_us.push_back(watch.cpu_read_us[i] < 0 ? -1 : watch.cpu_read_us[i] - spawned);
    }
    remove_tree(dir);
    return result;
}

void tty_probe(const std::string& kind, int count, const std::string& driver, const std::string& path) {
    std::string dir = make_temp_dir();
    write_file(dir + "/hopline.ini", "userid guest\npassword secret\naccess 5551234\ndialprefix ATDT\n");
    std::string out = dir + "/samples";
    line_run run = start_line(dir,
                              {"--tiocmiwait", driver, "--set", "carrier_delay_ms=100", "--set", "byte_pacing=0",
                               "--set", "carrier_stays_on_hangup=1", "--set", "no_answer_ms=600000"},
                              {kind, out, std::to_string(count)}, probe_program);
    program_result ran = finish_line(run);
    if (ran.status != 0) std::fprintf(stderr, "hopline-bench: the probe on the tty failed: %s", ran.err.c_str());
    probe_figures(out, path);
    remove_tree(dir);
}
