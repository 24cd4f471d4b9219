#include "platform/host/clock_host.h"

#include <ctime>

#include "platform/clock.h"
#include "platform/host/wait_host.h"

namespace {

timespec start_of_program() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

// Zero is taken during start-up, before main runs.
const timespec clock_zero = start_of_program();

int64_t nanoseconds_since_zero() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)(t.tv_sec - clock_zero.tv_sec) * 1000000000 + (t.tv_nsec - clock_zero.tv_nsec);
}

}  // namespace

int32_t platform_clock_ms() { return (int32_t)(nanoseconds_since_zero() / 1000000); }

// EINTR comes back to the caller, whose loop looks at what the signal did.
void platform_sleep_until(int32_t ms) { host_wait(nullptr, 0, ms); }

timespec host_time_until(int32_t ms) {
    int64_t since_zero = nanoseconds_since_zero();
    int64_t now_ms = since_zero / 1000000;
    // The difference wraps like the clock's readings.
    int32_t left_ms = (int32_t)((uint32_t)ms - (uint32_t)(int32_t)now_ms);
    int64_t ns = (now_ms + left_ms) * 1000000 - since_zero;
    if (ns < 0) ns = 0;
    return timespec{(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
}
