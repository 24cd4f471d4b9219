#include "support/clock.h"

#include "platform/clock.h"
#include "support/signals.h"

namespace {
int32_t time_mark = 0;
}

int32_t clock_ms() { return platform_clock_ms(); }

int32_t elapsed_ms(int32_t start) { return (int32_t)((uint32_t)clock_ms() - (uint32_t)start); }

int32_t elapsed_s(int32_t start) { return elapsed_ms(start) / 1000; }

int32_t clock_after(int32_t start, int32_t ms) { return (int32_t)((uint32_t)start + (uint32_t)ms); }

void delay_cs(int16_t hundredths) {
    int32_t target = 10 * (int32_t)hundredths;
    int32_t start = clock_ms();
    while (elapsed_ms(start) < target) {
        if (waits_cut_short()) return;
        platform_sleep_until(clock_after(start, target));
    }
}

void mark_time() { time_mark = clock_ms(); }

int32_t seconds_since_mark() { return elapsed_s(time_mark); }
