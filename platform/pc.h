// The PC as the serial drivers see it: byte port I/O, interrupts off and on,
// the interrupt vector table through DOS, and software interrupt 14h. On
// MS-DOS these are the machine itself; the tests use an emulated PC.
#pragma once
#include <cstdint>

uint8_t pc_inb(uint16_t port);
void pc_outb(uint16_t port, uint8_t value);
void pc_interrupts_off();
void pc_interrupts_on();

struct far_address {
    uint16_t offset;
    uint16_t segment;
};
far_address pc_get_vector(uint8_t number);                // DOS function 35h
void pc_set_vector(uint8_t number, far_address handler);  // DOS function 25h
// Where the machine's entry to port_receive_interrupt lives.
far_address pc_receive_handler();

// Software interrupt 14h with AH, AL, BX and DX; returns AX.
uint16_t pc_int14(uint8_t ah, uint8_t al, uint16_t bx, uint16_t dx);

// Between the passes of a wait loop. MS-DOS returns at once (the waits spin);
// the emulated PC lets its line and clock move on to the deadline or the
// next thing that happens on the line.
void pc_idle(int32_t deadline_ms);

// The direct driver's receive handler, entered from the machine's interrupt
// entry with interrupts off.
void port_receive_interrupt();
