// The benchmark's shared pieces: what a line carried, with its times; the
// figures a measurement produces; watching a process's CPU and memory.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

int64_t now_us();                                // CLOCK_MONOTONIC
std::string real_path(const std::string& path);  // as /proc/PID/exe names it

// One thing on the line, as the far end saw it.
struct wire_event {
    int64_t us;        // on the clock of whoever recorded it
    std::string kind;  // tx (program to far end), rx, carrier, dtr, break, check, ...
    int value;         // the byte, or 0/1
};

// The far end's view of a whole call, from any line: the modemline log, the
// RFC 2217 relay or chat's pty.
struct call_trace {
    std::vector<wire_event> events;
    int64_t spawn_us = 0;  // when the program was started, on the same clock
    int64_t exit_us = 0;   // when it was seen to end
    int status = -1;
    long peak_rss_kb = 0;
    long peak_private_kb = 0;  // of that, the pages no other process shares
    long peak_dirty_kb = 0;    // of those, the ones it wrote (Private_Dirty)
    // From wait4 on the program: CPU (user + system), context switches
    // (voluntary + involuntary), maxrss; -1 when not had.
    long cpu_us = -1, switches = -1, maxrss_kb = -1;
};

// ---- figures ----
//
// Each job writes lines "<measure> <path> <value>..." to its own file; the
// main program reads them all back. path is tty, net, chat or -.
struct figure {
    std::string measure;
    std::string path;
    std::vector<double> values;
    std::string text;  // a note instead of values
};

void figures_open(const std::string& file);
// A figure with no values is noted as recorded nothing, and the job fails.
void figure_out(const std::string& measure, const std::string& path, const std::vector<double>& values);
int figures_missing();  // how many figures so far recorded nothing
void note_out(const std::string& measure, const std::string& path, const std::string& text);
std::vector<figure> figures_read(const std::string& file);
// The wait probe's samples ("sample <wait> <late> <length>") as figures
// late:<wait> and length:<wait>.
void probe_figures(const std::string& file, const std::string& path);

// ---- what the far end saw ----

// The byte that completes each expected text, in order, in what was
// received, and the program's first byte after it.
struct reaction {
    int64_t match_us;
    int64_t answer_us;  // -1 when nothing followed
};
std::vector<reaction> reactions_to(const std::vector<wire_event>& events, const std::vector<std::string>& expected);
// Gaps between the program's paced bytes (µs): those within -20 % and
// +40 % of the pause.
std::vector<double> pacing_gaps(const std::vector<wire_event>& events, int64_t pause_us);
// Lengths of the breaks (µs).
std::vector<double> break_lengths(const std::vector<wire_event>& events);
const wire_event* first_event(const std::vector<wire_event>& events, const std::string& kind, int value,
                              int64_t from_us);

// ---- processes ----

// Started with its standard input from /dev/null and its output to files in
// dir; extra environment entries "NAME=value".
pid_t spawn(const std::vector<std::string>& argv, const std::string& dir, const std::vector<std::string>& env = {});
int pid_fd(pid_t pid);
int reap(pid_t pid);                              // the exit status, 128 + signal
int reap_counting(pid_t pid, call_trace& trace);  // the same, and the trace's wait4 figures

// Samples a process's CPU time and peak memory from /proc while it runs.
struct process_watch {
    pid_t pid = -1;
    // Memory is read only while the process runs this program (not the
    // shell or loader before its exec); empty: whatever it runs.
    std::string program;
    long peak_rss_kb = 0, peak_private_kb = 0, peak_dirty_kb = 0;
    int64_t next_rss_us = 0;
    // CPU time (ns) and context switches, over all its threads, read at
    // these moments (µs on now_us()); -1 while not read.
    std::vector<int64_t> cpu_at_us;
    std::vector<int64_t> cpu_ns;
    std::vector<int64_t> switches;
    std::vector<int64_t> cpu_read_us;
};
void watch_at(process_watch& w, int64_t at_us);  // asks for one CPU reading
void watch_tick(process_watch& w);               // call often (every 20 ms or so)
// How long until watch_tick is next due, for a poll timeout.
int watch_wait_ms(const process_watch& w);
int64_t cpu_time_ns(pid_t pid);   // of all its threads; -1 when gone
int64_t switch_count(pid_t pid);  // every time one of its threads went to sleep or was put off the processor

// ---- the paths ----

struct call_setup {
    std::vector<std::string> world;  // the simulator's options
    std::vector<std::string> args;   // hopline's arguments
    std::vector<std::string> env;    // for hopline
    std::vector<int64_t> cpu_at_ms;  // CPU readings, ms after the start
    int32_t signal_at_ms = -1;       // SIGTERM to hopline then
    std::string ini = "userid guest\npassword secret\naccess 5551234\ndialprefix ATDT\n";
    std::string driver = "serial";          // tty: TIOCMIWAIT answered (serial) or refused (enotty)
    std::vector<std::string> program;       // tty: run in place of hopline and its arguments
    std::vector<std::string> line_options;  // tty: more modemline options
    std::vector<std::string> wrapper;       // tty: runs the program under this (strace)
};
struct call_result {
    call_trace trace;
    std::vector<int64_t> cpu_ns;     // at cpu_at_ms
    std::vector<int64_t> switches;   // at cpu_at_ms
    std::vector<int64_t> cpu_at_us;  // when each was read, µs after the start
};

// hopline (or setup.program) on the modemline test line (tty) or through
// RFC 2217 to hopline-sim (net); the world options are hopline-sim's for
// net and modemline --set assignments for tty.
call_result tty_call(const call_setup& setup);
call_result net_call(const call_setup& setup);
// The in-process probe of the waits (hopline-wait-probe KIND ... COUNT) on
// either line, or on none; its samples are written as figures.
void tty_probe(const std::string& kind, int count, const std::string& driver, const std::string& path);
void net_probe(const std::string& kind, int count);
void delay_probe(int hundredths, int count);

// chat on the modemline test line, its standard input and output the
// line (set raw at 2400 bps, HUPCL off, DTR up as a serial port's open
// leaves it, all before chat is started, which modemline execs itself): a
// setup for tty_call.
call_setup chat_setup(const std::vector<std::string>& script, const std::vector<std::string>& world);

// Where the programs are.
extern std::string hopline_program, sim_program, modemline_program, probe_program, count_library, chat_program;
