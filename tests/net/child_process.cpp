#include "tests/net/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/host/clock_host.h"
#include "tests/run_program.h"

namespace {

long long monotonic_ms() { return monotonic_ns() / 1000000; }

// The inodes of the sockets the process holds open.
std::set<unsigned long> socket_inodes(pid_t pid) {
    std::set<unsigned long> inodes;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) return inodes;
    while (dirent* entry = readdir(listing)) {
        char target[64];
        ssize_t n = readlink((dir + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
    }
    closedir(listing);
    return inodes;
}

// A listening port in /proc/net/tcp or tcp6 whose socket is one of these.
int listening_port(const char* table, const std::set<unsigned long>& inodes) {
    FILE* f = std::fopen(table, "r");
    if (f == nullptr) return 0;
    char line[512];
    int port = 0;
    while (port == 0 && std::fgets(line, sizeof line, f)) {
        char local[64];
        unsigned state = 0;
        unsigned long inode = 0;
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
        if (std::sscanf(line, " %*s %63s %*s %x %*s %*s %*s %*s %*s %lu", local, &state, &inode) != 3) continue;
        const char* colon = std::strrchr(local, ':');
        if (state == 0x0A && colon != nullptr && inodes.count(inode)) port = (int)std::strtol(colon + 1, nullptr, 16);
    }
    std::fclose(f);
    return port;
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

int child_listening_port(child_process& child, int ms) {
    for (long long deadline = monotonic_ms() + ms; child.pid > 0 && monotonic_ms() < deadline; usleep(10000)) {
        std::set<unsigned long> inodes = socket_inodes(child.pid);
        int port = listening_port("/proc/net/tcp", inodes);
        if (port == 0) port = listening_port("/proc/net/tcp6", inodes);
        if (port != 0) return port;
    }
    return 0;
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

int start_simulator(child_process& child, const std::vector<std::string>& options, const std::string& log_path,
                    std::vector<int>* lines) {
    std::vector<std::string> argv = {HOPLINE_SIM_BINARY, "--log", log_path};
    argv.insert(argv.end(), options.begin(), options.end());
    start_child(child, argv);
    if (!wait_for_output(child, "\n")) return 0;
    // "hopline-sim listening on rfc2217://127.0.0.1:P1 rfc2217://127.0.0.1:P2 ...",
    // or a single ADDRESS:PORT for plain TCP.
    const std::string said = "hopline-sim listening on ";
    if (child.seen.rfind(said, 0) != 0) return 0;
    std::string first = child.seen.substr(said.size(), child.seen.find('\n') - said.size());
    std::vector<int> ports;
    for (size_t at = 0; at < first.size();) {
        size_t end = first.find(' ', at);
        if (end == std::string::npos) end = first.size();
        size_t colon = first.rfind(':', end - 1);
        if (colon == std::string::npos || colon < at) return 0;
        ports.push_back(std::atoi(first.c_str() + colon + 1));
        at = end + 1;
    }
    if (ports.empty()) return 0;
    if (lines != nullptr) *lines = ports;
    return ports[0];
}

void write_ini_for_simulator(const std::string& dir, int port) {
    write_file(dir + "/hopline.ini",
               "userid guest\npassword secret\naccess 5551234\ndialprefix ATDT\n"
               "device rfc2217://127.0.0.1:" +
                   std::to_string(port) + "\n");
}

bool file_shows(const std::string& path, const std::string& text, int ms) {
    return wait_until([&] { return read_file(path).find(text) != std::string::npos; }, ms);
}

bool wait_until(const std::function<bool()>& holds, int ms) {
    long long deadline = monotonic_ms() + ms;
    while (!holds()) {
        if (monotonic_ms() >= deadline) return false;
        usleep(10 * 1000);
    }
    return true;
}

int count_in_file(const std::string& path, const std::string& text) {
    std::string contents = read_file(path);
    int count = 0;
    for (size_t at = contents.find(text); at != std::string::npos; at = contents.find(text, at + text.size())) count++;
    return count;
}

std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> all;
    std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    std::string list;
    if (FILE* file = std::fopen(path.c_str(), "r")) {
        for (int c; (c = std::fgetc(file)) != EOF;) list += (char)c;
        std::fclose(file);
    }
    for (size_t at = 0; at < list.size();) {
        size_t end = list.find(' ', at);
        if (end == std::string::npos) end = list.size();
        pid_t child = (pid_t)std::atoi(list.c_str() + at);
        if (child > 0) all.push_back(child);
        at = end + 1;
    }
    return all;
}
