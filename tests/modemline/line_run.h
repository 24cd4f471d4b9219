// Runs the real hopline on the modemline test line and reads back what the
// line saw.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/run_program.h"

struct line_event {
    int32_t ms;
    std::string kind;   // tx, rx, dtr, carrier, break, speed, hupcl, purge, ...
    std::string value;  // the rest of the line
};

struct line_run {
    pid_t supervisor;
    std::string dir;
    std::string log_path;
};

// Starts modemline with its options around hopline and its arguments, in
// dir, whose hopline.ini gets the device line. Its output goes to files in
// dir. Another program can take hopline's place. HOPLINE_TTY_DRIVER in the
// environment (serial or enotty) picks how the line answers TIOCMIWAIT
// when the options do not, so a whole test program can run on either.
line_run start_line(const std::string& dir, const std::vector<std::string>& options,
                    const std::vector<std::string>& hopline_args, const std::string& program = HOPLINE_BINARY);
// Waits for the run to end.
program_result finish_line(const line_run& run);

std::vector<line_event> read_line_log(const std::string& path);
// Polls the log until an event of that kind (and value, when not empty)
// is in it; false when it has not come within the time given.
bool wait_for_event(const line_run& run, const std::string& kind, const std::string& value, int timeout_ms);

// The first event of that kind (and value), or nullptr.
const line_event* find_event(const std::vector<line_event>& events, const std::string& kind,
                             const std::string& value = "", size_t from = 0);
size_t index_of(const std::vector<line_event>& events, const line_event* event);
// The bytes sent by the program (tx) or to it (rx), in order.
std::string line_bytes(const std::vector<line_event>& events, const std::string& kind);
// The last value that an event kind took, or "" when it never came.
std::string last_value(const std::vector<line_event>& events, const std::string& kind);
// The pty slave path and hopline's PID from the log.
std::string slave_path(const std::vector<line_event>& events);
pid_t program_pid(const std::vector<line_event>& events);
// The UUCP lock file that hopline keeps for a /dev path.
std::string lock_path_for(const std::string& device);
// Whether the run's program left its lock on the pty behind. A lock that
// names another process is not ours: once the run has ended, a test beside
// it may have been given the same pty and locked it.
bool lock_left_behind(const std::vector<line_event>& events);

// run_program as another user (uid and gid).
program_result run_program_as(uid_t uid, gid_t gid, const std::vector<std::string>& argv, const std::string& dir);
