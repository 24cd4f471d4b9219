// The MS-DOS machine as the rest of platform/dos sees it: software
// interrupts with a register block, far memory, and the bookkeeping that
// lets every way out of the program give the machine back as it was found.
#pragma once
#include <cstdint>

#include "platform/pc.h"

// The registers of one software interrupt, in and out. ds and es are the
// segments the call is made with; in a .COM both are our own segment.
struct machine_regs {
    uint16_t ax, bx, cx, dx, si, di, ds, es, flags;
};
enum { carry_flag = 0x0001 };

extern "C" {
__attribute__((regparm(0))) void machine_int21(machine_regs* regs);
__attribute__((regparm(0))) void machine_int14(machine_regs* regs);
__attribute__((regparm(0))) void machine_int1a(machine_regs* regs);

// Entries for the interrupt vectors, in start.S. Each saves every register,
// loads our segments, moves to a stack of its own and calls the routine
// named beside it.
void machine_receive_entry();   // port_receive_interrupt
void machine_break_entry();     // int 23h and 1Bh: machine_break_noted
void machine_critical_entry();  // int 24h: fails the DOS call
void machine_break_noted();

// The segment the program runs in (CS = DS = ES = SS in a .COM).
uint16_t machine_segment();

// Set up by start.S before anything else runs.
extern uint16_t machine_psp;
}

// A fresh register block with ds and es set to our segment.
machine_regs machine_regs_here();

uint8_t far_peek8(uint16_t segment, uint16_t offset);
uint32_t far_peek32(uint16_t segment, uint16_t offset);

// Lets DOS look for a Ctrl-C typed at the console (get input status, 0Bh);
// DOS then raises int 23h, which our handler turns into a noted signal.
void dos_check_break();

// Writes to a DOS handle; the count actually written, 0 on an error.
uint16_t dos_write(uint16_t handle, const void* bytes, uint16_t count);

// Every way out of the program ends here (exit): interrupt vectors that
// pc_set_vector changed and the 8259 mask that pc_outb changed go back to
// what they were before the first change, if they are not already.
void machine_give_back();
[[noreturn]] void dos_terminate(uint8_t status);
