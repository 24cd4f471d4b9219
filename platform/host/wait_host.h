// The host's one way of waiting: until a moment of the millisecond clock,
// a ready descriptor (a byte, room to write) or one of the run's signals.
// It owns the ppoll, the pipe the signals wake it by and the clock reads it
// needs; platform_sleep_until, platform_wait_socket and catch_run_signals
// are built on it here.
#pragma once
#include <poll.h>

#include <cstdint>
#include <ctime>

// Until one of the descriptors is ready or platform_clock_ms() reaches the
// deadline. 1 when one is ready, 0 at the deadline, -1 when a signal came
// or the wait failed. Each signal of a run ends one wait, even one that
// comes just before the wait begins.
int host_wait(pollfd* fds, int count, int32_t deadline_ms);

// How long from now until platform_clock_ms() reaches ms; zero once it has.
timespec host_time_until(int32_t ms);
