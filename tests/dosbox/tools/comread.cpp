// comread TEXT SECONDS [UNTIL]: what a terminal program started after
// hopline finds on COM1: sends TEXT and a carriage return, then copies
// whatever arrives in the next SECONDS to standard output, byte for byte,
// stopping early once UNTIL has come. It polls the UART and leaves its
// settings (speed, DTR, interrupts) as they are.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/pc.h"

namespace {

const uint16_t data_port = 0x3F8, lsr_port = 0x3FD;

uint32_t tick() { return far_peek32(0x40, 0x6C); }

void send(uint8_t byte) {
    while ((pc_inb(lsr_port) & 0x20) == 0) {
    }
    pc_outb(data_port, byte);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: comread TEXT SECONDS [UNTIL]\n", stdout);
        return 1;
    }
    uint32_t seconds = 0;
    for (const char* p = argv[2]; *p >= '0' && *p <= '9'; p++) seconds = seconds * 10 + (uint32_t)(*p - '0');
    while (pc_inb(lsr_port) & 0x01) pc_inb(data_port);  // whatever overran while nobody read
    for (const char* p = argv[1]; *p != 0; p++) send((uint8_t)*p);
    send('\r');
    const char* until = argc > 3 ? argv[3] : nullptr;
    size_t until_length = until != nullptr ? std::strlen(until) : 0;
    uint32_t start = tick(), limit = seconds * 182 / 10;
    unsigned char got[512];
    uint16_t n = 0;
    while (tick() - start < limit && n < sizeof got) {
        if ((pc_inb(lsr_port) & 0x01) == 0) continue;
        got[n++] = pc_inb(data_port);
        if (until_length > 0 && n >= until_length && std::memcmp(got + n - until_length, until, until_length) == 0)
            break;
    }
    dos_write(1, got, n);
    return 0;
}
