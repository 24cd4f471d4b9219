// The host's one way of waiting, on descriptors or on nothing, until a
// moment of the millisecond clock.
#pragma once
#include <poll.h>

#include <cstdint>

// Until one of the descriptors is ready or platform_clock_ms() reaches the
// deadline. 1 when one is ready, 0 at the deadline, -1 when a signal came
// or the wait failed. Each signal of a run ends one wait, even one that
// comes just before the wait begins.
int host_wait(pollfd* fds, int count, int32_t deadline_ms);
