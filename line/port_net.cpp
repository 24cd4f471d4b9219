// Placeholder until the network serial port lands.
#include "line/port_tty.h"
#include <cstdio>
#include "platform/clock.h"
int net_open(const char* where) { std::snprintf(port_failure_text, sizeof port_failure_text, " (%s: not yet supported)", where); return 0; }
void net_set_speed(int) {}
void net_dtr(int) {}
int net_carrier() { return 0; }
int net_rx_ready() { return 0; }
int net_read() { return 0; }
void net_write(uint8_t) {}
void net_purge() {}
void net_break(int) {}
void net_close() {}
void net_idle(int32_t deadline_ms) { platform_sleep_until(deadline_ms); }
