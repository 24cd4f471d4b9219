// The host clock's moments as CLOCK_MONOTONIC times, for the host's own
// waits that take a time rather than a count of milliseconds (ppoll).
#pragma once
#include <cstdint>
#include <ctime>

// How long from now until platform_clock_ms() reaches ms; zero once it has.
timespec host_time_until(int32_t ms);
