#include "platform/host/wait_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/host/clock_host.h"
#include "platform/signals.h"
#include "platform/socket_wait.h"

namespace {

// The signals that end a run: caught from the opening of the port on.
const int run_signal_numbers[] = {SIGINT, SIGTERM, SIGHUP};

// The handler notes the signal wherever the program is, so a loop that never
// waits (a line streaming without a pause) still sees it, and writes a byte
// to a pipe that every wait watches: one that comes between a wait's look at
// the count and its ppoll still ends that wait. No mask changes, so nothing
// per wait beyond the ppoll itself.
struct signal_wake {
    int read_fd, write_fd;  // the pipe; -1 until the signals are caught
};

signal_wake wake = {-1, -1};

void on_signal(int number) {
    note_signal(number);
    if (wake.write_fd >= 0) {
        char byte = 1;
        ssize_t written = write(wake.write_fd, &byte, 1);  // a full pipe wakes the waits already
        (void)written;
    }
}

// Empties the pipe: the signals it stood for are noted already.
void drain_wake_pipe() {
    char bytes[16];
    while (read(wake.read_fd, bytes, sizeof bytes) > 0) {
    }
}

// The largest set of descriptors a wait is given, besides the pipe.
const int most_fds = 7;

// The kernel lets a poll end late by a thousandth of its timeout (a fifth
// of a percent when niced), at least the timer slack of 50 us, so 60 ms on
// a minute's wait. A wait longer than this ends early by that much and
// waits out the rest, whose lateness is the timer slack; a shorter one
// gets no more than the slack in one piece.
const int64_t exact_ns = 50 * 1000000, exact_niced_ns = 10 * 1000000;
int64_t piece_limit_ns = exact_niced_ns;

int one_piece(pollfd* fds, int count, const timespec* wait) {
    if (signal_unanswered()) {
        answer_signals();
        return -1;
    }
    int ready;
    if (wake.read_fd >= 0 && count <= most_fds) {
        pollfd all[most_fds + 1];
        for (int i = 0; i < count; i++) all[i] = fds[i];
        all[count] = pollfd{wake.read_fd, POLLIN, 0};
        ready = ppoll(all, (nfds_t)count + 1, wait, nullptr);
        for (int i = 0; i < count; i++) fds[i].revents = all[i].revents;
        if (ready > 0 && all[count].revents != 0) {
            drain_wake_pipe();
            ready = -1;  // as if the signal had broken the wait
        }
    } else {
        ready = ppoll(fds, (nfds_t)count, wait, nullptr);
    }
    answer_signals();
    return ready;
}

}  // namespace

void catch_run_signals() {
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a wait in poll or sleep wakes at once
    if (wake.read_fd < 0) {
        int ends[2];
        if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
            wake.read_fd = ends[0];
            wake.write_fd = ends[1];
        }
    }
    for (int number : run_signal_numbers) sigaction(number, &action, nullptr);
    piece_limit_ns = getpriority(PRIO_PROCESS, 0) > 0 ? exact_niced_ns : exact_ns;
}

timespec host_time_until(int32_t ms) {
    int64_t since_zero = host_clock_ns();
    int64_t now_ms = since_zero / 1000000;
    // The difference wraps like the clock's readings.
    int32_t left_ms = (int32_t)((uint32_t)ms - (uint32_t)(int32_t)now_ms);
    int64_t ns = (now_ms + left_ms) * 1000000 - since_zero;
    if (ns < 0) ns = 0;
    return timespec{(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
}

// ppoll, not poll: the deadline is a moment of the millisecond clock, and a
// count of whole milliseconds from now would overshoot it by the part of a
// millisecond already gone.
int host_wait(pollfd* fds, int count, int32_t deadline_ms) {
    for (;;) {
        timespec left = host_time_until(deadline_ms);
        int64_t left_ns = (int64_t)left.tv_sec * 1000000000 + left.tv_nsec;
        int64_t piece = left_ns > piece_limit_ns ? left_ns - left_ns / 100 : left_ns;
        timespec wait = {(time_t)(piece / 1000000000), (long)(piece % 1000000000)};
        int ready = one_piece(fds, count, &wait);
        if (ready > 0) return 1;
        if (ready < 0) return -1;
        if (piece == left_ns) return 0;
    }
}

// EINTR comes back to the caller, whose loop looks at what the signal did.
void platform_sleep_until(int32_t ms) { host_wait(nullptr, 0, ms); }

int platform_wait_socket(int fd, int for_writing, int32_t deadline_ms) {
    pollfd entry = {fd, (short)(for_writing ? POLLOUT : POLLIN), 0};
    return host_wait(&entry, 1, deadline_ms);
}

int platform_wait_fds(pollfd* fds, int count, int32_t deadline_ms) { return host_wait(fds, count, deadline_ms); }
