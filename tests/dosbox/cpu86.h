// A few 8086 instructions, enough to run the start of a .COM with FLAGS as
// an 8086, a 286 or a 386 in real mode keeps them: no emulator at hand
// models a processor older than a 386. It stops at the first instruction
// it does not know, so whatever it ran was 8086 code.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum cpu86_model { cpu86_8086, cpu86_286, cpu86_386 };

struct cpu86 {
    cpu86_model model;
    uint8_t memory[65536];  // the one segment of a .COM: CS = DS = ES = SS
    uint16_t regs[8];       // AX CX DX BX SP BP SI DI
    uint16_t ip;
    uint16_t flags;
    std::string output;                  // what DOS wrote for it, any handle
    int output_handle = -1;              // the handle of the last function 40h write
    std::vector<std::string> dos_calls;  // "21/09", "21/4C", ... in order
    int exited;
    int exit_status;
    std::string stopped;  // why it stopped before exiting: "" when it did not
};

enum { cpu86_ax, cpu86_cx, cpu86_dx, cpu86_bx, cpu86_sp, cpu86_bp, cpu86_si, cpu86_di };

// The image at 0x100 as DOS loads a .COM: SP at 0xFFFE over a zero word,
// interrupts enabled.
void cpu86_load_com(cpu86* cpu, cpu86_model model, const std::string& image);
// Until the program exits, an instruction it does not know, IP reaching
// stop_at, or `limit` instructions.
void cpu86_run(cpu86* cpu, uint16_t stop_at, int limit);
