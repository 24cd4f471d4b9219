// The host's serial device (termios), one of the two ways of the port on
// this host (line/port_host.h).
#pragma once
#include <cstdint>

int tty_open(const char* path);
// Set before tty_open by a terminal taking over a call that stands: CLOCAL
// off, so that the driver hangs the line up when the carrier falls.
extern int tty_take_over;
void tty_set_speed(int speed_index);
void tty_dtr(int on);
int tty_carrier();
int tty_rx_ready();
int tty_lost();
int tty_read();
void tty_write(uint8_t byte);
void tty_purge();
void tty_break(int on);
void tty_close();
void tty_idle(int32_t deadline_ms);
