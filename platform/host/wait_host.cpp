#include "platform/host/wait_host.h"

#include <signal.h>

#include "platform/host/clock_host.h"
#include "platform/host/run_signals_host.h"
#include "support/signals.h"

namespace {

// The kernel lets a poll end late by a thousandth of its timeout (a fifth
// of a percent when niced), 60 ms on a minute's wait. A wait longer than
// this ends one percent early and waits out the rest, whose lateness is the
// timer slack of 50 us.
const int64_t exact_ns = 10 * 1000000;

// The run's signals are held off from the look at the count until ppoll
// lets them in, so one that comes in between still ends this wait instead
// of waiting for the deadline.
int one_piece(pollfd* fds, int count, const timespec* wait) {
    static const sigset_t run_signals = [] {
        sigset_t set;
        sigemptyset(&set);
        for (int number : run_signal_numbers) sigaddset(&set, number);
        return set;
    }();
    sigset_t outside;
    pthread_sigmask(SIG_BLOCK, &run_signals, &outside);
    int ready = -1;
    if (!signal_unanswered()) ready = ppoll(fds, (nfds_t)count, wait, &outside);
    answer_signals();
    pthread_sigmask(SIG_SETMASK, &outside, nullptr);
    return ready;
}

}  // namespace

// ppoll, not poll: the deadline is a moment of the millisecond clock, and a
// count of whole milliseconds from now would overshoot it by the part of a
// millisecond already gone.
int host_wait(pollfd* fds, int count, int32_t deadline_ms) {
    for (;;) {
        timespec left = host_time_until(deadline_ms);
        int64_t left_ns = (int64_t)left.tv_sec * 1000000000 + left.tv_nsec;
        int64_t piece = left_ns > exact_ns ? left_ns - left_ns / 100 : left_ns;
        timespec wait = {(time_t)(piece / 1000000000), (long)(piece % 1000000000)};
        int ready = one_piece(fds, count, &wait);
        if (ready > 0) return 1;
        if (ready < 0) return -1;
        if (piece == left_ns) return 0;
    }
}
