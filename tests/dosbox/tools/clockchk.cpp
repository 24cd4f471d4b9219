// clockchk: sets the time of day to two seconds before midnight, waits four
// seconds with delay_cs, and prints what the clock counted, how many BIOS
// ticks passed by the raw count, whether the count went through midnight,
// and the time DOS shows afterwards. The BIOS's midnight comes from
// clockchk.S; exit gives int 1Ch back.
#include <cstdint>
#include <cstdio>

#include "platform/dos/dos.h"
#include "platform/pc.h"
#include "support/clock.h"

extern "C" {
void clockchk_midnight();
extern far_address clockchk_old_1c;
}

namespace {

const uint32_t ticks_per_day = 0x1800B0;

uint32_t raw_tick() { return far_peek32(0x40, 0x6C); }

void set_tick(uint32_t tick) {
    machine_regs r = machine_regs_here();
    r.ax = 0x0100;
    r.cx = (uint16_t)(tick >> 16);
    r.dx = (uint16_t)tick;
    machine_int1a(&r);
}

}  // namespace

int main(int, char**) {
    clockchk_old_1c = pc_get_vector(0x1C);
    pc_set_vector(0x1C, far_address{(uint16_t)(uintptr_t)clockchk_midnight, machine_segment()});
    set_tick(ticks_per_day - 37);
    // Start on a tick edge, so the counts below are whole ticks.
    uint32_t edge = raw_tick();
    while (raw_tick() == edge) {
    }
    uint32_t before = raw_tick();
    int32_t start = clock_ms();
    delay_cs(400);
    int32_t waited = elapsed_ms(start);
    uint32_t after = raw_tick();
    uint32_t passed = after >= before ? after - before : ticks_per_day - before + after;
    machine_regs r = machine_regs_here();
    r.ax = 0x2C00;
    machine_int21(&r);
    std::printf("waited=%ld ticks=%lu wrapped=%d time=%02d:%02d:%02d\n", (long)waited, (unsigned long)passed,
                after < before ? 1 : 0, r.cx >> 8, r.cx & 0xFF, r.dx >> 8);
    return 0;
}
