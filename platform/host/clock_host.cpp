#include "platform/host/clock_host.h"

#include <ctime>

#include "platform/clock.h"

namespace {

timespec start_of_program() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

// Zero is taken during start-up, before main runs.
const timespec clock_zero = start_of_program();

}  // namespace

int64_t host_clock_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)(t.tv_sec - clock_zero.tv_sec) * 1000000000 + (t.tv_nsec - clock_zero.tv_nsec);
}

int32_t platform_clock_ms() { return (int32_t)(host_clock_ns() / 1000000); }
