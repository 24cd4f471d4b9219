#include "tests/net/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

long long monotonic_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

void start_child(child_process& child, const std::vector<std::string>& argv, const std::string& errors) {
    int ends[2];
    if (pipe(ends) != 0) return;
    child.pid = fork();
    if (child.pid == 0) {
        dup2(ends[1], 1);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        int err = errors.empty() ? null : open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (!std::getenv("HOPLINE_TEST_VERBOSE")) dup2(err, 2);
        close(ends[0]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(ends[1]);
    child.out = ends[0];
}

bool wait_for_output(child_process& child, const std::string& text, int ms) {
    long long deadline = monotonic_ms() + ms;
    while (child.seen.find(text) == std::string::npos) {
        long long left = deadline - monotonic_ms();
        if (left <= 0 || child.out < 0) return false;
        pollfd entry = {child.out, POLLIN, 0};
        if (poll(&entry, 1, (int)left) <= 0) continue;
        char chunk[512];
        ssize_t n = read(child.out, chunk, sizeof chunk);
        if (n <= 0) return child.seen.find(text) != std::string::npos;
        child.seen.append(chunk, (size_t)n);
    }
    return true;
}

void stop_child(child_process& child) {
    if (child.pid > 0) {
        kill(child.pid, SIGTERM);
        waitpid(child.pid, nullptr, 0);
    }
    if (child.out >= 0) close(child.out);
    child.pid = -1;
    child.out = -1;
}

child_process::~child_process() { stop_child(*this); }

int start_simulator(child_process& child, const std::vector<std::string>& options, const std::string& log_path) {
    std::vector<std::string> argv = {HOPLINE_SIM_BINARY, "--log", log_path};
    argv.insert(argv.end(), options.begin(), options.end());
    start_child(child, argv);
    if (!wait_for_output(child, "\n")) return 0;
    size_t colon = child.seen.rfind(':', child.seen.find('\n'));
    if (child.seen.rfind("hopline-sim listening on ", 0) != 0 || colon == std::string::npos) return 0;
    return std::atoi(child.seen.c_str() + colon + 1);
}
