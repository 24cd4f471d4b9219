// The port operations over the simulated world on the virtual clock. Every
// operation first lets the world catch up with the clock; waiting moves the
// clock to the deadline or to the world's next event, whichever is first.
#include "tests/sim_line/sim_line.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "line/modem.h"
#include "line/port.h"
#include "platform/clock.h"
#include "platform/terminal.h"
#include "sim/world/sim.h"
#include "support/settings.h"
#include "support/signals.h"
#include "tests/virtual/virtual_clock.h"

namespace {

enum {
    log_capacity = 1 << 19,  // an endless babble read for a quarter of an hour
    timed_signal_capacity = 8,
    stuck_limit = 1000000,  // waits in a row that let no time pass
};

struct sim_line_block {
    line_event log[log_capacity];
    int log_count;
    int log_overflowed;
    long ops;
    long stuck;
    const char* open_failure;
    long carrier_from_op;
    int carrier_value;
    long carrier_hidden_until;
    long device_fails_from_op;
    int32_t signal_ms[timed_signal_capacity];
    int signal_ms_number[timed_signal_capacity];  // 0: free
    long signal_op;
    int signal_op_number;
    int32_t idle_step;
};

sim_line_block line;

void note(line_event_kind kind, int value) {
    if (line.log_count == log_capacity) {
        line.log_overflowed = 1;
        return;
    }
    line.log[line.log_count++] = line_event{platform_clock_ms(), kind, value};
}

void signals_due() {
    if (line.signal_op_number != 0 && line.ops >= line.signal_op) {
        int number = line.signal_op_number;
        line.signal_op_number = 0;
        std::raise(number);
    }
    for (int i = 0; i < timed_signal_capacity; i++) {
        if (line.signal_ms_number[i] == 0 || platform_clock_ms() < line.signal_ms[i]) continue;
        int number = line.signal_ms_number[i];
        line.signal_ms_number[i] = 0;
        std::raise(number);
    }
}

// What every operation does first.
void operation() {
    line.ops++;
    sim_run_until(platform_clock_ms());
    signals_due();
}

int device_failed() { return line.device_fails_from_op > 0 && line.ops >= line.device_fails_from_op; }

void move_clock_to(int32_t ms) {
    virtual_clock_advance_to(ms);
    sim_run_until(platform_clock_ms());
    signals_due();
}

void line_port_set_speed(int speed_index) {
    operation();
    note(line_speed, speed_index);
    if (!device_failed()) sim_dte_speed(speed_bps[speed_index], platform_clock_ms());
}

void line_port_dtr(int on) {
    operation();
    note(line_dtr, on != 0);
    if (!device_failed()) sim_dte_dtr(on != 0, platform_clock_ms());
}

int line_port_carrier() {
    operation();
    if (device_failed()) return 0;
    if (line.ops < line.carrier_hidden_until) return 0;
    if (line.carrier_from_op > 0 && line.ops >= line.carrier_from_op) return line.carrier_value;
    return sim_carrier();
}

int line_port_lost() {
    operation();
    return device_failed();
}

int line_port_rx_ready() {
    operation();
    return !device_failed() && sim_dte_readable() > 0;
}

int line_port_read() {
    operation();
    // A failed device gives what it had already taken in, then nothing.
    if (device_failed() && sim_dte_readable() == 0) return -1;
    while (sim_dte_readable() == 0) {
        int32_t next = sim_next_event();
        if (next == INT32_MAX) {
            std::fprintf(stderr, "sim line: port_read with nothing to read, ever, at %d ms\n", platform_clock_ms());
            std::abort();
        }
        move_clock_to(next);
    }
    int byte = sim_dte_read();
    note(line_read, byte);
    return byte;
}

void line_port_write(uint8_t byte) {
    operation();
    note(line_write, byte);
    if (!device_failed()) sim_dte_write(byte, platform_clock_ms());
}

void line_port_purge() {
    operation();
    note(line_purge, 0);
    sim_dte_purge();
}

void line_port_break(int on) {
    operation();
    note(line_break, on != 0);
    if (!device_failed()) sim_dte_break(on != 0, platform_clock_ms());
}

void line_port_close() {
    operation();
    note(line_close, 0);
}

void line_port_idle(int32_t deadline_ms) {
    operation();
    if (waits_cut_short()) return;
    int32_t now = platform_clock_ms();
    int32_t target = deadline_ms;
    int32_t next = sim_next_event();
    if (next < target) target = next;
    if (line.idle_step > 0 && target - now > line.idle_step) target = now + line.idle_step;
    for (int i = 0; i < timed_signal_capacity; i++)
        if (line.signal_ms_number[i] != 0 && line.signal_ms[i] < target) target = line.signal_ms[i];
    if (target > now) {
        line.stuck = 0;
        move_clock_to(target);
    } else if (++line.stuck >= stuck_limit) {
        std::fprintf(stderr, "sim line: a wait loop lets no time pass at %d ms\n", now);
        std::abort();
    }
}

const port_ops sim_line_port = {line_port_set_speed, line_port_dtr,   line_port_carrier, line_port_rx_ready,
                                line_port_read,      line_port_write, line_port_purge,   line_port_break,
                                line_port_close,     line_port_lost,  line_port_idle};

}  // namespace

int port_open(int16_t index) {
    port_use(&sim_line_port);
    operation();
    note(line_open, index);
    if (line.open_failure != nullptr) return 0;
    sim_dte_dtr(1, platform_clock_ms());
    return 1;
}

const char* port_failure() { return line.open_failure != nullptr ? line.open_failure : ""; }

void sim_line_reset() {
    reset_process_blocks();
    reset_modem_layer();
    reset_signals();
    virtual_clock_reset();
    virtual_terminal_set(terminal_none);
    sim_reset();
    // The tests drive the line before they open it, too.
    port_use(&sim_line_port);
    line.log_count = 0;
    line.log_overflowed = 0;
    line.ops = 0;
    line.stuck = 0;
    line.open_failure = nullptr;
    line.carrier_from_op = 0;
    line.carrier_value = 0;
    line.carrier_hidden_until = 0;
    line.device_fails_from_op = 0;
    for (int& number : line.signal_ms_number) number = 0;
    line.signal_op_number = 0;
    line.idle_step = 0;
}

void sim_line_next_program() {
    reset_process_blocks();
    reset_modem_layer();
    reset_signals();
}

int sim_line_event_count() { return line.log_count; }
const line_event* sim_line_events() { return line.log; }

int sim_line_count(line_event_kind kind) {
    int n = 0;
    for (int i = 0; i < line.log_count; i++)
        if (line.log[i].kind == kind) n++;
    return n;
}

int sim_line_log_overflowed() { return line.log_overflowed; }
long sim_line_ops() { return line.ops; }

void sim_line_fail_open(const char* reason) { line.open_failure = reason; }

void sim_line_force_carrier(long from_op, int value) {
    line.carrier_from_op = from_op;
    line.carrier_value = value;
}

void sim_line_hide_carrier_until(long op) { line.carrier_hidden_until = op; }

void sim_line_fail_device(long from_op) { line.device_fails_from_op = from_op; }

void sim_line_signal_at_ms(int32_t ms, int number) {
    for (int i = 0; i < timed_signal_capacity; i++) {
        if (line.signal_ms_number[i] != 0) continue;
        line.signal_ms[i] = ms;
        line.signal_ms_number[i] = number;
        return;
    }
}

void sim_line_signal_at_op(long op, int number) {
    line.signal_op = op;
    line.signal_op_number = number;
}

void sim_line_idle_step(int32_t ms) { line.idle_step = ms; }
