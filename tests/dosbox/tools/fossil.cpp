// fossil: a FOSSIL driver for COM1 that stays resident, so that hopline's
// FOSSIL mode can be tried where no FOSSIL driver is to be had (DOSBox).
// It serves the functions hopline calls (00h-06h, 08h, 0Ah, 1Ah) on the
// 8250 with its own receive interrupt and buffer; sending waits on the
// UART. Other ports are not served (04h does not answer 1954h for them).
//
//   fossil        installs the driver
//   fossil R      prints what the installed driver has served: a bit for
//                 each function called (bit 15 for 1Ah), bytes sent and
//                 received (private function F0h)
#include <cstdint>
#include <cstdio>

#include "platform/dos/dos.h"
#include "platform/pc.h"

struct fossil_regs_block {
    uint16_t ax, bx, cx, dx;
};

extern "C" {
fossil_regs_block fossil_regs;
void fossil_entry();
void fossil_service();
extern char __bss_end[];
}

namespace {

const uint16_t base = 0x3F8, ier = base + 1, lcr = base + 3, mcr = base + 4, lsr = base + 5, msr = base + 6;
const uint8_t irq_vector = 0x0C, irq_bit = 0x10;
const uint8_t report_function = 0xF0;

enum { ring_size = 1024 };
volatile uint8_t ring[ring_size];
volatile uint16_t head = 0, tail = 0;

int active = 0;
far_address old_irq_vector;
uint16_t served = 0, sent = 0, received = 0;

// Speed codes of function 00h, bits 7-5: 19200, 38400, 300, 600, 1200,
// 2400, 4800, 9600 as divisors of 115200.
const uint16_t divisors[8] = {6, 3, 384, 192, 96, 48, 24, 12};

uint16_t status() {
    uint8_t line = pc_inb(lsr);
    uint8_t ah = (uint8_t)((head != tail ? 0x01 : 0) | (line & 0x60));
    uint8_t al = (uint8_t)((pc_inb(msr) & 0xF0) | 0x08);
    return (uint16_t)(ah << 8 | al);
}

void set_vector(uint8_t number, far_address handler) {
    machine_regs r = machine_regs_here();
    r.ax = (uint16_t)(0x2500 | number);
    r.ds = handler.segment;
    r.dx = handler.offset;
    machine_int21(&r);
}

void start() {
    if (active) return;
    old_irq_vector = pc_get_vector(irq_vector);
    set_vector(irq_vector, pc_receive_handler());
    pc_interrupts_off();
    head = 0;
    tail = 0;
    pc_outb(mcr, 0x0B);  // DTR, RTS, OUT2
    pc_inb(lsr);
    pc_inb(base);
    pc_outb(ier, 0x01);
    pc_outb(0x21, (uint8_t)(pc_inb(0x21) & ~irq_bit));
    pc_interrupts_on();
    active = 1;
}

// DTR and the line stay as they are: a call that is up stays up.
void stop() {
    if (!active) return;
    pc_interrupts_off();
    pc_outb(ier, 0x00);
    pc_outb(0x21, (uint8_t)(pc_inb(0x21) | irq_bit));
    pc_interrupts_on();
    set_vector(irq_vector, old_irq_vector);
    active = 0;
}

void set_line(uint8_t parameters) {
    uint16_t divisor = divisors[parameters >> 5];
    uint8_t line = (uint8_t)(parameters & 0x1F);  // data bits, stop bit, parity as the LCR has them
    pc_interrupts_off();
    pc_outb(lcr, (uint8_t)(0x80 | line));
    pc_outb(base, (uint8_t)divisor);
    pc_outb(ier, (uint8_t)(divisor >> 8));
    pc_outb(lcr, line);
    pc_interrupts_on();
}

}  // namespace

// The receive interrupt, entered through start.S's machine_receive_entry.
void port_receive_interrupt() {
    while (pc_inb(lsr) & 0x01) {
        uint8_t byte = pc_inb(base);
        uint16_t next = (uint16_t)((head + 1) % ring_size);
        if (next != tail) {
            ring[head] = byte;
            head = next;
            received++;
        }
    }
    pc_outb(0x20, 0x20);
}

void fossil_service() {
    uint8_t function = (uint8_t)(fossil_regs.ax >> 8), al = (uint8_t)fossil_regs.ax;
    if (function == report_function) {
        fossil_regs.ax = served;
        fossil_regs.bx = sent;
        fossil_regs.cx = received;
        return;
    }
    if (fossil_regs.dx != 0) return;
    served |= (uint16_t)(function < 15 ? 1u << function : 0x8000u);
    switch (function) {
        case 0x00:
            set_line(al);
            fossil_regs.ax = status();
            break;
        case 0x01:
            while ((pc_inb(lsr) & 0x20) == 0) {
            }
            pc_outb(base, al);
            sent++;
            fossil_regs.ax = status();
            break;
        case 0x02: {
            pc_interrupts_on();
            while (head == tail) {
            }
            uint8_t byte = ring[tail];
            tail = (uint16_t)((tail + 1) % ring_size);
            fossil_regs.ax = byte;
            break;
        }
        case 0x03: fossil_regs.ax = status(); break;
        case 0x04:
            start();
            fossil_regs.ax = 0x1954;
            fossil_regs.bx = 0x051B;  // revision 5, functions up to 1Bh
            break;
        case 0x05: stop(); break;
        case 0x06: pc_outb(mcr, (uint8_t)(al ? pc_inb(mcr) | 0x01 : pc_inb(mcr) & ~0x01)); break;
        case 0x08:
            while ((pc_inb(lsr) & 0x40) == 0) {
            }
            break;
        case 0x0A:
            pc_interrupts_off();
            head = 0;
            tail = 0;
            pc_interrupts_on();
            break;
        case 0x1A: pc_outb(lcr, (uint8_t)(al ? pc_inb(lcr) | 0x40 : pc_inb(lcr) & ~0x40)); break;
        default: fossil_regs.ax = 0xFFFF; break;
    }
}

int main(int argc, char** argv) {
    if (argc > 1 && argv[1][0] == 'R') {
        machine_regs r = machine_regs_here();
        r.ax = (uint16_t)(report_function << 8);
        machine_int14(&r);
        std::printf("fossil functions=%04X sent=%u received=%u\n", r.ax, r.bx, r.cx);
        return 0;
    }
    set_vector(0x14, far_address{(uint16_t)(uintptr_t)fossil_entry, machine_segment()});
    std::fflush(nullptr);
    machine_regs r = machine_regs_here();
    r.ax = 0x3100;
    r.dx = (uint16_t)(((uintptr_t)__bss_end + 15) / 16);
    machine_int21(&r);
    return 0;
}
