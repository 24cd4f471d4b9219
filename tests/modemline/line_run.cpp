#include "tests/modemline/line_run.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// Each kind of run has its own files, so a run beside a line run keeps
// them apart.
void to_files(const std::string& prefix) {
    int in = open("/dev/null", O_RDONLY);
    int out = open((prefix + ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((prefix + ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
}

[[noreturn]] void exec_args(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

program_result collect(pid_t child, const std::string& prefix) {
    int raw = 0;
    waitpid(child, &raw, 0);
    program_result result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    result.out = read_file(prefix + ".stdout");
    result.err = read_file(prefix + ".stderr");
    unlink((prefix + ".stdout").c_str());
    unlink((prefix + ".stderr").c_str());
    return result;
}

}  // namespace

line_run start_line(const std::string& dir, const std::vector<std::string>& options,
                    const std::vector<std::string>& hopline_args, const std::string& program) {
    line_run run;
    run.dir = dir;
    run.log_path = dir + "/line.log";
    std::vector<std::string> argv = {MODEMLINE_BINARY,    "--log", run.log_path, "--dir", dir, "--device-into",
                                     dir + "/hopline.ini"};
    const char* driver = std::getenv("HOPLINE_TTY_DRIVER");
    if (driver != nullptr && std::find(options.begin(), options.end(), "--tiocmiwait") == options.end()) {
        argv.push_back("--tiocmiwait");
        argv.push_back(driver);
    }
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    argv.push_back(program);
    argv.insert(argv.end(), hopline_args.begin(), hopline_args.end());
    std::fflush(nullptr);
    run.supervisor = fork();
    if (run.supervisor == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        to_files(dir + "/line");
        exec_args(argv);
    }
    return run;
}

program_result finish_line(const line_run& run) { return collect(run.supervisor, run.dir + "/line"); }

std::vector<line_event> read_line_log(const std::string& path) {
    std::vector<line_event> events;
    std::istringstream lines(read_file(path));
    std::string text;
    while (std::getline(lines, text)) {
        std::istringstream fields(text);
        line_event event;
        if (!(fields >> event.ms >> event.kind)) continue;
        std::getline(fields >> std::ws, event.value);
        events.push_back(event);
    }
    return events;
}

bool wait_for_event(const line_run& run, const std::string& kind, const std::string& value, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 5) {
        std::vector<line_event> events = read_line_log(run.log_path);
        if (find_event(events, kind, value) != nullptr) return true;
        timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

const line_event* find_event(const std::vector<line_event>& events, const std::string& kind, const std::string& value,
                             size_t from) {
    for (size_t i = from; i < events.size(); i++)
        if (events[i].kind == kind && (value.empty() || events[i].value == value)) return &events[i];
    return nullptr;
}

size_t index_of(const std::vector<line_event>& events, const line_event* event) {
    return event == nullptr ? events.size() : (size_t)(event - events.data());
}

std::string line_bytes(const std::vector<line_event>& events, const std::string& kind) {
    std::string bytes;
    for (const line_event& e : events)
        if (e.kind == kind) bytes.push_back((char)std::strtol(e.value.c_str(), nullptr, 16));
    return bytes;
}

std::string last_value(const std::vector<line_event>& events, const std::string& kind) {
    std::string value;
    for (const line_event& e : events)
        if (e.kind == kind) value = e.value;
    return value;
}

std::string slave_path(const std::vector<line_event>& events) { return last_value(events, "pty"); }

pid_t program_pid(const std::vector<line_event>& events) {
    return (pid_t)std::atoi(last_value(events, "start").c_str());
}

std::string lock_path_for(const std::string& device) {
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device.substr(device.rfind('/') + 1);
    for (char& c : name)
        if (c == '/') c = '_';
    return "/var/lock/LCK.." + name;
}

bool lock_left_behind(const std::vector<line_event>& events) {
    std::string lock = lock_path_for(slave_path(events));
    if (access(lock.c_str(), F_OK) != 0) return false;
    return std::atoi(read_file(lock).c_str()) == (int)program_pid(events);
}

program_result run_program_as(uid_t uid, gid_t gid, const std::vector<std::string>& argv, const std::string& dir) {
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        to_files(dir + "/as-user");
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
        exec_args(argv);
    }
    return collect(child, dir + "/as-user");
}
