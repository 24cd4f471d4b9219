// The PC serial driver's own state: one block, zero at program start, that
// the port operations of line/port.h work on in FOSSIL or direct 8250 mode.
#pragma once
#include <cstdint>

#include "line/port.h"
#include "platform/pc.h"

enum { rx_ring_size = 1280 };

struct port_state_block {
    port base;
    int16_t port_index;  // as given to port_open; DX of every FOSSIL call
    uint16_t fossil;     // 1 when a FOSSIL driver serves the port
    far_address saved_vector;
    uint8_t saved_pic_mask;
    uint16_t data_port;  // divisor latch low while the latch is selected
    uint16_t lsr_port;
    uint16_t msr_port;
    uint16_t mcr_port;
    uint16_t lcr_port;
    uint16_t ier_port;  // divisor latch high while the latch is selected
    uint8_t vector;
    uint8_t pic_enable_mask;
    // Shared with the receive handler. The handler alone moves rx_head, the
    // reader alone rx_tail; one slot stays free.
    volatile uint8_t rx_ring[rx_ring_size];
    volatile uint16_t rx_head;
    volatile uint16_t rx_tail;
};

extern port_state_block port_state;

// The two ways of driving the port; port_open takes the FOSSIL driver's
// when one answers.
extern const port_ops uart_port;
extern const port_ops fossil_port;

// One speed index: the FOSSIL 00h parameter byte (8N1) and the 8250 divisor
// for its 1.8432 MHz clock.
struct speed_entry {
    uint8_t fossil_init;
    uint8_t divisor_low;
    uint8_t divisor_high;
};

extern const speed_entry speed_table[6];
