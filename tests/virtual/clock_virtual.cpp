// A clock on which waiting costs no real time: sleeping moves it forward.
#include <climits>

#include "platform/clock.h"
#include "tests/virtual/virtual_clock.h"

namespace {
int32_t now_ms = 0;
int32_t (*wake_source)() = nullptr;
}  // namespace

void virtual_wake_source(int32_t (*next_due_ms)()) { wake_source = next_due_ms; }
int32_t virtual_next_wake_ms() { return wake_source != nullptr ? wake_source() : INT32_MAX; }

int32_t platform_clock_ms() { return now_ms; }

void platform_sleep_until(int32_t ms) { virtual_clock_advance_to(ms); }

void virtual_clock_reset() { now_ms = 0; }

void virtual_clock_advance_to(int32_t ms) {
    // Later in the clock's own wrapping sense, as elapsed_ms compares.
    if ((int32_t)((uint32_t)ms - (uint32_t)now_ms) > 0) now_ms = ms;
}
