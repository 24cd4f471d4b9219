// The emulated PC behind platform/pc.h. See emu_pc.h for what it models.
#include "tests/emulated_pc/emu_pc.h"

#include <cstdio>
#include <cstdlib>
#include <deque>

#include "platform/clock.h"
#include "platform/pc.h"
#include "sim/world/sim.h"
#include "support/signals.h"
#include "tests/virtual/virtual_clock.h"

namespace {

const int32_t no_deadline = 0x7FFFFFFF;
const far_address handler_entry = {0x0100, 0x2000};

enum { fifo_size = 16 };

struct uart_chip {
    uint16_t base;
    uint8_t irq;
    uint8_t rbr;
    int rbr_full;
    int overrun;
    uint8_t ier, lcr, mcr, dll, dlm, scr;
    int latch_written;
    int thre_busy;
    // A 16550's receive FIFO, in use while fifo_on; rbr and rbr_full are
    // then its oldest byte and whether it holds any.
    int fifo_on;
    int trigger;
    uint8_t fifo[fifo_size];
    int fifo_count;
    int32_t fifo_touched_ms;  // a byte received or read
    // The 8259 takes an interrupt on the rising edge of the UART's request:
    // a request that stays up after the handler brings no second one.
    int request;
    int request_edge;
};

struct arrival_trigger {
    uint16_t port;
    uint8_t value;
    uint8_t byte;
};

struct machine {
    emu_pc_setup setup;
    uart_chip uart[2];
    uint8_t pic_mask;
    uint8_t pic_in_service;
    far_address vectors[256];
    int interrupts_enabled;
    int in_handler;
    emu_fossil_view fossil;
    std::deque<uint8_t> fossil_input;
    int queue_carrier;
    emu_line_view line;
    std::vector<arrival_trigger> triggers;
    std::vector<emu_event> log;
};

machine pc;

[[noreturn]] void machine_fault(const char* what) {
    std::fprintf(stderr, "emulated PC: %s\n", what);
    std::abort();
}

int32_t now() { return platform_clock_ms(); }
int on_sim() { return pc.setup.line == emu_line_sim; }

// The line side.

void line_write(uint8_t byte) {
    if (on_sim()) {
        sim_run_until(now());
        sim_dte_write(byte, now());
    } else {
        pc.line.sent.push_back(byte);
    }
}

void line_dtr(int on) {
    pc.line.dtr = on;
    if (on_sim()) {
        sim_run_until(now());
        sim_dte_dtr(on, now());
    }
}

void line_break(int on) {
    pc.line.break_on = on;
    if (on_sim()) {
        sim_run_until(now());
        sim_dte_break(on, now());
    }
}

void line_speed(int32_t bps) {
    pc.line.bps = bps;
    if (on_sim()) {
        sim_run_until(now());
        sim_dte_speed(bps, now());
    }
}

int line_carrier() {
    if (!on_sim()) return pc.queue_carrier;
    sim_run_until(now());
    return sim_carrier();
}

// The UARTs.

uart_chip* uart_at(uint16_t port) {
    if (!pc.setup.uart_present) return nullptr;
    for (uart_chip& u : pc.uart)
        if (port >= u.base && port < u.base + 8) return &u;
    return nullptr;
}

uart_chip& line_uart() { return pc.setup.line_uart == 0x2F8 ? pc.uart[1] : pc.uart[0]; }

uint8_t receive_interrupt_id(const uart_chip& u);

// After every change of what the chip asks for.
void follow_request(uart_chip& u) {
    int request = receive_interrupt_id(u) != 0 && (u.mcr & 0x08);
    if (request && !u.request) u.request_edge = 1;
    u.request = request;
}

void fifo_show_oldest(uart_chip& u) {
    u.rbr_full = u.fifo_count > 0;
    if (u.rbr_full) u.rbr = u.fifo[0];
}

void uart_receive(uint8_t byte) {
    uart_chip& u = line_uart();
    if (u.fifo_on) {
        if (u.fifo_count == fifo_size) {
            u.overrun = 1;  // the FIFO is full: the new byte is lost
        } else {
            u.fifo[u.fifo_count++] = byte;
        }
        u.fifo_touched_ms = now();
        fifo_show_oldest(u);
        follow_request(u);
        return;
    }
    if (u.rbr_full) u.overrun = 1;  // the 8250 has no FIFO: the older byte is gone
    u.rbr = byte;
    u.rbr_full = 1;
}

uint8_t uart_take_received(uart_chip& u) {
    if (!u.fifo_on) {
        u.rbr_full = 0;
        return u.rbr;
    }
    uint8_t byte = u.rbr;
    if (u.fifo_count > 0) {
        for (int i = 1; i < u.fifo_count; i++) u.fifo[i - 1] = u.fifo[i];
        u.fifo_count--;
    }
    u.fifo_touched_ms = now();
    fifo_show_oldest(u);
    follow_request(u);
    return byte;
}

// When the character timeout of bytes waiting below the trigger level is
// due: 4 character times of 10 bits at the line's speed.
int32_t fifo_timeout_at(const uart_chip& u) {
    if (!u.fifo_on || u.fifo_count == 0 || u.fifo_count >= u.trigger) return no_deadline;
    int32_t bps = pc.line.bps > 0 ? pc.line.bps : 2400;
    return u.fifo_touched_ms + (40 * 1000 + bps - 1) / bps;
}

// The received-data interrupt the chip asks for: 0x04 data available,
// 0x0C character timeout, 0 none.
uint8_t receive_interrupt_id(const uart_chip& u) {
    if (!(u.ier & 0x01)) return 0;
    if (!u.fifo_on) return u.rbr_full ? 0x04 : 0;
    if (u.fifo_count >= u.trigger) return 0x04;
    return now() - fifo_timeout_at(u) >= 0 ? 0x0C : 0;
}

void uart_write_fcr(uart_chip& u, uint8_t value) {
    if (!pc.setup.fifo_uart) return;  // an 8250 has no FCR
    static const int triggers[4] = {1, 4, 8, 14};
    int on = (value & 0x01) != 0;
    // Turning the FIFO off or asking it cleared empties it.
    if (!on || (value & 0x02) || on != u.fifo_on) {
        u.fifo_count = 0;
        u.rbr_full = 0;
    }
    u.fifo_on = on;
    u.trigger = triggers[value >> 6];
    u.fifo_touched_ms = now();
    follow_request(u);
}

void receive(uint8_t byte) {
    if (pc.setup.fossil_present) {
        pc.fossil_input.push_back(byte);
    } else if (pc.setup.uart_present) {
        uart_receive(byte);
    }
}

uint8_t uart_read(uart_chip& u, int reg) {
    int latch = (u.lcr & 0x80) != 0;
    int with_line = &u == &line_uart();
    switch (reg) {
        case 0:
            if (latch) return u.dll;
            return uart_take_received(u);
        case 1: return latch ? u.dlm : u.ier;
        case 2: {
            uint8_t id = receive_interrupt_id(u);
            return (uint8_t)((u.fifo_on ? 0xC0 : 0) | (id != 0 ? id : 0x01));
        }
        case 3: return u.lcr;
        case 4: return u.mcr;
        case 5: {
            uint8_t lsr = (uint8_t)((u.rbr_full ? 0x01 : 0) | (u.overrun ? 0x02 : 0));
            u.overrun = 0;
            if (u.thre_busy > 0) {
                u.thre_busy--;
            } else {
                lsr |= 0x60;
            }
            return lsr;
        }
        case 6:
            if (!with_line) return 0;
            return (uint8_t)(0x30 | (line_carrier() ? 0x80 : 0));  // CTS and DSR from a powered modem
        default: return u.scr;
    }
}

void uart_write(uart_chip& u, int reg, uint8_t value) {
    int latch = (u.lcr & 0x80) != 0;
    int with_line = &u == &line_uart();
    switch (reg) {
        case 0:
            if (latch) {
                u.dll = value;
                u.latch_written = 1;
            } else if (with_line) {
                line_write(value);
            }
            break;
        case 1:
            if (latch) {
                u.dlm = value;
                u.latch_written = 1;
            } else {
                u.ier = value & 0x0F;
            }
            break;
        case 3: {
            uint8_t old = u.lcr;
            u.lcr = value;
            if (!with_line) break;
            if ((old ^ value) & 0x40) line_break((value & 0x40) != 0);
            if ((old & 0x80) && !(value & 0x80) && u.latch_written) {
                u.latch_written = 0;
                uint16_t divisor = (uint16_t)(u.dll | u.dlm << 8);
                if (divisor != 0) line_speed(115200 / divisor);
            }
            break;
        }
        case 4: {
            uint8_t old = u.mcr;
            u.mcr = value & 0x1F;
            if (with_line && ((old ^ value) & 0x01)) line_dtr(value & 0x01);
            break;
        }
        case 2: uart_write_fcr(u, value); break;
        case 7: u.scr = value; break;
        default: break;  // the factory test registers
    }
}

// The interrupt chain.

int deliverable() {
    if (pc.setup.fossil_present || !pc.setup.uart_present) return 0;
    uart_chip& u = line_uart();
    uint8_t irq_bit = (uint8_t)(1 << u.irq);
    uint8_t vector = (uint8_t)(8 + u.irq);
    const far_address& entry = pc.vectors[vector];
    follow_request(u);  // the character timeout comes with time
    // An 8250's request falls as the handler reads the byte, so each byte
    // is an edge of its own.
    int asked = u.fifo_on ? u.request_edge : u.request;
    return asked && !(pc.pic_mask & irq_bit) && pc.interrupts_enabled && !pc.in_handler &&
           !(pc.pic_in_service & irq_bit) && entry.offset == handler_entry.offset &&
           entry.segment == handler_entry.segment;
}

void note(emu_event event) { pc.log.push_back(event); }

void try_deliver() {
    if (!deliverable()) return;
    uart_chip& u = line_uart();
    note({emu_irq, 0, (uint8_t)(8 + u.irq), 0, 0, 0, 0, 0, {0, 0}});
    u.request_edge = 0;
    pc.pic_in_service |= (uint8_t)(1 << u.irq);
    pc.interrupts_enabled = 0;
    pc.in_handler = 1;
    port_receive_interrupt();
    pc.in_handler = 0;
    pc.interrupts_enabled = 1;  // IRET restores the flags taken with IF set
}

// Brings the world up to now and lets what has arrived reach the receive
// side. Bytes stay in the world while interrupts are off, as they would
// still be on their way; once taken they reach the UART one at a time, each
// with its chance of an interrupt.
void take_from_line() {
    if (!on_sim() || pc.in_handler) return;
    sim_run_until(now());
    if (pc.setup.fossil_present) {
        for (int c = sim_dte_read(); c != -1; c = sim_dte_read()) pc.fossil_input.push_back((uint8_t)c);
        return;
    }
    if (!pc.interrupts_enabled) return;
    for (int c = sim_dte_read(); c != -1; c = sim_dte_read()) {
        if (pc.setup.uart_present) uart_receive((uint8_t)c);
        try_deliver();
    }
}

void fire_triggers(uint16_t port, uint8_t value) {
    for (size_t i = 0; i < pc.triggers.size(); i++) {
        if (pc.triggers[i].port == port && pc.triggers[i].value == value) {
            uint8_t byte = pc.triggers[i].byte;
            pc.triggers.erase(pc.triggers.begin() + (long)i);
            receive(byte);
            return;
        }
    }
}

// The FOSSIL driver.

int32_t fossil_bps(uint8_t init) {
    static const int32_t codes[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
    return codes[init >> 5];
}

uint16_t fossil_status() {
    uint8_t line_status = (uint8_t)(0x60 | (pc.fossil_input.empty() ? 0 : 0x01));
    uint8_t modem_status = (uint8_t)(0x08 | (line_carrier() ? 0x80 : 0));
    return (uint16_t)(line_status << 8 | modem_status);
}

// Function 02h waits for a byte as long as it takes.
uint8_t fossil_receive() {
    while (pc.fossil_input.empty()) {
        if (!on_sim()) machine_fault("FOSSIL receive waits for a byte that never comes");
        int32_t next = sim_next_event();
        if (next == no_deadline) machine_fault("FOSSIL receive waits for a byte the world never sends");
        virtual_clock_advance_to(next);
        take_from_line();
    }
    uint8_t byte = pc.fossil_input.front();
    pc.fossil_input.pop_front();
    return byte;
}

uint16_t fossil_call(uint8_t ah, uint8_t al) {
    switch (ah) {
        case 0x00:
            pc.fossil.init_byte = al;
            line_speed(fossil_bps(al));
            return fossil_status();
        case 0x01: line_write(al); return fossil_status();
        case 0x02: return fossil_receive();
        case 0x03: return fossil_status();
        case 0x04:
            pc.fossil.initialised++;
            if (!pc.line.dtr) line_dtr(1);
            return 0x1954;
        case 0x05: pc.fossil.deinitialised++; return 0;
        case 0x06:
            if ((al != 0) != (pc.line.dtr != 0)) line_dtr(al != 0);
            return 0;
        case 0x08: return 0;  // output goes out at once here
        case 0x0A: pc.fossil_input.clear(); return 0;
        case 0x1A:
            if ((al != 0) != (pc.line.break_on != 0)) line_break(al != 0);
            return 0;
        default: return 0xFFFF;
    }
}

}  // namespace

// platform/pc.h

uint8_t pc_inb(uint16_t port) {
    take_from_line();
    uint8_t value = 0xFF;  // an empty bus reads as all ones
    if (port == 0x21) {
        value = pc.pic_mask;
    } else if (port == 0x20) {
        value = 0;
    } else if (uart_chip* u = uart_at(port)) {
        value = uart_read(*u, port - u->base);
    }
    note({emu_in, port, value, 0, 0, 0, 0, 0, {0, 0}});
    return value;
}

void pc_outb(uint16_t port, uint8_t value) {
    note({emu_out, port, value, 0, 0, 0, 0, 0, {0, 0}});
    if (port == 0x21) {
        pc.pic_mask = value;
    } else if (port == 0x20) {
        if (value == 0x20) {
            for (int irq = 0; irq < 8; irq++) {
                if (pc.pic_in_service & (1 << irq)) {
                    pc.pic_in_service &= (uint8_t) ~(1 << irq);
                    break;
                }
            }
        }
    } else if (uart_chip* u = uart_at(port)) {
        uart_write(*u, port - u->base, value);
    }
    fire_triggers(port, value);
    take_from_line();
    try_deliver();
}

void pc_interrupts_off() {
    note({emu_cli, 0, 0, 0, 0, 0, 0, 0, {0, 0}});
    pc.interrupts_enabled = 0;
}

void pc_interrupts_on() {
    note({emu_sti, 0, 0, 0, 0, 0, 0, 0, {0, 0}});
    pc.interrupts_enabled = 1;
    take_from_line();
    try_deliver();
}

far_address pc_get_vector(uint8_t number) {
    far_address address = pc.vectors[number];
    note({emu_get_vector, 0, number, 0x35, number, 0, 0, 0, address});
    return address;
}

void pc_set_vector(uint8_t number, far_address handler) {
    note({emu_set_vector, 0, number, 0x25, number, 0, 0, 0, handler});
    pc.vectors[number] = handler;
    try_deliver();
}

far_address pc_receive_handler() { return handler_entry; }

uint16_t pc_int14(uint8_t ah, uint8_t al, uint16_t bx, uint16_t dx) {
    take_from_line();
    // Without a FOSSIL driver the BIOS leaves AX as it was for what it does
    // not know, so 04h comes back as 04xxh.
    uint16_t ax = pc.setup.fossil_present ? fossil_call(ah, al) : (uint16_t)(ah << 8 | al);
    note({emu_int14, 0, 0, ah, al, bx, dx, ax, {0, 0}});
    return ax;
}

void pc_idle(int32_t deadline_ms) {
    // The driver's untimed waits do not end on a signal; only timed ones do.
    if (deadline_ms != no_deadline && waits_cut_short()) return;
    int32_t target = deadline_ms;
    if (on_sim()) {
        int32_t next = sim_next_event();
        if (next < target) target = next;
    }
    if (pc.setup.uart_present) {
        int32_t timeout = fifo_timeout_at(line_uart());
        if (timeout - target < 0 && timeout - now() > 0) target = timeout;
    }
    if (target == no_deadline) machine_fault("a wait without end: nothing will ever happen on the line");
    virtual_clock_advance_to(target);
    take_from_line();
    try_deliver();
}

// Test controls.

void emu_pc_reset(const emu_pc_setup& setup) {
    pc.setup = setup;
    pc.uart[0] = uart_chip{0x3F8, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, {}, 0, 0, 0, 0};
    pc.uart[1] = uart_chip{0x2F8, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, {}, 0, 0, 0, 0};
    pc.pic_mask = setup.pic_mask;
    pc.pic_in_service = 0;
    // Every vector distinct, so a test sees which one came back.
    for (int n = 0; n < 256; n++) pc.vectors[n] = far_address{(uint16_t)(0x1000 + 4 * n), 0xF000};
    pc.interrupts_enabled = 1;
    pc.in_handler = 0;
    pc.fossil = emu_fossil_view{0, 0, 0, 0};
    pc.fossil_input.clear();
    pc.queue_carrier = 0;
    pc.line = emu_line_view{0, 0, 0, {}};
    pc.triggers.clear();
    pc.log.clear();
}

const std::vector<emu_event>& emu_pc_log() { return pc.log; }
void emu_pc_clear_log() { pc.log.clear(); }

std::string emu_pc_text(const emu_event& e) {
    char text[80];
    switch (e.kind) {
        case emu_in: std::snprintf(text, sizeof text, "in %03X %02X", e.port, e.value); break;
        case emu_out: std::snprintf(text, sizeof text, "out %03X %02X", e.port, e.value); break;
        case emu_int14:
            std::snprintf(text, sizeof text, "int14 %02X al=%02X bx=%04X dx=%04X -> %04X", e.ah, e.al, e.bx, e.dx,
                          e.ax);
            break;
        case emu_get_vector:
            std::snprintf(text, sizeof text, "getvec %02X -> %04X:%04X", e.value, e.address.segment, e.address.offset);
            break;
        case emu_set_vector:
            std::snprintf(text, sizeof text, "setvec %02X %04X:%04X", e.value, e.address.segment, e.address.offset);
            break;
        case emu_cli: std::snprintf(text, sizeof text, "cli"); break;
        case emu_sti: std::snprintf(text, sizeof text, "sti"); break;
        case emu_irq: std::snprintf(text, sizeof text, "irq %02X", e.value); break;
    }
    return text;
}

std::vector<std::string> emu_pc_log_text() {
    std::vector<std::string> lines;
    for (const emu_event& e : pc.log) lines.push_back(emu_pc_text(e));
    return lines;
}

void emu_pc_arrive(uint8_t byte) {
    receive(byte);
    try_deliver();
}

void emu_pc_arrive_on_write(uint16_t port, uint8_t value, uint8_t byte) { pc.triggers.push_back({port, value, byte}); }

void emu_pc_set_carrier(int on) { pc.queue_carrier = on; }

void emu_pc_thre_busy(int lsr_reads) { line_uart().thre_busy = lsr_reads; }

void emu_pc_deliver() { try_deliver(); }

void emu_pc_set_in_service(uint8_t irq_bits) { pc.pic_in_service = irq_bits; }

uint8_t emu_pc_mask() { return pc.pic_mask; }
far_address emu_pc_vector(uint8_t number) { return pc.vectors[number]; }
int emu_pc_interrupts_enabled() { return pc.interrupts_enabled; }

emu_uart_view emu_pc_uart(uint16_t base) {
    const uart_chip& u = base == 0x2F8 ? pc.uart[1] : pc.uart[0];
    return emu_uart_view{u.ier, u.lcr, u.mcr, (uint16_t)(u.dll | u.dlm << 8), u.rbr_full, u.fifo_on};
}

emu_fossil_view emu_pc_fossil() {
    emu_fossil_view view = pc.fossil;
    view.input_waiting = pc.fossil_input.size();
    return view;
}

const emu_line_view& emu_pc_line() { return pc.line; }
