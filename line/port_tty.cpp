// Placeholder until the termios driver lands.
#include "line/port_tty.h"
#include <cstdio>
#include "platform/clock.h"
int tty_open(const char* path) { std::snprintf(port_failure_text, sizeof port_failure_text, " (%s: not yet supported)", path); return 0; }
void tty_set_speed(int) {}
void tty_dtr(int) {}
int tty_carrier() { return 0; }
int tty_rx_ready() { return 0; }
int tty_read() { return 0; }
void tty_write(uint8_t) {}
void tty_purge() {}
void tty_break(int) {}
void tty_close() {}
void tty_idle(int32_t deadline_ms) { platform_sleep_until(deadline_ms); }
