// The serial port operations. One implementation is linked in: the host's
// serial device (tty or RFC 2217), the PC drivers (FOSSIL or direct 8250),
// or the simulated line of the tests.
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

// Between the passes of a wait loop: returns by the deadline (a clock_ms
// value), when input arrives, or when the carrier may have changed (at most
// 10 ms on a real line), and at once when a signal comes.
void port_idle(int32_t deadline_ms);

// Bits per second of each speed index, 0 = 300 ... 5 = 38400.
extern const int32_t speed_bps[6];
