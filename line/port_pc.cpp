// The serial port on the PC: through a FOSSIL driver on interrupt 14h when
// one answers, otherwise straight on the 8250 at COM1 or COM2 with our own
// receive interrupt filling a ring. The mode is chosen once, at open.
//
// This file is also built for MS-DOS freestanding: nothing beyond
// <cstdint> and the machine layer, and no static constructors.
#include "line/port_pc.h"

#include <cstdint>

#include "line/port.h"
#include "platform/pc.h"

port_state_block port_state;

const speed_entry speed_table[6] = {
    {0x43, 0x80, 0x01},  // 300
    {0x83, 0x60, 0x00},  // 1200
    {0xA3, 0x30, 0x00},  // 2400
    {0xE3, 0x0C, 0x00},  // 9600
    {0x03, 0x06, 0x00},  // 19200
    {0x23, 0x03, 0x00},  // 38400
};

namespace {

const uint16_t pic_command_port = 0x20;
const uint16_t pic_mask_port = 0x21;
const uint8_t end_of_interrupt = 0x20;

const uint16_t fossil_signature = 0x1954;
const uint8_t fossil_set_speed = 0x00;
const uint8_t fossil_send = 0x01;
const uint8_t fossil_receive = 0x02;
const uint8_t fossil_status = 0x03;
const uint8_t fossil_init = 0x04;
const uint8_t fossil_deinit = 0x05;
const uint8_t fossil_dtr = 0x06;
const uint8_t fossil_flush_output = 0x08;
const uint8_t fossil_purge_input = 0x0A;
const uint8_t fossil_break = 0x1A;

const uint8_t lcr_divisor_latch = 0x80;
const uint8_t lcr_break = 0x40;
const uint8_t lcr_8n1 = 0x03;
const uint8_t mcr_dtr = 0x01;
const uint8_t mcr_dtr_rts_out2 = 0x0B;  // OUT2 gates the UART's IRQ onto the bus
const uint8_t ier_received_data = 0x01;
const uint8_t fcr_fifo_off = 0x00;
const uint8_t lsr_thr_empty = 0x20;
const uint8_t msr_carrier = 0x80;

struct port_address_set {
    uint16_t base;
    uint8_t vector;
    uint8_t pic_enable_mask;
};

const port_address_set com1 = {0x3F8, 0x0C, 0xEF};  // IRQ 4
const port_address_set com2 = {0x2F8, 0x0B, 0xF7};  // IRQ 3

uint16_t fossil_call(uint8_t function, uint8_t al) {
    return pc_int14(function, al, 0, (uint16_t)port_state.port_index);
}

uint16_t next_ring_slot(uint16_t at) { return at + 1 == rx_ring_size ? 0 : (uint16_t)(at + 1); }

void empty_ring() {
    pc_interrupts_off();
    port_state.rx_head = 0;
    port_state.rx_tail = 0;
    pc_interrupts_on();
}

}  // namespace

// Always opens: a PC's port has nothing to refuse with.
port* port_open(const port_options& options, char* reason, size_t capacity, const char** note) {
    if (capacity != 0) reason[0] = 0;
    if (note != nullptr) *note = "";
    int16_t index = options.index;
    port_state.port_index = index;
    port* p = &port_state.base;
    if (pc_int14(fossil_init, 0, 0, (uint16_t)index) == fossil_signature) {
        port_state.fossil = 1;
        p->ops = &fossil_port;
        if (options.speed_index >= 0) port_set_speed(p, options.speed_index);
        return p;
    }
    port_state.fossil = 0;
    p->ops = &uart_port;
    const port_address_set& com = index == 1 ? com2 : com1;
    port_state.data_port = com.base;
    port_state.lsr_port = (uint16_t)(com.base + 5);
    port_state.msr_port = (uint16_t)(com.base + 6);
    port_state.mcr_port = (uint16_t)(com.base + 4);
    port_state.lcr_port = (uint16_t)(com.base + 3);
    port_state.ier_port = (uint16_t)(com.base + 1);
    port_state.vector = com.vector;
    port_state.pic_enable_mask = com.pic_enable_mask;

    port_state.saved_vector = pc_get_vector(port_state.vector);
    empty_ring();
    pc_set_vector(port_state.vector, pc_receive_handler());
    pc_outb(port_state.mcr_port, mcr_dtr_rts_out2);
    // A 16550's FIFO left on by an earlier program holds the interrupt back
    // until its trigger level, while the handler takes one byte each time:
    // off, it is an 8250 again. An 8250 has no register to take the write.
    pc_outb((uint16_t)(com.base + 2), fcr_fifo_off);
    // Whatever the UART holds from before would otherwise stay pending.
    pc_inb(port_state.lsr_port);
    pc_inb(port_state.lsr_port);
    pc_inb(port_state.data_port);
    pc_outb(port_state.lcr_port, (uint8_t)(pc_inb(port_state.lcr_port) & 0x7F));
    pc_outb(port_state.ier_port, ier_received_data);
    port_state.saved_pic_mask = pc_inb(pic_mask_port);
    pc_outb(pic_mask_port, (uint8_t)(port_state.saved_pic_mask & port_state.pic_enable_mask));
    // A stale in-service bit would hold our IRQ off for good.
    pc_outb(pic_command_port, end_of_interrupt);
    if (options.speed_index >= 0) port_set_speed(p, options.speed_index);
    return p;
}

namespace {

void uart_set_speed(port*, int speed_index) {
    const speed_entry& speed = speed_table[speed_index];
    // While the latch is selected the data register reads as the divisor,
    // so the receive handler must not run in between.
    pc_interrupts_off();
    pc_outb(port_state.lcr_port, lcr_divisor_latch | lcr_8n1);
    pc_outb(port_state.data_port, speed.divisor_low);
    pc_outb(port_state.ier_port, speed.divisor_high);
    pc_outb(port_state.lcr_port, lcr_8n1);
    pc_interrupts_on();
}

void uart_dtr(port*, int on) {
    // The mask goes back to what open found, whatever it holds now, so the
    // IRQ is masked again with DTR down when it was masked before.
    if (on) {
        pc_outb(port_state.mcr_port, (uint8_t)(pc_inb(port_state.mcr_port) | mcr_dtr));
        pc_outb(pic_mask_port, (uint8_t)(port_state.saved_pic_mask & port_state.pic_enable_mask));
    } else {
        pc_outb(port_state.mcr_port, (uint8_t)(pc_inb(port_state.mcr_port) & (uint8_t)~mcr_dtr));
        pc_outb(pic_mask_port, port_state.saved_pic_mask);
    }
}

int uart_carrier(port*) { return (pc_inb(port_state.msr_port) & msr_carrier) != 0; }

int uart_rx_ready(port*) { return port_state.rx_head != port_state.rx_tail; }

int uart_take(port*, uint8_t* bytes, int capacity) {
    int count = 0;
    uint16_t tail = port_state.rx_tail;
    while (count < capacity && tail != port_state.rx_head) {
        bytes[count++] = port_state.rx_ring[tail];
        tail = next_ring_slot(tail);
    }
    port_state.rx_tail = tail;
    return count;
}

void uart_send(port*, const uint8_t* bytes, int count) {
    for (int i = 0; i < count; i++) {
        while ((pc_inb(port_state.lsr_port) & lsr_thr_empty) == 0) {
        }
        pc_outb(port_state.data_port, bytes[i]);
    }
}

void uart_purge(port*) { empty_ring(); }

void uart_break(port*, int on) {
    uint8_t lcr = pc_inb(port_state.lcr_port);
    pc_outb(port_state.lcr_port, (uint8_t)(on ? lcr | lcr_break : lcr & (uint8_t)~lcr_break));
}

// Leaves the line as it stands: DTR, RTS, OUT2, IER and the speed stay, so
// a call that is up survives into whatever runs next.
void uart_close(port*) {
    pc_outb(pic_mask_port, port_state.saved_pic_mask);
    pc_set_vector(port_state.vector, port_state.saved_vector);
}

void fossil_set_speed_index(port*, int speed_index) {
    fossil_call(fossil_set_speed, speed_table[speed_index].fossil_init);
}
void fossil_set_dtr(port*, int on) { fossil_call(fossil_dtr, on ? 1 : 0); }
int fossil_carrier(port*) { return (fossil_call(fossil_status, 0) & 0x0080) != 0; }
int fossil_rx_ready(port*) { return (fossil_call(fossil_status, 0) & 0x0100) != 0; }

int fossil_take(port* p, uint8_t* bytes, int capacity) {
    int count = 0;
    while (count < capacity && fossil_rx_ready(p)) bytes[count++] = (uint8_t)fossil_call(fossil_receive, 0);
    return count;
}

// Back once each byte has left, as the design's pacing counts on.
void fossil_send_bytes(port*, const uint8_t* bytes, int count) {
    for (int i = 0; i < count; i++) {
        fossil_call(fossil_send, bytes[i]);
        fossil_call(fossil_flush_output, 0);
    }
}

void fossil_purge(port*) { fossil_call(fossil_purge_input, 0); }
void fossil_set_break(port*, int on) { fossil_call(fossil_break, on ? 1 : 0); }
void fossil_close(port*) { fossil_call(fossil_deinit, 0); }

// A PC's serial port does not go away.
int never_lost(port*) { return 0; }

// No descriptors on a PC: the machine's own idle.
int pc_wait(port*, int32_t deadline_ms, port_also*, int) {
    pc_idle(deadline_ms);
    return 0;
}

}  // namespace

const port_ops uart_port = {uart_set_speed, uart_dtr,   uart_carrier, uart_rx_ready, uart_take, uart_send,
                            uart_purge,     uart_break, uart_close,   never_lost,    pc_wait};

const port_ops fossil_port = {
    fossil_set_speed_index, fossil_set_dtr,   fossil_carrier, fossil_rx_ready, fossil_take, fossil_send_bytes,
    fossil_purge,           fossil_set_break, fossil_close,   never_lost,      pc_wait};

// Entered from the machine's interrupt entry with interrupts off. The UART
// interrupts on received data only, so there is one byte to take.
void port_receive_interrupt() {
    pc_interrupts_on();
    uint8_t byte = pc_inb(port_state.data_port);
    pc_interrupts_off();
    uint16_t head = port_state.rx_head;
    port_state.rx_ring[head] = byte;
    uint16_t next = next_ring_slot(head);
    if (next != port_state.rx_tail) port_state.rx_head = next;  // full: the newest byte is lost
    pc_interrupts_on();
    pc_outb(pic_command_port, end_of_interrupt);
}
