// A clock on which waiting costs no real time: sleeping moves it forward.
#include "platform/clock.h"
#include "platform/virtual/virtual_clock.h"

namespace {
int32_t now_ms = 0;
}

int32_t platform_clock_ms() { return now_ms; }

void platform_sleep_until(int32_t ms) { virtual_clock_advance_to(ms); }

void virtual_clock_reset() { now_ms = 0; }

void virtual_clock_advance_to(int32_t ms) {
    if (ms > now_ms) now_ms = ms;
}
