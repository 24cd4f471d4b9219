// The elapsed-time clock from the BIOS tick count at 0040:006C, which the
// timer interrupt advances 1193182 / 65536 times a second (about every
// 55 ms) and sets back to 0 at midnight. The ticks seen are added up, so
// the clock runs on through midnight.
#include <cstdint>

#include "platform/clock.h"
#include "platform/dos/dos.h"
#include "platform/signals.h"

namespace {

const uint32_t ticks_per_day = 0x1800B0;

uint32_t last_tick = 0;
uint32_t ticks_seen = 0;

uint32_t bios_tick() {
    // The timer interrupt writes the count in two halves.
    uint32_t flags;
    asm volatile("pushfl\n\tpopl %0\n\tcli" : "=r"(flags) : : "memory");
    uint32_t tick = far_peek32(0x40, 0x6C);
    if (flags & 0x200) pc_interrupts_on();
    return tick;
}

// Zero is taken during start-up, before main runs.
int take_zero() {
    last_tick = bios_tick();
    return 1;
}
const int zero_taken = take_zero();

}  // namespace

int32_t platform_clock_ms() {
    uint32_t tick = bios_tick();
    if (tick >= last_tick) {
        ticks_seen += tick - last_tick;
    } else if (last_tick < ticks_per_day) {
        ticks_seen += ticks_per_day - last_tick + tick;  // past midnight
    } else {
        ticks_seen += tick;
    }
    last_tick = tick;
    return (int32_t)((uint64_t)ticks_seen * 65536000u / 1193182u);
}

void platform_sleep_until(int32_t ms) {
    (void)zero_taken;
    while ((int32_t)((uint32_t)platform_clock_ms() - (uint32_t)ms) < 0) {
        // Each wait ends on a signal, as the host's do; the caller decides
        // whether to wait on.
        if (signal_unanswered()) {
            answer_signals();
            return;
        }
        dos_check_break();
    }
}
