// The host clock: CLOCK_MONOTONIC. The programs, the tests and the
// benchmarks read real time through monotonic_ns; hopline's own clock is
// host_clock_ns, from a zero taken at start-up, which only the host's wait
// (wait_host.cpp) reads beyond platform_clock_ms().
#pragma once
#include <cstdint>
#include <ctime>

// Nanoseconds on the monotonic clock, from wherever the system counts it.
inline int64_t monotonic_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

// Nanoseconds since the clock's zero; platform_clock_ms() is this in whole
// milliseconds.
int64_t host_clock_ns();
