#include "platform/host/clock_host.h"

#include "platform/clock.h"

namespace {

// Zero is taken during start-up, before main runs.
const int64_t clock_zero = monotonic_ns();

}  // namespace

int64_t host_clock_ns() { return monotonic_ns() - clock_zero; }

int32_t platform_clock_ms() { return (int32_t)(host_clock_ns() / 1000000); }
