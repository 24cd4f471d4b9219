// An emulated PC under the serial drivers, for tests on this host: two
// 8250s (COM1 and COM2), or 16550s with their receive FIFO, the 8259, the interrupt vector table and a FOSSIL
// driver on interrupt 14h that may be loaded or not. The modem hangs on one
// of the UARTs (or on the FOSSIL driver, when loaded); its far side is the
// simulated world or a plain queue the test fills.
//
// The receive interrupt reaches port_receive_interrupt only as the real chain
// would let it (IER bit 0, OUT2, the IRQ unmasked at the 8259, interrupts on,
// our handler on the vector, nothing in service) and only at defined points:
// after a port access or a return to interrupts on, in pc_idle, and when the
// test calls emu_pc_deliver. Each point takes at most one interrupt for the
// byte in the receive register; bytes the world has sent meanwhile come in
// one at a time, each with its own chance. A wait without end (nothing will
// ever happen on the line) aborts the test program instead of hanging.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc.h"

enum emu_line_kind {
    emu_line_queue,  // arrivals come from emu_pc_arrive, sent bytes are kept
    emu_line_sim,    // the simulated world of sim/world/sim.h on the virtual clock
};

struct emu_pc_setup {
    int fossil_present = 0;
    int uart_present = 1;        // 0: nothing answers at either address
    uint16_t line_uart = 0x3F8;  // the UART the modem hangs on: 0x3F8 or 0x2F8
    emu_line_kind line = emu_line_queue;
    uint8_t pic_mask = 0xB8;  // as a BIOS leaves it: IRQs 3, 4, 5 and 7 masked
    // 16550s: FCR works, and with the FIFO on (FCR bit 0) received bytes
    // wait in a FIFO of 16 (a 17th is lost, overrun). The received-data
    // interrupt then comes only at the trigger level (FCR bits 7-6: 1, 4,
    // 8 or 14 bytes), or as the character timeout once 4 character times
    // have passed with bytes waiting and none received or read. IIR reads
    // with bits 7-6 set while the FIFO is on.
    int fifo_uart = 0;
};

// Power on: registers, vectors, mask and log as the setup says. The virtual
// clock and the simulated world are reset by the caller.
void emu_pc_reset(const emu_pc_setup& setup);

enum emu_event_kind { emu_in, emu_out, emu_int14, emu_get_vector, emu_set_vector, emu_cli, emu_sti, emu_irq };

struct emu_event {
    emu_event_kind kind;
    uint16_t port;        // in, out
    uint8_t value;        // in: the value read; out: written; vectors, irq: the number
    uint8_t ah, al;       // int14
    uint16_t bx, dx, ax;  // int14: ax is the answer
    far_address address;  // get_vector: returned; set_vector: given
};

// Every machine access in order, the receive handler's own included.
const std::vector<emu_event>& emu_pc_log();
void emu_pc_clear_log();
// One event as text: "out 3FB 83", "in 3FD 60", "int14 04 al=00 bx=0000
// dx=0001 -> 1954", "getvec 0C -> F000:1030", "setvec 0C 2000:0100", "cli",
// "sti", "irq 0C".
std::string emu_pc_text(const emu_event& event);
std::vector<std::string> emu_pc_log_text();

// A byte reaches the receive side now: the line UART's receive register
// (overrunning a byte not yet read) or the FOSSIL driver's input buffer.
void emu_pc_arrive(uint8_t byte);
// The byte arrives right after the next write of this value to this port.
void emu_pc_arrive_on_write(uint16_t port, uint8_t value, uint8_t byte);
void emu_pc_set_carrier(int on);               // queue line only
void emu_pc_thre_busy(int lsr_reads);          // the next reads of LSR find THRE clear
void emu_pc_deliver();                         // a point where an interrupt may be taken
void emu_pc_set_in_service(uint8_t irq_bits);  // the 8259's in-service register

// The machine's state, read without an access.
uint8_t emu_pc_mask();
far_address emu_pc_vector(uint8_t number);
int emu_pc_interrupts_enabled();
struct emu_uart_view {
    uint8_t ier, lcr, mcr;
    uint16_t divisor;
    int received_pending;  // a byte in the receive register (or FIFO) not yet read
    int fifo_on;
};
emu_uart_view emu_pc_uart(uint16_t base);
struct emu_fossil_view {
    int initialised;    // 04h calls
    int deinitialised;  // 05h calls
    uint8_t init_byte;  // last 00h parameter
    size_t input_waiting;
};
emu_fossil_view emu_pc_fossil();

// What the terminal side has done to the line, in either line kind.
struct emu_line_view {
    int dtr;
    int break_on;
    int32_t bps;                // 0 until a speed is set
    std::vector<uint8_t> sent;  // queue line only
};
const emu_line_view& emu_pc_line();
