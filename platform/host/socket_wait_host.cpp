#include <poll.h>

#include "platform/host/clock_host.h"
#include "platform/socket_wait.h"

namespace {

// The kernel lets a poll end late by a thousandth of its timeout (a fifth
// of a percent when niced), 60 ms on a minute's wait. A wait longer than
// this ends one percent early and waits out the rest, whose lateness is the
// timer slack of 50 us.
const int64_t exact_ns = 10 * 1000000;

}  // namespace

// ppoll, not poll: the deadline is a moment of the millisecond clock, and a
// count of whole milliseconds from now would overshoot it by the part of a
// millisecond already gone.
int platform_wait_socket(int fd, int for_writing, int32_t deadline_ms) {
    pollfd entry = {fd, (short)(for_writing ? POLLOUT : POLLIN), 0};
    for (;;) {
        timespec left = host_time_until(deadline_ms);
        int64_t left_ns = (int64_t)left.tv_sec * 1000000000 + left.tv_nsec;
        int64_t piece = left_ns > exact_ns ? left_ns - left_ns / 100 : left_ns;
        timespec wait = {(time_t)(piece / 1000000000), (long)(piece % 1000000000)};
        int ready = ppoll(&entry, 1, &wait, nullptr);
        if (ready > 0) return 1;
        if (ready < 0) return -1;
        if (piece == left_ns) return 0;
    }
}
