// The serial port operations. One implementation is linked in: the host's
// serial device (tty or RFC 2217), the PC drivers (FOSSIL or direct 8250),
// or the simulated line of the tests. Its port_open picks the table of
// operations for the way the port was opened, once; every other call here
// goes through that table.
#pragma once
#include <cstdint>

// Nonzero when the port is open. A port that cannot be opened leaves its
// reason for port_failure().
int port_open(int16_t index);
void port_set_speed(int speed_index);
void port_dtr(int on);
int port_carrier();
int port_rx_ready();
int port_read();  // waits for a byte; callers ask port_rx_ready first
void port_write(uint8_t byte);
void port_purge();
void port_break(int on);
void port_close();

// Nonzero once the line can never come back: the device went away or the
// network connection was lost. Dialing stops then instead of waiting out
// its attempts.
int port_lost();

// Why port_open failed, as " (device: reason)", or "" when there is nothing
// to add.
const char* port_failure();
// What the user may do about that failure, a sentence of its own, or ""
// when there is nothing to say. Set by the implementation's port_open.
const char* port_failure_note();
void port_note_failure(const char* note);

// Between the passes of a wait loop: returns by the deadline (a clock_ms
// value), when input arrives, or when the carrier may have changed (at most
// 10 ms on a real line), and at once when a signal comes.
void port_idle(int32_t deadline_ms);

// Bits per second of each speed index, 0 = 300 ... 5 = 38400.
extern const int32_t speed_bps[6];

// For the implementations: the operations of one way of driving the port,
// each as the port_* call of the same name. A const table of plain function
// pointers, so it costs the MS-DOS build no constructor.
struct port_ops {
    void (*set_speed)(int speed_index);
    void (*dtr)(int on);
    int (*carrier)();
    int (*rx_ready)();
    int (*read)();
    void (*write)(uint8_t byte);
    void (*purge)();
    void (*send_break)(int on);
    void (*close)();
    int (*lost)();
    void (*idle)(int32_t deadline_ms);
};

// Called by the implementation's port_open (before it opens, so a failed
// open is closed the same way): the table the calls go to from now on.
// Nothing may call them before a table is chosen.
void port_use(const port_ops* ops);
