// The host's serial device (termios) and the network serial port (RFC 2217)
// behind the one port interface; port_host.cpp picks one by the device name.
#pragma once
#include <cstddef>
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

int net_open(const char* host_and_port);  // after "rfc2217://"
void net_set_speed(int speed_index);
void net_dtr(int on);
int net_carrier();
int net_rx_ready();
int net_lost();
int net_read();
void net_write(uint8_t byte);
void net_purge();
void net_break(int on);
void net_close();
void net_idle(int32_t deadline_ms);

// The device a port index names: the settings' device, else /dev/ttyS<index>
// (an index below 0 is /dev/ttyS0).
void host_device_path(int16_t index, char* path, size_t capacity);

// The reason the last open failed, for port_failure().
extern char port_failure_text[256];
