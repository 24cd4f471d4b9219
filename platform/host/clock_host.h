// The host clock: CLOCK_MONOTONIC from a zero taken at start-up. Only the
// host's wait (wait_host.cpp) reads it beyond platform_clock_ms().
#pragma once
#include <cstdint>

// Nanoseconds since the clock's zero; platform_clock_ms() is this in whole
// milliseconds.
int64_t host_clock_ns();
