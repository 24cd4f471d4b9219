// The network serial port: the RFC 2217 client, one of the two ways of the
// port on this host (line/port_host.h). Also used on its own by the
// simulator's tools and tests.
#pragma once
#include <cstdint>

#include "line/port_host.h"  // port_failure_text: why net_open failed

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
