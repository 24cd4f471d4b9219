// errto FILE PROGRAM [ARGUMENTS]: runs PROGRAM (with its extension, e.g.
// HOPLINE.COM) with standard error sent to FILE, and ends with PROGRAM's
// exit status. The DOS shell has no 2> of its own.
#include <cstdint>
#include <cstdio>

#include "platform/dos/dos.h"
#include "support/text.h"

namespace {

struct exec_block {
    uint16_t environment;  // 0: a copy of ours
    uint16_t tail_offset, tail_segment;
    uint16_t fcb1_offset, fcb1_segment;
    uint16_t fcb2_offset, fcb2_segment;
};

char child_tail[128];
exec_block block;

uint16_t offset_of(const void* p) { return (uint16_t)(uintptr_t)p; }

int dos(uint16_t ax, uint16_t bx, uint16_t cx, const void* dx, uint16_t* result) {
    machine_regs r = machine_regs_here();
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = offset_of(dx);
    machine_int21(&r);
    if (result != nullptr) *result = r.ax;
    return (r.flags & carry_flag) == 0;
}

// What follows the first two words of our own tail, as it was typed.
void take_child_tail() {
    uint8_t length = far_peek8(machine_psp, 0x80);
    uint16_t at = 0x81, end = (uint16_t)(0x81 + length);
    for (int word = 0; word < 2; word++) {
        while (at < end && is_blank((char)far_peek8(machine_psp, at))) at++;
        while (at < end && !is_blank((char)far_peek8(machine_psp, at))) at++;
    }
    uint8_t n = 0;
    while (at < end && n < 126) child_tail[1 + n++] = (char)far_peek8(machine_psp, at++);
    child_tail[0] = (char)n;
    child_tail[1 + n] = '\r';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: errto FILE PROGRAM [ARGUMENTS]\n", stdout);
        return 255;
    }
    // Give back all memory but our 64 KB, so the program has room.
    machine_regs r = machine_regs_here();
    r.ax = 0x4A00;
    r.bx = 0x1000;
    r.es = machine_psp;
    machine_int21(&r);

    uint16_t file, saved;
    if (!dos(0x3C00, 0, 0, argv[1], &file)) {
        std::printf("errto: cannot create %s\n", argv[1]);
        return 255;
    }
    dos(0x4500, 2, 0, nullptr, &saved);
    dos(0x4600, file, 2, nullptr, nullptr);
    dos(0x3E00, file, 0, nullptr, nullptr);

    take_child_tail();
    block.environment = 0;
    block.tail_offset = offset_of(child_tail);
    block.tail_segment = machine_segment();
    block.fcb1_offset = 0x5C;
    block.fcb1_segment = machine_psp;
    block.fcb2_offset = 0x6C;
    block.fcb2_segment = machine_psp;
    r = machine_regs_here();
    r.ax = 0x4B00;
    r.dx = offset_of(argv[2]);
    r.bx = offset_of(&block);
    machine_int21(&r);
    int started = (r.flags & carry_flag) == 0;
    uint16_t error = r.ax;

    uint16_t status = 0;
    if (started) dos(0x4D00, 0, 0, nullptr, &status);
    dos(0x4600, saved, 2, nullptr, nullptr);
    dos(0x3E00, saved, 0, nullptr, nullptr);
    if (!started) {
        std::printf("errto: cannot run %s (DOS error %d)\n", argv[2], error);
        return 254;
    }
    return status & 0xFF;
}
