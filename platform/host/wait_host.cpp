#include "platform/host/wait_host.h"

#include <signal.h>
#include <sys/resource.h>

#include "platform/clock.h"
#include "platform/host/clock_host.h"
#include "platform/signals.h"
#include "platform/socket_wait.h"

namespace {

// The signals that end a run: caught from the opening of the port on, and
// let in only while the program waits.
const int run_signal_numbers[] = {SIGINT, SIGTERM, SIGHUP};

// Built when needed rather than once in a static: a function-local static
// with a computed value would bring in the C++ runtime's guard calls.
sigset_t run_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int number : run_signal_numbers) sigaddset(&set, number);
    return set;
}

void on_signal(int number) { note_signal(number); }

// Once the run's signals are caught, the first wait blocks them for good and
// each ppoll lets them in for its own length only: two mask changes per
// wait saved. Until that first wait (the port's opening) they come at once.
struct signal_hold {
    int caught;  // catch_run_signals was called
    int held;    // blocked; `outside` is the mask the waits let them in with
    sigset_t outside;
};

signal_hold hold = {0, 0, {}};

// The kernel lets a poll end late by a thousandth of its timeout (a fifth
// of a percent when niced), at least the timer slack of 50 us, so 60 ms on
// a minute's wait. A wait longer than this ends early by that much and
// waits out the rest, whose lateness is the timer slack; a shorter one
// gets no more than the slack in one piece.
const int64_t exact_ns = 50 * 1000000, exact_niced_ns = 10 * 1000000;
int64_t piece_limit_ns = exact_niced_ns;

// The run's signals are held off from the look at the count until ppoll
// lets them in, so one that comes in between still ends this wait instead
// of waiting for the deadline.
int one_piece(pollfd* fds, int count, const timespec* wait) {
    if (hold.caught && !hold.held) {
        sigset_t run_signals = run_signal_set();
        pthread_sigmask(SIG_BLOCK, &run_signals, &hold.outside);
        hold.held = 1;
        piece_limit_ns = getpriority(PRIO_PROCESS, 0) > 0 ? exact_niced_ns : exact_ns;
    }
    // Without caught signals (the tests of this file) the mask stays as it is.
    int ready = -1;
    if (!signal_unanswered()) ready = ppoll(fds, (nfds_t)count, wait, hold.held ? &hold.outside : nullptr);
    answer_signals();
    return ready;
}

}  // namespace

void catch_run_signals() {
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a wait in poll or sleep wakes at once
    for (int number : run_signal_numbers) sigaction(number, &action, nullptr);
    hold.caught = 1;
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

int platform_wait_socket_or_event(int fd, int event, int32_t deadline_ms) {
    pollfd entries[2] = {{fd, POLLIN, 0}, {event, POLLIN, 0}};
    int ready = host_wait(entries, 2, deadline_ms);
    if (ready != 1) return ready;
    return entries[0].revents != 0 ? 1 : 2;
}
