// A peer in the same test answers within moments of real time; only when it
// stays quiet does the virtual clock jump to the deadline.
#include <poll.h>

#include "platform/clock.h"
#include "platform/socket_wait.h"

namespace {
const int real_grace_ms = 200;
}

int platform_wait_socket(int fd, int for_writing, int32_t deadline_ms) {
    int32_t left = deadline_ms - platform_clock_ms();
    if (left < 0) left = 0;
    pollfd entry = {fd, (short)(for_writing ? POLLOUT : POLLIN), 0};
    int ready = poll(&entry, 1, left < real_grace_ms ? (int)left : real_grace_ms);
    if (ready > 0) return 1;
    if (ready < 0) return -1;
    platform_sleep_until(deadline_ms);
    return 0;
}
