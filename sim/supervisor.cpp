// hopline-sim's first process: it only listens, starts a process for each
// line's world and each call's, reaps them, serves a failed line afresh,
// and ends them all when it ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/gateway/gateway.h"
#include "sim/hopline_sim.h"
#include "sim/world/sim.h"

namespace {

pid_t server_pid;

// A child for one world: it ends when the server does, however that ends.
// Returns in both, as fork does.
pid_t fork_world(const std::string& log_prefix) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != server_pid) std::_Exit(0);
    signal(SIGCHLD, SIG_DFL);
    int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing >= 0) {
        dup2(nothing, 0);
        dup2(nothing, 1);
        close(nothing);
    }
    sim_log_prefix(log_prefix.c_str());
    return 0;
}

[[noreturn]] void end_world(int status) {
    sim_log_flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

std::string how_it_ended(int status) {
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(WEXITSTATUS(status));
}

// SIGTERM to each, then SIGKILL to what is left after a while; all reaped.
void end_all(std::vector<pid_t> pids) {
    for (pid_t pid : pids) kill(pid, SIGTERM);
    int64_t deadline = us_since_start() + 3000000;
    size_t left = pids.size();
    while (left > 0) {
        int status;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            for (pid_t& p : pids)
                if (p == pid) p = -1, left--;
            continue;
        }
        if (pid < 0 && errno == ECHILD) break;
        if (us_since_start() - deadline >= 0) {
            for (pid_t p : pids)
                if (p > 0) kill(p, SIGKILL);
            for (pid_t p : pids)
                if (p > 0) waitpid(p, &status, 0);
            break;
        }
        timespec pause = {0, 10 * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

struct line_block {
    listener_block listener;
    pid_t pid = -1;
    int64_t started_us = 0;
    int64_t restart_at_us = 0;
};

std::vector<line_block> lines;

std::string line_prefix(size_t i) { return lines.size() > 1 ? "line " + std::to_string(i + 1) + ": " : ""; }

void start_line(size_t i, int64_t now) {
    pid_t pid = fork_world(line_prefix(i));
    int reason = errno;
    if (pid == 0) {
        for (size_t j = 0; j < lines.size(); j++)
            if (j != i) close(lines[j].listener.fd);
        gateway_set_caller(("line rfc2217://" + shown_address(lines[i].listener.port)).c_str());
        end_world(serve_line(lines[i].listener.fd));
    }
    if (pid < 0) {
        sim_log(now, "%scannot start its world: %s", line_prefix(i).c_str(), std::strerror(reason));
        lines[i].restart_at_us = now + 1000000;
        return;
    }
    lines[i].pid = pid;
    lines[i].started_us = now;
    sim_log(now, "%sworld in process %d", line_prefix(i).c_str(), (int)pid);
}

// Every line's world runs until the stop; one that fails is served afresh,
// at most once a second, and the others never notice.
int supervise_lines() {
    int vanished = 0;
    while (!stop_requested && !vanished) {
        int status;
        for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
            for (size_t i = 0; i < lines.size(); i++) {
                if (lines[i].pid != pid) continue;
                lines[i].pid = -1;
                if (WIFEXITED(status) && WEXITSTATUS(status) == vanished_status) {
                    vanished = 1;
                } else if (!stop_requested) {
                    int64_t now = us_since_start();
                    sim_log(now, "%sits world ended (%s); a fresh one serves the line", line_prefix(i).c_str(),
                            how_it_ended(status).c_str());
                    lines[i].restart_at_us =
                        lines[i].started_us + 1000000 - now > 0 ? lines[i].started_us + 1000000 : now;
                }
            }
        }
        if (vanished || stop_requested) break;
        if (reload_requested) {
            reload_requested = 0;
            reload_files(0);
            for (const line_block& l : lines)
                if (l.pid > 0) kill(l.pid, SIGHUP);
        }
        int64_t now = us_since_start();
        int64_t timeout = -1;
        for (size_t i = 0; i < lines.size(); i++) {
            if (lines[i].pid > 0) continue;
            int64_t wait = lines[i].restart_at_us - now;
            if (wait <= 0) {
                start_line(i, now);
            } else if (timeout < 0 || wait < timeout) {
                timeout = wait;
            }
        }
        wait_for(nullptr, 0, timeout);
    }
    std::vector<pid_t> pids;
    for (line_block& l : lines)
        if (l.pid > 0) pids.push_back(l.pid);
    end_all(pids);
    for (line_block& l : lines) close(l.listener.fd);
    return 0;
}

struct call_block {
    pid_t pid;
    int number;
};

// Every connection a call in a process of its own, up to --max-calls.
int supervise_calls(int listener) {
    std::vector<call_block> calls;
    int numbered = 0;
    int vanished = 0;
    while (!stop_requested && !vanished) {
        int status;
        for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
            for (size_t i = 0; i < calls.size(); i++) {
                if (calls[i].pid != pid) continue;
                if (WIFEXITED(status) && WEXITSTATUS(status) == vanished_status) vanished = 1;
                if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0) && !vanished)
                    sim_log(us_since_start(), "call %d: its world ended (%s)", calls[i].number,
                            how_it_ended(status).c_str());
                calls.erase(calls.begin() + (long)i);
                break;
            }
        }
        if (vanished || stop_requested) break;
        if (reload_requested) {
            reload_requested = 0;
            reload_files(0);
            for (const call_block& c : calls) kill(c.pid, SIGHUP);
        }

        std::vector<pollfd> entries;
        int64_t now = us_since_start();
        int64_t timeout = -1;
        turned_away_entries(entries, now, timeout);
        int64_t rest = listener_rest_us(now);
        if (rest > 0 && (timeout < 0 || rest < timeout)) timeout = rest;
        entries.push_back({rest > 0 ? -1 : listener, POLLIN, 0});
        if (wait_for(entries.data(), (int)entries.size(), timeout) < 0) continue;
        now = us_since_start();
        drain_turned_away(entries.data(), now);
        if (!(entries.back().revents & POLLIN)) continue;
        sockaddr_storage peer = {};
        int fd = accept_caller(listener, peer, now);
        if (fd < 0) continue;
        if ((int)calls.size() >= options.max_calls) {
            sim_log(now, "call refused: BUSY, %d calls up", options.max_calls);
            turn_away(fd, "BUSY\r\n", now);
            continue;
        }
        int number = ++numbered;
        pid_t pid = fork_world("call " + std::to_string(number) + ": ");
        int reason = errno;  // before the close below
        if (pid == 0) {
            close(listener);
            forget_turned_away();
            gateway_set_caller(("caller " + peer_name(peer)).c_str());
            end_world(serve_call(fd, peer));
        }
        close(fd);
        if (pid < 0) {
            sim_log(now, "call %d: cannot start its world: %s", number, std::strerror(reason));
            continue;
        }
        calls.push_back({pid, number});
    }
    std::vector<pid_t> pids;
    for (const call_block& c : calls) pids.push_back(c.pid);
    end_all(pids);
    forget_turned_away();
    close(listener);
    return 0;
}
}  // namespace

int serve_calls(const std::string& who) {
    server_pid = getpid();
    listener_block listener = open_listener(options.port, 64);
    std::string note;
    std::string shown;
    for (const std::string& address : reachable_addresses(listener.port, note))
        shown += (shown.empty() ? "" : " ") + address;
    if (!note.empty()) sim_log(us_since_start(), "%s", note.c_str());
    std::printf("hopline-sim listening on %s\n", shown.c_str());
    std::fflush(stdout);
    sim_log(us_since_start(), "serving plain TCP calls, up to %d at once; access %s, %s", options.max_calls,
            sim_world_setup.access_number, who.c_str());
    return supervise_calls(listener.fd);
}

int serve_lines(const std::string& who) {
    server_pid = getpid();
    for (int i = 0; i < options.lines; i++) {
        line_block line;
        line.listener = open_listener(options.port == 0 ? 0 : options.port + i, 4);
        lines.push_back(line);
    }
    // Every line on one address, then every line on the next.
    std::string note;
    std::vector<std::vector<std::string>> reachable;
    for (const line_block& line : lines) reachable.push_back(reachable_addresses(line.listener.port, note));
    std::string shown;
    for (size_t a = 0; a < reachable[0].size(); a++)
        for (const std::vector<std::string>& addresses : reachable)
            if (a < addresses.size()) shown += (shown.empty() ? "rfc2217://" : " rfc2217://") + addresses[a];
    if (!note.empty()) sim_log(us_since_start(), "%s", note.c_str());
    if (options.lines > 1) {
        sim_log(us_since_start(), "serving %d modem lines over RFC 2217; access %s, %s", options.lines,
                sim_world_setup.access_number, who.c_str());
    } else {
        sim_log(us_since_start(), "serving a modem over RFC 2217; access %s, %s", sim_world_setup.access_number,
                who.c_str());
    }
    // Every line's world is there by the time the lines are named.
    for (size_t i = 0; i < lines.size(); i++) start_line(i, us_since_start());
    std::printf("hopline-sim listening on %s\n", shown.c_str());
    std::fflush(stdout);
    return supervise_lines();
}
