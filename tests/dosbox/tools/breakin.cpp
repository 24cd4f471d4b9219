// breakin C|B TICKS: stays resident and, TICKS timer ticks (about 55 ms
// each) later, delivers Ctrl-C (C) or Ctrl-Break (B) as a PC does
// (breakin.S). For the tests of an interrupted run.
#include <cstdint>
#include <cstdio>

#include "platform/dos/dos.h"
#include "platform/pc.h"

extern "C" {
void breakin_timer();
void breakin_dos();
extern volatile uint16_t breakin_countdown;
extern volatile uint8_t breakin_mode;
extern far_address breakin_old_1c;
extern far_address breakin_old_21;
extern char __bss_end[];
}

namespace {

far_address here(void (*entry)()) { return far_address{(uint16_t)(uintptr_t)entry, machine_segment()}; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (argv[1][0] != 'C' && argv[1][0] != 'B')) {
        std::fputs("usage: breakin C|B TICKS\n", stdout);
        return 1;
    }
    uint16_t ticks = 0;
    for (const char* p = argv[2]; *p >= '0' && *p <= '9'; p++) ticks = (uint16_t)(ticks * 10 + (*p - '0'));
    breakin_mode = (uint8_t)argv[1][0];
    breakin_old_1c = pc_get_vector(0x1C);
    breakin_old_21 = pc_get_vector(0x21);
    breakin_countdown = ticks == 0 ? 1 : ticks;
    // Straight through DOS: these stay after we end, unlike pc_set_vector's.
    machine_regs r = machine_regs_here();
    far_address timer = here(breakin_timer), dos = here(breakin_dos);
    r.ax = 0x2521;
    r.dx = dos.offset;
    machine_int21(&r);
    r = machine_regs_here();
    r.ax = 0x251C;
    r.dx = timer.offset;
    machine_int21(&r);
    std::fflush(nullptr);
    // Keep the image; the stack above it is not needed once resident.
    r = machine_regs_here();
    r.ax = 0x3100;
    r.dx = (uint16_t)(((uintptr_t)__bss_end + 15) / 16);
    machine_int21(&r);
    return 0;
}
