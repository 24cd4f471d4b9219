// A program running beside a test: its standard output read as it comes,
// its standard error to a file or nowhere, stopped at the end.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct child_process {
    pid_t pid = -1;
    int out = -1;
    std::string seen;  // its standard output so far

    ~child_process();
};

// errors: a file for its standard error, or "" for none.
void start_child(child_process& child, const std::vector<std::string>& argv, const std::string& errors = "");
// Reads its output until the text has appeared, it ends, or the time is up.
bool wait_for_output(child_process& child, const std::string& text, int ms = 10000);
// The TCP port the child listens on, once it does; 0 when it has not
// within the time. Lets a server pick its own free port (port 0) instead of
// being handed one that something else could take before it binds.
int child_listening_port(child_process& child, int ms = 10000);
// SIGTERM and wait.
void stop_child(child_process& child);

// hopline-sim with the given options; its (first) port, or 0 when it did
// not start. lines, when given, gets every line's port in line order.
int start_simulator(child_process& child, const std::vector<std::string>& options, const std::string& log_path,
                    std::vector<int>* lines = nullptr);
// dir/hopline.ini for the test account, calling on hopline-sim's line at
// the port.
void write_ini_for_simulator(const std::string& dir, int port);
// Until the file (hopline-sim's log) holds the text; false when it has not
// within ms.
bool file_shows(const std::string& path, const std::string& text, int ms = 10000);
// Until `holds` says so, looked at every 10 ms; false when it has not within ms.
bool wait_until(const std::function<bool()>& holds, int ms);
// How often the text stands in the file.
int count_in_file(const std::string& path, const std::string& text);

// The processes the given one has started and not yet reaped, from
// /proc/PID/task/PID/children.
std::vector<pid_t> children_of(pid_t pid);
