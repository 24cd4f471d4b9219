// vecchk: prints what the serial run may have left behind: the vectors of
// IRQ 4 and 3 and of 23h, 1Bh and 24h, the 8259 mask, and COM1's modem
// control, interrupt enable and modem status registers.
#include <cstdint>
#include <cstdio>

#include "platform/dos/dos.h"
#include "platform/pc.h"

int main(int, char**) {
    const uint8_t vectors[] = {0x0C, 0x0B, 0x23, 0x1B, 0x24};
    for (uint8_t v : vectors) {
        far_address a = pc_get_vector(v);
        std::printf("int%02X=%04X:%04X ", v, a.segment, a.offset);
    }
    std::printf("mask=%02X mcr=%02X ier=%02X msr=%02X\n", pc_inb(0x21), pc_inb(0x3FC), pc_inb(0x3F9), pc_inb(0x3FE));
    return 0;
}
