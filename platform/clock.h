// The machine's elapsed-time source, and a way to pass the time until a
// moment on it without burning the processor.
#pragma once
#include <cstdint>

// Milliseconds of real time since start-up (not processor time, not the time
// of day).
int32_t platform_clock_ms();

// Returns once platform_clock_ms() has reached the given value, or earlier
// when a signal arrives. Callers loop on their own tests.
void platform_sleep_until(int32_t ms);
