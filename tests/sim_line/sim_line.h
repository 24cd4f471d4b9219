// The test line: the port operations over the simulated world, on the
// virtual clock. It keeps a log of everything that happens on the line with
// its virtual time, and can be told to misbehave.
#pragma once
#include <cstdint>

enum line_event_kind {
    line_open,  // value: the port index asked for
    line_close,
    line_write,  // value: the byte sent
    line_read,   // value: the byte taken
    line_dtr,    // value: 1 raised, 0 lowered
    line_break,  // value: 1 on, 0 off
    line_speed,  // value: the speed index
    line_purge,
};

struct line_event {
    int32_t ms;
    line_event_kind kind;
    int value;
};

// A fresh program in the same process: the settings and run options, the
// character layer, the signals, the virtual clock and the world back to
// their start, the log emptied and every fault below cleared.
void sim_line_reset();
// The next program on the same line, after the last one ended: the
// settings, run options, character layer and signals back to their start;
// the world, the clock, the log and the faults go on.
void sim_line_next_program();

// The test line's port: the one port_open hands out, and the one the tests
// drive before they open it.
struct port;
port* sim_line_port();
// port_open as hopline opens it, on COM(index + 1).
port* sim_line_open(int16_t index);

// The log, oldest first.
int sim_line_event_count();
const line_event* sim_line_events();
int sim_line_count(line_event_kind kind);
int sim_line_log_overflowed();  // the log was full and lost events

// Port operations made so far (every call of line/port.h counts one).
long sim_line_ops();

// Faults of the line itself, beside those of the world (sim_world_setup).
// port_open fails, with this text for its reason; nullptr opens again.
void sim_line_fail_open(const char* reason);
// From the given port operation on (1 is the first), port_carrier answers
// value whatever the world says; 0 turns this off.
void sim_line_force_carrier(long from_op, int value);
// Before the given port operation, port_carrier answers 0 whatever the
// world says: a carrier that stands is reported late, as an RFC 2217
// server's first report can come after the client has begun.
void sim_line_hide_carrier_until(long op);
// From the given port operation on (1 is the first), the device has failed
// (EIO, an adapter pulled out): the carrier reads as gone, nothing more can
// be read, and what is sent or set reaches nothing; 0 turns this off.
void sim_line_fail_device(long from_op);
// The signal is raised once the virtual clock reaches the given time: a
// wait that would pass that time stops there. Up to eight can be pending.
void sim_line_signal_at_ms(int32_t ms, int number);
// The signal is raised in the given port operation (1 is the first).
void sim_line_signal_at_op(long op, int number);
// At most this much time passes in one port_idle, as on a real line that
// wakes to look at the carrier; 0 (the start) lets a wait go straight to
// its deadline or the world's next event.
void sim_line_idle_step(int32_t ms);
