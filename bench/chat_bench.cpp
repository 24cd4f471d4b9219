// chat(8) beside hopline: chat's standard input and output are a pty whose
// master we bridge to hopline-sim's plain TCP mode, where the connection is
// a call that stands and the network waits for its "@". The bridge notes
// every byte with its time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "bench/bench.h"
#include "tests/net/child_process.h"
#include "tests/net/loopback.h"
#include "tests/run_program.h"

namespace {

void write_all(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        count -= (size_t)n;
    }
}

}  // namespace

chat_result chat_call(const std::vector<std::string>& script, const std::vector<std::string>& world,
                      const std::vector<std::string>& env, const std::vector<int64_t>& cpu_at_ms) {
    chat_result result;
    std::string dir = make_temp_dir();
    child_process sim;
    std::vector<std::string> options = {"--tcp"};
    options.insert(options.end(), world.begin(), world.end());
    int port = start_simulator(sim, options, dir + "/sim.log");
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (port == 0 || master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::fprintf(stderr, "hopline-bench: no simulator or pty for chat\n");
        remove_tree(dir);
        return result;
    }
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    int call = connect_to_loopback(port);

    std::vector<std::string> argv = {chat_program};
    argv.insert(argv.end(), script.begin(), script.end());
    std::string err_path = dir + "/chat.stderr";
    call_trace& trace = result.trace;
    std::fflush(nullptr);
    trace.spawn_us = now_us();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(slave, 0);
        dup2(slave, 1);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(slave);
    int ended = pid_fd(pid);
    process_watch watch;
    watch.pid = pid;
    for (int64_t ms : cpu_at_ms) watch_at(watch, trace.spawn_us + ms * 1000);

    int master_open = 1, call_open = call >= 0;
    while (trace.exit_us == 0) {
        watch_tick(watch);
        pollfd fds[3] = {
            {master_open ? master : -1, POLLIN, 0}, {call_open ? call : -1, POLLIN, 0}, {ended, POLLIN, 0}};
        int timeout = watch_wait_ms(watch);
        if (timeout > 20) timeout = 20;
        if (poll(fds, 3, timeout) < 0 && errno != EINTR) break;
        char chunk[4096];
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = read(master, chunk, sizeof chunk);
            if (n > 0) {
                int64_t t = now_us();
                for (ssize_t i = 0; i < n; i++) trace.events.push_back({t, "tx", (uint8_t)chunk[i]});
                if (call_open) write_all(call, chunk, (size_t)n);
            } else if (n == 0 || errno != EAGAIN) {
                master_open = 0;
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = recv(call, chunk, sizeof chunk, 0);
            if (n > 0) {
                // Noted before the write: chat may answer before it returns.
                int64_t t = now_us();
                for (ssize_t i = 0; i < n; i++) trace.events.push_back({t, "rx", (uint8_t)chunk[i]});
                write_all(master, chunk, (size_t)n);
            } else {
                call_open = 0;
            }
        }
        if (fds[2].revents & POLLIN) {
            trace.exit_us = now_us();
            trace.status = reap(pid);
        }
    }
    trace.peak_rss_kb = watch.peak_rss_kb;
    trace.peak_private_kb = watch.peak_private_kb;
    for (size_t i = 0; i < watch.cpu_ns.size(); i++) {
        result.cpu_ns.push_back(watch.cpu_ns[i]);
        result.cpu_at_us.push_back(watch.cpu_read_us[i] < 0 ? -1 : watch.cpu_read_us[i] - trace.spawn_us);
    }
    close(ended);
    close(master);
    if (call >= 0) close(call);
    stop_child(sim);
    remove_tree(dir);
    return result;
}
