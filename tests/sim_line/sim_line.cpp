// The port operations over the simulated world on the virtual clock. Every
// operation first lets the world catch up with the clock; waiting moves the
// clock to the deadline or to the world's next event, whichever is first.
#include "tests/sim_line/sim_line.h"

#include <poll.h>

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
    stuck_limit = 1000000,     // waits in a row that let no time pass
    real_program_step_ms = 5,  // the virtual time a wait beside a real program lets pass
};

struct sim_line_block {
    port base;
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

void line_port_set_speed(port*, int speed_index) {
    operation();
    note(line_speed, speed_index);
    if (!device_failed()) sim_dte_speed(speed_bps[speed_index], platform_clock_ms());
}

void line_port_dtr(port*, int on) {
    operation();
    note(line_dtr, on != 0);
    if (!device_failed()) sim_dte_dtr(on != 0, platform_clock_ms());
}

int line_port_carrier(port*) {
    operation();
    if (device_failed()) return 0;
    if (line.ops < line.carrier_hidden_until) return 0;
    if (line.carrier_from_op > 0 && line.ops >= line.carrier_from_op) return line.carrier_value;
    return sim_carrier();
}

int line_port_lost(port*) {
    operation();
    return device_failed();
}

int line_port_rx_ready(port*) {
    operation();
    return !device_failed() && sim_dte_readable() > 0;
}

int line_port_take(port*, uint8_t* bytes, int capacity) {
    operation();
    // A failed device gives what it had already taken in, then nothing.
    int count = 0;
    while (count < capacity && sim_dte_readable() > 0) {
        int byte = sim_dte_read();
        note(line_read, byte);
        bytes[count++] = (uint8_t)byte;
    }
    return count;
}

void line_port_send(port*, const uint8_t* bytes, int count) {
    operation();
    for (int i = 0; i < count; i++) {
        note(line_write, bytes[i]);
        if (!device_failed()) sim_dte_write(bytes[i], platform_clock_ms());
    }
}

void line_port_purge(port*) {
    operation();
    note(line_purge, 0);
    sim_dte_purge();
}

void line_port_break(port*, int on) {
    operation();
    note(line_break, on != 0);
    if (!device_failed()) sim_dte_break(on != 0, platform_clock_ms());
}

void line_port_close(port*) {
    operation();
    note(line_close, 0);
}

int line_port_wait(port*, int32_t deadline_ms, port_also* also, int also_count) {
    operation();
    if (waits_cut_short()) return 0;
    int32_t now = platform_clock_ms();
    int32_t target = deadline_ms;
    int32_t next = sim_next_event();
    if (next < target) target = next;
    int32_t wake = virtual_next_wake_ms();
    if (wake < target) target = wake < now ? now : wake;
    if (also_count > 0) {
        // A real program beside the virtual line (rz, sz): looked at for a
        // moment of real time, and the virtual clock then moves on by a
        // little only, so it keeps up.
        pollfd fds[8];
        int n = 0;
        for (int i = 0; i < also_count && n < 8; i++)
            if (also[i].fd >= 0) fds[n++] = pollfd{also[i].fd, (short)(also[i].for_writing ? POLLOUT : POLLIN), 0};
        if (n > 0) {
            if (poll(fds, (nfds_t)n, 1) > 0) return 1;
            if (target - now > real_program_step_ms) target = now + real_program_step_ms;
        }
    }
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
    return 0;
}

const port_ops sim_line_ops_table = {line_port_set_speed, line_port_dtr,  line_port_carrier, line_port_rx_ready,
                                     line_port_take,      line_port_send, line_port_purge,   line_port_break,
                                     line_port_close,     line_port_lost, line_port_wait};

}  // namespace

port* sim_line_port() { return &line.base; }

port* port_open(const port_options& options, char* reason, size_t capacity, const char** advice) {
    int16_t index = options.index;
    line.base.ops = &sim_line_ops_table;
    if (capacity != 0) reason[0] = 0;
    if (advice != nullptr) *advice = "";
    operation();
    note(line_open, index);
    if (line.open_failure != nullptr) {
        if (capacity != 0) std::snprintf(reason, capacity, "%s", line.open_failure);
        return nullptr;
    }
    sim_dte_dtr(1, platform_clock_ms());
    if (options.speed_index >= 0) port_set_speed(&line.base, options.speed_index);
    return &line.base;
}
port* sim_line_open(int16_t index) {
    char reason[128];
    return port_open(port_options{nullptr, index, -1, 0, 1}, reason, sizeof reason);
}

void sim_line_reset() {
    reset_process_blocks();
    reset_modem_layer();
    reset_signals();
    virtual_clock_reset();
    virtual_terminal_set(terminal_none);
    sim_reset();
    // The tests drive the line before they open it, too.
    line.base.ops = &sim_line_ops_table;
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
