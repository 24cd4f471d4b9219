// The modem character layer: colour escapes, pause codes, pacing, echo and
// the timed receive.
#pragma once
#include <cstdint>

#include "line/port.h"

void modem_out(port* line, uint16_t c);
void modem_command(port* line, const char* text);
// The next received byte, or -1 when none came in time or the carrier is gone.
int recv_timed(port* line, int16_t seconds);
// The same, but over by end_ms (a clock_ms value) at the latest, even when
// bytes keep coming.
int recv_timed_until(port* line, int16_t seconds, int32_t end_ms);
// Why the last recv_timed or recv_timed_until gave -1.
enum recv_ending { recv_silence, recv_no_carrier, recv_cut_short };
recv_ending recv_timed_ending();

// The escape state kept between texts; tests start each program afresh.
void reset_modem_layer();
