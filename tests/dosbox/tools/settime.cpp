// settime HH MM SS: sets the time of day by the BIOS tick count (int 1Ah
// function 01h), which is where DOS reads it from.
#include <cstdint>
#include <cstdio>

#include "platform/dos/dos.h"

namespace {

uint32_t number(const char* text) {
    uint32_t n = 0;
    while (*text >= '0' && *text <= '9') n = n * 10 + (uint32_t)(*text++ - '0');
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: settime HH MM SS\n", stdout);
        return 1;
    }
    uint32_t seconds = number(argv[1]) * 3600 + number(argv[2]) * 60 + number(argv[3]);
    // 1193182 / 65536 ticks a second, rounded up so DOS shows the second asked for.
    uint32_t ticks = (uint32_t)(((uint64_t)seconds * 1193182u + 65535u) / 65536u);
    machine_regs r = machine_regs_here();
    r.ax = 0x0100;
    r.cx = (uint16_t)(ticks >> 16);
    r.dx = (uint16_t)ticks;
    machine_int1a(&r);
    return 0;
}
